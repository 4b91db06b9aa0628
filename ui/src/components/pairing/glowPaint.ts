// The card breathes a gold glow in every state: its shadow grows from nothing to a 12 px blur
// with 4 px spread in gold at 15 % and back. A box-shadow that changes repaints the whole card,
// blur and QR code included, so the shadow is painted instead as gradients on four bands around
// the card (each band starts 8 px under the card's edge, where the card's 16 px padding holds no
// content), one set of bands for each step of its growth. A step shows its own set and hides the
// one before: a repaint of the glow covers the bands alone and draws no blur.

export const GLOW_PERIOD_MS = 2400;

// Steps of the shadow's growth, the full shadow included. Every repaint of the bands costs the
// same few milliseconds in a window drawn without the GPU, so the steps are as few as still read
// as breathing: on the brightest pixel a step is about six levels of red.
export const GLOW_LEVELS = 4;

// The full shadow's alpha every 2 px outward from the card's edge: a Gaussian of sigma 6 px (the
// blur's half) over an edge 4 px out, in gold at 15 %; it is spent 16 px out.
const fullAlphas = [0.1121, 0.0946, 0.075, 0.0554, 0.0379, 0.0238, 0.0137, 0.0072, 0];

/**
 * The shadow at `progress` (0 to 1) of its growth as [px outward from the card's edge, alpha]
 * pairs. Blur, spread and colour grow together, so the shadow at a share of the way is the full
 * one drawn that much closer to the edge and that much fainter.
 */
export function glowProfile(progress: number): [number, number][] {
  return fullAlphas.map((alpha, i) => [2 * i * progress, Math.round(alpha * progress * 10000) / 10000]);
}

function stops(progress: number, from: number): string {
  return glowProfile(progress)
    .map(([distance, alpha]) => `rgba(212, 175, 80, ${alpha}) ${from + distance}px`)
    .join(', ');
}

const edge = (progress: number, towards: string) => `linear-gradient(to ${towards}, ${stops(progress, 0)})`;
// Around a corner's centre, 8 px inside the card: the card's edge is 8 px from it.
const corner = (progress: number, centre: string, at: string) =>
  `radial-gradient(circle at ${centre}, ${stops(progress, 8)}) ${at} / 24px 24px no-repeat`;

function stepRules(step: number): string {
  const p = step / GLOW_LEVELS;
  const band = (side: string) => `.tv-pairing-glow-${side}.tv-pairing-glow-${step}`;
  return `
${band('top')} { background: ${corner(p, '24px 24px', 'left top')}, ${corner(p, '0 24px', 'right top')},
  ${edge(p, 'top')} 24px 0 / calc(100% - 48px) 16px no-repeat; }
${band('bottom')} { background: ${corner(p, '24px 0', 'left bottom')}, ${corner(p, '0 0', 'right bottom')},
  ${edge(p, 'bottom')} 24px 8px / calc(100% - 48px) 16px no-repeat; }
${band('left')} { background: ${edge(p, 'left')}; }
${band('right')} { background: ${edge(p, 'right')}; }`;
}

/** The steps that show a shadow, 1 to GLOW_LEVELS (step 0 shows none). */
export const glowSteps = Array.from({ length: GLOW_LEVELS }, (_, i) => i + 1);

// Every step's bands lie in the same place, so a step's repaint covers the same few pixels.
export const glowRules = `
.tv-pairing-glow { position: absolute; pointer-events: none; visibility: hidden; }
.tv-pairing-glow-top { left: -16px; right: -16px; top: -16px; height: 24px; }
.tv-pairing-glow-bottom { left: -16px; right: -16px; bottom: -16px; height: 24px; }
.tv-pairing-glow-left { left: -16px; width: 16px; top: 8px; bottom: 8px; }
.tv-pairing-glow-right { right: -16px; width: 16px; top: 8px; bottom: 8px; }
${glowSteps.map(stepRules).join('')}
`;
