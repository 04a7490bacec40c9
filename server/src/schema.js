'use strict';
// The learner's own tables as the client describes them: for each table its columns
// (JSON key, kind, nullable) in column order and its key. Uploaded rows are checked
// against these before anything is stored, so one malformed row can never reach the
// account, the login reply or another learner's view.
const { parseIsoText } = require('./util');

const T = 'TEXT';
const I = 'INTEGER';
const R = 'REAL';
const B = 'BOOLEAN';
const D = 'DATETIME';

// [key, kind, nullable]
const TABLES = {
  user: [
    ['id', T, false], ['userName', T, false], ['nickName', T, true], ['gameScore', I, false], ['password', T, true],
    ['dakaScore', I, false], ['showAnswersDirectly', B, false], ['autoPlayWord', B, false], ['lastLoginTime', D, true],
    ['lastShareTime', D, true], ['email', T, true], ['wechatOpenId', T, true], ['wechatUnionId', T, true],
    ['wechatNickname', T, true], ['wechatAvatar', T, true], ['lastLearningDate', D, true], ['learnedDays', I, false],
    ['lastLearningPosition', I, true], ['lastLearningMode', I, true], ['learningFinished', B, false],
    ['inviteAwardTaken', B, false], ['isSuper', B, false], ['isAdmin', B, false], ['isInputor', B, false],
    ['isTodayLearningStarted', B, false], ['isTodayLearningFinished', B, false], ['autoPlaySentence', B, false],
    ['wordsPerDay', I, false], ['dakaDayCount', I, false], ['masteredWordsCount', I, false], ['vumble', I, false],
    ['throwDiceChance', I, false], ['invitedById', T, true], ['levelId', T, false], ['continuousDakaDayCount', I, false],
    ['maxContinuousDakaDayCount', I, false], ['lastDakaDate', D, true], ['totalScore', I, false], ['dakaRatio', R, true],
    ['enableAllWrong', B, false],
  ],
  dict: [
    ['id', T, false], ['isReady', B, false], ['isShared', B, false], ['name', T, false], ['wordCount', I, false],
    ['ownerId', T, false], ['visible', B, false], ['createTime', D, false], ['updateTime', D, true],
  ],
  dict_word: [['dictId', T, false], ['wordId', T, false], ['seq', I, false], ['createTime', D, false], ['updateTime', D, true]],
  learning_dict: [
    ['userId', T, false], ['dictId', T, false], ['isPrivileged', B, false], ['fetchMastered', B, false],
    ['currentWordId', T, true], ['currentWordSeq', I, true], ['createTime', D, false], ['updateTime', D, true],
  ],
  learning_word: [
    ['userId', T, false], ['wordId', T, false], ['addDay', I, false], ['addTime', D, false], ['lastLearningDate', D, true],
    ['learningOrder', I, false], ['lifeValue', I, false], ['isTodayNewWord', B, false], ['learnedTimes', I, false],
    ['createTime', D, false], ['updateTime', D, true],
  ],
  mastered_word: [['userId', T, false], ['wordId', T, false], ['masterAtTime', D, false], ['createTime', D, false], ['updateTime', D, true]],
  user_wrong_word: [['userId', T, false], ['wordId', T, false], ['createTime', D, false], ['updateTime', D, true]],
  user_study_step: [
    ['userId', T, false], ['studyStep', T, false], ['index', I, false], ['state', T, false], ['createTime', D, true], ['updateTime', D, true],
  ],
  daka: [['userId', T, false], ['forLearningDate', D, false], ['textContent', T, true], ['createTime', D, false], ['updateTime', D, true]],
  user_oper: [
    ['id', T, false], ['userId', T, false], ['operType', T, false], ['operTime', D, false], ['remark', T, true],
    ['createTime', D, false], ['updateTime', D, false],
  ],
  user_vumble_log: [
    ['id', T, false], ['userId', T, false], ['delta', I, false], ['vumble', I, false], ['theTime', D, false], ['reason', T, false],
  ],
  book_mark: [
    ['id', T, false], ['userId', T, false], ['bookMarkName', T, false], ['spell', T, false], ['position', I, false],
    ['createTime', D, false], ['updateTime', D, true],
  ],
};

const COLUMNS = Object.fromEntries(Object.entries(TABLES).map(([t, cols]) => [t, new Map(cols.map(([k, kind, nullable]) => [k, { kind, nullable }]))]));

// Milliseconds the client's date-time can hold; beyond that its reader fails.
const MAX_DATETIME_MS = 8.64e15;

function kindError(kind, v) {
  switch (kind) {
    case T: return typeof v === 'string' ? null : '应为文本';
    case I: return Number.isSafeInteger(v) ? null : '应为整数';
    case R: return typeof v === 'number' && Number.isFinite(v) ? null : '应为数字';
    case B: return typeof v === 'boolean' ? null : '应为true或false';
    case D:
      if (Number.isSafeInteger(v)) return Math.abs(v) <= MAX_DATETIME_MS ? null : '时间超出范围';
      if (typeof v === 'string' && !Number.isNaN(parseIsoText(v))) return null;
      return '应为时间(毫秒数或ISO文本)';
    default: return '未知类型';
  }
}

// Checks a whole row (INSERT, UPDATE and DELETE carry the row's JSON). Unknown keys are
// not an error (the client ignores them too) but they are not kept either: the stored
// record holds the table's columns only. Returns { row } or { error }.
function checkRow(table, record) {
  const cols = TABLES[table];
  if (!cols) return { error: `不支持的表: ${table}` };
  const row = {};
  for (const [key, kind, nullable] of cols) {
    const has = Object.prototype.hasOwnProperty.call(record, key);
    const v = has ? record[key] : null;
    if (v === null || v === undefined) {
      if (!nullable) return { error: `字段${key}不能为空` };
      row[key] = null;
      continue;
    }
    const err = kindError(kind, v);
    if (err) return { error: `字段${key}${err}` };
    row[key] = v;
  }
  return { row };
}

// A batch delete carries a filter: some columns of the table with values of their kind.
function checkFilter(table, record) {
  const cols = COLUMNS[table];
  if (!cols) return { error: `不支持的表: ${table}` };
  for (const [key, v] of Object.entries(record)) {
    const col = cols.get(key);
    if (!col) return { error: `过滤字段${key}不存在` };
    if (v === null) continue;
    const err = kindError(col.kind, v);
    if (err) return { error: `过滤字段${key}${err}` };
  }
  return { filter: record };
}

module.exports = { TABLES, COLUMNS, checkRow, checkFilter };
