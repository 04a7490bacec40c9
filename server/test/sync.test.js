'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startServer, client, login } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

// An entry as the client's change-log writer puts it on the wire.
function entry(userId, operate, table, recordId, record, at = Date.UTC(2024, 4, 1, 10, 0, 0)) {
  const t = new Date(at).toISOString();
  return { id: crypto.randomUUID().replace(/-/g, ''), userId, version: 0, operate, table_: table, recordId, record: typeof record === 'string' ? record : JSON.stringify(record), createTime: t, updateTime: t };
}
const link = (dictId, wordId, seq) => ({ dictId, wordId, seq, createTime: 1714557600000, updateTime: 1714557600000 });

async function freshUser(email) {
  await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1' } });
  const c = await login(s.rest, email, 'secret-1');
  const version = async () => (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const upload = (expected, entries) => c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${expected}&userId=${c.userId}`, { json: entries });
  const logsAfter = async (v) => (await c.call('GET', `/getNewDbLogs.do?localDbVersion=${v}&userId=${c.userId}`)).data.data;
  const rows = async () => (await c.call('GET', `/__test/userdb?userId=${c.userId}`)).data.rows;
  const first = await logsAfter(1);
  const rawDict = JSON.parse(first.find((e) => e.table_ === 'dict').record);
  return { c, uid: c.userId, version, upload, logsAfter, rows, rawDict, first };
}

test('a new user gets the raw-word book and a login record through the change log', async () => {
  const u = await freshUser('fresh@welko.local');
  assert.equal(u.rawDict.name, '生词本');
  assert.equal(u.rawDict.ownerId, u.uid);
  assert.equal(typeof u.rawDict.createTime, 'number');
  const login = u.first.find((e) => e.table_ === 'user_oper');
  assert.equal(JSON.parse(login.record).operType, 'LOGIN');
  assert.ok(u.first.every((e) => e.version > 1 && e.userId === u.uid));
  assert.equal(await u.version(), Math.max(...u.first.map((e) => e.version)));
});

test('an upload is applied, raises the version by one and comes back to later readers', async () => {
  const u = await freshUser('roundtrip@welko.local');
  const v0 = await u.version();
  const sent = [
    entry(u.uid, 'INSERT', 'learning_dict', `${u.uid}-d-core`, { userId: u.uid, dictId: 'd-core', isPrivileged: false, fetchMastered: false, currentWordId: null, currentWordSeq: null, createTime: 1714557600000, updateTime: 1714557600000 }),
    entry(u.uid, 'INSERT', 'dict_word', `${u.rawDict.id}-w_apple`, link(u.rawDict.id, 'w_apple', 1)),
    entry(u.uid, 'UPDATE', 'dict', u.rawDict.id, { ...u.rawDict, wordCount: 1 }),
  ];
  const r = await u.upload(v0, sent);
  assert.deepEqual(r.data, { code: 'SUCCESS', msg: '同步成功', success: true, data: v0 + 1 });
  assert.equal(await u.version(), v0 + 1);
  const back = await u.logsAfter(v0);
  assert.deepEqual(back.map((e) => [e.id, e.table_, e.operate, e.recordId, e.record, e.version]), sent.map((e) => [e.id, e.table_, e.operate, e.recordId, e.record, v0 + 1]));
  // Times come back as the China wall clock moved 8 hours earlier (the UTC wall clock), without a zone.
  assert.equal(back[0].createTime, '2024-05-01T10:00:00.000');
  assert.deepEqual(await u.logsAfter(v0 + 1), []);
  const search = await u.c.call('GET', `/searchWord.do?word=apple&userId=${u.uid}`);
  assert.equal(search.data.isInRawWordDict, true);
  assert.equal(search.data.isInMySelectedDicts, true);
});

test('an upload made against an old version is refused and changes nothing', async () => {
  const u = await freshUser('stale@welko.local');
  const v0 = await u.version();
  assert.equal((await u.upload(v0, [entry(u.uid, 'INSERT', 'user_wrong_word', `${u.uid}-w_cat`, { userId: u.uid, wordId: 'w_cat', createTime: 1, updateTime: 1 })])).data.success, true);
  const r = await u.upload(v0, [entry(u.uid, 'INSERT', 'user_wrong_word', `${u.uid}-w_dog`, { userId: u.uid, wordId: 'w_dog', createTime: 1, updateTime: 1 })]);
  assert.equal(r.data.success, false);
  assert.equal(r.data.code, 'DB_VERSION_CONFLICT');
  assert.equal(await u.version(), v0 + 1);
  assert.deepEqual(Object.keys((await u.rows()).user_wrong_word), [`${u.uid}-w_cat`]);
});

test('raw-word book positions must stay 1..n; the client\'s rewrite repairs them', async () => {
  const u = await freshUser('rawbook@welko.local');
  const raw = u.rawDict.id;
  const v0 = await u.version();
  const gap = await u.upload(v0, [
    entry(u.uid, 'INSERT', 'dict_word', `${raw}-w_apple`, link(raw, 'w_apple', 1)),
    entry(u.uid, 'INSERT', 'dict_word', `${raw}-w_book`, link(raw, 'w_book', 3)),
  ]);
  assert.equal(gap.data.success, false);
  assert.match(gap.data.code, /RAW_WORD_ORDER_INVALID/);
  assert.equal(await u.version(), v0);
  assert.equal((await u.rows()).dict_word, undefined);

  const fixed = await u.upload(v0, [
    entry(u.uid, 'INSERT', 'dict_word', `${raw}-w_apple`, link(raw, 'w_apple', 1)),
    entry(u.uid, 'INSERT', 'dict_word', `${raw}-w_book`, link(raw, 'w_book', 3)),
    entry(u.uid, 'BATCH_DELETE', 'dict_word', 'BATCH_DELETE_DICTWORDS', { dictId: raw }),
    entry(u.uid, 'UPDATE', 'dict_word', `${raw}-w_book`, link(raw, 'w_book', 1)),
    entry(u.uid, 'UPDATE', 'dict_word', `${raw}-w_apple`, link(raw, 'w_apple', 2)),
  ]);
  assert.equal(fixed.data.success, true);
  const links = Object.values((await u.rows()).dict_word).map((l) => [l.wordId, l.seq]).sort((a, b) => a[1] - b[1]);
  assert.deepEqual(links, [['w_book', 1], ['w_apple', 2]]);
  // Removing the first word without renumbering the rest leaves a gap: refused.
  const hole = await u.upload(v0 + 1, [entry(u.uid, 'DELETE', 'dict_word', `${raw}-w_book`, link(raw, 'w_book', 1))]);
  assert.match(hole.data.code, /RAW_WORD_ORDER_INVALID/);
});

test('malformed uploads are refused as a whole', async () => {
  const u = await freshUser('malformed@welko.local');
  const v0 = await u.version();
  const good = entry(u.uid, 'INSERT', 'daka', `${u.uid}-20240501`, { userId: u.uid, forLearningDate: 1714492800000, textContent: 'ok', createTime: 1, updateTime: 1 });
  const cases = [
    ['a table outside the twelve', [good, entry(u.uid, 'INSERT', 'words', 'w1', { id: 'w1' })], 'UNSUPPORTED_TABLE'],
    ['a local table name', [entry(u.uid, 'INSERT', 'learningWords', 'x', { a: 1 })], 'UNSUPPORTED_TABLE'],
    ['a record that is not JSON', [good, { ...good, id: 'x2', record: '{oops' }], 'INVALID_LOG'],
    ['a missing time', [good, { ...good, id: 'x3', createTime: undefined }], 'INVALID_LOG'],
    ['an unknown operation', [{ ...good, operate: 'UPSERT' }], 'INVALID_LOG'],
    ['an entry of another user', [entry('someone-else', 'INSERT', 'daka', 'k', { userId: 'someone-else' })], 'USER_MISMATCH'],
    ['an object instead of an array', good, 'INVALID_LOG'],
  ];
  for (const [name, body, code] of cases) {
    const r = await u.upload(v0, body);
    assert.equal(r.status, 200, name);
    assert.equal(r.data.success, false, name);
    assert.equal(r.data.code, code, name);
  }
  const broken = await u.c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v0}&userId=${u.uid}`, { raw: '[{' });
  assert.equal(broken.status, 400);
  assert.equal(await u.version(), v0);
  assert.equal((await u.rows()).daka, undefined);
});

test('entries about shared books are skipped, the rest is taken', async () => {
  const u = await freshUser('shared@welko.local');
  const v0 = await u.version();
  const r = await u.upload(v0, [
    entry('15118', 'DELETE', 'dict_word', 'd-core-w_apple', link('d-core', 'w_apple', 22)),
    entry('15118', 'UPDATE', 'dict', 'd-core', { id: 'd-core', isReady: true, isShared: true, name: 'x', wordCount: 0, ownerId: '15118', visible: true, createTime: 1, updateTime: 1 }),
    entry(u.uid, 'INSERT', 'user_wrong_word', `${u.uid}-w_cat`, { userId: u.uid, wordId: 'w_cat', createTime: 1, updateTime: 1 }),
  ]);
  assert.equal(r.data.success, true);
  const back = await u.logsAfter(v0);
  assert.deepEqual(back.map((e) => e.table_), ['user_wrong_word']);
  const res = await u.c.call('GET', '/res/getDictResById.do?dictId=d-core');
  assert.equal(res.data.data.dict.name, '核心词汇.dict');
});

test('a password changed in the synchronised users row is the one the next login checks', async () => {
  const u = await freshUser('newpass@welko.local');
  const v0 = await u.version();
  const row = { id: u.uid, userName: 'newpass@welko.local', nickName: '新名字', password: 'secret-2', email: 'newpass@welko.local', wordsPerDay: 30, levelId: 'L1' };
  assert.equal((await u.upload(v0, [entry(u.uid, 'UPDATE', 'user', u.uid, row)])).data.success, true);
  const old = await client(s.rest).call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: 'newpass@welko.local', password: 'secret-1' } });
  assert.equal(old.data.code, 'PASSWORD_ERROR');
  const fresh = await login(s.rest, 'newpass@welko.local', 'secret-2');
  const me = await fresh.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: 'newpass@welko.local', password: 'secret-2' } });
  assert.equal(me.data.data.nickName, '新名字');
  assert.equal(me.data.data.wordsPerDay, 30);
  assert.equal(me.data.data.password, null);
});
