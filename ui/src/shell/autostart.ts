// Start at logon; loaded on demand (its own script file) by the settings screen.
//
//   "plugin:autostart|enable" / "plugin:autostart|disable" {} -> null
//   "plugin:autostart|is_enabled"                          {} -> boolean
import { facility } from './bridge';

export const enableAutostart = () => facility<void>('autostart', 'enable');
export const disableAutostart = () => facility<void>('autostart', 'disable');
export const isAutostartEnabled = async () =>
  (await facility<boolean>('autostart', 'is_enabled')) === true;
