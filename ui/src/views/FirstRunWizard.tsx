import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { waitForPairingSaved } from '../components/pairing/waitForPairingSaved';
import { invoke } from '../lib/bridge';
import { colors, fonts } from '../theme';
import { busyCaption } from './wizard/captions';
import { BackButton, ConnectStep, StepColumn, StepDots, stepDescription, stepTitle, SummaryCard, WelcomeStep } from './wizard/steps';

export interface FirstRunWizardProps {
  onComplete: () => void;
}

const SETUP_COMPLETE_ENTRY = { entries: { SETUP_COMPLETE: '1' } };

const startButton: CSSProperties = {
  background: colors.gold,
  color: colors.bgDark,
  fontWeight: 700,
  fontSize: 15,
  fontFamily: fonts.display,
  padding: '10px 32px',
  borderRadius: 8,
};

const skipSetupButton: CSSProperties = {
  background: colors.surfaceHover,
  color: colors.textPrimary,
  fontWeight: 600,
  fontSize: 14,
  fontFamily: fonts.display,
  border: '1px solid #3a3a4e',
  padding: '10px 32px',
  borderRadius: 8,
};

function useElapsedSeconds(running: boolean): number | null {
  const [elapsed, setElapsed] = useState<number | null>(null);
  useEffect(() => {
    if (!running) {
      setElapsed(null);
      return;
    }
    setElapsed(0);
    const timer = setInterval(() => setElapsed((seconds) => (seconds ?? 0) + 1), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return elapsed;
}

/** The greeting shown over everything until the first setup is done or skipped. */
export function FirstRunWizard({ onComplete }: FirstRunWizardProps) {
  const [step, setStep] = useState(0);
  // The masked token the pairing reported, never the token itself.
  const [botToken, setBotToken] = useState('');
  const [chatId, setChatId] = useState('');
  const [busy, setBusy] = useState(false);
  const elapsed = useElapsedSeconds(busy);
  const hasToken = botToken.trim() !== '';
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const skipSetup = async () => {
    await invoke('write_env_file', SETUP_COMPLETE_ENTRY).catch(() => undefined);
    onComplete();
  };

  const startTessivane = async () => {
    setBusy(true);
    // A pairing that has only just reported its user id may still be writing `.env`; a second
    // writer now could drop the keys it saves.
    await waitForPairingSaved(() => alive.current);
    let written = false;
    try {
      await invoke('write_env_file', SETUP_COMPLETE_ENTRY);
      written = true;
    } catch {
      // Not shown: the wizard simply comes back at the next start.
    }
    if (written) await invoke('start_service').catch(() => undefined);
    if (alive.current) setBusy(false);
    onComplete();
  };

  let content;
  if (step === 0) {
    content = <WelcomeStep onGetStarted={() => setStep(1)} />;
  } else if (step === 1) {
    content = (
      <ConnectStep
        onPaired={(tokenMasked, userId) => {
          setBotToken(tokenMasked);
          setChatId(userId);
          setStep(2);
        }}
        onPairingCancelled={() => {
          setBotToken('');
          setChatId('');
          setStep(0);
        }}
        onBack={() => setStep(0)}
        onSkip={() => setStep(2)}
      />
    );
  } else {
    content = (
      <StepColumn>
        <h2 style={stepTitle}>{hasToken ? 'Ready to Launch' : 'Setup Skipped'}</h2>
        <p style={stepDescription}>{hasToken ? 'Here is your configuration summary:' : 'No configuration was added.'}</p>
        {hasToken ? (
          <SummaryCard botToken={botToken} chatId={chatId} />
        ) : (
          <p style={{ fontSize: 13, color: colors.textMuted, lineHeight: 1.6, textAlign: 'center', padding: '24px 16px' }}>
            You can configure everything later from the Configuration tab.
          </p>
        )}
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginTop: 'auto' }}>
          <BackButton onClick={() => setStep(1)} />
          {hasToken ? (
            <button type="button" style={startButton} disabled={busy} onClick={() => void startTessivane()}>
              {busy ? busyCaption(elapsed ?? 0) : 'Start Tessivane'}
            </button>
          ) : (
            <button type="button" style={skipSetupButton} onClick={() => void skipSetup()}>
              Skip Setup
            </button>
          )}
        </div>
      </StepColumn>
    );
  }

  return (
    <div
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 1000,
        background: 'rgba(0, 0, 0, 0.7)',
        display: 'flex',
        // A window shorter than the card scrolls the overlay instead of cutting the card's top.
        overflowY: 'auto',
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        style={{
          width: 600,
          minHeight: 400,
          background: colors.surface,
          borderRadius: 12,
          border: `1px solid ${colors.border}`,
          padding: 32,
          display: 'flex',
          flexDirection: 'column',
          margin: 'auto',
        }}
      >
        <StepDots step={step} />
        {content}
      </div>
    </div>
  );
}

export default FirstRunWizard;
