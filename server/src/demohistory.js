'use strict';
// The demo learner's last four weeks, relative to his first login, so that the
// "me" tab has check-ins, study days and idle days to show: operations in the learner's change log,
// a check-in row for every day with a check-in operation (the plan screen asks the one, the "me"
// tab the other, and the two must tell the same story) and the matching counters on the learner's row.
const { uuid32 } = require('./util');

const DAY_MS = 24 * 3600 * 1000;
// One letter per day, 29 days ago first and yesterday last: D checked in (after studying),
// S studied without checking in, L only logged in, . nothing.
const PATTERN = 'DDSD.LDDD..DSDDDL.DDSDD.LDDSD';

function seedDemoHistory(store, account, now) {
  const userId = account.row.id;
  const entries = [];
  const oper = (operType, operTime, remark) => {
    const row = { id: uuid32(), userId, operType, operTime, remark, createTime: operTime, updateTime: operTime };
    entries.push({ operate: 'INSERT', table_: 'user_oper', recordId: row.id, record: row });
  };
  // The check-in row of a day, keyed as the learner's installation keys it (user id and date).
  const daka = (dayStart, at) => {
    const date = new Date(dayStart + CHINA_MS).toISOString().slice(0, 10).replace(/-/g, '');
    const row = { userId, forLearningDate: dayStart, textContent: '好好学习，天天向上', createTime: at, updateTime: at };
    entries.push({ operate: 'INSERT', table_: 'daka', recordId: `${userId}-${date}`, record: row });
  };
  let learned = 0;
  let dakas = 0;
  let run = 0;
  let longestRun = 0;
  let lastDaka = null;
  // Mid-morning in China on each day, so that no operation slips over a midnight.
  const CHINA_MS = 8 * 3600 * 1000;
  const todayStart = Math.floor((now + CHINA_MS) / DAY_MS) * DAY_MS - CHINA_MS;
  [...PATTERN].forEach((kind, i) => {
    const dayStart = todayStart - (PATTERN.length - i) * DAY_MS;
    const day = dayStart + 10 * 3600 * 1000;
    if (kind === 'L') oper('LOGIN', day, '邮箱登录(Windows)');
    if (kind === 'S' || kind === 'D') {
      oper('START_LEARN', day, '用户开始学习');
      learned += 1;
    }
    if (kind === 'D') {
      oper('DAKA', day + 3600 * 1000, '完成今日学习');
      daka(dayStart, day + 3600 * 1000);
      dakas += 1;
      run += 1;
      longestRun = Math.max(longestRun, run);
      lastDaka = dayStart;
    } else {
      run = 0;
    }
  });
  store.appendServerEntries(userId, entries, now);
  Object.assign(account.row, {
    learnedDays: learned,
    dakaDayCount: dakas,
    dakaRatio: learned ? Math.round((dakas / learned) * 1000) / 1000 : 0,
    vumble: dakas * 5,
    continuousDakaDayCount: run,
    maxContinuousDakaDayCount: longestRun,
    lastDakaDate: lastDaka,
  });
}

module.exports = { seedDemoHistory, DEMO_PATTERN: PATTERN };
