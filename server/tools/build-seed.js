#!/usr/bin/env node
// Turns the hand-written word list (seed/src/words.txt) into seed/words.json.
// Phonetic transcriptions come from espeak-ng when it is installed; the result is
// committed, so the server itself never needs espeak-ng.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const root = path.join(__dirname, '..');
const src = fs.readFileSync(path.join(root, 'seed', 'src', 'words.txt'), 'utf8');

function ipa(voice, spell) {
  try {
    const out = execFileSync('espeak-ng', ['-q', '--ipa', '-v', voice, spell], { encoding: 'utf8' });
    return out.trim().replace(/\s+/g, ' ');
  } catch {
    return null;
  }
}

const words = [];
const seen = new Set();
for (const raw of src.split('\n')) {
  const line = raw.trim();
  if (!line || line.startsWith('#')) continue;
  const [spell, meanings, english, chinese] = line.split('|');
  if (!spell || !meanings || !english || !chinese) throw new Error(`bad line: ${line}`);
  if (seen.has(spell)) throw new Error(`duplicate spelling: ${spell}`);
  seen.add(spell);
  const parsed = meanings.split(' / ').map((m) => {
    const sp = m.indexOf(' ');
    return { ciXing: m.slice(0, sp), meaning: m.slice(sp + 1) };
  });
  const brit = ipa('en-gb', spell);
  const amer = ipa('en-us', spell);
  words.push({
    spell,
    britishPronounce: brit,
    americaPronounce: amer,
    meanings: parsed,
    sentence: { english, chinese },
  });
}
fs.writeFileSync(path.join(root, 'seed', 'words.json'), JSON.stringify(words, null, 0).replace(/},{"spell"/g, '},\n{"spell"') + '\n');
console.log(`wrote ${words.length} words`);
