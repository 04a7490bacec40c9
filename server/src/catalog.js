'use strict';
// The shared dictionary as built from the seed files: words, meanings, books, groups,
// levels, pictures and duel halls. Everything here is fixed for a run; what users can
// change (sentence votes and deletions, uploaded pictures) lives in the store and
// starts from the initial rows built here.
const path = require('node:path');
const fs = require('node:fs');
const { md5Hex, levenshtein } = require('./util');
const { addGeneratedBook } = require('./bigbook');

const SYSTEM_USER_ID = '15118';
const GENERAL_DICT_ID = '0';
const RAW_DICT_NAME = '生词本';

function sentenceDigest(english) {
  return md5Hex(String(english).trim());
}

function wordIdOf(spell) {
  return `w_${spell.replace(/[^a-z0-9]+/gi, '_').toLowerCase()}`;
}

function loadSeed(seedDir) {
  const read = (f) => JSON.parse(fs.readFileSync(path.join(seedDir, f), 'utf8'));
  return { words: read('words.json'), catalog: read('catalog.json') };
}

function buildCatalog(seedDir = path.join(__dirname, '..', 'seed')) {
  const { words: wordSrc, catalog: cat } = loadSeed(seedDir);
  const t0 = Date.parse(cat.seedTime);

  const words = [];
  const wordById = new Map();
  const wordBySpell = new Map();
  wordSrc.forEach((w, i) => {
    const row = {
      id: wordIdOf(w.spell),
      americaPronounce: w.americaPronounce,
      britishPronounce: w.britishPronounce,
      groupInfo: null,
      longDesc: null,
      popularity: i + 1,
      pronounce: w.britishPronounce,
      shortDesc: w.meanings.map((m) => `${m.ciXing} ${m.meaning}`).join('；'),
      spell: w.spell,
      createTime: t0,
      updateTime: null,
    };
    words.push(row);
    wordById.set(row.id, row);
    wordBySpell.set(w.spell.toLowerCase(), row);
  });

  // Word books. The general dictionary holds every word; the other system books take a
  // selection. Each system book (not the general one) also carries a meaning of its
  // own for its words, so book meanings and general meanings both occur.
  const dicts = [];
  const dictWordsByDict = new Map();
  for (const d of cat.dicts) {
    let spells;
    if (d.words === 'all') spells = wordSrc.map((w) => w.spell);
    else if (d.words === 'every-second') spells = wordSrc.filter((_, i) => i % 2 === 0).map((w) => w.spell);
    else spells = d.words;
    const links = spells.map((s, i) => ({ dictId: d.id, wordId: wordIdOf(s), seq: i + 1, createTime: t0, updateTime: null }));
    dictWordsByDict.set(d.id, links);
    dicts.push({
      id: d.id,
      isReady: true,
      isShared: true,
      name: d.name,
      wordCount: links.length,
      ownerId: SYSTEM_USER_ID,
      visible: d.visible !== false,
      createTime: t0,
      updateTime: null,
      bookMeanings: !!d.bookMeanings,
    });
  }
  const dictById = new Map(dicts.map((d) => [d.id, d]));

  const meaningItems = [];
  const meaningsByWord = new Map();
  const addMeaning = (m) => {
    meaningItems.push(m);
    if (!meaningsByWord.has(m.wordId)) meaningsByWord.set(m.wordId, []);
    meaningsByWord.get(m.wordId).push(m);
  };
  wordSrc.forEach((w) => {
    const wordId = wordIdOf(w.spell);
    w.meanings.forEach((m, j) => {
      addMeaning({ id: `m0_${wordId}_${j}`, wordId, dictId: GENERAL_DICT_ID, ciXing: m.ciXing, meaning: m.meaning, popularity: 10 + j, createTime: t0, updateTime: null });
    });
  });
  for (const d of dicts) {
    if (!d.bookMeanings) continue;
    for (const link of dictWordsByDict.get(d.id)) {
      const first = meaningsByWord.get(link.wordId)[0];
      addMeaning({ id: `m_${d.id}_${link.wordId}`, wordId: link.wordId, dictId: d.id, ciXing: first.ciXing, meaning: first.meaning, popularity: 1, createTime: t0, updateTime: null });
    }
  }
  const meaningById = new Map(meaningItems.map((m) => [m.id, m]));

  // One example sentence per word, on the word's first general meaning.
  const sentences = wordSrc.map((w) => {
    const wordId = wordIdOf(w.spell);
    const first = meaningsByWord.get(wordId)[0];
    return {
      id: `s_${wordId}`,
      english: w.sentence.english,
      chinese: w.sentence.chinese,
      englishDigest: sentenceDigest(w.sentence.english),
      theType: 'sys',
      handCount: 0,
      footCount: 0,
      authorId: SYSTEM_USER_ID,
      meaningItemId: first.id,
      wordMeaning: first.meaning,
      createTime: t0,
      updateTime: null,
    };
  });

  const images = [];
  const shortDescs = [];
  for (const p of cat.pictures) {
    const wordId = wordIdOf(p.spell);
    images.push({ id: `img_${wordId}`, imageFile: p.file, foot: 0, hand: 0, authorId: SYSTEM_USER_ID, wordId, createTime: t0, updateTime: null });
    shortDescs.push({ id: `sd_${wordId}`, wordId, content: p.desc, hand: 0, foot: 0, author: SYSTEM_USER_ID, createTime: t0, updateTime: null });
  }

  const synonymsByMeaning = new Map();
  for (const [from, to] of cat.synonyms) {
    const target = wordBySpell.get(to);
    const source = wordBySpell.get(from);
    if (!target || !source) continue;
    const item = meaningsByWord.get(source.id)[0];
    if (!synonymsByMeaning.has(item.id)) synonymsByMeaning.set(item.id, []);
    synonymsByMeaning.get(item.id).push({ meaningItemId: item.id, wordId: target.id, spell: target.spell, createTime: t0, updateTime: null });
  }

  // Similar words: close in spelling (edit distance 1 or 2), at most three per word.
  const similarByWord = new Map();
  for (const a of words) {
    if (a.spell.length < 3) continue;
    const cands = [];
    for (const b of words) {
      if (a === b || Math.abs(a.spell.length - b.spell.length) > 2) continue;
      const d = levenshtein(a.spell, b.spell);
      if (d > 0 && d <= 2) cands.push({ wordId: a.id, similarWordId: b.id, similarWordSpell: b.spell, distance: d });
    }
    cands.sort((x, y) => x.distance - y.distance || x.similarWordSpell.localeCompare(y.similarWordSpell));
    if (cands.length) similarByWord.set(a.id, cands.slice(0, 3));
  }

  const tenseTypes = ['PAST', 'PAST_PARTICIPLE', 'PRESENT_PARTICIPLE', 'THIRD_PERSON'];
  const verbTensesByWord = new Map();
  for (const [spell, forms] of Object.entries(cat.verbTenses)) {
    const w = wordBySpell.get(spell);
    if (!w) continue;
    verbTensesByWord.set(w.id, forms.map((f, i) => ({ id: `vt_${w.id}_${i}`, tenseType: tenseTypes[i], tensedSpell: f, wordId: w.id, createTime: t0, updateTime: null })));
  }

  const catalog = {
    seedTime: t0,
    systemUser: cat.systemUser,
    levels: cat.levels,
    dictGroups: cat.dictGroups,
    groupAndDictLinks: cat.groupAndDictLinks,
    dicts,
    dictById,
    dictWordsByDict,
    words,
    wordById,
    wordBySpell,
    meaningItems,
    meaningById,
    meaningsByWord,
    initialSentences: sentences,
    initialImages: images,
    shortDescs,
    synonymsByMeaning,
    similarByWord,
    verbTensesByWord,
    hallGroups: cat.hallGroups,
    otherUsers: cat.otherUsers,
    demoUser: cat.demoUser,
    adviceReply: cat.adviceReply,
  };
  addGeneratedBook(catalog, { wordIdOf, ownerId: SYSTEM_USER_ID });
  return catalog;
}

module.exports = { buildCatalog, sentenceDigest, wordIdOf, SYSTEM_USER_ID, GENERAL_DICT_ID, RAW_DICT_NAME };
