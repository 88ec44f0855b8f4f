import { AnimatePresence, m } from 'framer-motion';
import { CircleAlert, CircleCheck, Info } from 'lucide-react';
import { useUiStore, type ToastKind } from '../stores/ui';

const LOOK: Record<ToastKind, { className: string; Icon: typeof Info }> = {
  info: { className: 'border-[#232323] bg-[#1a1a1a] text-text-primary', Icon: Info },
  success: {
    className:
      'border-[color-mix(in_srgb,var(--accent)_30%,transparent)] bg-[#a8ff3e1f] text-accent',
    Icon: CircleCheck,
  },
  error: { className: 'border-[#ff52524d] bg-[#ff52521a] text-danger', Icon: CircleAlert },
};

// The toasts as a column centred at the top of the content area; the column lets clicks through.
export function ToastStack() {
  const toasts = useUiStore((s) => s.toasts);
  return (
    <div
      className="pointer-events-none absolute inset-x-0 top-3 z-50 flex flex-col items-center gap-2 px-4"
      aria-live="polite"
    >
      <AnimatePresence initial={false}>
        {toasts.map((t) => {
          const { className, Icon } = LOOK[t.kind];
          return (
            <m.div
              key={t.id}
              role="status"
              data-kind={t.kind}
              initial={{ opacity: 0, y: -12, scale: 0.96 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: -8, scale: 0.96 }}
              transition={{ duration: 0.18 }}
              className={`vm-toast pointer-events-auto flex w-full max-w-[28rem] items-center gap-2.5 rounded-xl border px-3.5 py-2.5 text-[13px] ${className}`}
            >
              <Icon size={16} className="flex-none" aria-hidden />
              <span>{t.message}</span>
            </m.div>
          );
        })}
      </AnimatePresence>
    </div>
  );
}
