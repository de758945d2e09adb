// Update checker bridge: window.__WRENHOLM__.updater.check(options) resolves null when there is no
// update, else an update object that downloads, installs and releases the update.
(function () {
  'use strict';
  var bridge = window.__WRENHOLM__;
  if (!bridge) {
    return;
  }
  var invoke = bridge.core.invoke;

  // The transport carries no event stream, so a download's progress reaches onEvent in one step
  // when the native side has the whole package.
  function report(onEvent, reply) {
    if (typeof onEvent !== 'function') {
      return;
    }
    var length = reply && typeof reply.contentLength === 'number' ? reply.contentLength : undefined;
    try {
      onEvent({ event: 'Started', data: { contentLength: length } });
      if (length !== undefined) {
        onEvent({ event: 'Progress', data: { chunkLength: length } });
      }
      onEvent({ event: 'Finished' });
    } catch (error) {
      // A failing page callback must not turn a good download into a failed one.
    }
  }

  function Update(metadata) {
    this.available = true;
    this.version = metadata.version;
    this.currentVersion = metadata.currentVersion;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
    this.rid = metadata.rid;
    this.downloaded = false;
  }

  Update.prototype.download = function (onEvent) {
    var update = this;
    return invoke('plugin:updater|download', { rid: update.rid }).then(function (reply) {
      update.downloaded = true;
      report(onEvent, reply);
    });
  };

  Update.prototype.install = function () {
    if (!this.downloaded) {
      return Promise.reject('Update.install called before Update.download');
    }
    var update = this;
    return invoke('plugin:updater|install', { rid: update.rid }).then(function () {
      update.downloaded = false;
    });
  };

  Update.prototype.downloadAndInstall = function (onEvent) {
    return invoke('plugin:updater|download_and_install', { rid: this.rid }).then(function (reply) {
      report(onEvent, reply);
    });
  };

  Update.prototype.close = function () {
    return invoke('plugin:resources|close', { rid: this.rid });
  };

  bridge.updater = {
    check: function (options) {
      return invoke('plugin:updater|check', Object.assign({}, options)).then(function (reply) {
        return reply ? new Update(reply) : null;
      });
    },
  };
})();
