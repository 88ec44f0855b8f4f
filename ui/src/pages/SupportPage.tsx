import { useEffect, useRef, type KeyboardEvent } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useNavigate } from 'react-router';
import { ArrowUp, Loader2, Zap } from 'lucide-react';
import { NarrowPage, PageHeader } from '../components/PageHeader';
import { formatDate } from '../lib/format';
import { openableAddress, openOutside } from '../lib/outside';
import { BRIEF_PULSE, usePageVisible } from '../lib/motion';
import { useDeviceStore } from '../stores/device';
import {
  hiddenMessagesText,
  isFromSupport,
  messageTime,
  openTicket,
  useSupportStore,
  type SupportMessage,
} from '../stores/support';
import { toastError, useUiStore } from '../stores/ui';

export const SUPPORT_POLL_MS = 10_000;
export const SEND_FAILED = 'Не удалось отправить сообщение';

// The shell opens no windows of its own, so an attachment goes to the system's browser; the
// anchor still carries no opener and no referrer should a plain click ever get through.
function AttachmentLink({ url, name }: { url: string; name: string | null | undefined }) {
  const open = (e: { preventDefault(): void }) => {
    e.preventDefault();
    void openOutside(url, toastError);
  };
  return (
    <a
      href={openableAddress(url) ?? '#'}
      target="_blank"
      rel="noopener noreferrer"
      onClick={open}
      className="mt-1 block underline"
      data-testid="attachment"
    >
      📎 {name || 'вложение'}
    </a>
  );
}

export function ChatBubble({ message }: { message: SupportMessage }) {
  const support = isFromSupport(message);
  const time = messageTime(message.created_at);
  return (
    <div
      className={`flex flex-col ${support ? 'items-start' : 'items-end'}`}
      data-testid="bubble"
      data-from={support ? 'support' : 'user'}
    >
      {support && (
        <div
          className="mb-1 flex items-center gap-1.5 text-[11px] font-semibold text-text-secondary"
          data-testid="support-label"
        >
          <span
            className="flex h-4 w-4 items-center justify-center rounded-full text-accent-ink"
            style={{ background: 'linear-gradient(180deg, var(--accent), var(--accent-2))' }}
          >
            <Zap size={10} aria-hidden />
          </span>
          Velmorian Support
        </div>
      )}
      <div
        className="whitespace-pre-wrap break-words text-[14px]"
        style={
          support
            ? {
                maxWidth: '82%',
                padding: '10px 14px',
                background: 'rgba(255,255,255,0.06)',
                border: '1px solid var(--hairline)',
                color: 'var(--text)',
                fontWeight: 400,
                borderRadius: '18px 18px 18px 4px',
              }
            : {
                maxWidth: '82%',
                padding: '10px 14px',
                background: 'linear-gradient(180deg, var(--accent), var(--accent-2))',
                color: 'var(--accent-ink)',
                fontWeight: 600,
                boxShadow: '0 6px 22px var(--accent-glow)',
                borderRadius: '18px 18px 4px 18px',
              }
        }
      >
        {message.message}
        {message.attachment_url && (
          <AttachmentLink url={message.attachment_url} name={message.attachment_name} />
        )}
      </div>
      {time && (
        <div className="mt-1 px-1 text-[10px] text-text-tertiary" data-testid="bubble-time">
          {time}
        </div>
      )}
    </div>
  );
}

// Loads once on showing and again whenever a session appears or goes; polls only with one.
// A page hidden with the window in the tray shows nobody the answers (the bot brings them), so
// it asks nothing until it is back, and then at once.
function useSupportPolling() {
  const deviceId = useDeviceStore((s) => s.deviceId);
  const hasToken = useDeviceStore((s) => !!s.sessionToken);
  const visible = usePageVisible();
  useEffect(() => {
    if (!visible) return;
    const { load } = useSupportStore.getState();
    void load();
    if (!hasToken) return;
    const timer = setInterval(() => void useSupportStore.getState().load(true), SUPPORT_POLL_MS);
    return () => clearInterval(timer);
  }, [deviceId, hasToken, visible]);
}

function LinkPrompt() {
  const navigate = useNavigate();
  return (
    <div className="glass mt-4 p-5 text-center" data-testid="support-link-prompt">
      <p className="text-[14px] text-text-secondary">
        Чтобы писать в поддержку прямо в приложении, привяжите Telegram — ответы будут приходить
        сюда и в бот.
      </p>
      <button type="button" className="btn-primary mt-4" onClick={() => navigate('/link-telegram')}>
        Привязать Telegram
      </button>
    </div>
  );
}

function InputBar() {
  const text = useSupportStore((s) => s.draft);
  const setText = useSupportStore((s) => s.setDraft);
  const sending = useSupportStore((s) => s.sending);
  const blank = text.trim() === '';
  // The store empties the field once the message is accepted, before the conversation reloads.
  const submit = async () => {
    if (sending || blank) return;
    if (!(await useSupportStore.getState().send(text)))
      useUiStore.getState().pushToast('error', SEND_FAILED);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    void submit();
  };
  return (
    <div
      className="sticky bottom-0 mt-4 flex items-end gap-2 rounded-[18px] border border-hairline p-2"
      style={{ background: 'rgba(7,9,11,0.85)', backdropFilter: 'blur(20px)' }}
    >
      <textarea
        rows={1}
        value={text}
        // Read-only while a message is on its way: what is typed then would stay in the field
        // with the sent text and go out with it again.
        readOnly={sending}
        onChange={(e) => {
          if (!useSupportStore.getState().sending) setText(e.target.value);
        }}
        onKeyDown={onKey}
        placeholder="Написать сообщение…"
        className="min-h-[40px] flex-1 resize-none bg-transparent px-3 py-2 text-[14px] outline-none"
      />
      <button
        type="button"
        className="btn-primary !rounded-[12px] !px-4 disabled:opacity-50"
        disabled={sending || blank}
        onClick={() => void submit()}
      >
        {sending ? (
          <Loader2 size={16} className="animate-spin" aria-hidden />
        ) : (
          <ArrowUp size={16} aria-hidden />
        )}
        Отправить
      </button>
    </div>
  );
}

// The nearest ancestor that scrolls: the page's own scroll area.
function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let e = el?.parentElement ?? null; e; e = e.parentElement) {
    const { overflowY } = getComputedStyle(e);
    if (overflowY === 'auto' || overflowY === 'scroll') return e;
  }
  return (document.scrollingElement as HTMLElement | null) ?? null;
}

// The messages drawn only around what is in view: a long chat costs the page what a screenful
// costs.
function MessageList({ messages }: { messages: SupportMessage[] }) {
  const list = useRef<HTMLDivElement>(null);
  const scroller = scrollParent(list.current);
  const margin =
    list.current && scroller
      ? list.current.getBoundingClientRect().top -
        scroller.getBoundingClientRect().top +
        scroller.scrollTop
      : 0;
  const rows = useVirtualizer({
    count: messages.length,
    getScrollElement: () => scrollParent(list.current),
    estimateSize: () => 72,
    gap: 12,
    overscan: 6,
    scrollMargin: margin,
    // Before the first measurement (and where nothing is laid out): a window's height.
    initialRect: { width: 0, height: 900 },
  });
  return (
    <div ref={list} className="relative" style={{ height: rows.getTotalSize() }}>
      {rows.getVirtualItems().map((row) => (
        <div
          key={row.key}
          data-index={row.index}
          ref={rows.measureElement}
          className="absolute left-0 top-0 w-full"
          style={{ transform: `translateY(${row.start - margin}px)` }}
        >
          <ChatBubble message={messages[row.index]} />
        </div>
      ))}
    </div>
  );
}

function Conversation() {
  const tickets = useSupportStore((s) => s.tickets);
  const loading = useSupportStore((s) => s.loading);
  const hidden = useSupportStore((s) => s.hiddenMessages);
  const ticket = openTicket(tickets);
  const messages = Array.isArray(ticket?.messages) ? ticket.messages : [];
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [messages.length]);
  // At least the visible height below the header, so the input bar sits at the bottom even for a
  // short conversation; a long one scrolls under it.
  return (
    <div className="flex min-h-[calc(100vh-170px)] flex-col">
      <div className="mb-3 text-center text-[11px] text-text-tertiary">
        Среднее время ответа ~2 мин
      </div>
      <div className="flex flex-1 flex-col gap-3" data-testid="conversation">
        {messages.length === 0 ? (
          loading ? (
            <div className="flex justify-center py-8">
              <Loader2
                size={22}
                className="animate-spin text-text-tertiary"
                role="progressbar"
                aria-label="Загрузка"
              />
            </div>
          ) : (
            <div className="py-8 text-center text-[13px] text-text-secondary">
              Опишите вопрос — начнём диалог. Поддержка ответит здесь и в Telegram.
            </div>
          )
        ) : (
          <>
            {hidden > 0 && (
              <div
                className="text-center text-[11px] text-text-tertiary"
                data-testid="hidden-messages"
              >
                {hiddenMessagesText(hidden)}
              </div>
            )}
            <MessageList messages={messages} />
          </>
        )}
      </div>
      {ticket?.created_at && messages.length > 0 && (
        <div className="mt-3 text-center text-[11px] text-text-tertiary" data-testid="ticket-date">
          Обращение от {formatDate(ticket.created_at)}
        </div>
      )}
      <InputBar />
      {/* After the bar: scrolled into view, nothing of the last message stays under it. */}
      <div ref={end} />
    </div>
  );
}

export function SupportPage() {
  const navigate = useNavigate();
  const requiresSession = useSupportStore((s) => s.requiresSession);
  useSupportPolling();
  return (
    <NarrowPage>
      <PageHeader
        title="Поддержка"
        onBack={() => navigate(-1)}
        right={
          <span className="chip success gap-1.5" data-testid="online-chip">
            <span
              className="h-1.5 w-1.5 animate-pulse rounded-full bg-accent"
              style={BRIEF_PULSE}
              aria-hidden
            />{' '}
            Онлайн
          </span>
        }
      />
      {requiresSession ? <LinkPrompt /> : <Conversation />}
    </NarrowPage>
  );
}
