// What the headless route's page pays for ignoring input right after it is shown again (a
// measurement, not a test), in Chromium started as a person starts it, with real input on a
// display of its own:
//  1. the first click after the user's Back shows the page again, a second later: from the
//     press's own time to the page's handling of its click, and to the next frame; median of 10;
//  2. idle CPU over 20 s with the Dashboard shown: the browser's processes and the shell.
// Usage: tests/unit/gtk_smoke/run-under-x.sh node bench/way_back_guard.mjs BUILD_DIR
// Run it on builds with and without the guard to compare.
import { readdir, readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { input, userChromium, viewportOrigin } from '../tests/e2e/lib/real-input.mjs';
import { foreignServer } from '../tests/e2e/lib/run_panel.mjs';
import { shellOnFile } from '../tests/e2e/lib/token-webkit.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const figures = (xs, digits) => `median ${median(xs).toFixed(digits)} ms of ${xs.map((x) => x.toFixed(digits)).join(', ')}`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TICKS_PER_SECOND = 100;

/** CPU seconds used so far by `root` and every process it started. */
async function treeCpu(root) {
  const stats = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The fields after the command's closing parenthesis: state, ppid, ..., utime (12), stime (13).
      const text = await readFile(`/proc/${name}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.push({ pid: Number(name), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // Gone meanwhile.
    }
  }
  const inTree = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const { pid, ppid } of stats) {
      if (inTree.has(ppid) && !inTree.has(pid)) {
        inTree.add(pid);
        grew = true;
      }
    }
  }
  return stats.filter(({ pid }) => inTree.has(pid)).reduce((sum, { ticks }) => sum + ticks, 0) / TICKS_PER_SECOND;
}

/** Notes, for each trusted click that reaches the document, its delays to handling and to the next frame. */
function noteClicks() {
  window.__clicks = [];
  document.addEventListener(
    'click',
    (event) => {
      const handled = performance.now() - event.timeStamp;
      requestAnimationFrame(() => window.__clicks.push({ handled, frame: performance.now() - event.timeStamp }));
    },
    true,
  );
}

const setup = await shellOnFile();
const { shell } = setup;
const site = await foreignServer();
const browser = await userChromium(pathToFileURL(setup.file).href);
try {
  await browser.withTab((page) => page.getByText('Exit Tessivane').waitFor());
  const screen = await viewportOrigin((fn) => browser.withTab((page) => page.evaluate(fn)));
  const heading = await browser.withTab(async (page) => {
    await page.evaluate(noteClicks);
    const box = await page.getByText('Quick Stats', { exact: true }).boundingBox();
    return { x: screen.x + box.x + box.width / 2, y: screen.y + box.y + box.height / 2 };
  });
  for (let round = 0; round < 10; round += 1) {
    await browser.withTab((page) => page.goto(`${site.origin}/elsewhere.html`));
    await input.click(screen.x + 400, screen.y + 300);
    await input.keys(['alt+Left']);
    while (!(await browser.tabs()).some((tab) => tab.url.startsWith(`${shell.url}/`))) await sleep(50);
    await sleep(1000);
    await input.click(heading.x, heading.y);
    await sleep(300);
  }
  const clicks = await browser.withTab((page) => page.evaluate(() => window.__clicks));
  const handled = clicks.map((c) => c.handled);
  const frames = clicks.map((c) => c.frame);
  console.log(`first click a second after the Back (${clicks.length} of 10 handled):`);
  console.log(`  press to handling: ${figures(handled, 1)}`);
  console.log(`  press to next frame: ${figures(frames, 0)}`);

  await sleep(3000);
  const before = { browser: await treeCpu(browser.pid), shell: await treeCpu(shell.process.pid) };
  await sleep(20_000);
  const browserCpu = (await treeCpu(browser.pid)) - before.browser;
  const shellCpu = (await treeCpu(shell.process.pid)) - before.shell;
  const ms = (seconds) => `${(seconds * 1000).toFixed(0)} ms`;
  console.log(`idle over 20 s: browser ${ms(browserCpu)} CPU, shell ${ms(shellCpu)} CPU`);
} finally {
  await browser.close();
  site.close();
  await setup.close();
}
