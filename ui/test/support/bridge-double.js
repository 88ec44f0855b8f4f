// Test double of the desktop host's bridge `window.__VELMORIAN__`, for unit tests (installed on
// jsdom's window) and browser tests (its source is injected as an init script, so this function
// must stay self-contained: no imports, no outside names).
//
// config (all optional, JSON only so it can cross into a browser page):
//   replies   { [cmd]: value }           fixed JSON replies
//   errors    { [cmd]: text }            rejections with that text
//   stores    { [path]: { key: value } } initial store files
//   secrets   { [key]: text }            protected storage
//   http      { ["METHOD url"]: { status, body, delayMs } } answers of the HTTP facility (a url
//                                       without a query also answers it with any query)
//   platform  text                       the OS facility's platform name
//   notificationPermission "granted" | "denied" | "default"
//   delays    { [cmd]: ms }               reply latency per command
//   holds     [cmd]                       replies wait until release(cmd)
export function installBridgeDouble(target, config) {
  const cfg = config || {};
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const calls = [];
  const listeners = new Map();
  const files = [];
  const stores = {};
  for (const [path, data] of Object.entries(cfg.stores || {})) stores[path] = clone(data);
  const saved = {};
  const secrets = Object.assign({}, cfg.secrets || {});
  const notifications = [];
  const win = { maximized: false, minimized: 0, closed: 0, dragging: 0, visible: true };
  let permission = cfg.notificationPermission || 'granted';
  let idCounter = 0;
  const handlers = new Map();
  const held = new Map();
  for (const cmd of cfg.holds || []) held.set(cmd, []);

  const fileOf = (rid) => {
    const path = files[rid];
    if (path === undefined) throw 'unknown store resource';
    stores[path] = stores[path] || {};
    return { path, data: stores[path] };
  };

  const defaults = {
    // With `entries: true`, the whole file as `entries` gives it (and fails as it fails).
    'plugin:store|load': (a) => {
      let id = files.indexOf(a.path);
      if (id < 0) {
        files.push(a.path);
        stores[a.path] = stores[a.path] || {};
        id = files.length - 1;
      }
      return a.entries ? [id, run('plugin:store|entries', { rid: id, except: a.except })] : id;
    },
    'plugin:store|get': (a) => {
      const { data } = fileOf(a.rid);
      const has = Object.prototype.hasOwnProperty.call(data, a.key);
      return [has ? data[a.key] : null, has];
    },
    // The whole file, read key by key through `get`, so that an error configured for `get`
    // breaks it too. A test that replaces `get` gets no whole file: the page then reads key by
    // key through the replacement.
    'plugin:store|entries': (a) => {
      if (handlers.has('plugin:store|get')) throw 'entries: the test answers key by key';
      const { data } = fileOf(a.rid);
      return Object.keys(data)
        .filter((key) => !(a.except || []).includes(key))
        .map((key) => [key, run('plugin:store|get', { rid: a.rid, key })[0]]);
    },
    'plugin:store|set': (a) => {
      fileOf(a.rid).data[a.key] = a.value;
      return null;
    },
    'plugin:store|delete': (a) => {
      const { data } = fileOf(a.rid);
      const has = Object.prototype.hasOwnProperty.call(data, a.key);
      delete data[a.key];
      return has;
    },
    'plugin:store|save': (a) => {
      const { path, data } = fileOf(a.rid);
      saved[path] = clone(data);
      return null;
    },
    'plugin:secret|get': (a) =>
      Object.prototype.hasOwnProperty.call(secrets, a.key) ? secrets[a.key] : null,
    'plugin:secret|set': (a) => {
      secrets[a.key] = a.value;
      return null;
    },
    'plugin:secret|delete': (a) => {
      delete secrets[a.key];
      return null;
    },
    'plugin:window|minimize': () => {
      win.minimized++;
      return null;
    },
    'plugin:window|toggle_maximize': () => {
      win.maximized = !win.maximized;
      return null;
    },
    'plugin:window|close': () => {
      win.closed++;
      win.visible = false;
      return null;
    },
    'plugin:window|start_dragging': () => {
      win.dragging++;
      return null;
    },
    'plugin:window|is_maximized': () => win.maximized,
    'plugin:os|platform': () => cfg.platform || 'linux',
    'plugin:notification|is_permission_granted': () => permission === 'granted',
    'plugin:notification|request_permission': () => {
      if (permission === 'default') permission = cfg.grantOnRequest ? 'granted' : 'denied';
      return permission;
    },
    'plugin:notification|notify': (a) => {
      notifications.push({ title: a.title, body: a.body });
      return null;
    },
    'plugin:http|fetch': (a) => {
      // A route named without a query also answers that address with any query.
      const routes = cfg.http || {};
      const route =
        routes[a.method + ' ' + a.url] || routes[a.method + ' ' + String(a.url).split('?')[0]];
      if (!route) throw 'no route for ' + a.method + ' ' + a.url;
      const body = typeof route.body === 'string' ? route.body : JSON.stringify(route.body);
      const answer = {
        status: route.status || 200,
        statusText: '',
        headers: [],
        body: route.body === undefined ? '' : body,
      };
      return route.delayMs
        ? new Promise((r) => setTimeout(() => r(answer), route.delayMs))
        : answer;
    },
    vpn_status: () => ({
      phase: 'disconnected',
      server_label: null,
      started_at_ms: null,
      error: null,
    }),
    get_device_name: () => ({ platform: 'linux', name: 'Linux test-host' }),
    get_device_meta: () => ({
      platform: 'linux',
      os_version: 'Debian 12',
      model: 'Test',
      user_agent: 'Velmorian/0.3.2',
    }),
    generate_device_id: () => {
      idCounter++;
      return '00000000-0000-4000-8000-' + String(idCounter).padStart(12, '0');
    },
  };

  const run = (cmd, args) => {
    if (handlers.has(cmd)) return handlers.get(cmd)(args);
    if (cfg.errors && Object.prototype.hasOwnProperty.call(cfg.errors, cmd)) throw cfg.errors[cmd];
    if (cfg.replies && Object.prototype.hasOwnProperty.call(cfg.replies, cmd))
      return cfg.replies[cmd];
    if (defaults[cmd]) return defaults[cmd](args);
    throw 'Command ' + cmd + ' not found';
  };

  const bridge = {
    invoke(cmd, args) {
      const a = clone(args === undefined ? {} : args);
      calls.push({ cmd, args: a });
      const delay = (cfg.delays && cfg.delays[cmd]) || 0;
      return new Promise((resolve, reject) => {
        const answer = () =>
          setTimeout(async () => {
            try {
              resolve(clone(await run(cmd, a)));
            } catch (e) {
              reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e));
            }
          }, delay);
        if (held.has(cmd)) held.get(cmd).push(answer);
        else answer();
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      const entry = (p) => handler(p);
      set.add(entry);
      return () => set.delete(entry);
    },
  };

  const double = {
    bridge,
    calls,
    stores,
    saved,
    secrets,
    notifications,
    window: win,
    // Replaces the behaviour of one command (a function of the args; throw a string to reject).
    handle(cmd, fn) {
      handlers.set(cmd, fn);
    },
    emit(event, payload) {
      // Delivered as the host does: {event, payload}.
      for (const h of Array.from(listeners.get(event) || [])) h({ event, payload: clone(payload) });
    },
    listenerCount(event) {
      return (listeners.get(event) || new Set()).size;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    setPermission(p) {
      permission = p;
    },
    // Lets the held calls of cmd answer, and every later one at once.
    release(cmd) {
      const waiting = held.get(cmd) || [];
      held.delete(cmd);
      for (const answer of waiting) answer();
    },
  };
  target.__VELMORIAN__ = bridge;
  target.__double__ = double;
  return double;
}
