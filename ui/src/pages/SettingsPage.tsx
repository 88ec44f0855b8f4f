import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import {
  Bell,
  Download,
  Globe,
  Info,
  Languages,
  MonitorDown,
  Palette,
  Power,
  RefreshCw,
  Send,
  Shield,
  ShieldOff,
  Shuffle,
  Split,
  Magnet,
  Zap,
} from 'lucide-react';
import { CustomColorPicker } from '../components/CustomColorPicker';
import { DnsCard } from '../components/DnsCard';
import { LinkRow, RowBody, StoredToggleRow, ToggleRow } from '../components/SettingsRows';
import {
  APP_VERSION,
  PRODUCT_NAME,
  TELEGRAM_CHANNEL_URL,
  WEBSITE_HOST,
  WEBSITE_URL,
} from '../lib/app-info';
import { errorText } from '../lib/errors';
import { openOutside } from '../lib/outside';
import { splitModeText, updateRowText } from '../lib/settings-texts';
import { PRESET_THEMES, randomAccentColor } from '../lib/theme';
import {
  changeAutostart,
  readAutostart,
  readMinimizeToTray,
  writeMinimizeToTray,
} from '../lib/system-options';
import type { Lang, Translate } from '../lib/translate';
import { ChoiceTabs } from '../components/ChoiceTabs';
import { useLangStore, useT } from '../stores/lang';
import { useUpdateStore } from '../stores/update';
import { useThemeStore } from '../stores/theme';
import { useSplitStore } from '../stores/split';
import { toastError, useUiStore } from '../stores/ui';
import { useVpnStore } from '../stores/vpn';
import { versionLine } from '../lib/frame-texts';
import { useHostPlatform } from '../stores/platform';

function Section({
  title,
  children,
  after,
}: {
  title: string;
  children: ReactNode;
  after?: ReactNode;
}) {
  return (
    <section className="mb-5" aria-label={title}>
      <div className="eyebrow mb-2 px-1">{title}</div>
      <div className="glass p-1">{children}</div>
      {after}
    </section>
  );
}

// Start at logon and minimise-to-tray are read again every time the screen is shown.
function useSystemSwitches(t: Translate) {
  const [autostartOn, setAutostartOn] = useState(false);
  const [minimizeOn, setMinimizeOn] = useState(true);

  useEffect(() => {
    let live = true;
    void (async () => {
      const registered = await readAutostart();
      if (live) setAutostartOn(registered);
      const stored = await readMinimizeToTray();
      if (live && stored !== undefined) setMinimizeOn(stored);
    })();
    return () => {
      live = false;
    };
  }, []);

  const toggleAutostart = async (on: boolean) => {
    const { pushToast } = useUiStore.getState();
    try {
      await changeAutostart(on);
      setAutostartOn(on);
      pushToast(
        'success',
        on
          ? t('Автозапуск включён', 'Autostart enabled')
          : t('Автозапуск выключен', 'Autostart disabled'),
      );
    } catch (e) {
      pushToast('error', errorText(e));
    }
  };

  const saveMinimize = async (on: boolean) => {
    await writeMinimizeToTray(on);
    setMinimizeOn(on);
  };

  return { autostartOn, minimizeOn, toggleAutostart, saveMinimize };
}

function ThemeCard() {
  const t = useT();
  const theme = useThemeStore((s) => s.theme);
  const customColor = useThemeStore((s) => s.customColor);
  const { setTheme, setCustomColor } = useThemeStore.getState();
  const label =
    theme === 'custom'
      ? t('Свой цвет', 'Custom colour')
      : (PRESET_THEMES.find((p) => p.id === theme)?.label ?? '');
  return (
    <div className="flex flex-wrap items-center gap-3 px-3 py-3" data-testid="theme-card">
      <RowBody
        icon={<Palette size={18} aria-hidden />}
        title={t('Тема оформления', 'Theme')}
        subtitle={<span data-testid="theme-label">{label}</span>}
      />
      <div className="flex items-center gap-2">
        {PRESET_THEMES.map((p) => {
          const chosen = p.id === theme;
          return (
            <button
              key={p.id}
              type="button"
              title={p.label}
              aria-label={p.label}
              aria-pressed={chosen}
              onClick={() => void setTheme(p.id)}
              className="h-7 w-7 rounded-[8px] transition-transform"
              style={{
                background: `linear-gradient(180deg, ${p.accent}, ${p.accent2})`,
                border: chosen ? '2px solid #fff' : '2px solid transparent',
                transform: chosen ? 'scale(1.08)' : undefined,
              }}
            />
          );
        })}
        <CustomColorPicker
          active={theme === 'custom'}
          color={customColor}
          onPick={(c) => void setCustomColor(c)}
          size={28}
        />
        <button
          type="button"
          title={t('Удиви меня', 'Surprise me')}
          aria-label={t('Случайный цвет', 'Random colour')}
          onClick={() => void setCustomColor(randomAccentColor())}
          className="flex h-7 w-7 items-center justify-center rounded-[8px] bg-white/[0.06] text-text-secondary hover:text-text-primary"
        >
          <Shuffle size={14} aria-hidden />
        </button>
      </div>
    </div>
  );
}

const LANGS: { id: Lang; label: string }[] = [
  { id: 'ru', label: 'Русский' },
  { id: 'en', label: 'English' },
];

function LanguageCard() {
  const t = useT();
  const lang = useLangStore((s) => s.lang);
  return (
    <div className="flex items-center gap-3 px-3 py-3" data-testid="language-card">
      <RowBody
        icon={<Languages size={18} aria-hidden />}
        title={t('Язык', 'Language')}
        subtitle={t('Язык интерфейса', 'Interface language')}
      />
      <ChoiceTabs
        kind="toggle"
        choices={LANGS}
        value={lang}
        onChoose={(l) => void useLangStore.getState().setLang(l)}
        className="w-[200px]"
      />
    </div>
  );
}

const openLink = (url: string) => void openOutside(url, toastError);

// Brings back a put-off update prompt.
function UpdateRow() {
  const t = useT();
  const status = useUpdateStore((s) => s.status);
  const version = useUpdateStore((s) => s.version);
  const text = updateRowText(status, version, t);
  if (!text) return null;
  return (
    <div className="glass mb-5 border-accent p-1" data-testid="update-row">
      <LinkRow
        icon={<Download size={18} />}
        title={text.title}
        subtitle={text.subtitle}
        action={() => useUpdateStore.getState().reopen()}
        highlighted
      />
    </div>
  );
}

export function SettingsPage() {
  const t = useT();
  const navigate = useNavigate();
  const vpn = useVpnStore();
  const system = useSystemSwitches(t);
  const platform = useHostPlatform();
  const splitMode = useSplitStore((s) => s.mode);
  const active = vpn.phase === 'connected' || vpn.phase === 'connecting';

  return (
    <div className="px-5 py-6">
      <div className="mx-auto w-full max-w-[760px]">
        <h1 className="mb-5 text-[24px] font-bold">{t('Настройки', 'Settings')}</h1>

        <Section title={t('Подключение', 'Connection')}>
          <StoredToggleRow
            icon={<Zap size={18} />}
            title={t('Автоподключение', 'Auto-connect')}
            subtitle={t('К быстрейшему серверу при запуске', 'To the fastest server on launch')}
            stored={vpn.autoconnect}
            save={vpn.setAutoconnect}
          />
          <StoredToggleRow
            icon={<Shield size={18} />}
            title="Kill Switch"
            subtitle={t('Блокировать трафик при разрыве VPN', 'Block traffic if the VPN drops')}
            stored={vpn.killswitch}
            save={vpn.setKillswitch}
          />
          <StoredToggleRow
            icon={<RefreshCw size={18} />}
            title={t('Авто-переподключение', 'Auto-reconnect')}
            subtitle={t('Восстанавливать связь после обрыва', 'Restore the tunnel after a drop')}
            stored={vpn.autoReconnect}
            save={vpn.setAutoReconnect}
          />
          <LinkRow
            icon={<Split size={18} />}
            title={t('Раздельное туннелирование', 'Split tunneling')}
            subtitle={splitModeText(splitMode, t)}
            action={() => navigate('/split')}
          />
        </Section>

        <Section
          title={t('Маршрутизация', 'Routing')}
          after={
            active && (
              <div className="mt-2 px-1 text-[12px] text-warning" data-testid="routing-warning">
                {t(
                  'Изменения применятся при следующем подключении.',
                  'Changes apply on the next connection.',
                )}
              </div>
            )
          }
        >
          <StoredToggleRow
            icon={<ShieldOff size={18} />}
            title={t('Обходить российские сайты', 'Bypass Russian sites')}
            subtitle={t('Трафик к .ru / .рф идёт напрямую', 'Traffic to .ru / .рф goes direct')}
            stored={vpn.bypassRu}
            save={vpn.setBypassRu}
          />
          <StoredToggleRow
            icon={<Magnet size={18} />}
            title={t('BitTorrent в обход VPN', 'BitTorrent outside VPN')}
            subtitle={t('P2P-трафик не идёт через туннель', 'P2P traffic skips the tunnel')}
            stored={vpn.bittorrentBypass}
            save={vpn.setBittorrentBypass}
          />
        </Section>

        <section className="mb-5" aria-label="DNS">
          <div className="eyebrow mb-2 px-1">DNS</div>
          <DnsCard />
        </section>

        <Section title={t('Оформление', 'Appearance')}>
          <ThemeCard />
          <LanguageCard />
        </Section>

        <Section title={t('Система', 'System')}>
          <ToggleRow
            icon={<Power size={18} />}
            title={t('Запускать при старте системы', 'Launch at system start-up')}
            subtitle={t(
              'Velmorian будет открываться автоматически',
              'Velmorian will open automatically',
            )}
            on={system.autostartOn}
            onChange={(v) => void system.toggleAutostart(v)}
          />
          <StoredToggleRow
            icon={<MonitorDown size={18} />}
            title={t('Сворачивать в трей', 'Minimize to tray')}
            subtitle={t(
              'При закрытии окно скрывается, а не выходит',
              'Closing hides the window instead of quitting',
            )}
            stored={system.minimizeOn}
            save={system.saveMinimize}
          />
          <ToggleRow
            icon={<Bell size={18} />}
            title={t('Уведомления', 'Notifications')}
            subtitle={t(
              'Подключение, обрыв, окончание подписки',
              'Connect, drop, subscription expiry',
            )}
            on
            onChange={() => {}}
          />
        </Section>

        <Section title={t('О приложении', 'About')}>
          <LinkRow
            icon={<Send size={18} />}
            title={t('Канал в Telegram', 'Telegram channel')}
            subtitle={t('Новости и статус серверов', 'News and server status')}
            action={() => openLink(TELEGRAM_CHANNEL_URL)}
          />
          <LinkRow
            icon={<Globe size={18} />}
            title={t('Наш сайт', 'Our website')}
            subtitle={WEBSITE_HOST + t(' — личный кабинет', ' — dashboard')}
            action={() => openLink(WEBSITE_URL)}
          />
          <LinkRow
            icon={<Info size={18} />}
            title={t('О приложении', 'About')}
            subtitle={t('Версия, лицензии, документы', 'Version, licenses, documents')}
            action={() => navigate('/about')}
          />
        </Section>

        <UpdateRow />

        <div
          className="pb-2 text-center text-[11px] text-text-tertiary"
          data-testid="settings-footer"
        >
          {PRODUCT_NAME} {versionLine(APP_VERSION, platform)}
        </div>
      </div>
    </div>
  );
}
