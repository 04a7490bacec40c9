'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const { startServer, client, login, SETTINGS, fetch } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

test('login with the demo credentials returns a complete user and a session cookie', async () => {
  const c = client(s.rest);
  const r = await c.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: SETTINGS.demoEmail, password: SETTINGS.demoPassword, clientType: 'Windows', clientVersion: '1.2.3' } });
  assert.equal(r.status, 200);
  assert.equal(r.data.code, 'SUCCESS');
  assert.equal(r.data.success, true);
  assert.match(r.headers.get('set-cookie'), /^JSESSIONID=[0-9a-f]{32}; Path=\/; HttpOnly$/);
  const u = r.data.data;
  // Every field the client needs to store the user must be present and non-null.
  for (const k of ['id', 'userName', 'gameScore', 'dakaScore', 'showAnswersDirectly', 'autoPlayWord', 'learnedDays', 'learningFinished',
    'inviteAwardTaken', 'isSuper', 'isAdmin', 'isInputor', 'isTodayLearningStarted', 'isTodayLearningFinished', 'autoPlaySentence',
    'wordsPerDay', 'dakaDayCount', 'masteredWordsCount', 'vumble', 'throwDiceChance', 'level', 'continuousDakaDayCount',
    'maxContinuousDakaDayCount', 'totalScore', 'enableAllWrong']) {
    assert.notEqual(u[k], null, k);
    assert.notEqual(u[k], undefined, k);
  }
  assert.equal(u.email, SETTINGS.demoEmail);
  assert.equal(u.nickName, SETTINGS.demoNickName);
  assert.equal(u.password, null);
  assert.equal(typeof u.level.id, 'string');
  // The user's dates are China wall-clock times without a zone, read without the 8-hour shift.
  assert.match(u.lastLoginTime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$/);
  assert.ok(Math.abs(Date.parse(`${u.lastLoginTime}Z`) - 8 * 3600 * 1000 - Date.now()) < 60000);
  assert.ok(!r.text.includes(SETTINGS.demoPassword));
  // A day of 26 words: with the life still due in the demo's learning words that takes 12 new ones.
  assert.equal(u.wordsPerDay, 26);
});

test('the demo learner\'s weeks are dated once, at his first login, on the calendar that login states', async () => {
  const fresh = await startServer();
  try {
    const HOUR = 3600e3;
    const form = { checkBy: 'Email', email: SETTINGS.demoEmail, password: SETTINGS.demoPassword, clientType: 'Windows' };
    const c = client(fresh.rest);
    const first = await c.call('PUT', '/checkUser.do', { form, headers: { 'X-UTC-Offset': '-11:00' } });
    assert.equal(first.data.success, true);
    const userId = first.data.data.id;
    const rows = async () => (await c.call('GET', `/__test/userdb?userId=${userId}`)).data.rows;
    const before = await rows();
    const there = (ms) => new Date(ms - 11 * HOUR).toISOString().slice(0, 10);
    const login = Object.values(before.user_oper).filter((o) => o.operType === 'LOGIN').reduce((a, b) => (a.operTime > b.operTime ? a : b));
    const today = there(login.operTime);
    // The pattern's last day is yesterday there.
    const { DEMO_PATTERN } = require('../src/demohistory');
    const idleAtEnd = DEMO_PATTERN.length - 1 - DEMO_PATTERN.search(/[^.]\.*$/);
    const lastActive = there(login.operTime - (1 + idleAtEnd) * 24 * HOUR);
    const seeded = Object.values(before.user_oper).filter((o) => o !== login).map((o) => there(o.operTime));
    assert.equal(seeded.sort().at(-1), lastActive);
    const dakaDays = Object.keys(before.daka).map((id) => id.slice(-8));
    assert.ok(dakaDays.length >= 10);
    assert.ok(dakaDays.every((d) => d < today.replace(/-/g, '')), `${dakaDays} before ${today}`);
    assert.equal(first.data.data.dakaDayCount, dakaDays.length);

    // A later login from the other side of the world dates nothing anew.
    const again = await c.call('PUT', '/checkUser.do', { form, headers: { 'X-UTC-Offset': '+14:00' } });
    assert.equal(again.data.success, true);
    assert.deepEqual((await rows()).daka, before.daka);
  } finally {
    await fresh.stop();
  }
});

const refusals = [
  ['wrong password', { checkBy: 'Email', email: SETTINGS.demoEmail, password: 'nope' }, 'PASSWORD_ERROR'],
  ['password of another case', { checkBy: 'Email', email: SETTINGS.demoEmail, password: SETTINGS.demoPassword.toUpperCase() }, 'PASSWORD_ERROR'],
  ['unknown e-mail', { checkBy: 'Email', email: 'nobody@welko.local', password: 'x' }, 'USER_NOT_FOUND'],
  ['empty e-mail', { checkBy: 'Email', email: '', password: 'x' }, 'INVALID_PARAM'],
  ['other login method', { checkBy: 'Wechat', email: SETTINGS.demoEmail, password: SETTINGS.demoPassword }, 'INVALID_PARAM'],
  ['unknown client type', { checkBy: 'Email', email: SETTINGS.demoEmail, password: SETTINGS.demoPassword, clientType: 'Toaster' }, 'INVALID_PARAM'],
];
for (const [name, form, code] of refusals) {
  test(`login refused: ${name}`, async () => {
    const c = client(s.rest);
    const r = await c.call('PUT', '/checkUser.do', { form });
    assert.equal(r.status, 200);
    assert.equal(r.data.success, false);
    assert.equal(r.data.code, code);
    assert.ok(r.data.msg);
    assert.equal(r.headers.get('set-cookie'), null);
  });
}

test('login accepts only PUT', async () => {
  const r = await client(s.rest).call('POST', '/checkUser.do', { form: { checkBy: 'Email', email: SETTINGS.demoEmail, password: SETTINGS.demoPassword } });
  assert.equal(r.status, 405);
});

test('by default every endpoint but login, recovery and the dictionary log needs a session', async () => {
  const victim = (await client(s.rest).call('POST', '/__test/users', { json: { email: 'victim@welko.local', password: 'pw-victim' } })).data.id;
  const anonymous = client(s.rest);
  const closed = [
    ['GET', `/getUserDbVersion.do?userId=${victim}`],
    ['GET', `/getNewDbLogs.do?localDbVersion=0&userId=${victim}`],
    ['POST', `/syncUserDb.do?expectedServerDbVersion=1&userId=${victim}`, { raw: '[]' }],
    ['GET', `/getUserRank.do?userId=${victim}`],
    ['GET', '/searchWord.do?word=apple&userId='],
    ['GET', '/res/getDictResById.do?dictId=d-core'],
    ['GET', '/getGameHallData.do'],
    ['POST', '/saveErrorReport.do', { form: { word: 'apple', content: 'x' } }],
    ['PUT', `/handSentence.do?currWord=apple&userId=${victim}`, { form: { id: 's_w_apple' } }],
    ['DELETE', `/unRegister.do?userId=${victim}`],
  ];
  for (const [m, p, opt] of closed) {
    const r = await anonymous.call(m, p, opt);
    assert.equal(r.status, 401, `${m} ${p}`);
    assert.equal(r.data.code, '401');
  }
  // The victim is still there.
  assert.equal((await login(s.rest, 'victim@welko.local', 'pw-victim')).userId, victim);
  const open = [
    ['GET', '/getSysDbVersion.do'],
    ['GET', '/getNewSysDbLogs.do?fromVersion=0'],
    ['GET', `/getPwd.do?email=${encodeURIComponent(SETTINGS.demoEmail)}`],
  ];
  for (const [m, p] of open) assert.equal((await anonymous.call(m, p)).status, 200, `${m} ${p}`);
});

test('user endpoints answer 401 without a session and 403 for another user', async () => {
  const c = await login(s.rest);
  const other = (await client(s.rest).call('POST', '/__test/users', { json: { email: 'other@welko.local', password: 'pw-other' } })).data.id;
  const calls = (uid) => [
    ['GET', `/getUserDbVersion.do?userId=${uid}`],
    ['GET', `/getNewDbLogs.do?localDbVersion=1&userId=${uid}`],
    ['POST', `/syncUserDb.do?expectedServerDbVersion=1&userId=${uid}`, { raw: '[]' }],
    ['GET', `/getUserRank.do?userId=${uid}`],
    ['GET', `/getMsgCounts.do?userId=${uid}`],
    ['GET', `/getLastestMsgsBetweenUserAndSys.do?user=${uid}&msgCount=9999`],
    ['PUT', '/setMsgsAsViewed.do', { form: { msgIds: ['a'], userId: uid } }],
    ['POST', `/sendAdvice.do?userId=${uid}`, { form: { content: 'hi' } }],
    ['PUT', `/handSentence.do?currWord=apple&userId=${uid}`, { form: { id: 's_w_apple' } }],
    ['GET', `/searchWord.do?word=apple&userId=${uid}`],
    ['DELETE', `/unRegister.do?userId=${uid}`],
  ];
  const anonymous = client(s.rest);
  for (const [m, p, opt] of calls(c.userId)) {
    const r = await anonymous.call(m, p, opt);
    assert.equal(r.status, 401, `${m} ${p}`);
    assert.equal(r.data.code, '401');
  }
  const unknownCookie = client(s.rest);
  unknownCookie.cookie = 'JSESSIONID=0123456789abcdef0123456789abcdef';
  assert.equal((await unknownCookie.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 401);
  for (const [m, p, opt] of calls(other)) {
    const r = await c.call(m, p, opt);
    assert.equal(r.status, 403, `${m} ${p}`);
  }
});

test('the lenient session policy lets a request without cookie name an existing user', async () => {
  const c = await login(s.rest);
  const anonymous = client(s.rest);
  await anonymous.call('PUT', '/__test/session-policy', { json: { policy: 'lenient' } });
  try {
    assert.equal((await anonymous.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 200);
    assert.equal((await anonymous.call('GET', '/getUserDbVersion.do?userId=no-such-user')).status, 401);
    const stale = client(s.rest);
    stale.cookie = 'JSESSIONID=ffffffffffffffffffffffffffffffff';
    assert.equal((await stale.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 401);
  } finally {
    await anonymous.call('PUT', '/__test/session-policy', { json: { policy: 'strict' } });
  }
});

test('the policy can be chosen at start', async () => {
  const lenient = await startServer({ extraArgs: ['--session-policy', 'lenient'] });
  try {
    const c = await login(lenient.rest);
    assert.equal((await client(lenient.rest).call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 200);
  } finally {
    await lenient.stop();
  }
});

test('password recovery knows registered addresses only and never mails a password', async () => {
  const c = client(s.rest);
  const known = await c.call('GET', `/getPwd.do?email=${encodeURIComponent(SETTINGS.demoEmail)}`);
  assert.equal(known.data.success, true);
  const unknown = await c.call('GET', '/getPwd.do?email=ghost%40welko.local');
  assert.equal(unknown.data.success, false);
  const outbox = (await c.call('GET', '/__test/outbox')).data.mails;
  assert.equal(outbox.at(-1).to, SETTINGS.demoEmail);
  assert.ok(!JSON.stringify(outbox).includes(SETTINGS.demoPassword));
});

test('test controls answer only with --test, only on the REST port and only to loopback', async () => {
  assert.equal((await fetch(`${s.rest}/__test/ping`)).status, 200);
  assert.equal((await fetch(`${s.static}/__test/ping`)).status, 404);
  assert.equal((await fetch(`${s.static}/__test/reset`, { method: 'POST' })).status, 405);
  const plain = await startServer({ extraArgs: [], test: false });
  try {
    for (const [m, p] of [['GET', '/__test/ping'], ['GET', '/__test/userdb?userId=x'], ['POST', '/__test/reset'], ['PUT', '/__test/session-policy']]) {
      assert.equal((await fetch(`${plain.rest}${p}`, { method: m })).status, 404, p);
    }
  } finally {
    await plain.stop();
  }
  // Reached through another address of this machine, the controls are not there.
  const address = Object.values(os.networkInterfaces()).flat().find((a) => a && a.family === 'IPv4' && !a.internal);
  if (!address) return;
  const wide = await startServer({ host: '0.0.0.0' });
  try {
    assert.equal((await fetch(`http://127.0.0.1:${wide.ports.rest}/__test/ping`)).status, 200);
    assert.equal((await fetch(`http://${address.address}:${wide.ports.rest}/__test/ping`)).status, 404);
    assert.equal((await fetch(`http://${address.address}:${wide.ports.rest}/getSysDbVersion.do`)).status, 200);
  } finally {
    await wide.stop();
  }
});

test('account deletion ends the account and its sessions', async () => {
  const admin = client(s.rest);
  await admin.call('POST', '/__test/users', { json: { email: 'leaver@welko.local', password: 'bye-bye' } });
  const c = await login(s.rest, 'leaver@welko.local', 'bye-bye');
  const r = await c.call('DELETE', `/unRegister.do?userId=${c.userId}`);
  assert.equal(r.data.success, true);
  assert.equal((await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 401);
  const again = await client(s.rest).call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: 'leaver@welko.local', password: 'bye-bye' } });
  assert.equal(again.data.code, 'USER_NOT_FOUND');
});
