import { useState } from 'react';
import { AnimatePresence, m } from 'framer-motion';
import { X } from 'lucide-react';
import { privacyDoc, termsDoc, type LegalDocument } from '../lib/legal';
import { LegalSections } from './LegalDocView';

// One of the service's legal documents in a sheet over the screen.
export function LegalDocSheet({
  doc,
  onClose,
}: {
  doc: LegalDocument | null;
  onClose: () => void;
}) {
  return (
    <AnimatePresence>
      {doc && (
        <m.div
          key="legal-layer"
          className="vm-scrim fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-6"
          style={{ backdropFilter: 'blur(6px)' }}
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.2 }}
          onClick={onClose}
          data-testid="legal-layer"
        >
          <m.div
            role="dialog"
            aria-label={doc.title}
            className="glass-strong vm-sheet flex max-h-full w-full max-w-[680px] flex-col !rounded-[20px]"
            initial={{ opacity: 0, y: 40 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: 30 }}
            transition={{ duration: 0.22 }}
            onClick={(e) => e.stopPropagation()}
          >
            <div className="flex items-start gap-3 border-b border-hairline px-5 pt-5 pb-4">
              <div className="min-w-0 flex-1">
                <div className="text-[17px] font-bold">{doc.title}</div>
                <div className="eyebrow mt-1">{doc.revision}</div>
              </div>
              <button
                type="button"
                aria-label="Закрыть"
                title="Закрыть"
                onClick={onClose}
                className="flex h-8 w-8 flex-none items-center justify-center rounded-[10px] text-text-secondary hover:bg-white/5 hover:text-text-primary"
              >
                <X size={16} />
              </button>
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4 select-text">
              <LegalSections doc={doc} />
            </div>
          </m.div>
        </m.div>
      )}
    </AnimatePresence>
  );
}

// The line under which the user accepts both documents; each link opens its document.
export function TermsConsent({ action = 'Продолжая' }: { action?: string }) {
  const [doc, setDoc] = useState<LegalDocument | null>(null);
  const link = (target: LegalDocument, label: string) => (
    <button
      type="button"
      className="text-accent underline-offset-2 hover:underline"
      onClick={() => setDoc(target)}
    >
      {label}
    </button>
  );
  return (
    <>
      <p className="text-center text-[11px] text-text-tertiary" data-testid="terms-consent">
        {action}, вы принимаете {link(termsDoc, 'Пользовательское соглашение')} и{' '}
        {link(privacyDoc, 'Политику конфиденциальности')}.
      </p>
      <LegalDocSheet doc={doc} onClose={() => setDoc(null)} />
    </>
  );
}
