import { describe, expect, it } from 'vitest';
import { busyCaption } from './captions';

describe('busyCaption', () => {
  it.each([
    [0, 'Starting Tessivane service… (0s)'],
    [1, 'Starting Tessivane service… (1s)'],
    [2, 'Loading configuration… (2s)'],
    [3, 'Loading configuration… (3s)'],
    [4, 'Connecting to Telegram… (4s)'],
    [5, 'Connecting to Telegram… (5s)'],
    [6, 'Almost ready… (6s)'],
    [95, 'Almost ready… (95s)'],
  ])('after %i s reads %s', (elapsed, caption) => {
    expect(busyCaption(elapsed)).toBe(caption);
  });
});
