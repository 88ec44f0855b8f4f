import { useEffect } from 'react';
import { useLocation } from 'react-router';
import { AnimatePresence, m } from 'framer-motion';
import { BootSpinner } from '../components/Spinner';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { WindowFrame } from '../components/WindowFrame';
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

// Start-up timing (read by the benchmark): the released screens' first commit, and the frame
// after it, by which that commit has been painted.
function markScreensShown() {
  if (performance.getEntriesByName('screen-first-render').length) return;
  performance.mark('screen-first-render');
  requestAnimationFrame(() => setTimeout(() => performance.mark('screen-first-paint'), 0));
}

// The switch between screens draws no fade: every frame of one repaints the whole window, which
// a software painter does at a few frames a second on a busy machine (a fade of 0.12 s out and
// 0.12 s in made a click take 0.35-0.45 s to show the next screen; one of 0.08 s in, 0.15-0.3 s).
const SWITCH = { duration: 0 };

function AppScreens() {
  const released = useDeviceStore((s) => s.hydrated);
  // Both are known from the settings file, read first: the language the frame speaks and
  // whether this is the first start, which shows no frame.
  const decided = useOnboardingStore((s) => s.hydrated);
  const firstStart = useOnboardingStore((s) => s.hydrated && !s.seen);
  const location = useLocation();

  useEffect(() => {
    void bootstrap();
  }, []);
  useEffect(() => {
    if (released || firstStart) markScreensShown();
  }, [released, firstStart]);

  // The first-start screen needs nothing of the later reads; the frame, once the first start is
  // ruled out, can be seen, moved and closed while the rest is read, the spinner in its place.
  if (firstStart) return <OnboardingScreen />;
  if (!released && !decided) return <BootSpinner />;
  return (
    <ErrorBoundary>
      {released ? (
        // Keyed by the path: a new path's tree enters only after the previous one has left.
        <AnimatePresence mode="wait" initial={false}>
          <m.div
            key={location.pathname}
            data-route={location.pathname}
            className="h-full w-full"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={SWITCH}
          >
            <AppRoutes location={location} />
          </m.div>
        </AnimatePresence>
      ) : (
        <WindowFrame held>
          <BootSpinner inFrame />
        </WindowFrame>
      )}
    </ErrorBoundary>
  );
}
