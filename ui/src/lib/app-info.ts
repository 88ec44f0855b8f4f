export const PRODUCT_NAME = 'Velmorian';
// Also compared part by part with the version the service announces.
export const APP_VERSION = '0.3.2';
// The service's public addresses, opened in the default browser (settings and about screens).
export const TELEGRAM_CHANNEL_URL = 'https://t.me/velmorian_vpn';
export const WEBSITE_HOST = 'velmorian.app';
export const WEBSITE_URL = `https://${WEBSITE_HOST}`;
