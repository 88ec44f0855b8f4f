// Desktop notifications; loaded on demand (its own script file) by the expiry notice.
import { facility } from './bridge';

export const isPermissionGranted = async () => (await facility<boolean>('notification', 'is_permission_granted')) === true;
// Resolves with "granted", "denied" or "default".
export const requestPermission = () => facility<string>('notification', 'request_permission');
export const sendNotification = (title: string, body: string) => facility<void>('notification', 'notify', { title, body });
