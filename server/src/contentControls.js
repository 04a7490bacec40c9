'use strict';
// Test control for the word content: a learner's own example sentence, so that tests can show
// (and delete) a sentence whose author is that learner. The stand-in has no endpoint for writing
// sentences; the sentence reaches clients like any other dictionary change.
const { uuid32 } = require('./util');
const { sentenceDigest } = require('./catalog');

function addSentence(store, body) {
  const spell = String(body.spell || '').trim().toLowerCase();
  const english = String(body.english || '').trim();
  const authorId = String(body.authorId || '');
  if (!spell || !english || !authorId) throw new Error('spell, english and authorId are required');
  const word = store.catalog.wordBySpell.get(spell);
  if (!word) throw new Error(`unknown word: ${spell}`);
  if (!store.account(authorId)) throw new Error(`unknown learner: ${authorId}`);
  const meaning = (store.catalog.meaningsByWord.get(word.id) || [])[0];
  if (!meaning) throw new Error(`word without meanings: ${spell}`);
  const now = Date.now();
  const row = {
    id: uuid32(),
    english,
    chinese: String(body.chinese || ''),
    englishDigest: sentenceDigest(english),
    theType: 'ugc',
    handCount: 0,
    footCount: 0,
    authorId,
    meaningItemId: meaning.id,
    wordMeaning: meaning.meaning,
    createTime: now,
    updateTime: now,
  };
  store.state.sentences[row.id] = row;
  store.appendSysEntries([{ operate: 'INSERT', table_: 'sentences', recordId: row.id, record: row }], now);
  store.save();
  return { ok: true, id: row.id };
}

module.exports = { addSentence };
