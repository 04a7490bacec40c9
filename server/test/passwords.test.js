'use strict';
// New passwords in uploaded users rows: paced per learner like logins, and hashed in turn beside the
// logins, so that learners changing passwords in a loop keep nobody else from logging in.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

const usersRow = (who, password) => ({
  id: who.userId, userName: who.email, nickName: null, gameScore: 0, password, dakaScore: 0, showAnswersDirectly: false, autoPlayWord: true,
  lastLoginTime: 0, lastShareTime: null, email: who.email, wechatOpenId: null, wechatUnionId: null, wechatNickname: null, wechatAvatar: null,
  lastLearningDate: null, learnedDays: 0, lastLearningPosition: null, lastLearningMode: null, learningFinished: false, inviteAwardTaken: false,
  isSuper: false, isAdmin: false, isInputor: false, isTodayLearningStarted: false, isTodayLearningFinished: false, autoPlaySentence: true,
  wordsPerDay: 20, dakaDayCount: 0, masteredWordsCount: 0, vumble: 0, throwDiceChance: 0, invitedById: null, levelId: 'L1',
  continuousDakaDayCount: 0, maxContinuousDakaDayCount: 0, lastDakaDate: null, totalScore: 0, dakaRatio: 0, enableAllWrong: false,
});

async function newLearner(s, email, password = 'secret-1') {
  const r = await client(s.rest).call('POST', '/__test/users', { json: { email, password } });
  assert.equal(r.data.ok, true, r.text);
  const c = await login(s.rest, email, password);
  c.email = email;
  return c;
}

// Uploads the learner's users row carrying `password`, written at `at` (milliseconds, the writing
// installation's clock); answers the Result.
async function uploadPassword(c, password, at = Date.now(), fields = {}) {
  const v = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const t = new Date(at).toISOString();
  const entry = { id: crypto.randomUUID().replace(/-/g, ''), userId: c.userId, version: 0, operate: 'UPDATE', table_: 'user', recordId: c.userId, record: JSON.stringify({ ...usersRow(c, password), ...fields }), createTime: t, updateTime: t };
  return (await c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId}`, { json: [entry] })).data;
}

const loginWorks = async (s, email, password) => (await client(s.rest).call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password, clientType: 'Windows' } })).data.success;

test('a learner\'s password changes are paced like logins; the same password again, and other learners, are not', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { passwordChanges: { perLearner: 4, freeChanges: 2, firstDelaySeconds: 60, windowSeconds: 3600 } } } });
  const later = async (ms) => assert.equal((await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: ms } })).data.ok, true);
  try {
    const c = await newLearner(s, 'changer@welko.local');
    const codes = [];
    const change = async (password) => {
      const r = await uploadPassword(c, password);
      codes.push(r.code);
      return r;
    };
    await change('new-1');
    await change('new-2');
    // After the free changes, each further one waits a growing delay from the last.
    const early = await change('new-3');
    assert.match(early.msg, /修改密码过于频繁，请\d+秒后再试/);
    await later(61 * 1000);
    await change('new-3');
    await change('new-4');
    await later(121 * 1000);
    await change('new-4');
    // At the most within the window: the next waits for the window.
    const full = await change('new-5');
    assert.match(full.msg, /修改密码过于频繁，请\d+分钟后再试/);
    assert.deepEqual(codes, ['SUCCESS', 'SUCCESS', 'TOO_MANY_ATTEMPTS', 'SUCCESS', 'TOO_MANY_ATTEMPTS', 'SUCCESS', 'TOO_MANY_ATTEMPTS']);
    // A refused change changed nothing; the password that went through is the learner's.
    assert.equal(await loginWorks(s, c.email, 'new-5'), false);
    assert.equal(await loginWorks(s, c.email, 'new-4'), true);
    // The users row carries the password with every upload: the same one again is no change.
    for (let i = 0; i < 6; i++) assert.equal((await uploadPassword(c, 'new-4')).code, 'SUCCESS');
    const other = await newLearner(s, 'bystander@welko.local');
    assert.equal((await uploadPassword(other, 'mine-1')).code, 'SUCCESS');
    assert.equal((await uploadPassword(other, 'mine-2')).code, 'SUCCESS');
  } finally {
    await s.stop();
  }
});

test('learners changing passwords at once do not hold a stranger\'s first login', async () => {
  const s = await startServer();
  try {
    const changers = [];
    for (let i = 0; i < 16; i++) changers.push(await newLearner(s, `changer${i}@welko.local`));
    // The stranger's first login against the sixteen changes sent with it, both from the same moment:
    // the changes are hashed one after another and the login beside them, so it takes a small part of
    // their time (about 0.06); held behind them it takes a fifth or more. A busy machine stretches
    // both alike (a login at rest, measured apart, does not wait behind the uploads' own work).
    const parts = [];
    for (let round = 0; round < 3; round++) {
      const email = `stranger${round}@welko.local`;
      assert.equal((await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1' } })).data.ok, true);
      const t0 = process.hrtime.bigint();
      const changes = Promise.all(changers.map((c) => uploadPassword(c, `pw-${round}-${crypto.randomUUID()}`)));
      assert.equal(await loginWorks(s, email, 'secret-1'), true);
      const login = Number(process.hrtime.bigint() - t0);
      assert.deepEqual([...new Set((await changes).map((r) => r.code))], ['SUCCESS']);
      parts.push(login / Number(process.hrtime.bigint() - t0));
    }
    const median = [...parts].sort((x, y) => x - y)[1];
    assert.ok(median < 0.13, `a first login took ${parts.map((p) => p.toFixed(2)).join(', ')} of the time of the changes sent with it`);
  } finally {
    await s.stop();
  }
});

// Two installations of one learner. The second wrote its users row (with the password it held then)
// before the first changed the password, and uploads it only after logging in with the new one.
test('a users row written before the last password change sets no password back; one written after it does', async () => {
  const s = await startServer();
  try {
    const email = 'two.computers@welko.local';
    const first = await newLearner(s, email);
    const second = await login(s.rest, email, 'secret-1');
    second.email = email;
    const t0 = Date.now();
    const changed = await uploadPassword(first, 'secret-2', t0);
    assert.equal(changed.code, 'SUCCESS', JSON.stringify(changed));
    assert.equal((await second.call('GET', `/getUserDbVersion.do?userId=${second.userId}`)).status, 401);
    // Until it signs in again it uploads nothing: its row written after the change, carrying the old
    // password, goes with its ended session and sets nothing back.
    assert.equal((await uploadPassword(second, 'secret-1', t0 + 1000)).code, '401');
    assert.equal(await loginWorks(s, email, 'secret-1'), false);
    const again = await login(s.rest, email, 'secret-2');
    second.cookie = again.cookie;

    // Its row of before the change: the rest of the row is taken, the password is not, and the first
    // installation keeps its session.
    const stale = await uploadPassword(second, 'secret-1', t0 - 60 * 1000, { wordsPerDay: 33 });
    assert.equal(stale.code, 'SUCCESS', JSON.stringify(stale));
    assert.equal(await loginWorks(s, email, 'secret-1'), false);
    assert.equal(await loginWorks(s, email, 'secret-2'), true);
    const state = (await client(s.rest).call('GET', `/__test/userdb?userId=${first.userId}`)).data;
    assert.equal(state.rows.user[first.userId].wordsPerDay, 33);
    assert.equal((await first.call('GET', `/getUserDbVersion.do?userId=${first.userId}`)).data.success, true);

    // A change written after the last one is a change, from whichever installation.
    assert.equal((await uploadPassword(second, 'secret-3', t0 + 1000)).code, 'SUCCESS');
    assert.equal(await loginWorks(s, email, 'secret-3'), true);
    assert.equal((await first.call('GET', `/getUserDbVersion.do?userId=${first.userId}`)).status, 401);

    // A clock far ahead sets the time of its change no later than the stand-in's own: the others,
    // whose clocks are right, can still change the password after it.
    const ahead = await login(s.rest, email, 'secret-3');
    ahead.email = email;
    assert.equal((await uploadPassword(ahead, 'secret-4', Date.now() + 365 * 24 * 3600 * 1000)).code, 'SUCCESS');
    const right = await login(s.rest, email, 'secret-4');
    right.email = email;
    assert.equal((await uploadPassword(right, 'secret-5', Date.now() + 1000)).code, 'SUCCESS');
    assert.equal(await loginWorks(s, email, 'secret-5'), true);

    // A clock that runs behind writes its change "before" the last one: a password the account never
    // had is a change all the same; one it had, even two changes ago, sets nothing back.
    const behind = await login(s.rest, email, 'secret-5');
    behind.email = email;
    assert.equal((await uploadPassword(behind, 'secret-6', t0 - 10 * 60 * 1000)).code, 'SUCCESS');
    assert.equal(await loginWorks(s, email, 'secret-6'), true);
    const older = await login(s.rest, email, 'secret-6');
    older.email = email;
    assert.equal((await uploadPassword(older, 'secret-4', t0 - 10 * 60 * 1000)).code, 'SUCCESS');
    assert.equal(await loginWorks(s, email, 'secret-6'), true);
    assert.equal(await loginWorks(s, email, 'secret-4'), false);
  } finally {
    await s.stop();
  }
});

// The users row goes up with nearly every synchronisation, and carries the password each time. After a
// restart the stand-in no longer knows which password last matched; finding out is no change.
test('a learner studying for hours across restarts is never refused by the pace of password changes', async () => {
  const settings = { ...SETTINGS, limits: { passwordChanges: { perLearner: 4, freeChanges: 2, firstDelaySeconds: 60, windowSeconds: 3600 } } };
  const dataDir = require('node:fs').mkdtempSync(require('node:path').join(require('node:os').tmpdir(), 'welko-hours-'));
  let s = await startServer({ settings, dataDir });
  let offsetMs = 0; // the stand-in's clock is moved on, and a restart puts it back to the machine's
  const later = async (ms) => {
    const r = await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: ms } });
    assert.equal(r.data.ok, true);
    offsetMs += ms;
  };
  try {
    const email = 'studies.for.hours@welko.local';
    let c = await newLearner(s, email);
    let password = 'secret-1';
    const codes = new Map();
    for (let minute = 1; minute <= 120; minute++) {
      if (minute % 15 === 0) {
        await s.stop();
        s = await startServer({ settings, dataDir });
        const moved = offsetMs;
        offsetMs = 0;
        await later(moved);
        // The installation goes on with its session, which the stand-in keeps: no login tells the
        // stand-in the password again.
        const same = client(s.rest);
        same.cookie = c.cookie;
        same.userId = c.userId;
        same.email = email;
        c = same;
      }
      // Once in the two hours the learner does set a new password.
      if (minute === 50) password = 'secret-2';
      const r = await uploadPassword(c, password, Date.now() + offsetMs);
      codes.set(r.code, (codes.get(r.code) || 0) + 1);
      await later(60 * 1000);
    }
    assert.deepEqual([...codes], [['SUCCESS', 120]]);
    assert.equal(await loginWorks(s, email, 'secret-2'), true);
  } finally {
    await s.stop();
    require('node:fs').rmSync(dataDir, { recursive: true, force: true });
  }
});

// One upload written by hand: its body all but the last byte, held until `finish()`, which sends the
// last byte and answers the reply's Result.
function heldUpload(s, c, v, entries) {
  const body = Buffer.from(JSON.stringify(entries));
  const socket = require('node:net').connect(s.ports.rest, '127.0.0.1');
  let text = '';
  const reply = new Promise((resolve) => {
    socket.on('data', (d) => {
      text += d.toString('latin1');
      const m = /\r\n\r\n([^]*)$/.exec(text);
      const n = /\r\nContent-Length: (\d+)/i.exec(text);
      if (m && n && Buffer.byteLength(m[1], 'latin1') >= Number(n[1])) resolve(JSON.parse(Buffer.from(m[1], 'latin1').toString('utf8')));
    });
  });
  socket.on('error', () => {});
  socket.write(`POST /syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\nCookie: ${c.cookie}\r\n\r\n`);
  socket.write(body.subarray(0, body.length - 1));
  return {
    // Once the stand-in has taken the request (its version and session checked) and holds its body.
    async taken() {
      for (;;) {
        if ((await client(s.rest).call('GET', '/__test/bodies')).data.used >= body.length - 1) return;
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    async finish() {
      socket.write(body.subarray(body.length - 1));
      const r = await reply;
      socket.destroy();
      return r;
    },
  };
}

const passwordEntry = (c, password, at = Date.now()) => {
  const t = new Date(at).toISOString();
  return { id: crypto.randomUUID().replace(/-/g, ''), userId: c.userId, version: 0, operate: 'UPDATE', table_: 'user', recordId: c.userId, record: JSON.stringify(usersRow(c, password)), createTime: t, updateTime: t };
};
const operEntry = (c) => {
  const id = crypto.randomUUID().replace(/-/g, '');
  const t = new Date().toISOString();
  return { id: crypto.randomUUID().replace(/-/g, ''), userId: c.userId, version: 0, operate: 'INSERT', table_: 'user_oper', recordId: id, record: JSON.stringify({ id, userId: c.userId, operType: 'LOGIN', operTime: 1, remark: 'x', createTime: 1, updateTime: 1 }), createTime: t, updateTime: t };
};

// Two installations upload at the same version; the one carrying a new password lands second (while its
// password is hashed) and is refused for the version: that change never happened, and the pace, which
// lets one change through and then waits ten minutes, has not counted it.
test('a password change the stand-in refused is no change: only a stored one counts against the pace', async () => {
  const settings = { ...SETTINGS, limits: { passwordChanges: { perLearner: 10, freeChanges: 1, firstDelaySeconds: 600, windowSeconds: 3600 } } };
  const s = await startServer({ settings });
  try {
    const c = await newLearner(s, 'raced@welko.local');
    const other = await login(s.rest, c.email, 'secret-1');
    const v = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
    const raced = heldUpload(s, c, v, [passwordEntry(c, 'lost-in-a-race')]);
    await raced.taken();
    assert.equal((await other.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId}`, { json: [operEntry(c)] })).data.data, v + 1);
    assert.equal((await raced.finish()).code, 'DB_VERSION_CONFLICT');
    assert.equal(await loginWorks(s, c.email, 'secret-1'), true);
    // The installation synchronises again and sends its change: the first one, taken.
    assert.equal((await uploadPassword(c, 'secret-2')).code, 'SUCCESS');
    assert.equal(await loginWorks(s, c.email, 'secret-2'), true);
    // The change stored counts: the next one waits.
    assert.equal((await uploadPassword(c, 'secret-3')).code, 'TOO_MANY_ATTEMPTS');
    assert.equal(await loginWorks(s, c.email, 'secret-2'), true);
  } finally {
    await s.stop();
  }
});

// A learner who changed its password and has to wait before the next change goes on synchronising: its
// users row carries the password it has. A stand-in killed and started again no longer knows which
// password last matched: the current one is still no change, and the wait for a new one still holds.
test('after a restart, a learner in a password wait still synchronises with its password; a new one still waits', async () => {
  const settings = { ...SETTINGS, limits: { passwordChanges: { perLearner: 10, freeChanges: 1, firstDelaySeconds: 600, windowSeconds: 3600 } } };
  const dataDir = require('node:fs').mkdtempSync(require('node:path').join(require('node:os').tmpdir(), 'welko-wait-'));
  let s = await startServer({ settings, dataDir });
  try {
    const c = await newLearner(s, 'waits@welko.local');
    assert.equal((await uploadPassword(c, 'secret-2')).code, 'SUCCESS');
    assert.equal((await uploadPassword(c, 'secret-2')).code, 'SUCCESS');
    assert.equal((await uploadPassword(c, 'secret-3')).code, 'TOO_MANY_ATTEMPTS');
    s.proc.kill('SIGKILL');
    await s.exited;
    s = await startServer({ settings, dataDir });
    const same = client(s.rest);
    Object.assign(same, { cookie: c.cookie });
    same.userId = c.userId;
    same.email = c.email;
    const after = await uploadPassword(same, 'secret-2');
    assert.equal(after.code, 'SUCCESS', JSON.stringify(after));
    assert.equal((await uploadPassword(same, 'secret-2')).code, 'SUCCESS');
    assert.equal((await uploadPassword(same, 'secret-3')).code, 'TOO_MANY_ATTEMPTS');
    assert.equal(await loginWorks(s, c.email, 'secret-2'), true);
  } finally {
    await s.stop();
    require('node:fs').rmSync(dataDir, { recursive: true, force: true });
  }
});
