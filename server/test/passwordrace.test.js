'use strict';
// A login whose password check is still running when a new password lands. The check is held at a
// gate (in this process, where the REST back end runs), so the two meet every time rather than when
// the thread pool happens to let them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');

const util = require('../src/util');
const realMatch = util.passwordMatchesAsync;
const gate = { password: null, entered: null, open: null };
// Before the REST back end is loaded: it takes the check from here.
util.passwordMatchesAsync = async (password, salt, hash) => {
  if (password === gate.password && gate.open) {
    gate.entered();
    await gate.open;
  }
  return realMatch(password, salt, hash);
};
const { createRest } = require('../src/rest');
const { Store } = require('../src/store');
const { Faults } = require('../src/faults');
const { buildCatalog } = require('../src/catalog');
const { client, SETTINGS } = require('../testlib/standin');

test('a login checked against a password that changes meanwhile gets no session', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-race-'));
  const store = new Store({ dataDir, catalog: buildCatalog(), settings: SETTINGS });
  store.load();
  const sessions = store.sessions();
  const runtime = { sessionPolicy: 'strict', uploadDir: path.join(dataDir, 'uploads'), ports: { rest: 0, game: 0, static: 0 }, failingDicts: new Map() };
  const game = { emitToUser() {}, disconnectUser() {}, hallOccupancy: () => new Map() };
  const rest = createRest({ store, sessions, runtime, faults: new Faults(), game, controls: { handle() {} }, log: () => {} });
  const server = http.createServer((req, res) => rest.handle(req, res));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const email = 'raced@welko.local';
    const userId = store.createAccount({ email, password: 'old-secret' }).row.id;
    store.save();
    const loginForm = (password) => ({ form: { checkBy: 'Email', email, password, clientType: 'Windows' } });
    const owner = client(base);
    assert.equal((await owner.call('PUT', '/checkUser.do', loginForm('old-secret'))).data.success, true);

    for (const [round, [oldPassword, newPassword]] of [['old-secret', 'new-secret-1'], ['new-secret-1', 'new-secret-2']].entries()) {
      // The thief's check of the old password is held while the owner's new password lands.
      gate.password = oldPassword;
      let release;
      gate.open = new Promise((r) => { release = r; });
      const entered = new Promise((r) => { gate.entered = r; });
      const thief = client(base);
      const thiefLogin = thief.call('PUT', '/checkUser.do', loginForm(oldPassword));
      await entered;
      const v = (await owner.call('GET', `/getUserDbVersion.do?userId=${userId}`)).data.data;
      const row = { ...store.account(userId).row, password: newPassword };
      const t = new Date().toISOString();
      const change = [{ id: crypto.randomUUID().replace(/-/g, ''), userId, version: 0, operate: 'UPDATE', table_: 'user', recordId: userId, record: JSON.stringify(row), createTime: t, updateTime: t }];
      assert.equal((await owner.call('POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${userId}`, { json: change })).data.success, true);
      gate.open = null;
      release();
      const r = await thiefLogin;
      assert.equal(r.data.success, false, `round ${round}: ${r.text}`);
      assert.equal(r.data.code, 'PASSWORD_ERROR');
      assert.equal(thief.cookie, null);
      assert.deepEqual([...sessions.values()].filter((u) => u === userId).length, 1, 'only the owner\'s session lives');
      // The new password logs in.
      assert.equal((await client(base).call('PUT', '/checkUser.do', loginForm(newPassword))).data.success, true);
      sessions.endUser(userId, owner.cookie.split('=')[1]);
    }
  } finally {
    server.close();
    store.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
