// The update prompt, drawn once by the window frame above every screen.
import { AnimatePresence, m } from 'framer-motion';
import { Download, LoaderCircle, RefreshCw, Sparkles } from 'lucide-react';
import type { UpdateStatus } from '../lib/update';
import { useUpdateStore } from '../stores/update';

export const DEFAULT_CHANGELOG = 'Улучшения стабильности и исправления.';
export const DEFAULT_UPDATE_ERROR = 'Проверьте соединение и попробуйте снова.';

// A put-off prompt stays hidden until reopened or offered again; a download is always shown.
export function updatePromptShown(status: UpdateStatus, dismissed: boolean): boolean {
  if (status === 'idle') return false;
  if (status === 'downloading') return true;
  return !dismissed;
}

function HeadIcon({ status }: { status: UpdateStatus }) {
  if (status === 'downloading')
    return <LoaderCircle size={22} className="animate-spin" aria-hidden />;
  if (status === 'error') return <RefreshCw size={22} aria-hidden />;
  return <Sparkles size={22} aria-hidden />;
}

function DownloadProgress({ progress }: { progress: number }) {
  const known = progress >= 0;
  return (
    <div className="mt-4" data-testid="update-progress">
      <div className="mb-1.5 flex justify-between text-[12px] text-text-secondary">
        <span>Загрузка…</span>
        {known && <span data-testid="update-percent">{progress}%</span>}
      </div>
      <div
        className="relative h-2 overflow-hidden rounded-full bg-hairline-2"
        role="progressbar"
        aria-valuenow={known ? progress : undefined}
      >
        {known ? (
          <div
            className="h-full rounded-full bg-accent transition-[width] duration-200"
            style={{ width: `${Math.min(progress, 100)}%` }}
            data-testid="update-bar"
          />
        ) : (
          <m.div
            className="absolute inset-y-0 w-[40%] rounded-full bg-accent"
            initial={{ left: '-40%' }}
            animate={{ left: '100%' }}
            transition={{ duration: 1.1, ease: 'easeInOut', repeat: Infinity }}
            data-testid="update-bar-indeterminate"
          />
        )}
      </div>
      <p className="mt-2 text-center text-[11px] text-text-tertiary">
        После загрузки приложение закроется для установки.
      </p>
    </div>
  );
}

export function UpdateModal() {
  const { status, version, changelog, mandatory, progress, error, dismissed, install, dismiss } =
    useUpdateStore();
  const shown = updatePromptShown(status, dismissed);
  const downloading = status === 'downloading';
  const failed = status === 'error';
  const notes = changelog?.trim() || DEFAULT_CHANGELOG;

  return (
    <AnimatePresence>
      {shown && (
        <m.div
          key="update-overlay"
          className="fixed inset-0 z-[1000] flex items-center justify-center bg-[#030508b8] backdrop-blur-[8px]"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.18 }}
          onClick={(e) => {
            if (e.target === e.currentTarget && !downloading) dismiss();
          }}
          data-testid="update-overlay"
        >
          <m.div
            role="dialog"
            aria-modal="true"
            aria-labelledby="update-title"
            className="w-[420px] max-w-[calc(100%-32px)] rounded-[20px] border border-accent-dim p-[22px] shadow-[0_30px_80px_rgba(0,0,0,0.6)]"
            style={{
              background:
                'linear-gradient(180deg, rgba(255,255,255,0.04), rgba(255,255,255,0)), var(--bg-2)',
            }}
            initial={{ opacity: 0, scale: 0.94, y: 8 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            transition={{ duration: 0.18 }}
          >
            <div className="flex items-center gap-3">
              <div
                className="flex h-11 w-11 flex-none items-center justify-center rounded-[24px] bg-accent-dim text-accent"
                data-testid="update-icon"
                data-state={status}
              >
                <HeadIcon status={status} />
              </div>
              <div className="min-w-0">
                <div id="update-title" className="text-[16px] font-bold">
                  {failed ? 'Не удалось обновиться' : 'Доступно обновление'}
                </div>
                {version && !failed && (
                  <div className="text-[12px] text-text-tertiary">Новая версия {version}</div>
                )}
              </div>
            </div>

            {failed ? (
              <p className="mt-4 text-[13px] text-text-secondary" data-testid="update-error">
                {error || DEFAULT_UPDATE_ERROR}
              </p>
            ) : (
              <div className="mt-4">
                <div className="eyebrow">Что нового</div>
                <div
                  className="mt-1.5 max-h-[220px] overflow-y-auto text-[13px] leading-relaxed whitespace-pre-line text-text-secondary"
                  data-testid="update-notes"
                >
                  {notes}
                </div>
              </div>
            )}

            {downloading && <DownloadProgress progress={progress} />}

            {!downloading && (
              <div className="mt-5 flex gap-2">
                <button type="button" className="btn-primary flex-1" onClick={() => void install()}>
                  {failed ? (
                    <RefreshCw size={16} aria-hidden />
                  ) : (
                    <Download size={16} aria-hidden />
                  )}
                  {failed ? 'Повторить' : 'Скачать и установить'}
                </button>
                {!mandatory && (
                  <button
                    type="button"
                    className="rounded-[12px] px-4 text-[13px] font-semibold text-text-secondary hover:text-text-primary"
                    onClick={dismiss}
                  >
                    Позже
                  </button>
                )}
              </div>
            )}
          </m.div>
        </m.div>
      )}
    </AnimatePresence>
  );
}
