// A React root on a fresh element in the document, for the component tests (jsdom).
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  host: HTMLDivElement;
  render(node: ReactNode): void;
  // Also waits for what the first effects started (data loads of a screen).
  renderSettled(node: ReactNode): Promise<void>;
  unmount(): void;
}

export function mount(): Mounted {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  return {
    host,
    render: (node) => act(() => root.render(node)),
    renderSettled: (node) => act(async () => root.render(node)),
    unmount() {
      act(() => root.unmount());
      host.remove();
    },
  };
}
