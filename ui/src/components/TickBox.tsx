import type { ChangeEvent } from 'react';
import { colors } from '../theme';

interface TickBoxProps {
  size: number;
  checked: boolean;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  disabled?: boolean;
}

/**
 * A gold-accented check box drawn by the page. An engine's own box follows the system's theme,
 * not the page's (WebKitGTK paints an unticked box white on the dark cards), so the input keeps
 * its behaviour and the page draws its box and its tick.
 */
export function TickBox({ size, checked, onChange, disabled = false }: TickBoxProps) {
  return (
    <span style={{ position: 'relative', display: 'inline-flex', flexShrink: 0, width: size, height: size }}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={onChange}
        style={{
          appearance: 'none',
          WebkitAppearance: 'none',
          width: size,
          height: size,
          borderRadius: 3,
          border: `1px solid ${checked ? colors.gold : colors.textMuted}`,
          background: checked ? colors.gold : colors.bgDark,
          accentColor: colors.gold,
          cursor: 'inherit',
        }}
      />
      {checked && (
        <svg
          aria-hidden="true"
          viewBox="0 0 16 16"
          width={size}
          height={size}
          style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }}
        >
          <path d="M3.5 8.5l3 3 6-7" fill="none" stroke={colors.bgDark} strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      )}
    </span>
  );
}
