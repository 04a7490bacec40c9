'use strict';
const crypto = require('node:crypto');
const { AsyncLocalStorage } = require('node:async_hooks');

const EIGHT_HOURS_MS = 8 * 3600 * 1000;

// The back end speaks in China time (UTC+8) without zone designators, and its learners' clients run
// in that zone. A client reads most date texts as local times and then adds 8 hours, so the text of
// an instant is its China wall clock moved 8 hours back, which is its UTC wall clock.
const WALL_CLOCK_OFFSET_MS = 8 * 3600 * 1000;

function wallClock(ms) {
  return new Date(ms + WALL_CLOCK_OFFSET_MS).toISOString().slice(0, -1);
}

function isoShifted(ms) {
  if (ms === null || ms === undefined) return null;
  return wallClock(ms - EIGHT_HOURS_MS);
}

// The user record's dates are read without that shift: the instant's China wall clock.
function isoPlain(ms) {
  if (ms === null || ms === undefined) return null;
  return wallClock(ms);
}

// A date text from a client upload: without a zone designator it is a China wall-clock time.
function parseIsoText(text) {
  if (typeof text !== 'string' || text.trim() === '') return NaN;
  let t = text.trim();
  if (!/(Z|[+-]\d\d:?\d\d)$/i.test(t) && /T\d/.test(t)) return Date.parse(t + 'Z') - WALL_CLOCK_OFFSET_MS;
  return Date.parse(t);
}

function uuid32() {
  return crypto.randomUUID().replace(/-/g, '');
}

function md5Hex(text) {
  return crypto.createHash('md5').update(text, 'utf8').digest('hex');
}

function sha256Hex(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

function hashPassword(password, salt = crypto.randomBytes(16).toString('hex')) {
  const hash = crypto.scryptSync(String(password), salt, 32).toString('hex');
  return { salt, hash };
}

// A users row of an upload carries the learner's password each time; checking it with scrypt
// on the event loop every time would hold every port. The last password found to match a
// hash is remembered as a keyed digest (the key lives only in this process), so the same
// password again is known without scrypt.
const MEMO_KEY = crypto.randomBytes(32);
const verified = new Map(); // `${salt}:${hash}` -> digest of the password that matched
const digestOf = (password) => crypto.createHmac('sha256', MEMO_KEY).update(String(password)).digest('hex');
function rememberMatch(password, salt, hash) {
  const key = `${salt}:${hash}`;
  verified.delete(key);
  verified.set(key, digestOf(password));
  if (verified.size > 10000) verified.delete(verified.keys().next().value);
}

// The same on libuv's thread pool, so that a login does not hold the event loop (and every
// port with it) for the time of a hash.
const scryptNow = (password, salt) => new Promise((resolve, reject) => {
  crypto.scrypt(String(password), salt, 32, (err, key) => (err ? reject(err) : resolve(key)));
});

// Hashes for password changes (the users row of an upload) run one at a time, in the order they
// come (a learner has one in the queue at most: its own run one after the other), beside the
// logins: the pool has four threads, and a few learners changing passwords in a loop would
// otherwise hold all of them while a stranger's login waits. Inside `asPasswordChange(fn)` every
// hash is such a hash, the check whether the password is new at all included.
const changeLane = new AsyncLocalStorage();
const changeQueue = [];
let changeRunning = false;

function asPasswordChange(fn) {
  return changeLane.run(true, fn);
}

function runChanges() {
  if (changeRunning || !changeQueue.length) return;
  changeRunning = true;
  const job = changeQueue.shift();
  job().finally(() => {
    changeRunning = false;
    runChanges();
  });
}

function scryptAsync(password, salt) {
  if (!changeLane.getStore()) return scryptNow(password, salt);
  return new Promise((resolve, reject) => {
    changeQueue.push(() => scryptNow(password, salt).then(resolve, reject));
    runChanges();
  });
}

async function hashPasswordAsync(password, salt = crypto.randomBytes(16).toString('hex')) {
  const hash = (await scryptAsync(password, salt)).toString('hex');
  rememberMatch(password, salt, hash);
  return { salt, hash };
}

// Whether the password is the one last found to match this hash (no scrypt needed).
function knownMatch(password, salt, hash) {
  const known = verified.get(`${salt}:${hash}`);
  return !!known && crypto.timingSafeEqual(Buffer.from(known, 'hex'), Buffer.from(digestOf(password), 'hex'));
}

// The same for a caller that must not wait for scrypt: false also when only scrypt could tell.
function passwordKnownToMatch(password, salt, hash) {
  return !!salt && !!hash && knownMatch(password, salt, hash);
}

async function passwordMatchesAsync(password, salt, hash) {
  if (!salt || !hash) return false;
  if (knownMatch(password, salt, hash)) return true;
  const candidate = await scryptAsync(password, salt);
  const stored = Buffer.from(hash, 'hex');
  const match = stored.length === candidate.length && crypto.timingSafeEqual(stored, candidate);
  if (match) rememberMatch(password, salt, hash);
  return match;
}

function passwordMatches(password, salt, hash) {
  if (!salt || !hash) return false;
  if (knownMatch(password, salt, hash)) return true;
  const candidate = crypto.scryptSync(String(password), salt, 32);
  const stored = Buffer.from(hash, 'hex');
  const match = stored.length === candidate.length && crypto.timingSafeEqual(stored, candidate);
  if (match) rememberMatch(password, salt, hash);
  return match;
}

function ok(data = null, msg = '成功', code = 'SUCCESS') {
  return { code, msg, success: true, data };
}

function fail(code, msg, data = null) {
  return { code, msg, success: false, data };
}

// Thrown by handlers for anything that is not a business refusal: wrong method,
// missing parameter, missing session. Carries the HTTP status and a Result body.
class HttpError extends Error {
  constructor(status, code, msg) {
    super(msg);
    this.status = status;
    this.body = fail(code, msg);
  }
}

function sendJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    ...headers,
  });
  res.end(text);
}

// Reads a request body up to `limit` bytes. `hold` (a BodyBudget holder) takes the memory of what has
// come, never of what was only announced. How long a body may take is Node's request time-out (the
// server's `requestTimeout`), which ends its connection. A refusal rejects with an HttpError marked
// `unread` (the rest of the body is left to the caller: see drainBody and leaveUnread), `received` the
// bytes read, and `dropped` (and not `drainable`) for a body given up while it came (its room taken
// back for another, or its connection gone): 413 larger than `limit`; 429 no room for the sender; 503
// no room in all, or the room taken back.
function readBody(req, limit, { hold = null } = {}) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    let size = 0;
    let settled = false;
    const chunks = [];
    const stop = () => {
      settled = true;
      chunks.length = 0;
      req.off('data', onData);
      req.off('end', onEnd);
      req.off('error', onError);
      req.off('close', onClose);
    };
    // `dropped`: a body given up while it came (its room taken back, its connection gone) rather than refused.
    const refuse = (status, code, msg, dropped = false) => {
      if (settled) return;
      stop();
      reject(Object.assign(new HttpError(status, code, msg), { unread: true, received: size, drainable: !dropped, dropped }));
    };
    const noRoom = (why) => (why === 'total'
      ? refuse(503, 'SERVER_BUSY', '服务器繁忙，请稍后再试')
      : refuse(429, 'TOO_MANY_REQUESTS', '同时上传的内容过多，请稍后再试'));
    const onData = (c) => {
      size += c.length;
      if (size > limit) {
        refuse(413, 'PAYLOAD_TOO_LARGE', '请求内容过大');
        return;
      }
      const why = hold && hold.need(size);
      if (why) {
        noRoom(why);
        return;
      }
      chunks.push(c);
    };
    const onEnd = () => {
      if (settled) return;
      // Read whole, it keeps its room until answered, and has none to give back before.
      if (hold) hold.whole = true;
      const body = Buffer.concat(chunks);
      stop();
      resolve(body);
    };
    const onError = (e) => {
      if (settled) return;
      stop();
      reject(Object.assign(e instanceof Error ? e : new Error(String(e)), { unread: true, drainable: false }));
    };
    // A connection gone before the body's end.
    const onClose = () => {
      if (!req.complete) refuse(400, 'BAD_REQUEST', '请求内容不完整', true);
    };
    if (Number.isFinite(declared) && declared > limit) {
      refuse(413, 'PAYLOAD_TOO_LARGE', '请求内容过大');
      return;
    }
    if (hold) hold.onEvict = () => refuse(503, 'SERVER_BUSY', '服务器繁忙，请稍后再试', true);
    req.on('data', onData);
    req.on('end', onEnd);
    req.on('error', onError);
    req.on('close', onClose);
  });
}

// Reads and drops the rest of a body whose request was answered before it was read whole, so that a
// client still sending reaches its end and then reads the answer: a connection closed with a body
// unread ends in a reset, which can reach the client before the answer does. At most `max` bytes (a
// body that stops coming ends with Node's request time-out); answers how much was dropped and whether
// the body ended (when it did not, the connection has been ended).
function drainBody(req, max) {
  return new Promise((resolve) => {
    let size = 0;
    // An answer that closes its connection (the client asked for that) has Node end the connection as
    // soon as the answer is written, with the body still coming: the client's next write meets a reset,
    // which takes the answer with it when the client reads only after sending. Until the body has come,
    // only our side is ended; the connection closes once it has.
    const socket = req.socket;
    let drained = false;
    let closeAfter = null;
    if (socket) {
      const destroySoon = socket.destroySoon;
      socket.destroySoon = function closeOnceDrained() {
        if (drained) {
          destroySoon.call(socket);
          return;
        }
        closeAfter = () => destroySoon.call(socket);
        socket.end();
      };
    }
    const done = (whole) => {
      drained = true;
      req.off('data', onData);
      req.off('end', onEnd);
      req.off('close', onClose);
      req.off('error', onClose);
      if (!whole) req.destroy();
      else if (closeAfter) closeAfter();
      resolve({ whole, size });
    };
    const onData = (c) => {
      size += c.length;
      if (size > max) done(false);
    };
    const onEnd = () => done(true);
    const onClose = () => done(req.complete);
    if (req.complete) {
      resolve({ whole: true, size: 0 });
      return;
    }
    req.on('data', onData);
    req.on('end', onEnd);
    req.on('close', onClose);
    req.on('error', onClose);
    req.resume();
  });
}

// Leaves the rest of a body unread: the answer goes out with "Connection: close", the connection is
// half-closed after it and reads no further, and it ends `lingerMs` later. Ended at once, its unread
// body would reset the connection, and the reset can reach a client before the answer does; a client
// that reads while it sends has the answer by then.
function leaveUnread(req, res, lingerMs) {
  if (req.complete || !req.socket) return;
  const socket = req.socket;
  res.setHeader('Connection', 'close');
  // Taken but paused, the body is not read to its end after the answer as an untaken one would be.
  req.on('data', () => {});
  req.pause();
  // After an answer with "Connection: close" the server ends the connection at once; ending only our
  // side of it keeps the answer from being reset away.
  socket.destroySoon = () => socket.end();
  const timer = setTimeout(() => socket.destroy(), lingerMs);
  timer.unref();
  socket.once('close', () => clearTimeout(timer));
}

// The request target as a URL. Anything Node's parser let through but that is not a
// plain path ("//%zz", "http://x/", "*") is answered 400 instead of throwing later.
function requestUrl(req) {
  const target = typeof req.url === 'string' ? req.url : '';
  if (!target.startsWith('/')) throw new HttpError(400, 'BAD_REQUEST', '请求路径无效');
  try {
    return new URL(`http://localhost${target}`);
  } catch {
    throw new HttpError(400, 'BAD_REQUEST', '请求路径无效');
  }
}

// Answers a failed request: an HttpError with its own status, anything else as 500
// (logged). Never throws, whatever state the response is in.
function sendError(res, e, logLine) {
  try {
    if (res.headersSent || res.destroyed || res.writableEnded) {
      res.destroy();
      return;
    }
    if (e instanceof HttpError) {
      sendJson(res, e.status, e.body);
    } else {
      if (logLine) logLine(e && e.stack ? e.stack : String(e));
      sendJson(res, 500, fail('SERVER_ERROR', '服务器内部错误'));
    }
  } catch {
    res.destroy();
  }
}

// Cookies of a request. A value that is not valid percent-encoding is kept as it came.
function parseCookies(header) {
  const out = Object.create(null);
  if (typeof header !== 'string') return out;
  for (const part of header.split(';')) {
    const i = part.indexOf('=');
    if (i < 0) continue;
    const k = part.slice(0, i).trim();
    if (!k) continue;
    const raw = part.slice(i + 1).trim();
    try {
      out[k] = decodeURIComponent(raw);
    } catch {
      out[k] = raw;
    }
  }
  return out;
}

function levenshtein(a, b) {
  const prev = new Array(b.length + 1);
  for (let j = 0; j <= b.length; j++) prev[j] = j;
  for (let i = 1; i <= a.length; i++) {
    let diag = prev[0];
    prev[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const tmp = prev[j];
      prev[j] = Math.min(prev[j] + 1, prev[j - 1] + 1, diag + (a[i - 1] === b[j - 1] ? 0 : 1));
      diag = tmp;
    }
  }
  return prev[b.length];
}

// The sound file of a spelling on the static host, as the client derives it.
function soundFileOfSpell(spell) {
  const name = String(spell).replace(/\?/g, '').toLowerCase().replace(/[\t\r\n]/g, ' ').replace(/ {2,}/g, ' ').trim();
  if (!name) return null;
  return (/^[a-z]/.test(name) ? `${name[0]}/` : 'other/') + `${name}.mp3`;
}

module.exports = {
  EIGHT_HOURS_MS,
  isoShifted,
  isoPlain,
  parseIsoText,
  uuid32,
  md5Hex,
  sha256Hex,
  hashPassword,
  passwordMatches,
  hashPasswordAsync,
  passwordMatchesAsync,
  passwordKnownToMatch,
  asPasswordChange,
  ok,
  fail,
  HttpError,
  sendJson,
  readBody,
  drainBody,
  leaveUnread,
  requestUrl,
  sendError,
  parseCookies,
  levenshtein,
  soundFileOfSpell,
};
