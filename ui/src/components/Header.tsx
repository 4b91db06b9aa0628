import { useState } from 'react';
import { useAppVersion } from '../lib/useAppVersion';
import { colors, fonts } from '../theme';
import { BusyDots } from './BusyDots';

interface HeaderProps {
  isRunning: boolean;
  onToggleService: () => void;
  serviceLoading: boolean;
}

function StatusIndicator({ isRunning }: { isRunning: boolean }) {
  const colour = isRunning ? colors.success : colors.error;
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
      <span
        style={{
          width: 8,
          height: 8,
          borderRadius: '50%',
          background: colour,
          boxShadow: `0 0 6px ${colour}80`,
        }}
      />
      <span style={{ fontSize: 13, color: colors.textSecondary }}>{isRunning ? 'Running' : 'Stopped'}</span>
    </span>
  );
}

function ServiceButton({ isRunning, onToggleService, serviceLoading }: HeaderProps) {
  const [hovered, setHovered] = useState(false);
  const idleCaption = isRunning ? '■ Stop' : '▶ Start';
  const busyCaption = isRunning ? 'Stopping' : 'Starting';
  const opacity = serviceLoading ? 0.7 : hovered ? 0.85 : 1;
  return (
    <button
      type="button"
      onClick={onToggleService}
      disabled={serviceLoading}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        background: isRunning ? colors.error : colors.gold,
        color: isRunning ? colors.textPrimary : colors.bgDark,
        fontWeight: 600,
        fontSize: 13,
        padding: '6px 16px',
        borderRadius: 6,
        opacity,
        cursor: serviceLoading ? 'wait' : 'pointer',
        transition: 'opacity 0.15s',
        display: 'inline-flex',
        alignItems: 'center',
        gap: 8,
      }}
    >
      {serviceLoading ? (
        <>
          {busyCaption}
          <BusyDots />
        </>
      ) : (
        idleCaption
      )}
    </button>
  );
}

export function Header(props: HeaderProps) {
  const version = useAppVersion();

  return (
    <header
      style={{
        height: 56,
        flexShrink: 0,
        padding: '0 20px',
        background: colors.surface,
        borderBottom: `1px solid ${colors.border}`,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <span
          aria-hidden="true"
          style={{
            fontFamily: fonts.mono,
            fontSize: 14,
            color: colors.gold,
            background: colors.bgDark,
            padding: '4px 8px',
            borderRadius: 4,
            border: `1px solid ${colors.border}`,
            letterSpacing: -1,
          }}
        >
          {'\u2588\uFE0E>_'}
        </span>
        <span style={{ fontFamily: fonts.display, fontSize: 20, fontWeight: 700, letterSpacing: -0.5 }}>
          <span style={{ color: colors.textPrimary }}>Tessi</span>
          <span style={{ color: colors.gold }}>vane</span>
        </span>
      </div>
      <span
        data-testid="version-badge"
        style={{
          fontFamily: fonts.mono,
          fontSize: 11,
          color: colors.textSecondary,
          background: colors.bgDark,
          padding: '2px 8px',
          borderRadius: 10,
          border: `1px solid ${colors.border}`,
        }}
      >
        {version ? `v${version}` : ''}
      </span>
      <div style={{ display: 'flex', alignItems: 'center', gap: 14 }}>
        <StatusIndicator isRunning={props.isRunning} />
        <ServiceButton {...props} />
      </div>
    </header>
  );
}

export default Header;
