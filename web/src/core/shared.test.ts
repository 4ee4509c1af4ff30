// The cases the desktop's suite reads too: both sides must encrypt, derive codes and order
// tasks identically, or a browser and a desktop would disagree on the same data.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { WireCipher, authCodeOf, deriveKeyText } from './cipher';
import { categoryCounts, displayList, paneCategories } from './ordering';
import { categoryFromJson, taskFromJson } from './records';

const shared = JSON.parse(readFileSync(new URL('../../../tests/fixtures/shared_cases.json', import.meta.url), 'utf8'));

describe('wire cipher', () => {
  it.each(shared.wireCipher.cases)('$keyText: $plain', ({ keyText, plain, cipher }) => {
    const wire = new WireCipher(keyText, shared.wireCipher.ivText);
    expect(wire.encrypt(plain)).toBe(cipher);
    expect(wire.decrypt(cipher)).toBe(plain);
  });

  it.each(shared.keyTexts)('key text $keyText', ({ keyText, derived }) => {
    expect(deriveKeyText(keyText)).toBe(derived);
  });

  it('refuses another key, broken Base64 and a non-ASCII key text', () => {
    const [first] = shared.wireCipher.cases;
    const other = new WireCipher('http://192.168.1.6:7790');
    let answer: string | undefined;
    try {
      answer = other.decrypt(first.cipher);
    } catch {
      answer = undefined;
    }
    expect(answer).not.toBe(first.plain);
    expect(() => other.decrypt('not base64!')).toThrow();
    expect(() => other.decrypt('')).toThrow();
    expect(() => new WireCipher('http://例子.cn:7790')).toThrow();
  });

  it('pads a block-sized text with a whole block', () => {
    const wire = new WireCipher('k');
    expect(wire.encrypt('x'.repeat(15))).toHaveLength(24);
    expect(wire.encrypt('x'.repeat(16))).toHaveLength(44);
  });
});

it.each(shared.authCodes)('login code of "$password"', ({ password, code }) => {
  expect(authCodeOf(password)).toBe(code);
});

describe('display list', () => {
  it.each(shared.displayLists)('$name', ({ tasks, categories, setting, lists, counts }) => {
    const taskList = tasks.map(taskFromJson);
    const pane = paneCategories(categories.map(categoryFromJson));
    for (const [categoryId, expected] of Object.entries(lists))
      expect(displayList(taskList, pane, categoryId, setting).map((e) => e.map((t) => t.id))).toEqual(expected);
    const got = categoryCounts(taskList, pane);
    for (const [categoryId, n] of Object.entries(counts)) expect(got.get(categoryId)).toBe(n);
  });
});
