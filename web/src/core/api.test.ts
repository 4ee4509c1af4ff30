import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Api } from './api';
import { WireCipher, authCodeOf } from './cipher';

// Storage as a browser has it, in memory.
class MemoryStorage {
  private items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const origin = 'http://192.168.1.5:7790';
const key = 'plenk.authCode';

// A server without the secure link.
const withoutLink =
  (server: typeof fetch): typeof fetch =>
  async (input, init) =>
    String(input).endsWith('/link/info') ? new Response('Route not found', { status: 404 }) : server(input, init);

// A server that takes the password "secret" and answers every file request with its headers.
function fakeServer(seen: { url: string; init?: RequestInit }[]): typeof fetch {
  const cipher = new WireCipher(origin);
  return withoutLink(async (input, init) => {
    seen.push({ url: String(input), init });
    if (String(input).endsWith('/auth')) {
      const accepted = JSON.parse(cipher.decrypt(String(init?.body))) === authCodeOf('secret');
      return new Response(cipher.encrypt(JSON.stringify({ success: true, message: 'success', data: accepted })));
    }
    return new Response(new Blob(['bytes']));
  });
}

describe('the login code on a server without the link', () => {
  let local: MemoryStorage;
  let session: MemoryStorage;
  beforeEach(() => {
    local = new MemoryStorage();
    session = new MemoryStorage();
    Object.assign(globalThis, { localStorage: local, sessionStorage: session });
  });
  afterEach(() => {
    Reflect.deleteProperty(globalThis, 'localStorage');
    Reflect.deleteProperty(globalThis, 'sessionStorage');
  });

  // A held-back refusal carries the seconds left; one without them, or with something else in
  // their place, still reads as held back.
  it.each([
    [{ retryAfter: 3599 }, { heldBack: true, retryAfter: 3599 }],
    [{}, { heldBack: true }],
    [{ retryAfter: '60' }, { heldBack: true }],
    [{ retryAfter: -5 }, { heldBack: true }],
  ])('reads a held-back answer %j', async (extra, answer) => {
    const cipher = new WireCipher(origin);
    const heldBack = withoutLink(async () =>
      new Response(cipher.encrypt(JSON.stringify({ success: true, message: 'held back', data: false, ...extra }))));
    expect(await new Api(origin, 'n', heldBack).login('secret')).toEqual(answer);
  });

  it('lives for the session unless the device is asked to keep it, never in both', async () => {
    const api = new Api(origin, 'n', fakeServer([]));
    expect(await api.login('secret')).toBe('accepted');
    expect([session.getItem(key), local.getItem(key)]).toEqual([authCodeOf('secret'), null]);
    expect(await api.login('secret', true)).toBe('accepted');
    expect([session.getItem(key), local.getItem(key)]).toEqual([null, authCodeOf('secret')]);
    expect(await api.login('wrong', false)).toBe('wrong');
    expect(local.getItem(key)).toBe(authCodeOf('secret'));
    expect(new Api(origin, 'n', fakeServer([])).authCode).toBe(authCodeOf('secret'));
    api.forget();
    expect([session.getItem(key), local.getItem(key), api.authCode]).toEqual([null, null, '']);
  });

  it('goes to file downloads in a header, never in the address', async () => {
    session.setItem(key, 'c0de');
    const seen: { url: string; init?: RequestInit }[] = [];
    const api = new Api(origin, 'n', fakeServer(seen));
    const blob = await api.fetchFile(['uploads', 't1', '发票 1.pdf']);
    expect(await blob.text()).toBe('bytes');
    expect(seen[0].url).toBe(`${origin}/uploads/t1/${encodeURIComponent('发票 1.pdf')}`);
    expect(seen[0].init?.method).toBe('POST');
    expect(seen[0].init?.headers).toEqual({ auth_code: 'c0de' });
  });
});
