import { describe, expect, it } from 'vitest';
import { entryShown, LOG_LEVELS, parseLogLine, parseLogLines, type LogEntry, type LogLevel } from './logLine';

const entry = (timestamp: string, level: LogLevel, message: string): LogEntry => ({ timestamp, level, message });

describe('log-line parser', () => {
  it.each([
    ['time-first', '12:34:56 warn: disk almost full', entry('12:34:56', 'warn', 'disk almost full')],
    ['time-first, level in capitals', '12:34:56 WARN: disk almost full', entry('12:34:56', 'info', 'disk almost full')],
    ['dated keeps the date', '2025-01-02 12:34:56.789 error connection lost', entry('2025-01-02 12:34:56', 'error', 'connection lost')],
    ['dated with an unknown level', '2025-01-02 12:34:56 Error boom', entry('2025-01-02 12:34:56', 'info', 'boom')],
    ['JSON drops date and fraction', '{"level":"debug","message":"tick","timestamp":"2025-01-02 12:34:56.789"}', entry('12:34:56', 'debug', 'tick')],
    ['JSON ISO timestamp stays', '{"level":"error","message":"x","timestamp":"2025-01-02T12:34:56.789Z"}', entry('2025-01-02T12:34:56.789Z', 'error', 'x')],
    ['JSON without message', '{"level":"warn"}', entry('', 'warn', '{"level":"warn"}')],
    ['JSON with empty message and odd level', '{"level":"warning","message":""}', entry('', 'info', '{"level":"warning","message":""}')],
    ['JSON with wrong member kinds', '{"level":5,"message":7,"timestamp":12}', entry('', 'info', '{"level":5,"message":7,"timestamp":12}')],
    ['broken JSON', '{broken', entry('', 'info', '{broken')],
    ['plain text', 'service ready', entry('', 'info', 'service ready')],
  ])('%s', (_name, line, expected) => {
    expect(parseLogLine(line)).toEqual(expected);
  });

  it('drops blank and white-space-only lines but keeps the order', () => {
    expect(parseLogLines(['a', '', '   ', '\t', 'b']).map((e) => e.message)).toEqual(['a', 'b']);
  });
});

describe('log filter', () => {
  const all = new Set<LogLevel>(LOG_LEVELS);
  const error = entry('', 'error', 'Connection lost');

  it('searches messages in any case but not levels or times', () => {
    expect(entryShown(entry('', 'info', 'an err here'), all, 'ERR')).toBe(true);
    expect(entryShown(entry('', 'info', 'ERROR in caps'), all, 'err')).toBe(true);
    expect(entryShown(error, all, 'err')).toBe(false);
    expect(entryShown(entry('12:00:00', 'info', 'x'), all, '12')).toBe(false);
  });

  it('hides entries whose level chip is off', () => {
    expect(entryShown(error, new Set<LogLevel>(['info']), '')).toBe(false);
    expect(entryShown(error, new Set<LogLevel>(), '')).toBe(false);
    expect(entryShown(error, all, '')).toBe(true);
  });
});
