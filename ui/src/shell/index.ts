export { invoke, listen, type Unlisten, type VelmorianBridge } from './bridge';
export * from './window';
export { keyValueFile, type KeyValueFile } from './store';
export { httpFetch, type HttpRequest, type HttpResponse } from './http';
export { readSecret, writeSecret, deleteSecret } from './secret';
export { osPlatform } from './os';

// These two stay out of the main script until first needed.
export const loadNotifications = () => import('./notification');
export const loadAutostart = () => import('./autostart');
