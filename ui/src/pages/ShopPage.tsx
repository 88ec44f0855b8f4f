import { useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  Check,
  CreditCard,
  Globe,
  Send,
  ShieldCheck,
  Smartphone,
  Sparkles,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import type { BuyMethod } from '../lib/api';
import { formatDays, formatDevices } from '../lib/format';
import { BRIEF_PULSE } from '../lib/motion';
import type { PricePlan } from '../lib/plans';
import {
  canBuy,
  cardPrices,
  defaultSelection,
  deviceLimit,
  methodLine,
  PAYMENT_METHODS,
  planKey,
  planLength,
  sellablePlans,
  sortPlans,
} from '../lib/shop';
import { TermsConsent } from '../components/Legal';
import { useDeviceStore } from '../stores/device';
import { usePurchaseStore } from '../stores/purchase';
import { useSubscriptionStore } from '../stores/subscription';
import { useUiStore } from '../stores/ui';

export interface PlanCardProps {
  plan: PricePlan;
  selected: boolean;
  stars: boolean;
  onSelect: () => void;
}

export function PlanCard({ plan, selected, stars, onSelect }: PlanCardProps) {
  const prices = cardPrices(plan, stars);
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      data-testid="plan-card"
      data-plan={planKey(plan)}
      className={`glass flex flex-col gap-2 p-4 text-left transition-colors ${selected ? '!border-accent bg-accent-dim' : 'hover:bg-white/[0.04]'}`}
    >
      {plan.popular && <span className="chip success self-start">Популярно</span>}
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-[15px] font-bold">{plan.name}</span>
        <span
          className={`flex h-5 w-5 flex-none items-center justify-center rounded-full border ${selected ? 'border-accent bg-accent text-accent-ink' : 'border-hairline'}`}
        >
          {selected && <Check size={13} strokeWidth={3} />}
        </span>
      </div>
      {prices.before && (
        <s className="mono text-[13px] text-text-tertiary" data-testid="price-before">
          {prices.before}
        </s>
      )}
      <div className="mono text-[28px] font-bold" data-testid="price">
        {prices.price}
      </div>
      <div className="text-[12px] text-text-secondary" data-testid="per-unit">
        {prices.perUnit}
      </div>
      <hr className="border-hairline" />
      <div className="text-[12px] text-text-tertiary" data-testid="plan-description">
        {plan.description || formatDays(planLength(plan))}
      </div>
    </button>
  );
}

const METHOD_LOOK: Record<BuyMethod, { label: string; Icon: LucideIcon }> = {
  yookassa: { label: 'YooKassa', Icon: CreditCard },
  telegram_stars: { label: 'Telegram Stars', Icon: Send },
};

function Benefit({ Icon, children }: { Icon: LucideIcon; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 text-[13px]">
      <Icon size={16} className="flex-none text-accent" />
      <span>{children}</span>
    </div>
  );
}

export function ShopPage() {
  const prices = useSubscriptionStore((s) => s.prices);
  const trialDaysLeft = useSubscriptionStore((s) => s.trialDaysLeft);
  // The placeholders pulse only while the plans are being asked for, and briefly: once that
  // request failed or brought none, or goes unanswered, they stand still.
  const asking = useSubscriptionStore((s) => s.refreshing > 0);
  const deviceId = useDeviceStore((s) => s.deviceId);
  const [selectedId, setSelectedId] = useState('');
  const [method, setMethod] = useState<BuyMethod>('yookassa');
  const busy = usePurchaseStore((s) => s.busy);

  useEffect(() => usePurchaseStore.getState().showShop(), []);

  const sorted = useMemo(() => sortPlans(sellablePlans(prices)), [prices]);
  useEffect(() => {
    setSelectedId((current) => defaultSelection(current, sorted));
  }, [sorted]);

  const selected = sorted.find((p) => planKey(p) === selectedId);
  const stars = method === 'telegram_stars';
  const limit = deviceLimit(sorted);

  // The store refuses a click that arrives before React re-renders the disabled button.
  const buy = () =>
    usePurchaseStore.getState().buy({
      deviceId,
      plan: selected,
      method,
      toast: useUiStore.getState().pushToast,
      refreshStatus: () => useSubscriptionStore.getState().refreshStatus(),
    });

  return (
    <div className="h-full overflow-y-auto px-6 py-6">
      <div className="mx-auto flex w-full max-w-[960px] flex-col gap-5">
        <div>
          <h1 className="h-title text-[26px]">Премиум доступ</h1>
          <div className="text-[13px] text-text-secondary">
            Все серверы, до 4 устройств, без рекламы.
          </div>
        </div>

        {typeof trialDaysLeft === 'number' && trialDaysLeft > 0 && (
          <div
            className="glass flex items-center gap-3 !rounded-[14px] px-4 py-3 text-[13px]"
            data-testid="trial-banner"
          >
            <Sparkles size={18} className="flex-none text-accent" />
            <span>Триал ещё {formatDays(trialDaysLeft)} — купите план до окончания</span>
          </div>
        )}

        <div
          className="grid gap-[14px]"
          style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))' }}
        >
          {sorted.length === 0
            ? [0, 1, 2].map((i) => (
                <div
                  key={i}
                  className={`glass h-[220px] ${asking ? 'animate-pulse' : ''}`}
                  style={BRIEF_PULSE}
                  data-testid="plan-placeholder"
                />
              ))
            : sorted.map((p, i) => (
                <PlanCard
                  key={planKey(p) || `plan-${i}`}
                  plan={p}
                  selected={selected === p}
                  stars={stars}
                  onSelect={() => setSelectedId(planKey(p))}
                />
              ))}
        </div>

        <div
          className="flex w-full max-w-[560px] gap-3"
          role="radiogroup"
          aria-label="Способ оплаты"
        >
          {PAYMENT_METHODS.map((m) => {
            const { label, Icon } = METHOD_LOOK[m];
            const active = m === method;
            return (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={active}
                data-testid={`method-${m}`}
                onClick={() => setMethod(m)}
                className={`glass flex min-w-0 flex-1 items-center gap-3 !rounded-[14px] p-3 text-left ${active ? '!border-accent bg-accent-dim' : 'hover:bg-white/[0.04]'}`}
              >
                <Icon
                  size={20}
                  className={`flex-none ${active ? 'text-accent' : 'text-text-secondary'}`}
                />
                <span className="min-w-0">
                  <span className="block text-[14px] font-bold">{label}</span>
                  <span
                    className="mono block truncate text-[12px] text-text-secondary"
                    data-testid="method-line"
                  >
                    {methodLine(m, selected)}
                  </span>
                </span>
              </button>
            );
          })}
        </div>

        <button
          type="button"
          className="btn-primary w-full max-w-[560px] disabled:opacity-50"
          disabled={!selected || busy || !canBuy(selected, method)}
          onClick={() => void buy()}
        >
          {busy ? 'Открываем оплату…' : 'Продолжить'}
        </button>

        <div
          className="glass grid w-full max-w-[560px] grid-cols-2 gap-3 !rounded-[16px] p-4"
          data-testid="benefits"
        >
          <Benefit Icon={Globe}>Доступ ко всем серверам</Benefit>
          <Benefit Icon={Zap}>Высокая скорость</Benefit>
          <Benefit Icon={Smartphone}>Подключение до {formatDevices(limit)}</Benefit>
          <Benefit Icon={ShieldCheck}>Без логов и рекламы</Benefit>
        </div>

        <div className="w-full max-w-[560px]">
          <TermsConsent action="Оплачивая" />
        </div>
      </div>
    </div>
  );
}
