import { describe, expect, it } from 'vitest';
import { initialStatus, mergeStatus, stoppedStatus, type ServiceStatus } from './status';

const running: ServiceStatus = {
  running: true,
  pid: 4242,
  uptime_secs: 12,
  version: '1.4.0',
  sessions_today: 3,
  commits_reviewed: 1,
  hooks_triggered: 9,
};

describe('status merging', () => {
  it('takes every field of the answer, nulls included, but keeps a known version over a null one', () => {
    const merged = mergeStatus(running, { ...running, uptime_secs: null, sessions_today: null, version: null });
    expect(merged).toEqual({ ...running, uptime_secs: null, sessions_today: null, version: '1.4.0' });
  });

  it('keeps the version when the answer lacks the key and replaces it when the answer has one', () => {
    expect(mergeStatus(running, { running: true, pid: 7 }).version).toBe('1.4.0');
    expect(mergeStatus(running, { ...running, version: '1.5.0' }).version).toBe('1.5.0');
  });

  it('fills missing fields of an answer with null', () => {
    expect(mergeStatus(initialStatus, { running: true, pid: 5, uptime_secs: 0 })).toEqual({
      ...initialStatus,
      running: true,
      pid: 5,
      uptime_secs: 0,
    });
  });

  it('the stopped record forgets everything but the version', () => {
    expect(stoppedStatus(running)).toEqual({ ...initialStatus, version: '1.4.0' });
  });
});
