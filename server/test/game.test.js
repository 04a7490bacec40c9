'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const { startServer, client, login } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer({ extraArgs: ['--ping-interval', '300'] }); });
test.after(() => s.stop());

// A socket on "/all"; with the cookie of a login (the session cookie, as the app sends it).
function connect(cookie = null) {
  const socket = io(`${s.game}/all`, { transports: ['websocket'], autoConnect: false, reconnection: false, ...(cookie ? { extraHeaders: { Cookie: cookie } } : {}) });
  const events = [];
  socket.onAny((event, ...args) => events.push([event, args]));
  // The bound only ends a wait for an event that never comes; no event takes that long, however busy
  // the machine.
  const next = (name, ms = 120 * 1000) => new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no ${name}`)), ms).unref();
    socket.once(name, (...args) => { clearTimeout(t); resolve(args); });
  });
  return { socket, events, next };
}

test('a client on "/all" reports its user and gets [unread, total] message counters', async () => {
  const c = await login(s.rest);
  const { socket, next } = connect(c.cookie);
  socket.connect();
  await next('connect');
  try {
    const counts = (await c.call('GET', `/getMsgCounts.do?userId=${c.userId}`)).data.data;
    socket.emit('reportUser', c.userId);
    const [payload] = await next('persistentMsgCount');
    assert.deepEqual(payload, [counts.second, counts.first]);
    // A new message pushes fresh counters to the connected user.
    const pushed = next('persistentMsgCount');
    await c.call('POST', `/sendAdvice.do?userId=${c.userId}`, { form: { content: '你好' } });
    const [after] = await pushed;
    assert.equal(after[1], counts.first + 2);
  } finally {
    socket.disconnect();
  }
});

test('heartbeats are taken and the connection survives several ping intervals', async () => {
  const c = await login(s.rest);
  const { socket, next } = connect(c.cookie);
  socket.connect();
  await next('connect');
  try {
    socket.emit('reportUser', c.userId);
    await next('persistentMsgCount');
    // A heartbeat, then a ping interval passes (the stand-in's ping comes): three times.
    for (let i = 0; i < 3; i++) {
      socket.emit('heartBeat', '');
      await new Promise((r) => socket.io.once('ping', r));
    }
    assert.equal(socket.connected, true);
    let clients = [];
    for (let i = 0; i < 1000; i++) {
      clients = (await client(s.rest).call('GET', '/__test/socket/clients')).data.clients;
      if (clients.some((x) => x.userId === c.userId && x.heartbeats >= 3)) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    const me = clients.find((x) => x.userId === c.userId && x.heartbeats === 3);
    assert.ok(me, JSON.stringify(clients));
  } finally {
    socket.disconnect();
  }
});

test('a client busy for a while answers its ping late and keeps its connection', async () => {
  const c = await login(s.rest);
  const { socket, next } = connect(c.cookie);
  socket.connect();
  await next('connect');
  try {
    socket.emit('reportUser', c.userId);
    await next('persistentMsgCount');
    // The test's process does nothing else for three ping intervals, as on a busy machine.
    const until = Date.now() + 1000;
    while (Date.now() < until);
    const outcome = await Promise.race([new Promise((r) => socket.io.once('ping', () => r('pinged again'))), next('disconnect').then(([reason]) => reason)]);
    assert.equal(outcome, 'pinged again');
    assert.equal(socket.connected, true);
  } finally {
    socket.disconnect();
  }
});

// A learner connected and reported, beside another learner (`bystander`, made here) connected.
async function learnerBesideABystander(bystander) {
  const c = await login(s.rest);
  await client(s.rest).call('POST', '/__test/users', { json: { email: bystander, password: 'secret1' } });
  const a = connect(c.cookie);
  const b = connect((await login(s.rest, bystander, 'secret1')).cookie);
  a.socket.connect();
  b.socket.connect();
  await Promise.all([a.next('connect'), b.next('connect')]);
  a.socket.emit('reportUser', c.userId);
  await a.next('persistentMsgCount');
  return { c, a, b };
}

test('events pushed by the test control reach the reported user only', async () => {
  const { c, a, b } = await learnerBesideABystander('bystander@example.com');
  try {
    const invite = { inviter: c.userId, hallId: 'h-core-1' };
    const got = a.next('inviteYouToGame');
    await client(s.rest).call('POST', '/__test/socket/emit', { json: { userId: c.userId, event: 'inviteYouToGame', data: [invite] } });
    assert.deepEqual(await got, [[invite]]);
    await new Promise((r) => setTimeout(r, 100));
    assert.ok(!b.events.some(([e]) => e === 'inviteYouToGame'));
  } finally {
    a.socket.disconnect();
    b.socket.disconnect();
  }
});

test('a duel command from a socket that reported no user is answered with an error event', async () => {
  const c = await login(s.rest);
  const { socket, next } = connect(c.cookie);
  socket.connect();
  await next('connect');
  try {
    socket.emit('userCmd', { userId: 'x', system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
    const [err] = await next('error');
    assert.equal(typeof err.message, 'string');
  } finally {
    socket.disconnect();
  }
});

// The drop control cuts a learner's connections like a failing line; the close control closes them as
// the game server itself does. Either leaves another learner's connection alone.
for (const [control, reason, key] of [['drop', 'transport close', 'dropped'], ['close', 'io server disconnect', 'closed']]) {
  test(`the ${control} control ends the reported user's connections only ("${reason}")`, async () => {
    const { c, a, b } = await learnerBesideABystander(`${control}-bystander@example.com`);
    try {
      const gone = a.next('disconnect');
      const r = await client(s.rest).call('POST', `/__test/socket/${control}`, { json: { userId: c.userId } });
      assert.deepEqual(r.data, { ok: true, [key]: 1 });
      const [said] = await gone;
      assert.equal(said, reason);
      assert.equal(b.socket.connected, true);
      assert.equal((await client(s.rest).call('POST', `/__test/socket/${control}`, { json: {} })).status, 400);
    } finally {
      a.socket.disconnect();
      b.socket.disconnect();
    }
  });
}

test('a socket is taken for the user of the session cookie it came with, and for nobody else', async () => {
  const owner = await login(s.rest);
  await client(s.rest).call('POST', '/__test/users', { json: { email: 'other-player@example.com', password: 'secret1' } });
  const other = await login(s.rest, 'other-player@example.com', 'secret1');
  const reported = async (cookie, userId) => {
    const { socket, next } = connect(cookie);
    socket.connect();
    await next('connect');
    try {
      // Taken (the counters come) or refused (the stand-in says so on its log), whichever it is.
      const refusal = `GAME refused reportUser ${userId} of ${socket.id}`;
      let look = null;
      const refused = new Promise((resolve) => {
        look = () => { if (s.stderr().includes(refusal)) resolve(false); };
        s.proc.stderr.on('data', look);
      });
      const taken = next('persistentMsgCount').then(() => true);
      socket.emit('reportUser', userId);
      const counted = await Promise.race([taken, refused]);
      s.proc.stderr.off('data', look);
      const clients = (await client(s.rest).call('GET', '/__test/socket/clients')).data.clients;
      const bound = clients.find((x) => x.id === socket.id);
      return { counted, boundTo: bound ? bound.userId : undefined };
    } finally {
      socket.disconnect();
    }
  };
  assert.deepEqual(await reported(other.cookie, owner.userId), { counted: false, boundTo: null }, 'another user\'s session');
  // Without a live session there is nobody to speak for: told so once, and closed.
  for (const [name, cookie] of [['no cookie', null], ['a dead session', 'JSESSIONID=not-a-session']]) {
    const { socket, next } = connect(cookie);
    const told = next('error');
    const closed = next('disconnect');
    socket.connect();
    try {
      assert.equal((await told)[0].message, '请先登录', name);
      assert.equal((await closed)[0], 'io server disconnect', name);
    } finally {
      socket.disconnect();
    }
  }
  assert.deepEqual(await reported(owner.cookie, owner.userId), { counted: true, boundTo: owner.userId });
  assert.match(s.stderr(), /GAME refused reportUser/);

  // The duel follows the bound user: a socket whose report was refused cannot act as the owner.
  const intruder = connect(other.cookie);
  intruder.socket.connect();
  await intruder.next('connect');
  try {
    intruder.socket.emit('reportUser', owner.userId);
    intruder.socket.emit('userCmd', { userId: owner.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
    const [err] = await intruder.next('error');
    assert.equal(err.message, '请先登录');
  } finally {
    intruder.socket.disconnect();
  }

  // The lenient policy keeps taking any report.
  await client(s.rest).call('PUT', '/__test/session-policy', { json: { policy: 'lenient' } });
  try {
    assert.deepEqual(await reported(null, owner.userId), { counted: true, boundTo: owner.userId });
  } finally {
    await client(s.rest).call('PUT', '/__test/session-policy', { json: { policy: 'strict' } });
  }
});
