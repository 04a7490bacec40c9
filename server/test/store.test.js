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
    const q = `/syncUserDb.do?expectedServerDbVersion=1&userId=${c.userId}`;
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

test('the demo learner\'s seed tells one story: a check-in operation on a day exactly when that day has its check-in row', () => {
  const { store, done } = tempStore();
  try {
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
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
  } finally {
    done();
  }
});
