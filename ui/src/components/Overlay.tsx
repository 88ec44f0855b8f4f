// A dialog over the whole window: a click outside its panel or the Escape key closes it (the
// panel's own clicks stay inside), and both fade in. It is drawn into the document's body: a
// blurred card around the opener would otherwise become the box its fixed position fills.
// The keyboard stays in it too: the focus moves in when it opens, Tab and Shift+Tab go round its
// own controls, and the focus returns to where it was when it closes.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { m } from 'framer-motion';

export interface OverlayProps {
  label: string;
  onClose: () => void;
  // Size of the panel (Tailwind width class).
  width: string;
  backdropTestId?: string;
  children: ReactNode;
}

const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const focusablesIn = (panel: HTMLElement) =>
  [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0 && !el.closest('[aria-hidden="true"]'),
  );

// Tab past the last control goes to the first, Shift+Tab before the first to the last.
function keepTabInside(e: ReactKeyboardEvent<HTMLElement>) {
  if (e.key !== 'Tab') return;
  const items = focusablesIn(e.currentTarget);
  const at = items.indexOf(document.activeElement as HTMLElement);
  const wrapTo = e.shiftKey
    ? at <= 0 && items[items.length - 1]
    : (at === -1 || at === items.length - 1) && items[0];
  if (items.length === 0 || wrapTo) {
    e.preventDefault();
    (wrapTo || e.currentTarget).focus();
  }
}

export function Overlay({ label, onClose, width, backdropTestId, children }: OverlayProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  // The children's effects ran first: a field that takes the focus on opening already has it.
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const panel = panelRef.current;
    if (panel && !panel.contains(document.activeElement)) panel.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return createPortal(
    <m.div
      className="vm-scrim fixed inset-0 z-40 flex items-center justify-center bg-black/60"
      style={{ backdropFilter: 'blur(8px)' }}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.18 }}
      onClick={onClose}
      data-testid={backdropTestId}
    >
      <m.div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={keepTabInside}
        className={`glass-strong vm-sheet flex max-h-[80%] ${width} flex-col gap-3 !rounded-[20px] p-5 outline-none`}
        initial={{ opacity: 0, y: 16 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.18 }}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </m.div>
    </m.div>,
    document.body,
  );
}
