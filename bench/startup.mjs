// Start-up of the desktop app with 10,000 tasks, measured from outside under Xvfb: the time
// from launching the process to its first frame, to the task list's first rows, and to the
// first frame that shows them (the app tells these on the `plenk.startup` log category), and
// its resident memory once the list is shown and a few seconds later.
// Usage: PLENK_SERVER_BINARY=… PLENK_DESKTOP_BINARY=… node bench/startup.mjs
// Options (environment): PLENK_BENCH_TASKS (10000), PLENK_BENCH_RUNS (5).
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { api, localTimestamp, randomId, startServer } from '../web/e2e/support.mjs';

const taskCount = Number(process.env.PLENK_BENCH_TASKS ?? 10000);
const runs = Number(process.env.PLENK_BENCH_RUNS ?? 5);
const desktop = process.env.PLENK_DESKTOP_BINARY;
if (!desktop) throw new Error('PLENK_DESKTOP_BINARY names the plenk program to measure');

// Trees of ten as the list benchmarks use them: a task, three steps, two sub-steps each.
async function seed() {
  const server = await startServer();
  const categories = (await api(server.origin, 'category', 'load')).map((c) => c.id);
  const base = Date.now() - taskCount * 60000;
  let batch = [];
  for (let i = 0; i * 10 < taskCount; ++i) {
    const stamp = localTimestamp(new Date(base + i * 600000));
    const top = { id: randomId() + i, pid: null, title: `任务 ${i} 需要完成的事情`, content: '一些说明文字\n第二行',
      category: categories[i % categories.length] ?? '0', done: i % 10 === 0, onTop: i % 20 === 0,
      createdAt: stamp, updatedAt: stamp };
    batch.push(top);
    for (let s = 0; s < 3; ++s) {
      const step = { id: randomId() + `s${i}_${s}`, pid: top.id, title: `步骤 ${s}`, order: 2 - s, done: (i + s) % 3 === 0,
        category: top.category, createdAt: stamp, updatedAt: stamp };
      batch.push(step);
      for (let g = 0; g < 2; ++g)
        batch.push({ id: randomId() + `g${i}_${s}_${g}`, pid: step.id, title: `小步 ${g}`, order: g,
          category: top.category, createdAt: stamp, updatedAt: stamp });
    }
    if (batch.length >= 1000) {
      await api(server.origin, 'plenk', 'putMany', batch);
      batch = [];
    }
  }
  if (batch.length) await api(server.origin, 'plenk', 'putMany', batch);
  await server.stop({ keepData: true });
  return server.dataDirectory;
}

async function startXvfb() {
  for (let display = 90; display < 120; ++display) {
    if (existsSync(`/tmp/.X11-unix/X${display}`)) continue;
    const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${display}`); ++i) await sleep(50);
    if (existsSync(`/tmp/.X11-unix/X${display}`)) return { display: `:${display}`, stop: () => xvfb.kill() };
    xvfb.kill();
  }
  throw new Error('no Xvfb display could be started');
}

const rssMb = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
};

async function startOnce(dataDirectory, display) {
  const started = performance.now();
  const child = spawn(desktop, ['--data-dir', dataDirectory], {
    env: { ...process.env, DISPLAY: display, QT_QPA_PLATFORM: 'xcb', QT_LOGGING_RULES: 'plenk.startup.info=true' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const marks = {};
  let output = '';
  const shown = new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      const now = performance.now() - started;
      output += chunk;
      for (const mark of ['first frame', 'list filled', 'list shown']) {
        if (marks[mark] === undefined && output.includes(mark)) marks[mark] = now;
      }
      if (marks['list shown'] !== undefined) resolve();
    });
    child.on('exit', (code) => reject(new Error(`plenk ended (${code}) before its list was shown:\n${output}`)));
  });
  await shown;
  const rssShown = rssMb(child.pid);
  await sleep(3000);
  const rssLater = rssMb(child.pid);
  const ended = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGTERM');
  await ended;
  return { ...marks, rssShown, rssLater };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const dataDirectory = await seed();
const xvfb = await startXvfb();
try {
  const results = [];
  // The first start warms the system's file cache.
  for (let i = 0; i < runs + 1; ++i) {
    const result = await startOnce(dataDirectory, xvfb.display);
    if (i > 0) results.push(result);
  }
  const figure = (key) => median(results.map((r) => r[key]));
  console.log(`desktop start-up, ${taskCount} tasks, median of ${runs}:`);
  console.log(`  first frame ${figure('first frame').toFixed(0)} ms, list filled ${figure('list filled').toFixed(0)} ms, ` +
    `list shown ${figure('list shown').toFixed(0)} ms`);
  console.log(`  resident memory: ${figure('rssShown').toFixed(0)} MB when shown, ${figure('rssLater').toFixed(0)} MB 3 s later`);
} finally {
  xvfb.stop();
  rmSync(dataDirectory, { recursive: true, force: true });
}
