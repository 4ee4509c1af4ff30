// The tasks in the common forms the desktop and plenk-server write (app/data/task_calendar.cpp):
// an iCalendar file (RFC 5545, one VTODO per task) that the desktop and `plenk-server --import`
// read back without loss, and a Markdown checklist to read. The same properties in the same
// order: what other programs read (UID, SUMMARY, DESCRIPTION, CREATED, LAST-MODIFIED, STATUS,
// COMPLETED, RELATED-TO, CATEGORIES, ATTACH), and plenk's own fields and exact times in
// X-PLENK-* properties.
import { type Category, type Task, inboxCategoryId, timeValue } from './records';

const encoder = new TextEncoder();
const fullWidthComma = String.fromCodePoint(0xff0c);

// [RFC 5545] 3.1: lines of at most 75 octets; a longer one goes on after CRLF and one space.
// A character is never cut: the fold comes before the UTF-8 sequence that would not fit.
export function foldLine(line: string): string {
  const parts: string[] = [];
  let current = '';
  let octets = 0;
  for (const char of line) {
    const size = encoder.encode(char).length;
    if (octets + size > 75) {
      parts.push(current);
      current = ' ';
      octets = 1;
    }
    current += char;
    octets += size;
  }
  parts.push(current);
  return parts.join('\r\n');
}

// [RFC 5545] 3.3.11: TEXT values escape the backslash, the semicolon, the comma and line breaks.
export function escapeText(text: string): string {
  return text.replace(/\r\n|[\\;,\n\r]/g, (c) => (c === '\\' ? '\\\\' : c === ';' ? '\\;' : c === ',' ? '\\,' : '\\n'));
}

// [RFC 5545] 3.2 with [RFC 6868]: a parameter value in quotes when it holds ";", ":" or ",";
// "^", line breaks and the double quote written as ^^, ^n and ^'.
function parameterValue(value: string): string {
  const encoded = value.replace(/\r\n|[\^\n\r"]/g, (c) => (c === '^' ? '^^' : c === '"' ? "^'" : '^n'));
  return /[;:,]/.test(encoded) ? `"${encoded}"` : encoded;
}

const pad = (n: number) => String(n).padStart(2, '0');

// [RFC 5545] 3.3.5: a moment as a UTC DATE-TIME in whole seconds ("20240501T013015Z").
function utcOf(d: Date): string {
  return (
    `${String(d.getUTCFullYear()).padStart(4, '0')}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}` +
    `T${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}Z`
  );
}

// A record's time (local, as records keep it) in UTC; nothing for a text that is no time.
function utcTime(text: string): string | undefined {
  const ms = timeValue(text);
  return Number.isNaN(ms) ? undefined : utcOf(new Date(Math.floor(ms / 1000) * 1000));
}

function base64Utf8(text: string): string {
  let binary = '';
  for (const byte of encoder.encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// The percent-encoding of QUrl::toPercentEncoding: every octet but A-Z a-z 0-9 - . _ ~.
const percentEncoded = (text: string) =>
  encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());

function todoLines(task: Task, categories: Map<string, Category>, stamp: string): string[] {
  const lines = ['BEGIN:VTODO', `UID:${escapeText(task.id)}`, `DTSTAMP:${stamp}`, `SUMMARY:${escapeText(task.title)}`];
  if (task.content) lines.push(`DESCRIPTION:${escapeText(task.content)}`);
  const created = utcTime(task.createdAt);
  const updated = utcTime(task.updatedAt);
  if (created) lines.push(`CREATED:${created}`);
  if (updated) lines.push(`LAST-MODIFIED:${updated}`);
  lines.push(`STATUS:${task.done ? 'COMPLETED' : 'NEEDS-ACTION'}`);
  const completed = task.done && task.doneAt ? utcTime(task.doneAt) : undefined;
  if (completed) lines.push(`COMPLETED:${completed}`);
  if (task.pid) lines.push(`RELATED-TO;RELTYPE=PARENT:${escapeText(task.pid)}`);
  const category = categories.get(task.category);
  if (category) {
    // A comma would make other programs read two categories: the full-width one keeps the
    // name whole (plenk reads the exact name from the category's definition).
    lines.push(`CATEGORIES:${escapeText(category.name.replaceAll(',', fullWidthComma))}`);
    lines.push(`X-PLENK-CATEGORY-ID:${category.id}`);
  }
  for (const name of task.attachments)
    lines.push(`ATTACH;X-PLENK-NAME=${parameterValue(name)}:plenk-attachment:${percentEncoded(name)}`);
  lines.push(`X-PLENK-CREATED:${task.createdAt}`, `X-PLENK-UPDATED:${task.updatedAt}`);
  if (task.doneAt) lines.push(`X-PLENK-DONE-AT:${task.doneAt}`);
  lines.push(`X-PLENK-ORDER:${task.order}`);
  if (task.onTop) lines.push('X-PLENK-PINNED:TRUE');
  lines.push('END:VTODO');
  return lines;
}

// Every task as one VCALENDAR; `categories` are the user's categories (those the tasks name and
// any others to keep), written as X-PLENK-CATEGORY definitions: each record's JSON in Base64.
export function toICalendar(tasks: readonly Task[], categories: readonly Category[], now = new Date()): string {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Orvane//plenk//ZH'];
  const byId = new Map<string, Category>();
  for (const category of categories) {
    byId.set(category.id, category);
    lines.push(`X-PLENK-CATEGORY:${base64Utf8(JSON.stringify(category))}`);
  }
  const stamp = utcOf(now);
  for (const task of tasks) lines.push(...todoLines(task, byId, stamp));
  lines.push('END:VCALENDAR');
  return lines.map(foldLine).join('\r\n') + '\r\n';
}

// A checklist for people: one heading per category (the inbox first, then the categories by
// their order), "- [ ] title" or "- [x] title", sub-tasks indented two spaces under their parent.
// `inboxName` is the inbox's heading in the interface's language.
export function toMarkdown(tasks: readonly Task[], categories: readonly Category[], inboxName: string): string {
  const children = new Map<string, Task[]>();
  for (const task of tasks) {
    const key = task.pid ?? '';
    const list = children.get(key);
    if (list) list.push(task);
    else children.set(key, [task]);
  }
  for (const list of children.values())
    list.sort((a, b) => a.order - b.order || timeValue(a.createdAt) - timeValue(b.createdAt));
  const oneLine = (text: string) => text.replaceAll('\n', ' ').trim();
  const out: string[] = [];
  const write = (task: Task, depth: number) => {
    out.push(`${'  '.repeat(depth)}- [${task.done ? 'x' : ' '}] ${oneLine(task.title)}\n`);
    for (const child of children.get(task.id) ?? []) write(child, depth + 1);
  };
  const known = new Set([inboxCategoryId, ...categories.map((c) => c.id)]);
  const sections = [
    { id: inboxCategoryId, name: inboxName },
    ...[...categories].sort((a, b) => a.order - b.order),
  ];
  for (const section of sections) {
    const top = (children.get('') ?? []).filter(
      (task) => task.category === section.id || (section.id === inboxCategoryId && !known.has(task.category)),
    );
    if (top.length === 0) continue;
    out.push(`## ${oneLine(section.name)}\n\n`);
    for (const task of top) write(task, 0);
    out.push('\n');
  }
  return out.join('');
}
