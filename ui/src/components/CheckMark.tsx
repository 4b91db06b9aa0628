import { colors } from '../theme';

/** The UI's green tick; it pops in when first shown. */
export function CheckMark({ size = 24 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      aria-hidden="true"
      style={{ animation: 'tv-check-pop 0.4s ease-out both', flexShrink: 0, display: 'inline-block' }}
    >
      <path
        d="M5 13 l4 4 L19 7"
        stroke={colors.success}
        strokeWidth="3"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export default CheckMark;
