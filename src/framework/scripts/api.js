// The page's side of the bridge: defines window.__HALVANE__.
//
// It runs at document start, before any script of the page, and takes
// everything it needs then. From the moment the page-load key is put into a
// message until that message is posted, no code of the page can run: the
// message is put together from primitive strings with builtins taken here,
// and the page's own arguments are serialised on their own, before the key
// comes in.
(function () {
  'use strict';
  if (window !== window.top || window.__HALVANE__) return;

  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.halvane;
  var call = Function.prototype.call;
  var post = handler ? call.bind(handler.postMessage, handler) : null;
  var then = call.bind(Promise.prototype.then);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  var isView = ArrayBuffer.isView;
  var Buffer = ArrayBuffer;
  var Bytes = Uint8Array;
  var P = Promise;
  var random = call.bind(crypto.getRandomValues, crypto);
  var digits = '0123456789abcdef';

  // The key of this page load: 32 random bytes in hex, the first thing the
  // bridge hears from the page.
  var seed = new Bytes(32);
  random(seed);
  var key = '';
  for (var i = 0; i < 32; i++) key += digits[seed[i] >> 4] + digits[seed[i] & 15];
  if (post) then(post('{"hello":"' + key + '"}'), null, function () {});

  function errorText(e) {
    return e !== null && typeof e === 'object' && 'message' in e ? toText(e.message) : toText(e);
  }

  // The bridge sends its own error texts as JSON string literals, so that
  // every character arrives; an error the web view made itself comes as it is.
  function bridgeErrorText(e) {
    var text = errorText(e);
    try {
      var decoded = parse(text);
      if (typeof decoded === 'string') return decoded;
    } catch (ignored) {}
    return text;
  }

  function refused(text) {
    return new P(function (resolve, reject) { reject(text); });
  }

  // The arguments as message members: raw bytes, or JSON.
  function payload(args) {
    if (args instanceof Buffer || isView(args)) {
      var view = args instanceof Buffer ? new Bytes(args)
          : new Bytes(args.buffer, args.byteOffset, args.byteLength);
      var list = '';
      for (var j = 0; j < view.length; j++) list += (j ? ',' : '') + view[j];
      return '"bytes":[' + list + ']';
    }
    var json = args === undefined ? undefined : stringify(args);
    return '"args":' + (json === undefined ? '{}' : json);
  }

  // One call of the framework: resolves with the answer's JSON value or
  // rejects with the error text.
  function invoke(cmd, args) {
    if (!post) return refused('the page bridge is not available');
    var text;
    try {
      var name = stringify(toText(cmd));
      var members = payload(args);
      text = '{"key":"' + key + '","cmd":' + name + ',' + members + '}';
    } catch (e) {
      return refused(errorText(e));
    }
    return new P(function (resolve, reject) {
      then(post(text), function (answer) {
        try {
          resolve(answer === undefined || answer === null ? null : parse(answer));
        } catch (e) {
          reject(errorText(e));
        }
      }, function (e) { reject(bridgeErrorText(e)); });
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
