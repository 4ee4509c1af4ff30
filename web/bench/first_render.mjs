// First render of the browser client with 1,000 tasks on a phone-sized viewport in headless
// Chromium: from the start of the navigation to the list on screen, over repeated loads.
// Also prints the client's size gzipped. Run by `make bench` against the release plenk-server.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { api, authCode, launchBrowser, localTimestamp, phone, randomId, startServer } from '../e2e/support.mjs';

const taskCount = Number(process.env.PLENK_BENCH_TASKS ?? 1000);
const runs = Number(process.env.PLENK_BENCH_RUNS ?? 15);

const server = await startServer();
const browser = await launchBrowser();
try {
  const base = Date.now() - taskCount * 60000;
  const categories = (await api(server.origin, 'category', 'load')).map((c) => c.id);
  const tasks = Array.from({ length: taskCount }, (_, i) => {
    const stamp = localTimestamp(new Date(base + i * 60000));
    return {
      id: randomId() + i,
      pid: null,
      title: `任务 ${i} 需要完成的事情`,
      content: i % 3 ? '' : '一些说明文字，第二行\n更多内容',
      category: categories[i % categories.length] ?? '0',
      onTop: i % 50 === 0,
      createdAt: stamp,
      updatedAt: stamp,
    };
  });
  await api(server.origin, 'plenk', 'putMany', tasks);

  const context = await browser.newContext(phone);
  // The first rows on screen, and the list settled: its rows drawn for the view and measured
  // (only what is in view is drawn).
  await context.addInitScript(
    ({ code, entries }) => {
      localStorage.setItem('plenk.authCode', code);
      new MutationObserver((_, observer) => {
        if (window.__firstRows === undefined && document.querySelector('.task-row')) window.__firstRows = performance.now();
        if (window.__firstRows !== undefined && window.__allRows === undefined) {
          window.__allRows = 0;
          requestAnimationFrame(() => setTimeout(() => (window.__allRows = performance.now())));
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    },
    { code: authCode, entries: taskCount },
  );
  const first = [];
  const all = [];
  const own = [];
  // A new tab for every run: the time is that of opening the client, not of leaving a page
  // with a thousand rows first. The context's cache stays warm, as for a returning user.
  for (let i = 0; i < runs + 2; ++i) {
    const page = await context.newPage();
    await page.goto(server.origin);
    await page.waitForFunction(() => window.__allRows > 0);
    const [firstMs, allMs, loadedMs] = await page.evaluate(() => [
      window.__firstRows,
      window.__allRows,
      // The last list's answer: the last load on the plain path; on the secure link, where every
      // call is a sealed /link/call, the largest answer before the list showed (the task list).
      ((entries) => {
        const loads = entries.filter((e) => /\/load$/.test(e.name));
        if (loads.length) return Math.max(...loads.map((e) => e.responseEnd));
        const calls = entries.filter((e) => /\/link\/call\?/.test(e.name) && e.responseEnd <= window.__firstRows);
        return calls.reduce((a, b) => (b.encodedBodySize > a.encodedBodySize ? b : a)).responseEnd;
      })(performance.getEntriesByType('resource')),
    ]);
    // The first loads warm the browser's caches.
    if (i >= 2) {
      first.push(firstMs);
      all.push(allMs);
      own.push(allMs - loadedMs);
    }
    await page.close();
  }
  const summary = (times) => {
    times.sort((a, b) => a - b);
    const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(0);
    return `median ${q(0.5)} ms, p90 ${q(0.9)} ms, max ${q(1)} ms`;
  };
  console.log(`first render of ${taskCount} tasks (390x844, ${runs} loads, from the navigation's start):`);
  console.log(`  first rows on screen: ${summary(first)}`);
  console.log(`  the first frame painted after them: ${summary(all)}`);
  // What the page itself spends: from the last list's answer to the painted list (the server's
  // answering time left out, for a server build that is not the release one).
  console.log(`  from the last list's answer to the painted list: ${summary(own)}`);

  const out = process.env.PLENK_WEB_OUT;
  if (out) {
    // The build's own .gz copies are what a browser is sent for these files, not more files.
    const files = readdirSync(out).filter((f) => !f.endsWith('.gz'));
    const sizes = files.map((f) => [f, gzipSync(readFileSync(join(out, f))).length]);
    const total = sizes.reduce((sum, [, n]) => sum + n, 0);
    console.log(`client size gzipped: ${(total / 1024).toFixed(1)} KB (${sizes.map(([f, n]) => `${f} ${(n / 1024).toFixed(1)}`).join(', ')})`);
  }
} finally {
  await browser.close();
  await server.stop();
}
