import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import {
  CircleCheck,
  Info,
  LifeBuoy,
  MessageCircle,
  Trash2,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import { ChoiceTabs, type Choice } from '../components/ChoiceTabs';
import { NarrowPage, PageHeader } from '../components/PageHeader';
import { writeClipboard } from '../lib/clipboard';
import { digestLog, type LogDigest, type LogLevel } from '../lib/logs';
import { useLogStore } from '../stores/log';
import { useUiStore } from '../stores/ui';

type LogView = 'friendly' | 'raw';
const VIEWS: Choice<LogView>[] = [
  { id: 'friendly', label: 'Понятно' },
  { id: 'raw', label: 'Подробно' },
];

// Within this distance of the end the box keeps following new lines.
const STICK_DISTANCE_PX = 48;
const ERROR_COLOR = '#ff5c5c';

const LEVEL_LOOK: Record<LogLevel, { Icon: LucideIcon; color: string }> = {
  success: { Icon: CircleCheck, color: 'var(--accent)' },
  info: { Icon: Info, color: 'var(--text-2)' },
  warn: { Icon: TriangleAlert, color: '#f0b429' },
  error: { Icon: TriangleAlert, color: ERROR_COLOR },
};

function Counter({
  value,
  label,
  color,
  testId,
}: {
  value: number;
  label: string;
  color: string;
  testId: string;
}) {
  return (
    <div className="min-w-0 flex-1 px-3 py-2.5 text-center" data-testid={testId}>
      <div className="mono text-[18px] font-bold" style={{ color }}>
        {value}
      </div>
      <div className="text-[11px] text-text-tertiary">{label}</div>
    </div>
  );
}

function Counters({ digest }: { digest: LogDigest }) {
  const { stats, errorCount } = digest;
  return (
    <div className="glass flex divide-x divide-hairline !rounded-[14px]" data-testid="log-counters">
      <Counter value={stats.proxy} label="через VPN" color="var(--accent)" testId="count-proxy" />
      <Counter value={stats.direct} label="напрямую" color="var(--text-2)" testId="count-direct" />
      <Counter value={stats.dns} label="DNS" color="var(--text-2)" testId="count-dns" />
      {errorCount > 0 && (
        <Counter value={errorCount} label="ошибки" color={ERROR_COLOR} testId="count-errors" />
      )}
    </div>
  );
}

function Events({ digest }: { digest: LogDigest }) {
  if (digest.events.length === 0) {
    return (
      <div className="p-4 text-[12px] text-text-secondary">
        Пока нет ключевых событий. Всё подробно — на вкладке «Подробно».
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-1.5 p-2.5" data-testid="log-events">
      {digest.events.map((e) => {
        const { Icon, color } = LEVEL_LOOK[e.level];
        return (
          <li
            key={e.id}
            data-level={e.level}
            className="flex items-start gap-2.5 rounded-r-[8px] px-3 py-2 text-[12.5px]"
            style={{ borderLeft: `2px solid ${color}`, background: 'rgba(255,255,255,0.04)' }}
          >
            <Icon size={15} className="mt-px flex-none" style={{ color }} aria-hidden />
            <span className="min-w-0 break-words">{e.text}</span>
          </li>
        );
      })}
    </ul>
  );
}

// `buildReport`: the support report, which reads several stores; the application supplies it.
export function LogsPage({ buildReport }: { buildReport: () => string }) {
  const navigate = useNavigate();
  const entries = useLogStore((s) => s.entries);
  const [view, setView] = useState<LogView>('friendly');
  const digest = useMemo(() => digestLog(entries), [entries]);
  const box = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const empty = entries.length === 0;

  useLayoutEffect(() => {
    const el = box.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [entries, view]);

  const onScroll = () => {
    const el = box.current;
    if (el) stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_DISTANCE_PX;
  };

  const copy = async () => {
    if (useLogStore.getState().entries.length === 0) return;
    const { pushToast } = useUiStore.getState();
    try {
      await writeClipboard(buildReport());
      pushToast('success', 'Отчёт скопирован — вставьте его в поддержку');
    } catch {
      pushToast('error', 'Не удалось скопировать');
    }
  };

  return (
    <NarrowPage>
      <PageHeader title="Логи" onBack={() => void navigate(-1)} />
      <div className="flex flex-col gap-3">
        <ChoiceTabs kind="tabs" choices={VIEWS} value={view} onChoose={setView} />
        <Counters digest={digest} />
        <div className="flex items-center gap-2">
          <button
            type="button"
            className="btn-primary min-w-0 flex-1 text-[13px] disabled:opacity-50"
            disabled={empty}
            onClick={() => void copy()}
          >
            <LifeBuoy size={16} aria-hidden /> Копировать для поддержки
          </button>
          <button
            type="button"
            className="btn-ghost !px-3 text-[12px]"
            aria-label="Открыть чат поддержки"
            title="Открыть чат поддержки"
            onClick={() => void navigate('/support')}
          >
            <MessageCircle size={16} aria-hidden />
          </button>
          <button
            type="button"
            className="btn-ghost !px-3 text-[12px] disabled:opacity-50"
            disabled={empty}
            onClick={() => useLogStore.getState().clear()}
          >
            <Trash2 size={15} aria-hidden />
            Очистить логи
          </button>
        </div>
        <div
          ref={box}
          onScroll={onScroll}
          data-testid="log-box"
          data-view={view}
          className="min-h-[260px] max-h-[64vh] overflow-y-auto rounded-[14px] border border-hairline"
          style={{ background: view === 'raw' ? 'rgba(0,0,0,0.28)' : 'transparent' }}
        >
          {empty ? (
            <div className="flex min-h-[258px] items-center justify-center p-4 text-center text-[13px] text-text-tertiary">
              Логи появятся при подключении VPN
            </div>
          ) : view === 'raw' ? (
            <pre
              className="mono m-0 whitespace-pre-wrap p-3 [overflow-wrap:anywhere] text-[10.5px] leading-[1.5] text-text-secondary"
              data-testid="log-raw"
            >
              {entries.map((e) => e.line).join('\n')}
            </pre>
          ) : (
            <Events digest={digest} />
          )}
        </div>
      </div>
    </NarrowPage>
  );
}
