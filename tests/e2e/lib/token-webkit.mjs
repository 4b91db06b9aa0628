// The page's token in WebKitGTK, the engine that copies a tab's session storage into every popup,
// even one opened with `noreferrer`: the test shell's page (with its bridge over HTTP) opened at
// its printed address keeps working through its reloads, its own entries and back and forward;
// popups that a page on another port opens from that tab show the message and call nothing; the
// file that the shell names opens a working panel.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';
import { killStandIn, missingParts, prepareInstall, startShell } from './harness.mjs';
import { eventually } from './page.mjs';
import { foreignServer, openerPages } from './run_panel.mjs';

const MESSAGE = "This page needs the panel's token";

/**
 * The shell with its bridge on a private install whose setup is done; its file lies in the
 * install's own runtime folder: `file` is the path of the file that it names; close() ends the
 * shell and its stand-in service and removes the install.
 */
export async function shellOnFile() {
  const install = await prepareInstall({ env: { SETUP_COMPLETE: '1' } });
  let shell;
  const close = async () => {
    await shell?.stop();
    await killStandIn(install);
    await install.remove();
  };
  try {
    shell = await startShell(install, ['--http-bridge']);
    const [name] = (await readdir(install.runtimeDir)).filter((file) => file.endsWith('.html'));
    return { install, shell, file: path.join(install.runtimeDir, name), close };
  } catch (error) {
    await close();
    throw error;
  }
}

export async function describeTokenTab(engine) {
  const skip = (await missingParts()) ?? (await engine.missing());
  describe(`the page's token stays in its tab in ${engine.name}`, { skip: skip ?? false }, () => {
    let setup;
    let shell;
    let foreign;
    let driver;
    let home;
    before(async () => {
      setup = await shellOnFile();
      ({ shell } = setup);
      foreign = await foreignServer(openerPages(shell.url, 'f'.repeat(64)));
      driver = await engine.driver();
      await driver.manage().window().setRect({ width: 900, height: 700 });
      home = await driver.getWindowHandle();
    });
    after(async () => {
      foreign?.close();
      await setup?.close();
    });

    // The text as written, not as drawn (headings are drawn in capitals).
    const bodyText = () => driver.executeScript('return document.body ? document.body.textContent : ""');
    const waitForText = (text, what = text) => eventually(bodyText, (body) => body.includes(text), { what });
    const waitForUrl = (url) => eventually(() => driver.getCurrentUrl(), (now) => now === url, { what: url });
    // The views, with the version badge that a call filled, and no message.
    const waitForPanel = async (what) => {
      const version = (await shell.ipc('plugin:app|version')).ok;
      await eventually(bodyText, (body) => body.includes(`v${version}`) && !body.includes(MESSAGE), { what });
    };
    // The page's own way back: the browser's Back (and WebDriver's) passes over entries that a
    // script made without the user's gesture, as these are.
    const goBack = () => driver.executeScript('history.back()');
    const calls = () =>
      driver.executeScript(
        "return performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname).filter((p) => p === '/ipc' || p === '/events')",
      );

    it('keeps the printed address working through reloads, its own entries and back and forward', async () => {
      await driver.get(shell.pageUrl());
      await waitForPanel('the printed address');
      assert.equal(await driver.getCurrentUrl(), `${shell.url}/`, 'the token left the address bar');
      await driver.executeScript("location.hash = 'end'");
      await driver.navigate().refresh();
      await waitForPanel('the fragment’s entry, reloaded');
      await driver.executeScript("history.pushState(null, '', '/?tab=logs')");
      await driver.navigate().refresh();
      await waitForText('Auto-scroll', 'the pushed entry, reloaded');
      await driver.get(`${foreign.origin}/wrong.html`);
      await waitForText(MESSAGE, 'the entry with a wrong token');
      await goBack();
      await waitForUrl(`${shell.url}/?tab=logs`);
      // The entry still holds the token; its reload shows the panel. (Shown as loaded by the way
      // back, WebKit has been seen to leave the page's first calls unanswered now and then on a
      // busy machine, while later calls of the same page are answered.)
      assert.equal(
        await driver.executeScript("return history.state && history.state['tessivane-token']"),
        shell.token,
        'the pushed entry keeps the token',
      );
      await driver.navigate().refresh();
      await waitForPanel('back on the pushed entry, reloaded');
      // WebKit goes from there to the fragment's entry as within one document, where the page shows
      // what it showed: the reload loads that entry itself.
      await goBack();
      await waitForUrl(`${shell.url}/#end`);
      await driver.navigate().refresh();
      await waitForText('Service Status', 'back on the fragment’s entry, reloaded');
    });

    it('shows the message, and calls nothing, in a popup of a page on another port in that tab', async (t) => {
      // The tab holds the panel, then the page on another port.
      await driver.get(shell.pageUrl());
      await waitForPanel('the printed address');
      await driver.get(`${foreign.origin}/opener.html`);
      for (const id of ['nulled', 'noreferrer']) {
        await t.test(id, async () => {
          const before = await driver.getAllWindowHandles();
          await driver.findElement({ css: `#${id}` }).click();
          const handles = await eventually(() => driver.getAllWindowHandles(), (all) => all.length > before.length, {
            what: `the popup of #${id}`,
          });
          await driver.switchTo().window(handles.find((handle) => !before.includes(handle)));
          try {
            await eventually(() => driver.getCurrentUrl(), (url) => url.startsWith(`${shell.url}/`), { what: `${id}: at the panel` });
            await waitForText(MESSAGE, `${id}: the message`);
            // Long enough for a call to have left.
            await new Promise((resolve) => setTimeout(resolve, 2000));
            assert.deepEqual(await calls(), [], `${id}: no calls`);
            assert.doesNotMatch(await bodyText(), /Service Status|Stopped|Running/, id);
          } finally {
            await driver.close();
            await driver.switchTo().window(home);
          }
        });
      }
      await goBack();
      await waitForPanel('the tab, back on the panel');
    });

    it('opens a working panel from the file that the shell names', async () => {
      await driver.get(pathToFileURL(setup.file).href);
      await waitForPanel('the panel from the file');
      assert.equal(await driver.getCurrentUrl(), `${shell.url}/`);
      assert.ok((await calls()).includes('/ipc'), 'the page called the shell');
    });
  });
}
