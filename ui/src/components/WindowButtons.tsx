import { useEffect, useState } from 'react';
import { Copy, Minus, Square, X } from 'lucide-react';
import {
  closeWindow,
  isWindowMaximized,
  minimizeWindow,
  onWindowResized,
  toggleMaximizeWindow,
} from '../shell';

const base =
  'flex h-[30px] w-10 items-center justify-center rounded-lg text-text-secondary transition-colors hover:bg-accent-dim hover:text-accent';

export function WindowButtons() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    // A failed query leaves the flag as it was.
    const read = () =>
      void isWindowMaximized()
        .then((m) => live && setMaximized(m))
        .catch(() => {});
    read();
    const off = onWindowResized(read);
    return () => {
      live = false;
      off();
    };
  }, []);

  const ignore = (p: Promise<unknown>) => void p.catch(() => {});
  return (
    <div className="flex items-center gap-0.5" data-no-drag>
      <button
        type="button"
        aria-label="Свернуть"
        title="Свернуть"
        className={base}
        onClick={() => ignore(minimizeWindow())}
      >
        <Minus size={14} />
      </button>
      <button
        type="button"
        aria-label={maximized ? 'Восстановить' : 'Развернуть'}
        title={maximized ? 'Восстановить' : 'Развернуть'}
        className={base}
        onClick={() => ignore(toggleMaximizeWindow())}
      >
        {maximized ? <Copy size={13} /> : <Square size={12} />}
      </button>
      <button
        type="button"
        aria-label="Закрыть"
        title="Закрыть"
        className="flex h-[30px] w-10 items-center justify-center rounded-lg text-text-secondary transition-colors hover:bg-[#e5484d] hover:text-white"
        onClick={() => ignore(closeWindow())}
      >
        <X size={15} />
      </button>
    </div>
  );
}
