// Notification plug-in. Sending a notification and asking for permission go
// through the web view's own Notification interface, which also answers
// whether permission is granted; the rest call the plug-in's commands. The
// page's own Notification stays the web view's.
(function () {
  'use strict';
  var api = window.__HALVANE__;
  if (!api) return;
  var invoke = api.core.invoke;
  var WebNotification = window.Notification;
  function granted() { return !!WebNotification && WebNotification.permission === 'granted'; }
  Object.defineProperty(api, 'notification', { enumerable: true, value: Object.freeze({
    isPermissionGranted: function () { return Promise.resolve(granted()); },
    requestPermission: function () {
      if (!WebNotification) return Promise.resolve('denied');
      return Promise.resolve(WebNotification.requestPermission());
    },
    sendNotification: function (options) {
      if (!WebNotification) return;
      var o = typeof options === 'string' ? { title: options } : (options || {});
      var shown = {};
      if (o.body !== undefined) shown.body = String(o.body);
      if (o.icon !== undefined) shown.icon = String(o.icon);
      if (o.tag !== undefined) shown.tag = String(o.tag);
      new WebNotification(o.title === undefined ? '' : String(o.title), shown);
    },
    call: function (command, args) { return invoke('notification.' + command, args); }
  }) });
})();
