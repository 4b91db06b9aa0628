import { useEffect, useRef, useState } from 'react';
import { openExternal } from '../lib/bridge';
import {
  CompleteState,
  FailedState,
  StartingState,
  WaitingForTokenState,
  WaitingForUserState,
} from './pairing/PairingStates';
import { GlowFrame } from './pairing/GlowFrame';
import { cardRules, card } from './pairing/styles';
import { usePairingRun } from './pairing/usePairingRun';

export interface PairingCardProps {
  onComplete: (tokenMasked: string, userId: string) => void;
  onCancel: () => void;
}

const COPY_FEEDBACK_MS = 2000;

function useCopyFeedback(): [string, (text: string) => void] {
  const [feedback, setFeedback] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = (text: string) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setFeedback(''), COPY_FEEDBACK_MS);
    let written: Promise<void>;
    try {
      written = navigator.clipboard.writeText(text);
    } catch (failure) {
      // No clipboard in this context at all.
      written = Promise.reject(failure);
    }
    written.then(
      () => setFeedback('Copied'),
      () => setFeedback('Copy failed'),
    );
  };
  return [feedback, copy];
}

/** Pairs the phone: starts a backend pairing run when placed, ends it when removed. */
export function PairingCard({ onComplete, onCancel }: PairingCardProps) {
  const { state, firewallRuleExists, retry, cancel } = usePairingRun(onComplete, onCancel);
  const [copyFeedback, copy] = useCopyFeedback();

  let body;
  switch (state.kind) {
    case 'starting':
      body = <StartingState />;
      break;
    case 'waiting_for_token':
      body = (
        <WaitingForTokenState
          state={state}
          firewallRuleMissing={firewallRuleExists === false}
          copyFeedback={copyFeedback}
          onCopy={() => copy(state.lanUrl)}
          onCancel={cancel}
        />
      );
      break;
    case 'waiting_for_user':
      body = (
        <WaitingForUserState
          state={state}
          onOpenBot={() => {
            if (state.deepLink) openExternal(state.deepLink).catch(() => undefined);
          }}
          onCancel={cancel}
        />
      );
      break;
    case 'complete':
      body = (
        <CompleteState state={state} onSaveAndContinue={() => onComplete(state.tokenMasked, String(state.userId))} />
      );
      break;
    case 'error':
    case 'timeout':
      body = <FailedState state={state} onRetry={retry} onCancel={cancel} />;
      break;
  }

  return (
    <GlowFrame>
      <div style={card} data-pairing-state={state.kind}>
        <style>{cardRules}</style>
        {body}
      </div>
    </GlowFrame>
  );
}

export default PairingCard;
