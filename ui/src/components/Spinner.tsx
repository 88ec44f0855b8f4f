// The 48 px accent ring shown until the stores are loaded: on the full-window page background,
// or in the window frame's content area over the frame's own background.
export function BootSpinner({ inFrame = false }: { inFrame?: boolean }) {
  return (
    <div
      className={`flex h-full w-full items-center justify-center${inFrame ? '' : ' bg-bg'}`}
      data-testid="boot-spinner"
    >
      <div className="vm-spinner" role="progressbar" aria-label="Загрузка" />
    </div>
  );
}
