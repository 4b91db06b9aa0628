// Turns service log lines into the few messages worth showing on the dashboard.

export interface ActivityEntry {
  time: string;
  level: string;
  message: string;
}

export const activityNoiseMessages: readonly string[] = [
  'Bridge request resolved',
  'Bridge request received',
  'CLI path resolved',
  'Resolved .cmd wrapper → direct node invocation',
  'BridgeFactory: persistent bridge registered',
  'Approval mode changed',
];

const TIME_FIRST_LINE = /^(\d{2}:\d{2}:\d{2})\s+(\w+):\s+(.*)$/;
const DATED_LINE = /^(\d{4}-\d{2}-\d{2}\s+)?(\d{2}:\d{2}:\d{2})\S*\s+(\w+)\s+(.*)$/;

const isNoise = (message: string) => activityNoiseMessages.includes(message);

// Odd member types must not break the view: only text levels count, numbers are shown as text.
function jsonLevel(value: unknown): string {
  return typeof value === 'string' && value !== '' ? value : 'info';
}

function jsonMessage(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return value === 0 || Number.isNaN(value) ? '' : String(value);
  if (value === null || value === undefined || value === false) return '';
  return JSON.stringify(value);
}

/** The clock time of a JSON timestamp, '' when it has none, or null when the line must be read as plain text. */
function jsonTime(value: unknown): string | null {
  if (value === undefined || value === null || value === false || value === 0 || value === '') return '';
  if (typeof value !== 'string') return null;
  const space = value.indexOf(' ');
  if (space < 0) return '';
  return value.slice(space + 1).split(' ')[0].slice(0, 8);
}

type JsonParse = { entry: ActivityEntry | null } | 'not-json';

function parseJsonLine(line: string): JsonParse {
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    return 'not-json';
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return 'not-json';
  const record = parsed as Record<string, unknown>;
  const message = jsonMessage(record.message);
  if (isNoise(message)) return { entry: null };
  const time = jsonTime(record.timestamp);
  if (time === null) return 'not-json';
  return { entry: { time, level: jsonLevel(record.level), message } };
}

/** One log line as an activity entry, or null for a line that is never shown. */
export function parseActivityLine(line: string): ActivityEntry | null {
  if (line.startsWith('{')) {
    const result = parseJsonLine(line);
    if (result !== 'not-json') return result.entry;
  }
  const timeFirst = TIME_FIRST_LINE.exec(line);
  if (timeFirst) {
    if (isNoise(timeFirst[3])) return null;
    return { time: timeFirst[1], level: timeFirst[2], message: timeFirst[3] };
  }
  const dated = DATED_LINE.exec(line);
  if (dated) return { time: dated[2], level: dated[3], message: dated[4] };
  return { time: '', level: 'info', message: line };
}

/** The last five shown entries of a log tail, oldest first. */
export function activityFromLines(lines: readonly string[]): ActivityEntry[] {
  const entries: ActivityEntry[] = [];
  for (const line of lines) {
    const entry = parseActivityLine(String(line));
    if (entry) entries.push(entry);
  }
  return entries.slice(-5);
}
