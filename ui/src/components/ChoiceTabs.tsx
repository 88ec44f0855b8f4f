// The segmented control (the `.tabs` look): one button per choice, the chosen one lit. Tabs
// switch the view below them and carry tab roles; a toggle group picks a setting or a filter and
// marks the chosen button as pressed.
export interface Choice<T extends string> {
  id: T;
  label: string;
}

export function ChoiceTabs<T extends string>({
  choices,
  value,
  onChoose,
  kind,
  className,
  buttonClassName,
}: {
  choices: readonly Choice<T>[];
  value: T;
  onChoose: (id: T) => void;
  kind: 'tabs' | 'toggle';
  className?: string;
  buttonClassName?: string;
}) {
  const tabs = kind === 'tabs';
  return (
    <div className={className ? `tabs ${className}` : 'tabs'} role={tabs ? 'tablist' : undefined}>
      {choices.map((c) => {
        const on = c.id === value;
        const classes = [buttonClassName, on ? 'active' : undefined].filter(Boolean).join(' ');
        return (
          <button
            key={c.id}
            type="button"
            role={tabs ? 'tab' : undefined}
            aria-selected={tabs ? on : undefined}
            aria-pressed={tabs ? undefined : on}
            className={classes || undefined}
            onClick={() => onChoose(c.id)}
          >
            {c.label}
          </button>
        );
      })}
    </div>
  );
}
