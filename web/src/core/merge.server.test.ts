// Two pages editing one task at the same moment, against a real plenk-server
// (PLENK_SERVER_BINARY; skipped without one): each keeps the fields it changed, takes the other's
// fields, and both end on what the server stores. The same field changed on both: the save the
// server takes last wins everywhere.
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

describe.skipIf(!binary)('concurrent edits against a real server', () => {
  let server: Server;
  let api: (origin: string, kind: string, action: string, params?: unknown) => Promise<unknown>;
  let password: string;

  beforeAll(async () => {
    const support = await import(/* @vite-ignore */ supportPath);
    ({ api, password } = support);
    server = await support.startServer();
  }, 30000);
  afterAll(() => server?.stop(), 30000);

  async function page() {
    const hub = new Hub(new Api(server.origin, newRecordId()));
    expect(await hub.login(password)).toBe('accepted');
    await vi.waitFor(() => expect(hub.ready && hub.online).toBe(true), { timeout: 10000 });
    return hub;
  }

  const stored = async (id: string) => ((await api(server.origin, 'plenk', 'load')) as Task[]).find((t) => t.id === id)!;
  const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
  const rename = (hub: Hub, id: string, title: string) => {
    const task = hub.taskById(id)!;
    task.title = title;
    hub.saveTask(task);
  };

  // One task, two pages that both show it.
  async function setUp() {
    const [a, b] = [await page(), await page()];
    const task = a.addTask('title', '0');
    task.content = 'content';
    a.saveTask(task);
    await vi.waitFor(() => expect(b.taskById(task.id)?.content).toBe('content'), { timeout: 10000 });
    return { a, b, id: task.id };
  }

  async function settled(pages: Hub[], id: string, expected: Partial<Task> | ((stored: Task) => void)) {
    await vi.waitFor(
      async () => {
        const onServer = await stored(id);
        if (typeof expected === 'function') expected(onServer);
        else expect(onServer).toMatchObject(expected);
        for (const hub of pages) expect(hub.taskById(id)).toMatchObject({ title: onServer.title, content: onServer.content });
      },
      { timeout: 10000, interval: 100 },
    );
  }

  it.each([0, 50, 150, 400].flatMap((gap) => [{ gap, first: 'a' }, { gap, first: 'b' }]))(
    'keeps the content of one page and the title of the other ($gap ms apart, $first first)',
    async ({ gap, first }) => {
      const { a, b, id } = await setUp();
      const [contentPage, titlePage] = first === 'a' ? [a, b] : [b, a];
      const edit = (hub: Hub, change: Partial<Task>) => {
        const task = hub.taskById(id)!;
        Object.assign(task, change);
        hub.saveTask(task);
      };
      try {
        edit(contentPage, { content: 'phone text' });
        await sleep(gap);
        edit(titlePage, { title: 'desk title' });
        await settled([a, b], id, { title: 'desk title', content: 'phone text' });
      } finally {
        a.stop();
        b.stop();
      }
    },
    30000,
  );

  // Saves sent close together may reach the server in either order (each page writes 300 ms after
  // its last change, over its own connection): whichever the server takes last is everywhere.
  it.each([0, 50, 150])('ends everywhere on the save the server took last (%i ms apart)', async (gap) => {
    const { a, b, id } = await setUp();
    try {
      rename(a, id, 'earlier');
      await sleep(gap);
      rename(b, id, 'later');
      await settled([a, b], id, (t) => expect(['earlier', 'later']).toContain(t.title));
    } finally {
      a.stop();
      b.stop();
    }
  }, 30000);

  it('takes the later save of one field everywhere', async () => {
    const { a, b, id } = await setUp();
    try {
      rename(a, id, 'earlier');
      await vi.waitFor(async () => expect((await stored(id)).title).toBe('earlier'), { timeout: 10000, interval: 50 });
      rename(b, id, 'later');
      await settled([a, b], id, { title: 'later' });
    } finally {
      a.stop();
      b.stop();
    }
  }, 30000);
});
