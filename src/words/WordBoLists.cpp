// The word lists of WordBo: pages, positions, today's wrong words, the two row actions that change
// what is mastered, and the counts of the overview.
//
// Every page is one statement for the rows (with their words and the list's total) and one for the
// meanings of the page's words; a page far into a list whose total is not kept is counted first, so
// that it is read from the nearer end. A book's total is never counted: the file keeps it
// (db/BookTotals.h). Every order ends on the word id: rows that tie on the list's
// own order keep one place, so paging never shows a row twice or skips one, and a word's position is
// counted in exactly that order.
#include "words/WordBo.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "db/BookTotals.h"
#include "db/Daos.h"
#include "db/DbErrorHandler.h"
#include "db/DbLogUtil.h"
#include "db/GlobalUser.h"
#include "db/RowVo.h"

#include <QHash>
#include <QMap>
#include <QSet>

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}
const QString generalDictId = QStringLiteral("0");

// `alias."col" AS "alias.col"` for every column, so RowCodec finds them by prefix.
QString aliased(const TableSchema& table, const QString& alias) {
    QStringList parts;
    for (const ColumnInfo& c : table.columns)
        parts << QStringLiteral("%1.\"%2\" AS \"%1.%2\"").arg(alias, c.name);
    return parts.join(QStringLiteral(", "));
}
template <typename Row> QString aliased(const QString& alias) {
    return aliased(RowCodec<Row>::schema(), alias);
}

QString placeholders(qsizetype n) {
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

qint64 intAt(const SqlResult& r, int row, const QString& column) {
    const int index = r.columnIndex(column);
    if (index < 0)
        return 0;
    const SqlValue& v = r.rows[row][index];
    return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : 0;
}
bool isNullAt(const SqlResult& r, int row, const QString& column) {
    const int index = r.columnIndex(column);
    return index < 0 || isNull(r.rows[row][index]);
}

WordVo wordVoOf(const Word& w, bool withGroupInfo) {
    WordVo vo = ::wordVoOf(w);
    if (withGroupInfo)
        vo.groupInfo = w.groupInfo;
    return vo;
}

SentenceVo sentenceVoOf(const Sentence& s) {
    SentenceVo vo;
    vo.id = s.id;
    vo.english = s.english;
    vo.chinese = s.chinese;
    vo.englishDigest = s.englishDigest;
    vo.theType = s.theType;
    vo.footCount = int(s.footCount);
    vo.handCount = int(s.handCount);
    vo.author.id = s.authorId;
    return vo;
}

struct Today {
    qint64 start; // first second of the day
    qint64 next;  // first second of the next day
};
Today today() {
    const QDateTime now = AppClock::now();
    return {DateUtils::startOfDay(now).toSecsSinceEpoch(), DateUtils::startOfNextDay(now).toSecsSinceEpoch()};
}

// A list's total and the order keys of rows already shown: a page starts from the nearest known place
// (the list's start or end, or a row shown before) and walks only the rows between, forwards or
// backwards in the index that gives the order, and the total is not counted again. A jump to the end
// then reads the last rows backwards instead of walking past all the others. The rows and the total
// are those the plain count and OFFSET walk give: every order ends on the word id, so it is total and
// its reverse is exact, ties included.
// What is kept outlives writes: the connection's watch of the list (db/ListWatch.h) sees every row
// that enters, leaves or changes inside the list, so the total follows the rows that enter or leave,
// the keys (whose places such a row may move) are dropped, and a write anywhere else (another list, a
// bookmark, the login-time update) leaves both as they are. A broken watch (a rollback, a failed
// statement) and all is read anew.
struct KeptList {
    const MyDatabase* database = nullptr;
    std::shared_ptr<const ListWatch> watch;
    qint64 baseTotal = -1;     // the total less the rows the watch saw enter (net)
    quint64 keysAt = 0;        // the watch's changes when the keys were taken
    QMap<int, SqlParams> keys; // list index -> order key of the row there
};

// The rows a list holds, as its watch tests them: the table and the list's condition on its columns.
struct ListDef {
    QString table;
    QList<ColumnTest> tests;
};

QHash<QString, KeptList>& keptLists() {
    static QHash<QString, KeptList> lists;
    return lists;
}

// What is kept of the list when it still describes the list, its keys dropped when a row of the list
// was written since they were taken.
KeptList* keptFor(const QString& list) {
    const auto it = keptLists().find(list);
    if (it == keptLists().end() || it->database != &db() || !it->watch || !it->watch->intact() ||
        it->baseTotal < 0)
        return nullptr;
    if (it->keysAt != it->watch->changes()) {
        it->keys.clear();
        it->keysAt = it->watch->changes();
    }
    return &*it;
}

// `columns` in one direction, as every list orders.
QString orderOf(const QStringList& columns, bool descending) {
    QStringList parts;
    for (const QString& c : columns)
        parts << c + (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    return parts.join(QStringLiteral(", "));
}

struct PagePlan {
    QString list;           // the list's identity: kind, learner, book, day
    QStringList keyColumns; // the result columns of the order, the word id last
    // The list's watch and its count of changes, taken before the page: a write during it is never
    // missed.
    const MyDatabase* database = nullptr;
    std::shared_ptr<const ListWatch> watch;
    quint64 changesAtPlan = 0;
    std::optional<int> total; // kept from an earlier page
    QString walkOrder;        // the order the rows are walked in: the list's, or its reverse
    QString keyset;           // " AND (order) > (key)" when the walk starts at a kept row
    SqlParams keysetParams;
    bool countFirst = false; // count the list on its own before reading the page
    qint64 limit = 0;        // rows to read (-1: all)
    qint64 offset = 0;       // rows to walk past first
    int from = 0;            // the page's first list index
};

// No row of the list was written since the plan was made (what was read describes the list now).
bool unchangedSince(const PagePlan& plan) {
    return plan.watch && plan.database == &db() && plan.watch->intact() &&
           plan.watch->changes() == plan.changesAtPlan;
}

// A plan that only watches the list, from now on.
PagePlan watchedPlan(QString list, const ListDef& def) {
    PagePlan plan;
    plan.list = std::move(list);
    plan.database = &db();
    plan.watch = db().watchList(def.table, def.tests);
    plan.changesAtPlan = plan.watch ? plan.watch->changes() : 0;
    return plan;
}

// The identity of a list: its condition and the values it is read with.
QString listIdentity(const QString& where, const SqlParams& params) {
    QString out = where;
    for (const SqlValue& v : params) {
        out += QLatin1Char('\x1f');
        if (const auto* i = std::get_if<qint64>(&v))
            out += QString::number(*i);
        else if (const auto* t = std::get_if<QString>(&v))
            out += QLatin1Char('s') + *t;
        else if (const auto* d = std::get_if<double>(&v))
            out += QString::number(*d, 'g', 17);
    }
    return out;
}

ListDef dictDef(const QString& dictId) {
    return {QStringLiteral("dict_words"), {{QStringLiteral("dict_id"), ColumnTest::Equal, dictId}}};
}
ListDef masteredDef(const QString& userId) {
    return {QStringLiteral("mastered_words"), {{QStringLiteral("user_id"), ColumnTest::Equal, userId}}};
}
ListDef wrongDef(const QString& userId, const Today& t) {
    return {QStringLiteral("user_wrong_words"),
            {{QStringLiteral("user_id"), ColumnTest::Equal, userId},
             {QStringLiteral("create_time"), ColumnTest::AtLeast, t.start},
             {QStringLiteral("create_time"), ColumnTest::Below, t.next}}};
}

// The plan for the rows at fromIndex .. fromIndex + pageSize - 1 (all from fromIndex on for a
// negative pageSize) of the list ordered by `orderColumns`, all ascending or all descending.
// `mayCountFirst`: a page past the first with no total kept is to be counted on its own first, so
// that it can then be read from the nearer end.
PagePlan planPage(QString list, const ListDef& def, int fromIndex, int pageSize,
                  const QStringList& orderColumns, QStringList keyColumns, bool descending,
                  bool mayCountFirst) {
    PagePlan plan;
    plan.list = std::move(list);
    plan.keyColumns = std::move(keyColumns);
    plan.from = std::max(fromIndex, 0);
    plan.offset = plan.from;
    plan.limit = pageSize < 0 ? -1 : pageSize;
    plan.walkOrder = orderOf(orderColumns, descending);
    const KeptList* it = keptFor(plan.list);
    if (!it) {
        PagePlan watched = watchedPlan(plan.list, def);
        plan.database = watched.database;
        plan.watch = std::move(watched.watch);
        plan.changesAtPlan = watched.changesAtPlan;
        // Walking a few hundred rows costs what a statement of its own costs: nearer the start a
        // page is counted and walked to in one statement.
        constexpr int farIndex = 300;
        plan.countFirst = mayCountFirst && plan.from >= farIndex && pageSize > 0;
        return plan;
    }
    plan.database = it->database;
    plan.watch = it->watch;
    plan.changesAtPlan = it->watch->changes();
    const int total = int(it->baseTotal + it->watch->netRows());
    plan.total = total;
    if (pageSize >= 0 && plan.from >= total) {
        plan.limit = 0; // nothing there: no walk at all
        plan.offset = 0;
        return plan;
    }
    // The cheapest start: the list's start, a kept row before the page (forwards), the list's end or
    // a kept row after the page (backwards). A walk bounded by a kept row checks the bound on every
    // row it passes and costs about three times a walk from an end, so a kept row serves the pages
    // near it (the next page, the page above) and the ends serve the far ones. Forwards wins a tie:
    // it is what a page read alone does.
    constexpr qint64 boundedWalkCost = 3;
    qint64 walk = plan.from;
    qint64 cost = walk;
    const SqlParams* key = nullptr;
    bool backwards = false;
    const QMap<int, SqlParams>& keys = it->keys;
    const auto after = keys.lowerBound(plan.from);
    if (after != keys.constBegin()) {
        const auto before = std::prev(after);
        const qint64 rows = plan.from - before.key() - 1;
        if (rows * boundedWalkCost < cost) {
            walk = rows;
            cost = rows * boundedWalkCost;
            key = &before.value();
        }
    }
    if (pageSize >= 0) {
        const int end = std::min(plan.from + pageSize, total);
        if (total - end < cost) {
            walk = total - end;
            cost = walk;
            key = nullptr;
            backwards = true;
        }
        const auto next = keys.lowerBound(end);
        if (next != keys.constEnd() && qint64(next.key() - end) * boundedWalkCost < cost) {
            walk = next.key() - end;
            cost = walk * boundedWalkCost;
            key = &next.value();
            backwards = true;
        }
        if (backwards)
            plan.limit = end - plan.from;
    }
    plan.offset = walk;
    if (backwards)
        plan.walkOrder = orderOf(orderColumns, !descending);
    if (key) {
        QStringList marks;
        for (qsizetype i = 0; i < orderColumns.size(); ++i)
            marks << QStringLiteral("?");
        plan.keyset = QStringLiteral(" AND (%1) %2 (%3)")
                          .arg(orderColumns.join(QStringLiteral(", ")),
                               descending != backwards ? QStringLiteral("<") : QStringLiteral(">"),
                               marks.join(QStringLiteral(", ")));
        plan.keysetParams = *key;
    }
    return plan;
}

// Keeps the total and the keys of the page's first and last rows (`r` in the list's order); nothing
// when a row of the list was written since the plan (the page may describe the list before it).
void keepPage(const PagePlan& plan, int total, const SqlResult& r) {
    if (!unchangedSince(plan))
        return;
    QHash<QString, KeptList>& lists = keptLists();
    if (lists.size() > 32 && !lists.contains(plan.list))
        lists.clear();
    KeptList& kept = lists[plan.list];
    if (kept.watch != plan.watch || kept.database != plan.database) {
        kept = KeptList{};
        kept.database = plan.database;
        kept.watch = plan.watch;
        kept.keysAt = plan.watch->changes();
    }
    if (kept.keysAt != plan.watch->changes()) {
        kept.keys.clear();
        kept.keysAt = plan.watch->changes();
    }
    kept.baseTotal = total - plan.watch->netRows();
    if (r.rows.isEmpty())
        return;
    if (kept.keys.size() > 512)
        kept.keys.clear();
    const auto keyOf = [&](const QList<SqlValue>& row) -> std::optional<SqlParams> {
        SqlParams key;
        for (const QString& column : plan.keyColumns) {
            const int index = r.columnIndex(column);
            // A key with a gap would not compare: that row is then never started from.
            if (index < 0 || isNull(row[index]))
                return std::nullopt;
            key << row[index];
        }
        return key;
    };
    if (const std::optional<SqlParams> first = keyOf(r.rows.front()))
        kept.keys.insert(plan.from, *first);
    if (const std::optional<SqlParams> last = keyOf(r.rows.back()))
        kept.keys.insert(plan.from + int(r.rows.size()) - 1, *last);
}

// Counts the whole list on its own and keeps the total, for a far page planned without one
// (`countAll` is the list's total as a subquery: its COUNT(*), or the total a book's file keeps).
QCoro::Task<> countWholeList(const PagePlan& plan, QString countAll, SqlParams params) {
    const SqlResult c =
        co_await db().customSelect(QStringLiteral("SELECT %1 AS \"total\"").arg(countAll), params);
    keepPage(plan, int(intAt(c, 0, QStringLiteral("total"))), SqlResult{});
}

// A list as a word's position reads it: its rows and how they are ordered.
struct PlaceQuery {
    QString list; // the list's identity, as its pages name it
    ListDef def;  // its rows, as its watch tests them
    QString from; // "<table> <alias> WHERE <condition>", walking the ordering index
    // The same for counting the rows before (after) the word, when `from` bounds the order's first
    // column on that side too: the bound the word's own key makes there is then the one the index
    // walk starts from (else it starts at the list's end and checks every row up to the word).
    QString fromBefore, fromAfter;
    SqlParams params;         // the values of `from`
    QString countAll;         // the list's total as a subquery, as its pages take it
    SqlParams countParams;    // the values of `countAll`
    QStringList orderColumns; // the list's order, the word id last
    bool descending = false;
};

// How many rows of the list lie before (or after) the row whose order key is `key`, counting no
// further than `cap` (all of them for a negative cap).
QCoro::Task<qint64> countUpTo(PlaceQuery q, bool before, SqlParams key, qint64 cap) {
    QStringList marks;
    for (qsizetype i = 0; i < q.orderColumns.size(); ++i)
        marks << QStringLiteral("?");
    const bool less = before != q.descending;
    const QString& from = before && !q.fromBefore.isEmpty()   ? q.fromBefore
                          : !before && !q.fromAfter.isEmpty() ? q.fromAfter
                                                              : q.from;
    const QString sql =
        QStringLiteral("SELECT COUNT(*) AS \"n\" FROM (SELECT 1 FROM %1 AND (%2) %3 (%4) LIMIT ?)")
            .arg(from, q.orderColumns.join(QStringLiteral(", ")),
                 less ? QStringLiteral("<") : QStringLiteral(">"), marks.join(QStringLiteral(", ")));
    SqlParams params = q.params;
    params << key << cap;
    const SqlResult r = co_await db().customSelect(sql, params);
    co_return intAt(r, 0, QStringLiteral("n"));
}

// The 1-based place in the list of its row whose order key is `key`: the rows before it, counted from
// the nearer end. Both ends are tried in turn, a bounded number of rows at a time (256, then eight
// times more each round); the rows after it give the place through the list's total, kept with the
// list's pages (counted first when nothing is kept). A word near either end, where bookmarks mostly
// lie, costs a short walk instead of a walk past every row before it, and one in the middle less than
// two plain counts. A row of the list written between the counts and they are taken again.
QCoro::Task<int> placeOf(PlaceQuery q, SqlParams key) {
    constexpr qint64 firstCap = 256;
    const qint64 near = co_await countUpTo(q, true, key, firstCap);
    if (near < firstCap)
        co_return int(near + 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const KeptList* kept = keptFor(q.list);
        if (!kept) {
            const PagePlan plan = watchedPlan(q.list, q.def);
            co_await countWholeList(plan, q.countAll, q.countParams);
            kept = keptFor(q.list);
            if (!kept)
                continue;
        }
        const std::shared_ptr<const ListWatch> watch = kept->watch;
        const quint64 changes = watch->changes();
        const qint64 total = kept->baseTotal + watch->netRows();
        qint64 place = 0;
        for (qint64 cap = firstCap;; cap *= 8) {
            const qint64 after = co_await countUpTo(q, false, key, cap);
            if (after < cap) {
                place = total - after;
                break;
            }
            const qint64 before = co_await countUpTo(q, true, key, cap * 8);
            if (before < cap * 8)
                co_return int(before + 1);
        }
        if (watch->intact() && watch->changes() == changes)
            co_return int(place);
    }
    // Writes to the list kept coming between the counts: the rows before it, counted plainly.
    const qint64 before = co_await countUpTo(q, true, key, -1);
    co_return int(before + 1);
}

// Where the meanings of a page's words come from.
enum class MeaningSource {
    any,          // every meaning of the word, of any book
    learnerBooks, // the learner's books, else the general dictionary "0"
};

// The meanings of the words, grouped by word id in popularity order, with their sentences when asked.
QCoro::Task<QHash<QString, std::vector<MeaningItemVo>>>
meaningsOf(DbScope& scope, QStringList wordIds, MeaningSource source, QString userId, bool withSentences) {
    QHash<QString, std::vector<MeaningItemVo>> out;
    if (wordIds.isEmpty())
        co_return out;
    SqlParams params;
    QString sql = QStringLiteral("SELECT ") + aliased<MeaningItem>(QStringLiteral("mi"));
    if (source == MeaningSource::learnerBooks) {
        sql += QStringLiteral(", (mi.\"dict_id\" IN (SELECT \"dict_id\" FROM \"learning_dicts\" WHERE "
                              "\"user_id\" = ?)) AS \"mine\"");
        params << userId;
    }
    if (withSentences)
        sql += QStringLiteral(", ") + aliased<Sentence>(QStringLiteral("s"));
    sql += QStringLiteral(" FROM \"meaning_items\" mi");
    if (withSentences)
        sql += QStringLiteral(" LEFT JOIN \"sentences\" s ON s.\"meaning_item_id\" = mi.\"id\"");
    sql += QStringLiteral(" WHERE mi.\"word_id\" IN (%1)").arg(placeholders(wordIds.size()));
    for (const QString& id : wordIds)
        params << id;
    if (source == MeaningSource::learnerBooks) {
        sql += QStringLiteral(" AND (mi.\"dict_id\" = ? OR mi.\"dict_id\" IN (SELECT \"dict_id\" FROM "
                              "\"learning_dicts\" WHERE \"user_id\" = ?))");
        params << generalDictId << userId;
    }
    sql += QStringLiteral(" ORDER BY mi.\"popularity\" ASC, mi.rowid ASC");
    if (withSentences)
        sql += QStringLiteral(", s.rowid ASC");
    const SqlResult r = co_await scope.customSelect(sql, params);

    // Per word: its own-book meanings when it has any, else its general ones (never both).
    QSet<QString> hasOwn;
    if (source == MeaningSource::learnerBooks)
        for (int i = 0; i < r.rows.size(); ++i)
            if (intAt(r, i, QStringLiteral("mine")) != 0)
                hasOwn.insert(RowCodec<MeaningItem>::fromResult(r, i, QStringLiteral("mi")).wordId);
    QHash<QString, qsizetype> indexOfItem; // meaning id -> place in its word's list
    for (int i = 0; i < r.rows.size(); ++i) {
        const MeaningItem m = RowCodec<MeaningItem>::fromResult(r, i, QStringLiteral("mi"));
        if (source == MeaningSource::learnerBooks) {
            const bool mine = intAt(r, i, QStringLiteral("mine")) != 0;
            if (hasOwn.contains(m.wordId) != mine)
                continue;
        }
        std::vector<MeaningItemVo>& items = out[m.wordId];
        auto at = indexOfItem.constFind(m.id);
        if (at == indexOfItem.constEnd()) {
            at = indexOfItem.insert(m.id, qsizetype(items.size()));
            items.push_back(meaningItemVoOf(m));
        }
        if (withSentences && !isNullAt(r, i, QStringLiteral("s.id"))) {
            MeaningItemVo& item = items[size_t(*at)];
            if (!item.sentences)
                item.sentences.emplace();
            item.sentences->push_back(
                sentenceVoOf(RowCodec<Sentence>::fromResult(r, i, QStringLiteral("s"))));
        }
    }
    co_return out;
}

// One learning-word page: the member's condition and the source of meanings.
struct LearningPage {
    QString where;     // on "learning_words" lw, with ? for the values of `params`
    QString scanWhere; // the same for walking the page in order (empty: `where`)
    SqlParams params;
    QString order;            // ORDER BY of the list, ending on the word id
    QStringList orderColumns; // the columns of `order`
    MeaningSource meanings;
    ListDef def;
};

QCoro::Task<PagedResults<LearningWordVo>> learningPage(LearningPage page, int fromIndex, int pageSize,
                                                       QString userId) {
    const std::optional<User> user = co_await db().usersDao().getUserById(userId);
    if (!user)
        throw AppError(qs("用户不存在"));
    PagedResults<LearningWordVo> out;
    QStringList keyColumns;
    for (QString column : page.orderColumns)
        keyColumns << column.remove(QLatin1Char('"'));
    const QString scanWhere = page.scanWhere.isEmpty() ? page.where : page.scanWhere;
    PagePlan plan;
    SqlResult r;
    // A page far into a list with nothing kept is counted first and then read from the nearer end.
    // A page that used what was kept is read anew, counted and walked to, when a write came in while
    // it waited for a transaction: the kept total and keys describe the list before that write.
    for (int round = 0;; ++round) {
        plan = planPage(listIdentity(page.where, page.params), page.def, fromIndex, std::max(pageSize, 0),
                        page.orderColumns, keyColumns, false, round == 0);
        SqlParams params;
        if (!plan.total)
            params << page.params;
        params << page.params << plan.keysetParams << plan.limit << plan.offset;
        const QString countAll =
            QStringLiteral("(SELECT COUNT(*) FROM \"learning_words\" lw WHERE %1)").arg(page.where);
        if (plan.countFirst) {
            co_await countWholeList(plan, countAll, page.params);
            continue;
        }
        const QString count = plan.total ? QStringLiteral("NULL") : countAll;
        const QString sql =
            QStringLiteral(
                "SELECT %1 AS \"total\", %2, %3 "
                "FROM (SELECT * FROM \"learning_words\" lw WHERE %5 ORDER BY %6 LIMIT ? OFFSET ?) lw "
                "LEFT JOIN \"words\" w ON w.\"id\" = lw.\"word_id\" ORDER BY %4")
                .arg(count, aliased<LearningWord>(QStringLiteral("lw")), aliased<Word>(QStringLiteral("w")),
                     page.order, scanWhere + plan.keyset, plan.walkOrder);
        SqlResult read = co_await db().customSelect(sql, params);
        r = std::move(read);
        if (!plan.total || unchangedSince(plan))
            break;
    }
    if (r.rows.isEmpty()) {
        if (plan.total) {
            out.total = *plan.total;
        } else {
            const QString countSql =
                QStringLiteral("SELECT COUNT(*) AS \"total\" FROM \"learning_words\" lw WHERE ") + page.where;
            const SqlResult c = co_await db().customSelect(countSql, page.params);
            out.total = c.rows.isEmpty() ? 0 : int(intAt(c, 0, QStringLiteral("total")));
        }
        keepPage(plan, out.total, r);
        co_return out;
    }
    out.total = plan.total ? *plan.total : int(intAt(r, 0, QStringLiteral("total")));
    keepPage(plan, out.total, r);
    QStringList wordIds;
    for (int i = 0; i < r.rows.size(); ++i)
        if (!isNullAt(r, i, QStringLiteral("w.id")))
            wordIds << RowCodec<LearningWord>::fromResult(r, i, QStringLiteral("lw")).wordId;
    const QHash<QString, std::vector<MeaningItemVo>> meanings =
        co_await meaningsOf(db(), wordIds, page.meanings, userId, false);
    UserVo userVo;
    userVo.id = user->id;
    LevelVo level;
    level.id = user->levelId;
    userVo.level = level;
    for (int i = 0; i < r.rows.size(); ++i) {
        if (isNullAt(r, i, QStringLiteral("w.id")))
            continue;
        const LearningWord lw = RowCodec<LearningWord>::fromResult(r, i, QStringLiteral("lw"));
        LearningWordVo vo;
        vo.user = userVo;
        vo.addTime = lw.addTime;
        vo.addDay = int(lw.addDay);
        vo.lifeValue = int(lw.lifeValue);
        vo.lastLearningDate = lw.lastLearningDate;
        vo.learningOrder = int(lw.learningOrder);
        vo.learnedTimes = int(lw.learnedTimes);
        vo.word = wordVoOf(RowCodec<Word>::fromResult(r, i, QStringLiteral("w")), false);
        vo.word.meaningItems = meanings.value(lw.wordId);
        out.items.push_back(std::move(vo));
    }
    co_return out;
}

const QString learningOrderBy =
    QStringLiteral("lw.\"add_time\" ASC, lw.\"life_value\" ASC, lw.\"word_id\" ASC");
const QString todayOrderBy = QStringLiteral("lw.\"learning_order\" ASC, lw.\"word_id\" ASC");
const QStringList learningOrderColumns = {
    QStringLiteral("lw.\"add_time\""), QStringLiteral("lw.\"life_value\""), QStringLiteral("lw.\"word_id\"")};
const QStringList todayOrderColumns = {QStringLiteral("lw.\"learning_order\""),
                                       QStringLiteral("lw.\"word_id\"")};

LearningPage learningListPage(const QString& userId) {
    LearningPage page;
    page.where = QStringLiteral("lw.\"user_id\" = ? AND lw.\"life_value\" > 0");
    // Walking the page, the life value is checked rather than used to pick rows, so that the index of
    // the list's order is walked (without ANALYZE the planner would sort every learning word).
    page.scanWhere = QStringLiteral("lw.\"user_id\" = ? AND +lw.\"life_value\" > 0");
    page.params = sqlParams(userId);
    page.order = learningOrderBy;
    page.orderColumns = learningOrderColumns;
    page.meanings = MeaningSource::any;
    page.def = {QStringLiteral("learning_words"),
                {{QStringLiteral("user_id"), ColumnTest::Equal, userId},
                 {QStringLiteral("life_value"), ColumnTest::Greater, qint64(0)}}};
    return page;
}

LearningPage todayPage(const QString& userId, std::optional<bool> newWords, MeaningSource meanings) {
    const Today t = today();
    LearningPage page;
    page.where = QStringLiteral("lw.\"user_id\" = ? AND lw.\"last_learning_date\" >= ? AND "
                                "lw.\"last_learning_date\" < ?");
    // Walking the page, the day is checked in the ordering index (which holds it) rather than used to
    // pick rows: a page deep in the day then costs an index walk, not a sort of the whole day.
    page.scanWhere = QStringLiteral("lw.\"user_id\" = ? AND +lw.\"last_learning_date\" >= ? AND "
                                    "+lw.\"last_learning_date\" < ?");
    page.params = sqlParams(userId, t.start, t.next);
    page.def = {QStringLiteral("learning_words"),
                {{QStringLiteral("user_id"), ColumnTest::Equal, userId},
                 {QStringLiteral("last_learning_date"), ColumnTest::AtLeast, t.start},
                 {QStringLiteral("last_learning_date"), ColumnTest::Below, t.next}}};
    if (newWords) {
        page.where += QStringLiteral(" AND lw.\"is_today_new_word\" = ?");
        page.scanWhere += QStringLiteral(" AND lw.\"is_today_new_word\" = ?");
        page.params << qint64(*newWords ? 1 : 0);
        page.def.tests << ColumnTest{QStringLiteral("is_today_new_word"), ColumnTest::Equal,
                                     qint64(*newWords ? 1 : 0)};
    }
    page.order = todayOrderBy;
    page.orderColumns = todayOrderColumns;
    page.meanings = meanings;
    return page;
}

Result<int> found(int position) {
    return Result<int>::ok(position, qs("获取成功"));
}

// The counting family of positions: `entryWhere` finds the word's entry (with the values after the
// word id), `beforeWhere` counts the entries before it given the entry's row.
QCoro::Task<Result<int>> learningPosition(QString spell, QString userId, std::optional<bool> newWords,
                                          bool todayOnly, bool byAddTime) {
    std::exception_ptr failure;
    try {
        const std::optional<User> user = co_await db().usersDao().getUserById(userId);
        if (!user)
            co_return Result<int>::error(qs("用户不存在"));
        const std::optional<Word> word = co_await db().selectOne<Word>(qs("\"spell\" = ?"), sqlParams(spell));
        if (!word)
            co_return found(-1);
        QString listWhere = QStringLiteral("\"user_id\" = ?");
        SqlParams listParams = sqlParams(userId);
        if (byAddTime)
            listWhere += QStringLiteral(" AND \"life_value\" > 0");
        if (todayOnly) {
            const Today t = today();
            listWhere += QStringLiteral(" AND \"last_learning_date\" >= ? AND \"last_learning_date\" < ?");
            listParams << t.start << t.next;
        }
        if (newWords) {
            listWhere += QStringLiteral(" AND \"is_today_new_word\" = ?");
            listParams << qint64(*newWords ? 1 : 0);
        }
        SqlParams entryParams = listParams;
        entryParams << word->id;
        const std::optional<LearningWord> entry = co_await db().selectOne<LearningWord>(
            listWhere + QStringLiteral(" AND \"word_id\" = ?"), entryParams);
        if (!entry)
            co_return found(-1);
        // The list as its pages read it (the same identity, so what they kept serves here too).
        const LearningPage page =
            byAddTime ? learningListPage(userId) : todayPage(userId, newWords, MeaningSource::any);
        PlaceQuery q;
        q.list = listIdentity(page.where, page.params);
        q.def = page.def;
        q.from = QStringLiteral("\"learning_words\" lw WHERE ") +
                 (page.scanWhere.isEmpty() ? page.where : page.scanWhere);
        q.params = page.params;
        q.countAll = QStringLiteral("(SELECT COUNT(*) FROM \"learning_words\" lw WHERE %1)").arg(page.where);
        q.countParams = page.params;
        q.orderColumns = page.orderColumns;
        const SqlParams key =
            byAddTime ? sqlParams(entry->addTime.toSecsSinceEpoch(), entry->lifeValue, entry->wordId)
                      : sqlParams(entry->learningOrder, entry->wordId);
        const int place = co_await placeOf(q, key);
        co_return found(place);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Result<int>::error(qs("查询单词位置失败: ") + errorText(failure));
}

// The rows of today's wrong words from `fromIndex` on (all of them for a negative page size).
QCoro::Task<PagedResults<WordVo>> wrongWords(QString userId, int fromIndex, int pageSize) {
    const std::optional<User> user = co_await db().usersDao().getUserById(userId);
    if (!user)
        throw AppError(qs("用户不存在"));
    const Today t = today();
    const QString where =
        QStringLiteral("uw.\"user_id\" = ? AND uw.\"create_time\" >= ? AND uw.\"create_time\" < ?");
    const SqlParams listParams = sqlParams(userId, t.start, t.next);
    const QStringList orderColumns = {QStringLiteral("uw.\"create_time\""), QStringLiteral("uw.\"word_id\"")};
    PagePlan plan;
    SqlResult r;
    // A page far into a list with nothing kept is counted first and then read from the nearer end.
    // A page that used what was kept is read anew, counted and walked to, when a write came in while
    // it waited for a transaction: the kept total and keys describe the list before that write.
    for (int round = 0;; ++round) {
        plan =
            planPage(listIdentity(where, listParams), wrongDef(userId, t), fromIndex, pageSize, orderColumns,
                     {QStringLiteral("uw.create_time"), QStringLiteral("uw.word_id")}, true, round == 0);
        SqlParams params;
        if (!plan.total)
            params << listParams;
        params << listParams << plan.keysetParams << plan.limit << plan.offset;
        const QString order = QStringLiteral("uw.\"create_time\" DESC, uw.\"word_id\" DESC");
        const QString countAll =
            QStringLiteral("(SELECT COUNT(*) FROM \"user_wrong_words\" uw WHERE %1)").arg(where);
        if (plan.countFirst) {
            co_await countWholeList(plan, countAll, listParams);
            continue;
        }
        const QString count = plan.total ? QStringLiteral("NULL") : countAll;
        const QString sql =
            QStringLiteral(
                "SELECT %1 AS \"total\", uw.\"word_id\" AS \"word_id\", uw.\"create_time\" AS "
                "\"uw.create_time\", uw.\"word_id\" AS \"uw.word_id\", %2 FROM (SELECT * FROM "
                "\"user_wrong_words\" uw WHERE %3 ORDER BY %5 LIMIT ? OFFSET ?) uw LEFT JOIN \"words\" w "
                "ON w.\"id\" = uw.\"word_id\" ORDER BY %4")
                .arg(count, aliased<Word>(QStringLiteral("w")), where + plan.keyset, order, plan.walkOrder);
        SqlResult read = co_await db().customSelect(sql, params);
        r = std::move(read);
        if (!plan.total || unchangedSince(plan))
            break;
    }
    PagedResults<WordVo> out;
    if (r.rows.isEmpty()) {
        if (plan.total)
            out.total = *plan.total;
        else
            out.total = int(co_await db().count<UserWrongWord>(
                QStringLiteral("\"user_id\" = ? AND \"create_time\" >= ? AND \"create_time\" < ?"),
                listParams));
        keepPage(plan, out.total, r);
        co_return out;
    }
    out.total = plan.total ? *plan.total : int(intAt(r, 0, QStringLiteral("total")));
    keepPage(plan, out.total, r);
    QStringList wordIds;
    for (int i = 0; i < r.rows.size(); ++i)
        if (!isNullAt(r, i, QStringLiteral("w.id")))
            wordIds << RowCodec<Word>::fromResult(r, i, QStringLiteral("w")).id;
    const QHash<QString, std::vector<MeaningItemVo>> meanings =
        co_await meaningsOf(db(), wordIds, MeaningSource::any, userId, false);
    for (int i = 0; i < r.rows.size(); ++i) {
        if (isNullAt(r, i, QStringLiteral("w.id")))
            continue;
        WordVo vo = wordVoOf(RowCodec<Word>::fromResult(r, i, QStringLiteral("w")), false);
        vo.meaningItems = meanings.value(*vo.id);
        out.items.push_back(std::move(vo));
    }
    co_return out;
}
} // namespace

// ---- pages ------------------------------------------------------------------------------------------

QCoro::Task<PagedResults<DictWordVo>> WordBo::getDictWordsForAPage(QString dictId, int fromIndex,
                                                                   int pageSize) {
    std::exception_ptr failure;
    try {
        PagedResults<DictWordVo> out;
        const std::optional<User> user = Global::getLoggedInUser();
        if (!user || user->id.isEmpty()) {
            Global::logger().e(qs("❌ 获取词典单词失败: 用户未登录"));
            co_return out;
        }
        const QStringList orderColumns = {QStringLiteral("dw.\"seq\""), QStringLiteral("dw.\"word_id\"")};
        PagePlan plan;
        SqlResult r;
        // A page far into a list with nothing kept is counted first and then read from the nearer end.
        // A page that used what was kept is read anew, counted and walked to, when a write came in
        // while it waited for a transaction: the kept total and keys describe the list before that write.
        for (int round = 0;; ++round) {
            plan = planPage(listIdentity(QStringLiteral("dict_words"), sqlParams(dictId)), dictDef(dictId),
                            fromIndex, std::max(pageSize, 0), orderColumns,
                            {QStringLiteral("dw.seq"), QStringLiteral("dw.word_id")}, false, round == 0);
            SqlParams params;
            if (!plan.total)
                params << dictId;
            params << dictId << plan.keysetParams << plan.limit << plan.offset;
            const QString order = QStringLiteral("dw.\"seq\" ASC, dw.\"word_id\" ASC");
            // The book's total as the file keeps it: a list opening with nothing kept counts no entry.
            const QString countAll = BookTotals::totalOf();
            if (plan.countFirst) {
                co_await countWholeList(plan, countAll, sqlParams(dictId));
                continue;
            }
            const QString count = plan.total ? QStringLiteral("NULL") : countAll;
            const QString sql =
                // The rows are walked past in the ordering index alone (it holds the row ids), and only
                // the page's rows are read from the table: a page deep in a long book costs an index walk.
                QStringLiteral(
                    "SELECT %1 AS \"total\", %2, %3 FROM \"dict_words\" dw LEFT JOIN \"words\" w ON "
                    "w.\"id\" = dw.\"word_id\" WHERE dw.rowid IN (SELECT dw.rowid FROM \"dict_words\" dw "
                    "WHERE dw.\"dict_id\" = ?%4 ORDER BY %6 LIMIT ? OFFSET ?) ORDER BY %5")
                    .arg(count, aliased<DictWord>(QStringLiteral("dw")), aliased<Word>(QStringLiteral("w")),
                         plan.keyset, order, plan.walkOrder);
            SqlResult read = co_await db().customSelect(sql, params);
            r = std::move(read);
            if (!plan.total || unchangedSince(plan))
                break;
        }
        if (r.rows.isEmpty()) {
            if (plan.total)
                out.total = *plan.total;
            else
                out.total = int(co_await db().dictWordsDao().getDictWordCount(dictId));
            keepPage(plan, out.total, r);
            co_return out;
        }
        out.total = plan.total ? *plan.total : int(intAt(r, 0, QStringLiteral("total")));
        keepPage(plan, out.total, r);
        QStringList wordIds;
        for (int i = 0; i < r.rows.size(); ++i)
            if (!isNullAt(r, i, QStringLiteral("w.id")))
                wordIds << RowCodec<DictWord>::fromResult(r, i, QStringLiteral("dw")).wordId;
        const QHash<QString, std::vector<MeaningItemVo>> meanings =
            co_await meaningsOf(db(), wordIds, MeaningSource::learnerBooks, user->id, true);
        DictVo dict;
        dict.id = dictId;
        for (int i = 0; i < r.rows.size(); ++i) {
            if (isNullAt(r, i, QStringLiteral("w.id")))
                continue;
            const DictWord dw = RowCodec<DictWord>::fromResult(r, i, QStringLiteral("dw"));
            DictWordVo vo;
            vo.dict = dict;
            vo.seq = int(dw.seq);
            vo.word = wordVoOf(RowCodec<Word>::fromResult(r, i, QStringLiteral("w")), true);
            vo.word.meaningItems = meanings.value(dw.wordId);
            out.items.push_back(std::move(vo));
        }
        co_return out;
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(qs("❌ 获取词典单词失败: ") + errorText(failure));
    co_return PagedResults<DictWordVo>{};
}

QCoro::Task<PagedResults<LearningWordVo>> WordBo::getLearningWordsForAPage(int fromIndex, int pageSize,
                                                                           QString userId) {
    const LearningPage page = learningListPage(userId);
    std::exception_ptr failure;
    try {
        co_return co_await learningPage(page, fromIndex, pageSize, userId);
    } catch (const AppError& e) {
        if (e.message() == qs("用户不存在"))
            throw;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ErrorHandler::handleDatabaseError(failure, qs("获取学习中单词"));
    std::rethrow_exception(failure);
}

QCoro::Task<PagedResults<LearningWordVo>> WordBo::getTodayNewWordsForAPage(int fromIndex, int pageSize,
                                                                           QString userId) {
    co_return co_await learningPage(todayPage(userId, true, MeaningSource::learnerBooks), fromIndex, pageSize,
                                    userId);
}

QCoro::Task<PagedResults<LearningWordVo>> WordBo::getTodayOldWordsForAPage(int fromIndex, int pageSize,
                                                                           QString userId) {
    co_return co_await learningPage(todayPage(userId, false, MeaningSource::learnerBooks), fromIndex,
                                    pageSize, userId);
}

QCoro::Task<PagedResults<LearningWordVo>> WordBo::getTodayWordsForAPage(int fromIndex, int pageSize,
                                                                        QString userId) {
    co_return co_await learningPage(todayPage(userId, std::nullopt, MeaningSource::any), fromIndex, pageSize,
                                    userId);
}

QCoro::Task<PagedResults<MasteredWordVo>> WordBo::getMasteredWordsForAPage(int fromIndex, int pageSize) {
    std::exception_ptr failure;
    try {
        PagedResults<MasteredWordVo> out;
        const std::optional<User> user = Global::getLoggedInUser();
        if (!user)
            co_return out;
        const QString order = QStringLiteral("mw.\"master_at_time\" DESC, mw.\"word_id\" DESC");
        const QStringList orderColumns = {QStringLiteral("mw.\"master_at_time\""),
                                          QStringLiteral("mw.\"word_id\"")};
        PagePlan plan;
        SqlResult r;
        // A page far into a list with nothing kept is counted first and then read from the nearer end.
        // A page that used what was kept is read anew, counted and walked to, when a write came in
        // while it waited for a transaction: the kept total and keys describe the list before that write.
        for (int round = 0;; ++round) {
            plan = planPage(listIdentity(QStringLiteral("mastered_words"), sqlParams(user->id)),
                            masteredDef(user->id), fromIndex, std::max(pageSize, 0), orderColumns,
                            {QStringLiteral("mw.master_at_time"), QStringLiteral("mw.word_id")}, true,
                            round == 0);
            SqlParams params;
            if (!plan.total)
                params << user->id;
            params << user->id << plan.keysetParams << plan.limit << plan.offset;
            const QString countAll =
                QStringLiteral("(SELECT COUNT(*) FROM \"mastered_words\" WHERE \"user_id\" = ?)");
            if (plan.countFirst) {
                co_await countWholeList(plan, countAll, sqlParams(user->id));
                continue;
            }
            const QString count = plan.total ? QStringLiteral("NULL") : countAll;
            const QString sql =
                QStringLiteral(
                    "SELECT %1 AS \"total\", %2, %3 FROM (SELECT * FROM \"mastered_words\" mw WHERE "
                    "mw.\"user_id\" = ?%4 ORDER BY %6 LIMIT ? OFFSET ?) mw LEFT JOIN \"words\" w ON "
                    "w.\"id\" = mw.\"word_id\" ORDER BY %5")
                    .arg(count, aliased<MasteredWord>(QStringLiteral("mw")),
                         aliased<Word>(QStringLiteral("w")), plan.keyset, order, plan.walkOrder);
            SqlResult read = co_await db().customSelect(sql, params);
            r = std::move(read);
            if (!plan.total || unchangedSince(plan))
                break;
        }
        if (r.rows.isEmpty()) {
            if (plan.total)
                out.total = *plan.total;
            else
                out.total =
                    int(co_await db().count<MasteredWord>(qs("\"user_id\" = ?"), sqlParams(user->id)));
            keepPage(plan, out.total, r);
            co_return out;
        }
        out.total = plan.total ? *plan.total : int(intAt(r, 0, QStringLiteral("total")));
        keepPage(plan, out.total, r);
        QStringList wordIds;
        for (int i = 0; i < r.rows.size(); ++i)
            if (!isNullAt(r, i, QStringLiteral("w.id")))
                wordIds << RowCodec<MasteredWord>::fromResult(r, i, QStringLiteral("mw")).wordId;
        const QHash<QString, std::vector<MeaningItemVo>> meanings =
            co_await meaningsOf(db(), wordIds, MeaningSource::any, user->id, false);
        UserVo userVo;
        userVo.id = user->id;
        for (int i = 0; i < r.rows.size(); ++i) {
            if (isNullAt(r, i, QStringLiteral("w.id")))
                continue;
            const MasteredWord mw = RowCodec<MasteredWord>::fromResult(r, i, QStringLiteral("mw"));
            MasteredWordVo vo;
            vo.user = userVo;
            vo.masterAtTime = mw.masterAtTime;
            vo.word = wordVoOf(RowCodec<Word>::fromResult(r, i, QStringLiteral("w")), false);
            vo.word.meaningItems = meanings.value(mw.wordId);
            out.items.push_back(std::move(vo));
        }
        co_return out;
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(qs("❌ 获取已掌握单词失败: ") + errorText(failure));
    co_return PagedResults<MasteredWordVo>{};
}

QCoro::Task<std::vector<WordVo>> WordBo::getAnswerWrongWords(QString userId) {
    std::exception_ptr failure;
    try {
        PagedResults<WordVo> all = co_await wrongWords(userId, 0, -1);
        co_return std::move(all.items);
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(qs("❌ 获取今日错词失败: ") + errorText(failure));
    co_return std::vector<WordVo>{};
}

QCoro::Task<PagedResults<WordVo>> WordBo::getWrongWordsForAPage(int fromIndex, int pageSize, QString userId) {
    co_return co_await wrongWords(userId, fromIndex, std::max(pageSize, 0));
}

// ---- row actions ------------------------------------------------------------------------------------

QCoro::Task<Result<std::monostate>> WordBo::setLearningWordAsMastered(QString userId, QString wordId,
                                                                      bool deleteLearning) {
    using R = Result<std::monostate>;
    std::exception_ptr failure;
    try {
        // Without a learning row nothing would be marked: say so instead of reporting a success.
        const std::optional<LearningWord> learning = co_await db().learningWordsDao().getById(userId, wordId);
        if (!learning)
            co_return R::error(qs("标记单词为已掌握失败: 该单词不在学习中"));
        co_await db().masteredWordsDao().setLearningWordAsMastered(userId, wordId, deleteLearning);
        if (!deleteLearning && learning->lifeValue > 0) {
            // The row and its history stay, retired as the study screen's "掌握" leaves it: with life
            // left it would still count and show among the words being learned and come back in the
            // day's reviews, although the learner has just mastered it.
            LearningWord retired = *learning;
            retired.lifeValue = 0;
            co_await db().learningWordsDao().saveEntity(retired, true);
        }
        co_await db().masteredWordsDao().updateUserMasteredWordCount(userId);
        co_return R::ok(std::nullopt, qs("标记单词为已掌握成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    const QString text = errorText(failure);
    Global::logger().e(qs("❌ 本地化setLearningWordAsMastered失败: ") + text);
    co_return R::error(qs("标记单词为已掌握失败: ") + text);
}

QCoro::Task<Result<std::monostate>> WordBo::deleteMasteredWord(QString userId, QString wordId) {
    using R = Result<std::monostate>;
    const std::optional<MasteredWord> stored = co_await db().masteredWordsDao().getById(userId, wordId);
    if (!stored) {
        Global::logger().w(
            qs("⚠️ 要删除的已掌握单词不存在: userId=%1, wordId=%2").arg(userId, wordId));
        co_return R{qs("200"), std::nullopt, true, std::nullopt};
    }
    const std::optional<Word> word = co_await db().wordsDao().getWordById(wordId);
    if (!word)
        co_return R::error(qs("重新加入生词本失败: 单词不存在"));
    // The word leaves the mastered words only together with its entry in the raw-word book: one
    // transaction, rolled back when the book refuses it, so a word is never lost from both.
    const QString spell = word->spell;
    const MasteredWord row = *stored;
    auto body = [this, row, spell](Tx& tx) -> QCoro::Task<std::optional<QString>> {
        const Result<DictWordVo> added = co_await addRawWordIn(tx, spell);
        if (!added.success && added.msg != qs("单词已在生词本中"))
            co_return added.msg.value_or(qs("添加失败"));
        co_await tx.deleteWhere<MasteredWord>(qs("\"user_id\" = ? AND \"word_id\" = ?"),
                                              sqlParams(row.userId, row.wordId));
        co_await DbLogUtil::logOperation(tx, row.userId, qs("DELETE"), qs("masteredWords"),
                                         row.userId + QLatin1Char('-') + row.wordId,
                                         RowCodec<MasteredWord>::toJsonText(row));
        co_await tx.masteredWordsDao().updateUserMasteredWordCount(row.userId);
        co_return std::optional<QString>();
    };
    const std::optional<QString> refused = co_await db().transaction(body);
    if (refused)
        co_return R::error(qs("重新加入生词本失败: ") + *refused);
    co_return R{qs("200"), std::nullopt, true, std::nullopt};
}

// ---- positions --------------------------------------------------------------------------------------

QCoro::Task<Result<int>> WordBo::getDictWordOrder(QString dictId, QString spell) {
    std::exception_ptr failure;
    try {
        const std::optional<Word> word = co_await db().selectOne<Word>(qs("\"spell\" = ?"), sqlParams(spell));
        if (!word)
            co_return found(-1);
        const std::optional<DictWord> entry = co_await db().dictWordsDao().getById(dictId, word->id);
        if (!entry)
            co_return found(-1);
        // The place in the list, not the stored number: a book whose numbering has gaps still opens on
        // the page that holds the word.
        PlaceQuery q;
        q.list = listIdentity(QStringLiteral("dict_words"), sqlParams(dictId));
        q.def = dictDef(dictId);
        q.from = QStringLiteral("\"dict_words\" dw WHERE dw.\"dict_id\" = ?");
        q.params = sqlParams(dictId);
        q.countAll = BookTotals::totalOf();
        q.countParams = sqlParams(dictId);
        q.orderColumns = {QStringLiteral("dw.\"seq\""), QStringLiteral("dw.\"word_id\"")};
        const int place = co_await placeOf(q, sqlParams(entry->seq, entry->wordId));
        co_return found(place);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Result<int>::error(qs("查询单词位置失败: ") + errorText(failure));
}

QCoro::Task<Result<int>> WordBo::getLearningWordOrder(QString spell, QString userId) {
    co_return co_await learningPosition(spell, userId, std::nullopt, false, true);
}

QCoro::Task<Result<int>> WordBo::getTodayNewWordOrder(QString spell, QString userId) {
    co_return co_await learningPosition(spell, userId, true, true, false);
}

QCoro::Task<Result<int>> WordBo::getTodayOldWordOrder(QString spell, QString userId) {
    co_return co_await learningPosition(spell, userId, false, true, false);
}

QCoro::Task<Result<int>> WordBo::getTodayWordOrder(QString spell, QString userId) {
    co_return co_await learningPosition(spell, userId, std::nullopt, true, false);
}

QCoro::Task<Result<int>> WordBo::getMasteredWordOrder(QString spell, QString userId) {
    int position = -1;
    try {
        const std::optional<Word> word = co_await db().selectOne<Word>(qs("\"spell\" = ?"), sqlParams(spell));
        std::optional<MasteredWord> entry;
        if (word)
            entry = co_await db().masteredWordsDao().getById(userId, word->id);
        if (entry) {
            PlaceQuery q;
            q.list = listIdentity(QStringLiteral("mastered_words"), sqlParams(userId));
            q.def = masteredDef(userId);
            q.from = QStringLiteral("\"mastered_words\" mw WHERE mw.\"user_id\" = ?");
            q.params = sqlParams(userId);
            q.countAll = QStringLiteral("(SELECT COUNT(*) FROM \"mastered_words\" WHERE \"user_id\" = ?)");
            q.countParams = sqlParams(userId);
            q.orderColumns = {QStringLiteral("mw.\"master_at_time\""), QStringLiteral("mw.\"word_id\"")};
            q.descending = true;
            const SqlParams key = sqlParams(entry->masterAtTime.toSecsSinceEpoch(), entry->wordId);
            position = co_await placeOf(q, key);
        }
    } catch (...) {
        Global::logger().e(qs("获取已掌握单词位置失败: ") + errorText(std::current_exception()));
    }
    co_return Result<int>{qs("200"), std::nullopt, true, position};
}

QCoro::Task<Result<int>> WordBo::getWrongWordOrder(QString spell, QString userId) {
    std::exception_ptr failure;
    try {
        const std::optional<User> user = co_await db().usersDao().getUserById(userId);
        if (!user)
            co_return Result<int>::error(qs("用户不存在"));
        const Today t = today();
        const std::optional<Word> word = co_await db().selectOne<Word>(qs("\"spell\" = ?"), sqlParams(spell));
        if (!word)
            co_return found(-1);
        const QString listWhere = qs("\"user_id\" = ? AND \"create_time\" >= ? AND \"create_time\" < ?");
        const std::optional<UserWrongWord> entry = co_await db().selectOne<UserWrongWord>(
            listWhere + qs(" AND \"word_id\" = ?"), sqlParams(userId, t.start, t.next, word->id));
        if (!entry)
            co_return found(-1);
        const QString where =
            QStringLiteral("uw.\"user_id\" = ? AND uw.\"create_time\" >= ? AND uw.\"create_time\" < ?");
        const SqlParams listParams = sqlParams(userId, t.start, t.next);
        PlaceQuery q;
        q.list = listIdentity(where, listParams);
        q.def = wrongDef(userId, t);
        q.from = QStringLiteral("\"user_wrong_words\" uw WHERE ") + where;
        // Newest first: the rows before the word are those after it in time, and the day's start
        // bounds them no further than the word itself does; the other way round for the rows after it.
        q.fromBefore =
            QStringLiteral("\"user_wrong_words\" uw WHERE uw.\"user_id\" = ? AND +uw.\"create_time\" >= ? "
                           "AND uw.\"create_time\" < ?");
        q.fromAfter =
            QStringLiteral("\"user_wrong_words\" uw WHERE uw.\"user_id\" = ? AND uw.\"create_time\" >= ? "
                           "AND +uw.\"create_time\" < ?");
        q.params = listParams;
        q.countAll = QStringLiteral("(SELECT COUNT(*) FROM \"user_wrong_words\" uw WHERE %1)").arg(where);
        q.countParams = listParams;
        q.orderColumns = {QStringLiteral("uw.\"create_time\""), QStringLiteral("uw.\"word_id\"")};
        q.descending = true;
        const int place = co_await placeOf(q, sqlParams(entry->createTime.toSecsSinceEpoch(), entry->wordId));
        co_return found(place);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Result<int>::error(qs("查询错词位置失败: ") + errorText(failure));
}

// ---- the overview -----------------------------------------------------------------------------------

QCoro::Task<Result<std::vector<WordList>>> WordBo::getWordLists() {
    using R = Result<std::vector<WordList>>;
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        co_return R::error(qs("用户未登录"));
    std::exception_ptr failure;
    try {
        const Today t = today();
        const QString& u = user->id;
        const QString day = qs(" AND \"last_learning_date\" >= ? AND \"last_learning_date\" < ?");
        std::vector<WordList> lists;
        const qint64 wrong = co_await db().count<UserWrongWord>(
            qs("\"user_id\" = ? AND \"create_time\" >= ? AND \"create_time\" < ?"),
            sqlParams(u, t.start, t.next));
        lists.push_back({qs("今日错词"), int(wrong)});
        const qint64 fresh = co_await db().count<LearningWord>(
            qs("\"user_id\" = ? AND \"is_today_new_word\" = 1") + day, sqlParams(u, t.start, t.next));
        lists.push_back({qs("今日新词"), int(fresh)});
        const qint64 old = co_await db().count<LearningWord>(
            qs("\"user_id\" = ? AND \"is_today_new_word\" = 0") + day, sqlParams(u, t.start, t.next));
        lists.push_back({qs("今日旧词"), int(old)});
        const qint64 all =
            co_await db().count<LearningWord>(qs("\"user_id\" = ?") + day, sqlParams(u, t.start, t.next));
        lists.push_back({qs("今日单词"), int(all)});
        const qint64 learning =
            co_await db().count<LearningWord>(qs("\"user_id\" = ? AND \"life_value\" > 0"), sqlParams(u));
        lists.push_back({qs("学习中"), int(learning)});
        const std::optional<Dict> raw = co_await db().dictsDao().findUserRawDict(u);
        qint64 rawCount = 0;
        if (raw)
            rawCount = co_await db().dictWordsDao().getDictWordCount(raw->id);
        lists.push_back({qs("生词本"), int(rawCount)});
        const qint64 mastered = co_await db().count<MasteredWord>(qs("\"user_id\" = ?"), sqlParams(u));
        lists.push_back({qs("已掌握"), int(mastered)});
        co_return R::ok(std::move(lists), qs("获取成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    const QString text = errorText(failure);
    Global::logger().e(qs("❌ 获取单词列表失败: ") + text);
    co_return R::error(qs("获取单词列表失败: ") + text);
}
