// Process bridge: window.__WRENHOLM__.process.exit(code) and .relaunch().
(function () {
  'use strict';
  var bridge = window.__WRENHOLM__;
  if (!bridge) {
    return;
  }
  bridge.process = {
    exit: function (code) {
      return bridge.core.invoke('plugin:process|exit', { code: code ?? 0 });
    },
    relaunch: function () {
      return bridge.core.invoke('plugin:process|restart');
    },
  };
})();
