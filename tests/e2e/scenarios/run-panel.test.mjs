// The README's run command without a desktop: scripts/run-panel.sh starts the headless test shell
// and prints the page's address, which a plain browser (no init script) opens and drives; a second
// run while the first panel and the stand-in service it started still run starts a second panel.
// The script runs on a build folder of links to this build's programs (TESSIVANE_SKIP_BUILD=1),
// so its demo install is private to the test.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { buildDir, screenshot } from '../lib/harness.mjs';
import { waitForText } from '../lib/page.mjs';
import { call, openPlain, runPanelMissing, useRunPanel } from '../lib/run_panel.mjs';

const skip = await runPanelMissing();

async function version(address) {
  return (await call(address, 'plugin:app|version')).ok;
}

/** The header's version badge is filled, the configured .env keeps the wizard away, no bridge error. */
async function assertDriven(view, address) {
  const { page } = view;
  await waitForText(page, `v${await version(address)}`);
  await waitForText(page, 'Service Status');
  assert.equal(await page.getByText('Get Started', { exact: true }).count(), 0, 'no first-run wizard');
  assert.doesNotMatch(await page.locator('body').innerText(), /page bridge/i);
  assert.deepEqual(view.errors, []);
}

describe('run-panel.sh without a desktop', { skip: skip ?? false }, () => {
  const setup = useRunPanel('run-panel');
  const { runs } = setup;
  const views = [];
  after(async () => {
    for (const view of views) await view.context.close();
  });

  it('prints an address where a plain browser drives the backend', async () => {
    const address = await runs[0].address;
    views.push(await openPlain(address));
    await assertDriven(views[0], address);
    await views[0].page.getByRole('button', { name: '▶ Start', exact: true }).click();
    await waitForText(views[0].page, 'Running', 15_000);
    await screenshot(views[0].page, 'run-panel-first');
  });

  it('starts a second panel while the first one and its stand-in service run', async () => {
    const address = await setup.start().address;
    assert.notEqual(address, await runs[0].address);
    views.push(await openPlain(address));
    await assertDriven(views[1], address);
    await waitForText(views[1].page, 'Running');
    assert.equal(runs[0].child.exitCode, null, 'the first panel still runs');
  });

  it("sends the support bundle to the panel's own support host", async () => {
    const cache = await readFile(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    const host = new URL(/^TESSIVANE_SUPPORT_HOST:STRING=(.*)$/m.exec(cache)[1]).hostname;
    // No route leaves this namespace: the lookup fails as it would for the panel without a network.
    const answer = await call(await runs[0].address, 'send_support_logs');
    assert.deepEqual(answer, { error: `Failed to send: Could not resolve host: ${host}` });
  });
});
