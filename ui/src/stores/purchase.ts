import { create } from 'zustand';
import { purchase, type PurchaseRequest } from '../lib/shop';

// The purchase under way, whichever visit of the shop started it. Its busy state lasts as long
// as the purchase itself (the request, the opening and the status polling), so leaving the shop
// and coming back cannot start a second invoice, and the polling goes on while a shop is shown.
export interface PurchaseStore {
  busy: boolean;
  // How many shop screens are mounted; the polling stops at its next step when none is.
  shopsShown: number;
  // Counts a shop screen in; the returned function counts it out.
  showShop(): () => void;
  // Starts a purchase unless one is under way; resolves when it is over.
  buy(request: Omit<PurchaseRequest, 'stillShown'>): Promise<void>;
}

export const usePurchaseStore = create<PurchaseStore>()((set, get) => ({
  busy: false,
  shopsShown: 0,
  showShop() {
    set((s) => ({ shopsShown: s.shopsShown + 1 }));
    return () => set((s) => ({ shopsShown: s.shopsShown - 1 }));
  },
  async buy(request) {
    if (get().busy) return;
    set({ busy: true });
    try {
      await purchase({ ...request, stillShown: () => get().shopsShown > 0 });
    } finally {
      set({ busy: false });
    }
  },
}));
