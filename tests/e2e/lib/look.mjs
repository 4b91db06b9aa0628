// One table of look and behaviour checks of the page, run in each engine the same way (Chromium,
// and WebKitGTK: the engine of the panel's window), against the test shell with its page bridge.
// A row that passes in one engine and fails in the other is a difference of engines.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { missingParts, startSession } from './harness.mjs';
import { eventually } from './page.mjs';
import * as probe from './look-probes.mjs';

const configured = { TELEGRAM_BOT_TOKEN: '123456789:AAexampletoken', LOG_LEVEL: 'debug' };

const fields = {
  botToken: 'Bot Token',
  chatId: 'Chat ID',
  adminIds: 'Admin User IDs',
  anthropicKey: 'Anthropic API Key',
  openaiKey: 'OpenAI API Key',
  model: 'Claude Model',
  logLevel: 'Log Level',
  maxSize: 'Max File Size (MB)',
  approvalTimeout: 'Approval Timeout (sec)',
};
const lists = ['model', 'logLevel'];
const numberFields = { maxSize: 'LOG_MAX_SIZE', approvalTimeout: 'APPROVAL_BRIDGE_TIMEOUT' };

const inset = {
  height: 36,
  background: 'rgb(10, 10, 20)',
  border: Array(4).fill('1px / solid / rgb(42, 42, 62)').join(' | '),
  radius: '6px',
  fontSize: '13px',
  font: 'Inter, Segoe UI, sans-serif',
  color: 'rgb(238, 238, 248)',
  outline: 'none',
};
// Lists keep 18 px more on the right for their arrow, drawn 10 px inside the border.
const expectedLook = (key) => ({ ...inset, padding: lists.includes(key) ? '0px 28px 0px 10px' : '0px 10px 0px 10px' });

async function waitUntil(tab, fn, arg, what) {
  return eventually(() => tab.evaluate(fn, arg), Boolean, { what });
}

/** In the page: whether an element's own text is one of `texts`. */
function isShowingText(texts) {
  const ownText = (element) =>
    [...element.childNodes]
      .filter((node) => node.nodeType === Node.TEXT_NODE)
      .map((node) => node.textContent)
      .join('')
      .trim();
  return [...document.querySelectorAll('body *')].some((element) => texts.includes(ownText(element)));
}

/**
 * A shell with the page bridge on a configured install (with `install`'s further files, see
 * prepareInstall), and a tab of `query` in the engine.
 */
function useView(engine, query, viewport, ready, install = {}) {
  const view = {};
  before(async () => {
    view.session = await startSession({ env: configured, shellArgs: ['--http-bridge'], ...install });
    view.tab = await engine.open(view.session.shell.pageUrl(query), viewport);
    await ready(view.tab);
  });
  after(async () => {
    await view.tab?.close();
    await view.session?.close();
  });
  return view;
}

/**
 * Judges every box of drawnBoxes with `judge(image, box)` on screenshots of the view scrolled from
 * top to bottom, each box (and its label) on the first one that shows it whole.
 */
async function judgeScrolled(tab, name, keys, judge) {
  const verdicts = {};
  for (let part = 1; ; part++) {
    const { boxes, view } = await tab.evaluate(probe.drawnBoxes, keys);
    const whole = (rect) => !rect || (rect.top >= view.top && rect.bottom <= view.bottom);
    const shown = boxes.filter((box) => !(box.name in verdicts) && whole(box.rect) && whole(box.label));
    if (shown.length > 0) {
      const image = await tab.screenshot(`${name}-${part}`);
      for (const box of shown) verdicts[box.name] = judge(image, box);
    }
    if (!(await tab.evaluate(probe.scrollOn))) return { boxes, verdicts };
  }
}

function configRows(engine) {
  const view = useView(engine, '?tab=config', { width: 900, height: 620 }, async (tab) => {
    await waitUntil(tab, isShowingText, ['Re-pair via QR'], 'the opened view');
    await tab.click('summary');
    await eventually(() => tab.evaluate(probe.tagFields, fields), (missing) => missing.length === 0, { what: 'every field' });
  });

  it('draws every input and list 36 px high, --bg-dark, a 1 px --border border, radius 6, 13 px --text-primary', async () => {
    const looks = await view.tab.evaluate(probe.controlLooks, Object.keys(fields));
    assert.deepEqual(looks, Object.fromEntries(Object.keys(fields).map((key) => [key, expectedLook(key)])));
  });

  it("draws lists without the engine's look, with the page's arrow 10 px inside the right border", async () => {
    const arrow = { appearance: 'none', cursor: 'pointer', arrowInsideRightBorder: 10, arrowOffCentre: 0 };
    assert.deepEqual(await view.tab.evaluate(probe.listArrows, lists), { model: arrow, logLevel: arrow });
  });

  it('gives every control the dark scheme, and 16 px check boxes drawn by the page', async () => {
    const dark = ['dark'];
    assert.deepEqual(await view.tab.evaluate(probe.controlKinds), {
      password: { colourScheme: dark, size: [] },
      text: { colourScheme: dark, size: [] },
      list: { colourScheme: dark, size: [] },
      checkbox: { colourScheme: dark, size: ['16x16 none'] },
      number: { colourScheme: dark, size: [] },
    });
  });

  it('shows no light box: fields dark inside, boxes dark or gold when ticked, placeholders faint', async () => {
    const placeholder = (box) => box.kind === 'field' && box.empty && !lists.includes(box.name);
    const { boxes, verdicts } = await judgeScrolled(view.tab, 'config', Object.keys(fields), (image, box) =>
      [probe.fill(image, box), ...(placeholder(box) ? [probe.placeholderAgainstLabel(image, box)] : [])].join(', '),
    );
    assert.deepEqual(boxes.filter(placeholder).map((box) => box.name), ['chatId', 'adminIds', 'anthropicKey', 'openaiKey']);
    const expected = (box) => (box.kind === 'box' && box.checked ? 'gold' : placeholder(box) ? 'dark, faint' : 'dark');
    assert.deepEqual(verdicts, Object.fromEntries(boxes.map((box) => [box.name, expected(box)])));
  });

  // What each field reports after the keys, and so what Save writes: the text as typed, less the
  // characters no number holds; "" (with the engine's bad-input flag) for a number half typed.
  // Each row saves other values than the row before it, so that each save shows in the file.
  const typedNumbers = [
    { keys: '2.5', value: '2.5', badInput: false },
    { keys: 'abc', value: '', badInput: false },
    { keys: '-5', value: '-5', badInput: false },
    { keys: '1e', value: '', badInput: true },
    { keys: '1e3', value: '1e3', badInput: false },
    { keys: '1a2 b,', value: '12', badInput: false },
  ];
  it('keeps a number field as typed, refusing letters, so the text shown is the text saved', async () => {
    const { tab, session } = view;
    assert.ok(await tab.evaluate(probe.tagButton, ['save', ['Save', 'Saved']]), 'the action row offers Save');
    const envPath = path.join(session.install.installDir, '.env');
    const isNumberLine = (line) => Object.values(numberFields).some((name) => line.startsWith(`${name}=`));
    const numberLines = async () => (await readFile(envPath, 'utf8')).split('\r\n').filter(isNumberLine).sort();
    for (const { keys, value, badInput } of typedNumbers) {
      for (const key of Object.keys(numberFields)) {
        const css = `[data-look="${key}"]`;
        await tab.clear(css);
        await tab.type(css, keys);
        assert.deepEqual(await tab.evaluate(probe.numberState, key), { value, badInput }, `${key} after ${keys}`);
      }
      await tab.click('[data-look="save"]');
      const expected = Object.values(numberFields).map((name) => `${name}=${value}`).sort();
      const saved = (lines) => JSON.stringify(lines) === JSON.stringify(expected);
      await eventually(numberLines, saved, { what: `the number fields saved after ${keys}` });
    }
  });
}

function quickStatsRows(engine, { width, height }) {
  const view = useView(engine, '', { width, height }, (tab) => waitUntil(tab, isShowingText, ['Quick Stats'], 'the Dashboard'));

  it(`keeps each Quick Stats label in a cell of its own at ${width}x${height}`, async () => {
    const labels = await view.tab.evaluate(probe.figureLabels, ['Quick Stats', ['Sessions Today', 'Commits Reviewed', 'Hooks Triggered']]);
    await view.tab.screenshot(`dashboard-${width}x${height}`);
    assert.ok(labels.gaps.every((gap) => gap >= 8), `labels at least 8 px apart: ${labels.gaps}`);
    assert.ok(labels.offCentre.every((offset) => offset <= 1), `each label centred under its figure: ${labels.offCentre}`);
    assert.deepEqual(labels.overflowing, []);
    assert.equal(labels.insideCard, true);
  });
}

// Counts far longer than a card's third: two long runs of digits beside a short count.
const longSummary = {
  overallStatus: 'warn',
  summary: { pass: 123456789012345680000, warn: 98765432109876540000, fail: 3 },
  version: '1.0.0',
  timestamp: '2025-01-02T10:11:12.000Z',
  totalDurationMs: 1234,
  checks: [],
};

function diagnosticsRows(engine, { width, height }) {
  const ready = (tab) => waitUntil(tab, isShowingText, ['Passed'], 'the stored report');
  const view = useView(engine, '?tab=diagnostics', { width, height }, ready, { healthReport: longSummary });

  it(`keeps each System Health figure, however long, inside its cell at ${width}x${height}`, async () => {
    const figures = await view.tab.evaluate(probe.figuresOutsideTheirCells, ['System Health', ['Passed', 'Warnings', 'Failed']]);
    await view.tab.screenshot(`diagnostics-${width}x${height}`);
    assert.deepEqual(figures, { outside: [], values: ['123456789012345680000', '98765432109876540000', '3'] });
  });
}

function logsRows(engine) {
  const ready = (tab) => waitUntil(tab, isShowingText, ['Auto-scroll'], 'the Logs view');
  const view = useView(engine, '?tab=logs', { width: 900, height: 620 }, ready);

  it('draws the search field 32 px on --surface with a faint placeholder, and the Auto-scroll box gold', async () => {
    const { tab } = view;
    const boxes = await tab.evaluate(probe.logsToolbar);
    const look = (await tab.evaluate(probe.controlLooks, ['search'])).search;
    assert.deepEqual(
      { height: look.height, background: look.background, border: look.border, radius: look.radius, fontSize: look.fontSize },
      { height: 32, background: 'rgb(18, 18, 30)', border: inset.border, radius: '6px', fontSize: '13px' },
    );
    const image = await tab.screenshot('logs');
    assert.equal(probe.placeholderAgainstLabel(image, { rect: boxes.search, label: boxes.label }), 'faint');
    assert.equal(boxes.box.right - boxes.box.left, 14);
    assert.equal(probe.fill(image, { kind: 'box', rect: boxes.box, checked: boxes.checked }), 'gold');
  });
}

/** The table, as one group of tests per view, in `engine` (see engines.mjs). */
export async function describeLook(engine) {
  const skip = (await missingParts({ service: false })) ?? (await engine.missing());
  describe(`the page's look and behaviour in ${engine.name}`, { skip: skip ?? false }, () => {
    describe('Configuration view', () => configRows(engine));
    describe('Dashboard at the minimum window size', () => quickStatsRows(engine, { width: 720, height: 500 }));
    describe('Dashboard at the default window size', () => quickStatsRows(engine, { width: 900, height: 620 }));
    describe('Logs view', () => logsRows(engine));
    describe('Diagnostics at the minimum window size', () => diagnosticsRows(engine, { width: 720, height: 500 }));
  });
}
