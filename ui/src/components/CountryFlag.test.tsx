import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { CountryFlag, flagUrl } from './CountryFlag';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function render(node: React.ReactNode) {
  const host = document.createElement('div');
  const root = createRoot(host);
  act(() => root.render(node));
  return host;
}

describe('CountryFlag', () => {
  it('carries a picture per two-letter region, none for UK or composite codes', () => {
    expect(flagUrl('de')).toMatch(/de\.svg/);
    expect(flagUrl('DE')).toBe(flagUrl('de'));
    expect(flagUrl('gb')).toMatch(/gb\.svg/);
    for (const code of ['UK', 'GB-ENG', 'ENG', '', null, undefined])
      expect(flagUrl(code)).toBeUndefined();
  });

  it('an image box of size by two thirds, or the globe in the same box', () => {
    const flag = render(<CountryFlag code="nl" size={30} />).firstElementChild as HTMLElement;
    expect(flag.tagName).toBe('IMG');
    expect([flag.style.width, flag.style.height, flag.style.borderRadius]).toEqual([
      '30px',
      '20px',
      '4px',
    ]);
    expect(flag.dataset.flag).toBe('NL');
    const globe = render(<CountryFlag code="UK" />).firstElementChild as HTMLElement;
    expect(globe.dataset.flag).toBe('globe');
    expect([globe.style.width, globe.style.height]).toEqual(['22px', '15px']);
    expect(globe.querySelector('svg')?.getAttribute('width')).toBe('18');
  });
});
