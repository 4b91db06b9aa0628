// The README's run command without a desktop, opened as a person and as a hostile page would:
// the printed address drives the panel and leaves no token in the address bar or the history; a
// page opened without the token or with another run's shows one message instead of the views;
// a page on another port of 127.0.0.1, in the tab that held the panel, can neither frame it nor
// use a popup that inherits the tab's storage.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { browser, killStandIn, missingParts, screenshot } from '../lib/harness.mjs';
import { waitForText } from '../lib/page.mjs';
import { call, foreignServer, linkedBuild, openPlain, runPanel } from '../lib/run_panel.mjs';

// The script's stand-in service listens on the panel's fixed port: only a private network
// namespace keeps it from meeting anything else on this machine.
const skip =
  (await missingParts()) ??
  (process.env.TESSIVANE_E2E_NETNS === '1' ? null : 'needs the private network namespace of run-in-netns.sh');

const MESSAGE = "This page needs the panel's token";
const KEY = 'tessivane-token';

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
  const asked = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
  assert.deepEqual(asked.filter((p) => /^\/(ipc|events)$/.test(p)), [], `${what}: no calls`);
  assert.deepEqual(view.errors, [], what);
}

describe('run-panel.sh without a desktop: the page and its token', { skip: skip ?? false }, () => {
  let root;
  let install;
  const runs = [];
  let address;
  let origin;
  let token;
  let context;
  let panel;
  let foreign;
  let running;
  let stopButton;
  before(async () => {
    root = await mkdtemp(path.join(tmpdir(), 'tessivane-run-panel-token-'));
    install = await linkedBuild(root);
    await mkdir(install.installDir);
    await writeFile(path.join(install.installDir, '.env'), 'SETUP_COMPLETE=1\n');
    runs.push(runPanel(install.buildDir));
    address = await runs[0].address;
    ({ origin } = new URL(address));
    token = new URL(address).searchParams.get('token');
    foreign = await foreignServer({ '/bait.html': baitPage(`${origin}/`), '/bare.html': baitPage(`${origin}/?bare`) });
    // One browser profile holds the panel and the foreign pages, as a person's browser would.
    const allowed = new Set([origin, foreign.origin]);
    context = await (await browser()).newContext({ viewport: { width: 900, height: 620 } });
    await context.route((url) => !allowed.has(url.origin), (route) => route.abort());
  });
  after(async () => {
    await context?.close();
    foreign?.close();
    for (const { child } of runs) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    if (install) await killStandIn(install);
    await rm(root, { recursive: true, force: true });
  });

  /** The service that the panel started still runs, as the same process. */
  async function assertStillRunning(what) {
    const status = await call(address, 'get_service_status');
    assert.equal(status.ok?.running, true, `${what}: the service still runs`);
    assert.equal(status.ok.pid, running.pid, `${what}: the same service process`);
    assert.equal(runs[0].child.exitCode, null, `${what}: the shell still runs`);
  }

  it('opens at the printed address, which then holds no token; reloads and own navigations work', async () => {
    panel = await context.newPage();
    await panel.goto(address);
    await waitForText(panel, `v${(await call(address, 'plugin:app|version')).ok}`);
    assert.equal(panel.url(), `${origin}/`, 'the token left the address bar');
    await panel.getByRole('button', { name: '▶ Start', exact: true }).click();
    await waitForText(panel, 'Running', 15_000);
    await panel.reload();
    await waitForText(panel, 'Running', 15_000);
    // A navigation of the tab's own, without the token, goes on from the tab's storage.
    await panel.goto(`${origin}/?tab=logs#end`);
    await waitForText(panel, 'Auto-scroll');
    assert.equal(panel.url(), `${origin}/?tab=logs#end`);
    await panel.goto(address.replace('/?', '/?tab=help&'));
    await waitForText(panel, 'Help & Resources');
    assert.equal(panel.url(), `${origin}/?tab=help`, 'the rest of the query stays');
    await panel.goto(`${origin}/`);
    await waitForText(panel, 'Running');
    const cdp = await context.newCDPSession(panel);
    const { entries } = await cdp.send('Page.getNavigationHistory');
    await cdp.detach();
    assert.ok(entries.length >= 4);
    for (const entry of entries) assert.ok(!entry.url.includes(token), `no token in the history: ${entry.url}`);
    stopButton = await panel.getByRole('button', { name: '■ Stop', exact: true }).boundingBox();
    running = (await call(address, 'get_service_status')).ok;
    assert.equal(running.running, true);
  });

  it('shows one message, and nothing of the panel, without the token or with another run’s', async () => {
    const bare = await openPlain(`${origin}/`);
    await assertRefused(bare, 'no token');
    await screenshot(bare.page, 'run-panel-no-token');
    await bare.context.close();
    runs.push(runPanel(install.buildDir));
    const otherToken = new URL(await runs[1].address).searchParams.get('token');
    const other = await openPlain(`${origin}/?tab=config&token=${otherToken}`);
    await assertRefused(other, 'another run’s token');
    assert.ok(other.requests.includes('/access'), 'the shell was asked about the token');
    assert.equal(other.page.url(), `${origin}/?tab=config`);
    await other.context.close();
    await assertStillRunning('after the refused pages');
  });

  it('lets no page on another port frame the panel in the tab that held it', async () => {
    await panel.goto(`${foreign.origin}/bait.html`);
    await panel.mouse.click(stopButton.x + stopButton.width / 2, stopButton.y + stopButton.height / 2);
    const [frame] = panel.frames().filter((f) => f !== panel.mainFrame());
    assert.doesNotMatch(frame.url(), /^http:\/\/127\.0\.0\.1/, 'the browser refused to frame the panel');
    assert.doesNotMatch(await frame.evaluate(() => document.body?.innerText ?? ''), /Tessivane|Stop|Status/);

    // Where a browser would not heed the headers, the page still runs nothing in a frame, though
    // the frame sees the tab's storage.
    await panel.route(`${origin}/?bare`, withoutFramingHeaders);
    await panel.goto(`${foreign.origin}/bare.html`);
    const [bare] = panel.frames().filter((f) => f !== panel.mainFrame());
    await bare.waitForLoadState('load');
    assert.equal(bare.url(), `${origin}/?bare`);
    await panel.mouse.click(stopButton.x + stopButton.width / 2, stopButton.y + stopButton.height / 2);
    await panel.waitForTimeout(1500);
    const inside = await bare.evaluate((key) => ({
      bridge: typeof window.__TESSIVANE__,
      shown: document.getElementById('root')?.childElementCount,
      stored: sessionStorage.getItem(key),
    }), KEY);
    assert.deepEqual(inside, { bridge: 'undefined', shown: 0, stored: token });
    await assertStillRunning('after the clicks on the framing pages');
  });

  it('lets no popup that the other page opens from that tab in with the storage it inherits', async () => {
    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      panel.evaluate((url) => void window.open(url, 'panel', 'width=900,height=620'), `${origin}/`),
    ]);
    const errors = [];
    popup.on('pageerror', (error) => errors.push(error));
    await popup.waitForLoadState();
    const inherited = await popup.evaluate((key) => [window.opener !== null, sessionStorage.getItem(key)], KEY);
    assert.deepEqual(inherited, [true, token], 'the popup holds a copy of the tab storage');
    await assertRefused({ page: popup, errors }, 'a popup');
    await popup.close();
    await assertStillRunning('after the popup');
  });
});
