'use strict';
// The real-time game server (Socket.IO, namespace "/all"). For now it knows who is
// connected: it takes the client's heartbeat and user report, answers the report with
// the user's message counters and can push events to a user; the word duel is in duel.js.
const { Server } = require('socket.io');
const { createDuel } = require('./duel');
const { limitsOf, Buckets } = require('./limits');
const { sessionUserOfCookieHeader, sessionTokenOfCookieHeader } = require('./rest');

// The largest packet the transport takes. The largest a client sends is a "userCmd" of a word's
// result: its user id, the command and a spelling of at most 100 characters, well under a
// kilobyte even with every character escaped. A larger one is refused (and its connection closed)
// by the transport before it is decoded.
const MAX_PACKET_BYTES = 8 * 1024;
// A connection that joins no namespace within this time is closed: the client joins at once.
const CONNECT_TIMEOUT_MS = 10 * 1000;

function createGame({ httpServer, store, sessions, runtime, msgCounts, log, pingInterval }) {
  const limits = limitsOf(store.settings);
  const rate = limits.gameCommands;
  const conns = limits.gameConnections;
  // How many connections a learner (or, without a session, an address) holds is bounded where the
  // connection is made (main.js, ConnectionGuard): a further one ends the oldest.
  const opts = {
    serveClient: false,
    allowEIO3: true,
    cors: { origin: '*' },
    maxHttpBufferSize: MAX_PACKET_BYTES,
    connectTimeout: CONNECT_TIMEOUT_MS,
  };
  if (pingInterval) {
    opts.pingInterval = pingInterval;
    // Pings as often as asked (tests ask for a short interval), but the time to answer one stays
    // Engine.IO's own: a client whose machine is busy for a moment is late, not gone.
  }
  const io = new Server(httpServer, opts);
  const all = io.of('/all');
  const room = (userId) => `user:${userId}`;
  // The pace of packets: per learner (per socket without one).
  const paces = new Map(); // `user:` id, or `socket:` id -> { dropped, toldAt }
  const learnerPace = new Buckets({ perSecond: rate.perSecond, burst: rate.burst });
  const socketsOf = new Map(); // learner -> Set(socket), oldest first
  const guesses = runtime.limiters ? runtime.limiters.roomGuesses : null;
  const duel = createDuel({ store, all, log, now: runtime.clock ? runtime.clock.now : Date.now, settings: store.settings, guesses });

  // A socket speaks for a session (the one of its handshake); when that session ends (logout, a new
  // password, idle expiry, the account deleted) the socket ends with it.
  const bySession = new Map(); // session token -> Set(socket)
  const unbind = (socket) => {
    const token = socket.data.session;
    if (!token) return;
    const set = bySession.get(token);
    if (set) {
      set.delete(socket);
      if (!set.size) bySession.delete(token);
    }
    socket.data.session = null;
  };
  sessions.onEnd((token) => {
    const set = bySession.get(token);
    if (!set) return;
    bySession.delete(token);
    for (const socket of set) {
      if (runtime.verbose) log(`GAME session of ${socket.id} ended: disconnecting`);
      socket.data.session = null;
      socket.disconnect(true);
    }
  });
  // Idle sessions end even when nobody asks for them (the check on each packet catches them sooner).
  const sweeper = setInterval(() => sessions.sweep(), Math.min(60 * 1000, Math.max(1000, sessions.idleMs / 4)));
  sweeper.unref();

  all.on('connection', (socket) => {
    socket.data.userId = null;
    socket.data.session = null;
    socket.data.heartbeats = 0;
    socket.data.lastHeartbeat = null;
    if (runtime.verbose) log(`GAME connect ${socket.id}`);
    const sessionUser = sessionUserOfCookieHeader(sessions, socket.handshake.headers.cookie);
    // Under the strict policy a socket without a session can do nothing: it is told once and closed.
    if (!sessionUser && runtime.sessionPolicy !== 'lenient') {
      socket.emit('error', { message: '请先登录' });
      socket.disconnect(true);
      return;
    }
    // A learner's sockets are few (an installation holds one, a quick reconnect two for a while): a
    // further one ends the learner's oldest, which is the one most likely gone.
    if (sessionUser) {
      if (!socketsOf.has(sessionUser)) socketsOf.set(sessionUser, new Set());
      const mine = socketsOf.get(sessionUser);
      mine.add(socket);
      for (const old of mine) {
        if (mine.size <= conns.perLearner) break;
        mine.delete(old);
        if (runtime.verbose) log(`GAME ${old.id} of ${sessionUser}: too many sockets, the oldest ends`);
        old.disconnect(true);
      }
      socket.once('disconnect', () => {
        mine.delete(socket);
        if (!mine.size && socketsOf.get(sessionUser) === mine) socketsOf.delete(sessionUser);
      });
    }

    // A socket's packets come at most at the pace of `gameCommands` (limits.js), far beyond a person at
    // play: what comes faster is dropped and the socket told (once a second); a socket that keeps on is
    // disconnected, so that one flood cannot hold the event loop from every other learner. The pace
    // belongs to the learner of the handshake's session (all its sockets together), so a socket cut
    // for a flood that connects again starts where it was cut.
    const paceKey = sessionUser ? `user:${sessionUser}` : `socket:${socket.id}`;
    if (!paces.has(paceKey)) {
      paces.set(paceKey, { dropped: [], toldAt: 0 });
      while (paces.size > 10000) paces.delete(paces.keys().next().value);
    }
    const pace = paces.get(paceKey);
    socket.once('disconnect', () => {
      if (!sessionUser) paces.delete(paceKey);
    });
    socket.use((packet, next) => {
      const t = Date.now();
      if (learnerPace.take(paceKey)) {
        next();
        return;
      }
      while (pace.dropped.length && pace.dropped[0] <= t - 10000) pace.dropped.shift();
      pace.dropped.push(t);
      if (pace.dropped.length >= rate.cutAfter) {
        log(`GAME disconnecting ${socket.id}${socket.data.userId ? ` of ${socket.data.userId}` : ''}: ${pace.dropped.length} packets too fast`);
        pace.dropped.length = 0;
        socket.disconnect(true);
      } else if (t - pace.toldAt >= 1000) {
        pace.toldAt = t;
        socket.emit('error', { message: '操作过于频繁，请稍后再试' });
      }
    });

    // Every packet of a socket bound to a session first asks whether the session still lives.
    socket.use((packet, next) => {
      const token = socket.data.session;
      if (token && sessions.peek(token) !== socket.data.userId) {
        if (socket.connected) socket.disconnect(true);
        return;
      }
      next();
    });

    socket.on('heartBeat', () => {
      socket.data.heartbeats += 1;
      socket.data.lastHeartbeat = Date.now();
    });

    socket.on('reportUser', (userId) => {
      if (typeof userId !== 'string' || !store.account(userId)) return;
      // Under the strict policy a socket speaks only for the learner whose session cookie came with
      // its handshake, so the duel's commands (which follow the reported user) cannot be forged.
      let token = null;
      if (runtime.sessionPolicy !== 'lenient') {
        const sessionUser = sessionUserOfCookieHeader(sessions, socket.handshake.headers.cookie);
        if (sessionUser !== userId) {
          log(`GAME refused reportUser ${userId} of ${socket.id}: ${sessionUser ? 'session of another user' : 'no session'}`);
          return;
        }
        token = sessionTokenOfCookieHeader(socket.handshake.headers.cookie);
      }
      unbind(socket);
      if (token) {
        socket.data.session = token;
        if (!bySession.has(token)) bySession.set(token, new Set());
        bySession.get(token).add(socket);
      }
      if (socket.data.userId && socket.data.userId !== userId) {
        socket.leave(room(socket.data.userId));
        duel.userChanged(socket);
      }
      socket.data.userId = userId;
      socket.join(room(userId));
      duel.userReported(socket);
      const c = msgCounts(userId);
      socket.emit('persistentMsgCount', [c.unread, c.total]);
    });

    duel.attach(socket);

    socket.on('disconnect', () => {
      unbind(socket);
      if (runtime.verbose) log(`GAME disconnect ${socket.id}`);
    });
  });

  return {
    io,
    // One data item per event: a list payload travels as one JSON array.
    emitToUser(userId, event, data) {
      all.to(room(userId)).emit(event, data);
    },
    emitToAll(event, data) {
      all.emit(event, data);
    },
    async clients() {
      const sockets = await all.fetchSockets();
      return sockets.map((s) => ({ id: s.id, userId: s.data.userId, heartbeats: s.data.heartbeats, lastHeartbeat: s.data.lastHeartbeat }));
    },
    // Cuts a user's connections the way a failing network does: no namespace leave packet, the
    // transport simply closes. Answers how many were cut.
    dropUser(userId) {
      let dropped = 0;
      for (const socket of all.sockets.values()) {
        if (socket.data.userId !== userId) continue;
        socket.conn.close();
        dropped += 1;
      }
      return dropped;
    },
    // Breaks a user's connections on the installation's side only, as a Wi-Fi drop or a laptop's
    // sleep does: the app sees its link end, while the game server still holds the old connection
    // (what it writes goes nowhere, nothing more comes from it) until its ping times out. Answers how
    // many were cut.
    halfCutUser(userId) {
      let cut = 0;
      for (const socket of all.sockets.values()) {
        if (socket.data.userId !== userId) continue;
        const transport = socket.conn.transport;
        const raw = transport && transport.socket && transport.socket._socket;
        if (!raw) continue;
        for (const event of ['close', 'end', 'data', 'error']) raw.removeAllListeners(event);
        raw.on('error', () => {});
        raw.write = (_data, encoding, done) => {
          const callback = typeof encoding === 'function' ? encoding : done;
          if (callback) process.nextTick(callback);
          return true;
        };
        raw.destroy();
        cut += 1;
      }
      return cut;
    },
    disconnectUser(userId) {
      all.in(room(userId)).disconnectSockets(true);
    },
    hallOccupancy() {
      return duel.hallOccupancy();
    },
    duelRooms() {
      return duel.rooms();
    },
    setDuelPaceEnforced(enforced) {
      duel.setPaceEnforced(enforced);
    },
    recordDuelResult(userId, won, scoreDelta, vumbleDelta) {
      return duel.recordResult(userId, won, scoreDelta, vumbleDelta);
    },
    close() {
      clearInterval(sweeper);
      return new Promise((resolve) => io.close(() => resolve()));
    },
  };
}

module.exports = { createGame };
