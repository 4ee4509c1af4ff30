// The browser client speaks the desktop's texts: every text it passes to the lookup is one the
// desktop passes too, so a locale file that covers the desktop covers the browser.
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

it('uses only texts the desktop uses', () => {
  const desktop = files(join(root, 'app'), /\.(qml|cpp|h|js)$/)
    .map((f) => readFileSync(f, 'utf8'))
    .join('\n');
  const used = new Set<string>();
  for (const file of files(join(root, 'web/src'), /\.tsx?$/)) {
    const source = readFileSync(file, 'utf8');
    for (const m of source.matchAll(/\bt\(\s*(['"])((?:(?!\1).)+)\1\s*\)/g)) used.add(m[2]);
  }
  expect(used.size).toBeGreaterThan(0);
  const missing = [...used].filter((text) => !desktop.includes(`"${text}"`));
  expect(missing).toEqual([]);
});

it.each([
  [['zh'], 'zh-CN', 'zh'],
  [['zh', 'zh_TW'], 'zh-TW', 'zh_TW'],
  [['zh', 'en'], 'en-US', 'en'],
  [['zh'], 'fr-FR', undefined],
])('chooses among %j for %s', (names, language, chosen) => {
  expect(chooseLocale(names, language)).toBe(chosen);
});
