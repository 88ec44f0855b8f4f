// The development service: the REST API and the subscription host on one HTTPS port (the API
// origin is 127.0.0.1, the subscription origin localhost), both IP-lookup services on a second
// port, the panel on a third, and the control endpoints for tests under /__control/.
import { createServer } from 'node:https';
import { generateKeyPairSync, createPrivateKey, createPublicKey, sign } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureCertificates, readCertificates } from './certs.mjs';
import * as fx from './fixtures.mjs';

function signingKey(dir) {
  const file = join(dir, 'update-signing-key.pem');
  if (!existsSync(file)) {
    const { privateKey } = generateKeyPairSync('ed25519');
    writeFileSync(file, privateKey.export({ type: 'pkcs8', format: 'pem' }), { mode: 0o600 });
  }
  const privateKey = createPrivateKey(readFileSync(file));
  const jwk = createPublicKey(privateKey).export({ format: 'jwk' });
  return { privateKey, publicKeyHex: Buffer.from(jwk.x, 'base64url').toString('hex') };
}

// The request's headers as [name, value] pairs in arrival order and spelling. Node reads header
// bytes as Latin-1; they are given back as the UTF-8 text the client sent.
function rawPairs(req) {
  const pairs = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2)
    pairs.push([req.rawHeaders[i], Buffer.from(req.rawHeaders[i + 1], 'latin1').toString('utf8')]);
  return pairs;
}

function freshState() {
  return {
    failNext: [],        // answers that replace the next requests: {status, body}
    unauthorizedOnce: false,
    delayNextMs: 0,
    fields: {},          // path -> fields merged into that path's answer
    tokens: new Set(),
    issued: 0,
    linkPolls: 0,
    deviceList: null,
    supportSent: [],
    requests: [],        // {method, path, headers (raw pairs), body} of every non-control request
  };
}

export async function startService({ stateDir, host = '127.0.0.1', apiPort = 8443, ipPort = 8444, panelPort = 7777 } = {}) {
  const certFiles = ensureCertificates(stateDir);
  const tls = readCertificates(certFiles);
  const { privateKey, publicKeyHex } = signingKey(stateDir);
  const installer = fx.installerBytes();
  const installerSig = sign(null, installer, privateKey);
  let state = freshState();
  let connections = 0;

  const servers = [];
  const ports = {};

  const send = (res, status, body, headers = {}) => {
    const text = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    const type = typeof body === 'string' || Buffer.isBuffer(body) ? 'text/plain; charset=utf-8' : 'application/json';
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...headers });
    res.end(text);
  };

  const apiBase = () => `https://127.0.0.1:${ports.api}`;
  const subBase = () => `https://localhost:${ports.api}`;

  const bearer = (req) => {
    const h = req.headers.authorization || '';
    return h.startsWith('Bearer ') ? h.slice(7) : '';
  };

  const issueToken = (kind) => {
    state.issued += 1;
    const token = `dev-${kind}-session-${state.issued}`;
    state.tokens.add(token);
    return token;
  };

  function withFields(path, answer) {
    const extra = state.fields[path];
    return extra && answer && typeof answer === 'object' && !Array.isArray(answer) ? { ...answer, ...extra } : answer;
  }

  // The service's answers by method and path; null when the path is unknown.
  function api(req, url, body) {
    const deviceId = req.headers['x-device-id'] || '';
    const route = `${req.method} ${url.pathname}`;
    const needsSession = url.pathname.startsWith('/launcher/') && url.pathname !== '/launcher/version';
    if (needsSession && !state.tokens.has(bearer(req))) return [401, { ok: false, error: 'unauthorized' }];
    const needsDevice = url.pathname.startsWith('/device/') || needsSession;
    if (needsDevice && !deviceId) return [400, { ok: false, error: 'device id missing' }];
    const subUrl = `${subBase()}/sub/base64`;
    switch (route) {
      case 'POST /device/register':
        return [200, { ok: true, is_new: true, trial_days_left: 3, device_id: body?.device_id ?? deviceId, platform: body?.platform ?? null }];
      case 'GET /device/status':
        return [200, {
          ok: true, user: { id: 0 }, sub_url: subUrl, subscriptions: [fx.subscriptionEntry(subUrl)],
          trial_active: true, trial_end: '2026-12-18T12:00:00Z', trial_days_left: 3, discount: 15,
          products: { vpn: fx.products }, linked_telegram_id: null,
        }];
      case 'GET /device/session_token':
        return [200, { ok: true, session_token: issueToken('device') }];
      case 'POST /device/buy':
        if (!fx.products.some((p) => p.id === body?.price_id)) return [200, { ok: false, error: 'unknown price' }];
        return body?.method === 'telegram_stars'
          ? [200, { ok: true, invoice_link: `https://t.me/velmorian_dev_bot?start=invoice-${body.price_id}` }]
          : [200, { ok: true, payment_url: `${apiBase()}/pay/${body?.price_id}` }];
      case 'POST /device/link_tg/request':
        state.linkPolls = 0;
        return [200, { ok: true, already_linked: false, code: '482913', link_url: 'https://t.me/velmorian_dev_bot?start=482913' }];
      case 'GET /device/link_tg/poll':
        state.linkPolls += 1;
        return [200, { ok: true, linked: state.linkPolls >= 3 }];
      case 'POST /auth/email/login':
        if (body?.email === fx.EMAIL_ACCOUNT.email && body?.password === fx.EMAIL_ACCOUNT.password)
          return [200, { ok: true, session_token: issueToken('email') }];
        return [200, { ok: false, error: 'Неверный email или пароль' }];
      case 'GET /launcher/init':
        return [200, {
          ok: true, discount: 15, products: { vpn: fx.products }, subscriptions: [fx.subscriptionEntry(subUrl)],
          subscription_url: subUrl, subscription: { active: true, plan: 'Месяц', expire_at: '2027-01-11T12:00:00Z', source: 'email' },
          user: { id: 42, email: fx.EMAIL_ACCOUNT.email, full_name: 'Demo User', username: 'velmorian_demo' }, email: fx.EMAIL_ACCOUNT.email,
        }];
      case 'GET /launcher/version':
        return [200, { ok: true, version: fx.OFFERED_VERSION, changelog: 'Исправления и улучшения.', mandatory: false, win_url: fx.INSTALLER_PATH }];
      case 'GET /launcher/hwid_devices':
        state.deviceList ??= fx.devices(deviceId);
        return [200, { ok: true, devices: state.deviceList }];
      case 'POST /launcher/hwid_devices/delete': {
        state.deviceList ??= fx.devices(deviceId);
        const before = state.deviceList.length;
        state.deviceList = state.deviceList.filter((d) => d.hwid !== body?.hwid);
        return [200, before === state.deviceList.length ? { ok: false, error: 'not found' } : { ok: true }];
      }
      case 'POST /launcher/hwid_devices/delete_all':
        state.deviceList = [];
        return [200, { ok: true }];
      case 'GET /launcher/support/history': {
        // What the user sends joins the open ticket, as on the service.
        const list = fx.tickets();
        const open = list.find((t) => t.status !== 'closed');
        open.messages.push(...state.supportSent.map((m) => ({ sender: 'user', message: m, created_at: '2026-12-15T12:00:00Z' })));
        return [200, { ok: true, tickets: list }];
      }
      case 'POST /launcher/support':
        if (typeof body?.message !== 'string' || !body.message.trim()) return [200, { ok: false, error: 'empty message' }];
        state.supportSent.push(body.message);
        return [200, { ok: true }];
      default:
        return null;
    }
  }

  function subscription(req, url) {
    const form = url.pathname.slice('/sub/'.length);
    const ua = req.headers['user-agent'] || '';
    if (!fx.SUBSCRIPTION_FORMS.includes(form)) return [404, ''];
    if (ua.startsWith('SFA/')) return [200, fx.singBoxConfig()];
    // ?servers=N: a list of N generated servers instead of the usual links.
    const wanted = url.searchParams.get('servers');
    if (wanted === null) return [200, fx.subscriptionBody(form)];
    const count = /^\d+$/.test(wanted) ? Number(wanted) : NaN;
    if (!(count <= fx.MAX_SERVERS)) return [400, ''];
    return [200, fx.subscriptionBody(form, count)];
  }

  function control(req, res, url, body) {
    const route = `${req.method} ${url.pathname}`;
    switch (route) {
      case 'POST /__control/reset': state = freshState(); return send(res, 200, { ok: true });
      case 'POST /__control/fail-next':
        state.failNext.push({ status: body?.status ?? 500, body: body?.body ?? { ok: false, error: 'fault injected' } });
        return send(res, 200, { ok: true });
      case 'POST /__control/unauthorized-once': state.unauthorizedOnce = true; return send(res, 200, { ok: true });
      case 'POST /__control/slow-next': state.delayNextMs = Number(body?.ms) || 0; return send(res, 200, { ok: true });
      case 'POST /__control/fields':
        state.fields[body?.path] = { ...(state.fields[body?.path] || {}), ...(body?.fields || {}) };
        return send(res, 200, { ok: true });
      case 'GET /__control/stats': return send(res, 200, { connections, requests: state.requests.length });
      case 'GET /__control/requests': return send(res, 200, state.requests);
      case 'GET /__control/redirect':
      case 'POST /__control/redirect': {
        const status = Number(url.searchParams.get('status')) || 302;
        res.writeHead(status, { Location: url.searchParams.get('to') || '/' });
        return res.end();
      }
      default:
        // Echo: what arrived, headers as raw pairs in their order and spelling.
        if (url.pathname === '/__control/echo') {
          return send(res, 200, { method: req.method, path: url.pathname + url.search, headers: rawPairs(req), body: body ?? null });
        }
        return send(res, 404, { ok: false, error: 'unknown control' });
    }
  }

  async function handle(kind, req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = raw;
    try { body = raw ? JSON.parse(raw) : undefined; } catch { /* a text body stays text */ }
    const url = new URL(req.url, 'https://dev.invalid');
    if (url.pathname.startsWith('/__control/')) return control(req, res, url, body);
    const pairs = rawPairs(req);
    state.requests.push({ method: req.method, host: req.headers.host, path: url.pathname + url.search, headers: pairs, body: body ?? null });
    if (state.delayNextMs) {
      const ms = state.delayNextMs;
      state.delayNextMs = 0;
      await new Promise((r) => setTimeout(r, ms));
    }
    const injected = state.failNext.shift();
    if (injected) return send(res, injected.status, injected.body);
    if (state.unauthorizedOnce && kind === 'api') {
      state.unauthorizedOnce = false;
      return send(res, 401, { ok: false, error: 'unauthorized' });
    }
    let answer = null;
    if (kind === 'ip') {
      if (req.method === 'GET' && url.pathname === '/') answer = [200, fx.IP_ANSWERS.first];
      else if (req.method === 'GET' && url.pathname === '/geoip') answer = [200, fx.IP_ANSWERS.second];
    } else if (kind === 'panel') {
      answer = [200, 'Velmorian development panel\n'];
    } else if (url.pathname.startsWith('/sub/')) {
      answer = subscription(req, url);
    } else if (req.method === 'GET' && url.pathname === fx.INSTALLER_PATH) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': installer.length });
      return res.end(installer);
    } else if (req.method === 'GET' && url.pathname === `${fx.INSTALLER_PATH}.sig`) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      return res.end(installerSig);
    } else {
      answer = api(req, url, body);
    }
    if (!answer) return send(res, 404, { ok: false, error: 'not found' });
    send(res, answer[0], withFields(url.pathname, answer[1]));
  }

  const listen = (kind, port) => new Promise((resolve, reject) => {
    const server = createServer(tls, (req, res) => {
      handle(kind, req, res).catch((err) => {
        if (!res.headersSent) send(res, 500, { ok: false, error: String(err?.message ?? err) });
        else res.destroy();
      });
    });
    server.on('connection', () => { connections += 1; });
    server.on('tlsClientError', () => {});
    server.once('error', reject);
    server.listen(port, host, () => {
      servers.push(server);
      resolve(server.address().port);
    });
  });

  ports.api = await listen('api', apiPort);
  ports.ip = await listen('ip', ipPort);
  ports.panel = await listen('panel', panelPort);

  return {
    ports,
    caFile: certFiles.caFile,
    updatePublicKey: publicKeyHex,
    installerPath: fx.INSTALLER_PATH,
    close: () => Promise.all(servers.map((s) => new Promise((r) => { s.closeAllConnections?.(); s.close(() => r()); }))),
  };
}
