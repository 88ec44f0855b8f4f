// Key-value store files kept by the host (JSON objects in the roaming data folder). A file is
// loaded once per run and saved by the host 200 ms after its last change; `save` writes now.
//
// What this module sends (facility "store"):
//   "plugin:store|load"   {path, options: {autoSave: 200}} -> resource id (number); the same
//                         path loaded again answers the same id; with `entries: true`,
//                         [id, [[key, value], ...]]: the open and the whole file in one call
//   "plugin:store|get"    {rid, key}        -> [value, exists]  (absent: [null, false])
//   "plugin:store|entries" {rid}            -> [[key, value], ...] (the whole file)
//                         load and entries with `except: [key, ...]` leave those keys out
//   "plugin:store|set"    {rid, key, value} -> null
//   "plugin:store|delete" {rid, key}        -> boolean (whether the key was there)
//   "plugin:store|save"   {rid}             -> null, once the file is written
import { facility } from './bridge';

export interface KeyValueFile {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
  // Reads the whole file in one call and answers `get` from that copy until `endReadAhead` or
  // the next change through this object: a run of reads then costs one round trip instead of
  // one each. A copy that cannot be read leaves `get` asking the host key by key. The keys
  // `apart` (large values) come in reads of their own beside it, so that the rest of the file
  // is not held up behind them.
  readAhead(apart?: readonly string[]): void;
  endReadAhead(): void;
}

const AUTOSAVE_MS = 200;

export function keyValueFile(path: string): KeyValueFile {
  // Opened lazily by the first use; a failed open is retried by the next call.
  let rid: Promise<number> | null = null;
  const open = <T>(args: Record<string, unknown>, ridOf: (answer: T) => number) => {
    const answer = facility<T>('store', 'load', {
      path,
      options: { autoSave: AUTOSAVE_MS },
      ...args,
    });
    rid = answer.then(ridOf);
    rid.catch(() => {
      rid = null;
    });
    return answer;
  };
  const resource = () => rid ?? open<number>({}, (id) => id);
  // The whole file: with the open when it is not open yet, else on its own.
  const entries = (except: readonly string[]) => {
    const apart = except.length ? { except } : {};
    return rid
      ? rid.then((rid) => facility<[string, unknown][]>('store', 'entries', { rid, ...apart }))
      : open<[number, [string, unknown][]]>({ entries: true, ...apart }, ([id]) => id).then(
          ([, pairs]) => pairs,
        );
  };
  const read = async (key: string) =>
    facility<[unknown, boolean]>('store', 'get', { rid: await resource(), key });
  let copy: Promise<Map<string, unknown> | null> | null = null;
  // The keys read apart from the copy, each with its own read under way.
  let separate = new Map<string, Promise<[unknown, boolean] | null>>();
  const changing = () => {
    copy = null;
    separate = new Map();
  };
  return {
    readAhead(apart = []) {
      if (copy) return;
      // The whole-file read goes first: it opens the file the separate reads then use.
      copy = entries(apart).then(
        (pairs) => new Map(pairs),
        () => null,
      );
      for (const key of apart)
        separate.set(
          key,
          read(key).catch(() => null),
        );
    },
    endReadAhead: changing,
    async get<T>(key: string) {
      const early = separate.get(key);
      if (early) {
        const answer = await early;
        if (answer) return answer[1] ? (answer[0] as T) : undefined;
      } else {
        const whole = copy && (await copy);
        if (whole) return whole.has(key) ? (whole.get(key) as T) : undefined;
      }
      const [value, exists] = await read(key);
      return exists ? (value as T) : undefined;
    },
    async set(key, value) {
      changing();
      await facility('store', 'set', { rid: await resource(), key, value });
    },
    async delete(key) {
      changing();
      await facility('store', 'delete', { rid: await resource(), key });
    },
    async save() {
      await facility('store', 'save', { rid: await resource() });
    },
  };
}
