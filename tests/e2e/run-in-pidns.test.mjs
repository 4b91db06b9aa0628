// run-in-pidns.sh, which the browser suite runs under: node run-in-pidns.test.mjs. The command's
// exit code comes back, a process of the service's image outside the namespace is not seen in it,
// an orphan left in it is reaped, and the command meets a terminal's Ctrl+C as it would outside.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmod, copyFile, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'run-in-pidns.sh');
// The script's own marker would make it run the command as it is.
const env = { ...process.env };
delete env.TESSIVANE_OWN_PIDNS;

const canMake = spawnSync('unshare', ['--pid', '--fork', '--mount-proc', 'true']).status === 0;
const skip = canMake ? false : 'no PID namespace can be made here (needs root and unshare)';

let root;

/** Runs `command` under the script; yields its exit code, or `signal` when one ended it. */
function run(command, { stdio = 'ignore', detached = false } = {}) {
  const child = spawn(script, command, { env, stdio, detached, cwd: root });
  const ended = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code, signal) => resolve(code ?? signal));
  });
  return { child, ended };
}

/** The processes of the table whose executable is `image` (as a process of another image sees it). */
const processesOf = (image) => `for p in /proc/[0-9]*; do [ "$(readlink "$p/exe")" = "${image}" ] && echo "$p"; done; true`;

/** The states of the processes of this machine's table whose command name is `name`. */
async function statesOf(name) {
  const states = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const close = stat.lastIndexOf(')');
    if (stat.slice(stat.indexOf('(') + 1, close) === name) states.push(stat.slice(close + 2, close + 3));
  }
  return states;
}

describe('run-in-pidns.sh', { skip }, () => {
  let image;
  before(async () => {
    root = await mkdtemp(path.join(tmpdir(), 'tessivane-pidns-'));
    // A process name no other test uses (the kernel keeps 15 characters of it).
    image = path.join(root, `tsv-${randomBytes(4).toString('hex')}`);
    await copyFile('/bin/sleep', image);
    await chmod(image, 0o755);
  });
  after(() => rm(root, { recursive: true, force: true }));

  it("gives back the command's exit code", async () => {
    for (const code of [0, 3, 97]) assert.equal(await run(['sh', '-c', `exit ${code}`]).ended, code);
  });

  it('does not show a process of the same image that runs outside', async () => {
    const outside = spawn(image, ['30'], { stdio: 'ignore' });
    try {
      const seen = (command) => spawnSync(command[0], command.slice(1), { env, encoding: 'utf8' }).stdout.trim();
      assert.notEqual(seen(['sh', '-c', processesOf(image)]), '', 'the check finds it outside');
      assert.equal(seen([script, 'sh', '-c', processesOf(image)]), '');
    } finally {
      outside.kill('SIGKILL');
    }
  });

  it('reaps an orphan while the command runs on', async () => {
    // The orphan's parent ends at once, its image ends after 0.2 s; the command then waits without
    // reaping anyone, so only the namespace's first process can reap the orphan.
    const { ended } = run(['sh', '-c', `sh -c '"${image}" 0.2 &'; exec sleep 3`]);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await statesOf(path.basename(image)), [], 'no zombie of the orphan');
    assert.equal(await ended, 0);
  });

  it('leaves the command the dispositions of SIGINT and SIGQUIT it was given', () => {
    const ignored = (command) =>
      /^SigIgn:\s*(\S+)$/m.exec(spawnSync(command[0], command.slice(1), { env, encoding: 'utf8' }).stdout)?.[1];
    const mine = ignored(['grep', 'SigIgn', '/proc/self/status']);
    assert.ok(mine);
    assert.equal(ignored([script, 'grep', 'SigIgn', '/proc/self/status']), mine);
  });

  it("lets a terminal's Ctrl+C end the command in its own way", async () => {
    // In a process group of its own, as a terminal's foreground job: the signal goes to all of it.
    const cleanup = 'trap "echo cleaned up; exit 5" INT; echo ready; while :; do sleep 0.1; done';
    const { child, ended } = run(['sh', '-c', cleanup], { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
    });
    await new Promise((resolve) => child.stdout.once('data', resolve));
    process.kill(-child.pid, 'SIGINT');
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(() => resolve('still running after 20 s'), 20_000);
    });
    const outcome = await Promise.race([ended, timeout]);
    clearTimeout(timer);
    if (outcome !== 5) process.kill(-child.pid, 'SIGKILL');
    assert.equal(outcome, 5);
    assert.match(output, /cleaned up/);
  });
});
