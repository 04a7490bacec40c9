'use strict';
// Hostile input against all three ports: malformed request lines, headers, cookies,
// bodies and ids. Nothing a client sends may end the process; after each batch the
// stand-in must still answer a plain request on every port. Loopback only, bounded
// in count (a fixed seed makes a failure repeatable).
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const fs = require('node:fs');
const path = require('node:path');
const pictures = require('../testlib/images');
const { startServer, client, login, fetch } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

// Sends raw bytes, ends the sending side, and answers what came back once the stand-in has closed the
// connection (as it does once it has answered a request whose sender is done, or refused what it could
// not read). The bound only keeps a connection that is never closed from holding the test for good.
function raw(port, bytes) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    let out = '';
    const done = () => { clearTimeout(timer); sock.destroy(); resolve(out); };
    const timer = setTimeout(done, 120 * 1000);
    sock.on('connect', () => sock.end(bytes));
    sock.on('data', (d) => { out += d.toString('latin1'); });
    sock.on('close', done);
    sock.on('error', done);
  });
}

async function stillAnswers() {
  assert.equal(s.proc.exitCode, null, 'the stand-in has exited');
  const r = await client(s.rest).call('GET', '/getSysDbVersion.do');
  assert.equal(r.status, 200);
  assert.equal((await fetch(`${s.static}/app/ver.json`)).status, 200);
  const polling = await fetch(`${s.game}/socket.io/?EIO=4&transport=polling`);
  assert.equal(polling.status, 200);
  await polling.text();
}

function rng(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x / 0x100000000;
  };
}

test('the reported killers: "//%zz", broken cookie encodings, "__proto__" ids', async () => {
  const me = await login(s.rest);
  const cookie = me.cookie;
  for (const port of [s.ports.rest, s.ports.static, s.ports.game]) {
    const reply = await raw(port, 'GET //%zz HTTP/1.1\r\nHost: x\r\n\r\n');
    assert.match(reply, /^HTTP\/1\.1 [1-5]\d\d/, `port ${port}`);
  }
  const badCookie = await fetch(`${s.rest}/getSysDbVersion.do`, { headers: { Cookie: 'JSESSIONID=%E0%A4%A; x=%' } });
  assert.equal(badCookie.status, 200);
  const badSession = await fetch(`${s.rest}/getUserRank.do?userId=x`, { headers: { Cookie: 'JSESSIONID=%zz' } });
  assert.equal(badSession.status, 401);
  for (const id of ['__proto__', 'constructor', 'toString', 'hasOwnProperty']) {
    const headers = { Cookie: cookie };
    const own = await fetch(`${s.rest}/getUserDbVersion.do?userId=${id}`, { headers });
    assert.equal(own.status, 403, id);
    const anonymous = await fetch(`${s.rest}/getUserDbVersion.do?userId=${id}`);
    assert.equal(anonymous.status, 401, id);
    const dict = await fetch(`${s.rest}/res/getDictResById.do?dictId=${id}`, { headers });
    assert.equal((await dict.json()).code, 'DICT_NOT_FOUND', id);
    const vote = await fetch(`${s.rest}/handSentence.do?currWord=x&userId=${me.userId}`, { method: 'PUT', headers: { ...headers, 'Content-Type': 'application/x-www-form-urlencoded' }, body: `id=${id}` });
    assert.equal((await vote.json()).code, 'SENTENCE_NOT_FOUND', id);
    const img = await fetch(`${s.rest}/deleteImage.do?id=${id}&userId=${me.userId}`, { method: 'DELETE', headers });
    assert.equal((await img.json()).code, 'IMAGE_NOT_FOUND', id);
    const pwd = await fetch(`${s.rest}/getPwd.do?email=${id}`);
    assert.equal((await pwd.json()).code, 'EMAIL_NOT_FOUND', id);
    assert.equal((await fetch(`${s.static}/img/word/${id}`)).status, 404);
  }
  await stillAnswers();
});

test('a picture deleted while it is being served ends that reply only', async () => {
  const me = await login(s.rest);
  // A real picture, large enough that its transfer is still running when it is deleted.
  const png = pictures.png(1024, 1024);
  const up = await me.call('POST', `/uploadWordImg.do?userId=${me.userId}`, { form: { wordId: 'w_apple', imgBase64String: png.toString('base64') } });
  assert.equal(up.data.success, true);
  const { id, imageFile } = up.data.data;
  for (let i = 0; i < 5; i++) {
    const sock = net.connect(s.ports.static, '127.0.0.1');
    await new Promise((r) => sock.on('connect', r));
    // The reply has begun (the first is still being sent, held back by the unread socket) before the
    // picture goes.
    const begun = new Promise((r) => sock.once('data', () => { sock.pause(); r(); }));
    sock.write(`GET /img/word/${imageFile} HTTP/1.1\r\nHost: x\r\n\r\n`);
    await begun;
    if (i === 0) assert.equal((await me.call('DELETE', `/deleteImage.do?id=${id}&userId=${me.userId}`)).data.success, true);
    sock.destroy();
  }
  // A file that vanishes between the look-up and the open.
  const dir = path.join(s.dataDir, 'uploads', 'img', 'word');
  fs.mkdirSync(dir, { recursive: true });
  for (let i = 0; i < 20; i++) {
    const f = path.join(dir, `race${i}.png`);
    fs.writeFileSync(f, png.subarray(0, 1024));
    const req = fetch(`${s.static}/img/word/race${i}.png`).then((r) => r.arrayBuffer()).catch(() => null);
    fs.rmSync(f, { force: true });
    await req;
  }
  await stillAnswers();
});

test('random malformed requests on every port leave the stand-in answering', async () => {
  const me = await login(s.rest);
  const next = rng(20261214);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const junk = (n) => Buffer.from(Array.from({ length: n }, () => Math.floor(next() * 256)));
  const paths = ['/socket.io/?EIO=4&transport=websocket', '/socket.io/?EIO=3&transport=polling&sid=__proto__', '/checkUser.do', '/syncUserDb.do', '/getNewDbLogs.do', '/res/getDictResById.do', '/searchWord.do', '/setMsgsAsViewed.do',
    '/uploadWordImg.do', '/sendAdvice.do', '/__test/reset', '/__test/faults', '/app/ver.json', '/img/word/x.png', '/socket.io/', '//%zz', '/%', '/%00', '/..%2f..%2fetc/passwd'];
  const values = ['', '%', '%zz', '__proto__', 'constructor', '-1', '1e309', '99999999999999999999', 'null', '[]', '{}', '%E0%A4%A', 'a'.repeat(5000), '\u00ff\u00fe', me.userId];
  const bodies = ['', '[', '[{}]', '{"a":', 'null', '[null]', '[[[[[[[[]]]]]]]]', JSON.stringify([{ table_: '__proto__', record: '{"__proto__":{"x":1}}' }]),
    JSON.stringify([{ id: 'a', userId: me.userId, version: 0, operate: 'INSERT', table_: 'user', recordId: me.userId, record: '{"id":1}', createTime: 'x', updateTime: 'y' }]),
    'a=%&b=%zz&msgIds=__proto__', '\u0000\u0001'];
  const methods = ['GET', 'PUT', 'POST', 'DELETE', 'PATCH', 'OPTIONS', 'HEAD', 'BREW', 'G\u0000T'];
  const ports = [s.ports.rest, s.ports.rest, s.ports.rest, s.ports.static, s.ports.game];
  for (let round = 0; round < 6; round++) {
    const batch = [];
    for (let i = 0; i < 40; i++) {
      const kind = next();
      let bytes;
      if (kind < 0.15) {
        bytes = junk(1 + Math.floor(next() * 300));
      } else {
        const q = `?userId=${encodeURIComponent(pick(values))}&dictId=${pick(values)}&word=${pick(values)}&expectedServerDbVersion=${pick(values)}&localDbVersion=${pick(values)}`;
        const body = Buffer.from(pick(bodies));
        const headers = [
          'Host: 127.0.0.1',
          `Cookie: ${pick(['JSESSIONID=' + pick(values), me.cookie, '=;;=', '%', 'JSESSIONID'])}`,
          `Content-Type: ${pick(['application/json', 'application/x-www-form-urlencoded', 'text/plain', ''])}`,
        ];
        const framing = next();
        if (framing < 0.5) headers.push(`Content-Length: ${body.length}`);
        else if (framing < 0.6) headers.push(`Content-Length: ${pick(['-1', 'abc', '99999999999', '1', '0'])}`);
        else if (framing < 0.7) headers.push('Transfer-Encoding: chunked');
        if (next() < 0.1) headers.push(`X-Long: ${'h'.repeat(20000)}`);
        if (next() < 0.15) headers.push('Connection: Upgrade', 'Upgrade: websocket', `Sec-WebSocket-Key: ${pick(['dGhlIHNhbXBsZSBub25jZQ==', '', '%'])}`, 'Sec-WebSocket-Version: 13');
        bytes = Buffer.concat([Buffer.from(`${pick(methods)} ${pick(paths)}${q} HTTP/1.${next() < 0.9 ? 1 : 0}\r\n${headers.join('\r\n')}\r\n\r\n`, 'latin1'), body]);
      }
      batch.push(raw(pick(ports), bytes));
    }
    await Promise.all(batch);
    await stillAnswers();
  }
});

test('odd events and payloads on the game namespace leave the stand-in answering', async () => {
  const { io } = require('socket.io-client');
  const socket = io(`${s.game}/all`, { transports: ['websocket'], reconnection: false });
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('connect_error', reject); });
  try {
    const odd = ['__proto__', 'constructor', '', null, 42, { toString: 1 }, ['x'], 'x'.repeat(100000), { __proto__: { a: 1 } }];
    for (const v of odd) {
      socket.emit('reportUser', v);
      socket.emit('heartBeat', v);
      socket.emit('userCmd', v, v);
      socket.emit('no such event', v);
    }
    socket.emit('reportUser', 'constructor', () => {});
    await new Promise((r) => setTimeout(r, 200));
  } finally {
    socket.disconnect();
  }
  await stillAnswers();
});
