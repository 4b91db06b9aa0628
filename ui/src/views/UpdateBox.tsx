import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { CheckMark } from '../components/CheckMark';
import { cardFrame, InfoCardBody } from '../components/InfoCard';
import { Spinner } from '../components/Spinner';
import { Channel, getAppVersion, invoke, openExternal } from '../lib/bridge';
import { errorMessage } from '../lib/format';
import { RELEASE_PAGE } from '../links';
import { colors, fonts } from '../theme';
import {
  applyDownloadEvent,
  DONE_MS,
  INSTALL_STEP_TIMES,
  INSTALL_STEPS,
  percentage,
  progressLine,
  stepState,
  UP_TO_DATE_MS,
  type DownloadEvent,
  type Progress,
  type UpdatePhase,
} from './update';

interface UpdateRecord {
  rid?: unknown;
  version?: unknown;
  body?: unknown;
}

export const filledButton: CSSProperties = {
  flex: 1,
  padding: '10px 16px',
  background: colors.gold,
  color: colors.bgDark,
  border: 'none',
  borderRadius: 8,
  fontSize: 13,
  fontWeight: 700,
  fontFamily: fonts.body,
};

export const outlineButton: CSSProperties = {
  padding: '10px 16px',
  background: 'transparent',
  color: colors.gold,
  border: `1px solid ${colors.gold}40`,
  borderRadius: 8,
  fontSize: 13,
  fontWeight: 500,
};

const tintedIcon: CSSProperties = { background: 'rgba(76, 175, 80, 0.15)' };
const openReleasePage = () => openExternal(RELEASE_PAGE).catch(() => undefined);

function StepRow({ number, text, installStep }: { number: number; text: string; installStep: number }) {
  const state = stepState(number, installStep);
  const circle =
    state === 'done'
      ? { background: colors.success, color: colors.bgDark }
      : state === 'active'
        ? { background: colors.gold, color: colors.bgDark }
        : { background: colors.border, color: colors.textMuted };
  const label =
    state === 'done'
      ? { text: `${text} ✓`, color: colors.success }
      : state === 'active'
        ? { text: `${text}...`, color: colors.textPrimary }
        : { text, color: colors.textMuted };
  return (
    <div data-step-state={state} style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
      <span
        style={{
          width: 16,
          height: 16,
          borderRadius: '50%',
          fontSize: 11,
          fontWeight: 700,
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
          transition: 'background-color 0.3s, color 0.3s',
          ...circle,
        }}
      >
        {state === 'done' ? '✓' : number}
      </span>
      <span style={{ fontSize: 12, color: label.color, transition: 'color 0.3s' }}>{label.text}</span>
    </div>
  );
}

function ProgressBar({ progress }: { progress: Progress }) {
  return (
    <div style={{ height: 6, marginTop: 6, background: colors.bgDark, borderRadius: 3, overflow: 'hidden' }}>
      <div
        style={{
          height: '100%',
          width: `${percentage(progress)}%`,
          background: `linear-gradient(90deg, ${colors.gold}, #c09a3a)`,
          transition: 'width 0.3s',
        }}
      />
    </div>
  );
}

const StaticCard = ({ border = colors.border, children }: { border?: string; children: ReactNode }) => (
  <div style={{ ...cardFrame(border), transition: 'border-color 0.3s' }}>{children}</div>
);

export function UpdateBox() {
  const [phase, setPhase] = useState<UpdatePhase>('idle');
  const [currentVersion, setCurrentVersion] = useState('');
  const [newVersion, setNewVersion] = useState('');
  const [notes, setNotes] = useState('');
  const [progress, setProgress] = useState<Progress>({ downloaded: 0, total: 0 });
  const [error, setError] = useState('');
  const [installStep, setInstallStep] = useState(0);
  const update = useRef<UpdateRecord | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    getAppVersion()
      .then((version) => alive.current && setCurrentVersion(String(version ?? '')))
      .catch(() => undefined);
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (phase === 'upToDate' || phase === 'done') {
      const timer = setTimeout(() => setPhase('idle'), phase === 'done' ? DONE_MS : UP_TO_DATE_MS);
      return () => clearTimeout(timer);
    }
    if (phase !== 'installing') return undefined;
    setInstallStep(1);
    const timers = [
      setTimeout(() => setInstallStep(2), INSTALL_STEP_TIMES[0]),
      setTimeout(() => setInstallStep(3), INSTALL_STEP_TIMES[1]),
      setTimeout(() => setPhase('done'), INSTALL_STEP_TIMES[2]),
    ];
    return () => {
      timers.forEach(clearTimeout);
      setInstallStep(0);
    };
  }, [phase]);

  const fail = (failure: unknown) => {
    if (!alive.current) return;
    setError(errorMessage(failure));
    setPhase('error');
  };

  const check = async () => {
    setPhase('checking');
    setError('');
    try {
      const found = await invoke<UpdateRecord | null>('plugin:updater|check', {});
      if (!alive.current) return;
      if (found) {
        update.current = found;
        setNewVersion(String(found.version ?? ''));
        setNotes(typeof found.body === 'string' ? found.body : '');
        setPhase('available');
      } else {
        setPhase('upToDate');
      }
    } catch (failure) {
      fail(failure);
    }
  };

  const install = async () => {
    const found = update.current;
    if (!found) return;
    setPhase('downloading');
    setProgress({ downloaded: 0, total: 0 });
    let current: Progress = { downloaded: 0, total: 0 };
    // The channel's messages may still be on their way when the call's failure arrives; a late
    // "Finished" must not turn a refused update into a successful one.
    let failed = false;
    try {
      const channel = new Channel<DownloadEvent>((message) => {
        if (!alive.current || failed) return;
        const next = applyDownloadEvent(current, message);
        if (next === 'finished') {
          setPhase('installing');
        } else {
          current = next;
          setProgress(next);
        }
      });
      await invoke('plugin:updater|download_and_install', { rid: found.rid, onEvent: channel.argument });
      await invoke('plugin:process|restart');
    } catch (failure) {
      failed = true;
      fail(failure);
    }
  };

  let body: ReactNode;
  switch (phase) {
    case 'idle':
      body = (
        <button type="button" onClick={() => void check()} style={{ ...cardFrame(colors.border), transition: 'border-color 0.3s' }}>
          <InfoCardBody icon="↻" iconSize={16} iconStyle={{ fontWeight: 700 }} label="Check for Updates" sub={`Current version: v${currentVersion}`} arrow />
        </button>
      );
      break;
    case 'checking':
      body = (
        <StaticCard>
          <InfoCardBody icon={<Spinner />} label="Checking for updates..." sub="Contacting update server" />
        </StaticCard>
      );
      break;
    case 'upToDate':
      body = (
        <StaticCard border={colors.success}>
          <InfoCardBody
            icon={<CheckMark size={16} />}
            iconStyle={tintedIcon}
            label="You're on the latest version"
            labelColor={colors.success}
            sub={`v${currentVersion} - last checked just now`}
          />
        </StaticCard>
      );
      break;
    case 'available':
      body = (
        <>
          <StaticCard border={colors.gold}>
            <InfoCardBody
              icon="!"
              iconSize={16}
              iconStyle={{ background: colors.gold, color: colors.bgDark, fontWeight: 700 }}
              label={`Update available: v${newVersion}`}
              labelColor={colors.gold}
              sub={notes || 'New version ready to install'}
            />
          </StaticCard>
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" style={filledButton} onClick={() => void install()}>
              Install Now
            </button>
            <button type="button" style={outlineButton} onClick={openReleasePage}>
              View Changelog
            </button>
          </div>
        </>
      );
      break;
    case 'downloading':
      body = (
        <StaticCard>
          <InfoCardBody icon={<Spinner />} label={`Downloading v${newVersion}...`} sub={progressLine(progress)}>
            <ProgressBar progress={progress} />
          </InfoCardBody>
        </StaticCard>
      );
      break;
    case 'installing':
      body = (
        <StaticCard>
          <InfoCardBody icon={<Spinner size={20} />} label={`Installing v${newVersion}...`}>
            <div style={{ display: 'flex', flexDirection: 'column', gap: 4, marginTop: 6 }}>
              {INSTALL_STEPS.map((text, index) => (
                <StepRow key={text} number={index + 1} text={text} installStep={installStep} />
              ))}
            </div>
          </InfoCardBody>
        </StaticCard>
      );
      break;
    case 'done':
      body = (
        <>
          <StaticCard border={colors.success}>
            <InfoCardBody
              icon={<CheckMark size={18} />}
              iconStyle={tintedIcon}
              label={`Updated to v${newVersion}`}
              labelColor={colors.success}
              sub="Service restarted successfully"
            />
          </StaticCard>
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" style={outlineButton} onClick={openReleasePage}>
              What's New
            </button>
          </div>
        </>
      );
      break;
    case 'error':
      body = (
        <>
          <StaticCard border={colors.error}>
            <InfoCardBody
              icon="!"
              iconSize={16}
              iconStyle={{ background: colors.error, color: '#ffffff', fontWeight: 700 }}
              label="Update failed"
              labelColor={colors.error}
              sub={error}
            />
          </StaticCard>
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" style={filledButton} onClick={() => void check()}>
              Retry
            </button>
            <button type="button" style={outlineButton} onClick={openReleasePage}>
              Download Manually
            </button>
          </div>
        </>
      );
      break;
  }

  return (
    <div data-testid="update-box" data-phase={phase} style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {body}
    </div>
  );
}

export default UpdateBox;
