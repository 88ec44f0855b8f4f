export const PRODUCT_NAME = 'Velmorian';
// Also compared part by part with the version the service announces.
export const APP_VERSION = '0.3.2';
