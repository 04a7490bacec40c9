'use strict';
// The word duel on the game server: two-player rooms per hall, private rooms, practice alone,
// the words of the hall's books, props, the one loser of a game and the scores it earns.
// Every command arrives as "userCmd" {userId, system, cmd, args}; the socket's user is the one
// it reported with "reportUser", never the command's own userId. See README.md, "Word duel".
const crypto = require('node:crypto');
const V = require('./views');
const { limitsOf, minutesOf } = require('./limits');

const SYSTEM = 'russia';
const STREAK_FOR_PROP = 5;
const MAX_ROOM_NO = 2147483647;
const MAX_SPELL = 100;
// Rows a play ground holds: the word that lands as the tenth row finds no room above it.
const GROUND_ROWS = 10;

function isInt(v, min, max) {
  return Number.isInteger(v) && v >= min && v <= max;
}

function shuffle(list, random) {
  const a = [...list];
  for (let i = a.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}

// How many digits a room's number has: six, or more once more than one in ten thousand of the numbers
// of that length are in use, so that a guess finds some room with a chance of at most one in ten
// thousand. Nine at most: still an int on the wire, under 2^31.
function roomNumberDigits(inUse) {
  let digits = 6;
  while (digits < 9 && (inUse + 1) * 10000 > 9 * 10 ** (digits - 1)) digits += 1;
  return digits;
}

// A room that a cut connection left empty waits this long for its players to come back, so that a
// reconnect finds it (and a friend the number it was told).
const HOLD_MS = 30 * 1000;
// A result decided while its player's connection was cut waits this long for the player's next one.
const MISSED_MS = 2 * 60 * 1000;
// Socket.IO's reasons for a disconnect somebody asked for; any other is a cut connection.
const ASKED_FOR = new Set(['client namespace disconnect', 'server namespace disconnect']);

// `guesses`: the RateLimit of room numbers a learner tried that name no room.
function createDuel({ store, all, log = () => {}, random = Math.random, now = Date.now, settings = store.settings, guesses = null }) {
  const catalog = store.catalog;
  // What no person can do is not taken (see limits.js, `duel`); the test controls may turn it off
  // for a fake scene that plays faster than anyone.
  const pace = { ...limitsOf(settings).duel, enforced: true };
  const halls = new Map();
  for (const g of catalog.hallGroups) for (const h of g.halls) halls.set(h.id, h);

  const rooms = new Map(); // room number -> room
  // session -> the socket that reported last for it: the installation's own connection now.
  const ofSession = new Map();
  // user id -> the number of the room the learner entered last: asking for it again is no guess.
  const lastRoomOf = new Map();
  // installation (its session, or the learner without one) -> { events, at, pending }: the result of
  // its last duel as it was told to it. pending: its connection was cut before the result came, so
  // its next connection hears it; otherwise a connection that takes over its seat hears it again
  // (the old one may have been dead while the room heard it).
  const results = new Map();
  const installationOf = (socket) => socket.data.session || `user:${socket.data.userId}`;
  const held = new Set(); // numbers of the rooms held empty after a cut
  const roomChannel = (room) => `duel-room:${room.no}`;

  // --- words --------------------------------------------------------------------------------
  // Display text of a word's general meanings, one line per part of speech.
  function meaningText(wordId) {
    const items = (catalog.meaningsByWord.get(wordId) || []).filter((m) => m.dictId === '0');
    return items.map((m) => [m.ciXing, m.meaning].filter(Boolean).join(' ')).join('\n');
  }
  const poolCache = new Map();
  function poolOf(hall) {
    if (!poolCache.has(hall.id)) {
      const ids = new Set();
      for (const d of hall.dictIds) for (const link of catalog.dictWordsByDict.get(d) || []) ids.add(link.wordId);
      poolCache.set(hall.id, [...ids].filter((id) => catalog.wordById.has(id) && meaningText(id)));
    }
    return poolCache.get(hall.id);
  }
  // The payload of "wordA": the word with its meanings, and two wrong meanings of other words.
  function wordPayload(hall, wordId) {
    const pool = poolOf(hall);
    const right = meaningText(wordId);
    const wrong = [];
    for (const other of shuffle(pool, random)) {
      const text = meaningText(other);
      if (other !== wordId && text !== right && !wrong.includes(text)) wrong.push(text);
      if (wrong.length === 2) break;
    }
    while (wrong.length < 2) wrong.push('（无）');
    const vo = V.plainWordVo(catalog.wordById.get(wordId));
    vo.meaningStr = right;
    vo.meaningItems = (catalog.meaningsByWord.get(wordId) || []).filter((m) => m.dictId === '0')
      .map((m) => ({ id: m.id, ciXing: m.ciXing, meaning: m.meaning, dict: null, synonyms: null, sentences: null }));
    return [vo, wrong];
  }
  // Both players of a game meet the same words in the same order.
  function wordAt(game, index) {
    while (game.words.length <= index) {
      const pool = poolOf(game.hall);
      if (pool.length === 0) return null;
      game.words.push(...shuffle(pool, random));
    }
    return game.words[index];
  }

  // --- users --------------------------------------------------------------------------------
  function nickOf(userId) {
    const a = store.account(userId);
    return (a && V.publicName(a.row)) || '';
  }
  function gameInfo(userId) {
    const a = store.account(userId);
    if (!a) return { userId, score: 0, vumble: 0, winCount: 0, lostCount: 0, nickName: '' };
    return { userId, score: a.row.gameScore || 0, vumble: a.row.vumble || 0, winCount: a.game.winCount || 0, lostCount: a.game.loseCount || 0, nickName: nickOf(userId) };
  }
  // The result of one duel on the player's record. A change of points is a row of the learner's
  // points history, written here, where the result is decided; the users row with the new figures
  // goes with it into the learner's change log, so an installation that missed "scoreAdjust" (closed,
  // cut, or between two connections) takes both with its next user-data sync. Answers the id of the
  // points row (null when the points did not change): "scoreAdjust" hands it to the installation,
  // which writes its own copy of the change under that id, so that the two routes are one change.
  function recordResult(userId, won, scoreDelta, vumbleDelta) {
    const a = store.account(userId);
    if (!a) return null;
    a.row.gameScore = (a.row.gameScore || 0) + scoreDelta;
    a.row.vumble = (a.row.vumble || 0) + vumbleDelta;
    if (won) a.game.winCount = (a.game.winCount || 0) + 1;
    else a.game.loseCount = (a.game.loseCount || 0) + 1;
    const logId = vumbleDelta !== 0 ? `duel-${crypto.randomUUID()}` : null;
    if (store.userDbOf(userId)) {
      const at = now();
      const entries = [];
      if (logId) {
        const reason = vumbleDelta > 0 ? '游戏胜利奖励' : '游戏失败惩罚';
        const record = { id: logId, userId, delta: vumbleDelta, vumble: a.row.vumble, theTime: at, reason };
        entries.push({ operate: 'INSERT', table_: 'user_vumble_log', recordId: logId, record });
      }
      const { password, ...row } = a.row;
      entries.push({ operate: 'UPDATE', table_: 'user', recordId: userId, record: row });
      store.appendServerEntries(userId, entries, at);
    }
    store.save();
    return logId;
  }

  // --- rooms --------------------------------------------------------------------------------
  // What a game in a hall wins and loses before the balances' floor: the score by the hall's base,
  // the points by a fifth (a win) and a tenth (a loss) of it, one at least. A loss takes no more
  // than the player has (decideLoser).
  function stakesOf(hall) {
    const base = hall.basePoint || 10;
    return { base, winScore: base, winVumble: Math.max(1, Math.floor(base / 5)), loseScore: Math.floor(base / 2), loseVumble: Math.max(1, Math.floor(base / 10)) };
  }
  // "roomHall": the hall a room belongs to and its stakes, told to whoever enters it before its
  // number ("roomId"): a room joined by number may be of another hall than the dialog it was typed in.
  function roomHallPayload(hall) {
    const s = stakesOf(hall);
    return { id: hall.id, hallName: hall.hallName, basePoint: s.base, win: [s.winScore, s.winVumble], lose: [-s.loseScore, -s.loseVumble] };
  }
  // A room's number is drawn at random (and unpredictably: the numbers a stranger sees of its own rooms
  // tell nothing of the next), so that a private room is found by its number only.
  // Rooms held empty whose players have not come back in time close.
  function closeLapsedHolds() {
    const t = now();
    for (const no of held) {
      const room = rooms.get(no);
      if (!room || room.heldUntil === null) held.delete(no);
      else if (room.heldUntil <= t) {
        held.delete(no);
        rooms.delete(no);
      }
    }
  }
  function newRoom(hall, isPrivate) {
    closeLapsedHolds();
    const digits = roomNumberDigits(rooms.size);
    let no;
    do no = crypto.randomInt(10 ** (digits - 1), 10 ** digits); while (rooms.has(no));
    // heldUntil: set while the room is empty after a cut, waiting for its players to come back.
    const room = { no, hall, isPrivate, members: [], started: new Set(), game: null, heldUntil: null };
    rooms.set(room.no, room);
    return room;
  }
  function memberUserIds(room) {
    return room.members.map((s) => s.data.userId);
  }
  function toRoom(room, event, data) {
    all.to(roomChannel(room)).emit(event, data);
  }
  function enter(socket, room) {
    const userId = socket.data.userId;
    room.members.push(socket);
    room.heldUntil = null;
    socket.data.duelRoom = room.no;
    lastRoomOf.set(userId, room.no);
    socket.join(roomChannel(room));
    socket.emit('roomHall', roomHallPayload(room.hall));
    socket.emit('roomId', room.no);
    for (const other of room.members) {
      const otherId = other.data.userId;
      socket.emit('enterRoom', [otherId, nickOf(otherId)]);
      socket.emit('userGameInfo', gameInfo(otherId));
      if (other !== socket) {
        other.emit('enterRoom', [userId, nickOf(userId)]);
        other.emit('userGameInfo', gameInfo(userId));
      }
    }
    if (room.members.length >= 2) toRoom(room, 'enterReady', null);
    else socket.emit('enterWait', null);
  }
  // cut: the socket's connection was lost (not closed on purpose): an emptied room is held for a while.
  function leave(socket, cut = false) {
    const room = rooms.get(socket.data.duelRoom);
    socket.data.duelRoom = null;
    socket.data.practice = null;
    if (!room) return;
    const userId = socket.data.userId;
    if (room.game && !room.game.loser) decideLoser(room, userId);
    room.members = room.members.filter((s) => s !== socket);
    room.started.delete(userId);
    socket.leave(roomChannel(room));
    if (room.members.length === 0) {
      if (cut) {
        room.heldUntil = now() + HOLD_MS;
        held.add(room.no);
      } else rooms.delete(room.no);
      return;
    }
    toRoom(room, 'leaveRoom', [userId, nickOf(userId)]);
    toRoom(room, 'enterWait', null);
  }
  function findMatch(hall, userId, avoid) {
    for (const room of rooms.values()) {
      if (room.hall.id !== hall.id || room.isPrivate || room.game || room.no === avoid) continue;
      if (room.members.length !== 1 || memberUserIds(room).includes(userId)) continue;
      return room;
    }
    return null;
  }

  // --- games --------------------------------------------------------------------------------
  function newGame(room, players, practice) {
    // id: names the game in its "scoreAdjust", so that an installation that hears its result twice (on
    // its old connection and again on the one that took over its seat) applies it once.
    const game = { id: crypto.randomUUID(), hall: room.hall, practice, words: [], loser: null, players: new Map(), startedAt: now() };
    // rows and raised: the server's own record of the player's stack (words that went onto it by
    // the player's own "false" results, floor rows raised by the opponent's props). shownAt: when
    // the player's current word was sent.
    for (const p of players) game.players.set(p.data.userId, { socket: p, index: 0, streak: 0, grants: 0, props: [0, 0], stackRows: 0, rows: 0, raised: 0, shownAt: null });
    return game;
  }
  // Whether the player's stack is full on record: its next word has no room.
  const stackFull = (p) => p.rows + p.raised >= GROUND_ROWS - 1;
  // A game earns its scores when it was played: long enough that a word could have fallen, or to a
  // stack (nearly) full on record. Ended sooner (given up, left or reported lost at once), nobody
  // wins anything: that is the pace of a colluder, not of a game.
  function played(game, loserId) {
    if (!pace.enforced) return true;
    if (now() - game.startedAt >= pace.minGameSeconds * 1000) return true;
    const loser = game.players.get(loserId);
    return !!loser && loser.rows + loser.raised >= GROUND_ROWS - 2;
  }
  function gameOf(socket) {
    if (socket.data.practice) return socket.data.practice;
    const room = rooms.get(socket.data.duelRoom);
    return room && room.game ? room.game : null;
  }
  function opponentOf(game, userId) {
    for (const [id, p] of game.players) if (id !== userId) return p;
    return null;
  }
  // The first report of a game's end counts; later ones of the same game change nothing.
  function decideLoser(room, loserId) {
    const game = room.game;
    if (!game || game.loser) return;
    game.loser = loserId;
    room.game = null;
    room.started.clear();
    toRoom(room, 'loser', loserId);
    // Fresh statistics close every result, after the changes of a game that counted: a player that
    // has had none by then knows the game counted nothing, without waiting for a time.
    const closeResult = () => {
      for (const userId of game.players.keys()) toRoom(room, 'userGameInfo', gameInfo(userId));
    };
    if (!played(game, loserId)) {
      log(`DUEL game of room ${room.no} ended after ${now() - game.startedAt} ms without play: no scores`);
      closeResult();
      keepResults(room, game, loserId, []);
      return;
    }
    const stakes = stakesOf(room.hall);
    const changes = [];
    for (const [userId, p] of game.players) {
      const won = userId !== loserId;
      // A loss takes no more than the player has: neither balance goes below 0.
      const a = store.account(userId);
      const score = a ? Math.max(0, a.row.gameScore || 0) : 0;
      const vumble = a ? Math.max(0, a.row.vumble || 0) : 0;
      const scoreDelta = won ? stakes.winScore : -Math.min(score, stakes.loseScore);
      const vumbleDelta = won ? stakes.winVumble : -Math.min(vumble, stakes.loseVumble);
      const logId = recordResult(userId, won, scoreDelta, vumbleDelta);
      // To the seat's connection: the installation that played (a connection that took over the seat
      // holds it), never another installation of the learner. A cut one hears it when it is back.
      if (p.socket.connected) p.socket.emit('scoreAdjust', [scoreDelta, vumbleDelta, logId, game.id]);
      toRoom(room, 'scoreAdjustPublic', [userId, scoreDelta, vumbleDelta]);
      changes.push({ userId, scoreDelta, vumbleDelta, logId });
    }
    closeResult();
    keepResults(room, game, loserId, changes);
  }
  // What each player of a decided game heard, in the order the room heard it, kept for the installation
  // that played it (the session of its seat): a player whose connection was cut before the result heard
  // nothing, and hears it on its next connection (at once when one of it has reported since and plays
  // no game); a player whose connection was dead without the game server knowing (a cut on its side
  // only) heard it on that dead connection, and hears it again when its next connection takes over the
  // seat. Another installation of the learner, in a room of its own, played no such game: it would show
  // that result as its own.
  function keepResults(room, game, loserId, changes) {
    const t = now();
    for (const [key, r] of results) if (t - r.at > MISSED_MS) results.delete(key);
    for (const [userId, p] of game.players) {
      const events = [['loser', loserId]];
      // With the id of the history row the game server wrote: an installation that writes the change
      // itself writes it under that id, so the row the next sync brings is the same row, not a second.
      const own = changes.find((c) => c.userId === userId);
      if (own) events.push(['scoreAdjust', [own.scoreDelta, own.vumbleDelta, own.logId, game.id]]);
      for (const c of changes) events.push(['scoreAdjustPublic', [c.userId, c.scoreDelta, c.vumbleDelta]]);
      for (const id of game.players.keys()) events.push(['userGameInfo', gameInfo(id)]);
      const key = installationOf(p.socket);
      const pending = !p.socket.connected;
      results.set(key, { events, at: t, pending, roomNo: room.no, heardOn: pending ? null : p.socket });
      if (pending) tellMissedNow(key, p.socket);
    }
  }
  // A missed result goes at once to the installation's connection that reported since, when it plays
  // no game; otherwise to its next one (tellKept).
  function tellMissedNow(key, played) {
    const r = results.get(key);
    const to = played.data.session ? ofSession.get(key) : null;
    if (!r || !to || to === played || !to.connected || gameOf(to)) return;
    results.delete(key);
    for (const [event, data] of r.events) to.emit(event, data);
  }
  // A connection that heard a result and then went silent until its ping timed out was most likely
  // dead when the result was sent to it (a cut on the installation's side only, longer than the game
  // server takes to notice): the result counts as missed, so the installation's next connection hears
  // it. The app applies a game's result once, so one heard after all does no harm.
  function resultsMissedBy(socket) {
    for (const [key, r] of results) {
      if (r.heardOn !== socket) continue;
      r.pending = true;
      r.heardOn = null;
      tellMissedNow(key, socket);
    }
  }
  // A result kept for the socket's installation, told to it now: when it was missed, or when the seat
  // the socket took over (in room takenOverRoom) heard it last.
  function tellKept(socket, takenOverRoom) {
    const key = installationOf(socket);
    const r = results.get(key);
    if (!r) return;
    if (!r.pending && r.roomNo !== takenOverRoom) return;
    results.delete(key);
    if (now() - r.at <= MISSED_MS) for (const [event, data] of r.events) socket.emit(event, data);
  }
  // One seat per installation: a new connection of the session a seat belongs to takes the seat at once
  // (waiting, playing or on the result), and the old connection, which the installation has left (a
  // cut on its side only leaves it open here for a while), ends. In a running duel that connection's
  // cut has lost the game, as any cut does: decided now, the new connection hears it. Another
  // installation of the learner (another session) holds seats of its own.
  function takeOverSeat(socket) {
    const session = socket.data.session;
    const userId = socket.data.userId;
    if (!session || socket.data.duelRoom !== null) return null;
    for (const room of rooms.values()) {
      const i = room.members.findIndex((s) => s !== socket && s.data.userId === userId && s.data.session === session);
      if (i < 0) continue;
      const old = room.members[i];
      room.members[i] = socket;
      old.data.duelRoom = null;
      old.data.practice = null;
      old.leave(roomChannel(room));
      socket.data.duelRoom = room.no;
      socket.join(roomChannel(room));
      lastRoomOf.set(userId, room.no);
      const p = room.game && room.game.players.get(userId);
      if (p && p.socket === old) p.socket = socket;
      log(`DUEL ${socket.id} takes over the seat of ${old.id} in room ${room.no}`);
      old.disconnect(true);
      awaitClaim(socket, room);
      if (room.game && p) {
        decideLoser(room, userId);
        // Heard just now by the room, this socket in it.
        results.delete(installationOf(socket));
      }
      return room.no;
    }
    return null;
  }
  // The installation has one connection, whatever page shows: the one that took the seat over speaks
  // for the duel page only if that page asks for its room (or sends any command) in time. A learner who
  // left the duel page while cut off has no page to ask: the seat goes, and the friend is told, rather
  // than waiting with a player who is not there.
  function awaitClaim(socket, room) {
    clearTimeout(socket.data.unclaimed);
    socket.data.unclaimed = setTimeout(() => {
      socket.data.unclaimed = null;
      if (socket.data.duelRoom !== room.no || !room.members.includes(socket)) return;
      log(`DUEL ${socket.id} did not ask for its seat in room ${room.no}: it goes`);
      leave(socket);
    }, pace.claimSeconds * 1000);
    socket.data.unclaimed.unref?.();
  }
  function claimed(socket) {
    clearTimeout(socket.data.unclaimed);
    socket.data.unclaimed = null;
  }
  // The room as a newcomer hears it, to this socket alone (asking again for the room it holds).
  function tellRoom(socket, room) {
    socket.emit('roomHall', roomHallPayload(room.hall));
    socket.emit('roomId', room.no);
    for (const other of room.members) {
      socket.emit('enterRoom', [other.data.userId, nickOf(other.data.userId)]);
      socket.emit('userGameInfo', gameInfo(other.data.userId));
    }
    socket.emit(room.members.length >= 2 ? 'enterReady' : 'enterWait', null);
  }

  // --- commands -----------------------------------------------------------------------------
  const commands = {
    ENTER_GAME_HALL(socket, args) {
      const hall = halls.get(args[0]);
      if (!hall) return '游戏大厅不存在';
      const avoid = args[1] === null || args[1] === undefined ? null : args[1];
      if (avoid !== null && !isInt(avoid, 0, MAX_ROOM_NO)) return '房间号无效';
      leave(socket);
      enter(socket, findMatch(hall, socket.data.userId, avoid) || newRoom(hall, false));
      return null;
    },
    CREATE_PRIVATE_ROOM(socket, args) {
      const hall = halls.get(args[0]);
      if (!hall) return '游戏大厅不存在';
      leave(socket);
      enter(socket, newRoom(hall, true));
      return null;
    },
    JOIN_ROOM_BY_ID(socket, args) {
      const hall = halls.get(args[0]);
      if (!hall) return '游戏大厅不存在';
      if (!isInt(args[1], 1, MAX_ROOM_NO)) return '房间号无效';
      // The number alone names a room, whichever hall's dialog it was typed in: a friend is told a
      // number, and a hall to match would add nothing a guesser could not try in turn.
      // Numbers that name no room are the learner's guesses: so many, then none (the right one
      // neither, or the limit would tell which is right). The learner's own last room, asked for
      // again after a reconnect, is no guess.
      const guesser = `user:${socket.data.userId}`;
      const own = lastRoomOf.get(socket.data.userId) === args[1];
      if (guesses && !own && guesses.full(guesser)) return `尝试的房间号过多，请${minutesOf(guesses.waitMs(guesser))}分钟后再试`;
      closeLapsedHolds();
      const room = rooms.get(args[1]);
      if (!room) {
        if (guesses && !own) guesses.add(guesser);
        return `房间${args[1]}不存在`;
      }
      if (room.no === socket.data.duelRoom) {
        tellRoom(socket, room);
        return null;
      }
      if (room.members.length >= 2 || memberUserIds(room).includes(socket.data.userId)) return `房间${args[1]}已满`;
      leave(socket);
      enter(socket, room);
      return null;
    },
    START_GAME(socket) {
      const room = rooms.get(socket.data.duelRoom);
      if (!room) return '请先进入房间';
      if (room.game || socket.data.practice) return '比赛已经开始';
      if (room.members.length < 2) return '请等待对手进入房间';
      const userId = socket.data.userId;
      if (room.started.has(userId)) return null;
      room.started.add(userId);
      toRoom(room, 'userStarted', userId);
      if (room.members.every((s) => room.started.has(s.data.userId))) {
        for (const s of room.members) s.data.practice = null;
        room.game = newGame(room, room.members, false);
        toRoom(room, 'sysCmd', 'BEGIN');
      }
      return null;
    },
    START_EXERCISE(socket) {
      const room = rooms.get(socket.data.duelRoom);
      if (!room) return '请先进入房间';
      if (room.game) return '比赛已经开始';
      room.started.delete(socket.data.userId);
      socket.data.practice = newGame(room, [socket], true);
      socket.emit('sysCmd', 'BEGIN_EXERCISE');
      return null;
    },
    GET_NEXT_WORD(socket, args) {
      if (!isInt(args[0], 0, 1000000) || typeof args[1] !== 'string' || typeof args[2] !== 'string' || args[2].length > MAX_SPELL) return '参数无效';
      const game = gameOf(socket);
      if (!game) return null; // a late request after the game ended
      const userId = socket.data.userId;
      const me = game.players.get(userId);
      const result = args[1];
      // A result counts once its word was shown long enough to be read: one sent sooner (or before
      // any word) is no answer of a person, and earns no prop and fills no stack.
      const t = now();
      const counted = me.shownAt !== null && (!pace.enforced || t - me.shownAt >= pace.minAnswerMs);
      if (!counted && result !== '') log(`DUEL result of ${userId} not taken: ${me.shownAt === null ? 'no word shown' : `${t - me.shownAt} ms after its word`}`);
      else if (result === 'true') me.streak += 1;
      else if (result === 'false') {
        me.streak = 0;
        if (me.index > 0) me.rows += 1;
      }
      const wordId = wordAt(game, me.index);
      me.index += 1;
      if (!wordId) return '没有可用的单词';
      me.shownAt = t;
      socket.emit('wordA', wordPayload(game.hall, wordId));
      if (game.practice) return null;
      const other = opponentOf(game, userId);
      if (other) other.socket.emit('wordB', [result, catalog.wordById.get(wordId).spell]);
      if (me.streak >= STREAK_FOR_PROP) {
        me.streak = 0;
        const type = me.grants % 2;
        me.grants += 1;
        me.props[type] += 1;
        socket.emit('giveProps', [type, me.props[type]]);
      }
      return null;
    },
    REPORT_STACK_ROWS(socket, args) {
      if (!isInt(args[0], 0, 1000)) return '参数无效';
      const game = gameOf(socket);
      if (game) game.players.get(socket.data.userId).stackRows = args[0];
      return null;
    },
    REPORT_FALL_B(socket, args) {
      if (!isInt(args[0], 0, 60000)) return '参数无效';
      return null;
    },
    USE_PROPS(socket, args) {
      if (args[0] !== 0 && args[0] !== 1) return '道具类型无效';
      const game = gameOf(socket);
      if (!game || game.practice) return null;
      const userId = socket.data.userId;
      const me = game.players.get(userId);
      if (me.props[args[0]] < 1) return null; // nothing to use: the tap simply does nothing
      me.props[args[0]] -= 1;
      if (args[0] === 0) {
        const other = opponentOf(game, userId);
        if (other) other.raised += 1;
      } else if (me.raised > 0) me.raised -= 1;
      else if (me.rows > 0) me.rows -= 1;
      const room = rooms.get(socket.data.duelRoom);
      toRoom(room, 'propsUsed', [userId, args[0], me.props[args[0]], nickOf(userId)]);
      return null;
    },
    GAME_OVER(socket, args) {
      if (args[0] !== 'A' && args[0] !== 'B') return '参数无效';
      const userId = socket.data.userId;
      if (socket.data.practice) {
        socket.data.practice = null;
        socket.emit('loser', userId);
        return null;
      }
      const room = rooms.get(socket.data.duelRoom);
      if (!room || !room.game) return null; // the game has already been decided
      const other = opponentOf(room.game, userId);
      if (args[0] === 'A' || !other) {
        decideLoser(room, userId);
        return null;
      }
      // "The opponent lost" is a claim: it decides only where our own record of the opponent's
      // stack agrees (its next word has no room left); otherwise the opponent's own report decides.
      if (stackFull(other)) decideLoser(room, other.socket.data.userId);
      else log(`DUEL ignored GAME_OVER B of ${userId}: the opponent's stack holds ${other.rows + other.raised} rows`);
      return null;
    },
    LEAVE_HALL(socket) {
      leave(socket);
      return null;
    },
  };

  function onUserCmd(socket, msg) {
    if (!socket.data.userId) {
      socket.emit('error', { message: '请先登录' });
      return;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg) || typeof msg.cmd !== 'string' || !Array.isArray(msg.args) || msg.args.length > 8) {
      socket.emit('error', { message: '无效的命令' });
      return;
    }
    // A command that speaks for somebody else is not taken.
    if (msg.userId !== undefined && msg.userId !== null && msg.userId !== socket.data.userId) {
      log(`DUEL refused ${msg.cmd} of ${socket.id}: user mismatch`);
      return;
    }
    if (msg.system !== undefined && msg.system !== SYSTEM) {
      socket.emit('error', { message: '不支持的游戏' });
      return;
    }
    const handler = Object.prototype.hasOwnProperty.call(commands, msg.cmd) ? commands[msg.cmd] : null;
    if (!handler) {
      socket.emit('error', { message: `不支持的命令：${msg.cmd.slice(0, 40)}` });
      return;
    }
    claimed(socket);
    const failure = handler(socket, msg.args);
    if (failure) socket.emit('error', { message: failure });
  }

  return {
    attach(socket) {
      socket.data.duelRoom = null;
      socket.data.practice = null;
      socket.on('userCmd', (msg) => {
        try {
          onUserCmd(socket, msg);
        } catch (e) {
          log(`DUEL command failed: ${e && e.stack}`);
          socket.emit('error', { message: '服务器内部错误' });
        }
      });
      socket.on('disconnect', (reason) => {
        claimed(socket);
        if (socket.data.session && ofSession.get(socket.data.session) === socket) ofSession.delete(socket.data.session);
        if (reason === 'ping timeout') resultsMissedBy(socket);
        try {
          leave(socket, !ASKED_FOR.has(reason));
        } catch (e) {
          log(`DUEL leave failed: ${e && e.stack}`);
        }
      });
    },
    // A user who reports another identity leaves the room of the old one.
    userChanged(socket) {
      for (const [key, s] of ofSession) if (s === socket) ofSession.delete(key);
      leave(socket);
    },
    // A socket that reports its user speaks for its installation: it takes the installation's seat,
    // and hears a result the installation missed.
    userReported(socket) {
      if (socket.data.session) ofSession.set(socket.data.session, socket);
      tellKept(socket, takeOverSeat(socket));
    },
    // Players in rooms (or practising) per hall name.
    hallOccupancy() {
      const counts = new Map();
      for (const room of rooms.values()) counts.set(room.hall.hallName, (counts.get(room.hall.hallName) || 0) + room.members.length);
      return counts;
    },
    // Whether the pace of a person is asked for (the test controls turn it off for fake scenes).
    setPaceEnforced(enforced) {
      pace.enforced = !!enforced;
    },
    rooms() {
      closeLapsedHolds();
      return [...rooms.values()].map((r) => ({ no: r.no, hallId: r.hall.id, isPrivate: r.isPrivate, userIds: memberUserIds(r), playing: !!r.game }));
    },
    // A duel's result as a decided game records it, for tests of what follows it (answers the id of
    // the points row, or null).
    recordResult,
  };
}

module.exports = { createDuel, roomNumberDigits };
