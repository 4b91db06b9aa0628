// Loopback stand-ins for the maker's servers: the update server (release manifest and package,
// signed with a throw-away minisign key) and the support endpoint that takes the log bundle.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const MINISIGN = 'minisign';
const PLATFORM = 'linux-x86_64';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Why the update scenarios cannot run here (no minisign), or null when they can. */
export async function missingMinisign() {
  try {
    await run(MINISIGN, ['-v']);
    return null;
  } catch {
    return `no ${MINISIGN} on the PATH`;
  }
}

/**
 * A minisign key pair in a private temporary folder, made without a password.
 * `publicKey` is what the panel is configured with: the Base64 text of the whole public-key file.
 * `keyId` is the key's id in 16 hex digits (minisign's own comment line drops leading zeros).
 */
export async function makeSigningKey() {
  const dir = await mkdtemp(path.join(tmpdir(), 'tessivane-e2e-key-'));
  const pub = path.join(dir, 'key.pub');
  const sec = path.join(dir, 'key.sec');
  await run(MINISIGN, ['-G', '-W', '-p', pub, '-s', sec]);
  const pubText = await readFile(pub, 'utf8');
  const shownId = /minisign public key ([0-9A-F]+)/.exec(pubText)?.[1];
  if (!shownId) throw new Error(`no key id in ${pub}: ${pubText}`);
  const keyId = shownId.padStart(16, '0');
  let signed = 0;
  return {
    publicKey: Buffer.from(pubText).toString('base64'),
    keyId,
    /** The .minisig text of `bytes` (prehashed, the default) with the given trusted comment. */
    async sign(bytes, trustedComment) {
      const file = path.join(dir, `package-${signed++}`);
      await writeFile(file, bytes);
      await run(MINISIGN, ['-S', '-s', sec, '-m', file, '-x', `${file}.minisig`, '-t', trustedComment]);
      return readFile(`${file}.minisig`, 'utf8');
    },
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

/**
 * A package that the updater may start: a shell script that writes its arguments and its
 * folder's mode into `marker`, padded with an unread comment to `size` bytes so that the download
 * takes several chunks.
 */
export function installerPackage(marker, size) {
  const quoted = `'${marker.replaceAll("'", "'\\''")}'`;
  const script = [
    '#!/bin/sh',
    `marker=${quoted}`,
    'dir=$(dirname "$0")',
    '{ printf "args:%s\\n" "$*"; printf "folder-mode:%s\\n" "$(stat -c %a "$dir")"; } > "$marker.part"',
    'mv "$marker.part" "$marker"',
    // The real installer removes what it unpacked; the stand-in takes its own private folder along.
    'rm -rf "$dir"',
    'exit 0',
    '',
  ].join('\n');
  const padding = size - Buffer.byteLength(script) - 1;
  if (padding < 0) throw new Error(`an installer package needs at least ${Buffer.byteLength(script) + 1} bytes`);
  return Buffer.from(`${script}#${'.'.repeat(padding)}`);
}

async function listen(server) {
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return `http://127.0.0.1:${server.address().port}`;
}

function close(server) {
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

/**
 * The update server: GET /update.json answers what `serveManifest` / `serveNothingNew` last set,
 * after `manifestDelayMs` (so that the checking phase can be seen); GET of the package's address
 * (/packages/ and the release's file name, which a signature's file: field names) sends the
 * published package in `chunkSize` pieces, `chunkDelayMs` apart, with its Content-Length.
 */
export async function startUpdateServer({ manifestDelayMs = 800, chunkSize = 64 * 1024, chunkDelayMs = 250 } = {}) {
  let manifest = { status: 204, body: '' };
  let packageBytes = null;
  let packagePath = null;
  const requests = [];
  const server = createServer(async (request, response) => {
    requests.push(`${request.method} ${request.url}`);
    if (request.url === '/update.json') {
      await sleep(manifestDelayMs);
      response.writeHead(manifest.status, manifest.body ? { 'Content-Type': 'application/json' } : {});
      response.end(manifest.body);
      return;
    }
    if (request.url === packagePath && packageBytes) {
      const bytes = packageBytes;
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
      for (let at = 0; at < bytes.length && !response.destroyed; at += chunkSize) {
        response.write(bytes.subarray(at, at + chunkSize));
        await sleep(chunkDelayMs);
      }
      response.end();
      return;
    }
    response.writeHead(404);
    response.end();
  });
  const url = await listen(server);
  return {
    manifestUrl: `${url}/update.json`,
    requests,
    /** Answers a manifest naming `version`; with `signature`, its package is `bytes`. */
    serveManifest({ version, notes = null, signature = null, bytes = null }) {
      packageBytes = bytes;
      packagePath = `/packages/tessivane-${version}-${PLATFORM}`;
      const platforms = signature
        ? { [PLATFORM]: { url: `${url}${packagePath}`, signature: Buffer.from(signature).toString('base64') } }
        : {};
      manifest = {
        status: 200,
        body: JSON.stringify({ version, notes, pub_date: '2026-12-01T10:00:00Z', platforms }),
      };
    },
    /** Answers 204 No Content: the server's way of saying there is nothing new. */
    serveNothingNew() {
      packageBytes = null;
      manifest = { status: 204, body: '' };
    },
    close: () => close(server),
  };
}

/** The support endpoint: records every POST /support-log and answers with `status`. */
export async function startSupportEndpoint() {
  let status = 200;
  const received = [];
  const server = createServer(async (request, response) => {
    let body = '';
    for await (const chunk of request) body += chunk;
    received.push({ method: request.method, path: request.url, contentType: request.headers['content-type'], body });
    response.writeHead(request.method === 'POST' && request.url === '/support-log' ? status : 404, {
      'Content-Type': 'application/json',
    });
    response.end(status < 300 ? '{"ok":true}' : '{"error":"stand-in failure"}');
  });
  const url = await listen(server);
  return {
    url,
    received,
    answerWith(code) {
      status = code;
    },
    close: () => close(server),
  };
}
