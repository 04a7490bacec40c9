'use strict';
// Reply records of the back end, built from catalog rows and account rows. Dates follow
// the client's reading rules (see util.isoShifted / util.isoPlain).
const { isoShifted, isoPlain, parseIsoText, soundFileOfSpell } = require('./util');
const { SYSTEM_USER_ID } = require('./catalog');

function toMs(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') {
    const ms = parseIsoText(v);
    return Number.isNaN(ms) ? null : ms;
  }
  return null;
}

function levelVo(catalog, levelId) {
  const l = catalog.levels.find((x) => x.id === levelId);
  if (!l) return levelId ? { id: levelId, level: null, name: null, figure: null, minScore: null, maxScore: null, style: null } : null;
  return { id: l.id, level: l.level, name: l.name, figure: l.figure, minScore: l.minScore, maxScore: l.maxScore, style: l.style };
}

function displayName(row) {
  const nick = (row.nickName || '').trim();
  return nick || row.userName || null;
}

// The name other learners see: the nickname, never the login name or an e-mail. A learner's
// userName is the address it registered with, which stays when the address changes, so neither
// the one nor the other may stand in for a missing nickname: that is a short form of the id.
function publicName(row) {
  const nick = (row.nickName || '').trim();
  if (nick) return nick;
  return `学员${String(row.id).slice(0, 6)}`;
}

function hasDakaToday(userDb, now = Date.now()) {
  const start = new Date(now);
  start.setHours(0, 0, 0, 0);
  const from = start.getTime();
  return Object.values((userDb && userDb.rows.daka) || {}).some((d) => {
    const t = toMs(d.forLearningDate);
    return t !== null && t >= from && t < from + 24 * 3600 * 1000;
  });
}

// The full user record, as the login reply carries it. The password is never sent.
function userVo(catalog, account, userDb) {
  const r = account.row;
  const date = (v) => isoPlain(toMs(v));
  return {
    id: r.id,
    userName: r.userName,
    nickName: r.nickName,
    hasDakaToday: hasDakaToday(userDb),
    gameScore: r.gameScore,
    password: null,
    dakaScore: r.dakaScore,
    showAnswersDirectly: r.showAnswersDirectly,
    autoPlayWord: r.autoPlayWord,
    lastLoginTime: date(r.lastLoginTime),
    lastShareTime: date(r.lastShareTime),
    email: r.email,
    lastLearningDate: date(r.lastLearningDate),
    learnedDays: r.learnedDays,
    lastLearningPosition: r.lastLearningPosition,
    lastLearningMode: r.lastLearningMode,
    learningFinished: r.learningFinished,
    inviteAwardTaken: r.inviteAwardTaken,
    isSuper: r.isSuper,
    isAdmin: r.isAdmin,
    isInputor: r.isInputor,
    isTodayLearningStarted: r.isTodayLearningStarted,
    isTodayLearningFinished: r.isTodayLearningFinished,
    autoPlaySentence: r.autoPlaySentence,
    wordsPerDay: r.wordsPerDay,
    dakaDayCount: r.dakaDayCount,
    masteredWordsCount: r.masteredWordsCount,
    vumble: r.vumble,
    throwDiceChance: r.throwDiceChance,
    displayNickName: displayName(r),
    invitedBy: null,
    level: levelVo(catalog, r.levelId),
    continuousDakaDayCount: r.continuousDakaDayCount,
    maxContinuousDakaDayCount: r.maxContinuousDakaDayCount,
    lastDakaDate: date(r.lastDakaDate),
    totalScore: r.totalScore,
    dakaRatio: typeof r.dakaRatio === 'number' ? r.dakaRatio : null,
    enableAllWrong: r.enableAllWrong,
  };
}

// A user nested in another record (author, sender, player): only who it is. Another learner's
// e-mail never leaves the back end: their userName is the name they show (see publicName);
// the viewer's own reference keeps its userName.
function userRef(store, userId, viewerId = null) {
  const a = store.state.accounts[userId];
  if (!a) return { id: userId, userName: null, nickName: null, displayNickName: null };
  if (viewerId !== null && a.row.id === viewerId) return { id: a.row.id, userName: a.row.userName, nickName: a.row.nickName, displayNickName: displayName(a.row) };
  const name = publicName(a.row);
  return { id: a.row.id, userName: name, nickName: a.row.nickName, displayNickName: name };
}

function shortName(name) {
  if (typeof name === 'string' && name.endsWith('.dict')) return name.slice(0, name.lastIndexOf('.'));
  return name;
}

function dictVo(d) {
  return {
    id: d.id, name: d.name, shortName: shortName(d.name), owner: null, isShared: d.isShared, isReady: d.isReady,
    visible: d.visible, dictWords: null, wordCount: d.wordCount, createTime: isoShifted(toMs(d.createTime)), updateTime: isoShifted(toMs(d.updateTime)),
  };
}

function sentenceVo(store, s, viewerId) {
  const vote = viewerId ? (store.state.votes[viewerId] || {})[s.id] : undefined;
  return {
    id: s.id, english: s.english, chinese: s.chinese, wordMeaning: s.wordMeaning, englishDigest: s.englishDigest, theType: s.theType,
    footCount: s.footCount, handCount: s.handCount, author: userRef(store, s.authorId), voted: viewerId ? !!vote : null,
  };
}

function sentencesOfMeaning(store, meaningId) {
  return Object.values(store.state.sentences).filter((s) => s.meaningItemId === meaningId);
}

function imagesOfWord(store, wordId) {
  return Object.values(store.state.images).filter((i) => i.wordId === wordId);
}

function plainWordVo(w) {
  return {
    id: w.id, spell: w.spell, britishPronounce: w.britishPronounce, americaPronounce: w.americaPronounce, pronounce: w.pronounce,
    popularity: w.popularity, groupInfo: w.groupInfo, longDesc: w.longDesc, shortDesc: w.shortDesc, meaningStr: null,
    createTime: isoShifted(toMs(w.createTime)), updateTime: isoShifted(toMs(w.updateTime)),
    meaningItems: null, similarWords: null, cigenWordLinks: null, shortDescChineses: null, images: null,
  };
}

// Everything the word detail shows about one word.
function fullWordVo(store, word, viewerId) {
  const c = store.catalog;
  const vo = plainWordVo(word);
  const items = [...(c.meaningsByWord.get(word.id) || [])].sort((a, b) => a.popularity - b.popularity);
  vo.meaningItems = items.map((m) => ({
    id: m.id,
    ciXing: m.ciXing,
    meaning: m.meaning,
    dict: c.dictById.has(m.dictId) ? dictVo(c.dictById.get(m.dictId)) : null,
    synonyms: (c.synonymsByMeaning.get(m.id) || []).map((s) => ({ meaningItem: null, wordId: s.wordId, spell: s.spell })),
    sentences: sentencesOfMeaning(store, m.id).map((s) => sentenceVo(store, s, viewerId)),
  }));
  vo.similarWords = (c.similarByWord.get(word.id) || []).map((sw) => {
    const other = c.wordById.get(sw.similarWordId);
    const v = plainWordVo(other);
    v.meaningItems = (c.meaningsByWord.get(other.id) || []).filter((m) => m.dictId === '0')
      .map((m) => ({ id: m.id, ciXing: m.ciXing, meaning: m.meaning, dict: null, synonyms: null, sentences: null }));
    return v;
  });
  vo.cigenWordLinks = [];
  vo.shortDescChineses = c.shortDescs.filter((d) => d.wordId === word.id)
    .map((d) => ({ id: d.id, word: null, hand: d.hand, foot: d.foot, author: userRef(store, d.author), content: d.content }));
  vo.images = imagesOfWord(store, word.id)
    .map((i) => ({ id: i.id, imageFile: i.imageFile, hand: i.hand, foot: i.foot, author: (({ id, nickName }) => ({ id, nickName }))(userRef(store, i.authorId)) }));
  return vo;
}

function soundUrl(staticBase, spell) {
  const f = soundFileOfSpell(spell);
  return f ? `${staticBase}/sound/${f}` : null;
}

function msgVo(store, m, viewerId = null) {
  const from = userRef(store, m.fromUserId, viewerId);
  const to = userRef(store, m.toUserId, viewerId);
  const d = new Date(m.createTime);
  const pad = (n) => String(n).padStart(2, '0');
  return {
    id: m.id,
    fromUserName: from.userName,
    fromUserNickName: from.nickName,
    toUserName: to.userName,
    toUserNickName: to.nickName,
    content: m.content,
    createTimeForDisplay: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`,
    msgType: m.msgType,
    fromUser: from,
    createTime: isoShifted(m.createTime),
    viewed: m.viewed,
    toUser: to,
  };
}

function isSystemConversation(m, userId) {
  return (m.fromUserId === userId && m.toUserId === SYSTEM_USER_ID) || (m.fromUserId === SYSTEM_USER_ID && m.toUserId === userId);
}

module.exports = {
  toMs, levelVo, userVo, userRef, dictVo, shortName, sentenceVo, fullWordVo, plainWordVo, soundUrl, msgVo,
  isSystemConversation, imagesOfWord, displayName, publicName,
};
