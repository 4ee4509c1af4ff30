// The page's copy of the server's records: every task, category and setting in memory, changed
// at once by the operations below and written in the background; changes made anywhere else
// arrive over the live channel and are applied by the commit chain.
import { Api, AuthError, type LoginAnswer } from './api';
import { connectLive } from './live';
import {
  categoryById,
  paneCategories,
  progress,
  rootOf,
  subTasks,
  type DisplayEntry,
} from './ordering';
import { searchMatches, taskPositions, type SearchMatches } from './search';
import { TaskTable } from './taskTable';
import { UndoLog, type UndoEntry } from './undo';
import {
  allCategoryId,
  doneCategoryId,
  fromJson,
  inboxCategoryId,
  newCategory,
  newRecordId,
  newTask,
  now,
  settingFromJson,
  toJson,
  type AnyRecord,
  type Category,
  type Kind,
  type Setting,
  type Task,
} from './records';

export type { DisplayEntry } from './ordering';

export interface CommitMessage {
  commitId: string;
  lastCommitId: string;
  nodeId: string;
  name: string;
  action: string;
  params: unknown;
}

// The three kinds in the order they are loaded.
const kinds: Kind[] = ['category', 'setting', 'plenk'];
const saveDelayMs = 300;

export const notices = {
  saveFailed: '有更改未能保存，稍后会再试',
  savedLater: '之前未保存的更改已保存',
};

export function decodeCommit(text: string): CommitMessage | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== 'object' || value === null) return undefined;
  const m = value as Record<string, unknown>;
  for (const key of ['commitId', 'lastCommitId', 'nodeId', 'name', 'action'])
    if (typeof m[key] !== 'string') return undefined;
  return { ...(m as unknown as CommitMessage), params: m.params ?? null };
}

const unsentKey = 'plenk.unsent';

interface StoredWrite {
  key: string;
  kind: Kind;
  action: PendingWrite['action'];
  ids: string[];
  params: unknown;
  // Whether it had failed (its success says so), and each record as the server held it when
  // the change was made (what tells the fields changed here).
  failed: boolean;
  bases?: (Json | null)[];
}

interface PendingWrite {
  kind: Kind;
  action: 'put' | 'putMany' | 'delete';
  // The records it carries.
  ids: string[];
  params: () => unknown;
}

type Json = Record<string, unknown>;
const same = (a: unknown, b: unknown) => a === b || (Array.isArray(a) && Array.isArray(b) && JSON.stringify(a) === JSON.stringify(b));

export class Hub {
  // The tasks with their index, which every change updates in place.
  readonly table = new TaskTable();
  categories: Category[] = [];
  settings: Setting[] = [];
  online = true;
  ready = false;
  needsLogin = false;
  version = 0;
  lastCommitId = '-1';
  // Called with a text the user should see (a failed save, a save that went through later).
  onNotice: (text: string) => void = () => {};
  // Called when a deletion or a move can be taken back (undo()).
  onUndoable: (entry: UndoEntry) => void = () => {};
  // A deleted task's attachment folder goes when its deletion can no longer be taken back.
  readonly undoLog = new UndoLog((ids) => {
    for (const id of ids) void this.guard(() => this.api.removeFile(id, ''));
  });

  private readonly listeners = new Set<() => void>();
  // Delayed writes waiting for their timer, by key.
  private readonly waiting = new Map<string, { timer: ReturnType<typeof setTimeout>; write: PendingWrite }>();
  private readonly failed = new Map<string, PendingWrite>();
  private readonly inFlight = new Map<string, PendingWrite>();
  // The last send of each key: a later one waits for it, so the server takes them in order.
  private readonly sending = new Map<string, Promise<void>>();
  // Each record as the server is known to hold it (loaded, brought by a commit, or sent by this
  // page and taken), by kind and id: what this page's own unsent changes are told apart by.
  private readonly known = new Map<string, Json>();
  private closeLive: (() => void) | undefined;
  private defaults = settingFromJson({});
  private memo: { version: number; pane?: Category[]; positions?: Map<string, number> } = { version: -1 };

  constructor(
    readonly api: Api,
    private readonly openLive: typeof connectLive = connectLive,
  ) {}

  get nodeId() {
    return this.api.nodeId;
  }

  get tasks(): readonly Task[] {
    return this.table.tasks;
  }

  get setting(): Setting {
    return this.settings[0] ?? this.defaults;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed() {
    ++this.version;
    for (const listener of [...this.listeners]) listener();
  }

  // The categories or the settings; tasks go through the table.
  private list(kind: Exclude<Kind, 'plenk'>): AnyRecord[] {
    return kind === 'category' ? this.categories : this.settings;
  }

  // ---- connection ----

  // Loads everything over HTTP and opens the live channel beside it; answers once the lists are
  // loaded, so the first screen does not wait for the channel. Every opening of the channel
  // (the first included) sends the writes that failed and resynchronises.
  async start(): Promise<void> {
    this.closeLive?.();
    // No login kept: the login asks for one. Sending the empty code would count as a wrong guess.
    if (!this.api.hasLogin) {
      this.requireLogin();
      return;
    }
    this.restoreUnsent();
    let initial: Promise<void> = Promise.resolve();
    // A code the server refuses shows the login at once rather than after a failed channel.
    await this.guard(async () => {
      const commitId = await this.serverCommitId();
      initial = this.guard(() =>
        this.inOrder(async () => {
          await this.reload();
          this.showUnsent();
          this.lastCommitId = commitId;
          this.setReady();
        }),
      );
    });
    if (this.needsLogin) return;
    this.closeLive = this.openLive(() => this.api.liveEndpoint(), {
        onOpen: () => {
          this.setOnline(true);
          void this.guard(async () => {
            await initial;
            await this.sendFailedWrites();
            await this.resync();
            this.setReady();
          });
        },
        onError: () => {
          this.setOnline(false);
          // The browser does not show why an upgrade was refused: ask the API whether the code
          // is still good, so a changed password leads to the login instead of endless retries.
          void this.guard(async () => {
            await this.api.request('category', 'stat');
          });
        },
        onMessage: (text) => {
          let commit: CommitMessage | undefined;
          try {
            commit = decodeCommit(text);
          } catch {
            commit = undefined;
          }
          if (commit) void this.guard(() => this.apply(commit));
        },
      });
    await initial;
  }

  private setReady() {
    if (this.ready) return;
    this.ready = true;
    this.changed();
  }

  stop() {
    this.closeLive?.();
    this.closeLive = undefined;
  }

  private setOnline(online: boolean) {
    if (this.online === online) return;
    this.online = online;
    this.changed();
  }

  // Runs background work; a refused code leads to the login, other failures are dropped (the
  // next opening of the live channel reloads what is missing).
  private async guard(work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (error) {
      if (error instanceof AuthError) this.requireLogin();
      else console.warn('plenk:', error);
    }
  }

  private requireLogin() {
    if (this.needsLogin) return;
    this.stop();
    this.needsLogin = true;
    this.online = true;
    this.changed();
  }

  prepareLogin() {
    void this.api.prepareLogin();
  }

  async login(password: string, keep = false): Promise<LoginAnswer> {
    const answer = await this.api.login(password, keep);
    if (answer === 'accepted') {
      this.needsLogin = false;
      this.lastCommitId = '-1';
      this.changed();
      void this.start();
    }
    return answer;
  }

  // ---- the commit chain ----

  private async serverCommitId(): Promise<string> {
    const stat = (await this.api.request('category', 'stat')) as { lastCommitId?: unknown } | null;
    if (typeof stat?.lastCommitId !== 'string') throw new Error('stat answered no commit id');
    return stat.lastCommitId;
  }

  // Everything that moves the chain runs one after the other, in the order it arrived: a commit
  // that arrives while a reload is under way is applied after it, so an older answer never
  // overwrites a newer change.
  private chain: Promise<unknown> = Promise.resolve();
  private inOrder<T>(work: () => Promise<T>): Promise<T> {
    const next = this.chain.then(work);
    this.chain = next.catch(() => undefined);
    return next;
  }

  resync() {
    return this.inOrder(async () => {
      const c = await this.serverCommitId();
      await this.applyNow({ commitId: c, lastCommitId: c, nodeId: this.nodeId, name: '', action: '', params: null });
    });
  }

  // The three lists are asked for at once and replaced together once all have answered.
  async reload() {
    const answers = await Promise.all(kinds.map((kind) => this.api.request(kind, 'load')));
    const converted = kinds.map((kind, i) => {
      const records = answers[i];
      if (!Array.isArray(records)) throw new Error(`load ${kind} answered no list`);
      return records.map((m: Json) => {
        const found = this.hasLocalChange(kind, m.id) ? this.find(kind, m.id) : undefined;
        if (found) return this.keepLocalChanges(kind, found, m);
        this.known.set(`${kind}_${m.id}`, m);
        return fromJson[kind](m);
      });
    });
    kinds.forEach((kind, i) => {
      if (kind === 'plenk') this.table.reset(converted[i] as Task[]);
      else this.list(kind).splice(0, Infinity, ...converted[i]);
    });
    this.changed();
  }

  apply(commit: CommitMessage) {
    return this.inOrder(() => this.applyNow(commit));
  }

  private async applyNow(commit: CommitMessage) {
    if (commit.commitId === this.lastCommitId) return;
    if (commit.lastCommitId === this.lastCommitId) {
      if (commit.nodeId !== this.nodeId) {
        if (!kinds.includes(commit.name as Kind)) throw new Error(`no records named ${commit.name}`);
        this.applyAction(commit.name as Kind, commit.action, commit.params);
      }
      this.lastCommitId = commit.commitId;
      if (commit.nodeId !== this.nodeId) this.changed();
      return;
    }
    await this.reload();
    this.lastCommitId = commit.commitId;
  }

  private applyAction(kind: Kind, action: string, params: unknown) {
    const removeId = (id: unknown) => {
      // Deleted elsewhere: a change waiting here would bring it back.
      const waiting = this.waiting.get(`save_${kind}_${id}`);
      if (waiting) {
        clearTimeout(waiting.timer);
        this.waiting.delete(`save_${kind}_${id}`);
      }
      this.failed.delete(`save_${kind}_${id}`);
      this.known.delete(`${kind}_${id}`);
      if (kind === 'plenk') {
        if (typeof id === 'string') this.table.remove(id);
        return;
      }
      const list = this.list(kind);
      const at = list.findIndex((r) => r.id === id);
      if (at >= 0) list.splice(at, 1);
    };
    if (action === 'put') this.merge(kind, params);
    else if (action === 'putMany' && Array.isArray(params)) this.table.batch(() => params.forEach((m) => this.merge(kind, m)));
    else if (action === 'delete') removeId(params);
    else if (action === 'deleteMany' && Array.isArray(params)) this.table.batch(() => params.forEach(removeId));
  }

  private merge(kind: Kind, value: unknown) {
    if (typeof value !== 'object' || value === null) return;
    const m = { ...(value as Record<string, unknown>) };
    const found = this.find(kind, m.id);
    if (found && m.loaded === false && found.loaded === true) {
      const existing = toJson(found);
      for (const name of String(m.lazyFields ?? '').split('|')) if (name) m[name] = existing[name];
      m.loaded = true;
    }
    if (found && this.hasLocalChange(kind, found.id)) {
      this.place(kind, this.keepLocalChanges(kind, found, m));
      return;
    }
    this.known.set(`${kind}_${m.id}`, m);
    this.place(kind, fromJson[kind](m));
  }

  // Whether this page changed the record and the server has not yet taken the change.
  private hasLocalChange(kind: Kind, id: unknown): boolean {
    if (typeof id !== 'string') return false;
    if (this.waiting.has(`save_${kind}_${id}`)) return true;
    if (this.inFlight.size === 0 && this.failed.size === 0) return false;
    const carries = (w: PendingWrite) => w.kind === kind && w.action !== 'delete' && w.ids.includes(id);
    return [...this.inFlight.values()].some(carries) || [...this.failed.values()].some(carries);
  }

  // A stored state of a record this page has changed meanwhile: the fields changed here keep
  // this page's values, every other field takes the stored one, and the merged record is saved
  // after whatever is under way (the later save wins a field changed on both sides). The page's
  // object is changed in place, so a screen holding it shows the merge.
  private keepLocalChanges(kind: Kind, found: AnyRecord, incoming: Json): AnyRecord {
    const key = `${kind}_${found.id}`;
    const base = this.known.get(key);
    const before = base && toJson(fromJson[kind](base));
    const local = toJson(found);
    const merged = toJson(fromJson[kind](incoming));
    for (const field of Object.keys(local)) if (!before || !same(local[field], before[field])) merged[field] = local[field];
    this.known.set(key, incoming);
    Object.assign(found, merged);
    this.scheduleSave(kind, found);
    return found;
  }

  private find(kind: Kind, id: unknown): AnyRecord | undefined {
    if (typeof id !== 'string') return undefined;
    return kind === 'plenk' ? this.table.find(id) : this.list(kind).find((r) => r.id === id);
  }

  // The record takes the place of the one with its id, or is added.
  private place(kind: Kind, record: AnyRecord) {
    if (kind === 'plenk') {
      this.table.put(record as Task);
      return;
    }
    const list = this.list(kind);
    const at = list.findIndex((r) => r.id === record.id);
    if (at >= 0) list[at] = record;
    else list.push(record);
  }

  // ---- writes ----

  // A record already listed is stamped; one whose object was replaced meanwhile (a reload or a
  // change from elsewhere arrived while a screen held it) takes its place; a new one is added.
  private touch(kind: Kind, record: AnyRecord) {
    if (this.find(kind, record.id)) record.updatedAt = now();
    this.place(kind, record);
    this.changed();
  }

  private async send(key: string, write: PendingWrite) {
    const previous = this.sending.get(key);
    const sent = (async () => {
      await previous;
      await this.sendNow(key, write);
    })();
    this.sending.set(key, sent);
    await sent;
    if (this.sending.get(key) === sent) this.sending.delete(key);
  }

  private async sendNow(key: string, write: PendingWrite) {
    const params = write.params();
    const keys = write.ids.map((id) => `${write.kind}_${id}`);
    const basis = keys.map((k) => this.known.get(k));
    this.inFlight.set(key, write);
    try {
      await this.api.request(write.kind, write.action, params);
      // What the server holds now, unless a commit from elsewhere came in meanwhile.
      const maps = write.action === 'put' ? [params] : write.action === 'putMany' ? (params as Json[]) : [];
      keys.forEach((k, i) => {
        if (write.action === 'delete') this.known.delete(k);
        else if (this.known.get(k) === basis[i]) this.known.set(k, maps[i] as Json);
      });
      const wasFailed = this.failed.delete(key);
      if (wasFailed && !this.quiet.delete(key) && this.noFailures()) this.onNotice(notices.savedLater);
    } catch (error) {
      if (error instanceof AuthError) {
        this.failed.set(key, write);
        this.requireLogin();
        return;
      }
      const first = this.noFailures();
      this.quiet.delete(key);
      this.failed.set(key, write);
      if (first) this.onNotice(notices.saveFailed);
    } finally {
      this.inFlight.delete(key);
      this.keepUnsent();
    }
  }

  // ---- unsent writes across a reload ----

  // Every write that has not gone through (waiting, failed, under way) is kept in the tab's
  // session storage, so a reload while the server is away loses no edit; the next start sends
  // them with the failed writes, with the same notices.
  // Writes brought back from the tab's storage that had not failed (the page was left while they
  // waited): they go out without a notice.
  private readonly quiet = new Set<string>();

  private noFailures() {
    for (const key of this.failed.keys()) if (!this.quiet.has(key)) return false;
    return true;
  }

  private keepUnsent() {
    const writes = [...this.failed, ...this.inFlight, ...[...this.waiting].map(([key, w]) => [key, w.write] as const)];
    const seen = new Set<string>();
    const kept: StoredWrite[] = [];
    for (const [key, w] of writes) {
      if (seen.has(key)) continue;
      seen.add(key);
      kept.push({
        key,
        kind: w.kind,
        action: w.action,
        ids: w.ids,
        params: w.params(),
        failed: this.failed.has(key) && !this.quiet.has(key),
        bases: w.ids.map((id) => this.known.get(`${w.kind}_${id}`) ?? null),
      });
    }
    try {
      if (kept.length > 0) sessionStorage.setItem(unsentKey, JSON.stringify(kept));
      else sessionStorage.removeItem(unsentKey);
    } catch {
      // no storage (or full): the writes stay in memory only
    }
  }

  private restored: StoredWrite[] = [];

  private restoreUnsent() {
    let stored: unknown;
    try {
      stored = JSON.parse(sessionStorage.getItem(unsentKey) ?? '[]');
    } catch {
      stored = [];
    }
    if (!Array.isArray(stored)) return;
    for (const w of stored as StoredWrite[]) {
      if (!kinds.includes(w.kind) || !['put', 'putMany', 'delete'].includes(w.action) || this.failed.has(w.key)) continue;
      this.failed.set(w.key, { kind: w.kind, action: w.action, ids: w.ids, params: () => w.params });
      if (!w.failed) this.quiet.add(w.key);
      this.restored.push(w);
    }
  }

  // The restored writes over the loaded lists: the page shows what is about to be stored.
  private showUnsent() {
    for (const w of this.restored.splice(0)) {
      if (w.action === 'delete') {
        if (w.kind === 'plenk' && typeof w.params === 'string') this.table.remove(w.params);
        continue;
      }
      // The fields changed before the reload over what the server holds now: a change made
      // elsewhere meanwhile stays, and the merged records are what goes out.
      const maps = (w.action === 'put' ? [w.params] : (w.params as Json[])).map((m, i) => {
        if (typeof m !== 'object' || m === null) return m;
        const stored = this.find(w.kind, (m as Json).id);
        const base = w.bases?.[i];
        if (!stored || !base) return m;
        const before = toJson(fromJson[w.kind](base));
        const merged = toJson(stored);
        for (const [field, value] of Object.entries(m as Json)) if (!same(value, before[field])) merged[field] = value;
        return merged;
      });
      w.params = w.action === 'put' ? maps[0] : maps;
      for (const m of maps) if (typeof m === 'object' && m !== null) this.place(w.kind, fromJson[w.kind](m as Json));
    }
    this.changed();
  }

  // "重试" on the banner: connect again now rather than at the next attempt.
  retry() {
    void this.start();
  }

  private async sendFailedWrites() {
    for (const [key, write] of [...this.failed]) await this.send(key, write);
  }

  // Writes the record 300 ms after its last change, in its state at that moment.
  save(kind: Kind, record: AnyRecord) {
    this.touch(kind, record);
    this.scheduleSave(kind, record);
  }

  private scheduleSave(kind: Kind, record: AnyRecord) {
    const key = `save_${kind}_${record.id}`;
    clearTimeout(this.waiting.get(key)?.timer);
    const write: PendingWrite = { kind, action: 'put', ids: [record.id], params: () => toJson(record) };
    const timer = setTimeout(() => {
      this.waiting.delete(key);
      void this.send(key, write);
    }, saveDelayMs);
    this.waiting.set(key, { timer, write });
  }

  saveMany(kind: Kind, records: AnyRecord[]) {
    if (records.length === 0) return;
    this.table.batch(() => {
      for (const r of records) this.touch(kind, r);
    });
    const maps = records.map(toJson);
    void this.send(`saveMany_${kind}_${newRecordId()}`, { kind, action: 'putMany', ids: records.map((r) => r.id), params: () => maps });
    this.changed();
  }

  private async remove(kind: Kind, record: AnyRecord) {
    if (kind === 'plenk') this.table.remove(record.id);
    else {
      const list = this.list(kind);
      const at = list.indexOf(record);
      if (at >= 0) list.splice(at, 1);
    }
    const key = `save_${kind}_${record.id}`;
    clearTimeout(this.waiting.get(key)?.timer);
    this.waiting.delete(key);
    this.failed.delete(key);
    this.changed();
    await this.send(`delete_${kind}_${record.id}`, { kind, action: 'delete', ids: [record.id], params: () => record.id });
  }

  // ---- queries ----

  private cached() {
    if (this.memo.version !== this.version) this.memo = { version: this.version };
    return this.memo;
  }

  private index(): TaskTable {
    return this.table;
  }

  paneCategories(): Category[] {
    const memo = this.cached();
    return (memo.pane ??= paneCategories(this.categories));
  }

  categoryCounts() {
    return this.table.counts(this.paneCategories());
  }

  categoryById(id: string) {
    return categoryById(this.categories, id);
  }

  // The entries of a category; the same array, changed in place, until the ordering changes.
  displayList(categoryId: string): DisplayEntry[] {
    const { orderType, groupView } = this.setting;
    this.table.setOrdering(this.paneCategories(), { orderType, groupView });
    return this.table.displayList(categoryId);
  }

  // The matches of a search over every category (core/search.ts).
  searchList(terms: string[]): SearchMatches {
    const { orderType, groupView } = this.setting;
    const memo = this.cached();
    return searchMatches(this.tasks, terms, { orderType, groupView }, (memo.positions ??= taskPositions(this.tasks)));
  }

  taskById(id: string) {
    return this.index().find(id);
  }

  subTasks(taskId: string, done?: boolean) {
    return subTasks(this.index(), taskId, done);
  }

  progress(taskId: string) {
    return progress(this.index(), taskId);
  }

  // The top-level task above a sub-task (the task itself when it has no parent).
  rootOf(task: Task) {
    return rootOf(this.index(), task);
  }

  // ---- operations of the screens ----

  addTask(title: string, selectedCategoryId: string): Task {
    const category =
      selectedCategoryId === allCategoryId || selectedCategoryId === doneCategoryId ? inboxCategoryId : selectedCategoryId;
    const task = newTask({ title, category });
    this.save('plenk', task);
    return task;
  }

  addSubTask(parent: Task, title: string): Task | undefined {
    if (title === '') return undefined;
    const task = newTask({ title, pid: parent.id, category: parent.category, order: this.subTasks(parent.id).length });
    this.save('plenk', task);
    return task;
  }

  saveTask(task: Task) {
    this.save('plenk', task);
  }

  toggleDone(task: Task) {
    task.done = !task.done;
    task.doneAt = now();
    this.save('plenk', task);
  }

  togglePin(task: Task) {
    task.onTop = !task.onTop;
    this.save('plenk', task);
  }

  // Files the tasks in the category, saved together as one change that can be taken back.
  moveTasks(tasks: Task[], categoryId: string) {
    const moving = tasks.filter((t) => t.category !== categoryId);
    const before = moving.map((t) => ({ ...t }));
    for (const t of moving) t.category = categoryId;
    this.saveMany('plenk', moving);
    if (moving.length === 0) return;
    this.onUndoable(
      this.undoLog.record({
        kind: 'move',
        count: moving.length,
        deleted: [],
        moves: moving.map((t, i) => ({ before: before[i], toCategory: categoryId, movedAt: t.updatedAt })),
      }),
    );
  }

  reorderSubTasks(_parent: Task, ordered: Task[]) {
    ordered.forEach((t, n) => (t.order = n));
    this.saveMany('plenk', ordered);
  }

  // The task with its whole sub-tree (children before their parent), as one change that can be
  // taken back; the attachment folders go when it no longer can.
  deleteTask(task: Task): Promise<void> {
    return this.deleteTasks([task]);
  }

  // Each task with its sub-tree, all at once, as one change that can be taken back.
  async deleteTasks(tasks: Task[]): Promise<void> {
    const deleted: Task[] = [];
    const collect = (t: Task) => {
      deleted.push({ ...t });
      for (const child of this.table.children(t.id)) collect(child);
    };
    const present = tasks.filter((t) => this.table.find(t.id));
    present.forEach(collect);
    if (present.length === 0) return;
    const done = Promise.all(present.map((t) => this.deleteTree(t, false)));
    this.onUndoable(this.undoLog.record({ kind: 'delete', count: present.length, deleted, moves: [] }));
    await done;
  }

  private async deleteTree(task: Task, withFolder: boolean): Promise<void> {
    await Promise.all([...this.table.children(task.id)].map((child) => this.deleteTree(child, withFolder)));
    await this.remove('plenk', task);
    if (withFolder) await this.guard(() => this.api.removeFile(task.id, ''));
  }

  // Takes a deletion or move back (the latest when no id is given) and answers how many tasks
  // came back. Newer data wins: a task that is there again, or was moved on since, stays as it
  // is; one edited since its move keeps the edit and only goes back to its category.
  undo(id?: number): number {
    const entry = this.undoLog.take(id);
    if (!entry) return 0;
    const back: Task[] = [];
    const comingBack = new Set<string>();
    for (const task of entry.deleted) {
      if (this.table.find(task.id)) continue;
      // A sub-task whose parent went meanwhile would hang in no list.
      if (task.pid !== null && !comingBack.has(task.pid) && !this.table.find(task.pid)) continue;
      comingBack.add(task.id);
      back.push({ ...task });
    }
    for (const move of entry.moves) {
      const current = this.table.find(move.before.id);
      if (!current || current.category !== move.toCategory) continue;
      if (current.updatedAt === move.movedAt) back.push({ ...move.before });
      else {
        current.category = move.before.category;
        back.push(current);
      }
    }
    // Put back as they were: saveMany stamps only records already listed.
    this.saveMany('plenk', back);
    return back.length;
  }

  addCategory(name: string, color: number): Category {
    const order = 1 + Math.max(0, ...this.categories.map((c) => c.order));
    const category = newCategory({ name, color, order });
    this.save('category', category);
    return category;
  }

  editCategory(category: Category, name: string, color: number) {
    category.name = name;
    category.color = color;
    this.save('category', category);
  }

  async deleteCategory(category: Category): Promise<void> {
    await Promise.all(this.tasks.filter((t) => t.category === category.id).map((t) => this.deleteTree(t, true)));
    await this.remove('category', category);
  }

  reorderCategories(ordered: Category[]) {
    this.saveMany('category', ordered);
  }

  saveSetting(changes: Partial<Setting>) {
    const setting = this.settings[0] ?? this.defaults;
    Object.assign(setting, changes);
    this.save('setting', setting);
  }

  // ---- attachments ----

  async uploadAttachment(task: Task, file: File, onProgress: (percent: number) => void) {
    await this.api.upload(task.id, file, onProgress);
    // The list may hold a newer object of the task by now.
    const current = this.taskById(task.id) ?? task;
    current.attachments = [...current.attachments.filter((n) => n !== file.name), file.name];
    this.save('plenk', current);
  }

  async removeAttachment(task: Task, name: string) {
    await this.api.removeFile(task.id, name);
    const current = this.taskById(task.id) ?? task;
    current.attachments = current.attachments.filter((n) => n !== name);
    this.save('plenk', current);
  }

  fetchAttachment(task: Task, name: string): Promise<Blob> {
    return this.api.fetchFile(['uploads', task.id, name]);
  }

  // "退出登录": this browser forgets the code and shows the login.
  logout() {
    this.flush();
    this.api.forget();
    this.requireLogin();
  }

  // Sends what is still waiting (the page is being left).
  flush() {
    this.keepUnsent();
    for (const [key, { timer, write }] of this.waiting) {
      clearTimeout(timer);
      this.waiting.delete(key);
      void this.send(key, write);
    }
  }
}

export function createHub(): Hub {
  return new Hub(new Api(location.origin, newRecordId()));
}
