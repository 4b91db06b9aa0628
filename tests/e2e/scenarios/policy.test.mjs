// The served page's content security policy: its script-src carries the hash of the very script
// the page loads, and the page renders under it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { missingParts, openPage, startSession } from '../lib/harness.mjs';

const skip = await missingParts({ service: false });

describe('page policy', { skip: skip ?? false }, () => {
  let session;
  before(async () => {
    session = await startSession({ env: { SETUP_COMPLETE: '1' } });
  });
  after(async () => {
    await session?.close();
  });

  it('names the hash of the served script in script-src', async () => {
    const page = await fetch(`${session.shell.url}/`);
    const policy = page.headers.get('content-security-policy');
    assert.ok(policy, 'the page is served with a policy');
    const html = await page.text();
    const scriptPath = /<script type="module" crossorigin src="([^"]+)"/.exec(html)?.[1];
    assert.ok(scriptPath?.startsWith('/assets/'), `one module script under /assets/ (${scriptPath})`);
    assert.doesNotMatch(html, /<script(?![^>]*src=)[^>]*>/, 'no inline script');

    const script = Buffer.from(await (await fetch(`${session.shell.url}${scriptPath}`)).arrayBuffer());
    const hash = `'sha256-${createHash('sha256').update(script).digest('base64')}'`;
    const scriptSrc = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src '));
    assert.ok(scriptSrc?.split(/\s+/).includes(hash), `${scriptSrc} carries ${hash}`);
  });

  it('renders under that policy without a script error', async () => {
    const { page, context, errors } = await openPage(session.shell);
    await page.getByText('Service Status', { exact: true }).first().waitFor();
    await context.close();
    assert.deepEqual(errors, []);
  });
});
