import { useEffect, type ReactNode } from 'react';
import { Link, useLocation } from 'react-router';
import {
  Crown,
  Funnel,
  Globe,
  Power,
  ScrollText,
  Settings,
  ShieldCheck,
  User,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import { dragRegionMouseDown } from '../shell';
import { APP_VERSION, PRODUCT_NAME } from '../lib/app-info';
import { useT } from '../stores/lang';
import { useHostPlatform } from '../stores/platform';
import { useSubscriptionStore } from '../stores/subscription';
import { useVpnStore } from '../stores/vpn';
import { Avatar } from './Avatar';
import { ToastStack } from './ToastStack';
import { UpdateModal } from './UpdateModal';
import { WindowButtons } from './WindowButtons';
import { isNavActive, nameLine, planLine, statusText, versionLine } from '../lib/frame-texts';

interface NavItem {
  path: string;
  ru: string;
  en: string;
  Icon: LucideIcon;
}

const MAIN_ITEMS: NavItem[] = [
  { path: '/', ru: 'Главная', en: 'Home', Icon: Power },
  { path: '/servers', ru: 'Серверы', en: 'Servers', Icon: Globe },
  { path: '/split', ru: 'Раздельный туннель', en: 'Split tunnel', Icon: Funnel },
  { path: '/shop', ru: 'Магазин', en: 'Store', Icon: Crown },
  { path: '/settings', ru: 'Настройки', en: 'Settings', Icon: Settings },
  { path: '/profile', ru: 'Аккаунт', en: 'Account', Icon: User },
];
const LOGS_ITEM: NavItem = { path: '/logs', ru: 'Логи', en: 'Logs', Icon: ScrollText };

// Start-up timing: the first render of the window frame (the mark keeps the benchmark's name).
let firstRenderMarked = false;

function NavLink({ item, current }: { item: NavItem; current: string }) {
  const t = useT();
  const active = isNavActive(current, item.path);
  return (
    <Link
      to={item.path}
      aria-current={active ? 'page' : undefined}
      className={`flex items-center gap-2 rounded-[10px] px-3 py-2.5 text-[13px] font-semibold transition-colors ${
        active
          ? 'bg-white/[0.07] text-text-primary'
          : 'text-text-secondary hover:bg-white/[0.04] hover:text-text-primary'
      }`}
    >
      <item.Icon size={16} className={`flex-none ${active ? 'text-accent' : ''}`} aria-hidden />
      <span className="min-w-0">{t(item.ru, item.en)}</span>
    </Link>
  );
}

// Held: the account is not read yet, and its defaults ("no subscription") would be wrong for a
// moment; the card keeps its place, unseen.
function AccountCard({ held }: { held: boolean }) {
  const t = useT();
  const user = useSubscriptionStore((s) => s.user);
  const email = useSubscriptionStore((s) => s.email);
  const summary = useSubscriptionStore((s) => s.subscription);
  return (
    <Link
      to="/profile"
      className={`glass flex items-center gap-2.5 p-3${held ? ' invisible' : ''}`}
      aria-hidden={held || undefined}
    >
      <Avatar user={user} email={email} className="h-7 w-7 text-[13px] font-bold" testId="avatar" />
      <div className="min-w-0">
        <div className="truncate text-[12px] font-semibold" data-testid="name-line">
          {nameLine(user)}
        </div>
        <div
          className={`truncate text-[10px] font-semibold ${summary?.active ? 'text-accent' : 'text-text-tertiary'}`}
          data-testid="plan-line"
        >
          {planLine(summary, t)}
        </div>
      </div>
    </Link>
  );
}

function Sidebar({ current, held }: { current: string; held: boolean }) {
  const platform = useHostPlatform();
  return (
    <nav
      className="flex w-[232px] flex-none flex-col gap-1 border-r border-hairline bg-black/30 px-3 py-4"
      aria-label="sidebar"
    >
      <div
        className="mb-3 flex items-center gap-2.5 px-1"
        onMouseDown={dragRegionMouseDown}
        data-drag-region
      >
        <div
          className="flex h-[34px] w-[34px] items-center justify-center rounded-[10px] text-accent-ink"
          style={{
            background: 'linear-gradient(180deg, var(--accent), var(--accent-2))',
            boxShadow: '0 4px 16px var(--accent-glow)',
          }}
        >
          <Zap size={18} aria-hidden />
        </div>
        <div>
          <div className="text-[14px] font-bold">{PRODUCT_NAME}</div>
          <div className="text-[10px] text-text-tertiary" data-testid="version-line">
            {versionLine(APP_VERSION, platform)}
          </div>
        </div>
      </div>
      {MAIN_ITEMS.map((item) => (
        <NavLink key={item.path} item={item} current={current} />
      ))}
      <div className="flex-1" />
      <NavLink item={LOGS_ITEM} current={current} />
      <div className="mt-2">
        <AccountCard held={held} />
      </div>
    </nav>
  );
}

function TopBar() {
  const t = useT();
  const phase = useVpnStore((s) => s.phase);
  const server = useVpnStore((s) => s.currentServer);
  const attempt = useVpnStore((s) => s.reconnectAttempt);
  const connected = phase === 'connected';
  const dot = connected
    ? 'bg-accent shadow-[0_0_8px_var(--accent-glow)]'
    : phase === 'connecting'
      ? 'bg-[#ffc107]'
      : 'bg-text-tertiary';
  return (
    <header
      className="flex h-[42px] flex-none items-center gap-2 pl-4 pr-1.5"
      onMouseDown={dragRegionMouseDown}
      data-drag-region
    >
      <ShieldCheck
        size={14}
        className={connected ? 'text-accent' : 'text-text-tertiary'}
        aria-hidden
      />
      <span className="text-[12px] font-semibold text-text-secondary" data-testid="status-text">
        {PRODUCT_NAME} · {statusText(phase, server, t, attempt)}
      </span>
      <span
        className={`h-[7px] w-[7px] rounded-full ${dot}`}
        data-testid="status-dot"
        data-phase={phase}
      />
      <div className="flex-1 self-stretch" />
      <WindowButtons />
    </header>
  );
}

// `held`: drawn around the start-up spinner, before the screens are released.
export function WindowFrame({ children, held = false }: { children?: ReactNode; held?: boolean }) {
  const { pathname } = useLocation();
  useEffect(() => {
    if (firstRenderMarked) return;
    firstRenderMarked = true;
    performance.mark('shell-first-render');
  }, []);
  return (
    <div className="vm-ambient flex h-full w-full text-text-primary">
      <Sidebar current={pathname} held={held} />
      <div className="relative flex min-w-0 flex-1 flex-col">
        <TopBar />
        <UpdateModal />
        <main className="min-h-0 flex-1 overflow-y-auto" key={pathname}>
          {children}
        </main>
        <ToastStack />
      </div>
    </div>
  );
}
