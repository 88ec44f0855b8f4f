// The support conversation. It lives on the service; this store only mirrors the last answer for
// the run, so coming back to the screen first shows what was there.
import { create } from 'zustand';
import { serviceApi, type OkAnswer } from '../lib/api';
import { NO_SESSION, useDeviceStore, withLauncherSession } from './device';

export interface SupportMessage {
  sender?: string;
  message?: string;
  attachment_url?: string | null;
  attachment_name?: string | null;
  created_at?: string | null;
}

export interface SupportTicket {
  status?: string;
  created_at?: string | null;
  messages?: SupportMessage[];
}

interface HistoryAnswer extends OkAnswer {
  tickets?: SupportTicket[];
}

// The most messages a chat keeps and shows: the latest ones of each ticket. A history of
// a hundred thousand messages would otherwise hold the page's memory and its script thread.
export const MAX_CHAT_MESSAGES = 500;

export const hiddenMessagesText = (n: number) =>
  `Показаны последние ${MAX_CHAT_MESSAGES} сообщений; более ранних: ${n}.`;

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const textOf = (v: unknown) => (typeof v === 'string' ? v : undefined);

// A message as the screen draws it: every field a text or absent, whatever the service sent.
const readMessage = (m: Record<string, unknown>): SupportMessage => ({
  sender: textOf(m.sender),
  message: textOf(m.message),
  attachment_url: textOf(m.attachment_url),
  attachment_name: textOf(m.attachment_name),
  created_at: textOf(m.created_at),
});

// The tickets of a history answer: only records, each with at most the latest
// MAX_CHAT_MESSAGES messages (records only), and how many of the open ticket's were left out.
function readHistory(raw: unknown): { tickets: SupportTicket[]; hidden: number } {
  let hidden = 0;
  let open = true;
  const tickets = (Array.isArray(raw) ? raw : []).filter(isRecord).map((t) => {
    const all = Array.isArray(t.messages) ? t.messages : [];
    const status = textOf(t.status);
    if (open && status !== 'closed') {
      open = false;
      hidden = Math.max(0, all.length - MAX_CHAT_MESSAGES);
    }
    const messages = all.slice(-MAX_CHAT_MESSAGES).filter(isRecord).map(readMessage);
    return { status, created_at: textOf(t.created_at), messages };
  });
  return { tickets, hidden };
}

export interface SupportStore {
  tickets: SupportTicket[];
  // How many earlier messages of the open ticket are not kept (past MAX_CHAT_MESSAGES).
  hiddenMessages: number;
  loading: boolean;
  sending: boolean;
  // The last request found no launcher session.
  requiresSession: boolean;
  // The message being typed; kept here so it outlives the input bar (the Telegram prompt
  // replaces it, and the user may go and link Telegram and come back).
  draft: string;
  setDraft(text: string): void;
  load(silent?: boolean): Promise<void>;
  // Empties the draft as soon as the service accepts the message, if it still holds that text.
  send(text: string): Promise<boolean>;
}

// A closed ticket is history: the first one still open is the conversation.
export const openTicket = (tickets: SupportTicket[]): SupportTicket | null =>
  tickets.find((t) => t?.status !== 'closed') ?? null;

export const isFromSupport = (m: SupportMessage) => m.sender === 'admin';

// "HH:MM" of a message, or nothing when its date is missing or unreadable.
export function messageTime(createdAt: string | null | undefined): string {
  if (!createdAt) return '';
  const t = Date.parse(createdAt);
  if (Number.isNaN(t)) return '';
  return new Date(t).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
}

const accepted = (answer: OkAnswer | null | undefined) => answer?.ok !== false;

// Only the latest history request may set the tickets: an older one (a poll that was under way
// when a message was sent) would bring back the conversation without that message.
let latestLoad = 0;

export const useSupportStore = create<SupportStore>()((set, get) => ({
  tickets: [],
  hiddenMessages: 0,
  loading: false,
  sending: false,
  requiresSession: false,
  draft: '',

  setDraft: (draft) => set({ draft }),

  async load(silent = false) {
    if (!useDeviceStore.getState().deviceId) return;
    const mine = ++latestLoad;
    if (!silent) set({ loading: true });
    try {
      const answer = await withLauncherSession(
        (token, deviceId) => serviceApi.supportHistory(token, deviceId) as Promise<HistoryAnswer>,
      );
      // A later request is under way and ends the loading itself.
      if (mine !== latestLoad) return;
      if (answer === NO_SESSION) {
        set({ requiresSession: true, loading: false });
        return;
      }
      if (!accepted(answer)) throw new Error(answer?.error ?? 'support history refused');
      const { tickets, hidden } = readHistory(answer?.tickets);
      set({
        tickets,
        hiddenMessages: hidden,
        requiresSession: false,
        loading: false,
      });
    } catch {
      // a failed refresh keeps the conversation shown
      if (mine === latestLoad) set({ loading: false });
    }
  },

  async send(text) {
    const message = text.trim();
    if (!useDeviceStore.getState().deviceId || message === '') return false;
    set({ sending: true });
    try {
      const answer = await withLauncherSession((token, deviceId) =>
        serviceApi.supportSend(token, deviceId, message),
      );
      if (answer === NO_SESSION) {
        set({ sending: false, requiresSession: true });
        return false;
      }
      if (!accepted(answer)) throw new Error(answer?.error ?? 'message refused');
    } catch {
      set({ sending: false });
      return false;
    }
    set((s) => ({ sending: false, draft: s.draft === text ? '' : s.draft }));
    await get().load(true);
    return true;
  },
}));
