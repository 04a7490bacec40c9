#include "study/LearningService.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "common/ToastUtil.h"
#include "db/AsyncGate.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "study/SqlArgs.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <map>

namespace {

// One preparation at a time: the plan screen starts its loading twice when it opens, and two
// interleaved builds would each draw new words for the same empty plan.
AsyncGate& preparationGate() {
    static AsyncGate gate;
    return gate;
}

// A book entry is free for the learner when the word is not being learned and, unless the book
// fetches mastered words again, not mastered. The walk runs in SQLite over the indexes instead of
// loading every learning and mastered word of the learner.
QString freeWordCondition() {
    return QStringLiteral(
        "NOT EXISTS (SELECT 1 FROM \"learning_words\" AS l WHERE l.\"user_id\" = ? AND l.\"word_id\" = "
        "d.\"word_id\") "
        "AND (? OR NOT EXISTS (SELECT 1 FROM \"mastered_words\" AS m WHERE m.\"user_id\" = ? AND "
        "m.\"word_id\" = d.\"word_id\"))");
}

SqlParams freeWordArgs(const QString& userId, const LearningDict& book, qint64 after) {
    return sqlArgs(book.dictId, after, userId, qint64(book.fetchMastered ? 1 : 0), userId);
}

std::optional<qint64> firstInteger(const SqlResult& r) {
    if (r.rows.isEmpty() || r.rows.front().isEmpty() || !std::holds_alternative<qint64>(r.rows.front()[0]))
        return std::nullopt;
    return std::get<qint64>(r.rows.front()[0]);
}

std::optional<QString> firstText(const SqlResult& r) {
    if (r.rows.isEmpty() || r.rows.front().isEmpty() || !std::holds_alternative<QString>(r.rows.front()[0]))
        return std::nullopt;
    return std::get<QString>(r.rows.front()[0]);
}

// Up to `limit` free words of the book after its reading position, in the book's order.
QCoro::Task<QStringList> freeWordIds(DbScope& scope, QString userId, LearningDict book, qint64 limit) {
    SqlParams params = freeWordArgs(userId, book, book.currentWordSeq.value_or(0));
    params << limit;
    const SqlResult r = co_await scope.customSelect(
        QStringLiteral(
            "SELECT d.\"word_id\" FROM \"dict_words\" AS d WHERE d.\"dict_id\" = ? AND d.\"seq\" > ? AND ") +
            freeWordCondition() + QStringLiteral(" ORDER BY d.\"seq\" ASC LIMIT ?"),
        params);
    QStringList ids;
    for (const auto& row : r.rows)
        if (!row.isEmpty() && std::holds_alternative<QString>(row[0]))
            ids << std::get<QString>(row[0]);
    co_return ids;
}

// A word of the pool as the choice reads it: its row id, or the whole row of a word drawn today.
struct Candidate {
    qint64 rowid = 0;
    std::optional<LearningWord> word;
    qint64 addDay = 0;
    qint64 addSecs = 0;
    qint64 life = 0;
};

qint64 integerOf(const QList<SqlValue>& row, int column) {
    return column >= 0 && column < row.size() && std::holds_alternative<qint64>(row[column])
               ? std::get<qint64>(row[column])
               : 0;
}

// The local calendar day (Julian day number) of stored times, remembered by the day's span: a pool
// holds tens of thousands of words from a few dozen days, and each conversion to local time is costly.
class LocalDays {
public:
    qint64 dayOf(qint64 secs) {
        auto it = m_spans.upper_bound(secs);
        if (it != m_spans.begin() && secs < std::prev(it)->second.first)
            return std::prev(it)->second.second;
        const QDate date = QDateTime::fromSecsSinceEpoch(secs).date();
        const qint64 start = date.startOfDay().toSecsSinceEpoch();
        const qint64 end = date.addDays(1).startOfDay().toSecsSinceEpoch();
        if (start <= secs && secs < end)
            m_spans[start] = {end, date.toJulianDay()};
        return date.toJulianDay();
    }

private:
    std::map<qint64, std::pair<qint64, qint64>> m_spans; // start -> (end, Julian day)
};

// As many new words as the life budget left by the active words allows; every book's reading
// position moves.
QCoro::Task<QList<LearningWord>> drawNewWords(DbScope& scope, QString userId, qint64 activeLife, qint64 day) {
    const auto user = co_await scope.usersDao().getUserById(userId);
    if (!user)
        throw AppError(QStringLiteral("用户不存在"));
    const qint64 room = user->wordsPerDay * 29 / 5 - activeLife;
    const qint64 count = std::min(user->wordsPerDay, room / LearningService::lifeOfNewWord);
    QList<LearningWord> taken = co_await LearningService::fetchNewWordsToLearn(scope, userId, day, count);
    co_await LearningService::updateCurrentPositionForUserDicts(scope, userId);
    co_return taken;
}

} // namespace

namespace {
// The day's plan is a few hundred rows of a learner's thousands: they are found by the day's date range
// and sorted, not by walking every learning word in the plan's order (what the planner picks without
// ANALYZE). Ties in the order go by word id, the order the walk gave them.
const QString planOfDayFrom = QStringLiteral(
    "FROM \"learning_words\" INDEXED BY \"idx_learning_words_user_learning_date\" WHERE \"user_id\" = ? "
    "AND \"last_learning_date\" >= ? AND \"last_learning_date\" < ? ORDER BY \"learning_order\" ASC, "
    "\"word_id\" ASC");
} // namespace

QCoro::Task<QList<LearningWord>> LearningService::queryPlanOfDay(DbScope& scope, QString userId,
                                                                 QDateTime now) {
    const qint64 start = DateUtils::startOfDay(now).toSecsSinceEpoch();
    const qint64 end = DateUtils::startOfNextDay(now).toSecsSinceEpoch();
    const SqlResult r =
        co_await scope.customSelect(QStringLiteral("SELECT * ") + planOfDayFrom, sqlArgs(userId, start, end));
    co_return mapRows<LearningWord>(r);
}

QCoro::Task<QStringList> LearningService::queryPlanWordIdsOfDay(DbScope& scope, QString userId,
                                                                QDateTime now) {
    const qint64 start = DateUtils::startOfDay(now).toSecsSinceEpoch();
    const qint64 end = DateUtils::startOfNextDay(now).toSecsSinceEpoch();
    const SqlResult r = co_await scope.customSelect(QStringLiteral("SELECT \"word_id\" ") + planOfDayFrom,
                                                    sqlArgs(userId, start, end));
    QStringList ids;
    ids.reserve(r.rows.size());
    for (const auto& row : r.rows)
        ids << (!row.isEmpty() && std::holds_alternative<QString>(row[0]) ? std::get<QString>(row[0])
                                                                          : QString());
    co_return ids;
}

QCoro::Task<QList<LearningWord>> LearningService::getTodayLearningWordsFromDb(QString userId) {
    try {
        co_return co_await queryPlanOfDay(db(), userId, AppClock::now());
    } catch (const std::exception& e) {
        Global::logger().e(QStringLiteral("❌ 读取今日学习单词失败: ") + errorText(e));
    }
    co_return QList<LearningWord>{};
}

QCoro::Task<Result<std::vector<int>>> LearningService::prepareTodayStudy() {
    using R = Result<std::vector<int>>;
    auto guard = co_await preparationGate().lock();

    const auto cached = Global::getLoggedInUser();
    if (!cached)
        co_return R::error(QStringLiteral("用户未登录"), QStringLiteral("ERROR"), std::vector<int>{0, 0});
    const QString userId = cached->id;

    QString failure;
    try {
        const QDateTime now = AppClock::now();
        const QDateTime today = DateUtils::startOfDay(now);
        if (!cached->lastLearningDate || !DateUtils::isSameDay(*cached->lastLearningDate, today)) {
            co_await db().userWrongWordsDao().clearUserWrongWords(userId);
            // Deliberately unlogged: the next logged save of the user row carries these values.
            UsersCompanion reset;
            reset.lastLearningDate = std::optional<QDateTime>(today);
            reset.learnedDays = cached->learnedDays + 1;
            reset.lastLearningPosition = std::optional<qint64>(-1);
            reset.lastLearningMode = std::optional<qint64>(-1);
            reset.learningFinished = false;
            co_await db().update(reset, QStringLiteral("\"id\" = ?"), sqlArgs(userId));
            const std::optional<User> stored = co_await db().usersDao().getUserById(userId);
            if (stored) {
                Global::loggedInUser = std::nullopt;
                co_await Global::loadUserFromDb();
            }
        }

        QList<LearningWord> plan = co_await getTodayLearningWordsFromDb(userId);
        bool isShort = false;
        if (plan.isEmpty()) {
            // The draw, the reading positions and the day's stamps are one transaction: one commit for
            // a plan of hundreds of logged saves, and a build that fails leaves no half plan behind.
            auto build = [userId](Tx& tx) -> QCoro::Task<bool> {
                const auto user = co_await tx.usersDao().getUserById(userId);
                const qint64 target = user ? user->wordsPerDay : 0;
                const QDateTime at = AppClock::now();
                QList<LearningWord> none;
                const QList<LearningWord> built = co_await genTodayWords(tx, userId, at, std::move(none));
                co_return built.size() < target;
            };
            isShort = co_await db().transaction(std::move(build));
        }

        const QList<LearningWord> stored = co_await getTodayLearningWordsFromDb(userId);
        const int fresh = static_cast<int>(std::count_if(
            stored.begin(), stored.end(), [](const LearningWord& w) { return w.isTodayNewWord; }));
        const std::vector<int> counts{fresh, static_cast<int>(stored.size()) - fresh};
        if (isShort)
            co_return R::error(QStringLiteral("未取到足够单词"), QStringLiteral("LEXVO-0012"), counts);
        co_return R::ok(counts, QStringLiteral("成功"), QStringLiteral("200"));
    } catch (const std::exception& e) {
        failure = QStringLiteral("准备学习时出错: ") + errorText(e);
    }
    ToastUtil::error(failure);
    co_return R::error(failure, QStringLiteral("ERROR"), std::vector<int>{0, 0});
}

QCoro::Task<QList<LearningWord>> LearningService::genTodayWords(QString userId, QDateTime now,
                                                                QList<LearningWord> plan) {
    co_return co_await genTodayWords(db(), std::move(userId), std::move(now), std::move(plan));
}

QCoro::Task<QList<LearningWord>> LearningService::genTodayWords(DbScope& scope, QString userId, QDateTime now,
                                                                QList<LearningWord> plan) {
    const auto user = co_await scope.usersDao().getUserById(userId);
    if (!user)
        throw AppError(QStringLiteral("用户不存在"));
    const qint64 target = user->wordsPerDay;

    // The learner's active words in the order the table gives them (which decides among equals). A
    // learner has tens of thousands of them: only the numbers the choice needs are read from each
    // row, under the same condition (so in the same order), and the whole row only for the words
    // taken.
    const SqlResult active = co_await scope.customSelect(
        QStringLiteral("SELECT rowid, \"add_day\", \"add_time\", \"life_value\" FROM \"learning_words\" "
                       "WHERE \"user_id\" = ? AND \"life_value\" > ?"),
        sqlArgs(userId, qint64(0)));
    // The words already planned leave the pool, found by their row ids.
    QSet<qint64> plannedRows;
    QJsonArray plannedIds;
    for (const auto& w : plan) {
        if (w.userId == userId)
            plannedIds.append(w.wordId);
    }
    if (!plannedIds.isEmpty()) {
        const QString ids = QString::fromUtf8(QJsonDocument(plannedIds).toJson(QJsonDocument::Compact));
        const SqlResult found = co_await scope.customSelect(
            QStringLiteral("SELECT rowid FROM \"learning_words\" WHERE \"user_id\" = ? AND \"word_id\" IN "
                           "(SELECT value FROM json_each(?))"),
            sqlArgs(userId, ids));
        for (const auto& row : found.rows)
            plannedRows.insert(integerOf(row, 0));
    }
    std::vector<Candidate> pool;
    pool.reserve(static_cast<std::size_t>(active.rows.size()));
    qint64 activeLife = 0;
    for (const QList<SqlValue>& row : active.rows) {
        Candidate c;
        c.rowid = integerOf(row, 0);
        c.addDay = integerOf(row, 1);
        c.addSecs = integerOf(row, 2);
        c.life = integerOf(row, 3);
        activeLife += c.life;
        if (!plannedRows.contains(c.rowid))
            pool.push_back(std::move(c));
    }
    // The whole rows of pool words, read when they are needed.
    QHash<qint64, LearningWord> rows;
    auto readRows = [&scope, &rows](std::vector<qint64> rowids) -> QCoro::Task<> {
        QJsonArray list;
        for (const qint64 id : rowids)
            if (!rows.contains(id))
                list.append(id);
        if (list.isEmpty())
            co_return;
        const QString ids = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        const SqlResult read = co_await scope.customSelect(
            QStringLiteral("SELECT *, rowid AS \"row_number\" FROM \"learning_words\" WHERE rowid IN "
                           "(SELECT value FROM json_each(?))"),
            sqlArgs(ids));
        const int last = static_cast<int>(read.columns.size()) - 1;
        for (int i = 0; i < read.rows.size(); ++i)
            rows.insert(integerOf(read.rows[i], last), RowCodec<LearningWord>::fromResult(read, i));
    };

    qint64 day = 1;
    if (!pool.empty()) {
        const Candidate* latest = &pool.front();
        for (const auto& c : pool)
            if (c.addSecs > latest->addSecs)
                latest = &c;
        const qint64 latestRow = latest->rowid;
        std::vector<qint64> one{latestRow};
        co_await readRows(std::move(one));
        const LearningWord& w = rows[latestRow];
        day = DateUtils::isSameDay(w.addTime, now) ? w.addDay : w.addDay + 1;
    }

    const QList<LearningWord> drawn = co_await drawNewWords(scope, userId, activeLife, day);
    for (const LearningWord& w : drawn) {
        Candidate c;
        c.addDay = w.addDay;
        c.addSecs = w.addTime.toSecsSinceEpoch();
        c.life = w.lifeValue;
        c.word = w;
        pool.push_back(std::move(c));
    }

    // The pool keeps its order; a word taken into the plan is only marked. Taking used to remove it
    // from the list and look for the oldest word anew, a walk over tens of thousands of words for
    // each word of the plan.
    std::vector<char> taken(pool.size(), 0);
    std::vector<std::size_t> chosen;
    auto take = [&](std::size_t i) {
        chosen.push_back(i);
        taken[i] = 1;
    };
    const qsizetype before = plan.size();
    auto planSize = [&] { return before + qsizetype(chosen.size()); };
    bool full = planSize() >= target;
    for (const qint64 interval : reviewIntervals) {
        if (full)
            break;
        // The words taken on that day, highest life first, stable among equals (as
        // getLearningWordsAddedAtDay orders them).
        std::vector<std::size_t> ofDay;
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (!taken[i] && pool[i].addDay == day - interval)
                ofDay.push_back(i);
        std::stable_sort(ofDay.begin(), ofDay.end(),
                         [&](std::size_t a, std::size_t b) { return pool[a].life > pool[b].life; });
        for (const std::size_t i : ofDay) {
            take(i);
            if (planSize() >= target) {
                full = true;
                break;
            }
        }
    }
    if (planSize() < target) {
        // The rest oldest first, as getOldestLearningWord picks them one after another: the earliest
        // calendar day of adding, within it the highest life, among equals the first in the pool.
        LocalDays days;
        std::vector<std::pair<qint64, std::size_t>> rest;
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (!taken[i])
                rest.emplace_back(pool[i].word ? pool[i].word->addTime.date().toJulianDay()
                                               : days.dayOf(pool[i].addSecs),
                                  i);
        std::sort(rest.begin(), rest.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first)
                return a.first < b.first;
            if (pool[a.second].life != pool[b.second].life)
                return pool[a.second].life > pool[b.second].life;
            return a.second < b.second;
        });
        for (const auto& entry : rest) {
            if (planSize() >= target)
                break;
            take(entry.second);
        }
    }
    std::vector<qint64> wanted;
    for (const std::size_t i : chosen)
        if (!pool[i].word)
            wanted.push_back(pool[i].rowid);
    co_await readRows(std::move(wanted));
    for (const std::size_t i : chosen)
        plan.push_back(pool[i].word ? *pool[i].word : rows.value(pool[i].rowid));
    co_return co_await updateTodayLearningWords(scope, plan, now);
}

QList<LearningWord> LearningService::getLearningWordsAddedAtDay(const QList<LearningWord>& words,
                                                                qint64 day) {
    QList<LearningWord> out;
    for (const auto& w : words)
        if (w.addDay == day)
            out.push_back(w);
    std::stable_sort(out.begin(), out.end(),
                     [](const LearningWord& a, const LearningWord& b) { return a.lifeValue > b.lifeValue; });
    return out;
}

std::optional<LearningWord> LearningService::getOldestLearningWord(const QList<LearningWord>& words) {
    if (words.isEmpty())
        return std::nullopt;
    const LearningWord* best = &words.front();
    for (const auto& w : words) {
        const bool sameDay = DateUtils::isSameDay(w.addTime, best->addTime);
        if ((!sameDay && w.addTime < best->addTime) || (sameDay && w.lifeValue > best->lifeValue))
            best = &w;
    }
    return *best;
}

QCoro::Task<QList<LearningWord>>
LearningService::addNewLearningWords(QString userId, QList<LearningWord> active, qint64 day) {
    co_return co_await addNewLearningWords(db(), std::move(userId), std::move(active), day);
}

QCoro::Task<QList<LearningWord>>
LearningService::addNewLearningWords(DbScope& scope, QString userId, QList<LearningWord> active, qint64 day) {
    qint64 life = 0;
    for (const auto& w : active)
        life += w.lifeValue;
    co_return co_await drawNewWords(scope, std::move(userId), life, day);
}

QCoro::Task<QList<LearningWord>> LearningService::fetchNewWordsToLearn(QString userId, qint64 day,
                                                                       qint64 count) {
    co_return co_await fetchNewWordsToLearn(db(), std::move(userId), day, count);
}

QCoro::Task<QList<LearningWord>> LearningService::fetchNewWordsToLearn(DbScope& scope, QString userId,
                                                                       qint64 day, qint64 count) {
    QList<LearningWord> taken;
    if (count <= 0)
        co_return taken;
    const QList<LearningDict> books =
        co_await scope.select<LearningDict>(QStringLiteral("\"user_id\" = ?"), sqlArgs(userId),
                                            QStringLiteral("\"is_privileged\" DESC, \"create_time\" ASC"));
    if (books.isEmpty())
        co_return taken;
    const QDateTime now = AppClock::now();

    for (const auto& book : books) {
        if (taken.size() >= count)
            break;
        const std::optional<Dict> dict = co_await scope.dictsDao().findById(book.dictId);
        if (!dict)
            continue;
        // Each word taken is saved before the next book is read, so a word that two books hold is
        // found free (and counted) once.
        const QStringList free = co_await freeWordIds(scope, userId, book, count - taken.size());
        QList<LearningWord> fromBook;
        for (const QString& wordId : free) {
            LearningWord w;
            w.userId = userId;
            w.wordId = wordId;
            w.addDay = day;
            w.addTime = now;
            w.lastLearningDate = std::nullopt;
            w.learningOrder = 0;
            w.lifeValue = lifeOfNewWord;
            w.isTodayNewWord = false;
            w.learnedTimes = 0;
            w.createTime = now;
            w.updateTime = now;
            fromBook.push_back(w);
        }
        co_await scope.learningWordsDao().saveEntities(fromBook, true);
        taken += fromBook;
    }
    co_return taken;
}

QCoro::Task<> LearningService::updateCurrentPositionForUserDicts(QString userId) {
    co_await updateCurrentPositionForUserDicts(db(), std::move(userId));
}

QCoro::Task<> LearningService::updateCurrentPositionForUserDicts(DbScope& scope, QString userId) {
    const QList<LearningDict> books = co_await scope.learningDictsDao().getLearningDictsOfUser(userId);
    const QDateTime now = AppClock::now();

    for (const auto& book : books) {
        const std::optional<Dict> dict = co_await scope.dictsDao().findById(book.dictId);
        if (!dict)
            continue;
        const qint64 total = co_await scope.dictWordsDao().getDictWordCount(book.dictId);
        if (total <= 0)
            continue;
        const qint64 start = book.currentWordSeq.value_or(0);
        // The number of the word before the first free one after the stored position; when every later
        // word is taken, the number of the book's last word; with no later word the position stays.
        qint64 p = start;
        const SqlResult firstFree =
            co_await scope.customSelect(QStringLiteral("SELECT MIN(\"seq\") FROM \"dict_words\" AS d WHERE "
                                                       "d.\"dict_id\" = ? AND d.\"seq\" > ? AND ") +
                                            freeWordCondition(),
                                        freeWordArgs(userId, book, start));
        const std::optional<qint64> freeSeq = firstInteger(firstFree);
        if (freeSeq) {
            p = *freeSeq - 1;
        } else {
            const SqlResult last = co_await scope.customSelect(
                QStringLiteral(
                    "SELECT MAX(\"seq\") FROM \"dict_words\" WHERE \"dict_id\" = ? AND \"seq\" > ?"),
                sqlArgs(book.dictId, start));
            p = firstInteger(last).value_or(start);
        }
        if (p >= total)
            p = total - 1;
        if (p < 0)
            p = 0;
        const SqlResult at = co_await scope.customSelect(
            QStringLiteral(
                "SELECT \"word_id\" FROM \"dict_words\" WHERE \"dict_id\" = ? ORDER BY \"seq\" ASC "
                "LIMIT 1 OFFSET ?"),
            sqlArgs(book.dictId, p));
        LearningDict moved = book;
        moved.currentWordId = firstText(at);
        moved.currentWordSeq = p;
        moved.updateTime = now;
        co_await scope.learningDictsDao().saveEntity(moved, true);
    }
}

QCoro::Task<QList<LearningWord>> LearningService::updateTodayLearningWords(QList<LearningWord> plan,
                                                                           QDateTime now) {
    co_return co_await updateTodayLearningWords(db(), std::move(plan), std::move(now));
}

QCoro::Task<QList<LearningWord>>
LearningService::updateTodayLearningWords(DbScope& scope, QList<LearningWord> plan, QDateTime now) {
    std::stable_sort(plan.begin(), plan.end(),
                     [](const LearningWord& a, const LearningWord& b) { return a.lifeValue > b.lifeValue; });
    try {
        qint64 order = 1;
        for (auto& w : plan) {
            if (!w.lastLearningDate || !DateUtils::isSameDay(*w.lastLearningDate, now)) {
                w.lastLearningDate = now;
                w.isTodayNewWord = (w.learnedTimes == 0);
            }
            w.learningOrder = order++;
        }
        co_await scope.learningWordsDao().saveEntities(plan, true);
    } catch (const std::exception& e) {
        Global::logger().e(QStringLiteral("❌ 保存今日学习单词失败: ") + errorText(e));
        throw;
    }
    co_return plan;
}
