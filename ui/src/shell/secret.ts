// The user's protected storage (one secret per key; never a plain file).
//
//   "plugin:secret|get"    {key}        -> text, or null when nothing is stored
//   "plugin:secret|set"    {key, value} -> null
//   "plugin:secret|delete" {key}        -> null
// The interface keeps one key: "session_token".
import { facility } from './bridge';

export async function readSecret(key: string): Promise<string | null> {
  const v = await facility<string | null>('secret', 'get', { key });
  return typeof v === 'string' ? v : null;
}
export const writeSecret = (key: string, value: string) =>
  facility<void>('secret', 'set', { key, value });
export const deleteSecret = (key: string) => facility<void>('secret', 'delete', { key });
