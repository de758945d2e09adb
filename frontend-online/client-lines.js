// Access-line page. In the main window it reads the stored line and goes straight on to the online
// front end (this is how the main window leaves the embedded page at every start); opened with
// "?choose=1" it is the line selector, where the user picks a line or cancels. Each line is labelled
// with its host, which the client gives in window.__WRENHOLM_LINE_HOSTS__ ("/client-line-hosts.js").
(function () {
  'use strict';

  var choosing = new URLSearchParams(window.location.search).has('choose');
  var list = document.getElementById('line');
  var warning = document.getElementById('warning');
  var enter = document.getElementById('enter');
  var cancel = document.getElementById('cancel');
  var status = document.getElementById('status');

  // A plain browser has no desktop bridge; the page then explains itself instead of failing.
  function invoke(name, args) {
    var bridge = window.__WRENHOLM__;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') {
      return Promise.reject('此页面需要在萤石课苑桌面客户端中打开');
    }
    try {
      return Promise.resolve(bridge.core.invoke(name, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Native commands reject with a plain text; anything else that rejects carries a message.
  function reportText(error) {
    var detail = error != null && error.message !== undefined ? error.message : error;
    return '未能打开线路：' + detail + '。可重新选择后重试。';
  }

  // Shown to the user, and written to the console for the client's log.
  function showFailure(error) {
    var text = reportText(error);
    status.textContent = text;
    if (window.console) window.console.warn(text);
  }

  function enterSelectedLine() {
    enter.disabled = true;
    status.textContent = '正在打开所选线路…';
    return invoke('select_client_line', { line: list.value })
      .catch(showFailure)
      .then(function () { enter.disabled = false; });
  }

  var hosts = window.__WRENHOLM_LINE_HOSTS__ || {};
  for (var i = 0; i < list.options.length; i += 1) {
    var host = hosts[list.options[i].value];
    if (typeof host === 'string' && host !== '') list.options[i].textContent += ' · ' + host;
  }

  warning.hidden = !choosing;
  cancel.hidden = !choosing;
  enter.textContent = choosing ? '已同步，切换线路' : '进入萤石课苑';
  enter.disabled = true;

  enter.addEventListener('click', enterSelectedLine);
  cancel.addEventListener('click', function () {
    invoke('cancel_client_line', {}).catch(showFailure);
  });

  invoke('get_client_line', {})
    .then(function (line) {
      list.value = line === 'cloudflare' ? 'cloudflare' : 'edgeone';
      if (!choosing) return enterSelectedLine();
      return undefined;
    })
    .catch(showFailure)
    .then(function () {
      enter.disabled = false;
      // The client's log (and whoever drives the selector from outside) learns when it can be used.
      if (choosing && window.console) window.console.log('line selector ready ' + list.value);
    });
})();
