// Pieces shared by the account, devices and payment history screens.
import { useNavigate } from 'react-router';
import { Laptop, LoaderCircle, Monitor, Smartphone, Trash } from 'lucide-react';
import type { DeviceIcon } from './account-texts';

export function SmallSpinner({ size = 18, className = '' }: { size?: number; className?: string }) {
  return (
    <LoaderCircle
      size={size}
      className={`animate-spin text-accent ${className}`}
      role="progressbar"
      aria-label="Загрузка"
    />
  );
}

// Back to the previous screen; a page opened directly (no earlier entry) goes to the account screen.
export function useBack(): () => void {
  const navigate = useNavigate();
  return () => {
    const idx = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (idx > 0) void navigate(-1);
    else void navigate('/profile');
  };
}

const ICONS = { smartphone: Smartphone, monitor: Monitor, laptop: Laptop } as const;

export function DeviceGlyph({
  icon,
  size = 18,
  className,
}: {
  icon: DeviceIcon;
  size?: number;
  className?: string;
}) {
  const Icon = ICONS[icon];
  return <Icon size={size} className={className} aria-hidden />;
}

export function RemoveDeviceButton({ busy, onClick }: { busy: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Удалить устройство"
      title="Удалить устройство"
      disabled={busy}
      onClick={onClick}
      className="flex h-8 w-8 flex-none items-center justify-center rounded-[10px] text-text-tertiary hover:bg-white/5 hover:text-danger disabled:opacity-60"
    >
      {busy ? <SmallSpinner size={15} /> : <Trash size={15} aria-hidden />}
    </button>
  );
}
