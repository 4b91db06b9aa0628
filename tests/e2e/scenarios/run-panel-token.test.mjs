// The README's run command without a desktop, opened as a person and as a hostile page would:
// the printed address (or the file the shell names) drives the panel in the tab that opened it,
// through its reloads, its own entries and back and forward, and leaves no token in the address
// bar or in the addresses of the tab's entries; a page opened without the token, with another
// run's, or as a popup of a page on another port of 127.0.0.1 (whatever it does with its opener)
// shows one message instead of the views; no page on another port can frame the panel.
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { before, after, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';
import { screenshot } from '../lib/harness.mjs';
import { pageInvoke, waitForText } from '../lib/page.mjs';
import { call, foreignServer, openPlain, openerPages, runPanelMissing, useRunPanel } from '../lib/run_panel.mjs';

const skip = await runPanelMissing();

const MESSAGE = "This page needs the panel's token";
const KEY = 'tessivane-token';
const WRONG = 'f'.repeat(64);

/** A page that lays the panel at `src`, invisible, over a bait button that the user will click. */
const baitPage = (src) => `<!DOCTYPE html><title>prize</title><style>
  body { margin: 0 } button { position: fixed; left: 0; top: 0; width: 100%; height: 100% }
  iframe { position: fixed; left: 0; top: 0; width: 100%; height: 100%; border: 0; opacity: 0; z-index: 1 }
</style><button>Claim your prize</button><iframe src="${src}"></iframe>`;

/** The page's answer without the headers that forbid framing, as a browser that ignores them sees it. */
async function withoutFramingHeaders(route) {
  const response = await route.fetch();
  const kept = response
    .headersArray()
    .filter(({ name, value }) => !/^x-frame-options$/i.test(name) && !/frame-ancestors/.test(value));
  await route.fulfill({ response, headers: Object.fromEntries(kept.map(({ name, value }) => [name, value])) });
}

/** The paths of the shell's calls and event stream that the page asked for. */
function callsAsked(page) {
  return page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((entry) => new URL(entry.name).pathname)
      .filter((route) => /^\/(ipc|events)$/.test(route)),
  );
}

/** The message in place of the views: no control, no wizard, no state, and no call left the page. */
async function assertRefused(view, what) {
  const { page } = view;
  await waitForText(page, MESSAGE);
  // Long enough for a wizard or a failed call to have shown.
  await page.waitForTimeout(2000);
  assert.equal(await page.getByRole('button').count(), 0, `${what}: no controls`);
  assert.equal(await page.getByText('Get Started').count(), 0, `${what}: no first-run wizard`);
  const text = await page.locator('body').innerText();
  assert.doesNotMatch(text, /Stopped|Running|Service Status/, `${what}: no state`);
  assert.match(text, /Open the address that the panel printed, with its token/, what);
  const { origin } = new URL(page.url());
  assert.equal(await page.locator('code').innerText(), `${origin}/?token=…`, `${what}: the example address`);
  assert.deepEqual(await callsAsked(page), [], `${what}: no calls`);
  assert.deepEqual(view.errors, [], what);
}

/** The views, driven: the version badge came from a call, the service's state is shown. */
async function assertDriven(page, address, what) {
  await waitForText(page, `v${(await call(address, 'plugin:app|version')).ok}`);
  await waitForText(page, 'Service Status');
  assert.equal(await page.getByText(MESSAGE).count(), 0, what);
}

describe('run-panel.sh without a desktop: the page and its token', { skip: skip ?? false }, () => {
  const setup = useRunPanel('run-panel-token');
  let address;
  let origin;
  let token;
  let context;
  let panel;
  let foreign;
  let running;
  let stopButton;
  before(async () => {
    address = await setup.runs[0].address;
    ({ origin } = new URL(address));
    token = new URL(address).searchParams.get('token');
    foreign = await foreignServer({
      '/bait.html': baitPage(`${origin}/`),
      '/bare.html': baitPage(`${origin}/?bare`),
      ...openerPages(origin, WRONG),
    });
    // One browser profile holds the panel and the foreign pages, as a person's browser would.
    context = await setup.profile([origin, foreign.origin]);
  });
  after(() => foreign?.close());

  /** The service that the panel started still runs, as the same process. */
  async function assertStillRunning(what) {
    const status = await call(address, 'get_service_status');
    assert.equal(status.ok?.running, true, `${what}: the service still runs`);
    assert.equal(status.ok.pid, running.pid, `${what}: the same service process`);
    assert.equal(setup.runs[0].child.exitCode, null, `${what}: the shell still runs`);
  }

  it('opens at the printed address, which then holds no token; reloads, own entries, back and forward work', async () => {
    panel = await context.newPage();
    await panel.goto(address);
    await assertDriven(panel, address, 'the printed address');
    assert.equal(panel.url(), `${origin}/`, 'the token left the address bar');
    const stored = await panel.evaluate(() => sessionStorage.length);
    assert.equal(stored, 0, 'nothing in storage, where popups would find it');
    await panel.getByRole('button', { name: '▶ Start', exact: true }).click();
    await waitForText(panel, 'Running', 15_000);
    await panel.reload();
    await waitForText(panel, 'Running', 15_000);
    // Entries that the tab makes itself keep the token for their reloads.
    await panel.evaluate(() => {
      location.hash = 'end';
    });
    await panel.reload();
    await waitForText(panel, 'Running', 15_000);
    await panel.evaluate(() => history.pushState(null, '', '/?tab=logs'));
    await panel.reload();
    await waitForText(panel, 'Auto-scroll');
    await panel.goto(address.replace('/?', '/?tab=help&'));
    await waitForText(panel, 'Help & Resources');
    assert.equal(panel.url(), `${origin}/?tab=help`, 'the rest of the query stays');
    await panel.goBack();
    await waitForText(panel, 'Auto-scroll');
    await panel.goBack();
    await waitForText(panel, 'Running');
    assert.equal(panel.url(), `${origin}/#end`);
    await panel.goForward();
    await panel.goForward();
    await waitForText(panel, 'Help & Resources');

    // A page on another port sends the tab to the panel with a wrong token: that entry is refused,
    // and the way back to the panel's own entry lets it in again.
    await panel.goto(`${foreign.origin}/wrong.html`);
    await waitForText(panel, MESSAGE);
    assert.equal(panel.url(), `${origin}/`);
    await panel.goBack();
    await waitForText(panel, 'Help & Resources');
    assert.equal(await panel.getByText(MESSAGE).count(), 0);
    await panel.goto(`${origin}/?tab=dashboard`);
    await waitForText(panel, MESSAGE);
    await panel.goBack();
    await waitForText(panel, 'Help & Resources');

    const cdp = await context.newCDPSession(panel);
    const { entries } = await cdp.send('Page.getNavigationHistory');
    await cdp.detach();
    assert.ok(entries.length >= 6);
    for (const entry of entries) assert.ok(!entry.url.includes(token), `no token in the history: ${entry.url}`);
    await panel.goto(address);
    await waitForText(panel, 'Running');
    stopButton = await panel.getByRole('button', { name: '■ Stop', exact: true }).boundingBox();
    running = (await call(address, 'get_service_status')).ok;
    assert.equal(running.running, true);
  });

  it("carries the token on the tab's own entries whichever event tells of them; an empty token= drops it", async (t) => {
    // A new fragment reaches the bridge both as a hash change and as popstate, and the way back or
    // forward to it as popstate: each of the first two cases keeps one of them from the bridge by
    // a listener that the window has before the bridge's (its listeners run in their order).
    const hush = (name) => addEventListener(name, (event) => event.stopImmediatePropagation());
    const cases = [
      {
        what: 'a new fragment, heard only as a hash change',
        driven: true,
        go: (page) => page.evaluate(() => (location.hash = 'hash')),
        hushed: 'popstate',
      },
      {
        what: 'the way back and forward to a fragment, heard only as popstate',
        driven: true,
        hushed: 'hashchange',
        async go(page) {
          // Without the hash change, the new fragment's entry may lack the token until popstate.
          await page.evaluate(() => (location.hash = 'pop'));
          await page.evaluate(() => history.back());
          await page.waitForFunction(() => location.hash === '');
          await page.evaluate(() => history.forward());
          await page.waitForFunction(() => location.hash === '#pop');
        },
      },
      {
        what: 'an empty token= put in the address of an entry that holds one',
        driven: false,
        go: (page) => page.evaluate(() => history.replaceState(history.state, '', '/?token=')),
      },
    ];
    for (const { what, driven, go, hushed } of cases) {
      await t.test(what, async () => {
        const profile = await setup.profile([origin]);
        if (hushed) await profile.addInitScript(hush, hushed);
        const page = await profile.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error));
        await page.goto(address);
        await assertDriven(page, address, `${what}: the printed address`);
        await go(page);
        await page.reload();
        if (driven) await assertDriven(page, address, what);
        else await assertRefused({ page, errors }, what);
        assert.equal(await page.evaluate((key) => history.state?.[key] ?? null, KEY), driven ? token : null, what);
        await page.close();
      });
    }
  });

  it('opens a working panel from the file that the shell names', async () => {
    const file = await setup.runs[0].file;
    assert.equal(path.dirname(file), setup.runtimeDir);
    assert.equal((await stat(file)).mode & 0o777, 0o600);
    const page = await (await setup.profile([origin])).newPage();
    await page.goto(pathToFileURL(file).href);
    await assertDriven(page, address, 'the file');
    assert.equal(page.url(), `${origin}/`);
    await page.reload();
    await assertDriven(page, address, 'the file, reloaded');
    await page.close();
  });

  /** The next popup of the panel's tab, opened by `open` run in that tab. */
  async function popupOf(open) {
    const [popup] = await Promise.all([context.waitForEvent('page'), open()]);
    const errors = [];
    popup.on('pageerror', (error) => errors.push(error));
    await popup.waitForLoadState();
    await popup.waitForURL(`${origin}/**`);
    return { page: popup, errors, close: () => popup.close() };
  }

  /** A fresh profile's page at `url` that reaches the shell's page but none of its other routes. */
  async function unreachable(url) {
    const page = await (await setup.profile([origin])).newPage();
    await page.route((target) => ['/access', '/ipc', '/events'].includes(target.pathname), (route) => route.abort('connectionrefused'));
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await page.goto(url);
    return { page, errors, close: () => page.close() };
  }

  it('lets in only the pages opened at the printed address, whoever opens them', async (t) => {
    const plain = async (url) => {
      const view = await openPlain(url);
      return { ...view, close: () => view.context.close() };
    };
    const otherToken = async () => new URL(await setup.start().address).searchParams.get('token');
    const click = (id) => () => panel.click(`#${id}`);
    const cases = [
      { what: 'no token', refused: true, open: () => plain(`${origin}/`) },
      { what: 'another run’s token', refused: true, open: async () => plain(`${origin}/?tab=config&token=${await otherToken()}`) },
      { what: 'a popup of its own that nulls its opener', refused: true, open: () => popupOf(click('nulled')) },
      { what: 'a popup opened with noreferrer', refused: true, open: () => popupOf(click('noreferrer')) },
      { what: 'a popup that keeps its opener', refused: true, open: () => popupOf(click('kept')) },
      {
        what: 'a popup of the printed address, reloaded',
        open: async () => {
          const view = await popupOf(() => panel.evaluate((url) => void window.open(url, 'printed'), address));
          await assertDriven(view.page, address, 'before the reload');
          await view.page.reload();
          return view;
        },
      },
      { what: 'the printed address with the shell out of reach', unreachable: true, open: () => unreachable(address) },
    ];
    // The tab that held the panel shows a page on another port, which opens the popups.
    await panel.goto(`${foreign.origin}/opener.html`);
    for (const { what, refused, unreachable: outOfReach, open } of cases) {
      await t.test(what, async () => {
        const view = await open();
        if (refused) {
          await assertRefused(view, what);
          if (what === 'no token') await screenshot(view.page, 'run-panel-no-token');
        } else if (outOfReach) {
          // Nothing refused the token: the views show (the first-run wizard over them, as no .env
          // could be read), and a call says why it failed.
          await waitForText(view.page, 'Get Started');
          await waitForText(view.page, 'Configuration');
          assert.deepEqual(await pageInvoke(view.page, 'plugin:app|version'), { error: 'TypeError: Failed to fetch' });
          assert.equal(await view.page.getByText(MESSAGE).count(), 0, what);
        } else {
          await assertDriven(view.page, address, what);
        }
        await view.close();
      });
    }
    await assertStillRunning('after the pages');
  });

  it('lets no page on another port frame the panel in the tab that held it', async () => {
    await panel.goto(`${foreign.origin}/bait.html`);
    await panel.mouse.click(stopButton.x + stopButton.width / 2, stopButton.y + stopButton.height / 2);
    const [frame] = panel.frames().filter((f) => f !== panel.mainFrame());
    assert.doesNotMatch(frame.url(), /^http:\/\/127\.0\.0\.1/, 'the browser refused to frame the panel');
    assert.doesNotMatch(await frame.evaluate(() => document.body?.innerText ?? ''), /Tessivane|Stop|Status/);

    // Where a browser would not heed the headers, the page still runs nothing in a frame.
    await panel.route(`${origin}/?bare`, withoutFramingHeaders);
    await panel.goto(`${foreign.origin}/bare.html`);
    const [bare] = panel.frames().filter((f) => f !== panel.mainFrame());
    await bare.waitForLoadState('load');
    assert.equal(bare.url(), `${origin}/?bare`);
    await panel.mouse.click(stopButton.x + stopButton.width / 2, stopButton.y + stopButton.height / 2);
    await panel.waitForTimeout(1500);
    const inside = await bare.evaluate(() => ({
      bridge: typeof window.__TESSIVANE__,
      shown: document.getElementById('root')?.childElementCount,
    }));
    assert.deepEqual(inside, { bridge: 'undefined', shown: 0 });
    await assertStillRunning('after the clicks on the framing pages');
  });
});
