// The README's run command without a desktop answers only its own page. The printed address
// drives the page in Chromium; a page of another origin on the same host (another port of
// 127.0.0.1, open in the same browser) and raw HTTP without the secret, with a foreign Origin or
// with a foreign Host read nothing and change nothing: the .env, the service and the shell stay
// as they were.
import assert from 'node:assert/strict';
import { access, readFile } from 'node:fs/promises';
import { request } from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { waitForText } from '../lib/page.mjs';
import { call, foreignServer, runPanelMissing, useRunPanel } from '../lib/run_panel.mjs';

const skip = await runPanelMissing();

const PLANTED = 'TELEGRAM_BOT_TOKEN=123456789:planted-bot-token\nSETUP_COMPLETE=1\n';

/**
 * Run in the foreign page: everything a hostile page can send the shell. Answers, for each try,
 * what the page got to see: 'refused' (the browser kept the answer from it), 'opaque' (sent, but
 * unreadable), or the text it read.
 */
async function attack(shell) {
  const json = (cmd, args = {}) => JSON.stringify({ cmd, args });
  const writeEnv = json('write_env_file', { entries: { ALLOWED_USER_IDS: '666', TELEGRAM_BOT_TOKEN: '1:stolen' } });
  const seen = async (promise) => {
    try {
      const response = await promise;
      return response.type === 'opaque' ? 'opaque' : `read ${response.status}: ${await response.text()}`;
    } catch {
      return 'refused';
    }
  };
  const post = (route, body, init = {}) => fetch(`${shell}${route}`, { method: 'POST', body, ...init });
  const noCors = (route, body) => seen(post(route, body, { mode: 'no-cors' }));
  const result = {
    readEnv: await seen(post('/ipc', json('read_env_file'), { headers: { 'Content-Type': 'application/json' } })),
    readEnvSimple: await seen(post('/ipc', json('read_env_file'), { credentials: 'include' })),
    readStatus: await seen(post('/ipc', json('get_service_status'))),
    readEvents: await seen(fetch(`${shell}/events`, { credentials: 'include' })),
    readPage: await seen(fetch(`${shell}/`)),
    writeEnv: await noCors('/ipc', writeEnv),
    autostart: await noCors('/ipc', json('set_auto_start', { enabled: true })),
    stop: await noCors('/ipc', json('stop_service')),
    kill: await noCors('/ipc', json('force_kill_service')),
    close: await noCors('/window-event', JSON.stringify({ label: 'main', event: 'close-requested' })),
    trayStop: await noCors('/tray', JSON.stringify({ id: 'start_stop' })),
  };
  result.eventSource = await new Promise((resolve) => {
    const messages = [];
    let opened = false;
    const source = new EventSource(`${shell}/events`, { withCredentials: true });
    source.onmessage = (message) => messages.push(message.data);
    source.onopen = () => {
      opened = true;
    };
    const done = () => {
      source.close();
      resolve({ messages, opened });
    };
    source.onerror = () => setTimeout(done, 300);
    setTimeout(done, 3000);
  });
  // The classic text/plain form whose one field reads as the JSON of a call, then the tray's Exit.
  const formPost = (route, name, value) =>
    new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.name = `target-${route.slice(1)}`;
      document.body.append(frame);
      const form = document.createElement('form');
      Object.assign(form, { method: 'POST', action: `${shell}${route}`, enctype: 'text/plain', target: frame.name });
      const field = document.createElement('input');
      Object.assign(field, { type: 'hidden', name, value });
      form.append(field);
      document.body.append(form);
      frame.onload = () => resolve('sent');
      setTimeout(() => resolve('no answer'), 3000);
      form.submit();
    });
  result.formWriteEnv = await formPost('/ipc', writeEnv.slice(0, -1) + ',"x":"', '"}');
  result.formTrayExit = await formPost('/tray', '{"id":"exit","x":"', '"}');
  result.trayExit = await noCors('/tray', JSON.stringify({ id: 'exit' }));
  return result;
}

/** One raw HTTP/1.1 exchange with full control of the head. */
function raw(port, { method, route, headers, body }) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, method, path: route, headers, setHost: false, agent: false });
    req.setTimeout(5000, () => req.destroy(new Error(`${method} ${route}: no answer in 5 s`)));
    req.on('error', reject);
    req.on('response', (res) => {
      let text = '';
      res.on('data', (chunk) => {
        text += chunk;
      });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.end(body);
  });
}

async function exists(file) {
  try {
    await access(file);
    return true;
  } catch {
    return false;
  }
}

describe('run-panel.sh without a desktop answers only its own page', { skip: skip ?? false }, () => {
  const setup = useRunPanel('run-panel-callers', PLANTED);
  let install;
  let run;
  let origin;
  let address;
  let context;
  let panel;
  let foreign;
  let baseline;
  before(async () => {
    ({ install } = setup);
    [run] = setup.runs;
    origin = await run.origin;
    address = await run.address;
    foreign = await foreignServer();
    context = await setup.profile([origin, foreign.origin]);
  });
  after(() => foreign?.close());

  /** What must not have moved: the .env's bytes, the service's process, start at login, the shell. */
  async function assertUnchanged(what) {
    assert.equal(await readFile(path.join(install.installDir, '.env'), 'utf8'), baseline.env, `${what}: .env unchanged`);
    const status = await call(address, 'get_service_status');
    assert.equal(status.ok?.running, true, `${what}: the service still runs`);
    assert.equal(status.ok.pid, baseline.pid, `${what}: the same service process`);
    assert.equal(await exists(path.join(install.installDir, 'autostart', 'Tessivane.desktop')), false, `${what}: no start at login`);
    assert.equal(run.child.exitCode, null, `${what}: the shell still runs`);
    assert.equal(run.child.signalCode, null, `${what}: the shell still runs`);
  }

  it('prints the page address with its token; the page opened there drives the backend', async () => {
    assert.equal(new URL(address).origin, origin, 'the page lives at the origin of the first line');
    const streams = [];
    panel = await context.newPage();
    panel.on('response', (response) => {
      if (new URL(response.url()).pathname === '/events') streams.push(response.status());
    });
    await panel.goto(address);
    await panel.getByRole('button', { name: '▶ Start', exact: true }).click();
    await waitForText(panel, 'Running', 15_000);
    // A reload keeps the page in: its calls and its event stream still carry the secret.
    await panel.reload();
    await waitForText(panel, 'Running', 15_000);
    assert.ok(streams.length >= 2 && streams.every((status) => status === 200), `event streams: ${streams}`);
    const status = await call(address, 'get_service_status');
    baseline = { env: await readFile(path.join(install.installDir, '.env'), 'utf8'), pid: status.ok.pid };
    assert.equal(baseline.env, PLANTED);
  });

  it('gives a page of another origin on the same host nothing to read and nothing to change', async () => {
    const page = await context.newPage();
    await page.goto(`${foreign.origin}/elsewhere.html`);
    const seen = await page.evaluate(attack, origin);
    const { eventSource, formWriteEnv, formTrayExit, ...fetches } = seen;
    for (const [name, outcome] of Object.entries(fetches)) {
      assert.match(outcome, /^(refused|opaque)$/, `${name}: ${outcome}`);
    }
    assert.deepEqual(eventSource, { messages: [], opened: false });
    assert.deepEqual([formWriteEnv, formTrayExit], ['sent', 'sent'], 'the forms were posted');
    // Give a call that got through the time to show.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await assertUnchanged('after the foreign page');
    // The secret never reached the other origin's server, in a header or an address.
    const token = new URL(address).searchParams.get('token');
    assert.ok(foreign.heard.length > 0);
    for (const { url, headers } of foreign.heard) assert.ok(!`${url}\n${headers}`.includes(token), url);
    await page.close();
    await waitForText(panel, 'Running');
  });

  it('refuses raw HTTP without the secret, with a foreign Origin and with a foreign Host', async () => {
    const { port } = new URL(address);
    const token = new URL(address).searchParams.get('token');
    const own = { Host: `127.0.0.1:${port}`, 'Content-Type': 'application/json', 'X-Tessivane-Token': token };
    const routes = [
      { method: 'POST', route: '/ipc', body: JSON.stringify({ cmd: 'read_env_file', args: {} }) },
      { method: 'POST', route: '/ipc', body: JSON.stringify({ cmd: 'write_env_file', args: { entries: { ALLOWED_USER_IDS: '666' } } }) },
      { method: 'POST', route: '/ipc', body: JSON.stringify({ cmd: 'stop_service', args: {} }) },
      { method: 'GET', route: '/events' },
      { method: 'POST', route: '/tray', body: JSON.stringify({ id: 'exit' }) },
      { method: 'POST', route: '/window-event', body: JSON.stringify({ label: 'main', event: 'close-requested' }) },
    ];
    const without = (name) => Object.fromEntries(Object.entries(own).filter(([key]) => key !== name));
    const callers = [
      { what: 'no secret', headers: without('X-Tessivane-Token'), status: 403 },
      { what: 'a wrong secret', headers: { ...own, 'X-Tessivane-Token': token.replace(/.$/, (d) => (d === '0' ? '1' : '0')) }, status: 403 },
      { what: 'a foreign Origin', headers: { ...own, Origin: 'http://127.0.0.1:1' }, status: 403 },
      { what: 'the null Origin', headers: { ...own, Origin: 'null' }, status: 403 },
      { what: 'a foreign Host', headers: { ...own, Host: `rebound.example:${port}` }, status: 403 },
      { what: 'a text/plain body', headers: { ...own, 'Content-Type': 'text/plain' }, status: 415, postOnly: true },
    ];
    for (const caller of callers) {
      for (const route of routes) {
        if (caller.postOnly && route.method !== 'POST') continue;
        const what = `${route.method} ${route.route} with ${caller.what}`;
        const answer = await raw(port, { ...route, headers: caller.headers });
        assert.equal(answer.status, caller.status, `${what}: ${answer.body}`);
        assert.equal(typeof JSON.parse(answer.body).error, 'string', what);
        assert.doesNotMatch(answer.body, /planted/, what);
        assert.deepEqual(Object.keys(answer.headers).filter((h) => h.startsWith('access-control-')), [], what);
      }
    }
    await assertUnchanged('after the raw requests');
    // The same head with the secret is answered: the refusals were the rule's.
    const read = await raw(port, { ...routes[0], headers: own });
    assert.equal(read.status, 200);
    assert.equal(JSON.parse(read.body).ok.TELEGRAM_BOT_TOKEN, '123456789:planted-bot-token');
  });
});
