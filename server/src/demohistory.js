'use strict';
// The demo learner's last four weeks, relative to his first login, so that the
// "me" tab has check-ins, study days and idle days to show: operations in the learner's change log,
// a check-in row for every day with a check-in operation (the plan screen asks the one, the "me"
// tab the other, and the two must tell the same story) and the matching counters on the learner's row.
//
// The days are those of the installation's calendar, not China's: it reads an operation's day as the
// local date of its time, and a check-in's day as the date its record id names. Its offset from UTC
// comes with its login (utcOffsetOf); the days are written on that offset.
const { uuid32 } = require('./util');
const { checkInFigures } = require('./userdb');

const DAY_MS = 24 * 3600 * 1000;
const HOUR_MS = 3600 * 1000;
// One letter per day, 29 days ago first and yesterday last: D checked in (after studying),
// S studied without checking in, L only logged in, . nothing. The last two days hold no check-in and
// no study: an installation up to a day's zones behind the one that logged in first is still on one
// of them, and its today must be its own to start.
const PATTERN = 'SD.LDDD..DSDDDL.DDSDD.LDDSDL.';
// The widest offsets from UTC a calendar uses: UTC-12:00 and UTC+14:00.
const MIN_OFFSET_MS = -12 * HOUR_MS;
const MAX_OFFSET_MS = 14 * HOUR_MS;

// The installation's offset from UTC as its login states it (the header "X-UTC-Offset", "+08:00",
// "-07:00"), in milliseconds; null for none, or for a value no calendar has.
function utcOffsetOf(header) {
  const m = /^([+-])(\d{2}):(\d{2})$/.exec(typeof header === 'string' ? header.trim() : '');
  if (!m || Number(m[3]) >= 60) return null;
  const magnitude = Number(m[2]) * HOUR_MS + Number(m[3]) * 60 * 1000;
  const ms = m[1] === '-' && magnitude > 0 ? -magnitude : magnitude;
  return ms >= MIN_OFFSET_MS && ms <= MAX_OFFSET_MS ? ms : null;
}

// The stand-in's own offset at that moment: the calendar of an installation on the same machine.
function localOffsetAt(now) {
  return -new Date(now).getTimezoneOffset() * 60 * 1000;
}

function seedDemoHistory(store, account, now, utcOffsetMs = null) {
  const offset = utcOffsetMs === null ? localOffsetAt(now) : utcOffsetMs;
  const userId = account.row.id;
  const entries = [];
  const oper = (operType, operTime, remark) => {
    const row = { id: uuid32(), userId, operType, operTime, remark, createTime: operTime, updateTime: operTime };
    entries.push({ operate: 'INSERT', table_: 'user_oper', recordId: row.id, record: row });
  };
  // The check-in row of a day, keyed as the learner's installation keys it (user id and its date).
  const dakas = [];
  const daka = (day, midnight, at) => {
    const date = new Date(day * DAY_MS).toISOString().slice(0, 10).replace(/-/g, '');
    const row = { userId, forLearningDate: midnight, textContent: '好好学习，天天向上', createTime: at, updateTime: at };
    entries.push({ operate: 'INSERT', table_: 'daka', recordId: `${userId}-${date}`, record: row });
    dakas.push([`${userId}-${date}`, row]);
  };
  let learned = 0;
  // Days are counted on the installation's wall clock: day n runs from n * DAY_MS - offset. A day
  // before a change of summer time is an hour off on that clock, which mid-morning absorbs.
  const today = Math.floor((now + offset) / DAY_MS);
  [...PATTERN].forEach((kind, i) => {
    const day = today - (PATTERN.length - i);
    const midnight = day * DAY_MS - offset;
    const morning = midnight + 10 * HOUR_MS;
    if (kind === 'L') oper('LOGIN', morning, '邮箱登录(Windows)');
    if (kind === 'S' || kind === 'D') {
      oper('START_LEARN', morning, '用户开始学习');
      learned += 1;
    }
    if (kind === 'D') {
      oper('DAKA', morning + HOUR_MS, '完成今日学习');
      daka(day, midnight, morning + HOUR_MS);
    }
  });
  store.appendServerEntries(userId, entries, now);
  // The figures as a later check-in recomputes them from the rows (the run is the one that ends with
  // the last check-in).
  const rows = { daka: Object.fromEntries(dakas) };
  Object.assign(account.row, { learnedDays: learned }, checkInFigures(rows, userId, { learnedDays: learned }));
  account.row.vumble = dakas.length * 5;
}

module.exports = { seedDemoHistory, utcOffsetOf, DEMO_PATTERN: PATTERN };
