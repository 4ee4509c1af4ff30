// The page's API over the secure link against an in-memory server side on the same crypto
// (testing/linkResponder.ts): login and devices, sealed calls, files in frames, a forgotten
// session, refusals, and what never goes on the wire.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { AuthError, Api, ProtocolError } from './api';
import { authCodeOf } from './cipher';
import { LiveSealer } from './link';
import { originKeyOf } from './linkClient';
import { LinkResponder, envelope } from './testing/linkResponder';

const origin = 'http://192.168.1.5:7790';
const decoder = new TextDecoder();

function stubStorage(): { local: Map<string, string>; session: Map<string, string> } {
  const storage = (items: Map<string, string>) => ({
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => items.set(k, v),
    removeItem: (k: string) => items.delete(k),
  });
  const local = new Map<string, string>();
  const session = new Map<string, string>();
  vi.stubGlobal('localStorage', storage(local));
  vi.stubGlobal('sessionStorage', storage(session));
  return { local, session };
}

// Whether the bytes hold the text, as UTF-8 or as the hex of it.
const holds = (bytes: Uint8Array, text: string) => {
  const wire = decoder.decode(bytes);
  return wire.includes(text) || bytesToHex(bytes).includes(bytesToHex(utf8ToBytes(text)));
};

let stores: ReturnType<typeof stubStorage>;
beforeEach(() => {
  stores = stubStorage();
});
afterEach(() => vi.unstubAllGlobals());

async function loggedIn(keep = false) {
  const server = new LinkResponder(origin);
  const api = new Api(origin, 'me', server.fetch);
  expect(await api.login('secret', keep)).toBe('accepted');
  return { server, api };
}

describe('login over the secure link', () => {
  it('registers a device, keeps only it, and sends neither the password nor its code', async () => {
    const { server, api } = await loggedIn();
    server.route = (request) => ({ body: envelope(request.path.endsWith('/stat') ? { lastCommitId: '7' } : []) });
    expect(await api.request('category', 'stat')).toEqual({ lastCommitId: '7' });
    expect(server.calls.map((c) => [c.method, c.path, c.type])).toEqual([
      ['POST', '/link/device', 'application/json'],
      ['POST', '/api/me/category/stat', 'application/json'],
    ]);
    expect(decoder.decode(server.calls[1].body)).toBe('null');
    expect([...server.devices.values()].map((d) => d.name)).toHaveLength(1);
    // The device lives for the session; no code anywhere.
    expect([...stores.session.keys()]).toEqual(['plenk.device']);
    expect(stores.local.size).toBe(0);
    for (const { url, body } of server.recorded)
      for (const secret of ['secret', authCodeOf('secret')]) {
        expect(url).not.toContain(secret);
        expect(holds(body, secret), `${url} holds ${secret}`).toBe(false);
      }
  });

  it('keeps the device on this device when asked, and forgets it on logout', async () => {
    const { api } = await loggedIn(true);
    expect([...stores.local.keys()]).toEqual(['plenk.device']);
    expect(stores.session.size).toBe(0);
    expect(new Api(origin, 'me').hasLogin).toBe(true);
    api.forget();
    expect([stores.local.size, stores.session.size, api.hasLogin]).toEqual([0, 0, false]);
  });

  it('asks for the offer once, as the login page shows, and again at the login if that failed', async () => {
    const server = new LinkResponder(origin);
    const paths = () => server.recorded.map((r) => new URL(r.url).pathname);
    const api = new Api(origin, 'me', server.fetch);
    await api.prepareLogin();
    expect(paths()).toEqual(['/link/info']);
    expect(await api.login('secret')).toBe('accepted');
    expect(paths().filter((p) => p === '/link/info')).toHaveLength(1);

    let refused = 0;
    const flaky: typeof fetch = (input, init) => (refused++ === 0 ? Promise.reject(new TypeError('Failed to fetch')) : server.fetch(input, init));
    const later = new Api(origin, 'me', flaky);
    await later.prepareLogin();
    expect(refused).toBe(1);
    expect(await later.login('secret')).toBe('accepted');
  });

  it('says wrong for a wrong password, one try counted, and held back with the minutes left', async () => {
    const server = new LinkResponder(origin);
    const api = new Api(origin, 'me', server.fetch);
    expect(await api.login('guess')).toBe('wrong');
    expect(server.wrongTries).toBe(1);
    expect(server.calls).toEqual([]);
    server.heldBackFor = 600;
    expect(await api.login('secret')).toEqual({ heldBack: true, retryAfter: 600 });
    expect(api.hasLogin).toBe(false);
  });

  it('sends nothing sealed to a server that cannot prove the password', async () => {
    const server = new LinkResponder(origin);
    server.impostor = true;
    await expect(new Api(origin, 'me', server.fetch).login('secret')).rejects.toThrow();
    expect(server.calls).toEqual([]);
    expect(server.recorded.map((r) => new URL(r.url).pathname)).toEqual(['/link/info', '/link/hello', '/link/confirm']);
  });

  it('exchanges a code kept from before the link for a device, then forgets the code', async () => {
    stores.local.set('plenk.authCode', authCodeOf('secret'));
    const server = new LinkResponder(origin);
    const api = new Api(origin, 'me', server.fetch);
    await api.request('category', 'stat');
    expect([...stores.local.keys()]).toEqual(['plenk.device']);
    expect(server.calls.map((c) => c.path)).toEqual(['/link/device', '/api/me/category/stat']);
    // A code put back beside the device is dropped at the next start, not exchanged again.
    stores.local.set('plenk.authCode', authCodeOf('secret'));
    await new Api(origin, 'me', server.fetch).request('category', 'stat');
    expect([...stores.local.keys()]).toEqual(['plenk.device']);
    expect(server.devices.size).toBe(1);
  });
});

describe('sealed calls', () => {
  it('open a new session with the device key once the server has forgotten it', async () => {
    const { server, api } = await loggedIn();
    server.forgetSessions();
    await Promise.all([api.request('plenk', 'load'), api.request('category', 'load')]);
    expect(server.recorded.filter((r) => r.url.endsWith('/link/hello'))).toHaveLength(2); // the login's and one more
    expect(server.calls).toHaveLength(3);
  });

  it('ask for the offer again after a restart, whose node id is new, and keep the device', async () => {
    const { server, api } = await loggedIn();
    server.restart();
    await api.request('plenk', 'load');
    expect(server.recorded.map((r) => new URL(r.url).pathname).slice(-5)).toEqual(['/link/call', '/link/info', '/link/hello', '/link/confirm', '/link/call']);
    expect(api.hasLogin).toBe(true);
  });

  it('ask for the login when the device was removed', async () => {
    const { server, api } = await loggedIn();
    server.devices.clear();
    server.forgetSessions();
    await expect(api.request('plenk', 'load')).rejects.toBeInstanceOf(AuthError);
    expect(api.hasLogin).toBe(false);
    expect(stores.session.size).toBe(0);
  });

  it('turn a refused action into the usual errors', async () => {
    const { server, api } = await loggedIn();
    server.route = () => ({ body: JSON.stringify({ success: false, message: 'AuthError', data: false }) });
    await expect(api.request('plenk', 'load')).rejects.toBeInstanceOf(AuthError);
    server.route = () => ({ status: 404, body: 'not found' });
    await expect(api.fetchFile(['uploads', 't', 'x'])).rejects.toBeInstanceOf(ProtocolError);
  });

  it('upload in chunks and download in frames, byte for byte', async () => {
    const { server, api } = await loggedIn();
    const file = new File([Uint8Array.from({ length: 1536 * 1024 + 7 }, (_, i) => (i * 31) & 0xff)], '报告.bin');
    const received: Uint8Array[] = [];
    server.route = (request) => {
      if (request.path === '/file/upload') received.push(request.body);
      if (request.method === 'GET') return { type: 'application/octet-stream', body: new Uint8Array(file.size).fill(9) };
      return { body: envelope(true) };
    };
    const progress: number[] = [];
    await api.upload('t1', file, (p) => progress.push(p));
    expect(progress).toEqual([0, 66, 100]);
    expect(received).toHaveLength(2);
    const type = server.calls.find((c) => c.path === '/file/upload')!.type!;
    expect(type).toMatch(/^multipart\/form-data; boundary=/);
    expect(decoder.decode(received[1])).toContain('index: 1\r\npath: t1\r\nfile: 报告.bin\r\n');
    const blob = await api.fetchFile(['uploads', 't1', '报告.bin']);
    expect(server.calls.at(-1)).toMatchObject({ method: 'GET', path: `/uploads/t1/${encodeURIComponent('报告.bin')}` });
    expect(blob.size).toBe(file.size);
    expect(new Uint8Array(await blob.arrayBuffer()).every((b) => b === 9)).toBe(true);
  });

  it('refuse an answer cut short or altered', async () => {
    const { server, api } = await loggedIn();
    server.route = () => ({ body: new Uint8Array(200 * 1024) });
    const honest = server.fetch;
    for (const spoil of [(b: Uint8Array) => b.subarray(0, b.length - 100), (b: Uint8Array) => (b[b.length - 3] ^= 1, b)]) {
      const spoiled: typeof fetch = async (input, init) => {
        const answer = await honest(input, init);
        if (!String(input).includes('/link/call?')) return answer;
        return new Response(spoil(new Uint8Array(await answer.arrayBuffer())));
      };
      const api2 = new Api(origin, 'me', spoiled);
      await expect(api2.fetchFile(['uploads', 't', 'x'])).rejects.toBeInstanceOf(ProtocolError);
    }
    expect(api.hasLogin).toBe(true);
  });
});

describe('the live channel over the link', () => {
  it('opens with a fresh counter and its tag, and seals both ways', async () => {
    const { server, api } = await loggedIn();
    const first = await api.liveEndpoint();
    const second = await api.liveEndpoint();
    expect(first.binary).toBe(true);
    for (const endpoint of [first, second]) expect(server.liveTagValid(endpoint.url)).toBe(true);
    const query = new URL(first.url).searchParams;
    expect(first.url.startsWith('ws://192.168.1.5:7790/ws?')).toBe(true);
    expect(Number(new URL(second.url).searchParams.get('n'))).toBe(Number(query.get('n')) + 1);
    const keys = server.keysOf(query.get('session')!)!;
    const counter = Number(query.get('n'));
    const fromServer = new LiveSealer(keys, counter, 'server');
    const buffer = (bytes: Uint8Array) => bytes.slice().buffer;
    expect(first.read(buffer(fromServer.seal(utf8ToBytes('PONG'))))).toBeUndefined();
    expect(first.read(buffer(fromServer.seal(utf8ToBytes('{"commitId":"c"}'))))).toBe('{"commitId":"c"}');
    expect(decoder.decode(new LiveSealer(keys, counter, 'client').open(first.write('PING') as Uint8Array))).toBe('PING');
    // A message replayed is out of order.
    const replayed = new LiveSealer(keys, counter, 'server').seal(utf8ToBytes('x'));
    expect(() => first.read(buffer(replayed))).toThrow();
    expect(() => first.read('PONG')).toThrow();
  });

  it('gives up its session when it fails: the next channel has a new one if the server forgot it', async () => {
    const { server, api } = await loggedIn();
    const first = await api.liveEndpoint();
    server.restart();
    first.failed?.();
    const second = await api.liveEndpoint();
    const sessionOf = (endpoint: { url: string }) => new URL(endpoint.url).searchParams.get('session');
    expect(sessionOf(second)).not.toBe(sessionOf(first));
    expect(server.liveTagValid(second.url)).toBe(true);
  });
});

describe('the address bound into the handshake', () => {
  it.each([
    ['http://192.168.1.5:7790', 'http://192.168.1.5:7790'],
    ['http://Box.Local', 'http://box.local'],
    ['http://[2001:DB8::5]:7790', 'http://[2001:db8::5]:7790'],
    ['https://tasks.example.org', 'http://tasks.example.org'],
    ['https://tasks.example.org:8443', 'http://tasks.example.org:8443'],
  ])('%s is %s, as the server derives it from Host', (origin, key) => {
    expect(originKeyOf(origin)).toBe(key);
  });
});

describe('a page on the link', () => {
  // A browser's WebSocket, driven by the test: the channel it was asked for and what it sent.
  class FakeSocket {
    static readonly OPEN = 1;
    static opened: FakeSocket[] = [];
    readyState = 0;
    binaryType = 'blob';
    sent: unknown[] = [];
    onopen: (() => void) | null = null;
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: (() => void) | null = null;
    onclose: (() => void) | null = null;
    constructor(readonly url: string) {
      FakeSocket.opened.push(this);
    }
    send(data: unknown) {
      this.sent.push(data);
    }
    close() {
      this.readyState = 3;
    }
  }

  it('loads its lists sealed and applies a commit that comes as a sealed live message', async () => {
    const { Hub } = await import('./hub');
    vi.stubGlobal('WebSocket', FakeSocket);
    const server = new LinkResponder(origin);
    const task = { id: 't1', pid: null, title: '旧的', category: '0', createdAt: '2026-01-01T00:00:00.000', updatedAt: '2026-01-01T00:00:00.000' };
    server.route = (request) => {
      if (request.path.endsWith('/stat')) return { body: envelope({ lastCommitId: 'a' }) };
      return { body: envelope(request.path.includes('/plenk/') ? [task] : []) };
    };
    const hub = new Hub(new Api(origin, 'me', server.fetch));
    expect(await hub.login('secret')).toBe('accepted');
    await vi.waitFor(() => expect(hub.ready).toBe(true));
    await vi.waitFor(() => expect(FakeSocket.opened).toHaveLength(1));
    const socket = FakeSocket.opened[0];
    expect(server.liveTagValid(socket.url)).toBe(true);
    expect(socket.binaryType).toBe('arraybuffer');
    const query = new URL(socket.url).searchParams;
    const sealer = new LiveSealer(server.keysOf(query.get('session')!)!, Number(query.get('n')), 'server');
    const push = (text: string) => socket.onmessage!({ data: sealer.seal(utf8ToBytes(text)).slice().buffer });
    socket.readyState = 1;
    socket.onopen!();
    push('PONG');
    // The opening's resynchronisation first (the server still at "a"), then a change elsewhere.
    await vi.waitFor(() => expect(server.calls.filter((c) => c.path.endsWith('/stat'))).toHaveLength(2));
    const commit = { commitId: 'b', lastCommitId: 'a', nodeId: 'other', name: 'plenk', action: 'put', params: { ...task, title: '新的' } };
    push(JSON.stringify(commit));
    await vi.waitFor(() => expect(hub.taskById('t1')?.title).toBe('新的'));
    hub.stop();
  });
});
