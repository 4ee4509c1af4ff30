// The colours of the browser client: one table of tokens per appearance, set on the page as CSS
// custom properties (--page, --text-muted, …) that styles.css reads; nothing else in the client
// names a colour. The appearance is the settings record's "appearance" ("system" follows the
// browser's prefers-color-scheme, live). A category's colour keeps its hue in both appearances;
// categoryLook derives the shades a screen draws with it.
import { categoryPalette, defaultCategoryColor, type Appearance } from '../core/records';
import { contrast, fromArgb, fromHsl, over, parseColor, toHex, toHsl, type Rgba } from './color';
import { createStore, useStore } from './store';

export type Shade = 'light' | 'dark';

const light = {
  page: '#f5f5f5',
  card: '#ffffff',
  pane: '#dedede',
  subtle: '#ebebeb',
  doneCard: '#eeeeee',
  divider: '#e6e6e6',
  text: '#1a1a1a',
  textSecondary: '#4d4d4d',
  textMuted: '#616161',
  icon: '#666666',
  control: '#6b6b6b',
  primary: '#6576e7',
  primaryText: '#3d4cc2',
  primaryFill: '#4f5fd6',
  onPrimary: '#ffffff',
  primarySoft: 'rgba(101, 118, 231, 0.15)',
  primaryFaint: 'rgba(101, 118, 231, 0.12)',
  primaryHover: 'rgba(101, 118, 231, 0.08)',
  primaryRing: '#4f5fd6',
  primaryTrack: 'rgba(101, 118, 231, 0.25)',
  focus: '#4f5fd6',
  danger: '#d12f35',
  hover: 'rgba(0, 0, 0, 0.05)',
  pressed: 'rgba(0, 0, 0, 0.1)',
  actionPin: '#4f5fd6',
  actionMove: '#b05e00',
  actionDelete: '#c8272d',
  onAction: '#ffffff',
  checkFill: 'rgba(255, 255, 255, 0.6)',
  switchKnob: '#ffffff',
  toast: 'rgba(26, 26, 26, 0.9)',
  onToast: '#ffffff',
  toastAction: '#aab4ff',
  toastHover: 'rgba(255, 255, 255, 0.1)',
  barrier: 'rgba(0, 0, 0, 0.12)',
  shadowNear: 'rgba(0, 0, 0, 0.06)',
  shadowFar: 'rgba(0, 0, 0, 0.08)',
  // The empty-state picture's own colours (docs/images/empty_state.svg), by part.
  artDisc: '#eef0fc',
  artShadow: '#dadff7',
  artBack: '#c9cff3',
  artCard: '#ffffff',
  artLine: '#d5d9ee',
  artLineFaint: '#e4e7f4',
  artRing: '#b8bfea',
};

export type Token = keyof typeof light;
export type Tokens = Record<Token, string>;

const dark: Tokens = {
  page: '#141416',
  card: '#222226',
  pane: '#0c0c0e',
  subtle: '#313136',
  doneCard: '#1b1b1e',
  divider: '#303035',
  text: '#ececec',
  textSecondary: '#cccccc',
  textMuted: '#b0b0b0',
  icon: '#ababab',
  control: '#a3a3a9',
  primary: '#7b8af0',
  primaryText: '#a9b3ff',
  primaryFill: '#4f5fd6',
  onPrimary: '#ffffff',
  primarySoft: 'rgba(123, 138, 240, 0.26)',
  primaryFaint: 'rgba(123, 138, 240, 0.16)',
  primaryHover: 'rgba(123, 138, 240, 0.12)',
  primaryRing: 'rgba(169, 179, 255, 0.75)',
  primaryTrack: 'rgba(123, 138, 240, 0.3)',
  focus: '#a9b3ff',
  danger: '#ff8589',
  hover: 'rgba(255, 255, 255, 0.06)',
  pressed: 'rgba(255, 255, 255, 0.12)',
  actionPin: '#4f5fd6',
  actionMove: '#b05e00',
  actionDelete: '#c8272d',
  onAction: '#ffffff',
  checkFill: 'rgba(0, 0, 0, 0.2)',
  switchKnob: '#ffffff',
  toast: 'rgba(238, 238, 240, 0.95)',
  onToast: '#1a1a1a',
  toastAction: '#3445c0',
  toastHover: 'rgba(0, 0, 0, 0.08)',
  barrier: 'rgba(0, 0, 0, 0.55)',
  shadowNear: 'rgba(0, 0, 0, 0.3)',
  shadowFar: 'rgba(0, 0, 0, 0.4)',
  artDisc: '#23263a',
  artShadow: '#1b1d2c',
  artBack: '#3a4070',
  artCard: '#2c2e3a',
  artLine: '#4a4f70',
  artLineFaint: '#3b3f5a',
  artRing: '#5c649e',
};

export const themes: Record<Shade, Tokens> = { light, dark };

export const cssName = (token: Token) => '--' + token.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());

// ---- category colours ----

// A category colour as it is drawn in an appearance: itself on light; on dark the same hue,
// a little less saturated, at a lightness that stands out from the dark cards.
export function categoryShade(argb: number, shade: Shade): Rgba {
  const colour = fromArgb(argb);
  if (shade === 'light') return colour;
  const { h, s, l } = toHsl(colour);
  return fromHsl({ h, s: Math.min(s, 0.7), l: Math.max(0.6, Math.min(l + 0.12, 0.72)) });
}

export interface CategoryLook {
  // The row card of a task of the category: its colour at 30 % over the card.
  tint: string;
  // The dot of the category beside its name.
  mark: string;
  // Progress rings on its rows and sub-tasks: moved in lightness until they stand out at 3:1
  // from the tint and from a plain card.
  ring: string;
}

export const rowTintAlpha = 0.3;

export function categoryLook(argb: number | undefined, shade: Shade): CategoryLook {
  const tokens = themes[shade];
  const card = parseColor(tokens.card);
  if (argb === undefined) return { tint: tokens.card, mark: tokens.icon, ring: tokens.icon };
  const colour = categoryShade(argb, shade);
  const tint = over(colour, card, rowTintAlpha);
  if (argb >>> 0 === defaultCategoryColor) return { tint: toHex(tint), mark: tokens.icon, ring: tokens.icon };
  const hsl = toHsl(colour);
  const step = shade === 'light' ? -0.02 : 0.02;
  let ring = colour;
  while ((contrast(ring, tint) < 3 || contrast(ring, card) < 3) && hsl.l > 0 && hsl.l < 1) {
    hsl.l = Math.max(0, Math.min(1, hsl.l + step));
    ring = fromHsl(hsl);
  }
  return { tint: toHex(tint), mark: toHex(colour), ring: toHex(ring) };
}

// Every colour a user can give a category.
export const categoryColors = [defaultCategoryColor, ...categoryPalette];

// ---- the appearance in force ----

export const darkQuery = '(prefers-color-scheme: dark)';
const rememberedKey = 'plenk.appearance';

export const shadeOf = (appearance: Appearance, systemDark: boolean): Shade =>
  appearance === 'dark' || (appearance === 'system' && systemDark) ? 'dark' : 'light';

const current = createStore<Shade>('light');

export const useShade = () => useStore(current);

// Sets the tokens of `shade` on the page (and the browser's own colours: scroll bars, form
// controls, the phone's bar). The appearance is remembered on this device, so the login page
// and the first load before the settings arrive show it too.
export function applyAppearance(appearance: Appearance, systemDark: boolean) {
  const shade = shadeOf(appearance, systemDark);
  const root = document.documentElement;
  for (const [token, value] of Object.entries(themes[shade])) root.style.setProperty(cssName(token as Token), value);
  root.style.colorScheme = shade;
  document.querySelector('meta[name="theme-color"]')?.setAttribute('content', themes[shade].page);
  try {
    localStorage.setItem(rememberedKey, appearance);
  } catch {
    // a browser without storage starts from the system's choice
  }
  if (current.get() !== shade) current.set(shade);
}

export function rememberedAppearance(): Appearance {
  try {
    const stored = localStorage.getItem(rememberedKey);
    if (stored === 'light' || stored === 'dark') return stored;
  } catch {
    // no storage: the system's choice
  }
  return 'system';
}
