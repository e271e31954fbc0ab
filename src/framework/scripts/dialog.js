// Message-dialog plug-in: ask, confirm, message, open and save, each one call
// of the plug-in's message, open or save command. The page's own alert,
// confirm and prompt stay the web view's.
(function () {
  'use strict';
  var api = window.__HALVANE__;
  if (!api) return;
  var invoke = api.core.invoke;
  function text(t) { return t === undefined ? '' : String(t); }
  function message(t, options, buttons) {
    var o = {};
    if (typeof options === 'string') o.title = options;
    else if (options) for (var k in options) o[k] = options[k];
    if (buttons) o.buttons = buttons;
    return invoke('dialog.message', { message: text(t), options: o });
  }
  function yes(answer) { return answer === true || answer === 'Yes' || answer === 'Ok'; }
  Object.defineProperty(api, 'dialog', { enumerable: true, value: Object.freeze({
    message: function (t, options) { return message(t, options); },
    ask: function (t, options) { return message(t, options, 'YesNo').then(yes); },
    confirm: function (t, options) { return message(t, options, 'OkCancel').then(yes); },
    open: function (options) { return invoke('dialog.open', { options: options || {} }); },
    save: function (options) { return invoke('dialog.save', { options: options || {} }); }
  }) });
})();
