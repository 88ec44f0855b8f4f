import { describe, expect, it } from 'vitest';
import { normalizePlatform } from './device-list';

describe('normalizePlatform', () => {
  it.each([
    ['Android 15', 'android'],
    // Android wins over anything else the text names.
    ['Windows Subsystem for Android', 'android'],
    ['iPhone OS', 'ios'],
    ['iPadOS', 'ios'],
    ['Apple Watch', 'ios'],
    ['MacBook', 'macos'],
    ['macOS 15', 'macos'],
    ['Windows 11', 'windows'],
    ['Linux', 'linux'],
    ['FreeBSD', 'FreeBSD'],
    ['', 'unknown'],
    [undefined, 'unknown'],
  ])('%s → %s', (given, want) => {
    expect(normalizePlatform(given)).toBe(want);
  });
});
