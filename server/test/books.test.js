'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, login, SETTINGS } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

const control = (c, method, body) => c.call(method, '/__test/dict-failures', { json: body });

test('the generated phrase book is offered in a tab and downloads with thousands of words', async () => {
  const c = await login(s.rest);
  const logs = (await c.call('GET', '/getNewSysDbLogs.do?fromVersion=0')).data.data;
  const dict = logs.filter((e) => e.table_ === 'dict').map((e) => JSON.parse(e.record)).find((d) => d.id === 'd-phrases');
  assert.ok(dict && dict.wordCount >= 2000 && dict.ownerId === '15118');
  assert.ok(logs.some((e) => e.table_ === 'group_and_dict_link' && JSON.parse(e.record).dictId === 'd-phrases'));
  const res = (await c.call('GET', '/res/getDictResById.do?dictId=d-phrases')).data.data;
  assert.equal(res.dictWords.length, dict.wordCount);
  assert.equal(new Set(res.words.map((w) => w.spell)).size, res.words.length);
  const ids = new Set(res.words.map((w) => w.id));
  assert.ok(res.dictWords.every((l) => ids.has(l.wordId)));
  assert.ok(res.meaningItems.length >= res.words.length && res.meaningItems.every((m) => m.meaning && ids.has(m.wordId)));
});

test('a book made to fail is refused, or answers with the given status, until the failure is removed', async () => {
  const c = await login(s.rest);
  assert.equal((await control(c, 'POST', { dictId: 'd-daily' })).data.ok, true);
  const refused = await c.call('GET', '/res/getDictResById.do?dictId=d-daily');
  assert.equal(refused.status, 200);
  assert.equal(refused.data.success, false);
  assert.ok(refused.data.msg);
  // Other books are untouched.
  assert.equal((await c.call('GET', '/res/getDictResById.do?dictId=d-junior')).data.success, true);

  await control(c, 'POST', { dictId: 'd-daily', status: 503 });
  assert.equal((await c.call('GET', '/res/getDictResById.do?dictId=d-daily')).status, 503);
  assert.equal((await control(c, 'POST', { dictId: 'd-daily', status: 200 })).status, 400);
  assert.equal((await control(c, 'POST', {})).status, 400);

  await c.call('DELETE', '/__test/dict-failures?dictId=d-daily');
  assert.equal((await c.call('GET', '/res/getDictResById.do?dictId=d-daily')).data.success, true);

  await control(c, 'POST', { dictId: 'd-core' });
  await c.call('POST', '/__test/reset', { json: {} });
  const again = await login(s.rest); // the reset ended every session
  assert.equal((await again.call('GET', '/res/getDictResById.do?dictId=d-core')).data.success, true);
});

test('the demo learner comes with four weeks of check-ins, study days and idle days', async () => {
  const c = await login(s.rest);
  const me = (await c.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: SETTINGS.demoEmail, password: SETTINGS.demoPassword, clientType: 'Windows' } })).data.data;
  const db = (await c.call('GET', `/__test/userdb?userId=${c.userId}`)).data;
  const opers = Object.values(db.rows.user_oper);
  const dakas = opers.filter((o) => o.operType === 'DAKA').length;
  assert.ok(dakas >= 10);
  assert.equal(me.dakaDayCount, dakas);
  assert.equal(me.learnedDays, opers.filter((o) => o.operType === 'START_LEARN').length);
  assert.ok(me.dakaRatio > 0 && me.dakaRatio <= 1);
  const oldest = Math.min(...opers.map((o) => o.operTime));
  assert.ok(Date.now() - oldest < 31 * 24 * 3600 * 1000);
});

test('the demo learner has chosen a book that holds every word being learned', async () => {
  const c = await login(s.rest);
  const db = (await c.call('GET', `/__test/userdb?userId=${c.userId}`)).data;
  const chosen = Object.values(db.rows.learning_dict || {}).filter((l) => l.userId === c.userId);
  assert.ok(chosen.length >= 1, 'a chosen book');
  const inChosen = new Set(Object.values(db.rows.dict_word || {}).filter((w) => chosen.some((l) => l.dictId === w.dictId)).map((w) => w.wordId));
  const learning = Object.values(db.rows.learning_word || {});
  assert.ok(learning.length >= 20);
  for (const l of learning) assert.ok(inChosen.has(l.wordId), l.wordId);
  for (const l of chosen) {
    const dict = (db.rows.dict || {})[l.dictId];
    assert.ok(dict && dict.ownerId === c.userId && dict.name !== '生词本', 'the learner\'s own book, delivered with the data');
    assert.equal(dict.wordCount, Object.values(db.rows.dict_word).filter((w) => w.dictId === l.dictId).length);
  }
});
