// Literal values of the style sheet's theme variables, for components that style themselves inline.
export const colors = {
  gold: '#d4af50',
  bgDark: '#0a0a14',
  surface: '#12121e',
  surfaceHover: '#1a1a2e',
  border: '#2a2a3e',
  textPrimary: '#eeeef8',
  textSecondary: '#8888a0',
  textMuted: '#555570',
  success: '#4caf50',
  error: '#ef5350',
} as const;

// `--warning` has no entry in the colour table above; views that need it use this.
export const warningColor = '#ff9800';

export const fonts = {
  display: '"Syne", "Segoe UI", sans-serif',
  body: '"Inter", "Segoe UI", sans-serif',
  mono: '"JetBrains Mono", Consolas, monospace',
} as const;

export const levelColors: Readonly<Record<string, string>> = Object.freeze({
  info: colors.success,
  warn: warningColor,
  error: colors.error,
  debug: colors.textMuted,
});

/** The colour of a log level exactly as written, or undefined for any other spelling. */
export function levelColor(level: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(levelColors, level) ? levelColors[level] : undefined;
}
