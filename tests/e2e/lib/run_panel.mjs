// The README's run command without a desktop, as its scenarios start it: scripts/run-panel.sh on
// a build folder of links to this build's programs (TESSIVANE_SKIP_BUILD=1), so that its demo
// install is private to the test.
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { browser, fakeServicePath, killStandIn, missingParts, shellPath } from './harness.mjs';

const runScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../scripts/run-panel.sh');

/** Why the script's scenarios cannot run here, or null when they can. */
export async function runPanelMissing() {
  // The script starts its stand-in under the service's own name and on the panel's fixed port.
  return (
    (await missingParts()) ??
    (process.env.TESSIVANE_OWN_PIDNS === '1' ? null : 'needs the PID namespace of run-in-pidns.sh') ??
    (process.env.TESSIVANE_E2E_NETNS === '1' ? null : 'needs the private network namespace of run-in-netns.sh')
  );
}

/** A build folder under `root` holding links to the test shell and the stand-in service. */
export async function linkedBuild(root) {
  const buildDir = path.join(root, 'build');
  await mkdir(path.join(buildDir, 'tests', 'fakes'), { recursive: true });
  await symlink(shellPath, path.join(buildDir, 'tessivane-test-shell'));
  await symlink(fakeServicePath, path.join(buildDir, 'tests', 'fakes', 'tessivane-service'));
  return { buildDir, installDir: path.join(buildDir, 'demo-install') };
}

/**
 * The three lines the shell prints on `stdout`: `origin` resolves with the origin the first one
 * names ("listening on …"), `address` with the page's address as printed below it, `file` with
 * the path that the third one names ("or open this file: …"). `output` is all that was read.
 */
function printedLines(child, stdout) {
  let output = '';
  child.stderr.on('data', (chunk) => {
    output += chunk;
  });
  const lines = [];
  const printed = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address in time\n${output}`)), 15_000);
    createInterface({ input: stdout }).on('line', (line) => {
      output += `${line}\n`;
      // What the script says before the shell speaks is for a person.
      if (lines.length > 0 || /^listening on /.test(line)) lines.push(line);
      if (lines.length === 3) {
        clearTimeout(timer);
        resolve(lines.slice());
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the shell exited with ${code}\n${output}`));
    });
  });
  const part = (index, pattern, what) =>
    printed.then((all) => {
      const match = pattern.exec(all[index]);
      if (!match) throw new Error(`${what}: ${all[index]}\n${output}`);
      return match[1];
    });
  const origin = part(0, /^listening on (http:\/\/127\.0\.0\.1:\d+)$/, 'the first line names no origin');
  const address = origin.then(() =>
    part(1, /^(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/, 'the second line is no page address'),
  );
  const file = address.then(() => part(2, /^or open this file: (\/\S+\.html)$/, 'the third line names no file'));
  // A test that reads only some of them still hears of a shell that ended.
  for (const promise of [origin, address, file]) promise.catch(() => undefined);
  return { origin, address, file, output: () => output };
}

/**
 * Runs the script without a desktop session, with `runtimeDir` as the runtime folder. Yields the
 * child and its printed lines (see printedLines).
 */
export function runPanel(buildDir, runtimeDir) {
  const env = { ...process.env, TESSIVANE_BUILD_DIR: buildDir, TESSIVANE_SKIP_BUILD: '1', XDG_RUNTIME_DIR: runtimeDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(runScript, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  return { child, ...printedLines(child, child.stdout) };
}

/**
 * One private install of the script for the tests of a describe block, with `env` as its .env:
 * before() makes it and starts a first run, after() ends every run, the stand-in service and the
 * browser profiles opened through it, and removes the folders. `runs` lists the runs, `start()`
 * starts one more, `profile(origins)` opens a browser profile that reaches only `origins` (and
 * files), as a person's browser holding the panel and other pages would.
 */
export function useRunPanel(name, env = 'SETUP_COMPLETE=1\n') {
  const setup = { runs: [], contexts: [] };
  setup.start = () => {
    const run = runPanel(setup.install.buildDir, setup.runtimeDir);
    setup.runs.push(run);
    return run;
  };
  setup.profile = async (origins) => {
    const allowed = new Set(origins);
    const context = await (await browser()).newContext({ viewport: { width: 900, height: 620 } });
    setup.contexts.push(context);
    await context.route((url) => url.protocol !== 'file:' && !allowed.has(url.origin), (route) => route.abort());
    return context;
  };
  before(async () => {
    setup.root = await mkdtemp(path.join(tmpdir(), `tessivane-${name}-`));
    setup.runtimeDir = path.join(setup.root, 'runtime');
    await mkdir(setup.runtimeDir, { mode: 0o700 });
    setup.install = await linkedBuild(setup.root);
    await mkdir(setup.install.installDir);
    await writeFile(path.join(setup.install.installDir, '.env'), env);
    setup.start();
  });
  after(async () => {
    for (const context of setup.contexts) await context.close();
    for (const { child } of setup.runs) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    if (setup.install) await killStandIn(setup.install);
    await rm(setup.root, { recursive: true, force: true });
  });
  return setup;
}

/**
 * A page at `address` in a fresh Chromium profile without any init script; other hosts are
 * refused. `requests` gathers the paths that the page asked of its origin.
 */
export async function openPlain(address) {
  const context = await (await browser()).newContext({ viewport: { width: 900, height: 620 } });
  const origin = new URL(address).origin;
  await context.route((url) => url.origin !== origin, (route) => route.abort());
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('request', (request) => requests.push(new URL(request.url()).pathname));
  await page.goto(address);
  return { page, context, errors, requests };
}

/** Calls a command as a program holding the secret of the printed `address` does. */
export async function call(address, cmd, args = {}) {
  const response = await fetch(new URL('/ipc', address), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tessivane-Token': new URL(address).searchParams.get('token') },
    body: JSON.stringify({ cmd, args }),
  });
  return response.json();
}

/**
 * A page server of another origin on 127.0.0.1 that notes every request it hears. It answers
 * `pages[path]` (HTML) where one is given, else a page of its own.
 */
export async function foreignServer(pages = {}) {
  const heard = [];
  const server = createServer((req, res) => {
    heard.push({ url: req.url, headers: req.rawHeaders.join('\n') });
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(pages[new URL(req.url, 'http://x').pathname] ?? '<!DOCTYPE html><title>elsewhere</title><p>another page</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, heard, close: () => server.close() };
}

/**
 * Pages of another origin for the tab that held the panel at `origin`. opener.html opens popups
 * of the panel from buttons (a click is the gesture a popup needs): #nulled a popup of its own
 * origin, hop.html, that nulls its opener and then goes to the panel; #noreferrer one opened with
 * `noreferrer`, which has no opener; #kept one that keeps its opener. wrong.html sends the tab to
 * the panel with a wrong token, in its own place in the history.
 */
export function openerPages(origin, wrongToken) {
  const button = (id, script) => `<button id="${id}" onclick="${script}">${id}</button>`;
  return {
    '/opener.html': `<!DOCTYPE html><title>opener</title><style>button { display: block; margin: 8px }</style>
      ${button('nulled', "window.open('/hop.html', 'hop', 'width=900,height=620')")}
      ${button('noreferrer', `window.open('${origin}/', '_blank', 'noreferrer')`)}
      ${button('kept', `window.open('${origin}/', 'kept', 'width=900,height=620')`)}`,
    '/hop.html': `<!DOCTYPE html><title>hop</title><script>window.opener = null; location.href = '${origin}/';</script>`,
    '/wrong.html': `<!DOCTYPE html><title>wrong</title><script>location.replace('${origin}/?token=${wrongToken}');</script>`,
  };
}
