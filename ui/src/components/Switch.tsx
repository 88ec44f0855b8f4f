// The on/off switch of the settings rows, named for assistive technology by its label.
export function Switch({
  on,
  label,
  onChange,
}: {
  on: boolean;
  label: string;
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      data-on={on}
      className="vm-toggle"
      onClick={() => onChange(!on)}
    />
  );
}
