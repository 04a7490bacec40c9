'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startServer } = require('../testlib/standin');

test('prints exactly one ready line with the three ports it really listens on', async () => {
  const s = await startServer();
  try {
    assert.match(s.firstLine, /^WELKO_STANDIN_READY \{"rest":\d+,"game":\d+,"static":\d+\}$/);
    const ports = [s.ports.rest, s.ports.game, s.ports.static];
    assert.equal(new Set(ports).size, 3);
    for (const port of ports) {
      assert.ok(port > 0);
      await new Promise((resolve, reject) => {
        const sock = net.connect(port, '127.0.0.1', () => { sock.end(); resolve(); });
        sock.on('error', reject);
      });
    }
    // Nothing else goes to stdout: the fixture reads it line by line.
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(s.stdout(), `${s.firstLine}\n`);
  } finally {
    await s.stop();
  }
});

const shutdowns = [
  ['SIGTERM', (s) => s.proc.kill('SIGTERM')],
  ['SIGINT', (s) => s.proc.kill('SIGINT')],
  ['stdin closed by the parent', (s) => s.proc.stdin.end()],
];
for (const [name, trigger] of shutdowns) {
  test(`exits cleanly on ${name}`, async () => {
    const s = await startServer();
    trigger(s);
    const { code } = await s.exited;
    assert.equal(code, 0);
    await s.stop();
  });
}

test('keeps state across a restart on the same data directory', async () => {
  const { client, login } = require('../testlib/standin');
  const a = await startServer();
  const c = await login(a.rest);
  const before = (await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data;
  a.proc.kill('SIGTERM');
  await a.exited;
  const b = await startServer({ extraArgs: ['--data-dir', a.dataDir] });
  try {
    const c2 = await login(b.rest);
    // The second login adds its own login record, one version on.
    const after = (await c2.call('GET', `/getUserDbVersion.do?userId=${c2.userId}`)).data.data;
    assert.equal(after, before + 1);
    // Sessions live in the store: a learner logged in before the restart still is.
    const kept = client(b.rest);
    kept.cookie = c.cookie;
    assert.equal((await kept.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).data.data, after);
    // Not any cookie, though.
    const forged = client(b.rest);
    forged.cookie = 'JSESSIONID=0123456789abcdef0123456789abcdef';
    assert.equal((await forged.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 401);
  } finally {
    await b.stop();
    require('node:fs').rmSync(a.dataDir, { recursive: true, force: true });
  }
});

test('--session-policy overrides the settings file, also across a reset of the test controls', async () => {
  const s = await startServer({ extraArgs: ['--session-policy', 'strict'], settings: { ...require('../testlib/standin').SETTINGS, sessionPolicy: 'lenient' } });
  try {
    const { client, login } = require('../testlib/standin');
    const c = await login(s.rest);
    const anonymous = client(s.rest);
    assert.equal((await anonymous.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 401);
    assert.equal((await c.call('GET', `/getUserDbVersion.do?userId=${c.userId}`)).status, 200);
    await anonymous.call('POST', '/__test/reset');
    const again = await login(s.rest);
    assert.equal((await anonymous.call('GET', `/getUserDbVersion.do?userId=${again.userId}`)).status, 401);
  } finally {
    await s.stop();
  }
  await assert.rejects(startServer({ extraArgs: ['--session-policy', 'open'] }), /exited early \(2\)/);
});
