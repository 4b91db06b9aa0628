// Starts the headless test shell on a private install folder and drives the real page in Chromium.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmod, copyFile, mkdir, mkdtemp, readFile, readlink, rm, stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.argv[2] ?? process.env.TESSIVANE_BUILD_DIR ?? path.join(here, '../../../build'));
export const artifactsDir = path.join(buildDir, 'e2e-artifacts');
const SERVICE_IMAGE = 'tessivane-service';
// Each install's stand-in runs under a name of its own: the panel's start refuses while any
// process of its image runs without a PID file naming it, and the suite runs beside other tests
// (and perhaps a demo panel) whose stand-ins bear the product's name.
const uniqueImage = () => `${SERVICE_IMAGE}-${randomBytes(4).toString('hex')}`;
const LAUNCHER = 'tessivane-service-hidden.sh';
const CHROMIUM = process.env.TESSIVANE_CHROMIUM ?? '/usr/bin/chromium';

async function isFile(file) {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

export const shellPath = path.join(buildDir, 'tessivane-test-shell');
export const fakeServicePath = path.join(buildDir, 'tests', 'fakes', SERVICE_IMAGE);
const launcherTemplate = path.join(here, '..', '..', 'fakes', 'service', `${LAUNCHER}.in`);

/** Why the shell-backed scenarios cannot run here, or null when they can. */
export async function missingParts({ service = true } = {}) {
  if (!(await isFile(shellPath))) return `no test shell at ${shellPath}`;
  if (service && !(await isFile(fakeServicePath))) return `no stand-in service at ${fakeServicePath}`;
  if (!(await isFile(CHROMIUM))) return `no Chromium at ${CHROMIUM}`;
  return null;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * A private install folder beside a private data folder and a runtime folder for the shell:
 *   install/tessivane-service (the stand-in), its launcher and fake-service.conf, install/.env,
 *   data/Tessivane/logs/service.log, data/Tessivane/diagnostics/{health-report.json, crash-*.json},
 *   runtime/ (where the shell writes its page's file, which a killed shell leaves behind).
 * `service` holds extra fake-service.conf settings (misbehaviour switches, /health fields).
 */
export async function prepareInstall({ env = null, logLines = null, healthReport, crashReports = {}, service = {} } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), 'tessivane-e2e-'));
  const installDir = path.join(root, 'install');
  const dataDir = path.join(root, 'data');
  const autostartDir = path.join(root, 'autostart');
  const runtimeDir = path.join(root, 'runtime');
  const servicePort = await freePort();
  const serviceImage = uniqueImage();
  const diagnostics = path.join(dataDir, 'Tessivane', 'diagnostics');
  await mkdir(installDir, { recursive: true });
  await mkdir(path.join(dataDir, 'Tessivane', 'logs'), { recursive: true });
  await mkdir(diagnostics, { recursive: true });
  await mkdir(autostartDir, { recursive: true });
  await mkdir(runtimeDir, { mode: 0o700 });

  if (await isFile(fakeServicePath)) {
    // Copied, not linked by name: the process table must show the service's own image name.
    await copyFile(fakeServicePath, path.join(installDir, serviceImage));
    await chmod(path.join(installDir, serviceImage), 0o755);
    const template = await readFile(launcherTemplate, 'utf8');
    await writeFile(path.join(installDir, LAUNCHER), template.replaceAll('@IMAGE@', serviceImage), { mode: 0o755 });
    const conf = { host: '127.0.0.1', port: servicePort, ...service };
    await writeFile(
      path.join(installDir, 'fake-service.conf'),
      Object.entries(conf).map(([key, value]) => `${key}=${String(value).replaceAll('\\', '\\\\').replaceAll('\n', '\\n')}\n`).join(''),
    );
  }
  if (env) {
    const text = Object.entries(env).map(([key, value]) => `${key}=${value}\r\n`).join('');
    await writeFile(path.join(installDir, '.env'), text);
  }
  if (logLines) await writeFile(path.join(dataDir, 'Tessivane', 'logs', 'service.log'), `${logLines.join('\n')}\n`);
  if (healthReport !== undefined) {
    const text = typeof healthReport === 'string' ? healthReport : JSON.stringify(healthReport);
    await writeFile(path.join(diagnostics, 'health-report.json'), text);
  }
  for (const [name, report] of Object.entries(crashReports)) {
    await writeFile(path.join(diagnostics, name), typeof report === 'string' ? report : JSON.stringify(report));
  }
  return {
    root,
    installDir,
    dataDir,
    autostartDir,
    runtimeDir,
    servicePort,
    serviceImage,
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

/** Starts the test shell on the install's runtime folder; resolves once it has said where it listens. */
export async function startShell(install, extraArgs = []) {
  const args = [
    '--install-dir', install.installDir,
    '--data-dir', install.dataDir,
    '--autostart-dir', install.autostartDir,
    '--service-port', String(install.servicePort),
    '--service-image', install.serviceImage,
    '--port', '0',
    ...extraArgs,
  ];
  const env = { ...process.env, XDG_RUNTIME_DIR: install.runtimeDir };
  const child = spawn(shellPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const { url, token } = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`test shell did not start in time\n${stderr}`)), 15_000);
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (first) => {
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
      if (!match) {
        clearTimeout(timer);
        reject(new Error(`unexpected first line from the test shell: ${first}`));
        return;
      }
      // The second line is the page's address, which carries the run's secret.
      lines.once('line', (second) => {
        clearTimeout(timer);
        const page = new URL(second);
        const secret = page.searchParams.get('token');
        if (page.origin === match[1] && secret) resolve({ url: match[1], token: secret });
        else reject(new Error(`unexpected page address from the test shell: ${second}`));
      });
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`test shell exited with ${code}\n${stderr}`));
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`test shell could not be started: ${error.message}`));
    });
  });
  return {
    url,
    token,
    /** The page's address at `query` (a search string such as '?tab=logs'), with the run's secret. */
    pageUrl(query = '') {
      const address = new URL(`${url}/${query}`);
      address.searchParams.set('token', token);
      return address.href;
    },
    process: child,
    stderr: () => stderr,
    /** Calls a command the way the page does, without a browser. */
    async ipc(cmd, args = {}) {
      const response = await fetch(`${url}/ipc`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tessivane-Token': token },
        body: JSON.stringify({ cmd, args }),
      });
      return response.json();
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** Ends the stand-in named by the install's PID file: it must not outlive its test. */
export async function killStandIn(install) {
  let pid;
  try {
    // The stand-in notes its own PID whatever its start mode.
    pid = Number.parseInt(await readFile(path.join(install.installDir, 'fake-service.pid'), 'utf8'), 10);
    // A stand-in whose file was replaced while it ran still counts: its link ends in " (deleted)".
    const image = path.basename(await readlink(`/proc/${pid}/exe`)).replace(/ \(deleted\)$/, '');
    if (image !== (install.serviceImage ?? SERVICE_IMAGE)) return;
  } catch {
    return;
  }
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // Already gone.
  }
}

let browserPromise = null;

export function browser() {
  browserPromise ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
      '--disable-quic',
    ],
  });
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
}

const bridgeScript = path.join(here, 'bridge-init.js');

/**
 * A fresh page at the shell's page address (plus `query`, the run's token added) with the bridge
 * installed before any script.
 * Requests to any other host are refused, so the web fonts fall back as they do offline.
 */
export async function openPage(shell, query = '') {
  const context = await (await browser()).newContext({ viewport: { width: 900, height: 620 } });
  await context.addInitScript({ path: bridgeScript });
  await context.route((url) => url.origin !== shell.url, (route) => route.abort());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(shell.pageUrl(query));
  return { page, context, errors };
}

export async function screenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
}

/**
 * One shell on one prepared install for a group of tests; `session.close()` ends the shell and
 * any stand-in service it started, and removes the folders.
 */
export async function startSession(options = {}) {
  const install = await prepareInstall(options);
  const shell = await startShell(install, options.shellArgs ?? []);
  return {
    install,
    shell,
    async close() {
      await shell.stop();
      await killStandIn(install);
      await install.remove();
    },
  };
}
