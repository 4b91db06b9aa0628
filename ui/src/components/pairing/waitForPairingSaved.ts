import { invoke } from '../../lib/bridge';

// The pairing reports the user id before it has written the Telegram keys into `.env` and
// restarted the service; its status turns "complete" only after both. Whoever reads or rewrites
// `.env` right after a completion waits for that, so it neither reads the old file nor races the
// pairing's own write. A failed write leaves the status waiting for ever, so the wait is bounded
// by more than the service's own start limit.
const POLL_MS = 250;
const LIMIT_MS = 20_000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitForPairingSaved(keepWaiting: () => boolean = () => true): Promise<void> {
  const deadline = Date.now() + LIMIT_MS;
  while (keepWaiting() && Date.now() < deadline) {
    try {
      const status = await invoke<{ state?: string }>('get_pairing_status');
      if (status?.state !== 'waiting_for_user') return;
    } catch {
      return;
    }
    await sleep(POLL_MS);
  }
}
