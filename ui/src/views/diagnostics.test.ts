import { describe, expect, it } from 'vitest';
import { CORRUPTED_REPORT_TEXT, formatDate, isHealthReport, runDiagnostics, type Invoke } from './diagnostics';

const report = (extra: Record<string, unknown> = {}) => ({
  overallStatus: 'pass',
  summary: { pass: 2, warn: 0, fail: 0 },
  version: '1.0.0',
  timestamp: '2025-01-02T10:11:12Z',
  totalDurationMs: 40,
  checks: [],
  ...extra,
});

type Answer = unknown | (() => unknown);

/** A command table where a function answer is called (it may throw to reject). */
function fakeInvoke(answers: Record<string, Answer>): Invoke & { called: string[] } {
  const called: string[] = [];
  const fn = async (cmd: string) => {
    called.push(cmd);
    if (!(cmd in answers)) throw `Command ${cmd} not found`;
    const answer = answers[cmd];
    return typeof answer === 'function' ? (answer as () => unknown)() : answer;
  };
  return Object.assign(fn, { called });
}

const refused = () => {
  throw 'Service not running or diagnostics endpoint unavailable';
};

describe('report test', () => {
  it.each([
    [report(), true],
    [report({ checks: [], summary: {} }), true],
    [report({ checks: null }), false],
    [report({ summary: 0 }), false],
    [report({ summary: '' }), false],
    [report({ checks: false }), false],
    [{ summary: {} }, false],
    [[1, 2], false],
    ['text', false],
    [null, false],
  ])('%j -> %s', (value, expected) => {
    expect(isHealthReport(value)).toBe(expected);
  });
});

describe('diagnostics run', () => {
  it('uses a fresh report without reading the stored file', async () => {
    const invoke = fakeInvoke({
      refresh_health_checks: JSON.stringify(report({ version: '1.1.0' })),
      get_crash_report: 'null',
      get_service_status: { running: true, version: '1.1.0' },
    });
    const outcome = await runDiagnostics(invoke);
    expect(invoke.called).not.toContain('run_health_checks');
    expect(invoke.called[0]).toBe('refresh_health_checks');
    expect(outcome).toMatchObject({ report: { version: '1.1.0' }, serviceVersion: '1.1.0', crash: null, error: null });
  });

  it.each([
    ['refused', refused],
    ['not JSON', '<html>502</html>'],
    ['not a report', '{"status":"ok"}'],
  ])('falls back to the stored file when the fresh request is %s', async (_name, fresh) => {
    const invoke = fakeInvoke({
      refresh_health_checks: fresh,
      run_health_checks: JSON.stringify(report()),
      get_crash_report: 'null',
      get_service_status: { running: true, version: '1.1.0' },
    });
    const outcome = await runDiagnostics(invoke);
    expect(outcome.report).toMatchObject({ version: '1.0.0' });
    // The running service's version wins over the stored report's.
    expect(outcome.serviceVersion).toBe('1.1.0');
    expect(outcome.error).toBeNull();
  });

  it('removes the report when no file exists and keeps it when the file is corrupted', async () => {
    const base = { refresh_health_checks: refused, get_crash_report: 'null', get_service_status: { running: false } };
    expect(await runDiagnostics(fakeInvoke({ ...base, run_health_checks: 'null' }))).toMatchObject({
      report: null,
      error: null,
      serviceVersion: null,
    });
    const corrupted = await runDiagnostics(fakeInvoke({ ...base, run_health_checks: '{"checks": [' }));
    expect(corrupted.report).toBeUndefined();
    expect(corrupted.error).toBe(CORRUPTED_REPORT_TEXT);
    const wrongShape = await runDiagnostics(fakeInvoke({ ...base, run_health_checks: '[1,2,3]' }));
    expect(wrongShape.error).toBe(CORRUPTED_REPORT_TEXT);
  });

  it('applies nothing, not even a fresh report, when the crash reader fails', async () => {
    const outcome = await runDiagnostics(
      fakeInvoke({
        refresh_health_checks: JSON.stringify(report()),
        get_crash_report: () => {
          throw 'Failed to read diagnostics directory';
        },
        get_service_status: { running: true, version: '2.0.0' },
      }),
    );
    expect(outcome).toEqual({ serviceVersion: null, error: 'Failed to read diagnostics directory' });
  });

  it('shows the stored reader failure as it is', async () => {
    const outcome = await runDiagnostics(
      fakeInvoke({
        refresh_health_checks: refused,
        run_health_checks: () => {
          throw 'APPDATA not set';
        },
        get_crash_report: 'null',
        get_service_status: { running: false },
      }),
    );
    expect(outcome.error).toBe('APPDATA not set');
    expect(outcome.report).toBeUndefined();
  });

  it('keeps the crash report when its text is not JSON or not an object, and ignores a failed status', async () => {
    const base = { refresh_health_checks: refused, run_health_checks: 'null', get_service_status: refused };
    expect((await runDiagnostics(fakeInvoke({ ...base, get_crash_report: 'garbage' }))).crash).toBeUndefined();
    expect((await runDiagnostics(fakeInvoke({ ...base, get_crash_report: '42' }))).crash).toBeUndefined();
    const crash = await runDiagnostics(fakeInvoke({ ...base, get_crash_report: '{"version":"1.0.0"}' }));
    expect(crash).toMatchObject({ crash: { version: '1.0.0' }, serviceVersion: null, error: null });
  });
});

describe('date formatting', () => {
  it('formats dates in the locale and shows the engine text for an invalid one', () => {
    expect(formatDate('2025-01-02T10:11:12Z')).toBe(new Date('2025-01-02T10:11:12Z').toLocaleString());
    expect(formatDate(0)).toBe(new Date(0).toLocaleString());
    expect(formatDate('not a date')).toBe('Invalid Date');
    expect(formatDate({ odd: true })).toBe('Invalid Date');
  });
});
