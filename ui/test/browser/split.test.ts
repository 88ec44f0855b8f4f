import { describe, expect, it } from 'vitest';
import { textWhen, useBrowser, violations, type OpenedPage } from './harness';

const open = useBrowser();

// A 1×1 PNG.
const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const installed = (n: number) => [
  { name: 'Thunderbird Mail', exe: 'thunderbird', path: '/usr/bin/thunderbird' },
  // One of the predefined Chrome entry's program names (disabled there): already added.
  { name: 'Chromium', exe: 'Chromium', path: '/usr/lib/chromium/chromium' },
  { name: '', exe: 'hidden', path: '/usr/bin/hidden' },
  ...Array.from({ length: n }, (_, i) => ({
    name: `Tool ${i}`,
    exe: `tool-${i}`,
    path: `/usr/bin/tool-${i}`,
  })),
];

function config(settings: Record<string, unknown> = {}, apps: unknown = installed(3)) {
  return {
    stores: { 'settings.json': { onboardingSeen: true, ...settings } },
    replies: { list_installed_apps: apps, get_app_icon: PNG },
  };
}

const savedSettings = (p: OpenedPage) => p.double((d) => d.saved['settings.json'] ?? {});
const switchOf = (p: OpenedPage, name: string) => p.page.getByRole('switch', { name, exact: true });

describe('split tunnelling screen in Chromium', () => {
  it('picks installed applications with lazily asked icons, and their rows join the list', async () => {
    const p = await open(config({ splitMode: 'exclude' }, installed(80)), '/split');
    const { page } = p;
    await page.getByRole('button', { name: 'Выбрать из установленных' }).click();
    const dialog = page.getByRole('dialog', { name: 'Установленные приложения' });
    expect(await textWhen(dialog.getByTestId('picker-count'), '83 найдено')).toBe('83 найдено');
    // The backdrop covers the whole window, not the blurred card the picker was opened from.
    const size = page.viewportSize()!;
    expect(await page.getByTestId('app-picker-backdrop').boundingBox()).toEqual({
      x: 0,
      y: 0,
      width: size.width,
      height: size.height,
    });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe(
      'Поиск приложения',
    );
    // The nameless row is never shown; Chrome counts as added by its executable, in any case.
    expect(await dialog.getByTestId('picker-row').count()).toBe(82);
    const chrome = dialog.getByTestId('picker-row').filter({ hasText: 'Chromium' });
    expect(await chrome.innerText()).toContain('Добавлено');

    // Only the rows near the visible part of the list have asked for their icon.
    await page.waitForFunction(() => (window as any).__double__.callsOf('get_app_icon').length > 0);
    await page.waitForTimeout(300);
    const asked = () =>
      p.double((d) => d.callsOf('get_app_icon').map((c: any) => c.args.path as string));
    const early = await asked();
    expect(early.length).toBeLessThan(40);
    expect(early).not.toContain('/usr/bin/tool-79');
    await dialog.getByTestId('picker-list').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction(() =>
      (window as any).__double__
        .callsOf('get_app_icon')
        .some((c: any) => c.args.path === '/usr/bin/tool-79'),
    );

    // Search by name or executable; adding marks the row at once and takes the icon along.
    await dialog.getByPlaceholder('Поиск приложения').fill('THUNDER');
    expect(await dialog.getByTestId('picker-row').count()).toBe(1);
    await dialog.getByRole('button', { name: 'Добавить' }).click();
    await dialog.getByTestId('picker-row').getByText('Добавлено').waitFor();
    await dialog.getByPlaceholder('Поиск приложения').fill('nothing like it');
    expect(await dialog.innerText()).toContain('Ничего не найдено');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await switchOf(p, 'Thunderbird Mail').getAttribute('aria-checked')).toBe('true');
    await page.waitForFunction(() =>
      (window as any).__double__.saved['settings.json']?.splitApps?.apps?.some(
        (a: any) => a.process === 'thunderbird',
      ),
    );
    const added = ((await savedSettings(p)).splitApps.apps as any[]).find(
      (a) => a.process === 'thunderbird',
    );
    expect(added).toMatchObject({
      id: 'custom-thunderbird',
      name: 'Thunderbird Mail',
      color: '#3b3f47',
      mark: 'T',
      icon: PNG,
      enabled: true,
    });
    // Each path was asked once, however many times its tile showed.
    const paths = await asked();
    expect(new Set(paths).size).toBe(paths.length);

    // Opening again asks for the list again; a failed list says so.
    await p.double((d) => d.handle('list_installed_apps', () => Promise.reject('no access')));
    await page.getByRole('button', { name: 'Выбрать из установленных' }).click();
    expect(
      await textWhen(dialog.getByTestId('picker-list'), 'Не удалось получить список приложений'),
    ).toBe('Не удалось получить список приложений');
    expect(await p.double((d) => d.callsOf('list_installed_apps').length)).toBe(2);
    await dialog.getByRole('button', { name: 'Закрыть' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await violations(p)).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('mode cards, the include warning, typed applications and domains', async () => {
    const p = await open(config(), '/split');
    const { page } = p;
    const warning = page.getByText(
      'Ничего не выбрано — через VPN не пойдёт ни один сайт или приложение. Добавьте нужное ниже.',
    );
    await page.getByTestId('mode-off').waitFor();
    expect(await page.getByTestId('mode-off').getAttribute('aria-checked')).toBe('true');
    expect(await page.getByText('Домены и сайты').count()).toBe(0);

    await page.getByTestId('mode-include').click();
    await warning.waitFor();
    await page.getByTestId('mode-exclude').click();
    await warning.waitFor({ state: 'detached' });
    await page.getByTestId('mode-include').click();
    await warning.waitFor();

    // A domain: trimmed and lower-cased, once; the warning goes with the first choice.
    const domainField = page.getByPlaceholder('example.com или *.example.com');
    await domainField.fill('  YouTube.COM ');
    await domainField.press('Enter');
    expect(await domainField.inputValue()).toBe('');
    await domainField.fill('youtube.com');
    await page.getByRole('button', { name: 'Добавить сайт' }).click();
    expect(await page.getByTestId('split-domain').allInnerTexts()).toEqual(['youtube.com']);
    await warning.waitFor({ state: 'detached' });
    await page.getByTestId('split-domain').getByRole('button', { name: 'Удалить' }).click();
    await page.getByText('Пока нет добавленных сайтов').waitFor();
    await warning.waitFor();

    // Typed applications: telegram is the predefined entry already; Game.exe is the program Game.
    const appField = page.getByPlaceholder('Имя программы (как в списке процессов)');
    const rows = page.getByTestId('split-app');
    await appField.fill('telegram');
    await appField.press('Enter');
    expect(await appField.inputValue()).toBe('');
    expect(await rows.count()).toBe(8);
    expect(await rows.nth(3).innerText()).toBe('T\nTelegram\ntelegram-desktop, Telegram');
    await appField.fill('Game.exe');
    await page.getByRole('button', { name: 'Добавить приложение' }).click();
    expect(await textWhen(rows.nth(8), 'G\nGame\nGame')).toBe('G\nGame\nGame');
    expect(await switchOf(p, 'Game').getAttribute('aria-checked')).toBe('true');
    // Only the user's entries can be removed; a switch flips the predefined ones.
    expect(await rows.getByRole('button', { name: 'Удалить' }).count()).toBe(1);
    await switchOf(p, 'Steam').click();
    await rows.getByRole('button', { name: 'Удалить' }).click();
    expect(await rows.count()).toBe(8);
    await page.waitForFunction(
      () => (window as any).__double__.saved['settings.json']?.splitApps?.apps?.length === 8,
    );
    const saved = await savedSettings(p);
    expect(saved.splitMode).toBe('include');
    expect(saved.splitApps.apps.filter((a: any) => a.enabled).map((a: any) => a.id)).toEqual([
      'steam',
    ]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('applies a profile, shows hand changes as modified, resets, saves and removes a profile of the user', async () => {
    const p = await open(config({ bypassRu: false, activeProfile: 'custom-gone' }), '/split');
    const { page } = p;
    const panel = page.getByTestId('profiles-panel');
    const messengers = panel
      .getByTestId('profile-row')
      .filter({ hasText: 'Мессенджеры и YouTube' });
    await messengers.waitFor();
    // A stored active id that names no profile: nothing active, no header buttons.
    expect(await panel.getByTestId('active-mark').count()).toBe(0);
    expect(await panel.getByRole('button', { name: 'Обновить', exact: true }).count()).toBe(0);

    await messengers.click();
    await messengers.getByTestId('active-mark').waitFor();
    expect(await page.getByTestId('mode-include').getAttribute('aria-checked')).toBe('true');
    expect(await page.getByTestId('split-domain').count()).toBe(18);
    for (const [name, on] of [
      ['Telegram', 'true'],
      ['WhatsApp', 'true'],
      ['Discord', 'true'],
      ['Google Chrome', 'false'],
    ]) {
      expect(await switchOf(p, name).getAttribute('aria-checked')).toBe(on);
    }
    await page.waitForFunction(
      () => (window as any).__double__.saved['settings.json']?.bypassRu === true,
    );
    const update = panel.getByRole('button', { name: 'Обновить', exact: true });
    expect(await update.isDisabled()).toBe(true);
    expect(await update.getAttribute('title')).toBe('Профиль совпадает с текущими настройками');
    expect(await panel.getByRole('button', { name: 'Сбросить', exact: true }).count()).toBe(0);

    // A hand change: modified; reset brings the profile back.
    await switchOf(p, 'Google Chrome').click();
    await messengers.getByText('Изменён — нажмите «Обновить», чтобы сохранить').waitFor();
    expect(await update.getAttribute('title')).toBe(
      'Сохранить текущие настройки в профиль «Мессенджеры и YouTube»',
    );
    const reset = panel.getByRole('button', { name: 'Сбросить', exact: true });
    expect(await reset.getAttribute('title')).toBe(
      'Отменить изменения и вернуть настройки профиля «Мессенджеры и YouTube»',
    );
    await reset.click();
    await page
      .getByRole('status')
      .filter({ hasText: 'Настройки восстановлены из «Мессенджеры и YouTube»' })
      .waitFor();
    expect(await switchOf(p, 'Google Chrome').getAttribute('aria-checked')).toBe('false');
    await reset.waitFor({ state: 'detached' });

    // Save the current choices under a name; blank names keep the field open.
    await panel.getByRole('button', { name: 'Сохранить текущие настройки' }).click();
    const nameField = panel.getByPlaceholder('Название профиля');
    await nameField.fill('   ');
    await nameField.press('Enter');
    expect(await nameField.isVisible()).toBe(true);
    await nameField.fill('Мой профиль');
    await panel.getByRole('button', { name: 'Сохранить профиль' }).click();
    await page.getByRole('status').filter({ hasText: 'Профиль сохранён' }).waitFor();
    const mine = panel.getByTestId('profile-row').filter({ hasText: 'Мой профиль' });
    await mine.getByTestId('active-mark').waitFor();
    expect(await mine.innerText()).toContain('Ваш профиль');
    expect(await messengers.innerText()).toContain('Применить');

    // Removing the active profile of the user leaves nothing active and no header buttons.
    await mine.getByRole('button', { name: 'Удалить профиль' }).click();
    await mine.waitFor({ state: 'detached' });
    expect(await panel.getByRole('button', { name: 'Обновить', exact: true }).count()).toBe(0);
    await page.waitForFunction(
      () => (window as any).__double__.saved['settings.json']?.activeProfile === null,
    );
    expect((await savedSettings(p)).routingProfiles).toEqual([]);
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });

  it('the keyboard on "Удалить профиль" removes the profile; on the row it applies', async () => {
    const profile = (id: string, name: string) => ({
      id,
      name,
      emoji: '⭐',
      builtin: false,
      mode: 'exclude',
      appIds: ['steam'],
      domains: ['a.example'],
      bypassRu: false,
      bittorrentBypass: false,
    });
    const p = await open(
      config({ routingProfiles: [profile('custom-1', 'Игры'), profile('custom-2', 'Работа')] }),
      '/split',
    );
    const { page } = p;
    const panel = page.getByTestId('profiles-panel');
    const row = (name: string) => panel.getByTestId('profile-row').filter({ hasText: name });
    await row('Игры').waitFor();

    for (const [name, key] of [
      ['Игры', 'Enter'],
      ['Работа', ' '],
    ]) {
      await row(name).getByRole('button', { name: 'Удалить профиль' }).focus();
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      await row(name).waitFor({ state: 'detached' });
    }
    // Nothing was applied on the way: the split choice is as it was.
    expect(await page.getByTestId('mode-off').getAttribute('aria-checked')).toBe('true');
    await page.waitForFunction(
      () => (window as any).__double__.saved['settings.json']?.routingProfiles?.length === 0,
    );
    const saved = await savedSettings(p);
    expect([saved.splitMode, saved.activeProfile ?? null]).toEqual([undefined, null]);

    await row('Мессенджеры и YouTube').focus();
    await page.keyboard.press('Enter');
    await row('Мессенджеры и YouTube').getByTestId('active-mark').waitFor();
    expect(await page.getByTestId('mode-include').getAttribute('aria-checked')).toBe('true');
    expect(p.pageErrors).toEqual([]);
    await page.close();
  });
});
