#include "search/PendingTexts.h"

#include "db/ListWatch.h"
#include "db/SearchIndex.h"
#include "db/SqliteConnection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

using Range = std::pair<qint64, qint64>; // rowids (lo, hi]

void foldAscii(char* begin, char* end) {
    for (char* p = begin; p != end; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + ('a' - 'A'));
}

// The texts of one table's pending rows as they were read, with the watch that tells whether any row
// of the table was written since.
struct Kept {
    // The connection they were read through: a process may have two files open (two installations
    // in a test) whose pending ranges look alike. A connection that ends breaks its watches, so a
    // later one at the same address is never taken for it.
    const SqliteConnection* connection = nullptr;
    std::shared_ptr<const ListWatch> watch;
    quint64 changes = 0;
    std::vector<Range> ranges; // the ranges read
    std::string text;          // every row's text, ASCII folded, each followed by a NUL
    std::vector<qint64> rowids;
    std::vector<std::size_t> ends; // where each row's text ends in `text`
    // How often each byte value occurs in the texts. A piece with a byte they lack is in none of them
    // (a Chinese piece among spellings); otherwise the search runs to the piece's rarest byte from
    // one to the next (memchr), instead of matching the whole piece through megabytes.
    std::array<std::size_t, 256> byteCounts{};

    bool covers(const std::vector<Range>& current) const {
        return std::all_of(current.begin(), current.end(), [&](const Range& r) {
            return std::any_of(ranges.begin(), ranges.end(),
                               [&](const Range& k) { return k.first <= r.first && r.second <= k.second; });
        });
    }
    bool fresh(const SqliteConnection& c, const std::vector<Range>& current) const {
        return connection == &c && watch && watch->intact() && watch->changes() == changes && covers(current);
    }
};

std::map<QString, Kept>& keptTexts() {
    static std::map<QString, Kept> kept; // by table; lives for the whole run
    return kept;
}

Kept read(SqliteConnection& c, const QString& table, const std::vector<Range>& ranges) {
    Kept kept;
    kept.connection = &c;
    // Watched from before the read: a write from here on makes the texts stale.
    kept.watch = c.watches().watch(table, {});
    kept.changes = kept.watch ? kept.watch->changes() : 0;
    kept.ranges = ranges;
    std::sort(kept.ranges.begin(), kept.ranges.end());
    const QString column = SearchIndex::indexedColumn(table);
    // The text as LIKE reads a value of another type; a NULL is found by no pattern.
    sqlite3_stmt* stmt =
        c.prepare(QStringLiteral("SELECT rowid, CAST(%2 AS TEXT) FROM main.%1 WHERE rowid > ? "
                                 "AND rowid <= ? AND %2 IS NOT NULL ORDER BY rowid")
                      .arg(table, column));
    for (const Range& range : kept.ranges) {
        const SqliteConnection::ResetOnExit reset{stmt};
        sqlite3_bind_int64(stmt, 1, range.first);
        sqlite3_bind_int64(stmt, 2, range.second);
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                c.fail(rc);
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
            const std::size_t at = kept.text.size();
            kept.text.append(bytes ? bytes : "", size);
            foldAscii(kept.text.data() + at, kept.text.data() + kept.text.size());
            for (std::size_t i = at; i < kept.text.size(); ++i)
                ++kept.byteCounts[static_cast<unsigned char>(kept.text[i])];
            kept.ends.push_back(kept.text.size());
            kept.text.push_back('\0');
            kept.rowids.push_back(sqlite3_column_int64(stmt, 0));
        }
    }
    return kept;
}

bool pendingNow(const std::vector<Range>& ranges, qint64 rowid) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& r) { return rowid > r.first && rowid <= r.second; });
}

} // namespace

namespace PendingTexts {

Matches containing(SqliteConnection& c, const QString& table, const QStringList& pieces, qsizetype most) {
    Matches out;
    std::vector<Range> ranges;
    {
        const SqlResult pending = c.query(QStringLiteral("SELECT lo, hi FROM main.%1 WHERE tbl = ?")
                                              .arg(QString::fromLatin1(SearchIndex::pendingTable)),
                                          sqlParams(table));
        for (const QList<SqlValue>& row : pending.rows)
            ranges.emplace_back(std::get<qint64>(row[0]), std::get<qint64>(row[1]));
    }
    std::map<QString, Kept>& all = keptTexts();
    if (ranges.empty()) {
        all.erase(table); // nothing left to keep
        return out;
    }
    Kept& kept = all[table];
    if (!kept.fresh(c, ranges))
        kept = read(c, table, ranges); // a failed read leaves the stale texts, read again next time

    std::vector<std::string> needles;
    for (const QString& piece : pieces) {
        QByteArray utf8 = piece.toUtf8();
        foldAscii(utf8.data(), utf8.data() + utf8.size());
        if (!utf8.isEmpty())
            needles.emplace_back(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    for (const std::string& needle : needles)
        for (const char byte : needle)
            if (kept.byteCounts[static_cast<unsigned char>(byte)] == 0)
                return out;
    // The longest piece is looked for through the whole buffer (the fewest hits); the others only in
    // the texts that hold it.
    std::sort(needles.begin(), needles.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const std::string_view text(kept.text);
    const auto contains = [&](std::size_t row, std::string_view needle) {
        const std::size_t begin = row == 0 ? 0 : kept.ends[row - 1] + 1;
        return text.substr(begin, kept.ends[row] - begin).find(needle) != std::string_view::npos;
    };
    const auto accept = [&](std::size_t row) {
        for (std::size_t i = 1; i < needles.size(); ++i)
            if (!contains(row, needles[i]))
                return false;
        return pendingNow(ranges, kept.rowids[row]);
    };
    const auto take = [&](std::size_t row) {
        if (static_cast<qsizetype>(out.rowids.size()) >= most) {
            out.many = true;
            return false;
        }
        out.rowids.push_back(kept.rowids[row]);
        return true;
    };
    if (needles.empty()) { // every pending row
        for (std::size_t row = 0; row < kept.rowids.size(); ++row)
            if (pendingNow(ranges, kept.rowids[row]) && !take(row))
                break;
        return out;
    }
    const std::string& first = needles.front();
    std::size_t rare = 0;
    for (std::size_t i = 1; i < first.size(); ++i)
        if (kept.byteCounts[static_cast<unsigned char>(first[i])] <
            kept.byteCounts[static_cast<unsigned char>(first[rare])])
            rare = i;
    // The next place at or after `from` where the first piece begins; npos when there is none.
    const auto next = [&](std::size_t from) {
        while (from + first.size() <= text.size()) {
            const void* byte = std::memchr(text.data() + from + rare, first[rare], text.size() - from - rare);
            if (!byte)
                break;
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char*>(byte) - text.data()) - rare;
            if (at + first.size() <= text.size() &&
                std::memcmp(text.data() + at, first.data(), first.size()) == 0)
                return at;
            from = at + 1;
        }
        return std::string_view::npos;
    };
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t at = next(from);
        if (at == std::string_view::npos)
            break;
        const std::size_t row = static_cast<std::size_t>(
            std::upper_bound(kept.ends.begin(), kept.ends.end(), at) - kept.ends.begin());
        if (row >= kept.ends.size())
            break;
        const std::size_t begin = row == 0 ? 0 : kept.ends[row - 1] + 1;
        if (at < begin || at + first.size() > kept.ends[row]) { // across the end of a text
            from = at + 1;
            continue;
        }
        if (accept(row) && !take(row))
            break;
        from = kept.ends[row] + 1;
    }
    return out;
}

} // namespace PendingTexts
