// Update checker bridge: window.__WRENHOLM__.updater.check(options) resolves null when there is no
// update, else an update object that downloads, installs and releases the update.
(function () {
  'use strict';
  var bridge = window.__WRENHOLM__;
  if (!bridge) {
    return;
  }
  var invoke = bridge.core.invoke;

  // A download's events ("Started", "Progress", "Finished") come from the native side while it
  // runs, each addressed to the channel that the download call named. Channels are numbered from a
  // random start, so that events still on their way to the page this window showed before reach
  // no download of this one.
  var listeners = new Map();
  var lastChannel = Math.floor(Math.random() * 0x10000000000);

  window.__wrenholmUpdaterEvent = function (channel, event) {
    var listener = listeners.get(channel);
    if (!listener) {
      return;
    }
    try {
      listener(event);
    } catch (error) {
      // A failing page callback must not turn a good download into a failed one.
    }
  };

  function invokeWithEvents(cmd, rid, onEvent) {
    var args = { rid: rid };
    if (typeof onEvent === 'function') {
      lastChannel += 1;
      args.onEvent = lastChannel;
      listeners.set(lastChannel, onEvent);
    }
    var forget = function () {
      if (args.onEvent !== undefined) {
        listeners.delete(args.onEvent);
      }
    };
    return invoke(cmd, args).then(
      function (reply) {
        forget();
        return reply;
      },
      function (error) {
        forget();
        throw error;
      }
    );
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
    return invokeWithEvents('plugin:updater|download', update.rid, onEvent).then(function () {
      update.downloaded = true;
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
    return invokeWithEvents('plugin:updater|download_and_install', this.rid, onEvent).then(function () {});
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
