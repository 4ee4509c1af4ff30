// The text lookup shared with the desktop: texts are written in Chinese where they are used and
// mapped through the locale file of the browser's language (assets/locale_<name>.json, the same
// files the desktop reads). A text without an entry stays as written.

const localeFiles = import.meta.glob<Record<string, string>>('../../../assets/locale_*.json', {
  eager: true,
  import: 'default',
});

const byName = new Map<string, Record<string, string>>();
for (const [path, texts] of Object.entries(localeFiles)) {
  const name = /locale_(.+)\.json$/.exec(path)?.[1];
  if (name) byName.set(name, texts);
}

// "zh-CN" tries locale_zh_CN, then locale_zh, as the desktop does with "zh_CN.UTF-8".
export function chooseLocale(names: Iterable<string>, language: string): string | undefined {
  const available = new Set(names);
  const full = language.replace('-', '_').split('.')[0];
  if (available.has(full)) return full;
  const short = full.split('_')[0];
  return available.has(short) ? short : undefined;
}

let table: Record<string, string> = {};
// The language the interface speaks: that of the locale file in use, or 'zh', the texts' own.
export let language = 'zh';

// Speaks the locale file chosen for a browser language ("en-US"); Chinese when none fits.
export function useLanguage(browserLanguage: string): void {
  const chosen = chooseLocale(byName.keys(), browserLanguage);
  table = (chosen && byName.get(chosen)) || {};
  language = chosen ?? 'zh';
}

useLanguage(globalThis.navigator?.language ?? 'zh');

export function t(text: string): string {
  return table[text] ?? text;
}
