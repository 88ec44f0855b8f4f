// Full-window page background with the 48 px accent ring; shown until the stores are loaded.
export function BootSpinner() {
  return (
    <div
      className="flex h-full w-full items-center justify-center bg-bg"
      data-testid="boot-spinner"
    >
      <div className="vm-spinner" role="progressbar" aria-label="Загрузка" />
    </div>
  );
}
