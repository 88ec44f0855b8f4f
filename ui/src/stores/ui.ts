import { create } from 'zustand';

export type ToastKind = 'info' | 'success' | 'error';
export interface Toast {
  id: string;
  kind: ToastKind;
  message: string;
}

export interface UiStore {
  toasts: Toast[];
  pushToast(kind: ToastKind, message: string): void;
}

export const TOAST_LIFETIME_MS = 4200;

// An error toast: the report of callers that only have a failure's text to show.
export const toastError = (message: string) => useUiStore.getState().pushToast('error', message);

export const useUiStore = create<UiStore>()((set) => ({
  toasts: [],
  pushToast(kind, message) {
    const id = crypto.randomUUID();
    set((s) => ({ toasts: [...s.toasts, { id, kind, message }] }));
    setTimeout(
      () => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
      TOAST_LIFETIME_MS,
    );
  },
}));
