// What the server list's Refresh button runs: the application's subscription refresh, which
// reloads the list. The application provides it (its own small module, so providing it pulls no
// screen into the first script); without a provider the button has nothing to run and is disabled.
import { createContext } from 'react';

export const ListRefresh = createContext<(() => Promise<void>) | null>(null);
