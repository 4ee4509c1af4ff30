// The three record kinds as the store and the wire carry them: plain JSON objects with every
// key present, in the order the desktop writes them.

export interface Task {
  loaded: boolean;
  pid: string | null;
  id: string;
  title: string;
  content: string;
  attachments: string[];
  category: string;
  order: number;
  onTop: boolean;
  done: boolean;
  doneAt: string | null;
  createdAt: string;
  updatedAt: string;
  lazyFields: string;
}

export interface Category {
  loaded: boolean;
  pid: string | null;
  id: string;
  name: string;
  color: number;
  order: number;
  createdAt: string;
  updatedAt: string;
  lazyFields: string;
}

export interface Setting {
  loaded: boolean;
  id: string;
  initialized: boolean;
  orderType: string;
  groupView: boolean;
  detailView: boolean;
  // The browser's appearance: 'system' follows the device's light or dark choice.
  appearance: Appearance;
  serverPort: number;
  serverPassword: string;
  serverAutoClose: number;
  ddnsProvider: string;
  ddnsDomain: string;
  ddnsAccessKey: string;
  ddnsAccessSecret: string;
  createdAt: string;
  updatedAt: string;
  lazyFields: string;
}

export const appearances = ['system', 'light', 'dark'] as const;
export type Appearance = (typeof appearances)[number];

export type Kind = 'plenk' | 'category' | 'setting';
export type AnyRecord = Task | Category | Setting;
type Json = Record<string, unknown>;

export class RecordError extends Error {}

export const defaultCategoryColor = 0xffcccccc;
export const allCategoryId = '-1';
export const doneCategoryId = '-2';
export const inboxCategoryId = '0';

export const categoryPalette = [
  0xfff44336, 0xffe91e63, 0xff9c27b0, 0xff3f51b5, 0xff2196f3, 0xff00bcd4, 0xff009688, 0xff4caf50,
  0xffff9800, 0xff795548, 0xff607d8b,
];

// ---- time stamps: local time, ISO-8601 without a zone, milliseconds always written ----

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function formatTimestamp(date: Date): string {
  const y = date.getFullYear();
  const year = y >= 0 && y <= 9999 ? pad(y, 4) : (y < 0 ? '-' : '+') + pad(Math.abs(y), 6);
  return `${year}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(
    date.getMinutes(),
  )}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
}

export const now = () => formatTimestamp(new Date());

// The moment a record without times is made, taken once and only when needed: reading a
// thousand stored records takes no clock.
function lazyNow(): () => string {
  let stamp: string | undefined;
  return () => (stamp ??= now());
}

const isoPattern =
  /^([+-]?\d{4,6})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d)(?:[.,](\d+))?)?(Z|[+-]\d\d(?::?\d\d)?)?$/;
const timeCache = new Map<string, number>();

// Milliseconds (with a fraction for microseconds) for ordering; NaN for a text that is no date.
// The form this system writes, "2024-05-01T09:30:15.123", read without a pattern.
function writtenTimeValue(text: string): number | undefined {
  if (text.length !== 23 || text[4] !== '-' || text[10] !== 'T' || text[19] !== '.') return undefined;
  const n = (from: number, to: number) => {
    let v = 0;
    for (let i = from; i < to; ++i) {
      const d = text.charCodeAt(i) - 48;
      if (d < 0 || d > 9) return NaN;
      v = v * 10 + d;
    }
    return v;
  };
  const value = new Date(n(0, 4), n(5, 7) - 1, n(8, 10), n(11, 13), n(14, 16), n(17, 19), n(20, 23)).getTime();
  return Number.isNaN(value) || n(0, 4) < 100 ? undefined : value;
}

export function timeValue(text: string): number {
  const cached = timeCache.get(text);
  if (cached !== undefined) return cached;
  if (timeCache.size > 50000) timeCache.clear();
  const written = writtenTimeValue(text);
  if (written !== undefined) {
    timeCache.set(text, written);
    return written;
  }
  const m = isoPattern.exec(text);
  let value = NaN;
  if (m) {
    const fraction = m[7] ? Number('0.' + m[7]) * 1000 : 0;
    const [y, mo, d, h, mi, s] = [1, 2, 3, 4, 5, 6].map((i) => Number(m[i] ?? 0));
    if (m[8]) {
      const zone = m[8] === 'Z' ? 0 : zoneMinutes(m[8]);
      value = Date.UTC(y, mo - 1, d, h, mi, s) - zone * 60000 + fraction;
    } else {
      const local = new Date(2000, mo - 1, d, h, mi, s);
      local.setFullYear(y);
      value = local.getTime() + fraction;
    }
  }
  timeCache.set(text, value);
  return value;
}

function zoneMinutes(zone: string): number {
  const sign = zone[0] === '-' ? -1 : 1;
  const digits = zone.slice(1).replace(':', '');
  return sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2) || 0));
}

// ---- ids ----

const idAlphabet = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-';
const idEpochMs = 1459707606518;
let lastSeconds = -1;
let counter = 0;

function randomIdCharacters(count: number): string {
  const bytes = new Uint8Array(count * 2);
  crypto.getRandomValues(bytes);
  let text = '';
  for (let i = 0; i < count; ++i) {
    // 63 usable characters (positions 1..63); rejection keeps the draw uniform.
    let v = ((bytes[2 * i] << 8) | bytes[2 * i + 1]) % 65520;
    text += idAlphabet[1 + (v % 63)];
  }
  return text;
}

const hexLength = (n: number) => Math.max(1, n.toString(16).length);

export function newRecordId(): string {
  const seconds = Math.floor((Date.now() - idEpochMs) / 1000);
  if (seconds === lastSeconds) ++counter;
  else {
    counter = 0;
    lastSeconds = seconds;
  }
  const length = 2 + (counter > 0 ? hexLength(counter) : 0) + hexLength(seconds);
  return randomIdCharacters(length);
}

// ---- conversion ----

function field<T>(m: Json, key: string, type: 'string' | 'boolean' | 'number', fallback: T): T {
  const v = m[key];
  if (v === undefined || v === null) return fallback;
  if (typeof v !== type || (type === 'number' && !Number.isInteger(v)))
    throw new RecordError(`${key}: expected ${type === 'number' ? 'integer' : type}`);
  return v as T;
}

const nullableText = (m: Json, key: string) => field<string | null>(m, key, 'string', null);

function attachmentsOf(m: Json): string[] {
  const v = m.attachments;
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.some((e) => typeof e !== 'string'))
    throw new RecordError('attachments: expected a list of texts');
  return [...v];
}

export function taskFromJson(m: Json): Task {
  const stamp = lazyNow();
  return {
    loaded: field(m, 'loaded', 'boolean', true),
    pid: nullableText(m, 'pid'),
    id: field(m, 'id', 'string', '') || newRecordId(),
    title: field(m, 'title', 'string', ''),
    content: field(m, 'content', 'string', ''),
    attachments: attachmentsOf(m),
    category: field(m, 'category', 'string', inboxCategoryId),
    order: field(m, 'order', 'number', 0),
    onTop: field(m, 'onTop', 'boolean', false),
    done: field(m, 'done', 'boolean', false),
    doneAt: nullableText(m, 'doneAt'),
    createdAt: field(m, 'createdAt', 'string', '') || stamp(),
    updatedAt: field(m, 'updatedAt', 'string', '') || stamp(),
    lazyFields: field(m, 'lazyFields', 'string', ''),
  };
}

export function categoryFromJson(m: Json): Category {
  const stamp = lazyNow();
  return {
    loaded: field(m, 'loaded', 'boolean', true),
    pid: nullableText(m, 'pid'),
    id: field(m, 'id', 'string', '') || newRecordId(),
    name: field(m, 'name', 'string', ''),
    color: field(m, 'color', 'number', defaultCategoryColor),
    order: field(m, 'order', 'number', 0),
    createdAt: field(m, 'createdAt', 'string', '') || stamp(),
    updatedAt: field(m, 'updatedAt', 'string', '') || stamp(),
    lazyFields: field(m, 'lazyFields', 'string', ''),
  };
}

// An appearance this client does not know (a newer peer's) reads as 'system'.
function appearanceOf(m: Json): Appearance {
  const value = field(m, 'appearance', 'string', 'system');
  return (appearances as readonly string[]).includes(value) ? (value as Appearance) : 'system';
}

export function settingFromJson(m: Json): Setting {
  const stamp = lazyNow();
  return {
    loaded: field(m, 'loaded', 'boolean', true),
    id: field(m, 'id', 'string', '') || newRecordId(),
    initialized: field(m, 'initialized', 'boolean', false),
    orderType: field(m, 'orderType', 'string', 'createdAt'),
    groupView: field(m, 'groupView', 'boolean', true),
    detailView: field(m, 'detailView', 'boolean', true),
    appearance: appearanceOf(m),
    serverPort: field(m, 'serverPort', 'number', 7790),
    serverPassword: field(m, 'serverPassword', 'string', ''),
    serverAutoClose: field(m, 'serverAutoClose', 'number', 15),
    ddnsProvider: field(m, 'ddnsProvider', 'string', 'aliyun'),
    ddnsDomain: field(m, 'ddnsDomain', 'string', ''),
    ddnsAccessKey: field(m, 'ddnsAccessKey', 'string', ''),
    ddnsAccessSecret: field(m, 'ddnsAccessSecret', 'string', ''),
    createdAt: field(m, 'createdAt', 'string', '') || stamp(),
    updatedAt: field(m, 'updatedAt', 'string', '') || stamp(),
    lazyFields: field(m, 'lazyFields', 'string', ''),
  };
}

export const fromJson: { [K in Kind]: (m: Json) => AnyRecord } = {
  plenk: taskFromJson,
  category: categoryFromJson,
  setting: settingFromJson,
};

// The records are kept in their JSON form, so writing one is a copy in key order.
export const toJson = (record: AnyRecord): Json => ({ ...record });

export function newTask(fields: Partial<Task> & { title: string }): Task {
  return { ...taskFromJson({}), ...fields };
}

export function newCategory(fields: Partial<Category>): Category {
  return { ...categoryFromJson({}), ...fields };
}

export const builtInCategories: Category[] = [
  { ...categoryFromJson({ id: allCategoryId, name: '全部待办' }) },
  { ...categoryFromJson({ id: doneCategoryId, name: '已完成' }) },
  { ...categoryFromJson({ id: inboxCategoryId, name: '收集箱' }) },
];

// "#rrggbb" of an ARGB colour.
export const cssColor = (argb: number) => '#' + (argb & 0xffffff).toString(16).padStart(6, '0');
