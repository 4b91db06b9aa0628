import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { DiagnosticsView } from './DiagnosticsView';

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('DiagnosticsView', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('counts elapsed seconds while a run is under way', async () => {
    installFakeBridge({
      refresh_health_checks: () => new Promise(() => undefined),
    });
    render(<DiagnosticsView />);
    await flush();
    expect(screen.getByText('Running first health check…')).toBeTruthy();
    expect(screen.getByText('(0s elapsed)', { exact: false })).toBeTruthy();
    await flush(3000);
    expect(screen.getByText('(3s elapsed)', { exact: false })).toBeTruthy();
  });

  it('shows a report with odd member types without breaking', async () => {
    const odd = {
      overallStatus: 'meh',
      summary: 'lots',
      version: { major: 1 },
      timestamp: [2025],
      totalDurationMs: null,
      checks: [
        { id: 'a', name: { deep: true }, status: 'pass', message: 12, suggestedFix: ['x'], durationMs: 'fast' },
        'not a check',
        null,
      ],
    };
    installFakeBridge({
      refresh_health_checks: () => JSON.stringify(odd),
      get_crash_report: () => JSON.stringify({ timestamp: 5, error: { code: '', message: 'Boom', suggestedFix: '' } }),
      get_service_status: () => ({ running: true, version: null }),
    });
    render(<DiagnosticsView />);
    await flush();
    expect(screen.getByText('Health Check Details')).toBeTruthy();
    expect(screen.getByText('{"deep":true}')).toBeTruthy();
    expect(screen.getByText('Boom')).toBeTruthy();
    expect(screen.queryByText('Error Code')).toBeNull();
    expect(screen.getAllByText('0')).toHaveLength(3);
  });

  it('shows the fallback report with the running service version and no details card when checks are empty', async () => {
    installFakeBridge({
      refresh_health_checks: () => {
        throw 'Service returned HTTP 503 Service Unavailable';
      },
      run_health_checks: () =>
        JSON.stringify({ overallStatus: 'warn', summary: { pass: 3, fail: 1 }, version: '1.0', checks: [], totalDurationMs: 12 }),
      get_crash_report: () => 'null',
      get_service_status: () => ({ running: true, version: '1.1' }),
    });
    render(<DiagnosticsView />);
    await flush();
    expect(screen.getByText('WARN')).toBeTruthy();
    expect(screen.getByText('1.1')).toBeTruthy();
    expect(screen.getByText('12ms')).toBeTruthy();
    expect(screen.queryByText('Health Check Details')).toBeNull();
    expect(screen.getByText('No crash reports found.')).toBeTruthy();
  });
});
