'use strict';
// Test controls under "/__test/": fault injection, state reset, the served version file,
// extra accounts, pushing events through the game server, dropping a user's game connections,
// and read-only looks at state.
// They exist for automated tests only; the client never calls them. They answer only when
// the stand-in was started with --test, only to loopback peers, and only on the REST port.
const fs = require('node:fs');
const { sendJson, readBody, fail } = require('./util');
const { addSentence } = require('./contentControls');
const { DEMO_PATTERN } = require('./demohistory');

function isLoopback(address) {
  if (typeof address !== 'string') return false;
  return address === '::1' || /^127\./.test(address) || /^::ffff:127\./.test(address);
}

function createControls({ store, sessions, runtime, faults, versionFile, getGame, settings }) {
  const reply = (res, status, body) => sendJson(res, status, body);

  async function jsonBody(req) {
    const buf = await readBody(req, 1024 * 1024);
    if (buf.length === 0) return {};
    const body = JSON.parse(buf.toString('utf8'));
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new Error('body must be a JSON object');
    return body;
  }

  const routes = {
    'GET /__test/ping': () => ({ ok: true }),

    'POST /__test/reset': () => {
      faults.clear();
      faults.releaseHeld();
      sessions.clear();
      versionFile.reset();
      runtime.sessionPolicy = runtime.initialSessionPolicy;
      runtime.failingDicts.clear();
      if (runtime.limiters) runtime.limiters.clear();
      if (runtime.clock) Object.assign(runtime.clock, { offsetMs: 0, heldAt: null });
      if (getGame()) getGame().setDuelPaceEnforced(true);
      fs.rmSync(runtime.uploadDir, { recursive: true, force: true });
      store.reset();
      return { ok: true };
    },

    'POST /__test/sentences': (b) => addSentence(store, b),

    // The word duel takes results and games at the pace of a person, or (enforced: false) at any
    // pace, for a fake scene that lands words at once; a reset asks for the pace again.
    'PUT /__test/duel-pace': (b) => {
      if (typeof b.enforced !== 'boolean') throw new Error('enforced must be true or false');
      getGame().setDuelPaceEnforced(b.enforced);
      return { ok: true, enforced: b.enforced };
    },

    // Moves the stand-in's clock on (sessions, limits, the duel's pace); a reset puts it back.
    // `hold: true` stops it where it stands, so that nothing but `advanceMs` moves it: a test of a
    // delay's edge then holds on a machine too busy to answer within the delay. `hold: false` lets
    // it run on from where it stands.
    'POST /__test/clock': (b) => {
      if (b.hold !== undefined && typeof b.hold !== 'boolean') throw new Error('hold must be true or false');
      const advanceMs = b.hold === undefined ? b.advanceMs : (b.advanceMs ?? 0);
      if (!Number.isInteger(advanceMs) || advanceMs < 0) throw new Error('advanceMs must be a whole number from 0');
      const clock = runtime.clock;
      if (b.hold === true && clock.heldAt === null) clock.heldAt = clock.now();
      if (clock.heldAt !== null) clock.heldAt += advanceMs;
      else clock.offsetMs += advanceMs;
      if (b.hold === false && clock.heldAt !== null) {
        clock.offsetMs = clock.heldAt - Date.now();
        clock.heldAt = null;
      }
      return { ok: true, now: clock.now(), held: clock.heldAt !== null };
    },

    'GET /__test/faults': () => ({ ok: true, faults: faults.list() }),
    'POST /__test/faults': (b) => ({ ok: true, fault: faults.set(b) }),
    'DELETE /__test/faults': (b, url) => {
      faults.clear(url.searchParams.get('path') || b.path || null);
      return { ok: true };
    },

    // A word book whose resources cannot be downloaded: a refusal (Result failure) by default,
    // or an HTTP status when one is given.
    'POST /__test/dict-failures': (b) => {
      if (typeof b.dictId !== 'string' || !b.dictId) throw new Error('dictId is required');
      if (b.status !== undefined && !(Number.isInteger(b.status) && b.status >= 400 && b.status <= 599)) throw new Error('status must be 400..599');
      runtime.failingDicts.set(b.dictId, { status: b.status ?? null });
      return { ok: true, failing: [...runtime.failingDicts.keys()] };
    },
    'DELETE /__test/dict-failures': (b, url) => {
      const dictId = url.searchParams.get('dictId') || b.dictId || null;
      if (dictId) runtime.failingDicts.delete(dictId);
      else runtime.failingDicts.clear();
      return { ok: true, failing: [...runtime.failingDicts.keys()] };
    },

    'GET /__test/version': () => ({ ok: true, text: versionFile.text }),
    'PUT /__test/version': (b) => {
      if (typeof b.text === 'string') versionFile.setText(b.text);
      else versionFile.setFields(b);
      return { ok: true, text: versionFile.text };
    },
    'DELETE /__test/version': () => {
      versionFile.reset();
      return { ok: true, text: versionFile.text };
    },

    'PUT /__test/session-policy': (b) => {
      if (b.policy !== 'strict' && b.policy !== 'lenient') throw new Error('policy must be "strict" or "lenient"');
      runtime.sessionPolicy = b.policy;
      return { ok: true, policy: runtime.sessionPolicy };
    },

    'POST /__test/users': (b) => {
      if (!b.email || !b.password) throw new Error('email and password are required');
      const a = store.createAccount({ email: b.email, password: b.password, nickName: b.nickName ?? null, totalScore: Number(b.totalScore) || 0, gameScore: Number(b.gameScore) || 0 });
      if (Number.isInteger(b.vumble)) a.row.vumble = b.vumble;
      store.save();
      return { ok: true, id: a.row.id };
    },

    // The demo learner's days before his first login, oldest first (see src/demohistory.js).
    'GET /__test/demo-history': () => ({ ok: true, pattern: DEMO_PATTERN }),

    'GET /__test/userdb': (b, url) => {
      const userId = url.searchParams.get('userId');
      const db = store.userDbOf(userId);
      if (!db) throw new Error('no such user');
      // The account's own figures (what the login and the duel hall show), beside its change log.
      const a = store.account(userId);
      const figures = a ? { vumble: a.row.vumble, gameScore: a.row.gameScore } : null;
      return { ok: true, version: db.version, logs: db.logs, rows: db.rows, figures };
    },

    'POST /__test/sysdb': (b) => {
      if (!Array.isArray(b.entries) || b.entries.length === 0) throw new Error('entries must be a non-empty array');
      for (const e of b.entries) {
        if (typeof e.operate !== 'string' || typeof e.table_ !== 'string' || typeof e.recordId !== 'string' || e.record === undefined) {
          throw new Error('each entry needs operate, table_, recordId and record');
        }
      }
      const version = store.appendSysEntries(b.entries);
      store.save();
      return { ok: true, version };
    },

    'POST /__test/socket/emit': (b) => {
      if (typeof b.event !== 'string') throw new Error('event is required');
      if (b.userId) getGame().emitToUser(b.userId, b.event, b.data);
      else getGame().emitToAll(b.event, b.data);
      return { ok: true };
    },
    // Cuts the connections of a reported user, as a network failure would (no namespace leave packet).
    'POST /__test/socket/drop': (b) => {
      if (typeof b.userId !== 'string' || b.userId === '') throw new Error('userId is required');
      return { ok: true, dropped: getGame().dropUser(b.userId) };
    },
    // Cuts the connections of a reported user on the installation's side only: the game server keeps
    // them, as it does after a Wi-Fi drop, until their ping times out.
    'POST /__test/socket/half-cut': (b) => {
      if (typeof b.userId !== 'string' || b.userId === '') throw new Error('userId is required');
      return { ok: true, cut: getGame().halfCutUser(b.userId) };
    },
    // Closes the connections of a reported user as the game server itself does (a flood, a session that
    // ended): the namespace's disconnect packet, then the transport. Answers how many were closed.
    'POST /__test/socket/close': async (b) => {
      if (typeof b.userId !== 'string' || b.userId === '') throw new Error('userId is required');
      const closed = (await getGame().clients()).filter((c) => c.userId === b.userId).length;
      getGame().disconnectUser(b.userId);
      return { ok: true, closed };
    },
    'GET /__test/socket/clients': async () => ({ ok: true, clients: await getGame().clients() }),
    // The duel's rooms as the game server holds them: number, hall, private or not, players, playing.
    'GET /__test/duel/rooms': () => ({ ok: true, rooms: getGame().duelRooms() }),
    // A duel's result recorded as the game server records a decided game (the learner's figures, the
    // points row, the change log); nothing is sent to any connection. Answers the points row's id.
    'POST /__test/duel/result': (b) => {
      const whole = (v) => Number.isSafeInteger(v) && Math.abs(v) <= 1000;
      if (typeof b.userId !== 'string' || !whole(b.scoreDelta) || !whole(b.vumbleDelta)) throw new Error('userId, scoreDelta and vumbleDelta are required');
      return { ok: true, logId: getGame().recordDuelResult(b.userId, !!b.won, b.scoreDelta, b.vumbleDelta) };
    },

    // What request bodies in flight hold: in all, per sender, and how many requests hold some; what the
    // pieces of uploads in pieces hold; and how many connections each key holds (limits.js).
    'GET /__test/bodies': () => ({
      ok: true,
      ...runtime.limiters.bodies.summary(),
      heldPieces: runtime.limiters.heldPieces.summary(),
      connections: runtime.connections ? runtime.connections.summary() : null,
    }),

    'GET /__test/outbox': () => ({ ok: true, mails: store.state.outbox }),
    'GET /__test/error-reports': () => ({ ok: true, reports: store.state.errorReports }),
  };

  async function handle(req, res, url) {
    if (!runtime.testControls || !isLoopback(req.socket && req.socket.remoteAddress)) {
      sendJson(res, 404, fail('NOT_FOUND', '接口不存在'));
      return;
    }
    const key = `${req.method} ${url.pathname}`;
    const route = Object.prototype.hasOwnProperty.call(routes, key) ? routes[key] : null;
    if (!route) {
      reply(res, 404, { ok: false, error: `no test control ${req.method} ${url.pathname}` });
      return;
    }
    try {
      const body = req.method === 'GET' ? {} : await jsonBody(req);
      reply(res, 200, await route(body, url));
    } catch (e) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      reply(res, e && e.status === 413 ? 413 : 400, { ok: false, error: String(e && e.message ? e.message : e) });
    }
  }

  return { handle };
}

module.exports = { createControls };
