import type { CSSProperties } from 'react';
import { colors, fonts } from '../theme';

const code: CSSProperties = { fontFamily: fonts.mono };

export function HooksView() {
  return (
    <div style={{ padding: 20, height: '100%', overflowY: 'auto' }}>
      <section
        style={{
          maxWidth: 520,
          margin: '0 auto',
          background: colors.surface,
          borderRadius: 8,
          borderLeft: `3px solid ${colors.gold}`,
          padding: 20,
          display: 'flex',
          flexDirection: 'column',
          gap: 10,
        }}
      >
        <h3
          style={{
            fontSize: 13,
            fontWeight: 600,
            color: colors.textSecondary,
            textTransform: 'uppercase',
            letterSpacing: 0.5,
          }}
        >
          Hooks
        </h3>
        <p style={{ fontSize: 14, color: colors.textPrimary, lineHeight: 1.5 }}>
          Hook configuration has moved to the <strong>Configuration</strong> tab, under the <em>Hooks</em> section.
        </p>
        <p style={{ fontSize: 12, color: colors.textSecondary, lineHeight: 1.5 }}>
          Critical hooks (<code style={code}>PreToolUse</code>, <code style={code}>Stop</code>) are always registered
          and cannot be disabled. Open the <strong>Configuration</strong> tab to choose which optional hooks to enable.
        </p>
      </section>
    </div>
  );
}

export default HooksView;
