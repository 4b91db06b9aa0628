// The pairing card's states and how backend answers and events move it between them.
// Pure functions, so the whole state machine can be checked without a page.

export type CardState =
  | { kind: 'starting' }
  | { kind: 'waiting_for_token'; qrSvg: string; lanUrl: string; multiNic: boolean }
  | { kind: 'waiting_for_user'; tokenMasked: string; botUsername?: string; deepLink?: string }
  | { kind: 'complete'; tokenMasked: string; botUsername: string; userId: number }
  | { kind: 'error'; message: string }
  | { kind: 'timeout'; phase: string };

export const pairingEventNames = [
  'pair-token-received',
  'pair-deep-link-ready',
  'pair-user-id-received',
  'pair-timeout',
  'pair-error',
] as const;

export type PairingEventName = (typeof pairingEventNames)[number];

export interface PairingStartResult {
  qr_svg: string;
  lan_url: string;
  candidate_count: number;
}

export interface Transition {
  state: CardState;
  // True when this step reached `complete` and the host must be told.
  completed: boolean;
}

function field(payload: unknown, name: string): unknown {
  return payload !== null && typeof payload === 'object'
    ? (payload as Record<string, unknown>)[name]
    : undefined;
}

function text(payload: unknown, name: string): string {
  const value = field(payload, name);
  return value === undefined || value === null ? '' : String(value);
}

// The start answer only fills in a card that no event has moved on yet.
export function applyStartAnswer(state: CardState, answer: PairingStartResult): CardState {
  if (state.kind !== 'starting') return state;
  return {
    kind: 'waiting_for_token',
    qrSvg: String(answer.qr_svg ?? ''),
    lanUrl: String(answer.lan_url ?? ''),
    multiNic: Number(answer.candidate_count) > 1,
  };
}

export function applyPairingEvent(
  state: CardState,
  name: PairingEventName,
  payload: unknown,
  alreadyCompleted: boolean,
): Transition {
  const stay: Transition = { state, completed: false };
  switch (name) {
    case 'pair-token-received':
      if (state.kind !== 'starting' && state.kind !== 'waiting_for_token') return stay;
      return {
        state: { kind: 'waiting_for_user', tokenMasked: text(payload, 'token_masked') },
        completed: false,
      };
    case 'pair-deep-link-ready':
      if (state.kind !== 'waiting_for_user') return stay;
      return {
        state: {
          ...state,
          botUsername: text(payload, 'bot_username'),
          deepLink: text(payload, 'deep_link'),
        },
        completed: false,
      };
    case 'pair-user-id-received':
      if (alreadyCompleted || state.kind !== 'waiting_for_user') return stay;
      return {
        state: {
          kind: 'complete',
          tokenMasked: state.tokenMasked,
          botUsername: state.botUsername ?? '',
          userId: Number(field(payload, 'user_id')),
        },
        completed: true,
      };
    case 'pair-timeout':
      return { state: { kind: 'timeout', phase: text(payload, 'phase') }, completed: false };
    case 'pair-error':
      // After the user id the backend may still report a failed save or restart; the card
      // has already handed over and keeps showing the completion.
      if (state.kind === 'complete') return stay;
      return { state: { kind: 'error', message: text(payload, 'message') }, completed: false };
  }
}

export function timeoutReason(phase: string): string {
  return phase === 'phase1'
    ? 'Phone did not connect within 2 minutes.'
    : 'Did not receive /start within 2 minutes.';
}
