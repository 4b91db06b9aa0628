export const SLOW_POLL_MS = 5000;
export const FAST_POLL_MS = 500;

export function pollDelay(now: number, fastPollUntil: number): number {
  return now < fastPollUntil ? FAST_POLL_MS : SLOW_POLL_MS;
}

/**
 * Runs `refresh` at once, then again after each delay. Each delay counts from the end of the
 * previous timed refresh, so timed refreshes never overlap, and a new fast-poll deadline takes
 * effect from the next scheduling. Answers the function that stops the loop.
 */
export function startPolling(refresh: () => Promise<unknown>, fastPollUntil: () => number): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const schedule = () => {
    if (stopped) return;
    timer = setTimeout(tick, pollDelay(Date.now(), fastPollUntil()));
  };
  const tick = async () => {
    timer = undefined;
    try {
      await refresh();
    } catch {
      // A failed poll shows nothing; the next one comes at the usual rate.
    }
    schedule();
  };

  refresh().catch(() => undefined);
  schedule();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}
