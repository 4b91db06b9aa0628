import type { CSSProperties, ReactNode } from 'react';
import { colors, fonts } from '../theme';

interface CardProps {
  title: string;
  children: ReactNode;
  accent?: string;
  style?: CSSProperties;
}

/** The dashboard and diagnostics card: a titled surface with a coloured left edge. */
export function Card({ title, children, accent = colors.gold, style }: CardProps) {
  return (
    <section
      style={{
        background: colors.surface,
        borderRadius: 8,
        padding: 16,
        borderLeft: `3px solid ${accent}`,
        ...style,
      }}
    >
      <h3
        style={{
          fontSize: 13,
          fontWeight: 600,
          color: colors.textSecondary,
          textTransform: 'uppercase',
          letterSpacing: 0.5,
          marginBottom: 12,
        }}
      >
        {title}
      </h3>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>{children}</div>
    </section>
  );
}

interface RowProps {
  label: string;
  children: ReactNode;
  mono?: boolean;
  valueColor?: string;
}

/** A label at the left and its value at the right. */
export function Row({ label, children, mono = false, valueColor = colors.textPrimary }: RowProps) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 10 }}>
      <span style={{ fontSize: 13, color: colors.textSecondary }}>{label}</span>
      <span
        style={{
          fontSize: 13,
          color: valueColor,
          fontFamily: mono ? fonts.mono : undefined,
          textAlign: 'right',
          overflowWrap: 'anywhere',
        }}
      >
        {children}
      </span>
    </div>
  );
}

/**
 * Figures side by side, spread evenly and centred. Each has a cell of its own, a third (or so) of
 * the row, where a long label wraps: in a narrow card, labels that only shared out the free
 * space would run together into one line.
 */
export function FigureRow({ children }: { children: ReactNode[] }) {
  return (
    <div
      style={{
        display: 'grid',
        gridTemplateColumns: `repeat(${children.length}, minmax(0, 1fr))`,
        columnGap: 8,
        textAlign: 'center',
      }}
    >
      {children}
    </div>
  );
}

/** A big number over its label, as in the dashboard's and diagnostics' figure rows. */
export function Figure({ value, label, color = colors.textPrimary }: { value: ReactNode; label: string; color?: string }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
      <span style={{ fontSize: 28, fontWeight: 700, fontFamily: fonts.display, color, lineHeight: 1.2 }}>{value}</span>
      <span style={{ fontSize: 11, color: colors.textSecondary }}>{label}</span>
    </div>
  );
}

/** A message box: error text on a tinted background, its line breaks kept. */
export function MessageBox({ text, color, tint }: { text: string; color: string; tint: string }) {
  return (
    <div
      style={{
        fontSize: 12,
        color,
        background: `${tint}15`,
        border: `1px solid ${tint}40`,
        borderRadius: 6,
        padding: '8px 12px',
        lineHeight: 1.5,
        whiteSpace: 'pre-wrap',
        wordBreak: 'break-word',
      }}
    >
      {text}
    </div>
  );
}
