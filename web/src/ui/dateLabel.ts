// The date labels of the desktop: "今天 HH:mm", "昨天 HH:mm", "M月dd日" or "yyyy年M月dd日" (with
// " HH:mm" on the task page), by comparing the time strictly after today's midnight, 24 hours
// before it and 1 January 00:00 of this year. The pattern goes through the text table ("'Today'
// HH:mm", "MMM d, yyyy" in English), then its letters y, M, MMM, d, H and m are filled in as in
// CLDR patterns.
import { t } from '../core/texts';
import { timeValue } from '../core/records';

export type DateLabelForm = 'list' | 'detail';

const pad = (n: number, width: number) => String(n).padStart(width, '0');
// "MMM", as Qt's C locale names the months on the desktop.
const shortMonths = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function applyPattern(pattern: string, date: Date): string {
  const fields: Record<string, number> = {
    y: date.getFullYear(),
    M: date.getMonth() + 1,
    d: date.getDate(),
    H: date.getHours(),
    m: date.getMinutes(),
  };
  // Quoted parts are literal text, '' is a quote.
  return pattern.replace(/'([^']*)'|([yMdHm])\2*/g, (run, quoted: string | undefined, letter: string | undefined) => {
    if (letter === undefined) return quoted === '' ? "'" : (quoted ?? '');
    const value = fields[letter];
    if (letter === 'y' && run.length === 2) return pad(value % 100, 2);
    if (letter === 'M' && run.length === 3) return shortMonths[value - 1];
    return pad(value, run.length);
  });
}

export function formatRelativeDate(iso: string, form: DateLabelForm, now = new Date()): string {
  const ms = timeValue(iso);
  if (Number.isNaN(ms)) return '';
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const yesterday = today - 24 * 60 * 60 * 1000;
  const yearStart = new Date(now.getFullYear(), 0, 1).getTime();
  const list = form === 'list';
  let pattern: string;
  if (ms > today) pattern = t('今天 HH:mm');
  else if (ms > yesterday) pattern = t('昨天 HH:mm');
  else if (ms > yearStart) pattern = list ? t('M月dd日') : t('M月dd日 HH:mm');
  else pattern = list ? t('yyyy年M月dd日') : t('yyyy年M月dd日 HH:mm');
  return applyPattern(pattern, new Date(Math.floor(ms)));
}

// The text before its first line break (\r\n, \r, \n, U+2028 or U+2029).
export function firstLine(text: string): string {
  const at = text.search(/[\r\n\u2028\u2029]/);
  return at < 0 ? text : text.slice(0, at);
}

// Milliseconds until the next local midnight (labels name the day, so they change then).
export function msToMidnight(now = new Date()): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return next.getTime() - now.getTime();
}
