export interface ServiceStatus {
  running: boolean;
  pid: number | null;
  uptime_secs: number | null;
  version: string | null;
  sessions_today: number | null;
  commits_reviewed: number | null;
  hooks_triggered: number | null;
}

export const initialStatus: ServiceStatus = {
  running: false,
  pid: null,
  uptime_secs: null,
  version: null,
  sessions_today: null,
  commits_reviewed: null,
  hooks_triggered: null,
};

function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

/** A received status replaces the record, except that an unknown version keeps the previous one. */
export function mergeStatus(previous: ServiceStatus, received: Partial<ServiceStatus>): ServiceStatus {
  return {
    running: received.running === true,
    pid: orNull(received.pid),
    uptime_secs: orNull(received.uptime_secs),
    version: received.version ?? previous.version,
    sessions_today: orNull(received.sessions_today),
    commits_reviewed: orNull(received.commits_reviewed),
    hooks_triggered: orNull(received.hooks_triggered),
  };
}

/** What the UI shows right after a stop or kill: nothing known but the last version. */
export function stoppedStatus(previous: ServiceStatus): ServiceStatus {
  return { ...initialStatus, version: previous.version };
}
