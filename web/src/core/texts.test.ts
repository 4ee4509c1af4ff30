// The browser client speaks the desktop's texts, and the few of its own (the login's "keep me
// logged in", "log out"): every text it passes to the lookup has its entry in every locale file
// beside the Chinese one, so no page shows a text untranslated.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { chooseLocale } from './texts';

const root = new URL('../../../', import.meta.url).pathname;

function files(folder: string, pattern: RegExp): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return files(path, pattern);
    return pattern.test(name) && !name.endsWith('.test.ts') ? [path] : [];
  });
}

it('uses only texts that every locale file has', () => {
  const used = new Set<string>();
  for (const file of files(join(root, 'web/src'), /\.tsx?$/)) {
    const source = readFileSync(file, 'utf8');
    for (const m of source.matchAll(/\bt\(\s*(['"])((?:(?!\1).)+)\1\s*\)/g)) used.add(m[2]);
  }
  expect(used.size).toBeGreaterThan(0);
  const locales = readdirSync(join(root, 'assets')).filter((name) => /^locale_.+\.json$/.test(name) && name !== 'locale_zh.json');
  expect(locales.length).toBeGreaterThan(0);
  for (const name of locales) {
    const entries = JSON.parse(readFileSync(join(root, 'assets', name), 'utf8')) as Record<string, string>;
    const missing = [...used].filter((text) => !(text in entries));
    expect(missing, name).toEqual([]);
  }
});

it.each([
  [['zh'], 'zh-CN', 'zh'],
  [['zh', 'zh_TW'], 'zh-TW', 'zh_TW'],
  [['zh', 'en'], 'en-US', 'en'],
  [['zh'], 'fr-FR', undefined],
])('chooses among %j for %s', (names, language, chosen) => {
  expect(chooseLocale(names, language)).toBe(chosen);
});
