'use strict';
// What game connections may cost: a socket without a session, packets larger than the protocol
// needs, the pace of a learner's packets, sockets per learner, and the room numbers a stranger would
// guess. (Connections per address and handshake floods: connections.test.js.)
const test = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

async function newLearner(s, email, password = 'secret-1') {
  const r = await client(s.rest).call('POST', '/__test/users', { json: { email, password } });
  assert.equal(r.data.ok, true, r.text);
  return login(s.rest, email, password);
}

const within = (promise, ms, what) => Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms))]);

// A socket on "/all" with a cookie, from `localAddress`; counts the events it receives.
function socketOf(s, cookie, { localAddress } = {}) {
  const socket = io(`${s.game}/all`, { transports: ['websocket'], reconnection: false, localAddress, ...(cookie ? { extraHeaders: { Cookie: cookie } } : {}) });
  const counts = new Map();
  const seen = [];
  socket.onAny((event, payload) => {
    counts.set(event, (counts.get(event) || 0) + 1);
    seen.push([event, payload]);
  });
  const connected = new Promise((resolve) => {
    socket.once('connect', () => resolve(true));
    socket.once('connect_error', () => resolve(false));
  });
  const closed = new Promise((resolve) => socket.once('disconnect', resolve));
  return {
    socket,
    counts,
    seen,
    connected,
    closed,
    count: (event) => counts.get(event) || 0,
    // The next event of that name (one received before and not taken counts).
    next(event, ms = 5000) {
      const i = seen.findIndex(([e]) => e === event);
      if (i >= 0) return Promise.resolve(seen.splice(i, 1)[0][1]);
      return within(new Promise((resolve) => socket.once(event, (p) => {
        const k = seen.findIndex(([e]) => e === event);
        if (k >= 0) seen.splice(k, 1);
        resolve(p);
      })), ms, event);
    },
    cmd(userId, cmd, args = []) {
      socket.emit('userCmd', { userId, system: 'russia', cmd, args });
    },
  };
}

// A learner's socket that reported its user and practises, ready for words.
async function practising(s, who, opts) {
  const p = socketOf(s, who.cookie, opts);
  assert.equal(await within(p.connected, 5000, 'connect'), true);
  p.socket.emit('reportUser', who.userId);
  await p.next('persistentMsgCount');
  p.cmd(who.userId, 'ENTER_GAME_HALL', ['h-core-1', null]);
  await p.next('roomId');
  p.cmd(who.userId, 'START_EXERCISE');
  await p.next('sysCmd');
  return p;
}

// Once every packet a socket sent before has been handled: a command that is answered goes through
// as soon as the pace has room again, and packets are handled in order.
async function settled(p, userId) {
  for (;;) {
    p.cmd(userId, 'ENTER_GAME_HALL', ['no-such-hall', null]);
    const answered = await Promise.race([
      new Promise((resolve) => {
        const on = (e) => {
          if (e && e.message === '游戏大厅不存在') {
            p.socket.off('error', on);
            resolve(true);
          }
        };
        p.socket.on('error', on);
      }),
      new Promise((resolve) => setTimeout(() => resolve(false), 500)),
    ]);
    if (answered) return;
  }
}

test('a socket without a session is told once and closed, however much it sends', async () => {
  const s = await startServer();
  try {
    for (const cookie of [null, 'JSESSIONID=0123456789abcdef0123456789abcdef']) {
      const p = socketOf(s, cookie);
      for (let i = 0; i < 200; i++) p.cmd('x', 'ENTER_GAME_HALL', ['h-core-1', null]);
      assert.equal(await within(p.closed, 5000, 'closed'), 'io server disconnect');
      assert.equal(p.count('error'), 1);
      assert.equal(p.seen.find(([e]) => e === 'error')[1].message, '请先登录');
    }
  } finally {
    await s.stop();
  }
});

test('a packet larger than the protocol needs is refused by the transport unread; the largest a client sends is taken', async () => {
  const s = await startServer();
  const sockets = [];
  try {
    const who = await newLearner(s, 'packets@welko.local');
    // The largest a client sends: a word's result with a spelling of the longest the duel takes,
    // every character of it escaped on the wire.
    const p = await practising(s, who);
    sockets.push(p.socket);
    p.cmd(who.userId, 'GET_NEXT_WORD', [1, 'false', '\u0001'.repeat(100)]);
    assert.ok(await p.next('wordA'), 'the largest honest packet was answered');
    const big = await practising(s, who);
    sockets.push(big.socket);
    const answers = big.count('error') + big.count('wordA');
    big.cmd(who.userId, 'GET_NEXT_WORD', [1, 'false', 'x'.repeat(950 * 1024)]);
    assert.equal(await within(big.closed, 5000, 'closed'), 'transport close');
    assert.equal(big.count('error') + big.count('wordA'), answers, 'the packet was decoded and answered');
  } finally {
    for (const x of sockets) x.disconnect();
    await s.stop();
  }
});

test('the pace of packets belongs to the learner, whatever its sessions; learners beside a flood at its address are answered', async () => {
  const limits = { gameCommands: { perSecond: 0.5, burst: 40, cutAfter: 100000 } };
  const s = await startServer({ settings: { ...SETTINGS, limits } });
  const sockets = [];
  try {
    // Two sessions of one learner share one pace: 40 packets and a few more as time passes.
    await newLearner(s, 'twice@welko.local');
    const sessions = [await login(s.rest, 'twice@welko.local', 'secret-1'), await login(s.rest, 'twice@welko.local', 'secret-1')];
    const t0 = Date.now();
    const both = [];
    for (const who of sessions) both.push(await practising(s, who));
    sockets.push(...both.map((p) => p.socket));
    for (const p of both) for (let i = 1; i <= 60; i++) p.cmd(sessions[0].userId, 'GET_NEXT_WORD', [i, 'true', 'x']);
    for (const p of both) await settled(p, sessions[0].userId);
    const words = both.reduce((n, p) => n + p.count('wordA'), 0);
    const allowed = 40 + 0.5 * ((Date.now() - t0) / 1000);
    assert.ok(words <= allowed, `${words} words answered to one learner's two sessions; its pace allows ${allowed.toFixed(1)}`);
    assert.ok(both.every((p) => p.count('error') >= 1), 'every flooding socket is told');

    // Three learners at one address flood; a quiet learner there is answered, and so is a learner
    // elsewhere, and each flooder gets no more than its own pace.
    const t1 = Date.now();
    const flooders = [];
    for (let i = 0; i < 3; i++) flooders.push(await practising(s, await newLearner(s, `flood${i}@welko.local`), { localAddress: '127.0.0.40' }));
    const quiet = await practising(s, await newLearner(s, 'quiet@welko.local'), { localAddress: '127.0.0.40' });
    const elsewhere = await practising(s, await newLearner(s, 'elsewhere@welko.local'), { localAddress: '127.0.0.41' });
    sockets.push(...flooders.map((p) => p.socket), quiet.socket, elsewhere.socket);
    for (const p of flooders) for (let i = 1; i <= 60; i++) p.cmd(null, 'GET_NEXT_WORD', [i, 'true', 'x']);
    for (const p of [quiet, elsewhere]) {
      p.cmd(null, 'GET_NEXT_WORD', [1, 'true', 'x']);
      assert.ok(await p.next('wordA'), 'a learner sending little is answered');
    }
    for (const p of flooders) await settled(p, null);
    const paced = 40 + 0.5 * ((Date.now() - t1) / 1000);
    for (const p of flooders) assert.ok(p.count('wordA') <= paced, `${p.count('wordA')} words answered to one flooder; its pace allows ${paced.toFixed(1)}`);
  } finally {
    for (const x of sockets) x.disconnect();
    await s.stop();
  }
});

test('a learner\'s sockets are bounded: its newest connects, its oldest ends; the app\'s own reconnects are never refused', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { gameConnections: { perLearner: 2 } } } });
  const sockets = [];
  const open = async (cookie, localAddress) => {
    const p = socketOf(s, cookie, { localAddress });
    sockets.push(p.socket);
    p.ok = await within(p.connected, 5000, 'connect');
    return p;
  };
  try {
    const [a, b] = [await newLearner(s, 'many@welko.local'), await newLearner(s, 'other@welko.local')];
    // A learner's third socket ends its oldest one, from whichever address; another learner keeps its own.
    const theirs = await open(b.cookie, '127.0.0.10');
    const first = await open(a.cookie, '127.0.0.10');
    const second = await open(a.cookie, '127.0.0.11');
    const third = await open(a.cookie, '127.0.0.12');
    assert.deepEqual([first.ok, second.ok, third.ok], [true, true, true]);
    await within(first.closed, 5000, 'the oldest closed');
    assert.equal(second.socket.connected && third.socket.connected && theirs.socket.connected, true);
  } finally {
    for (const x of sockets) x.disconnect();
    await s.stop();
  }
  // The app reconnects every five seconds at most while its connection is down: a minute of that
  // (twelve handshakes) is never refused, nor is a school of forty learners all reconnecting at once.
  const s2 = await startServer();
  try {
    const who = await newLearner(s2, 'reconnects@welko.local');
    for (let i = 0; i < 12; i++) {
      const p = socketOf(s2, who.cookie);
      assert.equal(await within(p.connected, 5000, 'connect'), true, `reconnect ${i + 1}`);
      p.socket.disconnect();
    }
    const school = [];
    for (let i = 0; i < 40; i++) school.push(await newLearner(s2, `pupil${i}@welko.local`));
    const all = school.map((c) => socketOf(s2, c.cookie, { localAddress: '127.0.0.50' }));
    const oks = await Promise.all(all.map((p) => within(p.connected, 10000, 'connect')));
    for (const p of all) p.socket.disconnect();
    assert.equal(oks.filter(Boolean).length, 40);
  } finally {
    await s2.stop();
  }
});

test('room numbers are drawn at random from a space that grows with the rooms in use, and stay ints under 2^31', () => {
  const { roomNumberDigits } = require('../src/duel');
  for (const [inUse, digits] of [[0, 6], [89, 6], [90, 7], [899, 7], [900, 8], [8999, 8], [9000, 9], [1e6, 9]]) {
    assert.equal(roomNumberDigits(inUse), digits, `${inUse} rooms in use`);
  }
  assert.ok(10 ** roomNumberDigits(Infinity) - 1 < 2 ** 31);
});

test('a private room is not found by guessing: a learner\'s own guesses are paced, and nobody else\'s', async () => {
  // The defaults: 10 numbers per learner within 10 minutes.
  const s = await startServer();
  const allowance = 10;
  const sockets = [];
  const control = client(s.rest);
  const connect = async (who, localAddress) => {
    const p = socketOf(s, who.cookie, { localAddress });
    sockets.push(p.socket);
    assert.equal(await within(p.connected, 5000, 'connect'), true);
    p.socket.emit('reportUser', who.userId);
    await p.next('persistentMsgCount');
    p.userId = who.userId;
    return p;
  };
  const player = async (email, localAddress) => connect(await newLearner(s, email), localAddress);
  const join = async (p, no, hall = 'h-core-1') => {
    p.cmd(p.userId, 'JOIN_ROOM_BY_ID', [hall, no]);
    return Promise.race([p.next('roomId').then((n) => ({ joined: n })), p.next('error').then((e) => ({ error: e.message }))]);
  };
  const privateRoom = async (p, hall = 'h-core-1') => {
    p.cmd(p.userId, 'CREATE_PRIVATE_ROOM', [hall]);
    return p.next('roomId');
  };
  const leave = async (p) => {
    p.cmd(p.userId, 'LEAVE_HALL');
    // Commands are taken in order: the refusal of a start outside any room says the leave was taken.
    p.cmd(p.userId, 'START_GAME');
    assert.match((await p.next('error')).message, /请先进入房间/);
  };
  try {
    const owner = await player('owner@welko.local', '127.0.0.10');
    const room = await privateRoom(owner);
    // The stranger sees the number of a room of its own, and guesses around it and from the bottom.
    const stranger = await player('stranger@welko.local', '127.0.0.20');
    const own = await privateRoom(stranger);
    const numbers = [room, own];
    for (let i = 0; i < 20; i++) numbers.push(await privateRoom(await player(`host${i}@welko.local`, '127.0.0.30')));
    assert.equal(new Set(numbers).size, numbers.length);
    for (const n of numbers) assert.ok(Number.isInteger(n) && n >= 100000 && n <= 999999, `room ${n}`);
    assert.ok(numbers.some((n, i) => i > 0 && Math.abs(n - numbers[i - 1]) > 1000), `numbers in order: ${numbers.join()}`);
    const guesses = [own - 1, own + 1, 101, 102, 103, 104, 105, 106, 107, 108].filter((n) => n !== room).slice(0, allowance);
    assert.equal(guesses.length, allowance);
    for (const n of guesses) assert.match((await join(stranger, n)).error, /不存在/, `guessed ${n}`);
    // Past its guesses even the right number is refused to the guesser.
    assert.match((await join(stranger, room)).error, /尝试的房间号过多，请\d+分钟后再试/);

    // Six learners behind the stranger's address use up their own allowances; a friend there who
    // has guessed nothing joins at the first try.
    for (let i = 0; i < 6; i++) {
      const pupil = await player(`pupil${i}@welko.local`, '127.0.0.20');
      for (let n = 11; n < 11 + allowance; n++) assert.match((await join(pupil, n)).error, /不存在/);
    }
    const friend = await player('friend@welko.local', '127.0.0.20');
    assert.deepEqual(await join(friend, room), { joined: room });
    await leave(friend);

    // The right number typed in another hall's dialog joins: the number alone names the room.
    const elsewhere = await player('elsewhere@welko.local', '127.0.0.40');
    for (const hall of ['h-core-2', 'h-junior-1']) {
      assert.deepEqual(await join(elsewhere, room, hall), { joined: room });
      await leave(elsewhere);
    }

    // A learner waiting alone whose connection is cut over and over asks for its own room again
    // each time, after its hold has lapsed and the room is gone: never a guess, so the friend's
    // number still joins afterwards.
    const who = await newLearner(s, 'waiting@welko.local');
    let p = await connect(who, '127.0.0.50');
    let last = await privateRoom(p, 'h-core-2');
    for (let cut = 0; cut <= allowance; cut++) {
      assert.equal((await control.call('POST', '/__test/socket/drop', { json: { userId: who.userId } })).data.dropped, 1);
      await p.closed;
      assert.equal((await control.call('POST', '/__test/clock', { json: { advanceMs: 60 * 1000 } })).data.ok, true);
      p = await connect(who, '127.0.0.50');
      assert.match((await join(p, last, 'h-core-2')).error, new RegExp(`房间${last}不存在`));
      last = await privateRoom(p, 'h-core-2');
    }
    await leave(p);
    assert.deepEqual(await join(p, room), { joined: room });
  } finally {
    for (const x of sockets) x.disconnect();
    await s.stop();
  }
});
