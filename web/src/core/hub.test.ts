import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Api } from './api';
import { AuthError, ProtocolError } from './api';
import { Hub, notices, type CommitMessage } from './hub';
import type { LiveHandlers } from './live';
import { taskFromJson, type Task } from './records';

// The server side of the hub's calls, in memory: what was asked, and the records it holds.
class FakeApi {
  nodeId = 'me';
  hasLogin = true;
  calls: { kind: string; action: string; params: unknown }[] = [];
  stored: Record<string, unknown[]> = { category: [], setting: [], plenk: [] };
  lastCommitId = '';
  failing = false;

  async request(kind: string, action: string, params: unknown = null) {
    this.calls.push({ kind, action, params });
    if (this.failing) throw new ProtocolError('unreachable');
    if (action === 'stat') return { lastCommitId: this.lastCommitId };
    if (action === 'load') return this.stored[kind];
    return null;
  }
  async removeFile(taskId: string, name: string) {
    this.calls.push({ kind: 'file', action: 'remove', params: [taskId, name] });
  }
  async liveEndpoint() {
    return { url: 'ws://test/ws', binary: false, write: (text: string) => text, read: (data: unknown) => String(data) };
  }
  writes() {
    return this.calls.filter((c) => c.action !== 'stat' && c.action !== 'load');
  }
}

// The tab's session storage, in memory; `vi.unstubAllGlobals()` takes it away.
function stubSessionStorage(): Map<string, string> {
  const stored = new Map<string, string>();
  vi.stubGlobal('sessionStorage', {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => stored.set(k, v),
    removeItem: (k: string) => stored.delete(k),
  });
  return stored;
}

function makeHub() {
  const api = new FakeApi();
  let live: LiveHandlers | undefined;
  const hub = new Hub(api as unknown as Api, (_url, handlers) => {
    live = handlers;
    return () => {};
  });
  // The channel opens after the first check of the code.
  const opened = async () => {
    await vi.waitFor(() => expect(live).toBeDefined());
    return live!;
  };
  return { api, hub, opened };
}

const task = (id: string, fields: Partial<Task> = {}) => ({ ...taskFromJson({ id, title: id }), ...fields });
const commit = (fields: Partial<CommitMessage>): CommitMessage => ({
  commitId: 'b', lastCommitId: 'a', nodeId: 'other', name: 'plenk', action: 'put', params: null, ...fields,
});

describe('commit chain', () => {
  it('loads once at the start and then follows the chain', async () => {
    const { api, hub, opened } = makeHub();
    api.stored.plenk = [task('t1')];
    api.lastCommitId = 'a';
    const started = hub.start();
    await started; // the lists come over HTTP, before the channel opens
    expect(hub.tasks.map((t) => t.id)).toEqual(['t1']);
    expect(hub.ready).toBe(true);
    (await opened()).onOpen();
    // The opening resynchronises: the server still stands at "a", so nothing is loaded again.
    await vi.waitFor(() => expect(api.calls.filter((c) => c.action === 'stat')).toHaveLength(2));
    expect(api.calls.filter((c) => c.action === 'load')).toHaveLength(3);
    expect(hub.lastCommitId).toBe('a');

    await hub.apply(commit({ params: task('t2') }));
    expect(hub.tasks.map((t) => t.id)).toEqual(['t1', 't2']);
    expect(hub.lastCommitId).toBe('b');

    // Our own change is already in the list: it only moves the chain on.
    await hub.apply(commit({ commitId: 'c', lastCommitId: 'b', nodeId: 'me', params: task('t2') }));
    expect(hub.tasks).toHaveLength(2);
    expect(hub.lastCommitId).toBe('c');

    // A gap: everything is loaded again and the hub stands at the new commit.
    const loads = api.calls.filter((c) => c.action === 'load').length;
    await hub.apply(commit({ commitId: 'e', lastCommitId: 'd', action: 'delete', params: 't1' }));
    expect(api.calls.filter((c) => c.action === 'load').length).toBe(loads + 3);
    expect(hub.tasks.map((t) => t.id)).toEqual(['t1']);
    expect(hub.lastCommitId).toBe('e');
  });

  it('applies a commit that arrives during a reload after it, so the older answer cannot bring a deleted task back', async () => {
    const { api, hub } = makeHub();
    api.stored.plenk = [task('t1')];
    api.lastCommitId = 'p';
    hub.lastCommitId = 'o';
    // The server answers the reload slowly; meanwhile t1 is deleted and its commit arrives.
    let answer!: () => void;
    const held = new Promise<void>((resolve) => (answer = resolve));
    const request = api.request.bind(api);
    api.request = async (kind: string, action: string, params: unknown = null) => {
      const stored = api.stored[kind];
      if (action === 'load' && kind === 'plenk') await held;
      return action === 'load' ? stored : request(kind, action, params);
    };
    const resynced = hub.resync();
    await vi.waitFor(() => expect(api.calls.some((c) => c.action === 'stat')).toBe(true));
    api.stored.plenk = [];
    const deleted = hub.apply(commit({ commitId: 'd', lastCommitId: 'p', action: 'delete', params: 't1' }));
    answer();
    await Promise.all([resynced, deleted]);
    expect(hub.tasks).toEqual([]);
    expect(hub.lastCommitId).toBe('d');
  });

  it('shows the login at once when the server refuses the code, and opens no channel', async () => {
    const { api, hub } = makeHub();
    let opened = false;
    const refused = new Hub(
      Object.assign(api, { request: async () => { throw new AuthError(); } }) as unknown as Api,
      () => {
        opened = true;
        return () => {};
      },
    );
    await refused.start();
    expect(refused.needsLogin).toBe(true);
    expect(opened).toBe(false);
    expect(hub.needsLogin).toBe(false);
  });

  it('keeps complete lazy fields when a shortened record arrives', async () => {
    const { hub } = makeHub();
    hub.table.reset([task('t1', { content: 'long text' })]);
    hub.lastCommitId = 'a';
    await hub.apply(commit({ params: { ...task('t1', { title: 'new' }), content: '', loaded: false, lazyFields: 'content' } }));
    expect(hub.tasks[0]).toMatchObject({ title: 'new', content: 'long text', loaded: true });
  });
});

describe('writes', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes three quick edits of one task once, in the last state', async () => {
    const { api, hub } = makeHub();
    const t = hub.addTask('a', '-1');
    expect(t.category).toBe('0');
    t.title = 'b';
    hub.saveTask(t);
    await vi.advanceTimersByTimeAsync(200);
    t.title = 'c';
    hub.saveTask(t);
    await vi.advanceTimersByTimeAsync(400);
    expect(api.writes()).toEqual([{ kind: 'plenk', action: 'put', params: expect.objectContaining({ id: t.id, title: 'c' }) }]);
  });

  it('saves an edit of a task that a change from elsewhere replaced meanwhile in its place', async () => {
    const { api, hub } = makeHub();
    hub.table.reset([task('t1'), task('t2')]);
    hub.lastCommitId = 'a';
    const held = hub.tasks[0];
    await hub.apply(commit({ params: task('t1', { content: 'from elsewhere' }) }));
    held.title = 'edited';
    hub.saveTask(held);
    expect(hub.tasks.map((t) => [t.id, t.title])).toEqual([['t1', 'edited'], ['t2', 't2']]);
    await vi.advanceTimersByTimeAsync(400);
    expect(api.writes()).toHaveLength(1);
  });

  // Merged with a commit from elsewhere: the title typed here stays, the content comes from the
  // commit, and the merged record is what goes out; a delete from elsewhere drops the edit.
  it('keeps the fields changed here when a commit for the task arrives before they are sent', async () => {
    const { api, hub } = makeHub();
    api.stored.plenk = [task('t1', { content: 'old' }), task('t2')];
    await hub.reload();
    hub.lastCommitId = 'a';
    const held = hub.taskById('t1')!;
    held.title = 'typed here';
    hub.saveTask(held);
    await hub.apply(commit({ params: { ...task('t1', { content: 'from elsewhere' }) } }));
    expect(hub.taskById('t1')).toBe(held);
    expect(held).toMatchObject({ title: 'typed here', content: 'from elsewhere' });
    held.title = 'typed more';
    hub.saveTask(hub.taskById('t2')!);
    hub.saveTask(held);
    await hub.apply(commit({ commitId: 'c', lastCommitId: 'b', action: 'delete', params: 't2' }));
    await vi.advanceTimersByTimeAsync(400);
    expect(api.writes()).toEqual([
      { kind: 'plenk', action: 'put', params: expect.objectContaining({ id: 't1', title: 'typed more', content: 'from elsewhere' }) },
    ]);
    expect(hub.taskById('t2')).toBeUndefined();
  });

  it('deletes a sub-tree children first; the attachment folders go when the undo window has passed', async () => {
    const { api, hub } = makeHub();
    const root = task('root');
    hub.table.reset([root, task('child', { pid: 'root' }), task('grandchild', { pid: 'child' }), task('other')]);
    await hub.deleteTask(root);
    expect(hub.tasks.map((t) => t.id)).toEqual(['other']);
    expect(api.writes().map((c) => c.params)).toEqual(['grandchild', 'child', 'root']);
    await vi.advanceTimersByTimeAsync(30000);
    expect(api.writes().slice(3).map((c) => c.params)).toEqual([['root', ''], ['child', ''], ['grandchild', '']]);
  });

  // Undo as the desktop does it: within 30 s, newer data wins.
  it('takes a deletion back with its sub-tree, and keeps the folders', async () => {
    const { api, hub } = makeHub();
    const offers: number[] = [];
    hub.onUndoable = (entry) => offers.push(entry.count);
    hub.table.reset([task('root', { title: 'kept title' }), task('child', { pid: 'root' }), task('other')]);
    await hub.deleteTasks([hub.taskById('root')!, hub.taskById('other')!]);
    expect(offers).toEqual([2]);
    // "other" is back from elsewhere meanwhile: that copy stays.
    await hub.apply(commit({ commitId: 'x', lastCommitId: hub.lastCommitId, params: task('other', { title: 'newer' }) }));
    expect(hub.undo()).toBe(2);
    expect(hub.taskById('root')).toMatchObject({ title: 'kept title' });
    expect(hub.taskById('child')?.pid).toBe('root');
    expect(hub.taskById('other')?.title).toBe('newer');
    expect(hub.undo()).toBe(0);
    await vi.advanceTimersByTimeAsync(31000);
    expect(api.writes().filter((c) => c.kind === 'file')).toEqual([]);
    expect(api.writes().at(-1)).toMatchObject({ action: 'putMany', params: [expect.objectContaining({ id: 'root' }), expect.objectContaining({ id: 'child' })] });
  });

  it('takes a move back unless the task moved on; an edit since the move stays', async () => {
    const { hub } = makeHub();
    hub.table.reset([task('a', { category: 'c1' }), task('b', { category: 'c1' }), task('c', { category: 'c1' })]);
    hub.moveTasks([hub.taskById('a')!, hub.taskById('b')!, hub.taskById('c')!], 'c2');
    vi.advanceTimersByTime(5);
    const b = hub.taskById('b')!;
    b.title = 'edited after the move';
    hub.saveTask(b);
    const c = hub.taskById('c')!;
    c.category = 'c3';
    hub.saveTask(c);
    expect(hub.undo()).toBe(2);
    expect(hub.tasks.map((t) => [t.id, t.category, t.title])).toEqual([
      ['a', 'c1', 'a'], ['b', 'c1', 'edited after the move'], ['c', 'c3', 'c'],
    ]);
  });

  it('cannot take a change back after 30 seconds', async () => {
    const { hub } = makeHub();
    hub.table.reset([task('a')]);
    await hub.deleteTask(hub.taskById('a')!);
    await vi.advanceTimersByTimeAsync(30001);
    expect(hub.undo()).toBe(0);
    expect(hub.taskById('a')).toBeUndefined();
  });

  it('tells once that a save failed and once that it went through later', async () => {
    const { api, hub, opened } = makeHub();
    const seen: string[] = [];
    hub.onNotice = (text) => seen.push(text);
    void hub.start();
    const live = await opened();
    api.failing = true;
    hub.addTask('a', '0');
    hub.addTask('b', '0');
    await vi.advanceTimersByTimeAsync(400);
    expect(seen).toEqual([notices.saveFailed]);

    api.failing = false;
    live.onOpen(); // the channel is back: the writes go first, then the resync
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([notices.saveFailed, notices.savedLater]);
    const puts = api.calls.filter((c) => c.action === 'put');
    expect(puts.map((c) => (c.params as Task).title).slice(-2).sort()).toEqual(['a', 'b']);
  });
});

describe('login and reconnection', () => {
  it('spends no code before the user has typed one', async () => {
    const { api, hub } = makeHub();
    api.hasLogin = false;
    await hub.start();
    expect(hub.needsLogin).toBe(true);
    expect(api.calls).toEqual([]);
  });

  // A reload while the server is away: the edit that failed is in the tab's storage, shows on
  // the next start and goes out once the server answers.
  it('keeps an unsent edit across a reload and sends it when the server answers', async () => {
    const stored = stubSessionStorage();
    try {
      const first = makeHub();
      first.api.stored.plenk = [task('t1')];
      await first.hub.reload();
      first.api.failing = true;
      const t1 = first.hub.taskById('t1')!;
      t1.title = 'typed offline';
      first.hub.saveTask(t1);
      await vi.waitFor(() => expect(stored.get('plenk.unsent')).toContain('typed offline'), { timeout: 2000 });

      const second = makeHub();
      // Changed elsewhere while this tab was away: that change stays too.
      second.api.stored.plenk = [task('t1', { content: 'from elsewhere' })];
      second.api.lastCommitId = 'a';
      const seen: string[] = [];
      second.hub.onNotice = (text) => seen.push(text);
      await second.hub.start();
      expect(second.hub.taskById('t1')).toMatchObject({ title: 'typed offline', content: 'from elsewhere' });
      (await second.opened()).onOpen();
      await vi.waitFor(() =>
        expect(second.api.writes()).toEqual([
          { kind: 'plenk', action: 'put', params: expect.objectContaining({ id: 't1', title: 'typed offline', content: 'from elsewhere' }) },
        ]),
      );
      expect(seen).toEqual([notices.savedLater]);
      await vi.waitFor(() => expect(stored.has('plenk.unsent')).toBe(false));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('sends a write the page left while it waited without saying it had failed', async () => {
    const stored = stubSessionStorage();
    try {
      const first = makeHub();
      first.api.stored.plenk = [task('t1')];
      await first.hub.reload();
      const t1 = first.hub.taskById('t1')!;
      t1.title = 'typed before leaving';
      first.hub.saveTask(t1);
      first.api.failing = true;
      first.hub.flush(); // the page is left

      const second = makeHub();
      second.api.stored.plenk = [task('t1')];
      const seen: string[] = [];
      second.hub.onNotice = (text) => seen.push(text);
      await second.hub.start();
      (await second.opened()).onOpen();
      await vi.waitFor(() => expect(second.api.writes()).toHaveLength(1));
      await vi.waitFor(() => expect(stored.has('plenk.unsent')).toBe(false));
      expect(seen).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
