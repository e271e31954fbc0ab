// Start-at-login plug-in: enable, disable, isEnabled, each one call of the
// plug-in's command.
(function () {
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
