import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen, type ReleaseListener } from '../../lib/bridge';
import { errorText } from '../../lib/format';
import {
  applyPairingEvent,
  applyStartAnswer,
  pairingEventNames,
  type CardState,
  type PairingEventName,
  type PairingStartResult,
} from './machine';

// One placement of the card. Every wait ends with a look at `removed`, so answers that come
// after the card has gone change nothing and start nothing.
interface Placement {
  removed: boolean;
  releases: ReleaseListener[];
}

export interface PairingRun {
  state: CardState;
  // null while the firewall check has not answered.
  firewallRuleExists: boolean | null;
  retry: () => void;
  cancel: () => void;
}

function releaseQuietly(release: ReleaseListener): void {
  try {
    release();
  } catch {
    // A failed release leaves nothing for the card to do.
  }
}

export function usePairingRun(
  onComplete: (tokenMasked: string, userId: string) => void,
  onCancel: () => void,
): PairingRun {
  const [state, setState] = useState<CardState>({ kind: 'starting' });
  const [firewallRuleExists, setFirewallRuleExists] = useState<boolean | null>(null);
  // The rendered state lags behind; transitions are decided on the latest one.
  const current = useRef<CardState>(state);
  const completed = useRef(false);
  const placement = useRef<Placement | null>(null);
  const hostCallbacks = useRef({ onComplete, onCancel });
  hostCallbacks.current = { onComplete, onCancel };

  const moveTo = useCallback((next: CardState) => {
    current.current = next;
    setState(next);
  }, []);

  const checkFirewall = useCallback((live: Placement) => {
    invoke<boolean>('check_firewall_rule').then(
      (exists) => !live.removed && setFirewallRuleExists(exists !== false),
      () => !live.removed && setFirewallRuleExists(true),
    );
  }, []);

  const startRun = useCallback(
    async (live: Placement) => {
      try {
        const answer = await invoke<PairingStartResult>('start_pairing');
        if (!live.removed) moveTo(applyStartAnswer(current.current, answer));
      } catch (failure) {
        if (!live.removed) moveTo({ kind: 'error', message: errorText(failure) });
      }
    },
    [moveTo],
  );

  const onEvent = useCallback(
    (live: Placement, name: PairingEventName, payload: unknown) => {
      if (live.removed) return;
      const step = applyPairingEvent(current.current, name, payload, completed.current);
      if (step.state !== current.current) moveTo(step.state);
      if (step.completed && step.state.kind === 'complete') {
        completed.current = true;
        hostCallbacks.current.onComplete(step.state.tokenMasked, String(step.state.userId));
      }
    },
    [moveTo],
  );

  useEffect(() => {
    const live: Placement = { removed: false, releases: [] };
    placement.current = live;

    const open = async () => {
      for (const name of pairingEventNames) {
        const release = await listen(name, (message) => onEvent(live, name, message.payload));
        if (live.removed) {
          releaseQuietly(release);
          return;
        }
        live.releases.push(release);
      }
      checkFirewall(live);
      try {
        const status = await invoke<{ state?: string }>('get_pairing_status');
        // A session left over from an earlier card, completed ones included, blocks a new start.
        if (status?.state !== 'idle' && !live.removed) {
          await invoke('cancel_pairing').catch(() => undefined);
        }
      } catch {
        // Without a status the start is tried anyway; a live session makes it refuse visibly.
      }
      if (live.removed) return;
      await startRun(live);
    };
    open().catch((failure) => {
      if (!live.removed) moveTo({ kind: 'error', message: errorText(failure) });
    });

    return () => {
      live.removed = true;
      live.releases.splice(0).forEach(releaseQuietly);
      // After the user id the backend still has to write `.env` and start the service; a
      // cancel now could stop that. A completed session is ended by the next card's opening.
      if (current.current.kind !== 'complete') {
        invoke('cancel_pairing').catch(() => undefined);
      }
    };
  }, [checkFirewall, moveTo, onEvent, startRun]);

  const retry = useCallback(() => {
    const live = placement.current;
    if (!live || live.removed) return;
    completed.current = false;
    moveTo({ kind: 'starting' });
    void (async () => {
      await invoke('cancel_pairing').catch(() => undefined);
      if (live.removed) return;
      checkFirewall(live);
      await startRun(live);
    })();
  }, [checkFirewall, moveTo, startRun]);

  const cancel = useCallback(() => {
    const live = placement.current;
    if (!live || live.removed) return;
    void (async () => {
      await invoke('cancel_pairing').catch(() => undefined);
      if (!live.removed) hostCallbacks.current.onCancel();
    })();
  }, []);

  return { state, firewallRuleExists, retry, cancel };
}
