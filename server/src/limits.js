'use strict';
// Limits that keep one client from taking the stand-in's time, memory or disk: how often a
// key (an account, a learner, an address) may do something within a window, and the sizes
// of what a learner stores. Every figure comes from the settings (`limits`), with the
// defaults below.

const DEFAULTS = {
  // Failed logins. perAccount: failures of one account from one caller's address (the pair), then
  // that pair waits for the window; after freeAttempts failures each further attempt of the pair waits
  // a growing delay (1 s, 2 s, 4 s...) from the last. An attempt with a session cookie issued to the
  // account (live, or ended by a new password) counts under that session instead, alike. perAddress: logins for unknown e-mail addresses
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
  // heldBytes: what the pieces of uploads in pieces hold in all, as read (each learner's within what
  // it may still store); past it, the learner holding the most gives its pieces up to one holding less.
  uploads: { maxRecordBytes: 64 * 1024, bytesPerLearner: 100 * 1024 * 1024, refusedBytesPerLearner: 100 * 1024 * 1024, windowSeconds: 24 * 60 * 60, heldBytes: 256 * 1024 * 1024 },
  // The word duel's pace of a person: a result counts only once its word was shown this long, and a
  // game decided sooner than a word falls through an empty ground (about 11 s in the client) earns
  // nothing, unless the loser's stack is (nearly) full on the game server's record. claimSeconds: a seat
  // that a new connection of the installation took over when it reported its learner is the new
  // connection's only if it asks for it (its duel page asks for its room at once); one that asks for
  // nothing within this time (the learner left the duel page while cut off) frees the seat.
  duel: { minAnswerMs: 300, minGameSeconds: 10, claimSeconds: 10 },
  // Request bodies in flight: the memory of what they have received (nothing for what they only
  // announced), per learner (or the callers of one address without a session) and in total
  // (BodyBudget). How long a body may take is Node's request time-out (`connections.requestSeconds`).
  bodies: { perLearnerBytes: 40 * 1024 * 1024, totalBytes: 256 * 1024 * 1024 },
  // Connections on the three ports (ConnectionGuard). idlePerAddress: connections of one caller's address
  // with no request in flight (none sent yet, or kept alive between requests); a further new one is held
  // unread until there is room, an answer past it closes its connection; headSeconds: the time a
  // connection has to send its request head from when it is read (Node's headers time-out; one that
  // sends nothing at all is closed then too); requestSeconds: the time a request has
  // to arrive whole (Node's request time-out: the client's own send time-out); perLearner: requests in
  // flight of one learner (the session's), perAddress: requests in flight without a session from one
  // address; a further one ends the oldest.
  connections: { idlePerAddress: 256, headSeconds: 20, requestSeconds: 300, perLearner: 64, perAddress: 256 },
  // New passwords in uploaded users rows, per learner, paced like failed logins: after freeChanges each
  // further change waits a growing delay (firstDelaySeconds, then twice that, and so on) from the last;
  // perLearner within the window. Only a password stored counts.
  passwordChanges: { perLearner: 10, freeChanges: 5, firstDelaySeconds: 1, windowSeconds: 15 * 60 },
  // A game connection's packets: `perSecond` on average with bursts of `burst` per learner (or per
  // socket without one), far beyond a person at play; what comes faster is dropped (and the socket
  // told), and a socket with `cutAfter` packets dropped within 10 seconds is disconnected.
  gameCommands: { perSecond: 20, burst: 120, cutAfter: 240 },
  // Game connections: per learner (the handshake's session), and without a session per caller's address;
  // a further one ends the oldest, the newest connects.
  gameConnections: { perLearner: 8, perAddress: 64 },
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
// never what it only announced: a body that sends nothing holds nothing (its connection is the
// ConnectionGuard's). At most `perSender` for one sender (a learner, wherever it connects from; or the
// callers of one address without a session) and `total` for all. A request that does not fit in the
// total takes room from the sender holding the most, when that one would still hold more than the
// newcomer's sender, or, for a learner, from the callers without a session holding the most (their
// bodies are logins, small when honest: many of them, each holding little, would otherwise keep every
// learner out); otherwise it is refused. Past its own share a sender is refused: that share is nobody
// else's.
class BodyBudget {
  constructor({ perSender, total }) {
    this.perSender = perSender;
    this.total = total;
    this.used = 0;
    this.bySender = new Map(); // sender -> { held, holders: Set }
  }

  // What one request holds. `onEvict`, when set, is told that the request has given its room to
  // another. take(n) answers null, or 'sender' / 'total' when n more does not fit; need(n) takes what
  // is missing to hold n. A holder marked `whole` (its body read whole) gives nothing back before
  // it is answered.
  holder({ sender }) {
    const budget = this;
    const h = {
      held: 0,
      sender,
      onEvict: null,
      whole: false,
      evict() {
        h.release();
        if (h.onEvict) h.onEvict();
      },
      take(n) {
        if (!(n > 0)) return null;
        const own = budget.bySender.get(sender);
        const mine = (own ? own.held : 0) + n;
        if (mine > budget.perSender) return 'sender';
        while (budget.used + n > budget.total) {
          let most = largestOf(budget.bySender, sender);
          if (!most || most.held <= mine) {
            // Without a session a body is a login, a few hundred bytes when honest: a learner takes the
            // room of such bodies, however little each of their senders holds.
            most = isAnonymous(sender) ? null : largestOf([...budget.bySender].filter(([key, v]) => isAnonymous(key) && [...v.holders].some((x) => !x.whole && x.held > 0)), sender);
            if (!most) return 'total';
          }
          const victim = largestOf([...most.holders].filter((x) => !x.whole && x.held > 0).map((x) => [x, x]), undefined);
          if (!victim) return 'total';
          victim.evict();
        }
        budget.add(h, n);
        return null;
      },
      need(n) {
        return h.take(n - h.held);
      },
      release() {
        if (h.held) budget.add(h, -h.held);
        const s = budget.bySender.get(sender);
        if (s) {
          s.holders.delete(h);
          if (!s.holders.size) budget.bySender.delete(sender);
        }
      },
    };
    return h;
  }

  add(h, n) {
    let s = this.bySender.get(h.sender);
    if (!s) this.bySender.set(h.sender, (s = { held: 0, holders: new Set() }));
    s.holders.add(h);
    h.held += n;
    s.held += n;
    this.used += n;
  }

  // What the bodies hold: in all, per sender, and how many requests hold some.
  summary() {
    const bySender = {};
    let requests = 0;
    for (const [sender, s] of this.bySender) {
      if (s.held) bySender[sender] = s.held;
      for (const h of s.holders) if (h.held > 0) requests += 1;
    }
    return { used: this.used, requests, bySender };
  }
}

// Callers of an address without a session (rest.js names them `address:<address>`).
const isAnonymous = (sender) => typeof sender === 'string' && sender.startsWith('address:');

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

// The connections of the three ports, which share the process's descriptors. Each connection is under
// one key at a time: `idle <address>` while it has no request in flight (before its first, or kept alive
// between two), `request <sender>` while one is (the sender: the learner of its session cookie, or its
// address without one), `socket <sender>` once it is the game's WebSocket. A key holds at most what
// `capOf(key)` says: a further connection there ends the key's oldest. So a request in flight is
// ended by nobody else's connections (but for a body that hardly comes, below), only by its own
// sender's newer ones beyond its share, and an address's connections that send nothing take no more
// than their own share. All of them together hold at most `total`: a further one ends a connection
// with no request in flight (an honest one is idle for moments, or kept alive for the next request
// and opened again when that comes): the oldest of all;
// but when that one has sent no request yet and an address holds most of those that have not (the new
// one among them), the oldest of that address; and when none is idle, the oldest of the key holding
// the most, so that a key within total / keys is never cut. A flood from one address so ends its own,
// not a learner's connection accepted between two of its bursts (the server accepts what waits on each
// port in turns) or slow to send its request head. Not simply the address holding the most: a flood
// spread over many addresses, each holding fewer than a school's learners behind one, would end the
// school's newest connections one by one. Nor the address holding most of the idle ones: a school's
// connections kept alive, answered one after another, would leave its newest connection, whose request
// head is on its way, the oldest there. Nor, whatever the oldest, the address holding most of those
// that have sent nothing: beside a flood whose connections each sent a request and are kept alive,
// those are a learner's few new ones, his request heads on their way. But a request whose body
// hardly comes goes before it: one in flight longer than `stalledMs` and a second for every
// `minBodyRate` bytes of body that came (the usual minimum rate of a web server's body time-out), by as
// much longer as that idle connection has been idle, the most overdue first; and before the oldest of
// the key holding the most when none is idle and no key holds more than half. Requests announcing a
// body that never comes, or comes a byte at a time, held from one address or many, would otherwise
// fill the total, and every new connection end the one before it, a learner's among them, before its
// head arrived; a kept-alive one, answered a moment before, go while they wait. An upload whose line
// stops for a while has earned its time with what came (200 kB: over six minutes): ending it would
// lose all that, ending an idle connection costs its sender a new one. A request that arrived whole
// (its answer on the way, a download) is never taken so. How long a connection may wait for its
// request head is Node's headers time-out (the server's `headersTimeout`, counted from when the
// connection is read: a connection held unread is handed to the server only then; for one kept alive,
// from the start of its next request, which the keep-alive time-out waits for).
// Whether a connection can be held unread: a TCP connection whose reads can stop (Node's own handle;
// a connection without one is taken as before).
const ignore = () => {};
const canHold = (socket) => !!(socket._handle && typeof socket._handle.readStop === 'function' && typeof socket._handle.readStart === 'function');

class ConnectionGuard {
  constructor({ total, capOf, stalledMs = 1000, minBodyRate = 500, lookAt = 64, now = Date.now }) {
    this.total = total;
    this.capOf = capOf;
    this.stalledMs = stalledMs;
    this.minBodyRate = minBodyRate;
    this.lookAt = lookAt;
    this.now = now;
    // socket -> { req, bytes, since }: the requests in flight whose bodies may still be coming (`bytes`
    // read when the head came, at `since`).
    this.inFlight = new Map();
    this.turn = null; // where the look for an overdue body goes on (overdueBody)
    this.idleSince = new WeakMap(); // socket -> when it last became idle (admitted, or answered)
    this.readWhenIdle = new WeakMap(); // socket -> its bytes read then, until its next request
    this.count = 0;
    this.keys = new Map(); // key -> Set(socket), oldest first
    this.keyOf = new WeakMap(); // socket -> key
    this.idle = new Set(); // the connections under an `idle` key, oldest first
    this.unsent = new Map(); // address -> Set(socket): its connections that have sent no request yet
    this.unsentAt = new WeakMap(); // socket -> its address, while it is in `unsent`
    this.unsentCount = 0;
    // `request` key -> Map(socket -> run): requests whose head was read past their sender's share,
    // oldest first, each waiting (its handler not called, its body not read) for one of the sender's
    // requests in flight to be answered. A request in flight is never ended to make room.
    this.waiting = new Map();
    this.waitingOn = new WeakMap(); // socket -> the key its request waits on
    this.watched = new Set(); // keys with waiting requests whose bodies in flight are looked at
    this.held = new Map(); // address -> Set(socket): new connections held unread past its idle share
    this.startOf = new WeakMap(); // held socket -> what hands it to the server once it is read
    // address -> Set(socket): connections whose answer keeps them alive (mayKeepAlive), until they are
    // idle again; they take their places in the idle share from their answer on.
    this.comingBack = new Map();
    this.comingTo = new WeakMap(); // socket -> its address, while it is in `comingBack`
    this.heldWatched = new Set();
  }

  // A new connection of `address` (its first key is `idle <address>`). At the total with nothing that
  // may go (every connection a request in flight), it is refused before its request is read. `start`
  // hands it to the HTTP server, which reads it from then on and times its head from then: it is
  // called when the connection is read, at once or once it is no longer held.
  admit(socket, address, start = () => {}) {
    if (this.count >= this.total && !this.makeRoom(address)) {
      socket.destroy();
      return;
    }
    this.count += 1;
    socket.once('close', () => this.forget(socket));
    // Past its address's share of connections with no request in flight, a new connection is held
    // unread (a class connecting at once: their heads come a moment later and free the share) rather
    // than one ended whose head may be on its way; one that has sent nothing a second after it could
    // goes for it (watchHeld). The server does not see a held connection: a head that came at once and
    // waits for us is not timed out by its headers time-out, which runs from when it is read.
    if (this.idleTaken(address) >= this.capOf(`idle ${address}`) && canHold(socket)) {
      socket._handle.readStop();
      // Nothing is read or written while it is held, but an error must not go unheard before the
      // server has its own listener.
      socket.on('error', ignore);
      this.keyOf.set(socket, `held ${address}`);
      this.startOf.set(socket, start);
      let held = this.held.get(address);
      if (!held) this.held.set(address, (held = new Set()));
      held.add(socket);
      this.watchHeld(address);
      return;
    }
    start();
    this.welcome(socket, address);
  }

  // The address's places in the idle share that are taken: its idle connections, and those answered as
  // kept alive that are not yet idle again.
  idleTaken(address) {
    const idle = this.keys.get(`idle ${address}`);
    const coming = this.comingBack.get(address);
    return (idle ? idle.size : 0) + (coming ? coming.size : 0);
  }

  // Whether the answer now written on `socket` (of `address`) may keep its connection alive: there is
  // a place for it in the address's idle share, which it takes. Past the share the answer says that the
  // connection closes with it, and its client opens a new one for its next request (held, if need be,
  // until there is room): a connection kept alive that is ended for room may be ended as its next
  // request comes, which its client is then told by a reset.
  mayKeepAlive(socket, address) {
    if (this.comingTo.has(socket)) return true;
    if (this.idleTaken(address) >= this.capOf(`idle ${address}`)) return false;
    let coming = this.comingBack.get(address);
    if (!coming) this.comingBack.set(address, (coming = new Set()));
    coming.add(socket);
    this.comingTo.set(socket, address);
    return true;
  }

  // The connection is no longer on its way back to the idle share; its address, if it was.
  arrived(socket) {
    const address = this.comingTo.get(socket);
    if (address === undefined) return undefined;
    this.comingTo.delete(socket);
    const coming = this.comingBack.get(address);
    coming.delete(socket);
    if (!coming.size) this.comingBack.delete(address);
    return address;
  }

  // An answered connection that closes with its answer: counted until it has closed, in no share.
  closing(socket) {
    const key = this.keyOf.get(socket);
    if (key === undefined || key === 'closing') return;
    this.leave(socket, key);
    this.keyOf.set(socket, 'closing');
    const address = this.arrived(socket);
    if (address !== undefined && this.held.has(address)) this.releaseHeld(address);
  }

  // The connection is read from now on, with no request in flight yet.
  welcome(socket, address) {
    this.enter(socket, `idle ${address}`);
    if (!this.keyOf.has(socket)) return;
    let set = this.unsent.get(address);
    if (!set) this.unsent.set(address, (set = new Set()));
    set.add(socket);
    this.unsentAt.set(socket, address);
    this.unsentCount += 1;
  }

  // Held connections of `address` read in turn as its share has room.
  releaseHeld(address) {
    const held = this.held.get(address);
    if (!held) return;
    for (const socket of held) {
      if (this.idleTaken(address) >= this.capOf(`idle ${address}`)) break;
      held.delete(socket);
      this.keyOf.delete(socket);
      const start = this.startOf.get(socket);
      this.startOf.delete(socket);
      if (socket.destroyed || !socket._handle) continue;
      socket.off('error', ignore);
      start();
      socket._handle.readStart();
      this.welcome(socket, address);
    }
    if (!held.size) this.held.delete(address);
  }

  // While connections of `address` are held, its connections that have sent no request a second after
  // they were read go, one for each held. One kept alive between requests stays: its client may be
  // sending its next request as it goes, and would be told so by a reset; it closes after the server's
  // keep-alive time-out (which its answer announced), and past the share its answer closed it.
  watchHeld(address) {
    if (this.heldWatched.has(address)) return;
    this.heldWatched.add(address);
    // After the loop's next poll for reads: a head that came while the loop was busy is read first.
    const later = () => setTimeout(() => setImmediate(look), Math.max(100, this.stalledMs / 4)).unref();
    // Silent at the look before too: a connection read from within a poll (one released as requests
    // read there left the share) is polled first at the loop's next poll, however long this one took.
    let silentBefore = new Set();
    const look = () => {
      const held = this.held.get(address);
      if (!held) {
        this.heldWatched.delete(address);
        return;
      }
      const t = this.now();
      const idle = this.keys.get(`idle ${address}`);
      let room = held.size;
      const silent = new Set();
      for (const socket of idle ? [...idle] : []) {
        if (room <= 0) break;
        if (!this.unsentAt.has(socket) || t - this.idleSince.get(socket) < this.stalledMs || (socket.bytesRead || 0) !== this.readWhenIdle.get(socket)) continue;
        silent.add(socket);
        if (!silentBefore.has(socket)) continue;
        room -= 1;
        this.end(socket);
      }
      silentBefore = silent;
      later();
    };
    later();
  }

  // A request whose head was read on the connection, of sender key `key` (`request <sender>`): `run`
  // is called now, or, past the sender's share of requests in flight, once one of them is answered
  // (a request of the sender whose body hardly comes makes room first: its sender is not sending it).
  // `busy`: answers the request that it cannot be taken now (it never ran), for a request that waits
  // when the total has to make room (makeRoom).
  request(socket, key, req, run, busy = () => this.end(socket)) {
    const set = this.keys.get(key);
    if (set && set.size >= this.capOf(key) && !(this.waiting.get(key) || new Map()).size) this.endOverdueOf(set);
    const inFlight = this.keys.get(key);
    if ((inFlight && inFlight.size >= this.capOf(key)) || (this.waiting.get(key) || new Map()).size) {
      const old = this.keyOf.get(socket);
      if (old === undefined && socket.destroyed) return;
      if (old !== undefined) this.leave(socket, old);
      this.keyOf.set(socket, `wait ${key}`);
      let queue = this.waiting.get(key);
      if (!queue) this.waiting.set(key, (queue = new Map()));
      queue.set(socket, { req, run, busy });
      this.waitingOn.set(socket, key);
      this.watch(key);
      return;
    }
    this.enter(socket, key, req);
    run();
  }

  // While requests wait on `key`, a body of its sender that stops coming is looked for now and then: it
  // would hold the share until Node's request time-out.
  watch(key) {
    if (this.watched.has(key)) return;
    this.watched.add(key);
    const look = () => {
      if (!this.waiting.has(key)) {
        this.watched.delete(key);
        return;
      }
      // Every overdue body goes, one after another, while requests wait for the room they hold.
      for (let set = this.keys.get(key); set && this.waiting.has(key) && this.endOverdueOf(set); set = this.keys.get(key));
      setTimeout(look, this.stalledMs).unref();
    };
    setTimeout(look, this.stalledMs).unref();
  }

  // The most overdue of these requests' bodies ended, if any is overdue.
  endOverdueOf(set) {
    const now = this.now();
    let most = null;
    for (const socket of set) {
      const x = this.inFlight.get(socket);
      if (!x || x.req.complete) continue;
      const came = (socket.bytesRead || 0) - x.bytes;
      const overdue = now - x.since - this.stalledMs - (came * 1000) / this.minBodyRate;
      if (overdue > 0 && (!most || overdue > most.overdue)) most = { socket, overdue };
    }
    if (most) this.end(most.socket);
    return !!most;
  }

  // The requests waiting on `key` that its share now has room for, in flight in turn.
  admitWaiting(key) {
    const queue = this.waiting.get(key);
    if (!queue) return;
    for (const [socket, { req, run }] of queue) {
      const set = this.keys.get(key);
      if (set && set.size >= this.capOf(key)) break;
      queue.delete(socket);
      this.waitingOn.delete(socket);
      // One closed while it waited is forgotten when its close comes.
      if (socket.destroyed) continue;
      this.keyOf.delete(socket);
      this.enter(socket, key, req);
      setImmediate(run);
    }
    if (!queue.size) this.waiting.delete(key);
  }

  // The connection is now under `key`, as its newest; `req`: the request in flight on it, if any.
  enter(socket, key, req = null) {
    const old = this.keyOf.get(socket);
    if (old === undefined && socket.destroyed) return;
    this.arrived(socket);
    if (old !== undefined) this.leave(socket, old);
    let set = this.keys.get(key);
    if (!set) this.keys.set(key, (set = new Set()));
    set.add(socket);
    this.keyOf.set(socket, key);
    if (key.startsWith('idle ')) {
      this.idle.add(socket);
      this.idleSince.set(socket, this.now());
      this.readWhenIdle.set(socket, socket.bytesRead || 0);
    }
    if (req) this.inFlight.set(socket, { req, bytes: this.bodyStart(socket, req), since: this.now() });
    const cap = this.capOf(key);
    // Past an address's idle share, those kept alive between requests go before those that have sent
    // no request yet (their heads may be on the way).
    if (key.startsWith('idle ') && set.size > cap) {
      for (const oldest of set) {
        if (set.size <= cap) break;
        if (oldest !== socket && !this.unsentAt.has(oldest)) this.end(oldest);
      }
      // The connection itself, just answered, before one whose head may be on the way.
      if (set.size > cap && !this.unsentAt.has(socket)) {
        this.end(socket);
        return;
      }
    }
    for (const oldest of set) {
      if (set.size <= cap) break;
      if (oldest === socket) continue;
      this.end(oldest);
    }
  }

  leave(socket, key) {
    if (key.startsWith('held ')) {
      const address = key.slice(5);
      const held = this.held.get(address);
      if (held) {
        held.delete(socket);
        if (!held.size) this.held.delete(address);
      }
      return;
    }
    const waitsOn = this.waitingOn.get(socket);
    if (waitsOn !== undefined) {
      this.waitingOn.delete(socket);
      const queue = this.waiting.get(waitsOn);
      if (queue) {
        queue.delete(socket);
        if (!queue.size) this.waiting.delete(waitsOn);
      }
      return;
    }
    this.idle.delete(socket);
    this.inFlight.delete(socket);
    const address = this.unsentAt.get(socket);
    if (address !== undefined) {
      this.unsentAt.delete(socket);
      const unsent = this.unsent.get(address);
      unsent.delete(socket);
      if (!unsent.size) this.unsent.delete(address);
      this.unsentCount -= 1;
    }
    const set = this.keys.get(key);
    if (!set) return;
    set.delete(socket);
    if (!set.size) this.keys.delete(key);
    if (key.startsWith('request ') && this.waiting.has(key)) this.admitWaiting(key);
    else if (key.startsWith('idle ') && this.held.has(key.slice(5))) this.releaseHeld(key.slice(5));
  }

  forget(socket) {
    const key = this.keyOf.get(socket);
    if (key === undefined) return;
    this.keyOf.delete(socket);
    this.leave(socket, key);
    this.count -= 1;
    const address = this.arrived(socket);
    if (address !== undefined && this.held.has(address)) this.releaseHeld(address);
  }

  end(socket) {
    this.forget(socket);
    socket.destroy();
  }

  // Room for a new connection of `newcomer`, which has sent nothing yet either.
  makeRoom(newcomer) {
    if (this.idle.size) {
      const oldest = this.idle.values().next().value;
      let flooding = null;
      if (this.unsentAt.has(oldest)) {
        for (const [address, set] of this.unsent) if ((set.size + (address === newcomer)) * 2 > this.unsentCount + 1) flooding = address;
      }
      const idle = flooding === null ? oldest : this.keys.get(`idle ${flooding}`).values().next().value;
      const waited = this.now() - this.idleSince.get(idle);
      const body = this.overdueBody(waited);
      this.end(body && body.overdue > waited ? body.socket : idle);
      return true;
    }
    // No request in flight is ended to make room: a body that hardly comes, else the newest request
    // waiting of whoever has most waiting (answered that the server is busy: it has not begun; a flood
    // that waits never keeps others out), else the oldest game socket of whoever holds the most, else
    // nothing (the newcomer is refused before its request is read).
    let mostHeld = null;
    for (const held of this.held.values()) if (!mostHeld || held.size > mostHeld.size) mostHeld = held;
    if (mostHeld) {
      this.end([...mostHeld].at(-1));
      return true;
    }
    const body = this.overdueBody();
    if (body) {
      this.end(body.socket);
      return true;
    }
    let most = null;
    for (const queue of this.waiting.values()) if (!most || queue.size > most.size) most = queue;
    if (most) {
      const [socket, { busy }] = [...most.entries()].at(-1);
      // Out of the queue; counted until its answer has closed it.
      this.leave(socket, this.keyOf.get(socket));
      this.keyOf.set(socket, 'busy');
      busy();
      return true;
    }
    let largest = null;
    for (const [key, set] of this.keys) if (key.startsWith('socket ') && (!largest || set.size > largest.size)) largest = set;
    if (!largest) return false;
    this.end(largest.values().next().value);
    return true;
  }

  // The bytes read on the connection where the body of its request `req` begins. The read that brought
  // the head brought with it what of the body had come: a learner's client sends the head and the
  // first of the body at once, and those bytes earn their time as those read later do. The head is
  // counted from what Node parsed of it (request line and headers as written, which only padding
  // makes longer); never later than what was read when the head came.
  bodyStart(socket, req) {
    const read = socket.bytesRead || 0;
    const before = this.readWhenIdle.get(socket);
    this.readWhenIdle.delete(socket);
    if (before === undefined || !Array.isArray(req.rawHeaders) || typeof req.method !== 'string' || typeof req.url !== 'string') return read;
    let head = req.method.length + req.url.length + `  HTTP/${req.httpVersion}\r\n\r\n`.length;
    for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) head += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`.length;
    return Math.min(read, before + head);
  }

  // Of the requests whose bodies come slower than `minBodyRate` bytes a second after `stalledMs` (the
  // time each has had beyond what its bytes earned), one overdue by more than `beyond` ms and by how
  // long (the most overdue of those looked at), or null. They are looked at in turn, `lookAt` at a
  // time, each call going on from where the one before stopped, and the look stops after those in which
  // one is found: a new connection at a total of tens of thousands so costs what one at a small total
  // does when requests that hold the total without their bodies are most of the list. It goes on past
  // any number of requests that are not overdue (uploads at a learner's pace, or a flood's burst of
  // heads that have just come, which the looks before leave in a row at the turn) until every one was
  // looked at once: stopping there would end an idle connection while a body that hardly comes keeps
  // its own. Those answered whole leave the list.
  overdueBody(beyond = 0) {
    const now = this.now();
    let most = null;
    let looked = 0;
    for (let left = this.inFlight.size; left > 0; left--) {
      if (looked++ === this.lookAt) {
        if (most && most.overdue > beyond) break;
        looked = 1;
      }
      // A Map's iterator goes on over what was added and past what was deleted since it was made.
      let step = this.turn ? this.turn.next() : { done: true };
      if (step.done) {
        this.turn = this.inFlight.entries();
        step = this.turn.next();
        if (step.done) break;
      }
      const [socket, x] = step.value;
      if (x.req.complete) {
        this.inFlight.delete(socket);
        continue;
      }
      const came = (socket.bytesRead || 0) - x.bytes;
      const overdue = now - x.since - this.stalledMs - (came * 1000) / this.minBodyRate;
      if (overdue > 0 && (!most || overdue > most.overdue)) most = { socket, overdue };
    }
    return most;
  }

  // What each key holds (for the test controls).
  summary() {
    const keys = {};
    for (const [key, set] of this.keys) keys[key] = set.size;
    const waiting = {};
    for (const [key, queue] of this.waiting) waiting[key] = queue.size;
    const held = {};
    for (const [address, set] of this.held) held[address] = set.size;
    return { count: this.count, total: this.total, keys, waiting, held };
  }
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
    // Failed logins of an installation known by its session cookie, apart from its address's.
    loginSession: new GrowingDelay({ max: L.loginFailures.perAccount, free: L.loginFailures.freeAttempts, windowMs: L.loginFailures.windowSeconds * 1000, now }),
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
    bodies: new BodyBudget({ perSender: L.bodies.perLearnerBytes, total: L.bodies.totalBytes }),
    // What the pieces of uploads in pieces hold, as read: each learner's within what it may still store.
    heldPieces: new BodyBudget({ perSender: Infinity, total: L.uploads.heldBytes }),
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

module.exports = { RateLimit, VolumeLimit, GrowingDelay, BodyBudget, Buckets, ConnectionGuard, createLimiters, limitsOf, minutesOf, waitText, DEFAULTS, ENTRY_OVERHEAD };
