'use strict';
const crypto = require('node:crypto');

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
const scryptAsync = (password, salt) => new Promise((resolve, reject) => {
  crypto.scrypt(String(password), salt, 32, (err, key) => (err ? reject(err) : resolve(key)));
});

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

// Reads a request body up to `limit` bytes. A larger body is refused with 413: the
// reply goes out at once while the rest of the body is read and dropped, so that the
// client, still sending, sees the reply and not a reset.
// A client that keeps sending far beyond the limit is cut off.
// `hold`: takes the memory of what is read (BodyBudget's holder: take(n) answers null or why not),
// from the announced length at once, else as it comes; past it the body is refused unread (429 for
// the caller's address, 503 for everybody's). A body that stalls for `idleMs`, or after `graceMs`
// arrives on average slower than `minBytesPerSecond`, is dropped (408). Refusals that leave the body
// unread carry `close`: the connection ends with the reply.
function readBody(req, limit, { hold = null, idleMs = 0, graceMs = 0, minBytesPerSecond = 0 } = {}) {
  return new Promise((resolve, reject) => {
    const tooLarge = () => new HttpError(413, 'PAYLOAD_TOO_LARGE', '请求内容过大');
    const declared = Number(req.headers['content-length']);
    let size = 0;
    let refused = false;
    let timer = null;
    const chunks = [];
    const started = Date.now();
    let lastData = started;
    const stopTimer = () => {
      if (timer) clearInterval(timer);
      timer = null;
    };
    const refuse = (e) => {
      refused = true;
      chunks.length = 0;
      if (e.close) stopTimer();
      reject(e);
    };
    const unread = (status, code, msg) => Object.assign(new HttpError(status, code, msg), { close: true });
    const noRoom = (why) => (why === 'address'
      ? unread(429, 'TOO_MANY_REQUESTS', '同时上传的内容过多，请稍后再试')
      : unread(503, 'SERVER_BUSY', '服务器繁忙，请稍后再试'));
    if (Number.isFinite(declared) && declared > limit) refuse(tooLarge());
    else if (hold && Number.isFinite(declared) && declared > 0) {
      const why = hold.take(declared);
      if (why) {
        refuse(noRoom(why));
        return;
      }
    }
    const held = hold && Number.isFinite(declared);
    if (idleMs > 0 || minBytesPerSecond > 0) {
      timer = setInterval(() => {
        const now = Date.now();
        const slow = minBytesPerSecond > 0 && now - started > graceMs && size < ((now - started - graceMs) / 1000) * minBytesPerSecond;
        if ((idleMs > 0 && now - lastData > idleMs) || slow) {
          stopTimer();
          // Answered, and the connection ends with the answer; a body being dropped after a refusal
          // holds its connection no longer.
          if (!refused) refuse(unread(408, 'REQUEST_TIMEOUT', '请求内容接收超时'));
          else req.destroy();
        }
      }, Math.max(50, Math.min(1000, idleMs || 1000, graceMs || 1000)));
      timer.unref();
    }
    req.on('data', (c) => {
      size += c.length;
      lastData = Date.now();
      if (refused) {
        if (size > limit * 4 + DRAIN_EXTRA) {
          stopTimer();
          req.destroy();
        }
        return;
      }
      if (size > limit) {
        refuse(tooLarge());
        return;
      }
      if (hold && !held) {
        const why = hold.take(c.length);
        if (why) {
          refuse(noRoom(why));
          return;
        }
      }
      chunks.push(c);
    });
    req.on('end', () => {
      stopTimer();
      if (!refused) resolve(Buffer.concat(chunks));
    });
    req.on('error', (e) => {
      stopTimer();
      if (!refused) reject(e);
    });
    req.on('close', stopTimer);
  });
}
const DRAIN_EXTRA = 8 * 1024 * 1024;

// Reads and drops a small body that a reply refused before reading it, so that the client, which
// has sent it already, sees that reply rather than a reset. True once it has all come; false when it
// is larger than `limit` or stalls for `idleMs`.
function dropBody(req, limit, idleMs) {
  return new Promise((resolve) => {
    if (req.complete) {
      resolve(true);
      return;
    }
    let size = 0;
    const done = (whole) => {
      clearTimeout(timer);
      req.off('data', onData);
      req.off('end', onEnd);
      req.off('close', onClose);
      resolve(whole);
    };
    const onData = (c) => {
      size += c.length;
      timer.refresh();
      if (size > limit) done(false);
    };
    const onEnd = () => done(true);
    const onClose = () => done(false);
    const timer = setTimeout(() => done(false), idleMs);
    req.on('data', onData);
    req.on('end', onEnd);
    req.on('close', onClose);
  });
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
  ok,
  fail,
  HttpError,
  sendJson,
  readBody,
  dropBody,
  requestUrl,
  sendError,
  parseCookies,
  levenshtein,
  soundFileOfSpell,
};
