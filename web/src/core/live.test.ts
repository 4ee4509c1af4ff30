import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { connectLive, type LiveEndpoint } from './live';

class FakeSocket {
  static readonly OPEN = 1;
  readyState = 0;
  sent: string[] = [];
  closed = false;
  binaryType = 'blob';
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.readyState = 3;
    this.onclose?.();
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('WebSocket', FakeSocket);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const plain: LiveEndpoint = {
  url: 'ws://x/ws',
  binary: false,
  write: (text) => text,
  read: (data) => (data === 'PONG' ? undefined : String(data)),
};

async function connect(endpoint = plain) {
  const sockets: FakeSocket[] = [];
  const events: string[] = [];
  const close = connectLive(
    async () => endpoint,
    { onOpen: () => events.push('open'), onError: () => events.push('error'), onMessage: (m) => events.push(m) },
    { keepAliveMs: 5000, deadMs: 5000, retryMs: 5000 },
    () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s as unknown as WebSocket;
    },
  );
  // The endpoint is asked for before the socket opens.
  await vi.waitFor(() => expect(sockets).toHaveLength(1));
  return { sockets, events, close };
}

it('pings after 5 s of silence, keeps a talking peer, and passes on all but PONG', async () => {
  const { sockets, events } = await connect();
  sockets[0].open();
  sockets[0].onmessage!({ data: 'PONG' });
  await vi.advanceTimersByTimeAsync(5000);
  expect(sockets[0].sent).toEqual(['PING']);
  sockets[0].onmessage!({ data: 'PONG' });
  sockets[0].onmessage!({ data: 'commit' });
  await vi.advanceTimersByTimeAsync(9000);
  expect(events).toEqual(['open', 'commit']);
  expect(sockets).toHaveLength(1);
});

it('fails 10 s after the last message, once, and tries again every 5 s until closed', async () => {
  const { sockets, events, close } = await connect();
  sockets[0].open();
  await vi.advanceTimersByTimeAsync(10000);
  expect(events).toEqual(['open', 'error']);
  await vi.advanceTimersByTimeAsync(5000);
  await vi.waitFor(() => expect(sockets).toHaveLength(2));
  sockets[1].onerror!();
  sockets[1].onclose!();
  expect(events).toEqual(['open', 'error', 'error']);
  close();
  await vi.advanceTimersByTimeAsync(20000);
  expect(sockets).toHaveLength(2);
});

it('closes a channel whose message does not read and tries again', async () => {
  const sealed: LiveEndpoint = {
    ...plain,
    binary: true,
    read(data) {
      if (data !== 'sealed commit') throw new Error('does not open');
      return 'commit';
    },
  };
  const { sockets, events } = await connect(sealed);
  expect(sockets[0].binaryType).toBe('arraybuffer');
  sockets[0].open();
  sockets[0].onmessage!({ data: 'sealed commit' });
  sockets[0].onmessage!({ data: 'altered' });
  expect(events).toEqual(['open', 'commit', 'error']);
  expect(sockets[0].closed).toBe(true);
  await vi.advanceTimersByTimeAsync(5000);
  await vi.waitFor(() => expect(sockets).toHaveLength(2));
});
