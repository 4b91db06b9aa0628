import type { CSSProperties } from 'react';

interface DotsProps {
  size: number;
  gap: number;
}

/** Three dots in the current text colour that swell one after another. */
export function PulsingDots({ size, gap }: DotsProps) {
  const dot = (delay: number): CSSProperties => ({
    width: size,
    height: size,
    borderRadius: '50%',
    background: 'currentColor',
    display: 'inline-block',
    animation: `tv-pulse 1.2s ease-in-out ${delay}s infinite`,
  });
  return (
    <span aria-hidden="true" style={{ display: 'inline-flex', alignItems: 'center', gap }}>
      <span style={dot(0)} />
      <span style={dot(0.2)} />
      <span style={dot(0.4)} />
    </span>
  );
}

/** The header's busy indicator. */
export function BusyDots() {
  return <PulsingDots size={5} gap={3} />;
}

export default BusyDots;
