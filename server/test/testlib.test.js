'use strict';
// The tests' own HTTP client: what it assumes of a connection must hold on a busy machine too.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { client, fetch } = require('../testlib/standin');

// A server that drops a connection when a second request comes on it, unanswered: what a server does
// whose idle timeout ends the connection just as the client sends on it again, which a test's process
// that reads its replies late meets at every turn.
async function droppingServer() {
  const answered = new WeakSet();
  const server = http.createServer((req, res) => {
    if (answered.has(req.socket)) {
      req.socket.destroy();
      return;
    }
    answered.add(req.socket);
    req.resume();
    req.on('end', () => res.end(JSON.stringify({ ok: true, method: req.method })));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }) };
}

test('the test client sends every request on a connection of its own', async () => {
  const server = await droppingServer();
  try {
    const c = client(server.base);
    const ways = [
      ['a call', (i) => c.call('POST', `/call/${i}`, { json: { i } }).then((r) => r.data)],
      ['a call from another local address', (i) => c.call('PUT', `/from/${i}`, { form: { i }, localAddress: '127.0.0.2' }).then((r) => r.data)],
      ['a fetch', (i) => fetch(`${server.base}/fetch/${i}`, { headers: { Accept: 'application/json' } }).then((r) => r.json())],
    ];
    for (const [name, send] of ways) {
      for (let i = 0; i < 3; i++) assert.equal((await send(i)).ok, true, `${name}, request ${i}`);
    }
  } finally {
    await server.close();
  }
});
