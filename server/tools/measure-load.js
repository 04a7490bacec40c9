#!/usr/bin/env node
'use strict';
// Two figures of the stand-in under load, for release notes and regressions (not a test):
//  1. the median latency of a small request on each of the three ports while 16 wrong-password
//     logins run in parallel, over and over;
//  2. the time of one unrelated write (another learner's feedback) once a learner holds 100k rows.
// usage: node tools/measure-load.js [login|write] [--settings FILE]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, client, login, SETTINGS } = require('../testlib/standin');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function timed(fn) {
  const t0 = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

async function measureLogin(settings) {
  const s = await startServer({ settings });
  try {
    const probes = {
      rest: () => fetch(`${s.rest}/getSysDbVersion.do`).then((r) => r.text()),
      static: () => fetch(`${s.static}/app/ver.json`).then((r) => r.text()),
      game: () => fetch(`${s.game}/socket.io/?EIO=4&transport=polling`).then((r) => r.text()),
    };
    const idle = {};
    for (const [name, p] of Object.entries(probes)) {
      const xs = [];
      for (let i = 0; i < 20; i++) xs.push(await timed(p));
      idle[name] = median(xs);
    }
    let running = true;
    const attacker = async (i) => {
      const c = client(s.rest);
      while (running) {
        await c.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email: i % 2 ? SETTINGS.demoEmail : `nobody${i}@x.y`, password: `guess-${Math.random()}`, clientType: 'Windows' } });
      }
    };
    const attackers = Array.from({ length: 16 }, (_, i) => attacker(i));
    await new Promise((r) => setTimeout(r, 300));
    const loaded = {};
    for (const [name, p] of Object.entries(probes)) {
      const xs = [];
      for (let i = 0; i < 20; i++) xs.push(await timed(p));
      loaded[name] = median(xs);
    }
    running = false;
    await Promise.all(attackers);
    return { idle, loaded };
  } finally {
    await s.stop();
  }
}

function measureWrite() {
  const { Store } = require('../src/store');
  const { buildCatalog } = require('../src/catalog');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-measure-'));
  const store = new Store({ dataDir, catalog: buildCatalog(), settings: SETTINGS });
  store.load();
  try {
    const demo = store.findAccountByEmail(SETTINGS.demoEmail);
    const other = Object.values(store.state.accounts).find((a) => !a.system && a.row.id !== demo.row.id);
    const write = () => {
      const t0 = process.hrtime.bigint();
      store.state.messages.push({ id: `m${Math.random()}`, fromUserId: other.row.id, toUserId: '15118', content: 'hello', msgType: 'USER_ADVICE', createTime: Date.now(), viewed: false });
      store.save();
      return Number(process.hrtime.bigint() - t0) / 1e6;
    };
    const first = median([write(), write(), write(), write(), write()]);
    for (let chunk = 0; chunk < 10; chunk++) {
      const entries = [];
      for (let i = 0; i < 10000; i++) {
        const n = chunk * 10000 + i;
        entries.push({ operate: 'INSERT', table_: 'user_oper', recordId: `r${n}`, record: { id: `r${n}`, userId: demo.row.id, operType: 'LOGIN', operTime: n, remark: 'x'.repeat(40), createTime: n, updateTime: n } });
      }
      store.appendServerEntries(demo.row.id, entries);
      store.save();
    }
    const after = median([write(), write(), write(), write(), write()]);
    return { first, after100k: after };
  } finally {
    store.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

async function main() {
  const what = process.argv[2] || 'both';
  const i = process.argv.indexOf('--settings');
  const settings = i > 0 ? { ...SETTINGS, ...JSON.parse(fs.readFileSync(process.argv[i + 1], 'utf8')) } : null;
  if (what !== 'write') console.log('login (ms, median):', JSON.stringify(await measureLogin(settings)));
  if (what !== 'login') console.log('write (ms, median):', JSON.stringify(measureWrite()));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
