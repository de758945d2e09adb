// Page bridge of the desktop client: window.__WRENHOLM__.core.invoke(cmd, args) calls a native
// command and returns a Promise of its JSON reply. The platform adapter has already defined
// window.__WRENHOLM_IPC__.post(text), which carries one text message to the native side; the
// native side answers by calling window.__WRENHOLM_IPC__.settle(id, ok, value).
(function () {
  'use strict';
  if (window.__WRENHOLM__ && window.__WRENHOLM__.core) {
    return;
  }
  var transport = window.__WRENHOLM_IPC__;
  var pending = new Map();
  // Each document numbers its calls from a random start: an answer still on its way to the page
  // this window showed before cannot settle a call of this one that happens to reuse its number.
  var lastId = Math.floor(Math.random() * 0x10000000000);

  function settle(id, ok, value) {
    var call = pending.get(id);
    if (!call) {
      return;
    }
    pending.delete(id);
    if (ok) {
      call.resolve(value);
    } else {
      call.reject(value);
    }
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!transport || typeof transport.post !== 'function') {
        reject('客户端通信通道不可用，无法调用 ' + String(cmd));
        return;
      }
      var id = lastId + 1;
      var message;
      try {
        message = JSON.stringify({ id: id, cmd: cmd, args: args ?? {} });
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      lastId = id;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        transport.post(message);
      } catch (error) {
        pending.delete(id);
        reject(String(error && error.message ? error.message : error));
      }
    });
  }

  if (transport) {
    transport.settle = settle;
  }
  window.__WRENHOLM__ = { core: { invoke: invoke } };
})();
