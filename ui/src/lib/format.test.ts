import { describe, expect, it } from 'vitest';
import { formatUptime, maskTokenForDisplay } from './format';

describe('formatUptime', () => {
  it.each([
    [null, '--'],
    [0, '0s'],
    [59, '59s'],
    [60, '1m 0s'],
    [61, '1m 1s'],
    [3600, '1h 0m 0s'],
    [3661, '1h 1m 1s'],
    [90061, '25h 1m 1s'],
  ])('%s seconds -> %s', (seconds, shown) => {
    expect(formatUptime(seconds)).toBe(shown);
  });
});

describe('maskTokenForDisplay', () => {
  it.each([
    ['', '****'],
    ['abcdef', '****'],
    ['abcdefg', 'abc***efg'],
    ['123456789:AAHxyz-secret', '123***ret'],
  ])('%j -> %j', (text, shown) => {
    expect(maskTokenForDisplay(text)).toBe(shown);
  });
});
