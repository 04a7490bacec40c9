'use strict';
// The learner's own data as change logs: validating an upload, applying it to the
// materialised rows, and the one consistency rule we enforce (the raw-word book's
// positions run 1..n without gaps).
const { parseIsoText, passwordKnownToMatch, passwordMatchesAsync, hashPasswordAsync } = require('./util');
const { RAW_DICT_NAME } = require('./catalog');
const { TABLES, checkRow, checkFilter } = require('./schema');
const { ENTRY_OVERHEAD, minutesOf } = require('./limits');

const REMOTE_TABLES = new Set([
  'daka', 'user_study_step', 'user_oper', 'learning_word', 'learning_dict', 'user',
  'book_mark', 'mastered_word', 'user_vumble_log', 'user_wrong_word', 'dict_word', 'dict',
]);
const OPERATES = new Set(['INSERT', 'UPDATE', 'DELETE', 'BATCH_DELETE']);

class Refusal extends Error {
  constructor(code, msg) {
    super(msg);
    this.code = code;
  }
}

function validateEntry(e, index, maxRecordBytes = Infinity) {
  const where = `第${index + 1}条日志`;
  if (!e || typeof e !== 'object' || Array.isArray(e)) throw new Refusal('INVALID_LOG', `${where}不是对象`);
  for (const k of ['id', 'userId', 'operate', 'table_', 'recordId', 'record', 'createTime', 'updateTime']) {
    if (typeof e[k] !== 'string') throw new Refusal('INVALID_LOG', `${where}缺少字段或类型错误: ${k}`);
  }
  // Looked at before the record is read: no record of the client's tables comes near the limit.
  const recordBytes = e.record.length > maxRecordBytes ? Infinity : Buffer.byteLength(e.record);
  if (recordBytes > maxRecordBytes) {
    throw new Refusal('RECORD_TOO_LARGE', `${where}的记录过大(超过${Math.floor(maxRecordBytes / 1024)}KB)`);
  }
  if (typeof e.version !== 'number') throw new Refusal('INVALID_LOG', `${where}缺少字段或类型错误: version`);
  if (!OPERATES.has(e.operate)) throw new Refusal('INVALID_LOG', `${where}操作类型不支持: ${e.operate}`);
  if (!REMOTE_TABLES.has(e.table_)) throw new Refusal('UNSUPPORTED_TABLE', `不支持的表: ${e.table_}`);
  const createTime = parseIsoText(e.createTime);
  const updateTime = parseIsoText(e.updateTime);
  if (Number.isNaN(createTime) || Number.isNaN(updateTime)) throw new Refusal('INVALID_LOG', `${where}时间格式错误`);
  let record;
  try {
    record = JSON.parse(e.record);
  } catch {
    throw new Refusal('INVALID_LOG', `${where}记录不是合法的JSON`);
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) throw new Refusal('INVALID_LOG', `${where}记录不是JSON对象`);
  if (e.recordId === '' || e.recordId.length > 512) throw new Refusal('INVALID_LOG', `${where}记录ID无效`);
  const checked = e.operate === 'BATCH_DELETE' ? checkFilter(e.table_, record) : checkRow(e.table_, record);
  if (checked.error) throw new Refusal('INVALID_RECORD', `${where}(${e.table_}): ${checked.error}`);
  // Only the fields read from here on, in one shape: copying the whole entry cost more than parsing its record.
  return {
    id: e.id, userId: e.userId, operate: e.operate, table_: e.table_, recordId: e.recordId,
    record: checked.row || checked.filter, recordBytes, createTime, updateTime,
  };
}

// Fields of the users row that belong to the back end: who the learner is, what they may
// do and what others see of them, and the duel's game score, which only the game server moves (it
// records every duel's result itself, also one that never reached the learner's installation). An
// upload never changes them.
const SERVER_FIELDS = new Set([
  'id', 'userName', 'isSuper', 'isAdmin', 'isInputor', 'inviteAwardTaken', 'invitedById', 'levelId',
  'wechatOpenId', 'wechatUnionId', 'wechatNickname', 'wechatAvatar', 'gameScore',
]);
// Counters: the learner's installation spends and resets them (a dice throw, a broken check-in
// run) but an upload cannot raise them, except by what the same upload explains (explainedRises), and a
// throw the same upload carries spends a chance (pointsVerdict). The points balance is none of them: it
// follows the points history.
const NEVER_RAISED = new Set([
  'throwDiceChance', 'dakaScore', 'totalScore',
]);
// The check-in figures follow the learner's check-in rows (checkInFigures), whatever an upload's
// users row says: an installation that has not yet heard of a newer check-in would set them back.
const CHECK_IN_FIGURES = new Set([
  'dakaDayCount', 'continuousDakaDayCount', 'maxContinuousDakaDayCount', 'lastDakaDate', 'dakaRatio',
]);

// What an upload earns the learner on top of the back end's figures, and only what the same upload
// shows it earned: each newly checked-in day explains one more dice throw. A day the back end already
// has explains nothing again, so replaying an upload earns nothing.
function explainedRises(rows, userId, entries) {
  const rises = { throwDiceChance: 0 };
  const saved = (e, table) => e.table_ === table && (e.operate === 'INSERT' || e.operate === 'UPDATE') && e.record.userId === userId;
  const knownDays = new Set(Object.values(rows.daka || {}).map((d) => d.forLearningDate));
  for (const e of entries) {
    if (saved(e, 'daka') && !knownDays.has(e.record.forLearningDate)) {
      knownDays.add(e.record.forLearningDate);
      rises.throwDiceChance += 1;
    }
  }
  return rises;
}

// The points history is written in two ways only. The game server writes a duel's row (id "duel-<uuid>")
// when it decides the result; an installation copies it under that id. The learner's installation
// writes a dice throw's row: reason THROW_REASON, the throw's points (faces 1..19, and 40 for a 20).
const THROW_REASON = 'throw dice after learning';
const DUEL_ROW = /^duel-/;
function isThrowFace(delta) {
  return Number.isSafeInteger(delta) && ((delta >= 1 && delta <= 19) || delta === 40);
}
function isThrowRow(recordId, row) {
  return !DUEL_ROW.test(recordId) && row.reason === THROW_REASON && isThrowFace(row.delta);
}
// Throws a learner may have made for every chance earned: a chance reaches every installation only when
// they meet, so one thrown offline on several installations is thrown once on each, and each throw is a
// row of the history its learner was shown. The back end gives a new account no chances.
const INSTALLATIONS_BOUND = 8;
const STARTING_CHANCES = 0;

// Whether the uploader's copy of a row the back end holds changes what the row counts (its delta, for
// what, whose). A duel's row as the installation copies it carries its own balance after the change and
// its own clock's time: such a copy is taken as it was before these rules (every side then holds the
// copy, and the balance, which follows the deltas, does not move).
function sameHistoryRow(held, sent) {
  return ['id', 'userId', 'delta', 'reason'].every((k) => held[k] === sent[k]);
}

// What the back end takes of an upload's points history, and how far the learner's balance moves with it.
// What a row the back end holds counts is immutable to uploads (a duel's row is the game server's, a throw's was
// counted when it came): a change of it, a deletion of it are left out, and where the uploader now holds
// another row than the back end (`restore`), the back end's goes back to it. A new row is a throw (or a
// row of no points, which moves nothing) or nothing: a duel's row the game server never wrote, another
// face, another reason, a row filed under another id than its own, or a throw beyond INSTALLATIONS_BOUND
// for every chance the learner ever earned, is left out (`forged`). An entry that is another learner's is not judged here: applying it
// refuses the upload. The balance is the history's sum on top of what no history explains (a balance an
// account started with), so it moves by the deltas of the new rows taken (`move`), and a change that
// reaches the back end by two routes (the game server's row and the installation's copy under its id)
// moves it once. `newDays`: the check-in days the same upload brings (explainedRises).
function pointsVerdict(rows, userId, entries, newDays) {
  const held = new Map();
  for (const [id, row] of Object.entries(rows.user_vumble_log || {})) {
    if (row && row.userId === userId) held.set(id, row);
  }
  const days = new Set(Object.values(rows.daka || {}).filter((d) => d && d.userId === userId).map((d) => d.forLearningDate));
  const throwsAllowed = INSTALLATIONS_BOUND * (days.size + newDays + STARTING_CHANCES);
  let throws = 0;
  for (const [id, row] of held) if (isThrowRow(id, row)) throws += 1;
  const leftOut = new Set();
  const restore = new Map();
  let forged = false;
  let move = 0;
  let newThrows = 0;
  for (const e of entries) {
    if (e.table_ !== 'user_vumble_log' || e.userId !== userId) continue;
    if (e.operate === 'DELETE' || e.operate === 'BATCH_DELETE') {
      leftOut.add(e);
      const hit = e.operate === 'DELETE' ? [e.recordId].filter((id) => held.has(id))
        : [...held].filter(([, row]) => Object.keys(e.record).length === 0 || matchesFilters(row, e.record)).map(([id]) => id);
      for (const id of hit) restore.set(id, held.get(id));
      continue;
    }
    if (e.record.userId !== userId) continue;
    const before = held.get(e.recordId);
    if (before) {
      if (sameHistoryRow(before, e.record)) {
        held.set(e.recordId, e.record);
        restore.delete(e.recordId);
      } else {
        leftOut.add(e);
        restore.set(e.recordId, before);
      }
      continue;
    }
    // A row of no points under an id of its own moves no figure: it is taken as any other row is.
    const noPoints = e.record.delta === 0 && !DUEL_ROW.test(e.recordId);
    if (e.record.id !== e.recordId || !(noPoints || (isThrowRow(e.recordId, e.record) && throws < throwsAllowed))) {
      leftOut.add(e);
      forged = true;
      continue;
    }
    held.set(e.recordId, e.record);
    if (noPoints) continue;
    throws += 1;
    newThrows += 1;
    move += e.record.delta;
  }
  return { leftOut, restore, forged, move, newThrows };
}

// An address as mail systems take one: a local part, "@", and a domain with a dot, nothing blank.
const EMAIL_SHAPE = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;

// The users row as the back end takes it: the learner's own fields as sent, the back
// end's fields as they are, counters no higher than they are (plus what the upload explains,
// explainedRises, less what its throws spend), the points balance moved by the points history the
// upload adds to (pointsVerdict), and never a password.
function acceptedUserRow(store, account, sent, rises = {}, points = 0) {
  const current = account.row;
  const row = {};
  for (const [key] of TABLES.user) {
    let v = sent[key];
    if (SERVER_FIELDS.has(key) || CHECK_IN_FIGURES.has(key)) v = current[key] ?? null;
    else if (key === 'vumble') v = balanceOf(current) + points;
    else if (NEVER_RAISED.has(key)) {
      // Spent below none only by a figure that was below none already.
      const base = Number.isSafeInteger(current[key]) ? current[key] : 0;
      v = Math.min(v, Math.max(base + (rises[key] || 0), Math.min(base, 0)));
    }
    else if (key === 'email') {
      const other = v ? store.findAccountByEmail(v) : null;
      if (!v || typeof v !== 'string' || !EMAIL_SHAPE.test(v) || (other && other !== account)) v = current.email ?? null;
    } else if (key === 'password') v = null;
    row[key] = v;
  }
  return row;
}

function balanceOf(row) {
  return Number.isSafeInteger(row.vumble) ? row.vumble : 0;
}

const DAY_MS = 24 * 3600 * 1000;
const CHINA_MS = 8 * 3600 * 1000;

// The calendar day of a check-in: its record id names it as the learner's installation counted it
// ("<user>-yyyyMMdd"); an id of another shape falls back to the China day of its date.
function checkInDay(recordId, row) {
  const m = /-(\d{4})(\d{2})(\d{2})$/.exec(recordId);
  if (m) return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / DAY_MS;
  return Math.floor((row.forLearningDate + CHINA_MS) / DAY_MS);
}

// The learner's check-in figures as the check-in rows give them: the days checked in, the run of
// consecutive days that ends with the last one, the longest run ever (never lowered: rows before this
// log may be gone), the last day's date, and the days checked in over the days studied.
function checkInFigures(rows, userId, current) {
  const byDay = new Map();
  for (const [recordId, d] of Object.entries(rows.daka || {})) {
    if (!d || d.userId !== userId || typeof d.forLearningDate !== 'number') continue;
    const day = checkInDay(recordId, d);
    if (!byDay.has(day)) byDay.set(day, d.forLearningDate);
  }
  const days = [...byDay.keys()].sort((a, b) => a - b);
  let run = 0;
  let longest = 0;
  days.forEach((day, i) => {
    run = i > 0 && day === days[i - 1] + 1 ? run + 1 : 1;
    longest = Math.max(longest, run);
  });
  const count = days.length;
  const learned = Number.isSafeInteger(current.learnedDays) ? current.learnedDays : 0;
  const before = Number.isSafeInteger(current.maxContinuousDakaDayCount) ? current.maxContinuousDakaDayCount : 0;
  return {
    dakaDayCount: count,
    continuousDakaDayCount: run,
    maxContinuousDakaDayCount: Math.max(longest, before),
    lastDakaDate: count ? byDay.get(days[count - 1]) : null,
    dakaRatio: count ? Math.round((count / Math.max(learned, count)) * 1000) / 1000 : 0,
  };
}

// What the back end changed of the learner's row on its way in (the check-in figures that arrived
// check-ins move, an address it refused, a game score or points balance other than the row sent, a
// balance moved by points rows that came without a users row) goes back as the row it keeps, in a
// version of its own, so that every installation, the uploading one too, fetches it and follows it.
// `kept`: the back end's points rows that the upload changed or deleted on the uploader's side, which go
// back in the same version.
function followUpUserRow(store, userId, account, taken, rowChanged, kept = new Map()) {
  let changed = rowChanged;
  if (taken.some((e) => e.table_ === 'daka')) {
    const figures = checkInFigures(store.userDbOf(userId).rows, userId, account.row);
    if (!Object.entries(figures).every(([k, v]) => account.row[k] === v)) {
      Object.assign(account.row, figures);
      changed = true;
    }
  }
  if (!changed && kept.size === 0) return;
  const entries = [...kept].map(([recordId, record]) => ({ operate: 'INSERT', table_: 'user_vumble_log', recordId, record }));
  if (changed) {
    const record = {};
    for (const [key] of TABLES.user) record[key] = key === 'password' ? null : (account.row[key] ?? null);
    entries.push({ operate: 'UPDATE', table_: 'user', recordId: userId, record });
  }
  const at = taken.reduce((latest, e) => Math.max(latest, e.updateTime), 0) || store.now();
  store.appendServerEntries(userId, entries, at);
}

function rawDictOf(rows, userId) {
  const dicts = Object.values(rows.dict || {});
  return dicts.find((d) => d.ownerId === userId && d.name === RAW_DICT_NAME) || null;
}

// Which book a word-book entry belongs to, and whether the uploading user owns it: a book the
// learner's own rows hold (made for the learner here, or created by one of the learner's uploads,
// the same one included, since an upload is applied in order). Entries for shared books (a learner
// clearing a system book locally) are not the learner's data and are left out rather than refused,
// and so are links into a book nobody made: taken, they would be handed to every other installation
// of the learner, which holds no such book, as links into a book that is not the learner's.
function ownsBook(rows, userId, dictId, catalog) {
  if (catalog.dictById.has(dictId)) return false;
  const d = Object.prototype.hasOwnProperty.call(rows.dict || {}, dictId) ? rows.dict[dictId] : null;
  return !!d && d.ownerId === userId;
}

// Whether another learner has a book with that id: book ids are one name space, so a
// learner can neither take over nor shadow someone else's book.
function bookOfOthers(store, userId) {
  return (dictId) => Object.entries(store.state.userDb).some(([u, db]) => u !== userId && db.rows.dict
    && Object.prototype.hasOwnProperty.call(db.rows.dict, dictId));
}

function matchesFilters(row, filters) {
  return Object.entries(filters).every(([k, v]) => !(k in row) || row[k] === v);
}

function applyEntry(rows, userId, e, catalog, elsewhere) {
  const table = e.table_;
  if (!Object.prototype.hasOwnProperty.call(rows, table)) rows[table] = Object.create(null);
  const bucket = rows[table];
  if (table === 'dict') {
    if (catalog.dictById.has(e.recordId) || e.record.ownerId !== userId || elsewhere(e.recordId)) return false;
    if (e.operate !== 'BATCH_DELETE' && e.record.id !== e.recordId) throw new Refusal('INVALID_RECORD', `词书记录ID不一致(${e.recordId})`);
    // A learner has one raw-word book, made here: another one under another id is left out.
    const raw = rawDictOf(rows, userId);
    if (e.record.name === RAW_DICT_NAME && raw && raw.id !== e.recordId) return false;
  } else if (table === 'dict_word') {
    const dictId = e.operate === 'BATCH_DELETE' ? e.record.dictId : (e.record.dictId ?? e.recordId.split('-')[0]);
    if (typeof dictId !== 'string' || !ownsBook(rows, userId, dictId, catalog)) return false;
  } else if (e.userId !== userId) {
    throw new Refusal('USER_MISMATCH', `日志的用户(${e.userId})与同步用户不一致`);
  } else if (e.operate !== 'BATCH_DELETE' && ((table === 'user' && (e.record.id !== userId || e.recordId !== userId))
      || ('userId' in e.record && e.record.userId !== userId && e.record.userId !== null))) {
    throw new Refusal('USER_MISMATCH', `记录的用户与同步用户不一致(${table} ${e.recordId})`);
  }

  switch (e.operate) {
    case 'INSERT':
    case 'UPDATE':
      bucket[e.recordId] = e.record;
      return true;
    case 'DELETE':
      if (table !== 'user' && table !== 'dict') delete bucket[e.recordId];
      return true;
    case 'BATCH_DELETE':
      if (table === 'user' || table === 'dict') return true;
      for (const [key, row] of Object.entries(bucket)) {
        if (table === 'dict_word') {
          if (row.dictId === e.record.dictId) delete bucket[key];
        } else if (Object.keys(e.record).length === 0 || matchesFilters(row, e.record)) {
          delete bucket[key];
        }
      }
      return true;
    default:
      return false;
  }
}

function checkRawWordOrder(rows, userId) {
  const raw = rawDictOf(rows, userId);
  if (!raw) return null;
  const seqs = Object.values(rows.dict_word || {}).filter((l) => l.dictId === raw.id).map((l) => l.seq).sort((a, b) => a - b);
  for (let i = 0; i < seqs.length; i++) {
    if (seqs[i] !== i + 1) return `生词本单词顺序异常: 第${i + 1}个位置为${seqs[i]}`;
  }
  return null;
}

// The account mirrors the accepted users row; a changed password (the client carries a
// password change to us only this way) is kept as a salted hash and nowhere else. The hash was
// made before (hashUploadedPassword), off the event loop. `now`: the stand-in's clock.
function mirrorUserRow(account, accepted, password, hashed, now) {
  const row = account.row;
  for (const [k, v] of Object.entries(accepted)) {
    if (k === 'id' || k === 'password' || !(k in row)) continue;
    row[k] = v;
  }
  if (typeof password !== 'string' || password === '' || !hashed || hashed.password !== password) return;
  // A password found to match the hash the account had then changes nothing.
  if (hashed.same) return;
  // The passwords it had before, newest first: a row an installation wrote before a change carries one
  // of them, which is no change (hashUploadedPassword).
  if (account.salt && account.hash) {
    const earlier = Array.isArray(account.earlierPasswords) ? account.earlierPasswords : [];
    account.earlierPasswords = [{ salt: account.salt, hash: account.hash }, ...earlier].slice(0, EARLIER_PASSWORDS_KEPT);
  }
  account.salt = hashed.salt;
  account.hash = hashed.hash;
  // When the change was written, by the clock of the installation that wrote it, but never later than
  // our own: an installation whose clock runs ahead would otherwise hold every later change off.
  const at = Math.min(hashed.writtenAt, now);
  const before = Number.isFinite(account.passwordChangedAt) ? account.passwordChangedAt : -Infinity;
  if (Number.isFinite(at)) account.passwordChangedAt = Math.max(before, at);
}

// A users row carries the password its installation held when the row was written. A row written
// before the account's last password change (by an installation that had not heard of the change,
// uploaded only later) may carry one of the account's earlier passwords, which is no change at all:
// taken, it would set the password back and end the sessions of the installation that made the change,
// whose learner could then no longer log in with the new password. Such a row changes everything else
// as before, but not the password. A password the account never had is a change, also from a row
// "written before" by the clock of an installation that runs behind. `writtenAt` is the entry's update
// time (milliseconds, the writer's clock).
const EARLIER_PASSWORDS_KEPT = 5;
function writtenBeforeLastChange(account, writtenAt) {
  return Number.isFinite(account.passwordChangedAt) && !(writtenAt >= account.passwordChangedAt);
}

// Whether `password` is one the account had before its last change (checked on the thread pool). An
// account changed before its earlier passwords were kept cannot tell, and answers yes: a row written
// before that change sets no password, as then.
async function isEarlierPassword(account, password) {
  const earlier = Array.isArray(account.earlierPasswords) ? account.earlierPasswords : [];
  if (earlier.length === 0) return true;
  for (const { salt, hash } of earlier) {
    if (await passwordMatchesAsync(password, salt, hash)) return true;
  }
  return false;
}

// The password the last users row of the upload carries for the learner, if any, with the time the row
// was written and whether that was before the account's last password change.
function uploadedPassword(body, account) {
  if (!Array.isArray(body)) return null;
  const userId = account.row.id;
  let carried = null;
  for (const e of body) {
    if (!e || e.table_ !== 'user' || (e.operate !== 'INSERT' && e.operate !== 'UPDATE') || e.recordId !== userId || typeof e.record !== 'string') continue;
    const writtenAt = parseIsoText(e.updateTime);
    try {
      const record = JSON.parse(e.record);
      if (record && record.id === userId && typeof record.password === 'string' && record.password !== '') {
        carried = { password: record.password, writtenAt, before: writtenBeforeLastChange(account, writtenAt) };
      }
    } catch {
      // refused by the upload's own check
    }
  }
  return carried;
}

// Checks and hashes the password an upload carries on libuv's thread pool (scrypt takes about a
// tenth of a second: on the event loop it held every port), then calls `apply(hashed)` (what applyUpload
// takes as `hashed`; null when the upload changes no password) in the learner's turn and answers what it
// answers. One learner's uploads carrying a password run one after the other, check, hash and apply, so
// a learner cannot fill the pool, and a change is stored or refused before the learner's next is
// judged. `pace` ({ waitMs() }) paces the changes, counted by the caller for the changes `apply` stored:
// a change refused (a version conflict, say) is none. The password the account has is never a change,
// also when a restart has forgotten which password last matched and scrypt has to tell (one hash); only
// a new password waits for the pace, refused (thrown with `paceWaitMs`) before it is hashed.
const hashing = new Map(); // user id -> the learner's last turn in flight
async function hashUploadedPassword(account, body, pace = null, apply = (hashed) => hashed) {
  const userId = account.row.id;
  if (!uploadedPassword(body, account)) return apply(null);
  const before = hashing.get(userId) || Promise.resolve();
  const judge = async () => {
    // Read again in turn: a change of this learner's that landed meanwhile moves what can change.
    const carried = uploadedPassword(body, account);
    if (!carried) return null;
    if (passwordKnownToMatch(carried.password, account.salt, account.hash)) return { ...carried, same: true };
    if (carried.before && (await isEarlierPassword(account, carried.password))) return null;
    if (await passwordMatchesAsync(carried.password, account.salt, account.hash)) return { ...carried, same: true };
    const wait = pace ? pace.waitMs() : 0;
    if (wait > 0) throw Object.assign(new Error('password changes too often'), { paceWaitMs: wait });
    return { ...carried, same: false, ...(await hashPasswordAsync(carried.password)) };
  };
  const mine = before.then(async () => apply(await judge()));
  const done = mine.catch(() => {});
  hashing.set(userId, done);
  try {
    return await mine;
  } finally {
    if (hashing.get(userId) === done) hashing.delete(userId);
  }
}

// The ids of the entries a learner's log holds, kept beside the log (not in the stored state) and
// rebuilt when the log was replaced or reloaded.
const entryIds = new WeakMap();
function storedEntryIds(db) {
  let known = entryIds.get(db);
  if (!known || known.logs !== db.logs || known.length !== db.logs.length) {
    known = { logs: db.logs, length: db.logs.length, ids: new Set(db.logs.map((l) => l.id)) };
    entryIds.set(db, known);
  }
  return {
    has: (id) => known.ids.has(id),
    add: (id) => known.ids.add(id),
    commit: () => { known.length = db.logs.length; },
  };
}

// The entries of a learner's log newer than `from`, in log order. Entries are appended with rising
// versions, so the newer ones are the log's tail, found by bisection rather than by reading the whole
// log for every exchange of a sync. Whether the versions rise is kept beside the log and checked for
// the appended entries only; a log that is replaced, shortened or out of order is filtered whole.
const versionOrder = new WeakMap();
function logsAfter(db, from) {
  const logs = db.logs;
  let known = versionOrder.get(logs);
  if (!known || known.length > logs.length) known = { length: 0, rising: true, last: -Infinity };
  for (let i = known.length; i < logs.length && known.rising; i++) {
    const v = logs[i].version;
    if (typeof v !== 'number' || !(v >= known.last)) known.rising = false;
    else known.last = v;
  }
  known.length = logs.length;
  versionOrder.set(logs, known);
  if (!known.rising) return logs.filter((e) => e.version > from);
  let lo = 0;
  let hi = logs.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (logs[mid].version > from) hi = mid;
    else lo = mid + 1;
  }
  return logs.slice(lo);
}

// The refusal of an upload that expects another data version than the learner's, or null.
function versionConflict(db, expectedVersion) {
  if (expectedVersion === db.version) return null;
  return new Refusal('DB_VERSION_CONFLICT', `服务器数据版本已变化(期望${expectedVersion}，实际${db.version})，请重新同步`);
}

// An upload too long for one request comes in pieces (uploadId, piece i of n, each expecting the version
// the upload began at). The pieces before the last are held here, out of the log and the rows, and go in
// with the last one as one upload under one version: no other installation reads half of it (half of a
// rebuilt raw-word book would be taken there as the whole book, and the rest lost for good). A piece that
// does not follow the held ones of its upload (a piece left out, another count, the stand-in restarted,
// the held pieces waited longer than HELD_PIECES_MS) is refused and the held pieces dropped: the client,
// which settles nothing before the last answer, sends its whole upload again. Uploads are held by their
// id, so two installations of a learner rebuilding at once do not drop each other's pieces: the first to
// finish moves the version, and the other is told so (DB_VERSION_CONFLICT) at its next piece, as any
// upload that lost a race is, and sends again after its next synchronisation.
// What is held is its bodies as read, counted in bytes (and HELD_OVERHEAD an upload): a learner's
// within what it may still store, and all of them within `budget` (a BodyBudget), where the learner
// holding the most gives its pieces up to one holding less.
const HELD_PIECES_MS = 30 * 60 * 1000;
const HELD_OVERHEAD = 1024;
const MAX_PIECES = 100000;
// Held uploads past HELD_PIECES_MS are looked for at most this often among every learner's (a piece's own
// upload is looked at with every piece), so that a piece costs what its learner holds, not what all do.
const HELD_SWEEP_MS = 1000;
// store -> { byLearner: Map(userId -> { uploads: Map(uploadId -> held upload), bytes, version }), sweptAt }:
// `bytes` what the learner's held uploads hold (their bodies, HELD_OVERHEAD each), `version` the
// learner's data version its held uploads began at.
const heldPieces = new WeakMap();

// The piece an upload's parameters name, or null for an upload in one request.
function uploadPieceOf(uploadId, piece, pieces) {
  if (uploadId === null && piece === null && pieces === null) return null;
  const whole = (v) => (typeof v === 'string' && /^\d{1,6}$/.test(v) ? Number(v) : NaN);
  const index = whole(piece);
  const count = whole(pieces);
  if (typeof uploadId !== 'string' || !/^[A-Za-z0-9_-]{1,64}$/.test(uploadId) || !(index >= 1 && index <= count && count <= MAX_PIECES)) {
    throw new Refusal('INVALID_PIECE', '上传分段的参数无效');
  }
  return count === 1 ? null : { uploadId, index, count };
}

// Holds one piece (`raw`: its body as read, `body`: the same parsed); answers null while pieces are still
// to come, and { entries, readBytes } (every piece's entries in order, and the bytes of their bodies) with
// the last one. `options`: { volume (the VolumeLimit of what the learner stores), budget (the BodyBudget
// of what pieces hold in all), dropped(userId, bytes) (held pieces given up were read for nothing) }.
function holdPiece(store, userId, expected, raw, body, piece, { volume = null, budget = null, dropped = () => {} }) {
  let state = heldPieces.get(store);
  if (!state) heldPieces.set(store, (state = { byLearner: new Map(), sweptAt: -Infinity }));
  const { byLearner } = state;
  const now = store.now();
  const version = store.userDbOf(userId).version;
  // Pieces held too long go, every learner's.
  if (!(now - state.sweptAt < HELD_SWEEP_MS) || now < state.sweptAt) {
    state.sweptAt = now;
    for (const [learner, mine] of byLearner) {
      for (const h of [...mine.uploads.values()]) if (now - h.at > HELD_PIECES_MS) release(byLearner, learner, h, dropped);
    }
  }
  // This learner's uploads that began at a version since moved on can never be taken: they go. Every
  // upload held began at the version of its time, so they all go at once when it has moved.
  const before = byLearner.get(userId);
  if (before && before.version !== version) {
    for (const h of [...before.uploads.values()]) release(byLearner, userId, h, dropped);
  }
  const current = byLearner.get(userId);
  let held = (current && current.uploads.get(piece.uploadId)) || null;
  if (held && now - held.at > HELD_PIECES_MS) {
    release(byLearner, userId, held, dropped);
    held = null;
  }
  const drop = () => {
    if (held) release(byLearner, userId, held, dropped);
  };
  if (!Array.isArray(body)) {
    drop();
    throw new Refusal('INVALID_LOG', '请求体必须是日志数组');
  }
  const conflict = versionConflict(store.userDbOf(userId), expected);
  if (conflict) {
    drop();
    throw conflict;
  }
  const follows = held && held.index === piece.index - 1 && held.count === piece.count && held.expected === expected;
  if (piece.index > 1 && !follows) {
    drop();
    throw new Refusal('UPLOAD_PIECES_MISSING', '上传的分段不完整，请重新同步');
  }
  if (piece.index === 1) drop();
  if (piece.index === piece.count) {
    const { bodies, readBytes } = held;
    release(byLearner, userId, held, () => {});
    const entries = [];
    for (const b of bodies) for (const e of JSON.parse(b.toString('utf8'))) entries.push(e);
    for (const e of body) entries.push(e);
    return { entries, readBytes: readBytes + raw.length };
  }
  const upload = piece.index > 1 ? held : {
    uploadId: piece.uploadId, count: piece.count, expected, bodies: [], readBytes: 0, holder: budget ? budget.holder({ sender: userId }) : null,
  };
  const holds = upload.readBytes + raw.length + HELD_OVERHEAD;
  // What the learner's held uploads may hold: what it may still store.
  const mine = byLearner.get(userId);
  const others = mine ? mine.bytes - (mine.uploads.get(upload.uploadId) === upload ? upload.readBytes + HELD_OVERHEAD : 0) : 0;
  const wait = volume ? volume.waitMs(userId, others + holds) : 0;
  if (wait > 0) {
    drop();
    throw new Refusal('UPLOAD_LIMIT_EXCEEDED', `同步的数据量已达上限，请${minutesOf(wait)}分钟后再试`);
  }
  const why = upload.holder && upload.holder.need(holds);
  if (why) {
    drop();
    if (upload.holder) upload.holder.release();
    throw new Refusal('SERVER_BUSY', '服务器繁忙，请稍后再试');
  }
  // Held as a copy of its own: a small body read into a shared slab would keep the whole slab.
  const own = Buffer.allocUnsafeSlow(raw.length);
  raw.copy(own);
  // Taking room in the budget may have given up this learner's other uploads (onEvict): read it again.
  let record = byLearner.get(userId);
  if (!record) byLearner.set(userId, (record = { uploads: new Map(), bytes: 0, version }));
  if (record.uploads.get(upload.uploadId) !== upload) {
    record.uploads.set(upload.uploadId, upload);
    record.bytes += HELD_OVERHEAD;
  }
  upload.bodies.push(own);
  upload.readBytes += raw.length;
  record.bytes += raw.length;
  upload.index = piece.index;
  upload.at = now;
  if (upload.holder) {
    // Given up to a learner holding less: its next piece is told that its pieces are missing.
    upload.holder.onEvict = () => release(byLearner, userId, upload, () => {});
  }
  return null;
}

// Lets a held upload go; `dropped` is told of the bytes it had read.
function release(byLearner, userId, held, dropped) {
  if (!held) return;
  const mine = byLearner.get(userId);
  if (mine && mine.uploads.get(held.uploadId) === held) {
    mine.uploads.delete(held.uploadId);
    mine.bytes -= held.readBytes + HELD_OVERHEAD;
    if (!mine.uploads.size) byLearner.delete(userId);
  }
  if (held.holder) {
    held.holder.onEvict = null;
    held.holder.release();
  }
  if (held.readBytes) dropped(userId, held.readBytes);
  held.readBytes = 0;
  held.bodies = [];
}

// Applies one upload atomically: either every entry is taken (but for those left out, which are
// neither applied nor stored: pointsVerdict, applyEntry) and the version moves on by one, or nothing
// changes and a Refusal says why.
// `hashed`: the uploaded password checked and hashed beforehand (hashUploadedPassword).
// `limits`: { maxRecordBytes, volume } — the largest record, and the VolumeLimit of what a learner
// stores within its window; an upload beyond either is refused whole.
function applyUpload(store, userId, expectedVersion, body, hashed = null, limits = null) {
  const db = store.userDbOf(userId);
  if (!Array.isArray(body)) throw new Refusal('INVALID_LOG', '请求体必须是日志数组');
  const maxRecordBytes = limits ? limits.maxRecordBytes : Infinity;
  // The cheap checks before any record is parsed: the version, and the volume of what is new.
  const conflict = versionConflict(db, expectedVersion);
  if (conflict) throw conflict;
  // An entry id already stored is an upload whose answer never reached its client (killed, timed
  // out) and that comes again: it is neither applied nor stored twice. An upload of nothing new
  // leaves the version where it is.
  const held = storedEntryIds(db);
  if (limits && limits.volume) {
    let guess = 0;
    const ids = new Set();
    for (const e of body) {
      if (!e || typeof e.id !== 'string' || typeof e.record !== 'string' || held.has(e.id) || ids.has(e.id)) continue;
      ids.add(e.id);
      guess += Math.min(e.record.length, maxRecordBytes) + ENTRY_OVERHEAD;
    }
    // Characters are at least a byte each: what this finds too much is too much.
    const early = limits.volume.waitMs(userId, guess);
    if (early > 0) throw new Refusal('UPLOAD_LIMIT_EXCEEDED', `同步的数据量已达上限，请${minutesOf(early)}分钟后再试`);
  }
  const entries = body.map((e, i) => validateEntry(e, i, maxRecordBytes));
  const seen = new Set();
  const fresh = entries.filter((e) => {
    if (held.has(e.id) || seen.has(e.id)) return false;
    seen.add(e.id);
    return true;
  });
  if (fresh.length === 0) return db.version;
  let volume = 0;
  for (const e of fresh) volume += e.recordBytes + ENTRY_OVERHEAD;
  const wait = limits && limits.volume ? limits.volume.waitMs(userId, volume) : 0;
  if (wait > 0) throw new Refusal('UPLOAD_LIMIT_EXCEEDED', `同步的数据量已达上限，请${minutesOf(wait)}分钟后再试`);

  const account = store.account(userId);
  // Users rows are rewritten to what the back end accepts before they are stored or
  // applied, so the log and the rows never hold a password or a raised score.
  let password = null;
  let emailRefused = false;
  let figuresDiffer = false;
  let usersRowTaken = false;
  const rises = explainedRises(db.rows, userId, fresh);
  const history = pointsVerdict(db.rows, userId, fresh, rises.throwDiceChance);
  const points = history.move;
  const caps = { ...rises, throwDiceChance: rises.throwDiceChance - history.newThrows };
  for (const e of fresh) {
    if (e.table_ === 'user' && (e.operate === 'INSERT' || e.operate === 'UPDATE') && e.recordId === userId && e.record.id === userId) {
      // Taken only as hashUploadedPassword judged it (mirrorUserRow): no change for an earlier password.
      if (typeof e.record.password === 'string') password = e.record.password;
      const sent = e.record;
      e.record = acceptedUserRow(store, account, sent, caps, points);
      if (e.record.email !== sent.email) emailRefused = true;
      // The last row sent is the one mirrored: whether its installation holds the figures kept.
      figuresDiffer = e.record.vumble !== sent.vumble || e.record.gameScore !== sent.gameScore;
      usersRowTaken = true;
    } else if (e.table_ === 'user' && 'password' in e.record) {
      e.record = { ...e.record, password: null };
    }
  }

  const rows = store.cloneRows(db.rows);
  const elsewhere = bookOfOthers(store, userId);
  const taken = fresh.filter((e) => !history.leftOut.has(e) && applyEntry(rows, userId, e, store.catalog, elsewhere));
  const problem = checkRawWordOrder(rows, userId);
  if (problem) throw new Refusal('RAW_WORD_ORDER_INVALID', problem);

  // An upload all of whose entries were left out leaves the version where it is, as one of nothing new.
  const version = taken.length ? db.version + 1 : db.version;
  db.rows = rows;
  for (const e of taken) held.add(e.id);
  store.appendUserLogs(userId, taken.map((e) => ({
    id: e.id, userId: e.userId, version, operate: e.operate, table_: e.table_, recordId: e.recordId, record: store.recordText(e.record), createTime: e.createTime, updateTime: e.updateTime,
  })));
  db.version = version;
  held.commit();
  if (limits && limits.volume) limits.volume.add(userId, volume);
  const last = taken.filter((e) => e.table_ === 'user' && (e.operate === 'INSERT' || e.operate === 'UPDATE') && e.recordId === userId).at(-1);
  if (last) mirrorUserRow(account, last.record, password, hashed, store.now());
  let pointsWithoutRow = false;
  if (!usersRowTaken && points !== 0) {
    account.row.vumble = balanceOf(account.row) + points;
    pointsWithoutRow = true;
  }
  // A points row left out may have moved the uploader's own balance: the balance kept goes back with it.
  const pointsLeftOut = history.forged || history.restore.size > 0;
  followUpUserRow(store, userId, account, taken, emailRefused || figuresDiffer || pointsWithoutRow || pointsLeftOut, history.restore);
  return version;
}

module.exports = { applyUpload, checkInFigures, hashUploadedPassword, holdPiece, logsAfter, Refusal, REMOTE_TABLES, rawDictOf, checkRawWordOrder, uploadPieceOf, versionConflict };
