// The README's run command without a desktop, as its scenarios start it: scripts/run-panel.sh on
// a build folder of links to this build's programs (TESSIVANE_SKIP_BUILD=1), so that its demo
// install is private to the test.
import { spawn } from 'node:child_process';
import { mkdir, symlink } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { browser, fakeServicePath, shellPath } from './harness.mjs';

const runScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../scripts/run-panel.sh');

/** A build folder under `root` holding links to the test shell and the stand-in service. */
export async function linkedBuild(root) {
  const buildDir = path.join(root, 'build');
  await mkdir(path.join(buildDir, 'tests', 'fakes'), { recursive: true });
  await symlink(shellPath, path.join(buildDir, 'tessivane-test-shell'));
  await symlink(fakeServicePath, path.join(buildDir, 'tests', 'fakes', 'tessivane-service'));
  return { buildDir, installDir: path.join(buildDir, 'demo-install') };
}

/**
 * Runs the script without a desktop session. `address` resolves with the page's address as
 * printed (the line after "listening on …"), `origin` with the origin the first line names.
 */
export function runPanel(buildDir) {
  const env = { ...process.env, TESSIVANE_BUILD_DIR: buildDir, TESSIVANE_SKIP_BUILD: '1' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(runScript, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (chunk) => {
    output += chunk;
  });
  let origin = null;
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address in time\n${output}`)), 15_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      output += `${line}\n`;
      const listening = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (listening) origin = listening[1];
      else if (origin && /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(line)) {
        clearTimeout(timer);
        resolve(line);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`run-panel.sh exited with ${code}\n${output}`));
    });
  });
  return { child, address, origin: () => origin, output: () => output };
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
