'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const { startServer, client, login } = require('../testlib/standin');

let s;
// The stand-in's clock is held: the duel's pace (how long a word was shown, how long a game lasted)
// is what the tests move it by, however long the machine takes to pass the packets.
test.before(async () => {
  s = await startServer();
  assert.equal((await client(s.rest).call('POST', '/__test/clock', { json: { hold: true } })).data.held, true);
});
test.after(() => s.stop());

let userSeq = 0;
async function newUser(nickName, balance = {}, server = s) {
  userSeq += 1;
  const email = `duel${userSeq}@example.com`;
  await client(server.rest).call('POST', '/__test/users', { json: { email, password: 'secret1', nickName, ...balance } });
  return login(server.rest, email, 'secret1');
}

// A player: a socket on "/all" that reported its user, with a queue of received events.
async function player(nickName, balance, existing = null, server = s) {
  const user = existing || await newUser(nickName, balance, server);
  const socket = io(`${server.game}/all`, { transports: ['websocket'], reconnection: false, extraHeaders: { Cookie: user.cookie } });
  const events = [];
  const waiters = [];
  socket.onAny((event, payload) => {
    events.push([event, payload]);
    for (const w of [...waiters]) if (w.event === event) { waiters.splice(waiters.indexOf(w), 1); w.resolve(payload); }
  });
  await new Promise((r) => socket.once('connect', r));
  socket.emit('reportUser', user.userId);
  await new Promise((r) => socket.once('persistentMsgCount', r));
  return {
    user,
    userId: user.userId,
    socket,
    events,
    // The next event of that name (one already received and not taken counts). The bound only ends a
    // wait for an event that never comes; it is far beyond what any event takes on a busy machine.
    next(event, ms = 120 * 1000) {
      const i = events.findIndex(([e]) => e === event);
      if (i >= 0) return Promise.resolve(events.splice(i, 1)[0][1]);
      return new Promise((resolve, reject) => {
        const w = { event, resolve: (p) => { clearTimeout(t); events.splice(events.findIndex(([e, x]) => e === event && x === p), 1); resolve(p); } };
        const t = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error(`${nickName}: no ${event}; got ${JSON.stringify(events.map(([e]) => e))}`)); }, ms).unref();
        waiters.push(w);
      });
    },
    cmd(cmd, args = [], userId = user.userId) {
      socket.emit('userCmd', { userId, system: 'russia', cmd, args });
    },
    close() { socket.disconnect(); },
  };
}

const quiet = (ms = 150) => new Promise((r) => setTimeout(r, ms));
// The stand-in's clock moves on: a person reads a word before answering, and a game that is
// played lasts at least as long as a word takes to fall.
const PACE = { answerMs: 300, gameMs: 10000 };
const later = async (ms) => {
  const r = await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: ms } });
  assert.equal(r.data.ok, true, r.text);
};
// A result sent once its word was shown as long as a person needs to read it.
const answer = async (p, index, result) => {
  await later(PACE.answerMs);
  p.cmd('GET_NEXT_WORD', [index, result, 'x']);
};
const hallData = async () => {
  const c = await login(s.rest);
  return (await c.call('GET', '/getGameHallData.do')).data;
};

// The score and points changes of a "scoreAdjust" (its third item names the points row, or null).
const changes = (payload) => payload.slice(0, 2);

test('two players are matched in one room, duel, and the loser is decided once with scores stored', async () => {
  const a = await player('甲');
  const b = await player('乙', { gameScore: 20, vumble: 3 });
  try {
    a.cmd('ENTER_GAME_HALL', ['h-junior-1', null]);
    const room = await a.next('roomId');
    assert.deepEqual(await a.next('enterRoom'), [a.userId, '甲']);
    assert.equal((await a.next('userGameInfo')).userId, a.userId);
    await a.next('enterWait');
    b.cmd('ENTER_GAME_HALL', ['h-junior-1', null]);
    assert.equal(await b.next('roomId'), room);
    await b.next('enterReady');
    await a.next('enterReady');
    assert.deepEqual(await a.next('enterRoom'), [b.userId, '乙']);

    const hall = (await hallData()).halls.find((h) => h.name === '初中英语·新手场');
    assert.equal(hall.userCount, 2);

    a.cmd('START_GAME');
    assert.equal(await b.next('userStarted'), a.userId);
    b.cmd('START_GAME');
    assert.equal(await a.next('sysCmd'), 'BEGIN');
    assert.equal(await b.next('sysCmd'), 'BEGIN');

    a.cmd('GET_NEXT_WORD', [0, '', '']);
    const [word, wrong] = await a.next('wordA');
    assert.ok(word.spell && word.meaningStr);
    assert.equal(wrong.length, 2);
    assert.ok(!wrong.includes(word.meaningStr));
    assert.deepEqual(await b.next('wordB'), ['', word.spell]);
    b.cmd('GET_NEXT_WORD', [0, '', '']);
    const [wordOfB] = await b.next('wordA');
    assert.equal(wordOfB.spell, word.spell, 'both meet the same words');

    // Five right answers in a row earn a prop; using it reaches both.
    for (let i = 1; i <= 5; i++) {
      await answer(a, i, 'true');
      await a.next('wordA');
      assert.equal((await b.next('wordB'))[0], 'true');
    }
    assert.deepEqual(await a.next('giveProps'), [0, 1]);
    a.cmd('USE_PROPS', [0]);
    assert.deepEqual(await b.next('propsUsed'), [a.userId, 0, 0, '甲']);
    await a.next('propsUsed');
    // No prop left: nothing happens.
    a.cmd('USE_PROPS', [0]);
    await quiet();
    assert.ok(!b.events.some(([e]) => e === 'propsUsed'));

    await later(PACE.gameMs);
    b.cmd('GAME_OVER', ['A']);
    a.cmd('GAME_OVER', ['B']); // the same game's end reported again changes nothing
    assert.equal(await a.next('loser'), b.userId);
    assert.equal(await b.next('loser'), b.userId);
    assert.deepEqual(changes(await a.next('scoreAdjust')), [10, 2]);
    assert.deepEqual(changes(await b.next('scoreAdjust')), [-5, -1]);
    await quiet();
    assert.equal(a.events.filter(([e]) => e === 'loser').length, 0);
    assert.equal(b.events.filter(([e]) => e === 'scoreAdjust').length, 0);

    // A later entry shows the stored result.
    b.cmd('LEAVE_HALL');
    assert.deepEqual(await a.next('leaveRoom'), [b.userId, '乙']);
    b.events.length = 0;
    b.cmd('JOIN_ROOM_BY_ID', ['h-junior-1', room]);
    await b.next('roomId');
    const infos = [];
    for (let i = 0; i < 4 && infos.length < 2; i++) infos.push(await b.next('userGameInfo'));
    const infoA = infos.find((x) => x.userId === a.userId);
    const infoB = infos.find((x) => x.userId === b.userId);
    assert.deepEqual([infoA.score, infoA.vumble, infoA.winCount, infoA.lostCount], [10, 2, 1, 0]);
    assert.deepEqual([infoB.score, infoB.vumble, infoB.winCount, infoB.lostCount], [15, 2, 0, 1]);
  } finally {
    a.close();
    b.close();
  }
});

// The stakes a room is told are the ones its result applies: a room of the 高手场 (base 50) joined
// from a 新手场's dialog (base 10) says so, and its result moves the figures by its own base.
test('entering tells the room\'s own hall and stakes, and its result applies them', async () => {
  const a = await player('高');
  const b = await player('新', { gameScore: 100, vumble: 20 });
  try {
    a.cmd('CREATE_PRIVATE_ROOM', ['h-core-2']);
    assert.deepEqual(await a.next('roomHall'), { id: 'h-core-2', hallName: '核心词汇·高手场', basePoint: 50, win: [50, 10], lose: [-25, -5] });
    const room = await a.next('roomId');
    b.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    assert.deepEqual(await b.next('roomHall'), { id: 'h-core-2', hallName: '核心词汇·高手场', basePoint: 50, win: [50, 10], lose: [-25, -5] });
    assert.equal(await b.next('roomId'), room);
    await b.next('enterReady');
    a.cmd('START_GAME');
    b.cmd('START_GAME');
    await b.next('sysCmd');
    await later(PACE.gameMs);
    b.cmd('GAME_OVER', ['A']);
    assert.deepEqual(changes(await b.next('scoreAdjust')), [-25, -5]);
    assert.deepEqual(changes(await a.next('scoreAdjust')), [50, 10]);
    // The hall matched in is the one told, with its own stakes.
    b.cmd('ENTER_GAME_HALL', ['h-core-1', null]);
    assert.deepEqual(await b.next('roomHall'), { id: 'h-core-1', hallName: '核心词汇·新手场', basePoint: 10, win: [10, 2], lose: [-5, -1] });
  } finally {
    a.close();
    b.close();
  }
});

test('practice is played alone and ends with the player as loser and no score', async () => {
  const a = await player('练');
  try {
    a.cmd('START_EXERCISE');
    assert.equal((await a.next('error')).message, '请先进入房间');
    a.cmd('ENTER_GAME_HALL', ['h-core-1', null]);
    await a.next('roomId');
    a.cmd('START_EXERCISE');
    assert.equal(await a.next('sysCmd'), 'BEGIN_EXERCISE');
    a.cmd('GET_NEXT_WORD', [0, '', '']);
    await a.next('wordA');
    a.cmd('GAME_OVER', ['A']);
    assert.equal(await a.next('loser'), a.userId);
    await quiet();
    assert.ok(!a.events.some(([e]) => e === 'scoreAdjust'));
  } finally {
    a.close();
  }
});

test('private rooms stay out of matching, the room to avoid is avoided, bad room numbers give "error"', async () => {
  const a = await player('私');
  const b = await player('配');
  const c = await player('避');
  try {
    a.cmd('CREATE_PRIVATE_ROOM', ['h-core-2']);
    const privateRoom = await a.next('roomId');
    b.cmd('ENTER_GAME_HALL', ['h-core-2', null]);
    const bRoom = await b.next('roomId');
    assert.notEqual(bRoom, privateRoom);
    // c avoids b's room, so gets one of its own.
    c.cmd('ENTER_GAME_HALL', ['h-core-2', bRoom]);
    const cRoom = await c.next('roomId');
    assert.notEqual(cRoom, bRoom);
    assert.notEqual(cRoom, privateRoom);

    for (const bad of [0, -3, 1.5, '12', null, 99999999]) {
      c.cmd('JOIN_ROOM_BY_ID', ['h-core-2', bad]);
      assert.equal(typeof (await c.next('error')).message, 'string', `room ${bad}`);
    }
    // The number alone names the room: typed in another hall's dialog it joins all the same.
    c.cmd('JOIN_ROOM_BY_ID', ['h-core-1', privateRoom]);
    assert.equal(await c.next('roomId'), privateRoom);
    await c.next('enterReady');
    b.cmd('JOIN_ROOM_BY_ID', ['h-core-2', privateRoom]);
    assert.match((await b.next('error')).message, /已满/);
  } finally {
    a.close();
    b.close();
    c.close();
  }
});

test('a command naming another user is ignored, and bad input never stops the server', async () => {
  const a = await player('真');
  const b = await player('假');
  try {
    a.cmd('ENTER_GAME_HALL', ['h-core-1', null], b.userId);
    await quiet();
    assert.ok(!a.events.some(([e]) => e === 'roomId'));
    for (const junk of [null, 5, 'x', [], { cmd: 'X', args: [] }, { cmd: 7, args: [] }, { cmd: 'GET_NEXT_WORD', args: 'no' },
      { cmd: 'ENTER_GAME_HALL', args: [{}, null] }, { cmd: 'ENTER_GAME_HALL', args: ['nope', null] }, { cmd: 'USE_PROPS', args: [7] },
      { cmd: 'GET_NEXT_WORD', args: [-1, 'true', 'a'] }, { cmd: 'GAME_OVER', args: ['C'] }, { cmd: '__proto__', args: [] },
      { cmd: 'toString', args: [] }]) {
      a.socket.emit('userCmd', junk);
    }
    for (let i = 0; i < 10; i++) await a.next('error');
    a.cmd('ENTER_GAME_HALL', ['h-core-1', null]);
    assert.equal(typeof (await a.next('roomId')), 'number');
  } finally {
    a.close();
    b.close();
  }
});

test('a player who leaves during a duel loses it, and the hall count follows the rooms', async () => {
  const a = await player('留');
  const b = await player('走');
  try {
    a.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await a.next('roomId');
    b.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    await a.next('enterReady');
    a.cmd('START_GAME');
    b.cmd('START_GAME');
    await a.next('sysCmd');
    b.close();
    assert.equal(await a.next('loser'), b.userId);
    assert.deepEqual((await a.next('leaveRoom'))[0], b.userId);
    await a.next('enterWait');
    const hall = (await hallData()).halls.find((h) => h.name === '核心词汇·新手场');
    assert.equal(hall.userCount, 1);
  } finally {
    a.close();
  }
});

test('a loss takes no more score or points than the loser has', async () => {
  const a = await player('穷', { gameScore: 3, vumble: 0 });
  const b = await player('富');
  try {
    a.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await a.next('roomId');
    b.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    await a.next('enterReady');
    a.cmd('START_GAME');
    b.cmd('START_GAME');
    await a.next('sysCmd');
    await later(PACE.gameMs);
    a.cmd('GAME_OVER', ['A']);
    const lost = await a.next('scoreAdjust');
    assert.deepEqual(lost.slice(0, 3), [-3, 0, null], 'no points moved: no points row to name');
    assert.equal(typeof lost[3], 'string', 'the game names the result all the same');
    assert.deepEqual(changes(await b.next('scoreAdjust')), [10, 2]);
  } finally {
    a.close();
    b.close();
  }
});

// Two players in a private room of h-core-1 with a duel running.
async function duel(nickA, nickB) {
  const a = await player(nickA);
  const b = await player(nickB, { gameScore: 20, vumble: 3 });
  a.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
  const room = await a.next('roomId');
  b.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
  await a.next('enterReady');
  a.cmd('START_GAME');
  b.cmd('START_GAME');
  await a.next('sysCmd');
  await b.next('sysCmd');
  for (const p of [a, b]) {
    p.cmd('GET_NEXT_WORD', [0, '', '']);
    await p.next('wordA');
  }
  return { a, b };
}
const userRowsLogged = async (userId) => {
  const db = (await client(s.rest).call('GET', `/__test/userdb?userId=${userId}`)).data;
  return db.logs.filter((e) => e.table_ === 'user').map((e) => JSON.parse(e.record));
};

test('"the opponent lost" decides nothing until the server\'s own record of that stack agrees', async () => {
  const { a, b } = await duel('称', '实');
  try {
    const logged = (await userRowsLogged(b.userId)).length;
    for (let i = 0; i < 30; i++) a.cmd('GAME_OVER', ['B']);
    await quiet();
    assert.ok(![...a.events, ...b.events].some(([e]) => e === 'loser' || e === 'scoreAdjust'), 'an unconfirmed claim wins nothing');
    assert.equal((await userRowsLogged(b.userId)).length, logged, 'no figure of the opponent moved');

    // Eight words on the opponent's stack by its own answers still leave room for the next.
    for (let i = 1; i <= 8; i++) {
      await answer(b, i, 'false');
      await b.next('wordA');
    }
    a.cmd('GAME_OVER', ['B']);
    await quiet();
    assert.ok(!a.events.some(([e]) => e === 'loser'));
    // The ninth fills all but the last row: the next word of the opponent lands on a full stack.
    await answer(b, 9, 'false');
    await b.next('wordA');
    a.cmd('GAME_OVER', ['B']);
    assert.equal(await a.next('loser'), b.userId);
    assert.deepEqual(changes(await b.next('scoreAdjust')), [-5, -1]);
  } finally {
    a.close();
    b.close();
  }
});

test('a row raised by a prop counts in the record, and a claim of the loser itself decides at once', async () => {
  const { a, b } = await duel('道', '具');
  try {
    for (let i = 1; i <= 5; i++) {
      await answer(a, i, 'true');
      await a.next('wordA');
    }
    assert.deepEqual(await a.next('giveProps'), [0, 1]);
    a.cmd('USE_PROPS', [0]); // the opponent's floor rises a row
    await b.next('propsUsed');
    for (let i = 1; i <= 8; i++) {
      await answer(b, i, 'false');
      await b.next('wordA');
    }
    a.cmd('GAME_OVER', ['B']);
    assert.equal(await b.next('loser'), b.userId);
  } finally {
    a.close();
    b.close();
  }
  const { a: c, b: d } = await duel('认', '输');
  try {
    d.cmd('GAME_OVER', ['A']);
    assert.equal(await c.next('loser'), d.userId);
  } finally {
    c.close();
    d.close();
  }
});

// The installation's own connection ends (the game server says so): it was taken over, or cut.
const endedByServer = (p) => new Promise((resolve, reject) => {
  if (!p.socket.connected) {
    resolve('gone');
    return;
  }
  const t = setTimeout(() => reject(new Error('the old connection was never ended')), 120 * 1000).unref();
  p.socket.once('disconnect', (reason) => { clearTimeout(t); resolve(reason); });
});

test('a new connection of the installation that plays takes its seat: the cut loses at once, and the result goes to it and into the change log', async () => {
  const { a, b } = await duel('稳', '断');
  let again = null;
  try {
    await later(PACE.gameMs);
    // The installation is back on a new connection (same session) while the game server still holds
    // the old one, which its side of the network has left: the new one takes the seat, the old ends,
    // and the cut has lost the game now, not when the old connection times out.
    const ended = endedByServer(b);
    again = await player('断', null, b.user);
    assert.equal(await ended, 'io server disconnect');
    assert.equal(await a.next('loser'), b.userId);
    assert.equal(await again.next('loser'), b.userId);
    const adjust = await again.next('scoreAdjust');
    assert.deepEqual(changes(adjust), [-5, -1]);
    assert.deepEqual(changes(await a.next('scoreAdjust')), [10, 2]);
    // Heard once, before the report was answered.
    const heard = again.events.map(([e]) => e);
    assert.equal(heard.filter((e) => e === 'loser').length, 0);
    // An installation that missed it takes the figures with its next user-data sync: the users row
    // and the points row that explains its balance, the one "scoreAdjust" named, in one version.
    const rows = await userRowsLogged(b.userId);
    const last = rows.at(-1);
    assert.equal(last.id, b.userId);
    assert.deepEqual([last.gameScore, last.vumble], [15, 2]);
    const db = (await client(s.rest).call('GET', `/__test/userdb?userId=${b.userId}`)).data;
    const pointsEntry = db.logs.find((e) => e.table_ === 'user_vumble_log' && e.recordId === adjust[2]);
    assert.ok(pointsEntry, 'the points row named by "scoreAdjust" is in the learner\'s log');
    const pointsRow = JSON.parse(pointsEntry.record);
    assert.deepEqual([pointsRow.id, pointsRow.userId, pointsRow.delta, pointsRow.vumble, pointsRow.reason], [adjust[2], b.userId, -1, 2, '游戏失败惩罚']);
    assert.equal(pointsEntry.version, db.logs.filter((e) => e.table_ === 'user').at(-1).version);
    const winner = (await userRowsLogged(a.userId)).at(-1);
    assert.deepEqual([winner.gameScore, winner.vumble], [10, 2]);
    assert.ok(!('password' in last));
    // The seat is the new connection's: the result panel's room holds both, and a rematch starts.
    again.cmd('JOIN_ROOM_BY_ID', ['h-core-1', (await roomsHeld()).find((r) => r.userIds.includes(a.userId)).no]);
    await again.next('roomId');
    await again.next('enterReady');
    assert.ok(!a.events.some(([e]) => e === 'leaveRoom'), 'the opponent saw nobody leave');
    a.cmd('START_GAME');
    again.cmd('START_GAME');
    assert.equal(await again.next('sysCmd'), 'BEGIN');
    assert.equal(await a.next('sysCmd'), 'BEGIN');
  } finally {
    for (const p of [a, b, again]) if (p) p.close();
  }
});

const cut = async (p) => {
  const r = await client(s.rest).call('POST', '/__test/socket/drop', { json: { userId: p.userId } });
  assert.equal(r.data.dropped, 1);
  await new Promise((resolve) => (p.socket.connected ? p.socket.once('disconnect', resolve) : resolve()));
};
const roomsHeld = async () => (await client(s.rest).call('GET', '/__test/duel/rooms')).data.rooms;

test('a connection cut during a duel loses it at once, and its next connection hears the result as the room did', async () => {
  const { a, b } = await duel('守', '掉');
  let again = null;
  let third = null;
  try {
    await later(PACE.gameMs);
    await cut(b);
    assert.equal(await a.next('loser'), b.userId);
    assert.deepEqual(changes(await a.next('scoreAdjust')), [10, 2]);
    // Back on a new connection: first what the cut one missed, in the order the room heard it.
    again = await player('掉', null, b.user);
    const heard = again.events.map(([e]) => e);
    assert.deepEqual(heard.slice(0, heard.indexOf('persistentMsgCount')),
      ['loser', 'scoreAdjust', 'scoreAdjustPublic', 'scoreAdjustPublic', 'userGameInfo', 'userGameInfo']);
    assert.equal(await again.next('loser'), b.userId);
    const adjust = await again.next('scoreAdjust');
    assert.deepEqual(changes(adjust), [-5, -1]);
    // It names the points row the game server wrote, so that the installation writing the change
    // itself and the next sync bring one row, not two.
    const db = (await client(s.rest).call('GET', `/__test/userdb?userId=${b.userId}`)).data;
    assert.ok(typeof adjust[2] === 'string' && db.logs.some((e) => e.table_ === 'user_vumble_log' && e.recordId === adjust[2]),
      'the replayed change names the points row in the learner\'s log');
    assert.deepEqual(await again.next('scoreAdjustPublic'), [a.userId, 10, 2]);
    assert.deepEqual(await again.next('scoreAdjustPublic'), [b.userId, -5, -1]);
    const infos = [await again.next('userGameInfo'), await again.next('userGameInfo')];
    assert.deepEqual(infos.map((i) => [i.userId, i.score, i.vumble]), [[a.userId, 10, 2], [b.userId, 15, 2]]);
    // It asks for its room again (no guess) and plays on there; a later connection hears nothing twice.
    const room = (await roomsHeld()).find((r) => r.userIds.includes(a.userId)).no;
    again.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    assert.equal(await again.next('roomId'), room);
    await a.next('enterReady');
    third = await player('掉', null, b.user);
    assert.deepEqual(third.events.map(([e]) => e), ['persistentMsgCount']);
  } finally {
    for (const p of [a, b, again, third]) if (p) p.close();
  }
});

test('a duel cut off is told to the installation that played it, not to another installation of the learner', async () => {
  // One learner, two installations (two logins): the first plays, the second waits in a room of its own
  // and reported its user after the first did.
  const email = `two-installations-${Date.now()}@example.com`;
  await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret1', nickName: '双', gameScore: 100, vumble: 20 } });
  const first = await login(s.rest, email, 'secret1');
  const second = await login(s.rest, email, 'secret1');
  const b = await player('对', { gameScore: 20, vumble: 3 });
  const a = await player('双', null, first);
  let other = null;
  let back = null;
  try {
    a.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await a.next('roomId');
    b.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    await a.next('enterReady');
    other = await player('双', null, second);
    other.cmd('CREATE_PRIVATE_ROOM', ['h-core-2']);
    await other.next('enterWait');
    a.cmd('START_GAME');
    b.cmd('START_GAME');
    await a.next('sysCmd');
    await b.next('sysCmd');
    await later(PACE.gameMs);
    // The first installation's connection is cut (not closed on purpose).
    a.socket.io.engine.close();
    assert.equal(await b.next('loser'), a.userId);
    await b.next('userGameInfo');
    await b.next('userGameInfo');
    // The waiting installation hears nothing of a duel it did not play; a command it sends now is
    // answered after whatever the game server sent it before.
    other.cmd('START_GAME');
    assert.match((await other.next('error')).message, /等待对手/);
    const heard = other.events.map(([e]) => e);
    for (const event of ['loser', 'scoreAdjustPublic']) assert.ok(!heard.includes(event), `${event} in ${heard}`);
    assert.ok(!other.events.some(([e, info]) => e === 'userGameInfo' && info.userId === b.userId), 'the opponent\'s statistics');
    // Nor its change: "scoreAdjust" belongs to the installation that played.
    assert.ok(!other.events.some(([e]) => e === 'scoreAdjust'), 'the other installation wrote the change as its own');
    // The installation that played hears its result on its next connection, its changes with it.
    back = await player('双', null, first);
    assert.equal(await back.next('loser'), a.userId);
    assert.deepEqual(changes(await back.next('scoreAdjust')), [-5, -1]);
    assert.deepEqual(await back.next('scoreAdjustPublic'), [a.userId, -5, -1]);
    assert.deepEqual(await back.next('scoreAdjustPublic'), [b.userId, 10, 2]);
    const infos = [await back.next('userGameInfo'), await back.next('userGameInfo')];
    assert.deepEqual(infos.map((i) => i.userId).sort(), [a.userId, b.userId].sort());
    await quiet();
    assert.ok(!other.events.some(([e]) => e === 'scoreAdjust' || e === 'loser'));
  } finally {
    for (const p of [a, b, other, back]) if (p) p.close();
  }
});

test('a room a cut left empty is held for its player and for a friend with the number; one left on purpose closes', async () => {
  const a = await player('候');
  const friend = await player('友');
  let back = null;
  try {
    a.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await a.next('roomId');
    await cut(a);
    assert.deepEqual((await roomsHeld()).filter((r) => r.no === room).map((r) => r.userIds), [[]]);
    friend.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    assert.equal(await friend.next('roomId'), room);
    back = await player('候', null, a.user);
    back.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    assert.equal(await back.next('roomId'), room);
    await friend.next('enterReady');

    // Both go: the friend on purpose, the other by a cut; the hold ends with its time.
    friend.cmd('LEAVE_HALL');
    await back.next('enterWait');
    await cut(back);
    assert.ok((await roomsHeld()).some((r) => r.no === room));
    await later(31 * 1000);
    assert.ok(!(await roomsHeld()).some((r) => r.no === room));
    // A room its last player leaves on purpose closes at once.
    friend.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const other = await friend.next('roomId');
    friend.cmd('LEAVE_HALL');
    friend.cmd('START_GAME');
    assert.match((await friend.next('error')).message, /请先进入房间/);
    assert.ok(!(await roomsHeld()).some((r) => r.no === other));
  } finally {
    for (const p of [a, friend, back]) if (p) p.close();
  }
});

test('answers faster than a word can be shown earn nothing, while a person\'s pace earns its prop', async () => {
  const { a, b } = await duel('快', '慢');
  try {
    // 85 "true" results sent one after the other without reading a word: no prop, no row raised.
    for (let i = 1; i <= 85; i++) a.cmd('GET_NEXT_WORD', [i, 'true', 'x']);
    for (let i = 1; i <= 85; i++) await a.next('wordA');
    await quiet();
    assert.ok(!a.events.some(([e]) => e === 'giveProps'), 'a prop for answers nobody could give');
    a.cmd('USE_PROPS', [0]);
    // Nor does the opponent's stack fill with results faster than its words: a claim finds room left.
    for (let i = 1; i <= 9; i++) b.cmd('GET_NEXT_WORD', [i, 'false', 'x']);
    for (let i = 1; i <= 9; i++) await b.next('wordA');
    a.cmd('GAME_OVER', ['B']);
    await quiet();
    assert.ok(![...a.events, ...b.events].some(([e]) => e === 'propsUsed' || e === 'loser'));
    // At the pace of a person, five right answers earn the prop as ever.
    for (let i = 86; i <= 90; i++) {
      await answer(a, i, 'true');
      await a.next('wordA');
    }
    assert.deepEqual(await a.next('giveProps'), [0, 1]);
  } finally {
    a.close();
    b.close();
  }
});

test('a game ended before any word could fall earns nobody anything; later it does', async () => {
  const figures = async (p) => (await userRowsLogged(p.userId)).length;
  for (const end of [(p) => p.cmd('GAME_OVER', ['A']), (p) => p.cmd('LEAVE_HALL'), (p) => p.close()]) {
    const { a, b } = await duel('得', '送');
    try {
      const logged = [await figures(a), await figures(b)];
      await later(PACE.gameMs - 1000);
      a.events.length = 0;
      end(b);
      assert.equal(await a.next('loser'), b.userId);
      // The result is closed all the same: statistics of both players, with no changes before them.
      const closing = [await a.next('userGameInfo'), await a.next('userGameInfo')];
      assert.deepEqual(closing.map((i) => i.userId).sort(), [a.userId, b.userId].sort());
      await quiet();
      assert.ok(!a.events.some(([e]) => e === 'scoreAdjust' || e === 'scoreAdjustPublic'), 'a win for a game never played');
      assert.deepEqual([await figures(a), await figures(b)], logged, 'no figure moved');
    } finally {
      a.close();
      b.close();
    }
  }
  // The same loss after a word could have fallen is a game lost.
  const { a, b } = await duel('赢', '输');
  try {
    await later(PACE.gameMs);
    b.cmd('GAME_OVER', ['A']);
    assert.deepEqual(changes(await a.next('scoreAdjust')), [10, 2]);
  } finally {
    a.close();
    b.close();
  }
});

test('the test controls let a fake scene play at its own pace', async () => {
  const control = client(s.rest);
  assert.equal((await control.call('PUT', '/__test/duel-pace', { json: { enforced: false } })).data.ok, true);
  let pair = null;
  try {
    pair = await duel('假', '景');
    for (let i = 1; i <= 5; i++) {
      pair.a.cmd('GET_NEXT_WORD', [i, 'true', 'x']);
      await pair.a.next('wordA');
    }
    assert.deepEqual(await pair.a.next('giveProps'), [0, 1]);
    pair.b.cmd('GAME_OVER', ['A']);
    assert.deepEqual(changes(await pair.a.next('scoreAdjust')), [10, 2]);
  } finally {
    assert.equal((await control.call('PUT', '/__test/duel-pace', { json: { enforced: true } })).data.ok, true);
    if (pair) {
      pair.a.close();
      pair.b.close();
    }
  }
});

test('a cut on the installation\'s side only: its new connection takes its seat in the private room, and another installation of the learner does not', async () => {
  const email = `seat-${Date.now()}@example.com`;
  await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret1', nickName: '座' } });
  const mine = await login(s.rest, email, 'secret1');
  const elsewhere = await login(s.rest, email, 'secret1');
  const owner = await player('座', null, mine);
  const friend = await player('朋');
  const opened = [owner, friend];
  try {
    owner.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await owner.next('roomId');
    friend.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    await owner.next('enterReady');
    await friend.next('enterReady');
    friend.events.length = 0;

    // The owner's link breaks on its side: the game server still holds the old connection when the
    // new one (same session) reports the learner. The new one holds the seat at once.
    const ended = endedByServer(owner);
    const back = await player('座', null, mine);
    opened.push(back);
    assert.equal(await ended, 'io server disconnect');
    assert.deepEqual((await roomsHeld()).find((r) => r.no === room).userIds, [owner.userId, friend.userId]);
    // The app asks for its room again: it is answered as a newcomer is (the room's hall and stakes
    // first), and the friend sees nobody leave.
    back.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    assert.equal((await back.next('roomHall')).id, 'h-core-1');
    assert.equal(await back.next('roomId'), room);
    assert.deepEqual(await back.next('enterRoom'), [owner.userId, '座']);
    assert.deepEqual(await back.next('enterRoom'), [friend.userId, '朋']);
    await back.next('enterReady');
    assert.ok(!back.events.some(([e]) => e === 'error'), JSON.stringify(back.events));
    await quiet();
    assert.deepEqual(friend.events.filter(([e]) => ['leaveRoom', 'enterWait'].includes(e)), []);

    // Another installation of the same learner (its own session) is not that seat: it takes nothing,
    // and the room is full for it.
    const second = await player('座', null, elsewhere);
    opened.push(second);
    assert.ok(back.socket.connected);
    second.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    assert.match((await second.next('error')).message, new RegExp(`房间${room}已满`));
    assert.deepEqual((await roomsHeld()).find((r) => r.no === room).userIds, [owner.userId, friend.userId]);

    // The joiner in the same case keeps its place too.
    const friendEnded = endedByServer(friend);
    const friendBack = await player('朋', null, friend.user);
    opened.push(friendBack);
    await friendEnded;
    friendBack.cmd('JOIN_ROOM_BY_ID', ['h-core-2', room]);
    assert.equal(await friendBack.next('roomId'), room);
    await friendBack.next('enterReady');
    // The room plays whole: both presses reach both.
    back.cmd('START_GAME');
    friendBack.cmd('START_GAME');
    assert.equal(await back.next('sysCmd'), 'BEGIN');
    assert.equal(await friendBack.next('sysCmd'), 'BEGIN');
    // Leaving on purpose still leaves.
    back.cmd('LEAVE_HALL');
    assert.equal(await friendBack.next('loser'), owner.userId);
  } finally {
    for (const p of opened) p.close();
  }
});

test('a learner whose new connection took its seat and who then leaves on purpose frees the seat at once', async () => {
  const email = `leave-${Date.now()}@example.com`;
  await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret1', nickName: '走' } });
  const mine = await login(s.rest, email, 'secret1');
  const owner = await player('走', null, mine);
  const friend = await player('留');
  const opened = [owner, friend];
  try {
    owner.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await owner.next('roomId');
    friend.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    await owner.next('enterReady');
    await friend.next('enterReady');
    const ended = endedByServer(owner);
    const back = await player('走', null, mine);
    opened.push(back);
    await ended;
    // Its first command after taking the seat is a leave: the friend waits alone at once, and the
    // learner holds no seat there any more.
    back.cmd('LEAVE_HALL');
    assert.deepEqual(await friend.next('leaveRoom'), [owner.userId, '走']);
    await friend.next('enterWait');
    assert.deepEqual((await roomsHeld()).find((r) => r.no === room).userIds, [friend.userId]);
  } finally {
    for (const p of opened) p.close();
  }
});

test('a result goes to the installation that played it: not to another that reported later, and again to the player whose dead connection heard it', async () => {
  const email = `result-${Date.now()}@example.com`;
  await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret1', nickName: '赢', gameScore: 50, vumble: 10 } });
  const playing = await login(s.rest, email, 'secret1');
  const idle = await login(s.rest, email, 'secret1');
  const w = await player('赢', null, playing);
  const l = await player('输', { gameScore: 20, vumble: 3 });
  const opened = [w, l];
  try {
    w.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await w.next('roomId');
    l.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    await w.next('enterReady');
    // The learner's other installation is connected too, and reported last.
    const other = await player('赢', null, idle);
    opened.push(other);
    w.cmd('START_GAME');
    l.cmd('START_GAME');
    await w.next('sysCmd');
    await l.next('sysCmd');
    await later(PACE.gameMs);
    // The winner's link has broken on its side (the game server does not know yet) as the opponent leaves.
    l.cmd('LEAVE_HALL');
    assert.equal(await l.next('loser'), l.userId);
    await l.next('userGameInfo');
    await l.next('userGameInfo');
    await quiet();
    // Its back on a new connection of the same installation: it hears its result as the room did.
    const back = await player('赢', null, playing);
    opened.push(back);
    const heard = back.events.map(([e]) => e);
    assert.deepEqual(heard.slice(0, heard.indexOf('persistentMsgCount')),
      ['loser', 'scoreAdjust', 'scoreAdjustPublic', 'scoreAdjustPublic', 'userGameInfo', 'userGameInfo']);
    assert.equal(await back.next('loser'), l.userId);
    const adjust = await back.next('scoreAdjust');
    assert.deepEqual(changes(adjust), [10, 2]);
    assert.equal(typeof adjust[2], 'string');
    // Named by its game, as the room heard it: the app applies a game's result once.
    assert.equal(typeof adjust[3], 'string');
    // The other installation played nothing: no change, no result.
    assert.ok(!other.events.some(([e]) => ['scoreAdjust', 'loser', 'scoreAdjustPublic'].includes(e)), JSON.stringify(other.events.map(([e]) => e)));
    // Told once: a later connection of the installation hears nothing again.
    const third = await player('赢', null, playing);
    opened.push(third);
    assert.deepEqual(third.events.map(([e]) => e), ['persistentMsgCount']);
  } finally {
    for (const p of opened) p.close();
  }
});

// A game server that notices a dead connection soon (a ping every half second, Engine.IO's own time to
// answer one), and gives a seat taken over on a report a second to be asked for.
test('a seat taken over on a report goes unless asked for; a result heard by a connection that then timed out is told to the next', async () => {
  const t = await startServer({ extraArgs: ['--ping-interval', '500'], settings: { limits: { duel: { claimSeconds: 1 } } } });
  const opened = [];
  const on = (nick, balance, user) => player(nick, balance, user, t).then((p) => { opened.push(p); return p; });
  const rooms = async () => (await client(t.rest).call('GET', '/__test/duel/rooms')).data.rooms;
  const halfCut = async (p) => assert.equal((await client(t.rest).call('POST', '/__test/socket/half-cut', { json: { userId: p.userId } })).data.cut, 1);
  try {
    await client(t.rest).call('POST', '/__test/clock', { json: { hold: true } });
    // A room of two whose owner is cut on its side and comes back: asked for, the seat stays (the
    // neighbour), not asked for (the learner left the duel page while cut off), it goes and the friend
    // is told.
    for (const asks of [true, false]) {
      const owner = await on('座');
      const friend = await on('朋');
      owner.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
      const room = await owner.next('roomId');
      friend.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
      await friend.next('enterReady');
      friend.events.length = 0;
      const back = await on('座', null, owner.user);
      assert.deepEqual((await rooms()).find((r) => r.no === room).userIds, [owner.userId, friend.userId]);
      if (asks) back.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
      await quiet(2000);
      const left = friend.events.filter(([e]) => e === 'leaveRoom').map(([, p]) => p);
      assert.deepEqual(left, asks ? [] : [[owner.userId, '座']], `asks ${asks}`);
      assert.deepEqual((await rooms()).find((r) => r.no === room).userIds, asks ? [owner.userId, friend.userId] : [friend.userId]);
    }

    // The winner's link breaks on its side only as the opponent leaves: the result goes to the dead
    // connection, which the game server drops when its ping times out. The next connection hears it.
    const w = await on('赢', { vumble: 10 });
    const l = await on('输', { vumble: 3 });
    w.cmd('CREATE_PRIVATE_ROOM', ['h-core-1']);
    const room = await w.next('roomId');
    l.cmd('JOIN_ROOM_BY_ID', ['h-core-1', room]);
    await w.next('enterReady');
    w.cmd('START_GAME');
    l.cmd('START_GAME');
    await w.next('sysCmd');
    await l.next('sysCmd');
    assert.equal((await client(t.rest).call('POST', '/__test/clock', { json: { advanceMs: PACE.gameMs } })).data.ok, true);
    await halfCut(w);
    l.cmd('LEAVE_HALL');
    assert.equal(await l.next('loser'), l.userId);
    // Gone from the room once the game server noticed (Engine.IO's time to answer a ping: 20 s).
    for (let i = 0; i < 120 && (await rooms()).some((r) => r.userIds.includes(w.userId)); i++) await quiet(500);
    assert.ok(!(await rooms()).some((r) => r.userIds.includes(w.userId)));
    const back = await on('赢', null, w.user);
    const adjust = await back.next('scoreAdjust', 5000);
    assert.deepEqual(changes(adjust), [10, 2]);
    assert.equal(await back.next('loser', 5000), l.userId);
    // The neighbour: told once, a later connection hears nothing again.
    const third = await on('赢', null, w.user);
    await quiet(300);
    assert.ok(!third.events.some(([e]) => e === 'scoreAdjust'));
  } finally {
    for (const p of opened) p.close();
    await t.stop();
  }
});
