import type { CSSProperties, ReactNode } from 'react';
import { PairingCard } from '../../components/PairingCard';
import { colors, fonts } from '../../theme';

export const stepTitle: CSSProperties = {
  fontSize: 20,
  fontWeight: 700,
  fontFamily: fonts.display,
  color: colors.textPrimary,
};

export const stepDescription: CSSProperties = {
  fontSize: 13,
  color: colors.textSecondary,
  lineHeight: 1.5,
};

const backButton: CSSProperties = {
  fontSize: 13,
  color: colors.textSecondary,
  background: 'transparent',
  padding: '8px 16px',
  borderRadius: 6,
};

export function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" style={backButton} onClick={onClick}>
      Back
    </button>
  );
}

export function StepDots({ step }: { step: number }) {
  const colour = (index: number) => (index === step ? colors.gold : index < step ? `${colors.gold}60` : colors.border);
  return (
    <div style={{ display: 'flex', justifyContent: 'center', gap: 8, marginBottom: 28 }}>
      {[0, 1, 2].map((index) => (
        <span
          key={index}
          data-step-dot={index}
          style={{ width: 8, height: 8, borderRadius: '50%', background: colour(index), transition: 'background 0.2s' }}
        />
      ))}
    </div>
  );
}

const STEP_GAP = 16;

export function StepColumn({ children }: { children: ReactNode }) {
  return <div style={{ display: 'flex', flexDirection: 'column', gap: STEP_GAP, flex: 1 }}>{children}</div>;
}

export function WelcomeStep({ onGetStarted }: { onGetStarted: () => void }) {
  return (
    <StepColumn>
      <div style={{ display: 'flex', justifyContent: 'center', alignItems: 'center', gap: 14, marginTop: 16 }}>
        <span
          style={{
            fontFamily: fonts.mono,
            fontSize: 22,
            color: colors.gold,
            background: colors.bgDark,
            padding: '8px 14px',
            borderRadius: 8,
            border: `1px solid ${colors.border}`,
            letterSpacing: -1,
          }}
        >
          {'\u2588\uFE0E>_'}
        </span>
        <h1 style={{ fontFamily: fonts.display, fontSize: 36, fontWeight: 800, letterSpacing: -1 }}>
          <span style={{ color: colors.textPrimary }}>Tessi</span>
          <span style={{ color: colors.gold }}>vane</span>
        </h1>
      </div>
      <div style={{ textAlign: 'center', fontSize: 14, color: colors.textSecondary, marginTop: -8 }}>
        Autonomous Development Supervisor
      </div>
      <p
        style={{
          textAlign: 'center',
          fontSize: 13,
          color: colors.textSecondary,
          lineHeight: 1.6,
          maxWidth: 420,
          margin: '0 auto',
        }}
      >
        Control Claude Code from your phone via Telegram. Review commits, approve tools, monitor sessions — all
        without touching the terminal.
      </p>
      <button
        type="button"
        onClick={onGetStarted}
        style={{
          alignSelf: 'center',
          background: colors.gold,
          color: colors.bgDark,
          fontWeight: 600,
          fontSize: 14,
          padding: '10px 28px',
          borderRadius: 8,
        }}
      >
        Get Started
      </button>
    </StepColumn>
  );
}

interface ConnectStepProps {
  onPaired: (tokenMasked: string, userId: string) => void;
  onPairingCancelled: () => void;
  onBack: () => void;
  onSkip: () => void;
}

export function ConnectStep({ onPaired, onPairingCancelled, onBack, onSkip }: ConnectStepProps) {
  return (
    <StepColumn>
      <h2 style={stepTitle}>Connect Telegram</h2>
      <p style={stepDescription}>
        Create a bot via <span style={{ fontFamily: fonts.mono, color: colors.gold }}>@BotFather</span>, then scan the QR
        code below to pair instantly — no copy-paste required.
      </p>
      <PairingCard onComplete={onPaired} onCancel={onPairingCancelled} />
      <div
        style={{
          display: 'flex',
          justifyContent: 'space-between',
          alignItems: 'center',
          borderTop: `1px solid ${colors.border}`,
          // The line stands 12 px under the card, not the step's 16 px gap.
          marginTop: 12 - STEP_GAP,
          paddingTop: 12,
        }}
      >
        <BackButton onClick={onBack} />
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <button
            type="button"
            onClick={onSkip}
            style={{
              fontSize: 13,
              color: colors.textSecondary,
              background: 'transparent',
              border: `1px solid ${colors.border}`,
              padding: '8px 20px',
              borderRadius: 6,
            }}
          >
            Skip for now
          </button>
          <span style={{ fontSize: 12, color: colors.textMuted, fontStyle: 'italic' }}>Set up later in Settings</span>
        </div>
      </div>
    </StepColumn>
  );
}

function SummaryRow({ label, set }: { label: string; set: boolean }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
      <span style={{ fontSize: 13, color: colors.textSecondary }}>{label}</span>
      <span style={{ fontSize: 13, fontFamily: fonts.mono, color: colors.textPrimary }}>{set ? 'Configured' : 'Not set'}</span>
    </div>
  );
}

export function SummaryCard({ botToken, chatId }: { botToken: string; chatId: string }) {
  return (
    <div
      style={{
        background: colors.bgDark,
        borderRadius: 8,
        border: `1px solid ${colors.border}`,
        padding: 16,
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
      }}
    >
      <SummaryRow label="Telegram Bot" set={botToken.trim() !== ''} />
      <SummaryRow label="Chat ID" set={chatId.trim() !== ''} />
    </div>
  );
}
