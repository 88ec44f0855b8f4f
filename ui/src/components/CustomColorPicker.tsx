import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Plus } from 'lucide-react';
import { hslToHex, pickerStart, type Hsl } from '../lib/color';
import { previewAccent } from '../lib/theme';

export const PICK_DELAY_MS = 200;
const RAINBOW =
  'conic-gradient(from 0deg, #ff5c5c, #f0b429, #a8ff3e, #39e0c8, #4da8ff, #b583ff, #ff5c5c)';
const HUE_TRACK = 'linear-gradient(90deg,#ff0000,#ffff00,#00ff00,#00ffff,#0000ff,#ff00ff,#ff0000)';

export interface CustomColorPickerProps {
  active: boolean;
  color: string;
  onPick: (colour: string) => void;
  size: number;
}

function Slider(props: {
  label: string;
  value: number;
  max: number;
  track: string;
  onChange: (v: number) => void;
}) {
  return (
    <label className="block">
      <span className="mb-1 block text-[12px] text-text-secondary">{props.label}</span>
      <input
        type="range"
        min={0}
        max={props.max}
        step={1}
        value={props.value}
        aria-label={props.label}
        onChange={(e) => props.onChange(Number(e.target.value))}
        className="h-3 w-full cursor-pointer appearance-none rounded-full"
        style={{ background: props.track }}
      />
    </label>
  );
}

export function CustomColorPicker({ active, color, onPick, size }: CustomColorPickerProps) {
  const [open, setOpen] = useState(false);
  const [hsl, setHsl] = useState<Hsl>({ h: 0, s: 0, l: 0 });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The timer calls the newest handler even when the parent re-rendered meanwhile.
  const pick = useRef(onPick);
  pick.current = onPick;

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancelTimer, []);

  const edited = hslToHex(hsl.h, hsl.s, hsl.l);

  const move = (next: Hsl) => {
    setHsl(next);
    const colour = hslToHex(next.h, next.s, next.l);
    previewAccent(colour);
    cancelTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      pick.current(colour);
    }, PICK_DELAY_MS);
  };

  // Closing always selects the custom theme with the colour shown.
  const close = () => {
    cancelTimer();
    pick.current(edited);
    setOpen(false);
  };

  const openPicker = () => {
    setHsl(pickerStart(color));
    setOpen(true);
  };

  return (
    <>
      <button
        type="button"
        title="Свой цвет"
        aria-label="Выбрать свой цвет"
        aria-pressed={active}
        onClick={openPicker}
        className="flex flex-none items-center justify-center rounded-[8px] transition-transform"
        style={{
          width: size,
          height: size,
          background: active ? color : RAINBOW,
          border: active ? '2px solid #fff' : '2px solid transparent',
          transform: active ? 'scale(1.08)' : undefined,
        }}
      >
        {!active && (
          <Plus size={Math.round(size * 0.55)} color="#0a0a0a" strokeWidth={3} aria-hidden />
        )}
      </button>
      {open &&
        createPortal(
          <div
            className="fixed inset-0 z-[100] flex items-center justify-center bg-[#030508b8] backdrop-blur-[8px]"
            data-testid="color-overlay"
            onMouseDown={(e) => {
              if (e.target === e.currentTarget) close();
            }}
          >
            <div
              role="dialog"
              aria-label="Свой цвет"
              className="glass-strong w-[340px] bg-bg-2 p-5"
              onMouseDown={(e) => e.stopPropagation()}
            >
              <div className="mb-4 flex items-center gap-3">
                <span
                  className="h-12 w-12 flex-none rounded-[14px] border border-white/20"
                  style={{ background: edited }}
                  data-testid="color-preview"
                />
                <div>
                  <div className="text-[15px] font-bold">Свой цвет</div>
                  <div className="mono text-[12px] text-text-secondary" data-testid="color-text">
                    {edited.toUpperCase()}
                  </div>
                </div>
              </div>
              <div className="space-y-3">
                <Slider
                  label="Оттенок"
                  value={hsl.h}
                  max={360}
                  track={HUE_TRACK}
                  onChange={(h) => move({ ...hsl, h })}
                />
                <Slider
                  label="Насыщенность"
                  value={hsl.s}
                  max={100}
                  track={`linear-gradient(90deg, ${hslToHex(hsl.h, 0, hsl.l)}, ${hslToHex(hsl.h, 100, hsl.l)})`}
                  onChange={(s) => move({ ...hsl, s })}
                />
                <Slider
                  label="Яркость"
                  value={hsl.l}
                  max={100}
                  track={`linear-gradient(90deg, #000000, ${hslToHex(hsl.h, hsl.s, 50)}, #ffffff)`}
                  onChange={(l) => move({ ...hsl, l })}
                />
              </div>
              <button type="button" className="btn-primary mt-5 w-full" onClick={close}>
                Готово
              </button>
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
