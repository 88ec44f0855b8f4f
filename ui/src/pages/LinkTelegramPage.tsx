import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { Check, Copy, Loader2, Lock, Mail, Send } from 'lucide-react';
import { NarrowPage, PageHeader } from '../components/PageHeader';
import { writeClipboard } from '../lib/clipboard';
import { openOutside } from '../lib/outside';
import { useDeviceStore } from '../stores/device';
import { useSubscriptionStore } from '../stores/subscription';
import { toastError, useUiStore } from '../stores/ui';
import {
  canLogIn,
  COPIED,
  loginWithEmail,
  newVisit,
  noticeLinkedId,
  runLinkLoop,
  type CodeState,
  type LinkLoop,
  type LoginView,
} from './link-flow';

const spin = (size: number) => <Loader2 size={size} className="animate-spin" aria-hidden />;

function CodeBox({ code, onCopy }: { code: string | null; onCopy: () => void }) {
  return (
    <div className="glass-strong mt-5 p-4 text-center" data-testid="code-box">
      <div className="text-[11px] font-semibold tracking-wide text-text-tertiary">
        Введите в боте
      </div>
      {code ? (
        <>
          <div
            className="mono mt-2 text-[26px] font-bold"
            style={{ letterSpacing: '0.32em' }}
            data-testid="link-command"
          >
            /link {code}
          </div>
          <button type="button" className="btn-ghost mt-3" onClick={onCopy}>
            <Copy size={14} aria-hidden /> Скопировать
          </button>
          <div className="mt-3 flex items-center justify-center gap-2 text-[12px] text-text-tertiary">
            {spin(12)}
            Ждём подтверждение… код действует 5 минут
          </div>
        </>
      ) : (
        <div
          className="mt-3 flex items-center justify-center text-[13px] text-text-secondary"
          data-testid="code-pending"
        >
          {spin(14)} Готовим код…
        </div>
      )}
    </div>
  );
}

function EmailLogin({
  busy,
  onLogin,
}: {
  busy: boolean;
  onLogin: (email: string, password: string) => void;
}) {
  const [shown, setShown] = useState(false);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  if (!shown) {
    return (
      <button type="button" className="btn-ghost w-full" onClick={() => setShown(true)}>
        <Mail size={16} aria-hidden /> Войти через почту и пароль
      </button>
    );
  }
  const submit = () => {
    if (!busy && canLogIn(email, password)) onLogin(email, password);
  };
  const field =
    'flex items-center gap-2 rounded-[12px] border border-hairline bg-white/[0.04] px-3';
  return (
    <div className="flex flex-col gap-2" data-testid="email-form">
      <label className={field}>
        <Mail size={16} className="text-text-tertiary" aria-hidden />
        <input
          type="email"
          inputMode="email"
          autoCapitalize="none"
          autoCorrect="off"
          spellCheck={false}
          placeholder="Email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          className="min-w-0 flex-1 bg-transparent py-2.5 text-[14px] outline-none"
        />
      </label>
      <label className={field}>
        <Lock size={16} className="text-text-tertiary" aria-hidden />
        <input
          type="password"
          placeholder="Пароль"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') submit();
          }}
          className="min-w-0 flex-1 bg-transparent py-2.5 text-[14px] outline-none"
        />
      </label>
      <button
        type="button"
        className="btn-primary disabled:opacity-50"
        disabled={busy || !canLogIn(email, password)}
        onClick={submit}
      >
        {busy ? spin(16) : <Check size={16} aria-hidden />}
        Войти
      </button>
    </div>
  );
}

export function LinkTelegramPage() {
  const navigate = useNavigate();
  const deviceId = useDeviceStore((s) => s.deviceId);
  const linkedTelegramId = useSubscriptionStore((s) => s.linkedTelegramId);
  const [code, setCode] = useState<string | null>(null);
  const [codeState, setCodeState] = useState<CodeState>('loading');
  const [linkUrl, setLinkUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const [busy, setBusy] = useState(false);
  const visit = useRef(newVisit()).current;
  // The loop outlives renders; it reaches the router through the latest navigate.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;

  const view: LoginView = useMemo(
    () => ({
      showCode(next, address) {
        setCode(next);
        setCodeState(next ? 'ready' : 'unavailable');
        setLinkUrl(address);
      },
      showError: setError,
      navigate: (path) => void navigateRef.current(path),
      setBusy,
    }),
    [],
  );

  useEffect(() => {
    if (linkedTelegramId !== 0) noticeLinkedId(visit, view);
  }, [linkedTelegramId, visit, view]);

  useEffect(() => {
    if (!deviceId) return;
    const loop: LinkLoop = { cancelled: false };
    void runLinkLoop(deviceId, loop, visit, view);
    return () => {
      loop.cancelled = true;
    };
  }, [deviceId, visit, view]);

  const openTelegram = async () => {
    if (!linkUrl || opening) return;
    setOpening(true);
    await openOutside(linkUrl, toastError, 'telegram');
    setOpening(false);
  };

  const copy = async () => {
    if (!code) return;
    try {
      await writeClipboard(`/link ${code}`);
      useUiStore.getState().pushToast('success', COPIED);
    } catch {
      // the command stays on screen to be typed
    }
  };

  const unavailable = codeState === 'unavailable';
  return (
    <NarrowPage>
      <PageHeader title="Вход" onBack={() => navigate(-1)} />
      <div className="mt-4 flex flex-col items-center text-center">
        <div className="app-badge">
          <Send size={40} aria-hidden />
        </div>
        <h2 className="mt-5 text-[22px] font-extrabold">Привяжите аккаунт</h2>
        <p className="mt-2 max-w-[460px] text-[14px] text-text-secondary" data-testid="link-hint">
          {unavailable
            ? 'Откройте Telegram и подтвердите привязку — или войдите по почте и паролю.'
            : 'Откройте Telegram на этом устройстве — или зайдите в бота с телефона и отправьте команду с кодом ниже.'}
        </p>
      </div>
      {!unavailable && <CodeBox code={code} onCopy={() => void copy()} />}
      <button
        type="button"
        className="btn-primary mt-5 w-full disabled:opacity-50"
        disabled={!linkUrl || opening}
        onClick={() => void openTelegram()}
      >
        {opening ? spin(16) : <Send size={16} aria-hidden />}
        Открыть Telegram
      </button>
      <div className="my-5 flex items-center gap-3 text-[12px] text-text-tertiary">
        <div className="h-px flex-1 bg-hairline" />
        или
        <div className="h-px flex-1 bg-hairline" />
      </div>
      <EmailLogin
        busy={busy}
        onLogin={(email, password) => void loginWithEmail(email, password, visit, view)}
      />
      {error && (
        <div
          className="mt-4 rounded-[12px] border border-danger/40 bg-danger/10 p-3 text-[13px] text-danger"
          role="alert"
          data-testid="link-error"
        >
          {error}
        </div>
      )}
      <button
        type="button"
        className="mt-5 w-full py-2 text-[13px] text-text-secondary hover:text-text-primary"
        onClick={() => navigate(-1)}
      >
        Не сейчас
      </button>
    </NarrowPage>
  );
}
