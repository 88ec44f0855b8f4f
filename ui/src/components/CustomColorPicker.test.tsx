import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type Mounted } from '../../test/support/mount';
import { CustomColorPicker, PICK_DELAY_MS } from './CustomColorPicker';

let view: Mounted;
beforeEach(() => {
  vi.useFakeTimers();
  view = mount();
});
afterEach(() => {
  view.unmount();
  document.documentElement.removeAttribute('style');
  vi.useRealTimers();
});

const render = (color: string, onPick: (c: string) => void, active = false) =>
  view.render(<CustomColorPicker active={active} color={color} onPick={onPick} size={28} />);
const swatch = () =>
  document.querySelector<HTMLButtonElement>('button[aria-label="Выбрать свой цвет"]')!;
const slider = (label: string) =>
  document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const colourText = () => document.querySelector('[data-testid="color-text"]')!.textContent;
const accent = () => document.documentElement.style.getPropertyValue('--accent');

function slide(label: string, value: number) {
  const input = slider(label);
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(input, String(value));
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('custom colour picker', () => {
  it('opens on the given colour; "Готово" at once picks the colour shown (rounding shifts it)', () => {
    const onPick = vi.fn();
    render('#39E0C8', onPick);
    act(() => swatch().click());
    expect([
      slider('Оттенок').value,
      slider('Насыщенность').value,
      slider('Яркость').value,
    ]).toEqual(['171', '73', '55']);
    expect(colourText()).toBe('#38E0C7');
    act(() => document.querySelector<HTMLButtonElement>('[role="dialog"] button')!.click());
    expect(onPick.mock.calls).toEqual([['#38e0c7']]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('a colour that is not six hex digits opens on the default custom colour', () => {
    render('#abc', vi.fn());
    act(() => swatch().click());
    expect(colourText()).toBe('#38E0C7');
  });

  it('three quick moves preview each colour and pick once, 200 ms after the last', () => {
    const onPick = vi.fn();
    render('#ff0000', onPick);
    act(() => swatch().click());
    slide('Оттенок', 120);
    expect(accent()).toBe('#00ff00');
    act(() => vi.advanceTimersByTime(100));
    slide('Оттенок', 240);
    expect(accent()).toBe('#0000ff');
    act(() => vi.advanceTimersByTime(100));
    slide('Яркость', 100);
    expect(accent()).toBe('#ffffff');
    act(() => vi.advanceTimersByTime(PICK_DELAY_MS - 1));
    expect(onPick).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onPick.mock.calls).toEqual([['#ffffff']]);
  });

  it('a click outside the dialog cancels the pending pick and picks the colour shown once', () => {
    const onPick = vi.fn();
    render('#ff0000', onPick);
    act(() => swatch().click());
    slide('Насыщенность', 0);
    act(() =>
      document
        .querySelector('[data-testid="color-overlay"]')!
        .dispatchEvent(new MouseEvent('mousedown', { bubbles: true })),
    );
    act(() => vi.advanceTimersByTime(PICK_DELAY_MS * 2));
    expect(onPick.mock.calls).toEqual([['#808080']]);
    // a press inside the dialog does not close it
    act(() => swatch().click());
    act(() =>
      document
        .querySelector('[role="dialog"]')!
        .dispatchEvent(new MouseEvent('mousedown', { bubbles: true })),
    );
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it('the pending pick is dropped when the swatch goes away', () => {
    const onPick = vi.fn();
    render('#ff0000', onPick);
    act(() => swatch().click());
    slide('Оттенок', 60);
    view.render(<div />);
    act(() => vi.advanceTimersByTime(PICK_DELAY_MS * 2));
    expect(onPick).not.toHaveBeenCalled();
  });

  it('the swatch shows the colour only while the custom theme is active', () => {
    render('#123456', vi.fn(), true);
    expect(swatch().style.background).toBe('rgb(18, 52, 86)');
    expect(swatch().style.transform).toBe('scale(1.08)');
    render('#123456', vi.fn(), false);
    expect(swatch().style.background).toContain('conic-gradient');
    expect(swatch().querySelector('svg')).not.toBeNull();
  });
});
