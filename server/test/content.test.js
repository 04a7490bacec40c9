'use strict';
// The word content the detail and picture-search screens use: a learner's own sentence and who may
// delete it, the sentence sounds of the demo words, the picture-search page and an uploaded picture.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, client, login, fetch } = require('../testlib/standin');
const { sentenceDigest } = require('../src/catalog');
const words = require('../seed/words.json');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

test('a learner\'s own sentence can be deleted by that learner only', async () => {
  const admin = client(s.rest);
  const owner = await login(s.rest);
  await admin.call('POST', '/__test/users', { json: { email: 'other@welko.local', password: 'pw-other-1' } });
  const other = await login(s.rest, 'other@welko.local', 'pw-other-1');
  const added = await admin.call('POST', '/__test/sentences', { json: { spell: 'apple', english: 'My <b>apple</b> is red.', chinese: '我的<b>苹果</b>是红的。', authorId: owner.userId } });
  assert.equal(added.status, 200);
  const id = added.data.id;
  const seen = await owner.call('GET', `/searchWord.do?word=apple&userId=${owner.userId}`);
  const mine = seen.data.word.meaningItems.flatMap((m) => m.sentences).find((x) => x.id === id);
  assert.equal(mine.author.id, owner.userId);
  assert.equal(mine.englishDigest, sentenceDigest('My <b>apple</b> is red.'));

  const refused = await other.call('DELETE', `/deleteSentence.do?id=${id}&currWord=apple&userId=${other.userId}`);
  assert.equal(refused.data.success, false);
  const done = await owner.call('DELETE', `/deleteSentence.do?id=${id}&currWord=apple&userId=${owner.userId}`);
  assert.equal(done.data.success, true);
  const again = await owner.call('DELETE', `/deleteSentence.do?id=${id}&currWord=apple&userId=${owner.userId}`);
  assert.equal(again.data.success, false);

  const bad = await admin.call('POST', '/__test/sentences', { json: { spell: 'nonexistent', english: 'x', authorId: owner.userId } });
  assert.equal(bad.status, 400);
});

test('the demo words have sentence sounds and the picture search page lists our pictures', async () => {
  for (const w of ['apple', 'book', 'cat', 'dog', 'good', 'hello', 'time', 'water']) {
    const english = words.find((x) => x.spell === w).sentence.english;
    const r = await fetch(`${s.static}/sound/sentence/${sentenceDigest(english)}.mp3`);
    assert.equal(r.status, 200, w);
    assert.equal(r.headers.get('content-type'), 'audio/mpeg');
  }
  const page = await fetch(`${s.static}/pic/search.html?q=apple`);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-type'), /^text\/html/);
  const html = await page.text();
  assert.match(html, /\/img\/word\//);
  assert.match(html, /data:image\/png;base64,/);
});

test('an uploaded picture is stored and served by the static host', async () => {
  const c = await login(s.rest);
  const png = Buffer.from((await (await fetch(`${s.static}/img/word/cat.png`)).arrayBuffer()));
  const up = await c.call('POST', '/uploadWordImg.do', { form: { wordId: 'w_cat', imgBase64String: png.toString('base64'), userId: c.userId } });
  assert.equal(up.data.success, true);
  const served = await fetch(`${s.static}/img/word/${up.data.data.imageFile}`);
  assert.equal(served.status, 200);
  assert.deepEqual(Buffer.from(await served.arrayBuffer()), png);
  const junk = await c.call('POST', '/uploadWordImg.do', { form: { wordId: 'w_cat', imgBase64String: Buffer.from('<html>').toString('base64'), userId: c.userId } });
  assert.equal(junk.data.success, false);
});
