import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from './lib/bridge';
import { errorText } from './lib/format';
import { startPolling } from './lib/poll';
import { initialStatus, mergeStatus, stoppedStatus, type ServiceStatus } from './lib/status';

export const FAST_POLL_WINDOW_MS = 10_000;
export const FORCE_KILL_FAST_POLL_MS = 5_000;
export const FORCE_KILL_OFFER_MS = 50_000;
export const STOP_TIMED_OUT_TEXT =
  'Stop timed out — the service may be genuinely stuck. Try Force Kill as a last resort.';

export interface ServiceControl {
  status: ServiceStatus;
  serviceError: string | null;
  serviceLoading: boolean;
  showForceKill: boolean;
  handleToggle: () => void;
  handleForceKill: () => void;
  /** Polls every 500 ms for the given span from now (from the next scheduling on). */
  pollFastFor: (ms: number) => void;
}

/** The service's status record, its polling, and the start, stop and force-kill actions. */
export function useServiceControl(): ServiceControl {
  const [status, setStatus] = useState<ServiceStatus>(initialStatus);
  const [serviceError, setServiceError] = useState<string | null>(null);
  const [serviceLoading, setServiceLoading] = useState(false);
  const [showForceKill, setShowForceKill] = useState(false);
  // Plain values beside the rendered state: changing them redraws nothing.
  const fastPollUntil = useRef(0);
  const stopFailed = useRef(false);

  const pollFastFor = useCallback((ms: number) => {
    fastPollUntil.current = Date.now() + ms;
  }, []);

  const refreshStatus = useCallback(async () => {
    let answer: ServiceStatus;
    try {
      answer = await invoke<ServiceStatus>('get_service_status');
    } catch {
      return;
    }
    setStatus((previous) => mergeStatus(previous, answer));
    if (!answer.running) {
      setShowForceKill(false);
      if (stopFailed.current) {
        setServiceError(null);
        stopFailed.current = false;
      }
    }
  }, []);

  useEffect(() => startPolling(refreshStatus, () => fastPollUntil.current), [refreshStatus]);

  useEffect(() => {
    let release: (() => void) | null = null;
    let gone = false;
    listen('service-state-changed', () => {
      setServiceError(null);
      setShowForceKill(false);
      setServiceLoading(false);
      stopFailed.current = false;
      pollFastFor(FAST_POLL_WINDOW_MS);
      void refreshStatus();
    })
      .then((releaseFn) => {
        if (gone) releaseFn();
        else release = releaseFn;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      release?.();
    };
  }, [pollFastFor, refreshStatus]);

  const handleStart = useCallback(async () => {
    setServiceError(null);
    setServiceLoading(true);
    setShowForceKill(false);
    try {
      const answer = await invoke<ServiceStatus>('start_service');
      setStatus((previous) => mergeStatus(previous, answer));
      pollFastFor(FAST_POLL_WINDOW_MS);
    } catch (failure) {
      setServiceError(errorText(failure));
    } finally {
      setServiceLoading(false);
    }
  }, [pollFastFor]);

  const handleStop = useCallback(async () => {
    setServiceError(null);
    setServiceLoading(true);
    setShowForceKill(false);
    const offer = setTimeout(() => setShowForceKill(true), FORCE_KILL_OFFER_MS);
    try {
      await invoke('stop_service');
      setStatus(stoppedStatus);
      pollFastFor(FAST_POLL_WINDOW_MS);
    } catch (failure) {
      const text = errorText(failure);
      if (text.includes('timed out')) {
        setServiceError(STOP_TIMED_OUT_TEXT);
        setShowForceKill(true);
      } else {
        setServiceError(text);
      }
      stopFailed.current = true;
    } finally {
      clearTimeout(offer);
      setServiceLoading(false);
    }
  }, [pollFastFor]);

  const handleForceKill = useCallback(async () => {
    setServiceError(null);
    setServiceLoading(true);
    try {
      await invoke('force_kill_service');
      setStatus(stoppedStatus);
      setShowForceKill(false);
      pollFastFor(FORCE_KILL_FAST_POLL_MS);
    } catch (failure) {
      setServiceError(errorText(failure));
    } finally {
      setServiceLoading(false);
    }
  }, [pollFastFor]);

  const running = status.running;
  const handleToggle = useCallback(() => {
    void (running ? handleStop() : handleStart());
  }, [running, handleStart, handleStop]);

  return {
    status,
    serviceError,
    serviceLoading,
    showForceKill,
    handleToggle,
    handleForceKill: () => void handleForceKill(),
    pollFastFor,
  };
}
