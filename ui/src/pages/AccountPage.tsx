import { useContext, useEffect, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { ChevronRight, Crown, LifeBuoy, RotateCcwClock, Send, type LucideIcon } from 'lucide-react';
import { Avatar } from '../components/Avatar';
import { ListRefresh } from '../components/list-refresh';
import type { DeviceEntry } from '../lib/device-list';
import { useDevicesStore } from '../stores/device-list';
import { useSubscriptionStore } from '../stores/subscription';
import { DeviceGlyph, RemoveDeviceButton, SmallSpinner } from './account-parts';
import {
  accountDeviceIcon,
  accountDeviceLine,
  accountName,
  accountSubline,
  deviceLimit,
  devicesCardTitle,
  isLinked,
  premiumChip,
  subscriptionRow,
} from './account-texts';

function IdentityCard() {
  const navigate = useNavigate();
  const user = useSubscriptionStore((s) => s.user);
  const email = useSubscriptionStore((s) => s.email);
  const linkedId = useSubscriptionStore((s) => s.linkedTelegramId);
  const summary = useSubscriptionStore((s) => s.subscription);
  const chip = premiumChip(summary);
  return (
    <div className="glass-strong flex items-center gap-4 p-5" data-testid="identity">
      <Avatar
        user={user}
        email={email}
        className="h-[68px] w-[68px] text-[28px] font-extrabold"
        testId="account-avatar"
      />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[18px] font-bold" data-testid="account-name">
          {accountName(user, email, linkedId)}
        </div>
        <div className="truncate text-[12px] text-text-secondary" data-testid="account-subline">
          {accountSubline(email, linkedId)}
        </div>
        <div className="mt-2">
          <span className={`chip ${chip.premium ? 'success' : ''}`} data-testid="account-chip">
            {chip.premium && <Crown size={11} aria-hidden />}
            {chip.text}
          </span>
        </div>
      </div>
      {!isLinked(linkedId) && (
        <button
          type="button"
          className="btn-primary flex-none text-[13px]"
          onClick={() => navigate('/link-telegram')}
        >
          <Send size={15} aria-hidden /> Привязать Telegram
        </button>
      )}
    </div>
  );
}

function LinkRow({
  Icon,
  title,
  line,
  onClick,
}: {
  Icon: LucideIcon;
  title: string;
  line?: string;
  onClick: () => void;
}) {
  return (
    <button type="button" className="row w-full text-left" onClick={onClick}>
      <span className="flex h-9 w-9 flex-none items-center justify-center rounded-[10px] bg-white/[0.05] text-accent">
        <Icon size={17} aria-hidden />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-[13px] font-semibold">{title}</span>
        {line && <span className="block truncate text-[11px] text-text-tertiary">{line}</span>}
      </span>
      <ChevronRight size={15} className="flex-none text-text-tertiary" aria-hidden />
    </button>
  );
}

function Card({
  title,
  right,
  children,
  testId,
}: {
  title: string;
  right?: ReactNode;
  children: ReactNode;
  testId: string;
}) {
  return (
    <section
      className="glass flex min-w-0 flex-[1_1_320px] flex-col gap-1 p-4"
      data-testid={testId}
    >
      <div className="flex items-center gap-2 px-1 pb-1">
        <h2 className="min-w-0 flex-1 truncate text-[14px] font-bold">{title}</h2>
        {right}
      </div>
      {children}
    </section>
  );
}

function SubscriptionCard() {
  const navigate = useNavigate();
  const summary = useSubscriptionStore((s) => s.subscription);
  const serviceError = useSubscriptionStore((s) => s.serviceError);
  const retry = useContext(ListRefresh);
  const row = subscriptionRow(summary, serviceError);
  const open = () => (row.retry ? void retry?.() : navigate('/shop'));
  return (
    <Card title="Подписка" testId="subscription">
      <LinkRow Icon={Crown} title={row.title} line={row.line} onClick={open} />
      <LinkRow
        Icon={RotateCcwClock}
        title="История платежей"
        onClick={() => navigate('/history')}
      />
      <LinkRow Icon={LifeBuoy} title="Поддержка" onClick={() => navigate('/support')} />
    </Card>
  );
}

function DeviceRow({ entry }: { entry: DeviceEntry }) {
  const removing = useDevicesStore((s) => s.removing.includes(entry.hwid));
  return (
    <div
      className="flex items-center gap-3 rounded-[14px] px-[14px] py-[10px]"
      data-testid="device-row"
    >
      <DeviceGlyph
        icon={accountDeviceIcon(entry.platform)}
        className={entry.is_current ? 'flex-none text-accent' : 'flex-none text-text-secondary'}
      />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[13px] font-semibold">{entry.device_name}</div>
        <div className="truncate text-[11px] text-text-tertiary">{accountDeviceLine(entry)}</div>
      </div>
      {!entry.is_current && entry.hwid !== '' && (
        <RemoveDeviceButton
          busy={removing}
          onClick={() => void useDevicesStore.getState().remove(entry.hwid)}
        />
      )}
    </div>
  );
}

function DevicesCard() {
  const navigate = useNavigate();
  const list = useDevicesStore((s) => s.list);
  const loading = useDevicesStore((s) => s.loading);
  const limit = deviceLimit(useSubscriptionStore((s) => s.prices));
  // The full list screen also offers "remove all" and the Telegram hint.
  const more = (
    <button
      type="button"
      aria-label="Все устройства"
      title="Все устройства"
      className="flex h-7 w-7 items-center justify-center rounded-[8px] text-text-tertiary hover:bg-white/5 hover:text-text-primary"
      onClick={() => navigate('/devices')}
    >
      <ChevronRight size={15} aria-hidden />
    </button>
  );
  return (
    <Card title={devicesCardTitle(list.length, limit)} right={more} testId="devices">
      {loading && list.length === 0 ? (
        <div className="flex justify-center py-4">
          <SmallSpinner />
        </div>
      ) : (
        list.map((e, i) => <DeviceRow key={`${i}:${e.hwid}`} entry={e} />)
      )}
    </Card>
  );
}

export function AccountPage() {
  useEffect(() => {
    void useDevicesStore.getState().load();
  }, []);
  return (
    <div className="mx-auto flex w-full max-w-[880px] flex-col gap-4 p-6">
      <h1 className="h-title text-[24px]">Аккаунт</h1>
      <IdentityCard />
      <div className="flex flex-wrap items-start gap-4">
        <SubscriptionCard />
        <DevicesCard />
      </div>
    </div>
  );
}
