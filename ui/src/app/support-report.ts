// The report the logs screen copies for the support chat: the log, the connection and the split
// selection as they are at the moment it is asked for. It reads several stores, so it lives here.
import { APP_VERSION } from '../lib/app-info';
import { supportReportText } from '../lib/logs';
import { useLogStore } from '../stores/log';
import { platformWordNow } from '../stores/platform';
import { useSplitStore } from '../stores/split';
import { useVpnStore } from '../stores/vpn';

export function buildSupportReport(): string {
  const { phase, currentServer } = useVpnStore.getState();
  const { mode, apps } = useSplitStore.getState();
  return supportReportText({
    entries: useLogStore.getState().entries,
    now: new Date(),
    version: APP_VERSION,
    platform: platformWordNow(),
    phase,
    server: currentServer,
    // Applications as the user sees them: one predefined entry stands for several process names.
    split: { mode, enabledApps: apps.filter((a) => a.enabled).length },
  });
}
