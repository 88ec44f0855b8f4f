// The VPN store's view of the server list, the subscription and the device, handed to it here:
// those stores (and what they import) read the VPN store, so it must not import them back.
// Loaded with start-up, before anything can connect.
import { useDeviceStore } from '../stores/device';
import { useServersStore } from '../stores/servers';
import { useSubscriptionStore } from '../stores/subscription';
import { provideConnectSources } from '../stores/vpn';

provideConnectSources({
  servers: () => useServersStore.getState().list,
  fastest: () => useServersStore.getState().fastest(),
  clientConfig: () => useServersStore.getState().clientConfig,
  subscriptionUrl: () => useSubscriptionStore.getState().subscriptionUrl,
  subscriptionActive: () => !!useSubscriptionStore.getState().subscription?.active,
  deviceId: () => useDeviceStore.getState().deviceId,
  pushRecent: (id) => useServersStore.getState().pushRecent(id),
});
