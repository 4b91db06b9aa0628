import { colors, fonts } from './theme';

/** Shown in place of the views when the shell does not let the page in. */
export function TokenNeeded() {
  const example = `${window.location.origin}/?token=…`;
  return (
    <main
      style={{
        height: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 24,
        background: colors.bgDark,
      }}
    >
      <section
        style={{
          maxWidth: 560,
          background: colors.surface,
          borderRadius: 8,
          borderLeft: `3px solid ${colors.gold}`,
          padding: '20px 24px',
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          fontSize: 14,
          color: colors.textSecondary,
        }}
      >
        <h1 style={{ fontFamily: fonts.display, fontSize: 20, fontWeight: 700, color: colors.textPrimary }}>
          This page needs the panel's token
        </h1>
        <p>
          The panel answers only the tab opened at the address it printed, which carries its token. This page was
          opened without the token, with the token of another run, or by another page or tab.
        </p>
        <p>Open the address that the panel printed, with its token, in this browser:</p>
        <code
          style={{
            fontFamily: fonts.mono,
            fontSize: 13,
            color: colors.gold,
            background: colors.bgDark,
            border: `1px solid ${colors.border}`,
            borderRadius: 6,
            padding: '8px 12px',
            overflowWrap: 'anywhere',
          }}
        >
          {example}
        </code>
        <p>
          It is the line below “listening on {window.location.origin}”; the line after it names a file that opens the
          same address.
        </p>
      </section>
    </main>
  );
}
