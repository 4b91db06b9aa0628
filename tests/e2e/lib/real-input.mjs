// Real input on the test display, and the browsers that a person starts there. The pointer and the
// keys go through the X server (xdotool), as a person's do: the browser sees them as its own, with
// nothing of an automation protocol in between.
//   input: at(x, y), click(x, y), doubleClick(x, y, gapMs, holdMs), clicks(x, y, gapMs, count),
//          keys(names, gapMs), holdKey(name, ms)
//   userChromium(target, {flags}) → { tabs, withTab, pid, close }: `chromium TARGET` on the display,
//   with its defaults (its back/forward cache among them), looked at over its debugging port.
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
const CHROMIUM = process.env.TESSIVANE_CHROMIUM ?? '/usr/bin/chromium';
const XDOTOOL = process.env.TESSIVANE_XDOTOOL ?? 'xdotool';

/** Why real input cannot be given here, or null when it can. */
export async function realInputMissing() {
  if (!process.env.DISPLAY) return 'no display: run it under tests/unit/gtk_smoke/run-under-x.sh';
  try {
    await run(XDOTOOL, ['version']);
  } catch {
    return `no ${XDOTOOL}`;
  }
  return null;
}

const xdo = (...args) => run(XDOTOOL, args.map(String));
const seconds = (ms) => (ms / 1000).toFixed(3);

const HOLD_MS = 30;
const move = (x, y) => ['mousemove', Math.round(x), Math.round(y)];
const press = (holdMs = HOLD_MS) => ['mousedown', 1, 'sleep', seconds(holdMs), 'mouseup', 1];
// `count` clicks where the pointer is, each `gapMs` after the one before, in one run of xdotool:
// its sleeps keep the pace, where a process started for each click would not.
const clicksHere = (gapMs, count, lastHoldMs = HOLD_MS) =>
  Array.from({ length: count }, (_, i) =>
    i === count - 1 ? press(lastHoldMs) : [...press(), 'sleep', seconds(gapMs - HOLD_MS)],
  ).flat();

/**
 * The pointer and keys of the display. A click holds its button for 30 ms, as a finger does; a
 * double click's second press comes `gapMs` after its first (and is held `holdMs`), as keys come
 * `gapMs` apart. A held key repeats at the X server's own pace.
 */
export const input = {
  at: (x, y) => xdo(...move(x, y)),
  click: (x, y) => xdo(...move(x, y), ...press()),
  doubleClick: (x, y, gapMs, holdMs = HOLD_MS) => xdo(...move(x, y), ...clicksHere(gapMs, 2, holdMs)),
  clicks: (x, y, gapMs, count) => xdo(...move(x, y), ...clicksHere(gapMs, count)),
  keys: (names, gapMs = 12) => xdo('key', '--clearmodifiers', '--delay', gapMs, ...names),
  holdKey: (name, ms) => xdo('keydown', '--clearmodifiers', name, 'sleep', seconds(ms), 'keyup', name),
};

/**
 * Where the page's viewport sits on the screen: the pointer is put on a point of the screen and
 * the page says where it felt it. `evaluate` runs a function in the page.
 */
export async function viewportOrigin(evaluate, probe = { x: 300, y: 300 }) {
  await evaluate(() => {
    window.__pointerSeen = null;
    addEventListener('mousemove', (event) => (window.__pointerSeen = [event.clientX, event.clientY]), true);
  });
  // A move to where the pointer already is says nothing; two points make sure of one move.
  for (const [dx, dy] of [[7, 5], [0, 0]]) await input.at(probe.x + dx, probe.y + dy);
  const deadline = Date.now() + 10_000;
  for (;;) {
    const seen = await evaluate(() => window.__pointerSeen);
    if (seen && seen[0] !== undefined) return { x: probe.x - seen[0], y: probe.y - seen[1] };
    if (Date.now() > deadline) throw new Error('the page felt no pointer');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function devtoolsPort(profile, child) {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`Chromium exited with ${child.exitCode}`);
    try {
      const [port] = (await readFile(path.join(profile, 'DevToolsActivePort'), 'utf8')).split('\n');
      if (port) return port;
    } catch {
      // Not written yet.
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('Chromium opened no debugging port in 30 s');
}

/**
 * `chromium TARGET` as a person starts it, on the display, in a fresh profile: none of an
 * automation's flags, only those that keep it from calling out (as the browser suite's) and, as
 * root, --no-sandbox (and the caller's `flags`). The test looks through its debugging port only between the inputs:
 * `withTab(fn)` runs fn(page) on its first tab over a connection that goes when fn ends (the
 * connection makes the page think it has the focus, which it must not while real input comes),
 * and `tabs()` lists its tabs and windows ({id, url, title}) without touching them; `pid` is the
 * browser's first process.
 */
export async function userChromium(target, { width = 1000, height = 760, flags = [] } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'tessivane-chromium-'));
  const args = [
    `--user-data-dir=${profile}`,
    '--remote-debugging-port=0',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    '--password-store=basic',
    '--window-position=0,0',
    `--window-size=${width},${height}`,
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ...flags,
    target,
  ];
  // Its temporary files (the profile's lock socket among them) go with the profile, even when a
  // kill leaves them behind. It leads a process group of its own, so that its helpers (which may
  // still write into the profile a moment after the first process has gone) end with it.
  const child = spawn(CHROMIUM, args, { stdio: 'ignore', detached: true, env: { ...process.env, TMPDIR: profile } });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const signalGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // The group has gone.
    }
  };
  const kill = () => signalGroup('SIGKILL');
  process.once('exit', kill);
  const close = async () => {
    signalGroup('SIGTERM');
    const timer = setTimeout(kill, 5000);
    await ended;
    clearTimeout(timer);
    kill();
    process.off('exit', kill);
    // A helper that the kill has not yet reaped may still be writing its last file.
    await rm(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  try {
    const endpoint = `http://127.0.0.1:${await devtoolsPort(profile, child)}`;
    const tabs = async () =>
      (await (await fetch(`${endpoint}/json/list`)).json())
        .filter((target) => target.type === 'page')
        .map(({ id, url, title }) => ({ id, url, title }));
    const withTab = async (fn) => {
      const browser = await chromium.connectOverCDP(endpoint);
      try {
        return await fn(browser.contexts()[0].pages()[0]);
      } finally {
        await browser.close();
      }
    };
    return { pid: child.pid, tabs, withTab, close };
  } catch (error) {
    await close();
    throw error;
  }
}
