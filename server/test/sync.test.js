'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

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

// A client killed after we applied its upload sends the same entries again under the next version:
// an id already held is neither applied nor stored twice, and a repeat of nothing new keeps the version.
test('an entry id the back end already holds is not applied or stored twice', async () => {
  const u = await freshUser('repeat@welko.local');
  const v0 = await u.version();
  const word = (life) => ({ userId: u.uid, wordId: 'w_again', addDay: 1, addTime: 1714557600000, lastLearningDate: null, learningOrder: 1, lifeValue: life, isTodayNewWord: false, learnedTimes: 0, createTime: 1714557600000, updateTime: 1714557600000 });
  const first = entry(u.uid, 'INSERT', 'learning_word', `${u.uid}-w_again`, word(5));
  assert.equal((await u.upload(v0, [first])).data.data, v0 + 1);
  const later = entry(u.uid, 'UPDATE', 'learning_word', `${u.uid}-w_again`, word(2));
  assert.equal((await u.upload(v0 + 1, [later])).data.data, v0 + 2);

  // The first upload again (its answer was lost), now with a new entry beside it.
  const fresh = entry(u.uid, 'INSERT', 'book_mark', 'bm-again', { id: 'bm-again', userId: u.uid, bookMarkName: '甲', spell: 'apple', position: 1, createTime: 1714557600000, updateTime: 1714557600000 });
  assert.equal((await u.upload(v0 + 2, [first, fresh, fresh])).data.data, v0 + 3);
  const rows = await u.rows();
  assert.equal(rows.learning_word[`${u.uid}-w_again`].lifeValue, 2);
  assert.ok(rows.book_mark['bm-again']);
  const stored = await u.logsAfter(v0);
  assert.deepEqual(stored.map((e) => [e.id, e.version]), [[first.id, v0 + 1], [later.id, v0 + 2], [fresh.id, v0 + 3]]);

  // Nothing new at all: the version stays.
  assert.equal((await u.upload(v0 + 3, [first, later])).data.data, v0 + 3);
  assert.equal(await u.version(), v0 + 3);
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

// A rebuilt raw-word book sent in pieces: nobody reads any of it before its last piece, which brings
// every piece in as one upload under one version.
test('an upload in pieces is held until its last piece and then taken whole under one version', async () => {
  const u = await freshUser('pieces@welko.local');
  const raw = u.rawDict.id;
  const v0 = await u.version();
  const words = ['w_a', 'w_b', 'w_c', 'w_d', 'w_e'];
  assert.equal((await u.upload(v0, words.map((w, i) => entry(u.uid, 'INSERT', 'dict_word', `${raw}-${w}`, link(raw, w, i + 1))))).data.success, true);
  const v1 = v0 + 1;
  const rebuilt = [...words].reverse();
  const entries = [
    entry(u.uid, 'BATCH_DELETE', 'dict_word', 'BATCH_DELETE_DICTWORDS', { dictId: raw }),
    ...rebuilt.map((w, i) => entry(u.uid, 'UPDATE', 'dict_word', `${raw}-${w}`, link(raw, w, i + 1))),
  ];
  const piece = (i, n, part, uploadId = 'rebuild1', expected = v1) => u.c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${expected}&userId=${u.uid}&uploadId=${uploadId}&piece=${i}&pieces=${n}`, { json: part });
  const order = async () => Object.values((await u.rows()).dict_word).sort((a, b) => a.seq - b.seq).map((l) => l.wordId);

  for (const [i, part] of [[1, entries.slice(0, 2)], [2, entries.slice(2, 4)]]) {
    const held = await piece(i, 3, part);
    assert.deepEqual([held.data.success, held.data.data], [true, v1], `piece ${i}`);
    assert.equal(await u.version(), v1);
    assert.deepEqual(await u.logsAfter(v1), []);
    assert.deepEqual(await order(), words);
  }
  const last = await piece(3, 3, entries.slice(4));
  assert.deepEqual([last.data.success, last.data.data], [true, v1 + 1]);
  assert.deepEqual(await order(), rebuilt);
  const stored = await u.logsAfter(v1);
  assert.deepEqual(stored.map((e) => [e.id, e.version]), entries.map((e) => [e.id, v1 + 1]));
});

// The client settles nothing before the last piece's answer and sends its whole upload again after a
// refusal, so a piece that does not follow the held ones is refused, the held ones go, and the book
// stays as it was.
test('a piece that does not follow the pieces held is refused and nothing of them is taken', async () => {
  const cases = [
    { name: 'another upload moves the version between the pieces', between: async (u) => { await u.upload(await u.version(), [entry(u.uid, 'INSERT', 'user_wrong_word', `${u.uid}-w_x`, { userId: u.uid, wordId: 'w_x', createTime: 1, updateTime: 1 })]); }, code: 'DB_VERSION_CONFLICT' },
    { name: 'a piece of another upload', second: { uploadId: 'other' }, code: 'UPLOAD_PIECES_MISSING' },
    { name: 'a piece left out', second: { index: 3 }, code: 'UPLOAD_PIECES_MISSING' },
    { name: 'another count of pieces', second: { count: 4 }, code: 'UPLOAD_PIECES_MISSING' },
    { name: 'held past their time', between: async () => { await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: 31 * 60 * 1000 } }); }, code: 'UPLOAD_PIECES_MISSING' },
    { name: 'a first piece again (the client started over)', second: { index: 1 }, code: null },
  ];
  let n = 0;
  for (const c of cases) {
    const u = await freshUser(`pieces-refused-${n++}@welko.local`);
    const raw = u.rawDict.id;
    const v0 = await u.version();
    assert.equal((await u.upload(v0, [entry(u.uid, 'INSERT', 'dict_word', `${raw}-w_a`, link(raw, 'w_a', 1))])).data.success, true);
    const send = ({ uploadId = 'up', index, count = 3, expected }, part) => u.c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${expected}&userId=${u.uid}&uploadId=${uploadId}&piece=${index}&pieces=${count}`, { json: part });
    const first = [entry(u.uid, 'BATCH_DELETE', 'dict_word', 'BATCH_DELETE_DICTWORDS', { dictId: raw }), entry(u.uid, 'UPDATE', 'dict_word', `${raw}-w_b`, link(raw, 'w_b', 1))];
    assert.equal((await send({ index: 1, expected: v0 + 1 }, first)).data.success, true, c.name);
    if (c.between) await c.between(u);
    // As the client sends it: expecting the version its upload began at.
    const second = await send({ index: 2, expected: v0 + 1, ...c.second }, [entry(u.uid, 'UPDATE', 'dict_word', `${raw}-w_c`, link(raw, 'w_c', 2))]);
    const expected = await u.version();
    if (c.code === null) {
      // Held anew from its first piece: the rest of that upload follows it.
      assert.equal(second.data.success, true, c.name);
      assert.deepEqual(Object.values((await u.rows()).dict_word).map((l) => l.wordId), ['w_a'], c.name);
      continue;
    }
    assert.deepEqual([second.data.success, second.data.code], [false, c.code], c.name);
    // The pieces after a refusal are refused too: the held ones are gone.
    const third = await send({ index: 3, expected }, [entry(u.uid, 'UPDATE', 'dict_word', `${raw}-w_d`, link(raw, 'w_d', 3))]);
    assert.deepEqual([third.data.success, third.data.code], [false, 'UPLOAD_PIECES_MISSING'], c.name);
    assert.equal(await u.version(), expected, c.name);
    assert.deepEqual(Object.values((await u.rows()).dict_word).map((l) => l.wordId), ['w_a'], c.name);
  }
});

// What pieces hold counts against the learner's volume as it arrives, and pieces dropped were read for
// nothing: a learner who keeps starting uploads it never finishes runs out of room, others do not.
test('held pieces count against their learner\'s own volume', async () => {
  const uploads = { maxRecordBytes: 8 * 1024, bytesPerLearner: 64 * 1024, refusedBytesPerLearner: 96 * 1024, windowSeconds: 600 };
  const own = await startServer({ settings: { ...SETTINGS, limits: { uploads } } });
  try {
    const learner = async (email) => {
      await client(own.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1' } });
      const c = await login(own.rest, email, 'secret-1');
      const version = async () => (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
      const send = async (uploadId, index, count, part) => c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${await version()}&userId=${c.userId}&uploadId=${uploadId}&piece=${index}&pieces=${count}`, { json: part });
      const opers = (n, tag) => Array.from({ length: n }, (_, i) => entry(c.userId, 'INSERT', 'user_oper', `${tag}-${i}`, { id: `${tag}-${i}`, userId: c.userId, operType: 'START_LEARN', operTime: 1, remark: 'x'.repeat(2000), createTime: 1, updateTime: 1 }));
      return { c, version, send, opers };
    };
    const a = await learner('held-volume@welko.local');
    assert.equal((await a.send('big', 1, 3, a.opers(15, 'p1'))).data.success, true);
    const over = await a.send('big', 2, 3, a.opers(15, 'p2'));
    assert.deepEqual([over.data.success, over.data.code], [false, 'UPLOAD_LIMIT_EXCEEDED']);
    assert.equal((await a.send('big', 3, 3, a.opers(1, 'p3'))).data.code, 'UPLOAD_PIECES_MISSING');

    // Another learner's pieces are taken whole.
    const b = await learner('held-other@welko.local');
    const v = await b.version();
    assert.equal((await b.send('small', 1, 2, b.opers(2, 'q1'))).data.data, v);
    assert.deepEqual((await b.send('small', 2, 2, b.opers(2, 'q2'))).data.data, v + 1);

    // First pieces started again and again: each one dropped was read for nothing.
    const d = await learner('held-restarts@welko.local');
    const answers = [];
    for (let k = 0; k < 16; k++) answers.push((await d.send(`again${k}`, 1, 2, d.opers(4, `r${k}`))).data.code);
    assert.equal(answers[0], 'SUCCESS');
    assert.equal(answers.at(-1), 'UPLOAD_LIMIT_EXCEEDED', answers.join());
  } finally {
    await own.stop();
  }
});

test('pieces named in ways no client sends are refused', async () => {
  const u = await freshUser('pieces-invalid@welko.local');
  const v0 = await u.version();
  const bad = ['uploadId=x&piece=0&pieces=2', 'uploadId=x&piece=3&pieces=2', 'uploadId=x&piece=1', 'piece=1&pieces=2', 'uploadId=x%20y&piece=1&pieces=2', `uploadId=${'x'.repeat(65)}&piece=1&pieces=2`, 'uploadId=x&piece=1&pieces=1000001', 'uploadId=x&piece=-1&pieces=2'];
  for (const q of bad) {
    const r = await u.c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v0}&userId=${u.uid}&${q}`, { json: [] });
    assert.deepEqual([r.data.success, r.data.code], [false, 'INVALID_PIECE'], q);
  }
  // One piece of one is an upload as any other.
  const whole = await u.c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v0}&userId=${u.uid}&uploadId=x&piece=1&pieces=1`, { json: [entry(u.uid, 'INSERT', 'user_wrong_word', `${u.uid}-w_y`, { userId: u.uid, wordId: 'w_y', createTime: 1, updateTime: 1 })] });
  assert.deepEqual([whole.data.success, whole.data.data], [true, v0 + 1]);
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
    ['an entry of another user', [entry('someone-else', 'INSERT', 'daka', 'k', { userId: 'someone-else', forLearningDate: 1714492800000, textContent: null, createTime: 1, updateTime: 1 })], 'USER_MISMATCH'],
    ['a row of another user in an own entry', [entry(u.uid, 'INSERT', 'daka', 'k', { userId: 'someone-else', forLearningDate: 1714492800000, textContent: null, createTime: 1, updateTime: 1 })], 'USER_MISMATCH'],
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

// A book id the learner never made (a mistaken installation's own id for the raw-word book, an id
// nobody holds) takes no links and no second raw-word book: every other installation of the learner
// would be handed links into a book it does not hold. Links into the learner's own raw-word book and
// into a book the same upload creates are taken as before.
test('links go only into books the learner holds, and a learner keeps one raw-word book', async () => {
  const u = await freshUser('ownbooks@welko.local');
  const v0 = await u.version();
  const book = (id, name) => ({ id, isReady: true, isShared: false, name, wordCount: 1, ownerId: u.uid, visible: true, createTime: 1, updateTime: 1 });
  const r = await u.upload(v0, [
    entry(u.uid, 'INSERT', 'dict_word', 'nobodys-w_cat', link('nobodys', 'w_cat', 1)),
    entry(u.uid, 'INSERT', 'dict', 'second-raw', book('second-raw', '生词本')),
    entry(u.uid, 'INSERT', 'dict_word', 'second-raw-w_dog', link('second-raw', 'w_dog', 1)),
    entry(u.uid, 'INSERT', 'dict_word', `${u.rawDict.id}-w_apple`, link(u.rawDict.id, 'w_apple', 1)),
    entry(u.uid, 'INSERT', 'dict', 'my-book', book('my-book', '我的词书')),
    entry(u.uid, 'INSERT', 'dict_word', 'my-book-w_bag', link('my-book', 'w_bag', 1)),
  ]);
  assert.equal(r.data.success, true);
  const rows = await u.rows();
  assert.deepEqual(Object.keys(rows.dict).sort(), [u.rawDict.id, 'my-book'].sort());
  assert.deepEqual(Object.values(rows.dict_word).map((l) => `${l.dictId} ${l.wordId}`).sort(),
    [`${u.rawDict.id} w_apple`, 'my-book w_bag'].sort());
  const back = await u.logsAfter(v0);
  assert.ok(back.every((e) => !e.recordId.startsWith('nobodys') && !e.recordId.startsWith('second-raw')));
});

// A whole users row as the client's change log carries it.
function userRow(uid, email, fields = {}) {
  return {
    id: uid, userName: email, nickName: null, gameScore: 0, password: 'secret-1', dakaScore: 0, showAnswersDirectly: false,
    autoPlayWord: true, lastLoginTime: 1714557600000, lastShareTime: null, email, wechatOpenId: null, wechatUnionId: null,
    wechatNickname: null, wechatAvatar: null, lastLearningDate: null, learnedDays: 0, lastLearningPosition: null,
    lastLearningMode: null, learningFinished: false, inviteAwardTaken: false, isSuper: false, isAdmin: false, isInputor: false,
    isTodayLearningStarted: false, isTodayLearningFinished: false, autoPlaySentence: true, wordsPerDay: 20, dakaDayCount: 0,
    masteredWordsCount: 0, vumble: 0, throwDiceChance: 0, invitedById: null, levelId: 'L1', continuousDakaDayCount: 0,
    maxContinuousDakaDayCount: 0, lastDakaDate: null, totalScore: 0, dakaRatio: 0.5, enableAllWrong: false, ...fields,
  };
}

test('a password changed in the synchronised users row is the one the next login checks', async () => {
  const u = await freshUser('newpass@welko.local');
  const v0 = await u.version();
  const row = userRow(u.uid, 'newpass@welko.local', { nickName: '新名字', password: 'secret-2', wordsPerDay: 30 });
  assert.equal((await u.upload(v0, [entry(u.uid, 'UPDATE', 'user', u.uid, row)])).data.success, true);
  const old = await client(s.rest).call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: 'newpass@welko.local', password: 'secret-1' } });
  assert.equal(old.data.code, 'PASSWORD_ERROR');
  const fresh = await login(s.rest, 'newpass@welko.local', 'secret-2');
  const me = await fresh.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: 'newpass@welko.local', password: 'secret-2' } });
  assert.equal(me.data.data.nickName, '新名字');
  assert.equal(me.data.data.wordsPerDay, 30);
  assert.equal(me.data.data.password, null);
});

test('rows of the wrong kinds are refused and leave login and the hall data working', async () => {
  const u = await freshUser('kinds@welko.local');
  const v0 = await u.version();
  const raw = u.rawDict.id;
  const wrong = [
    ['e-mail as a number', entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'kinds@welko.local', { email: 12345 }))],
    ['words per day as text', entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'kinds@welko.local', { wordsPerDay: '20' }))],
    ['a flag as 1', entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'kinds@welko.local', { autoPlayWord: 1 }))],
    ['a missing user name', entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'kinds@welko.local', { userName: undefined }))],
    ['a ratio as text', entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'kinds@welko.local', { dakaRatio: 'x' }))],
    ['a date that is no date', entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'kinds@welko.local', { lastLoginTime: 'yesterday' }))],
    ['a position as a fraction', entry(u.uid, 'INSERT', 'dict_word', `${raw}-w_apple`, link(raw, 'w_apple', 1.5))],
    ['an integer beyond 2^53', entry(u.uid, 'INSERT', 'user_vumble_log', 'v1', { id: 'v1', userId: u.uid, delta: 1e20, vumble: 1, theTime: 1, reason: 'x' })],
    ['a missing NOT NULL time', entry(u.uid, 'INSERT', 'user_wrong_word', `${u.uid}-w_cat`, { userId: u.uid, wordId: 'w_cat', updateTime: 1 })],
    ['a filter on no column', entry(u.uid, 'BATCH_DELETE', 'learning_word', 'BATCH', { nothing: 1 })],
    ['a filter value of the wrong kind', entry(u.uid, 'BATCH_DELETE', 'learning_word', 'BATCH', { lifeValue: 'x' })],
  ];
  for (const [name, e] of wrong) {
    const r = await u.upload(v0, [e]);
    assert.equal(r.data.success, false, name);
    assert.equal(r.data.code, 'INVALID_RECORD', name);
  }
  assert.equal(await u.version(), v0);
  for (const email of ['kinds@welko.local', 'demo@welko.local']) {
    const r = await client(s.rest).call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password: email === 'kinds@welko.local' ? 'secret-1' : 'welko123' } });
    assert.equal(r.data.success, true, email);
  }
  assert.equal((await u.c.call('GET', '/getGameHallData.do')).status, 200);
});

test('an upload changes only the learner\'s own fields of the users row', async () => {
  await client(s.rest).call('POST', '/__test/users', { json: { email: 'climber@welko.local', password: 'secret-1', gameScore: 50, totalScore: 70 } });
  const c = await login(s.rest, 'climber@welko.local', 'secret-1');
  const v0 = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const row = userRow(c.userId, 'climber@welko.local', {
    nickName: '攀登者', wordsPerDay: 40, autoPlayWord: false, learnedDays: 3,
    isAdmin: true, isSuper: true, isInputor: true, userName: 'root', levelId: 'L9', invitedById: 'x',
    gameScore: 999999, vumble: 999999, totalScore: 999999, throwDiceChance: 99, dakaDayCount: 999,
  });
  const up = await c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v0}&userId=${c.userId}`, { json: [entry(c.userId, 'UPDATE', 'user', c.userId, row)] });
  assert.equal(up.data.success, true);
  const me = (await login(s.rest, 'climber@welko.local', 'secret-1')).loginReply;
  assert.equal(me.nickName, '攀登者');
  assert.equal(me.wordsPerDay, 40);
  assert.equal(me.autoPlayWord, false);
  assert.equal(me.learnedDays, 3);
  for (const [k, v] of [['isAdmin', false], ['isSuper', false], ['isInputor', false], ['userName', 'climber@welko.local'], ['gameScore', 50], ['totalScore', 70], ['vumble', 0], ['throwDiceChance', 0], ['dakaDayCount', 0]]) {
    assert.equal(me[k], v, k);
  }
  assert.equal(me.level.id, 'L1');
  const hall = (await c.call('GET', '/getGameHallData.do')).data;
  assert.ok(hall.topUserGames.every((g) => g.score < 999999));
  // What other installations of the learner receive is what the back end took.
  const stored = JSON.parse((await c.call('GET', `/getNewDbLogs.do?localDbVersion=${v0}&userId=${c.userId}`)).data.data.find((e) => e.table_ === 'user').record);
  assert.equal(stored.isAdmin, false);
  assert.equal(stored.gameScore, 50);
  assert.equal(stored.nickName, '攀登者');
  // The game score is the game server's, which records every duel itself; a lower one is not taken
  // either (an installation that missed a duel's result would take it back), nor a lower balance
  // without the points rows that lower it.
  const v1 = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const lower = await c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v1}&userId=${c.userId}`, { json: [entry(c.userId, 'UPDATE', 'user', c.userId, { ...row, gameScore: 20, vumble: -5 })] });
  assert.equal(lower.data.success, true, lower.text);
  const after = (await login(s.rest, 'climber@welko.local', 'secret-1')).loginReply;
  assert.deepEqual([after.gameScore, after.vumble], [50, 0]);
  // A users row of another id is not the learner's to write.
  const v2 = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const other = await c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v2}&userId=${c.userId}`, { json: [entry(c.userId, 'UPDATE', 'user', 'someone', userRow('someone', 'x@y'))] });
  assert.equal(other.data.code, 'USER_MISMATCH');
});

test('a synchronised password is kept only as a salted hash and never handed out', async () => {
  const u = await freshUser('hidden@welko.local');
  const v0 = await u.version();
  const secret = 'pw-Only-The-Owner-Knows-42';
  const row = userRow(u.uid, 'hidden@welko.local', { password: secret });
  assert.equal((await u.upload(v0, [entry(u.uid, 'UPDATE', 'user', u.uid, row), entry(u.uid, 'INSERT', 'user', u.uid, row)])).data.success, true);
  const logs = await u.logsAfter(0);
  assert.ok(!JSON.stringify(logs).includes(secret));
  assert.equal(JSON.parse(logs.find((e) => e.table_ === 'user').record).password, null);
  const state = await u.c.call('GET', `/__test/userdb?userId=${u.uid}`);
  assert.ok(!state.text.includes(secret));
  assert.equal((await client(s.rest).call('GET', `/getNewDbLogs.do?localDbVersion=0&userId=${u.uid}`)).status, 401);
  // Nothing on disk holds it either (the store and its write-ahead log).
  for (const f of require('node:fs').readdirSync(s.dataDir)) {
    const p = require('node:path').join(s.dataDir, f);
    if (require('node:fs').statSync(p).isFile()) assert.ok(!require('node:fs').readFileSync(p).includes(secret), f);
  }
  assert.equal((await login(s.rest, 'hidden@welko.local', secret)).userId, u.uid);
});

test('a balance rises in an upload only by what the same upload\'s points log and check-ins explain', async () => {
  await client(s.rest).call('POST', '/__test/users', { json: { email: 'dicer@welko.local', password: 'secret-1' } });
  const c = await login(s.rest, 'dicer@welko.local', 'secret-1');
  const uid = c.userId;
  let v = (await c.call('GET', `/getUserDbVersion.do?userId=${uid}`)).data.data;
  const me = async () => (await c.call('GET', `/__test/userdb?userId=${uid}`)).data;
  const figures = async () => {
    const row = (await login(s.rest, 'dicer@welko.local', 'secret-1')).loginReply;
    v = (await c.call('GET', `/getUserDbVersion.do?userId=${uid}`)).data.data;
    return { vumble: row.vumble, throwDiceChance: row.throwDiceChance };
  };
  const day = (d) => Date.UTC(2024, 4, d, 16, 0, 0); // a China midnight
  const daka = (d) => entry(uid, 'INSERT', 'daka', `${uid}-${day(d)}`, { userId: uid, forLearningDate: day(d), textContent: '好好学习，天天向上', createTime: day(d) + 3600e3, updateTime: day(d) + 3600e3 });
  const log = (id, delta, vumble) => entry(uid, 'INSERT', 'user_vumble_log', id, { id, userId: uid, delta, vumble, theTime: day(1) + 7200e3, reason: 'throw dice after learning' });
  const user = (fields) => entry(uid, 'UPDATE', 'user', uid, userRow(uid, 'dicer@welko.local', fields));
  // [what the learner's installation uploads, the figures the back end keeps afterwards]
  const cases = [
    ['a check-in grants one throw', [daka(1), user({ throwDiceChance: 1 })], { vumble: 0, throwDiceChance: 1 }],
    ['the throw spends it and its log explains the points', [user({ vumble: 16, throwDiceChance: 0 }), log('L1', 16, 16)], { vumble: 16, throwDiceChance: 0 }],
    ['a rise without a log stays refused', [user({ vumble: 99 })], { vumble: 16, throwDiceChance: 0 }],
    ['a log explains no more than its delta', [user({ vumble: 60 }), log('L2', 4, 20)], { vumble: 20, throwDiceChance: 0 }],
    ['a log the back end has explains nothing again', [user({ vumble: 24 }), log('L2', 4, 24)], { vumble: 20, throwDiceChance: 0 }],
    ['a day already checked in grants no second throw', [daka(1), user({ vumble: 20, throwDiceChance: 1 })], { vumble: 20, throwDiceChance: 0 }],
    ['another learner\'s log explains nothing', [user({ vumble: 30 }), { ...log('L3', 10, 30), userId: 'someone' }], null],
    ['two check-ins and two throws in one upload', [daka(2), daka(3), user({ throwDiceChance: 2 }), log('L4', 40, 60), log('L5', 3, 63), user({ vumble: 63, throwDiceChance: 0 })], { vumble: 63, throwDiceChance: 0 }],
    ['a throw spends its chance whatever the users row claims', [daka(4), log('L6', 5, 68), user({ vumble: 68, throwDiceChance: 1 })], { vumble: 68, throwDiceChance: 0 }],
  ];
  for (const [name, entries, expected] of cases) {
    const r = await c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${uid}`, { json: entries });
    if (expected === null) {
      assert.equal(r.data.success, false, name);
      continue;
    }
    assert.equal(r.data.success, true, `${name}: ${r.text}`);
    assert.deepEqual(await figures(), expected, name);
  }
  // The points log the back end keeps adds up to the balance it keeps.
  const logs = Object.values((await me()).rows.user_vumble_log);
  assert.equal(logs.reduce((sum, l) => sum + l.delta, 0), 68);
});

// The check-in figures on the learner's row follow the check-in rows that arrive, whichever
// installation sends them; a users row that has not heard of them yet does not set them back; and the
// uploading installation finds them in the log after its own upload's version.
test('check-in rows keep the learner\'s check-in figures in step and in the change log', async () => {
  const u = await freshUser('figures@welko.local');
  const day = (d) => Date.UTC(2024, 4, d - 1, 16, 0, 0); // the China midnight starting May d
  const daka = (d, text = '好好学习，天天向上') => entry(u.uid, 'INSERT', 'daka', `${u.uid}-202405${String(d).padStart(2, '0')}`,
    { userId: u.uid, forLearningDate: day(d), textContent: text, createTime: day(d) + 3600e3, updateTime: day(d) + 3600e3 });
  const stale = () => entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'figures@welko.local', { learnedDays: 5, dakaDayCount: 0, dakaRatio: 0 }));
  const keys = ['dakaDayCount', 'continuousDakaDayCount', 'maxContinuousDakaDayCount', 'lastDakaDate', 'dakaRatio'];
  const pick = (row) => Object.fromEntries(keys.map((k) => [k, row[k]]));
  // [what one upload carries, the figures afterwards]
  const steps = [
    ['a first check-in', [daka(1)], [1, 1, 1, day(1), 1]],
    ['the next day', [daka(2)], [2, 2, 2, day(2), 1]],
    ['a day left out breaks the run; the days studied count now', [stale(), daka(4)], [3, 1, 2, day(4), 0.6]],
    ['the same day again counts once', [daka(4, '再来一次')], [3, 1, 2, day(4), 0.6]],
    ['a users row that has not heard of them', [stale()], [3, 1, 2, day(4), 0.6]],
  ];
  for (const [name, entries, expected] of steps) {
    const v = await u.version();
    const r = await u.upload(v, entries);
    assert.equal(r.data.success, true, `${name}: ${r.text}`);
    const want = Object.fromEntries(keys.map((k, i) => [k, expected[i]]));
    assert.deepEqual(pick((await u.rows()).user[u.uid]), want, name);
    const relogin = (await login(s.rest, 'figures@welko.local', 'secret-1')).loginReply;
    assert.deepEqual({ ...pick(relogin), lastDakaDate: want.lastDakaDate }, want, name);
    // What the uploading installation fetches next: the back end's row with the figures, unless they
    // did not move.
    const after = (await u.logsAfter(r.data.data)).filter((e) => e.table_ === 'user');
    const moved = entries.some((e) => e.table_ === 'daka') && name !== 'the same day again counts once';
    assert.equal(after.length, moved ? 1 : 0, name);
    if (moved) assert.deepEqual(pick(JSON.parse(after[0].record)), want, name);
  }
});

// The back end gives an address to one learner: an address another holds, or no address at all, is
// not taken, and the uploading installation finds the row with the address kept after its upload.
test('an address another learner holds is kept from the upload, and the log says which one was kept', async () => {
  await freshUser('holder@welko.local');
  const u = await freshUser('mover@welko.local');
  const cases = [
    ['another learner\'s address', 'holder@welko.local', 'mover@welko.local'],
    ['no address', 'not an address', 'mover@welko.local'],
    ['a free address', 'moved@welko.local', 'moved@welko.local'],
  ];
  for (const [name, email, kept] of cases) {
    const v = await u.version();
    const r = await u.upload(v, [entry(u.uid, 'UPDATE', 'user', u.uid, userRow(u.uid, 'mover@welko.local', { email }))]);
    assert.equal(r.data.success, true, `${name}: ${r.text}`);
    assert.equal((await u.rows()).user[u.uid].email, kept, name);
    const after = (await u.logsAfter(r.data.data)).filter((e) => e.table_ === 'user');
    assert.deepEqual(after.map((e) => JSON.parse(e.record).email), kept === email ? [] : [kept], name);
  }
});

// The log's newer entries are its tail while versions rise; the answer must be the old filter's in
// every case: rising logs read at every version, logs appended to between reads, replaced,
// shortened, or with versions out of order.
test('the newer entries of a log are exactly those the whole log filtered gives', () => {
  const { logsAfter } = require('../src/userdb');
  const filtered = (db, from) => db.logs.filter((e) => e.version > from);
  const log = (versions) => versions.map((version, i) => ({ id: `e${i}`, version }));
  const check = (db) => {
    for (const from of [-1, 0, 1, 2, 3, 4, 5, 7, 100]) assert.deepEqual(logsAfter(db, from), filtered(db, from), `from ${from}`);
  };
  const db = { logs: log([1, 2, 2, 2, 3, 5, 5]) };
  check(db);
  db.logs.push({ id: 'late', version: 6 }, { id: 'later', version: 6 });
  check(db);
  db.logs.push({ id: 'out of order', version: 4 });
  check(db);
  db.logs = log([2, 3]);
  check(db);
  db.logs.length = 1;
  check(db);
  db.logs.push({ id: 'odd', version: '9' }, { id: 'next', version: 3 });
  check(db);
  check({ logs: [] });
});

// A learner's log goes out a slice at a time (a fresh installation pulls all of it): the reply is the
// same list in the same order whatever its length, slice boundaries included, and is never built whole.
test('the entries newer than a version come back whole and in order, written a slice at a time', async () => {
  const u = await freshUser('pull@welko.local');
  const v0 = await u.version();
  const sent = [];
  for (let part = 0; part < 3; part++) {
    const entries = [];
    for (let i = 0; i < 401; i++) {
      const id = `bm-${part}-${i}`;
      entries.push(entry(u.uid, 'INSERT', 'book_mark', id, { id, userId: u.uid, bookMarkName: `书签${i}`, spell: 'apple', position: i, createTime: 1714557600000, updateTime: 1714557600000 }));
    }
    const r = await u.upload(v0 + part, entries);
    assert.equal(r.data.success, true, r.text);
    sent.push(...entries.map((e) => [e.id, v0 + part + 1]));
  }
  for (const [from, expected] of [[v0, sent], [v0 + 1, sent.slice(401)], [v0 + 3, []]]) {
    const r = await u.c.call('GET', `/getNewDbLogs.do?localDbVersion=${from}&userId=${u.uid}`);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-length'), null);
    assert.deepEqual({ ...r.data, data: null }, { code: 'SUCCESS', msg: '获取成功', success: true, data: null });
    assert.deepEqual(r.data.data.map((e) => [e.id, e.version]), expected);
    assert.ok(r.data.data.every((e) => e.createTime === '2024-05-01T10:00:00.000' && typeof e.record === 'string'));
  }
});

// The balance is what no history explains (a balance an account started with) plus the learner's
// points history: a change the game server recorded and the installation's copy of it under the id
// "scoreAdjust" named count once; a loss row lowers it; rows without a users row move it too, and the
// row the back end keeps then goes back to the installations in a version of its own, as it does when
// an upload's users row claims other figures.
test('the points balance follows the points history, whichever route brings a row', async () => {
  await client(s.rest).call('POST', '/__test/users', { json: { email: 'history@welko.local', password: 'secret-1', vumble: 75 } });
  const c = await login(s.rest, 'history@welko.local', 'secret-1');
  const uid = c.userId;
  const state = async () => (await c.call('GET', `/__test/userdb?userId=${uid}`)).data;
  const version = async () => (await state()).version;
  const upload = async (entries) => c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${await version()}&userId=${uid}`, { json: entries });
  // As the installation writes them: its copy of a duel's row (its own balance after, its own time), a throw.
  const log = (id, delta, reason) => entry(uid, 'INSERT', 'user_vumble_log', id, { id, userId: uid, delta, vumble: 0, theTime: 1714557600000, reason });
  const user = (fields) => entry(uid, 'UPDATE', 'user', uid, userRow(uid, 'history@welko.local', fields));
  const figures = async () => (await state()).figures;
  const duel = async (won, vumbleDelta) => (await c.call('POST', '/__test/duel/result', { json: { userId: uid, won, scoreDelta: won ? 10 : 0, vumbleDelta } })).data;

  const win = await duel(true, 2);
  assert.match(win.logId, /^duel-/);
  assert.deepEqual(await figures(), { vumble: 77, gameScore: 10 });
  // The installation that heard "scoreAdjust" sends its copy of the row with its users row.
  const before = await version();
  assert.equal((await upload([user({ vumble: 77, gameScore: 10 }), log(win.logId, 2, '游戏胜利奖励')])).data.success, true);
  assert.deepEqual(await figures(), { vumble: 77, gameScore: 10 });
  assert.equal(await version(), before + 1, 'figures as the back end keeps them: no follow-up');

  const loss = await duel(false, -3);
  assert.equal((await upload([user({ vumble: 70, gameScore: 10 }), log(loss.logId, -3, '游戏失败惩罚')])).data.success, true);
  assert.deepEqual(await figures(), { vumble: 74, gameScore: 10 }, 'a loss row lowers it, the claimed 70 does not');
  const claimed = await version();
  const followUp = (await state()).logs.filter((e) => e.version === claimed && e.table_ === 'user');
  assert.equal(JSON.parse(followUp.at(-1).record).vumble, 74, 'the kept row goes back in a version of its own');

  const checkIn = entry(uid, 'INSERT', 'daka', `${uid}-20240501`, { userId: uid, forLearningDate: 1714492800000, textContent: null, createTime: 1714557600000, updateTime: 1714557600000 });
  assert.equal((await upload([checkIn])).data.success, true);
  const beforeRows = await version();
  assert.equal((await upload([log('1714557600001', 9, 'throw dice after learning')])).data.success, true);
  assert.deepEqual(await figures(), { vumble: 83, gameScore: 10 });
  const rows = (await state()).logs.filter((e) => e.version > beforeRows + 1 && e.table_ === 'user');
  assert.equal(JSON.parse(rows.at(-1).record).vumble, 83, 'rows without a users row move the balance and follow up');
  const history = Object.values((await state()).rows.user_vumble_log).reduce((sum, r) => sum + r.delta, 0);
  assert.equal(75 + history, 83);
});

// The points history is the game server's duel rows and the installation's dice throws, and nothing an
// upload sends makes it otherwise: a row the back end holds is neither changed nor deleted by an upload
// (and comes back to the uploader that changed it), a new row is a throw of the dice's faces or nothing,
// and the balance is the history's sum whatever the upload. Each case starts from one account: a start
// balance, one check-in day, a duel lost and a duel won. An upload is never refused for what it leaves out.
test('an upload neither forges nor rewrites the points history, and honest throws and copies still count', async () => {
  const START = 75;
  const THROW = 'throw dice after learning';
  const setUp = async (n) => {
    const email = `forge${n}@welko.local`;
    await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1', vumble: START } });
    const c = await login(s.rest, email, 'secret-1');
    const uid = c.userId;
    const state = async () => (await c.call('GET', `/__test/userdb?userId=${uid}`)).data;
    const upload = async (entries) => c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${(await state()).version}&userId=${uid}`, { json: entries });
    const day = (d) => Date.UTC(2024, 3, d - 1, 16, 0, 0); // the China midnight starting April d (any d)
    const daka = (d) => entry(uid, 'INSERT', 'daka', `${uid}-${new Date(day(d) + 8 * 3600e3).toISOString().slice(0, 10).replace(/-/g, '')}`,
      { userId: uid, forLearningDate: day(d), textContent: '好好学习，天天向上', createTime: day(d) + 3600e3, updateTime: day(d) + 3600e3 });
    assert.equal((await upload([daka(30)])).data.success, true);
    const duel = async (won, vumbleDelta) => (await c.call('POST', '/__test/duel/result', { json: { userId: uid, won, scoreDelta: 0, vumbleDelta } })).data.logId;
    const loss = await duel(false, -1);
    const win = await duel(true, 2);
    const rows = (await state()).rows.user_vumble_log;
    return { uid, state, upload, daka, loss, win, duelRows: { [loss]: rows[loss], [win]: rows[win] } };
  };
  let n = 0;
  let ms = 1714557600000;
  const cases = [
    // [name, the upload (given the account), how far the balance moves, the new rows taken, the rows sent
    // back to the uploader]
    ['a row of a million points', (a) => [points(a, `${ms++}`, 1000000, 'x')], 0, 0, []],
    ['a throw of a million points', (a) => [points(a, `${ms++}`, 1000000)], 0, 0, []],
    ['a face the dice has not (a 20 counts 40)', (a) => [points(a, `${ms++}`, 20)], 0, 0, []],
    ['the game server\'s loss deleted', (a) => [entry(a.uid, 'DELETE', 'user_vumble_log', a.loss, a.duelRows[a.loss])], 0, 0, ['loss']],
    ['the game server\'s loss rewritten to a win of 500', (a) => [entry(a.uid, 'UPDATE', 'user_vumble_log', a.loss, { ...a.duelRows[a.loss], delta: 500 })], 0, 0, ['loss']],
    ['the whole history deleted at once', (a) => [entry(a.uid, 'BATCH_DELETE', 'user_vumble_log', a.uid, {})], 0, 0, ['loss', 'win']],
    ['a duel row the game server never wrote', (a) => [points(a, `duel-${crypto.randomUUID()}`, 2, '游戏胜利奖励')], 0, 0, []],
    ['a throw filed under the game server\'s id', (a) => [{ ...points(a, `${ms++}`, 5), recordId: a.win }], 0, 0, ['win']],
    ['a throw filed under an id other than its own', (a) => [{ ...points(a, `${ms++}`, 5), recordId: `${ms++}` }], 0, 0, []],
    ['throws beyond eight for the one chance ever earned', (a) => Array.from({ length: 12 }, () => points(a, `${ms++}`, 40)), 8 * 40, 8, []],
    // Taken on trust (README): the days an installation says it checked in, each earning a chance.
    ['300 invented past check-in days and a throw for each', (a) => [
      ...Array.from({ length: 300 }, (_, i) => a.daka(-i)), ...Array.from({ length: 300 }, () => points(a, `${ms++}`, 1))], 300, 300, []],
    // The honest neighbours: what the app uploads.
    ['an app-shaped throw', (a) => [points(a, `${ms++}`, 7)], 7, 1, []],
    ['a 20 thrown', (a) => [points(a, `${ms++}`, 40)], 40, 1, []],
    ['the duel copies sent again with their own balance and time', (a) => [a.loss, a.win].map((id) => points(a, id, a.duelRows[id].delta, a.duelRows[id].reason, { vumble: 9, theTime: ms++ })), 0, 0, []],
    ['one chance thrown on two installations, both throws sent', (a) => [points(a, `${ms++}`, 3), points(a, `${ms++}`, 11)], 14, 2, []],
    ['a row of no points moves nothing', (a) => [points(a, `${ms++}`, 0, 'test')], 0, 1, []],
    ['a duel row of no points the game server never wrote', (a) => [points(a, `duel-${crypto.randomUUID()}`, 0, '游戏失败惩罚')], 0, 0, []],
  ];
  function points(a, id, delta, reason = THROW, fields = {}) {
    return entry(a.uid, 'INSERT', 'user_vumble_log', id, { id, userId: a.uid, delta, vumble: START + delta, theTime: ms, reason, ...fields });
  }
  const sum = (rows) => Object.values(rows).reduce((total, r) => total + r.delta, 0);
  for (const [name, entries, moves, taken, sentBack] of cases) {
    const a = await setUp(n++);
    const before = await a.state();
    const upload = entries(a);
    const r = await a.upload(upload);
    assert.equal(r.data.success, true, `${name}: ${r.text}`);
    const after = await a.state();
    assert.equal(after.figures.vumble, START + sum(after.rows.user_vumble_log), `${name}: the balance is the history's sum`);
    assert.equal(after.figures.vumble - before.figures.vumble, moves, `${name}: the balance moved`);
    const isNew = (e) => e.table_ === 'user_vumble_log' && e.operate === 'INSERT' && !(e.recordId in before.rows.user_vumble_log);
    assert.equal(upload.filter((e) => isNew(e) && e.recordId in after.rows.user_vumble_log).length, taken, `${name}: the new rows taken`);
    // What a row counts stays the game server's; an installation's copy may carry its own balance after and time.
    const counts = (row) => row && { id: row.id, userId: row.userId, delta: row.delta, reason: row.reason };
    for (const id of [a.loss, a.win]) assert.deepEqual(counts(after.rows.user_vumble_log[id]), counts(a.duelRows[id]), `${name}: the game server's row`);
    // What the uploader fetches after its upload: the game server's rows it changed, with the balance kept.
    const back = after.logs.filter((e) => e.version > before.version && e.table_ === 'user_vumble_log' && !upload.some((u) => u.id === e.id));
    assert.deepEqual(back.map((e) => e.recordId).sort(), sentBack.map((k) => a[k]).sort(), `${name}: the rows sent back`);
    for (const e of back) assert.deepEqual(JSON.parse(e.record), a.duelRows[e.recordId], name);
    const userBack = after.logs.filter((e) => e.version > before.version && e.table_ === 'user' && !upload.some((u) => u.id === e.id));
    if (userBack.length) assert.equal(JSON.parse(userBack.at(-1).record).vumble, after.figures.vumble, name);
  }
});
