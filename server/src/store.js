'use strict';
// Persistent state of the stand-in. Callers work on one in-memory document (`state`) and
// call `save()` after a change; `save()` writes only what differs from what was last
// written, into an SQLite file in the data directory (better-sqlite3): one row per
// account, learner's record, sentence, picture, vote set and message, and the change logs
// as append-only rows. A large message or a long log therefore costs its own write once,
// not a rewrite of everything at every change. The shared dictionary itself is rebuilt
// from the seed at start (src/catalog.js); only what can change at run time is stored here.
const fs = require('node:fs');
const path = require('node:path');
const Database = require('better-sqlite3');
const { uuid32, md5Hex, hashPassword } = require('./util');
const { seedDemoHistory } = require('./demohistory');
const { SYSTEM_USER_ID, RAW_DICT_NAME } = require('./catalog');
const { demoStudyEntries } = require('./demoStudy');

const SCHEMA = 2;
const DB_FILE = 'state.sqlite';

// Keyed collections are objects without prototype, so that an id sent by a client
// ("__proto__", "constructor") is only ever a key and never reaches Object.prototype.
const dict = () => Object.create(null);
const hasOwn = (o, k) => o !== null && o !== undefined && Object.prototype.hasOwnProperty.call(o, k);
const own = (o, k) => (hasOwn(o, k) ? o[k] : undefined);

function toDict(obj) {
  const out = dict();
  if (obj) for (const [k, v] of Object.entries(obj)) out[k] = v;
  return out;
}

// A copy of a learner's rows (table -> recordId -> record) with prototype-free levels.
function cloneRows(rows) {
  const out = dict();
  for (const [table, bucket] of Object.entries(rows || {})) {
    const b = dict();
    for (const [id, rec] of Object.entries(bucket || {})) b[id] = structuredClone(rec);
    out[table] = b;
  }
  return out;
}

// Keyed collections of the state document and the item kind each is stored under.
const KEYED = [['accounts', 'account'], ['sentences', 'sentence'], ['images', 'image'], ['votes', 'vote']];
// Lists of records that carry an id.
const LISTS = [['messages', 'message'], ['errorReports', 'errorReport'], ['outbox', 'outbox']];
const KNOWN = new Set(['schema', 'createdAt', 'userDb', 'sysDb', ...KEYED.map((k) => k[0]), ...LISTS.map((k) => k[0])]);
const RS = '\u001e';

// Sessions of the REST back end, kept in the store so that a restart keeps learners
// logged in. A Map to its callers; every change is written through.
class SessionMap extends Map {
  constructor(db) {
    super();
    this.db = db;
    for (const r of db.prepare('SELECT token, user_id FROM sessions').all()) super.set(r.token, r.user_id);
    this.ins = db.prepare('INSERT OR REPLACE INTO sessions (token, user_id, created) VALUES (?, ?, ?)');
    this.del = db.prepare('DELETE FROM sessions WHERE token = ?');
    this.delAll = db.prepare('DELETE FROM sessions');
  }

  set(token, userId) {
    this.ins.run(String(token), String(userId), Date.now());
    return super.set(token, userId);
  }

  delete(token) {
    this.del.run(String(token));
    return super.delete(token);
  }

  clear() {
    this.delAll.run();
    super.clear();
  }
}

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
    this.file = path.join(dataDir, DB_FILE);
    this.catalog = catalog;
    this.settings = settings;
    this.state = null;
    this.db = null;
    this.sessionMap = null;
    this.cloneRows = cloneRows;
    this.written = null;
  }

  open() {
    if (this.db) return;
    fs.mkdirSync(this.dataDir, { recursive: true });
    this.db = new Database(this.file);
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('synchronous = NORMAL');
    this.db.exec(`
      CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS items (kind TEXT NOT NULL, key TEXT NOT NULL, ord INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY (kind, key));
      CREATE TABLE IF NOT EXISTS logs (stream TEXT NOT NULL, seq INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY (stream, seq));
      CREATE TABLE IF NOT EXISTS sessions (token TEXT PRIMARY KEY, user_id TEXT NOT NULL, created INTEGER NOT NULL);
    `);
    const q = (sql) => this.db.prepare(sql);
    this.sql = {
      meta: q('INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)'),
      metaDel: q('DELETE FROM meta WHERE key = ?'),
      item: q('INSERT OR REPLACE INTO items (kind, key, ord, value) VALUES (?, ?, ?, ?)'),
      itemDel: q('DELETE FROM items WHERE kind = ? AND key = ?'),
      log: q('INSERT OR REPLACE INTO logs (stream, seq, value) VALUES (?, ?, ?)'),
      logDrop: q('DELETE FROM logs WHERE stream = ?'),
    };
    this.sessionMap = new SessionMap(this.db);
  }

  // The sessions of the REST back end (token -> user id), persistent.
  sessions() {
    this.open();
    return this.sessionMap;
  }

  load() {
    this.open();
    const schema = this.db.prepare("SELECT value FROM meta WHERE key = 'schema'").get();
    if (schema && Number(JSON.parse(schema.value)) === SCHEMA) {
      try {
        this.readAll();
        return;
      } catch {
        // An unreadable store is replaced by a fresh seed rather than refusing to start.
      }
    }
    this.reset();
  }

  readAll() {
    const written = { meta: new Map(), items: new Map(), ord: new Map(), logs: new Map() };
    const state = { userDb: dict(), sysDb: { version: 1, logs: [] } };
    for (const [field] of KEYED) state[field] = dict();
    for (const [field] of LISTS) state[field] = [];
    for (const r of this.db.prepare('SELECT key, value FROM meta').all()) {
      written.meta.set(r.key, r.value);
      const v = JSON.parse(r.value);
      if (r.key === 'sysVersion') state.sysDb.version = v;
      else if (r.key === 'schema' || r.key === 'createdAt') state[r.key] = v;
      else if (r.key.startsWith('state.')) state[r.key.slice(6)] = v;
    }
    const byKind = new Map([...KEYED.map(([f, k]) => [k, f]), ...LISTS.map(([f, k]) => [k, f])]);
    for (const r of this.db.prepare("SELECT kind, key, ord, value FROM items ORDER BY kind = 'userdb' DESC, kind, ord, key").all()) {
      if (!written.items.has(r.kind)) written.items.set(r.kind, new Map());
      written.items.get(r.kind).set(r.key, [r.value, r.ord]);
      written.ord.set(r.kind, Math.max(written.ord.get(r.kind) ?? 0, r.ord));
      const v = JSON.parse(r.value);
      const field = byKind.get(r.kind);
      if (r.kind === 'userdb') {
        state.userDb[r.key] = { version: v.version, logs: [], rows: dict() };
      } else if (r.kind === 'row') {
        // Record ids come from clients and may hold any character: split at the first two marks only.
        const i = r.key.indexOf(RS);
        const j = r.key.indexOf(RS, i + 1);
        const [userId, table, recordId] = [r.key.slice(0, i), r.key.slice(i + 1, j), r.key.slice(j + 1)];
        const db = own(state.userDb, userId);
        if (!db) continue;
        if (!hasOwn(db.rows, table)) db.rows[table] = dict();
        db.rows[table][recordId] = v;
      } else if (field && LISTS.some(([f]) => f === field)) {
        state[field].push(v);
      } else if (field) {
        state[field][r.key] = r.kind === 'vote' ? toDict(v) : v;
      }
    }
    for (const r of this.db.prepare('SELECT stream, value FROM logs ORDER BY stream, seq').all()) {
      const list = r.stream === 'sys' ? state.sysDb.logs : own(state.userDb, r.stream.slice(5))?.logs;
      if (list) list.push(JSON.parse(r.value));
    }
    for (const [stream, list] of [['sys', state.sysDb.logs], ...Object.entries(state.userDb).map(([u, db]) => [`user:${u}`, db.logs])]) {
      written.logs.set(stream, { count: list.length, first: list[0] });
    }
    this.state = state;
    this.written = written;
  }

  // Writes what changed since the last save, in one transaction.
  save() {
    this.open();
    if (!this.written) this.written = { meta: new Map(), items: new Map(), ord: new Map(), logs: new Map() };
    try {
      this.db.transaction(() => this.writeChanges())();
    } catch (e) {
      // The transaction was rolled back: learn again what the file holds, so that the
      // next save writes the difference to that.
      const state = this.state;
      try {
        this.readAll();
      } finally {
        this.state = state;
      }
      throw e;
    }
  }

  writeChanges() {
    const st = this.state;
    const w = this.written;
    const sql = this.sql;

    const meta = new Map([['schema', JSON.stringify(SCHEMA)], ['createdAt', JSON.stringify(st.createdAt)], ['sysVersion', JSON.stringify(st.sysDb.version)]]);
    // Parts of the document this module does not know yet are kept whole.
    for (const [k, v] of Object.entries(st)) if (!KNOWN.has(k) && v !== undefined) meta.set(`state.${k}`, JSON.stringify(v));
    for (const [k, text] of meta) {
      if (w.meta.get(k) !== text) {
        sql.meta.run(k, text);
        w.meta.set(k, text);
      }
    }
    for (const k of [...w.meta.keys()]) {
      if (!meta.has(k)) {
        sql.metaDel.run(k);
        w.meta.delete(k);
      }
    }

    const syncKind = (kind, entries) => {
      if (!w.items.has(kind)) w.items.set(kind, new Map());
      const before = w.items.get(kind);
      const seen = new Set();
      for (const [key, value] of entries) {
        seen.add(key);
        const text = JSON.stringify(value);
        const old = before.get(key);
        if (old && old[0] === text) continue;
        let ord = old ? old[1] : (w.ord.get(kind) ?? 0) + 1;
        if (!old) w.ord.set(kind, ord);
        sql.item.run(kind, key, ord, text);
        before.set(key, [text, ord]);
      }
      for (const key of [...before.keys()]) {
        if (!seen.has(key)) {
          sql.itemDel.run(kind, key);
          before.delete(key);
        }
      }
    };

    for (const [field, kind] of KEYED) syncKind(kind, Object.entries(st[field] || {}));
    for (const [field, kind] of LISTS) syncKind(kind, (st[field] || []).map((v, i) => [v && typeof v.id === 'string' ? v.id : `#${i}`, v]));
    syncKind('userdb', Object.entries(st.userDb).map(([u, db]) => [u, { version: db.version }]));
    syncKind('row', (function* rows() {
      for (const [u, db] of Object.entries(st.userDb)) {
        for (const [table, bucket] of Object.entries(db.rows || {})) {
          for (const [id, rec] of Object.entries(bucket || {})) yield [`${u}${RS}${table}${RS}${id}`, rec];
        }
      }
    })());

    // Change logs only grow; a log that was replaced or shortened is written again.
    const streams = new Map([['sys', st.sysDb.logs], ...Object.entries(st.userDb).map(([u, db]) => [`user:${u}`, db.logs])]);
    for (const [stream, list] of streams) {
      const mark = w.logs.get(stream);
      let from = 0;
      if (mark && mark.count <= list.length && (mark.count === 0 || list[0] === mark.first)) from = mark.count;
      else if (mark) sql.logDrop.run(stream);
      for (let i = from; i < list.length; i++) sql.log.run(stream, i, JSON.stringify(list[i]));
      w.logs.set(stream, { count: list.length, first: list[0] });
    }
    for (const stream of [...w.logs.keys()]) {
      if (!streams.has(stream)) {
        sql.logDrop.run(stream);
        w.logs.delete(stream);
      }
    }
  }

  reset() {
    this.open();
    this.db.transaction(() => {
      this.db.exec('DELETE FROM meta; DELETE FROM items; DELETE FROM logs;');
    })();
    this.written = null;
    this.state = this.buildInitialState(Date.now());
    this.save();
  }

  close() {
    if (!this.db) return;
    this.db.close();
    this.db = null;
  }

  buildInitialState(now) {
    const c = this.catalog;
    const state = {
      schema: SCHEMA,
      createdAt: now,
      accounts: dict(),
      userDb: dict(),
      sysDb: { version: 1, logs: [] },
      sentences: dict(),
      images: dict(),
      votes: dict(),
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
      seedDemoHistory(this, demo, now);
      if (d.study) this.setDemoDayPlan(demo.row, d.study);
    }
    return state;
  }

  // A new account starts at data version 1 with its raw-word book delivered through its
  // change log, so the client's first user-data synchronisation brings the book.
  createAccount({ id = uuid32(), email, password, nickName = null, levelId = 'L1', totalScore = 0, gameScore = 0, game = { winCount: 0, loseCount: 0 }, now = Date.now() }) {
    const st = this.state;
    if (hasOwn(st.accounts, id)) throw new Error(`account ${id} exists`);
    if (email && this.findAccountByEmail(email)) throw new Error(`e-mail ${email} is taken`);
    const { salt, hash } = password ? hashPassword(password) : { salt: null, hash: null };
    const row = newUserRow({ id, email, nickName, levelId, totalScore, gameScore, now });
    st.accounts[id] = { row, salt, hash, game: { ...game } };
    st.userDb[id] = { version: 1, logs: [], rows: dict() };
    const rawDict = { id: md5Hex(`raw:${id}`), isReady: true, isShared: false, name: RAW_DICT_NAME, wordCount: 0, ownerId: id, visible: true, createTime: now, updateTime: now };
    this.appendServerEntries(id, [{ operate: 'INSERT', table_: 'dict', recordId: rawDict.id, record: rawDict }], now);
    return st.accounts[id];
  }

  // The demo learner's words per day: with the life still due in the demo's learning words, a day of
  // 26 words takes 12 new words (once a book is chosen) and fills up with reviews.
  setDemoDayPlan(row, study) {
    if (Number.isInteger(study.wordsPerDay) && study.wordsPerDay > 0) row.wordsPerDay = study.wordsPerDay;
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
    const db = own(this.state.userDb, userId);
    const version = db.version + 1;
    for (const e of entries) {
      db.logs.push({ id: uuid32(), userId, version, operate: e.operate, table_: e.table_, recordId: e.recordId, record: JSON.stringify(e.record), createTime: now, updateTime: now });
      if (!hasOwn(db.rows, e.table_)) db.rows[e.table_] = dict();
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
      if (!a.system && typeof a.row.email === 'string' && a.row.email.trim().toLowerCase() === key) return a;
    }
    return null;
  }

  account(userId) {
    const a = own(this.state.accounts, userId);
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

// A learner's synchronised data (version, change log, rows), or undefined.
Store.prototype.userDbOf = function userDbOf(userId) {
  return own(this.state.userDb, userId);
};

module.exports = { Store, newUserRow, own, hasOwn, dict, cloneRows };
