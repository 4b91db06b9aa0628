// Reads one service log line, JSON or plain text, into time, level and message.

export const LOG_LEVELS = ['debug', 'info', 'warn', 'error'] as const;
export type LogLevel = (typeof LOG_LEVELS)[number];

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  message: string;
}

const TIME_FIRST_LINE = /^(\d{2}:\d{2}:\d{2})\s+(\w+):\s+(.*)$/;
const DATED_LINE = /^(\d{4}-\d{2}-\d{2}\s+\d{2}:\d{2}:\d{2})\S*\s+(\w+)\s+(.*)$/;
const LEADING_DATE = /^\d{4}-\d{2}-\d{2}\s+/;
const TRAILING_FRACTION = /\.\d+$/;

/** Only the four level names count, exactly as written; anything else is info. */
export function toLevel(value: unknown): LogLevel {
  return LOG_LEVELS.find((level) => level === value) ?? 'info';
}

function parseJsonLine(line: string): LogEntry | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  const timestamp =
    typeof record.timestamp === 'string'
      ? record.timestamp.replace(LEADING_DATE, '').replace(TRAILING_FRACTION, '')
      : '';
  const message = typeof record.message === 'string' && record.message !== '' ? record.message : line;
  return { timestamp, level: toLevel(record.level), message };
}

export function parseLogLine(line: string): LogEntry {
  if (line.startsWith('{')) {
    const entry = parseJsonLine(line);
    if (entry) return entry;
  }
  const timeFirst = TIME_FIRST_LINE.exec(line);
  if (timeFirst) return { timestamp: timeFirst[1], level: toLevel(timeFirst[2]), message: timeFirst[3] };
  const dated = DATED_LINE.exec(line);
  if (dated) return { timestamp: dated[1], level: toLevel(dated[2]), message: dated[3] };
  return { timestamp: '', level: 'info', message: line };
}

/** Every line that holds more than white space, parsed, in file order. */
export function parseLogLines(lines: readonly unknown[]): LogEntry[] {
  return lines
    .map((line) => String(line))
    .filter((line) => line.trim() !== '')
    .map(parseLogLine);
}

/** Whether an entry passes the level chips and the search text (messages only, any case). */
export function entryShown(entry: LogEntry, enabled: ReadonlySet<LogLevel>, search: string): boolean {
  if (!enabled.has(entry.level)) return false;
  return search === '' || entry.message.toLowerCase().includes(search.toLowerCase());
}
