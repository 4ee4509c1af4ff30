// The browser client at 10,000 tasks (PLENK_BENCH_TASKS) in headless Chromium against a real
// plenk-server: from the password's Enter to the list on screen, the longest main-thread task
// after 1.5 s, then what one action costs until the next frame is painted (add a task, a search
// keystroke, switching categories, opening a task) and the JavaScript heap after a collection.
// Prints each figure with its budget and the machine's load. Run by `make bench`; against a
// client built elsewhere with PLENK_WEB_DIST=web/dist (e2e/front.mjs).
import { loadavg } from 'node:os';
import { desktop, launchBrowser, password, startServer } from '../e2e/support.mjs';
import { seed } from './seed.mjs';

const taskCount = Number(process.env.PLENK_BENCH_TASKS ?? 10000);
const repeats = Number(process.env.PLENK_BENCH_RUNS ?? 9);

// Milliseconds from a step done in the page until the frame after it is painted.
async function timed(page, step, ready) {
  return page.evaluate(
    async ([stepText, readyText]) => {
      const step = new Function(stepText);
      const ready = new Function(readyText);
      const start = performance.now();
      step();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        if (ready()) return performance.now() - start;
        if (performance.now() - start > 10000) return Infinity;
      }
    },
    [step, ready],
  );
}

const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return { median: q(0.5), max: q(1) };
};
const line = (what, times, budget) => {
  const { median, max } = summary(times);
  const verdict = median <= budget ? 'within' : 'OVER';
  console.log(`  ${what}: median ${median.toFixed(1)} ms, max ${max.toFixed(1)} ms (budget ${budget} ms, ${verdict})`);
};

const server = await startServer();
const browser = await launchBrowser();
try {
  await seed(server.origin, taskCount);
  const loadBefore = loadavg()[0];
  console.log(`browser client at ${taskCount} tasks (1280x800, ${repeats} runs each):`);

  const shown = [];
  const own = [];
  const longest = [];
  let page;
  for (let run = 0; run < 3; ++run) {
    const context = await browser.newContext(desktop);
    await context.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => [e.startTime, e.duration]))).observe({
        type: 'longtask',
        buffered: true,
      });
      addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && e.target.type === 'password') window.__enter = performance.now();
      }, true);
      new MutationObserver((_, observer) => {
        if (window.__enter !== undefined && document.querySelector('.task-row')) {
          requestAnimationFrame(() => setTimeout(() => (window.__shown = performance.now())));
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    page = await context.newPage();
    await page.goto(server.origin);
    await page.locator('input[type=password]').fill(password);
    await page.locator('input[type=password]').press('Enter');
    await page.waitForFunction(() => window.__shown !== undefined, null, { timeout: 30000 });
    // Watch the main thread for a while after the list shows.
    await page.waitForTimeout(3500);
    const [enter, at, tasks, loaded] = await page.evaluate(() => [
      window.__enter,
      window.__shown,
      window.__longTasks,
      // The last list's answer: the last load on the plain path; on the secure link, where every
      // call is a sealed /link/call, the largest answer before the list showed (the task list).
      ((entries) => {
        const loads = entries.filter((e) => /\/load$/.test(e.name));
        if (loads.length) return Math.max(...loads.map((e) => e.responseEnd));
        const calls = entries.filter((e) => /\/link\/call\?/.test(e.name) && e.responseEnd <= window.__shown);
        return calls.reduce((a, b) => (b.encodedBodySize > a.encodedBodySize ? b : a)).responseEnd;
      })(performance.getEntriesByType('resource')),
    ]);
    shown.push(at - enter);
    own.push(at - loaded);
    longest.push(Math.max(0, ...tasks.filter(([start]) => start > enter + 1500).map(([, d]) => d)));
    if (run < 2) await context.close();
  }
  line("password's Enter to the list shown", shown, 1000);
  // The page's own part of it: from the last list's answer to the painted list.
  line("of it, from the last list's answer to the list shown", own, 1000);
  const worst = Math.max(...longest);
  console.log(`  longest main-thread task after 1.5 s: ${worst.toFixed(0)} ms over ${longest.length} loads (budget 50 ms, ${worst <= 50 ? 'within' : 'OVER'})`);

  // Adding goes to the inbox, which holds a share of the tasks and no pinned one.
  await page.locator('.category-column .tile-row[data-category-id] .tile-name', { hasText: '收集箱' }).click();
  const adds = [];
  for (let i = 0; i < repeats; ++i) {
    const title = `bench add ${i}`;
    adds.push(
      await timed(
        page,
        `const f = document.querySelector('.task-input input'); f.value = ${JSON.stringify(title)};
         f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
        `return [...document.querySelectorAll('.row-title')].some((e) => e.textContent === ${JSON.stringify(title)});`,
      ),
    );
  }
  line('add a task, until it shows', adds, 100);

  const switches = [];
  const names = await page.locator('.category-column .tile-row[data-category-id] .tile-name').allTextContents();
  for (let i = 0; i < repeats; ++i) {
    const name = names[(i % (names.length - 1)) + 1];
    switches.push(
      await timed(
        page,
        `[...document.querySelectorAll('.category-column .tile-row[data-category-id] .tile-name')].find((e) => e.textContent === ${JSON.stringify(name)}).click();`,
        `return document.querySelector('.list-header h1')?.textContent === ${JSON.stringify(name)};`,
      ),
    );
  }
  line('switch categories', switches, 100);
  await page.locator('.category-column .tile-row[data-category-id] .tile-name').first().click();

  const opens = [];
  for (let i = 0; i < repeats; ++i) {
    opens.push(
      await timed(
        page,
        `window.__opened = document.querySelectorAll('.list-scroll .row-main')[${i + 1}]; window.__opened.click();`,
        `const id = window.__opened.closest('.task-row').dataset.taskId;
         return document.querySelector('.detail-column .task-page')?.dataset.taskId === id && document.querySelector('.task-row.current')?.dataset.taskId === id;`,
      ),
    );
  }
  line('open a task', opens, 100);

  const keystrokes = [];
  await page.locator('.search-button').click();
  for (let i = 0; i < repeats; ++i) {
    const query = ['任', '任务', '任务 1', '任务 12', '任务 123', 'm', 'me', 'mee', 'meeting'][i % 9];
    keystrokes.push(
      await timed(
        page,
        `const f = document.querySelector('.search-field input'); f.value = ${JSON.stringify(query)};
         f.dispatchEvent(new Event('input', { bubbles: true }));`,
        `return document.querySelector('.search-results .task-row') !== null;`,
      ),
    );
  }
  line('search keystroke, until the matches show', keystrokes, 50);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const heap = usedSize / 1024 / 1024;
  console.log(`  JS heap after a collection: ${heap.toFixed(1)} MB (budget 60 MB, ${heap <= 60 ? 'within' : 'OVER'})`);
  const rows = await page.evaluate(() => document.querySelectorAll('.task-row').length);
  console.log(`  rows in the page: ${rows}`);
  console.log(`  load average (1 min): ${loadBefore.toFixed(2)} before, ${loadavg()[0].toFixed(2)} after`);
} finally {
  await browser.close();
  await server.stop();
}
