import { describe, expect, it } from 'vitest';
import { applyDownloadEvent, formatSize, percentage, progressLine, stepState } from './update';

describe('download display', () => {
  it.each([
    [0, '0 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_242_880, '5.0 MB'],
  ])('%i bytes -> %s', (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });

  it.each([
    [5_242_880, 10_485_760, 50],
    [1, 3, 33],
    [2, 3, 67],
    [500, 0, 0],
    [150, 100, 150],
  ])('%i of %i -> %i%%', (downloaded, total, percent) => {
    expect(percentage({ downloaded, total })).toBe(percent);
  });

  it('writes the sub line as sizes and percentage', () => {
    expect(progressLine({ downloaded: 5_242_880, total: 10_485_760 })).toBe('5.0 MB / 10.0 MB (50%)');
    expect(progressLine({ downloaded: 2048, total: 0 })).toBe('2 KB / 0 KB (0%)');
  });
});

describe('download channel messages', () => {
  it('starts at 0 of the announced size, sums chunks and finishes', () => {
    let progress = { downloaded: 0, total: 0 };
    for (const message of [
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 300 } },
      { event: 'Progress', data: { chunkLength: 200 } },
    ]) {
      const next = applyDownloadEvent(progress, message);
      if (next === 'finished') throw new Error('finished early');
      progress = next;
    }
    expect(progress).toEqual({ downloaded: 500, total: 1000 });
    expect(applyDownloadEvent(progress, { event: 'Finished' })).toBe('finished');
  });

  it('treats a missing size as 0 and ignores unknown messages', () => {
    expect(applyDownloadEvent({ downloaded: 0, total: 9 }, { event: 'Started', data: {} })).toEqual({ downloaded: 0, total: 0 });
    expect(applyDownloadEvent({ downloaded: 4, total: 9 }, { event: 'Mystery' })).toEqual({ downloaded: 4, total: 9 });
  });
});

describe('install steps', () => {
  it.each([
    [1, ['active', 'pending', 'pending']],
    [2, ['done', 'active', 'pending']],
    [3, ['done', 'done', 'active']],
  ])('at install step %i', (installStep, states) => {
    expect([1, 2, 3].map((n) => stepState(n, installStep))).toEqual(states);
  });
});
