import { Globe, Send, ShieldCheck, Smartphone, Zap, type LucideIcon } from 'lucide-react';
import { useNavigate } from 'react-router';
import { PRODUCT_NAME } from '../lib/app-info';
import { useOnboardingStore } from '../stores/onboarding';

const BENEFITS: { Icon: LucideIcon; text: string }[] = [
  { Icon: ShieldCheck, text: 'Без логов и рекламы' },
  { Icon: Globe, text: 'Серверы в 9 странах' },
  { Icon: Zap, text: 'Скорость до 1 Гбит/с' },
  { Icon: Smartphone, text: 'До 10 устройств' },
];

// The first-start screen, shown by the root instead of everything else until it is left once.
export function OnboardingScreen() {
  const navigate = useNavigate();
  // Marked as seen first, so the root swaps this screen for the routes at the chosen path.
  const leaveTo = (path: string) => async () => {
    await useOnboardingStore.getState().complete();
    navigate(path);
  };
  return (
    // The ambient glow reaches past its box's edges; in this scrolling box it stays inside, or it
    // would make the screen scroll both ways.
    <div
      className="vm-ambient flex h-full w-full flex-col overflow-y-auto px-6 py-8 text-text-primary before:inset-0"
      data-testid="onboarding"
    >
      <div className="flex flex-1 flex-col items-center justify-center gap-3 text-center">
        <div className="app-badge">
          <Zap size={48} aria-hidden />
        </div>
        <h1 className="h-display mt-3 text-[34px]">{PRODUCT_NAME}</h1>
        <p className="text-[14px] text-text-secondary">Свобода интернета — за один тап</p>
        <ul
          className="glass mt-4 flex w-full max-w-[360px] flex-col gap-1 p-3 text-left"
          data-testid="benefits"
        >
          {BENEFITS.map(({ Icon, text }) => (
            <li
              key={text}
              className="flex items-center gap-3 px-1 py-1.5 text-[14px] font-semibold"
            >
              <span className="flex h-8 w-8 flex-none items-center justify-center rounded-[10px] bg-accent-dim text-accent">
                <Icon size={16} aria-hidden />
              </span>
              {text}
            </li>
          ))}
        </ul>
      </div>
      <div className="mx-auto mt-6 flex w-full max-w-[360px] flex-col gap-2">
        <button type="button" className="btn-primary w-full" onClick={leaveTo('/')}>
          Начать — 7 дней бесплатно
        </button>
        <button type="button" className="btn-ghost w-full" onClick={leaveTo('/link-telegram')}>
          <Send size={16} color="#29A8E1" aria-hidden />
          Уже есть подписка? Войти через Telegram
        </button>
        <button
          type="button"
          className="py-2 text-[13px] font-semibold text-text-secondary hover:text-text-primary"
          onClick={leaveTo('/shop')}
        >
          Купить подписку
        </button>
      </div>
    </div>
  );
}
