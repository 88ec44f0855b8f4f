// The page's visibility under the test's control: the window shown, or hidden in the tray.
import { act } from 'react';
import { vi } from 'vitest';

// Makes the page visible and returns the switch; each switch tells the page's listeners.
export function pageVisibility(): (v: DocumentVisibilityState) => void {
  let visibility: DocumentVisibilityState = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  return (v) => {
    visibility = v;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

// The same for component tests: each switch renders what it changes.
export function pageVisibilityInAct(): (v: DocumentVisibilityState) => void {
  const set = pageVisibility();
  return (v) => act(() => set(v));
}
