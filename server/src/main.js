#!/usr/bin/env node
'use strict';
// Local stand-in for the three outside services of the Welko client: the REST back end,
// the Socket.IO game server and the static web host. Started by developers and by the
// C++ test fixture, which waits for the one ready line on stdout.
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { buildCatalog } = require('./catalog');
const { Store } = require('./store');
const { Faults } = require('./faults');
const { createRest } = require('./rest');
const { createStatic, VersionFile } = require('./static');
const { createGame } = require('./game');
const { createControls } = require('./controls');
const { execFileSync } = require('node:child_process');
const { limitsOf, ConnectionGuard } = require('./limits');
const { sessionTokenOfCookieHeader } = require('./rest');

const SERVER_DIR = path.join(__dirname, '..');

function usage() {
  return `usage: node server/src/main.js [--host 127.0.0.1] [--rest-port 5201] [--game-port 9091] [--static-port 80]
       [--data-dir DIR] [--settings FILE] [--session-policy strict|lenient] [--test]
       [--ping-interval MS] [--verbose] [--no-stdin-watch]`;
}

function parseArgs(argv) {
  const opts = {
    host: '127.0.0.1',
    restPort: 5201,
    gamePort: 9091,
    staticPort: 80,
    dataDir: path.join(SERVER_DIR, 'data'),
    settings: path.join(SERVER_DIR, 'settings.json'),
    pingInterval: null,
    verbose: false,
    stdinWatch: true,
    sessionPolicy: null,
    testControls: false,
  };
  const valueOf = (i, name) => {
    if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
    return argv[i + 1];
  };
  const port = (v, name) => {
    if (!/^\d+$/.test(v) || Number(v) > 65535) throw new Error(`${name}: not a port: ${v}`);
    return Number(v);
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    switch (a) {
      case '--host': opts.host = valueOf(i, a); i++; break;
      case '--rest-port': opts.restPort = port(valueOf(i, a), a); i++; break;
      case '--game-port': opts.gamePort = port(valueOf(i, a), a); i++; break;
      case '--static-port': opts.staticPort = port(valueOf(i, a), a); i++; break;
      case '--data-dir': opts.dataDir = path.resolve(valueOf(i, a)); i++; break;
      case '--settings': opts.settings = path.resolve(valueOf(i, a)); i++; break;
      case '--ping-interval': {
        const v = valueOf(i, a);
        if (!/^\d+$/.test(v) || Number(v) < 1) throw new Error(`${a}: not a positive number: ${v}`);
        opts.pingInterval = Number(v);
        i++;
        break;
      }
      case '--session-policy': {
        const v = valueOf(i, a);
        if (v !== 'strict' && v !== 'lenient') throw new Error(`${a}: "strict" or "lenient", not ${v}`);
        opts.sessionPolicy = v;
        i++;
        break;
      }
      case '--test': opts.testControls = true; break;
      case '--verbose': opts.verbose = true; break;
      case '--no-stdin-watch': opts.stdinWatch = false; break;
      case '--help': case '-h':
        process.stdout.write(`${usage()}\n`);
        process.exit(0);
        break;
      default: throw new Error(`unknown option ${a}`);
    }
  }
  return opts;
}

// The soft limit of open descriptors, raised to the hard one where the system lets a process do so
// (Node cannot set it itself; util-linux's prlimit can, on a process of the same user). Every connection
// of the three ports takes one, and a served file another.
function openFileLimit() {
  const read = () => {
    try {
      const m = /^Max open files\s+(\d+|unlimited)\s+(\d+|unlimited)/m.exec(fs.readFileSync('/proc/self/limits', 'utf8'));
      return m ? { soft: Number(m[1]) || Infinity, hard: Number(m[2]) || Infinity } : null;
    } catch {
      return null;
    }
  };
  const now = read();
  if (!now) return 1024;
  if (now.soft < now.hard && Number.isFinite(now.hard)) {
    try {
      execFileSync('prlimit', ['--pid', String(process.pid), `--nofile=${now.hard}:${now.hard}`], { stdio: 'ignore', timeout: 5000 });
    } catch {
      // No prlimit, or not allowed: the limit stays as it is.
    }
  }
  const after = read() || now;
  return Number.isFinite(after.soft) ? after.soft : 1024 * 1024;
}

// Bounds the connections of the three servers together (ConnectionGuard) with Node's own time-outs for a
// request's head and for the whole request. `senderOf(req)`: the learner of the request's session, or
// its caller's address.
function guardConnections(servers, limits, senderOf, gameServer) {
  const c = limits.connections;
  const descriptors = openFileLimit();
  // Half the descriptors for connections (each may also need a file it is served from), less a few for
  // the store and the log.
  const total = Math.max(16, Math.floor(descriptors / 2) - 64);
  const capOf = (key) => {
    const [kind, sender] = key.split(' ');
    const learner = sender.startsWith('user:');
    if (kind === 'idle') return c.idlePerAddress;
    if (kind === 'socket') return learner ? limits.gameConnections.perLearner : limits.gameConnections.perAddress;
    return learner ? c.perLearner : c.perAddress;
  };
  const guard = new ConnectionGuard({ total, capOf });
  const addressOf = (socket) => String(socket.remoteAddress || '?');
  for (const server of servers) {
    server.headersTimeout = c.headSeconds * 1000;
    server.requestTimeout = Math.max(c.requestSeconds, c.headSeconds + 1) * 1000;
    // The server's own listeners (its HTTP parser, with the head's time-out) take a connection when the
    // guard reads it: at once, or once it is no longer held.
    const starters = server.listeners('connection');
    server.removeAllListeners('connection');
    server.on('connection', (socket) => guard.admit(socket, addressOf(socket), () => {
      for (const starter of starters) starter.call(server, socket);
    }));
    // The server's own handlers run when the request is in flight: at once, or after it waited for
    // its sender's share (ConnectionGuard.request).
    const handlers = server.listeners('request');
    server.removeAllListeners('request');
    server.on('request', (req, res) => {
      const socket = req.socket;
      // An answer keeps its connection alive only with a place in its address's idle share; past it the
      // answer says that the connection closes (ConnectionGuard.mayKeepAlive). Before any handler runs:
      // one may answer at once.
      const writeHead = res.writeHead;
      res.writeHead = function (...args) {
        if (res.shouldKeepAlive && !guard.mayKeepAlive(socket, addressOf(socket))) res.shouldKeepAlive = false;
        return writeHead.apply(this, args);
      };
      guard.request(socket, `request ${senderOf(req)}`, req, () => {
        for (const handler of handlers) handler.call(server, req, res);
      }, () => {
        // Made room for a newcomer at the total before it began: told so, not reset.
        if (res.headersSent || res.destroyed) return;
        res.writeHead(503, { 'Content-Type': 'application/json; charset=utf-8', Connection: 'close', 'Retry-After': '1' });
        res.end(JSON.stringify({ code: 'SERVER_BUSY', msg: '服务器繁忙，请稍后再试', success: false, data: null }));
      });
      // Between two requests of a connection kept alive, it is idle again: once answered, and its body
      // read (one answered before it was read whole is read and dropped first). One that closes with its
      // answer (the server has ended its writing) takes no place there.
      let answered = false;
      const idle = () => {
        if (!answered || !req.complete || socket.destroyed) return;
        if (socket.writable) guard.enter(socket, `idle ${addressOf(socket)}`);
        else guard.closing(socket);
      };
      res.once('finish', () => {
        answered = true;
        if (req.complete) idle();
        else req.once('end', idle);
      });
    });
  }
  // Only the game port serves WebSockets. A listener for upgrades on the other ports would take their
  // requests asking for one out of Node's hands, and leave them unanswered and open for good; without
  // one, Node answers them as the ordinary requests they are there.
  gameServer.on('upgrade', (req, socket) => {
    guard.enter(socket, `socket ${senderOf(req)}`);
  });
  return guard;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// Only a pipe or socket on stdin means a parent that we should follow: when it goes
// away (a crashed test), so do we. A terminal or /dev/null must not stop the server.
function stdinIsPipe() {
  try {
    const st = fs.fstatSync(0);
    return st.isFIFO() || st.isSocket();
  } catch {
    return false;
  }
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n${usage()}\n`);
    process.exit(2);
  }
  const log = (line) => process.stderr.write(`[welko-standin] ${line}\n`);

  const settings = JSON.parse(fs.readFileSync(opts.settings, 'utf8'));
  const catalog = buildCatalog();
  // The stand-in's own clock: the time of day, moved on (and held) by the test controls
  // (`/__test/clock`) so that tests of sessions, limits and the duel's pace read the clock they set
  // rather than wait. While held (heldAt), only the controls move it.
  const clock = { offsetMs: 0, heldAt: null, now: () => clock.heldAt ?? (Date.now() + clock.offsetMs) };
  const store = new Store({ dataDir: opts.dataDir, catalog, settings, now: clock.now });
  store.load();

  // Strict unless the command line or the settings ask for the lenient development rule.
  const sessionPolicy = opts.sessionPolicy || (settings.sessionPolicy === 'lenient' ? 'lenient' : 'strict');
  const runtime = {
    verbose: opts.verbose,
    sessionPolicy,
    initialSessionPolicy: sessionPolicy,
    testControls: opts.testControls,
    autoReply: settings.autoReply !== false,
    uploadDir: path.join(opts.dataDir, 'uploads', 'img', 'word'),
    ports: { rest: null, game: null, static: null },
    failingDicts: new Map(),
    clock,
  };
  const sessions = store.sessions();
  const faults = new Faults();
  const versionFile = new VersionFile(path.join(SERVER_DIR, 'static'));
  let game = null;
  const controls = createControls({ store, sessions, runtime, faults, versionFile, getGame: () => game, settings });

  // Node checks its head and request time-outs this often (30 s by default, which let a head take
  // minutes longer than it may).
  const serverOptions = { connectionsCheckingInterval: Math.min(5000, (limitsOf(settings).connections.headSeconds * 1000) / 4) };
  const restServer = http.createServer(serverOptions);
  const gameServer = http.createServer(serverOptions);
  const staticServer = http.createServer(serverOptions);

  const rest = createRest({ store, sessions, runtime, faults, game: { emitToUser: (...a) => game.emitToUser(...a), disconnectUser: (u) => game.disconnectUser(u), hallOccupancy: () => game.hallOccupancy() }, controls, log });
  // Socket.IO takes its own paths; anything else on the game port is simply not there.
  gameServer.on('request', (req, res) => {
    if (!req.url.startsWith('/socket.io/')) {
      res.writeHead(404, { 'Content-Type': 'text/plain', 'X-Content-Type-Options': 'nosniff' });
      res.end('Not Found');
    }
  });
  game = createGame({ httpServer: gameServer, store, sessions, runtime, msgCounts: rest.msgCounts, log, pingInterval: opts.pingInterval });
  // After the game server: Engine.IO takes the requests of its paths from the listeners it finds.
  // Who a connection's request speaks for, without counting as a use of the session.
  const senderOf = (req) => {
    const token = sessionTokenOfCookieHeader(req.headers.cookie);
    const userId = token ? sessions.peek(token) : undefined;
    return typeof userId === 'string' ? `user:${userId}` : `address:${String((req.socket && req.socket.remoteAddress) || '?')}`;
  };
  const stat = createStatic({ staticDir: path.join(SERVER_DIR, 'static'), runtime, faults, versionFile, log });

  // Each request answers for itself; nothing it does may end the process.
  const guard = (handler) => (req, res) => {
    Promise.resolve().then(() => handler(req, res)).catch((e) => {
      log(`request failed: ${e && e.stack ? e.stack : e}`);
      if (!res.destroyed) res.destroy();
    });
  };
  restServer.on('request', guard((req, res) => rest.handle(req, res)));
  staticServer.on('request', guard((req, res) => stat.handle(req, res)));
  // Around every handler of the three servers: registered last.
  runtime.connections = guardConnections([restServer, gameServer, staticServer], limitsOf(settings), senderOf, gameServer);

  let stopping = false;
  async function stop(reason) {
    if (stopping) return;
    stopping = true;
    if (opts.verbose) log(`stopping (${reason})`);
    setTimeout(() => process.exit(0), 2000).unref();
    faults.releaseHeld();
    try {
      store.save();
      store.close();
    } catch (e) {
      log(`could not save state: ${e.message}`);
    }
    for (const s of [restServer, staticServer, gameServer]) {
      s.close();
      s.closeAllConnections();
    }
    await game.close().catch(() => {});
    process.exit(0);
  }
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));

  try {
    runtime.ports.rest = await listen(restServer, opts.restPort, opts.host);
    runtime.ports.game = await listen(gameServer, opts.gamePort, opts.host);
    runtime.ports.static = await listen(staticServer, opts.staticPort, opts.host);
  } catch (e) {
    log(`cannot listen: ${e.message}`);
    process.exit(1);
  }

  if (opts.stdinWatch && stdinIsPipe()) {
    process.stdin.on('end', () => stop('stdin closed'));
    process.stdin.on('close', () => stop('stdin closed'));
    process.stdin.on('error', () => stop('stdin error'));
    process.stdin.resume();
  }

  process.stdout.write(`WELKO_STANDIN_READY ${JSON.stringify(runtime.ports)}\n`);
}

main().catch((e) => {
  process.stderr.write(`[welko-standin] fatal: ${e && e.stack ? e.stack : e}\n`);
  process.exit(1);
});
