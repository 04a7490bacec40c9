#include "search/LocalWordCache.h"

#include "common/Util.h"
#include "db/Database.h"
#include "db/DbErrorHandler.h"
#include "db/GlobalUser.h"
#include "db/PendingTexts.h"
#include "db/RowVo.h"
#include "db/SearchIndex.h"
#include "db/SqliteConnection.h"

#include <QCoroTimer>
#include <QHash>
#include <chrono>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace {

QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

SqlParams textParams(const QStringList& texts) {
    SqlParams params;
    params.reserve(texts.size());
    for (const QString& t : texts)
        params.push_back(t);
    return params;
}

WordVo wordVo(const Word& row, const QList<MeaningItem>& meanings) {
    WordVo vo = wordVoOf(row);
    std::vector<MeaningItemVo> items;
    items.reserve(static_cast<size_t>(meanings.size()));
    for (const MeaningItem& m : meanings)
        items.push_back(meaningItemVoOf(m));
    vo.meaningItems = std::move(items);
    return vo;
}

// Pages the connection has read from the file since it opened (SQLite's cache misses).
QCoro::Task<int> pagesReadFromTheFile() {
    int read = 0;
    const std::function<void(SqliteConnection&)> look = [&read](SqliteConnection& c) {
        int highest = 0;
        sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0);
    };
    co_await db().run(look);
    co_return read;
}

// After a start every page a keystroke reads is a read from the disk, each some tens of microseconds
// of the thread's CPU (more beside busy processes), and a keystroke that finds thirty words in
// meanings reads some two hundred of them in its steps (the candidates, the words, their meanings):
// together they held the window over a frame. Between its steps a search lets the event loop run once
// a turn has read this many pages; a warm cache reads none and keeps a keystroke in one turn.
constexpr int pagesPerTurn = 40;

// Lets the event loop run when the pages read since `mark` (pagesReadFromTheFile) reach
// `pagesPerTurn`; the mark of the turn that follows.
QCoro::Task<int> nextTurnAfterManyReads(int mark) {
    const int read = co_await pagesReadFromTheFile();
    if (read - mark < pagesPerTurn)
        co_return std::min(mark, read); // a connection opened since counts from 0
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return read;
}

// The found words in the order they were found; each id once.
struct Found {
    QMap<QString, Word> words;
    QStringList order;

    qsizetype size() const { return order.size(); }
    bool add(const Word& w) {
        if (words.contains(w.id))
            return false;
        words.insert(w.id, w);
        order.push_back(w.id);
        return true;
    }
};

bool isWildcard(QChar c) {
    return c == QLatin1Char('%') || c == QLatin1Char('_');
}

// The typed text before its first LIKE wildcard: every spelling the prefix pattern finds begins with it.
QString literalHead(const QString& text) {
    qsizetype end = 0;
    while (end < text.size() && !isWildcard(text[end]))
        ++end;
    return text.first(end);
}

// The texts between the LIKE wildcards of a typed text: a row that the pattern "%text%" finds
// contains each of them.
QStringList literalPieces(const QString& text) {
    QStringList pieces;
    QString piece;
    for (QChar c : text) {
        if (!isWildcard(c)) {
            piece += c;
        } else if (!piece.isEmpty()) {
            pieces << piece;
            piece.clear();
        }
    }
    if (!piece.isEmpty())
        pieces << piece;
    return pieces;
}

// The rows of a table whose text column matches a LIKE pattern, with a further condition, in the
// given order, at most `limit` rows. The table's full-text index narrows the literal pieces of the
// pattern to their rows at once (rows a batch wrote that the index has not taken in yet are found in
// their kept texts). Then, by how many rows that leaves:
// - very many, or a pattern of wildcards alone: a walk of the index that gives the order, which meets
//   enough of them soon and stops after `limit` rows;
// - fewer: the rows of the table are read where they lie, the candidates only. Either every candidate
//   row is read and sorted, or the walk passes over all but the candidates without reading their rows
//   (the candidate filter answers from the index entry) until it has `limit` rows. Every candidate
//   row is a read of its own: through a cold cache after a start, each a read from the disk, a
//   thousand of them held the window for a hundred milliseconds and more. A walk passes about
//   (rows ÷ candidates × limit) entries of an index, hundreds of them to a page; so it is taken
//   where it passes few entries for each candidate row the read would take, or where there are
//   hundreds of those rows and it passes no more than a few thousand entries. Its length is bounded:
//   candidates that lie late in the order (spellings that all begin with the text, which the infix
//   leaves out) make it stop and read the rows instead.
// The LIKE in `where` decides in every case, so all give the same rows.
struct Containing {
    QString table;
    QString walkIndex;
    // Whether the walk's index holds the column the pattern tests: then the plain walk tests each entry
    // without reading its row, and a thousand candidates are enough to take it (reading more of them
    // reads the index's longest lists of entries, those of single letters).
    bool walkHoldsTheText = true;
    QString where; // the exact condition, LIKE patterns included
    SqlParams params;
    QString orderBy;
};

// Past this many candidates the full-text query stops, and the plain walk is taken; past the fewer
// where the walk's index holds the text.
constexpr qint64 mostCandidates = 10000;
constexpr qint64 mostCandidatesBesideTheText = 1000;

qint64 mostCandidatesOf(const Containing& query) {
    return query.walkHoldsTheText ? mostCandidatesBesideTheText : mostCandidates;
}
// A walk passes an index entry for about a quarter of what reading a candidate row costs in CPU, and
// reads a page of the index for hundreds of entries where each candidate row is a page of its own: it
// is taken when it passes no more than this many entries per candidate...
constexpr double entriesPerRow = 4;
// ...or, past this many candidates (each a read from the disk on a cold cache), when it passes no more
// than this many entries in all (a few milliseconds, a few dozen pages of the index).
constexpr double manyRowReads = 256;
constexpr double walkAlways = 16384;
// ...or, where the walk's index holds the rank alone, when it reads fewer pages than the candidate
// rows are: through a cold cache a page costs about the same CPU wherever it lies, and the walk reads
// a page of the index for some hundreds of entries (a rank and a rowid each; fewer than fit, as a tree
// filled in no order leaves its pages part full) besides the rows it gives. A common character's few
// hundred meanings, ranked over a thousand ranks, are a few hundred pages; the walk to the first of
// them in rank order passes a tenth of the index. Its entries are bounded too, for a warm cache's CPU,
// and fewer candidates than `someRowReads` are read (a walk of a small book's whole index costs more
// CPU than a few dozen rows).
constexpr double someRowReads = 128;
constexpr double entriesPerIndexPage = 200;
constexpr double walkLongest = 65536;

// The rowids of the full-text query's rows in rowid order: a thousand at most where the walk holds
// the text, otherwise up to `mostCandidates` unless the first thousand are spread so densely that
// there will be more. `many` when it stopped before the last.
struct Indexed {
    std::vector<qint64> rowids;
    bool many = false;
};
Indexed indexedCandidates(SqliteConnection& c, const Containing& query, const QString& phrases) {
    const QString fts = query.table + QStringLiteral("_fts");
    sqlite3_stmt* stmt = c.prepare(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?").arg(fts));
    const SqliteConnection::ResetOnExit reset{stmt};
    c.bind(stmt, 1, SqlValue(phrases));
    Indexed found;
    std::vector<qint64>& out = found.rowids;
    constexpr qint64 sample = mostCandidatesBesideTheText;
    qint64 most = mostCandidatesOf(query) + 1;
    int rc = SQLITE_ROW;
    while (qint64(out.size()) < most && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        out.push_back(sqlite3_column_int64(stmt, 0));
        if (qint64(out.size()) == sample + 1 && most > sample + 1) {
            // Reading ten thousand rowids costs milliseconds: not for a text in a tenth of the rows.
            const qint64 largest = c.largestRowid(query.table).value_or(0);
            const double reached = double(std::max<qint64>(out.back(), 1));
            if (double(out.size()) * double(largest) / reached > double(mostCandidates))
                most = sample + 1;
        }
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        c.fail(rc);
    found.many = qint64(out.size()) >= most;
    return found;
}

// A JSON array of rowids, for json_each.
QString rowidArray(const std::vector<qint64>& rowids) {
    QString out;
    out.reserve(qsizetype(rowids.size()) * 7 + 2);
    out += QLatin1Char('[');
    for (const qint64 rowid : rowids) {
        if (out.size() > 1)
            out += QLatin1Char(',');
        out += QString::number(rowid);
    }
    out += QLatin1Char(']');
    return out;
}

QCoro::Task<SqlResult> selectContaining(Containing query, QStringList pieces, qint64 limit) {
    if (limit <= 0)
        co_return SqlResult();
    const QString walk = QStringLiteral("SELECT * FROM %1 INDEXED BY %2 WHERE %3 ORDER BY %4 LIMIT %5")
                             .arg(query.table, query.walkIndex, query.where, query.orderBy)
                             .arg(limit);
    if (pieces.isEmpty())
        co_return co_await db().customSelect(walk, query.params);

    // The pending rows' texts the filler has not read yet are read first, a slice per turn of the
    // event loop (a whole book's at once held the keystroke for tens of milliseconds).
    co_await db().readPendingTexts(query.table);
    // One full-text query per keystroke, the pending rows' texts and the read of the rows, in one turn
    // at the gate, so that no row passes from the one to the other in between.
    QStringList phrases;
    for (const QString& piece : pieces)
        phrases << SearchIndex::phraseQuery(piece);
    const QString filteredWalk =
        QStringLiteral("SELECT * FROM %1 INDEXED BY %2 WHERE %3(rowid) AND %4 ORDER BY %5 LIMIT %6")
            .arg(query.table, query.walkIndex, QString::fromLatin1(SearchIndex::candidateFunction),
                 query.where, query.orderBy)
            .arg(limit);
    const QString byRowid =
        QStringLiteral("SELECT * FROM %1 WHERE rowid IN (SELECT value FROM json_each(?)) AND %2 "
                       "ORDER BY %3 LIMIT %4")
            .arg(query.table, query.where, query.orderBy)
            .arg(limit);
    bool many = false;
    std::optional<SqlResult> found;
    const std::function<void(SqliteConnection&)> readCandidates = [&](SqliteConnection& c) {
        Indexed indexed = indexedCandidates(c, query, phrases.join(QStringLiteral(" AND ")));
        std::vector<qint64> candidates = std::move(indexed.rowids);
        if (indexed.many) {
            many = true;
            return;
        }
        const PendingTexts::Matches pending = PendingTexts::containing(
            c, query.table, pieces, mostCandidatesOf(query) + 1 - qint64(candidates.size()));
        candidates.insert(candidates.end(), pending.rowids.begin(), pending.rowids.end());
        if (pending.many || qint64(candidates.size()) > mostCandidatesOf(query)) {
            many = true;
            return;
        }
        if (candidates.empty()) {
            found = SqlResult();
            return;
        }
        const double rows = double(std::max<qint64>(c.largestRowid(query.table).value_or(0), 1));
        const double count = double(candidates.size());
        const double fewerPages =
            query.walkHoldsTheText || count < someRowReads
                ? 0
                : std::min(walkLongest, std::max(0.0, count - double(limit)) * entriesPerIndexPage);
        const double worthIt =
            std::max({count >= manyRowReads ? walkAlways : 0, count * entriesPerRow, fewerPages});
        const double planned = rows * double(limit) / count;
        if (planned <= worthIt) {
            // The candidates are seldom spread evenly over the order (a character common in a book's
            // second meanings, whose popularity comes after its first ones'): the walk goes on while it
            // passes no more entries than it was worth taking for.
            const SearchIndex::Candidates filter(candidates, qint64(worthIt) + 1);
            found = c.queryUnlessStopped(filteredWalk, query.params, [&filter] { return filter.stopped(); });
            if (found)
                return;
        }
        found = c.query(byRowid, sqlParams(rowidArray(candidates)) + query.params);
    };
    co_await db().run(readCandidates);
    if (many)
        co_return co_await db().customSelect(walk, query.params);
    co_return std::move(*found);
}

// The spellings that begin with a typed text as LIKE finds them: ASCII letters in either case, every
// other character as typed. In binary order (the order of the result) they lie in one range per case
// variant of the text, the variants themselves in binary order ("AP" < "Ap" < "aP" < "ap"). Instead of
// reading every spelling that begins with the text in any case and sorting them, the search steps
// from variant to variant on the binary spelling index, skipping the variants no spelling has: a few
// index look-ups that stop once enough rows are found.
class CaseVariants {
public:
    explicit CaseVariants(const QString& lowered)
        : m_text(lowered.toUcs4()) {}

    qsizetype size() const { return m_text.size(); }

    // The smallest variant: every letter in upper case.
    QList<uint> first() const {
        QList<uint> out = m_text;
        for (uint& c : out)
            c = lowest(c);
        return out;
    }

    // Whether `s` begins with one of the variants.
    bool begins(const QList<uint>& s) const {
        if (s.size() < m_text.size())
            return false;
        for (qsizetype i = 0; i < m_text.size(); ++i)
            if (s[i] != m_text[i] && s[i] != lowest(m_text[i]))
                return false;
        return true;
    }

    // The smallest variant above `s` (which begins with none, or with the variant to pass); none when
    // `s` lies beyond the last one. Keeps the longest head of `s` that variants share, and raises the
    // character after it as little as possible.
    std::optional<QList<uint>> after(const QList<uint>& s) const {
        const qsizetype n = m_text.size();
        qsizetype shared = 0;
        while (shared < n && shared < s.size() &&
               (s[shared] == m_text[shared] || s[shared] == lowest(m_text[shared])))
            ++shared;
        for (qsizetype i = std::min(shared, n - 1); i >= 0; --i) {
            std::optional<uint> chosen;
            if (i == s.size())
                chosen = lowest(m_text[i]); // a longer text is above `s` whatever follows
            else if (lowest(m_text[i]) > s[i])
                chosen = lowest(m_text[i]);
            else if (m_text[i] > s[i])
                chosen = m_text[i];
            if (!chosen)
                continue;
            QList<uint> out = s.first(i);
            out.push_back(*chosen);
            for (qsizetype k = i + 1; k < n; ++k)
                out.push_back(lowest(m_text[k]));
            return out;
        }
        return std::nullopt;
    }

private:
    static uint lowest(uint c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
    QList<uint> m_text;
};

QString fromUcs4(const QList<uint>& points) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}

// The exclusive upper end of the texts that begin with `prefix`: its last character moved one on.
// None when no character follows it.
std::optional<QList<uint>> prefixEnd(QList<uint> points) {
    if (points.isEmpty() || points.back() >= 0x10FFFF)
        return std::nullopt;
    uint next = points.back() + 1;
    if (next >= 0xD800 && next <= 0xDFFF)
        next = 0xE000;
    points.back() = next;
    return points;
}

// The first `limit` words, by spelling and rowid, that `spell LIKE pattern` finds, where every such
// spelling begins with `lowered` (the pattern's text before its first wildcard) as LIKE compares.
SqlResult selectPrefixed(SqliteConnection& c, const QString& lowered, const QString& pattern, qint64 limit) {
    const QString seekSql =
        QStringLiteral("SELECT spell FROM words INDEXED BY idx_words_spell WHERE spell >= ? "
                       "ORDER BY spell ASC LIMIT 1");
    const QString rangeSql =
        QStringLiteral("SELECT * FROM words INDEXED BY idx_words_spell WHERE spell >= ? AND "
                       "spell < ? AND spell LIKE ? ORDER BY spell ASC, rowid ASC "
                       "LIMIT ?");
    const QString openRangeSql =
        QStringLiteral("SELECT * FROM words INDEXED BY idx_words_spell WHERE spell >= ? "
                       "AND spell LIKE ? ORDER BY spell ASC, rowid ASC LIMIT ?");
    SqlResult out;
    if (limit <= 0)
        return out;
    const CaseVariants variants(lowered);
    if (variants.size() == 0) {
        // A pattern that begins with a wildcard: the index walked in its order until enough match.
        const QString walkSql =
            QStringLiteral("SELECT * FROM words INDEXED BY idx_words_spell WHERE spell LIKE ? "
                           "ORDER BY spell ASC, rowid ASC LIMIT ?");
        return c.query(walkSql, sqlParams(pattern, limit));
    }
    std::optional<QList<uint>> cursor = variants.first();
    while (cursor && out.rows.size() < limit) {
        const SqlResult next = c.query(seekSql, sqlParams(fromUcs4(*cursor)));
        if (next.rows.isEmpty())
            break;
        const SqlValue& spellValue = next.rows[0][0];
        if (!std::holds_alternative<QString>(spellValue))
            break; // a spelling stored as another type: nothing typed lies beyond it in text order
        const QList<uint> spell = std::get<QString>(spellValue).toUcs4();
        if (!variants.begins(spell)) {
            cursor = variants.after(spell);
            continue;
        }
        const QList<uint> variant = spell.first(variants.size());
        const std::optional<QList<uint>> end = prefixEnd(variant);
        const qint64 wanted = limit - out.rows.size();
        const SqlResult rows =
            end ? c.query(rangeSql, sqlParams(fromUcs4(variant), fromUcs4(*end), pattern, wanted))
                : c.query(openRangeSql, sqlParams(fromUcs4(variant), pattern, wanted));
        if (out.columns.isEmpty())
            out.columns = rows.columns;
        out.rows += rows.rows;
        cursor = end;
    }
    return out;
}

} // namespace

LocalWordCache& LocalWordCache::instance() {
    static LocalWordCache* cache = new LocalWordCache(); // lives for the whole run
    return *cache;
}

QCoro::Task<QList<WordVo>> LocalWordCache::fuzzySearchWord(QString input) {
    if (input.trimmed().isEmpty())
        co_return QList<WordVo>();
    // Not escaped: "%" and "_" typed by the learner act as LIKE's wildcards (the patterns are bound
    // parameters, so they never reach the SQL text).
    const QString lowered = input.toLower();
    const bool english = Util::isEnglish(input);
    std::optional<QString> userId;
    if (Global::loggedInUser)
        userId = Global::loggedInUser->id;

    Found found;
    std::exception_ptr failure;
    try {
        int turnMark = co_await pagesReadFromTheFile();
        // Spelling prefix: stepped through the binary spelling index by case variants.
        const QString bySpell = QStringLiteral("\"spell\" ASC");
        const QString prefix = lowered + QLatin1Char('%');
        const QString start = literalHead(lowered);
        SqlResult prefixRows;
        const std::function<void(SqliteConnection&)> readPrefixed = [&](SqliteConnection& c) {
            prefixRows = selectPrefixed(c, start, prefix, maxPrefixWords);
        };
        co_await db().run(readPrefixed);
        for (const Word& w : mapRows<Word>(prefixRows))
            found.add(w);

        if (found.size() < maxWords) {
            turnMark = co_await nextTurnAfterManyReads(turnMark);
            Containing infix;
            infix.table = QStringLiteral("words");
            infix.walkIndex = QStringLiteral("idx_words_spell");
            infix.where = QStringLiteral("spell LIKE ? AND NOT spell LIKE ?");
            infix.params = sqlParams(QLatin1Char('%') + lowered + QLatin1Char('%'), prefix);
            infix.orderBy = QStringLiteral("spell ASC, rowid ASC");
            const QStringList pieces = literalPieces(lowered);
            const SqlResult infixRows = co_await selectContaining(infix, pieces, maxWords - found.size());
            for (const Word& w : mapRows<Word>(infixRows))
                found.add(w);
        }

        if (!english && found.size() < maxWords) {
            turnMark = co_await nextTurnAfterManyReads(turnMark);
            Containing byMeaning;
            byMeaning.table = QStringLiteral("meaning_items");
            byMeaning.walkIndex = QStringLiteral("idx_meaning_items_popularity");
            byMeaning.walkHoldsTheText = false;
            byMeaning.where = QStringLiteral("meaning LIKE ?");
            byMeaning.params = sqlParams(QLatin1Char('%') + input + QLatin1Char('%'));
            byMeaning.orderBy = QStringLiteral("popularity ASC, rowid ASC");
            const QStringList pieces = literalPieces(input);
            const SqlResult meaningRows =
                co_await selectContaining(byMeaning, pieces, maxWords - found.size());
            const QList<MeaningItem> meanings = mapRows<MeaningItem>(meaningRows);
            QStringList wordIds;
            for (const MeaningItem& m : meanings)
                if (!wordIds.contains(m.wordId))
                    wordIds << m.wordId;
            if (!wordIds.isEmpty()) {
                turnMark = co_await nextTurnAfterManyReads(turnMark);
                const QString idWhere = QStringLiteral("\"id\" IN (%1)").arg(placeholders(wordIds.size()));
                const SqlParams idParams = textParams(wordIds);
                const QList<Word> rows = co_await db().select<Word>(idWhere, idParams, bySpell);
                for (const Word& w : rows) {
                    if (found.size() >= maxWords)
                        break;
                    found.add(w);
                }
            }
        }
        if (!found.order.isEmpty())
            turnMark = co_await nextTurnAfterManyReads(turnMark);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString context = QStringLiteral("本地搜索单词");
        co_await ErrorHandler::handleDatabaseError(failure, context);
        co_return QList<WordVo>();
    }
    if (found.order.isEmpty())
        co_return QList<WordVo>();
    co_return co_await batchBuildWordVos(found.words, found.order, userId);
}

QCoro::Task<QList<WordVo>> LocalWordCache::batchBuildWordVos(QMap<QString, Word> words, QStringList order,
                                                             std::optional<QString> userId) {
    QHash<QString, QList<MeaningItem>> meaningsByWord;
    std::exception_ptr failure;
    try {
        int turnMark = co_await pagesReadFromTheFile();
        QStringList chosen;
        if (userId) {
            const QString where = QStringLiteral("\"user_id\" = ?");
            const SqlParams params = sqlParams(*userId);
            const QList<LearningDict> dicts = co_await db().select<LearningDict>(where, params);
            for (const LearningDict& d : dicts)
                chosen << d.dictId;
        }
        const QString byPopularity = QStringLiteral("\"popularity\" ASC");
        if (!chosen.isEmpty()) {
            const QString where = QStringLiteral("\"word_id\" IN (%1) AND \"dict_id\" IN (%2)")
                                      .arg(placeholders(order.size()), placeholders(chosen.size()));
            const SqlParams params = textParams(order) + textParams(chosen);
            const QList<MeaningItem> rows = co_await db().select<MeaningItem>(where, params, byPopularity);
            for (const MeaningItem& m : rows)
                meaningsByWord[m.wordId].push_back(m);
            turnMark = co_await nextTurnAfterManyReads(turnMark);
        }
        const QString generalWhere =
            QStringLiteral("\"word_id\" IN (%1) AND \"dict_id\" = '0'").arg(placeholders(order.size()));
        const SqlParams generalParams = textParams(order);
        const QList<MeaningItem> general =
            co_await db().select<MeaningItem>(generalWhere, generalParams, byPopularity);
        for (const MeaningItem& m : general) {
            QList<MeaningItem>& list = meaningsByWord[m.wordId];
            if (list.isEmpty())
                list.push_back(
                    m); // the general dictionary's first meaning only, and only without book meanings
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString context = QStringLiteral("批量构建WordVo");
        co_await ErrorHandler::handleDatabaseError(failure, context);
        co_return QList<WordVo>();
    }
    QList<WordVo> result;
    result.reserve(order.size());
    for (const QString& id : order)
        result.push_back(wordVo(words.value(id), meaningsByWord.value(id)));
    co_return result;
}
