// Desktop notifications; loaded on demand (its own script file) by the expiry notice.
//
//   "plugin:notification|is_permission_granted" {}            -> boolean
//   "plugin:notification|request_permission"    {}            -> "granted" | "denied" | "default"
//   "plugin:notification|notify"                {title, body} -> null
import { facility } from './bridge';

export const isPermissionGranted = async () =>
  (await facility<boolean>('notification', 'is_permission_granted')) === true;
// Resolves with "granted", "denied" or "default".
export const requestPermission = () => facility<string>('notification', 'request_permission');
export const sendNotification = (title: string, body: string) =>
  facility<void>('notification', 'notify', { title, body });
