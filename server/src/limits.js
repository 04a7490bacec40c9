'use strict';
// Limits that keep one client from taking the stand-in's time, memory or disk: how often a
// key (an account, a learner, an address) may do something within a window, and the sizes
// of what a learner stores. Every figure comes from the settings (`limits`), with the
// defaults below.

const DEFAULTS = {
  // Failed logins. perAccount: failures of one account from one caller's address (the pair), then
  // that pair waits for the window; after freeAttempts failures each further attempt of the pair waits
  // a growing delay (1 s, 2 s, 4 s...) from the last. perAddress: logins for unknown e-mail addresses
  // from one caller's address. Refused attempts are refused without a look at the password.
  loginFailures: { perAccount: 10, perAddress: 50, freeAttempts: 5, windowSeconds: 15 * 60 },
  // Password recovery ("/getPwd.do"): mails per registered address (further asks are answered, no
  // further mail is written), and asks for unknown e-mail addresses per caller's address.
  passwordRecovery: { perAccount: 3, perAddress: 20, windowSeconds: 60 * 60 },
  // Feedback messages and word error reports, per learner (or caller's address without session).
  feedback: { maxChars: 2000, perLearner: 20, windowSeconds: 60 * 60 },
  errorReports: { maxChars: 2000, perLearner: 60, windowSeconds: 60 * 60 },
  // Picture uploads per learner: every upload counts, refused or not (perLearner within windowSeconds),
  // and the bytes they store (or, refused, were read for) within bytesWindowSeconds.
  pictures: { perLearner: 30, windowSeconds: 60 * 60, bytesPerLearner: 20 * 1024 * 1024, bytesWindowSeconds: 24 * 60 * 60 },
  // What a learner's synchronisation may store: the text of one record, and the volume of what
  // uploads store within the window (each new entry's record text plus ENTRY_OVERHEAD bytes).
  // refusedBytesPerLearner: the bodies of uploads read for nothing (refused, or sending again what is
  // stored) within the same window; past it a learner's uploads are refused before they are read.
  uploads: { maxRecordBytes: 64 * 1024, bytesPerLearner: 100 * 1024 * 1024, refusedBytesPerLearner: 100 * 1024 * 1024, windowSeconds: 24 * 60 * 60 },
  // The word duel's pace of a person: a result counts only once its word was shown this long, and a
  // game decided sooner than a word falls through an empty ground (about 11 s in the client) earns
  // nothing, unless the loser's stack is (nearly) full on the game server's record.
  duel: { minAnswerMs: 300, minGameSeconds: 10 },
  // Request bodies in flight: the memory they may hold (what they have received, and leastBytes while
  // they wait for it) per learner (or per address without a session), per caller's address and in
  // total (BodyBudget), and how slowly one may arrive: nothing for idleSeconds, or after graceSeconds
  // less than minBytesPerSecond over the last windowSeconds, and it is dropped. What a sender's
  // dropped and refused bodies cost (what they sent, at least leastBytes each, and what was read of a
  // refused body to let its client see the answer) counts against it (an upload's against the
  // learner's `uploads.refusedBytesPerLearner`, which refuses its uploads before reading; others'
  // against refusedBytesPerSender within refusedWindowSeconds): past it, its bodies may not wait,
  // and one that sends nothing for strictIdleSeconds is dropped.
  bodies: {
    perLearnerBytes: 40 * 1024 * 1024, perAddressBytes: 48 * 1024 * 1024, totalBytes: 256 * 1024 * 1024, leastBytes: 256 * 1024,
    idleSeconds: 15, graceSeconds: 10, windowSeconds: 20, minBytesPerSecond: 64 * 1024,
    refusedBytesPerSender: 64 * 1024 * 1024, refusedWindowSeconds: 60 * 60, strictIdleSeconds: 1,
  },
  // Connections per caller's address on the REST and static ports: a further one ends the address's
  // oldest (a keep-alive connection left idle, or a request that has waited longest).
  connections: { perAddress: 256 },
  // New passwords in uploaded users rows, per learner, paced like failed logins: after freeChanges each
  // further change waits a growing delay (firstDelaySeconds, then twice that, and so on) from the last;
  // perLearner within the window.
  passwordChanges: { perLearner: 10, freeChanges: 5, firstDelaySeconds: 1, windowSeconds: 15 * 60 },
  // A game connection's packets: `perSecond` on average with bursts of `burst` per learner (or per
  // socket without one), far beyond a person at play; what comes faster is dropped (and the socket
  // told), and a socket with `cutAfter` packets dropped within 10 seconds is disconnected. An address
  // as a whole: `perAddressSecond` with bursts of `perAddressBurst`; past it, the packets of whoever
  // has used more than half of its own burst are dropped.
  gameCommands: { perSecond: 20, burst: 120, cutAfter: 240, perAddressSecond: 200, perAddressBurst: 1200 },
  // Game connections: sockets per learner (a further one ends the learner's oldest), connections per
  // caller's address, and handshakes per learner and per address (a burst, then one per
  // `...Seconds`).
  gameConnections: {
    perLearner: 8, perAddress: 256, learnerHandshakeBurst: 30, learnerHandshakeSeconds: 2, addressHandshakeBurst: 100, addressHandshakeSeconds: 0.1,
  },
  // Room numbers a learner tried that name no room ("JOIN_ROOM_BY_ID"). None per address: every
  // learner behind one address (a school, or loopback) would be refused for the guesses of another.
  roomGuesses: { perLearner: 10, windowSeconds: 10 * 60 },
};
// What an entry costs beside its record: its other fields, stored once in the log and once as the row,
// and, after a restart, about a kilobyte of memory (the log entry, the row, the id kept beside the log),
// so that a day's volume of small entries costs a restarted stand-in about that volume in memory.
const ENTRY_OVERHEAD = 1024;

// The limits of the settings over the defaults; a value that is not a positive number keeps the default.
function limitsOf(settings) {
  const given = (settings && settings.limits) || {};
  const out = {};
  for (const [name, defaults] of Object.entries(DEFAULTS)) {
    out[name] = { ...defaults };
    const g = given[name];
    if (!g || typeof g !== 'object') continue;
    for (const k of Object.keys(defaults)) {
      if (Number.isFinite(g[k]) && g[k] > 0) out[name][k] = g[k];
    }
  }
  return out;
}

// At most `max` events per key within `windowMs` (a sliding window). Keys are forgotten when
// their events are older than the window; at most `maxKeys` keys are kept, the least recently
// used going first, so that a flood of new keys costs bounded memory.
class RateLimit {
  constructor({ max, windowMs, maxKeys = 10000, now = Date.now }) {
    this.max = max;
    this.windowMs = windowMs;
    this.maxKeys = maxKeys;
    this.now = now;
    this.events = new Map();
    this.kept = null;
  }

  // Keeps the counts in `kept` (the store's counters under `name`), so that a restart forgets none
  // of them, and takes those kept there now.
  keepIn(kept, name) {
    this.kept = { store: kept, name };
    for (const [key, list] of kept.load(name)) {
      if (Array.isArray(list)) this.events.set(key, list);
      // Counts the window has passed are forgotten in the store too, so that it holds what is live.
      if (!this.recent(key).length) kept.drop(name, key);
    }
    while (this.events.size > this.maxKeys) this.events.delete(this.events.keys().next().value);
  }

  written(key) {
    if (!this.kept) return;
    const list = this.events.get(key);
    if (list) this.kept.store.save(this.kept.name, key, list);
    else this.kept.store.drop(this.kept.name, key);
  }

  recent(key) {
    const list = this.events.get(key);
    if (!list) return [];
    const from = this.now() - this.windowMs;
    while (list.length && list[0] <= from) list.shift();
    if (!list.length) this.events.delete(key);
    return list;
  }

  // Whether the key has used up its events.
  full(key) {
    return this.recent(key).length >= this.max;
  }

  // Milliseconds until the key may act again (0 when it may now).
  waitMs(key) {
    const list = this.recent(key);
    if (list.length < this.max) return 0;
    return Math.max(0, list[list.length - this.max] + this.windowMs - this.now());
  }

  add(key) {
    const list = this.recent(key);
    this.events.delete(key);
    list.push(this.now());
    if (list.length > this.max) list.splice(0, list.length - this.max);
    this.events.set(key, list);
    this.written(key);
    while (this.events.size > this.maxKeys) this.forget(this.events.keys().next().value);
  }

  // Takes one event if the key has one left; false when it has not.
  take(key) {
    if (this.full(key)) return false;
    this.add(key);
    return true;
  }

  // Gives back the last event of the key (an attempt counted before it was known to succeed).
  undo(key) {
    const list = this.events.get(key);
    if (!list) return;
    list.pop();
    if (!list.length) this.events.delete(key);
    this.written(key);
  }

  forget(key) {
    this.events.delete(key);
    this.written(key);
  }

  clear() {
    this.events.clear();
    if (this.kept) this.kept.store.clear(this.kept.name);
  }
}

// At most `max` units (bytes) per key within `windowMs` (a sliding window), kept like RateLimit.
// Amounts added within a short while of each other are kept as one (at the later time), so a key
// holds at most about 60 entries per window however often it adds.
class VolumeLimit {
  constructor({ max, windowMs, maxKeys = 10000, now = Date.now }) {
    this.max = max;
    this.windowMs = windowMs;
    this.maxKeys = maxKeys;
    this.now = now;
    this.mergeMs = Math.min(60 * 1000, windowMs / 60);
    this.events = new Map(); // key -> { list: [[time, amount]...], sum }
    this.kept = null;
  }

  keepIn(kept, name) {
    this.kept = { store: kept, name };
    for (const [key, list] of kept.load(name)) {
      if (!Array.isArray(list)) continue;
      const e = { list: list.filter((x) => Array.isArray(x) && Number.isFinite(x[0]) && Number.isFinite(x[1])), sum: 0 };
      for (const [, n] of e.list) e.sum += n;
      this.events.set(key, e);
      if (!this.recent(key).list.length) kept.drop(name, key);
    }
    while (this.events.size > this.maxKeys) this.events.delete(this.events.keys().next().value);
  }

  // What the key has used within the window.
  used(key) {
    return this.recent(key).sum;
  }

  // What the key may still add within the window.
  left(key) {
    return Math.max(0, this.max - this.used(key));
  }

  recent(key) {
    const e = this.events.get(key);
    if (!e) return { list: [], sum: 0 };
    const from = this.now() - this.windowMs;
    while (e.list.length && e.list[0][0] <= from) e.sum -= e.list.shift()[1];
    if (!e.list.length) this.events.delete(key);
    return e;
  }

  // Milliseconds until `amount` more fits (0 when it fits now; the window when it never will).
  waitMs(key, amount) {
    if (amount > this.max) return this.windowMs;
    const e = this.recent(key);
    let over = e.sum + amount - this.max;
    if (over <= 0) return 0;
    for (const [time, n] of e.list) {
      over -= n;
      if (over <= 0) return Math.max(0, time + this.windowMs - this.now());
    }
    return this.windowMs;
  }

  add(key, amount) {
    const e = this.recent(key);
    this.events.delete(key);
    const t = this.now();
    const last = e.list.at(-1);
    if (last && t - last[0] < this.mergeMs) {
      last[0] = Math.max(last[0], t);
      last[1] += amount;
    } else e.list.push([t, amount]);
    e.sum += amount;
    this.events.set(key, e);
    if (this.kept) this.kept.store.save(this.kept.name, key, e.list);
    while (this.events.size > this.maxKeys) {
      const oldest = this.events.keys().next().value;
      this.events.delete(oldest);
      if (this.kept) this.kept.store.drop(this.kept.name, oldest);
    }
  }

  clear() {
    this.events.clear();
    if (this.kept) this.kept.store.clear(this.kept.name);
  }
}

// The memory that request bodies in flight hold, shared fairly. A request holds what it has received,
// and at least `least` bytes while it waits for its body (its connection and buffers), never what it
// only announced. At most `perSender` for one sender (a learner, wherever it connects from; or the
// callers of one address without a session), `perAddress` for one caller's address and `total` for
// all. A request that does not fit in its address's share or in the total takes room from whoever
// holds the most there (the sender with the most at the address, the address with the most in all),
// when that one would still hold more than the newcomer's side; otherwise it is refused. Past its own
// share a sender is refused: that share is nobody else's.
class BodyBudget {
  constructor({ perSender, perAddress, total, least = 0 }) {
    this.perSender = perSender;
    this.perAddress = perAddress;
    this.total = total;
    this.least = least;
    this.used = 0;
    this.bySender = new Map(); // sender -> bytes held, over every address
    this.byAddress = new Map(); // address -> { held, senders: Map(sender -> { held, holders: Set }) }
  }

  heldBy(address) {
    const a = this.byAddress.get(address);
    return a ? a.held : 0;
  }

  // What one request holds. `onEvict`, when set, is told that the request has given its room to
  // another. take(n) answers null, or 'sender' / 'address' / 'total' when n more does not fit; need(n)
  // takes what is missing to hold n.
  holder({ address, sender }) {
    const budget = this;
    const h = {
      held: 0,
      address,
      sender,
      onEvict: null,
      evict() {
        h.release();
        if (h.onEvict) h.onEvict();
      },
      take(n) {
        if (!(n > 0)) return null;
        if ((budget.bySender.get(sender) || 0) + n > budget.perSender) return 'sender';
        if (!budget.makeRoom(h, n, 'address')) return 'address';
        if (!budget.makeRoom(h, n, 'total')) return 'total';
        budget.add(h, n);
        return null;
      },
      need(n) {
        return h.take(n - h.held);
      },
      release() {
        if (h.held) budget.add(h, -h.held);
        const a = budget.byAddress.get(address);
        const s = a && a.senders.get(sender);
        if (s) {
          s.holders.delete(h);
          if (!s.holders.size && !s.held) a.senders.delete(sender);
        }
        if (a && !a.senders.size) budget.byAddress.delete(address);
      },
    };
    return h;
  }

  add(h, n) {
    let a = this.byAddress.get(h.address);
    if (!a) this.byAddress.set(h.address, (a = { held: 0, senders: new Map() }));
    let s = a.senders.get(h.sender);
    if (!s) a.senders.set(h.sender, (s = { held: 0, holders: new Set() }));
    s.holders.add(h);
    h.held += n;
    s.held += n;
    a.held += n;
    this.used += n;
    const bySender = (this.bySender.get(h.sender) || 0) + n;
    if (bySender > 0) this.bySender.set(h.sender, bySender);
    else this.bySender.delete(h.sender);
  }

  // Frees room for n more bytes of `h` at a level ('address': among the senders of its address;
  // 'total': among the addresses) by evicting the largest request of whoever holds the most there,
  // while that one holds more than h's side would hold.
  makeRoom(h, n, level) {
    for (;;) {
      const a = this.byAddress.get(h.address);
      const addressHeld = a ? a.held : 0;
      let most;
      let mine;
      if (level === 'address') {
        if (addressHeld + n <= this.perAddress) return true;
        const own = a && a.senders.get(h.sender);
        mine = (own ? own.held : 0) + n;
        most = largestOf(a ? a.senders : [], h.sender);
      } else {
        if (this.used + n <= this.total) return true;
        mine = addressHeld + n;
        most = largestOf(this.byAddress, h.address);
      }
      if (!most || most.held <= mine) return false;
      const sender = level === 'address' ? most : largestOf(most.senders, undefined);
      const victim = sender && largestOf([...sender.holders].filter((x) => !x.whole).map((x) => [x, x]), undefined);
      if (!victim || !victim.held) return false;
      victim.evict();
    }
  }
}

// The entry of `entries` ([key, { held }]) that holds the most, other than `except`.
function largestOf(entries, except) {
  let most = null;
  for (const [key, v] of entries) if (key !== except && (!most || v.held > most.held)) most = v;
  return most;
}

// Token buckets per key: at most `burst` tokens, refilled at `perSecond`. At most `maxKeys` keys are
// kept, the least recently used going first (a key forgotten starts full again, so a flood of new keys
// costs bounded memory and gains nothing a key could not have had).
class Buckets {
  constructor({ perSecond, burst, maxKeys = 10000, now = Date.now }) {
    this.perSecond = perSecond;
    this.burst = burst;
    this.maxKeys = maxKeys;
    this.now = now;
    this.keys = new Map(); // key -> { tokens, at }
  }

  // The key's tokens now.
  level(key) {
    const t = this.now();
    let b = this.keys.get(key);
    if (b) this.keys.delete(key);
    else b = { tokens: this.burst, at: t };
    b.tokens = Math.min(this.burst, b.tokens + (Math.max(0, t - b.at) / 1000) * this.perSecond);
    b.at = t;
    this.keys.set(key, b);
    while (this.keys.size > this.maxKeys) this.keys.delete(this.keys.keys().next().value);
    return b.tokens;
  }

  // Takes a token if the key has one; false when it has not.
  take(key) {
    if (this.level(key) < 1) return false;
    this.keys.get(key).tokens -= 1;
    return true;
  }

  // Takes a token whether or not the key has one (its tokens may go below nothing).
  spend(key) {
    this.level(key);
    this.keys.get(key).tokens -= 1;
  }

  // Milliseconds until the key has a token again.
  waitMs(key) {
    const missing = 1 - this.level(key);
    return missing <= 0 ? 0 : Math.ceil((missing / this.perSecond) * 1000);
  }
}

// At most `perAddress` connections of one caller's address on `server`: a further one ends the address's
// oldest. An honest connection is busy for milliseconds and then idle (the server closes it a few seconds
// later), so the oldest is one left idle or one that has waited longest for a body it never sends.
function boundConnections(server, perAddress) {
  const byAddress = new Map(); // address -> Set(socket), oldest first
  server.on('connection', (socket) => {
    const address = String(socket.remoteAddress || '?');
    let mine = byAddress.get(address);
    if (!mine) byAddress.set(address, (mine = new Set()));
    mine.add(socket);
    socket.once('close', () => {
      mine.delete(socket);
      if (!mine.size && byAddress.get(address) === mine) byAddress.delete(address);
    });
    for (const old of mine) {
      if (mine.size <= perAddress) break;
      mine.delete(old);
      old.destroy();
    }
  });
}

// Minutes for a refusal message, at least one.
const minutesOf = (ms) => Math.max(1, Math.ceil(ms / 60000));
// A wait for a refusal message: seconds under a minute, else minutes.
const waitText = (ms) => (ms < 60000 ? `${Math.max(1, Math.ceil(ms / 1000))}秒` : `${minutesOf(ms)}分钟`);

// Failed logins of one account from one address: `max` within the window, and after `free` of them a
// delay that doubles with each further failure, counted from the last.
class GrowingDelay extends RateLimit {
  constructor({ free, firstDelayMs = 1000, ...rest }) {
    super(rest);
    this.free = free;
    this.firstDelayMs = firstDelayMs;
  }

  waitMs(key) {
    const full = super.waitMs(key);
    if (full > 0) return full;
    const list = this.recent(key);
    if (list.length < this.free) return 0;
    const delay = Math.min(this.firstDelayMs * 2 ** (list.length - this.free), this.windowMs);
    return Math.max(0, list[list.length - 1] + delay - this.now());
  }
}

// `kept`: the store's counters (Store.counters()), where the counts are kept across restarts; without
// it they live as long as the process.
function createLimiters(settings, now = Date.now, kept = null) {
  const L = limitsOf(settings);
  const per = (name, field) => new RateLimit({ max: L[name][field], windowMs: L[name].windowSeconds * 1000, now });
  const limiters = {
    limits: L,
    loginPair: new GrowingDelay({ max: L.loginFailures.perAccount, free: L.loginFailures.freeAttempts, windowMs: L.loginFailures.windowSeconds * 1000, now }),
    loginAddress: per('loginFailures', 'perAddress'),
    recoveryAccount: per('passwordRecovery', 'perAccount'),
    recoveryAddress: per('passwordRecovery', 'perAddress'),
    feedback: per('feedback', 'perLearner'),
    errorReports: per('errorReports', 'perLearner'),
    pictures: per('pictures', 'perLearner'),
    // What a learner's pictures stored (or, refused, were read for).
    pictureBytes: new VolumeLimit({ max: L.pictures.bytesPerLearner, windowMs: L.pictures.bytesWindowSeconds * 1000, now }),
    uploads: new VolumeLimit({ max: L.uploads.bytesPerLearner, windowMs: L.uploads.windowSeconds * 1000, now }),
    // Bodies of uploads read for nothing (refused, or sending again what is stored), within the same volume.
    uploadsRefused: new VolumeLimit({ max: L.uploads.refusedBytesPerLearner, windowMs: L.uploads.windowSeconds * 1000, now }),
    bodies: new BodyBudget({ perSender: L.bodies.perLearnerBytes, perAddress: L.bodies.perAddressBytes, total: L.bodies.totalBytes, least: L.bodies.leastBytes }),
    // What dropped and refused bodies cost their senders (a learner, or `address:` and the address).
    bodiesRefused: new VolumeLimit({ max: L.bodies.refusedBytesPerSender, windowMs: L.bodies.refusedWindowSeconds * 1000, now }),
    passwordChanges: new GrowingDelay({
      max: L.passwordChanges.perLearner, free: L.passwordChanges.freeChanges, firstDelayMs: L.passwordChanges.firstDelaySeconds * 1000, windowMs: L.passwordChanges.windowSeconds * 1000, now,
    }),
    roomGuesses: per('roomGuesses', 'perLearner'),
    clear() {
      for (const v of Object.values(this)) if (v instanceof RateLimit || v instanceof VolumeLimit) v.clear();
    },
  };
  if (kept) {
    for (const [name, v] of Object.entries(limiters)) if (v instanceof RateLimit || v instanceof VolumeLimit) v.keepIn(kept, name);
  }
  return limiters;
}

module.exports = { RateLimit, VolumeLimit, GrowingDelay, BodyBudget, Buckets, boundConnections, createLimiters, limitsOf, minutesOf, waitText, DEFAULTS, ENTRY_OVERHEAD };
