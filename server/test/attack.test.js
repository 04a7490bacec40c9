'use strict';
// What an attacker's requests cost before anything is known of them: bodies read before the session
// is checked, refusals that cost a full read and parse, pictures padded to their limit, game commands
// sent as fast as a socket takes them, and limits a restart forgot.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const net = require('node:net');
const { io } = require('socket.io-client');
const { startServer, client, login, SETTINGS, fetch } = require('../testlib/standin');
const pictures = require('../testlib/images');

// Far beyond what any reply takes on a busy machine: a wait this long ends only a wait for a reply
// that never comes.
const REPLY_WITHIN = 120 * 1000;

// One request written by hand: the head, then `sent` bytes of a body that announces `length` (the rest
// never comes unless `trickle` sends it a byte at a time). Answers the reply (status, text) and whether
// the connection ended (a reply that says it closes is waited for to close), or null when nothing came
// within `waitMs`.
function rawRequest(port, { method = 'POST', path, cookie = null, length, sent = 0, trickleMs = 0, localAddress, waitMs = REPLY_WITHIN }) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress });
    let text = '';
    let trickle = null;
    const finish = (value) => {
      clearTimeout(timer);
      clearInterval(trickle);
      socket.destroy();
      resolve(value);
    };
    const parse = (closed) => {
      const m = /^HTTP\/1\.1 (\d+)[^]*?\r\n\r\n([^]*)$/.exec(text);
      return m ? { status: Number(m[1]), head: text.slice(0, text.indexOf('\r\n\r\n')), body: m[2], closed } : null;
    };
    const timer = setTimeout(() => finish(parse(false)), waitMs);
    socket.on('data', (d) => {
      text += d.toString('latin1');
      const r = parse(false);
      // A whole JSON body: the reply is there.
      if (r && /\r\nContent-Length: (\d+)/i.test(r.head) && Buffer.byteLength(r.body, 'latin1') >= Number(/\r\nContent-Length: (\d+)/i.exec(r.head)[1])) {
        socket.once('close', () => finish({ ...r, closed: true }));
        if (!/\r\nConnection: close/i.test(r.head)) setTimeout(() => finish(r), 300);
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => finish(parse(true)));
    socket.on('connect', () => {
      const head = [`${method} ${path} HTTP/1.1`, 'Host: 127.0.0.1', 'Content-Type: application/json', `Content-Length: ${length}`];
      if (cookie) head.push(`Cookie: ${cookie}`);
      socket.write(`${head.join('\r\n')}\r\n\r\n`);
      if (sent) socket.write(Buffer.alloc(sent, 0x20));
      if (trickleMs) trickle = setInterval(() => socket.write(' '), trickleMs);
    });
  });
}

async function newLearner(s, email, password = 'secret-1') {
  const r = await client(s.rest).call('POST', '/__test/users', { json: { email, password } });
  assert.equal(r.data.ok, true, r.text);
  return login(s.rest, email, password);
}

const entry = (userId, record, id = crypto.randomUUID().replace(/-/g, '')) => {
  const t = new Date().toISOString();
  return { id, userId, version: 0, operate: 'INSERT', table_: 'user_oper', recordId: record.id, record: JSON.stringify(record), createTime: t, updateTime: t };
};
const oper = (userId, remark) => entry(userId, { id: crypto.randomUUID().replace(/-/g, ''), userId, operType: 'LOGIN', operTime: 1714557600000, remark, createTime: 1714557600000, updateTime: 1714557600000 });
const version = async (c) => (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
const syncPath = (c, v) => `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId}`;

test('a body is not read before its session is known, has its time to arrive, and bodies in flight are bounded per learner', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { requestSeconds: 2, headSeconds: 1 } } } });
  try {
    const c = await login(s.rest);
    const port = s.ports.rest;
    const big = 16 * 1024 * 1024 - 1;
    // Without a session: refused at once, from the head alone, and the connection ends (the body is never read).
    for (const [method, path, status] of [['POST', syncPath(c, 1), 401], ['PUT', '/setMsgsAsViewed.do', 401], ['PUT', '/checkUser.do', 413]]) {
      const r = await rawRequest(port, { method, path, length: big, sent: 64 * 1024 });
      assert.ok(r, `${method} ${path}: no answer before its body`);
      assert.equal(r.status, status, `${method} ${path}: ${r.head}`);
    }
    const mine = `${c.cookie}`;
    // A body that stops, or comes a byte at a time, is ended (408) with the request's time.
    for (const how of [{ sent: 10 * 1024 }, { sent: 1, trickleMs: 100 }]) {
      const r = await rawRequest(port, { path: `/sendAdvice.do?userId=${c.userId}`, cookie: mine, length: 100 * 1024, ...how });
      assert.ok(r, `${JSON.stringify(how)}: still waiting for the body`);
      assert.equal(r.status, 408, r.head);
      assert.equal(r.closed, true);
    }
  } finally {
    await s.stop();
  }
  // Bodies in flight hold what they have sent: past its share, a learner's next body is answered at
  // once, unread; once the held body's connection is gone, its memory is free again. (Fairness among
  // learners: bodies.test.js.)
  const s2 = await startServer({ settings: { ...SETTINGS, limits: { bodies: { perLearnerBytes: 1024 * 1024 } } } });
  try {
    const port = s2.ports.rest;
    const c = await login(s2.rest);
    const mine = c.cookie;
    const v = await version(c);
    const held = rawRequest(port, { path: syncPath(c, v), cookie: mine, length: 1000 * 1024, sent: 900 * 1024, waitMs: 3000 });
    const bodiesHeld = async (pred) => {
      for (let i = 0; i < 200; i++) {
        const r = (await client(s2.rest).call('GET', '/__test/bodies')).data;
        if (pred(r.used)) return r.used;
        await new Promise((res) => setTimeout(res, 25));
      }
      return null;
    };
    assert.ok(await bodiesHeld((used) => used >= 900 * 1024), 'the held body was never read');
    const again = await rawRequest(port, { path: syncPath(c, v), cookie: mine, length: 800 * 1024, sent: 200 * 1024, waitMs: 3000 });
    assert.equal(again && again.status, 429, again && again.head);
    // Once the held body's connection is gone, its memory is free again: the same body, whole, is read.
    assert.equal(await held, null);
    assert.equal(await bodiesHeld((used) => used === 0), 0);
    const whole = await rawRequest(port, { path: syncPath(c, v), cookie: mine, length: 800 * 1024, sent: 800 * 1024, waitMs: 10000 });
    assert.equal(whole && whole.status, 400, whole && whole.head);
    assert.equal((await c.call('POST', syncPath(c, v), { json: [oper(c.userId, 'after')] })).data.success, true);
  } finally {
    await s2.stop();
  }
});

test('the cheap checks of an upload come before its body, and bytes read for nothing count against the learner', async () => {
  const uploads = { maxRecordBytes: 8 * 1024, bytesPerLearner: 64 * 1024, refusedBytesPerLearner: 48 * 1024, windowSeconds: 600 };
  const s = await startServer({ settings: { ...SETTINGS, limits: { uploads } } });
  try {
    const port = s.ports.rest;
    const c = await newLearner(s, 'refused@welko.local');
    const v = await version(c);
    // A version that is not the learner's, or a body larger than the learner may still store, is
    // answered from the request line and head, without waiting for a byte of the body.
    const stale = await rawRequest(port, { path: syncPath(c, v - 1), cookie: c.cookie, length: 8 * 1024 * 1024 });
    assert.equal(stale && JSON.parse(stale.body).code, 'DB_VERSION_CONFLICT', stale && stale.head);
    const tooMuch = await rawRequest(port, { path: syncPath(c, v), cookie: c.cookie, length: 8 * 1024 * 1024 });
    assert.equal(tooMuch && JSON.parse(tooMuch.body).code, 'UPLOAD_LIMIT_EXCEEDED', tooMuch && tooMuch.head);

    // Every kind of refusal read counts: repeated, each ends in a refusal before the body is read.
    const kinds = [
      ['a bad row at the end', (who) => [oper(who.userId, 'x'.repeat(6000)), { ...oper(who.userId, 'y'), table_: 'no_such_table' }], 'UNSUPPORTED_TABLE'],
      ['a body that is no JSON', () => `[${'{'.repeat(7000)}`, 400],
      ['entries stored before, sent again', (who, first) => first, 'SUCCESS'],
    ];
    for (const [i, [name, body, code]] of kinds.entries()) {
      const who = await newLearner(s, `kind${i}@welko.local`);
      const first = [oper(who.userId, 'z'.repeat(6000))];
      if (code === 'SUCCESS') assert.equal((await who.call('POST', syncPath(who, await version(who)), { json: first })).data.success, true);
      const answers = [];
      for (let k = 0; k < 12; k++) {
        const payload = body(who, first);
        const r = await who.call('POST', syncPath(who, await version(who)), typeof payload === 'string' ? { raw: payload } : { json: payload });
        answers.push(r.status === 400 ? 400 : r.data.code);
      }
      assert.equal(answers[0], code, `${name}: ${answers.join()}`);
      assert.equal(answers.at(-1), 'UPLOAD_LIMIT_EXCEEDED', `${name}: ${answers.join()}`);
    }
    // Another learner's volume is its own.
    assert.equal((await c.call('POST', syncPath(c, v), { json: [oper(c.userId, 'mine')] })).data.success, true);
  } finally {
    await s.stop();
  }
});

test('pictures count against a daily volume per learner, and are stored without their padding', async () => {
  const limits = { pictures: { perLearner: 30, windowSeconds: 600, bytesPerLearner: 1280 * 1024, bytesWindowSeconds: 3600 } };
  const s = await startServer({ settings: { ...SETTINGS, limits } });
  try {
    const c = await login(s.rest);
    const upload = (buf) => c.call('POST', '/uploadWordImg.do', { form: { wordId: 'w_apple', imgBase64String: buf.toString('base64'), userId: c.userId } });
    // A JPEG padded with comment segments to about a megabyte is stored as the picture it is.
    const jpg = pictures.SAMPLES.jpg;
    const comment = Buffer.alloc(65537, 0x41);
    comment.writeUInt16BE(0xfffe, 0);
    comment.writeUInt16BE(65535, 2);
    const padded = Buffer.concat([jpg.subarray(0, 2), ...Array(16).fill(comment), jpg.subarray(2)]);
    const r = await upload(padded);
    assert.equal(r.data.success, true, r.text);
    const served = Buffer.from(await (await fetch(`${s.static}/img/word/${r.data.data.imageFile}`)).arrayBuffer());
    assert.ok(served.equals(jpg), `stored ${served.length} bytes of ${padded.length}`);
    // What was sent counts, stored or not: beside that megabyte the volume takes four pictures of about
    // 60 KB; the fifth and the next are refused.
    const codes = [];
    for (let i = 0; i < 6; i++) codes.push((await upload(pictures.png(140, 140))).data.code);
    assert.deepEqual(codes, ['SUCCESS', 'SUCCESS', 'SUCCESS', 'SUCCESS', 'UPLOAD_LIMIT_EXCEEDED', 'UPLOAD_LIMIT_EXCEEDED']);
    assert.equal((await client(s.rest).call('POST', '/__test/clock', { json: { advanceMs: 3601 * 1000 } })).data.ok, true);
    assert.equal((await upload(pictures.png(140, 140))).data.code, 'SUCCESS');
  } finally {
    await s.stop();
  }
});

test('a socket that sends game commands faster than anyone plays is told, then cut; other learners play on', async () => {
  const s = await startServer();
  const sockets = [];
  const connect = async (c) => {
    const socket = io(`${s.game}/all`, { transports: ['websocket'], reconnection: false, extraHeaders: { Cookie: c.cookie } });
    sockets.push(socket);
    socket.closed = new Promise((r) => socket.once('disconnect', (reason) => r(reason)));
    await new Promise((r) => socket.once('connect', r));
    socket.emit('reportUser', c.userId);
    await new Promise((r) => socket.once('persistentMsgCount', r));
    return socket;
  };
  try {
    const flooder = await newLearner(s, 'flood@welko.local');
    const player = await newLearner(s, 'player@welko.local');
    const f = await connect(flooder);
    const p = await connect(player);
    const told = new Promise((r) => f.on('error', (e) => { if (/过于频繁/.test(e && e.message)) r(true); }));
    f.emit('userCmd', { userId: flooder.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
    await new Promise((r) => f.once('roomId', r));
    f.emit('userCmd', { userId: flooder.userId, system: 'russia', cmd: 'START_EXERCISE', args: [] });
    await new Promise((r) => f.once('sysCmd', r));
    let words = 0;
    f.on('wordA', () => { words += 1; });
    for (let i = 1; i <= 3000; i++) f.emit('userCmd', { userId: flooder.userId, system: 'russia', cmd: 'GET_NEXT_WORD', args: [i, 'true', 'x'] });
    const within = (promise, otherwise) => Promise.race([promise, new Promise((r) => setTimeout(() => r(otherwise), REPLY_WITHIN).unref())]);
    assert.equal(await within(told, false), true, 'the flooder was never told');
    assert.equal(await within(f.closed, null), 'io server disconnect');
    assert.ok(words < 500, `${words} words answered to a flood`);
    // The other learner's commands are answered as ever.
    p.emit('userCmd', { userId: player.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
    assert.ok(await within(new Promise((r) => p.once('roomId', () => r(true))), false));
  } finally {
    for (const x of sockets) x.disconnect();
    await s.stop();
  }
});

test('the day\'s counts of the limits survive a killed stand-in', async () => {
  const limits = { uploads: { maxRecordBytes: 8 * 1024, bytesPerLearner: 24 * 1024, windowSeconds: 3600 }, pictures: { perLearner: 2, windowSeconds: 3600 } };
  const s = await startServer({ settings: { ...SETTINGS, limits } });
  let again = null;
  try {
    const c = await newLearner(s, 'restarts@welko.local');
    const r = await c.call('POST', syncPath(c, await version(c)), { json: [oper(c.userId, 'a'.repeat(6000)), oper(c.userId, 'b'.repeat(6000)), oper(c.userId, 'c'.repeat(6000))] });
    assert.equal(r.data.success, true, r.text);
    const picture = () => c.call('POST', '/uploadWordImg.do', { form: { wordId: 'w_apple', imgBase64String: pictures.png(4, 3).toString('base64'), userId: c.userId } });
    assert.equal((await picture()).data.success, true);
    assert.equal((await picture()).data.success, true);
    s.proc.kill('SIGKILL');
    await s.exited;
    again = await startServer({ dataDir: s.dataDir, settings: { ...SETTINGS, limits } });
    c.base = again.rest;
    const c2 = client(again.rest);
    c2.cookie = c.cookie;
    c2.userId = c.userId;
    const more = await c2.call('POST', syncPath(c2, await version(c2)), { json: [oper(c.userId, 'd'.repeat(6000)), oper(c.userId, 'e'.repeat(6000))] });
    assert.equal(more.data.code, 'UPLOAD_LIMIT_EXCEEDED', more.text);
    const third = await c2.call('POST', '/uploadWordImg.do', { form: { wordId: 'w_apple', imgBase64String: pictures.png(4, 3).toString('base64'), userId: c.userId } });
    assert.equal(third.data.code, 'TOO_MANY_REQUESTS', third.text);
  } finally {
    if (again) await again.stop();
    require('node:fs').rmSync(s.dataDir, { recursive: true, force: true });
  }
});
