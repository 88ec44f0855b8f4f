import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import { LazyMotion, MotionConfig } from 'framer-motion';
import { AppRoot } from './app/AppRoot';
import { bootstrap } from './app/bootstrap';
import { settleTypefaces } from './lib/typefaces';
import { useDeviceStore } from './stores/device';

// Start-up timing (read by the benchmark): the main script has been evaluated.
performance.mark('app-script-start');

// The stores' reads go out now, beside the first render, rather than after it commits; the
// root's own call on mounting then finds the sequence running.
void bootstrap();

// Before anything is laid out in the typeface list: every size and weight of the first screen
// then asks the font library for the family it gets, not for each one ahead of it.
settleTypefaces();

// The animation features arrive once the first screen has painted: fetched and parsed earlier,
// their script holds up the page's thread while the start-up reads wait for it, and the first
// screen starts no animation of its own.
const firstScreenPainted = () =>
  new Promise<void>((painted) => {
    const afterFrame = () => requestAnimationFrame(() => setTimeout(painted, 0));
    if (useDeviceStore.getState().hydrated) return afterFrame();
    const stop = useDeviceStore.subscribe((s) => {
      if (!s.hydrated) return;
      stop();
      afterFrame();
    });
  });
const loadMotionFeatures = () =>
  firstScreenPainted()
    .then(() => import('./app/motion-features'))
    .then((m) => m.default);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LazyMotion features={loadMotionFeatures} strict>
      {/* A user who asked the system for less motion gets no movement, only fades. */}
      <MotionConfig reducedMotion="user">
        <BrowserRouter>
          <AppRoot />
        </BrowserRouter>
      </MotionConfig>
    </LazyMotion>
  </StrictMode>,
);
