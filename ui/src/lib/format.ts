/** "1h 1m 1s", "1m 1s" or "59s"; hours keep counting past a day. Null shows as "--". */
export function formatUptime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return '--';
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const secs = seconds % 60;
  if (hours > 0) return `${hours}h ${minutes}m ${secs}s`;
  if (minutes > 0) return `${minutes}m ${secs}s`;
  return `${secs}s`;
}

/** Hides a secret for display: short texts entirely, longer ones all but three characters at each end. */
export function maskTokenForDisplay(text: string): string {
  if (text.length <= 6) return '****';
  return `${text.slice(0, 3)}***${text.slice(-3)}`;
}

/** Turns any failure into the text shown to the user, unchanged where it already is text. */
export function errorText(failure: unknown): string {
  return String(failure);
}

/** A failure's message when it is an error object, else the failure as text. */
export function errorMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
