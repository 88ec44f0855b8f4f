import { afterEach, describe, expect, it } from 'vitest';
import { accentVariables, applyTheme, previewAccent, randomAccentColor } from './theme';
import { freshApp } from '../../test/support/fresh';

const root = document.documentElement;
afterEach(() => {
  root.removeAttribute('data-theme');
  root.removeAttribute('style');
});

describe('accent maths', () => {
  it.each([
    [
      '#39E0C8',
      {
        '--accent': '#39e0c8',
        '--accent-2': '#2eb3a0',
        '--accent-glow': 'rgba(57, 224, 200, 0.45)',
        '--accent-dim': 'rgba(57, 224, 200, 0.15)',
        '--accent-ink': '#0a0a0a',
      },
    ],
    [
      '#fff',
      {
        '--accent': '#ffffff',
        '--accent-2': '#cccccc',
        '--accent-glow': 'rgba(255, 255, 255, 0.45)',
        '--accent-dim': 'rgba(255, 255, 255, 0.15)',
        '--accent-ink': '#0a0a0a',
      },
    ],
    [
      '#0000ff',
      {
        '--accent': '#0000ff',
        '--accent-2': '#0000cc',
        '--accent-glow': 'rgba(0, 0, 255, 0.45)',
        '--accent-dim': 'rgba(0, 0, 255, 0.15)',
        '--accent-ink': '#f5f5f5',
      },
    ],
    [
      '  #zzz',
      {
        '--accent': '#000000',
        '--accent-2': '#000000',
        '--accent-glow': 'rgba(0, 0, 0, 0.45)',
        '--accent-dim': 'rgba(0, 0, 0, 0.15)',
        '--accent-ink': '#f5f5f5',
      },
    ],
  ])('accentVariables(%s)', (colour, vars) => expect(accentVariables(colour)).toEqual(vars));

  it('random colours follow the hue/saturation/lightness formula', () => {
    // H = 0, S = 0.70, L = 0.55: A = 0.315, red = L + A, green = blue = L - A.
    expect(randomAccentColor(() => 0)).toBe('#dd3c3c');
    const seq = [0.5, 0.5, 0.5];
    // H = 180, S = 0.825, L = 0.61: A = 0.32175, red = L - A, green = blue = L + A.
    expect(randomAccentColor(() => seq.shift()!)).toBe('#4aeeee');
    for (let i = 0; i < 50; i++) expect(randomAccentColor()).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe('applying themes', () => {
  it('custom sets the variables inline; a preset removes them and names itself', () => {
    applyTheme('custom', '#39E0C8');
    expect(root.hasAttribute('data-theme')).toBe(false);
    expect(root.style.getPropertyValue('--accent')).toBe('#39e0c8');
    applyTheme('blue', '#39E0C8');
    expect(root.getAttribute('data-theme')).toBe('blue');
    expect(root.style.getPropertyValue('--accent')).toBe('');
    applyTheme('green', '');
    expect(root.hasAttribute('data-theme')).toBe(false);
    previewAccent('#0000ff');
    expect(root.style.getPropertyValue('--accent-ink')).toBe('#f5f5f5');
  });

  it('hydrate: unknown stored id gives green; fresh profile writes nothing', async () => {
    const a = await freshApp({ stores: { 'settings.json': { theme: 'purple', customColor: '' } } });
    await a.theme.getState().hydrate();
    expect(a.theme.getState()).toMatchObject({ theme: 'green', customColor: '#39E0C8' });
    expect(a.d.callsOf('plugin:store|set')).toEqual([]);
    const b = await freshApp({
      stores: { 'settings.json': { theme: 'custom', customColor: '#123456' } },
    });
    await b.theme.getState().hydrate();
    expect(root.style.getPropertyValue('--accent')).toBe('#123456');
  });

  it('hydrate falls back to green when the store cannot be read', async () => {
    const a = await freshApp({ errors: { 'plugin:store|load': 'store down' } });
    root.setAttribute('data-theme', 'red');
    await a.theme.getState().hydrate();
    expect(a.theme.getState().theme).toBe('green');
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('setCustomColor then setTheme persists and leaves only the preset', async () => {
    const a = await freshApp();
    await a.theme.getState().setCustomColor('#ff0000');
    expect(a.d.saved['settings.json']).toEqual({ customColor: '#ff0000', theme: 'custom' });
    await a.theme.getState().setTheme('blue');
    expect(a.d.saved['settings.json']).toEqual({ customColor: '#ff0000', theme: 'blue' });
    expect(root.style.getPropertyValue('--accent')).toBe('');
    expect(root.getAttribute('data-theme')).toBe('blue');
  });

  it('a failed write keeps the theme for the run', async () => {
    const a = await freshApp({ errors: { 'plugin:store|set': 'disk full' } });
    await a.theme.getState().setTheme('violet');
    expect(a.theme.getState().theme).toBe('violet');
    expect(root.getAttribute('data-theme')).toBe('violet');
  });
});
