import { useEffect } from 'react';
import { Receipt } from 'lucide-react';
import { NarrowPage, PageHeader } from '../components/PageHeader';
import { useSubscriptionStore } from '../stores/subscription';
import { SmallSpinner, useBack } from './account-parts';
import { historyEntries, historyRow, type HistoryRow } from './account-texts';

function PaymentCard({ row }: { row: HistoryRow }) {
  return (
    <div className="glass p-4" data-testid="payment">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="truncate text-[15px] font-bold">{row.title}</div>
          {row.category && (
            <div className="truncate text-[12px] text-text-tertiary">{row.category}</div>
          )}
        </div>
        {row.amount && (
          <div className="mono flex-none text-[15px] font-bold" data-testid="payment-amount">
            {row.amount}
          </div>
        )}
      </div>
      <div className="mt-3 flex items-center gap-2 border-t border-hairline pt-3 text-[12px]">
        <span className="text-text-tertiary">Действует до</span>
        <span className="font-semibold" data-testid="payment-until">
          {row.validUntil}
        </span>
        <span className="flex-1" />
        {row.chip && (
          <span className={`chip ${row.chip.success ? 'success' : ''}`}>{row.chip.text}</span>
        )}
      </div>
    </div>
  );
}

export function HistoryPage() {
  const back = useBack();
  const payments = useSubscriptionStore((s) => s.payments);
  const subscriptions = useSubscriptionStore((s) => s.subscriptions);
  const loading = useSubscriptionStore((s) => s.paymentsLoading);
  useEffect(() => {
    void useSubscriptionStore.getState().loadPayments();
  }, []);
  const entries = historyEntries(payments, subscriptions);
  let body;
  if (entries.length === 0 && loading) {
    body = (
      <div className="flex justify-center py-8">
        <SmallSpinner size={24} />
      </div>
    );
  } else if (entries.length === 0) {
    body = (
      <div className="flex flex-col items-center gap-2 py-10 text-center" data-testid="no-payments">
        <div className="app-badge !h-14 !w-14 !rounded-[16px]">
          <Receipt size={24} aria-hidden />
        </div>
        <div className="mt-2 text-[15px] font-bold">Пока нет платежей</div>
        <div className="max-w-[360px] text-[13px] text-text-secondary">
          Здесь появятся ваши подписки и оплаты после первой покупки.
        </div>
      </div>
    );
  } else {
    const now = Date.now();
    body = entries.map((e, i) => (
      <PaymentCard key={`${i}:${e.id ?? ''}`} row={historyRow(e, now)} />
    ));
  }
  return (
    <NarrowPage>
      <PageHeader title="История платежей" onBack={back} />
      <div className="flex flex-col gap-3 px-[18px] pt-2">{body}</div>
    </NarrowPage>
  );
}
