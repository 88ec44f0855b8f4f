// Whether an answer of `/device/status` can be read as the device's status. A status that cannot
// is a failure like no answer at all: taken for one, it would show a paying user the offer to buy.
import type { DeviceStatusAnswer } from './api';

export const UNREADABLE_STATUS = 'Ответ сервиса не удалось прочитать';

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
// A field that is absent or null is no fault; one of another type is.
const absentOr = (v: unknown, fits: (v: unknown) => boolean) =>
  v === undefined || v === null || fits(v);
const text = (v: unknown) => typeof v === 'string';
const number = (v: unknown) => typeof v === 'number';

const ENTRY_FIELDS: [string, (v: unknown) => boolean][] = [
  ['active', (v) => typeof v === 'boolean'],
  ['days_left', number],
  ['expire_at', text],
  ['name', text],
  ['plan', text],
  ['source', text],
  ['sub_url', text],
  ['subscription_url', text],
  ['config_url', text],
];

const readableEntry = (e: unknown) =>
  isRecord(e) && ENTRY_FIELDS.every(([key, fits]) => absentOr(e[key], fits));

// The answer as a status, or a failure with UNREADABLE_STATUS. `ok: false` is the service's own
// refusal, with its own text.
export function readDeviceStatus(answer: unknown): DeviceStatusAnswer {
  if (!isRecord(answer)) throw new Error(UNREADABLE_STATUS);
  if (answer.ok === false)
    throw new Error(
      typeof answer.error === 'string' && answer.error ? answer.error : UNREADABLE_STATUS,
    );
  const readable =
    absentOr(answer.user, isRecord) &&
    absentOr(answer.sub_url, text) &&
    absentOr(answer.subscriptions, (v) => Array.isArray(v) && v.every(readableEntry)) &&
    absentOr(answer.trial_active, (v) => typeof v === 'boolean') &&
    absentOr(answer.trial_end, text) &&
    absentOr(answer.trial_days_left, number) &&
    absentOr(answer.products, isRecord) &&
    absentOr(answer.linked_telegram_id, number);
  if (!readable) throw new Error(UNREADABLE_STATUS);
  return answer as DeviceStatusAnswer;
}
