// The browser client against a real plenk-server, in Debian's Chromium: what a user on a phone
// or another computer does, and what another device does to the same data at the same time.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import {
  api, authCode, open, seal, desktop, launchBrowser, localTimestamp, offersLink, password, phone, randomId, seriousViolations,
  smallTargets, startServer,
} from './support.mjs';

let server;
let browser;
// The server speaks the secure link: the page keeps a device (plenk.device), never the code.
let link = false;
const shots = process.env.PLENK_SCREENSHOT_DIR;

before(async () => {
  server = await startServer();
  link = await offersLink(server.origin);
  browser = await launchBrowser();
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A browser that has logged in before: the code is in its local storage (over the link, the page
// exchanges it for a device at its start).
async function loggedIn(options) {
  const context = await browser.newContext(options);
  await context.addInitScript((code) => localStorage.setItem('plenk.authCode', code), authCode);
  const page = await context.newPage();
  await page.goto(server.origin);
  await page.locator('.task-input input').waitFor();
  return page;
}

const row = (page, title) => page.locator('.task-row', { hasText: title });

async function shoot(page, name) {
  if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
}

async function eventually(check, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`${what}: ${error.message}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

const storedTask = async (title) => (await api(server.origin, 'plenk', 'load')).find((t) => t.title === title);

test('a wrong password is refused and the right one opens the lists', async () => {
  const context = await browser.newContext(phone);
  const page = await context.newPage();
  // A fresh browser presents no code before one is typed: no guess is spent for the user.
  const spent = [];
  page.on('request', (request) => {
    if (/\/(api|auth|ws|link\/(hello|confirm|call))\b/.test(new URL(request.url()).pathname)) spent.push(request.url());
  });
  await page.goto(server.origin);
  const field = page.locator('input[type=password]');
  await field.waitFor();
  await shoot(page, 'phone-login');
  await field.fill('wrong');
  await field.press('Enter');
  await page.locator('.toast', { hasText: '密码不正确' }).waitFor();
  assert.deepEqual(spent.map((u) => new URL(u).pathname), link ? ['/link/hello', '/link/confirm'] : ['/auth']);
  await field.fill('secret');
  await page.getByRole('button', { name: '登录' }).click();
  await page.locator('.task-input input').waitFor();
  // The refusal's notice goes with the login that succeeded.
  assert.equal(await page.locator('.toast', { hasText: '密码不正确' }).count(), 0);
  // Not asked to stay logged in: the code (over the link: the device) lives for this browser
  // session only.
  const kept = await page.evaluate(() => [sessionStorage, localStorage].map((s) => [s.getItem('plenk.authCode'), s.getItem('plenk.device')]));
  if (link) {
    assert.deepEqual(kept.flat().map((value) => value !== null), [false, true, false, false]);
  } else assert.deepEqual(kept, [[authCode, null], [null, null]]);
  await context.close();
});

test('"keep me logged in" keeps the code on the device, and "log out" forgets it', async () => {
  const context = await browser.newContext(desktop);
  const page = await context.newPage();
  await page.goto(server.origin);
  await page.locator('input[type=password]').fill('secret');
  await page.getByLabel('在此设备上保持登录').check();
  await page.getByRole('button', { name: '登录' }).click();
  await page.locator('.task-input input').waitFor();
  const keptKey = link ? 'plenk.device' : 'plenk.authCode';
  assert.notEqual(await page.evaluate((key) => localStorage.getItem(key), keptKey), null);
  if (!link) assert.equal(await page.evaluate(() => localStorage.getItem('plenk.authCode')), authCode);
  // A new tab of the same browser is still logged in.
  const other = await context.newPage();
  await other.goto(server.origin);
  await other.locator('.task-input input').waitFor();
  await other.close();

  await page.getByRole('button', { name: '更多设置' }).click();
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.locator('input[type=password]').waitFor();
  assert.deepEqual(
    await page.evaluate(() => [localStorage, sessionStorage].flatMap((s) => [s.getItem('plenk.authCode'), s.getItem('plenk.device')])),
    [null, null, null, null],
  );
  await page.reload();
  await page.locator('input[type=password]').waitFor();
  await context.close();
});

test('a login over the secure link puts neither the password nor its MD5 on the wire, and its replay changes nothing', async (t) => {
  if (!link) return t.skip('this plenk-server does not offer the secure link');
  const context = await browser.newContext(desktop);
  const page = await context.newPage();
  // Everything the page sends and takes: addresses, headers, bodies, live-channel frames.
  const recorded = [];
  const requests = [];
  const sockets = [];
  page.on('request', (request) => {
    const body = request.postDataBuffer() ?? Buffer.alloc(0);
    requests.push({ method: request.method(), url: request.url(), type: request.headers()['content-type'], body });
    recorded.push({ what: request.url(), bytes: Buffer.concat([Buffer.from(request.url() + JSON.stringify(request.headers())), body]) });
  });
  page.on('websocket', (socket) => {
    sockets.push(socket.url());
    for (const event of ['framesent', 'framereceived'])
      socket.on(event, ({ payload }) => recorded.push({ what: `${event} ${socket.url()}`, bytes: Buffer.from(payload), text: typeof payload === 'string' }));
  });
  await page.goto(server.origin);
  await page.locator('input[type=password]').fill(password);
  await page.getByRole('button', { name: '登录' }).click();
  const input = page.locator('.task-input input');
  await input.waitFor();
  const title = '安全 ' + randomId();
  await input.fill(title);
  await input.press('Enter');
  await eventually(async () => assert.ok(await storedTask(title)), 'task stored');
  // A change from elsewhere arrives over the sealed live channel.
  const stamp = localTimestamp();
  const outside = '外来 ' + randomId();
  await api(server.origin, 'plenk', 'put', { id: randomId(), pid: null, title: outside, category: '0', createdAt: stamp, updatedAt: stamp });
  await row(page, outside).waitFor();

  const paths = new Set(recorded.filter((r) => /^https?:/.test(r.what)).map((r) => new URL(r.what).pathname));
  for (const path of ['/auth', '/api']) assert.ok(![...paths].some((p) => p.startsWith(path)), [...paths].join(' '));
  assert.ok(paths.has('/link/call'));
  assert.ok(sockets.length > 0 && sockets.every((url) => /\/ws\?session=[^&]+&n=\d+&tag=/.test(url)), sockets.join(' '));
  assert.ok(recorded.some((r) => r.what.startsWith('framereceived')) && !recorded.some((r) => r.what.startsWith('frame') && r.text));
  const secrets = [Buffer.from(password), Buffer.from(authCode), Buffer.from(authCode.toUpperCase()), Buffer.from(authCode, 'hex')];
  for (const { what, bytes } of recorded)
    for (const secret of secrets) assert.equal(bytes.indexOf(secret), -1, `${what} holds ${secret.toString('hex')}`);
  // Nothing sent reads under the key anyone derives from the address.
  for (const { url, body } of requests) if (body.length > 0) assert.throws(() => open(server.origin, body.toString('latin1')), url);
  await context.close();

  // Every recorded request sent again as it was, to the running server (its counters seen) and
  // to the restarted one (its sessions gone): no record changes.
  const records = async () => JSON.stringify((await api(server.origin, 'plenk', 'load')).sort((a, b) => (a.id < b.id ? -1 : 1)));
  const before = await records();
  for (const restart of [false, true]) {
    if (restart) {
      await server.pause();
      await server.resume();
    }
    for (const { method, url, type, body } of requests.filter((r) => r.method === 'POST')) {
      const response = await fetch(url, { method, headers: type ? { 'content-type': type } : {}, body });
      await response.arrayBuffer();
      if (new URL(url).pathname === '/link/call') assert.ok([401, 409].includes(response.status), `${url}: ${response.status}`);
    }
  }
  assert.equal(await records(), before);
});

test('a task added in one browser appears live in another, is completed there, edited and given a step', async () => {
  const first = await loggedIn(desktop);
  const second = await loggedIn(phone);
  const title = '买牛奶 ' + randomId();

  const input = first.locator('.task-input input');
  await input.fill(title);
  await input.press('Enter');
  await row(second, title).waitFor();
  assert.ok(await eventually(() => storedTask(title).then((t) => t ?? Promise.reject(new Error('not stored'))), 'stored'));

  // Content and a sub-task from the task page of the wide layout.
  await row(first, title).click();
  const taskPage = first.locator('.task-page');
  await taskPage.waitFor();
  await taskPage.locator('textarea').first().fill('全脂，两盒');
  const step = taskPage.locator('.subtask-input input');
  await step.fill('去超市');
  await step.press('Enter');
  await row(second, title).filter({ hasText: '去超市' }).waitFor();
  await eventually(async () => assert.equal((await storedTask(title)).content, '全脂，两盒'), 'content stored');
  await shoot(first, 'desktop-task-page');
  await shoot(second, 'phone-list');

  // Completed on the phone: it leaves the open list in both browsers and is stored done.
  await row(second, title).getByRole('button', { name: '完成' }).first().click();
  await row(first, title).waitFor({ state: 'detached' });
  await eventually(async () => assert.equal((await storedTask(title)).done, true), 'done stored');
  await first.context().close();
  await second.context().close();
});

test('a change made through the API appears without a reload', async () => {
  const page = await loggedIn(phone);
  const id = randomId();
  const title = '来自别处 ' + id;
  const stamp = localTimestamp();
  await api(server.origin, 'plenk', 'put', { id, pid: null, title, category: '0', createdAt: stamp, updatedAt: stamp });
  await row(page, title).waitFor();
  await api(server.origin, 'plenk', 'delete', id);
  await row(page, title).waitFor({ state: 'detached' });
  await page.context().close();
});

test('an attachment is uploaded in chunks, stored whole, and downloaded as it was', async () => {
  const page = await loggedIn(desktop);
  const title = '附件 ' + randomId();
  await page.locator('.task-input input').fill(title);
  await page.locator('.task-input input').press('Enter');
  await row(page, title).click();
  const taskPage = page.locator('.task-page');
  await taskPage.waitFor();

  // 2.5 MB: three chunks of the upload.
  const bytes = Buffer.alloc(2.5 * 1024 * 1024);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 7 + (i >> 11)) & 0xff;
  await taskPage.locator('input[type=file]').setInputFiles({ name: '说明 1.bin', mimeType: 'application/octet-stream', buffer: bytes });
  await taskPage.getByText('说明 1.bin').waitFor();
  const task = await eventually(async () => {
    const t = await storedTask(title);
    assert.deepEqual(t.attachments, ['说明 1.bin']);
    return t;
  }, 'attachment listed');
  assert.ok(readFileSync(join(server.dataDirectory, 'uploads', task.id, '说明 1.bin')).equals(bytes));

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    taskPage.getByRole('button', { name: '下载' }).first().click(),
  ]);
  assert.equal(download.suggestedFilename(), '说明 1.bin');
  assert.ok(readFileSync(await download.path()).equals(bytes));
  await page.context().close();
});

test('an address that guessed too often is told so, even with the right password', async () => {
  const guessed = await startServer();
  const context = await browser.newContext(phone);
  try {
    // Five different wrong codes from this address ban it; the later ones are answered slowly.
    for (let i = 1; i <= 5; ++i) {
      const response = await fetch(guessed.origin + '/auth', { method: 'POST', body: seal(guessed.origin, 'f'.repeat(31) + i) });
      assert.equal(open(guessed.origin, await response.text()).data, false);
    }
    const page = await context.newPage();
    await page.goto(guessed.origin);
    const field = page.locator('input[type=password]');
    await field.fill('secret');
    await field.press('Enter');
    // The ban has just begun: the notice gives its hour in whole minutes.
    await page.locator('.toast', { hasText: '尝试次数过多，请在60分钟后再试' }).waitFor({ timeout: 20000 });
    await shoot(page, 'phone-login-held-back');
  } finally {
    await context.close();
    await guessed.stop();
  }
});

test('the whole client is under 100 KB gzipped', async () => {
  const html = await (await fetch(server.origin + '/')).text();
  const names = ['/', ...[...html.matchAll(/(?:src|href)="\.?\/?([^"]+\.(?:js|css)(?:\?v=[0-9a-f]+)?)"/g)].map((m) => '/' + m[1])];
  let total = 0;
  for (const name of names) {
    const response = await fetch(server.origin + name);
    assert.equal(response.status, 200, name);
    total += gzipSync(Buffer.from(await response.arrayBuffer())).length;
  }
  assert.ok(names.length >= 2, names.join());
  assert.ok(total < 100 * 1024, `${total} bytes`);
});

// The page names its script and styles by their bytes, keeps them for a year and revalidates
// only itself, so a reload after a new build can never mix old and new files; a browser that
// accepts gzip gets the copy the build compressed, the same bytes once inflated.
test('the client is served compressed, tagged by its bytes, and nothing of it goes stale', async () => {
  const { request } = await import('node:http');
  const { gunzipSync } = await import('node:zlib');
  const { createHash } = await import('node:crypto');
  const get = (path, headers = {}) =>
    new Promise((resolve, reject) => {
      request(server.backendOrigin + path, { headers }, (response) => {
        const chunks = [];
        response.on('data', (c) => chunks.push(c));
        response.on('end', () => resolve({ headers: response.headers, body: Buffer.concat(chunks) }));
      })
        .on('error', reject)
        .end();
    });
  const page = await get('/', { 'accept-encoding': 'identity' });
  assert.equal(page.headers['cache-control'], 'no-cache');
  assert.match(page.headers['content-security-policy'], /script-src 'self';/);
  const assets = [...page.body.toString().matchAll(/(?:src|href)="\.\/(app\.(?:js|css))\?v=([0-9a-f]{32})"/g)];
  assert.deepEqual(assets.map((m) => m[1]).sort(), ['app.css', 'app.js']);
  for (const [, name, tag] of assets) {
    const plain = await get(`/${name}?v=${tag}`, { 'accept-encoding': 'identity' });
    assert.equal(createHash('md5').update(plain.body).digest('hex'), tag, name);
    assert.equal(plain.headers['cache-control'], 'public, max-age=31536000, immutable');
    const packed = await get(`/${name}?v=${tag}`, { 'accept-encoding': 'gzip, deflate, br' });
    assert.equal(packed.headers['content-encoding'], 'gzip');
    assert.ok(packed.body.length < plain.body.length / 2, name);
    assert.ok(gunzipSync(packed.body).equals(plain.body), name);
  }
});

// A file someone attached that tries script: saved, never run in the app's origin; a title
// with markup stays text; the page's policy refuses inline script and says so.
test('hostile attachments and titles do nothing in the browser client', async () => {
  const taskId = randomId();
  const stamp = localTimestamp();
  const hostile = {
    'invoice.html': '<script>localStorage.setItem("pwned", "html")</script>',
    'logo.svg': '<svg xmlns="http://www.w3.org/2000/svg"><script>localStorage.setItem("pwned","svg")</script></svg>',
  };
  for (const [name, content] of Object.entries(hostile)) {
    const boundary = 'b' + randomId();
    const body = Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"\r\nindex: 0\r\npath: ${taskId}\r\n` +
        `file: ${name}\r\nbasePath: uploads\r\n\r\n`),
      Buffer.from(content),
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]);
    const response = await fetch(server.origin + '/file/upload', {
      method: 'POST',
      headers: { auth_code: authCode, 'content-type': `multipart/form-data; boundary=${boundary}` },
      body,
    });
    assert.equal(open(server.origin, await response.text()).success, true);
  }
  const title = '<img src=x onerror="localStorage.setItem(\'pwned\',\'title\')"> 发票';
  await api(server.origin, 'plenk', 'put', {
    id: taskId, pid: null, title, category: '0', createdAt: stamp, updatedAt: stamp, attachments: Object.keys(hostile),
  });

  const page = await loggedIn(desktop);
  const violations = [];
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) violations.push(message.text());
  });
  // The page's own files, styles and icons live within its policy.
  await page.reload();
  await row(page, '发票').click();
  const taskPage = page.locator('.task-page');
  for (const name of Object.keys(hostile)) {
    const popups = [];
    page.context().on('page', (p) => popups.push(p));
    const [download] = await Promise.all([page.waitForEvent('download'), taskPage.getByRole('button', { name, exact: true }).click()]);
    assert.equal(download.suggestedFilename(), name);
    assert.deepEqual(popups, [], `${name} opened no tab`);
  }
  // Straight from the server too: saved, sandboxed, never sniffed.
  const direct = await fetch(`${server.origin}/uploads/${taskId}/invoice.html`, { method: 'POST', headers: { auth_code: authCode } });
  assert.match(direct.headers.get('content-disposition'), /^attachment;/);
  assert.match(direct.headers.get('content-security-policy'), /sandbox/);
  assert.equal(direct.headers.get('x-content-type-options'), 'nosniff');

  assert.deepEqual(violations, []);
  // An inline script is refused by the page's policy.
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true';
    document.body.append(script);
  });
  await eventually(() => assert.ok(violations.length > 0, 'no policy report'), 'policy report');
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  assert.equal(await page.evaluate(() => localStorage.getItem('pwned')), null);
  assert.ok(await page.getByText(title).first().isVisible());
  await page.context().close();
});

// A picture opens in a tab of its own from a blob of the page: no code in any address.
test('a picture attachment opens in a new tab without the code in its address', async () => {
  const taskId = randomId();
  const stamp = localTimestamp();
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  const boundary = 'b' + randomId();
  const response = await fetch(server.origin + '/file/upload', {
    method: 'POST',
    headers: { auth_code: authCode, 'content-type': `multipart/form-data; boundary=${boundary}` },
    body: Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"\r\nindex: 0\r\npath: ${taskId}\r\nfile: 照片.png\r\nbasePath: uploads\r\n\r\n`),
      png,
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]),
  });
  assert.equal(open(server.origin, await response.text()).success, true);
  await api(server.origin, 'plenk', 'put', {
    id: taskId, pid: null, title: '有照片 ' + taskId, category: '0', createdAt: stamp, updatedAt: stamp, attachments: ['照片.png'],
  });
  const page = await loggedIn(desktop);
  await row(page, '有照片 ' + taskId).click();
  const [tab] = await Promise.all([
    page.context().waitForEvent('page'),
    page.locator('.task-page').getByRole('button', { name: '照片.png', exact: true }).click(),
  ]);
  await eventually(() => assert.match(tab.url(), /^blob:/), 'blob address');
  assert.ok(!tab.url().includes(authCode));
  const history = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
  assert.ok(!history.some((name) => name.includes(authCode)), history.join('\n'));
  await page.context().close();
});

test('the search finds tasks of every category with their chains, emphasised, and Escape ends it', async () => {
  const id = randomId();
  const stamp = localTimestamp();
  const put = (task) => api(server.origin, 'plenk', 'put', { pid: null, category: '0', createdAt: stamp, updatedAt: stamp, ...task });
  const top = `top${id}`;
  await put({ id: top, title: `季度计划 ${id}` });
  await put({ id: `step${id}`, pid: top, title: `写<b>报告</b> ${id}` });
  await put({ id: `old${id}`, title: `旧报告 ${id}`, done: true });
  const page = await loggedIn(desktop);
  await row(page, `季度计划 ${id}`).waitFor();

  await page.locator('.task-input input').click();
  await page.keyboard.press('Control+f');
  const field = page.locator('.search-field input');
  await field.waitFor();
  assert.equal(await field.evaluate((element) => element === document.activeElement), true);
  await field.pressSequentially(`报告 ${id}`);
  const results = page.locator('.search-results');
  await row(results, `旧报告 ${id}`).waitFor();
  // The matching sub-task under its top-level task, the done task shown as done, the typed
  // markup as text, the matches emphasised.
  assert.deepEqual(
    await results.locator('.task-row').evaluateAll((rows) => rows.map((r) => r.dataset.taskId)),
    [top, `step${id}`, `old${id}`],
  );
  assert.match(await row(results, `旧报告 ${id}`).getAttribute('class'), /\bdone\b/);
  assert.equal(await results.locator('.row-title b').count(), 0);
  assert.equal(await results.locator(`[data-task-id="step${id}"] .row-title`).first().textContent(), `写<b>报告</b> ${id}`);
  assert.deepEqual(await results.locator(`[data-task-id="step${id}"] .row-title mark`).allTextContents(), ['报告', id]);
  await shoot(page, 'desktop-search');

  await field.pressSequentially('咖啡');
  await page.locator('.no-results', { hasText: '没有找到相关待办' }).waitFor();

  await page.keyboard.press('Escape');
  await field.waitFor({ state: 'detached' });
  await results.waitFor({ state: 'detached' });
  await row(page, `季度计划 ${id}`).waitFor();
  assert.equal(await row(page, `旧报告 ${id}`).count(), 0); // the open list again
  await page.context().close();
});

test('phone and desktop layouts', async () => {
  for (const [name, options] of [['phone', phone], ['desktop', desktop]]) {
    const page = await loggedIn(options);
    await shoot(page, `${name}-main`);
    await page.context().close();
  }
});

test('the settings download every task as iCalendar and as Markdown, by pointer or keyboard', async () => {
  const title = `导出检查 ${randomId()}`;
  const stamp = localTimestamp();
  await api(server.origin, 'plenk', 'put', { id: randomId(), pid: null, title, category: '0', createdAt: stamp, updatedAt: stamp });
  for (const [name, options] of [['phone', phone], ['desktop', desktop]]) {
    const page = await loggedIn(options);
    await row(page, title).waitFor();
    await page.getByRole('button', { name: '更多设置' }).click();
    const icsRow = page.getByRole('button', { name: /导出为 iCalendar/ });
    await icsRow.waitFor();
    // The page's entrance has ended.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    await shoot(page, `${name}-settings-export`);
    const [calendar] = await Promise.all([page.waitForEvent('download'), icsRow.click()]);
    assert.match(calendar.suggestedFilename(), /^Orvane待办-\d{4}-\d{1,2}-\d{1,2}\.ics$/);
    const ics = readFileSync(await calendar.path(), 'utf8');
    assert.ok(ics.startsWith('BEGIN:VCALENDAR\r\n') && ics.includes(`SUMMARY:${title}\r\n`));
    await page.getByRole('button', { name: /导出为 Markdown/ }).focus();
    const [checklist] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.match(checklist.suggestedFilename(), /\.md$/);
    assert.ok(readFileSync(await checklist.path(), 'utf8').includes(`- [ ] ${title}\n`));
    await page.context().close();
  }
});

test('an English browser gets the English interface', async () => {
  const title = `English check ${randomId()}`;
  const stamp = localTimestamp();
  await api(server.origin, 'plenk', 'put', { id: randomId(), pid: null, title, category: '0', createdAt: stamp, updatedAt: stamp });
  const page = await loggedIn({ ...desktop, locale: 'en-US' });
  assert.equal(await page.locator('html').getAttribute('lang'), 'en');
  assert.equal(await page.title(), 'Orvane To-Do');
  assert.equal(await page.locator('.task-input input').getAttribute('placeholder'), 'Add a task, press Enter');
  const tiles = await page.locator('.category-pane .tile-name').allTextContents();
  assert.deepEqual(tiles.slice(0, 3), ['All', 'Done', 'Inbox']);
  assert.match(await page.locator('.manage-row').innerText(), /Categories\s+Edit/);
  await eventually(async () => assert.match(await row(page, title).locator('.row-date').innerText(), /^Today \d\d:\d\d$/), 'date label');
  await shoot(page, 'en-desktop-main');
  await row(page, title).click();
  await page.locator('.task-page').waitFor();
  assert.equal(await page.locator('.task-page .content-field').getAttribute('placeholder'), 'Details...');
  assert.equal(await page.locator('.task-page .category-chip').innerText(), 'Inbox');
  assert.match(await page.locator('.task-page .created-date').innerText(), /^Today \d\d:\d\d$/);
  await shoot(page, 'en-desktop-task-page');
  await page.context().close();
  const phonePage = await loggedIn({ ...phone, locale: 'en-US' });
  await shoot(phonePage, 'en-phone-main');
  await phonePage.context().close();
});

// Ten thousand tasks: only what is in view is in the page, and scrolling to the very end and
// back finds the last entry and then the first one again.
test('a list of 10,000 tasks scrolls to its last task and back', async () => {
  const { seed } = await import('../bench/seed.mjs');
  const big = await startServer();
  const context = await browser.newContext(desktop);
  try {
    const tasks = await seed(big.origin, 10000);
    // The last entry of "全部待办" (grouped by category, newest first, pinned first): the oldest
    // unpinned top-level task of the last category in the pane.
    const stored = (await api(big.origin, 'category', 'load')).filter((c) => c.pid === null);
    const lastCategory = stored.map((c, i) => ({ c, i })).sort((a, b) => a.c.order - b.c.order || a.i - b.i).pop().c.id;
    const last = tasks.find((t) => t.pid === null && !t.onTop && t.category === lastCategory);
    await context.addInitScript((code) => localStorage.setItem('plenk.authCode', code), authCode);
    const page = await context.newPage();
    await page.goto(big.origin);
    const scroller = page.locator('.list-scroll');
    await page.locator('.task-row.top').first().waitFor({ timeout: 30000 });
    const firstId = await page.locator('.task-row.top').first().getAttribute('data-task-id');
    assert.ok((await page.locator('.task-row').count()) < 300);
    await shoot(page, 'desktop-10000');
    await eventually(async () => {
      await scroller.evaluate((e) => (e.scrollTop = e.scrollHeight));
      const lastRow = page.locator('.task-list > .task-row').last();
      assert.equal(await lastRow.getAttribute('data-task-id'), last.id);
      assert.ok(await lastRow.isVisible());
    }, 'the last entry at the end');
    // (the row's own title: its sub-tasks shown under it have titles too)
    assert.match(await page.locator(`[data-task-id="${last.id}"] .row-title`).first().textContent(), new RegExp(last.title));
    await eventually(async () => {
      await scroller.evaluate((e) => (e.scrollTop = 0));
      assert.equal(await page.locator('.task-list > .task-row').first().getAttribute('data-task-id'), firstId);
    }, 'the first entry again');
    assert.ok((await page.locator('.task-row').count()) < 300);
    await page.setViewportSize(phone.viewport);
    await page.locator('.home.narrow').waitFor();
    await shoot(page, 'phone-10000');
  } finally {
    await context.close();
    await big.stop();
  }
});

// Multi-select as on the desktop: a batch move and a batch delete, each taken back from its
// notice or with Ctrl+Z.
test('several tasks are moved and deleted together, and each change is taken back', async () => {
  const id = randomId();
  const stamp = localTimestamp();
  const titles = [`批量一 ${id}`, `批量二 ${id}`, `批量三 ${id}`];
  for (const title of titles)
    await api(server.origin, 'plenk', 'put', { id: `${title.slice(0, 3)}${id}`.replace(/\s/g, ''), pid: null, title, category: '0', createdAt: stamp, updatedAt: stamp });
  const work = (await api(server.origin, 'category', 'load')).find((c) => c.name === '工作');
  const page = await loggedIn(desktop);
  await page.locator('.tile-row[data-category-id="0"] .category-tile').click();
  await row(page, titles[0]).waitFor();

  await page.locator('.select-button').click();
  await row(page, titles[0]).locator('.row-main').click();
  await row(page, titles[1]).locator('.row-main').click();
  await page.locator('.selection-title', { hasText: '2 事项已选中' }).waitFor();
  assert.equal(await page.locator('.task-input input').isDisabled(), true);
  await shoot(page, 'desktop-batch-bar');
  await page.locator('.batch-move').click();
  await page.locator('.move-dialog .radio-name', { hasText: '工作' }).click();
  await page.getByRole('button', { name: '确定' }).click();
  const toast = page.locator('.toast', { hasText: '已移动2项' });
  await toast.waitFor();
  await shoot(page, 'desktop-undo-toast');
  await page.locator('.selection-bar').waitFor({ state: 'detached' });
  await eventually(async () => assert.equal((await storedTask(titles[1])).category, work.id), 'moved on the server');
  await toast.getByRole('button', { name: '撤销' }).click();
  await page.locator('.toast', { hasText: '已撤销' }).waitFor();
  await eventually(async () => assert.equal((await storedTask(titles[1])).category, '0'), 'moved back on the server');
  await row(page, titles[1]).waitFor();

  await page.locator('.select-button').click();
  await page.locator('.batch-all').click();
  await row(page, titles[2]).locator('.row-main').click(); // one less than all
  await shoot(page, 'desktop-batch-bar-many');
  await page.locator('.batch-delete').click();
  await page.getByRole('button', { name: '确定' }).click();
  await page.locator('.toast', { hasText: /已删除\d+项/ }).waitFor();
  await shoot(page, 'desktop-delete-undo-toast');
  await eventually(async () => assert.equal(await storedTask(titles[0]), undefined), 'deleted on the server');
  assert.ok(await storedTask(titles[2]));
  await page.locator('body').press('Control+z');
  await page.locator('.toast', { hasText: '已撤销' }).waitFor();
  await eventually(async () => assert.ok(await storedTask(titles[0])), 'back on the server');
  await row(page, titles[0]).waitFor();
  await page.context().close();
});

// The server goes away while an edit waits to be written: the banner offers "重试", the edit
// survives a reload of the page (when the page is served apart from the server) and is written
// once the server answers again.
test('an edit made as the server goes away is kept, across a reload too, and sent on "重试"', async () => {
  const away = await startServer();
  const context = await browser.newContext(desktop);
  try {
    const id = randomId();
    const stamp = localTimestamp();
    await api(away.origin, 'plenk', 'put', { id, pid: null, title: `离线 ${id}`, category: '0', createdAt: stamp, updatedAt: stamp });
    await context.addInitScript((code) => localStorage.setItem('plenk.authCode', code), authCode);
    const page = await context.newPage();
    await page.goto(away.origin);
    await row(page, `离线 ${id}`).click();
    const title = page.locator('.task-page .title-field');
    await title.fill(`离线时改的 ${id}`);
    await away.pause();
    const banner = page.locator('.connection-banner');
    await banner.getByRole('button', { name: '重试' }).waitFor();
    await shoot(page, 'desktop-banner');
    await eventually(async () => assert.match(await page.evaluate(() => sessionStorage.getItem('plenk.unsent')), /离线时改的/), 'kept in the tab');
    if (away.fronted) {
      await page.reload();
      await page.locator('.connection-banner').waitFor();
    }
    await away.resume();
    await banner.getByRole('button', { name: '重试' }).click();
    await banner.waitFor({ state: 'detached' });
    await row(page, `离线时改的 ${id}`).waitFor();
    await page.locator('.toast', { hasText: '之前未保存的更改已保存' }).waitFor();
    await eventually(async () => assert.equal((await api(away.origin, 'plenk', 'load')).find((t) => t.id === id).title, `离线时改的 ${id}`), 'stored');
  } finally {
    await context.close();
    await away.stop();
  }
});

// The keyboard goes round inside `root` with Tab and Shift+Tab; Escape closes it (unless it
// cannot be closed) and the keyboard is back on `opener`.
async function keyboardStaysIn(page, root, opener) {
  const stops = await root.evaluate((e) => e.querySelectorAll('button:not([disabled]), input, textarea, [tabindex="0"]').length);
  for (const key of [...Array(stops + 1).fill('Tab'), ...Array(stops + 1).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    assert.ok(await root.evaluate((e) => e.contains(document.activeElement)), `${key} left ${await root.getAttribute('class')}`);
  }
  if (!opener) return;
  await page.keyboard.press('Escape');
  await root.waitFor({ state: 'detached' });
  assert.ok(await opener.evaluate((e) => e === document.activeElement), 'the keyboard is back where it was');
}

async function settled(page) {
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
}

// Every screen and dialog, at desktop and phone size, in light and dark: no serious or critical
// finding of axe-core, names that say which task an action is for, colour swatches named by
// colour, the keyboard kept inside each dialog and the offline banner, and on the phone nothing
// to tap smaller than a fingertip.
test('every screen passes axe-core at both sizes in light and dark, and keeps the keyboard in its dialogs', async () => {
  const own = await startServer();
  const stamp = localTimestamp();
  const put = (kind, record) => api(own.origin, kind, 'put', { createdAt: stamp, updatedAt: stamp, ...record });
  await put('category', { id: 'redcat', pid: null, name: '采购', color: 0xfff44336, order: 9 });
  await put('plenk', { id: 'milk', pid: null, title: '买牛奶', content: '全脂，两盒', category: 'redcat', onTop: true, attachments: ['清单.txt'] });
  await put('plenk', { id: 'shop', pid: 'milk', title: '去超市', category: 'redcat', done: true });
  await put('plenk', { id: 'pay', pid: 'milk', title: '付款', category: 'redcat', order: 1 });
  await put('plenk', { id: 'plain', pid: null, title: '读一本书', category: '0' });
  const findings = [];
  let context;
  const check = async (page, what) => {
    for (const finding of await seriousViolations(page)) findings.push(`${what}: ${finding}`);
  };
  try {
    for (const [size, layout] of [['desktop', desktop], ['phone', phone]]) {
      for (const shade of ['light', 'dark']) {
        const name = `${size}-${shade}`;
        context = await browser.newContext({ ...layout, colorScheme: shade });
        const page = await context.newPage();
        await page.goto(own.origin);
        await page.locator('input[type=password]').waitFor();
        await check(page, `${name} login`);
        await shoot(page, `${name}-login`);
        await page.locator('input[type=password]').fill('secret');
        await page.keyboard.press('Enter');
        const milk = row(page, '买牛奶');
        await milk.waitFor();
        await settled(page);
        await check(page, `${name} list`);
        await shoot(page, `${name}-main`);
        if (size === 'phone') for (const small of await smallTargets(page)) findings.push(`${name} list: ${small} is too small to tap`);
        assert.equal(await milk.locator('.check').first().getAttribute('aria-label'), '完成：买牛奶');
        assert.equal(await milk.locator('.pin-action').getAttribute('aria-label'), '置顶：买牛奶');

        // A question, opened from the keyboard.
        const opener = milk.locator('.row-main').first();
        await opener.focus();
        await page.keyboard.press('Delete');
        const confirm = page.locator('.confirm-dialog');
        await confirm.waitFor();
        await settled(page);
        await check(page, `${name} confirm`);
        await shoot(page, `${name}-confirm`);
        await keyboardStaysIn(page, page.locator('.modal-layer'), opener);

        // Where to move it.
        const move = milk.locator('.move-action');
        await move.focus();
        await page.keyboard.press('Enter');
        await page.locator('.move-dialog').waitFor();
        await settled(page);
        await check(page, `${name} move`);
        await shoot(page, `${name}-move`);
        await keyboardStaysIn(page, page.locator('.modal-layer'), move);

        // The category editor, from the pane (on the phone inside the header's drop-down).
        if (size === 'phone') {
          await page.locator('button.category-title').click();
          await page.locator('.category-dropdown').waitFor();
          await settled(page);
          await check(page, `${name} categories`);
          await shoot(page, `${name}-categories`);
          for (const small of await smallTargets(page)) findings.push(`${name} categories: ${small} is too small to tap`);
        }
        const add = page.locator('.add-tile').last();
        await add.click();
        const editor = page.locator('.category-editor');
        await editor.waitFor();
        await settled(page);
        assert.equal(await editor.locator('.swatch').first().getAttribute('aria-label'), '红色');
        await editor.locator('.swatch').nth(4).click();
        await check(page, `${name} editor`);
        await shoot(page, `${name}-category-editor`);
        if (size === 'phone') for (const small of await smallTargets(page)) findings.push(`${name} editor: ${small} is too small to tap`);
        await keyboardStaysIn(page, page.locator('.modal-layer', { has: editor }), add);
        if (size === 'phone') {
          await page.keyboard.press('Escape');
          await page.locator('.category-dropdown').waitFor({ state: 'detached' });
        }

        // The task page with its sub-tasks, and its attachment manager.
        await milk.locator('.row-main').first().click();
        const taskPage = page.locator('.task-page');
        await taskPage.locator('.subtask-row').first().waitFor();
        await settled(page);
        await check(page, `${name} task page`);
        await shoot(page, `${name}-task-page`);
        if (size === 'phone') for (const small of await smallTargets(page)) findings.push(`${name} task page: ${small} is too small to tap`);
        const files = taskPage.getByRole('button', { name: '附件管理' });
        await files.click();
        await page.locator('.attachment-manager').waitFor();
        await settled(page);
        await check(page, `${name} attachments`);
        await shoot(page, `${name}-attachments`);
        await keyboardStaysIn(page, page.locator('.modal-layer'), files);
        if (size === 'phone') {
          await taskPage.locator('.back-button').click();
          await taskPage.waitFor({ state: 'detached' });
        }

        // The settings and the choice of the appearance.
        await page.getByRole('button', { name: '更多设置' }).click();
        const appearance = page.getByRole('button', { name: /外观/ });
        await appearance.waitFor();
        await settled(page);
        await check(page, `${name} settings`);
        await shoot(page, `${name}-settings`);
        if (size === 'phone') for (const small of await smallTargets(page)) findings.push(`${name} settings: ${small} is too small to tap`);
        await appearance.click();
        await page.locator('.choice-dialog').waitFor();
        await settled(page);
        await check(page, `${name} choice`);
        await shoot(page, `${name}-choice`);
        if (size === 'phone') for (const small of await smallTargets(page)) findings.push(`${name} choice: ${small} is too small to tap`);
        await keyboardStaysIn(page, page.locator('.modal-layer'), appearance);

        // The server goes away: the banner holds the keyboard until it is back.
        await own.pause();
        const banner = page.locator('.connection-banner');
        await banner.getByRole('button', { name: '重试' }).waitFor();
        await settled(page);
        await check(page, `${name} banner`);
        await shoot(page, `${name}-banner`);
        await keyboardStaysIn(page, banner);
        await page.keyboard.press('Escape');
        assert.ok(await banner.evaluate((e) => e.contains(document.activeElement)), 'Escape left the banner');
        await own.resume();
        await banner.getByRole('button', { name: '重试' }).click();
        await banner.waitFor({ state: 'detached' });
        assert.ok(await appearance.evaluate((e) => e === document.activeElement), 'the keyboard is back where it was');
        await context.close();
      }
    }
  } finally {
    // (the page's live channel first: the server in front of it waits for its sockets)
    await context?.close();
    await own.stop();
  }
  assert.deepEqual(findings, []);
});

// "外观": 跟随系统 follows the browser's light or dark choice as it changes; 浅色 and 深色 hold
// whatever the system says, are kept in the settings record and reach another device.
test('the appearance follows the system live, or the choice kept in the settings record', async () => {
  const page = await loggedIn({ ...desktop, colorScheme: 'light' });
  const background = () => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  const choose = async (label) => {
    await page.getByRole('button', { name: /外观/ }).click();
    await page.locator('.choice-dialog').getByRole('radio', { name: label }).click();
    await page.getByRole('button', { name: '确定' }).click();
    await page.locator('.choice-dialog').waitFor({ state: 'detached' });
  };
  const lightPage = 'rgb(245, 245, 245)';
  const darkPage = 'rgb(20, 20, 22)';
  try {
    assert.equal(await background(), lightPage);
    await page.emulateMedia({ colorScheme: 'dark' });
    await eventually(async () => assert.equal(await background(), darkPage), 'dark with the system');
    await page.getByRole('button', { name: '更多设置' }).click();
    assert.match(await page.getByRole('button', { name: /外观/ }).innerText(), /跟随系统/);
    await choose('浅色');
    assert.equal(await background(), lightPage);
    await eventually(async () => assert.equal((await api(server.origin, 'setting', 'load'))[0].appearance, 'light'), 'stored');
    await choose('深色');
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await background(), darkPage);
    const other = await loggedIn({ ...phone, colorScheme: 'light' });
    await eventually(async () => assert.equal(await other.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), darkPage), 'dark on the other device');
    await other.context().close();
  } finally {
    await choose('跟随系统');
    await eventually(async () => assert.equal((await api(server.origin, 'setting', 'load'))[0].appearance, 'system'), 'back to the system');
    await page.context().close();
  }
});
