import { lazy, Suspense, type ComponentType } from 'react';
import { Navigate, Outlet, Route, Routes, type Location } from 'react-router';
import { WindowFrame } from '../components/WindowFrame';
import { HomePage } from '../pages/HomePage';
import { buildSupportReport } from './support-report';

// The screens a start does not show load with their first visit, so the page's first script
// carries only the window frame, the home screen and the first-start screen.
const screen = <K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K) =>
  lazy(async () => ({ default: (await load())[name] }));
const AboutPage = screen(() => import('../pages/AboutPage'), 'AboutPage');
const AccountPage = screen(() => import('../pages/AccountPage'), 'AccountPage');
const DevicesPage = screen(() => import('../pages/DevicesPage'), 'DevicesPage');
const HistoryPage = screen(() => import('../pages/HistoryPage'), 'HistoryPage');
const LogsPage = lazy(async () => ({ default: (await import('../pages/LogsPage')).LogsPage }));
const LinkTelegramPage = screen(() => import('../pages/LinkTelegramPage'), 'LinkTelegramPage');
const ServersPage = screen(() => import('../pages/ServersPage'), 'ServersPage');
const SplitTunnelPage = screen(() => import('../pages/SplitTunnelPage'), 'SplitTunnelPage');
const SettingsPage = screen(() => import('../pages/SettingsPage'), 'SettingsPage');
const ShopPage = screen(() => import('../pages/ShopPage'), 'ShopPage');
const SupportPage = screen(() => import('../pages/SupportPage'), 'SupportPage');

export function AppLayout() {
  return (
    <WindowFrame>
      {/* The frame stays while a screen's script arrives (from memory, in a moment). */}
      <Suspense fallback={null}>
        <Outlet />
      </Suspense>
    </WindowFrame>
  );
}

// Every screen is a child of the layout route; a path outside the table lands on "/".
export function AppRoutes({ location }: { location: Location }) {
  return (
    <Routes location={location}>
      <Route path="/" element={<AppLayout />}>
        <Route index element={<HomePage />} />
        <Route path="servers" element={<ServersPage />} />
        <Route path="split" element={<SplitTunnelPage />} />
        <Route path="shop" element={<ShopPage />} />
        <Route path="profile" element={<AccountPage />} />
        <Route path="devices" element={<DevicesPage />} />
        <Route path="history" element={<HistoryPage />} />
        <Route path="support" element={<SupportPage />} />
        <Route path="link-telegram" element={<LinkTelegramPage />} />
        <Route path="logs" element={<LogsPage buildReport={buildSupportReport} />} />
        <Route path="settings" element={<SettingsPage />} />
        <Route path="about" element={<AboutPage />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}
