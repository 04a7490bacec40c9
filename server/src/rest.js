'use strict';
// The REST back end: every endpoint the client calls, answering in the Result envelope
// (or the bare records where the client expects them).
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {
  ok, fail, HttpError, sendJson, sendError, readBody, drainBody, leaveUnread, parseCookies, requestUrl, uuid32, isoShifted, passwordMatchesAsync, asPasswordChange,
} = require('./util');
const { createLimiters, minutesOf, waitText } = require('./limits');
const { imageKindOf, storedPicture } = require('./images');
const { applyUpload, hashUploadedPassword, holdPiece, logsAfter, Refusal, rawDictOf, uploadPieceOf, versionConflict } = require('./userdb');
const { own: own_ } = require('./store');
const V = require('./views');
const { SYSTEM_USER_ID, GENERAL_DICT_ID } = require('./catalog');
const { utcOffsetOf } = require('./demohistory');

const SESSION_COOKIE = 'JSESSIONID';
const CLIENT_TYPES = new Set(['Browser', 'Android', 'IOS', 'Windows', 'MacOS', 'JMeter']);
const BODY_LIMIT = 16 * 1024 * 1024;
// What the client calls before it has a session: login, password recovery and the
// dictionary-data synchronisation that the login runs first. Everything else needs the
// session cookie from login (under the strict policy). A route can also declare itself
// open with a third element: [method, handler, { open: true }].
const OPEN_PATHS = new Set(['/checkUser.do', '/getPwd.do', '/getSysDbVersion.do', '/getNewSysDbLogs.do']);
const IMAGE_LIMIT = 4 * 1024 * 1024;
// A picture's form: IMAGE_LIMIT in base64 (4/3), its '+', '/' and '=' percent-encoded, and the fields.
const PICTURE_BODY_LIMIT = 8 * 1024 * 1024;
// Feedback and error reports are short texts: their bodies get a limit of their own.
const TEXT_BODY_LIMIT = 256 * 1024;
// A login's body is a form of a few fields, read before anybody is known.
const LOGIN_BODY_LIMIT = 64 * 1024;
// A body answered before it was read whole is read and dropped (see answerUnread) up to what its sender
// may still have read for nothing, and at most this much beyond 4 times its route's limit.
const DRAIN_EXTRA = 8 * 1024 * 1024;
// A body left unread holds its connection this long after the answer, for the client to read it.
const UNREAD_LINGER_MS = 2000;
// An upload whose body is larger than twice what the learner may still store (its records travel
// escaped) is not read; this much more is let through for the entries' own fields.
const UPLOAD_SLACK = 256 * 1024;

function need(ctx, name) {
  const v = ctx.param(name);
  if (v === null || v === undefined) throw new HttpError(400, 'PARAM_MISSING', `缺少参数: ${name}`);
  return v;
}

function needInt(ctx, name) {
  const v = need(ctx, name).trim();
  if (!/^-?\d+$/.test(v)) throw new HttpError(400, 'PARAM_INVALID', `参数不是整数: ${name}`);
  return Number(v);
}

function wireUserLog(e) {
  return {
    id: e.id, userId: e.userId, version: e.version, operate: e.operate, table_: e.table_, recordId: e.recordId, record: e.record,
    createTime: isoShifted(e.createTime), updateTime: isoShifted(e.updateTime ?? e.createTime),
  };
}

// A success whose "data" is a long list, written a slice at a time. A learner's whole log (a fresh
// installation's pull) built first as wire objects and then as one text would take several times its
// size in memory before the first byte went out.
class ListReply {
  constructor(items, toWire, msg) {
    this.items = items;
    this.toWire = toWire;
    this.msg = msg;
  }
}
const LIST_SLICE = 500;

function drainedOrClosed(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

async function sendListReply(res, reply, headers) {
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
  const envelope = JSON.stringify({ code: 'SUCCESS', msg: reply.msg, success: true });
  let more = res.write(`${envelope.slice(0, -1)},"data":[`);
  const { items, toWire } = reply;
  for (let i = 0; i < items.length && !res.destroyed; i += LIST_SLICE) {
    if (!more) await drainedOrClosed(res);
    if (res.destroyed) return;
    const slice = [];
    for (let k = i; k < Math.min(i + LIST_SLICE, items.length); k++) slice.push(JSON.stringify(toWire(items[k])));
    more = res.write((i > 0 ? ',' : '') + slice.join(','));
  }
  if (!res.destroyed) res.end(']}');
}

function wireSysLog(e) {
  return {
    id: e.id, version: e.version, operate: e.operate, table_: e.table_, recordId: e.recordId, record: e.record,
    createTime: isoShifted(e.createTime), updateTime: isoShifted(e.updateTime),
  };
}

function dto(row, keys) {
  const out = {};
  for (const k of keys) out[k] = row[k] === undefined ? null : row[k];
  if ('createTime' in out) out.createTime = isoShifted(V.toMs(row.createTime));
  if ('updateTime' in out) out.updateTime = isoShifted(V.toMs(row.updateTime));
  return out;
}
const DICT_KEYS = ['id', 'isReady', 'isShared', 'name', 'wordCount', 'ownerId', 'visible', 'createTime', 'updateTime'];
const DICT_WORD_KEYS = ['dictId', 'wordId', 'seq', 'createTime', 'updateTime'];
const WORD_KEYS = ['id', 'americaPronounce', 'britishPronounce', 'groupInfo', 'longDesc', 'popularity', 'pronounce', 'shortDesc', 'spell', 'createTime', 'updateTime'];
const MEANING_KEYS = ['id', 'wordId', 'dictId', 'ciXing', 'meaning', 'popularity', 'createTime', 'updateTime'];
const SYNONYM_KEYS = ['meaningItemId', 'wordId', 'spell', 'createTime', 'updateTime'];
const SENTENCE_KEYS = ['id', 'english', 'chinese', 'englishDigest', 'theType', 'handCount', 'footCount', 'authorId', 'meaningItemId', 'wordMeaning', 'createTime', 'updateTime'];
const IMAGE_KEYS = ['id', 'imageFile', 'foot', 'hand', 'authorId', 'wordId', 'createTime', 'updateTime'];
const VERB_TENSE_KEYS = ['id', 'tenseType', 'tensedSpell', 'wordId', 'createTime', 'updateTime'];

function createRest({ store, sessions, runtime, faults, game, controls, log }) {
  const catalog = store.catalog;
  const st = () => store.state;
  if (!runtime.limiters) runtime.limiters = createLimiters(store.settings, runtime.clock ? runtime.clock.now : Date.now, store.counters());
  const limiters = runtime.limiters;
  const limits = limiters.limits;
  const addressOf = (ctx) => String((ctx.req.socket && ctx.req.socket.remoteAddress) || '?');
  const tooOften = (waitMs) => fail('TOO_MANY_REQUESTS', `操作过于频繁，请${minutesOf(waitMs)}分钟后再试`);

  function sessionUser(ctx) {
    const token = ctx.cookies[SESSION_COOKIE];
    return token ? { token, userId: sessions.get(token) } : null;
  }

  // The account of the request's session cookie; none without a cookie; 401 for a
  // cookie that names no live session.
  function sessionAccount(ctx) {
    const s = sessionUser(ctx);
    if (!s) return null;
    const account = s.userId && store.account(s.userId);
    if (!account) throw new HttpError(401, '401', '会话已过期，请重新登录');
    return account;
  }

  // Endpoints that act on a learner's own data need that learner's session cookie.
  // With the lenient policy (a development aid, not the default) a request without any
  // cookie may name the user instead.
  function requireUser(ctx, userId) {
    const account = sessionAccount(ctx);
    if (account) {
      if (userId && userId !== account.row.id) throw new HttpError(403, 'FORBIDDEN', '无权访问其他用户的数据');
      return account;
    }
    if (runtime.sessionPolicy === 'lenient' && userId && store.account(userId)) return store.account(userId);
    throw new HttpError(401, '401', '用户未登录');
  }

  // Every endpoint but the open ones: the session's account, or none under the lenient
  // policy when the request carries no cookie.
  function requireSession(ctx) {
    const account = sessionAccount(ctx);
    if (account) return account;
    if (runtime.sessionPolicy === 'lenient') return null;
    throw new HttpError(401, '401', '用户未登录');
  }

  function msgCounts(userId) {
    const mine = st().messages.filter((m) => V.isSystemConversation(m, userId));
    return { total: mine.length, unread: mine.filter((m) => m.toUserId === userId && !m.viewed).length };
  }

  function notifyMsgCounts(userId) {
    const c = msgCounts(userId);
    game.emitToUser(userId, 'persistentMsgCount', [c.unread, c.total]);
  }

  function staticBase(ctx) {
    const host = (ctx.req.headers.host || '127.0.0.1').replace(/:\d+$/, '');
    return `http://${host}:${runtime.ports.static}`;
  }

  function ownDicts(userId) {
    const db = store.userDbOf(userId);
    return db ? Object.values(db.rows.dict || {}) : [];
  }

  // A learner's book and the data of its owner.
  function userBook(dictId) {
    for (const db of Object.values(st().userDb)) {
      const dict = own_(db.rows.dict, dictId);
      if (dict) return { dict, db };
    }
    return null;
  }

  function wordIdsOfDict(dictId) {
    const links = catalog.dictWordsByDict.get(dictId);
    if (links) return links.map((l) => l.wordId);
    const book = userBook(dictId);
    if (!book) return [];
    return Object.values(book.db.rows.dict_word || {}).filter((l) => l.dictId === dictId).map((l) => l.wordId);
  }

  function rankOf(userId) {
    const me = store.account(userId);
    if (!me) return -1;
    const better = Object.values(st().accounts).filter((a) => !a.system && a.row.totalScore > me.row.totalScore).length;
    return better + 1;
  }

  // A book of the shared catalogue, a shared book of a learner, or a learner's private
  // book (the raw-word book): that one only for its owner.
  function dictRes(dictId, viewer) {
    let dict = catalog.dictById.get(dictId);
    let links = catalog.dictWordsByDict.get(dictId);
    if (!dict) {
      const book = userBook(dictId);
      if (book) {
        if (book.dict.isShared !== true && (!viewer || viewer.row.id !== book.dict.ownerId)) throw new HttpError(403, 'FORBIDDEN', '无权下载其他用户的私有词书');
        dict = book.dict;
        links = Object.values(book.db.rows.dict_word || {}).filter((l) => l.dictId === dictId).sort((a, b) => a.seq - b.seq);
      }
    }
    if (!dict) return null;
    const wordIds = links.map((l) => l.wordId).filter((id) => catalog.wordById.has(id));
    const wordSet = new Set(wordIds);
    const meanings = [];
    for (const id of wordIds) {
      for (const m of catalog.meaningsByWord.get(id) || []) {
        if (m.dictId === GENERAL_DICT_ID || m.dictId === dictId) meanings.push(m);
      }
    }
    const meaningIds = new Set(meanings.map((m) => m.id));
    const synonyms = [];
    for (const m of meanings) synonyms.push(...(catalog.synonymsByMeaning.get(m.id) || []));
    return {
      dict: dto(dict, DICT_KEYS),
      dictWords: links.map((l) => dto(l, DICT_WORD_KEYS)),
      words: wordIds.map((id) => dto(catalog.wordById.get(id), WORD_KEYS)),
      meaningItems: meanings.map((m) => dto(m, MEANING_KEYS)),
      similarWords: wordIds.flatMap((id) => catalog.similarByWord.get(id) || []).map((s) => ({ ...s })),
      synonyms: synonyms.map((s) => dto(s, SYNONYM_KEYS)),
      sentences: Object.values(st().sentences).filter((s) => meaningIds.has(s.meaningItemId)).map((s) => dto(s, SENTENCE_KEYS)),
      images: Object.values(st().images).filter((i) => wordSet.has(i.wordId)).map((i) => dto(i, IMAGE_KEYS)),
      verbTenses: wordIds.flatMap((id) => catalog.verbTensesByWord.get(id) || []).map((v) => dto(v, VERB_TENSE_KEYS)),
      cigens: [],
      cigenWordLinks: [],
    };
  }

  function vote(ctx, kind) {
    const sentenceId = need(ctx, 'id');
    const account = requireUser(ctx, ctx.param('userId'));
    const s = own_(st().sentences, sentenceId);
    if (!s) return fail('SENTENCE_NOT_FOUND', '例句不存在');
    const votes = (st().votes[account.row.id] ||= Object.create(null));
    if (own_(votes, sentenceId)) return fail('ALREADY_VOTED', '您已经投过票了');
    votes[sentenceId] = kind;
    if (kind === 'hand') s.handCount += 1;
    else s.footCount += 1;
    s.updateTime = Date.now();
    store.appendSysEntries([{ operate: 'UPDATE', table_: 'sentences', recordId: s.id, record: s }]);
    store.save();
    return ok(null, '投票成功');
  }

  const routes = {
    // Failed logins are limited per account and caller's address (the pair): a stranger's guesses
    // hold back that stranger, not the account's owner elsewhere, and slow down as they fail
    // (growing delays); an installation known by its session cookie is limited per that session. Logins for unknown e-mail addresses are limited per address, apart from
    // any account. A refused attempt is refused without a look at the password. An attempt counts
    // from its start (parallel guesses count at once); a success gives its own attempt back and
    // forgets nobody's failures, so an owner's login does not make room for a guesser.
    '/checkUser.do': ['PUT', async (ctx) => {
      const checkBy = ctx.param('checkBy');
      if (checkBy !== 'Email') return fail('INVALID_PARAM', `登录参数(checkBy=${checkBy})无效！`);
      const email = (ctx.param('email') || '').trim();
      const password = ctx.param('password');
      const clientType = ctx.param('clientType');
      if (!email) return fail('INVALID_PARAM', '邮箱不能为空');
      if (!password) return fail('INVALID_PARAM', '密码不能为空');
      if (clientType !== null && !CLIENT_TYPES.has(clientType)) return fail('INVALID_PARAM', `不支持的客户端类型: ${clientType}`);
      const address = addressOf(ctx);
      const tooMany = (wait) => fail('TOO_MANY_ATTEMPTS', `登录失败次数过多，请${waitText(wait)}后再试`);
      const account = store.findAccountByEmail(email);
      if (!account) {
        if (!limiters.loginAddress.take(address)) return tooMany(limiters.loginAddress.waitMs(address));
        return fail('USER_NOT_FOUND', '该邮箱尚未注册');
      }
      // An installation that signs in with a cookie issued to this account (its session live, or ended
      // by a new password elsewhere) is known: its attempts count under that session, apart from the
      // address that it may share with strangers (a school, loopback); an attempt without one counts
      // under the account and address.
      const token = ctx.cookies[SESSION_COOKIE];
      const known = token && sessions.issuedTo(token) === account.row.id;
      const failures = known ? limiters.loginSession : limiters.loginPair;
      const key = known ? token : `${account.row.id}\u001f${address}`;
      const wait = failures.waitMs(key);
      if (wait > 0) return tooMany(wait);
      failures.add(key);
      // The password is checked against the hash that is current when the session is made: a new
      // password that lands while a check runs (and has ended every other session) is checked again.
      let checked;
      do {
        checked = account.hash;
        if (!(await passwordMatchesAsync(password, account.salt, checked))) return fail('PASSWORD_ERROR', '密码错误');
      } while (account.hash !== checked);
      failures.undo(key);
      // The account may have gone while the hash was computed.
      if (!store.account(account.row.id)) return fail('USER_NOT_FOUND', '该邮箱尚未注册');
      const userId = account.row.id;
      const now = runtime.clock ? runtime.clock.now() : Date.now();
      store.seedDueDemoHistory(account, now, utcOffsetOf(ctx.req.headers['x-utc-offset']));
      const issued = uuid32();
      sessions.set(issued, userId);
      account.row.lastLoginTime = now;
      const oper = { id: uuid32(), userId, operType: 'LOGIN', operTime: now, remark: `邮箱登录(${clientType || '未知客户端'})`, createTime: now, updateTime: now };
      store.appendServerEntries(userId, [{ operate: 'INSERT', table_: 'user_oper', recordId: oper.id, record: oper }], now);
      store.save();
      ctx.setCookie = `${SESSION_COOKIE}=${issued}; Path=/; HttpOnly`;
      return ok(V.userVo(catalog, account, store.userDbOf(userId)), '登录成功');
    }, { bodyLimit: LOGIN_BODY_LIMIT }],

    // Each call for a registered address may write a mail: at most so many per account within the
    // window. Further calls are answered alike without a new mail (the last one is in the mailbox), so
    // nobody keeps the owner from asking. Calls for unknown addresses are limited per caller's address.
    '/getPwd.do': ['GET', (ctx) => {
      const email = need(ctx, 'email').trim();
      if (!email) return fail('INVALID_PARAM', '邮箱不能为空');
      const account = store.findAccountByEmail(email);
      if (!account) {
        const address = addressOf(ctx);
        if (!limiters.recoveryAddress.take(address)) return tooOften(limiters.recoveryAddress.waitMs(address));
        return fail('EMAIL_NOT_FOUND', '该邮箱尚未注册');
      }
      if (limiters.recoveryAccount.take(account.row.id)) {
        // Stored passwords are hashed, so the "mail" can only say that one was asked for.
        st().outbox.push({ id: uuid32(), to: account.row.email, subject: 'Welko单词 找回密码', time: Date.now() });
        store.save();
      }
      return ok(null, '密码已发送到您的邮箱，请查收');
    }],

    '/unRegister.do': ['DELETE', (ctx) => {
      const userId = need(ctx, 'userId');
      requireUser(ctx, userId);
      store.deleteAccount(userId);
      sessions.endUser(userId);
      store.save();
      game.disconnectUser(userId);
      return ok(null, '注销成功');
    }],

    '/getUserDbVersion.do': ['GET', (ctx) => {
      const account = requireUser(ctx, need(ctx, 'userId'));
      return ok(store.userDbOf(account.row.id).version, '获取成功');
    }],

    '/getNewDbLogs.do': ['GET', (ctx) => {
      const from = needInt(ctx, 'localDbVersion');
      const account = requireUser(ctx, need(ctx, 'userId'));
      return new ListReply(logsAfter(store.userDbOf(account.row.id), from), wireUserLog, '获取成功');
    }],

    '/syncUserDb.do': ['POST', async (ctx) => {
      const expected = needInt(ctx, 'expectedServerDbVersion');
      const account = requireUser(ctx, need(ctx, 'userId'));
      const userId = account.row.id;
      const storedBefore = limiters.uploads.used(userId);
      // Bytes read that store nothing (a refusal, or entries stored before) count against the learner's
      // volume of their own, so that no refusal can be repeated for free.
      const readForNothing = (bytes) => { if (bytes > 0) limiters.uploadsRefused.add(userId, bytes); };
      let body;
      try {
        body = JSON.parse(ctx.rawBody.toString('utf8'));
      } catch {
        readForNothing(ctx.rawBody.length);
        throw new HttpError(400, 'BAD_REQUEST', '请求体不是合法的JSON');
      }
      // An upload in pieces: those before the last are held, and the last brings them all in.
      let readBytes = ctx.rawBody.length;
      try {
        const piece = uploadPieceOf(ctx.param('uploadId'), ctx.param('piece'), ctx.param('pieces'));
        if (piece) {
          const whole = holdPiece(store, userId, expected, ctx.rawBody, body, piece, {
            volume: limiters.uploads, budget: limiters.heldPieces, dropped: (learner, bytes) => limiters.uploadsRefused.add(learner, bytes),
          });
          if (!whole) return ok(store.userDbOf(userId).version, '已暂存');
          body = whole.entries;
          readBytes = whole.readBytes;
        }
      } catch (e) {
        if (!(e instanceof Refusal)) throw e;
        readForNothing(readBytes);
        return fail(e.code, e.message);
      }
      // A new password is paced like logins, and hashed in its turn beside them (asPasswordChange); the
      // upload is applied in the learner's turn, and only a password it stored counts.
      const token = ctx.cookies[SESSION_COOKIE];
      const pace = { waitMs: () => limiters.passwordChanges.waitMs(userId) };
      const apply = (hashed) => {
        // The account or the session may have ended while the password was hashed.
        if (hashed && (!store.account(userId) || (token && sessions.get(token) !== userId))) {
          throw new HttpError(401, '401', '会话已过期，请重新登录');
        }
        try {
          const hashBefore = account.hash;
          // The installation is its session, named in the account by a digest of it, never by the cookie.
          const installation = token ? crypto.createHash('sha256').update(String(token)).digest('hex').slice(0, 16) : '';
          const version = applyUpload(store, userId, expected, body, hashed, { maxRecordBytes: limits.uploads.maxRecordBytes, volume: limiters.uploads, installation });
          // A new password ends the learner's other sessions (this one goes on), before it is stored: a
          // process killed in between leaves the old password with ended sessions (a login with it
          // again), never the new one with a session of an installation that has not heard of it.
          const newPassword = account.hash !== hashBefore;
          if (newPassword) sessions.endForNewPassword(userId, token);
          store.save();
          if (newPassword) limiters.passwordChanges.add(userId);
          // Entries sent again store nothing: a body that stored less than half its size was read for the rest.
          const stored = limiters.uploads.used(userId) - storedBefore;
          if (stored * 2 < readBytes) readForNothing(readBytes - stored);
          return ok(version, '同步成功');
        } catch (e) {
          if (!(e instanceof Refusal)) throw e;
          readForNothing(readBytes);
          return fail(e.code, e.message);
        }
      };
      try {
        return await asPasswordChange(() => hashUploadedPassword(account, body, pace, apply));
      } catch (e) {
        if (!(e && e.paceWaitMs)) throw e;
        readForNothing(readBytes);
        return fail('TOO_MANY_ATTEMPTS', `修改密码过于频繁，请${waitText(e.paceWaitMs)}后再试`);
      }
    }, {
      // What can be told without the body is told before it is read: the data version the upload
      // expects, and whether the learner's volume (stored, or read for nothing) has room for a body of
      // that size. A record's text travels escaped inside the body, so a body may be up to about twice
      // what it stores.
      beforeBody(ctx) {
        const expected = needInt(ctx, 'expectedServerDbVersion');
        const account = requireUser(ctx, need(ctx, 'userId'));
        const userId = account.row.id;
        // A refused upload's body read to let its client see the answer was read for nothing.
        ctx.refusedVolume = { limiter: limiters.uploadsRefused, key: userId };
        const conflict = versionConflict(store.userDbOf(userId), expected);
        if (conflict) return fail(conflict.code, conflict.message);
        const declared = Number(ctx.req.headers['content-length']);
        const size = Number.isFinite(declared) ? declared : 1;
        const full = (wait) => fail('UPLOAD_LIMIT_EXCEEDED', `同步的数据量已达上限，请${minutesOf(wait)}分钟后再试`);
        const refusedWait = limiters.uploadsRefused.waitMs(userId, size);
        if (refusedWait > 0) return full(refusedWait);
        const room = 2 * limiters.uploads.left(userId) + UPLOAD_SLACK;
        if (size > room) return full(limiters.uploads.waitMs(userId, Math.ceil((size - UPLOAD_SLACK) / 2)));
        ctx.bodyLimit = Math.min(BODY_LIMIT, room, limiters.uploadsRefused.left(userId));
        return null;
      },
    }],

    '/getSysDbVersion.do': ['GET', () => ok(st().sysDb.version, '获取成功')],

    '/getNewSysDbLogs.do': ['GET', (ctx) => {
      const from = needInt(ctx, 'fromVersion');
      return ok(st().sysDb.logs.filter((e) => e.version > from).map(wireSysLog), '获取成功');
    }],

    '/searchWord.do': ['GET', (ctx) => {
      const spell = need(ctx, 'word').trim().toLowerCase();
      const userId = ctx.param('userId') || '';
      const empty = { word: null, sentencesWithUGC: null, isInMySelectedDicts: null, isInRawWordDict: null, soundPath: null };
      // The viewer is the session's learner; a userId of someone else is refused.
      const viewerAccount = ctx.account ? requireUser(ctx, userId || null) : (userId ? store.account(userId) : null);
      const word = catalog.wordBySpell.get(spell);
      if (!word) return empty;
      const viewer = viewerAccount ? viewerAccount.row.id : null;
      const vo = V.fullWordVo(store, word, viewer);
      let inSelected = false;
      let inRaw = false;
      if (viewer) {
        const rows = store.userDbOf(viewer).rows;
        const selected = Object.values(rows.learning_dict || {}).map((d) => d.dictId);
        inSelected = selected.some((dictId) => wordIdsOfDict(dictId).includes(word.id));
        const raw = rawDictOf(rows, viewer);
        inRaw = !!raw && Object.values(rows.dict_word || {}).some((l) => l.dictId === raw.id && l.wordId === word.id);
      }
      return {
        word: vo,
        sentencesWithUGC: vo.meaningItems.flatMap((m) => m.sentences),
        isInMySelectedDicts: inSelected,
        isInRawWordDict: inRaw,
        soundPath: V.soundUrl(staticBase(ctx), word.spell),
      };
    }],

    '/res/getDictResById.do': ['GET', (ctx) => {
      const dictId = need(ctx, 'dictId');
      const failing = runtime.failingDicts && runtime.failingDicts.get(dictId);
      if (failing) {
        if (failing.status) throw new HttpError(failing.status, 'DICT_DOWNLOAD_FAILED', '词书资源暂时无法下载');
        return fail('DICT_DOWNLOAD_FAILED', '词书资源暂时无法下载');
      }
      const res = dictRes(dictId, ctx.account);
      return res ? ok(res, '获取成功') : fail('DICT_NOT_FOUND', '词书不存在');
    }],

    '/uploadWordImg.do': ['POST', async (ctx) => {
      const wordId = need(ctx, 'wordId');
      const b64 = need(ctx, 'imgBase64String');
      const account = requireUser(ctx, need(ctx, 'userId'));
      const userId = account.row.id;
      if (!catalog.wordById.has(wordId)) return fail('WORD_NOT_FOUND', '单词不存在');
      // Every upload counts, whether it passes the check or not: the check is the costly part.
      if (!limiters.pictures.take(userId)) return tooOften(limiters.pictures.waitMs(userId));
      // A data address names the type it claims; the picture must be a whole picture of that type.
      const declared = /^data:image\/([a-z]+)[;,]/i.exec(b64);
      const buf = Buffer.from(b64.replace(/^data:[^,]*,/, '').replace(/\s+/g, ''), 'base64');
      // What a refused picture was read for counts against the learner's pictures like what is stored.
      const refused = (code, msg) => {
        limiters.pictureBytes.add(userId, buf.length);
        return fail(code, msg);
      };
      if (buf.length === 0) return fail('INVALID_IMAGE', '图片内容为空');
      if (buf.length > IMAGE_LIMIT) return refused('IMAGE_TOO_LARGE', '图片太大');
      const kind = await imageKindOf(buf);
      if (!kind) return refused('INVALID_IMAGE', '图片格式不支持');
      if (declared && declared[1].toLowerCase().replace('jpeg', 'jpg') !== kind) return refused('INVALID_IMAGE', '图片格式不支持');
      // Stored without what the picture is not drawn with (comments, texts, padding); what was read
      // counts, however little of it is stored.
      const picture = storedPicture(buf, kind);
      if (!picture) return refused('IMAGE_TOO_LARGE', '图片附带的数据过多');
      const wait = limiters.pictureBytes.waitMs(userId, buf.length);
      if (wait > 0) return fail('UPLOAD_LIMIT_EXCEEDED', `上传的图片已达上限，请${minutesOf(wait)}分钟后再试`);
      // The learner may have gone while the picture was checked.
      if (!store.account(userId)) throw new HttpError(401, '401', '会话已过期，请重新登录');
      limiters.pictureBytes.add(userId, buf.length);
      const now = Date.now();
      const id = uuid32();
      const imageFile = `${id}.${kind}`;
      fs.mkdirSync(runtime.uploadDir, { recursive: true });
      fs.writeFileSync(path.join(runtime.uploadDir, imageFile), picture);
      const row = { id, imageFile, foot: 0, hand: 0, authorId: userId, wordId, createTime: now, updateTime: now };
      st().images[id] = row;
      store.appendSysEntries([{ operate: 'INSERT', table_: 'word_image', recordId: id, record: row }], now);
      store.save();
      return ok(dto(row, IMAGE_KEYS), '添加成功');
    }, {
      bodyLimit: PICTURE_BODY_LIMIT,
      // A learner out of pictures (by count or by bytes) is answered before the picture is read.
      // (The learner's id travels in the form: the session's learner is the one known here.)
      beforeBody(ctx) {
        if (!ctx.account) return null;
        const userId = ctx.account.row.id;
        if (limiters.pictures.full(userId)) return tooOften(limiters.pictures.waitMs(userId));
        // A form carries at least a quarter of its length in picture (base64, every character escaped).
        const declared = Number(ctx.req.headers['content-length']);
        const least = Number.isFinite(declared) ? Math.max(1, declared / 4 - 4096) : 1;
        const wait = limiters.pictureBytes.waitMs(userId, least);
        if (wait > 0) return fail('UPLOAD_LIMIT_EXCEEDED', `上传的图片已达上限，请${minutesOf(wait)}分钟后再试`);
        return null;
      },
    }],

    '/deleteImage.do': ['DELETE', (ctx) => {
      const id = need(ctx, 'id');
      const account = requireUser(ctx, ctx.param('userId'));
      const img = own_(st().images, id);
      if (!img) return fail('IMAGE_NOT_FOUND', '配图不存在');
      if (img.authorId !== account.row.id && !account.row.isAdmin) return fail('NO_PERMISSION', '只能删除自己上传的配图');
      delete st().images[id];
      const file = path.join(runtime.uploadDir, path.basename(img.imageFile));
      if (fs.existsSync(file)) fs.unlinkSync(file);
      store.appendSysEntries([{ operate: 'DELETE', table_: 'word_image', recordId: id, record: img }]);
      store.save();
      return ok(null, '删除成功');
    }],

    '/deleteSentence.do': ['DELETE', (ctx) => {
      const id = need(ctx, 'id');
      const account = requireUser(ctx, ctx.param('userId') || null);
      const s = own_(st().sentences, id);
      if (!s) return fail('SENTENCE_NOT_FOUND', '例句不存在');
      if (s.authorId !== account.row.id && !account.row.isAdmin) return fail('NO_PERMISSION', '只能删除自己添加的例句');
      delete st().sentences[id];
      store.appendSysEntries([{ operate: 'DELETE', table_: 'sentences', recordId: id, record: s }]);
      store.save();
      return ok(null, '删除成功');
    }],

    '/footSentence.do': ['PUT', (ctx) => vote(ctx, 'foot')],
    '/handSentence.do': ['PUT', (ctx) => vote(ctx, 'hand')],

    '/saveErrorReport.do': ['POST', (ctx) => {
      const word = need(ctx, 'word');
      const content = (ctx.param('content') || '').trim();
      if (!content) return fail('INVALID_PARAM', '报错内容不能为空');
      if ([...content].length > limits.errorReports.maxChars || word.length > 200) return fail('CONTENT_TOO_LONG', `报错内容不能超过${limits.errorReports.maxChars}个字`);
      const s = sessionUser(ctx);
      const reporter = (s && s.userId) || `address:${addressOf(ctx)}`;
      if (!limiters.errorReports.take(reporter)) return tooOften(limiters.errorReports.waitMs(reporter));
      const id = uuid32();
      st().errorReports.push({ id, word, content, userId: (s && s.userId) || null, time: Date.now() });
      store.save();
      return ok(id, '提交成功，感谢您的反馈');
    }, { bodyLimit: TEXT_BODY_LIMIT }],

    '/getUserRank.do': ['GET', (ctx) => {
      const account = requireUser(ctx, need(ctx, 'userId'));
      return ok(rankOf(account.row.id), '获取成功');
    }],

    '/getMsgCounts.do': ['GET', (ctx) => {
      const account = requireUser(ctx, need(ctx, 'userId'));
      const c = msgCounts(account.row.id);
      return ok({ first: c.total, second: c.unread }, '获取成功');
    }],

    '/getLastestMsgsBetweenUserAndSys.do': ['GET', (ctx) => {
      const account = requireUser(ctx, need(ctx, 'user'));
      const count = ctx.param('msgCount') !== null ? needInt(ctx, 'msgCount') : 9999;
      const userId = account.row.id;
      const mine = st().messages.filter((m) => V.isSystemConversation(m, userId)).sort((a, b) => a.createTime - b.createTime);
      return mine.slice(Math.max(0, mine.length - Math.max(0, count))).map((m) => V.msgVo(store, m, userId));
    }],

    '/setMsgsAsViewed.do': ['PUT', (ctx) => {
      const account = requireUser(ctx, need(ctx, 'userId'));
      const ids = new Set(ctx.params('msgIds'));
      let changed = 0;
      for (const m of st().messages) {
        if (ids.has(m.id) && m.toUserId === account.row.id && !m.viewed) {
          m.viewed = true;
          changed += 1;
        }
      }
      store.save();
      notifyMsgCounts(account.row.id);
      return ok(changed, '操作成功');
    }],

    '/sendAdvice.do': ['POST', (ctx) => {
      const account = requireUser(ctx, need(ctx, 'userId'));
      const content = (ctx.param('content') || '').trim();
      if (!content) return fail('INVALID_PARAM', '内容不能为空');
      if ([...content].length > limits.feedback.maxChars) return fail('CONTENT_TOO_LONG', `内容不能超过${limits.feedback.maxChars}个字`);
      const userId = account.row.id;
      if (!limiters.feedback.take(userId)) return tooOften(limiters.feedback.waitMs(userId));
      const now = Date.now();
      st().messages.push({ id: uuid32(), fromUserId: userId, toUserId: SYSTEM_USER_ID, content, msgType: 'USER_ADVICE', createTime: now, viewed: false });
      if (runtime.autoReply) {
        st().messages.push({ id: uuid32(), fromUserId: SYSTEM_USER_ID, toUserId: userId, content: catalog.adviceReply, msgType: 'SYS_REPLY', createTime: now + 1, viewed: false });
      }
      store.save();
      notifyMsgCounts(userId);
      return ok(null, '发送成功');
    }, { bodyLimit: TEXT_BODY_LIMIT }],

    '/getGameHallData.do': ['GET', () => {
      const live = game.hallOccupancy();
      const hallGroups = catalog.hallGroups.map((g) => {
        const gameHalls = g.halls.map((h) => ({
          id: h.id,
          gameType: 'russia',
          hallName: h.hallName,
          dictGroup: { name: h.groupName, dicts: h.dictIds.map((id) => V.dictVo(catalog.dictById.get(id))), dictGroup: null, allDicts: null },
          hallGroup: null,
          basePoint: h.basePoint,
          displayOrder: h.displayOrder,
          userCount: live.get(h.hallName) || 0,
        }));
        return { id: g.id, gameType: 'russia', groupName: g.groupName, displayOrder: g.displayOrder, gameHalls, userCount: gameHalls.reduce((n, h) => n + h.userCount, 0) };
      });
      const halls = catalog.hallGroups.flatMap((g) => g.halls).map((h) => ({ name: h.hallName, userCount: live.get(h.hallName) || 0, system: 'russia' }));
      const topUserGames = Object.values(st().accounts).filter((a) => !a.system)
        .sort((a, b) => b.row.gameScore - a.row.gameScore).slice(0, 10)
        .map((a) => ({ user: V.userRef(store, a.row.id), winCount: a.game.winCount, loseCount: a.game.loseCount, score: a.row.gameScore, game: 'russia' }));
      return { hallGroups, halls, topUserGames };
    }],
  };

  // Who sends a body: the session's learner, wherever it connects from; without one, the callers of
  // its address together.
  const senderOf = (ctx) => (ctx.account ? ctx.account.row.id : `address:${addressOf(ctx)}`);

  // A request answered before its body was read whole (refused before reading, too large, no room).
  // `send()` answers at once. The rest of the body is then read and dropped (at most 4 times the
  // route's limit and DRAIN_EXTRA, and for an upload what its learner may still have read for
  // nothing), so that a client still sending reaches its end and reads the answer; otherwise (and for
  // a body that gave its room to another) it is left unread and the connection ends a moment after
  // the answer. What an upload's body cost, read or announced, counts against its learner's uploads
  // read for nothing.
  function answerUnread(ctx, res, send, { drainable = true, received = 0 } = {}) {
    const req = ctx.req;
    if (req.complete) {
      send();
      return;
    }
    const volume = ctx.refusedVolume || null;
    const declared = Number(req.headers['content-length']);
    const max = Math.min(volume ? volume.limiter.left(volume.key) : Infinity, 4 * (ctx.bodyLimit || BODY_LIMIT) + DRAIN_EXTRA);
    const rest = Number.isFinite(declared) ? declared - received : max;
    if (drainable && rest <= max) {
      send();
      // An announced rest counts at once (the sender's next request sees it); one of no announced
      // length, once it is read.
      if (volume && Number.isFinite(declared)) volume.limiter.add(volume.key, rest);
      drainBody(req, max).then(({ size }) => {
        if (volume && !Number.isFinite(declared) && size > 0) volume.limiter.add(volume.key, size);
      });
      return;
    }
    leaveUnread(req, res, UNREAD_LINGER_MS);
    send();
    if (volume && received > 0) volume.limiter.add(volume.key, received);
  }

  async function handle(req, res) {
    let pathname = '?';
    let ctx = null;
    let bodyPending = false;
    try {
      const url = requestUrl(req);
      pathname = url.pathname;
      if (runtime.verbose) log(`REST ${req.method} ${pathname}`);
      if (pathname.startsWith('/__test/')) {
        await controls.handle(req, res, url);
        return;
      }
      if (await faults.intercept(req, res, pathname)) return;
      ctx = { req, url, query: url.searchParams, form: null, rawBody: Buffer.alloc(0), cookies: parseCookies(req.headers.cookie), setCookie: null, account: null };
      bodyPending = req.method !== 'GET' && req.method !== 'HEAD';
      const route = Object.prototype.hasOwnProperty.call(routes, pathname) ? routes[pathname] : null;
      if (!route) throw new HttpError(404, 'NOT_FOUND', `接口不存在: ${pathname}`);
      const [method, handler, options] = route;
      if (req.method !== method) throw new HttpError(405, 'METHOD_NOT_ALLOWED', `${pathname} 只支持 ${method}`);
      ctx.param = (n) => (ctx.query.has(n) ? ctx.query.get(n) : ctx.form && ctx.form.has(n) ? ctx.form.get(n) : null);
      ctx.params = (n) => [...ctx.query.getAll(n), ...(ctx.form ? ctx.form.getAll(n) : [])];
      ctx.bodyLimit = (options && options.bodyLimit) || BODY_LIMIT;
      const open = OPEN_PATHS.has(pathname) || !!(options && options.open);
      // The session first, then what the route can tell from the request line and its headers: a
      // refusal costs no body.
      if (!open) ctx.account = requireSession(ctx);
      if (method !== 'GET') {
        const early = options && options.beforeBody ? options.beforeBody(ctx) : null;
        if (early) {
          bodyPending = false;
          answerUnread(ctx, res, () => sendJson(res, 200, early));
          return;
        }
        const holder = limiters.bodies.holder({ sender: senderOf(ctx) });
        res.once('close', () => holder.release());
        ctx.rawBody = await readBody(req, ctx.bodyLimit, { hold: holder });
        bodyPending = false;
        if ((req.headers['content-type'] || '').includes('application/x-www-form-urlencoded')) ctx.form = new URLSearchParams(ctx.rawBody.toString('utf8'));
      }
      const body = await handler(ctx);
      const headers = ctx.setCookie ? { 'Set-Cookie': ctx.setCookie } : {};
      if (body instanceof ListReply) await sendListReply(res, body, headers);
      else sendJson(res, 200, body, headers);
    } catch (e) {
      // A reply already under way can only be cut off: its client sees a broken body, not a success.
      if (res.headersSent) res.destroy();
      else {
        if (res.destroyed) return;
        const send = () => sendError(res, e, (line) => log(`REST ${req.method} ${pathname} failed: ${line}`));
        if (ctx && (bodyPending || (e && e.unread))) answerUnread(ctx, res, send, { drainable: !(e && e.drainable === false), received: (e && e.received) || 0 });
        else send();
      }
    }
  }

  return { handle, routes, msgCounts, notifyMsgCounts, SESSION_COOKIE };
}

// The session token a Cookie header carries (the game server's handshake carries the REST host's
// cookies), or null.
function sessionTokenOfCookieHeader(header) {
  return parseCookies(header)[SESSION_COOKIE] || null;
}

// The user of the live session that a Cookie header names; null without one.
function sessionUserOfCookieHeader(sessions, header) {
  const token = sessionTokenOfCookieHeader(header);
  if (!token) return null;
  const userId = sessions.get(token);
  return typeof userId === 'string' ? userId : null;
}

module.exports = { createRest, SESSION_COOKIE, sessionUserOfCookieHeader, sessionTokenOfCookieHeader };
