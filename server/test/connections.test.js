'use strict';
// The connections of the three ports share the process's descriptors: connections that send nothing
// take no more than their address's share and close soon, a request in flight is ended by nobody
// else's connections, and a learner's game sockets by nobody else's handshakes.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const net = require('node:net');
const { io } = require('socket.io-client');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

// Far beyond anything on a busy machine: a wait this long ends only a wait for what never comes.
const NEVER_MS = 120 * 1000;
const within = (promise, ms, what) => {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
};

// A connection that sends nothing: `open` once connected, `closed` once the stand-in has closed it.
function bare(port, localAddress) {
  const socket = net.connect({ port, host: '127.0.0.1', localAddress });
  socket.on('error', () => {});
  // Read (a 408 may come before the end), so that the end is seen.
  socket.resume();
  const open = new Promise((resolve) => socket.once('connect', resolve));
  const closed = new Promise((resolve) => socket.once('close', resolve));
  let isClosed = false;
  closed.then(() => { isClosed = true; });
  return { socket, open, closed, isClosed: () => isClosed };
}

async function newLearner(s, email, password = 'secret-1') {
  const r = await client(s.rest).call('POST', '/__test/users', { json: { email, password } });
  assert.equal(r.data.ok, true, r.text);
  const c = await login(s.rest, email, password);
  c.email = email;
  return c;
}

// A game socket with a cookie from `localAddress`: whether it connected, and when it was closed.
function gameSocket(s, cookie, localAddress) {
  const socket = io(`${s.game}/all`, { transports: ['websocket'], reconnection: false, forceNew: true, localAddress, ...(cookie ? { extraHeaders: { Cookie: cookie } } : {}) });
  const connected = new Promise((resolve) => {
    socket.once('connect', () => resolve(true));
    socket.once('connect_error', () => resolve(false));
  });
  const closed = new Promise((resolve) => socket.once('disconnect', resolve));
  return { socket, connected, closed };
}

// Everything a learner does at once on the three ports: a login, a static file, a game connection.
async function learnerGetsThrough(s, email, localAddress) {
  const c = client(s.rest);
  const r = await within(c.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password: 'secret-1', clientType: 'Windows' }, localAddress }), NEVER_MS, 'login');
  assert.equal(r.data && r.data.success, true, `login: ${r.status}`);
  const file = await within(client(s.static).call('GET', '/app/ver.json', { localAddress }), NEVER_MS, 'static');
  assert.equal(file.status, 200);
  const g = gameSocket(s, c.cookie, localAddress);
  assert.equal(await within(g.connected, NEVER_MS, 'game'), true);
  g.socket.disconnect();
}

// A synchronisation upload of `count` entries of about `bytes` each, as a learner's client sends it.
function syncBody(c, count, bytes) {
  const entries = Array.from({ length: count }, () => {
    const id = crypto.randomUUID().replace(/-/g, '');
    const t = new Date().toISOString();
    return { id: crypto.randomUUID().replace(/-/g, ''), userId: c.userId, version: 0, operate: 'INSERT', table_: 'user_oper', recordId: id, record: JSON.stringify({ id, userId: c.userId, operType: 'LOGIN', operTime: 1, remark: 'u'.repeat(bytes), createTime: 1, updateTime: 1 }), createTime: t, updateTime: t };
  });
  return Buffer.from(JSON.stringify(entries));
}

// An upload of `body` by learner `c` on a connection of its own from `localAddress`, written piece by
// piece: send(piece, { withHead }) writes the request head before the first piece (in the same write
// when withHead); stored(what) waits for the answer and checks that the upload was stored.
async function rawUpload(s, c, body, localAddress) {
  const v = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  const socket = net.connect({ port: s.ports.rest, host: '127.0.0.1', localAddress });
  let text = '';
  let error = null;
  socket.on('data', (d) => { text += d.toString('latin1'); });
  socket.on('error', (e) => { error = e.code || e.message; });
  const closed = new Promise((resolve) => socket.once('close', resolve));
  await new Promise((resolve) => socket.once('connect', resolve));
  const head = `POST /syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\nCookie: ${c.cookie}\r\nConnection: close\r\n\r\n`;
  let headSent = false;
  return {
    socket,
    body,
    error: () => error,
    send(piece, { withHead = false } = {}) {
      if (!headSent) {
        headSent = true;
        if (withHead) return socket.write(Buffer.concat([Buffer.from(head), piece]));
        socket.write(head);
      }
      return socket.write(piece);
    },
    async stored(what) {
      await within(closed, NEVER_MS, `${what}: the upload was never answered`);
      assert.equal(error, null, `${what}: the upload's connection was reset: ${text.slice(0, 200)}`);
      assert.match(text, /^HTTP\/1\.1 200/, what);
      assert.equal(JSON.parse(text.slice(text.indexOf('\r\n\r\n') + 4)).data, v + 1, what);
    },
  };
}

// The process may open 256 descriptors and cannot raise the limit: 300 connections of one address that
// send nothing would take them all.
test('connections that send nothing take one address\'s share, not the descriptors every learner needs', async () => {
  const s = await startServer({ launcher: ['prlimit', '--nofile=256:256'], settings: { ...SETTINGS, limits: { connections: { headSeconds: 600 } } } });
  const idle = [];
  try {
    await newLearner(s, 'needs-a-descriptor@welko.local');
    for (const port of [s.ports.rest, s.ports.static, s.ports.game]) for (let i = 0; i < 100; i++) idle.push(bare(port, '127.0.0.10'));
    await Promise.all(idle.map((x) => Promise.race([x.open, x.closed])));
    await learnerGetsThrough(s, 'needs-a-descriptor@welko.local', '127.0.0.1');
    await learnerGetsThrough(s, 'needs-a-descriptor@welko.local', '127.0.0.10');
    const { connections } = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.ok(connections.count <= connections.total, JSON.stringify(connections));
  } finally {
    for (const x of idle) x.socket.destroy();
    await s.stop();
  }
});

// The server accepts what waits on each port in turns: a learner's connection can be accepted between
// two bursts of a flood from another address, before its request head is read. Room for the flood is
// made from the flood's own connections; from one address alone the oldest goes, and a request in flight
// is ended only when no connection is idle.
test('at the total, room is made from the address holding most of the idle connections', () => {
  const { EventEmitter } = require('node:events');
  const { ConnectionGuard } = require('../src/limits');
  const fake = (name) => Object.assign(new EventEmitter(), { name, destroyed: false, destroy() { this.destroyed = true; this.emit('close'); } });
  const guard = new ConnectionGuard({ total: 4, capOf: () => 100 });
  const admit = (name, address) => { const x = fake(name); guard.admit(x, address); return x; };
  const ended = (all) => all.filter((x) => x.destroyed).map((x) => x.name);

  const flood = [admit('f1', '10.0.0.1'), admit('f2', '10.0.0.1')];
  const learner = admit('learner', '10.0.0.2');
  flood.push(admit('f3', '10.0.0.1'), admit('f4', '10.0.0.1'), admit('f5', '10.0.0.1'), admit('f6', '10.0.0.1'));
  assert.deepEqual(ended([learner, ...flood]), ['f1', 'f2', 'f3']);
  assert.equal(guard.summary().count, 4);

  // Its request in flight, the learner's connection stays even when nothing else is idle...
  guard.enter(learner, 'request user:7');
  const more = [admit('g1', '10.0.0.3'), admit('g2', '10.0.0.3')];
  assert.deepEqual(ended([learner, ...flood, ...more]), ['f1', 'f2', 'f3', 'f4', 'f5']);
  // ...and with every connection in flight, none of them goes: the newcomer is refused before its
  // request is read.
  guard.enter(flood[5], 'request address:10.0.0.1');
  for (const x of more) guard.enter(x, 'request address:10.0.0.3');
  const late = admit('h1', '10.0.0.4');
  assert.deepEqual(ended([learner, flood[5], ...more, late]), ['h1']);
  assert.equal(guard.summary().count, 4);
  // A game socket, not a request, is what may go for it.
  const sockets = new ConnectionGuard({ total: 2, capOf: () => 100 });
  const [busy, ws] = [fake('busy'), fake('ws')];
  sockets.admit(busy, '10.0.0.6');
  sockets.enter(busy, 'request address:10.0.0.6');
  sockets.admit(ws, '10.0.0.7');
  sockets.enter(ws, 'socket user:9');
  const next = fake('next');
  sockets.admit(next, '10.0.0.8');
  assert.deepEqual(ended([busy, ws, next]), ['ws']);

  // One address alone: its oldest goes, as before.
  const alone = new ConnectionGuard({ total: 2, capOf: () => 100 });
  const three = ['a', 'b', 'c'].map((name) => { const x = fake(name); alone.admit(x, '10.0.0.5'); return x; });
  assert.deepEqual(ended(three), ['a']);
});

// Past a sender's share of requests in flight a request waits, its handler not yet called, and runs
// when one before it is answered, in the order they came; none is ended. At the total, a request that
// waits (it has not begun) is what gives way for a newcomer, answered that the server is busy, the
// newest of whoever has most waiting: a flood that waits never keeps others out.
test('requests past their sender\'s share wait their turn, and at the total the newest waiting one is told the server is busy', () => {
  const { EventEmitter } = require('node:events');
  const { ConnectionGuard } = require('../src/limits');
  const fake = (name) => Object.assign(new EventEmitter(), { name, bytesRead: 0, destroyed: false, destroy() { if (!this.destroyed) { this.destroyed = true; this.emit('close'); } } });
  const guard = new ConnectionGuard({ total: 5, capOf: (key) => (key.startsWith('request ') ? 2 : 100) });
  const ran = [];
  const busy = [];
  const school = [];
  for (let i = 0; i < 5; i++) {
    const x = fake(`s${i}`);
    guard.admit(x, '10.0.0.1');
    guard.request(x, 'request address:10.0.0.1', { complete: true }, () => ran.push(x.name), () => { busy.push(x.name); x.destroy(); });
    school.push(x);
  }
  assert.deepEqual(ran, ['s0', 's1']);
  assert.deepEqual(guard.summary().waiting, { 'request address:10.0.0.1': 3 });
  // One answered: the next in line runs (on the next turn of the loop, not inside the answer).
  guard.enter(school[0], 'idle 10.0.0.1');
  assert.deepEqual(ran, ['s0', 's1']);
  return new Promise((resolve) => setImmediate(resolve)).then(() => {
    assert.deepEqual(ran, ['s0', 's1', 's2']);
    // At the total (5): a newcomer elsewhere; nothing idle but the answered one, which goes first...
    const other = fake('other');
    guard.admit(other, '10.0.0.2');
    assert.equal(school[0].destroyed, true);
    guard.request(other, 'request address:10.0.0.2', { complete: true }, () => ran.push('other'));
    // ...and then the newest waiting request is told the server is busy; nobody in flight is ended.
    const third = fake('third');
    guard.admit(third, '10.0.0.3');
    assert.deepEqual(busy, ['s4']);
    assert.deepEqual(school.map((x) => x.destroyed), [true, false, false, false, true]);
    assert.equal(third.destroyed, false);
    // A waiting request whose connection closes leaves the line; the rest still run in turn.
    guard.enter(school[1], 'idle 10.0.0.1');
    return new Promise((resolve) => setImmediate(resolve));
  }).then(() => {
    assert.deepEqual(ran, ['s0', 's1', 's2', 'other', 's3']);
    assert.deepEqual(guard.summary().waiting, {});
  });
});

// A school behind one address keeps many connections alive between its requests, more than all other
// idle ones together, and one of its learners has just connected; somebody elsewhere opens connection
// after connection and sends nothing. Room comes from those, not from the learner whose request head
// is on its way, nor from the school's connections answered since.
test('connections kept alive by a school do not make its newest connection the one ended for a flood', () => {
  const { EventEmitter } = require('node:events');
  const { ConnectionGuard } = require('../src/limits');
  const fake = (name) => Object.assign(new EventEmitter(), { name, destroyed: false, destroy() { this.destroyed = true; this.emit('close'); } });
  const guard = new ConnectionGuard({ total: 7, capOf: () => 100 });
  const admit = (name, address) => { const x = fake(name); guard.admit(x, address); return x; };
  const ended = (all) => all.filter((x) => x.destroyed).map((x) => x.name);
  const answered = (x) => { guard.enter(x, 'request address:10.0.0.1'); guard.enter(x, 'idle 10.0.0.1'); };

  const kept = ['k1', 'k2', 'k3', 'k4'].map((name) => admit(name, '10.0.0.1'));
  kept.forEach(answered);
  const flood = [admit('f1', '10.0.0.9')];
  const fresh = admit('fresh', '10.0.0.1');
  kept.forEach(answered);
  flood.push(admit('f2', '10.0.0.9'), admit('f3', '10.0.0.9'), admit('f4', '10.0.0.9'));
  assert.deepEqual(ended([...kept, fresh, ...flood]), ['f1', 'f2']);
  assert.equal(guard.summary().count, 7);
});

// Somebody sends one request on each of his connections and keeps them all alive, so none of them is a
// connection that has sent nothing; a learner opens two at once and has sent nothing yet on either. His
// are not taken for the flood: the oldest idle ones go, the flood's. A bare flood's own still go first.
test('connections kept alive by a flood leave a learner\'s new connections alone', () => {
  const { EventEmitter } = require('node:events');
  const { ConnectionGuard } = require('../src/limits');
  const fake = (name) => Object.assign(new EventEmitter(), { name, destroyed: false, destroy() { this.destroyed = true; this.emit('close'); } });
  const guard = new ConnectionGuard({ total: 5, capOf: () => 100 });
  const admit = (name, address) => { const x = fake(name); guard.admit(x, address); return x; };
  const ended = (all) => all.filter((x) => x.destroyed).map((x) => x.name);
  const answered = (x, address) => { guard.enter(x, `request address:${address}`); guard.enter(x, `idle ${address}`); };

  const kept = ['k1', 'k2', 'k3'].map((name) => { const x = admit(name, '10.0.0.9'); answered(x, '10.0.0.9'); return x; });
  const learner = [admit('l1', '10.0.0.2'), admit('l2', '10.0.0.2')];
  const more = admit('k4', '10.0.0.9');
  answered(more, '10.0.0.9');
  kept.push(more, admit('k5', '10.0.0.9'));
  assert.deepEqual(ended([...learner, ...kept]), ['k1', 'k2']);
  assert.equal(guard.summary().count, 5);

  // Its connections sending nothing now, the flood's oldest go even when the learner's are older.
  const bare = [admit('b1', '10.0.0.9'), admit('b2', '10.0.0.9'), admit('b3', '10.0.0.9')];
  assert.deepEqual(ended([...learner, ...kept, ...bare]), ['k1', 'k2', 'k3', 'k4', 'k5']);
  bare.push(admit('b4', '10.0.0.9'));
  assert.deepEqual(ended([...learner, ...kept, ...bare]), ['k1', 'k2', 'k3', 'k4', 'k5', 'b1']);
});

// Somebody holds every connection the stand-in may keep, one that sends nothing from each of many
// addresses, and goes on opening more; two learners of a school behind one address have connected and
// not yet sent their requests (a slow line). Theirs are answered. Beside it, the learner whose request
// is slow to come while a flood from one address arrives is answered too.
test('a flood spread over many addresses ends its own oldest connections, not the newer ones of a school', async () => {
  const s = await startServer({ launcher: ['prlimit', '--nofile=256:256'], settings: { ...SETTINGS, limits: { connections: { headSeconds: 600 } } } });
  const held = [];
  const flood = (n, addressOf) => {
    const xs = Array.from({ length: n }, (_, i) => bare(s.ports.rest, addressOf(i)));
    held.push(...xs);
    return Promise.all(xs.map((x) => Promise.race([x.open, x.closed])));
  };
  // Until the stand-in has taken `n` connections of `address` (asked from an address of its own); those
  // it has ended since count too.
  const taken = async (address, n = 1, among = []) => {
    for (;;) {
      const { keys } = (await client(s.rest).call('GET', '/__test/bodies', { localAddress: '127.0.0.2' })).data.connections;
      if ((keys[`idle ${address}`] || 0) + among.filter((x) => x.isClosed()).length >= n) return;
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  const slowRequest = async (address) => {
    const x = bare(s.ports.rest, address);
    let text = '';
    x.socket.on('data', (d) => { text += d.toString('latin1'); });
    await x.open;
    held.push(x);
    x.send = async () => {
      x.socket.write('GET /getSysDbVersion.do HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
      await within(x.closed, NEVER_MS, 'the request');
      return text.split('\r\n')[0];
    };
    return x;
  };
  try {
    await flood(64, (i) => `127.0.1.${i + 1}`);
    await taken('127.0.1.64');
    const school = [await slowRequest('127.0.0.1'), await slowRequest('127.0.0.1')];
    await taken('127.0.0.1', 2, school);
    await flood(10, (i) => `127.0.1.${65 + i}`);
    await taken('127.0.1.74');
    assert.deepEqual(await Promise.all(school.map((x) => x.send())), ['HTTP/1.1 200 OK', 'HTTP/1.1 200 OK']);
    for (const x of held.splice(0)) x.socket.destroy();

    const learner = await slowRequest('127.0.0.3');
    await taken('127.0.0.3');
    await flood(100, () => '127.0.0.10');
    await taken('127.0.0.10', 100, held.slice(1));
    assert.equal(await learner.send(), 'HTTP/1.1 200 OK');
    const { connections } = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.ok(connections.count <= connections.total, JSON.stringify(connections));
  } finally {
    for (const x of held) x.socket.destroy();
    await s.stop();
  }
});

// Somebody holds every connection the stand-in may keep, each kept alive after one request, and goes on
// opening more, each with its request; a learner elsewhere has connected twice and not yet sent his
// requests. Both are answered.
test('a flood of connections kept alive after a request each does not end a learner\'s new ones', async () => {
  const s = await startServer({ launcher: ['prlimit', '--nofile=256:256'], settings: { ...SETTINGS, limits: { connections: { headSeconds: 600 } } } });
  const held = [];
  // A connection of the flood: one request kept alive, resolved once answered (or ended).
  const keptAlive = (i) => {
    const x = bare(s.ports.rest, `127.0.1.${1 + (i % 32)}`);
    held.push(x);
    x.open.then(() => x.socket.write('GET /getSysDbVersion.do HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'));
    return Promise.race([new Promise((resolve) => x.socket.once('data', resolve)), x.closed]);
  };
  const fresh = async () => {
    const x = bare(s.ports.rest, '127.0.0.3');
    let text = '';
    x.socket.on('data', (d) => { text += d.toString('latin1'); });
    held.push(x);
    await x.open;
    return async () => {
      x.socket.write('GET /getSysDbVersion.do HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
      await within(x.closed, NEVER_MS, 'the request');
      return text.split('\r\n')[0];
    };
  };
  try {
    await Promise.all(Array.from({ length: 64 }, (_, i) => keptAlive(i)));
    const learner = [await fresh(), await fresh()];
    for (;;) {
      const { keys } = (await client(s.rest).call('GET', '/__test/bodies', { localAddress: '127.0.0.2' })).data.connections;
      if ((keys['idle 127.0.0.3'] || 0) + held.slice(64).filter((x) => x.isClosed()).length >= 2) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    await Promise.all(Array.from({ length: 8 }, (_, i) => keptAlive(64 + i)));
    assert.deepEqual(await Promise.all(learner.map((send) => send())), ['HTTP/1.1 200 OK', 'HTTP/1.1 200 OK']);
    const { connections } = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.ok(connections.count <= connections.total, JSON.stringify(connections));
  } finally {
    for (const x of held) x.socket.destroy();
    await s.stop();
  }
});

// Somebody holds requests that announce a body and never send it, or send it a byte at a time, from
// many addresses, and goes on opening more; a school keeps a connection alive between its requests, and
// a learner has just connected. Room comes from the held requests, the most overdue first, not from the
// learners. An upload that has come at a learner's pace and pauses, and a request that arrived whole
// (its answer on the way), keep their connections; with nothing overdue, the oldest idle one goes.
test('requests whose bodies hardly come give their room up before a learner\'s connections', () => {
  const { EventEmitter } = require('node:events');
  const { ConnectionGuard } = require('../src/limits');
  let now = 0;
  const fake = (name) => Object.assign(new EventEmitter(), { name, bytesRead: 0, destroyed: false, destroy() { this.destroyed = true; this.emit('close'); } });
  const guardOf = (total) => new ConnectionGuard({ total, capOf: () => 100, stalledMs: 1000, now: () => now });
  const admit = (guard, name, address) => { const x = fake(name); guard.admit(x, address); return x; };
  const ended = (all) => all.filter((x) => x.destroyed).map((x) => x.name);
  const send = (guard, x, key, complete) => { x.bytesRead += 300; guard.enter(x, key, { complete }); };

  const guard = guardOf(5);
  const held = ['h1', 'h2', 'h3'].map((name, i) => { const x = admit(guard, name, `10.0.1.${i}`); send(guard, x, `request address:10.0.1.${i}`, false); return x; });
  // h1 trickles a byte every 900 ms: as good as nothing.
  held[0].bytesRead += 5;
  now = 4900;
  const kept = admit(guard, 'kept', '10.0.0.4');
  send(guard, kept, 'request user:4', true);
  guard.enter(kept, 'idle 10.0.0.4');
  now = 4950;
  const learner = admit(guard, 'learner', '10.0.0.5');
  now = 5000;
  const flood = admit(guard, 'f1', '10.0.1.9');
  // The learner's own second connection: his address now holds all that sent nothing.
  const second = admit(guard, 'second', '10.0.0.5');
  assert.deepEqual(ended([...held, kept, learner, flood, second]), ['h2', 'h3']);
  const more = admit(guard, 'f2', '10.0.1.10');
  assert.deepEqual(ended([...held, kept, learner, flood, second, more]), ['h1', 'h2', 'h3']);
  assert.equal(guard.summary().count, 5);

  // Nothing idle: the stalled body goes, not the oldest of a school's answers on their way.
  const busy = guardOf(4);
  const school = ['s1', 's2'].map((name) => { const x = admit(busy, name, '10.0.0.1'); send(busy, x, 'request address:10.0.0.1', true); return x; });
  now = 6000;
  const stalled = admit(busy, 'stalled', '10.0.1.1');
  send(busy, stalled, 'request address:10.0.1.1', false);
  const young = admit(busy, 'young', '10.0.1.2');
  send(busy, young, 'request address:10.0.1.2', false);
  now = 7100;
  young.bytesRead += 1; // its body still comes
  admit(busy, 'n1', '10.0.1.3');
  assert.deepEqual(ended([...school, stalled, young]), ['stalled']);

  // A download and an upload that pauses a moment stay; with nothing stalled the oldest idle goes.
  const quiet = guardOf(4);
  const download = admit(quiet, 'download', '10.0.0.2');
  send(quiet, download, 'request user:2', true);
  const upload = admit(quiet, 'upload', '10.0.0.3');
  send(quiet, upload, 'request user:3', false);
  const idle = [admit(quiet, 'i1', '10.0.1.1'), admit(quiet, 'i2', '10.0.1.2')];
  now = 60000;
  upload.bytesRead += 64 * 1024;
  idle.push(admit(quiet, 'i3', '10.0.1.3'));
  now = 60900;
  idle.push(admit(quiet, 'i4', '10.0.1.4'));
  assert.deepEqual(ended([download, upload, ...idle]), ['i1', 'i2']);

  // Looking at two requests a turn: the uploads at a learner's pace come first and are not overdue, so
  // the look goes on to the two after them, and a stalled body goes before the connection waiting for
  // its head; once none is overdue, that one goes, and the uploads stay.
  now = 0;
  const narrow = new ConnectionGuard({ total: 5, capOf: () => 100, stalledMs: 1000, lookAt: 2, now: () => now });
  const inFlight = ['u1', 'u2', 's1', 's2'].map((name, i) => { const x = admit(narrow, name, `10.0.2.${i}`); send(narrow, x, `request address:10.0.2.${i}`, false); return x; });
  now = 10000;
  inFlight[0].bytesRead += 1e6;
  inFlight[1].bytesRead += 1e6;
  const waiting = admit(narrow, 'w', '10.0.2.9');
  admit(narrow, 'n1', '10.0.3.1');
  now = 10001;
  admit(narrow, 'n2', '10.0.3.2');
  assert.deepEqual(ended([...inFlight, waiting]), ['s1', 's2']);
  now = 10002;
  admit(narrow, 'n3', '10.0.3.3');
  assert.deepEqual(ended([...inFlight, waiting]), ['s1', 's2', 'w']);
  assert.equal(narrow.summary().count, 5);
});

// A new connection looks at the requests in flight a few at a time, each going to the end of the list.
// However a flood arranges them (more uploads at a learner's pace than a look holds, or a burst of
// requests whose heads have just come brought to the front by the looks before), a body that hardly
// comes still goes before a school's connection kept alive or a learner's whose head is on its way;
// with no body overdue, those idle ones go and the uploads stay.
test('a stalled body behind many requests in flight that are not overdue goes before a learner\'s idle connection', () => {
  const { EventEmitter } = require('node:events');
  const { ConnectionGuard } = require('../src/limits');
  const cases = [
    { arrangement: 'uploads ahead', uploads: 100, stalled: 128, fresh: 0, ends: 's' },
    { arrangement: 'fresh heads brought to the front', uploads: 0, stalled: 128, fresh: 100, ends: 's' },
    { arrangement: 'nothing overdue', uploads: 100, stalled: 0, fresh: 0, ends: 'kept learner n0 n1 n2 n3' },
  ];
  for (const { arrangement, uploads, stalled, fresh, ends } of cases) {
    let now = 0;
    const guard = new ConnectionGuard({ total: uploads + stalled + fresh + 2, capOf: () => 1000, lookAt: 64, now: () => now });
    const ended = [];
    const fake = (name) => Object.assign(new EventEmitter(), { name, bytesRead: 0, destroyed: false, destroy() { this.destroyed = true; ended.push(name); this.emit('close'); } });
    const request = (name, i) => {
      const x = fake(name);
      guard.admit(x, `10.1.${i >> 8}.${i & 255}`);
      x.bytesRead += 300;
      guard.enter(x, `request address:10.1.${i >> 8}.${i & 255}`, { complete: false });
      return x;
    };
    const up = Array.from({ length: uploads }, (_, i) => request('u', i));
    for (let i = 0; i < stalled; i++) request('s', 1000 + i);
    const kept = fake('kept');
    guard.admit(kept, '10.0.0.4');
    now = 8000;
    guard.enter(kept, 'request user:4', { complete: true });
    guard.enter(kept, 'idle 10.0.0.4');
    now = 9500;
    for (let i = 0; i < fresh; i++) request('f', 2000 + i);
    for (const x of up) x.bytesRead += 1e6;
    now = 9990;
    const learner = fake('learner');
    guard.admit(learner, '10.0.0.5');
    // Looks made before, one per 64 requests in flight: the stalled bodies are now behind the fresh heads
    // (each of these ends one).
    now = 10000;
    for (let k = 0; k < Math.ceil(stalled / 64) && fresh; k++) {
      const x = fake('flood');
      guard.admit(x, `10.2.0.${k}`);
      x.bytesRead += 300;
      guard.enter(x, `request address:10.2.0.${k}`, { complete: false });
    }
    assert.ok(ended.every((name) => name === 's'), `${arrangement}: ${ended}`);
    ended.length = 0;
    for (let k = 0; k < 6; k++) {
      const x = fake(`n${k}`);
      guard.admit(x, `10.3.0.${k}`);
    }
    assert.deepEqual(ended, ends === 's' ? Array(6).fill('s') : ends.split(' '), arrangement);
    assert.ok(up.every((x) => !x.destroyed), `${arrangement}: an upload at a learner's pace was ended`);
    assert.equal(guard.summary().count, guard.total, arrangement);
  }
});

// Against the stand-in itself: every connection it may keep is a request whose body never comes, from
// many addresses, and more come on; a school behind one address goes on with new connections and kept
// alive ones. Every one of its requests is answered.
test('requests holding the total with bodies that never come leave room for a school\'s requests', async () => {
  const s = await startServer({ launcher: ['prlimit', '--nofile=256:256'] });
  const held = [];
  const hold = (i) => {
    const socket = net.connect({ port: s.ports.rest, host: '127.0.0.1', localAddress: `127.0.1.${1 + (i % 32)}` });
    socket.on('error', () => {});
    socket.resume();
    socket.once('connect', () => socket.write('POST /syncUserDb.do?expectedServerDbVersion=0&userId=x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n['));
    held.push(socket);
  };
  const http = require('node:http');
  const keep = new http.Agent({ keepAlive: true, maxSockets: 2 });
  const get = (agent) => new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: s.ports.rest, path: '/getSysDbVersion.do', localAddress: '127.0.0.1', agent }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', (e) => resolve(e.code || e.message));
    req.end();
  });
  try {
    for (let i = 0; i < 64; i++) hold(i);
    for (;;) {
      const { count, total } = (await client(s.rest).call('GET', '/__test/bodies', { localAddress: '127.0.0.2' })).data.connections;
      if (count >= total) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    // A second for their bodies to stop, then the flood goes on beside the school.
    await new Promise((r) => setTimeout(r, 1200));
    let i = 64;
    const ticker = setInterval(() => hold(i++), 20);
    const results = [];
    try {
      for (let round = 0; round < 20; round++) results.push(...(await Promise.all([get(false), get(false), get(keep), get(keep)])));
    } finally {
      clearInterval(ticker);
    }
    assert.deepEqual(results.filter((r) => r !== 200), []);
    const { connections } = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.ok(connections.count <= connections.total, JSON.stringify(connections));
  } finally {
    keep.destroy();
    for (const x of held) x.destroy();
    await s.stop();
  }
});

// A learner's upload has come halfway when the line stops for a while (a train, a lift), while somebody
// opens connection after connection from many addresses at the total, sending nothing or one request
// each kept alive. Ending one of those costs its sender a new connection; ending the upload, all that
// came of it. The flood's own go, and the upload, sent on, is stored: also when its first half came in
// the same read as its head (a client sends the head and the first of the body at once).
test('an upload that pauses on its way keeps its connection beside a flood at the total', async () => {
  const cases = [
    { flood: 'sending nothing', withHead: false },
    { flood: 'kept alive', withHead: false },
    { flood: 'sending nothing', withHead: true },
  ];
  for (const { flood, withHead } of cases) {
    const kind = `${flood}${withHead ? ', first half with the head' : ''}`;
    const s = await startServer({ launcher: ['prlimit', '--nofile=256:256'], settings: { ...SETTINGS, limits: { connections: { headSeconds: 600 } } } });
    const held = [];
    const bodies = async () => (await client(s.rest).call('GET', '/__test/bodies', { localAddress: '127.0.0.2' })).data;
    const open = (address) => {
      const x = bare(s.ports.rest, address);
      held.push(x);
      if (flood === 'sending nothing') return Promise.race([x.open, x.closed]);
      x.open.then(() => x.socket.write('GET /getSysDbVersion.do HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'));
      return Promise.race([new Promise((resolve) => x.socket.once('data', resolve)), x.closed]);
    };
    // `n` connections, one from each of as many addresses, until the stand-in has taken the last (it
    // takes them in turn): the flood's newest, or ended.
    const wave = async (n, net3) => {
      await Promise.all(Array.from({ length: n }, (_, i) => open(`127.0.${net3}.${1 + i}`)));
      const last = held[held.length - 1];
      while (!last.isClosed() && !(await bodies()).connections.keys[`idle 127.0.${net3}.${n}`]) await new Promise((r) => setTimeout(r, 25));
    };
    let upload = null;
    try {
      const c = await newLearner(s, 'on-a-train@welko.local');
      upload = await rawUpload(s, c, syncBody(c, 20, withHead ? 1700 : 20 * 1024), '127.0.0.13');
      const half = upload.body.length >> 1;
      upload.send(upload.body.subarray(0, half), { withHead });
      while ((await bodies()).used < half) await new Promise((r) => setTimeout(r, 25));
      // The flood reaches the total; then, with the upload silent for well over a second, it goes on:
      // every connection it opens now is younger than the upload's silence.
      await wave(80, 1);
      await new Promise((r) => setTimeout(r, 1500));
      await wave(128, 2);
      assert.equal(upload.error(), null, `${kind}: the upload's connection was reset`);
      assert.equal(upload.socket.destroyed, false, `${kind}: the upload's connection was ended`);
      upload.send(upload.body.subarray(half));
      await upload.stored(kind);
      const { connections } = await bodies();
      assert.ok(connections.count <= connections.total, JSON.stringify(connections));
      assert.ok(held.filter((x) => x.isClosed()).length >= held.length - connections.total, kind);
    } finally {
      if (upload) upload.socket.destroy();
      for (const x of held) x.socket.destroy();
      await s.stop();
    }
  }
});

// Where the system lets a process raise its own soft limit to the hard one, the stand-in does, and
// sizes its connections by what it then has.
test('the stand-in raises its soft open-file limit to the hard one at start', async () => {
  const s = await startServer({ launcher: ['prlimit', '--nofile=256:1024'] });
  try {
    const limits = require('node:fs').readFileSync(`/proc/${s.proc.pid}/limits`, 'utf8');
    assert.match(limits, /^Max open files\s+1024\s+1024/m);
    const { connections } = (await client(s.rest).call('GET', '/__test/bodies')).data;
    assert.equal(connections.total, 1024 / 2 - 64);
  } finally {
    await s.stop();
  }
});

test('connections that send nothing close soon, and an address keeps only so many on every port', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { headSeconds: 1, idlePerAddress: 5 } } } });
  const idle = [];
  try {
    // Each port closes a connection that sent nothing within its head's time.
    for (const port of [s.ports.rest, s.ports.static, s.ports.game]) {
      const x = bare(port, '127.0.0.11');
      idle.push(x);
      await within(x.closed, NEVER_MS, `port ${port}: the connection was never closed`);
    }
    // Twelve at once from one address on the game port: five are read, the others held unread until
    // those have sent nothing for a second (then they go), and every one closes within its time; a
    // learner at that address and one elsewhere get through.
    const twelve = [];
    for (let i = 0; i < 12; i++) {
      const x = bare(s.ports.game, '127.0.0.12');
      twelve.push(x);
      idle.push(x);
      await x.open;
    }
    const held = (await client(s.rest).call('GET', '/__test/bodies')).data.connections;
    assert.ok((held.keys['idle 127.0.0.12'] || 0) <= 5, JSON.stringify(held));
    await within(Promise.all(twelve.map((x) => x.closed)), NEVER_MS, 'the connections were closed');
    await newLearner(s, 'behind-the-same-address@welko.local');
    await learnerGetsThrough(s, 'behind-the-same-address@welko.local', '127.0.0.12');
  } finally {
    for (const x of idle) x.socket.destroy();
    await s.stop();
  }
});

// A learner sends a 2 MB upload at 400 KB/s from a school's address; meanwhile somebody there opens
// connection after connection and sends nothing. The upload is taken; those connections go.
test('a request in flight is never ended by other connections from its address', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { idlePerAddress: 10, perAddress: 10, headSeconds: 600 } } } });
  const idle = [];
  try {
    const c = await newLearner(s, 'slow-line@welko.local');
    const upload = await rawUpload(s, c, syncBody(c, 50, 40 * 1024), '127.0.0.13');
    const { body } = upload;
    let sent = 0;
    for (let at = 0; at < body.length && !upload.socket.destroyed; at += 40 * 1024) {
      upload.send(body.subarray(at, at + 40 * 1024));
      sent += 1;
      // Forty connections from the same address while a quarter of the body has gone out.
      if (sent === 10) for (let i = 0; i < 40; i++) idle.push(bare(s.ports.rest, '127.0.0.13'));
      await new Promise((r) => setTimeout(r, 100));
    }
    await upload.stored('a slow line');
    // The connections that sent nothing kept no more than their share.
    assert.ok(idle.filter((x) => !x.isClosed()).length <= 10);
  } finally {
    for (const x of idle) x.socket.destroy();
    await s.stop();
  }
});

// Handshakes without a session flood the game port from a school's address; somebody with a stolen
// cookie opens socket after socket. The learners there, and the learner whose cookie it is, connect.
test('a flood of handshakes costs its sender only; a learner\'s newest socket connects, its oldest ends', async () => {
  const s = await startServer();
  const sockets = [];
  try {
    const [pupil, victim] = [await newLearner(s, 'pupil@welko.local'), await newLearner(s, 'victim@welko.local')];
    // 150 without a session: told to log in and closed, each.
    for (let i = 0; i < 150; i += 50) {
      const batch = Array.from({ length: 50 }, () => gameSocket(s, null, '127.0.0.14'));
      sockets.push(...batch.map((x) => x.socket));
      await Promise.all(batch.map((x) => within(Promise.race([x.closed, x.connected.then((ok) => (ok ? x.closed : null))]), NEVER_MS, 'a socket without a session')));
    }
    const mine = gameSocket(s, pupil.cookie, '127.0.0.14');
    sockets.push(mine.socket);
    assert.equal(await within(mine.connected, NEVER_MS, 'the pupil'), true);
    mine.socket.emit('reportUser', pupil.userId);
    assert.deepEqual(await within(new Promise((r) => mine.socket.once('persistentMsgCount', r)), NEVER_MS, 'counters'), [0, 0]);

    // The thief's eight sockets and forty handshakes more, with the victim's cookie.
    const stolen = [];
    for (let i = 0; i < 48; i++) {
      const x = gameSocket(s, victim.cookie, '127.0.0.15');
      stolen.push(x);
      sockets.push(x.socket);
      assert.equal(await within(x.connected, NEVER_MS, `handshake ${i + 1}`), true, `handshake ${i + 1}`);
    }
    const own = gameSocket(s, victim.cookie, '127.0.0.1');
    sockets.push(own.socket);
    assert.equal(await within(own.connected, NEVER_MS, 'the victim'), true);
    own.socket.emit('reportUser', victim.userId);
    await within(new Promise((r) => own.socket.once('persistentMsgCount', r)), NEVER_MS, 'counters');
    assert.equal(own.socket.connected, true);
    // The oldest of the thief's went as newer ones came; the victim's own is among the newest.
    assert.equal(stolen[0].socket.connected, false);
    const clients = (await client(s.rest).call('GET', '/__test/socket/clients')).data.clients;
    assert.ok(clients.some((x) => x.id === own.socket.id));
  } finally {
    for (const x of sockets) x.disconnect();
    await s.stop();
  }
});

// A request one writes by hand: its head, announcing a body that never comes.
function announced(s, { path, cookie = null, method = 'POST', localAddress, type = 'application/json' }) {
  const x = bare(s.ports.rest, localAddress);
  x.open.then(() => x.socket.write(`${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: ${type}\r\nContent-Length: 1000\r\n${cookie ? `Cookie: ${cookie}\r\n` : ''}\r\n`));
  return x;
}

// The requests a learner has in flight at once are its own share: past it, its own oldest ends, never
// another learner's; without a session the share is the address's.
test('a learner\'s requests in flight are bounded by its own share, and nobody else\'s', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { perLearner: 3, perAddress: 3, headSeconds: 600 } } } });
  const held = [];
  const inFlight = async (pred) => {
    for (;;) {
      const keys = (await client(s.rest).call('GET', '/__test/bodies')).data.connections.keys;
      if (pred(keys)) return keys;
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  try {
    const [mine, other] = [await newLearner(s, 'in-flight@welko.local'), await newLearner(s, 'beside@welko.local')];
    const sync = (c, v) => `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${c.userId}`;
    const v = (await mine.call('GET', `/getUserDbVersion.do?userId=${mine.userId}`)).data.data;
    const w = (await other.call('GET', `/getUserDbVersion.do?userId=${other.userId}`)).data.data;
    const theirs = announced(s, { path: sync(other, w), cookie: other.cookie, localAddress: '127.0.0.16' });
    held.push(theirs);
    const own = [];
    for (let i = 0; i < 3; i++) {
      own.push(announced(s, { path: sync(mine, v), cookie: mine.cookie, localAddress: `127.0.0.${16 + i}` }));
      await inFlight((keys) => keys[`request user:${mine.userId}`] === i + 1);
    }
    held.push(...own);
    // A fourth request of the learner goes through; its oldest waiting one is the one that ends.
    assert.equal((await mine.call('GET', `/getUserDbVersion.do?userId=${mine.userId}`)).data.data, v);
    await within(own[0].closed, NEVER_MS, 'the oldest was never ended');
    assert.deepEqual([own[1].isClosed(), own[2].isClosed(), theirs.isClosed()], [false, false, false]);
    // Without a session: four logins waiting at one address end the oldest of them; a login elsewhere
    // and the learners' requests are untouched.
    const logins = [];
    for (let i = 0; i < 3; i++) {
      logins.push(announced(s, { path: '/checkUser.do', method: 'PUT', localAddress: '127.0.0.20', type: 'application/x-www-form-urlencoded' }));
      await inFlight((keys) => keys['request address:127.0.0.20'] === i + 1);
    }
    logins.push(announced(s, { path: '/checkUser.do', method: 'PUT', localAddress: '127.0.0.20', type: 'application/x-www-form-urlencoded' }));
    held.push(...logins);
    await within(logins[0].closed, NEVER_MS, 'the oldest login was never ended');
    const elsewhere = await client(s.rest).call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: other.email, password: 'secret-1', clientType: 'Windows' }, localAddress: '127.0.0.21' });
    assert.equal(elsewhere.data.success, true);
    assert.deepEqual([own[1].isClosed(), own[2].isClosed(), theirs.isClosed()], [false, false, false]);
  } finally {
    for (const x of held) x.socket.destroy();
    await s.stop();
  }
});

// A request asking to upgrade its connection where no WebSocket is served (the REST and static ports) is
// an ordinary request there: it is answered and its connection ends with it, rather than held unanswered
// for good, a descriptor each.
test('a request asking for a WebSocket on the REST or the static port is answered and its connection closed', async () => {
  const s = await startServer();
  try {
    for (const [name, port, path] of [['REST', s.ports.rest, '/getSysDbVersion.do'], ['static', s.ports.static, '/app/ver.json']]) {
      const socket = net.connect({ port, host: '127.0.0.1' });
      let text = '';
      socket.on('data', (d) => { text += d.toString('latin1'); });
      socket.on('error', () => {});
      const closed = new Promise((resolve) => socket.once('close', resolve));
      await new Promise((resolve) => socket.once('connect', resolve));
      socket.end(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n`);
      await within(closed, NEVER_MS, `${name}: the connection was never closed`);
      assert.match(text, /^HTTP\/1\.1 200 /, name);
    }
    // The game port still takes its WebSockets.
    const c = await newLearner(s, 'upgrades@welko.local');
    const g = gameSocket(s, c.cookie);
    assert.equal(await within(g.connected, NEVER_MS, 'game'), true);
    g.socket.disconnect();
  } finally {
    await s.stop();
  }
});

// A class signs in at once from its school's one address, past the address's share of connections
// and of requests in flight: the connections beyond the first are read as the ones before have sent
// their heads, the logins beyond the share wait for the ones before to be answered, and every one
// succeeds; none is ended while its head is on its way or its password is being checked.
test('a class signing in at once from one address past its share: every login succeeds', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { perAddress: 6, idlePerAddress: 6 } } } });
  try {
    const pupils = [];
    for (let i = 0; i < 40; i++) {
      const email = `pupil-${i}@welko.local`;
      const r = await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1' } });
      assert.equal(r.data.ok, true, r.text);
      pupils.push(email);
    }
    const results = await Promise.allSettled(pupils.map((email) => within(client(s.rest).call('PUT', '/checkUser.do', {
      form: { checkBy: 'Email', email, password: 'secret-1', clientType: 'Windows' }, localAddress: '127.0.0.22',
    }), NEVER_MS, email)));
    const failed = results.map((r, i) => (r.status === 'fulfilled' && r.value.data.success === true ? null : `${pupils[i]}: ${r.reason || r.value.text}`)).filter(Boolean);
    assert.deepEqual(failed, []);
    // Nothing waits any more, nothing is in flight.
    const summary = (await client(s.rest).call('GET', '/__test/bodies')).data.connections;
    assert.deepEqual(summary.waiting, {});
    assert.equal(summary.keys['request address:127.0.0.22'], undefined);
  } finally {
    await s.stop();
  }
});

// A connection of its own from `localAddress` on which requests are written as they are, and what the
// stand-in answers read as it comes: answers() waits for `count` answers (their status lines).
function rawConnection(port, localAddress) {
  const socket = net.connect({ port, host: '127.0.0.1', localAddress });
  let text = '';
  let error = null;
  const waiters = [];
  const statuses = () => [...text.matchAll(/HTTP\/1\.1 (\d{3}) /g)].map((m) => Number(m[1]));
  const wake = () => {
    for (const w of waiters.splice(0)) w();
  };
  socket.on('data', (d) => {
    text += d.toString('latin1');
    wake();
  });
  socket.on('error', (e) => { error = e.code || e.message; });
  const closed = new Promise((resolve) => socket.once('close', resolve));
  closed.then(wake);
  const open = new Promise((resolve) => socket.once('connect', resolve));
  return {
    socket,
    open,
    closed,
    error: () => error,
    text: () => text,
    write: (request) => socket.write(request),
    async answers(count, what) {
      const enough = async () => {
        while (statuses().length < count && !socket.destroyed) await new Promise((resolve) => waiters.push(resolve));
        return statuses();
      };
      return within(enough(), NEVER_MS, what);
    },
  };
}

// A class signs in at once from one address with connections kept alive: a sign-in whose connection is
// held unread past the address's share of idle connections (one kept alive there gives its room up once
// it has been silent a while) has the whole head's time from when it is read: its head came at once and
// is answered, not timed out while it was held. The neighbour: a held connection that never sends its
// head is still closed, in its time from when it is read.
test('a connection held past its address\'s idle share has its head\'s time from when it is read', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { idlePerAddress: 1, headSeconds: 0.5 } } } });
  const open = [];
  try {
    const email = 'held-sign-in@welko.local';
    const made = await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1' } });
    assert.equal(made.data.ok, true, made.text);
    const address = '127.0.0.31';
    // The address's one idle place: a connection kept alive after its answer, silent since.
    const kept = rawConnection(s.ports.rest, address);
    open.push(kept);
    await kept.open;
    kept.write('GET /getSysDbVersion.do HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    assert.deepEqual(await kept.answers(1, 'the version'), [200]);
    // A sign-in on a new connection, its head sent at once; and one more that never sends anything.
    const signIn = rawConnection(s.ports.rest, address);
    open.push(signIn);
    await signIn.open;
    const form = `checkBy=Email&email=${encodeURIComponent(email)}&password=secret-1&clientType=Windows`;
    signIn.write(`PUT /checkUser.do HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${form.length}\r\n\r\n${form}`);
    const silent = rawConnection(s.ports.rest, address);
    open.push(silent);
    await silent.open;
    const summary = (await client(s.rest).call('GET', '/__test/bodies')).data.connections;
    assert.equal(summary.held[address], 2, JSON.stringify(summary));

    assert.deepEqual(await signIn.answers(1, 'the sign-in'), [200], signIn.text().slice(0, 200));
    assert.match(signIn.text(), /"success":true/);
    assert.equal(signIn.error(), null);
    await within(silent.closed, NEVER_MS, 'the silent connection was never closed');
    assert.match(silent.text(), /^HTTP\/1\.1 408/);
    await within(kept.closed, NEVER_MS, 'the kept-alive connection kept its room');
  } finally {
    for (const x of open) x.socket.destroy();
    await s.stop();
  }
});

// Learners behind one address pause between two requests on connections kept alive (the app asks for
// the dictionary's version, then signs in), more of them than the address's share of idle connections.
// A connection kept alive is never ended for room, where its next request may be on the way (its client
// would read a reset): an answer past the share says that its connection closes with it, and one kept
// alive stays while a new connection of the address is held for its place.
test('connections kept alive past an address\'s idle share close with their answers, not as their next request comes', async () => {
  const s = await startServer({ settings: { ...SETTINGS, limits: { connections: { idlePerAddress: 1 } } } });
  const open = [];
  const connect = async () => {
    const x = rawConnection(s.ports.rest, '127.0.0.32');
    open.push(x);
    await x.open;
    return x;
  };
  const email = 'kept-alive@welko.local';
  const form = `checkBy=Email&email=${encodeURIComponent(email)}&password=secret-1&clientType=Windows`;
  const signInHead = `PUT /checkUser.do HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${form.length}\r\n\r\n`;
  const version = 'GET /getSysDbVersion.do HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
  const inFlight = async () => (await client(s.rest).call('GET', '/__test/bodies')).data.connections;
  try {
    const made = await client(s.rest).call('POST', '/__test/users', { json: { email, password: 'secret-1' } });
    assert.equal(made.data.ok, true, made.text);
    // A sign-in whose body comes a moment after its head; meanwhile a second connection asks for the
    // version and keeps the address's one place.
    const late = await connect();
    late.write(signInHead);
    while (!(await inFlight()).keys['request address:127.0.0.32']) await new Promise((resolve) => setTimeout(resolve, 20));
    const kept = await connect();
    kept.write(version);
    assert.deepEqual(await kept.answers(1, 'the version'), [200]);
    assert.match(kept.text(), /^Connection: keep-alive\r$/im);
    late.write(form);
    assert.deepEqual(await late.answers(1, 'the late sign-in'), [200]);
    assert.match(late.text(), /"success":true/);
    assert.match(late.text(), /^Connection: close\r$/im);
    await within(late.closed, NEVER_MS, 'the late sign-in\'s connection was kept');
    // A sign-in on a new connection is held for the place of the one kept alive, which stays silent for
    // longer than a connection that sends nothing may, and then asks again.
    const signIn = await connect();
    signIn.write(signInHead + form);
    const summary = await inFlight();
    assert.equal(summary.held['127.0.0.32'], 1, JSON.stringify(summary));
    await new Promise((resolve) => setTimeout(resolve, 2500));
    kept.write(version);
    assert.deepEqual(await kept.answers(2, 'the second request kept alive'), [200, 200], kept.text().slice(-300));
    assert.equal(kept.error(), null);
    assert.deepEqual(await signIn.answers(1, 'the sign-in'), [200]);
    assert.match(signIn.text(), /"success":true/);
  } finally {
    for (const x of open) x.socket.destroy();
    await s.stop();
  }
});
