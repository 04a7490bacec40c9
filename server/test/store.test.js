'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { Store } = require('../src/store');
const { buildCatalog } = require('../src/catalog');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

const catalog = buildCatalog();

function tempStore() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-store-'));
  const store = new Store({ dataDir, catalog, settings: SETTINGS });
  store.load();
  return { store, dataDir, done: () => { store.close(); fs.rmSync(dataDir, { recursive: true, force: true }); } };
}

const changes = (store) => store.db.prepare('SELECT total_changes() AS n').get().n;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('a save writes only what changed, and a reopened store holds the same state', () => {
  const { store, dataDir, done } = tempStore();
  try {
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
    const big = 'x'.repeat(10 * 1024 * 1024);
    store.state.messages.push({ id: 'big', fromUserId: demo.row.id, toUserId: '15118', content: big, msgType: 'USER_ADVICE', createTime: 1, viewed: false });
    store.save();

    // What a login changes: the account row and one entry of its change log.
    const before = changes(store);
    const t0 = process.hrtime.bigint();
    demo.row.lastLoginTime = Date.now();
    store.appendServerEntries(demo.row.id, [{ operate: 'INSERT', table_: 'user_oper', recordId: 'op1', record: { id: 'op1' } }]);
    store.save();
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    // The account, the learner's version, the new row and the new log entry.
    assert.ok(changes(store) - before <= 4, `rows written: ${changes(store) - before}`);
    assert.ok(ms < 500, `save took ${ms} ms`);
    const unchanged = changes(store);
    store.save();
    assert.equal(changes(store), unchanged);

    // Changes in place are found too, and removals are removed.
    store.state.messages.find((m) => m.id === 'big').viewed = true;
    store.state.sentences.s_w_apple.handCount = 3;
    store.deleteAccount(catalog.otherUsers[0].id);
    store.save();

    const copy = new Store({ dataDir, catalog, settings: SETTINGS });
    copy.load();
    try {
      assert.deepEqual(plain(copy.state), plain(store.state));
      assert.equal(copy.state.messages.find((m) => m.id === 'big').viewed, true);
      assert.equal(copy.account(catalog.otherUsers[0].id), null);
      // Ids sent by clients are only ever keys.
      assert.equal(copy.account('__proto__'), null);
      assert.equal(copy.userDbOf('constructor'), undefined);
    } finally {
      copy.close();
    }
  } finally {
    done();
  }
});

test('sessions are kept in the store', () => {
  const { store, dataDir, done } = tempStore();
  try {
    store.sessions().set('t1', 'u1');
    store.sessions().set('t2', 'u2');
    store.sessions().delete('t2');
    const copy = new Store({ dataDir, catalog, settings: SETTINGS });
    copy.load();
    assert.deepEqual([...copy.sessions()], [['t1', 'u1']]);
    copy.close();
  } finally {
    done();
  }
});

// Sends a body of `size` bytes in pieces, as a client would, and reports the reply.
function post(port, pathAndQuery, size, { chunked = false, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const h = { 'Content-Type': 'application/json', ...headers };
    if (!chunked) h['Content-Length'] = size;
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: pathAndQuery, headers: h }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    const piece = Buffer.alloc(64 * 1024, 0x20);
    let sent = 0;
    const pump = () => {
      while (sent < size) {
        const n = Math.min(piece.length, size - sent);
        sent += n;
        if (!req.write(piece.subarray(0, n))) {
          req.once('drain', pump);
          return;
        }
      }
      req.end();
    };
    pump();
  });
}

test('a body over the limit gets 413, not a reset, and the stand-in goes on', async () => {
  const s = await startServer();
  try {
    const c = await login(s.rest);
    const version = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
    const q = `/syncUserDb.do?expectedServerDbVersion=${version}&userId=${c.userId}`;
    const headers = { Cookie: c.cookie };
    for (const chunked of [false, true]) {
      const r = await post(s.ports.rest, q, 17 * 1024 * 1024, { chunked, headers });
      assert.equal(r.status, 413, `chunked ${chunked}`);
      assert.equal(JSON.parse(r.text).code, 'PAYLOAD_TOO_LARGE');
    }
    const control = await post(s.ports.rest, '/__test/faults', 2 * 1024 * 1024);
    assert.equal(control.status, 413);
    assert.equal((await client(s.rest).call('GET', '/getSysDbVersion.do')).status, 200);
  } finally {
    await s.stop();
  }
});

test('record ids with any characters survive a reopen', () => {
  const { store, dataDir, done } = tempStore();
  try {
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
    const db = store.userDbOf(demo.row.id);
    db.rows.book_mark = Object.create(null);
    for (const id of ['a\u001eb\u001ec', '__proto__', '']) db.rows.book_mark[id] = { id };
    store.save();
    const copy = new Store({ dataDir, catalog, settings: SETTINGS });
    copy.load();
    assert.deepEqual(Object.keys(copy.userDbOf(demo.row.id).rows.book_mark).sort(), ['', '__proto__', 'a\u001eb\u001ec']);
    copy.close();
  } finally {
    done();
  }
});

test('uploaded rows changed before the save are written as they are then, and their long entries read back as sent', () => {
  const { applyUpload } = require('../src/userdb');
  const { store, dataDir, done } = tempStore();
  try {
    const userId = store.findAccountByEmail(SETTINGS.demoEmail).row.id;
    const at = new Date().toISOString();
    const record = (id) => ({ id, userId, operType: 'LOGIN', operTime: 1, remark: 'r'.repeat(400), createTime: 1, updateTime: 1 });
    const sent = ['op-set', 'op-removed', 'op-kept'].map((id) => ({
      id: `e-${id}`, userId, version: 0, operate: 'INSERT', table_: 'user_oper', recordId: id, record: JSON.stringify(record(id)), createTime: at, updateTime: at,
    }));
    applyUpload(store, userId, store.userDbOf(userId).version, sent);
    // Changed through the document between the upload and its save: a field set, a field removed.
    const rows = store.userDbOf(userId).rows.user_oper;
    rows['op-set'].remark = 'changed';
    delete rows['op-removed'].operTime;
    store.save();
    const copy = new Store({ dataDir, catalog, settings: SETTINGS });
    copy.load();
    try {
      const { operTime, ...withoutTime } = record('op-removed');
      const expected = { 'op-set': { ...record('op-set'), remark: 'changed' }, 'op-removed': withoutTime, 'op-kept': record('op-kept') };
      for (const [id, row] of Object.entries(expected)) assert.deepEqual(plain(copy.userDbOf(userId).rows.user_oper[id]), row, id);
      // The log keeps what was sent, in memory after the save and in the file.
      for (const s of [store, copy]) assert.deepEqual(s.userDbOf(userId).logs.slice(-3).map((e) => e.record), sent.map((e) => e.record));
    } finally {
      copy.close();
    }
  } finally {
    done();
  }
});

test('a write costs what it changes: one learner\'s 100k rows leave other writes and small uploads small', () => {
  const { applyUpload } = require('../src/userdb');
  const { store, dataDir, done } = tempStore();
  try {
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
    const other = store.account(catalog.otherUsers[0].id);
    for (let chunk = 0; chunk < 10; chunk++) {
      const entries = [];
      for (let i = 0; i < 10000; i++) {
        const id = `op${chunk * 10000 + i}`;
        entries.push({ operate: 'INSERT', table_: 'user_oper', recordId: id, record: { id, userId: demo.row.id, operType: 'LOGIN', operTime: i, remark: 'r'.repeat(40), createTime: i, updateTime: i } });
      }
      store.appendServerEntries(demo.row.id, entries);
      store.save();
    }
    const cost = (change) => {
      const before = changes(store);
      const t0 = process.hrtime.bigint();
      change();
      store.save();
      return { rows: changes(store) - before, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
    };
    // Another learner's feedback: the message and nothing else.
    const feedback = cost(() => store.state.messages.push({ id: 'm-other', fromUserId: other.row.id, toUserId: '15118', content: 'hi', msgType: 'USER_ADVICE', createTime: 1, viewed: false }));
    assert.equal(feedback.rows, 1);
    // Before, every save compared the whole store: most of a second here.
    assert.ok(feedback.ms < 500, `feedback took ${feedback.ms} ms`);
    // A score change in place.
    assert.equal(cost(() => { other.row.gameScore += 5; }).rows, 1);
    // An upload of two rows by the learner with 100k rows: those rows, their log entries and the version.
    const at = new Date().toISOString();
    const sent = ['a', 'b'].map((k) => ({
      id: `e-${k}`, userId: demo.row.id, version: 0, operate: 'INSERT', table_: 'user_wrong_word', recordId: `${demo.row.id}-w_${k}`,
      record: JSON.stringify({ userId: demo.row.id, wordId: `w_${k}`, createTime: at, updateTime: at }), createTime: at, updateTime: at,
    }));
    const upload = cost(() => applyUpload(store, demo.row.id, store.userDbOf(demo.row.id).version, sent));
    assert.equal(upload.rows, 5, `rows written: ${upload.rows}`);
    const copy = new Store({ dataDir, catalog, settings: SETTINGS });
    copy.load();
    try {
      assert.deepEqual(Object.keys(copy.userDbOf(demo.row.id).rows.user_oper).sort(), Object.keys(store.userDbOf(demo.row.id).rows.user_oper).sort());
      assert.deepEqual(plain(copy.userDbOf(demo.row.id).rows.user_wrong_word), plain(store.userDbOf(demo.row.id).rows.user_wrong_word));
      // The upload's entries are appended to the log in one step; they reach the file all the same.
      assert.deepEqual(plain(copy.userDbOf(demo.row.id).logs.slice(-2)), plain(store.userDbOf(demo.row.id).logs.slice(-2)));
      assert.deepEqual(copy.userDbOf(demo.row.id).logs.slice(-2).map((e) => e.id), ['e-a', 'e-b']);
      assert.equal(copy.userDbOf(demo.row.id).logs.length, store.userDbOf(demo.row.id).logs.length);
      assert.equal(copy.account(other.row.id).row.gameScore, other.row.gameScore);
    } finally {
      copy.close();
    }
  } finally {
    done();
  }
});

// Every way callers change the document reaches the file: each change is made, saved, and
// a reopened store must hold the same document.
test('every kind of change to the document is written', () => {
  const { store, dataDir, done } = tempStore();
  try {
    const st = store.state;
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
    const uid = demo.row.id;
    const otherId = catalog.otherUsers[1].id;
    const changesToMake = [
      ['a nested field of an account', () => { demo.game.winCount += 1; }],
      ['a field of an account row through a kept reference', () => { const row = store.account(uid).row; row.nickName = '新'; }],
      ['a record of a learner edited in place', () => { Object.values(st.userDb[uid].rows.learning_word)[0].lifeValue = 99; }],
      ['a record removed', () => { const b = st.userDb[uid].rows.learning_word; delete b[Object.keys(b)[1]]; }],
      ['a new table of records', () => { st.userDb[uid].rows.book_mark = Object.create(null); st.userDb[uid].rows.book_mark.x = { id: 'x' }; }],
      ['a table removed', () => { delete st.userDb[uid].rows.book_mark; }],
      ['the rows replaced by a changed copy', () => {
        const db = store.userDbOf(uid);
        const copy = store.cloneRows(db.rows);
        const k = Object.keys(copy.mastered_word)[0];
        copy.mastered_word[k] = { ...copy.mastered_word[k], masterAtTime: 5 };
        delete copy.user_wrong_word[Object.keys(copy.user_wrong_word)[0]];
        copy.daka = Object.create(null);
        copy.daka.d1 = { id: 'd1' };
        db.rows = copy;
        db.version += 1;
      }],
      ['a copy of the rows that drops a table and filters another', () => {
        const db = store.userDbOf(uid);
        const copy = store.cloneRows(db.rows);
        delete copy.daka;
        for (const [k, rec] of Object.entries(copy.learning_word)) if (rec.lifeValue > 2) delete copy.learning_word[k];
        copy.learning_word.extra = { userId: uid, wordId: 'extra' };
        db.rows = copy;
      }],
      ['a copy of one learner\'s rows given to another', () => {
        const mine = store.cloneRows(store.userDbOf(uid).rows);
        mine.book_mark = Object.create(null);
        mine.book_mark.b = { id: 'b' };
        delete mine.learning_word[Object.keys(mine.learning_word)[0]];
        const newcomer = store.findAccountByEmail('new@welko.local');
        if (newcomer) store.userDbOf(newcomer.row.id).rows = mine;
      }],
      ['a change log appended to', () => store.appendServerEntries(uid, [{ operate: 'INSERT', table_: 'user_oper', recordId: 'o1', record: { id: 'o1' } }])],
      ['a change log replaced', () => { st.userDb[uid].logs = st.userDb[uid].logs.slice(2); }],
      ['a message marked in place', () => { st.messages[0].viewed = true; }],
      ['messages filtered', () => { st.messages.push({ id: 'gone', content: 'x' }, { id: 'kept', content: 'y' }); st.messages = st.messages.filter((m) => m.id !== 'gone'); }],
      ['a list spliced', () => { st.outbox.push({ id: 'o1' }, { id: 'o2' }, { id: 'o3' }); st.outbox.splice(1, 1); }],
      ['a vote set made and filled', () => { const v = (st.votes[uid] ||= Object.create(null)); v.s_w_apple = 'hand'; }],
      ['a sentence from values read out of the document', () => { const s = st.sentences.s_w_apple; st.sentences.copy = { ...s, id: 'copy', author: store.account(otherId).row }; }],
      ['a part of the document the store does not know', () => { st.extra = { a: [1, 2] }; st.extra.a.push(3); }],
      ['the dictionary log', () => store.appendSysEntries([{ operate: 'INSERT', table_: 'level', recordId: 'Lx', record: { id: 'Lx' } }])],
      ['an account removed', () => store.deleteAccount(otherId)],
    ];
    changesToMake.splice(changesToMake.findIndex(([n]) => n.startsWith('a copy of one')), 0,
      ['a learner added', () => store.createAccount({ email: 'new@welko.local', password: 'pw-123456', nickName: '新人' })]);
    for (const [name, change] of changesToMake) {
      change();
      store.save();
      const copy = new Store({ dataDir, catalog, settings: SETTINGS });
      copy.load();
      try {
        assert.deepEqual(plain(copy.state), plain(store.state), name);
      } finally {
        copy.close();
      }
    }
  } finally {
    done();
  }
});

test('the demo learner\'s weeks end yesterday on the calendar of the installation that first logs in, and tell one story', () => {
  const { store, done } = tempStore();
  const { DEMO_PATTERN } = require('../src/demohistory');
  const { checkInFigures } = require('../src/userdb');
  const HOUR = 3600e3;
  const DAY = 24 * HOUR;
  try {
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
    assert.equal(store.userDbOf(demo.row.id).rows.daka, undefined, 'written at the first login, not before');
    assert.ok(store.seedDueDemoHistory(demo, Date.now(), 8 * HOUR));
    assert.ok(!store.seedDueDemoHistory(demo, Date.now(), 8 * HOUR), 'once');

    // Installations from UTC+14 to UTC-11 (and one a quarter of an hour off), each half an hour on
    // both sides of its own midnight and of China's.
    const offsets = [14, 8, 5.75, 1, 0, -8, -11].map((h) => h * HOUR);
    const base = Date.UTC(2026, 11, 15);
    let n = 0;
    for (const offset of offsets) {
      for (const [wallClock, wallOffset] of [[23.5, offset], [24.5, offset], [23.5, 8 * HOUR], [24.5, 8 * HOUR]]) {
        const now = base + wallClock * HOUR - wallOffset;
        const localDate = (ms) => new Date(ms + offset).toISOString().slice(0, 10);
        const today = localDate(now);
        const name = `UTC${offset >= 0 ? '+' : ''}${offset / HOUR} at ${new Date(now).toISOString()} (${today} there)`;
        const learner = store.createAccount({ email: `demo${n++}@welko.local`, password: 'pw-123456', now });
        learner.demoHistoryDue = true;
        assert.ok(store.seedDueDemoHistory(learner, now, offset), name);
        const rows = store.userDbOf(learner.row.id).rows;
        const opers = Object.values(rows.user_oper);
        const dakas = Object.entries(rows.daka || {});
        // Day by day, the pattern: 29 days ago first, yesterday last, nothing today.
        const expected = [...DEMO_PATTERN].map((kind, i) => [localDate(now - (DEMO_PATTERN.length - i) * DAY), kind]);
        const kindOf = (day) => {
          const types = new Set(opers.filter((o) => localDate(o.operTime) === day).map((o) => o.operType));
          if (types.has('DAKA')) return 'D';
          if (types.has('START_LEARN')) return 'S';
          return types.has('LOGIN') ? 'L' : '.';
        };
        assert.deepEqual(expected.map(([day]) => [day, kindOf(day)]), expected, name);
        assert.ok(opers.every((o) => localDate(o.operTime) < today), name);
        // A check-in row exactly on the days with a check-in operation, keyed by that date, at that
        // day's midnight there.
        const dakaDays = expected.filter(([, kind]) => kind === 'D').map(([day]) => day);
        assert.deepEqual(dakas.map(([recordId]) => recordId.slice(-8)).sort(), dakaDays.map((d) => d.replace(/-/g, '')), name);
        for (const [recordId, d] of dakas) {
          assert.equal(d.userId, learner.row.id);
          assert.equal(recordId, `${learner.row.id}-${localDate(d.forLearningDate).replace(/-/g, '')}`, name);
          assert.equal(new Date(d.forLearningDate + offset).toISOString().slice(11), '00:00:00.000Z', name);
        }
        // The figures a later check-in recomputes are the seed's own.
        assert.equal(learner.row.dakaDayCount, dakas.length, name);
        assert.equal(learner.row.lastDakaDate, Math.max(...dakas.map(([, d]) => d.forLearningDate)), name);
        assert.equal(learner.row.learnedDays, opers.filter((o) => o.operType === 'START_LEARN').length, name);
        assert.ok(learner.row.maxContinuousDakaDayCount >= learner.row.continuousDakaDayCount && learner.row.continuousDakaDayCount >= 1, name);
        const figures = checkInFigures(rows, learner.row.id, learner.row);
        assert.deepEqual(figures, Object.fromEntries(Object.keys(figures).map((k) => [k, learner.row[k]])), name);
      }
    }
  } finally {
    done();
  }
});

test('a login states its offset from UTC as "+hh:mm" or "-hh:mm" within the calendars there are', () => {
  const { utcOffsetOf } = require('../src/demohistory');
  const HOUR = 3600e3;
  for (const [header, ms] of [
    ['+08:00', 8 * HOUR], ['-07:00', -7 * HOUR], ['+00:00', 0], ['-00:00', 0], ['+05:45', 5.75 * HOUR],
    ['+14:00', 14 * HOUR], ['-12:00', -12 * HOUR], [' +09:30 ', 9.5 * HOUR],
    ['+14:01', null], ['-12:30', null], ['+08:60', null], ['+8:00', null], ['0800', null], ['+08', null],
    ['', null], [undefined, null], ['+08:00, +09:00', null], ['Asia/Shanghai', null],
  ]) {
    assert.equal(utcOffsetOf(header), ms, JSON.stringify(header));
  }
});

test('a learner\'s long change log stays in the file: the stand-in starts and serves on a heap far smaller than it', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-long-log-'));
  // 120 MB of history (rows written and removed again), as years of use or an older stand-in left it.
  const store = new Store({ dataDir, catalog, settings: SETTINGS });
  store.load();
  const demo = store.findAccountByEmail(SETTINGS.demoEmail);
  // The demo's history, written at his first login, is already there: the login adds its record only.
  assert.ok(store.seedDueDemoHistory(demo, Date.now()));
  const remark = 'h'.repeat(60 * 1024);
  for (let i = 0; i < 2000; i++) {
    const record = { id: `old${i}`, userId: demo.row.id, operType: 'LOGIN', operTime: i, remark, createTime: i, updateTime: i };
    store.appendServerEntries(demo.row.id, [{ operate: 'INSERT', table_: 'user_oper', recordId: record.id, record }, { operate: 'DELETE', table_: 'user_oper', recordId: record.id, record: { id: record.id } }]);
    if (i % 100 === 99) store.save();
  }
  store.save();
  const version = store.userDbOf(demo.row.id).version;
  store.close();
  const s = await startServer({ dataDir, nodeArgs: ['--max-old-space-size=96'] });
  try {
    const c = await login(s.rest);
    assert.equal((await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data, version + 1);
    // The last entries of the log come back whole, read from the file.
    const back = (await c.call('GET', `/getNewDbLogs.do?localDbVersion=${version - 1}&userId=${c.userId}`)).data.data;
    assert.deepEqual(back.slice(0, 2).map((e) => [e.operate, JSON.parse(e.record).remark]), [['INSERT', remark], ['DELETE', undefined]]);
  } finally {
    await s.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test("the demo learner's today's lists belong to the day of the seeding, also in its first minute", () => {
  const { demoStudyEntries } = require('../src/demoStudy');
  const DAY = 24 * 3600 * 1000;
  // Thirty seconds after a midnight: of UTC and of every zone whose offset is whole minutes.
  const now = Date.UTC(2026, 11, 17) + 30 * 1000;
  const { entries } = demoStudyEntries(catalog, 'u1', 'raw1', now);
  const learning = entries.filter((e) => e.table_ === 'learning_word').map((e) => e.record);
  const wrong = entries.filter((e) => e.table_ === 'user_wrong_word').map((e) => e.record);
  const sameDay = (t) => t <= now && Math.floor(t / 60000) === Math.floor(now / 60000);
  assert.equal(learning.length, 30);
  assert.ok(learning.slice(0, 20).every((r) => sameDay(r.lastLearningDate)), 'studied today');
  assert.ok(wrong.length === 5 && wrong.every((r) => sameDay(r.createTime)), 'answered wrongly today');
  // Their order stays, newest first; the words not studied today stay three days back.
  assert.deepEqual(wrong.map((r) => r.createTime), [...wrong.map((r) => r.createTime)].sort((a, b) => b - a));
  assert.equal(new Set(wrong.map((r) => r.createTime)).size, 5);
  assert.ok(learning.slice(20).every((r) => r.lastLearningDate === now - 3 * DAY));
});

test("the demo learner's wrong words come in their order to a client that keeps times to the second, on the seeding's day in every zone", () => {
  const { demoStudyEntries } = require('../src/demoStudy');
  const midnight = Date.UTC(2026, 11, 17);
  const cases = [
    ['mid-morning', midnight + 10 * 3600 * 1000 + 12345],
    ['2 ms after a midnight', midnight + 2],
    ['3.999 s after a midnight', midnight + 3999],
    ['4 s after a midnight', midnight + 4000],
    ['the last millisecond before a midnight', midnight - 1],
  ];
  for (const [name, now] of cases) {
    const { entries } = demoStudyEntries(catalog, 'u1', 'raw1', now);
    const records = (table) => entries.filter((e) => e.table_ === table).map((e) => e.record);
    const wrong = records('user_wrong_word');
    const seconds = (t) => Math.floor(t / 1000);
    // What the client shows: the latest second first, then the larger word id.
    const shown = [...wrong].sort((a, b) => seconds(b.createTime) - seconds(a.createTime) || (a.wordId < b.wordId ? 1 : -1));
    assert.deepEqual(shown.map((r) => r.wordId), wrong.map((r) => r.wordId), name);
    assert.equal(new Set(wrong.map((r) => seconds(r.createTime))).size, 5, name);
    // One minute of UTC: one day in every zone whose offset is whole minutes; never more than a few
    // seconds after the seeding.
    assert.ok(wrong.every((r) => Math.floor(r.createTime / 60000) === Math.floor(now / 60000) && r.createTime <= now + 4000), name);
    assert.ok(wrong.every((r) => r.updateTime === r.createTime), name);
    // The words being learned stay where they were: studied at the seeding, or three days back.
    const learning = records('learning_word');
    assert.ok(learning.slice(0, 20).every((r) => r.lastLearningDate === now), name);
    assert.ok(learning.slice(20).every((r) => r.lastLearningDate === now - 3 * 24 * 3600 * 1000), name);
  }
});

// Sign-ins find their account by e-mail through an index that follows every change of the accounts,
// whichever way it comes; an e-mail nobody has (a typo, a guess) costs no look through every account.
test('the e-mail index follows accounts made, changed, removed and reloaded, and a miss reads no account', () => {
  const { store, dataDir, done } = tempStore();
  const { keys, entries, values } = Object;
  try {
    const a = store.createAccount({ email: 'Anna@School.local', password: 'pw-123456' });
    const b = store.createAccount({ email: 'ben@school.local', password: 'pw-123456' });
    const found = (email) => store.findAccountByEmail(email)?.row.id ?? null;
    assert.equal(found(' anna@school.LOCAL '), a.row.id, 'case and spaces as typed');
    assert.equal(found(SETTINGS.demoEmail), store.findAccountByEmail(SETTINGS.demoEmail).row.id);

    // Through the document, as an upload's users row is mirrored, and as a whole row replaced.
    a.row.email = 'anna.new@school.local';
    assert.equal(found('anna@school.local'), null, 'the old e-mail no longer signs in');
    assert.equal(found('anna.new@school.local'), a.row.id);
    store.state.accounts[b.row.id].row = { ...b.row, email: 'anna@school.local' };
    assert.equal(found('anna@school.local'), b.row.id, 'the e-mail given up, taken by another');
    assert.equal(found('ben@school.local'), null);
    store.deleteAccount(a.row.id);
    assert.equal(found('anna.new@school.local'), null, 'an account gone');
    store.save();

    // A reopened store, and a document replaced as a whole.
    const copy = new Store({ dataDir, catalog, settings: SETTINGS });
    copy.load();
    try {
      assert.equal(copy.findAccountByEmail('anna@school.local')?.row.id, b.row.id);
      assert.equal(copy.findAccountByEmail('anna.new@school.local'), null);
    } finally {
      copy.close();
    }
    store.reset();
    assert.equal(found('anna@school.local'), null);
    assert.ok(found(SETTINGS.demoEmail));

    // Misses once the index is built: no account read, whatever the number of accounts.
    for (let i = 0; i < 200; i++) store.createAccount({ email: `pupil-${i}@school.local`, password: null });
    assert.ok(found('pupil-7@school.local'));
    let scans = 0;
    const accounts = [store.raw.accounts, store.state.accounts];
    const counted = (walk) => (o) => {
      if (accounts.includes(o)) scans += 1;
      return walk(o);
    };
    Object.assign(Object, { keys: counted(keys), entries: counted(entries), values: counted(values) });
    for (let i = 0; i < 50; i++) assert.equal(found(`typo-${i}@school.local`), null);
    assert.equal(found('pupil-199@school.local') !== null, true);
    Object.assign(Object, { keys, entries, values });
    assert.equal(scans, 0);
  } finally {
    Object.assign(Object, { keys, entries, values });
    done();
  }
});
