// A long run of the real plenk-server under steady load, to show that it keeps answering, keeps
// every live client and holds its memory flat: HTTP connections that send encrypted `stat`,
// `load` and `put` calls one after the other, and live-channel clients that must receive every
// commit the puts cause, in order. Only node's own modules: node:http for the requests, the
// WebSocket client of node (behind a flag on node 20), node's AES for the wire cipher.
//
// Usage: node bench/server_soak.mjs [build dir, default build/release]
// Environment: SOAK_SECONDS (600), SOAK_LIVE_CLIENTS (100), SOAK_MIX (connections per kind,
// "stat=48,load=8,put=8"), SOAK_RECORDS (task records the puts rewrite, 256).
// Ends with status 1 when anything went wrong: a status other than 200, an envelope with
// success false, a connection reopened, a live client dropped or a commit missing or out of
// order, a record whose stored value is not the last one written, an unclean stop.
import { spawn } from 'node:child_process';
import { createCipheriv, createDecipheriv, createHash } from 'node:crypto';
import {
  closeSync,
  createReadStream,
  existsSync,
  fstatSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  rmSync,
} from 'node:fs';
import http from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

function settings() {
  const env = process.env;
  const mix = { stat: 0, load: 0, put: 0 };
  for (const part of (env.SOAK_MIX ?? 'stat=48,load=8,put=8').split(',')) {
    const [kind, count] = part.split('=');
    if (!(kind in mix) || !(Number(count) >= 0)) throw new Error(`SOAK_MIX: cannot read "${part}"`);
    mix[kind] = Number(count);
  }
  const build = process.argv[2] ?? 'build/release';
  return {
    seconds: Number(env.SOAK_SECONDS ?? 600),
    liveClients: Number(env.SOAK_LIVE_CLIENTS ?? 100),
    records: Math.max(Number(env.SOAK_RECORDS ?? 256), mix.put),
    mix,
    binary: resolve(env.PLENK_SERVER_BINARY ?? join(build, 'server', 'plenk-server')),
  };
}

// The wire cipher (docs/protocol.md): Base64(AES-256-CTR(PKCS7(JSON))) under the origin.
const iv = Buffer.from('mkqtdzrwbhxvjnsl', 'utf8');
const keyOf = (origin) => Buffer.from(origin.length >= 32 ? origin.slice(0, 32) : origin.padStart(32, '0'), 'utf8');

function seal(origin, value) {
  const plain = Buffer.from(JSON.stringify(value), 'utf8');
  const n = 16 - (plain.length % 16);
  const cipher = createCipheriv('aes-256-ctr', keyOf(origin), iv);
  return Buffer.concat([cipher.update(Buffer.concat([plain, Buffer.alloc(n, n)])), cipher.final()]).toString('base64');
}

function unseal(origin, text) {
  const decipher = createDecipheriv('aes-256-ctr', keyOf(origin), iv);
  const padded = Buffer.concat([decipher.update(Buffer.from(text, 'base64')), decipher.final()]);
  const n = padded.length ? padded[padded.length - 1] : 0;
  if (n < 1 || n > 16 || n > padded.length) throw new Error('bad padding');
  return JSON.parse(padded.subarray(0, padded.length - n).toString('utf8'));
}

// Latencies of one kind of call, kept whole: a ten-minute run holds a few million numbers.
class Samples {
  #chunks = [new Float32Array(1 << 16)];
  #used = 0;
  count = 0;
  add(ms) {
    if (this.#used === this.#chunks.at(-1).length) {
      this.#chunks.push(new Float32Array(1 << 16));
      this.#used = 0;
    }
    this.#chunks.at(-1)[this.#used++] = ms;
    ++this.count;
  }
  percentiles(...ps) {
    const all = new Float32Array(this.count);
    let at = 0;
    for (const [i, chunk] of this.#chunks.entries()) {
      const part = i === this.#chunks.length - 1 ? chunk.subarray(0, this.#used) : chunk;
      all.set(part, at);
      at += part.length;
    }
    all.sort();
    return ps.map((p) => (all.length ? all[Math.min(all.length - 1, Math.floor(p * all.length))] : NaN));
  }
}

const load = () => loadavg().map((l) => l.toFixed(2)).join(', ');
const ms = (v) => (v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(2)) + ' ms';

async function main() {
  const config = settings();
  if (!existsSync(config.binary)) {
    console.error(`server_soak: ${config.binary} is missing (make build)`);
    return 1;
  }
  const errors = [];
  const fail = (what) => {
    if (errors.length < 1000) errors.push(what);
    else errors.length++;
  };

  const work = mkdtempSync(join(tmpdir(), 'plenk-soak-'));
  const logPath = join(work, 'server.log');
  const server = await startServer(config.binary, work, logPath).catch((error) => {
    rmSync(work, { recursive: true, force: true });
    throw error;
  });
  const origin = `http://127.0.0.1:${server.port}`;
  const code = createHash('md5').update('soak', 'utf8').digest('hex');
  try {
    console.log(`soak: plenk-server ${config.binary}, pid ${server.pid}, port ${server.port}`);
    console.log(
      `soak: ${config.seconds} s, ${config.mix.stat} stat + ${config.mix.load} load + ${config.mix.put} put connections, ` +
        `${config.liveClients} live clients, ${config.records} task records; load average ${load()}`,
    );

    const call = (agent, action, params) =>
      post(agent, server.port, `/api/soak/plenk/${action}`, code, seal(origin, params)).then((answer) => {
        if (answer.status !== 200) throw new Error(`${action}: status ${answer.status} ${answer.body.slice(0, 80)}`);
        const envelope = unseal(origin, answer.body);
        if (envelope.success !== true) throw new Error(`${action}: ${envelope.message}`);
        return envelope.data;
      });
    const setupAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const record = (index, sequence) => ({
      loaded: true,
      pid: null,
      id: `soak${index}`,
      title: `soak ${sequence}`,
      content: '周会纪要：确认下季度目标，整理客户反馈，安排测试环境。Follow up with the release checklist.',
      attachments: [],
      category: '0',
      order: index,
      onTop: false,
      done: false,
      doneAt: null,
      createdAt: '2024-05-01T09:30:15.123',
      updatedAt: new Date().toISOString().slice(0, 23),
      lazyFields: '',
    });
    // Last title acknowledged for each record; each record is written by one connection only,
    // so this is what the store must hold at the end.
    const acknowledged = new Map();
    const seeded = Array.from({ length: config.records }, (_, i) => record(i, `seed ${i}`));
    await call(setupAgent, 'putMany', seeded);
    for (const r of seeded) acknowledged.set(r.id, r.title);
    // A new data folder is seeded with a guide: the count a load must find includes it.
    const recordCount = (await call(setupAgent, 'load', null)).length;

    const live = await openLiveClients(config.liveClients, server.port, code, origin, fail);
    const { lastCommitId: startCommit } = await call(setupAgent, 'stat', null);
    for (const client of live.clients) client.expectAfter(startCommit);

    const kinds = ['stat', 'load', 'put'];
    const latency = Object.fromEntries(kinds.map((k) => [k, new Samples()]));
    const failures = Object.fromEntries(kinds.map((k) => [k, 0]));
    let putsDone = 0;
    let sequence = 0;
    let running = true;
    const connectionsOpened = { count: 0 };
    const sent = new Map(); // sequence -> time the put was sent, until every live client has it

    // One kept connection per loop. The server takes 128 connections from one address: these
    // come from 127.0.0.2, the live clients from 127.0.0.1.
    const loop = async (kind, index, owned) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1, localAddress: '127.0.0.2' });
      const seen = new WeakSet();
      agent.on('free', (socket) => {
        if (!seen.has(socket)) {
          seen.add(socket);
          ++connectionsOpened.count;
        }
      });
      const statBody = seal(origin, null);
      let turn = 0;
      while (running) {
        const started = performance.now();
        try {
          if (kind === 'stat') {
            await post(agent, server.port, '/api/soak/plenk/stat', code, statBody).then((answer) => {
              if (answer.status !== 200) throw new Error(`stat: status ${answer.status}`);
              const envelope = unseal(origin, answer.body);
              if (envelope.success !== true || typeof envelope.data?.lastCommitId !== 'string')
                throw new Error(`stat: ${envelope.message}`);
            });
          } else if (kind === 'load') {
            const records = await call(agent, 'load', null);
            if (!Array.isArray(records) || records.length !== recordCount)
              throw new Error(`load: ${Array.isArray(records) ? records.length : typeof records} records`);
          } else {
            const r = owned[turn++ % owned.length];
            const s = ++sequence;
            const value = record(r, s);
            sent.set(s, { at: started, remaining: config.liveClients });
            await call(agent, 'put', value);
            acknowledged.set(value.id, value.title);
            ++putsDone;
          }
          latency[kind].add(performance.now() - started);
        } catch (error) {
          ++failures[kind];
          fail(`${kind} connection ${index}: ${error.message}`);
          await sleep(100); // a failing server is not hammered
        }
      }
      agent.destroy();
    };

    const fanOut = new Samples();
    live.onCommit = (commit, arrival) => {
      const s = Number(/^soak (\d+)$/.exec(commit.params?.title ?? '')?.[1]);
      const entry = sent.get(s);
      if (entry && --entry.remaining === 0) {
        fanOut.add(arrival - entry.at);
        sent.delete(s);
      }
    };

    const memory = [];
    const fds = [];
    const cpu = { server: serverCpuSeconds(server.pid), client: process.cpuUsage() };
    const sample = (t) => {
      const status = readFileSync(`/proc/${server.pid}/status`, 'utf8');
      memory.push({ t, kb: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) });
      fds.push(readdirSync(`/proc/${server.pid}/fd`).length);
    };

    const began = performance.now();
    sample(0);
    const loops = [];
    for (const kind of kinds)
      for (let i = 0; i < config.mix[kind]; ++i) {
        const owned = [];
        if (kind === 'put') for (let r = i; r < config.records; r += config.mix.put) owned.push(r);
        loops.push(loop(kind, i, owned));
      }
    const total = () => kinds.reduce((sum, k) => sum + latency[k].count, 0);
    let lastTotal = 0;
    for (let step = 1; step * 10 <= config.seconds; ++step) {
      await sleep(began + step * 10000 - performance.now());
      if (server.exitCode() !== null) {
        fail(`plenk-server ended during the run (${server.exitCode()})`);
        break;
      }
      sample(step * 10);
      const done = total();
      console.log(
        `  ${String(step * 10).padStart(4)} s: ${done} calls (${((done - lastTotal) / 10).toFixed(0)}/s), ` +
          `${putsDone} puts, RSS ${(memory.at(-1).kb / 1024).toFixed(1)} MiB, ${fds.at(-1)} fds, ` +
          `${live.delivered} commits delivered, ${errors.length} errors; load average ${load()}`,
      );
      lastTotal = done;
    }
    if (server.exitCode() === null) await sleep(Math.max(0, began + config.seconds * 1000 - performance.now()));
    running = false;
    await Promise.all(loops);
    const elapsed = (performance.now() - began) / 1000;
    if (server.exitCode() !== null) {
      console.log(`soak: plenk-server ended during the run; the end of its log:\n${tail(logPath, 2048)}`);
      for (const e of errors.slice(0, 20)) console.log(`  ${e}`);
      return 1;
    }
    const clientCpu = process.cpuUsage(cpu.client);
    cpu.server = serverCpuSeconds(server.pid) - cpu.server;
    cpu.client = (clientCpu.user + clientCpu.system) / 1e6;

    // Every commit of an acknowledged put reaches every live client, however late.
    const expected = putsDone;
    const deadline = performance.now() + 15000;
    while (live.clients.some((c) => c.received < expected && c.open) && performance.now() < deadline) await sleep(50);
    for (const client of live.clients) client.check(expected);
    const liveAtEnd = live.clients.filter((c) => c.open).length;
    const { lastCommitId: endCommit } = await call(setupAgent, 'stat', null);
    for (const client of live.clients)
      if (client.lastCommit !== endCommit) fail(`live client ${client.index}: last commit is not the server's last`);

    // Nothing written was lost: the store holds the last acknowledged title of every record.
    const stored = await call(setupAgent, 'load', null);
    const byId = new Map(stored.map((r) => [r.id, r.title]));
    let lost = 0;
    for (const [id, title] of acknowledged) if (byId.get(id) !== title) ++lost;
    if (lost) fail(`${lost} records do not hold their last acknowledged value`);
    if (connectionsOpened.count !== loops.length)
      fail(`${connectionsOpened.count} HTTP connections opened for ${loops.length} loops: some were closed under them`);
    setupAgent.destroy();

    // A clean stop: every live client is told "going away", the process ends with 0.
    const exit = await server.stop();
    if (exit !== 0) fail(`plenk-server ended with ${exit}`);
    await live.allClosed(3000);
    for (const client of live.clients)
      if (client.closeCode !== 1001) fail(`live client ${client.index}: closed with ${client.closeCode} on stop`);
    const log = await scanLog(logPath);
    if (log.notOk) fail(`${log.notOk} requests in the server's log did not answer 200`);

    report({ config, elapsed, latency, failures, putsDone, fanOut, live, liveAtEnd, memory, fds, cpu, log, errors, expected });
    return errors.length ? 1 : 0;
  } finally {
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

function report({ config, elapsed, latency, failures, putsDone, fanOut, live, liveAtEnd, memory, fds, cpu, log, errors, expected }) {
  const calls = Object.values(latency).reduce((sum, s) => sum + s.count, 0);
  console.log(`\nsoak: ${elapsed.toFixed(0)} s; load average at the end ${load()}`);
  console.log('| kind | connections | calls | calls/s | failed | p50 | p99 | max |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const [kind, samples] of Object.entries(latency)) {
    const [p50, p99, max] = samples.percentiles(0.5, 0.99, 1);
    console.log(
      `| ${kind} | ${config.mix[kind]} | ${samples.count} | ${(samples.count / elapsed).toFixed(0)} | ${failures[kind]} | ` +
        `${ms(p50)} | ${ms(p99)} | ${ms(max)} |`,
    );
  }
  const [f50, f99, fmax] = fanOut.percentiles(0.5, 0.99, 1);
  console.log(
    `all calls: ${calls} (${(calls / elapsed).toFixed(0)}/s); CPU time: server ${cpu.server.toFixed(1)} s ` +
      `(${((cpu.server / calls) * 1e6).toFixed(0)} µs a call), this client ${cpu.client.toFixed(1)} s; ` +
      `server log: ${log.requests} requests, ${log.other.length} other lines while serving`,
  );
  console.log(
    `live clients: ${liveAtEnd} of ${config.liveClients} open to the end, ` +
      `${live.delivered} commits delivered (${putsDone} puts x ${config.liveClients} = ${expected * config.liveClients}); ` +
      `put sent -> commit at every live client: p50 ${ms(f50)}, p99 ${ms(f99)}, max ${ms(fmax)}`,
  );
  const mib = (kb) => (kb / 1024).toFixed(1);
  const half = memory.filter((m) => m.t >= memory.at(-1).t / 2);
  const slope = regression(half); // KiB per second
  console.log(
    `server VmRSS every 10 s: before the load ${mib(memory[0].kb)} MiB, first under load ${mib(memory[1]?.kb ?? NaN)} MiB, ` +
      `last ${mib(memory.at(-1).kb)} MiB, max ${mib(Math.max(...memory.map((m) => m.kb)))} MiB; slope over the second half ` +
      `${((slope * 60) / 1024).toFixed(3)} MiB/min; open descriptors first ${fds[0]}, last ${fds.at(-1)}`,
  );
  console.log(`RSS samples (MiB): ${memory.map((m) => mib(m.kb)).join(' ')}`);
  for (const line of log.other.slice(0, 20)) console.log(`server: ${line}`);
  if (errors.length) {
    console.log(`\n${errors.length} errors; the first:`);
    for (const e of errors.slice(0, 20)) if (e) console.log(`  ${e}`);
  } else {
    console.log('no errors');
  }
}

// User and system time of a process so far, from /proc (in USER_HZ ticks, 100 a second on Linux).
function serverCpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// Least-squares slope of kb over t.
function regression(points) {
  if (points.length < 2) return 0;
  const n = points.length;
  const mt = points.reduce((s, p) => s + p.t, 0) / n;
  const mk = points.reduce((s, p) => s + p.kb, 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.t - mt) * (p.kb - mk);
    den += (p.t - mt) ** 2;
  }
  return den ? num / den : 0;
}

function post(agent, port, path, code, body) {
  return new Promise((resolvePost, reject) => {
    const request = http.request(
      {
        agent,
        host: '127.0.0.1',
        port,
        path,
        method: 'POST',
        headers: { auth_code: code, 'content-type': 'text/plain; charset=utf-8', 'content-length': Buffer.byteLength(body) },
      },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolvePost({ status: response.statusCode, body: Buffer.concat(chunks).toString('latin1') }));
        response.on('error', reject);
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

// The server writes its log to a file: a pipe that this busy process drains late would stall
// the server's event thread on its own log.
async function startServer(binary, work, logPath) {
  const out = openSync(logPath, 'w');
  const child = spawn(binary, ['--data-dir', join(work, 'data'), '--port', '0'], {
    env: { ...process.env, PLENK_SERVER_PASSWORD: 'soak', QT_QPA_PLATFORM: 'offscreen' },
    stdio: ['ignore', out, out],
  });
  closeSync(out);
  let exitCode = null;
  const ended = new Promise((resolveEnd) =>
    child.on('exit', (code, signal) => {
      exitCode = signal ? `signal ${signal}` : code;
      resolveEnd(exitCode);
    }),
  );
  let port = null;
  for (let i = 0; i < 300 && port === null && exitCode === null; ++i) {
    await sleep(100);
    port = Number(/listening on (\d+)/.exec(readFileSync(logPath, 'utf8'))?.[1] ?? NaN) || null;
  }
  if (port === null) {
    child.kill('SIGKILL');
    throw new Error(`plenk-server did not start:\n${readFileSync(logPath, 'utf8')}`);
  }
  return {
    port,
    pid: child.pid,
    exitCode: () => exitCode,
    async stop() {
      if (exitCode === null) child.kill('SIGTERM');
      const timeout = sleep(10000, 'no end within 10 s', { ref: false });
      const result = await Promise.race([ended, timeout]);
      if (exitCode === null) child.kill('SIGKILL');
      return result;
    },
  };
}

// Live clients that only listen. Each checks that its commits form one unbroken chain
// (every commit's lastCommitId is the commitId before it) and counts them.
async function openLiveClients(count, port, code, origin, fail) {
  const url = `ws://127.0.0.1:${port}/ws?auth_code=${code}`;
  // Every client gets the same text for a commit: it is opened once and compared after that.
  const opened = new Map();
  const openCommit = (text) => {
    let commit = opened.get(text);
    if (!commit) {
      commit = unseal(origin, text);
      const keys = Object.keys(commit).join(',');
      if (keys !== 'commitId,lastCommitId,nodeId,name,action,params') throw new Error(`commit keys ${keys}`);
      opened.set(text, commit);
      if (opened.size > 256) opened.delete(opened.keys().next().value);
    }
    return commit;
  };
  const live = { clients: [], delivered: 0, onCommit: null };
  const greeted = [];
  for (let index = 0; index < count; ++index) {
    const socket = new WebSocket(url);
    const client = {
      index,
      open: true,
      received: 0,
      lastCommit: null,
      closeCode: null,
      expectAfter(commitId) {
        this.lastCommit = commitId;
      },
      check(expected) {
        if (!this.open) fail(`live client ${index}: dropped`);
        if (this.received !== expected) fail(`live client ${index}: ${this.received} commits of ${expected}`);
      },
    };
    let closed;
    client.closed = new Promise((r) => (closed = r));
    greeted.push(
      new Promise((resolveGreeting, reject) => {
        socket.addEventListener('message', (event) => {
          const arrival = performance.now();
          if (event.data === 'PONG') return resolveGreeting();
          try {
            const commit = openCommit(event.data);
            if (commit.lastCommitId !== client.lastCommit)
              fail(`live client ${index}: commit ${commit.commitId} follows ${commit.lastCommitId}, not ${client.lastCommit}`);
            if (commit.action !== 'put' || commit.name !== 'plenk' || commit.nodeId !== 'soak')
              fail(`live client ${index}: unexpected commit ${commit.action} ${commit.name} ${commit.nodeId}`);
            client.lastCommit = commit.commitId;
            ++client.received;
            ++live.delivered;
            live.onCommit?.(commit, arrival);
          } catch (error) {
            fail(`live client ${index}: ${error.message}`);
          }
        });
        socket.addEventListener('close', (event) => {
          client.open = false;
          client.closeCode = event.code;
          closed();
          reject(new Error(`live client ${index} closed before its greeting`));
        });
        socket.addEventListener('error', () => {});
      }),
    );
    live.clients.push(client);
  }
  await Promise.all(greeted);
  live.allClosed = (timeout) =>
    Promise.race([Promise.all(live.clients.map((c) => c.closed)), sleep(timeout, undefined, { ref: false })]);
  return live;
}

// The last bytes of a file that may be hundreds of megabytes long.
function tail(path, bytes) {
  const fd = openSync(path, 'r');
  try {
    const size = fstatSync(fd).size;
    const buffer = Buffer.alloc(Math.min(bytes, size));
    readSync(fd, buffer, 0, buffer.length, size - buffer.length);
    return buffer.toString('utf8');
  } finally {
    closeSync(fd);
  }
}

// Counts the request lines of the server's log and keeps what else it said while serving
// (warnings, live clients cut off), without its start and stop messages.
async function scanLog(path) {
  const result = { requests: 0, notOk: 0, other: [] };
  const lines = createInterface({ input: createReadStream(path), crlfDelay: Infinity });
  let serving = false;
  for await (const line of lines) {
    const m = / \d+\.\d+ms POST \[(\d+)\] \//.exec(line);
    if (m) {
      ++result.requests;
      if (m[1] !== '200') ++result.notOk;
    } else if (/^listening on /.test(line)) {
      serving = true;
    } else if (serving && line.trim() && !/^stopping$|Server closed$/.test(line)) {
      result.other.push(line);
    }
  }
  return result;
}

if (typeof WebSocket === 'undefined') {
  // Node 20 has its WebSocket client behind a flag (on by default from node 22).
  const child = spawn(
    process.execPath,
    ['--experimental-websocket', '--disable-warning=ExperimentalWarning', ...process.argv.slice(1)],
    { stdio: 'inherit' },
  );
  child.on('exit', (code, signal) => process.exit(signal ? 1 : code));
} else {
  process.exitCode = await main();
}
