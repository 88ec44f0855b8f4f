// The interface's two key-value files and the session token in protected storage.
import { deleteSecret, keyValueFile, readSecret, writeSecret } from '../shell';

export const settingsStore = keyValueFile('settings.json');
export const secureStore = keyValueFile('secure.json');

const TOKEN_KEY = 'session_token';

// One answer of the host asked before it is needed: `ahead` starts the call, the next `take`
// gets that answer (or asks afresh when none waits), `drop` forgets one that waits.
export function askedAhead<T>(ask: () => Promise<T>) {
  let early: Promise<T> | null = null;
  return {
    ahead() {
      if (early) return;
      early = ask();
      early.catch(() => {}); // reported to whoever takes it
    },
    take(): Promise<T> {
      const answer = early ?? ask();
      early = null;
      return answer;
    },
    drop() {
      early = null;
    },
  };
}

const heldToken = askedAhead(() => readSecret(TOKEN_KEY));

export const sessionToken = {
  // Protected storage is the token's only home. An earlier version kept it in secure.json:
  // when protected storage is empty and that key is still there, it moves once (written to
  // protected storage, deleted from the file, the file saved).
  readAhead: heldToken.ahead,
  async read(): Promise<string | null> {
    const held = await heldToken.take();
    if (held) return held;
    const legacy = await secureStore.get<unknown>(TOKEN_KEY);
    if (legacy === undefined) return null;
    if (typeof legacy === 'string' && legacy !== '') await sessionToken.write(legacy);
    await secureStore.delete(TOKEN_KEY);
    await secureStore.save();
    return typeof legacy === 'string' && legacy !== '' ? legacy : null;
  },
  write: (token: string) => {
    heldToken.drop();
    return writeSecret(TOKEN_KEY, token);
  },
  remove: () => {
    heldToken.drop();
    return deleteSecret(TOKEN_KEY);
  },
};

// One settings key written and the file saved at once.
export async function saveSetting(key: string, value: unknown): Promise<void> {
  await settingsStore.set(key, value);
  await settingsStore.save();
}
