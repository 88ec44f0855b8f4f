// A dialog over the whole window: a click outside its panel or the Escape key closes it (the
// panel's own clicks stay inside), and both fade in. It is drawn into the document's body: a
// blurred card around the opener would otherwise become the box its fixed position fills.
import { useEffect, type ReactNode } from 'react';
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

export function Overlay({ label, onClose, width, backdropTestId, children }: OverlayProps) {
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
        role="dialog"
        aria-label={label}
        className={`glass-strong vm-sheet flex max-h-[80%] ${width} flex-col gap-3 !rounded-[20px] p-5`}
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
