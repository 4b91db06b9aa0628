import type { CSSProperties, ReactNode } from 'react';
import { colors, fonts } from '../../theme';
import { CheckMark } from '../CheckMark';
import { Spinner } from '../Spinner';
import { timeoutReason, type CardState } from './machine';
import * as s from './styles';

type StateOf<K extends CardState['kind']> = Extract<CardState, { kind: K }>;

function Header({ text, style, badge }: { text: string; style?: CSSProperties; badge?: ReactNode }) {
  return (
    <div style={s.headerRow}>
      <h3 style={{ ...s.title, ...style }}>{text}</h3>
      {badge}
    </div>
  );
}

function FieldRow({ label, success = false, children }: { label: string; success?: boolean; children: ReactNode }) {
  return (
    <div style={s.fieldRow(success)}>
      <span style={s.fieldLabel}>{label}</span>
      {children}
    </div>
  );
}

function OutlineButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" style={s.outlineButton} onClick={onClick}>
      {label}
    </button>
  );
}

function PrimaryButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" style={s.primaryButton} onClick={onClick}>
      {label}
    </button>
  );
}

export function StartingState() {
  return (
    <div style={s.startingColumn}>
      <Spinner size={24} />
      <span style={s.secondaryText}>Starting pairing…</span>
    </div>
  );
}

interface WaitingForTokenProps {
  state: StateOf<'waiting_for_token'>;
  firewallRuleMissing: boolean;
  copyFeedback: string;
  onCopy: () => void;
  onCancel: () => void;
}

export function WaitingForTokenState({ state, firewallRuleMissing, copyFeedback, onCopy, onCancel }: WaitingForTokenProps) {
  return (
    <>
      {firewallRuleMissing && (
        <div role="alert" style={s.firewallBanner}>
          Windows may ask you to allow a network connection. Please click <strong>Allow</strong> so your
          phone can reach Tessivane.
        </div>
      )}
      <Header text="Scan with your phone" badge={<span style={s.waitingBadge}>Waiting for phone connection</span>} />
      <div style={s.qrRow}>
        {/* The SVG is the backend's own rendering of the pairing address; the page's policy
            forbids inline script, so markup inserted here cannot run code. */}
        <div
          className="tv-pairing-qr"
          role="img"
          aria-label="QR code for pairing"
          style={s.qrBox}
          dangerouslySetInnerHTML={{ __html: state.qrSvg }}
        />
        <ol style={s.qrSteps}>
          <li>Open Telegram, search @BotFather, create a bot</li>
          <li>Scan this QR with your phone camera</li>
          <li>Paste your bot token in the form</li>
        </ol>
      </div>
      <div style={s.lanRow}>
        <button type="button" title="Tap to copy" style={s.lanPill} onClick={onCopy}>
          {state.lanUrl}
        </button>
        {copyFeedback !== '' && <span style={s.copyFeedback}>{copyFeedback}</span>}
      </div>
      <div style={s.sameNetworkHint}>Your phone must be on the same Wi-Fi network as your computer.</div>
      {state.multiNic && (
        <div style={s.multiNicBox}>
          <strong>Trouble connecting?</strong> This computer has multiple network interfaces (VPN, virtual
          switch, or dual Wi-Fi/Ethernet). If your phone can't reach the URL above, try disconnecting the VPN
          or disabling the virtual network adapter.
        </div>
      )}
      <div style={s.actionRow}>
        <OutlineButton label="Cancel" onClick={onCancel} />
      </div>
    </>
  );
}

interface WaitingForUserProps {
  state: StateOf<'waiting_for_user'>;
  onOpenBot: () => void;
  onCancel: () => void;
}

export function WaitingForUserState({ state, onOpenBot, onCancel }: WaitingForUserProps) {
  return (
    <>
      <Header text="Bot connected — one step left" />
      <FieldRow label="Bot Token">
        <span style={s.fieldValue}>{state.tokenMasked}</span>
        <span style={s.savedBadge}>Saved</span>
      </FieldRow>
      <FieldRow label="User ID">
        <span style={{ ...s.inlineBusy, fontSize: 13, fontFamily: fonts.mono, color: colors.textSecondary }}>
          <Spinner size={14} />
          <span>{' pending…'}</span>
        </span>
      </FieldRow>
      <div style={s.instruction}>
        Tap <strong>Start</strong> in the bot chat. Your user ID will be captured automatically.
      </div>
      <div style={s.actionRow}>
        {state.deepLink ? (
          <PrimaryButton label="Open your bot in Telegram" onClick={onOpenBot} />
        ) : (
          <span style={{ ...s.inlineBusy, ...s.secondaryText }}>
            <Spinner size={14} />
            <span>{' Resolving bot link…'}</span>
          </span>
        )}
        <OutlineButton label="Cancel" onClick={onCancel} />
      </div>
    </>
  );
}

interface CompleteProps {
  state: StateOf<'complete'>;
  onSaveAndContinue: () => void;
}

export function CompleteState({ state, onSaveAndContinue }: CompleteProps) {
  return (
    <>
      <div style={{ display: 'flex', justifyContent: 'center', padding: '8px 0' }}>
        <CheckMark size={48} />
      </div>
      <Header text="Pairing complete" style={{ color: colors.success }} />
      {state.botUsername !== '' && (
        <div style={s.secondaryText}>
          Paired with <strong>@{state.botUsername}</strong>
        </div>
      )}
      <FieldRow label="Bot Token" success>
        <span style={s.fieldValue}>{state.tokenMasked === '' ? '•••' : state.tokenMasked}</span>
      </FieldRow>
      <FieldRow label="User ID" success>
        <span style={s.fieldValue}>{String(state.userId)}</span>
      </FieldRow>
      <div style={s.actionRow}>
        <PrimaryButton label="Save and continue" onClick={onSaveAndContinue} />
      </div>
    </>
  );
}

interface FailedProps {
  state: StateOf<'error'> | StateOf<'timeout'>;
  onRetry: () => void;
  onCancel: () => void;
}

export function FailedState({ state, onRetry, onCancel }: FailedProps) {
  return (
    <>
      <div style={s.errorBanner}>
        {state.kind === 'error' ? (
          <>
            <strong>Pairing failed.</strong> {state.message}
          </>
        ) : (
          <>
            <strong>Pairing timed out.</strong> {timeoutReason(state.phase)} Please try again.
          </>
        )}
      </div>
      <div style={s.actionRow}>
        <PrimaryButton label="Retry" onClick={onRetry} />
        <OutlineButton label="Cancel" onClick={onCancel} />
      </div>
    </>
  );
}
