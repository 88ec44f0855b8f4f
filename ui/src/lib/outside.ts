// Addresses handed to the system's own handlers (browser, Telegram). Payment, attachment and bot
// addresses come from the service, so only https ones leave the program, and tg: ones for the
// Telegram links; anything else (http, javascript:, file:, a relative path) never reaches the host.
import { backend } from '../backend';
import { errorText } from './errors';

export type OutsideKind = 'web' | 'telegram';

export const OPEN_REFUSED = 'Не удалось открыть ссылку';

const SCHEMES: Record<OutsideKind, readonly string[]> = {
  web: ['https:'],
  telegram: ['https:', 'tg:'],
};

// The address when it may be opened as this kind, else null.
export function openableAddress(text: unknown, kind: OutsideKind = 'web'): string | null {
  if (typeof text !== 'string' || text === '') return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (!SCHEMES[kind].includes(url.protocol)) return null;
  return url.protocol === 'https:' && url.hostname === '' ? null : text;
}

// The one way every screen opens an outside address: a refused address or a failure of the host
// goes to `report` as the text to show; nothing is thrown. True when the host opened it.
export async function openOutside(
  text: unknown,
  report: (message: string) => void,
  kind: OutsideKind = 'web',
): Promise<boolean> {
  const url = openableAddress(text, kind);
  if (!url) {
    report(OPEN_REFUSED);
    return false;
  }
  try {
    await backend.openExternal(url);
    return true;
  } catch (e) {
    report(errorText(e));
    return false;
  }
}
