// Property tests of the readers of outside input: subscription documents, share links, server
// names, the service's answers and the log digest. Each must answer for any input, throwing at
// most its documented error, and give back what it was given where the format allows. The seed
// is fixed so that `make test` runs the same cases every time; a failure prints it with the
// shrunk case.
import fc from 'fast-check';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { freshApp, serveApi } from '../../test/support/fresh';
import { chooseSubscription, buildPlanList } from './plans';
import { digestLog } from './logs';
import { toDeviceEntry, type ApiHwidDevice } from './device-list';
import {
  MAX_SUBSCRIPTION_LINKS,
  TOO_MANY_LINKS,
  parseServerLink,
  parseServerName,
  parseSubscriptionBody,
} from './servers';
import type { ApiProduct, ApiSubscriptionEntry } from './api';

beforeAll(() => fc.configureGlobal({ seed: 0x5eed30, numRuns: 300, endOnFailure: true }));

const KEPT = /^(vless|hysteria2):\/\//;
const host = fc.domain();
const port = fc.integer({ min: 1, max: 65535 });
const uuid = fc.uuid();
const name = fc.string({ maxLength: 40 });
// A share link as a subscription writes it: the display name percent-encoded after "#".
const link = fc
  .record({ scheme: fc.constantFrom('vless', 'hysteria2'), host, port, uuid, name })
  .map((l) => ({
    ...l,
    text: `${l.scheme}://${l.uuid}@${l.host}:${l.port}#${encodeURIComponent(l.name)}`,
  }));
// Mostly text that looks like a document, some of it anything at all.
const anyBody = fc.oneof(
  fc.string(),
  fc.json(),
  fc
    .array(
      fc.oneof(
        fc.string(),
        link.map((l) => l.text),
      ),
      { maxLength: 8 },
    )
    .map((a) => a.join('\n')),
  fc.string().map((s) => btoa(unescape(encodeURIComponent(s)))),
);

describe('subscription documents', () => {
  it('any body gives kept links only, or the one bound error', () => {
    fc.assert(
      fc.property(anyBody, (body) => {
        let links: string[];
        try {
          links = parseSubscriptionBody(body);
        } catch (e) {
          expect((e as Error).message).toBe(TOO_MANY_LINKS);
          return;
        }
        expect(links.length).toBeLessThanOrEqual(MAX_SUBSCRIPTION_LINKS);
        for (const l of links) expect(l.trim()).toMatch(KEPT);
      }),
    );
  });

  it('a list of links comes back whole as lines, as JSON and as Base64', () => {
    fc.assert(
      fc.property(fc.array(link, { maxLength: 20 }), (links) => {
        const texts = links.map((l) => l.text);
        expect(parseSubscriptionBody(texts.join('\r\n'))).toEqual(texts);
        expect(parseSubscriptionBody(JSON.stringify({ links: texts }))).toEqual(texts);
        expect(parseSubscriptionBody(btoa(texts.join('\n')))).toEqual(texts);
      }),
    );
  });
});

describe('share links and server names', () => {
  it('any text gives an entry of that very link or nothing', () => {
    fc.assert(
      fc.property(
        fc.oneof(
          fc.string(),
          link.map((l) => l.text),
          fc.webUrl(),
        ),
        (text) => {
          const entry = parseServerLink(text);
          if (entry === null) return;
          expect(entry.rawUrl).toBe(text);
          expect(Number.isInteger(entry.port)).toBe(true);
          expect(entry.country === undefined || /^[A-Z]{2}$/.test(entry.country)).toBe(true);
        },
      ),
    );
  });

  it('a generated link gives back its host, port, user and display name', () => {
    fc.assert(
      fc.property(link, (l) => {
        const entry = parseServerLink(l.text)!;
        expect([entry.host, entry.port, entry.uuid]).toEqual([l.host, l.port, l.uuid]);
        expect(entry.id).toBe(`${l.host}:${l.port}#${l.name === '' ? l.host : l.name}`);
      }),
    );
  });

  it('any name parses to a two-letter code or none, and a label', () => {
    fc.assert(
      fc.property(fc.oneof(name, fc.string({ unit: 'binary', maxLength: 30 })), (n) => {
        const parsed = parseServerName(n);
        expect(parsed.country === undefined || /^[A-Z]{2}$/.test(parsed.country)).toBe(true);
        expect(typeof parsed.shortLabel).toBe('string');
      }),
    );
  });
});

describe('service answers', () => {
  it('any products give plans with a usable price and at most one popular', () => {
    fc.assert(
      fc.property(fc.array(fc.anything()), fc.anything(), (products, discount) => {
        const plans = buildPlanList(
          products.filter((p) => typeof p === 'object' && p !== null) as ApiProduct[],
          discount as number,
        );
        for (const p of plans) expect(Number.isFinite(p.price_rub) && p.price_rub > 0).toBe(true);
        expect(plans.filter((p) => p.popular).length).toBe(plans.length === 0 ? 0 : 1);
      }),
    );
  });

  it('any status entries and devices are read without a throw', () => {
    const record = fc.dictionary(fc.string(), fc.anything());
    fc.assert(
      fc.property(fc.array(record), (entries) => {
        const { summary } = chooseSubscription(entries as ApiSubscriptionEntry[]);
        if (summary) expect(typeof summary.active).toBe('boolean');
        for (const d of entries) toDeviceEntry(d as ApiHwidDevice);
      }),
    );
  });
});

describe('log digest', () => {
  it('any log lines give a digest', () => {
    fc.assert(
      fc.property(fc.array(fc.string({ maxLength: 200 }), { maxLength: 50 }), (lines) => {
        digestLog(lines.map((line, id) => ({ id, line })));
      }),
    );
  });
});

describe('support history', () => {
  // Mostly the service's shape with wrong types mixed in, some of it any JSON at all.
  const anyJson = fc.jsonValue({ maxDepth: 2 });
  const text = fc.oneof(fc.string({ maxLength: 30 }), anyJson);
  const date = fc.oneof(
    fc.date({ noInvalidDate: true }).map((d) => d.toISOString()),
    fc.string({ maxLength: 20 }),
    anyJson,
  );
  const message = fc.oneof(
    fc.record(
      {
        sender: fc.oneof(fc.constantFrom('admin', 'user', ''), anyJson),
        message: text,
        attachment_url: fc.oneof(fc.webUrl(), text),
        attachment_name: text,
        created_at: date,
      },
      { requiredKeys: [] },
    ),
    anyJson,
  );
  // A long ticket of plain messages, around the kept bound.
  const long = fc
    .integer({ min: 0, max: 1200 })
    .map((n) => Array.from({ length: n }, (_, i) => ({ sender: 'user', message: `m${i}` })));
  const ticket = fc.oneof(
    fc.record(
      {
        status: fc.oneof(fc.constantFrom('closed', 'open'), anyJson),
        created_at: date,
        messages: fc.oneof(fc.array(message, { maxLength: 6 }), long, anyJson),
      },
      { requiredKeys: [] },
    ),
    anyJson,
  );
  const answer = fc.oneof(
    fc
      .record(
        { ok: fc.oneof(fc.boolean(), anyJson), tickets: fc.oneof(fc.array(ticket), anyJson) },
        { requiredKeys: [] },
      )
      .map((body) => JSON.stringify(body)),
    anyJson.map((body) => JSON.stringify(body)),
    fc.string(),
  );

  it('any answer leaves a conversation the screen can draw, within the kept bound', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const a = await freshApp();
    let raw = '';
    serveApi(a.d, { 'GET /launcher/support/history': () => ({ raw }) });
    a.device.setState({ deviceId: 'dev-1', sessionToken: 'tok-1' });
    const support = await import('../stores/support');
    const { ChatBubble } = await import('../pages/SupportPage');
    const { MAX_CHAT_MESSAGES, openTicket, useSupportStore } = support;
    await fc.assert(
      fc.asyncProperty(answer, async (body) => {
        raw = body;
        await useSupportStore.getState().load();
        const { tickets, hiddenMessages, loading } = useSupportStore.getState();
        expect(loading).toBe(false);
        expect(Array.isArray(tickets)).toBe(true);
        expect(Number.isInteger(hiddenMessages) && hiddenMessages >= 0).toBe(true);
        const open = openTicket(tickets);
        const messages = Array.isArray(open?.messages) ? open.messages : [];
        expect(messages.length).toBeLessThanOrEqual(MAX_CHAT_MESSAGES);
        for (const m of messages.slice(-20)) {
          expect(support.messageTime(m.created_at)).toMatch(/^(\d\d:\d\d)?$/);
          renderToStaticMarkup(createElement(ChatBubble, { message: m }));
        }
      }),
      { numRuns: 200 },
    );
  });
});
