#!/usr/bin/env node
'use strict';
// Measures what one hostile learner costs everybody else: a quiet learner's latency (median, p90)
// and the stand-in's memory (RSS) while one attack runs. Bounded and loopback only: it starts its
// own stand-in on free loopback ports with a throw-away data directory, runs each attack for a fixed
// number of requests or seconds (whichever ends first), and stops everything itself.
//
//   node tools/attack-load.js [uploads|pictures|passwords ...] [--src DIR]
//
// uploads:   sync uploads of one user_oper row whose remark is 15.5 MB
// pictures:  pictures of 8192 x 8192 16-bit RGBA (522 KB of PNG), back to back
// passwords: uploads of a users row, each with a new password, four at a time
// --src DIR: the stand-in's src/ directory to measure (default: this one), for a before/after.
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { Worker } = require('node:worker_threads');

const SETTINGS = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'settings.json'), 'utf8'));
const MAX_SECONDS = 40;

function start(srcDir) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-attack-'));
  const args = [path.join(srcDir, 'main.js'), '--host', '127.0.0.1', '--rest-port', '0', '--game-port', '0', '--static-port', '0', '--data-dir', dataDir, '--test'];
  const proc = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no ready line')), 20000);
    proc.once('exit', (code) => reject(new Error(`stand-in exited (${code})`)));
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /WELKO_STANDIN_READY (\{.*\})\n/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const ports = JSON.parse(m[1]);
      resolve({
        proc,
        rest: `http://127.0.0.1:${ports.rest}`,
        exited: new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal }))),
        async stop() {
          if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
          await this.exited;
          fs.rmSync(dataDir, { recursive: true, force: true });
        },
      });
    });
  });
}

function rssMb(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : null;
  } catch {
    return null;
  }
}

async function call(base, cookie, method, p, { form, json } = {}) {
  const headers = {};
  let body;
  if (form) {
    body = new URLSearchParams(form).toString();
    headers['Content-Type'] = 'application/x-www-form-urlencoded';
  } else if (json !== undefined) {
    body = typeof json === 'string' ? json : JSON.stringify(json);
    headers['Content-Type'] = 'application/json';
  }
  if (cookie) headers.Cookie = cookie;
  const res = await fetch(base + p, { method, headers, body });
  const set = res.headers.get('set-cookie');
  const text = await res.text();
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    data = undefined;
  }
  return { status: res.status, data, cookie: set ? set.split(';')[0] : null };
}

async function learner(s, email, password = 'secret-1') {
  await call(s.rest, null, 'POST', '/__test/users', { json: { email, password } });
  const r = await call(s.rest, null, 'PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password, clientType: 'Windows' } });
  if (!r.data || !r.data.success) throw new Error(`login of ${email} failed`);
  return { userId: r.data.data.id, cookie: r.cookie, email };
}

function entry(userId, table, recordId, record) {
  const t = new Date().toISOString();
  return { id: crypto.randomUUID().replace(/-/g, ''), userId, version: 0, operate: 'INSERT', table_: table, recordId, record: JSON.stringify(record), createTime: t, updateTime: t };
}

async function upload(s, who, entries) {
  const v = (await call(s.rest, who.cookie, 'GET', `/getUserDbVersion.do?userId=${who.userId}`)).data.data;
  return call(s.rest, who.cookie, 'POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${who.userId}`, { json: entries });
}

// 8192 x 8192 16-bit RGBA of zero pixels: 512 MB of pixel data deflated to about half a megabyte.
function hugePng() {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(8192, 0);
  ihdr.writeUInt32BE(8192, 4);
  ihdr[8] = 16;
  ihdr[9] = 6;
  const row = Buffer.alloc(1 + 8192 * 8);
  const deflate = zlib.createDeflate({ level: 9 });
  const out = [];
  deflate.on('data', (d) => out.push(d));
  return new Promise((resolve) => {
    deflate.on('end', () => {
      const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      resolve(Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', Buffer.concat(out)), chunk('IEND', Buffer.alloc(0))]));
    });
    let y = 0;
    const write = () => {
      while (y < 8192) {
        y += 1;
        if (!deflate.write(row)) {
          deflate.once('drain', write);
          return;
        }
      }
      deflate.end();
    };
    write();
  });
}

const ATTACKS = {
  // One learner uploads a 15.5 MB remark again and again.
  async uploads(s) {
    const who = await learner(s, 'hoarder@welko.local');
    const remark = 'x'.repeat(15.5 * 1024 * 1024);
    return { count: 15, concurrency: 1, one: async (i) => (await upload(s, who, [entry(who.userId, 'user_oper', `big${i}`, { id: `big${i}`, userId: who.userId, operType: 'LOGIN', operTime: 0, remark, createTime: 0, updateTime: 0 })])).data };
  },
  // One learner uploads a picture that inflates to 512 MB, back to back.
  async pictures(s) {
    const who = await learner(s, 'painter@welko.local');
    const b64 = (await hugePng()).toString('base64');
    return { count: 14, concurrency: 1, one: async () => (await call(s.rest, who.cookie, 'POST', `/uploadWordImg.do?userId=${who.userId}`, { form: { wordId: 'w_apple', imgBase64String: b64 } })).data };
  },
  // Four learners upload users rows with a new password each time.
  async passwords(s) {
    const users = [];
    for (let i = 0; i < 4; i++) users.push(await learner(s, `changer${i}@welko.local`));
    const row = (who, password) => ({
      id: who.userId, userName: who.email, nickName: null, gameScore: 0, password, dakaScore: 0, showAnswersDirectly: false, autoPlayWord: true,
      lastLoginTime: 0, lastShareTime: null, email: who.email, wechatOpenId: null, wechatUnionId: null, wechatNickname: null, wechatAvatar: null,
      lastLearningDate: null, learnedDays: 0, lastLearningPosition: null, lastLearningMode: null, learningFinished: false, inviteAwardTaken: false,
      isSuper: false, isAdmin: false, isInputor: false, isTodayLearningStarted: false, isTodayLearningFinished: false, autoPlaySentence: true,
      wordsPerDay: 20, dakaDayCount: 0, masteredWordsCount: 0, vumble: 0, throwDiceChance: 0, invitedById: null, levelId: 'L1',
      continuousDakaDayCount: 0, maxContinuousDakaDayCount: 0, lastDakaDate: null, totalScore: 0, dakaRatio: 0, enableAllWrong: false,
    });
    return {
      count: 200,
      concurrency: 4,
      one: async (i) => {
        const who = users[i % users.length];
        return (await upload(s, who, [{ ...entry(who.userId, 'user', who.userId, row(who, `pw-${i}-${crypto.randomUUID()}`)), operate: 'UPDATE' }])).data;
      },
    };
  },
};

// The quiet learner: one request every 50 ms until told to stop, then its latencies (ms).
const QUIET = `
const { parentPort, workerData } = require('node:worker_threads');
let running = true;
parentPort.once('message', () => { running = false; });
(async () => {
  const latencies = [];
  while (running) {
    const t0 = process.hrtime.bigint();
    try {
      await (await fetch(workerData.url, { headers: { Cookie: workerData.cookie } })).text();
      latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
    } catch {
      latencies.push(Infinity);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  parentPort.postMessage(latencies);
})();
`;

const median = (a) => a[Math.floor(a.length / 2)];
const p90 = (a) => a[Math.floor(a.length * 0.9)];

async function measure(name, srcDir) {
  const s = await start(srcDir);
  try {
    const quiet = await learner(s, 'quiet@welko.local');
    const attack = await ATTACKS[name](s);
    const baseRss = rssMb(s.proc.pid);
    const rss = [];
    const sampler = setInterval(() => { const r = rssMb(s.proc.pid); if (r !== null) rss.push(r); }, 200);
    // The quiet learner asks on a thread of its own, so that building the attack's bodies here does
    // not count as the stand-in's delay.
    const quietThread = new Worker(QUIET, { eval: true, workerData: { url: `${s.rest}/getUserDbVersion.do?userId=${quiet.userId}`, cookie: quiet.cookie } });
    const quietLoop = new Promise((resolve, reject) => {
      quietThread.once('message', resolve);
      quietThread.once('error', reject);
    });
    const codes = new Map();
    let next = 0;
    const deadline = Date.now() + MAX_SECONDS * 1000;
    const worker = async () => {
      while (next < attack.count && Date.now() < deadline && s.proc.exitCode === null) {
        const i = next++;
        let code;
        try {
          const r = await attack.one(i);
          code = r ? r.code : 'no reply';
        } catch (e) {
          code = `error ${e.cause ? e.cause.code : e.message}`;
        }
        codes.set(code, (codes.get(code) || 0) + 1);
      }
    };
    const t0 = Date.now();
    await Promise.all(Array.from({ length: attack.concurrency }, worker));
    const seconds = (Date.now() - t0) / 1000;
    quietThread.postMessage('stop');
    const latencies = await quietLoop;
    await quietThread.terminate();
    clearInterval(sampler);
    latencies.sort((a, b) => a - b);
    rss.sort((a, b) => a - b);
    return {
      attack: name,
      requests: [...codes.values()].reduce((a, b) => a + b, 0),
      seconds: Number(seconds.toFixed(1)),
      replies: Object.fromEntries(codes),
      quietMedianMs: Number(median(latencies).toFixed(1)),
      quietP90Ms: Number(p90(latencies).toFixed(1)),
      quietMaxMs: Number(latencies.at(-1).toFixed(1)),
      rssBeforeMb: Math.round(baseRss),
      rssMedianMb: Math.round(median(rss)),
      rssMaxMb: Math.round(rss.at(-1)),
      standInAlive: s.proc.exitCode === null,
    };
  } finally {
    await s.stop();
  }
}

async function main() {
  const argv = process.argv.slice(2);
  const i = argv.indexOf('--src');
  const srcDir = i >= 0 ? path.resolve(argv[i + 1]) : path.join(__dirname, '..', 'src');
  const names = argv.filter((a, k) => !a.startsWith('--') && (i < 0 || k !== i + 1));
  for (const name of names.length ? names : Object.keys(ATTACKS)) {
    if (!ATTACKS[name]) throw new Error(`unknown attack ${name}`);
    console.log(JSON.stringify(await measure(name, srcDir)));
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
