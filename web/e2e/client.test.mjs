// The browser client against a real plenk-server, in Debian's Chromium: what a user on a phone
// or another computer does, and what another device does to the same data at the same time.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import { api, authCode, open, seal, desktop, launchBrowser, localTimestamp, phone, randomId, startServer } from './support.mjs';

let server;
let browser;
const shots = process.env.PLENK_SCREENSHOT_DIR;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A browser that has logged in before: the code is in its local storage.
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
  await page.goto(server.origin);
  const field = page.locator('input[type=password]');
  await field.waitFor();
  await shoot(page, 'phone-login');
  await field.fill('wrong');
  await field.press('Enter');
  await page.locator('.toast', { hasText: '密码不正确' }).waitFor();
  await field.fill('secret');
  await page.getByRole('button', { name: '登录' }).click();
  await page.locator('.task-input input').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('plenk.authCode')), authCode);
  await context.close();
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
    taskPage.getByRole('link', { name: '下载' }).first().click(),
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
    await page.locator('.toast', { hasText: '尝试次数过多，请稍后再试' }).waitFor({ timeout: 20000 });
  } finally {
    await context.close();
    await guessed.stop();
  }
});

test('the whole client is under 100 KB gzipped', async () => {
  const html = await (await fetch(server.origin + '/')).text();
  const names = ['/', ...[...html.matchAll(/(?:src|href)="\.?\/?([^"]+\.(?:js|css))"/g)].map((m) => '/' + m[1])];
  let total = 0;
  for (const name of names) {
    const response = await fetch(server.origin + name);
    assert.equal(response.status, 200, name);
    total += gzipSync(Buffer.from(await response.arrayBuffer())).length;
  }
  assert.ok(names.length >= 2, names.join());
  assert.ok(total < 100 * 1024, `${total} bytes`);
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
