// One diagnostics run: a fresh report from the service when it gives one, else the stored file.
import { errorText } from '../lib/format';

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface HealthCheck {
  id?: unknown;
  name?: unknown;
  status?: unknown;
  message?: unknown;
  suggestedFix?: unknown;
  durationMs?: unknown;
}

export interface HealthReport {
  overallStatus?: unknown;
  summary: unknown;
  version?: unknown;
  timestamp?: unknown;
  totalDurationMs?: unknown;
  checks: unknown;
}

export interface CrashReport {
  timestamp?: unknown;
  version?: unknown;
  platform?: unknown;
  arch?: unknown;
  uptimeSeconds?: unknown;
  error?: unknown;
}

export const CORRUPTED_REPORT_TEXT = 'Health report file is corrupted.';

const absent = (value: unknown) =>
  value === undefined || value === null || value === false || value === 0 || value === '';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A report needs both `checks` and `summary`; empty lists and objects are fine. */
export function isHealthReport(value: unknown): value is HealthReport {
  return isRecord(value) && !absent(value.checks) && !absent(value.summary);
}

type Parsed = { ok: true; value: unknown } | { ok: false };

/** The commands answer JSON texts; an answer that is already a value is taken as it is. */
export function parseAnswer(answer: unknown): Parsed {
  if (typeof answer !== 'string') return { ok: true, value: answer };
  try {
    return { ok: true, value: JSON.parse(answer) };
  } catch {
    return { ok: false };
  }
}

async function freshReport(invoke: Invoke): Promise<HealthReport | null> {
  try {
    const parsed = parseAnswer(await invoke('refresh_health_checks'));
    return parsed.ok && isHealthReport(parsed.value) ? parsed.value : null;
  } catch {
    return null;
  }
}

/** `undefined` leaves the view's current value as it is. */
export interface RunOutcome {
  report?: HealthReport | null;
  crash?: CrashReport | null;
  serviceVersion: string | null;
  error: string | null;
}

function storedReport(answer: unknown): Pick<RunOutcome, 'report' | 'error'> {
  const parsed = parseAnswer(answer);
  if (parsed.ok && parsed.value === null) return { report: null, error: null };
  if (parsed.ok && isHealthReport(parsed.value)) return { report: parsed.value, error: null };
  return { error: CORRUPTED_REPORT_TEXT };
}

function crashReport(answer: unknown): CrashReport | null | undefined {
  const parsed = parseAnswer(answer);
  if (!parsed.ok) return undefined;
  if (parsed.value === null) return null;
  return isRecord(parsed.value) ? parsed.value : undefined;
}

function versionOf(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export async function runDiagnostics(invoke: Invoke): Promise<RunOutcome> {
  const fresh = await freshReport(invoke);
  const [stored, crash, status] = await Promise.allSettled([
    fresh ? Promise.resolve(null) : invoke('run_health_checks'),
    invoke('get_crash_report'),
    invoke('get_service_status'),
  ]);
  if (stored.status === 'rejected') return { serviceVersion: null, error: errorText(stored.reason) };
  if (crash.status === 'rejected') return { serviceVersion: null, error: errorText(crash.reason) };

  const crashChange = crashReport(crash.value);
  if (fresh) return { report: fresh, crash: crashChange, serviceVersion: versionOf(fresh.version), error: null };

  const running = status.status === 'fulfilled' && isRecord(status.value) ? versionOf(status.value.version) : null;
  return { ...storedReport(stored.value), crash: crashChange, serviceVersion: running };
}

/** A report or check status that the view knows, with its colour and label. */
export const STATUS_LOOK: Record<string, { color: string; label: string }> = {
  pass: { color: '#4caf50', label: 'PASS' },
  warn: { color: '#ff9800', label: 'WARN' },
  fail: { color: '#ef5350', label: 'FAIL' },
};

export function statusLook(status: unknown): { color: string; label: string } | undefined {
  return typeof status === 'string' && Object.prototype.hasOwnProperty.call(STATUS_LOOK, status)
    ? STATUS_LOOK[status]
    : undefined;
}

/** Any member as display text: reports come from another program and may hold anything. */
export function shownText(value: unknown, fallback = ''): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (value === null || value === undefined) return fallback;
  return JSON.stringify(value);
}

/** A date-time text or epoch milliseconds in the locale's format; the value itself if that fails. */
export function formatDate(value: unknown): string {
  try {
    const date = typeof value === 'string' || typeof value === 'number' ? new Date(value) : new Date(NaN);
    return date.toLocaleString();
  } catch {
    return shownText(value);
  }
}

export function checksOf(report: HealthReport): HealthCheck[] {
  return Array.isArray(report.checks) ? report.checks.filter(isRecord) : [];
}

export function summaryCount(report: HealthReport, key: 'pass' | 'warn' | 'fail'): string {
  return isRecord(report.summary) ? shownText(report.summary[key], '0') : '0';
}

export function crashError(crash: CrashReport): Record<string, unknown> | null {
  return isRecord(crash.error) ? crash.error : null;
}
