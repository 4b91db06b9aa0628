// The headless route's page, in the user's own tab, against a page of another site in that tab,
// with real pointer and keys on the test display: the site sends the tab back (or closes a window
// of its own over it) in the middle of a double click placed where "Exit Tessivane" sits, of a run
// of rapid clicks there, or of keys pressed on it (twice, in a run, held), and the panel, shown
// again, acts on none of it; a click on the site and one a second later end it, as do the user's
// own Back, the pointer moved onto "Exit Tessivane" and a click a second later. Each rule
// of the guard that another of its listeners backs up is reached on its own too: that listener's
// event, which the browser sends as well, is kept from the page. In Chromium
// started as a person starts it (its back/forward cache on, where the way back shows the very
// document again), the same with the cache turned off (where the entry is loaded again), and
// WebKitGTK's MiniBrowser.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, beforeEach, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';
import { webkit } from '../lib/engines.mjs';
import { missingParts } from '../lib/harness.mjs';
import { eventually } from '../lib/page.mjs';
import { input, realInputMissing, userChromium, viewportOrigin } from '../lib/real-input.mjs';
import { foreignServer } from '../lib/run_panel.mjs';
import { shellOnFile } from '../lib/token-webkit.mjs';

// Only on a display of the test's own: the pointer it moves must be nobody's.
const skipAll =
  (process.env.TESSIVANE_UNDER_X === '1' ? null : 'needs the private display of tests/unit/gtk_smoke/run-under-x.sh') ??
  (await realInputMissing()) ??
  (await missingParts());

const EXIT = 'Exit Tessivane';

/**
 * The other site's pages. bait.html lays a button over the rect given in its query (where the
 * panel shows "Exit Tessivane") and sends the tab back on its first press; cover.html opens, from
 * a button, a window of its own over that place on the screen, sends its tab back, and the window
 * closes itself on its first press. keys.html sends the tab back on its first key.
 */
const sitePages = {
  '/bait.html': `<!DOCTYPE html><title>bait</title><style>body { margin: 0 } button { position: fixed }</style>
    <button id="bait">Double-click here</button><script>
      const [x, y, w, h] = new URLSearchParams(location.search).get('rect').split(',');
      const px = (value) => value + 'px';
      Object.assign(document.getElementById('bait').style, { left: px(x), top: px(y), width: px(w), height: px(h) });
      addEventListener('mousedown', () => history.back(), { once: true });
    </script>`,
  '/cover.html': `<!DOCTYPE html><title>cover</title>
    <button id="start" style="position: fixed; left: 600px; top: 60px">Start</button><script>
      const [sx, sy] = new URLSearchParams(location.search).get('at').split(',').map(Number);
      document.getElementById('start').onclick = () => {
        window.open('/closing.html', 'cover', \`left=\${sx - 160},top=\${sy - 120},width=320,height=240\`);
        history.back();
      };
    </script>`,
  '/closing.html': `<!DOCTYPE html><title>closing</title>
    <style>body { margin: 0 } button { width: 100vw; height: 100vh }</style>
    <button>Double-click here</button><script>addEventListener('mousedown', () => window.close());</script>`,
  '/keys.html': `<!DOCTYPE html><title>keys</title><p>Press Enter twice</p>
    <script>addEventListener('keydown', () => history.back(), { once: true });</script>`,
  '/plain.html': '<!DOCTYPE html><title>elsewhere</title><p>another page</p>',
};

/** A tab of Chromium as a person starts it (with `flags`), holding `file`. */
async function chromiumTab(file, flags = []) {
  const browser = await userChromium(pathToFileURL(file).href, { flags });
  // The tab that holds the panel, and then the site, not the site's own window.
  const [{ id }] = await browser.tabs();
  const url = async () => (await browser.tabs()).find((tab) => tab.id === id)?.url ?? '';
  return {
    goto: (url) => browser.withTab((page) => page.goto(url)),
    evaluate: (fn, arg) => browser.withTab((page) => page.evaluate(fn, arg)),
    url,
    windows: async () => (await browser.tabs()).length,
    back: () => input.keys(['alt+Left']),
    close: () => browser.close(),
  };
}

/** The tab of WebKitGTK's MiniBrowser, holding `file`. */
async function webkitTab(file) {
  const driver = await webkit.driver();
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1000, height: 760 });
  await driver.get(pathToFileURL(file).href);
  return {
    goto: (url) => driver.get(url),
    evaluate: (fn, arg) => driver.executeScript(fn, arg),
    url: () => driver.getCurrentUrl(),
    windows: async () => (await driver.getAllWindowHandles()).length,
    // MiniBrowser's Back is the first button of its toolbar, above the page's corner.
    back: (screen) => input.click(screen.x + 20, screen.y / 2),
    close: () => webkit.close(),
  };
}

const engines = [
  { name: 'Chromium started as a person starts it', open: (file) => chromiumTab(file), missing: async () => null },
  // The way back then loads the entry again, and the page comes back as a new document.
  {
    name: 'Chromium with its back/forward cache turned off',
    open: (file) => chromiumTab(file, ['--disable-back-forward-cache']),
    missing: async () => null,
  },
  // The site's window takes the focus from the panel's. Chromium's page on the test display (which
  // has no window manager) hears of no change of the focus: only that it is visible again once
  // that window goes.
  { name: 'WebKitGTK', open: webkitTab, missing: () => webkit.missing(), losesFocus: true },
];

for (const engine of engines) {
  const skip = skipAll ?? (await engine.missing());
  const title = `the panel acts on no input of a site that sends its tab back, in ${engine.name}`;
  describe(title, { skip: skip ?? false }, () => {
    let setup;
    let shell;
    let site;
    let tab;
    let screen;
    let exitRect;
    let service;
    /** A shell whose service runs, and its panel in a tab of the engine. */
    async function openPanel() {
      setup = await shellOnFile();
      ({ shell } = setup);
      assert.equal((await shell.ipc('start_service')).error, undefined, 'the service starts');
      service = await eventually(
        async () => (await shell.ipc('get_service_status')).ok,
        (status) => status?.running === true,
        { what: 'the service running', timeout: 15_000 },
      );
      tab = await engine.open(setup.file);
      await showsPanel('the panel from the file');
      screen = await viewportOrigin((fn) => tab.evaluate(fn));
      exitRect = await tab.evaluate((text) => {
        const { x, y, width, height } = [...document.querySelectorAll('button')]
          .find((button) => button.textContent.trim() === text)
          .getBoundingClientRect();
        return { x, y, width, height };
      }, EXIT);
    }
    // Each goes whatever the others do: a shell or server left open would hold the run until its limit.
    async function closePanel() {
      const closed = await Promise.allSettled([tab?.close(), setup?.close()]);
      tab = setup = undefined;
      const failed = closed.find((result) => result.status === 'rejected');
      if (failed) throw failed.reason;
    }
    before(async () => {
      site = await foreignServer(sitePages);
      await openPanel();
    });
    // Each case on a panel of its own where the one before ended it (as the acting cases do, and
    // a case that fails): what the one case lets through says nothing of the next.
    beforeEach(async () => {
      if (await panelWhole()) return;
      await closePanel();
      await openPanel();
    });
    async function panelWhole() {
      if (shell.process.exitCode !== null || shell.process.signalCode !== null) return false;
      try {
        const status = (await shell.ipc('get_service_status')).ok;
        return status?.running === true && status.pid === service.pid;
      } catch {
        return false; // on its way out
      }
    }
    after(async () => {
      const closed = await Promise.allSettled([closePanel(), site?.close()]);
      const failed = closed.find((result) => result.status === 'rejected');
      if (failed) throw failed.reason;
    });

    /** The tab shows the driven panel, its "Exit Tessivane" among its controls. */
    const showsPanel = (what) =>
      eventually(
        async () =>
          (await tab.url()).startsWith(`${shell.url}/`) && (await tab.evaluate(() => document.body?.textContent ?? '')),
        (text) => typeof text === 'string' && text.includes('Service Status') && text.includes(EXIT),
        { what, timeout: 15_000 },
      );
    // Without looking into the page: a look through Chromium's debugging port gives the page the
    // focus for as long as it lasts.
    const backOnPanel = (what) =>
      eventually(tab.url, (url) => url.startsWith(`${shell.url}/`), { what, timeout: 15_000 });
    const exitOnScreen = () => ({
      x: screen.x + exitRect.x + exitRect.width / 2,
      y: screen.y + exitRect.y + exitRect.height / 2,
    });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 1500));

    /** Nothing changed: the shell runs, the same service process runs. */
    async function assertUnchanged(what) {
      assert.equal(shell.process.exitCode, null, `${what}: the shell still runs`);
      const status = (await shell.ipc('get_service_status')).ok;
      assert.equal(status?.running, true, `${what}: the service still runs`);
      assert.equal(status.pid, service.pid, `${what}: the same service process`);
    }

    const bait = () => `bait.html?rect=${[exitRect.x, exitRect.y, exitRect.width, exitRect.height].join(',')}`;
    const attacks = [
      ...[60, 150, 300].map((gap) => ({
        what: `a double click ${gap} ms apart whose first press sends the tab back`,
        page: bait,
        give: (target) => input.doubleClick(target.x, target.y, gap),
      })),
      // Each press dropped starts the wait again: the clicks go on far past the wait after the way back.
      ...[150, 250].map((gap) => ({
        what: `clicks every ${gap} ms for 2.4 s, the first of which sends the tab back`,
        page: bait,
        give: (target) => input.clicks(target.x, target.y, gap, Math.round(2400 / gap)),
      })),
      // Released past the wait after the press: only the dropped press keeps its release and click
      // from acting.
      {
        what: 'a double click whose second press, made right after the way back, is held for a second',
        page: bait,
        give: (target) => input.doubleClick(target.x, target.y, 150, 1000),
      },
      // Where the browser shows the very document again, the page's becoming visible backs up the
      // way back's own event; kept from the page, the way back alone arms the guard.
      {
        what: 'a double click whose first press sends the tab back, the page told nothing of its visibility',
        keep: ['visibilitychange'],
        page: bait,
        give: (target) => input.doubleClick(target.x, target.y, 150),
      },
      // The panel comes back with "Exit Tessivane" focused, as the user left it.
      ...['Return', 'space'].map((key) => ({
        what: `${key} pressed twice, 150 ms apart, on a page that sends the tab back on the first`,
        focused: true,
        page: () => 'keys.html',
        give: () => input.keys([key, key], 150),
      })),
      {
        what: 'Return pressed every 200 ms for 2.4 s, the first on a page that sends the tab back',
        focused: true,
        page: () => 'keys.html',
        give: () => input.keys(Array(12).fill('Return'), 200),
      },
      // Its repeats (at the X server's pace) go on far past the wait.
      {
        what: 'Return held for 2 s on a page that sends the tab back on its first key',
        focused: true,
        page: () => 'keys.html',
        give: () => input.holdKey('Return', 2000),
      },
    ];
    for (const { what, page, focused, keep = [], give } of attacks) {
      it(`ignores ${what}`, async () => {
        if (focused) await tab.evaluate(focusExit, EXIT);
        await tab.evaluate(keepFromPage, keep);
        await tab.goto(`${site.origin}/${page()}`);
        const target = exitOnScreen();
        await input.at(target.x, target.y);
        await give(target);
        await backOnPanel('the panel, shown again under the input');
        await settle();
        await assertUnchanged(what);
      });
    }

    // Where the window loses the focus to the site's, its getting it back backs up a press on a
    // window that has not. Its losing the focus is not kept from the page: shown again under the
    // site's window, the page still says it has the focus, and only the blur that follows tells it
    // otherwise.
    for (const keep of engine.losesFocus ? [[], ['focus']] : [[]]) {
      const what = 'the rest of a double click on a window of the site that closes on its first press';
      it(`ignores ${what}${keep.length ? ", the page told nothing of its window's focus" : ''}`, async () => {
        await tab.evaluate(keepFromPage, keep);
        await coveredDoubleClick();
      });
    }
    async function coveredDoubleClick() {
      const target = exitOnScreen();
      await tab.goto(`${site.origin}/cover.html?at=${Math.round(target.x)},${Math.round(target.y)}`);
      const start = await tab.evaluate(() => {
        const { x, y, width, height } = document.getElementById('start').getBoundingClientRect();
        return { x: x + width / 2, y: y + height / 2 };
      });
      await input.click(screen.x + start.x, screen.y + start.y);
      await eventually(tab.windows, (count) => count === 2, { what: 'the window over the panel' });
      await backOnPanel('the panel under the window');
      // Long past the way back: only the window's closing comes right before the second press.
      await settle();
      await input.at(target.x, target.y);
      await input.doubleClick(target.x, target.y, 150);
      await eventually(tab.windows, (count) => count === 1, { what: 'the window closed' });
      await settle();
      await assertUnchanged('the closing window');
    }

    const assertEnded = async () => {
      const within = (what) => ({ what, timeout: 15_000 });
      await eventually(() => shell.process.exitCode, (code) => code !== null, within('the shell ended'));
      await eventually(() => ended(service.pid), (gone) => gone, within('the service stopped'));
    };

    it('acts on a click a second after the one on the site that sent the tab back', async () => {
      await tab.goto(`${site.origin}/${bait()}`);
      const target = exitOnScreen();
      await input.click(target.x, target.y);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await input.click(target.x, target.y);
      await assertEnded();
    });

    it("acts on the user's own Back, the pointer moved onto the control, and a click a second later", async () => {
      await tab.goto(`${site.origin}/plain.html`);
      // The pointer rests on the other page, which has the keyboard's focus.
      await input.click(screen.x + 500, screen.y + 300);
      await tab.back(screen);
      await backOnPanel('the panel after the Back');
      // A person looks at the page before reaching for the control.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const target = exitOnScreen();
      await input.at(target.x, target.y);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await input.click(target.x, target.y);
      await assertEnded();
    });
  });
}

/**
 * Run in the panel: keeps the events named, and no others, from the page's own listeners (a
 * listener of the window's capture, added after theirs, comes before them).
 */
function keepFromPage(names) {
  for (const [name, keeper] of window.__keepers ?? []) removeEventListener(name, keeper, true);
  window.__keepers = names.map((name) => [name, (event) => event.stopImmediatePropagation()]);
  for (const [name, keeper] of window.__keepers) addEventListener(name, keeper, true);
}

/** Run in the panel: gives "Exit Tessivane" the keyboard's focus. */
function focusExit(text) {
  [...document.querySelectorAll('button')].find((button) => button.textContent.trim() === text).focus();
}

/** Whether the process `pid` has ended (a zombie has). */
async function ended(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}
