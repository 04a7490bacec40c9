'use strict';
// The demo learner's study history, so that every word list of the client has rows on the
// first login: words being learned (today's new and review words among them), mastered words,
// today's wrong answers and a raw-word book. The words come from a system book; the learner's own
// chosen book holds those studied so far, so that "我的词书" shows where the day's words come from
// (a system book would first have to be downloaded, and would add new words to every day). Delivered
// through the learner's change log like any other server-side change.
const { wordIdOf } = require('./catalog');
const { md5Hex } = require('./util');

const DAY = 24 * 3600 * 1000;
const DEMO_BOOK_NAME = '我的单词';

// Entries (operate, table_, recordId, record) for the learner `userId` whose raw-word book is
// `rawDictId`, with times relative to `now` (milliseconds).
function demoStudyEntries(catalog, userId, rawDictId, now) {
  const book = catalog.dictById.get('d-daily') || catalog.dicts.find((d) => d.id !== '0');
  if (!book) return [];
  const spells = catalog.dictWordsByDict.get(book.id).map((l) => catalog.wordById.get(l.wordId)).filter(Boolean).map((w) => w.spell);
  const entries = [];
  const add = (table_, recordId, record) => entries.push({ operate: 'INSERT', table_, recordId, record });
  // Words 0..29 being learned: the first 10 studied today as new words, the next 10 reviewed today.
  // "Today" is the seeding's own moment: a minute earlier was yesterday for a learner whose state was
  // made in the first minute after midnight, whose today's lists then stayed empty.
  const today = now;
  for (let i = 0; i < Math.min(30, spells.length); i += 1) {
    const wordId = wordIdOf(spells[i]);
    const studiedToday = i < 20;
    add('learning_word', `${userId}-${wordId}`, {
      userId, wordId, addDay: i < 10 ? 0 : 1 + (i % 7), addTime: now - (30 - i) * DAY, lastLearningDate: studiedToday ? today : now - 3 * DAY,
      learningOrder: i, lifeValue: 1 + (i % 5), isTodayNewWord: i < 10, learnedTimes: 1 + (i % 4), createTime: now - (30 - i) * DAY, updateTime: now,
    });
  }
  // Words 30..44 mastered, one a day.
  for (let i = 30; i < Math.min(45, spells.length); i += 1) {
    const wordId = wordIdOf(spells[i]);
    add('mastered_word', `${userId}-${wordId}`, { userId, wordId, masterAtTime: now - (45 - i) * DAY, createTime: now - (45 - i) * DAY, updateTime: now });
  }
  // Five of today's new words answered wrongly today, a second apart: the client keeps times to the
  // second and shows the latest first, so times a millisecond apart fell on one second and came in the
  // order of their word ids. All in the seeding's own minute of UTC, which lies on one day in every
  // zone: a few seconds later than the seeding in the minute's first seconds.
  const latestWrong = Math.max(today, today - (today % 60000) + 4000);
  for (let i = 0; i < 5; i += 1) {
    const wordId = wordIdOf(spells[i]);
    const at = latestWrong - i * 1000;
    add('user_wrong_word', `${userId}-${wordId}`, { userId, wordId, createTime: at, updateTime: at });
  }
  // The chosen book: the learner's own, holding the words learned and mastered, in the book's order.
  const studied = spells.slice(0, 45);
  const ownDictId = md5Hex(`demo-book:${userId}`);
  add('dict', ownDictId, { id: ownDictId, isReady: true, isShared: false, name: DEMO_BOOK_NAME, wordCount: studied.length, ownerId: userId, visible: true, createTime: now - 30 * DAY, updateTime: now });
  studied.forEach((spell, i) => {
    const wordId = wordIdOf(spell);
    add('dict_word', `${ownDictId}-${wordId}`, { dictId: ownDictId, wordId, seq: i + 1, createTime: now - 30 * DAY, updateTime: now });
  });
  add('learning_dict', `${userId}-${ownDictId}`, { userId, dictId: ownDictId, isPrivileged: false, fetchMastered: false, currentWordId: null, currentWordSeq: null, createTime: now - 30 * DAY, updateTime: now });
  // The raw-word book holds the book's last words, numbered 1..n.
  const raw = spells.slice(45, 60);
  raw.forEach((spell, i) => {
    const wordId = wordIdOf(spell);
    add('dict_word', `${rawDictId}-${wordId}`, { dictId: rawDictId, wordId, seq: i + 1, createTime: now - DAY, updateTime: now });
  });
  return { entries, rawWordCount: raw.length };
}

module.exports = { demoStudyEntries };
