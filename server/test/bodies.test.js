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
    connected,
    closed,
    // Whatever came back, as text (a reply without a body too).
    received: () => text,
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

// Sessionless logins from twenty addresses and a learner's uploads from three more announce bodies and
// send nothing. Held at what they announced (or at a floor each), they would fill the budget many times
// over; they hold nothing, and everybody else's uploads of megabytes go through.
test('bodies only announced hold nothing and lock nobody out, with a session or without', async () => {
  const bodies = { perLearnerBytes: 3 * 1024 * 1024, totalBytes: 4 * 1024 * 1024 };
  const s = await startServer({ settings: { ...SETTINGS, limits: { bodies } } });
  const held = [];
  try {
    const port = s.ports.rest;
    const attacker = await newLearner(s, 'announcer@welko.local');
    const quiet = await newLearner(s, 'quiet@welko.local');
    quiet.email = 'quiet@welko.local';
    const v = await version(attacker);
    for (let a = 0; a < 20; a++) {
      for (let i = 0; i < 5; i++) held.push(open(port, { method: 'PUT', path: '/checkUser.do', length: 60000, localAddress: `127.0.0.${20 + a}`, type: 'application/x-www-form-urlencoded' }));
    }
    for (const localAddress of ['127.0.0.10', '127.0.0.11', '127.0.0.12']) {
      for (let i = 0; i < 5; i++) held.push(open(port, { path: syncPath(attacker, v), cookie: attacker.cookie, length: 1024 * 1024, localAddress }));
    }
    await Promise.all(held.map((r) => r.connected));
    await bodiesUntil(s, 'waiting for the 115 bodies', (r) => r.connections.count >= 115);
    const holding = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.equal(holding.used, 0, `bodies that sent nothing hold ${holding.used} bytes`);
    // Everybody else, here and at the attackers' addresses, logs in and uploads two megabytes.
    for (const localAddress of [undefined, '127.0.0.10', '127.0.0.20', '127.0.0.40']) await othersGetThrough(s, quiet, { localAddress, bytes: 2 * 1024 * 1024 });
    // Still waiting, every one of them: nothing was taken from anybody.
    assert.equal((await Promise.all(held.map((r) => r.reply(200)))).filter(Boolean).length, 0);
  } finally {
    for (const r of held) r.destroy();
    await s.stop();
  }
});

test('bodies that send take room only from whoever holds more: per learner and in all', async () => {
  const bodies = { perLearnerBytes: 1024 * 1024, totalBytes: 2048 * 1024 };
  const s = await startServer({ settings: { ...SETTINGS, limits: { bodies } } });
  const held = [];
  const within = async () => {
    const r = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.ok(r.used <= bodies.totalBytes, `bodies hold ${r.used} bytes`);
    for (const [sender, n] of Object.entries(r.bySender)) assert.ok(n <= bodies.perLearnerBytes, `${sender} holds ${n} bytes`);
  };
  try {
    const port = s.ports.rest;
    const [a1, a2, q1, q2] = await Promise.all(['hog1', 'hog2', 'fair1', 'fair2'].map((n) => newLearner(s, `${n}@welko.local`)));
    // Two learners send most of a megabyte each and stop.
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
    // Past its own share a learner is refused, at once, from any address.
    const own = open(port, { path: syncPath(a1, await version(a1)), cookie: a1.cookie, length: 200 * 1024, localAddress: '127.0.0.12' });
    held.push(own);
    await own.send(150 * 1024);
    const ownReply = await own.reply();
    assert.equal(ownReply && ownReply.status, 429, ownReply && ownReply.head);
    // A learner holding less takes the room of the learner holding the most ...
    const first = await q1.call('POST', syncPath(q1, await version(q1)), { raw: uploadOf(q1.userId, 500 * 1024), localAddress: '127.0.0.12' });
    assert.equal(first.data && first.data.success, true, first.text);
    const evicted = await h2.reply();
    assert.equal(evicted && evicted.status, 503, evicted && evicted.head);
    await within();
    // ... only when it needs the room: the next one, from the other hog's own address, fits beside it.
    const second = await q2.call('POST', syncPath(q2, await version(q2)), { raw: uploadOf(q2.userId, 700 * 1024), localAddress: '127.0.0.10' });
    assert.equal(second.data && second.data.success, true, second.text);
    assert.equal((await client(s.rest).call('GET', '/__test/bodies')).data.bySender[a1.userId], 900 * 1024);
    assert.equal(await h1.reply(200), null);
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

// How long a body may take is Node's request time-out (the client's own send time-out by default): a
// learner on a slow line sends well under any rate a server might ask for, and is taken; a body that
// stops is ended with its time.
test('a body has the request time-out to arrive: a slow line is taken, a body that stops is ended', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { requestSeconds: 20, headSeconds: 5 } } } });
  try {
    const port = s.ports.rest;
    const c = await newLearner(s, 'slowline@welko.local');
    const stops = open(port, { path: syncPath(c, await version(c)), cookie: c.cookie, length: 100 * 1024 });
    await stops.send(10 * 1024);
    // 16 KB a second, for two seconds.
    const body = uploadOf(c.userId, 30 * 1024);
    const slow = open(port, { path: syncPath(c, await version(c)), cookie: c.cookie, length: body.length });
    await paced(slow, body, { piece: 1600, everyMs: 100 });
    const taken = await slow.reply();
    assert.equal(taken && taken.json.success, true, taken && taken.body);
    slow.destroy();
    await stops.closed;
    assert.match(stops.received(), /^HTTP\/1\.1 408 /);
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

// A client that asked for its connection to close (as the tests' own fetch does, and HTTP/1.0 clients
// do) and sends its whole body before it reads: the refusal that came before the body waits for it,
// and no reset takes it away. Beside it, a connection kept alive reads its refusal too.
test('a refusal before the body reaches a client that sends it all first, also on a connection it asked to close', async () => {
  const s = await startServer();
  try {
    const c = await newLearner(s, 'sends-then-reads@welko.local');
    const v = await version(c);
    const big = 2 * 1024 * 1024;
    const cases = [
      ['feedback too large', `/sendAdvice.do?userId=${c.userId}`, 'application/x-www-form-urlencoded', 413],
      ['a stale version', syncPath(c, v - 1), 'application/json', 200],
    ];
    for (const [name, path, type, status] of cases) {
      for (const connection of ['close', 'keep-alive']) {
        const socket = net.connect({ port: s.ports.rest, host: '127.0.0.1' });
        let text = '';
        let error = null;
        socket.on('error', (e) => { error = e.code || e.message; });
        const closed = new Promise((resolve) => socket.once('close', resolve));
        await new Promise((resolve) => socket.once('connect', resolve));
        socket.write(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ${c.cookie}\r\nContent-Type: ${type}\r\nContent-Length: ${big}\r\nConnection: ${connection}\r\n\r\n`);
        // The body goes out in pieces, as a line carries it, and only then is the answer read.
        const body = Buffer.alloc(big, 0x78);
        for (let at = 0; at < big && !socket.destroyed; at += 64 * 1024) {
          if (!socket.write(body.subarray(at, at + 64 * 1024))) await new Promise((r) => { socket.once('drain', r); socket.once('close', r); });
          await new Promise((r) => setImmediate(r));
        }
        socket.on('data', (d) => { text += d.toString('latin1'); });
        if (connection === 'keep-alive') {
          while (!text.includes('}') && !socket.destroyed) await new Promise((r) => setTimeout(r, 20));
          socket.end();
        }
        await closed;
        assert.equal(error, null, `${name}, Connection: ${connection}: reset`);
        assert.match(text, new RegExp(`^HTTP/1\\.1 ${status} `), `${name}, Connection: ${connection}: ${text.slice(0, 80)}`);
      }
    }
  } finally {
    await s.stop();
  }
});

// Strangers without a session at many addresses each send most of a login body and stop: each holds less
// than a learner's upload, and together they fill the budget. Their bodies are logins (a few hundred bytes
// when honest); the learner's upload within its own share takes their room, and a learner holding less
// than another is still not made room for at that one's cost.
test('bodies without a session, many and each small, never keep a learner within its share from uploading', async () => {
  const bodies = { perLearnerBytes: 1024 * 1024, totalBytes: 2 * 1024 * 1024 };
  const s = await startServer({ settings: { ...SETTINGS, limits: { bodies } } });
  const held = [];
  try {
    const port = s.ports.rest;
    const c = await newLearner(s, 'beside-strangers@welko.local');
    c.email = 'beside-strangers@welko.local';
    for (let a = 0; a < 40; a++) {
      const r = open(port, { method: 'PUT', path: '/checkUser.do', length: 60000, localAddress: `127.0.1.${10 + a}`, type: 'application/x-www-form-urlencoded' });
      held.push(r);
      await r.send(59999);
    }
    await bodiesUntil(s, 'full of the strangers\' logins', (r) => r.used > bodies.totalBytes - 60000);
    await othersGetThrough(s, c, { bytes: 500 * 1024 });
    const r = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.ok(r.used <= bodies.totalBytes, `bodies hold ${r.used} bytes`);
  } finally {
    for (const r of held) r.destroy();
    await s.stop();
  }
});
