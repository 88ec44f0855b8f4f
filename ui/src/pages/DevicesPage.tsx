import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { ShieldCheck, Trash } from 'lucide-react';
import { NarrowPage, PageHeader } from '../components/PageHeader';
import { isPhonePlatform, removableOthers, type DeviceEntry } from '../lib/device-list';
import { useDeviceStore } from '../stores/device';
import { useDevicesStore } from '../stores/device-list';
import { DeviceGlyph, RemoveDeviceButton, SmallSpinner, useBack } from './account-parts';
import { deviceDetailsLine, removeAllLabel } from './account-texts';

function DeviceRow({ entry }: { entry: DeviceEntry }) {
  const removing = useDevicesStore((s) => s.removing.includes(entry.hwid));
  const own = !!entry.is_current;
  return (
    <div className="flex items-center gap-3 px-[14px] py-3" data-testid="device-row">
      <span
        className={`flex h-10 w-10 flex-none items-center justify-center rounded-[12px] ${
          own ? 'bg-accent-dim text-accent' : 'bg-white/[0.05] text-text-secondary'
        }`}
      >
        <DeviceGlyph icon={isPhonePlatform(entry.platform) ? 'smartphone' : 'monitor'} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-[14px] font-semibold">{entry.device_name}</span>
          {own && <span className="chip success flex-none">ЭТО УСТРОЙСТВО</span>}
        </div>
        <div className="truncate text-[12px] text-text-tertiary">{deviceDetailsLine(entry)}</div>
      </div>
      {own ? (
        <span className="flex-none px-2 text-text-tertiary">—</span>
      ) : (
        entry.hwid !== '' && (
          <RemoveDeviceButton
            busy={removing}
            onClick={() => void useDevicesStore.getState().remove(entry.hwid)}
          />
        )
      )}
    </div>
  );
}

export function DevicesPage() {
  const navigate = useNavigate();
  const back = useBack();
  const { list, loading, error, requiresSession, backendAvailable } = useDevicesStore();
  useEffect(() => {
    void useDevicesStore.getState().load();
  }, []);
  const deviceId = useDeviceStore((s) => s.deviceId);
  const others = removableOthers(list, deviceId).length;
  return (
    <NarrowPage>
      <PageHeader
        title="Мои устройства"
        subtitle="Устройства, авторизованные в вашей подписке"
        onBack={back}
      />
      <div className="flex flex-col gap-3 px-[18px] pt-2">
        {error && (
          <div
            className="rounded-[14px] border border-danger/40 bg-danger/10 px-4 py-3 text-[13px] text-danger"
            role="alert"
          >
            {error}
          </div>
        )}
        {loading && list.length === 0 ? (
          <div className="flex justify-center py-8">
            <SmallSpinner size={24} />
          </div>
        ) : (
          <div className="glass divide-y divide-hairline py-1" data-testid="device-list">
            {list.map((e, i) => (
              <DeviceRow key={`${i}:${e.hwid}`} entry={e} />
            ))}
          </div>
        )}
        {!loading && requiresSession && (
          <div className="glass flex flex-col items-start gap-3 p-4" data-testid="link-hint">
            <div className="text-[13px] text-text-secondary">
              Чтобы видеть и удалять все устройства, привяжите Telegram — как в личном кабинете на
              сайте.
            </div>
            <button
              type="button"
              className="btn-primary text-[13px]"
              onClick={() => navigate('/link-telegram')}
            >
              Привязать Telegram
            </button>
          </div>
        )}
        {!loading && !requiresSession && backendAvailable && others > 0 && (
          <button
            type="button"
            className="btn-ghost self-start text-[13px] !text-danger"
            onClick={() => void useDevicesStore.getState().removeAll()}
          >
            <Trash size={15} aria-hidden />
            {removeAllLabel(others)}
          </button>
        )}
        {!requiresSession && (
          <div
            className="flex items-start gap-2 px-1 text-[12px] text-text-tertiary"
            data-testid="removal-note"
          >
            <ShieldCheck size={14} className="mt-[1px] flex-none" aria-hidden />
            <span>
              Удаление устройства отвяжет его от подписки. Оно сможет подключиться снова только
              после повторной авторизации.
            </span>
          </div>
        )}
      </div>
    </NarrowPage>
  );
}
