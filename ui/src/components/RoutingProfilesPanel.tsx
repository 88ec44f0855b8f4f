// The routing profiles at the top of the split-tunnelling screen: apply one with a click, save
// the current choices as a new one, update or reset the active one.
import { useState } from 'react';
import { Check, Plus, RotateCcw, Save, Trash2 } from 'lucide-react';
import { profileMatches, type RoutingChoices, type RoutingProfile } from '../lib/profiles';
import { useProfilesStore } from '../stores/profiles';
import { useSplitStore } from '../stores/split';
import { useUiStore } from '../stores/ui';
import { useVpnStore } from '../stores/vpn';

const smallButton = 'btn-ghost !px-2.5 !py-1 text-[12px] disabled:cursor-default';

// The current choices, re-rendering whenever one of them changes.
function useCurrentChoices(): RoutingChoices {
  const mode = useSplitStore((s) => s.mode);
  const apps = useSplitStore((s) => s.apps);
  const domains = useSplitStore((s) => s.domains);
  const bypassRu = useVpnStore((s) => s.bypassRu);
  const bittorrentBypass = useVpnStore((s) => s.bittorrentBypass);
  return {
    mode,
    appIds: apps.filter((a) => a.enabled).map((a) => a.id),
    domains,
    bypassRu,
    bittorrentBypass,
  };
}

function ProfileRow({
  profile,
  active,
  modified,
}: {
  profile: RoutingProfile;
  active: boolean;
  modified: boolean;
}) {
  const second =
    active && modified
      ? 'Изменён — нажмите «Обновить», чтобы сохранить'
      : profile.builtin
        ? 'Telegram · WhatsApp · YouTube · Discord через VPN'
        : 'Ваш профиль';
  const choose = () => {
    if (!active) void useProfilesStore.getState().apply(profile.id);
  };
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="profile-row"
      aria-current={active || undefined}
      className={`row ${active ? 'active' : ''}`}
      onClick={choose}
      onKeyDown={(e) => {
        // Keys pressed on the remove button are that button's own activation.
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          choose();
        }
      }}
    >
      <span className="flex h-9 w-9 flex-none items-center justify-center rounded-full bg-white/[0.06] text-[17px]">
        {profile.emoji}
      </span>
      <span className="min-w-0 flex-1">
        <span className={`block truncate text-[14px] font-semibold ${active ? 'text-accent' : ''}`}>
          {profile.name}
        </span>
        <span
          className={`block truncate text-[11px] ${active && modified ? 'text-warning' : 'text-text-tertiary'}`}
        >
          {second}
        </span>
      </span>
      {active ? (
        <span
          className="flex h-6 w-6 flex-none items-center justify-center rounded-full bg-accent text-accent-ink"
          data-testid="active-mark"
        >
          <Check size={14} aria-hidden />
        </span>
      ) : (
        <span className="flex-none text-[12px] font-semibold text-text-secondary">Применить</span>
      )}
      {!profile.builtin && (
        <button
          type="button"
          aria-label="Удалить профиль"
          className="flex-none rounded-[8px] p-1.5 text-text-tertiary hover:bg-white/5 hover:text-danger"
          onClick={(e) => {
            e.stopPropagation();
            void useProfilesStore.getState().remove(profile.id);
          }}
        >
          <Trash2 size={14} aria-hidden />
        </button>
      )}
    </div>
  );
}

function SaveRow() {
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');
  const close = () => {
    setNaming(false);
    setName('');
  };
  const submit = () => {
    if (name.trim() === '') return;
    void useProfilesStore.getState().saveNew(name);
    close();
    useUiStore.getState().pushToast('success', 'Профиль сохранён');
  };
  if (!naming) {
    return (
      <button
        type="button"
        title="Сохранить текущие настройки как профиль"
        className="row w-full text-left text-[13px] font-semibold text-text-secondary"
        onClick={() => setNaming(true)}
      >
        <Plus size={16} aria-hidden />
        Сохранить текущие настройки
      </button>
    );
  }
  return (
    <div className="flex items-center gap-2 px-2 py-2">
      <input
        autoFocus
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') submit();
          else if (e.key === 'Escape') {
            // Only the field closes, not an overlay around the screen.
            e.stopPropagation();
            close();
          }
        }}
        placeholder="Название профиля"
        className="min-w-0 flex-1 rounded-[10px] border border-hairline bg-white/[0.04] px-3 py-2 text-[13px] outline-none placeholder:text-text-tertiary"
      />
      <button
        type="button"
        aria-label="Сохранить профиль"
        className="btn-primary !px-3 !py-2"
        onClick={submit}
      >
        <Check size={14} aria-hidden />
      </button>
    </div>
  );
}

export function RoutingProfilesPanel() {
  const profiles = useProfilesStore((s) => s.profiles);
  const activeId = useProfilesStore((s) => s.activeId);
  const current = useCurrentChoices();
  const active = profiles.find((p) => p.id === activeId) ?? null;
  const modified = !!active && !profileMatches(active, current);
  const toast = useUiStore((s) => s.pushToast);

  const reset = async (p: RoutingProfile) => {
    await useProfilesStore.getState().apply(p.id);
    toast('success', `Настройки восстановлены из «${p.name}»`);
  };
  const update = async (p: RoutingProfile) => {
    await useProfilesStore.getState().updateActive();
    toast('success', `Профиль «${p.name}» обновлён`);
  };

  return (
    <section className="glass p-4" data-testid="profiles-panel">
      <div className="mb-2 flex items-center gap-2">
        <h2 className="min-w-0 flex-1 text-[15px] font-bold">Профили маршрутизации</h2>
        {active && modified && (
          <button
            type="button"
            className={smallButton}
            title={`Отменить изменения и вернуть настройки профиля «${active.name}»`}
            onClick={() => void reset(active)}
          >
            <RotateCcw size={13} aria-hidden />
            {' Сбросить'}
          </button>
        )}
        {active && (
          <button
            type="button"
            className={smallButton}
            style={modified ? undefined : { opacity: 0.45 }}
            disabled={!modified}
            title={
              modified
                ? `Сохранить текущие настройки в профиль «${active.name}»`
                : 'Профиль совпадает с текущими настройками'
            }
            onClick={() => void update(active)}
          >
            <Save size={13} aria-hidden />
            {' Обновить'}
          </button>
        )}
      </div>
      <div className="flex flex-col gap-1">
        {profiles.map((p) => (
          <ProfileRow key={p.id} profile={p} active={p.id === activeId} modified={modified} />
        ))}
        <SaveRow />
      </div>
    </section>
  );
}
