// The program's own commands and events: the only place in the interface that names them.
import { invoke, listen, type Unlisten } from '../shell';

export type VpnPhase = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface VpnStatus {
  phase: VpnPhase;
  server_label: string | null;
  started_at_ms: number | null;
  error: string | null;
}

export interface DeviceNameInfo {
  platform: string;
  name: string;
}

export interface DeviceMeta {
  platform: string;
  os_version: string;
  model: string;
  user_agent: string;
}

export interface PingArg {
  host: string;
  port: number;
}
export interface PingResult {
  host: string;
  ms: number | null;
}

export interface InstalledApp {
  name: string;
  exe: string;
  path: string;
}

export interface TrafficCounters {
  up: number;
  down: number;
}

// The connect payload: keys are sent in this order.
export interface VpnRoutingOptions {
  bypass_ru: boolean;
  bittorrent_bypass: boolean;
  kill_switch: boolean;
  dns_mode: string;
  dns_custom: string;
  split_mode: 'off' | 'include' | 'exclude';
  split_domains: string[];
  split_apps: string[];
  app_filter_external: false;
}
export interface VpnConnectArg {
  vless_url: string;
  server_label: string;
  routing: VpnRoutingOptions;
  client_config: string | null;
  sub_url: string | null;
  hwid: string | null;
}

export const backend = {
  generateDeviceId: () => invoke<string>('generate_device_id'),
  getDeviceName: () => invoke<DeviceNameInfo>('get_device_name'),
  getDeviceMeta: () => invoke<DeviceMeta>('get_device_meta'),
  pingServers: (targets: PingArg[]) => invoke<PingResult[]>('ping_servers', { targets }),
  // The status of this request's own session: "connected" only when this connect is the one
  // that stands (a disconnect or a later connect overtakes it).
  vpnConnect: (payload: VpnConnectArg) => invoke<VpnStatus | null>('vpn_connect', { payload }),
  vpnDisconnect: async () => {
    await invoke('vpn_disconnect');
  },
  vpnStatus: () => invoke<VpnStatus>('vpn_status'),
  vpnTraffic: () => invoke<TrafficCounters>('vpn_traffic'),
  openExternal: async (url: string) => {
    await invoke('open_external', { url });
  },
  downloadAndInstallUpdate: async (url: string) => {
    await invoke('download_and_install_update', { url });
  },
  listInstalledApps: () => invoke<InstalledApp[]>('list_installed_apps'),
  getAppIcon: (path: string) => invoke<string | null>('get_app_icon', { path }),
};

export const onVpnStatus = (handler: (status: VpnStatus) => void): Promise<Unlisten> =>
  listen<VpnStatus>('vpn://status', handler);
export const onVpnLog = (handler: (line: string) => void): Promise<Unlisten> =>
  listen<string>('vpn://log', handler);
export const onUpdateProgress = (handler: (percent: number) => void): Promise<Unlisten> =>
  listen<number>('update://progress', handler);
export const onTrayToggleConnect = (handler: () => void): Promise<Unlisten> =>
  listen('tray://toggle-connect', () => handler());
