import type { CSSProperties } from 'react';
import { colors, fonts } from '../../theme';
import { glowRules } from './glowPaint';

export const cardRules = `${glowRules}
.tv-pairing-qr svg { display: block; width: 100%; height: 100%; }
`;

// Holds the glow's bands and the card, which is drawn over them.
export const glowFrame: CSSProperties = { position: 'relative' };

export const card: CSSProperties = {
  background: colors.surface,
  border: `1px solid ${colors.border}`,
  borderRadius: 8,
  padding: 16,
  display: 'flex',
  flexDirection: 'column',
  gap: 12,
  fontFamily: fonts.body,
  position: 'relative',
};

export const headerRow: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'space-between',
  gap: 12,
  flexWrap: 'wrap',
};

export const title: CSSProperties = {
  fontSize: 16,
  fontWeight: 700,
  fontFamily: fonts.display,
  color: colors.textPrimary,
  margin: 0,
};

export const waitingBadge: CSSProperties = {
  fontSize: 11,
  fontWeight: 600,
  color: colors.gold,
  background: 'rgba(212,175,80,0.10)',
  border: `1px solid ${colors.gold}40`,
  padding: '4px 10px',
  borderRadius: 12,
  whiteSpace: 'nowrap',
};

export function fieldRow(success: boolean): CSSProperties {
  return {
    background: success ? 'rgba(76,175,80,0.08)' : colors.bgDark,
    border: success ? `1px solid ${colors.success}60` : `1px solid ${colors.border}`,
    borderRadius: 6,
    padding: '10px 12px',
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    flexWrap: 'wrap',
  };
}

export const fieldLabel: CSSProperties = {
  fontSize: 12,
  color: colors.textSecondary,
  minWidth: 80,
};

export const fieldValue: CSSProperties = {
  fontSize: 13,
  fontFamily: fonts.mono,
  color: colors.textPrimary,
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  minWidth: 0,
};

export const savedBadge: CSSProperties = {
  fontSize: 10,
  fontWeight: 700,
  color: colors.success,
  background: 'rgba(76,175,80,0.15)',
  border: `1px solid ${colors.success}60`,
  padding: '2px 8px',
  borderRadius: 10,
  letterSpacing: 0.3,
};

export const actionRow: CSSProperties = {
  display: 'flex',
  gap: 12,
  flexWrap: 'wrap',
  marginTop: 4,
};

export const primaryButton: CSSProperties = {
  background: colors.gold,
  color: colors.bgDark,
  border: 'none',
  borderRadius: 8,
  padding: '10px 28px',
  fontSize: 14,
  fontWeight: 600,
};

export const outlineButton: CSSProperties = {
  background: 'transparent',
  color: colors.gold,
  border: `1px solid ${colors.gold}60`,
  borderRadius: 6,
  padding: '6px 16px',
  fontSize: 12,
  fontWeight: 500,
};

const banner: CSSProperties = {
  fontSize: 13,
  lineHeight: 1.5,
  borderRadius: 6,
  padding: '10px 12px',
};

export const errorBanner: CSSProperties = {
  ...banner,
  color: colors.error,
  background: 'rgba(239,83,80,0.08)',
  border: `1px solid ${colors.error}40`,
};

export const firewallBanner: CSSProperties = {
  ...banner,
  color: colors.gold,
  background: 'rgba(212,175,80,0.08)',
  border: `1px solid ${colors.gold}40`,
};

export const startingColumn: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  padding: '32px 16px',
  gap: 10,
};

export const secondaryText: CSSProperties = {
  fontSize: 13,
  color: colors.textSecondary,
};

export const qrRow: CSSProperties = {
  display: 'flex',
  gap: 16,
  alignItems: 'flex-start',
  flexWrap: 'wrap',
};

export const qrBox: CSSProperties = {
  width: 200,
  height: 200,
  padding: 12,
  border: `2px solid ${colors.gold}`,
  borderRadius: 12,
  background: '#ffffff',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  flexShrink: 0,
};

export const qrSteps: CSSProperties = {
  fontSize: 13,
  color: colors.textSecondary,
  lineHeight: 1.5,
  paddingLeft: 18,
  display: 'flex',
  flexDirection: 'column',
  gap: 8,
  flex: '1 1 200px',
  minWidth: 200,
};

export const lanRow: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 10,
  flexWrap: 'wrap',
};

export const lanPill: CSSProperties = {
  fontSize: 11,
  fontFamily: fonts.mono,
  color: colors.textSecondary,
  background: colors.bgDark,
  border: `1px solid ${colors.border}`,
  padding: '4px 12px',
  borderRadius: 4,
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  maxWidth: '100%',
};

export const copyFeedback: CSSProperties = { fontSize: 11, color: colors.success };

export const sameNetworkHint: CSSProperties = { fontSize: 12, color: colors.textMuted };

export const multiNicBox: CSSProperties = {
  fontSize: 12,
  color: colors.textSecondary,
  lineHeight: 1.5,
  background: 'rgba(136,136,160,0.06)',
  border: `1px solid ${colors.border}`,
  borderRadius: 6,
  padding: '8px 12px',
};

export const inlineBusy: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
};

export const instruction: CSSProperties = {
  fontSize: 13,
  color: colors.textSecondary,
  lineHeight: 1.5,
};
