// The two engines the page meets, behind one small interface, so that one table of look and
// behaviour checks runs in both: Chromium through Playwright, and WebKitGTK (the engine of the
// panel's window) through its WebDriver, which drives the engine's MiniBrowser on the display.
//   engine.open(url, {width, height}) → tab
//   tab.evaluate(fn, arg), tab.click(css), tab.clear(css), tab.type(css, text),
//   tab.screenshot(name) → decoded pixels (see settledShot), tab.close()
// Both tabs see only the shell's origin: other hosts are refused, so the web fonts fall back as
// they do offline and both engines draw with the same fonts.
import { spawn } from 'node:child_process';
import { access, constants, mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { Builder, Key } from 'selenium-webdriver';
import { artifactsDir, browser, freePort } from './harness.mjs';
import { decodePng } from './png.mjs';

/**
 * A screenshot of what the page shows now. WebKitGTK's can come from a frame drawn before the last
 * change of the page, so shots are taken after two animation frames and again until two in a row
 * agree; the PNG is kept in the artifacts folder as <engine>-<name>.png.
 */
async function settledShot(engineName, name, evaluate, take) {
  await evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  let png = await take();
  for (let tries = 0; tries < 10; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const again = await take();
    if (again.equals(png)) break;
    png = again;
  }
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(path.join(artifactsDir, `${engineName}-${name}.png`), png);
  return decodePng(png);
}

export const chromium = {
  name: 'chromium',
  async missing() {
    try {
      await browser();
      return null;
    } catch (error) {
      return `Chromium cannot start: ${error.message.split('\n')[0]}`;
    }
  },
  async open(url, { width, height }) {
    const context = await (await browser()).newContext({ viewport: { width, height } });
    const origin = new URL(url).origin;
    await context.route((target) => target.origin !== origin, (route) => route.abort());
    const page = await context.newPage();
    await page.goto(url);
    const field = (css) => page.locator(css).first();
    return {
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      click: (css) => field(css).click(),
      async clear(css) {
        await field(css).press('Control+a');
        await field(css).press('Backspace');
      },
      type: (css, text) => field(css).pressSequentially(text),
      screenshot: (name) => settledShot('chromium', name, (fn) => page.evaluate(fn), () => page.screenshot()),
      close: () => context.close(),
    };
  },
  async close() {},
};

const WEBDRIVER = process.env.TESSIVANE_WEBKIT_DRIVER ?? '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.TESSIVANE_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

async function waitForDriver(url, child) {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      if ((await fetch(`${url}/status`)).ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('WebKitWebDriver did not answer in 10 s');
}

/** One MiniBrowser session for the whole run: each open() resizes its view and loads the page. */
function webkitEngine() {
  let session = null;
  let frame = null;

  async function start() {
    const port = await freePort();
    const driverProcess = spawn(WEBDRIVER, [`--port=${port}`], { stdio: 'ignore' });
    // However the run ends, the driver (and with it its browser) must not outlive it.
    process.once('exit', () => driverProcess.kill());
    const url = `http://127.0.0.1:${port}`;
    await waitForDriver(url, driverProcess);
    const driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': {
          binary: MINIBROWSER,
          // A proxy that refuses everything, bypassed for loopback: only the shell is reachable.
          args: ['--automation', '--proxy=http://127.0.0.1:1', '--ignore-host=127.0.0.1'],
        },
      })
      .build();
    return { driver, driverProcess };
  }

  /** Sizes the window so that its view (the page's viewport) is width x height. */
  async function resize(driver, width, height) {
    if (!frame) {
      await driver.manage().window().setRect({ width, height });
      const [innerWidth, innerHeight] = await driver.executeScript('return [innerWidth, innerHeight]');
      frame = { width: width - innerWidth, height: height - innerHeight };
    }
    await driver.manage().window().setRect({ width: width + frame.width, height: height + frame.height });
  }

  return {
    name: 'webkit',
    /** The run's WebDriver session itself, for tests that need more than a tab (windows, history). */
    async driver() {
      session ??= start();
      return (await session).driver;
    },
    async missing() {
      for (const file of [WEBDRIVER, MINIBROWSER]) {
        try {
          await access(file, constants.X_OK);
        } catch {
          return `no ${file} (Debian's webkit2gtk-driver)`;
        }
      }
      if (!process.env.DISPLAY) return 'no display: run it under tests/unit/gtk_smoke/run-under-x.sh';
      return null;
    },
    async open(url, { width, height }) {
      session ??= start();
      const { driver } = await session;
      await resize(driver, width, height);
      await driver.get(url);
      const field = (css) => driver.findElement({ css });
      return {
        evaluate: (fn, arg) => driver.executeScript(fn, arg),
        click: async (css) => (await field(css)).click(),
        clear: async (css) => (await field(css)).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE),
        type: async (css, text) => (await field(css)).sendKeys(text),
        screenshot: (name) =>
          settledShot('webkit', name, (fn) => driver.executeScript(fn), async () => Buffer.from(await driver.takeScreenshot(), 'base64')),
        close: async () => {},
      };
    },
    async close() {
      if (!session) return;
      const { driver, driverProcess } = await session;
      session = null;
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
      }
    },
  };
}

export const webkit = webkitEngine();
