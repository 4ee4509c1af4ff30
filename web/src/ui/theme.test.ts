// The contrast of every foreground the screens draw on every background it is drawn on, in
// both appearances, worked out from the theme's tokens (WCAG 2 ratio: 4.5:1 for text, 3:1 for
// icons, control borders and focus rings), the category tints included. And the guard that
// keeps it true: the styles and the components name no colour of their own.
import { readFileSync, readdirSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { contrast, flatten, parseColor, type Rgba } from './color';
import { settingFromJson } from '../core/records';
import { categoryColors, categoryLook, cssName, shadeOf, themes, type Shade, type Token } from './theme';

// A background: the token layers from the bottom up, or every category's row tint.
type Ground = Token[] | 'tints';

const card: Ground = ['card'];
const page: Ground = ['page'];
const pane: Ground = ['pane'];
const tints: Ground = 'tints';

// [foreground, the backgrounds it is drawn on], with where.
const text: Array<[Token, Ground[], string]> = [
  ['text', [page, card, pane, tints, ['subtle'], ['card', 'primarySoft'], ['card', 'primaryHover'], ['card', 'hover']], 'titles, fields, rows'],
  ['textSecondary', [page, card, tints, ['subtle'], ['card', 'hover']], 'row content and date, pills, cancel, the login tick'],
  ['textMuted', [page, card, pane, ['card', 'primarySoft']], 'dates, counts, section titles, values, placeholders'],
  ['primaryText', [page, card, pane, ['card', 'primaryFaint'], ['card', 'primaryHover'], ['pane', 'primaryFaint']], 'text buttons, "新增", "确定"'],
  ['danger', [card], '"退出登录"'],
  ['onPrimary', [['primaryFill']], '"登录", "上传"'],
  ['onToast', [['page', 'toast']], 'notices'],
  ['toastAction', [['page', 'toast'], ['page', 'toast', 'toastHover']], '"撤销"'],
];

const graphics: Array<[Token, Ground[], string]> = [
  ['icon', [page, card, tints], 'chevrons, handles, field icons'],
  ['textSecondary', [page, card, pane, tints], 'icon buttons, built-in category marks'],
  ['control', [page, card, ['subtle'], ['card', 'primarySoft'], tints], 'check rings, switch track, radio rings, chip and pill borders'],
  ['primary', [card, page], 'switch on, chosen radio, the drop line'],
  ['primaryText', [tints], 'the pin mark, a pressed pin'],
  ['onPrimary', [['primary']], 'the tick of a done task'],
  ['onAction', [['actionPin'], ['actionMove'], ['actionDelete']], 'the slid row actions'],
  ['focus', [page, card, pane, tints, ['subtle']], 'the focus ring'],
  ['primaryRing', [['card'], ['page']], 'a field holding the keyboard'],
];

const shades: Shade[] = ['light', 'dark'];

function grounds(shade: Shade, ground: Ground): Array<[string, Rgba]> {
  const tokens = themes[shade];
  if (ground === 'tints')
    return categoryColors.map((argb) => [`tint ${argb.toString(16)}`, parseColor(categoryLook(argb, shade).tint)]);
  return [[ground.join('+'), flatten(ground.map((t) => parseColor(tokens[t])))]];
}

function failures(pairs: Array<[Token, Ground[], string]>, least: number) {
  const found: string[] = [];
  for (const shade of shades)
    for (const [fg, backgrounds, where] of pairs)
      for (const ground of backgrounds)
        for (const [name, bg] of grounds(shade, ground)) {
          const ratio = contrast(flatten([bg, parseColor(themes[shade][fg])]), bg);
          if (ratio < least) found.push(`${shade}: ${fg} on ${name} (${where}) is ${ratio.toFixed(2)}:1`);
        }
  return found;
}

describe('contrast of the theme', () => {
  it('text reads at 4.5:1 on every background it is drawn on', () => {
    expect(failures(text, 4.5)).toEqual([]);
  });

  it('icons, control borders and focus rings stand out at 3:1', () => {
    expect(failures(graphics, 3)).toEqual([]);
  });

  it('each category keeps its hue and its progress ring stands out from its tint and the card', () => {
    for (const shade of shades) {
      const cardColour = parseColor(themes[shade].card);
      for (const argb of categoryColors) {
        const look = categoryLook(argb, shade);
        const tint = parseColor(look.tint);
        expect(contrast(parseColor(look.ring), tint), `${shade} ring ${argb.toString(16)}`).toBeGreaterThanOrEqual(3);
        expect(contrast(parseColor(look.ring), cardColour), `${shade} ring on card ${argb.toString(16)}`).toBeGreaterThanOrEqual(3);
      }
    }
    // Red stays red on dark, lighter: the hue within a few degrees.
    const red = parseColor(categoryLook(0xfff44336, 'dark').mark);
    expect(red.r).toBeGreaterThan(red.g + 60);
    expect(red.r).toBeGreaterThan(red.b + 60);
  });

  it('both appearances define the same tokens, each a colour', () => {
    expect(Object.keys(themes.dark).sort()).toEqual(Object.keys(themes.light).sort());
    for (const shade of shades) for (const value of Object.values(themes[shade])) expect(() => parseColor(value)).not.toThrow();
  });
});

it.each([
  [{}, false, 'light'],
  [{}, true, 'dark'],
  [{ appearance: 'light' }, true, 'light'],
  [{ appearance: 'dark' }, false, 'dark'],
  // a value of a newer peer follows the system
  [{ appearance: 'sepia' }, true, 'dark'],
])('the settings record %j with a dark system (%s) shows %s', (record, systemDark, shown) => {
  expect(shadeOf(settingFromJson(record).appearance, systemDark)).toBe(shown);
});

describe('colours come from the theme only', () => {
  const styles = readFileSync(new URL('../styles.css', import.meta.url), 'utf8');
  const colourLiteral = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(|\b(?:white|black|red|grey|gray)\b/i;

  it('styles.css names no colour in a declaration, and every token it reads exists', () => {
    const declarations = styles.replace(/\/\*[\s\S]*?\*\//g, '').match(/[\w-]+\s*:[^;{}]*;/g) ?? [];
    const literal = declarations.filter((d) => !/^(white-space|font-family)\s*:/.test(d) && colourLiteral.test(d));
    expect(literal).toEqual([]);
    const defined = new Set([...Object.keys(themes.light).map((t) => cssName(t as Token)), ...(styles.match(/--[\w-]+(?=\s*:)/g) ?? [])]);
    const read = [...styles.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]);
    expect(read.filter((name) => !defined.has(name) && name !== '--tint' && name !== '--swatch')).toEqual([]);
  });

  it('every token that colours text or an icon in styles.css is among the checked pairs', () => {
    const checked = new Set([...text, ...graphics].map(([fg]) => cssName(fg)));
    const used = [...styles.matchAll(/(?:^|[\s;{])color:\s*var\((--[\w-]+)\)/g)].map((m) => m[1]);
    expect([...new Set(used)].filter((name) => !checked.has(name))).toEqual([]);
  });

  it('the components write no colour', () => {
    const folder = new URL('./', import.meta.url);
    const sources = readdirSync(folder).filter((f) => /\.tsx?$/.test(f) && !/\.test\./.test(f) && f !== 'theme.ts' && f !== 'color.ts');
    const found = sources.flatMap((f) =>
      readFileSync(new URL(f, folder), 'utf8')
        .split('\n')
        .filter((line) => !/^\s*\/\//.test(line) && /#[0-9a-f]{6}\b|\brgba?\(/i.test(line))
        .map((line) => `${f}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });
});
