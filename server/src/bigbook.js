'use strict';
// A large generated word book, so that a download shows its progress: common phrases made of
// one seed adjective and one seed noun ("fresh bread", 新鲜的 面包), built at start, never stored.

const BIG_DICT_ID = 'd-phrases';
const BIG_DICT_NAME = '常用短语.dict';
const BIG_DICT_SIZE = 3000;

const firstTerm = (meaning) => String(meaning).split(/[，；,;]/)[0].trim();

function addGeneratedBook(catalog, { wordIdOf, ownerId, size = BIG_DICT_SIZE, groupId = 'g-basic' }) {
  const byKind = (kind) => catalog.words.filter((w) => (catalog.meaningsByWord.get(w.id) || []).some((m) => m.ciXing === kind));
  const adjectives = byKind('adj.');
  const nouns = byKind('n.');
  const meaningOf = (w, kind) => (catalog.meaningsByWord.get(w.id) || []).find((m) => m.ciXing === kind).meaning;
  const t0 = catalog.seedTime;
  const links = [];
  // Walk the pairs diagonally, so consecutive phrases vary in both words.
  for (let k = 0; links.length < size && k < adjectives.length * nouns.length; k += 1) {
    const a = adjectives[k % adjectives.length];
    const n = nouns[(k + Math.floor(k / adjectives.length)) % nouns.length];
    const spell = `${a.spell} ${n.spell}`;
    if (catalog.wordBySpell.has(spell)) continue;
    const meaning = `${firstTerm(meaningOf(a, 'adj.'))}${firstTerm(meaningOf(n, 'n.'))}`;
    const word = {
      id: wordIdOf(spell), americaPronounce: null, britishPronounce: null, groupInfo: null, longDesc: null,
      popularity: 10000 + links.length, pronounce: null, shortDesc: `phr. ${meaning}`, spell, createTime: t0, updateTime: null,
    };
    catalog.words.push(word);
    catalog.wordById.set(word.id, word);
    catalog.wordBySpell.set(spell, word);
    const item = { id: `m0_${word.id}`, wordId: word.id, dictId: BIG_DICT_ID, ciXing: 'phr.', meaning, popularity: 1, createTime: t0, updateTime: null };
    catalog.meaningItems.push(item);
    catalog.meaningById.set(item.id, item);
    catalog.meaningsByWord.set(word.id, [item]);
    links.push({ dictId: BIG_DICT_ID, wordId: word.id, seq: links.length + 1, createTime: t0, updateTime: null });
  }
  const dict = {
    id: BIG_DICT_ID, isReady: true, isShared: true, name: BIG_DICT_NAME, wordCount: links.length, ownerId,
    visible: true, createTime: t0, updateTime: null, bookMeanings: true,
  };
  catalog.dicts.push(dict);
  catalog.dictById.set(dict.id, dict);
  catalog.dictWordsByDict.set(dict.id, links);
  catalog.groupAndDictLinks.push({ groupId, dictId: BIG_DICT_ID });
  return dict;
}

module.exports = { addGeneratedBook, BIG_DICT_ID, BIG_DICT_NAME, BIG_DICT_SIZE };
