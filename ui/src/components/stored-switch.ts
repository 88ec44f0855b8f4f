// A switch over a stored setting. While its writes run it shows what the user chose last, so a
// second click made during a write counts from that and is not lost; the writes go out in the
// order of the clicks. Once all have ended it shows the stored value again: after a failed save
// that is the old value, and the failure is said in a toast.
import { useCallback, useRef, useState } from 'react';
import { errorText } from '../lib/errors';
import { toastError } from '../stores/ui';

export const SAVE_FAILED = 'Не удалось сохранить настройку';

// A setting's save that failed, said to the user.
export const saveFailed = (e: unknown) => toastError(`${SAVE_FAILED}: ${errorText(e)}`);
// A save started from a click: its failure is said, never swallowed.
export const saving = (p: Promise<unknown>) => void p.catch(saveFailed);

export function useStoredSwitch(
  stored: boolean,
  save: (on: boolean) => Promise<unknown>,
): [boolean, (on: boolean) => void] {
  const [chosen, setChosen] = useState<boolean | null>(null);
  const writes = useRef<Promise<unknown>>(Promise.resolve());
  const running = useRef(0);
  const saveRef = useRef(save);
  saveRef.current = save;

  const change = useCallback((on: boolean) => {
    setChosen(on);
    running.current++;
    writes.current = writes.current
      .then(() => saveRef.current(on))
      .catch(saveFailed)
      .finally(() => {
        if (--running.current === 0) setChosen(null);
      });
  }, []);

  return [chosen ?? stored, change];
}
