'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, client, login, fetch } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

const fault = (rule) => client(s.rest).call('POST', '/__test/faults', { json: rule });
const clearFaults = () => client(s.rest).call('DELETE', '/__test/faults');

test('an injected status answers the path with that status and a Result body until cleared', async () => {
  const c = await login(s.rest);
  const path = `/getUserDbVersion.do?userId=${c.userId}`;
  for (const status of [401, 500]) {
    assert.equal((await fault({ path: '/getUserDbVersion.do', status })).data.ok, true);
    const r = await c.call('GET', path);
    assert.equal(r.status, status);
    assert.equal(r.data.success, false);
    assert.equal(r.data.code, String(status));
    // Other paths are not affected.
    assert.equal((await c.call('GET', '/getSysDbVersion.do')).status, 200);
  }
  await client(s.rest).call('DELETE', '/__test/faults?path=/getUserDbVersion.do');
  assert.equal((await c.call('GET', path)).status, 200);
});

test('malformed JSON is served with status 200', async () => {
  await fault({ path: '/getSysDbVersion.do', malformed: true });
  const r = await client(s.rest).call('GET', '/getSysDbVersion.do');
  assert.equal(r.status, 200);
  assert.match(r.headers.get('content-type'), /application\/json/);
  assert.equal(r.data, undefined);
  await clearFaults();
});

test('a fault limited to a number of times expires by itself', async () => {
  await fault({ path: '/getSysDbVersion.do', status: 500, times: 2 });
  const statuses = [];
  for (let i = 0; i < 3; i++) statuses.push((await client(s.rest).call('GET', '/getSysDbVersion.do')).status);
  assert.deepEqual(statuses, [500, 500, 200]);
});

test('a stall never answers; a delay answers normally after the given time', async () => {
  await fault({ path: '/getSysDbVersion.do', stall: true });
  await assert.rejects(fetch(`${s.rest}/getSysDbVersion.do`, { signal: AbortSignal.timeout(400) }), /abort|timeout/i);
  await fault({ path: '/getSysDbVersion.do', delayMs: 300 });
  const t0 = Date.now();
  const r = await client(s.rest).call('GET', '/getSysDbVersion.do');
  assert.ok(Date.now() - t0 >= 280);
  assert.equal(r.data.success, true);
  await clearFaults();
});

test('faults also apply to the static host', async () => {
  await fault({ path: '/app/ver.json', status: 503 });
  assert.equal((await fetch(`${s.static}/app/ver.json`)).status, 503);
  await clearFaults();
  assert.equal((await fetch(`${s.static}/app/ver.json`)).status, 200);
});

test('invalid control requests are refused', async () => {
  for (const rule of [{ status: 500 }, { path: 'no-slash', status: 500 }, { path: '/x.do' }, { path: '/x.do', status: 42 }]) {
    assert.equal((await fault(rule)).status, 400, JSON.stringify(rule));
  }
  assert.equal((await client(s.rest).call('POST', '/__test/nothing-here')).status, 404);
});

test('the clock holds where a test stopped it: only the controls move it, it runs on from there, and a reset gives back the time of day', async () => {
  const clock = async (body) => {
    const r = await client(s.rest).call('POST', '/__test/clock', { json: body });
    assert.equal(r.status, 200, r.text);
    return r.data;
  };
  const passes = (ms) => new Promise((r) => setTimeout(r, ms));
  const held = await clock({ hold: true });
  assert.equal(held.held, true);
  await passes(20);
  assert.equal((await clock({ advanceMs: 0 })).now, held.now);
  assert.equal((await clock({ advanceMs: 1500 })).now, held.now + 1500);
  // Holding a held clock keeps its reading.
  assert.equal((await clock({ hold: true, advanceMs: 5 })).now, held.now + 1505);
  const released = await clock({ hold: false });
  assert.equal(released.held, false);
  assert.ok(released.now >= held.now + 1505, `${released.now} behind ${held.now + 1505}`);
  await passes(20);
  assert.ok((await clock({ advanceMs: 0 })).now >= released.now + 20);
  for (const bad of [{}, { hold: 'yes' }, { hold: 1 }, { advanceMs: -1 }, { hold: true, advanceMs: 1.5 }]) {
    assert.equal((await client(s.rest).call('POST', '/__test/clock', { json: bad })).status, 400, JSON.stringify(bad));
  }
  await clock({ hold: true, advanceMs: 60 * 1000 });
  assert.equal((await client(s.rest).call('POST', '/__test/reset')).data.ok, true);
  const before = Date.now();
  const now = (await clock({ advanceMs: 0 })).now;
  assert.ok(before <= now && now <= Date.now(), `${now} is not the time of day`);
});

test('reset brings back the seed: uploads, accounts, sessions and faults are gone', async () => {
  const admin = client(s.rest);
  await admin.call('POST', '/__test/users', { json: { email: 'temp@welko.local', password: 'tmp-pass' } });
  const c = await login(s.rest);
  const v0 = (await c.call('GET', '/getSysDbVersion.do')).data.data;
  await c.call('PUT', `/handSentence.do?currWord=cat&userId=${c.userId}`, { form: { id: 's_w_cat' } });
  await fault({ path: '/getPwd.do', status: 500 });
  assert.equal((await admin.call('POST', '/__test/reset')).data.ok, true);
  assert.equal((await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 401);
  assert.equal((await admin.call('GET', '/getSysDbVersion.do')).data.data, v0);
  assert.equal((await admin.call('GET', '/getPwd.do?email=demo%40welko.local')).status, 200);
  const temp = await admin.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: 'temp@welko.local', password: 'tmp-pass' } });
  assert.equal(temp.data.code, 'USER_NOT_FOUND');
  const again = await login(s.rest);
  const sentence = (await again.call('GET', `/searchWord.do?word=cat&userId=${again.userId}`)).data.sentencesWithUGC[0];
  assert.equal(sentence.handCount, 0);
});
