import { colors } from '../theme';

/** The UI's gold spinner: a faint ring with a full-colour quarter arc, one turn a second. */
export function Spinner({ size = 16 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      aria-hidden="true"
      style={{ animation: 'tv-spin 1s linear infinite', flexShrink: 0, display: 'inline-block' }}
    >
      <circle cx="12" cy="12" r="10" stroke={colors.gold} strokeWidth="2.5" opacity="0.3" />
      <path d="M12 2 A10 10 0 0 1 22 12" stroke={colors.gold} strokeWidth="2.5" strokeLinecap="round" />
    </svg>
  );
}

export default Spinner;
