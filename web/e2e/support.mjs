// What the browser tests stand on: a real plenk-server on its own data folder and a free port,
// Debian's Chromium driven by playwright-core, and a small API client of our own
// (node's crypto, independent of the page's code) to change data from outside the browser.
import { spawn } from 'node:child_process';
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { startFront } from './front.mjs';

export const password = 'secret';
export const authCode = createHash('md5').update(password, 'utf8').digest('hex');

// A port for a server that the tests stop and start again on it: below the range the system
// hands to outgoing connections, so that no client of another program running meanwhile (the
// other test suites open thousands) can hold it when the server comes back.
function portsToTry(count) {
  let low = 32768;
  try {
    low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || low;
  } catch {
    // not Linux: the usual range
  }
  const first = Math.min(10000, Math.floor(low / 2));
  return Array.from({ length: count }, () => first + Math.floor(Math.random() * (low - first)));
}

// One plenk-server process on the data folder at the port given.
async function spawnServer(binary, dataDirectory, wantedPort) {
  const child = spawn(binary, ['--data-dir', dataDirectory, '--port', String(wantedPort)], {
    env: { ...process.env, LC_ALL: 'C.UTF-8', PLENK_SERVER_PASSWORD: password, QT_QPA_PLATFORM: 'offscreen' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, output: '' };
  run.port = await new Promise((done, reject) => {
    const read = (chunk) => {
      run.output += chunk;
      const m = /listening on (\d+)/.exec(run.output);
      if (m) done(Number(m[1]));
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
    child.on('exit', (code) => reject(new Error(`plenk-server ended (${code}):\n${run.output}`)));
  });
  return run;
}

async function endServer(child) {
  if (child.exitCode !== null) return;
  const ended = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

export async function startServer() {
  const binary = process.env.PLENK_SERVER_BINARY;
  if (!binary) throw new Error('PLENK_SERVER_BINARY names the plenk-server to test');
  const dataDirectory = mkdtempSync(join(tmpdir(), 'plenk-web-'));
  let run;
  for (const candidate of portsToTry(20)) {
    try {
      run = await spawnServer(binary, dataDirectory, candidate);
      break;
    } catch (error) {
      if (!/cannot listen/.test(error.message)) throw error;
    }
  }
  if (!run) throw new Error('plenk-server found no free port');
  const port = run.port;
  const backendOrigin = `http://127.0.0.1:${port}`;
  // PLENK_WEB_DIST names a freshly built client to test in place of the one inside the binary.
  const dist = process.env.PLENK_WEB_DIST;
  const front = dist ? await startFront(resolve(dist), port) : undefined;
  const origin = front ? `http://127.0.0.1:${front.port}` : backendOrigin;
  return {
    origin,
    // The server itself, for what only it serves (its own copy of the client).
    backendOrigin,
    // Whether the page comes from e2e/front.mjs, which keeps serving it while the server is away.
    fronted: front !== undefined,
    dataDirectory,
    output: () => run.output,
    // The server goes away (its data stays) and comes back on the same port.
    pause: () => endServer(run.child),
    async resume() {
      run = await spawnServer(binary, dataDirectory, port);
    },
    // Ends the server; its data directory goes too unless `keepData`.
    async stop({ keepData = false } = {}) {
      await front?.close();
      await endServer(run.child);
      if (!keepData) rmSync(dataDirectory, { recursive: true, force: true });
    },
  };
}

// The wire cipher again, on node's AES: a second implementation that must agree with the page.
const iv = Buffer.from('mkqtdzrwbhxvjnsl', 'utf8');
const keyOf = (origin) => Buffer.from(origin.length >= 32 ? origin.slice(0, 32) : origin.padStart(32, '0'), 'utf8');

export function seal(origin, value) {
  const plain = Buffer.from(JSON.stringify(value), 'utf8');
  const n = 16 - (plain.length % 16);
  const padded = Buffer.concat([plain, Buffer.alloc(n, n)]);
  const cipher = createCipheriv('aes-256-ctr', keyOf(origin), iv);
  return Buffer.concat([cipher.update(padded), cipher.final()]).toString('base64');
}

export function open(origin, text) {
  const decipher = createDecipheriv('aes-256-ctr', keyOf(origin), iv);
  const padded = Buffer.concat([decipher.update(Buffer.from(text, 'base64')), decipher.final()]);
  return JSON.parse(padded.subarray(0, padded.length - padded[padded.length - 1]).toString('utf8'));
}

// Whether the server offers the secure link (the client then logs in over it and keeps a device,
// never the code).
export async function offersLink(origin) {
  const response = await fetch(origin + '/link/info', { method: 'POST' });
  await response.arrayBuffer();
  return response.status === 200;
}

export async function api(origin, kind, action, params = null, code = authCode) {
  const response = await fetch(`${origin}/api/outside/${kind}/${action}`, {
    method: 'POST',
    headers: { auth_code: code },
    body: seal(origin, params),
  });
  const envelope = open(origin, await response.text());
  if (!envelope.success) throw new Error(`${kind}/${action}: ${envelope.message}`);
  return envelope.data;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.PLENK_CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The browser's language picks the interface's: Chinese, the texts' own, unless a test asks.
export const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: 'zh-CN' };
export const desktop = { viewport: { width: 1280, height: 800 }, locale: 'zh-CN' };

export function localTimestamp(date = new Date()) {
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}T${p(date.getHours())}:${p(
    date.getMinutes(),
  )}:${p(date.getSeconds())}.${p(date.getMilliseconds(), 3)}`;
}

export const randomId = () => randomBytes(6).toString('base64url').replace(/^0/, 'x').slice(0, 10);

// axe-core in the page: its source is evaluated (the page's policy refuses an inline script
// tag), then every rule runs on what shows. Answers the serious and critical violations, one
// line each with the elements they were found on.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export async function seriousViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// What a finger can hit that is smaller than 44 x 44 CSS pixels: every visible control outside
// inert parts, a box ticked through its label measured by the label.
export function smallTargets(page) {
  return page.evaluate(() => {
    const controls = document.querySelectorAll('button, a[href], input:not([type="hidden"]), textarea, select, [role="switch"], [role="radio"], [tabindex="0"]');
    const small = [];
    for (const control of controls) {
      if (control.closest('[inert], [aria-hidden="true"]') || control.offsetParent === null) continue;
      const target = control.matches('input[type="checkbox"], input[type="radio"]') ? (control.closest('label') ?? control) : control;
      const box = target.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || getComputedStyle(target).visibility === 'hidden') continue;
      if (box.width < 43.5 || box.height < 43.5) {
        const name = control.getAttribute('aria-label') ?? control.textContent?.trim().slice(0, 20) ?? '';
        small.push(`${control.tagName.toLowerCase()}.${[...control.classList].join('.')} "${name}" ${Math.round(box.width)}x${Math.round(box.height)}`);
      }
    }
    return small;
  });
}
