import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { dist, pastFirstStart, useBrowser, violations } from './harness';

const open = useBrowser();

describe('built page', () => {
  it('index.html is the page the host embeds', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    expect(html).toMatch(/<html lang="ru">/);
    expect(html).toMatch(/<title>Velmorian<\/title>/);
    expect(html).toMatch(/<meta name="color-scheme" content="dark"/);
    expect(html).toMatch(/initial-scale=1, maximum-scale=1, user-scalable=no/);
    expect(html).toMatch(
      /<body class="bg-bg text-text-primary">\s*<div id="root"><\/div>\s*<\/body>/,
    );
    expect(html).toMatch(/<script type="module"[^>]*src="\/assets\/[^"]+\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet"[^>]*href="\/assets\/[^"]+\.css">/);
    // No inline script: every <script> has a src and an empty body.
    for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
      expect(m[1]).toMatch(/\bsrc=/);
      expect(m[2].trim()).toBe('');
    }
    // Nothing leaves the page's origin.
    expect(html).not.toMatch(/https?:\/\//);
  });

  it('dist holds only hashed files under /assets besides the page', () => {
    const names = readdirSync(join(dist, 'assets'));
    expect(names.length).toBeGreaterThan(1);
    for (const n of names) expect(n).toMatch(/-[A-Za-z0-9_-]{8}\.(js|css|svg)$/);
  });

  // Texts that only a part loaded on demand holds: the first script must leave them out, and
  // some other script of the build must carry them (else the marker proves nothing).
  it.each([
    ['the server picker', 'Избранные'],
    ['the server list of the picker and the servers screen', 'Поиск страны или города'],
    ['the servers screen', 'active-server'],
    ['the settings screen', 'theme-card'],
    // An option of the animation engine's orchestration, which the motion components alone lack.
    ['the animation features', 'staggerChildren'],
  ])('the first script leaves out %s', (_, marker) => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    const main = /<script[^>]*src="\/(assets\/[^"]+\.js)"/.exec(html)![1];
    const scripts = readdirSync(join(dist, 'assets')).filter((n) => n.endsWith('.js'));
    const holders = scripts.filter((n) =>
      readFileSync(join(dist, 'assets', n), 'utf8').includes(marker),
    );
    expect(holders.length).toBeGreaterThan(0);
    expect(holders).not.toContain(main.slice('assets/'.length));
  });

  it('renders under the page policy with no violation', async () => {
    // Past the first start: the first-start screen would take the spinner's place.
    const p = await open(pastFirstStart({ holds: ['vpn_status'] }));
    await p.page.getByRole('progressbar').waitFor();
    const bg = await p.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(bg).toBe('rgb(5, 5, 5)');
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await p.page.close();
  });

  it('fetches the animation features only once the first screen is shown', async () => {
    // Run inside the page: whether the features' script has been fetched.
    const featuresFetched = () =>
      performance
        .getEntriesByType('resource')
        .some((e) => e.name.includes('/assets/motion-features-'));
    const p = await open(pastFirstStart({ holds: ['vpn_status'] }));
    // The start-up holds at its last read, behind the spinner, with nothing left to fetch.
    await p.page.waitForFunction(() => (window as any).__double__.callsOf('vpn_status').length);
    await p.page.getByRole('progressbar').waitFor();
    await p.page.waitForLoadState('networkidle');
    expect(await p.page.evaluate(featuresFetched)).toBe(false);
    await p.double((d) => d.release('vpn_status'));
    await p.page.getByTestId('status-card').waitFor();
    await p.page.waitForFunction(featuresFetched);
    expect(p.pageErrors).toEqual([]);
    await p.page.close();
  });

  // Typefaces of other systems, which a Linux desktop does not have: the engine asks the font
  // library for each one the machine lacks, over and over while it lays out the first screen.
  const OTHER_SYSTEMS = [
    '-apple-system',
    'blinkmacsystemfont',
    'segoe ui',
    'segoe ui emoji',
    'segoe ui symbol',
    'helvetica neue',
    'apple color emoji',
    'sf mono',
    'sfmono-regular',
    'menlo',
    'monaco',
    'consolas',
  ];
  it.each([
    ['the first-start screen', {}, 'onboarding'],
    ['home', pastFirstStart(), 'status-card'],
  ])('%s names no typeface of another system', async (_, config, testId) => {
    const p = await open(config);
    await p.page.getByTestId(testId).waitFor();
    const families = await p.page.evaluate(() => {
      const lists = new Set<string>();
      for (const el of [document.documentElement, ...document.querySelectorAll('*')])
        lists.add(getComputedStyle(el).fontFamily);
      return [...lists];
    });
    const named = families.flatMap((list) =>
      list.split(',').map((f) =>
        f
          .trim()
          .replace(/^["']|["']$/g, '')
          .toLowerCase(),
      ),
    );
    expect(named).toContain('sans-serif');
    expect(named.filter((f) => OTHER_SYSTEMS.includes(f))).toEqual([]);
    await p.page.close();
  });
});
