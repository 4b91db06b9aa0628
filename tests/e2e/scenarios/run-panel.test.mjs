// The README's run command without a desktop: scripts/run-panel.sh starts the headless test shell
// and prints the page's address, which a plain browser (no init script) opens and drives; a second
// run while the first panel and the stand-in service it started still run starts a second panel.
// The script runs on a build folder of links to this build's programs (TESSIVANE_SKIP_BUILD=1),
// so its demo install is private to the test.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { browser, fakeServicePath, killStandIn, missingParts, screenshot, shellPath } from '../lib/harness.mjs';
import { waitForText } from '../lib/page.mjs';

const runScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../scripts/run-panel.sh');
// The script's stand-in service listens on the panel's fixed port: only a private network
// namespace keeps it from meeting anything else on this machine.
const skip =
  (await missingParts()) ??
  (process.env.TESSIVANE_E2E_NETNS === '1' ? null : 'needs the private network namespace of run-in-netns.sh');

/** Runs the script; resolves once it has printed an address on a line of its own. */
function runPanel(buildDir) {
  const env = { ...process.env, TESSIVANE_BUILD_DIR: buildDir, TESSIVANE_SKIP_BUILD: '1' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(runScript, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (chunk) => {
    output += chunk;
  });
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address in time\n${output}`)), 15_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      output += `${line}\n`;
      if (/^http:\/\/127\.0\.0\.1:\d+\/$/.test(line)) {
        clearTimeout(timer);
        resolve(line);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`run-panel.sh exited with ${code}\n${output}`));
    });
  });
  return { child, address };
}

/** A page at `address` in Chromium without any init script; other hosts are refused. */
async function openPlain(address) {
  const context = await (await browser()).newContext({ viewport: { width: 900, height: 620 } });
  const origin = new URL(address).origin;
  await context.route((url) => url.origin !== origin, (route) => route.abort());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(address);
  return { page, context, errors };
}

async function version(address) {
  const response = await fetch(new URL('/ipc', address), {
    method: 'POST',
    body: JSON.stringify({ cmd: 'plugin:app|version', args: {} }),
  });
  return (await response.json()).ok;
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
  let root;
  let install;
  const runs = [];
  const views = [];
  before(async () => {
    root = await mkdtemp(path.join(tmpdir(), 'tessivane-run-panel-'));
    const buildDir = path.join(root, 'build');
    install = { installDir: path.join(buildDir, 'demo-install') };
    await mkdir(path.join(buildDir, 'tests', 'fakes'), { recursive: true });
    await symlink(shellPath, path.join(buildDir, 'tessivane-test-shell'));
    await symlink(fakeServicePath, path.join(buildDir, 'tests', 'fakes', 'tessivane-service'));
    await mkdir(install.installDir);
    await writeFile(path.join(install.installDir, '.env'), 'SETUP_COMPLETE=1\n');
    runs.push(runPanel(buildDir));
  });
  after(async () => {
    for (const view of views) await view.context.close();
    for (const { child } of runs) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await killStandIn(install);
    await rm(root, { recursive: true, force: true });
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
    runs.push(runPanel(path.join(root, 'build')));
    const address = await runs[1].address;
    assert.notEqual(address, await runs[0].address);
    views.push(await openPlain(address));
    await assertDriven(views[1], address);
    await waitForText(views[1].page, 'Running');
    assert.equal(runs[0].child.exitCode, null, 'the first panel still runs');
  });
});
