// Window operations for the interface's own title bar (the window `main` has no system frame).
//
//   "plugin:window|minimize" | "toggle_maximize" | "close" | "start_dragging" {label: "main"} -> null
//   "plugin:window|is_maximized" {label: "main"} -> boolean
//   event "window://resized" {width, height, maximized}
import { facility, listen } from './bridge';

const LABEL = 'main';
const op = <T = unknown>(operation: string) => facility<T>('window', operation, { label: LABEL });

export const minimizeWindow = () => op<void>('minimize');
export const toggleMaximizeWindow = () => op<void>('toggle_maximize');
// The host turns a close request into hiding the window.
export const closeWindow = () => op<void>('close');
export const startDragging = () => op<void>('start_dragging');
export async function isWindowMaximized(): Promise<boolean> {
  return (await op<boolean>('is_maximized')) === true;
}

// The host reports size and maximised-state changes as "window://resized"; the viewport's own
// resize event covers the same changes when the report is late or missing.
export function onWindowResized(handler: () => void): () => void {
  let ended = false;
  let offHost: (() => void) | null = null;
  window.addEventListener('resize', handler);
  listen('window://resized', () => handler())
    .then((off) => (ended ? off() : (offHost = off)))
    .catch(() => {});
  return () => {
    ended = true;
    window.removeEventListener('resize', handler);
    offHost?.();
  };
}

// Elements that keep their own pointer behaviour inside a drag region.
const INTERACTIVE = 'button, a, input, select, textarea, [role="button"], [data-no-drag]';

// Mouse-down handler for drag regions: a primary-button press on the region itself (not on one
// of its controls) hands the pointer to the window manager.
export function dragRegionMouseDown(e: {
  button: number;
  target: EventTarget | null;
  detail?: number;
}): void {
  if (e.button !== 0) return;
  const el = e.target as Element | null;
  if (el && typeof el.closest === 'function' && el.closest(INTERACTIVE)) return;
  void startDragging().catch(() => {});
}
