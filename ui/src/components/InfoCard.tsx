import type { CSSProperties, ReactNode } from 'react';
import { colors } from '../theme';

interface InfoCardProps {
  icon: ReactNode;
  label: ReactNode;
  sub?: ReactNode;
  arrow?: boolean;
  iconSize?: number;
  iconStyle?: CSSProperties;
  labelColor?: string;
  subColor?: string;
  children?: ReactNode;
}

/** The Help view's card content: icon square, label over sub line, optional arrow. */
export function InfoCardBody({
  icon,
  label,
  sub,
  arrow = false,
  iconSize = 18,
  iconStyle,
  labelColor = colors.textPrimary,
  subColor = colors.textSecondary,
  children,
}: InfoCardProps) {
  return (
    <>
      <span
        aria-hidden="true"
        style={{
          width: 32,
          height: 32,
          flexShrink: 0,
          borderRadius: 8,
          background: colors.bgDark,
          color: colors.gold,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontSize: iconSize,
          ...iconStyle,
        }}
      >
        {icon}
      </span>
      <span style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', textAlign: 'left' }}>
        <span style={{ fontSize: 14, fontWeight: 600, color: labelColor }}>{label}</span>
        {sub !== undefined && <span style={{ fontSize: 12, color: subColor, overflowWrap: 'anywhere' }}>{sub}</span>}
        {children}
      </span>
      {arrow && <span style={{ fontSize: 16, color: colors.textMuted }}>→</span>}
    </>
  );
}

export function cardFrame(borderColor: string, background: string = colors.surface): CSSProperties {
  return {
    display: 'flex',
    alignItems: 'center',
    gap: 14,
    padding: '14px 16px',
    width: '100%',
    background,
    border: `1px solid ${borderColor}`,
    borderRadius: 8,
    textAlign: 'left',
  };
}
