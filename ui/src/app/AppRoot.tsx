import { useEffect } from 'react';
import { useLocation } from 'react-router';
import { AnimatePresence, m } from 'framer-motion';
import { BootSpinner } from '../components/Spinner';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { ListRefresh } from '../components/list-refresh';
import { useDeviceStore } from '../stores/device';
import { useOnboardingStore } from '../stores/onboarding';
import { OnboardingScreen } from '../pages/OnboardingScreen';
import { bootstrap, refreshSubscription } from './bootstrap';
import { AppRoutes } from './routes';

// The server lists' Refresh buttons run the application's subscription refresh.
export function AppRoot() {
  return (
    <ListRefresh.Provider value={refreshSubscription}>
      <AppScreens />
    </ListRefresh.Provider>
  );
}

function AppScreens() {
  const hydrated = useDeviceStore((s) => s.hydrated);
  const firstStart = useOnboardingStore((s) => s.hydrated && !s.seen);
  const location = useLocation();

  useEffect(() => {
    void bootstrap();
  }, []);

  if (!hydrated) return <BootSpinner />;
  if (firstStart) return <OnboardingScreen />;
  return (
    <ErrorBoundary>
      {/* Keyed by the path: a new path's tree enters only after the previous one has left. */}
      <AnimatePresence mode="wait" initial={false}>
        <m.div
          key={location.pathname}
          className="h-full w-full"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.12 }}
        >
          <AppRoutes location={location} />
        </m.div>
      </AnimatePresence>
    </ErrorBoundary>
  );
}
