import type { ReactNode } from 'react';
import { ChevronRight } from 'lucide-react';
import { useStoredSwitch } from './stored-switch';
import { Switch } from './Switch';

export interface RowText {
  icon: ReactNode;
  title: string;
  subtitle: ReactNode;
}

// The icon tile, title and sub-line every settings row and card starts with.
export function RowBody({ icon, title, subtitle }: RowText) {
  return (
    <>
      <span className="flex h-9 w-9 flex-none items-center justify-center rounded-[10px] bg-white/[0.05] text-text-secondary">
        {icon}
      </span>
      <span className="min-w-0 flex-1 text-left">
        <span className="block text-[14px] font-semibold">{title}</span>
        <span className="block text-[11px] text-text-tertiary">{subtitle}</span>
      </span>
    </>
  );
}

export function ToggleRow(props: RowText & { on: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-center gap-3 px-3 py-3" data-testid="toggle-row">
      <RowBody {...props} />
      <Switch on={props.on} label={props.title} onChange={props.onChange} />
    </div>
  );
}

// A row over a stored setting: `save` stores the new value (see useStoredSwitch).
export function StoredToggleRow({
  stored,
  save,
  ...text
}: RowText & { stored: boolean; save: (on: boolean) => Promise<unknown> }) {
  const [on, change] = useStoredSwitch(stored, save);
  return <ToggleRow {...text} on={on} onChange={change} />;
}

export function LinkRow(props: RowText & { action: () => void; highlighted?: boolean }) {
  return (
    <button
      type="button"
      onClick={props.action}
      className={`flex w-full items-center gap-3 rounded-[14px] px-3 py-3 transition-colors hover:bg-white/[0.04] ${
        props.highlighted ? 'bg-accent-dim' : ''
      }`}
    >
      <RowBody {...props} />
      <ChevronRight size={16} className="flex-none text-text-tertiary" aria-hidden />
    </button>
  );
}
