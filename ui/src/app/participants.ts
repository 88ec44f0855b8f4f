// Stores that take part in start-up and in the subscription refresh but belong to other
// features (server list, split tunnelling, routing profiles, logs, updates). Each one registers
// itself here when its feature is present; start-up and the refreshes skip an absent one.

export interface ServersParticipant {
  hydrate(): Promise<void>;
  loadFromSubscription(): Promise<void>;
  pingAll(): Promise<void>;
  isEmpty(): boolean;
}

// What split tunnelling contributes to every connect.
export interface SplitSelection {
  mode: 'off' | 'include' | 'exclude';
  domains: string[];
  apps: { process: string; enabled: boolean }[];
}

export interface Participants {
  servers?: ServersParticipant;
  split?: { hydrate(): Promise<void>; selection?(): SplitSelection };
  // Traffic sampling follows the applied phase: on while connected, off otherwise.
  traffic?: { start(): void; stop(): void };
  profiles?: { hydrate(): Promise<void> };
  // The logs view also shows the interface's own notes.
  log?: { attach(): Promise<unknown>; note(line: string): void };
  update?: { check(): Promise<void> };
  // Connection control: the user's start-up preference and the connect that honours it.
  // userActions counts what the user did to the connection; tunnelUp: connected or connecting.
  connection?: {
    autoconnect(): boolean;
    connect(): Promise<void>;
    userActions(): number;
    tunnelUp(): boolean;
  };
}

export const participants: Participants = {};
