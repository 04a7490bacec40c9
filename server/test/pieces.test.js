'use strict';
// Uploads in pieces as they are held: what they hold counts as read, per learner and in all, and two
// installations of a learner may each hold one at the same time.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

function entry(userId, operate, table, recordId, record, extra = {}) {
  const t = new Date(Date.UTC(2024, 4, 1, 10, 0, 0)).toISOString();
  return { id: crypto.randomUUID().replace(/-/g, ''), userId, version: 0, operate, table_: table, recordId, record: typeof record === 'string' ? record : JSON.stringify(record), createTime: t, updateTime: t, ...extra };
}
const link = (dictId, wordId, seq) => ({ dictId, wordId, seq, createTime: 1714557600000, updateTime: 1714557600000 });
const oper = (userId, tag) => entry(userId, 'INSERT', 'user_oper', tag, { id: tag, userId, operType: 'START_LEARN', operTime: 1, remark: 'x', createTime: 1, updateTime: 1 });

async function learner(s, email) {
  await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1' } });
  const c = await login(s.rest, email, 'secret-1');
  const version = async () => (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const send = async (uploadId, index, count, part, expected) => (await c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${expected ?? await version()}&userId=${c.userId}&uploadId=${uploadId}&piece=${index}&pieces=${count}`, { raw: Buffer.from(JSON.stringify(part)) })).data;
  return { c, uid: c.userId, version, send };
}

const heldPieces = async (s) => (await client(s.rest).call('GET', '/__test/bodies')).data.heldPieces;

// A piece's entries may carry anything beside their record, or a record that is no text at all: what is
// held is what was read, and a learner's pieces stop at what it may still store.
test('what pieces hold counts as read, every field of every entry, within the learner\'s volume', async () => {
  const uploads = { bytesPerLearner: 2 * 1024 * 1024, refusedBytesPerLearner: 64 * 1024 * 1024, windowSeconds: 600 };
  const s = await startServer({ settings: { ...SETTINGS, limits: { uploads } } });
  try {
    const padding = 'p'.repeat(300 * 1024);
    const cases = [
      ['a field beside the record', (uid, i) => ({ ...oper(uid, `f${i}`), padding })],
      ['a record that is no text', (uid, i) => ({ ...oper(uid, `r${i}`), record: { remark: padding } })],
    ];
    for (const [name, piece] of cases) {
      const who = await learner(s, `${name.replace(/\W/g, '')}@welko.local`);
      const codes = [];
      for (let i = 1; i <= 12 && codes.at(-1) !== 'UPLOAD_LIMIT_EXCEEDED'; i++) codes.push((await who.send('u1', i, 100000, [piece(who.uid, i)])).code);
      // Six pieces of 300 KB fit in 2 MB; the seventh does not.
      assert.deepEqual(codes, [...Array(6).fill('SUCCESS'), 'UPLOAD_LIMIT_EXCEEDED'], name);
      assert.equal((await who.send('u1', 8, 100000, [piece(who.uid, 8)])).code, 'UPLOAD_PIECES_MISSING', `${name}: the held pieces are gone`);
      assert.equal((await heldPieces(s)).used, 0, name);
      // Its ordinary uploads go on within what is left.
      const v = await who.version();
      assert.equal((await who.c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${who.uid}`, { json: [oper(who.uid, 'after')] })).data.data, v + 1, name);
    }
  } finally {
    await s.stop();
  }
});

// In all, pieces hold at most `heldBytes`: a learner holding less takes the room of the one holding the
// most, and one that would hold the most itself is refused; nobody's pieces are lost half-way unnoticed.
test('what pieces hold in all is bounded, and the learner holding the most gives way to one holding less', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { uploads: { heldBytes: 1024 * 1024 } } } });
  try {
    const [a, b, c] = [await learner(s, 'hoard@welko.local'), await learner(s, 'rebuild@welko.local'), await learner(s, 'bigger@welko.local')];
    const filler = (who, tag, kb) => [{ ...oper(who.uid, tag), padding: 'q'.repeat(kb * 1024) }];
    const [va, vb, vc] = [await a.version(), await b.version(), await c.version()];
    assert.equal((await a.send('a', 1, 3, filler(a, 'a1', 350), va)).code, 'SUCCESS');
    assert.equal((await a.send('a', 2, 3, filler(a, 'a2', 350), va)).code, 'SUCCESS');
    assert.equal((await b.send('b', 1, 3, filler(b, 'b1', 400), vb)).code, 'SUCCESS');
    // The hoarder's pieces are gone, and it is told so with its next one.
    assert.equal((await a.send('a', 3, 3, filler(a, 'a3', 1), va)).code, 'UPLOAD_PIECES_MISSING');
    let held = await heldPieces(s);
    assert.ok(held.used <= 1024 * 1024, `held ${held.used}`);
    assert.deepEqual(Object.keys(held.bySender), [b.uid]);
    // Holding more than anybody else would, a newcomer is refused, and the others keep theirs.
    const refused = await c.send('c', 1, 2, filler(c, 'c1', 900), vc);
    assert.deepEqual([refused.success, refused.code], [false, 'SERVER_BUSY']);
    assert.equal((await b.send('b', 2, 3, filler(b, 'b2', 100), vb)).code, 'SUCCESS');
    assert.deepEqual((await b.send('b', 3, 3, filler(b, 'b3', 1), vb)).data, vb + 1);
    held = await heldPieces(s);
    assert.equal(held.used, 0);
  } finally {
    await s.stop();
  }
});

// Two installations of one learner rebuild the raw-word book at the same time, each in pieces: neither
// drops the other's. The first to finish is taken; the other is told that the version moved on (what
// any upload that lost a race is told, and the client synchronises again), and is taken when sent again.
test('two installations rebuilding at once: the first is taken, the other told to synchronise again', async () => {
  const s = await startServer();
  try {
    const who = await learner(s, 'two-installations@welko.local');
    const first = await who.c.call('GET', `/getNewDbLogs.do?localDbVersion=1&userId=${who.uid}`);
    const raw = JSON.parse(first.data.data.find((e) => e.table_ === 'dict').record).id;
    const words = ['w_a', 'w_b', 'w_c', 'w_d'];
    const v0 = await who.version();
    const rebuild = (order) => [
      entry(who.uid, 'BATCH_DELETE', 'dict_word', 'BATCH_DELETE_DICTWORDS', { dictId: raw }),
      ...order.map((w, i) => entry(who.uid, 'UPDATE', 'dict_word', `${raw}-${w}`, link(raw, w, i + 1))),
    ];
    const one = rebuild(words);
    const two = rebuild([...words].reverse());
    const parts = (list) => [list.slice(0, 2), list.slice(2, 4), list.slice(4)];
    const [p1, p2] = [parts(one), parts(two)];
    const answers = [];
    for (let i = 1; i <= 3; i++) {
      answers.push(['one', i, await who.send('installation-1', i, 3, p1[i - 1], v0)]);
      answers.push(['two', i, await who.send('installation-2', i, 3, p2[i - 1], v0)]);
    }
    assert.deepEqual(answers.map(([n, i, r]) => `${n}${i}:${r.code}`), ['one1:SUCCESS', 'two1:SUCCESS', 'one2:SUCCESS', 'two2:SUCCESS', 'one3:SUCCESS', 'two3:DB_VERSION_CONFLICT']);
    assert.equal(answers[4][2].data, v0 + 1);
    const order = async () => Object.values((await who.c.call('GET', `/__test/userdb?userId=${who.uid}`)).data.rows.dict_word).sort((x, y) => x.seq - y.seq).map((l) => l.wordId);
    assert.deepEqual(await order(), words);
    // The second installation synchronises again and sends its rebuild whole at the new version.
    const again = parts(rebuild([...words].reverse()));
    for (let i = 1; i <= 3; i++) {
      const r = await who.send('installation-2b', i, 3, again[i - 1], v0 + 1);
      assert.equal(r.code, 'SUCCESS', `piece ${i}`);
    }
    assert.deepEqual(await order(), [...words].reverse());
    assert.equal((await heldPieces(s)).used, 0);
  } finally {
    await s.stop();
  }
});

// What a learner's held uploads hold is counted together against its volume; they go when their learner's
// version moves on (at its next piece), and anybody's go when held past their time (at anybody's piece).
test('held uploads count together per learner, and go when their version moved on or their time is past', async () => {
  const uploads = { bytesPerLearner: 2 * 1024 * 1024, refusedBytesPerLearner: 64 * 1024 * 1024, windowSeconds: 24 * 3600 };
  const s = await startServer({ settings: { ...SETTINGS, limits: { uploads } } });
  try {
    const [a, b] = [await learner(s, 'many-ids@welko.local'), await learner(s, 'waits@welko.local')];
    const part = (who, tag, kb) => [{ ...oper(who.uid, tag), padding: 'm'.repeat(kb * 1024) }];
    const size = (list) => Buffer.byteLength(JSON.stringify(list));
    const [x, y, z] = [part(a, 'x1', 600), part(a, 'y1', 600), part(a, 'z1', 900)];
    assert.equal((await a.send('x', 1, 3, x)).code, 'SUCCESS');
    assert.equal((await a.send('y', 1, 3, y)).code, 'SUCCESS');
    // Two held uploads and a third: more than the learner may still store, together.
    assert.equal((await a.send('z', 1, 3, z)).code, 'UPLOAD_LIMIT_EXCEEDED');
    const w = part(b, 'w1', 100);
    assert.equal((await b.send('w', 1, 2, w)).code, 'SUCCESS');
    assert.deepEqual((await heldPieces(s)).bySender, { [a.uid]: size(x) + size(y) + 2048, [b.uid]: size(w) + 1024 });
    // The first learner's version moves on: its next piece lets both held uploads go.
    const v = await a.version();
    assert.equal((await a.c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${a.uid}`, { json: [oper(a.uid, 'moves')] })).data.data, v + 1);
    const small = part(a, 's1', 1);
    assert.equal((await a.send('s', 1, 2, small)).code, 'SUCCESS');
    assert.deepEqual((await heldPieces(s)).bySender, { [a.uid]: size(small) + 1024, [b.uid]: size(w) + 1024 });
    assert.equal((await a.send('x', 2, 3, part(a, 'x2', 1), v)).code, 'DB_VERSION_CONFLICT');
    // The first learner's piece, past the time the second's waited for, lets that one go.
    assert.equal((await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: 31 * 60 * 1000 } })).data.ok, true);
    assert.equal((await a.send('t', 1, 2, part(a, 't1', 1))).code, 'SUCCESS');
    assert.deepEqual(Object.keys((await heldPieces(s)).bySender), [a.uid]);
    assert.equal((await b.send('w', 2, 2, part(b, 'w2', 1))).code, 'UPLOAD_PIECES_MISSING');
    // The first learner's own held upload past its time is gone too; one held within it is taken whole.
    assert.equal((await a.send('s', 2, 2, part(a, 's2', 1))).code, 'UPLOAD_PIECES_MISSING');
    const taken = await a.send('t', 2, 2, part(a, 't2', 1));
    assert.equal(taken.code, 'SUCCESS', JSON.stringify(taken));
    assert.equal((await heldPieces(s)).used, 0);
  } finally {
    await s.stop();
  }
});
