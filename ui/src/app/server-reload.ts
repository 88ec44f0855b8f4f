// The server list follows the subscription address: whoever changes the address (a status or
// session refresh, a purchase's polls, an e-mail login), the list is downloaded for the new one.
// The start-up and hourly refreshes reload it through here too, so a download the address change
// already started is joined rather than sent twice.
import { useServersStore } from '../stores/servers';
import { useSubscriptionStore } from '../stores/subscription';

let inFlight: { url: string; done: Promise<void> } | null = null;

// The list downloaded for the address as it is now; a download for that address under way is
// the answer.
export function reloadServers(): Promise<void> {
  const url = useSubscriptionStore.getState().subscriptionUrl;
  if (url && inFlight?.url === url) return inFlight.done;
  const done = useServersStore.getState().loadFromSubscription();
  if (url) {
    const entry = { url, done };
    inFlight = entry;
    const clear = () => {
      if (inFlight === entry) inFlight = null;
    };
    done.then(clear, clear);
  }
  return done;
}

// From now on, every change to a new non-empty address reloads the list. Started once the cached
// address has been read, so the cache alone downloads nothing.
export function followSubscriptionAddress(): () => void {
  return useSubscriptionStore.subscribe((now, before) => {
    if (now.subscriptionUrl && now.subscriptionUrl !== before.subscriptionUrl)
      void reloadServers().catch(() => {});
  });
}
