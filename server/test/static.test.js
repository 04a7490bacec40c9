'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startServer, client, fetch } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

const get = async (p) => {
  const r = await fetch(s.static + p);
  return { status: r.status, type: r.headers.get('content-type'), nosniff: r.headers.get('x-content-type-options'), body: Buffer.from(await r.arrayBuffer()) };
};
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

test('the version file is a list whose first entry names the real hashes of the packages', async () => {
  const v = await get('/app/ver.json');
  assert.equal(v.status, 200);
  assert.equal(v.nosniff, 'nosniff');
  const [first] = JSON.parse(v.body.toString('utf8'));
  assert.equal(typeof first.verCode, 'number');
  assert.equal(typeof first.verName, 'string');
  assert.ok(Array.isArray(first.changes) && first.changes.every((x) => typeof x === 'string'));
  const apk = await get('/app/lexvo.apk');
  const exe = await get('/app/lexvo-windows.exe');
  assert.equal(apk.status, 200);
  assert.ok(apk.body.length > 16 * 1024);
  assert.equal(first.sha256, sha(apk.body));
  assert.equal(first.sha256Windows, sha(exe.body));
});

test('tests can announce a newer version, serve any text, and go back to the default', async () => {
  const admin = client(s.rest);
  await admin.call('PUT', '/__test/version', { json: { verCode: 99, verName: '9.9.0', changes: ['更快', '更稳'] } });
  const [newer] = JSON.parse((await get('/app/ver.json')).body.toString('utf8'));
  assert.deepEqual([newer.verCode, newer.verName, newer.changes], [99, '9.9.0', ['更快', '更稳']]);
  assert.equal(newer.sha256, sha((await get('/app/lexvo.apk')).body));
  await admin.call('PUT', '/__test/version', { json: { text: 'not json at all' } });
  assert.equal((await get('/app/ver.json')).body.toString('utf8'), 'not json at all');
  await admin.call('DELETE', '/__test/version');
  assert.equal(JSON.parse((await get('/app/ver.json')).body.toString('utf8'))[0].verCode, 1);
});

const files = [
  ['/sound/a/apple.mp3', 200, 'audio/mpeg'],
  ['/sound/other/123.mp3', 200, 'audio/mpeg'],
  ['/img/word/apple.png', 200, 'image/png'],
  ['/sound/z/zebra.mp3', 404, null],
  ['/img/word/nothing.png', 404, null],
  ['/img/word/../../settings.json', 404, null],
  ['/sound/%2e%2e/%2e%2e/settings.json', 404, null],
  ['/app/', 404, null],
];
for (const [p, status, type] of files) {
  test(`GET ${p} answers ${status}`, async () => {
    const r = await get(p);
    assert.equal(r.status, status);
    assert.equal(r.nosniff, 'nosniff', 'whatever is served, a found file or the 404, says its type is meant');
    if (type) {
      assert.equal(r.type, type);
      assert.ok(r.body.length > 0);
    }
  });
}

test('served sounds are MP3 and pictures are PNG', async () => {
  const mp3 = (await get('/sound/h/hello.mp3')).body;
  assert.ok(mp3.subarray(0, 3).toString('latin1') === 'ID3' || (mp3[0] === 0xff && (mp3[1] & 0xe0) === 0xe0));
  const png = (await get('/img/word/cat.png')).body;
  assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
});

test('unknown paths of the other ports and refused methods carry nosniff too', async () => {
  for (const [url, method, status] of [[`${s.rest}/nothing.do`, 'GET', 404], [`${s.game}/nothing`, 'GET', 404], [`${s.static}/app/ver.json`, 'POST', 405]]) {
    const r = await fetch(url, { method });
    assert.equal(r.status, status, url);
    assert.equal(r.headers.get('x-content-type-options'), 'nosniff', `${method} ${url}`);
  }
});
