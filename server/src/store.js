'use strict';
// Persistent state of the stand-in. Callers work on one in-memory document (`state`) and
// call `save()` after a change. The document is watched: every assignment or removal,
// however deep, marks the one stored row it belongs to (an account, a learner's record, a
// sentence, a message, a change-log stream...), and `save()` writes only the marked rows,
// into an SQLite file in the data directory (better-sqlite3). A write therefore costs what
// it changes, whatever else is stored, and the store keeps no second copy of the document
// (a big store would otherwise need twice its size to start). The shared dictionary itself
// is rebuilt from the seed at start (src/catalog.js); only what can change at run time is
// stored here.
const fs = require('node:fs');
const path = require('node:path');
const Database = require('better-sqlite3');
const { uuid32, md5Hex, hashPassword } = require('./util');
const { seedDemoHistory } = require('./demohistory');
const { SYSTEM_USER_ID, RAW_DICT_NAME } = require('./catalog');
const { demoStudyEntries } = require('./demoStudy');

const SCHEMA = 2;
const DB_FILE = 'state.sqlite';
const CHECKPOINT_IDLE_MS = 250;
// A learner's change-log entry whose record text is longer than this keeps the record in the file
// only, once written: memory holds the entry's other fields, and the record is read when asked for.
const LAZY_RECORD_CHARS = 256;
const LAZY = new WeakSet(); // entries whose record is read from the file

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

// A copy of a learner's rows (table -> recordId -> record) to apply an upload to before it
// is put in place. Nothing is copied: each table of the copy is an overlay over the learner's
// table that keeps what was set and removed, and putting the copy in place
// (`db.rows = copy`) applies those changes to the learner's tables. So an upload costs what
// it changes (and what it reads), not the size of the learner's tables; a refused upload
// leaves the learner's rows as they were. Records are replaced, never edited in place.
const CLONES = new WeakMap(); // target of a copy -> { source, tables: Map(table -> overlay | { value }) }

function overlay(source) {
  const added = new Map();
  const removed = new Set();
  const present = (k) => added.has(k) || (!removed.has(k) && hasOwn(source, k));
  const value = (k) => (added.has(k) ? added.get(k) : removed.has(k) ? undefined : own(source, k));
  const proxy = new Proxy(dict(), {
    get: (t, k) => (typeof k === 'string' ? value(k) : undefined),
    set(t, k, v) {
      added.set(k, unwrapDeep(v));
      removed.delete(k);
      return true;
    },
    deleteProperty(t, k) {
      added.delete(k);
      removed.add(k);
      return true;
    },
    has: (t, k) => typeof k === 'string' && present(k),
    ownKeys() {
      const keys = [];
      for (const k of Object.keys(source || {})) if (!removed.has(k)) keys.push(k);
      for (const k of added.keys()) if (!hasOwn(source, k)) keys.push(k);
      return keys;
    },
    getOwnPropertyDescriptor: (t, k) => (typeof k === 'string' && present(k) ? { value: value(k), writable: true, enumerable: true, configurable: true } : undefined),
  });
  return { proxy, added, removed };
}

function cloneRows(rows) {
  const source = rawOf(rows) || dict();
  const out = dict();
  for (const table of Object.keys(source)) out[table] = source[table];
  const tables = new Map();
  const proxy = new Proxy(out, {
    get(t, k) {
      if (typeof k !== 'string' || !hasOwn(t, k)) return t[k];
      const entry = tables.get(k);
      if (entry) return entry.proxy || entry.value;
      const o = overlay(source[k]);
      tables.set(k, o);
      return o.proxy;
    },
    set(t, k, v) {
      const value = unwrapDeep(v);
      t[k] = value;
      tables.set(k, { value });
      return true;
    },
    deleteProperty(t, k) {
      delete t[k];
      tables.set(k, { value: undefined });
      return true;
    },
  });
  CLONES.set(out, { source, tables });
  TARGET.set(proxy, out);
  return proxy;
}

// The tables of a copy made by cloneRows as plain objects.
function materialize(out) {
  const { tables } = CLONES.get(out);
  const rows = dict();
  for (const table of Object.keys(out)) {
    const entry = tables.get(table);
    if (entry && !entry.proxy) rows[table] = entry.value;
    else if (entry) rows[table] = Object.assign(dict(), entry.proxy);
    else rows[table] = Object.assign(dict(), out[table]);
  }
  return rows;
}

// Puts a copy made by cloneRows in place: its changes go into the learner's tables `live`;
// `mark(table, key)` is told of every record set or removed, `replaced(table, old)` of every
// table set or removed as a whole. False when `value` is no such copy of `live`.
function commitClone(live, value, mark, replaced) {
  const clone = isObject(value) ? CLONES.get(value) : undefined;
  if (!clone || clone.source !== live) return false;
  CLONES.delete(value);
  for (const [table, entry] of clone.tables) {
    if (!entry.proxy) {
      replaced(table, live[table]);
      if (entry.value === undefined) delete live[table];
      else live[table] = entry.value;
      continue;
    }
    if (!entry.added.size && !entry.removed.size) continue;
    const bucket = hasOwn(live, table) ? live[table] : (live[table] = dict());
    for (const k of entry.removed) {
      if (hasOwn(bucket, k)) {
        delete bucket[k];
        mark(table, k);
      }
    }
    for (const [k, v] of entry.added) {
      bucket[k] = v;
      mark(table, k);
    }
  }
  return true;
}

// Keyed collections of the state document and the item kind each is stored under.
const KEYED = new Map([['accounts', 'account'], ['sentences', 'sentence'], ['images', 'image'], ['votes', 'vote']]);
// Lists of records that carry an id.
const LISTS = new Map([['messages', 'message'], ['errorReports', 'errorReport'], ['outbox', 'outbox']]);
const RS = '\u001e';

// ---- Watching the document -------------------------------------------------------------
// Every object of the document is handed out behind a Proxy whose role knows which stored
// row the object belongs to. The document itself only ever holds plain objects: what a
// caller assigns is unwrapped first (a record built from values read out of the document
// may hold such proxies).
const TARGET = new WeakMap(); // proxy -> plain object
const PROXY = new WeakMap(); // plain object -> { id: role id, proxy }

const TAKEN = Symbol('assignment taken over by the role');
// The JSON text of a record made for its change-log entry, kept until the record's row is written
// (an upload would otherwise encode each record twice). Any change to the record drops it.
const TEXTS = new WeakMap();
const isObject = (v) => v !== null && typeof v === 'object';
const rawOf = (v) => (isObject(v) && TARGET.has(v) ? TARGET.get(v) : v);
const emailKey = (email) => String(email).trim().toLowerCase();

function isPlain(v) {
  if (Array.isArray(v)) return true;
  const p = Object.getPrototypeOf(v);
  return p === Object.prototype || p === null;
}

function unwrapDeep(v) {
  if (!isObject(v)) return v;
  const t = TARGET.get(v);
  if (t) return t;
  if (!isPlain(v)) return v;
  for (const k of Object.keys(v)) {
    const x = v[k];
    if (isObject(x)) {
      const u = unwrapDeep(x);
      if (u !== x) v[k] = u;
    }
  }
  return v;
}

function watch(target, role) {
  if (!isObject(target) || !isPlain(target)) return target;
  const cached = PROXY.get(target);
  if (cached && cached.id === role.id) return cached.proxy;
  const proxy = new Proxy(target, {
    get(t, k, receiver) {
      const v = Reflect.get(t, k, receiver);
      if (typeof k === 'symbol' || !isObject(v) || !Object.prototype.hasOwnProperty.call(t, k)) return v;
      return role.child(k, v, t);
    },
    set(t, k, v) {
      const value = unwrapDeep(v);
      TEXTS.delete(t);
      if (typeof k !== 'symbol' && role.set(k, t, value) === TAKEN) return true;
      t[k] = value;
      return true;
    },
    defineProperty(t, k, desc) {
      TEXTS.delete(t);
      if (typeof k !== 'symbol') role.set(k, t, unwrapDeep(desc.value));
      return Reflect.defineProperty(t, k, 'value' in desc ? { ...desc, value: unwrapDeep(desc.value) } : desc);
    },
    deleteProperty(t, k) {
      TEXTS.delete(t);
      if (typeof k !== 'symbol' && Object.prototype.hasOwnProperty.call(t, k)) role.remove(k, t);
      return Reflect.deleteProperty(t, k);
    },
  });
  TARGET.set(proxy, target);
  PROXY.set(target, { id: role.id, proxy });
  return proxy;
}

// What changed since the last save, by stored row. Values are read from the document when
// the save runs, so a row marked twice is written once, as it is then.
class Changes {
  constructor() {
    // For the index of accounts by e-mail (Store.emailIndexNow), never cleared by a save: the accounts
    // changed since the index last looked, and whether the accounts were replaced as a whole.
    this.accountsTouched = new Set();
    this.accountsWhole = true;
    this.clear();
  }

  clear() {
    this.meta = new Set(); // meta keys
    this.full = new Set(); // top-level fields replaced as a whole
    this.items = new Map(); // keyed kind -> Set(key)
    this.lists = new Map(); // list kind -> { appended: Map(id -> item), edited: Set(id), reordered }
    this.learners = new Map(); // user id -> see learner()
    this.streams = new Set(); // 'sys'
  }

  get empty() {
    return !this.meta.size && !this.full.size && !this.items.size && !this.lists.size && !this.learners.size && !this.streams.size;
  }

  item(kind, key) {
    if (!this.items.has(kind)) this.items.set(kind, new Set());
    this.items.get(kind).add(key);
    if (kind === 'account') this.accountsTouched.add(key);
  }

  list(kind) {
    if (!this.lists.has(kind)) this.lists.set(kind, { appended: new Map(), edited: new Set(), reordered: false });
    return this.lists.get(kind);
  }

  learner(userId) {
    if (!this.learners.has(userId)) {
      this.learners.set(userId, { whole: false, version: false, logs: false, rowsBefore: undefined, tablesBefore: new Map(), rows: new Set() });
    }
    return this.learners.get(userId);
  }
}

function makeRoles(changes) {
  const cache = new Map();
  const once = (id, make) => {
    let r = cache.get(id);
    if (!r) {
      r = make(id);
      cache.set(id, r);
    }
    return r;
  };
  // An object inside one stored row: any change marks that row.
  const inside = (id, mark) => {
    const role = {
      id,
      child: (k, v) => watch(v, role),
      set: () => mark(),
      remove: () => mark(),
    };
    return role;
  };
  const metaRole = (field) => once(`meta:${field}`, (id) => inside(id, () => changes.meta.add(`state.${field}`)));

  const keyed = (kind) => once(`keyed:${kind}`, (id) => ({
    id,
    child: (k, v) => watch(v, inside(`item:${kind}:${k}`, () => changes.item(kind, k))),
    set: (k) => changes.item(kind, k),
    remove: (k) => changes.item(kind, k),
  }));

  const list = (kind) => once(`list:${kind}`, (id) => ({
    id,
    child: (k, v) => (typeof v.id === 'string'
      ? watch(v, inside(`item:${kind}:${v.id}`, () => changes.list(kind).edited.add(v.id)))
      : watch(v, inside(`list:${kind}:#`, () => { changes.list(kind).reordered = true; }))),
    set: (k, t, value) => {
      const c = changes.list(kind);
      if (k === 'length') {
        if (value < t.length) c.reordered = true;
      } else if (String(t.length) === k && isObject(value) && typeof value.id === 'string') {
        c.appended.set(value.id, value);
      } else {
        c.reordered = true;
      }
    },
    remove: () => { changes.list(kind).reordered = true; },
  }));

  // A change log: entries are never edited, only appended (or the log replaced).
  const logs = (mark) => ({ child: (k, v) => v, set: mark, remove: mark });

  const learner = (userId) => once(`learner:${userId}`, (id) => ({
    id,
    child: (k, v) => {
      if (k === 'rows') return watch(v, rows(userId));
      if (k === 'logs') return watch(v, once(`logs:${userId}`, (lid) => ({ id: lid, ...logs(() => { changes.learner(userId).logs = true; }) })));
      return watch(v, once(`learner:${userId}:misc`, (mid) => inside(mid, () => { changes.learner(userId).version = true; })));
    },
    set: (k, t, value) => {
      const c = changes.learner(userId);
      if (k === 'rows') {
        // An upload's copy of these rows: its changes go into them, record by record.
        const taken = isObject(t.rows) && commitClone(t.rows, value, (table, key) => c.rows.add(`${table}${RS}${key}`), (table, old) => {
          if (!c.tablesBefore.has(table)) c.tablesBefore.set(table, old);
        });
        if (taken) return TAKEN;
        if (c.rowsBefore === undefined) c.rowsBefore = t.rows;
        if (CLONES.has(value)) {
          // A copy of other rows: put in place as plain tables.
          t.rows = materialize(value);
          return TAKEN;
        }
      } else if (k === 'logs') c.logs = true;
      else c.version = true;
    },
    remove: (k, t) => {
      const c = changes.learner(userId);
      if (k === 'rows' && c.rowsBefore === undefined) c.rowsBefore = t.rows;
      else if (k === 'logs') c.logs = true;
      else c.version = true;
    },
  }));

  const rows = (userId) => once(`rows:${userId}`, (id) => {
    const before = (k, t) => {
      const c = changes.learner(userId);
      if (!c.tablesBefore.has(k)) c.tablesBefore.set(k, t[k]);
    };
    return { id, child: (table, v) => watch(v, bucket(userId, table)), set: before, remove: before };
  });

  const bucket = (userId, table) => once(`bucket:${userId}${RS}${table}`, (id) => {
    const mark = (k) => changes.learner(userId).rows.add(`${table}${RS}${k}`);
    return {
      id,
      child: (k, v) => watch(v, inside(`row:${userId}${RS}${table}${RS}${k}`, () => mark(k))),
      set: mark,
      remove: mark,
    };
  });

  const userDb = {
    id: 'userDb',
    child: (k, v) => watch(v, learner(k)),
    set: (k) => { changes.learner(k).whole = true; },
    remove: (k) => { changes.learner(k).whole = true; },
  };

  const sysDb = {
    id: 'sysDb',
    child: (k, v) => (k === 'logs' ? watch(v, once('logs:sys', (lid) => ({ id: lid, ...logs(() => changes.streams.add('sys')) }))) : watch(v, metaRole('sysDb'))),
    set: (k) => (k === 'logs' ? changes.streams.add('sys') : changes.meta.add('sysVersion')),
    remove: (k) => (k === 'logs' ? changes.streams.add('sys') : changes.meta.add('sysVersion')),
  };

  const topLevel = (k) => (KEYED.has(k) || LISTS.has(k) || k === 'userDb' || k === 'sysDb');
  const root = {
    id: 'root',
    child: (k, v) => {
      if (KEYED.has(k)) return watch(v, keyed(KEYED.get(k)));
      if (LISTS.has(k)) return watch(v, list(LISTS.get(k)));
      if (k === 'userDb') return watch(v, userDb);
      if (k === 'sysDb') return watch(v, sysDb);
      return watch(v, metaRole(k));
    },
    set: (k) => {
      if (k === 'accounts') changes.accountsWhole = true;
      if (topLevel(k)) changes.full.add(k);
      else changes.meta.add(k === 'schema' || k === 'createdAt' ? k : `state.${k}`);
    },
    remove: (k) => root.set(k),
  };
  return root;
}

// Sessions of the REST back end (token -> user id), kept in the store so that a restart
// keeps learners logged in. A session ends after `idleMs` without a request (it is then
// gone for every caller), and a learner keeps at most `perUser` sessions: a new login
// ends the oldest one. The time of use is written at most once a minute per session.
class SessionMap extends Map {
  constructor(db, { idleMs = 14 * 24 * 3600 * 1000, perUser = 20, now = Date.now } = {}) {
    super();
    this.db = db;
    this.idleMs = idleMs;
    this.perUser = perUser;
    this.now = now;
    this.seen = new Map(); // token -> [last use, last use written]
    this.endListeners = [];
    const cols = db.prepare('PRAGMA table_info(sessions)').all().map((c) => c.name);
    if (!cols.includes('last_seen')) db.exec('ALTER TABLE sessions ADD COLUMN last_seen INTEGER NOT NULL DEFAULT 0');
    this.ins = db.prepare('INSERT OR REPLACE INTO sessions (token, user_id, created, last_seen) VALUES (?, ?, ?, ?)');
    this.touch = db.prepare('UPDATE sessions SET last_seen = ? WHERE token = ?');
    this.del = db.prepare('DELETE FROM sessions WHERE token = ?');
    this.delAll = db.prepare('DELETE FROM sessions');
    const t = this.now();
    db.prepare('DELETE FROM sessions WHERE max(created, last_seen) < ?').run(t - this.idleMs);
    for (const r of db.prepare('SELECT token, user_id, created, last_seen FROM sessions ORDER BY max(created, last_seen)').iterate()) {
      const seen = Math.max(r.created, r.last_seen);
      super.set(r.token, r.user_id);
      this.seen.set(r.token, [seen, seen]);
    }
    // Sessions a new password ended (token -> [user id, when]): the installation that held one keeps
    // its cookie and signs in again with it, and its login is known by it (issuedTo). Kept for a
    // session's idle lifetime after the end, at most `perUser` a learner, the latest.
    db.exec('CREATE TABLE IF NOT EXISTS ended_sessions (token TEXT PRIMARY KEY, user_id TEXT NOT NULL, ended INTEGER NOT NULL)');
    this.endedIns = db.prepare('INSERT OR REPLACE INTO ended_sessions (token, user_id, ended) VALUES (?, ?, ?)');
    this.endedDel = db.prepare('DELETE FROM ended_sessions WHERE token = ?');
    this.endedDelAll = db.prepare('DELETE FROM ended_sessions');
    this.endedByPassword = new Map();
    db.prepare('DELETE FROM ended_sessions WHERE ended < ?').run(t - this.idleMs);
    for (const r of db.prepare('SELECT token, user_id, ended FROM ended_sessions ORDER BY ended').iterate()) {
      this.endedByPassword.set(r.token, [r.user_id, r.ended]);
    }
  }

  // The learner a session cookie was issued to, while the session lives or after a new password
  // ended it (within a session's idle lifetime); undefined for any other token. Not a use of the session.
  issuedTo(token) {
    const live = this.peek(token);
    if (live !== undefined) return live;
    const ended = this.endedByPassword.get(token);
    if (!ended) return undefined;
    if (this.now() - ended[1] > this.idleMs) {
      this.forgetEnded(token);
      return undefined;
    }
    return ended[0];
  }

  // Forgets a session a new password ended.
  forgetEnded(token) {
    if (this.endedByPassword.delete(token)) this.endedDel.run(String(token));
  }

  // The user of a live session; an idle one ends here.
  get(token) {
    const userId = super.get(token);
    if (userId === undefined) return undefined;
    const t = this.now();
    const seen = this.seen.get(token);
    if (t - seen[0] > this.idleMs) {
      this.delete(token);
      return undefined;
    }
    seen[0] = t;
    if (t - seen[1] > Math.min(60 * 1000, this.idleMs / 4)) {
      this.touch.run(t, String(token));
      seen[1] = t;
    }
    return userId;
  }

  has(token) {
    return this.get(token) !== undefined;
  }

  // The user of a live session without counting as its use (a game connection's commands are not
  // the session's use); an idle one ends here.
  peek(token) {
    const userId = super.get(token);
    if (userId === undefined) return undefined;
    if (this.now() - this.seen.get(token)[0] > this.idleMs) {
      this.delete(token);
      return undefined;
    }
    return userId;
  }

  // Ends the sessions idle for longer than their lifetime.
  sweep() {
    for (const token of [...super.keys()]) this.peek(token);
  }

  // `listener(token, userId)` is told of every session that ends, however it ends.
  onEnd(listener) {
    this.endListeners.push(listener);
  }

  ended(token, userId) {
    for (const listener of this.endListeners) listener(token, userId);
  }

  set(token, userId) {
    const t = this.now();
    this.ins.run(String(token), String(userId), t, t);
    super.delete(token);
    super.set(token, userId);
    this.seen.set(token, [t, t]);
    const mine = [...super.entries()].filter(([, u]) => u === userId).map(([k]) => k);
    for (const old of mine.slice(0, Math.max(0, mine.length - this.perUser))) this.delete(old);
    return this;
  }

  delete(token) {
    const userId = super.get(token);
    this.del.run(String(token));
    this.seen.delete(token);
    const had = super.delete(token);
    if (had) this.ended(token, userId);
    return had;
  }

  // Ends every session of a learner but `keep` (a password change ends the others).
  endUser(userId, keep = null) {
    for (const [token, u] of [...super.entries()]) if (u === userId && token !== keep) this.delete(token);
  }

  // A new password ends every other session of the learner; their tokens are kept as ended by it.
  endForNewPassword(userId, keep = null) {
    const t = this.now();
    for (const [token, u] of [...super.entries()]) {
      if (u !== userId || token === keep) continue;
      this.delete(token);
      this.endedByPassword.delete(token);
      this.endedByPassword.set(token, [userId, t]);
      this.endedIns.run(String(token), String(userId), t);
    }
    const mine = [...this.endedByPassword].filter(([, [u]]) => u === userId).map(([k]) => k);
    for (const old of mine.slice(0, Math.max(0, mine.length - this.perUser))) this.forgetEnded(old);
  }

  clear() {
    const all = [...super.entries()];
    this.delAll.run();
    this.endedDelAll.run();
    this.endedByPassword.clear();
    this.seen.clear();
    super.clear();
    for (const [token, userId] of all) this.ended(token, userId);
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
  constructor({ dataDir, catalog, settings, now = Date.now }) {
    this.dataDir = dataDir;
    this.now = now;
    this.file = path.join(dataDir, DB_FILE);
    this.catalog = catalog;
    this.settings = settings || {};
    this.db = null;
    this.sessionMap = null;
    this.cloneRows = cloneRows;
    this.raw = null;
    this.proxy = null;
    this.changes = new Changes();
    this.root = makeRoles(this.changes);
    this.logMarks = new Map(); // stream -> { count, first }: what the file holds of each change log
    this.ords = new Map(); // item kind -> highest position written
    this.checkpointTimer = null;
    this.written = []; // [stream, list, index] of long records written by the save under way
    this.emailIndex = null; // emailIndexNow
    this.emailOf = null;
  }

  // The document; what is assigned here is written whole at the next save.
  get state() {
    return this.proxy;
  }

  set state(value) {
    this.adopt(value === null ? null : unwrapDeep(value));
    this.changes.clear();
    for (const field of ['accounts', 'sentences', 'images', 'votes', 'messages', 'errorReports', 'outbox', 'userDb', 'sysDb']) this.changes.full.add(field);
    for (const k of ['schema', 'createdAt', 'sysVersion']) this.changes.meta.add(k);
    if (this.raw) for (const k of Object.keys(this.raw)) this.root.set(k);
  }

  adopt(raw) {
    this.changes.accountsWhole = true;
    this.raw = raw;
    this.proxy = raw ? watch(raw, this.root) : null;
  }

  open() {
    if (this.db) return;
    fs.mkdirSync(this.dataDir, { recursive: true });
    this.db = new Database(this.file);
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('synchronous = NORMAL');
    // The write-ahead log is copied into the file when the stand-in idles (checkpointSoon), not
    // inside the commit of a request, where it doubled the cost of a large upload. The automatic
    // checkpoint stays as a bound should the stand-in never idle.
    this.db.pragma('wal_autocheckpoint = 16384');
    this.db.exec(`
      CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS items (kind TEXT NOT NULL, key TEXT NOT NULL, ord INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY (kind, key));
      CREATE TABLE IF NOT EXISTS logs (stream TEXT NOT NULL, seq INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY (stream, seq));
      CREATE TABLE IF NOT EXISTS sessions (token TEXT PRIMARY KEY, user_id TEXT NOT NULL, created INTEGER NOT NULL);
      CREATE TABLE IF NOT EXISTS counters (name TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (name, key));
    `);
    const q = (sql) => this.db.prepare(sql);
    this.sql = {
      meta: q('INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)'),
      metaDel: q('DELETE FROM meta WHERE key = ?'),
      // A changed item keeps its position (the order of a list).
      item: q('INSERT INTO items (kind, key, ord, value) VALUES (?, ?, ?, ?) ON CONFLICT (kind, key) DO UPDATE SET value = excluded.value'),
      itemDel: q('DELETE FROM items WHERE kind = ? AND key = ?'),
      kindDel: q('DELETE FROM items WHERE kind = ?'),
      kindKeys: q('SELECT key FROM items WHERE kind = ?').pluck(),
      rowsDel: q("DELETE FROM items WHERE kind = 'row' AND key > ? AND key < ?"),
      log: q('INSERT OR REPLACE INTO logs (stream, seq, value) VALUES (?, ?, ?)'),
      logDrop: q('DELETE FROM logs WHERE stream = ?'),
      // Only the record, taken out of the stored entry by SQLite: a download reads thousands of them.
      logRecord: q("SELECT json_extract(value, '$.record') FROM logs WHERE stream = ? AND seq = ?").pluck(),
      userLogsDrop: q("DELETE FROM logs WHERE stream LIKE 'user:%'"),
    };
    const idle = Number(this.settings.sessionIdleSeconds);
    const perUser = Number(this.settings.maxSessionsPerUser);
    this.sessionMap = new SessionMap(this.db, {
      idleMs: Number.isFinite(idle) && idle > 0 ? idle * 1000 : undefined,
      perUser: Number.isInteger(perUser) && perUser > 0 ? perUser : undefined,
      now: this.now,
    });
  }

  // The sessions of the REST back end (token -> user id), persistent.
  sessions() {
    this.open();
    return this.sessionMap;
  }

  // Where the limits keep their counts (src/limits.js, keepIn), written through at every change like
  // the sessions, so that a restart, even a killed process, forgets none of the day's counts.
  counters() {
    this.open();
    const db = this.db;
    const q = {
      load: db.prepare('SELECT key, value FROM counters WHERE name = ?'),
      save: db.prepare('INSERT OR REPLACE INTO counters (name, key, value) VALUES (?, ?, ?)'),
      drop: db.prepare('DELETE FROM counters WHERE name = ? AND key = ?'),
      clear: db.prepare('DELETE FROM counters WHERE name = ?'),
    };
    return {
      * load(name) {
        // Read whole first: the caller may drop rows as it goes (at most 10,000 keys per name are kept).
        for (const r of q.load.all(name)) {
          try {
            yield [r.key, JSON.parse(r.value)];
          } catch {
            // a count that cannot be read is no count
          }
        }
      },
      save: (name, key, value) => { if (this.db) q.save.run(name, String(key), JSON.stringify(value)); },
      drop: (name, key) => { if (this.db) q.drop.run(name, String(key)); },
      clear: (name) => { if (this.db) q.clear.run(name); },
    };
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

  // Reads the file row by row (never all rows at once), so that starting needs about the
  // memory of the document itself.
  readAll() {
    const state = { userDb: dict(), sysDb: { version: 1, logs: [] } };
    for (const field of KEYED.keys()) state[field] = dict();
    for (const field of LISTS.keys()) state[field] = [];
    for (const r of this.db.prepare('SELECT key, value FROM meta').iterate()) {
      const v = JSON.parse(r.value);
      if (r.key === 'sysVersion') state.sysDb.version = v;
      else if (r.key === 'schema' || r.key === 'createdAt') state[r.key] = v;
      else if (r.key.startsWith('state.')) state[r.key.slice(6)] = v;
    }
    const ords = new Map();
    for (const r of this.db.prepare('SELECT kind, max(ord) AS ord FROM items GROUP BY kind').iterate()) ords.set(r.kind, r.ord);
    const kind = (k, order = '') => this.db.prepare(`SELECT key, value FROM items WHERE kind = ?${order}`).iterate(k);
    for (const r of kind('userdb')) state.userDb[r.key] = { version: JSON.parse(r.value).version, logs: [], rows: dict() };
    for (const r of kind('row')) {
      // Record ids come from clients and may hold any character: split at the first two marks only.
      const i = r.key.indexOf(RS);
      const j = r.key.indexOf(RS, i + 1);
      const db = own(state.userDb, r.key.slice(0, i));
      if (!db) continue;
      const table = r.key.slice(i + 1, j);
      if (!hasOwn(db.rows, table)) db.rows[table] = dict();
      db.rows[table][r.key.slice(j + 1)] = JSON.parse(r.value);
    }
    for (const [field, k] of KEYED) for (const r of kind(k)) state[field][r.key] = k === 'vote' ? toDict(JSON.parse(r.value)) : JSON.parse(r.value);
    for (const [field, k] of LISTS) for (const r of kind(k, ' ORDER BY ord')) state[field].push(JSON.parse(r.value));
    // A learner's long records stay in the file (see LAZY_RECORD_CHARS): they are not even read here.
    const logRows = this.db.prepare(`SELECT stream, seq, CASE WHEN lazy THEN json_remove(value, '$.record') ELSE value END AS value, lazy FROM (
      SELECT stream, seq, value, (stream <> 'sys' AND length(value) > @n AND length(json_extract(value, '$.record')) > @n) AS lazy FROM logs) ORDER BY stream, seq`);
    for (const r of logRows.iterate({ n: LAZY_RECORD_CHARS })) {
      const list = r.stream === 'sys' ? state.sysDb.logs : own(state.userDb, r.stream.slice(5))?.logs;
      if (!list) continue;
      const entry = JSON.parse(r.value);
      list.push(r.lazy ? this.lazyEntry(r.stream, r.seq, entry) : entry);
    }
    this.logMarks = new Map();
    for (const [stream, list] of [['sys', state.sysDb.logs], ...Object.entries(state.userDb).map(([u, db]) => [`user:${u}`, db.logs])]) {
      this.logMarks.set(stream, { count: list.length, first: list[0] });
    }
    this.ords = ords;
    this.changes.clear();
    this.adopt(state);
  }

  // Writes what changed since the last save, in one transaction. After a failure (rolled
  // back) the changes stay marked and the next save writes them.
  save() {
    this.open();
    if (!this.raw || this.changes.empty) return;
    const marks = new Map();
    this.written = [];
    this.ownLogsBeforeRewrite(this.changes);
    this.db.transaction(() => this.writeChanges(marks))();
    // Written and committed: long records are read from the file from now on.
    for (const [stream, list, i] of this.written) list[i] = this.lazyEntry(stream, i, list[i]);
    this.written = [];
    for (const [stream, mark] of marks) {
      if (mark) this.logMarks.set(stream, { count: mark.count, first: mark.list[0] });
      else this.logMarks.delete(stream);
    }
    this.changes.clear();
    this.checkpointSoon();
  }

  // An entry of a learner's log whose record is read from the file (stream, seq) when asked for;
  // its other fields stay in memory, in their order.
  lazyEntry(stream, seq, entry) {
    const lazy = {};
    const keys = Object.keys(entry);
    if (!keys.includes('record')) keys.splice(keys.includes('recordId') ? keys.indexOf('recordId') + 1 : keys.length, 0, 'record');
    for (const k of keys) {
      if (k === 'record') {
        Object.defineProperty(lazy, 'record', {
          enumerable: true,
          configurable: true,
          get: () => {
            const value = this.db && this.sql.logRecord.get(stream, seq);
            return value === undefined ? undefined : value;
          },
          set: (v) => Object.defineProperty(lazy, 'record', { value: v, enumerable: true, writable: true, configurable: true }),
        });
      } else lazy[k] = entry[k];
    }
    LAZY.add(lazy);
    return lazy;
  }

  // Entries read from a stream of the file that is about to be dropped and written anew (a log
  // replaced, shortened or a learner written whole) are read into memory first.
  ownLogsBeforeRewrite(c) {
    const lists = [];
    const all = c.full.has('userDb');
    for (const [userId, db] of Object.entries(this.raw.userDb || {})) {
      if (!db || !Array.isArray(db.logs)) continue;
      const lc = c.learners.get(userId);
      if (!all && !lc) continue;
      const mark = this.logMarks.get(`user:${userId}`);
      const appended = mark && mark.count <= db.logs.length && (mark.count === 0 || db.logs[0] === mark.first);
      if (all || lc.whole || (lc.logs && !appended)) lists.push(db.logs);
    }
    for (const list of lists) {
      for (let i = 0; i < list.length; i++) if (LAZY.has(list[i])) list[i] = { ...list[i] };
    }
  }

  // A passive checkpoint once the stand-in has been idle for a moment: a learner's sync is a run
  // of requests, and copying the log into the file between two of them made each wait for it.
  checkpointSoon() {
    if (this.checkpointTimer) this.checkpointTimer.refresh();
    else {
      this.checkpointTimer = setTimeout(() => {
        this.checkpointTimer = null;
        if (this.db) this.db.pragma('wal_checkpoint(PASSIVE)');
      }, CHECKPOINT_IDLE_MS);
      this.checkpointTimer.unref();
    }
  }

  writeItem(kind, key, value) {
    const ord = (this.ords.get(kind) ?? 0) + 1;
    this.ords.set(kind, ord);
    const text = TEXTS.get(value);
    if (text !== undefined) TEXTS.delete(value);
    this.sql.item.run(kind, key, ord, text !== undefined ? text : JSON.stringify(value));
  }

  // A change log: only what was appended since it was last written, or all of it when it
  // was replaced or shortened.
  writeStream(stream, list, marks) {
    const mark = marks.has(stream) ? marks.get(stream) : this.logMarks.get(stream);
    if (!Array.isArray(list)) {
      this.sql.logDrop.run(stream);
      marks.set(stream, null);
      return;
    }
    let from = 0;
    if (mark && mark.count <= list.length && (mark.count === 0 || list[0] === (mark.list ? mark.list[0] : mark.first))) from = mark.count;
    else this.sql.logDrop.run(stream);
    const learner = stream !== 'sys';
    for (let i = from; i < list.length; i++) {
      const e = list[i];
      this.sql.log.run(stream, i, JSON.stringify(e));
      if (learner && e && !LAZY.has(e) && typeof e.record === 'string' && e.record.length > LAZY_RECORD_CHARS) this.written.push([stream, list, i]);
    }
    marks.set(stream, { count: list.length, list });
  }

  writeLearner(userId, c, marks) {
    const sql = this.sql;
    const db = own(this.raw.userDb, userId);
    const stream = `user:${userId}`;
    if (!db || c.whole) {
      sql.itemDel.run('userdb', userId);
      sql.rowsDel.run(`${userId}${RS}`, `${userId}\u001f`);
      sql.logDrop.run(stream);
      marks.set(stream, null);
      if (!db) return;
      this.writeItem('userdb', userId, { version: db.version });
      for (const [table, bucket] of Object.entries(db.rows || {})) {
        for (const [id, rec] of Object.entries(bucket || {})) this.writeItem('row', `${userId}${RS}${table}${RS}${id}`, rec);
      }
      this.writeStream(stream, db.logs, marks);
      return;
    }
    if (c.version) this.writeItem('userdb', userId, { version: db.version });
    const now = db.rows || {};
    const keys = new Set(c.rows);
    // Rows or a table replaced as a whole (an upload applies to a copy and puts it in
    // place): the records that are not the same objects as before.
    const diff = (table, a, b) => {
      if (a === b) return;
      for (const k of Object.keys(a || {})) if (!hasOwn(b, k) || b[k] !== a[k]) keys.add(`${table}${RS}${k}`);
      for (const k of Object.keys(b || {})) if (!hasOwn(a, k)) keys.add(`${table}${RS}${k}`);
    };
    if (c.rowsBefore !== undefined) {
      const before = c.rowsBefore || {};
      for (const table of new Set([...Object.keys(before), ...Object.keys(now)])) diff(table, own(before, table), own(now, table));
    }
    for (const [table, bucket] of c.tablesBefore) diff(table, bucket, own(now, table));
    for (const key of keys) {
      const i = key.indexOf(RS);
      const rec = own(own(now, key.slice(0, i)), key.slice(i + 1));
      if (rec === undefined) sql.itemDel.run('row', `${userId}${RS}${key}`);
      else this.writeItem('row', `${userId}${RS}${key}`, rec);
    }
    if (c.logs) this.writeStream(stream, db.logs, marks);
  }

  writeList(field, kind, c) {
    const list = Array.isArray(this.raw[field]) ? this.raw[field] : [];
    const idOf = (v, i) => (v && typeof v.id === 'string' ? v.id : `#${i}`);
    if (c.full || c.reordered) {
      const stored = new Set(this.sql.kindKeys.all(kind));
      const present = new Set();
      list.forEach((v, i) => {
        const id = idOf(v, i);
        present.add(id);
        if (c.full || !stored.has(id) || c.edited.has(id) || c.appended.has(id)) this.writeItem(kind, id, v);
      });
      for (const id of stored) if (!present.has(id)) this.sql.itemDel.run(kind, id);
      return;
    }
    for (const [id, v] of c.appended) this.writeItem(kind, id, v);
    const edited = [...c.edited].filter((id) => !c.appended.has(id));
    if (!edited.length) return;
    const byId = new Map();
    for (const v of list) if (v && typeof v.id === 'string') byId.set(v.id, v);
    for (const id of edited) {
      if (byId.has(id)) this.writeItem(kind, id, byId.get(id));
      else this.sql.itemDel.run(kind, id);
    }
  }

  writeChanges(marks) {
    const st = this.raw;
    const c = this.changes;
    const sql = this.sql;

    for (const key of c.meta) {
      let v;
      if (key === 'sysVersion') v = st.sysDb ? st.sysDb.version : undefined;
      else if (key === 'schema' || key === 'createdAt') v = st[key];
      else v = st[key.slice(6)];
      if (v === undefined) sql.metaDel.run(key);
      else sql.meta.run(key, JSON.stringify(v));
    }

    for (const [field, kind] of KEYED) {
      if (c.full.has(field)) {
        sql.kindDel.run(kind);
        for (const [key, v] of Object.entries(st[field] || {})) this.writeItem(kind, key, v);
        continue;
      }
      for (const key of c.items.get(kind) || []) {
        const v = own(st[field], key);
        if (v === undefined) sql.itemDel.run(kind, key);
        else this.writeItem(kind, key, v);
      }
    }

    for (const [field, kind] of LISTS) {
      if (c.full.has(field)) this.writeList(field, kind, { full: true });
      else if (c.lists.has(kind)) this.writeList(field, kind, c.lists.get(kind));
    }

    if (c.full.has('userDb')) {
      sql.kindDel.run('userdb');
      sql.kindDel.run('row');
      sql.userLogsDrop.run();
      for (const stream of this.logMarks.keys()) if (stream !== 'sys') marks.set(stream, null);
      for (const userId of Object.keys(st.userDb || {})) this.writeLearner(userId, { whole: true }, marks);
    } else {
      for (const [userId, lc] of c.learners) this.writeLearner(userId, lc, marks);
    }

    if (c.full.has('sysDb')) {
      sql.meta.run('sysVersion', JSON.stringify(st.sysDb.version));
      sql.logDrop.run('sys');
      marks.set('sys', null);
    }
    if (c.full.has('sysDb') || c.streams.has('sys')) this.writeStream('sys', st.sysDb && st.sysDb.logs, marks);
  }

  reset() {
    this.open();
    this.db.transaction(() => {
      this.db.exec('DELETE FROM meta; DELETE FROM items; DELETE FROM logs;');
    })();
    this.logMarks = new Map();
    this.ords = new Map();
    this.state = this.buildInitialState(Date.now());
    this.save();
  }

  close() {
    if (!this.db) return;
    clearTimeout(this.checkpointTimer);
    this.checkpointTimer = null;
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
      // The four weeks before his first login, written at that login (seedDueDemoHistory).
      demo.demoHistoryDue = true;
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
    // createdAt: no check-in of this learner can be older (a day's margin for the time zones).
    st.accounts[id] = { row, salt, hash, game: { ...game }, createdAt: now };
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

  // The demo learner's four weeks of history, once, at his first login: nobody can have fetched his
  // change log before it, and the days then end on the day before that login on the calendar of the
  // installation that logs in (its offset from UTC in milliseconds; null: the stand-in's own). False
  // when written before.
  seedDueDemoHistory(account, now, utcOffsetMs = null) {
    if (!account.demoHistoryDue) return false;
    delete account.demoHistoryDue;
    seedDemoHistory(this, account, now, utcOffsetMs);
    return true;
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

  // Every login looks its account up by e-mail: a look through every account on the event loop, at each
  // of a class's logins (and at each e-mail nobody has, a typo's or a guesser's), would hold every port
  // for as long. An index from e-mail to accounts answers, kept up to date from what the document's
  // watch saw change (an account made, gone, or any field of it changed) when it is next asked; what it
  // names is checked again against the account itself.
  findAccountByEmail(email) {
    if (!email) return null;
    const key = emailKey(email);
    for (const id of this.emailIndexNow().get(key) || []) {
      const a = own(this.state.accounts, id);
      if (a && !a.system && typeof a.row.email === 'string' && emailKey(a.row.email) === key) return a;
    }
    return null;
  }

  // e-mail key -> Set(account id), over the plain document (no watch to pass for each account).
  emailIndexNow() {
    const c = this.changes;
    const accounts = (this.raw && this.raw.accounts) || dict();
    const place = (id) => {
      const a = hasOwn(accounts, id) ? accounts[id] : null;
      if (!a || a.system || !a.row || typeof a.row.email !== 'string') return;
      const key = emailKey(a.row.email);
      let ids = this.emailIndex.get(key);
      if (!ids) this.emailIndex.set(key, (ids = new Set()));
      ids.add(id);
      this.emailOf.set(id, key);
    };
    if (!this.emailIndex || c.accountsWhole) {
      this.emailIndex = new Map();
      this.emailOf = new Map(); // account id -> its key in the index
      for (const id of Object.keys(accounts)) place(id);
    } else {
      for (const id of c.accountsTouched) {
        const was = this.emailOf.get(id);
        if (was !== undefined) {
          this.emailOf.delete(id);
          const ids = this.emailIndex.get(was);
          if (ids) {
            ids.delete(id);
            if (!ids.size) this.emailIndex.delete(was);
          }
        }
        place(id);
      }
    }
    c.accountsWhole = false;
    c.accountsTouched.clear();
    return this.emailIndex;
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

// Appends entries to a learner's change log in one step. The log is only ever appended to, so it
// is marked once rather than through the watch for each entry (an upload of thousands of entries
// spent a tenth of its time there); the next save writes what was appended.
Store.prototype.appendUserLogs = function appendUserLogs(userId, entries) {
  const db = own(this.raw.userDb, userId);
  if (!db || !Array.isArray(db.logs)) throw new Error(`no change log for ${userId}`);
  for (const e of entries) db.logs.push(unwrapDeep(e));
  this.changes.learner(userId).logs = true;
};

// The JSON text of a record as a change-log entry carries it; the record's row, written by the next
// save, is written as the same text. The record must not be changed but through the document.
Store.prototype.recordText = function recordText(record) {
  const text = JSON.stringify(record);
  if (isObject(record)) TEXTS.set(rawOf(record), text);
  return text;
};

// A learner's synchronised data (version, change log, rows), or undefined.
Store.prototype.userDbOf = function userDbOf(userId) {
  return own(this.state.userDb, userId);
};

module.exports = { Store, newUserRow, own, hasOwn, dict, cloneRows };
