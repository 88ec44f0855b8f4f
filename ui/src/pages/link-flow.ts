// The sign-in screen's logic: the Telegram linking loop and the e-mail login, apart from the view
// so their timing can be driven directly.
import { serviceApi } from '../lib/api';
import { errorText } from '../lib/errors';
import { useDeviceStore } from '../stores/device';
import { useSubscriptionStore } from '../stores/subscription';
import { useUiStore } from '../stores/ui';

export const LINK_POLL_MS = 3000;
// The service keeps a code for five minutes; it is replaced a minute early.
export const CODE_MAX_AGE_MS = 240_000;

export const ALREADY_LINKED = 'Telegram уже привязан';
export const LINKED = 'Telegram привязан';
export const LOGGED_IN = 'Вход выполнен';
export const COPIED = 'Скопировано';
export const REFRESH_FAILED = 'Не удалось обновить подписку';

export type CodeState = 'loading' | 'ready' | 'unavailable';

export interface LinkView {
  showCode(code: string | null, linkUrl: string | null): void;
  showError(text: string | null): void;
  navigate(path: string): void;
}

// One visit of the screen. Linking is announced once per visit: the loop, a code request still
// under way after leaving, and the already-linked watch can each see the same link.
export interface LinkVisit {
  finishing: boolean;
  // An e-mail login reloads the account, which fills the linked id; that is not a Telegram link.
  loggingIn: boolean;
}

export const newVisit = (): LinkVisit => ({ finishing: false, loggingIn: false });

// One run of the loop; cancelled when the screen is left or the device id changes.
export interface LinkLoop {
  cancelled: boolean;
}

interface LinkRequestAnswer {
  already_linked?: unknown;
  code?: unknown;
  link_url?: unknown;
  deep_link?: unknown;
  auth_url?: unknown;
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const codeOf = (v: unknown): string | null =>
  nonEmpty(v) ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : null;
export const linkAddress = (a: LinkRequestAnswer | null | undefined): string | null =>
  [a?.link_url, a?.deep_link, a?.auth_url].find(nonEmpty) ?? null;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const toast = (kind: 'info' | 'success' | 'error', text: string) =>
  useUiStore.getState().pushToast(kind, text);

// The account behind an e-mail session already is the linked account (its user id reads as a
// link): the session the user signed in with stays, and the account is read through it.
const heldEmailSession = () => {
  const { sessionKind, sessionToken } = useDeviceStore.getState();
  return sessionKind === 'email' && !!sessionToken;
};

export async function finishLinked(
  visit: LinkVisit,
  view: LinkView,
  already: boolean,
): Promise<void> {
  // During an e-mail login the service may report the account linked; a forced renewal here
  // would swap the new e-mail session for a device session. The login opens the account itself.
  if (visit.finishing || visit.loggingIn) return;
  visit.finishing = true;
  try {
    if (heldEmailSession()) await useSubscriptionStore.getState().refreshFromSession();
    else {
      await useDeviceStore.getState().ensureLauncherSession(true);
      await useSubscriptionStore.getState().refresh();
    }
  } catch {
    // the link stands; the account screen refreshes on its own
  }
  if (already) toast('info', ALREADY_LINKED);
  else toast('success', LINKED);
  view.navigate('/profile');
}

// The watch on the subscription store's linked id while the screen is shown.
export function noticeLinkedId(visit: LinkVisit, view: LinkView): void {
  if (visit.finishing || visit.loggingIn) return;
  visit.finishing = true;
  if (!heldEmailSession()) void useDeviceStore.getState().ensureLauncherSession(true);
  toast('success', ALREADY_LINKED);
  view.navigate('/profile');
}

// The time the code was received, or null: the loop ends here (linked, failed or cancelled).
async function requestCode(
  deviceId: string,
  loop: LinkLoop,
  visit: LinkVisit,
  view: LinkView,
): Promise<number | null> {
  let answer: LinkRequestAnswer | null;
  try {
    answer = (await serviceApi.deviceLinkTgRequest(deviceId)) as LinkRequestAnswer | null;
  } catch (e) {
    if (!loop.cancelled) view.showError(errorText(e));
    return null;
  }
  if (answer?.already_linked) {
    await finishLinked(visit, view, true);
    return null;
  }
  if (loop.cancelled) return null;
  view.showCode(codeOf(answer?.code), linkAddress(answer));
  return Date.now();
}

async function polledLinked(deviceId: string): Promise<boolean> {
  try {
    const answer = (await serviceApi.deviceLinkTgPoll(deviceId)) as { linked?: unknown } | null;
    return !!answer?.linked;
  } catch {
    return false;
  }
}

export async function runLinkLoop(
  deviceId: string,
  loop: LinkLoop,
  visit: LinkVisit,
  view: LinkView,
): Promise<void> {
  let codeAt = await requestCode(deviceId, loop, visit, view);
  if (codeAt === null) return;
  while (!loop.cancelled) {
    await sleep(LINK_POLL_MS);
    if (loop.cancelled) return;
    if (Date.now() - codeAt > CODE_MAX_AGE_MS) {
      codeAt = await requestCode(deviceId, loop, visit, view);
      if (codeAt === null) return;
    }
    if (await polledLinked(deviceId)) {
      // An e-mail login under way decides; should it fail, the next poll finishes the link.
      if (visit.loggingIn) continue;
      await finishLinked(visit, view, false);
      return;
    }
  }
}

export interface LoginView extends LinkView {
  setBusy(busy: boolean): void;
}

export const canLogIn = (email: string, password: string) => email.trim() !== '' && password !== '';

// true when signed in; a failed login is shown in the view and as a toast. Once signed in, the
// login has succeeded: a failed reload of the account afterwards is a toast of its own.
export async function loginWithEmail(
  email: string,
  password: string,
  visit: LinkVisit,
  view: LoginView,
): Promise<boolean> {
  if (!canLogIn(email, password)) return false;
  view.setBusy(true);
  view.showError(null);
  visit.loggingIn = true;
  try {
    await useDeviceStore.getState().loginEmail(email, password);
  } catch (e) {
    visit.loggingIn = false;
    const text = errorText(e);
    view.showError(text);
    toast('error', text);
    view.setBusy(false);
    return false;
  }
  let reloadFailure: string | null = null;
  try {
    // A new subscription address brings its server list with it (app/server-reload).
    await useSubscriptionStore.getState().refreshFromSession();
  } catch (e) {
    reloadFailure = errorText(e);
  }
  view.setBusy(false);
  toast('success', LOGGED_IN);
  if (reloadFailure !== null) toast('error', `${REFRESH_FAILED}: ${reloadFailure}`);
  view.navigate('/profile');
  return true;
}
