import { describe, expect, it } from 'vitest';
import { activityFromLines, parseActivityLine } from './activity';

const entry = (time: string, level: string, message: string) => ({ time, level, message });

describe('parseActivityLine', () => {
  it.each([
    ['JSON line', '{"level":"warn","message":"Disk low","timestamp":"2025-01-02 10:11:12.345"}', entry('10:11:12', 'warn', 'Disk low')],
    ['JSON timestamp without a space', '{"level":"info","message":"Up","timestamp":"2025-01-02T10:11:12Z"}', entry('', 'info', 'Up')],
    ['JSON without level or message', '{"timestamp":null}', entry('', 'info', '')],
    ['JSON timestamp 0 or false', '{"message":"m","timestamp":0}', entry('', 'info', 'm')],
    ['JSON numeric timestamp falls through to a whole line', '{"message":"m","timestamp":1700000000}', entry('', 'info', '{"message":"m","timestamp":1700000000}')],
    ['JSON object timestamp falls through', '{"message":"m","timestamp":{"s":1}}', entry('', 'info', '{"message":"m","timestamp":{"s":1}}')],
    ['JSON true timestamp falls through', '{"message":"m","timestamp":true}', entry('', 'info', '{"message":"m","timestamp":true}')],
    ['JSON array timestamp does not break', '{"message":"m","timestamp":[1]}', entry('', 'info', '{"message":"m","timestamp":[1]}')],
    ['JSON numeric level and message', '{"level":3,"message":42}', entry('', 'info', '42')],
    ['JSON object message', '{"message":{"a":1}}', entry('', 'info', '{"a":1}')],
    ['broken JSON', '{broken', entry('', 'info', '{broken')],
    ['time-first line', '10:11:12 warn: disk almost full', entry('10:11:12', 'warn', 'disk almost full')],
    ['time-first line keeps the level as written', '10:11:12 INFO: started', entry('10:11:12', 'INFO', 'started')],
    ['dated line', '2025-01-02 10:11:12.345Z error connection lost', entry('10:11:12', 'error', 'connection lost')],
    ['dated line without date', '10:11:12 warning slow hook', entry('10:11:12', 'warning', 'slow hook')],
    ['dated line with a noise message is shown', '2025-01-02 10:11:12 info Bridge request received', entry('10:11:12', 'info', 'Bridge request received')],
    ['blank line', '', entry('', 'info', '')],
    ['anything else', 'plain words', entry('', 'info', 'plain words')],
  ])('%s', (_name, line, expected) => {
    expect(parseActivityLine(line)).toEqual(expected);
  });

  it.each([
    ['JSON noise', '{"level":"info","message":"Approval mode changed","timestamp":"2025-01-02 10:11:12"}'],
    ['JSON noise with a numeric timestamp', '{"message":"CLI path resolved","timestamp":5}'],
    ['time-first noise', '10:11:12 info: Bridge request received'],
    ['noise with an arrow', '10:11:12 debug: Resolved .cmd wrapper → direct node invocation'],
  ])('hides %s', (_name, line) => {
    expect(parseActivityLine(line)).toBeNull();
  });

  it('compares noise messages whole and case-sensitively', () => {
    expect(parseActivityLine('10:11:12 info: bridge request received')).not.toBeNull();
    expect(parseActivityLine('10:11:12 info: Bridge request received!')).not.toBeNull();
  });
});

describe('activity list', () => {
  it('keeps the last five shown entries in log order', () => {
    const lines = Array.from({ length: 8 }, (_, i) => `10:00:0${i} info: message ${i}`);
    lines.splice(6, 0, '10:00:09 info: CLI path resolved');
    expect(activityFromLines(lines).map((e) => e.message)).toEqual([
      'message 3',
      'message 4',
      'message 5',
      'message 6',
      'message 7',
    ]);
  });

  it('is empty when every line is noise', () => {
    expect(activityFromLines(Array(20).fill('{"message":"Bridge request resolved"}'))).toEqual([]);
  });
});
