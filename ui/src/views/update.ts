// Pure parts of the update box: progress arithmetic and display, and the install-step timeline.

export type UpdatePhase =
  | 'idle'
  | 'checking'
  | 'upToDate'
  | 'available'
  | 'downloading'
  | 'installing'
  | 'done'
  | 'error';

export interface Progress {
  downloaded: number;
  total: number;
}

export interface DownloadEvent {
  event?: unknown;
  data?: { contentLength?: unknown; chunkLength?: unknown } | null;
}

const MEBIBYTE = 1_048_576;

/** Below a mebibyte in whole KB, from there on in MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < MEBIBYTE) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / MEBIBYTE).toFixed(1)} MB`;
}

/** Whole percent of the announced size; 0 while the size is unknown, and never capped. */
export function percentage({ downloaded, total }: Progress): number {
  return total > 0 ? Math.round((downloaded / total) * 100) : 0;
}

export function progressLine(progress: Progress): string {
  return `${formatSize(progress.downloaded)} / ${formatSize(progress.total)} (${percentage(progress)}%)`;
}

const byteCount = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

/** The download's progress after one channel message; 'finished' when the download is complete. */
export function applyDownloadEvent(progress: Progress, message: DownloadEvent): Progress | 'finished' {
  switch (message?.event) {
    case 'Started':
      return { downloaded: 0, total: byteCount(message.data?.contentLength) };
    case 'Progress':
      return { ...progress, downloaded: progress.downloaded + byteCount(message.data?.chunkLength) };
    case 'Finished':
      return 'finished';
    default:
      return progress;
  }
}

export const INSTALL_STEPS = ['Stopping service', 'Replacing binaries', 'Restarting service'] as const;
/** Milliseconds after entering "installing" at which the step becomes 2, then 3, then the phase "done". */
export const INSTALL_STEP_TIMES = [3000, 6000, 9000] as const;
export const UP_TO_DATE_MS = 5000;
export const DONE_MS = 8000;

export type StepState = 'done' | 'active' | 'pending';

export function stepState(stepNumber: number, installStep: number): StepState {
  if (installStep >= stepNumber + 1) return 'done';
  if (installStep === stepNumber) return 'active';
  return 'pending';
}
