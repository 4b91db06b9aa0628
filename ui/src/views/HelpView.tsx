import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { cardFrame, InfoCardBody } from '../components/InfoCard';
import { invoke, openExternal } from '../lib/bridge';
import { useAppVersion } from '../lib/useAppVersion';
import { errorText } from '../lib/format';
import { HELP_LINKS, MAKER_SITE, PROFILE_PAGE } from '../links';
import { colors, fonts } from '../theme';
import { UpdateBox } from './UpdateBox';

export const SENT_RESET_MS = 5000;
export const SEND_ERROR_RESET_MS = 8000;

type SendState = 'idle' | 'sending' | 'sent' | 'error';
type UninstallState = 'idle' | 'confirming' | 'launching' | 'error';

const open = (address: string) => openExternal(address).catch(() => undefined);

function HelpLink({ icon, label, description, address }: { icon: string; label: string; description: string; address: string }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      onClick={() => void open(address)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        ...cardFrame(hovered ? colors.gold : colors.border, hovered ? colors.surfaceHover : colors.surface),
        transition: 'border-color 0.15s, background-color 0.15s',
      }}
    >
      <InfoCardBody icon={icon} label={label} sub={description} arrow />
    </button>
  );
}

const SEND_LOOK: Record<SendState, { icon: string; label: string; border: string; cursor: string }> = {
  idle: { icon: '📋', label: 'Send Diagnostic Logs', border: colors.border, cursor: 'pointer' },
  sending: { icon: '⏳', label: 'Sending diagnostic logs...', border: colors.border, cursor: 'wait' },
  sent: { icon: '✓', label: 'Logs submitted successfully', border: colors.success, cursor: 'default' },
  error: { icon: '✕', label: 'Failed to send logs', border: colors.error, cursor: 'default' },
};
const SANITIZED_NOTE = 'Sanitized logs — no passwords, tokens, or personal data included';

function SupportCard() {
  const [state, setState] = useState<SendState>('idle');
  const [sendError, setSendError] = useState('');
  const [hovered, setHovered] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const later = (ms: number) => setTimeout(() => alive.current && setState('idle'), ms);
  const send = async () => {
    setState('sending');
    setSendError('');
    try {
      await invoke('send_support_logs');
      if (!alive.current) return;
      setState('sent');
      later(SENT_RESET_MS);
    } catch (failure) {
      if (!alive.current) return;
      setSendError(errorText(failure));
      setState('error');
      later(SEND_ERROR_RESET_MS);
    }
  };

  const look = SEND_LOOK[state];
  const hoverLook = state === 'idle' && hovered;
  return (
    <button
      type="button"
      disabled={state !== 'idle'}
      onClick={() => void send()}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        ...cardFrame(hoverLook ? colors.gold : look.border, hoverLook ? colors.surfaceHover : colors.surface),
        cursor: look.cursor,
        transition: 'border-color 0.15s, background-color 0.15s',
      }}
    >
      <InfoCardBody
        icon={look.icon}
        label={look.label}
        sub={state === 'error' ? sendError : SANITIZED_NOTE}
        subColor={state === 'error' ? colors.error : colors.textSecondary}
      />
    </button>
  );
}

const uninstallButton: CSSProperties = {
  fontSize: 13,
  fontWeight: 500,
  color: colors.error,
  border: `1px solid ${colors.error}40`,
  background: 'transparent',
  borderRadius: 8,
  padding: '10px 16px',
  textAlign: 'center',
};

function UninstallSection() {
  const [state, setState] = useState<UninstallState>('idle');
  const [uninstallError, setUninstallError] = useState('');
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const ask = () => {
    if (state !== 'idle' && state !== 'error') return;
    setState('confirming');
    setUninstallError('');
  };
  const launch = async () => {
    setState('launching');
    setUninstallError('');
    try {
      await invoke('run_uninstaller', {});
    } catch (failure) {
      if (!alive.current) return;
      setUninstallError(errorText(failure));
      setState('error');
    }
  };

  const launching = state === 'launching';
  return (
    <div>
      <button
        type="button"
        disabled={launching}
        onClick={ask}
        style={{ ...uninstallButton, width: '100%', ...(launching ? { opacity: 0.7, cursor: 'wait' } : {}) }}
      >
        {launching ? 'Launching uninstaller...' : 'Uninstall Tessivane'}
      </button>
      {state === 'confirming' && (
        <div style={{ marginTop: 12, background: '#1a0f14', border: '1px solid #4a2a3a', borderRadius: 8, padding: 14 }}>
          <div style={{ fontSize: 13, color: colors.textPrimary }}>Uninstall Tessivane?</div>
          <p style={{ fontSize: 12, color: colors.textSecondary, lineHeight: 1.5 }}>
            Windows will ask for administrator permission. Your data (logs, configuration, database) is preserved in the
            install folder after uninstall.
          </p>
          <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 10 }}>
            <button
              type="button"
              onClick={() => setState('idle')}
              style={{
                background: 'transparent',
                border: `1px solid ${colors.border}`,
                borderRadius: 4,
                fontSize: 12,
                color: colors.textSecondary,
                padding: '6px 14px',
              }}
            >
              Cancel
            </button>
            <button type="button" onClick={() => void launch()} style={{ ...uninstallButton, fontSize: 12, padding: '6px 14px' }}>
              Continue
            </button>
          </div>
        </div>
      )}
      {state === 'error' && uninstallError !== '' && (
        <div
          style={{
            marginTop: 8,
            background: '#2a0f0f',
            border: '1px solid #6a2a2a',
            borderRadius: 6,
            padding: '8px 12px',
            color: colors.error,
            fontSize: 12,
            fontFamily: fonts.mono,
            overflowWrap: 'anywhere',
          }}
        >
          Could not launch uninstaller: {uninstallError}
        </div>
      )}
    </div>
  );
}

function VersionCard({ version }: { version: string }) {
  return (
    <div
      style={{
        marginTop: 'auto',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 4,
        padding: 16,
        background: colors.surface,
        borderRadius: 8,
        borderLeft: `3px solid ${colors.border}`,
      }}
    >
      <span style={{ fontSize: 12, color: colors.textMuted }}>Tessivane Config Panel</span>
      <span style={{ fontSize: 16, fontWeight: 700, fontFamily: fonts.mono, color: colors.gold }}>
        {version ? `v${version}` : '...'}
      </span>
      <span style={{ fontSize: 11, color: colors.textMuted }}>
        Made by{' '}
        <button
          type="button"
          onClick={() => void open(PROFILE_PAGE)}
          style={{ color: colors.gold, textDecoration: 'underline', border: 'none', background: 'none', font: 'inherit' }}
        >
          Kestrowind
        </button>
      </span>
    </div>
  );
}

export function HelpView() {
  const version = useAppVersion();

  return (
    <div style={{ padding: 20, height: '100%', overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 16 }}>
      <h2
        style={{ fontSize: 13, fontWeight: 600, color: colors.textSecondary, textTransform: 'uppercase', letterSpacing: 0.5 }}
      >
        Help &amp; Resources
      </h2>
      <UpdateBox />
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        {HELP_LINKS.map((link) => (
          <HelpLink key={link.label} icon={link.icon} label={link.label} description={link.description} address={MAKER_SITE + link.path} />
        ))}
      </div>
      <SupportCard />
      <UninstallSection />
      <VersionCard version={version} />
    </div>
  );
}

export default HelpView;
