'use strict';
// The real-time game server (Socket.IO, namespace "/all"). For now it knows who is
// connected: it takes the client's heartbeat and user report, answers the report with
// the user's message counters and can push events to a user; the word duel is in duel.js.
const { Server } = require('socket.io');
const { createDuel } = require('./duel');
const { sessionUserOfCookieHeader } = require('./rest');

function createGame({ httpServer, store, sessions, runtime, msgCounts, log, pingInterval }) {
  const opts = { serveClient: false, allowEIO3: true, cors: { origin: '*' } };
  if (pingInterval) {
    opts.pingInterval = pingInterval;
    opts.pingTimeout = pingInterval;
  }
  const io = new Server(httpServer, opts);
  const all = io.of('/all');
  const room = (userId) => `user:${userId}`;
  const duel = createDuel({ store, all, log, now: runtime.clock ? runtime.clock.now : Date.now, settings: store.settings });

  all.on('connection', (socket) => {
    socket.data.userId = null;
    socket.data.heartbeats = 0;
    socket.data.lastHeartbeat = null;
    if (runtime.verbose) log(`GAME connect ${socket.id}`);

    socket.on('heartBeat', () => {
      socket.data.heartbeats += 1;
      socket.data.lastHeartbeat = Date.now();
    });

    socket.on('reportUser', (userId) => {
      if (typeof userId !== 'string' || !store.account(userId)) return;
      // Under the strict policy a socket speaks only for the learner whose session cookie came with
      // its handshake, so the duel's commands (which follow the reported user) cannot be forged.
      if (runtime.sessionPolicy !== 'lenient') {
        const sessionUser = sessionUserOfCookieHeader(sessions, socket.handshake.headers.cookie);
        if (sessionUser !== userId) {
          log(`GAME refused reportUser ${userId} of ${socket.id}: ${sessionUser ? 'session of another user' : 'no session'}`);
          return;
        }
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
    close() {
      return new Promise((resolve) => io.close(() => resolve()));
    },
  };
}

module.exports = { createGame };
