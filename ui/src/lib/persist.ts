// The interface's two key-value files and the session token in protected storage.
import { deleteSecret, keyValueFile, readSecret, writeSecret } from '../shell';

export const settingsStore = keyValueFile('settings.json');
export const secureStore = keyValueFile('secure.json');

const TOKEN_KEY = 'session_token';

export const sessionToken = {
  // Protected storage is the token's only home. An earlier version kept it in secure.json:
  // when protected storage is empty and that key is still there, it moves once (written to
  // protected storage, deleted from the file, the file saved).
  async read(): Promise<string | null> {
    const held = await readSecret(TOKEN_KEY);
    if (held) return held;
    const legacy = await secureStore.get<unknown>(TOKEN_KEY);
    if (legacy === undefined) return null;
    if (typeof legacy === 'string' && legacy !== '') await writeSecret(TOKEN_KEY, legacy);
    await secureStore.delete(TOKEN_KEY);
    await secureStore.save();
    return typeof legacy === 'string' && legacy !== '' ? legacy : null;
  },
  write: (token: string) => writeSecret(TOKEN_KEY, token),
  remove: () => deleteSecret(TOKEN_KEY),
};

// One settings key written and the file saved at once.
export async function saveSetting(key: string, value: unknown): Promise<void> {
  await settingsStore.set(key, value);
  await settingsStore.save();
}
