#!/usr/bin/env node
// The interface's texts against the locale files. Texts are written in Chinese where they are
// used and passed to the lookup: TextResources::tr(QStringLiteral("…")) and the local lookup("…")
// helpers in C++ (a bare tr("…") is QObject::tr inside a QObject's member, no lookup), Texts.tr("…") in QML, t('…') in the browser client. This collects every such
// literal text of app/, runner/, server/ and web/src/ and reports, naming file and line:
//   - a text that a locale file (other than locale_zh.json, the language they are written in)
//     has no entry for;
//   - an entry that no code uses any more (stale), in every locale file;
//   - an entry whose placeholders (%1, %2, …) differ from its text's;
//   - a Chinese literal that reaches the screen without passing the lookup.
// Texts that reach the lookup through a table (a list of literals handed to tr later) are
// covered by naming their file in `tables` below: each Chinese literal there is a text.
//
// Usage: node scripts/check-texts.mjs [SOURCE_DIR]          check; exit 1 on any finding
//        node scripts/check-texts.mjs [SOURCE_DIR] --missing LANG
//                                   print the texts locale_LANG.json lacks, as a JSON object to fill
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const args = process.argv.slice(2);
const missingAt = args.indexOf('--missing');
const templateLanguage = missingAt >= 0 ? args.splice(missingAt, 2)[1] : undefined;
const root = args[0] ?? new URL('..', import.meta.url).pathname;

// Files whose Chinese literals are texts handed to the lookup after being collected.
const tables = new Map([
  ['app/domain/seeding.cpp', 'the seeded categories and tasks pass through tr() when made'],
  ['app/domain/built_in_categories.cpp', 'category names are shown through tr()'],
  ['app/ui/server_settings.cpp', 'choices() looks each option name up'],
  ['web/src/core/hub.ts', 'the notices are shown through t() (main.tsx)'],
  ['web/src/core/records.ts', 'built-in category names are shown through t()'],
]);

// Files whose Chinese literals are names, the same in every language, not texts.
const names = new Map([['app/core/app_info.cpp', 'the display name names backup files and the window']]);

const sourceFolders = [
  ['app', /\.(cpp|h|qml|js)$/],
  ['runner', /\.(cpp|h)$/],
  ['server', /\.(cpp|h)$/],
  ['web/src', /\.(ts|tsx)$/],
];

const cjk = /[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff00-\uffef]/;

function files(folder, pattern) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return files(path, pattern);
    return pattern.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

function decode(raw, quote) {
  if (quote === 'R') return raw;
  return raw.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)/g, (_, e) => {
    if (e[0] === 'u' && e.length > 1) return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ''), 16));
    if (e[0] === 'x' && e.length === 3) return String.fromCharCode(parseInt(e.slice(1), 16));
    return { n: '\n', t: '\t', r: '\r', 0: '\0' }[e] ?? e;
  });
}

// The string literals of a C-like source (C++, QML, JavaScript, TypeScript), with the code
// around them stripped of comments and of the literals themselves (each replaced by a quote
// pair), so a literal's neighbours can be matched.
function literals(source) {
  const found = [];
  let code = '';
  let line = 1;
  let i = 0;
  const regexMayStart = () => /(^|[(,=:[!&|?{};+\-*%<>~^]|\breturn|\btypeof|\bcase)\s*$/.test(code.slice(-12));
  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (c === '\n') {
      line++;
      code += c;
      i++;
    } else if (c === '/' && next === '/') {
      while (i < source.length && source[i] !== '\n') i++;
    } else if (c === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? source.length : end + 2;
      line += (source.slice(i, stop).match(/\n/g) ?? []).length;
      i = stop;
    } else if (c === 'R' && next === '"' && !/\w/.test(source[i - 1] ?? '')) {
      const open = source.indexOf('(', i + 2);
      const delimiter = ')' + source.slice(i + 2, open) + '"';
      const end = source.indexOf(delimiter, open);
      const raw = source.slice(open + 1, end);
      found.push({ text: raw, line, quote: 'R', before: code, at: found.length });
      line += (raw.match(/\n/g) ?? []).length;
      code += '""';
      i = end + delimiter.length;
    } else if (c === "'" && /[0-9a-fA-F]/.test(source[i - 1] ?? '') && /[0-9a-fA-F]/.test(next ?? '') &&
               /\b(0x)?[0-9][0-9a-fA-F']*$/.test(source.slice(Math.max(0, i - 20), i))) {
      code += c; // a C++ digit separator: 60'000
      i++;
    } else if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < source.length && source[j] !== c) j += source[j] === '\\' ? 2 : 1;
      const raw = source.slice(i + 1, j);
      found.push({ text: decode(raw, c), line, quote: c, before: code });
      line += (raw.match(/\n/g) ?? []).length;
      code += c + c;
      i = j + 1;
    } else if (c === '/' && regexMayStart()) {
      let j = i + 1;
      let inClass = false;
      while (j < source.length && source[j] !== '\n' && (inClass || source[j] !== '/')) {
        if (source[j] === '\\') j++;
        else if (source[j] === '[') inClass = true;
        else if (source[j] === ']') inClass = false;
        j++;
      }
      code += '/ /';
      i = j + 1;
    } else {
      code += c;
      i++;
    }
  }
  // What follows each literal in the stripped code.
  for (const literal of found) {
    const offset = literal.before.length;
    literal.after = code.slice(offset + 2, offset + 40);
  }
  // Literals side by side are one text in C++ ("a" "b" is "ab").
  const merged = [];
  for (const literal of found) {
    const previous = merged[merged.length - 1];
    const end = previous && previous.before.length + 2;
    if (previous && /^\s*$/.test(code.slice(end, literal.before.length)) && /^\s/.test(code.slice(end, end + 1))) {
      previous.text += literal.text;
      previous.after = literal.after;
    } else {
      merged.push(literal);
    }
  }
  return merged;
}

// A literal that is the whole argument of a lookup call.
const lookupBefore = /(?:\bTextResources::tr|\bTexts\.tr|\blookup|(?<![\w.])t)\(\s*(?:QStringLiteral\(\s*|QString::fromUtf8\(\s*|u8?)?$/;
function isLookupArgument(literal) {
  const m = lookupBefore.exec(literal.before.slice(-60));
  if (!m) return false;
  const wrapped = /(QStringLiteral|fromUtf8)\(\s*$/.test(m[0]);
  return (wrapped ? /^\s*\)\s*\)/ : /^\s*\)/).test(literal.after);
}

const used = new Map(); // text -> first place it is used
const problems = [];
for (const [folder, pattern] of sourceFolders) {
  for (const path of files(join(root, folder), pattern)) {
    const name = relative(root, path);
    for (const literal of literals(readFileSync(path, 'utf8'))) {
      const place = `${name}:${literal.line}`;
      if (isLookupArgument(literal) || (tables.has(name) && cjk.test(literal.text))) {
        if (!used.has(literal.text)) used.set(literal.text, place);
      } else if (cjk.test(literal.text) && !names.has(name)) {
        problems.push(`${place}: "${literal.text}" is shown without passing the text lookup`);
      }
    }
  }
}

const placeholders = (text) => [...text.matchAll(/%\d+/g)].map((m) => m[0]).sort().join(' ');
const assetFolder = join(root, 'assets');
const localeFiles = readdirSync(assetFolder).filter((f) => /^locale_.+\.json$/.test(f));
for (const file of localeFiles) {
  const language = /^locale_(.+)\.json$/.exec(file)[1];
  const entries = JSON.parse(readFileSync(join(assetFolder, file), 'utf8'));
  if (templateLanguage === language) {
    const missing = Object.fromEntries([...used.keys()].filter((t) => !(t in entries)).map((t) => [t, '']));
    console.log(JSON.stringify(missing, null, 2));
    process.exit(0);
  }
  for (const [text, translation] of Object.entries(entries)) {
    if (!used.has(text)) problems.push(`assets/${file}: "${text}" is used nowhere (stale entry)`);
    else if (typeof translation !== 'string' || translation === '')
      problems.push(`assets/${file}: "${text}" has an empty entry`);
    else if (placeholders(translation) !== placeholders(text))
      problems.push(`assets/${file}: "${text}" -> "${translation}" changes the placeholders`);
  }
  // The texts are written in Chinese: locale_zh.json need not name them.
  if (language === 'zh') continue;
  for (const [text, place] of used) {
    if (!(text in entries)) problems.push(`${place}: "${text}" has no entry in assets/${file}`);
  }
}
if (templateLanguage !== undefined) {
  console.log(JSON.stringify(Object.fromEntries([...used.keys()].map((t) => [t, ''])), null, 2));
  process.exit(0);
}

if (used.size === 0) problems.push('no text passed to the lookup was found: is the source folder right?');
for (const problem of problems) console.log(problem);
console.log(`${used.size} texts, ${localeFiles.length} locale files, ${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
