// The page's side of the secure link against the real plenk-server (PLENK_SERVER_BINARY; skipped
// without one, or when that server does not offer the link): handshakes both ways agree, sealed
// loads and puts, a commit arriving over the sealed live channel, a wrong password refused, and
// the server's refusals of a replayed, altered or unknown call.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { Api } from './api';
import { Hub } from './hub';
import { newRecordId, type Task } from './records';

const binary = process.env.PLENK_SERVER_BINARY;
// The test support of the browser tests, plain JavaScript outside this project's types.
const supportPath = '../../e2e/support.mjs';

interface Server {
  origin: string;
  stop(): Promise<void>;
}

// The storage a browser tab has, in memory.
function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  } as Storage;
}

describe.skipIf(!binary)('the secure link against plenk-server', () => {
  let server: Server;
  let password: string;
  let offered = false;

  beforeAll(async () => {
    const support = await import(/* @vite-ignore */ supportPath);
    password = support.password;
    server = await support.startServer();
    offered = await support.offersLink(server.origin);
  }, 30000);
  afterAll(() => server?.stop(), 30000);

  // Every page its own tab storage, so each logs in as its own device.
  function tab() {
    vi.stubGlobal('sessionStorage', memoryStorage());
    vi.stubGlobal('localStorage', memoryStorage());
  }

  // A recording fetch: every /link/call body as sent.
  function recording() {
    const calls: Uint8Array[] = [];
    const fetchImpl: typeof fetch = async (input, init) => {
      if (String(input).includes('/link/call?') && init?.body instanceof Blob) calls.push(new Uint8Array(await init.body.arrayBuffer()));
      return fetch(input, init);
    };
    return { calls, fetchImpl };
  }

  it('logs in, loads and puts sealed, and takes a commit over the sealed live channel', async (context) => {
    if (!offered) context.skip();
    tab();
    const first = new Hub(new Api(server.origin, newRecordId()));
    expect(await first.login(password)).toBe('accepted');
    await vi.waitFor(() => expect(first.ready && first.online).toBe(true), { timeout: 10000 });
    tab();
    const secondApi = new Api(server.origin, newRecordId());
    expect(await secondApi.login(password)).toBe('accepted');

    const task = first.addTask('封好的 ' + newRecordId(), '0');
    await vi.waitFor(async () => {
      const stored = (await secondApi.request('plenk', 'load')) as Task[];
      expect(stored.some((t) => t.id === task.id && t.title === task.title)).toBe(true);
    }, { timeout: 10000 });
    const changed = { ...((await secondApi.request('plenk', 'get', task.id)) as Record<string, unknown>), title: '从别处改的' };
    await secondApi.request('plenk', 'put', changed);
    await vi.waitFor(() => expect(first.taskById(task.id)?.title).toBe('从别处改的'), { timeout: 10000 });
    first.stop();
    vi.unstubAllGlobals();
  }, 30000);

  it('refuses a wrong password and takes the right one after it', async (context) => {
    if (!offered) context.skip();
    tab();
    const api = new Api(server.origin, newRecordId());
    expect(await api.login(password + '!')).toBe('wrong');
    expect(api.hasLogin).toBe(false);
    expect(await api.login(password)).toBe('accepted');
    vi.unstubAllGlobals();
  }, 30000);

  it('refuses a replayed, an altered and an unknown call with nothing done', async (context) => {
    if (!offered) context.skip();
    tab();
    const { calls, fetchImpl } = recording();
    const api = new Api(server.origin, newRecordId(), fetchImpl);
    expect(await api.login(password)).toBe('accepted');
    await api.request('category', 'stat');
    const sent = calls.at(-1)!;
    const post = (body: Uint8Array) => {
      const session = new TextDecoder().decode(body.subarray(0, 22));
      return fetch(`${server.origin}/link/call?session=${session}`, {
        method: 'POST',
        headers: { 'content-type': 'application/octet-stream' },
        body: body as Uint8Array<ArrayBuffer>,
      });
    };
    const replayed = await post(sent);
    expect([replayed.status, await replayed.json()]).toEqual([409, { error: 'replayed' }]);
    // The same call under a fresh counter, one bit of its frame flipped.
    const altered = sent.slice();
    altered[29] += 100;
    altered[altered.length - 1] ^= 1;
    const refused = await post(altered);
    expect([refused.status, await refused.json()]).toEqual([400, { error: 'refused' }]);
    const unknown = sent.slice();
    unknown[0] = unknown[0] === 65 ? 66 : 65;
    const gone = await post(unknown);
    expect([gone.status, await gone.json()]).toEqual([401, { error: 'unknown session' }]);
    vi.unstubAllGlobals();
  }, 30000);
});
