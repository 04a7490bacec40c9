'use strict';
// Persistent state of the stand-in: one JSON document in the data directory, written
// atomically after every change. The shared dictionary itself is rebuilt from the seed
// at start (src/catalog.js); only what can change at run time is stored here.
const fs = require('node:fs');
const path = require('node:path');
const { uuid32, md5Hex, hashPassword } = require('./util');
const { SYSTEM_USER_ID, RAW_DICT_NAME } = require('./catalog');
const { demoStudyEntries } = require('./demoStudy');

const SCHEMA = 1;

function newUserRow({ id, email, nickName, levelId = 'L1', totalScore = 0, gameScore = 0, now }) {
  return {
    id,
    userName: email || id,
    nickName: nickName ?? null,
    gameScore,
    dakaScore: 0,
    showAnswersDirectly: false,
    autoPlayWord: true,
    lastLoginTime: null,
    lastShareTime: null,
    email: email ?? null,
    wechatOpenId: null,
    wechatUnionId: null,
    wechatNickname: null,
    wechatAvatar: null,
    lastLearningDate: null,
    learnedDays: 0,
    lastLearningPosition: null,
    lastLearningMode: null,
    learningFinished: false,
    inviteAwardTaken: false,
    isSuper: false,
    isAdmin: false,
    isInputor: false,
    isTodayLearningStarted: false,
    isTodayLearningFinished: false,
    autoPlaySentence: true,
    wordsPerDay: 20,
    dakaDayCount: 0,
    masteredWordsCount: 0,
    vumble: 0,
    throwDiceChance: 0,
    invitedById: null,
    levelId,
    continuousDakaDayCount: 0,
    maxContinuousDakaDayCount: 0,
    lastDakaDate: null,
    totalScore,
    dakaRatio: 0.0,
    enableAllWrong: false,
  };
}

class Store {
  constructor({ dataDir, catalog, settings }) {
    this.dataDir = dataDir;
    this.file = path.join(dataDir, 'state.json');
    this.catalog = catalog;
    this.settings = settings;
    this.state = null;
  }

  load() {
    fs.mkdirSync(this.dataDir, { recursive: true });
    if (fs.existsSync(this.file)) {
      try {
        const s = JSON.parse(fs.readFileSync(this.file, 'utf8'));
        if (s && s.schema === SCHEMA) {
          this.state = s;
          return;
        }
      } catch {
        // An unreadable state file is replaced by a fresh seed rather than refusing to start.
      }
    }
    this.reset();
  }

  save() {
    const tmp = `${this.file}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(this.state));
    fs.renameSync(tmp, this.file);
  }

  reset() {
    this.state = this.buildInitialState(Date.now());
    this.save();
  }

  buildInitialState(now) {
    const c = this.catalog;
    const state = {
      schema: SCHEMA,
      createdAt: now,
      accounts: {},
      userDb: {},
      sysDb: { version: 1, logs: [] },
      sentences: {},
      images: {},
      votes: {},
      messages: [],
      errorReports: [],
      outbox: [],
    };
    this.state = state;

    const strip = ({ bookMeanings, ...rest }) => rest;
    const sysEntry = (table, recordId, record) => ({
      id: uuid32(), version: 1, operate: 'INSERT', table_: table, recordId, record: JSON.stringify(record), createTime: c.seedTime, updateTime: null,
    });
    for (const l of c.levels) state.sysDb.logs.push(sysEntry('level', l.id, l));
    for (const g of c.dictGroups) state.sysDb.logs.push(sysEntry('dict_group', g.id, g));
    for (const k of c.groupAndDictLinks) state.sysDb.logs.push(sysEntry('group_and_dict_link', `${k.groupId}-${k.dictId}`, k));
    for (const d of c.dicts) state.sysDb.logs.push(sysEntry('dict', d.id, strip(d)));
    for (const i of c.initialImages) state.sysDb.logs.push(sysEntry('word_image', i.id, i));
    for (const s of c.shortDescs) state.sysDb.logs.push(sysEntry('word_shortdesc_chinese', s.id, s));
    for (const s of c.initialSentences) state.sentences[s.id] = { ...s };
    for (const i of c.initialImages) state.images[i.id] = { ...i };

    state.accounts[SYSTEM_USER_ID] = {
      row: newUserRow({ id: SYSTEM_USER_ID, email: null, nickName: c.systemUser.nickName, now }),
      salt: null,
      hash: null,
      game: { winCount: 0, loseCount: 0 },
      system: true,
    };
    state.accounts[SYSTEM_USER_ID].row.userName = c.systemUser.userName;

    for (const u of c.otherUsers) {
      this.createAccount({ id: u.id, email: u.email, password: null, nickName: u.nickName, levelId: u.levelId, totalScore: u.totalScore, gameScore: u.gameScore, game: { winCount: u.winCount, loseCount: u.loseCount }, now });
    }
    const s = this.settings;
    if (s.demoEmail && s.demoPassword) {
      const d = c.demoUser;
      const demo = this.createAccount({
        id: s.demoUserId || md5Hex(`welko-demo:${s.demoEmail.toLowerCase()}`),
        email: s.demoEmail, password: s.demoPassword, nickName: s.demoNickName ?? null,
        levelId: d.levelId, totalScore: d.totalScore, gameScore: d.gameScore, game: { winCount: d.winCount, loseCount: d.loseCount }, now,
      });
      state.messages.push({ id: uuid32(), fromUserId: SYSTEM_USER_ID, toUserId: demo.row.id, content: d.welcome, msgType: 'SYS_REPLY', createTime: now, viewed: false });
      this.seedDemoStudy(demo.row.id, now);
    }
    return state;
  }

  // A new account starts at data version 1 with its raw-word book delivered through its
  // change log, so the client's first user-data synchronisation brings the book.
  createAccount({ id = uuid32(), email, password, nickName = null, levelId = 'L1', totalScore = 0, gameScore = 0, game = { winCount: 0, loseCount: 0 }, now = Date.now() }) {
    const st = this.state;
    if (st.accounts[id]) throw new Error(`account ${id} exists`);
    if (email && this.findAccountByEmail(email)) throw new Error(`e-mail ${email} is taken`);
    const { salt, hash } = password ? hashPassword(password) : { salt: null, hash: null };
    const row = newUserRow({ id, email, nickName, levelId, totalScore, gameScore, now });
    st.accounts[id] = { row, salt, hash, game: { ...game } };
    st.userDb[id] = { version: 1, logs: [], rows: {} };
    const rawDict = { id: md5Hex(`raw:${id}`), isReady: true, isShared: false, name: RAW_DICT_NAME, wordCount: 0, ownerId: id, visible: true, createTime: now, updateTime: now };
    this.appendServerEntries(id, [{ operate: 'INSERT', table_: 'dict', recordId: rawDict.id, record: rawDict }], now);
    return st.accounts[id];
  }

  // The demo learner's lists (learning, mastered, wrong and raw words) as one more version.
  seedDemoStudy(userId, now) {
    const db = this.state.userDb[userId];
    const raw = Object.values((db.rows.dict || {})).find((r) => r.ownerId === userId && r.name === RAW_DICT_NAME);
    if (!raw) return;
    const { entries, rawWordCount } = demoStudyEntries(this.catalog, userId, raw.id, now);
    if (!entries.length) return;
    entries.push({ operate: 'UPDATE', table_: 'dict', recordId: raw.id, record: { ...raw, wordCount: rawWordCount, updateTime: now } });
    this.appendServerEntries(userId, entries, now);
  }

  // Changes the back end makes itself (new account, login record) enter the user's log
  // as one new version, like an upload from another device would.
  appendServerEntries(userId, entries, now = Date.now()) {
    const db = this.state.userDb[userId];
    const version = db.version + 1;
    for (const e of entries) {
      db.logs.push({ id: uuid32(), userId, version, operate: e.operate, table_: e.table_, recordId: e.recordId, record: JSON.stringify(e.record), createTime: now, updateTime: now });
      if (!db.rows[e.table_]) db.rows[e.table_] = {};
      if (e.operate === 'DELETE') delete db.rows[e.table_][e.recordId];
      else db.rows[e.table_][e.recordId] = e.record;
    }
    db.version = version;
    return version;
  }

  appendSysEntries(entries, now = Date.now()) {
    const sys = this.state.sysDb;
    const version = sys.version + 1;
    for (const e of entries) {
      sys.logs.push({ id: uuid32(), version, operate: e.operate, table_: e.table_, recordId: e.recordId, record: typeof e.record === 'string' ? e.record : JSON.stringify(e.record), createTime: now, updateTime: now });
    }
    sys.version = version;
    return version;
  }

  findAccountByEmail(email) {
    if (!email) return null;
    const key = String(email).trim().toLowerCase();
    for (const a of Object.values(this.state.accounts)) {
      if (!a.system && a.row.email && a.row.email.trim().toLowerCase() === key) return a;
    }
    return null;
  }

  account(userId) {
    const a = this.state.accounts[userId];
    return a && !a.system ? a : null;
  }

  deleteAccount(userId) {
    const st = this.state;
    delete st.accounts[userId];
    delete st.userDb[userId];
    delete st.votes[userId];
    st.messages = st.messages.filter((m) => m.fromUserId !== userId && m.toUserId !== userId);
  }
}

module.exports = { Store, newUserRow };
