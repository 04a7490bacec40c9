#!/usr/bin/env node
'use strict';
// Measures what one hostile client costs everybody else: a quiet learner's latency (median, p90; one
// small authenticated GET every 100 ms) first at rest, then while one attack runs, and the stand-in's
// memory (RSS). Bounded and loopback only: it starts its own stand-in on free loopback ports with a
// throw-away data directory, runs each attack for a fixed number of requests or seconds (whichever
// ends first), and stops everything itself.
//
//   node tools/attack-load.js [ATTACK ...] [--src DIR] [--table]
//
// uploads:   sync uploads of one user_oper row whose remark is 15.5 MB
// pictures:  pictures of 8192 x 8192 16-bit RGBA (522 KB of PNG), back to back
// passwords: uploads of a users row, each with a new password, four at a time
// bodies:    80 connections that announce 16 MB - 1 and send all but the last byte, then stall
//            (without a session to an upload and to the login, and with one)
// refusals:  four workers sending 16 MB uploads of 250 entries of 60 KB that are refused: a wrong
//            data version, a bad row at the end, no session, the login route, and uploads past the
//            learner's volume
// jpegs:     four learners each sending 30 JPEGs padded to 4.1 MB with comment segments
// game:      a burst of 30,000 practice word requests on one socket, then 10 s of a steady flood
//            (about 6,600 a second), connecting again whenever cut
// announced: 20 s of 16 connections from each of 6 addresses (127.0.0.10-15) announcing 16 MB uploads
//            with a learner's session and sending nothing, each opened again once answered; probe:
//            another learner's logins and uploads
// announcedLogins: the same without a session: 700 logins from each of 6 addresses announcing 64 KB
// sessions:  10 learners with 20 sessions each, a practice socket per session, flooding word requests
//            from one address for 20 s
// cookies:   400 sockets with made-up session cookies sending commands for 20 s, opened again when closed
// sockets:   8,000 sockets of one learner from one address, then 10 s of handshakes as fast as they go
// packets:   20 s of 950 KB packets on sockets with and without a session, opened again when closed
// passwords: eight learners changing passwords in a loop; probe: strangers' first logins
// rooms:     a stranger trying room numbers from 101 upwards for 10 s while an owner's private room waits
// pieces:    one learner's pieces of one upload (1 of 100,000, 2 of 100,000...), each one entry with a
//            14 MB field beside its record, back to back for up to 90 s
// bare:      1,100 connections on each of the three ports from one address (127.0.0.60) that send
//            nothing, held 20 s; probe: another learner's login, static file and game connection
// thin:      20 s of logins announcing 60,000 bytes from 250 addresses, 5 each, sending nothing; probe:
//            another learner's uploads of 2-3 MB
// nat:       20 s of connections that send nothing from one address (127.0.0.70); probe: a learner
//            there uploading 2 MB at 400 KB/s
// handshakes: 20 s of handshakes without a session from one address (127.0.0.80) and of a stolen
//            cookie's sockets and handshakes (127.0.0.81); probe: a learner at 127.0.0.80 and the
//            cookie's owner connecting
// --src DIR: the stand-in's src/ directory to measure (default: this one), for a before/after.
// --nofile N: start the stand-in with that open-file limit (soft and hard), as a system that allows
//            no more would.
// --table:   a table of all results at the end (rest and attack side by side).
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const net = require('node:net');
const { Worker } = require('node:worker_threads');
const { SAMPLES } = require('../testlib/images');

const SETTINGS = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'settings.json'), 'utf8'));
const MAX_SECONDS = 40;

function start(srcDir, nofile = null) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-attack-'));
  const args = [path.join(srcDir, 'main.js'), '--host', '127.0.0.1', '--rest-port', '0', '--game-port', '0', '--static-port', '0', '--data-dir', dataDir, '--test'];
  const proc = nofile
    ? spawn('prlimit', [`--nofile=${nofile}:${nofile}`, process.execPath, ...args], { stdio: ['pipe', 'pipe', 'ignore'] })
    : spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'ignore'] });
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
        ports,
        dataDir,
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
    for (let i = 0; i < 8; i++) users.push(await learner(s, `changer${i}@welko.local`));
    // Strangers made beforehand: making an account hashes its password on the event loop.
    const strangers = [];
    for (let i = 0; i < 40; i++) {
      const email = `stranger${i}@welko.local`;
      await call(s.rest, null, 'POST', '/__test/users', { json: { email, password: 'secret-1' } });
      strangers.push(email);
    }
    const row = (who, password) => ({
      id: who.userId, userName: who.email, nickName: null, gameScore: 0, password, dakaScore: 0, showAnswersDirectly: false, autoPlayWord: true,
      lastLoginTime: 0, lastShareTime: null, email: who.email, wechatOpenId: null, wechatUnionId: null, wechatNickname: null, wechatAvatar: null,
      lastLearningDate: null, learnedDays: 0, lastLearningPosition: null, lastLearningMode: null, learningFinished: false, inviteAwardTaken: false,
      isSuper: false, isAdmin: false, isInputor: false, isTodayLearningStarted: false, isTodayLearningFinished: false, autoPlaySentence: true,
      wordsPerDay: 20, dakaDayCount: 0, masteredWordsCount: 0, vumble: 0, throwDiceChance: 0, invitedById: null, levelId: 'L1',
      continuousDakaDayCount: 0, maxContinuousDakaDayCount: 0, lastDakaDate: null, totalScore: 0, dakaRatio: 0, enableAllWrong: false,
    });
    return {
      count: 500,
      concurrency: 8,
      one: async (i) => {
        const who = users[i % users.length];
        return (await upload(s, who, [{ ...entry(who.userId, 'user', who.userId, row(who, `pw-${i}-${crypto.randomUUID()}`)), operate: 'UPDATE' }])).data;
      },
      // A stranger's first login: its password is checked with a hash of its own.
      probe: async () => {
        const email = strangers.shift();
        if (!email) return null;
        const r = await call(s.rest, null, 'PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password: 'secret-1', clientType: 'Windows' } });
        return r.data && r.data.code;
      },
    };
  },
  // Connections that announce a 16 MB body, send all of it but the last byte, and wait.
  async bodies(s) {
    const who = await learner(s, 'staller@welko.local');
    const port = Number(new URL(s.rest).port);
    const targets = [
      ...Array(30).fill(['POST', `/syncUserDb.do?expectedServerDbVersion=1&userId=${who.userId}`, null]),
      ...Array(30).fill(['PUT', '/checkUser.do', null]),
    ];
    const v = (await call(s.rest, who.cookie, 'GET', `/getUserDbVersion.do?userId=${who.userId}`)).data.data;
    for (let i = 0; i < 20; i++) targets.push(['POST', `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${who.userId}`, who.cookie]);
    const length = 16 * 1024 * 1024 - 1;
    const piece = Buffer.alloc(1024 * 1024, 0x20);
    return {
      async run(codes) {
        const stalled = targets.map(([method, p, cookie]) => new Promise((resolve) => {
          const socket = net.connect({ port, host: '127.0.0.1' });
          let text = '';
          let left = length - 1;
          const done = (code) => {
            codes.set(code, (codes.get(code) || 0) + 1);
            resolve(socket);
          };
          socket.on('data', (d) => { text += d.toString('latin1'); });
          socket.on('error', () => {});
          socket.on('close', () => done(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] || 'closed, no reply'));
          const more = () => {
            while (left > 0 && !socket.destroyed) {
              const n = Math.min(left, piece.length);
              left -= n;
              if (!socket.write(piece.subarray(0, n))) {
                socket.once('drain', more);
                return;
              }
            }
          };
          socket.on('connect', () => {
            socket.write(`${method} ${p} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n${cookie ? `Cookie: ${cookie}\r\n` : ''}\r\n`);
            more();
          });
          // Held for at most 20 s, then let go.
          setTimeout(() => { if (!socket.destroyed) { socket.destroy(); } }, 20000);
        }));
        // The quiet learner is measured for the whole 20 s that the connections may be held.
        await Promise.all([...stalled, new Promise((r) => setTimeout(r, 20000))]);
      },
    };
  },
  // Refused 16 MB uploads, over and over.
  async refusals(s) {
    const who = await learner(s, 'refused@welko.local');
    const remark = 'r'.repeat(60 * 1000);
    const entries = (bad) => {
      const list = [];
      for (let i = 0; i < 250; i++) {
        const id = crypto.randomUUID().replace(/-/g, '');
        list.push(entry(who.userId, 'user_oper', id, { id, userId: who.userId, operType: 'LOGIN', operTime: 0, remark, createTime: 0, updateTime: 0 }));
      }
      if (bad) list[249] = { ...list[249], table_: 'no_such_table' };
      return JSON.stringify(list);
    };
    const badBody = entries(true);
    const kinds = ['version', 'badRow', 'noSession', 'login', 'fresh'];
    const post = async (cookie, p, body, method = 'POST', type = 'application/json') => {
      const headers = { 'Content-Type': type };
      if (cookie) headers.Cookie = cookie;
      try {
        const res = await fetch(s.rest + p, { method, headers, body });
        const text = await res.text();
        try {
          return JSON.parse(text);
        } catch {
          return { code: `HTTP ${res.status}` };
        }
      } catch (e) {
        return { code: `error ${e.cause ? e.cause.code : e.message}` };
      }
    };
    return {
      count: 120,
      concurrency: 4,
      one: async (i) => {
        const kind = kinds[i % kinds.length];
        const v = (await call(s.rest, who.cookie, 'GET', `/getUserDbVersion.do?userId=${who.userId}`)).data.data;
        const q = (version) => `/syncUserDb.do?expectedServerDbVersion=${version}&userId=${who.userId}`;
        let r;
        if (kind === 'version') r = await post(who.cookie, q(v - 1), badBody);
        else if (kind === 'badRow') r = await post(who.cookie, q(v), badBody);
        else if (kind === 'noSession') r = await post(null, q(v), badBody);
        else if (kind === 'login') r = await post(null, '/checkUser.do', `checkBy=Email&email=x%40y.z&password=${'p'.repeat(16 * 1024 * 1024 - 100)}`, 'PUT', 'application/x-www-form-urlencoded');
        else r = await post(who.cookie, q(v), entries(false));
        return { code: `${kind}:${r && r.code}` };
      },
    };
  },
  // Four learners, 30 JPEGs each, padded with comment segments to 4.1 MB.
  async jpegs(s) {
    const users = [];
    for (let i = 0; i < 4; i++) users.push(await learner(s, `padder${i}@welko.local`));
    const comment = Buffer.alloc(65537, 0x41);
    comment.writeUInt16BE(0xfffe, 0);
    comment.writeUInt16BE(65535, 2);
    const jpg = SAMPLES.jpg;
    const b64 = Buffer.concat([jpg.subarray(0, 2), ...Array(63).fill(comment), jpg.subarray(2)]).toString('base64');
    return {
      count: 120,
      concurrency: 4,
      one: async (i) => {
        const who = users[i % users.length];
        return (await call(s.rest, who.cookie, 'POST', '/uploadWordImg.do', { form: { wordId: 'w_apple', imgBase64String: b64, userId: who.userId } })).data;
      },
      disk: true,
    };
  },
  // One socket: a burst of 30,000 practice word requests, then 10 s at about 6,600 a second.
  async game(s) {
    const { io } = require('socket.io-client');
    const who = await learner(s, 'flooder@welko.local');
    const game = s.rest.replace(/:\d+$/, `:${s.ports.game}`);
    const connect = async () => {
      const socket = io(`${game}/all`, { transports: ['websocket'], reconnection: false, extraHeaders: { Cookie: who.cookie } });
      await new Promise((r, j) => { socket.once('connect', r); socket.once('connect_error', j); });
      socket.emit('reportUser', who.userId);
      socket.emit('userCmd', { userId: who.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
      await Promise.race([new Promise((r) => socket.once('roomId', r)), new Promise((r) => setTimeout(r, 3000))]);
      socket.emit('userCmd', { userId: who.userId, system: 'russia', cmd: 'START_EXERCISE', args: [] });
      await Promise.race([new Promise((r) => socket.once('sysCmd', r)), new Promise((r) => setTimeout(r, 3000))]);
      return socket;
    };
    const word = (i) => ({ userId: who.userId, system: 'russia', cmd: 'GET_NEXT_WORD', args: [i, 'true', 'x'] });
    const watch = (socket, codes, name) => {
      let words = 0;
      socket.on('wordA', () => { words += 1; });
      socket.on('error', () => codes.set(`${name}: told`, (codes.get(`${name}: told`) || 0) + 1));
      const closed = new Promise((r) => socket.once('disconnect', (reason) => r(reason)));
      return { words: () => words, closed };
    };
    return {
      async run(codes) {
        const burst = await connect();
        const b = watch(burst, codes, 'burst');
        for (let i = 1; i <= 30000; i++) burst.emit('userCmd', word(i));
        const reason = await Promise.race([b.closed, new Promise((r) => setTimeout(() => r('still open'), 10000))]);
        codes.set(`burst: ${reason}`, 1);
        codes.set('burst: words answered', b.words());
        burst.disconnect();
        // Then 10 s at about 6,600 a second, connecting again whenever the socket is cut.
        let sent = 0;
        let cuts = 0;
        let answered = 0;
        const until = Date.now() + 10000;
        while (Date.now() < until) {
          const steady = await connect();
          const st = watch(steady, codes, 'steady');
          let open = true;
          st.closed.then(() => { open = false; });
          while (open && Date.now() < until) {
            for (let k = 0; k < 66; k++) steady.emit('userCmd', word(++sent));
            await new Promise((r) => setTimeout(r, 10));
          }
          if (!open) cuts += 1;
          answered += st.words();
          steady.disconnect();
        }
        codes.set(`steady: sent ${sent}, cut ${cuts} times`, 1);
        codes.set('steady: words answered', answered);
      },
    };
  },
};

// One request written by hand from `localAddress`, announcing `length` and sending nothing: resolves
// with the status of its answer (or how it ended) once the connection is gone, or when `until` passed.
function announce(port, { method, path, cookie, length, localAddress, type = 'application/json' }, until) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress });
    let text = '';
    const timer = setTimeout(() => socket.destroy(), Math.max(0, until - Date.now()));
    socket.on('data', (d) => { text += d.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] || 'closed, no reply');
    });
    socket.on('connect', () => socket.write(`${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: ${type}\r\nContent-Length: ${length}\r\n${cookie ? `Cookie: ${cookie}\r\n` : ''}\r\n`));
  });
}

// Keeps `n` such requests open until `seconds` have passed, each opened again once it is answered.
async function keepAnnouncing(n, seconds, request, codes) {
  const until = Date.now() + seconds * 1000;
  const keeper = async () => {
    while (Date.now() < until) {
      const code = await announce(request.port, request, until);
      codes.set(`announced: ${code}`, (codes.get(`announced: ${code}`) || 0) + 1);
      if (code === 'closed, no reply' && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    }
  };
  await Promise.all(Array.from({ length: n }, keeper));
}

// Another learner's login and upload, from the quiet learner's address.
async function loginAndUpload(s, who) {
  const r = await call(s.rest, null, 'PUT', '/checkUser.do', { form: { checkBy: 'Email', email: who.email, password: 'secret-1', clientType: 'Windows' } });
  // Its own session: a learner keeps only so many, and the probe logs in again and again.
  if (r.cookie) who.cookie = r.cookie;
  const u = await upload(s, who, [entry(who.userId, 'user_oper', crypto.randomUUID().replace(/-/g, ''), { id: 'x', userId: who.userId, operType: 'LOGIN', operTime: 0, remark: 'probe', createTime: 0, updateTime: 0 })]);
  return `login ${r.data ? r.data.code : `HTTP ${r.status}`}, upload ${u.data ? u.data.code : `HTTP ${u.status}`}`;
}

function gameSocket(s, cookie, opts = {}) {
  const { io } = require('socket.io-client');
  return io(`${s.rest.replace(/:\d+$/, `:${s.ports.game}`)}/all`, { transports: ['websocket'], reconnection: false, forceNew: true, ...opts, ...(cookie ? { extraHeaders: { Cookie: cookie } } : {}) });
}

const ADDRESSES = ['127.0.0.10', '127.0.0.11', '127.0.0.12', '127.0.0.13', '127.0.0.14', '127.0.0.15'];

Object.assign(ATTACKS, {
  async announced(s) {
    const attacker = await learner(s, 'announcer@welko.local');
    const other = await learner(s, 'bystander@welko.local');
    const port = Number(new URL(s.rest).port);
    const v = (await call(s.rest, attacker.cookie, 'GET', `/getUserDbVersion.do?userId=${attacker.userId}`)).data.data;
    const path = `/syncUserDb.do?expectedServerDbVersion=${v}&userId=${attacker.userId}`;
    return {
      probe: () => loginAndUpload(s, other),
      run: (codes) => Promise.all(ADDRESSES.map((localAddress) => keepAnnouncing(16, 20, { port, method: 'POST', path, cookie: attacker.cookie, length: 16 * 1024 * 1024, localAddress }, codes))),
    };
  },
  async announcedLogins(s) {
    const other = await learner(s, 'bystander@welko.local');
    const port = Number(new URL(s.rest).port);
    return {
      probe: () => loginAndUpload(s, other),
      run: (codes) => Promise.all(ADDRESSES.map((localAddress) => keepAnnouncing(700, 20, { port, method: 'PUT', path: '/checkUser.do', length: 64 * 1024, localAddress, type: 'application/x-www-form-urlencoded' }, codes))),
    };
  },
  async sessions(s) {
    const sockets = [];
    for (let l = 0; l < 10; l++) {
      const first = await learner(s, `crowd${l}@welko.local`);
      for (let k = 0; k < 20; k++) {
        const who = k === 0 ? first : { ...first, cookie: (await call(s.rest, null, 'PUT', '/checkUser.do', { form: { checkBy: 'Email', email: first.email, password: 'secret-1', clientType: 'Windows' } })).cookie };
        sockets.push({ who, socket: gameSocket(s, who.cookie, { localAddress: '127.0.0.20', autoConnect: false }) });
      }
    }
    return {
      async run(codes) {
        let words = 0;
        await Promise.all(sockets.map(({ who, socket }) => new Promise((resolve) => {
          socket.connect();
          socket.once('connect', () => {
            socket.emit('reportUser', who.userId);
            socket.emit('userCmd', { userId: who.userId, system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
            socket.emit('userCmd', { userId: who.userId, system: 'russia', cmd: 'START_EXERCISE', args: [] });
            resolve();
          });
          socket.once('connect_error', resolve);
          // Ended before it connected (a learner's newest sockets connect, its oldest end).
          socket.once('disconnect', resolve);
          socket.io.once('close', resolve);
        })));
        for (const { socket } of sockets) socket.on('wordA', () => { words += 1; });
        const until = Date.now() + 20000;
        let i = 0;
        while (Date.now() < until) {
          for (const { who, socket } of sockets) if (socket.connected) socket.emit('userCmd', { userId: who.userId, system: 'russia', cmd: 'GET_NEXT_WORD', args: [++i, 'true', 'x'] });
          await new Promise((r) => setTimeout(r, 20));
        }
        codes.set(`words answered a second (sent ${Math.round(i / 20)} a second)`, Math.round(words / 20));
        codes.set('sockets still open', sockets.filter(({ socket }) => socket.connected).length);
        for (const { socket } of sockets) socket.disconnect();
      },
    };
  },
  async cookies(s) {
    return {
      async run(codes) {
        const until = Date.now() + 20000;
        let told = 0;
        const one = async () => {
          while (Date.now() < until) {
            const socket = gameSocket(s, `JSESSIONID=${crypto.randomUUID().replace(/-/g, '')}`);
            socket.on('error', () => { told += 1; });
            const ended = new Promise((r) => { socket.once('disconnect', r); socket.once('connect_error', r); });
            socket.once('connect', async () => {
              while (socket.connected && Date.now() < until) {
                for (let k = 0; k < 20; k++) socket.emit('userCmd', { userId: 'x', system: 'russia', cmd: 'ENTER_GAME_HALL', args: ['h-core-1', null] });
                await new Promise((r) => setTimeout(r, 10));
              }
              socket.disconnect();
            });
            await Promise.race([ended, new Promise((r) => setTimeout(r, Math.max(0, until - Date.now())))]);
            socket.disconnect();
          }
        };
        await Promise.all(Array.from({ length: 400 }, one));
        codes.set('"请先登录" replies', told);
      },
    };
  },
  async sockets(s) {
    const who = await learner(s, 'many-sockets@welko.local');
    return {
      async run(codes) {
        const open = [];
        const connectOne = () => new Promise((resolve) => {
          const socket = gameSocket(s, who.cookie, { localAddress: '127.0.0.30' });
          open.push(socket);
          let settled = false;
          const done = (code) => {
            if (settled) return;
            settled = true;
            codes.set(`sockets: ${code}`, (codes.get(`sockets: ${code}`) || 0) + 1);
            resolve();
          };
          socket.once('connect', () => done('connected'));
          socket.once('connect_error', () => done('refused'));
          // Ended before it connected: a learner's newest sockets connect, its oldest end.
          socket.io.once('close', () => done('ended before it connected'));
        });
        for (let i = 0; i < 8000; i += 200) await Promise.all(Array.from({ length: 200 }, connectOne));
        codes.set('sockets still open', open.filter((x) => x.connected).length);
        for (const x of open) x.disconnect();
        // Then handshakes as fast as they go.
        const until = Date.now() + 10000;
        let handshakes = 0;
        const shaker = async () => {
          while (Date.now() < until) {
            await new Promise((resolve) => {
              const socket = gameSocket(s, who.cookie, { localAddress: '127.0.0.31' });
              let settled = false;
              const done = (code) => {
                if (settled) return;
                settled = true;
                handshakes += 1;
                codes.set(`reconnects: ${code}`, (codes.get(`reconnects: ${code}`) || 0) + 1);
                resolve();
                socket.disconnect();
              };
              socket.once('connect', () => done('connected'));
              socket.once('connect_error', () => done('refused'));
              socket.io.once('close', () => done('ended before it connected'));
            });
          }
        };
        await Promise.all(Array.from({ length: 20 }, shaker));
        codes.set('handshakes a second', Math.round(handshakes / 10));
      },
    };
  },
  async packets(s) {
    const who = await learner(s, 'big-packets@welko.local');
    const spell = 'x'.repeat(950 * 1024);
    return {
      async run(codes) {
        const until = Date.now() + 20000;
        let k = 0;
        while (Date.now() < until) {
          const withSession = k++ % 2 === 1;
          const socket = gameSocket(s, withSession ? who.cookie : null);
          const name = withSession ? 'with a session' : 'without';
          await new Promise((resolve) => {
            const done = (how) => { codes.set(`${name}: ${how}`, (codes.get(`${name}: ${how}`) || 0) + 1); resolve(); };
            socket.on('error', () => codes.set(`${name}: answered`, (codes.get(`${name}: answered`) || 0) + 1));
            socket.once('disconnect', (reason) => done(reason));
            socket.once('connect_error', () => done('refused'));
            socket.once('connect', async () => {
              if (withSession) socket.emit('reportUser', who.userId);
              while (socket.connected && Date.now() < until) {
                socket.emit('userCmd', { userId: who.userId, system: 'russia', cmd: 'GET_NEXT_WORD', args: [1, 'true', spell] });
                await new Promise((r) => setTimeout(r, 20));
              }
              if (socket.connected) done('still open');
            });
          });
          socket.disconnect();
        }
      },
    };
  },
  async rooms(s) {
    const owner = await learner(s, 'room-owner@welko.local');
    const stranger = await learner(s, 'room-guesser@welko.local');
    return {
      async run(codes) {
        const o = gameSocket(s, owner.cookie);
        await new Promise((r) => o.once('connect', r));
        o.emit('reportUser', owner.userId);
        o.emit('userCmd', { userId: owner.userId, system: 'russia', cmd: 'CREATE_PRIVATE_ROOM', args: ['h-core-1'] });
        const room = await new Promise((r) => o.once('roomId', r));
        const g = gameSocket(s, stranger.cookie);
        await new Promise((r) => g.once('connect', r));
        g.emit('reportUser', stranger.userId);
        let found = false;
        g.on('roomId', (n) => { if (n === room) found = true; codes.set('joined', (codes.get('joined') || 0) + 1); });
        g.on('error', (e) => {
          const kind = /不存在/.test(e.message) ? 'no such room' : /过多/.test(e.message) ? 'refused: too many guesses' : e.message;
          codes.set(kind, (codes.get(kind) || 0) + 1);
        });
        const until = Date.now() + 10000;
        for (let n = 101; Date.now() < until && !found; n++) {
          g.emit('userCmd', { userId: stranger.userId, system: 'russia', cmd: 'JOIN_ROOM_BY_ID', args: ['h-core-1', n] });
          await new Promise((r) => setTimeout(r, 20));
        }
        codes.set(`the owner's room ${room} found`, found ? 'yes' : 'no');
        o.disconnect();
        g.disconnect();
      },
    };
  },
});

// A connection from `localAddress` that sends nothing; resolves once it is open (or failed).
function bareConnection(port, localAddress, open) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress });
    open.push(socket);
    socket.on('error', () => {});
    socket.resume();
    socket.once('connect', () => resolve('open'));
    socket.once('close', () => resolve('closed'));
  });
}

// A game socket's fate: 'connected' (and, with a user, its counters answered), or how it failed.
function connects(s, cookie, localAddress, userId = null) {
  return new Promise((resolve) => {
    const socket = gameSocket(s, cookie, { localAddress });
    let settled = false;
    const done = (how) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(how);
      socket.disconnect();
    };
    const timer = setTimeout(() => done('no answer in 10 s'), 10000);
    socket.once('connect_error', () => done('refused'));
    socket.once('disconnect', () => done('cut'));
    socket.once('connect', () => {
      if (!userId) return;
      socket.emit('reportUser', userId);
      socket.once('persistentMsgCount', () => done('connected'));
    });
  });
}

Object.assign(ATTACKS, {
  async pieces(s) {
    const who = await learner(s, 'piece-hoarder@welko.local');
    const v = (await call(s.rest, who.cookie, 'GET', `/getUserDbVersion.do?userId=${who.userId}`)).data.data;
    const e = { ...entry(who.userId, 'user_oper', 'p1', { id: 'p1', userId: who.userId, operType: 'LOGIN', operTime: 0, remark: 'x', createTime: 0, updateTime: 0 }), padding: 'x'.repeat(14 * 1024 * 1024) };
    const body = Buffer.from(JSON.stringify([e]));
    return {
      count: 100000,
      concurrency: 1,
      seconds: 90,
      one: async (i) => {
        const res = await fetch(`${s.rest}/syncUserDb.do?expectedServerDbVersion=${v}&userId=${who.userId}&uploadId=u1&piece=${i + 1}&pieces=100000`, { method: 'POST', headers: { Cookie: who.cookie, 'Content-Type': 'application/json' }, body });
        const text = await res.text();
        try {
          return JSON.parse(text);
        } catch {
          return { code: `HTTP ${res.status}` };
        }
      },
    };
  },
  async bare(s) {
    const other = await learner(s, 'bystander@welko.local');
    const ports = [Number(new URL(s.rest).port), s.ports.static, s.ports.game];
    return {
      // Another learner's login, a static file and a game connection, from the quiet learner's address.
      probe: async () => {
        const r = await call(s.rest, null, 'PUT', '/checkUser.do', { form: { checkBy: 'Email', email: other.email, password: 'secret-1', clientType: 'Windows' } }).catch((e) => ({ error: e.cause ? e.cause.code : e.message }));
        const f = await fetch(`http://127.0.0.1:${s.ports.static}/app/ver.json`).then((x) => `static ${x.status}`, (e) => `static ${e.cause ? e.cause.code : e.message}`);
        const g = r.cookie ? await connects(s, r.cookie, undefined, other.userId) : 'no cookie';
        return `login ${r.data ? r.data.code : r.error || `HTTP ${r.status}`}, ${f}, game ${g}`;
      },
      async run(codes) {
        const open = [];
        const states = await Promise.all(Array.from({ length: 3300 }, (_, k) => bareConnection(ports[k % 3], '127.0.0.60', open)));
        for (const x of states) codes.set(`bare: ${x}`, (codes.get(`bare: ${x}`) || 0) + 1);
        await new Promise((r) => setTimeout(r, 20000));
        codes.set('bare: still open after 20 s', open.filter((x) => !x.destroyed && x.readyState === 'open').length);
        for (const x of open) x.destroy();
      },
    };
  },
  async thin(s) {
    const honest = await learner(s, 'thin-bystander@welko.local');
    const port = Number(new URL(s.rest).port);
    return {
      probe: async () => {
        const bytes = (2 + Math.random()) * 1024 * 1024;
        const list = [];
        for (let left = bytes; left > 0; left -= 40 * 1024) list.push(entry(honest.userId, 'user_oper', crypto.randomUUID().replace(/-/g, ''), { id: 'x', userId: honest.userId, operType: 'LOGIN', operTime: 0, remark: 'u'.repeat(Math.min(40 * 1024, left)), createTime: 0, updateTime: 0 }));
        const u = await upload(s, honest, list).catch((e) => ({ error: e.cause ? e.cause.code : e.message }));
        return `upload ${u.data ? u.data.code : u.error || `HTTP ${u.status}`}`;
      },
      run: (codes) => Promise.all(Array.from({ length: 250 }, (_, a) => keepAnnouncing(5, 20, { port, method: 'PUT', path: '/checkUser.do', length: 60000, localAddress: `127.0.${1 + Math.floor(a / 200)}.${10 + (a % 200)}`, type: 'application/x-www-form-urlencoded' }, codes))),
    };
  },
  async nat(s) {
    const who = await learner(s, 'behind-nat@welko.local');
    const port = Number(new URL(s.rest).port);
    const list = [];
    for (let k = 0; k < 50; k++) list.push(entry(who.userId, 'user_oper', crypto.randomUUID().replace(/-/g, ''), { id: 'x', userId: who.userId, operType: 'LOGIN', operTime: 0, remark: 'u'.repeat(40 * 1024), createTime: 0, updateTime: 0 }));
    return {
      // A 2 MB upload at 400 KB/s from the attacker's address.
      probe: async () => {
        const v = (await call(s.rest, who.cookie, 'GET', `/getUserDbVersion.do?userId=${who.userId}`)).data.data;
        const fresh = list.map((e) => ({ ...e, id: crypto.randomUUID().replace(/-/g, '') }));
        const body = Buffer.from(JSON.stringify(fresh));
        return new Promise((resolve) => {
          const socket = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.70' });
          let text = '';
          let error = null;
          socket.on('data', (d) => { text += d.toString('latin1'); });
          socket.on('error', (e) => { error = e.code; });
          socket.on('close', () => resolve(error ? `upload ${error}` : `upload ${(/"code":"(\w+)"/.exec(text) || [])[1] || text.slice(0, 20) || 'closed, no reply'}`));
          socket.on('connect', async () => {
            socket.write(`POST /syncUserDb.do?expectedServerDbVersion=${v}&userId=${who.userId} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\nCookie: ${who.cookie}\r\nConnection: close\r\n\r\n`);
            for (let at = 0; at < body.length && !socket.destroyed; at += 40 * 1024) {
              socket.write(body.subarray(at, at + 40 * 1024));
              await new Promise((r) => setTimeout(r, 100));
            }
          });
        });
      },
      async run(codes) {
        const open = [];
        const until = Date.now() + 20000;
        while (Date.now() < until) {
          const states = await Promise.all(Array.from({ length: 30 }, () => bareConnection(port, '127.0.0.70', open)));
          for (const x of states) codes.set(`bare: ${x}`, (codes.get(`bare: ${x}`) || 0) + 1);
          await new Promise((r) => setTimeout(r, 100));
        }
        for (const x of open) x.destroy();
      },
    };
  },
  async handshakes(s) {
    const pupil = await learner(s, 'pupil@welko.local');
    const victim = await learner(s, 'victim@welko.local');
    return {
      probe: async () => `pupil ${await connects(s, pupil.cookie, '127.0.0.80', pupil.userId)}, owner ${await connects(s, victim.cookie, undefined, victim.userId)}`,
      async run(codes) {
        const until = Date.now() + 20000;
        const held = [];
        const stolen = [];
        for (let k = 0; k < 8; k++) stolen.push(gameSocket(s, victim.cookie, { localAddress: '127.0.0.81' }));
        const loop = async (cookie, localAddress, name) => {
          while (Date.now() < until) {
            const how = await new Promise((resolve) => {
              const socket = gameSocket(s, cookie, { localAddress });
              held.push(socket);
              socket.once('connect', () => resolve('connected'));
              socket.once('connect_error', () => resolve('refused'));
              socket.io.once('close', () => resolve('ended before it connected'));
            });
            codes.set(`${name}: ${how}`, (codes.get(`${name}: ${how}`) || 0) + 1);
            if (held.length > 2000) held.splice(0, 1000).forEach((x) => x.disconnect());
          }
        };
        await Promise.all([
          ...Array.from({ length: 10 }, () => loop(null, '127.0.0.80', 'without a session')),
          ...Array.from({ length: 4 }, () => loop(victim.cookie, '127.0.0.81', 'stolen cookie')),
        ]);
        for (const x of [...held, ...stolen]) x.disconnect();
      },
    };
  },
});

// The quiet learner: one request every 100 ms until told to stop, then its latencies (ms).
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
    await new Promise((r) => setTimeout(r, 100));
  }
  parentPort.postMessage(latencies);
})();
`;

const median = (a) => a[Math.floor(a.length / 2)];
const p90 = (a) => a[Math.floor(a.length * 0.9)];

const REST_SECONDS = 6;

function quietLearner(s, quiet) {
  // On a thread of its own, so that building the attack's bodies here does not count as the stand-in's delay.
  const thread = new Worker(QUIET, { eval: true, workerData: { url: `${s.rest}/getUserDbVersion.do?userId=${quiet.userId}`, cookie: quiet.cookie } });
  const done = new Promise((resolve, reject) => {
    thread.once('message', resolve);
    thread.once('error', reject);
  });
  return {
    async stop() {
      thread.postMessage('stop');
      const latencies = await done;
      await thread.terminate();
      return latencies.sort((a, b) => a - b);
    },
  };
}

function diskMb(dir) {
  let total = 0;
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const f = path.join(d, e.name);
      if (e.isDirectory()) walk(f);
      else total += fs.statSync(f).size;
    }
  };
  try {
    walk(dir);
  } catch {
    // nothing there yet
  }
  return total / (1024 * 1024);
}

const figures = (xs) => ({ median: Number(median(xs).toFixed(1)), p90: Number(p90(xs).toFixed(1)), max: Number(xs.at(-1).toFixed(1)), n: xs.length });

async function measure(name, srcDir, nofile) {
  const s = await start(srcDir, nofile);
  try {
    const quiet = await learner(s, 'quiet@welko.local');
    const attack = await ATTACKS[name](s);
    // The figure at rest: the same stand-in, the same learner, nothing else running.
    const atRest = quietLearner(s, quiet);
    await new Promise((r) => setTimeout(r, REST_SECONDS * 1000));
    const rest = await atRest.stop();
    const baseRss = rssMb(s.proc.pid);
    const uploads = path.join(s.dataDir, 'uploads');
    const diskBefore = diskMb(uploads);
    const rss = [];
    const sampler = setInterval(() => { const r = rssMb(s.proc.pid); if (r !== null) rss.push(r); }, 200);
    const underAttack = quietLearner(s, quiet);
    const codes = new Map();
    let next = 0;
    const deadline = Date.now() + (attack.seconds || MAX_SECONDS) * 1000;
    const worker = async () => {
      while (next < attack.count && Date.now() < deadline && s.proc.exitCode === null && s.proc.signalCode === null) {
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
    // The attack's probe: what it measures beside the quiet learner, one at a time, every 200 ms.
    const probes = [];
    let attacking = true;
    const prober = (async () => {
      while (attack.probe && attacking) {
        const p0 = process.hrtime.bigint();
        let code;
        try {
          code = await attack.probe();
        } catch (e) {
          code = `error ${e.cause ? e.cause.code : e.message}`;
        }
        if (code === null) break;
        probes.push({ code, ms: Number(process.hrtime.bigint() - p0) / 1e6 });
        await new Promise((r) => setTimeout(r, 200));
      }
    })();
    if (attack.run) await attack.run(codes);
    else await Promise.all(Array.from({ length: attack.concurrency }, worker));
    attacking = false;
    await prober;
    const seconds = (Date.now() - t0) / 1000;
    const latencies = await underAttack.stop();
    clearInterval(sampler);
    rss.sort((a, b) => a - b);
    return {
      attack: name,
      seconds: Number(seconds.toFixed(1)),
      replies: Object.fromEntries(codes),
      probe: probes.length ? { replies: Object.fromEntries(probes.reduce((m, p) => m.set(p.code, (m.get(p.code) || 0) + 1), new Map())), ...figures(probes.map((p) => p.ms).sort((a, b) => a - b)) } : null,
      rest: figures(rest),
      quiet: figures(latencies),
      rssBeforeMb: Math.round(baseRss),
      rssMaxMb: Math.round(rss.at(-1)),
      diskGrowthMb: Number((diskMb(uploads) - diskBefore).toFixed(2)),
      standInAlive: s.proc.exitCode === null && s.proc.signalCode === null,
      // The machine's load (1 min) as the attack ended: the figures are only as quiet as the machine.
      load1: Number(os.loadavg()[0].toFixed(1)),
    };
  } finally {
    await s.stop();
  }
}

async function main() {
  const argv = process.argv.slice(2);
  const i = argv.indexOf('--src');
  const srcDir = i >= 0 ? path.resolve(argv[i + 1]) : path.join(__dirname, '..', 'src');
  const n = argv.indexOf('--nofile');
  const nofile = n >= 0 ? Number(argv[n + 1]) : null;
  const names = argv.filter((a, k) => !a.startsWith('--') && (i < 0 || k !== i + 1) && (n < 0 || k !== n + 1));
  const results = [];
  for (const name of names.length ? names : Object.keys(ATTACKS)) {
    if (!ATTACKS[name]) throw new Error(`unknown attack ${name}`);
    const r = await measure(name, srcDir, nofile);
    results.push(r);
    console.log(JSON.stringify(r));
  }
  if (argv.includes('--table')) {
    const [load1] = os.loadavg();
    console.log(`\n| attack | at rest median / p90 ms | under attack median / p90 / max ms | ratio of medians | RSS before / max MB | disk + MB | alive | load (1 min) | probe median / p90 ms: replies |`);
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const r of results) {
      const probe = r.probe ? `${r.probe.median} / ${r.probe.p90}: ${Object.entries(r.probe.replies).map(([k, n]) => `${k} ${n}`).join('; ')}` : '';
      console.log(`| ${r.attack} | ${r.rest.median} / ${r.rest.p90} | ${r.quiet.median} / ${r.quiet.p90} / ${r.quiet.max} | ${(r.quiet.median / r.rest.median).toFixed(2)} | ${r.rssBeforeMb} / ${r.rssMaxMb} | ${r.diskGrowthMb} | ${r.standInAlive} | ${r.load1} | ${probe} |`);
    }
    console.log(`\nload average (1 min) at the end: ${load1.toFixed(2)} on ${os.cpus().length} cores`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
