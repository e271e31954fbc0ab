#include "framework/page_scripts.h"

namespace halvane::framework {

// The page's side of the bridge. Everything it needs is captured in this
// closure at document start, before any script of the page runs, so a page
// cannot swap the functions it relies on; the page-load key never leaves the
// closure except inside the messages it posts.
const std::string_view kApiScript = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__HALVANE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.halvane;
  var post = handler ? Function.prototype.call.bind(handler.postMessage, handler) : null;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var slice = Function.prototype.call.bind(Array.prototype.slice);
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  var P = Promise;

  // The key of this page load: the first thing the bridge hears from it.
  var seed = new Uint8Array(32);
  window.crypto.getRandomValues(seed);
  var key = slice(seed).map(function (b) { return (b + 256).toString(16).slice(1); }).join('');
  if (post) post(stringify({ hello: key })).catch(function () {});

  function errorText(e) {
    return e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
  }

  // One call of the framework: resolves with the answer's JSON value or
  // rejects with the error text.
  function invoke(cmd, args) {
    if (!post) return P.reject('the page bridge is not available');
    var text;
    try {
      var message = { key: key, cmd: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        message.bytes = slice(args instanceof ArrayBuffer ? new Uint8Array(args)
            : new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = args === undefined ? {} : args;
      }
      text = stringify(message);
    } catch (e) {
      return P.reject(errorText(e));
    }
    return new P(function (resolve, reject) {
      post(text).then(function (answer) {
        try {
          resolve(answer === undefined || answer === null ? null : parse(answer));
        } catch (e) {
          reject(errorText(e));
        }
      }, function (e) { reject(errorText(e)); });
    });
  }

  function area(name, commands) {
    var calls = {
      call: function (command, args) { return invoke(name + '.' + command, args); }
    };
    (commands || []).forEach(function (c) {
      var js = c.replace(/_([a-z])/g, function (m, l) { return l.toUpperCase(); });
      calls[js] = function (args) { return invoke(name + '.' + c, args); };
    });
    return freeze(calls);
  }

  function Size(width, height) { this.width = width; this.height = height; }
  function Position(x, y) { this.x = x; this.y = y; }
  var dpi = freeze({
    LogicalSize: Size, PhysicalSize: Size, LogicalPosition: Position, PhysicalPosition: Position
  });

  var windowQueries = ['title', 'is_visible', 'is_focused', 'is_maximized', 'is_minimized',
    'is_fullscreen', 'is_decorated', 'is_resizable', 'is_closable', 'is_maximizable',
    'is_minimizable', 'is_enabled', 'is_always_on_top', 'inner_size', 'outer_size',
    'inner_position', 'outer_position', 'scale_factor'];

  var api = {};
  define(api, 'core', { value: freeze({ invoke: invoke }), enumerable: true });
  define(api, 'app', { value: area('app'), enumerable: true });
  define(api, 'dpi', { value: dpi, enumerable: true });
  define(api, 'event', { value: area('event'), enumerable: true });
  define(api, 'image', { value: area('image'), enumerable: true });
  define(api, 'menu', { value: area('menu'), enumerable: true });
  define(api, 'mocks', { value: freeze({}), enumerable: true });
  define(api, 'path', { value: area('path'), enumerable: true });
  define(api, 'tray', { value: area('tray'), enumerable: true });
  define(api, 'webview', { value: area('webview'), enumerable: true });
  define(api, 'webviewWindow', { value: area('webview'), enumerable: true });
  define(api, 'window', { value: area('window', windowQueries), enumerable: true });
  define(window, '__HALVANE__', { value: api, enumerable: false });
})();
)JS";

const std::string_view kAutostartScript = R"JS((function () {
  'use strict';
  var api = window.__HALVANE__;
  if (!api) return;
  var invoke = api.core.invoke;
  Object.defineProperty(api, 'autostart', { enumerable: true, value: Object.freeze({
    enable: function () { return invoke('autostart.enable'); },
    disable: function () { return invoke('autostart.disable'); },
    isEnabled: function () { return invoke('autostart.is_enabled'); }
  }) });
})();
)JS";

// The page's alert and confirm go to the plug-in's message command, so they
// never block the page; confirm answers a promise.
const std::string_view kDialogScript = R"JS((function () {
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
  var dialog = Object.freeze({
    message: function (t, options) { return message(t, options); },
    ask: function (t, options) { return message(t, options, 'YesNo').then(yes); },
    confirm: function (t, options) { return message(t, options, 'OkCancel').then(yes); },
    open: function (options) { return invoke('dialog.open', { options: options || {} }); },
    save: function (options) { return invoke('dialog.save', { options: options || {} }); }
  });
  Object.defineProperty(api, 'dialog', { enumerable: true, value: dialog });
  window.alert = function (t) { dialog.message(t).catch(function () {}); };
  window.confirm = function (t) {
    return dialog.confirm(t).catch(function () { return false; });
  };
})();
)JS";

// The page's Notification API reports permission as granted from the start
// and hands every notification to the plug-in's notify command.
const std::string_view kNotificationScript = R"JS((function () {
  'use strict';
  var api = window.__HALVANE__;
  if (!api) return;
  var invoke = api.core.invoke;
  function send(options) {
    if (typeof options === 'string') options = { title: options };
    return invoke('notification.notify', { options: options || {} });
  }
  function quiet(p) { return p.catch(function () {}); }
  Object.defineProperty(api, 'notification', { enumerable: true, value: Object.freeze({
    isPermissionGranted: function () { return Promise.resolve(true); },
    requestPermission: function () { return Promise.resolve('granted'); },
    sendNotification: function (options) { quiet(send(options)); },
    call: function (command, args) { return invoke('notification.' + command, args); }
  }) });

  function PageNotification(title, options) {
    if (!(this instanceof PageNotification)) {
      throw new TypeError("Failed to construct 'Notification': use the 'new' operator.");
    }
    var o = {};
    if (options) for (var k in options) o[k] = options[k];
    o.title = String(title);
    this.title = o.title;
    this.body = o.body === undefined ? '' : String(o.body);
    this.tag = o.tag === undefined ? '' : String(o.tag);
    this.icon = o.icon === undefined ? '' : String(o.icon);
    this.onclick = null;
    this.onshow = null;
    this.onerror = null;
    this.onclose = null;
    quiet(send(o));
  }
  PageNotification.prototype.close = function () {};
  PageNotification.prototype.addEventListener = function () {};
  PageNotification.prototype.removeEventListener = function () {};
  Object.defineProperty(PageNotification, 'permission', {
    enumerable: true, get: function () { return 'granted'; }
  });
  PageNotification.requestPermission = function (callback) {
    if (typeof callback === 'function') callback('granted');
    return Promise.resolve('granted');
  };
  Object.defineProperty(window, 'Notification', {
    configurable: true, writable: true, value: PageNotification
  });
})();
)JS";

namespace {
const std::string_view kAllScripts[] = {kApiScript, kAutostartScript, kDialogScript,
                                        kNotificationScript};
}

std::span<const std::string_view> framework_page_scripts() { return kAllScripts; }

}  // namespace halvane::framework
