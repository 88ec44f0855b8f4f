import type { VelmorianBridge } from '../../src/shell/bridge';

export interface BridgeDoubleConfig {
  replies?: Record<string, unknown>;
  errors?: Record<string, string>;
  stores?: Record<string, Record<string, unknown>>;
  secrets?: Record<string, string>;
  http?: Record<string, { status?: number; body?: unknown; delayMs?: number }>;
  platform?: string;
  notificationPermission?: 'granted' | 'denied' | 'default';
  grantOnRequest?: boolean;
  delays?: Record<string, number>;
  holds?: string[];
}

export interface BridgeDouble {
  bridge: VelmorianBridge;
  calls: { cmd: string; args: Record<string, unknown> }[];
  stores: Record<string, Record<string, unknown>>;
  saved: Record<string, Record<string, unknown>>;
  secrets: Record<string, string>;
  notifications: { title: string; body: string }[];
  window: {
    maximized: boolean;
    minimized: number;
    closed: number;
    dragging: number;
    visible: boolean;
  };
  handle(cmd: string, fn: (args: Record<string, any>) => unknown): void;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  callsOf(cmd: string): { cmd: string; args: Record<string, any> }[];
  setPermission(p: string): void;
  release(cmd: string): void;
}

export function installBridgeDouble(target: object, config?: BridgeDoubleConfig): BridgeDouble;
