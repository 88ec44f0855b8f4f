// "/split": which sites and applications go through the tunnel, and which go around it.
import { useCallback, useState, type ReactNode } from 'react';
import { AlertTriangle, Globe, Plus, Trash2 } from 'lucide-react';
import { AppPicker } from '../components/AppPicker';
import { Tile } from '../components/AppIcon';
import { RoutingProfilesPanel } from '../components/RoutingProfilesPanel';
import { Switch } from '../components/Switch';
import { isCustomApp, processNames, typedApp, type SplitMode } from '../lib/split';
import { useSplitStore } from '../stores/split';

const EXAMPLE_DOMAIN = 'example.com';

const MODES: { mode: SplitMode; title: string; description: string }[] = [
  {
    mode: 'exclude',
    title: 'Сайты, которые НЕ идут через VPN',
    description: 'Выбранные сайты и приложения идут напрямую. Остальной трафик — через VPN.',
  },
  {
    mode: 'include',
    title: 'Только выбранное через VPN',
    description: 'Через VPN идут только выбранные сайты и приложения. Остальное — напрямую.',
  },
  { mode: 'off', title: 'Выключено', description: 'Весь трафик идёт через VPN.' },
];

export const NOTHING_SELECTED =
  'Ничего не выбрано — через VPN не пойдёт ни один сайт или приложение. Добавьте нужное ниже.';

function ModeCards() {
  const mode = useSplitStore((s) => s.mode);
  return (
    <div role="radiogroup" aria-label="Режим" className="grid grid-cols-3 gap-3">
      {MODES.map((m) => {
        const on = m.mode === mode;
        return (
          <button
            key={m.mode}
            type="button"
            role="radio"
            aria-checked={on}
            data-testid={`mode-${m.mode}`}
            onClick={() => void useSplitStore.getState().setMode(m.mode)}
            className={`glass flex flex-col gap-2 !rounded-[16px] p-4 text-left ${on ? '!border-accent' : ''}`}
          >
            <span
              className={`flex h-5 w-5 items-center justify-center rounded-full border-2 ${on ? 'border-accent' : 'border-white/25'}`}
              aria-hidden
            >
              {on && <span className="h-2.5 w-2.5 rounded-full bg-accent" />}
            </span>
            <span className="text-[14px] font-bold">{m.title}</span>
            <span className="text-[12px] text-text-secondary">{m.description}</span>
          </button>
        );
      })}
    </div>
  );
}

// A text field with a plus button; the button or Enter hands the text over and empties it.
function AddField(props: {
  placeholder: string;
  label: string;
  mono?: boolean;
  onAdd: (text: string) => void;
}) {
  const [text, setText] = useState('');
  const submit = () => {
    if (text.trim() === '') return;
    props.onAdd(text);
    setText('');
  };
  return (
    <div className="flex items-center gap-2">
      <input
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') submit();
        }}
        placeholder={props.placeholder}
        aria-label={props.placeholder}
        className={`min-w-0 flex-1 rounded-[10px] border border-hairline bg-white/[0.04] px-3 py-2 text-[13px] outline-none placeholder:text-text-tertiary ${props.mono ? 'mono' : ''}`}
      />
      <button
        type="button"
        aria-label={props.label}
        className="btn-ghost !px-2.5 !py-2"
        onClick={submit}
      >
        <Plus size={15} aria-hidden />
      </button>
    </div>
  );
}

const RemoveButton = ({ onClick }: { onClick: () => void }) => (
  <button
    type="button"
    aria-label="Удалить"
    className="flex-none rounded-[8px] p-1.5 text-text-tertiary hover:bg-white/5 hover:text-danger"
    onClick={onClick}
  >
    <Trash2 size={14} aria-hidden />
  </button>
);

function Column({
  title,
  action,
  children,
}: {
  title: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="glass flex min-w-0 flex-col gap-3 p-4">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="flex-auto text-[15px] font-bold">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

function AppsColumn() {
  const apps = useSplitStore((s) => s.apps);
  const [picking, setPicking] = useState(false);
  const closePicker = useCallback(() => setPicking(false), []);
  const addTyped = (text: string) => {
    const typed = typedApp(text);
    if (typed) void useSplitStore.getState().addApp(typed.name, typed.process);
  };
  const pick = (
    <button
      type="button"
      className="btn-ghost !px-3 !py-1.5 text-[12px]"
      onClick={() => setPicking(true)}
    >
      <Plus size={14} aria-hidden />
      {' Выбрать из установленных'}
    </button>
  );
  return (
    <Column title="Приложения" action={pick}>
      <div className="flex flex-col gap-1">
        {apps.map((a) => (
          <div
            key={a.id}
            className="flex items-center gap-3 rounded-[12px] px-1 py-1.5"
            data-testid="split-app"
          >
            <Tile color={a.color} mark={a.mark} icon={a.icon} />
            <div className="min-w-0 flex-1">
              <div className="truncate text-[14px] font-semibold">{a.name}</div>
              <div className="mono text-[11px] text-text-tertiary">
                {processNames(a).join(', ')}
              </div>
            </div>
            {isCustomApp(a) && (
              <RemoveButton onClick={() => void useSplitStore.getState().removeApp(a.id)} />
            )}
            <Switch
              on={a.enabled}
              label={a.name}
              onChange={() => void useSplitStore.getState().toggleApp(a.id)}
            />
          </div>
        ))}
      </div>
      <AddField
        placeholder="Имя программы (как в списке процессов)"
        label="Добавить приложение"
        onAdd={addTyped}
      />
      {picking && <AppPicker onClose={closePicker} />}
    </Column>
  );
}

function DomainsColumn() {
  const domains = useSplitStore((s) => s.domains);
  return (
    <Column title="Домены и сайты">
      <AddField
        placeholder={`${EXAMPLE_DOMAIN} или *.${EXAMPLE_DOMAIN}`}
        label="Добавить сайт"
        mono
        onAdd={(text) => void useSplitStore.getState().addDomain(text)}
      />
      {domains.length === 0 ? (
        <div className="py-4 text-center text-[13px] text-text-tertiary">
          Пока нет добавленных сайтов
        </div>
      ) : (
        <div className="flex flex-col gap-1">
          {domains.map((d) => (
            <div
              key={d}
              className="flex items-center gap-3 rounded-[12px] px-1 py-1.5"
              data-testid="split-domain"
            >
              <Globe size={15} className="flex-none text-text-tertiary" aria-hidden />
              <span className="mono min-w-0 flex-1 truncate text-[13px]">{d}</span>
              <RemoveButton onClick={() => void useSplitStore.getState().removeDomain(d)} />
            </div>
          ))}
        </div>
      )}
    </Column>
  );
}

export function SplitTunnelPage() {
  const mode = useSplitStore((s) => s.mode);
  const nothingChosen = useSplitStore(
    (s) => s.domains.length + s.apps.filter((a) => a.enabled).length === 0,
  );
  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto p-6">
      <div>
        <h1 className="text-[24px] font-extrabold">Раздельное туннелирование</h1>
        <div className="text-[13px] text-text-secondary">
          Что пускать через VPN, а что — напрямую.
        </div>
      </div>
      <RoutingProfilesPanel />
      <ModeCards />
      {mode !== 'off' && (
        <>
          {mode === 'include' && nothingChosen && (
            <div
              role="alert"
              className="flex items-center gap-2 rounded-[14px] border border-warning/40 bg-warning/10 px-4 py-3 text-[13px] text-warning"
            >
              <AlertTriangle size={16} className="flex-none" aria-hidden />
              {NOTHING_SELECTED}
            </div>
          )}
          <div className="grid grid-cols-2 items-start gap-4 max-wide:grid-cols-1">
            <AppsColumn />
            <DomainsColumn />
          </div>
        </>
      )}
      <p className="text-[12px] text-text-tertiary" data-testid="split-note">
        {'Сайты матчатся по домену и поддоменам ('}
        <span className="mono">{EXAMPLE_DOMAIN}</span>
        {' → и '}
        <span className="mono">{`www.${EXAMPLE_DOMAIN}`}</span>
        {'). Приложения — по имени процесса. Изменения применятся при следующем подключении.'}
      </p>
    </div>
  );
}
