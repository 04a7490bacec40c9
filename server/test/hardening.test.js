'use strict';
// What one client may cost the stand-in: limits on feedback, error reports, recovery mails,
// pictures and failed logins; logins that do not hold the event loop; sessions that end;
// other learners' addresses kept private; uploads that must be whole pictures.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startServer, client, login, SETTINGS, fetch } = require('../testlib/standin');
const pictures = require('../testlib/images');
const { imageKindOf } = require('../src/images');

const lowLimits = {
  loginFailures: { perAccount: 5, perAddress: 6, freeAttempts: 2, windowSeconds: 600 },
  passwordRecovery: { perAccount: 2, perAddress: 4, windowSeconds: 600 },
  feedback: { maxChars: 100, perLearner: 3, windowSeconds: 600 },
  errorReports: { maxChars: 100, perLearner: 2, windowSeconds: 600 },
  pictures: { perLearner: 8, windowSeconds: 600 },
};
const withLimits = (extra = {}) => ({ ...SETTINGS, limits: lowLimits, ...extra });
const wrongLogin = (c, email, opts = {}) => c.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password: `guess-${crypto.randomUUID()}`, clientType: 'Windows' }, ...opts });
const rightLogin = (c, email, password, opts = {}) => c.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password, clientType: 'Windows' }, ...opts });

// A whole users row as an installation uploads it.
const userRow = (userId, email, fields = {}) => ({
  id: userId, userName: email, nickName: null, gameScore: 0, password: null, dakaScore: 0, showAnswersDirectly: false,
  autoPlayWord: true, lastLoginTime: 1714557600000, lastShareTime: null, email, wechatOpenId: null, wechatUnionId: null,
  wechatNickname: null, wechatAvatar: null, lastLearningDate: null, learnedDays: 0, lastLearningPosition: null,
  lastLearningMode: null, learningFinished: false, inviteAwardTaken: false, isSuper: false, isAdmin: false, isInputor: false,
  isTodayLearningStarted: false, isTodayLearningFinished: false, autoPlaySentence: true, wordsPerDay: 20, dakaDayCount: 0,
  masteredWordsCount: 0, vumble: 0, throwDiceChance: 0, invitedById: null, levelId: 'L1', continuousDakaDayCount: 0,
  maxContinuousDakaDayCount: 0, lastDakaDate: null, totalScore: 0, dakaRatio: 0, enableAllWrong: false,
  ...fields,
});
const userUpload = async (c, row) => {
  const v = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const t = new Date().toISOString();
  const entry = { id: crypto.randomUUID().replace(/-/g, ''), userId: c.userId, version: 0, operate: 'UPDATE', table_: 'user', recordId: c.userId, record: JSON.stringify(row), createTime: t, updateTime: t };
  return c.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId}`, { json: [entry] });
};

async function newLearner(s, email, nickName = null, password = 'secret-1') {
  const r = await client(s.rest).call('POST', '/__test/users', { json: { email, password, nickName } });
  assert.equal(r.data.ok, true, r.text);
  return login(s.rest, email, password);
}

test('feedback has a size and a rate limit, and the data folder restarts with whatever a learner could store', async () => {
  const s = await startServer({ settings: withLimits() });
  let again = null;
  try {
    const c = await login(s.rest);
    const send = (content) => c.call('POST', `/sendAdvice.do?userId=${c.userId}`, { form: { content } });
    // Too long: refused with a message the client shows, nothing stored.
    const long = await send('长'.repeat(101));
    assert.equal(long.data.code, 'CONTENT_TOO_LONG');
    // Far too long: the body itself is refused before it is read in whole.
    assert.equal((await send('x'.repeat(2 * 1024 * 1024))).status, 413);
    for (let i = 0; i < 3; i++) assert.equal((await send(`第${i}条 ${'意'.repeat(90)}`)).data.success, true, `message ${i}`);
    const fourth = await send('one more');
    assert.equal(fourth.data.code, 'TOO_MANY_REQUESTS');
    assert.match(fourth.data.msg, /分钟后再试/);
    // Error reports too, also from a caller without a session.
    const report = (who, content) => who.call('POST', '/saveErrorReport.do', { form: { word: 'apple', content } });
    assert.equal((await report(c, 'x'.repeat(101))).data.code, 'CONTENT_TOO_LONG');
    assert.equal((await report(c, 'wrong meaning')).data.success, true);
    assert.equal((await report(c, 'wrong meaning')).data.success, true);
    assert.equal((await report(c, 'wrong meaning')).data.code, 'TOO_MANY_REQUESTS');
    const mine = (await c.call('GET', `/getLastestMsgsBetweenUserAndSys.do?user=${c.userId}`)).data;

    s.proc.kill('SIGTERM');
    await s.exited;
    // The same folder, on a heap that has room for the stored state once but not twice.
    again = await startServer({ dataDir: s.dataDir, settings: withLimits(), nodeArgs: ['--max-old-space-size=160'] });
    const c2 = await login(again.rest);
    const kept = (await c2.call('GET', `/getLastestMsgsBetweenUserAndSys.do?user=${c2.userId}`)).data;
    assert.deepEqual(kept.map((m) => m.content), mine.map((m) => m.content));
    // The counts of the limits are kept with the state: a restart forgives nothing.
    assert.equal((await c2.call('POST', `/sendAdvice.do?userId=${c2.userId}`, { form: { content: 'after the restart' } })).data.code, 'TOO_MANY_REQUESTS');
    assert.equal((await report(c2, 'wrong meaning')).data.code, 'TOO_MANY_REQUESTS');
  } finally {
    if (again) await again.stop();
    s.proc.kill('SIGTERM');
    await s.exited;
    require('node:fs').rmSync(s.dataDir, { recursive: true, force: true });
  }
});

test('a data folder holding more than its state twice over still starts and takes a login', async () => {
  // What an older stand-in let one learner store (40 messages of 2 MB), written straight into the store.
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { Store } = require('../src/store');
  const { buildCatalog } = require('../src/catalog');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-big-'));
  const store = new Store({ dataDir, catalog: buildCatalog(), settings: SETTINGS });
  store.load();
  const demo = store.findAccountByEmail(SETTINGS.demoEmail);
  for (let i = 0; i < 40; i++) {
    store.state.messages.push({ id: `big${i}`, fromUserId: demo.row.id, toUserId: '15118', content: `${i}`.padEnd(2 * 1024 * 1024, 'x'), msgType: 'USER_ADVICE', createTime: i, viewed: false });
    store.save();
  }
  store.close();
  const s = await startServer({ dataDir, nodeArgs: ['--max-old-space-size=150'] });
  try {
    const c = await login(s.rest);
    const r = await c.call('POST', `/sendAdvice.do?userId=${c.userId}`, { form: { content: 'still here' } });
    assert.equal(r.data.success, true);
    const counts = (await c.call('GET', `/getMsgCounts.do?userId=${c.userId}`)).data.data;
    assert.ok(counts.first >= 42, JSON.stringify(counts));
  } finally {
    await s.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test('failed logins are limited per account and address with growing delays: strangers lock no owner out', async () => {
  const s = await startServer({ settings: withLimits() });
  try {
    await newLearner(s, 'victim@welko.local');
    const control = client(s.rest);
    const later = async (ms) => assert.equal((await control.call('POST', '/__test/clock', { json: { advanceMs: ms } })).data.ok, true);
    // The clock is held: a delay passes only as the test moves it, however long a guess takes to answer.
    assert.equal((await control.call('POST', '/__test/clock', { json: { hold: true } })).data.held, true);
    const stranger = { localAddress: '127.0.0.2' };
    const guess = () => wrongLogin(client(s.rest), 'victim@welko.local', stranger);
    // Two guesses are free; then each waits a delay that doubles (1 s, 2 s, 4 s) after the last.
    const steps = [[0, 'PASSWORD_ERROR'], [0, 'PASSWORD_ERROR'], [0, 'TOO_MANY_ATTEMPTS'], [1000, 'PASSWORD_ERROR'], [1000, 'TOO_MANY_ATTEMPTS'],
      [1000, 'PASSWORD_ERROR'], [3000, 'TOO_MANY_ATTEMPTS'], [1000, 'PASSWORD_ERROR']];
    for (const [i, [wait, code]] of steps.entries()) {
      if (wait) await later(wait);
      const r = await guess();
      assert.equal(r.data.code, code, `step ${i}: ${r.text}`);
      if (code === 'TOO_MANY_ATTEMPTS') assert.match(r.data.msg, /秒后再试/);
    }
    // Five failures: this stranger waits for the window, however long it waits between guesses.
    await later(60 * 1000);
    const locked = await guess();
    assert.equal(locked.data.code, 'TOO_MANY_ATTEMPTS');
    assert.match(locked.data.msg, /分钟后再试/);
    // The owner, elsewhere, is not held back, and the owner's success makes no room for the stranger.
    const owner = await rightLogin(client(s.rest), 'victim@welko.local', 'secret-1');
    assert.equal(owner.data.success, true, owner.text);
    assert.ok(owner.headers.get('set-cookie'));
    assert.equal((await guess()).data.code, 'TOO_MANY_ATTEMPTS');
    assert.equal((await rightLogin(client(s.rest), 'victim@welko.local', 'secret-1', stranger)).data.code, 'TOO_MANY_ATTEMPTS');

    // Logins for unknown addresses are limited per address, and hold back no account's owner.
    const c = client(s.rest);
    for (let i = 0; i < 6; i++) assert.equal((await wrongLogin(c, `nobody${i}@welko.local`)).data.code, 'USER_NOT_FOUND');
    assert.equal((await wrongLogin(c, 'nobody.more@welko.local')).data.code, 'TOO_MANY_ATTEMPTS');
    assert.equal((await rightLogin(c, SETTINGS.demoEmail, SETTINGS.demoPassword)).data.success, true);

    // Parallel guesses count from their start: 20 at once get the two free looks, no more.
    await control.call('POST', '/__test/users', { json: { email: 'burst@welko.local', password: 'secret-1' } });
    const third = { localAddress: '127.0.0.3' };
    const burst = await Promise.all(Array.from({ length: 20 }, () => wrongLogin(client(s.rest), 'burst@welko.local', third)));
    const codes = burst.map((r) => r.data.code);
    assert.equal(codes.filter((x) => x === 'PASSWORD_ERROR').length, 2, codes.join());
    assert.equal(codes.filter((x) => x === 'TOO_MANY_ATTEMPTS').length, 18);
    // The test controls' reset forgets every count.
    for (let i = 0; i < 2; i++) await wrongLogin(client(s.rest), SETTINGS.demoEmail, third);
    assert.equal((await wrongLogin(client(s.rest), SETTINGS.demoEmail, third)).data.code, 'TOO_MANY_ATTEMPTS');
    assert.equal((await control.call('POST', '/__test/reset')).data.ok, true);
    assert.equal((await wrongLogin(client(s.rest), SETTINGS.demoEmail, third)).data.code, 'PASSWORD_ERROR');
  } finally {
    await s.stop();
  }
});

test('an installation signing in with a cookie issued to its account counts its failures apart from strangers at its address', async () => {
  const first = await startServer({ settings: withLimits() });
  let s = null;
  try {
    // Two installations of one learner; the first sets a new password, which ends the second's session.
    const one = await newLearner(first, 'owner@welko.local');
    const two = await login(first.rest, 'owner@welko.local', 'secret-1');
    assert.equal((await userUpload(one, userRow(one.userId, 'owner@welko.local', { password: 'secret-2' }))).data.code, 'SUCCESS');
    assert.equal((await two.call('GET', `/getUserDbVersion.do?userId=${two.userId}`)).status, 401);
    const demo = await login(first.rest);
    // A restart forgets neither the sessions nor the ones the new password ended.
    first.proc.kill('SIGTERM');
    await first.exited;
    s = await startServer({ dataDir: first.dataDir, settings: withLimits() });
    const at = (c) => Object.assign(client(s.rest), { cookie: c ? c.cookie : null });
    const control = client(s.rest);
    const later = async (ms) => assert.equal((await control.call('POST', '/__test/clock', { json: { advanceMs: ms } })).data.ok, true);
    assert.equal((await control.call('POST', '/__test/clock', { json: { hold: true } })).data.held, true);

    // A classmate at the same address (all of loopback) guesses until the account is locked there.
    for (let i = 0; i < 5; i++) {
      assert.equal((await wrongLogin(at(null), 'owner@welko.local')).data.code, 'PASSWORD_ERROR', `guess ${i}`);
      await later(10 * 1000);
    }
    const refusedHere = [
      ['a stranger', null],
      ['a caller with another learner\'s cookie', demo],
      ['a caller with a made-up cookie', { cookie: `JSESSIONID=${crypto.randomBytes(16).toString('hex')}` }],
    ];
    for (const [who, cookie] of refusedHere) {
      const r = await rightLogin(at(cookie), 'owner@welko.local', 'secret-2');
      assert.equal(r.data.code, 'TOO_MANY_ATTEMPTS', who);
      assert.match(r.data.msg, /分钟后再试/, who);
    }
    // The owner's installations sign in with their cookies: the live one, and the one the new password ended.
    const mine = [at(one), at(two)];
    for (const [i, c] of mine.entries()) {
      const r = await rightLogin(c, 'owner@welko.local', 'secret-2');
      assert.equal(r.data.success, true, `installation ${i}: ${r.text}`);
      assert.equal((await c.call('GET', `/getUserDbVersion.do?userId=${one.userId}`)).data.success, true);
    }
    // Its own wrong passwords still slow it (two free here, then growing delays), and strangers stay refused.
    const own = mine[0];
    for (let i = 0; i < 2; i++) assert.equal((await wrongLogin(own, 'owner@welko.local')).data.code, 'PASSWORD_ERROR');
    const slowed = await rightLogin(own, 'owner@welko.local', 'secret-2');
    assert.equal(slowed.data.code, 'TOO_MANY_ATTEMPTS');
    assert.match(slowed.data.msg, /秒后再试/);
    await later(1000);
    assert.equal((await rightLogin(own, 'owner@welko.local', 'secret-2')).data.success, true);
    assert.equal((await rightLogin(at(null), 'owner@welko.local', 'secret-2')).data.code, 'TOO_MANY_ATTEMPTS');
  } finally {
    if (s) await s.stop();
    else {
      first.proc.kill('SIGTERM');
      await first.exited;
    }
    require('node:fs').rmSync(first.dataDir, { recursive: true, force: true });
  }
});

test('password recovery cannot be used up by strangers: mails are limited per account, unknown addresses per caller', async () => {
  const s = await startServer({ settings: withLimits() });
  try {
    const c = client(s.rest);
    const ask = (email, opts) => c.call('GET', `/getPwd.do?email=${encodeURIComponent(email)}`, opts);
    // Anonymous asks for made-up addresses: refused after four (here), for this caller.
    for (let i = 0; i < 4; i++) assert.equal((await ask(`x${i}@welko.local`)).data.code, 'EMAIL_NOT_FOUND');
    const refused = await ask('x-more@welko.local');
    assert.equal(refused.data.code, 'TOO_MANY_REQUESTS');
    assert.match(refused.data.msg, /分钟后再试/);
    // The owner still asks, from the same address and from another, as often as a stranger did.
    const stranger = { localAddress: '127.0.0.2' };
    for (const opts of [undefined, stranger, stranger, stranger, undefined]) {
      const r = await ask(SETTINGS.demoEmail, opts);
      assert.equal(r.data.success, true, r.text);
      assert.equal(r.data.msg, '密码已发送到您的邮箱，请查收');
    }
    assert.equal((await ask('lily@welko.local')).data.success, true);
    // Mails are what is limited: two to one address (here), whoever asked.
    const mails = (await c.call('GET', '/__test/outbox')).data.mails;
    assert.deepEqual(mails.map((m) => m.to).sort(), [SETTINGS.demoEmail, SETTINGS.demoEmail, 'lily@welko.local'].sort());
  } finally {
    await s.stop();
  }
});

test('wrong logins run beside the event loop: the other ports answer while 16 are checked at once', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { loginFailures: { perAccount: 100000, perAddress: 100000, freeAttempts: 100000 } } } });
  try {
    let running = true;
    let guesses = 0;
    const guesser = async () => {
      const c = client(s.rest);
      while (running) {
        await wrongLogin(c, SETTINGS.demoEmail);
        guesses += 1;
      }
    };
    const guessers = Array.from({ length: 16 }, guesser);
    await new Promise((r) => setTimeout(r, 200));
    const times = [];
    for (let i = 0; i < 15; i++) {
      const t0 = process.hrtime.bigint();
      const r = await fetch(`${s.static}/app/ver.json`);
      await r.text();
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    running = false;
    await Promise.all(guessers);
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    assert.ok(guesses >= 16, `guesses: ${guesses}`);
    // On the event loop a request waited for the hashes queued before it: about eight of
    // them on average (the median was over half a second). Beside it, it waits for none.
    const t0 = process.hrtime.bigint();
    crypto.scryptSync('a guess', 'some salt', 32);
    const oneHash = Number(process.hrtime.bigint() - t0) / 1e6;
    const bound = Math.max(100, 3 * oneHash);
    assert.ok(median < bound, `median ${median.toFixed(1)} ms over ${bound.toFixed(0)} ms: ${times.map((t) => t.toFixed(0)).join(' ')}`);
  } finally {
    await s.stop();
  }
});

test('a session ends after its idle lifetime; use keeps it alive', async () => {
  const s = await startServer({ settings: { ...SETTINGS, sessionIdleSeconds: 1 } });
  try {
    // On a held clock the lifetime passes only as the test moves it, however slowly the requests go.
    const control = client(s.rest);
    assert.equal((await control.call('POST', '/__test/clock', { json: { hold: true } })).data.held, true);
    const busy = await login(s.rest);
    const idle = await login(s.rest);
    const ask = (c) => c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`);
    for (let i = 0; i < 4; i++) {
      assert.equal((await control.call('POST', '/__test/clock', { json: { advanceMs: 400 } })).data.ok, true);
      assert.equal((await ask(busy)).status, 200, `busy ${i}`);
    }
    assert.equal((await ask(idle)).status, 401);
    // An ended session is no longer a session for the game server either.
    const socket = require('socket.io-client').io(`${s.game}/all`, { transports: ['websocket'], reconnection: false, extraHeaders: { Cookie: idle.cookie } });
    try {
      await new Promise((r) => socket.once('connect', r));
      socket.emit('reportUser', idle.userId);
      const counted = await Promise.race([new Promise((r) => socket.once('persistentMsgCount', () => r(true))), new Promise((r) => setTimeout(() => r(false), 500))]);
      assert.equal(counted, false);
    } finally {
      socket.disconnect();
    }
  } finally {
    await s.stop();
  }
});

test('a new password ends the learner\'s other sessions and keeps the one that changed it', async () => {
  const s = await startServer();
  try {
    const email = 'mover@welko.local';
    const here = await newLearner(s, email);
    const there = await login(s.rest, email, 'secret-1');
    const bystander = await login(s.rest);
    const v = (await here.call('GET', `/getUserDbVersion.do?userId=${here.userId}`)).data.data;
    const row = userRow(here.userId, email, { password: 'secret-2' });
    const t = new Date().toISOString();
    const entry = { id: crypto.randomUUID().replace(/-/g, ''), userId: here.userId, version: 0, operate: 'UPDATE', table_: 'user', recordId: here.userId, record: JSON.stringify(row), createTime: t, updateTime: t };
    const up = await here.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${here.userId}`, { json: [entry] });
    assert.equal(up.data.success, true, up.text);
    assert.equal((await here.call('GET', `/getUserDbVersion.do?userId=${here.userId}`)).status, 200);
    assert.equal((await there.call('GET', `/getUserDbVersion.do?userId=${there.userId}`)).status, 401);
    assert.equal((await bystander.call('GET', `/getUserDbVersion.do?userId=${bystander.userId}`)).status, 200);
    // The same row again (password unchanged) ends nothing more.
    const again = await login(s.rest, email, 'secret-2');
    const v2 = (await here.call('GET', `/getUserDbVersion.do?userId=${here.userId}`)).data.data;
    const same = { ...entry, id: crypto.randomUUID().replace(/-/g, '') };
    assert.equal((await here.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v2}&userId=${here.userId}`, { json: [same] })).data.success, true);
    assert.equal((await again.call('GET', `/getUserDbVersion.do?userId=${again.userId}`)).status, 200);
  } finally {
    await s.stop();
  }
});

test('other learners are shown by nickname: their e-mail addresses never leave the stand-in', async () => {
  const s = await startServer();
  try {
    const named = await newLearner(s, 'named.author@welko.local', '作者甲');
    const unnamed = await newLearner(s, 'no.nick@welko.local', null);
    const control = client(s.rest);
    for (const [who, english] of [[named, 'An apple of the named author.'], [unnamed, 'An apple of the learner without nickname.']]) {
      assert.equal((await control.call('POST', '/__test/sentences', { json: { spell: 'apple', english, authorId: who.userId } })).data.ok, true);
    }
    // A learner without nickname moves to a new address: neither the old nor the new one is shown.
    assert.equal((await userUpload(unnamed, userRow(unnamed.userId, 'moved.nick@welko.local'))).data.success, true);
    assert.equal((await rightLogin(client(s.rest), 'moved.nick@welko.local', 'secret-1')).data.success, true);
    const me = await login(s.rest);
    const word = await me.call('GET', `/searchWord.do?word=apple&userId=${me.userId}`);
    const authors = word.data.sentencesWithUGC.map((x) => x.author).filter((a) => a.id === named.userId || a.id === unnamed.userId);
    assert.equal(authors.length, 2);
    assert.deepEqual(authors.find((a) => a.id === named.userId), { id: named.userId, userName: '作者甲', nickName: '作者甲', displayNickName: '作者甲' });
    const nameless = authors.find((a) => a.id === unnamed.userId);
    assert.ok(nameless.userName && nameless.userName === nameless.displayNickName, JSON.stringify(nameless));
    const hall = await me.call('GET', '/getGameHallData.do');
    assert.ok(hall.data.topUserGames.some((g) => g.user.userName === '小明'));
    for (const text of [word.text, hall.text]) {
      for (const email of ['named.author@welko.local', 'no.nick@welko.local', 'moved.nick@welko.local', 'xiaoming@welko.local', 'lily@welko.local']) {
        assert.ok(!text.includes(email), `${email} sent`);
      }
    }
    // A learner's own record and own messages still carry the learner's own login name.
    assert.equal(me.loginReply.userName, SETTINGS.demoEmail);
    const msgs = (await me.call('GET', `/getLastestMsgsBetweenUserAndSys.do?user=${me.userId}`)).data;
    assert.ok(msgs.some((m) => m.toUserName === SETTINGS.demoEmail));
    // And in a duel room the other player's name is not the address either.
    const { io } = require('socket.io-client');
    const sockets = [];
    try {
      const enter = async (c) => {
        const socket = io(`${s.game}/all`, { transports: ['websocket'], reconnection: false, extraHeaders: { Cookie: c.cookie } });
        sockets.push(socket);
        const events = [];
        socket.onAny((event, payload) => events.push([event, payload]));
        await new Promise((r) => socket.once('connect', r));
        socket.emit('reportUser', c.userId);
        await new Promise((r) => socket.once('persistentMsgCount', r));
        return events;
      };
      const hallId = hall.data.hallGroups[0].gameHalls[0].id;
      const mine = await enter(me);
      const theirs = await enter(unnamed);
      const event = (socket, name) => new Promise((r) => socket.once(name, r));
      const waiting = event(sockets[0], 'enterWait');
      sockets[0].emit('userCmd', { userId: me.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: [hallId, null] });
      await waiting;
      // Both are in the room once each is ready, and each has been shown the other.
      const ready = [event(sockets[0], 'enterReady'), event(sockets[1], 'enterReady')];
      sockets[1].emit('userCmd', { userId: unnamed.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: [hallId, null] });
      await Promise.all(ready);
      const seen = JSON.stringify(mine);
      assert.ok(seen.includes(unnamed.userId), seen);
      assert.ok(!seen.includes('no.nick@welko.local') && !seen.includes('moved.nick@welko.local'), seen);
      assert.ok(!JSON.stringify(theirs).includes(SETTINGS.demoEmail));
    } finally {
      for (const x of sockets) x.disconnect();
    }
  } finally {
    await s.stop();
  }
});

test('an uploaded picture must be a whole picture of the type it claims, and is served with nosniff', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { ...lowLimits, pictures: { perLearner: 23, windowSeconds: 600 } } } });
  try {
    const c = await login(s.rest);
    const upload = (buf, prefix = '') => c.call('POST', `/uploadWordImg.do?userId=${c.userId}`, { form: { wordId: 'w_apple', imgBase64String: prefix + buf.toString('base64') } });
    const png = pictures.png(4, 3, { level: 9 });
    const S = pictures.SAMPLES;
    const accepted = [
      ['PNG', png, '', '.png', 'image/png'],
      ['interlaced PNG', S.interlacedPng, '', '.png', 'image/png'],
      ['JPEG', S.jpg, '', '.jpg', 'image/jpeg'],
      ['progressive JPEG', S.progressiveJpg, 'data:image/jpeg;base64,', '.jpg', 'image/jpeg'],
      ['GIF', S.gif, '', '.gif', 'image/gif'],
      ['lossy WebP', S.webpLossy, '', '.webp', 'image/webp'],
      ['lossless WebP', S.webpLossless, 'data:image/webp;base64,', '.webp', 'image/webp'],
    ];
    for (const [name, buf, prefix, ext, type] of accepted) {
      const r = await upload(buf, prefix);
      assert.equal(r.data.success, true, `${name}: ${r.text}`);
      assert.ok(r.data.data.imageFile.endsWith(ext), name);
      const served = await fetch(`${s.static}/img/word/${r.data.data.imageFile}`);
      assert.equal(served.status, 200, name);
      assert.equal(served.headers.get('content-type'), type, name);
      assert.equal(served.headers.get('x-content-type-options'), 'nosniff', name);
      // Stored as sent, but for what the picture is not drawn with (the interlaced sample's texts and times).
      const bytes = Buffer.from(await served.arrayBuffer());
      if (name === 'interlaced PNG') {
        assert.equal(await imageKindOf(bytes), 'png');
        assert.ok(bytes.length < buf.length && !bytes.includes('tEXt') && !bytes.includes('tIME'), name);
      } else assert.ok(bytes.equals(buf), name);
    }
    const html = Buffer.from('<html><script>alert(document.cookie)</script></html>');
    const idat = png.indexOf('IDAT') - 4;
    const refused = [
      ['a PNG signature followed by HTML', Buffer.concat([png.subarray(0, 8), html])],
      ['a PNG with HTML after its end', Buffer.concat([png, html])],
      ['a PNG cut short', png.subarray(0, png.length - 5)],
      ['a PNG with a damaged chunk', Buffer.concat([png.subarray(0, idat + 9), Buffer.from([png[idat + 9] ^ 0xff]), png.subarray(idat + 10)])],
      ['a PNG whose pixels are fewer than its header says', (() => { const b = Buffer.from(png); b.writeUInt32BE(40, 16); b.writeUInt32BE(require('node:zlib').crc32(b.subarray(12, 29)), 29); return b; })()],
      ['a JPEG with HTML after its end', Buffer.concat([S.jpg, html])],
      ['a JPEG cut short', S.jpg.subarray(0, S.jpg.length - 2)],
      ['a GIF without its trailer', S.gif.subarray(0, S.gif.length - 1)],
      ['a WebP whose size does not match', Buffer.concat([S.webpLossy, Buffer.alloc(2)])],
      ['a RIFF WEBP header followed by HTML', Buffer.concat([Buffer.from('RIFF'), Buffer.from([html.length + 4, 0, 0, 0]), Buffer.from('WEBP'), html])],
      ['HTML', html],
      // Sizes no word picture needs, refused from the header.
      ['a PNG wider than any word picture', pictures.png(4097, 1, { level: 9 })],
      ['a PNG taller than any word picture', pictures.png(1, 4097, { level: 9 })],
    ];
    for (const [name, buf] of refused) {
      const r = await upload(buf);
      assert.equal(r.data.code, 'INVALID_IMAGE', `${name}: ${r.text}`);
    }
    // A data address names a type: the content must be that type.
    assert.equal((await upload(png, 'data:image/gif;base64,')).data.code, 'INVALID_IMAGE');
    // 23 uploads an hour (here), whether they pass the check or not: 7 + 13 + 1 so far.
    assert.equal((await upload(png)).data.success, true);
    assert.equal((await upload(html)).data.code, 'INVALID_IMAGE');
    for (const buf of [html, png]) assert.equal((await upload(buf)).data.code, 'TOO_MANY_REQUESTS');
  } finally {
    await s.stop();
  }
});

test('a new password in an uploaded users row is hashed beside the event loop: the other ports answer meanwhile', async () => {
  const s = await startServer();
  try {
    const learners = [];
    for (let i = 0; i < 8; i++) learners.push(await newLearner(s, `hasher${i}@welko.local`));
    let running = true;
    let changes = 0;
    const lastPassword = [];
    const changer = async (c, n) => {
      for (let i = 0; running; i++) {
        const r = await userUpload(c, userRow(c.userId, `hasher${n}@welko.local`, { password: `new-secret-${n}-${i}` }));
        assert.equal(r.data.success, true, r.text);
        lastPassword[n] = `new-secret-${n}-${i}`;
        changes += 1;
      }
    };
    const changers = learners.map(changer);
    await new Promise((r) => setTimeout(r, 200));
    const times = [];
    for (let i = 0; i < 15; i++) {
      const t0 = process.hrtime.bigint();
      await (await fetch(`${s.static}/app/ver.json`)).text();
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    running = false;
    await Promise.all(changers);
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    assert.ok(changes >= 8, `changes: ${changes}`);
    const t0 = process.hrtime.bigint();
    crypto.scryptSync('a password', 'some salt', 32);
    const oneHash = Number(process.hrtime.bigint() - t0) / 1e6;
    const bound = Math.max(100, 3 * oneHash);
    assert.ok(median < bound, `median ${median.toFixed(1)} ms over ${bound.toFixed(0)} ms: ${times.map((t) => t.toFixed(0)).join(' ')}`);
    // The last password taken is the one that logs in.
    assert.equal((await rightLogin(client(s.rest), 'hasher0@welko.local', lastPassword[0])).data.success, true);
    assert.equal((await rightLogin(client(s.rest), 'hasher0@welko.local', 'secret-1')).data.code, 'PASSWORD_ERROR');
  } finally {
    await s.stop();
  }
});

test('what a learner\'s uploads store is bounded per record and per period, with a refusal that says so', async () => {
  const limits = { ...lowLimits, uploads: { maxRecordBytes: 4096, bytesPerLearner: 24 * 1024, refusedBytesPerLearner: 48 * 1024, windowSeconds: 600 } };
  const s = await startServer({ settings: { ...SETTINGS, limits } });
  try {
    const c = await newLearner(s, 'hoarder@welko.local');
    const bystander = await newLearner(s, 'neighbour@welko.local');
    const t = new Date().toISOString();
    const oper = (who, remark) => {
      const id = crypto.randomUUID().replace(/-/g, '');
      const record = { id, userId: who.userId, operType: 'LOGIN', operTime: 1714557600000, remark, createTime: 1714557600000, updateTime: 1714557600000 };
      return { id: crypto.randomUUID().replace(/-/g, ''), userId: who.userId, version: 0, operate: 'INSERT', table_: 'user_oper', recordId: id, record: JSON.stringify(record), createTime: t, updateTime: t };
    };
    const version = async (who) => (await who.call('GET', `/getUserDbVersion.do?userId=${who.userId}`)).data.data;
    const upload = async (who, entries) => who.call('POST', `/syncUserDb.do?expectedServerDbVersion=${await version(who)}&userId=${who.userId}`, { json: entries });
    const stored = async (who) => (await client(s.rest).call('GET', `/__test/userdb?userId=${who.userId}`)).data;

    // One record over the limit refuses the whole upload (counted in bytes: 2,000 characters of Chinese are 6,000).
    const before = await stored(c);
    for (const remark of ['x'.repeat(5000), '备'.repeat(2000)]) {
      const r = await upload(c, [oper(c, 'fine'), oper(c, remark)]);
      assert.equal(r.data.code, 'RECORD_TOO_LARGE', r.text);
      assert.equal(r.data.success, false);
    }
    assert.equal((await stored(c)).version, before.version);

    // Within the period, uploads store up to the learner's volume; beyond it they are refused whole.
    const kept = [];
    let refused = null;
    for (let i = 0; i < 12 && !refused; i++) {
      const batch = [oper(c, 'y'.repeat(3000)), oper(c, 'z'.repeat(3000))];
      const r = await upload(c, batch);
      if (r.data.success) kept.push(...batch);
      else refused = r;
      // An upload sent again whose answer was lost stores nothing new and is still answered.
      if (i === 0) assert.equal((await upload(c, batch)).data.success, true);
    }
    assert.ok(refused, 'the uploads were never refused');
    assert.equal(refused.data.code, 'UPLOAD_LIMIT_EXCEEDED');
    assert.match(refused.data.msg, /分钟后再试/);
    const now = await stored(c);
    assert.ok(kept.length >= 4 && kept.length * 3000 <= 24 * 1024, `kept ${kept.length}`);
    assert.equal(Object.keys(now.rows.user_oper).length, kept.length + 1);
    // Another learner has a volume of its own.
    assert.equal((await upload(bystander, [oper(bystander, 'w'.repeat(3000))])).data.success, true);
    // Records too large sent again and again: once their bodies make a volume, they are not read.
    const big = async () => (await upload(bystander, [oper(bystander, 'u'.repeat(20 * 1024))])).data.code;
    assert.equal(await big(), 'RECORD_TOO_LARGE');
    assert.equal(await big(), 'RECORD_TOO_LARGE');
    assert.equal(await big(), 'UPLOAD_LIMIT_EXCEEDED');
    // The period moves on: the learner stores again.
    assert.equal((await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: 601 * 1000 } })).data.ok, true);
    assert.equal((await upload(c, [oper(c, 'v'.repeat(3000))])).data.success, true);
  } finally {
    await s.stop();
  }
});

test('ending a session ends its game connections: a new password elsewhere, or the session idle too long', async () => {
  const s = await startServer({ settings: { ...SETTINGS, sessionIdleSeconds: 600 } });
  const { io } = require('socket.io-client');
  const sockets = [];
  const connect = async (c) => {
    const socket = io(`${s.game}/all`, { transports: ['websocket'], reconnection: false, extraHeaders: { Cookie: c.cookie } });
    sockets.push(socket);
    socket.closed = new Promise((r) => socket.once('disconnect', () => r(true)));
    await new Promise((r) => socket.once('connect', r));
    socket.emit('reportUser', c.userId);
    await new Promise((r) => socket.once('persistentMsgCount', r));
    return socket;
  };
  const closedWithin = (socket, ms) => Promise.race([socket.closed, new Promise((r) => setTimeout(() => r(false), ms).unref())]);
  // Far beyond the time any closing takes on a busy machine: the bound only ends a wait for a close that never comes.
  const CLOSES_WITHIN = 120 * 1000;
  const stillOpen = async (socket) => !(await closedWithin(socket, 300));
  try {
    const email = 'owner.of.sockets@welko.local';
    const here = await newLearner(s, email);
    const there = await login(s.rest, email, 'secret-1');
    const mine = await connect(here);
    const theirs = await connect(there);
    // The password changes here: the other session ends, and its socket with it, at once.
    assert.equal((await userUpload(here, userRow(here.userId, email, { password: 'secret-2' }))).data.success, true);
    assert.equal(await closedWithin(theirs, CLOSES_WITHIN), true, 'the ended session\'s socket is still open');
    assert.equal(await stillOpen(mine), true, 'the session that changed the password keeps its socket');
    theirs.connect();
    await new Promise((r) => theirs.once('connect', r));
    theirs.emit('reportUser', there.userId);
    theirs.emit('userCmd', { userId: there.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
    const answered = await Promise.race([new Promise((r) => theirs.once('roomId', () => r(true))), new Promise((r) => setTimeout(() => r(false), 300))]);
    assert.equal(answered, false, 'a socket of an ended session plays no more');

    // Idle: once the session's lifetime has passed without a request, its socket ends at its next packet.
    const idle = await login(s.rest, email, 'secret-2');
    const sleepy = await connect(idle);
    assert.equal((await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: 601 * 1000 } })).data.ok, true);
    sleepy.emit('userCmd', { userId: idle.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
    assert.equal(await closedWithin(sleepy, CLOSES_WITHIN), true, 'the idle session\'s socket is still open');
    assert.equal((await idle.call('GET', `/getUserDbVersion.do?userId=${idle.userId}`)).status, 401);
  } finally {
    for (const x of sockets) x.disconnect();
    await s.stop();
  }
});
