'use strict';
// Request bodies in flight: what they hold is what they have sent, shared fairly among learners and
// addresses; how slowly they may come; and what a client still sending a refused body gets to read.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const net = require('node:net');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

// One request written by hand from `localAddress`: its head announces `length`; the body goes out as
// the test says (send, end). `reply(ms)` is the whole answer (null when none came within ms);
// `closed` how the connection ended: `error` is the code of a failed read or write (a reset).
function open(port, { method = 'POST', path, cookie = null, length, localAddress, type = 'application/json' }) {
  const socket = net.connect({ port, host: '127.0.0.1', localAddress });
  let text = '';
  let error = null;
  let answered = null;
  const answer = new Promise((resolve) => { answered = resolve; });
  const parse = () => {
    const m = /^HTTP\/1\.1 (\d+)[^]*?\r\n\r\n([^]*)$/.exec(text);
    if (!m) return null;
    const head = text.slice(0, text.indexOf('\r\n\r\n'));
    const n = /\r\nContent-Length: (\d+)/i.exec(head);
    if (!n || Buffer.byteLength(m[2], 'latin1') < Number(n[1])) return null;
    return { status: Number(m[1]), head, body: m[2], json: JSON.parse(Buffer.from(m[2], 'latin1').toString('utf8')) };
  };
  socket.on('data', (d) => {
    text += d.toString('latin1');
    const r = parse();
    if (r) answered(r);
  });
  socket.on('error', (e) => { error = e.code || e.message; });
  const closed = new Promise((resolve) => socket.on('close', () => resolve({ error })));
  const connected = new Promise((resolve) => socket.once('connect', resolve));
  connected.then(() => {
    const head = [`${method} ${path} HTTP/1.1`, 'Host: 127.0.0.1', `Content-Type: ${type}`, `Content-Length: ${length}`];
    if (cookie) head.push(`Cookie: ${cookie}`);
    socket.write(`${head.join('\r\n')}\r\n\r\n`);
  });
  return {
    socket,
    closed,
    reply: (ms = 10000) => Promise.race([answer, new Promise((r) => setTimeout(() => r(null), ms))]),
    // Writes n bytes (or a buffer); resolves once the socket took them.
    async send(what) {
      await connected;
      const buf = Buffer.isBuffer(what) ? what : Buffer.alloc(what, 0x20);
      for (let i = 0; i < buf.length && !socket.destroyed; i += 64 * 1024) {
        if (!socket.write(buf.subarray(i, i + 64 * 1024))) await new Promise((r) => { socket.once('drain', r); socket.once('close', r); });
      }
    },
    end: () => socket.end(),
    destroy: () => socket.destroy(),
  };
}

const stamp = new Date().toISOString();
const oper = (userId, remark) => {
  const id = crypto.randomUUID().replace(/-/g, '');
  const record = { id, userId, operType: 'LOGIN', operTime: 1714557600000, remark, createTime: 1714557600000, updateTime: 1714557600000 };
  return { id: crypto.randomUUID().replace(/-/g, ''), userId, version: 0, operate: 'INSERT', table_: 'user_oper', recordId: id, record: JSON.stringify(record), createTime: stamp, updateTime: stamp };
};
// An upload body of about `bytes` bytes whose entries the stand-in stores.
const uploadOf = (userId, bytes) => {
  const list = [];
  for (let left = bytes; left > 0; left -= 40 * 1024) list.push(oper(userId, 'u'.repeat(Math.min(40 * 1024, left))));
  return Buffer.from(JSON.stringify(list));
};
const version = async (c) => (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
const syncPath = (c, v) => `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId}`;
const loginForm = (email, password) => `checkBy=Email&email=${encodeURIComponent(email)}&password=${encodeURIComponent(password)}&clientType=Windows`;

async function newLearner(s, email, password = 'secret-1') {
  const r = await client(s.rest).call('POST', '/__test/users', { json: { email, password } });
  assert.equal(r.data.ok, true, r.text);
  return login(s.rest, email, password);
}

// Waits (on the stand-in's own figures) until the bodies in flight are as the test needs.
async function bodiesUntil(s, what, pred) {
  for (let i = 0; i < 400; i++) {
    const r = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.equal(r && r.ok, true, 'the stand-in tells what bodies hold');
    if (pred(r)) return r;
    await new Promise((res) => setTimeout(res, 25));
  }
  throw new Error(`bodies never ${what}`);
}

// Another learner uploads `bytes` and logs in, from `localAddress` (the test's own address when none).
async function othersGetThrough(s, who, { localAddress, bytes = 2000, password = 'secret-1' } = {}) {
  const upload = await who.call('POST', syncPath(who, await version(who)), { raw: uploadOf(who.userId, bytes), localAddress });
  assert.equal(upload.data && upload.data.success, true, `upload from ${localAddress || 'here'}: ${upload.status} ${upload.text.slice(0, 200)}`);
  const again = await client(s.rest).call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: who.email, password, clientType: 'Windows' }, localAddress });
  assert.equal(again.data && again.data.success, true, `login from ${localAddress || 'here'}: ${again.status} ${again.text.slice(0, 200)}`);
}

test('bodies only announced lock nobody out, with a session or without; past its own share a learner is refused at once', async () => {
  const bodies = {
    perLearnerBytes: 1024 * 1024, perAddressBytes: 2 * 1024 * 1024, totalBytes: 3 * 1024 * 1024, leastBytes: 64 * 1024,
    idleSeconds: 60, graceSeconds: 60, windowSeconds: 60, minBytesPerSecond: 1, refusedBytesPerSender: 128 * 1024, refusedWindowSeconds: 600,
  };
  const s = await startServer({ settings: { ...SETTINGS, limits: { bodies } } });
  const held = [];
  try {
    const port = s.ports.rest;
    const attacker = await newLearner(s, 'announcer@welko.local');
    const quiet = await newLearner(s, 'quiet@welko.local');
    quiet.email = 'quiet@welko.local';
    const v = await version(attacker);
    // Three addresses announce a megabyte each and send nothing: as announced, they would fill the whole.
    for (const localAddress of ['127.0.0.10', '127.0.0.11', '127.0.0.12']) {
      held.push(open(port, { path: syncPath(attacker, v), cookie: attacker.cookie, length: 1024 * 1024, localAddress }));
    }
    // Without a session, logins announcing 60 KB from three more addresses.
    for (let i = 0; i < 30; i++) held.push(open(port, { method: 'PUT', path: '/checkUser.do', length: 60 * 1024, localAddress: `127.0.0.${20 + (i % 3)}`, type: 'application/x-www-form-urlencoded' }));
    const holding = await bodiesUntil(s, 'held by the 33 requests', (r) => r.requests === 33);
    assert.ok(holding.used <= 33 * 64 * 1024, `held ${holding.used} bytes for bodies that sent nothing`);

    // Everybody else, here and at the attackers' addresses, logs in and uploads.
    for (const localAddress of [undefined, '127.0.0.10', '127.0.0.20', '127.0.0.40']) await othersGetThrough(s, quiet, { localAddress });
    // The attacker's own share is its own: 16 waiting bodies of 64 KB, and the 17th is refused at once.
    const more = [];
    for (let i = 0; i < 14; i++) more.push(open(port, { path: syncPath(attacker, v), cookie: attacker.cookie, length: 1024 * 1024, localAddress: '127.0.0.13' }));
    held.push(...more);
    const first = await Promise.race(more.map((r) => r.reply(10000)));
    assert.equal(first && first.status, 429, first && first.head);
    await bodiesUntil(s, 'held by 13 more', (r) => r.requests === 46);
  } finally {
    for (const r of held) r.destroy();
    await s.stop();
  }
});

test('bodies dropped for stalling count against their sender, and nobody else', async () => {
  // An upload's against the learner's uploads read for nothing: past them, its uploads are refused
  // before they are read.
  const s = await startServer({ settings: { ...SETTINGS, limits: { bodies: { leastBytes: 64 * 1024, idleSeconds: 0.3 }, uploads: { refusedBytesPerLearner: 200 * 1024 } } } });
  try {
    const port = s.ports.rest;
    const staller = await newLearner(s, 'staller@welko.local');
    const other = await newLearner(s, 'neighbour@welko.local');
    const v = await version(staller);
    const stalls = await Promise.all([10, 11, 12, 13].map((n) => open(port, { path: syncPath(staller, v), cookie: staller.cookie, length: 100 * 1024, localAddress: `127.0.0.${n}` }).reply()));
    assert.deepEqual(stalls.map((r) => r && r.status), [408, 408, 408, 408]);
    const refused = await staller.call('POST', syncPath(staller, v), { raw: uploadOf(staller.userId, 1000) });
    assert.equal(refused.data && refused.data.code, 'UPLOAD_LIMIT_EXCEEDED', refused.text);
    for (const localAddress of [undefined, '127.0.0.10']) {
      const r = await other.call('POST', syncPath(other, await version(other)), { raw: uploadOf(other.userId, 100 * 1024), localAddress });
      assert.equal(r.data && r.data.success, true, r.text);
    }
  } finally {
    await s.stop();
  }
  // Without a session, against the callers of the address: past their volume, a body of theirs that
  // sends nothing waits no longer than strictIdleSeconds; one that keeps coming goes through.
  const bodies = { leastBytes: 64 * 1024, idleSeconds: 5, strictIdleSeconds: 0.2, refusedBytesPerSender: 128 * 1024, refusedWindowSeconds: 600 };
  const s2 = await startServer({ settings: { ...SETTINGS, limits: { bodies } } });
  try {
    const port = s2.ports.rest;
    const stalled = await Promise.all([0, 1].map(() => open(port, { method: 'PUT', path: '/checkUser.do', length: 1024, localAddress: '127.0.0.20', type: 'application/x-www-form-urlencoded' }).reply()));
    assert.deepEqual(stalled.map((r) => r && r.status), [408, 408]);
    const t0 = Date.now();
    const third = await open(port, { method: 'PUT', path: '/checkUser.do', length: 1024, localAddress: '127.0.0.20', type: 'application/x-www-form-urlencoded' }).reply();
    assert.equal(third && third.status, 408);
    assert.ok(Date.now() - t0 < 4000, `dropped after ${Date.now() - t0} ms: it waited as long as anybody's`);
    for (const localAddress of ['127.0.0.20', '127.0.0.21']) {
      const form = Buffer.from(loginForm(SETTINGS.demoEmail, SETTINGS.demoPassword));
      const r = open(port, { method: 'PUT', path: '/checkUser.do', length: form.length, localAddress, type: 'application/x-www-form-urlencoded' });
      await r.send(form.subarray(0, 10));
      await r.send(form.subarray(10));
      const answer = await r.reply();
      assert.equal(answer && answer.json.success, true, answer && answer.body);
      r.destroy();
    }
  } finally {
    await s2.stop();
  }
});

test('bodies that send take room only from whoever holds more: per learner, per address and in all', async () => {
  const bodies = {
    perLearnerBytes: 1024 * 1024, perAddressBytes: 1536 * 1024, totalBytes: 2048 * 1024, leastBytes: 64 * 1024,
    idleSeconds: 60, graceSeconds: 60, windowSeconds: 60, minBytesPerSecond: 1,
  };
  const s = await startServer({ settings: { ...SETTINGS, limits: { bodies } } });
  const held = [];
  const within = async () => {
    const r = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.ok(r.used <= bodies.totalBytes, `bodies hold ${r.used} bytes`);
    for (const [address, n] of Object.entries(r.byAddress)) assert.ok(n <= bodies.perAddressBytes, `${address} holds ${n} bytes`);
  };
  try {
    const port = s.ports.rest;
    const [a1, a2, q1, q2] = await Promise.all(['hog1', 'hog2', 'fair1', 'fair2'].map((n) => newLearner(s, `${n}@welko.local`)));
    // Two learners at two addresses send most of a megabyte each and stop.
    const hog = async (who, localAddress, sent) => {
      const r = open(port, { path: syncPath(who, await version(who)), cookie: who.cookie, length: 1000 * 1024, localAddress });
      held.push(r);
      await r.send(sent);
      return r;
    };
    const h1 = await hog(a1, '127.0.0.10', 900 * 1024);
    const h2 = await hog(a2, '127.0.0.11', 950 * 1024);
    await bodiesUntil(s, 'holding what the two sent', (r) => r.used >= 1850 * 1024);
    await within();
    // Past its own share a learner is refused, at once.
    const own = open(port, { path: syncPath(a1, await version(a1)), cookie: a1.cookie, length: 200 * 1024, localAddress: '127.0.0.12' });
    held.push(own);
    await own.send(150 * 1024);
    const ownReply = await own.reply();
    assert.equal(ownReply && ownReply.status, 429, ownReply && ownReply.head);
    // A learner holding less takes the room of the address holding the most, in all ...
    const first = await q1.call('POST', syncPath(q1, await version(q1)), { raw: uploadOf(q1.userId, 500 * 1024), localAddress: '127.0.0.12' });
    assert.equal(first.data && first.data.success, true, first.text);
    const evicted = await h2.reply();
    assert.equal(evicted && evicted.status, 503, evicted && evicted.head);
    await within();
    // ... and at its own address, the room of the sender there that holds the most.
    const second = await q2.call('POST', syncPath(q2, await version(q2)), { raw: uploadOf(q2.userId, 700 * 1024), localAddress: '127.0.0.10' });
    assert.equal(second.data && second.data.success, true, second.text);
    const evictedHere = await h1.reply();
    assert.equal(evictedHere && evictedHere.status, 503, evictedHere && evictedHere.head);
    await within();
  } finally {
    for (const r of held) r.destroy();
    await s.stop();
  }
});

// Sends `total` bytes in pieces of `piece` every `everyMs`, pausing `pauseMs` once after `pauseAfter` bytes.
async function paced(r, body, { piece, everyMs, pauseAfter = Infinity, pauseMs = 0 }) {
  let paused = false;
  for (let at = 0; at < body.length && !r.socket.destroyed; at += piece) {
    if (!paused && at >= pauseAfter) {
      paused = true;
      await new Promise((res) => setTimeout(res, pauseMs));
    }
    await r.send(body.subarray(at, at + piece));
    await new Promise((res) => setTimeout(res, everyMs));
  }
}

test('a body must keep the minimum rate over a moving window: just under it is dropped early, a pause within it is not', async () => {
  const bodies = { idleSeconds: 5, graceSeconds: 1, windowSeconds: 2, minBytesPerSecond: 100 * 1024 };
  const s = await startServer({ settings: { ...SETTINGS, limits: { bodies } } });
  try {
    const port = s.ports.rest;
    const c = await newLearner(s, 'slowline@welko.local');
    // At 90 % of the rate: counted over the whole time it would stay for ten times the grace, and
    // this body would be whole after eight seconds.
    const trickle = open(port, { path: syncPath(c, await version(c)), cookie: c.cookie, length: 720 * 1024 });
    const sending = paced(trickle, Buffer.alloc(720 * 1024, 0x20), { piece: 9 * 1024, everyMs: 100 });
    const dropped = await trickle.reply(20000);
    assert.equal(dropped && dropped.status, 408, dropped && dropped.head);
    trickle.destroy();
    await sending;
    // Ten times the rate with a pause of a second: the window still holds far more than the rate asks.
    const body = uploadOf(c.userId, 1000 * 1024);
    const honest = open(port, { path: syncPath(c, await version(c)), cookie: c.cookie, length: body.length });
    await paced(honest, body, { piece: 100 * 1024, everyMs: 100, pauseAfter: 500 * 1024, pauseMs: 1000 });
    const taken = await honest.reply();
    assert.equal(taken && taken.json.success, true, taken && taken.body);
    honest.destroy();
  } finally {
    await s.stop();
  }
});

test('a client still sending a body refused before it was read reads the refusal, and what was read counts against it', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { uploads: { refusedBytesPerLearner: 20 * 1024 * 1024 } } } });
  try {
    const port = s.ports.rest;
    const c = await newLearner(s, 'stale@welko.local');
    const v = await version(c);
    const big = 8 * 1024 * 1024;
    // The answer comes before the body; the client goes on sending it to its end, and nothing resets.
    for (const [name, cookie, code] of [['a stale version', c.cookie, 'DB_VERSION_CONFLICT'], ['no session', null, '401']]) {
      const r = open(port, { path: syncPath(c, v - 1), cookie, length: big });
      const sending = r.send(big);
      const answer = await r.reply();
      assert.equal(answer && answer.json.code, code, `${name}: ${answer && answer.head}`);
      await sending;
      r.end();
      assert.deepEqual(await r.closed, { error: null }, `${name}: the connection was reset`);
    }
    // A client that sends its whole body before it looks at the answer reads it too.
    const stale = await fetch(`${s.rest}${syncPath(c, v - 1)}`, { method: 'POST', headers: { Cookie: c.cookie, 'Content-Type': 'application/json' }, body: Buffer.alloc(big, 0x20) });
    assert.equal((await stale.json()).code, 'DB_VERSION_CONFLICT');
    // 16 MB read for nothing of 20: an upload of 8 MB more no longer fits and is refused unread.
    const r = await c.call('POST', syncPath(c, v), { raw: Buffer.alloc(big, 0x20) });
    assert.equal(r.data && r.data.code, 'UPLOAD_LIMIT_EXCEEDED', r.text.slice(0, 200));
    // Past what it may have read for nothing, a refused body is left unread, and its answer still arrives.
    const unread = open(port, { path: syncPath(c, v - 1), cookie: c.cookie, length: big });
    await unread.send(256 * 1024);
    const answer = await unread.reply();
    assert.equal(answer && answer.json.code, 'DB_VERSION_CONFLICT', answer && answer.head);
    assert.match(answer.head, /\r\nConnection: close/i);
    unread.destroy();
  } finally {
    await s.stop();
  }
});

test('a further connection from an address ends its oldest; other addresses keep theirs', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { perAddress: 4 } } } });
  try {
    const port = s.ports.rest;
    const c = await login(s.rest);
    // Four bodies announced and never sent hold four connections of the address, and one elsewhere.
    const v = await version(c);
    const held = [10, 10, 10, 10, 11].map((n) => open(port, { path: syncPath(c, v), cookie: c.cookie, length: 1024, localAddress: `127.0.0.${n}` }));
    await bodiesUntil(s, 'held by the five', (r) => r.requests === 5);
    // A request from that address gets through, and the oldest connection there is the one that ends.
    const r = await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`, { localAddress: '127.0.0.10' });
    assert.equal(r.data && r.data.success, true, r.text);
    await held[0].closed;
    await bodiesUntil(s, 'held by the four left', (b) => b.requests === 4);
    for (const x of held) x.destroy();
  } finally {
    await s.stop();
  }
});
