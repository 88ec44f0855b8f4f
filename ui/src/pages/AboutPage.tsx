import { useState, type ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { ExternalLink, Shield, Zap } from 'lucide-react';
import { ChoiceTabs } from '../components/ChoiceTabs';
import { LegalDocView } from '../components/LegalDocView';
import { NarrowPage, PageHeader } from '../components/PageHeader';
import {
  APP_VERSION,
  PRODUCT_NAME,
  TELEGRAM_CHANNEL_URL,
  WEBSITE_HOST,
  WEBSITE_URL,
} from '../lib/app-info';
import { privacyDoc, termsDoc } from '../lib/legal';
import { toastError } from '../stores/ui';
import { openOutside } from '../lib/outside';

type AboutTab = 'app' | 'terms' | 'privacy' | 'licenses';

const TABS: { id: AboutTab; label: string }[] = [
  { id: 'app', label: 'О приложении' },
  { id: 'terms', label: 'Соглашение' },
  { id: 'privacy', label: 'Приватность' },
  { id: 'licenses', label: 'Лицензии' },
];

const ENGINES = [
  {
    name: 'sing-box',
    description: 'TUN-туннель, маршрутизация, защита от DNS-leak',
    chip: 'v1.13',
  },
  { name: 'Xray-core', description: 'VLESS Reality, xHTTP-транспорт', chip: 'v26.3' },
];

// What the distribution actually ships: the two cores, the native shell's toolkit and web view,
// and the interface's libraries (the icon set is ISC-licensed, the rest MIT).
const LICENSES = [
  { name: 'sing-box', license: 'GPL-3.0-or-later', url: 'https://github.com/SagerNet/sing-box' },
  { name: 'Xray-core', license: 'MPL-2.0', url: 'https://github.com/XTLS/Xray-core' },
  { name: 'GTK 3 · WebKitGTK', license: 'LGPL-2.1-or-later', url: 'https://webkitgtk.org' },
  { name: 'React · Tailwind CSS · Lucide', license: 'MIT / ISC', url: 'https://react.dev' },
];

const open = (url: string) => void openOutside(url, toastError);

// A row that opens an outside page: a title, a small line under it and the external-link mark.
function ExternalRow({
  title,
  sub,
  url,
  className = '',
  small = false,
}: {
  title: string;
  sub: string;
  url: string;
  className?: string;
  small?: boolean;
}) {
  return (
    <button type="button" className={`row w-full text-left ${className}`} onClick={() => open(url)}>
      <span className="min-w-0 flex-1">
        <span className="block text-[14px] font-semibold">{title}</span>
        <span
          className={`block truncate text-text-tertiary ${small ? 'text-[11px]' : 'text-[12px]'}`}
        >
          {sub}
        </span>
      </span>
      <ExternalLink size={16} className="flex-none text-text-tertiary" aria-hidden />
    </button>
  );
}

function Card({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div className="glass p-1.5" data-testid={testId}>
      {children}
    </div>
  );
}

function AppTab() {
  return (
    <div className="flex flex-col gap-3">
      <div
        className="glass flex flex-col items-center gap-2 border-accent-dim px-6 py-7 text-center"
        data-testid="about-card"
      >
        <div className="app-badge">
          <Zap size={40} aria-hidden />
        </div>
        <div className="h-title mt-2 text-[22px]">{PRODUCT_NAME}</div>
        <div className="text-[12px] text-text-tertiary">версия {APP_VERSION}</div>
        <p className="max-w-[460px] text-[13px] leading-relaxed text-text-secondary">
          VPN-клиент с поддержкой VLESS Reality и Hysteria2. Маскирует трафик под обычный TLS,
          обходит блокировки и защищает приватность.
        </p>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <ExternalRow
          className="glass"
          title="Канал в Telegram"
          sub="Новости и статус серверов"
          url={TELEGRAM_CHANNEL_URL}
        />
        <ExternalRow
          className="glass"
          title="Наш сайт"
          sub={`${WEBSITE_HOST} — личный кабинет`}
          url={WEBSITE_URL}
        />
      </div>
      <div className="eyebrow mt-2 px-1">Используемые движки</div>
      <Card testId="engines">
        {ENGINES.map((e) => (
          <div key={e.name} className="flex items-center gap-3 px-3 py-2.5" data-testid="engine">
            <span className="min-w-0 flex-1">
              <span className="block text-[14px] font-semibold">{e.name}</span>
              <span className="block text-[12px] text-text-tertiary">{e.description}</span>
            </span>
            <span className="chip success normal-case">{e.chip}</span>
          </div>
        ))}
      </Card>
      <div className="mt-1 flex items-center justify-center gap-1.5 text-[11px] text-text-tertiary">
        <Shield size={12} aria-hidden />
        Защищено VLESS Reality + uTLS Chrome
      </div>
    </div>
  );
}

function LicensesTab() {
  return (
    <div className="flex flex-col gap-3">
      <p className="text-[13px] text-text-secondary">
        В составе дистрибутива используется стороннее ПО на условиях открытых лицензий:
      </p>
      <Card testId="licenses">
        {LICENSES.map((l) => (
          <div key={l.name} data-testid="license">
            <ExternalRow title={l.name} sub={l.license} url={l.url} small />
          </div>
        ))}
      </Card>
      <p className="text-[11px] text-text-tertiary">
        Тексты лицензий доступны в соответствующих репозиториях.
      </p>
    </div>
  );
}

export function AboutPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const [tab, setTab] = useState<AboutTab>('app');
  // Opened from the settings screen; a page opened directly goes back there too.
  const back = () => (location.key === 'default' ? navigate('/settings') : navigate(-1));
  return (
    <NarrowPage>
      <PageHeader title="О приложении" onBack={back} />
      <div className="overflow-x-auto px-[18px] pb-4">
        <ChoiceTabs
          kind="tabs"
          choices={TABS}
          value={tab}
          onChoose={setTab}
          className="min-w-max"
          buttonClassName="whitespace-nowrap"
        />
      </div>
      <div className="px-[18px]" role="tabpanel" data-tab={tab}>
        {tab === 'app' && <AppTab />}
        {tab === 'terms' && <LegalDocView doc={termsDoc} />}
        {tab === 'privacy' && <LegalDocView doc={privacyDoc} />}
        {tab === 'licenses' && <LicensesTab />}
      </div>
    </NarrowPage>
  );
}
