'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, client, login, fetch } = require('../testlib/standin');

let s;
test.before(async () => { s = await startServer(); });
test.after(() => s.stop());

const sysLogs = async (c, from) => (await c.call('GET', `/getNewSysDbLogs.do?fromVersion=${from}`)).data.data;
const sysVersion = async (c) => (await c.call('GET', '/getSysDbVersion.do')).data.data;

test('the dictionary log from version 0 brings levels, groups under a root, links and books', async () => {
  const c = client(s.rest);
  const v = await sysVersion(c);
  const logs = await sysLogs(c, 0);
  assert.ok(logs.length > 0);
  assert.ok(logs.every((e) => e.version <= v && typeof e.record === 'string' && /^\d{4}-\d\d-\d\dT[\d:.]+$/.test(e.createTime)));
  const byTable = (t) => logs.filter((e) => e.table_ === t).map((e) => JSON.parse(e.record));
  const levels = byTable('level');
  assert.ok(levels.length >= 3 && levels.every((l) => typeof l.minScore === 'number' && typeof l.style === 'string'));
  const groups = byTable('dict_group');
  const root = groups.find((g) => g.name === 'root');
  assert.ok(groups.some((g) => g.parentId === root.id));
  const links = logs.filter((e) => e.table_ === 'group_and_dict_link');
  assert.ok(links.every((e) => { const r = JSON.parse(e.record); return e.recordId === `${r.groupId}-${r.dictId}`; }));
  const dicts = byTable('dict');
  const general = dicts.find((d) => d.id === '0');
  assert.equal(general.name, '通用词典');
  assert.ok(dicts.filter((d) => d.id !== '0').length >= 2);
  assert.ok(dicts.every((d) => d.ownerId === '15118' && typeof d.createTime === 'number'));
  assert.deepEqual(await sysLogs(c, v), []);
});

test('a book resource carries the book, its ordered words, meanings, sentences and pictures', async () => {
  const c = await login(s.rest);
  const r = await c.call('GET', '/res/getDictResById.do?dictId=d-daily');
  assert.equal(r.data.success, true);
  assert.equal(Number(r.headers.get('content-length')), Buffer.byteLength(r.text));
  const res = r.data.data;
  assert.equal(res.dict.id, 'd-daily');
  assert.equal(res.dict.wordCount, res.dictWords.length);
  assert.deepEqual(res.dictWords.map((l) => l.seq), res.dictWords.map((_, i) => i + 1));
  const wordIds = new Set(res.words.map((w) => w.id));
  assert.ok(res.dictWords.every((l) => wordIds.has(l.wordId)));
  for (const w of res.words) {
    assert.ok(w.pronounce && w.britishPronounce && w.americaPronounce, w.spell);
    assert.ok(res.meaningItems.some((m) => m.wordId === w.id && m.dictId === 'd-daily'), w.spell);
    assert.ok(res.meaningItems.some((m) => m.wordId === w.id && m.dictId === '0'), w.spell);
  }
  assert.ok(res.meaningItems.every((m) => typeof m.ciXing === 'string' && m.ciXing.endsWith('.')));
  const meaningIds = new Set(res.meaningItems.map((m) => m.id));
  assert.ok(res.sentences.length >= res.words.length && res.sentences.every((x) => meaningIds.has(x.meaningItemId) && x.english && x.chinese));
  assert.ok(res.images.length > 0 && res.images.every((i) => wordIds.has(i.wordId)));
  for (const k of ['similarWords', 'synonyms', 'verbTenses', 'cigens', 'cigenWordLinks']) assert.ok(Array.isArray(res[k]), k);
  const missing = await c.call('GET', '/res/getDictResById.do?dictId=no-such-book');
  assert.equal(missing.data.success, false);
});

test('the general dictionary holds every word of every book', async () => {
  const c = await login(s.rest);
  const general = (await c.call('GET', '/res/getDictResById.do?dictId=0')).data.data;
  const core = (await c.call('GET', '/res/getDictResById.do?dictId=d-core')).data.data;
  assert.ok(general.words.length >= 300);
  const all = new Set(general.words.map((w) => w.id));
  assert.ok(core.words.every((w) => all.has(w.id)));
});

test('a sentence vote counts once per user and reaches others through the dictionary log', async () => {
  const c = await login(s.rest);
  const v0 = await sysVersion(c);
  const hand = () => c.call('PUT', `/handSentence.do?currWord=apple&userId=${c.userId}`, { form: { id: 's_w_apple' } });
  assert.equal((await hand()).data.success, true);
  const again = await hand();
  assert.equal(again.data.success, false);
  assert.equal(again.data.code, 'ALREADY_VOTED');
  const foot = await c.call('PUT', `/footSentence.do?currWord=apple&userId=${c.userId}`, { form: { id: 's_w_apple' } });
  assert.equal(foot.data.code, 'ALREADY_VOTED');
  const logs = await sysLogs(c, v0);
  assert.equal(logs.length, 1);
  assert.equal(logs[0].table_, 'sentences');
  assert.equal(JSON.parse(logs[0].record).handCount, 1);
  const search = await c.call('GET', `/searchWord.do?word=apple&userId=${c.userId}`);
  const sentence = search.data.sentencesWithUGC.find((x) => x.id === 's_w_apple');
  assert.equal(sentence.handCount, 1);
  assert.equal(sentence.voted, true);
  const del = await c.call('DELETE', `/deleteSentence.do?id=s_w_apple&currWord=apple&userId=${c.userId}`);
  assert.equal(del.data.code, 'NO_PERMISSION');
});

test('search finds a spelling in any case and answers an unknown one with an empty result', async () => {
  const c = await login(s.rest);
  const hit = await c.call('GET', '/searchWord.do?word=%20Apple%20&userId=');
  assert.equal(hit.data.word.spell, 'apple');
  assert.ok(hit.data.word.meaningItems.length > 0);
  assert.ok(hit.data.word.images.length > 0 && hit.data.word.shortDescChineses.length > 0);
  assert.equal(hit.data.isInRawWordDict, false);
  assert.equal(hit.data.soundPath, `${s.static}/sound/a/apple.mp3`);
  assert.equal((await fetch(hit.data.soundPath)).status, 200);
  const miss = await c.call('GET', '/searchWord.do?word=qwertyuiop&userId=');
  assert.deepEqual(miss.data, { word: null, sentencesWithUGC: null, isInMySelectedDicts: null, isInRawWordDict: null, soundPath: null });
});

test('an uploaded picture is served, logged for everyone and deletable by its author only', async () => {
  const c = await login(s.rest);
  const png = require('node:fs').readFileSync(require('node:path').join(__dirname, '..', 'static', 'img', 'word', 'cat.png'));
  const v0 = await sysVersion(c);
  const bad = await c.call('POST', '/uploadWordImg.do', { form: { wordId: 'w_cat', imgBase64String: Buffer.from('not a picture').toString('base64'), userId: c.userId } });
  assert.equal(bad.data.code, 'INVALID_IMAGE');
  const r = await c.call('POST', '/uploadWordImg.do', { form: { wordId: 'w_cat', imgBase64String: png.toString('base64'), userId: c.userId } });
  assert.equal(r.data.success, true);
  const img = r.data.data;
  assert.equal(img.wordId, 'w_cat');
  assert.equal(img.authorId, c.userId);
  const served = await fetch(`${s.static}/img/word/${img.imageFile}`);
  assert.equal(served.status, 200);
  assert.ok(Buffer.from(await served.arrayBuffer()).equals(png));
  assert.deepEqual((await sysLogs(c, v0)).map((e) => [e.table_, e.operate, e.recordId]), [['word_image', 'INSERT', img.id]]);
  const seeded = await c.call('DELETE', `/deleteImage.do?id=img_w_cat&userId=${c.userId}`);
  assert.equal(seeded.data.code, 'NO_PERMISSION');
  assert.equal((await c.call('DELETE', `/deleteImage.do?id=${img.id}&userId=${c.userId}`)).data.success, true);
  assert.equal((await fetch(`${s.static}/img/word/${img.imageFile}`)).status, 404);
});

test('feedback: a sent message gets a reply, counters follow, viewing clears the unread count', async () => {
  const c = await login(s.rest);
  const counts = async () => (await c.call('GET', `/getMsgCounts.do?userId=${c.userId}`)).data.data;
  const before = await counts();
  assert.equal((await c.call('POST', `/sendAdvice.do?userId=${c.userId}`, { form: { content: '  ' } })).data.success, false);
  assert.equal((await c.call('POST', `/sendAdvice.do?userId=${c.userId}`, { form: { content: '希望增加更多词书' } })).data.success, true);
  const after = await counts();
  assert.equal(after.first, before.first + 2);
  assert.equal(after.second, before.second + 1);
  const msgs = (await c.call('GET', `/getLastestMsgsBetweenUserAndSys.do?user=${c.userId}&msgCount=9999`)).data;
  assert.ok(Array.isArray(msgs));
  const mine = msgs.find((m) => m.content === '希望增加更多词书');
  assert.equal(mine.fromUser.id, c.userId);
  assert.equal(msgs.at(-1).fromUser.displayNickName, 'Voxi');
  assert.ok(msgs.every((m) => typeof m.viewed === 'boolean' && m.createTime && m.msgType && m.toUser));
  const two = (await c.call('GET', `/getLastestMsgsBetweenUserAndSys.do?user=${c.userId}&msgCount=2`)).data;
  assert.deepEqual(two.map((m) => m.id), msgs.slice(-2).map((m) => m.id));
  const viewed = await c.call('PUT', '/setMsgsAsViewed.do', { form: { msgIds: msgs.map((m) => m.id), userId: c.userId } });
  assert.equal(viewed.data.success, true);
  assert.deepEqual(await counts(), { first: after.first, second: 0 });
});

test('rank, error reports and the duel hall', async () => {
  const c = await login(s.rest);
  const rank = (await c.call('GET', `/getUserRank.do?userId=${c.userId}`)).data;
  assert.equal(rank.success, true);
  assert.ok(Number.isInteger(rank.data) && rank.data >= 1);
  const report = await c.call('POST', '/saveErrorReport.do', { form: { word: 'apple', content: '音标有误' } });
  assert.equal(report.data.success, true);
  assert.equal(typeof report.data.data, 'string');
  const hall = (await c.call('GET', '/getGameHallData.do')).data;
  assert.ok(hall.hallGroups.length > 0 && Array.isArray(hall.halls) && Array.isArray(hall.topUserGames));
  const names = new Set(hall.halls.map((h) => h.name));
  for (const g of hall.hallGroups) {
    for (const h of g.gameHalls) {
      assert.ok(names.has(h.hallName));
      assert.ok(h.dictGroup.name && h.dictGroup.dicts.length > 0);
    }
  }
  const scores = hall.topUserGames.map((u) => u.score);
  assert.deepEqual(scores, [...scores].sort((a, b) => b - a));
});

test('a learner\'s private word book goes to its owner only', async () => {
  await client(s.rest).call('POST', '/__test/users', { json: { email: 'owner@welko.local', password: 'pw-owner' } });
  const owner = await login(s.rest, 'owner@welko.local', 'pw-owner');
  const logs = (await owner.call('GET', `/getNewDbLogs.do?localDbVersion=0&userId=${owner.userId}`)).data.data;
  const raw = JSON.parse(logs.find((e) => e.table_ === 'dict').record);
  const mine = await owner.call('GET', `/res/getDictResById.do?dictId=${raw.id}`);
  assert.equal(mine.data.success, true);
  assert.equal(mine.data.data.dict.id, raw.id);
  const other = await login(s.rest);
  const theirs = await other.call('GET', `/res/getDictResById.do?dictId=${raw.id}`);
  assert.equal(theirs.status, 403);
  assert.equal(theirs.data.success, false);
  assert.ok(!theirs.text.includes(raw.id));
  assert.equal((await client(s.rest).call('GET', `/res/getDictResById.do?dictId=${raw.id}`)).status, 401);
  // Books of the shared catalogue stay open to every learner.
  assert.equal((await other.call('GET', '/res/getDictResById.do?dictId=d-core')).data.success, true);
});

test('a learner cannot shadow or take over another learner\'s book by its id', async () => {
  await client(s.rest).call('POST', '/__test/users', { json: { email: 'victim2@welko.local', password: 'pw-victim' } });
  const victim = await login(s.rest, 'victim2@welko.local', 'pw-victim');
  const vlogs = (await victim.call('GET', `/getNewDbLogs.do?localDbVersion=0&userId=${victim.userId}`)).data.data;
  const raw = JSON.parse(vlogs.find((e) => e.table_ === 'dict').record);
  await client(s.rest).call('POST', '/__test/users', { json: { email: 'mallory@welko.local', password: 'pw-mallory' } });
  const m = await login(s.rest, 'mallory@welko.local', 'pw-mallory');
  const v = (await m.call('GET', `/getUserDbVersion.do?userId=${m.userId}`)).data.data;
  const t = new Date(Date.UTC(2024, 4, 1)).toISOString();
  const e = (table, recordId, record) => ({ id: `${table}-${recordId}`, userId: m.userId, version: 0, operate: 'INSERT', table_: table, recordId, record: JSON.stringify(record), createTime: t, updateTime: t });
  const fake = { id: raw.id, isReady: true, isShared: true, name: '假的', wordCount: 1, ownerId: m.userId, visible: true, createTime: 1, updateTime: 1 };
  const r = await m.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${m.userId}`, { json: [
    e('dict', raw.id, fake),
    e('dict_word', `${raw.id}-w_apple`, { dictId: raw.id, wordId: 'w_apple', seq: 1, createTime: 1, updateTime: 1 }),
  ] });
  assert.equal(r.data.success, true);
  const mine = await victim.call('GET', `/res/getDictResById.do?dictId=${raw.id}`);
  assert.equal(mine.data.data.dict.name, '生词本');
  assert.deepEqual(mine.data.data.dictWords, []);
  assert.equal((await m.call('GET', `/res/getDictResById.do?dictId=${raw.id}`)).status, 403);
  const search = await victim.call('GET', `/searchWord.do?word=apple&userId=${victim.userId}`);
  assert.equal(search.data.isInRawWordDict, false);
});
