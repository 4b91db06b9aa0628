// The page's endless animations (the pairing card's glow, the spinners, the busy dots) step on
// one shared clock instead of running as CSS animations.
//
// The window draws without the GPU: every change on screen is a separate repaint that the web
// process paints into a fresh shared buffer and the window process copies in, at a fixed cost of
// several milliseconds however small the change. A CSS animation repaints at the display's rate
// (60 a second) and keeps the display's refresh ticking; a glow breathing around a card that
// spans the view then takes a whole core. Stepping every animation of the page on the same
// clock tick lets their changes share one repaint, a value is written only when it differs from
// the one shown, and the frame period is long enough that the page at rest costs little while
// the motion still reads as the same motion.

/** Time between two frames of the page's animations, in ms. */
export const FRAME_MS = 100;

type Frame = (now: number) => void;

const frames = new Set<Frame>();
let timer: ReturnType<typeof setTimeout> | undefined;

function now(): number {
  return performance.now();
}

// Ticks fall on multiples of the period, so that every animation steps at the same moments.
function schedule() {
  timer = setTimeout(tick, FRAME_MS - (now() % FRAME_MS));
}

function tick() {
  timer = undefined;
  const at = now();
  for (const frame of [...frames]) frame(at);
  if (frames.size > 0) schedule();
}

/** Calls `frame` now and at every tick until the returned function is called. */
export function onFrame(frame: Frame): () => void {
  frames.add(frame);
  frame(now());
  if (timer === undefined) schedule();
  return () => {
    frames.delete(frame);
    if (frames.size === 0 && timer !== undefined) {
      clearTimeout(timer);
      timer = undefined;
    }
  };
}

// CSS's `ease-in-out`, cubic-bezier(0.42, 0, 0.58, 1): progress for a share of the time.
export function easeInOut(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const curve = (t: number, p1: number, p2: number) =>
    3 * p1 * t * (1 - t) ** 2 + 3 * p2 * t * t * (1 - t) + t ** 3;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 30; ++i) {
    const t = (low + high) / 2;
    if (curve(t, 0.42, 0.58) < x) low = t;
    else high = t;
  }
  return curve((low + high) / 2, 0, 1);
}

/** The share (0 to 1) of a cycle of `period` ms reached at `time`. */
export function phase(time: number, period: number, delay = 0): number {
  const t = (time - delay) / period;
  return t - Math.floor(t);
}

/** Sets one style property of an element, only when its text changes. */
export function setStyle(element: HTMLElement | SVGElement | null, property: string, value: string) {
  if (element && element.style.getPropertyValue(property) !== value) element.style.setProperty(property, value);
}
