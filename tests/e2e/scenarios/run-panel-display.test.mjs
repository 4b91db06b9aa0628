// The README's run command with DISPLAY naming a display that is not there: scripts/run-panel.sh
// says so and starts the headless test shell, whose lines follow, in place of a panel that could
// only fail with "cannot open display". The build folder's panel is a stand-in that would say it
// was started.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { access, chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { killStandIn } from '../lib/harness.mjs';
import { linkedBuild, runPanelMissing } from '../lib/run_panel.mjs';

const runScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../scripts/run-panel.sh');
const skip = await runPanelMissing();

/** A display number that no X server of this machine serves. */
async function absentDisplay() {
  for (let n = 500; ; n += 1) {
    try {
      await access(`/tmp/.X11-unix/X${n}`);
    } catch {
      return `:${n}`;
    }
  }
}

/** The lines the script prints up to the shell's "or open this file:" line. */
function linesUntilFile(child) {
  return new Promise((resolve, reject) => {
    const lines = [];
    const timer = setTimeout(() => reject(new Error(`no file line in time:\n${lines.join('\n')}`)), 20_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      lines.push(line);
      if (line.startsWith('or open this file: ')) {
        clearTimeout(timer);
        resolve(lines);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the script exited with ${code}:\n${lines.join('\n')}`));
    });
  });
}

describe('run-panel.sh with a display that is not there', { skip: skip ?? false }, () => {
  let root;
  let install;
  let child;
  before(async () => {
    root = await mkdtemp(path.join(tmpdir(), 'tessivane-run-panel-display-'));
    install = await linkedBuild(root);
    const panel = path.join(install.buildDir, 'tessivane-panel');
    await writeFile(panel, '#!/bin/sh\necho "the panel was started"\nexit 1\n');
    await chmod(panel, 0o755);
    const runtimeDir = path.join(root, 'runtime');
    await mkdir(runtimeDir, { mode: 0o700 });
    const env = { ...process.env, TESSIVANE_BUILD_DIR: install.buildDir, TESSIVANE_SKIP_BUILD: '1' };
    Object.assign(env, { XDG_RUNTIME_DIR: runtimeDir, DISPLAY: await absentDisplay() });
    delete env.WAYLAND_DISPLAY;
    child = spawn(runScript, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  });
  after(async () => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    if (install) await killStandIn(install);
    await rm(root, { recursive: true, force: true });
  });

  it('names the display and starts the headless route', async () => {
    const lines = await linesUntilFile(child);
    assert.match(lines[0], /^The display :\d+ cannot be opened: starting the headless test shell instead\.$/, lines.join('\n'));
    assert.match(lines[1], /DISPLAY naming a display that is running/);
    assert.ok(lines.some((line) => /^listening on http:\/\/127\.0\.0\.1:\d+$/.test(line)), lines.join('\n'));
    assert.ok(!lines.includes('the panel was started'), 'the panel was started on a display that is not there');
  });
});
