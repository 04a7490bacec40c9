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

test('the demo learner\'s seed tells one story: a check-in operation on a day exactly when that day has its check-in row', () => {
  const { store, done } = tempStore();
  try {
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
    assert.equal(store.userDbOf(demo.row.id).rows.daka, undefined, 'written at the first login, not before');
    assert.ok(store.seedDueDemoHistory(demo, Date.now()));
    assert.ok(!store.seedDueDemoHistory(demo, Date.now()), 'once');
    const rows = store.userDbOf(demo.row.id).rows;
    const chinaDay = (ms) => new Date(ms + 8 * 3600e3).toISOString().slice(0, 10);
    const operDays = Object.values(rows.user_oper).filter((o) => o.operType === 'DAKA').map((o) => chinaDay(o.operTime)).sort();
    const dakas = Object.entries(rows.daka || {});
    assert.ok(operDays.length > 0);
    assert.deepEqual(dakas.map(([, d]) => chinaDay(d.forLearningDate)).sort(), operDays);
    for (const [recordId, d] of dakas) {
      assert.equal(d.userId, demo.row.id);
      assert.equal(recordId, `${demo.row.id}-${chinaDay(d.forLearningDate).replace(/-/g, '')}`);
      assert.equal(new Date(d.forLearningDate + 8 * 3600e3).toISOString().slice(11), '00:00:00.000Z'); // a China midnight
    }
    assert.equal(demo.row.dakaDayCount, dakas.length);
    assert.equal(demo.row.lastDakaDate, Math.max(...dakas.map(([, d]) => d.forLearningDate)));
    assert.ok(demo.row.maxContinuousDakaDayCount >= demo.row.continuousDakaDayCount);
    assert.ok(demo.row.maxContinuousDakaDayCount >= 1);
    // The figures a later check-in recomputes are the seed's own.
    const { checkInFigures } = require('../src/userdb');
    const figures = checkInFigures(rows, demo.row.id, demo.row);
    assert.deepEqual(figures, Object.fromEntries(Object.keys(figures).map((k) => [k, demo.row[k]])));
  } finally {
    done();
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
