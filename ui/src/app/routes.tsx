import { Navigate, Outlet, Route, Routes, type Location } from 'react-router';
import { DesktopShell } from '../components/DesktopShell';
import { AboutPage } from '../pages/AboutPage';
import { AccountPage } from '../pages/AccountPage';
import { DevicesPage } from '../pages/DevicesPage';
import { HistoryPage } from '../pages/HistoryPage';
import { HomePage } from '../pages/HomePage';
import { LogsPage } from '../pages/LogsPage';
import { LinkTelegramPage } from '../pages/LinkTelegramPage';
import { ServersPage } from '../pages/ServersPage';
import { SplitTunnelPage } from '../pages/SplitTunnelPage';
import { SettingsPage } from '../pages/SettingsPage';
import { ShopPage } from '../pages/ShopPage';
import { SupportPage } from '../pages/SupportPage';

export function AppLayout() {
  return (
    <DesktopShell>
      <Outlet />
    </DesktopShell>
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
        <Route path="logs" element={<LogsPage />} />
        <Route path="settings" element={<SettingsPage />} />
        <Route path="about" element={<AboutPage />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}
