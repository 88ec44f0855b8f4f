import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import { LazyMotion, MotionConfig } from 'framer-motion';
import { AppRoot } from './app/AppRoot';
import { bootstrap } from './app/bootstrap';

// Start-up timing (read by the benchmark): the main script has been evaluated.
performance.mark('app-script-start');

// The stores' reads go out now, beside the first render, rather than after it commits; the
// root's own call on mounting then finds the sequence running.
void bootstrap();

const loadMotionFeatures = () => import('./app/motion-features').then((m) => m.default);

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
