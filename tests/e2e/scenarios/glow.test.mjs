// The pairing card's glow as Chromium paints it. The card's shadow grows from nothing to a 12 px
// blur with 4 px spread in gold at 15 % and back; each step of the glow shows that shadow as far
// grown as the step, so the gold reaches out from the card's edge, and brightens at it, in
// proportion to the step (a faded full-size halo would reach 11-15 px out at every step). The
// page's clock is held still, so each step can be read from the page and photographed at leisure.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { missingParts, openPage, startSession } from '../lib/harness.mjs';
import { eventually } from '../lib/page.mjs';
import { decodePng } from '../lib/png.mjs';

const LEVELS = 4;
// The full shadow is spent 16 px out, and the band set of every step lies within those 16 px.
const REACH = 16;

/** The step whose bands the page shows (0: none), and the card's box in the view, rounded. */
function shownStep() {
  const card = document.querySelector('[data-pairing-state]');
  const visible = [...document.querySelectorAll('.tv-pairing-glow')].filter(
    (band) => getComputedStyle(band).visibility === 'visible',
  );
  const steps = new Set(visible.map((band) => Number(band.className.match(/tv-pairing-glow-(\d+)/)[1])));
  const box = card.getBoundingClientRect();
  const [left, right, middle] = [box.left, box.right, (box.top + box.bottom) / 2].map(Math.round);
  return { steps: [...steps], bands: visible.length, left, right, middle };
}

/**
 * Along the row through the card's middle, outward from its left and right edges: how many
 * pixels out the gold still lifts the red by 2 levels or more over the ground it lies on (the
 * ground of the card's padding, which is the ground around it), and by how much next to the edge.
 */
function glowAt(shot, { left, right, middle }) {
  return [
    [(d) => left - 1 - d, left + 4],
    [(d) => right + d, right - 5],
  ].map(([column, inside]) => {
    const lift = (d) => shot.at(column(d), middle)[0] - shot.at(inside, middle)[0];
    let reach = 0;
    for (let d = 0; d < REACH; ++d) if (lift(d) >= 2) reach = d + 1;
    return { reach, edge: lift(0) };
  });
}

describe('the pairing card glow in Chromium', { skip: (await missingParts({ service: false })) ?? false }, () => {
  let session;
  let view;
  before(async () => {
    session = await startSession({ env: { SETUP_COMPLETE: '1' } });
    view = await openPage(session.shell, '?tab=config');
    await view.page.clock.install();
    await view.page.reload();
    await view.page.locator('[data-pairing-state]').waitFor();
  });
  after(async () => {
    await view?.context.close();
    await session?.close();
  });

  it('shows at each step the shadow that far grown: its reach and its strength in proportion', async () => {
    const { page } = view;
    await page.locator('[data-pairing-state]').evaluate((card) => card.scrollIntoView({ block: 'center' }));
    await page.clock.pauseAt(Date.now() + 60_000);
    const seen = new Map();
    // Two cycles of the 2.4 s glow, a frame of the page's 100 ms clock at a time.
    for (let tick = 0; tick < 48 && seen.size < LEVELS; ++tick) {
      await page.clock.runFor(100);
      const shown = await page.evaluate(shownStep);
      assert.ok(shown.steps.length <= 1, `bands of steps ${shown.steps} shown together`);
      const [step] = shown.steps;
      if (step === undefined || seen.has(step)) continue;
      assert.equal(shown.bands, 4, `step ${step} shows ${shown.bands} bands, not its four sides`);
      // The page may draw the step a frame late: the same step on two shots is the step drawn.
      const shot = await eventually(
        async () => [await page.screenshot(), await page.screenshot()],
        ([first, second]) => first.equals(second),
        { what: `a settled shot of step ${step}` },
      );
      seen.set(step, glowAt(decodePng(shot[0]), shown));
    }
    assert.deepEqual([...seen.keys()].sort(), [1, 2, 3, 4]);

    for (const [step, sides] of seen) {
      const progress = step / LEVELS;
      for (const { reach, edge } of sides) {
        const what = `step ${step}: reach ${reach} px, ${edge} levels of red at the edge`;
        assert.ok(reach <= REACH * progress + 1 && reach >= REACH * progress - 5, what);
        // Gold at 15 % over the ground: 0.112 of it next to the edge, about 22 levels of red.
        assert.ok(Math.abs(edge - 22 * progress) <= 3, what);
      }
    }
  });
});
