#include "db/PendingTexts.h"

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

bool overlaps(const Range& a, const Range& b) {
    return a.first < b.second && b.first < a.second;
}

// The texts of a table's rows (lo, hi] that were pending when read, in rowid order.
struct Chunk {
    Range rows;
    std::string text; // every row's text, ASCII folded, each followed by a NUL
    std::vector<qint64> rowids;
    std::vector<std::size_t> ends; // where each row's text ends in `text`
    // How often each byte value occurs in the texts. A piece with a byte they lack is in none of them
    // (a Chinese piece among spellings); otherwise the search runs to the piece's rarest byte from
    // one to the next (memchr), instead of matching the whole piece through megabytes.
    std::array<std::size_t, 256> byteCounts{};
};

// The texts of one table's pending rows as they were read, with the watch that tells whether any row
// of the table was written since.
struct Kept {
    // The connection they were read through: a process may have two files open (two installations
    // in a test) whose pending ranges look alike. A connection that ends breaks its watches, so a
    // later one at the same address is never taken for it.
    const SqliteConnection* connection = nullptr;
    std::shared_ptr<const ListWatch> watch;
    quint64 changes = 0;
    std::vector<Chunk> chunks; // in rowid order, apart

    bool fresh(const SqliteConnection& c) const {
        return connection == &c && watch && watch->intact() && watch->changes() == changes;
    }
    // The parts of the pending ranges that no chunk holds, in rowid order.
    std::vector<Range> unread(const std::vector<Range>& pending) const {
        std::vector<Range> out;
        for (Range part : pending) {
            for (const Chunk& chunk : chunks) {
                if (chunk.rows.second <= part.first || !overlaps(chunk.rows, part))
                    continue;
                if (chunk.rows.first > part.first)
                    out.emplace_back(part.first, std::min(chunk.rows.first, part.second));
                part.first = std::max(part.first, chunk.rows.second);
                if (part.first >= part.second)
                    break;
            }
            if (part.first < part.second)
                out.push_back(part);
        }
        return out;
    }
};

std::map<QString, Kept>& keptTexts() {
    static std::map<QString, Kept> kept; // by table; lives for the whole run
    return kept;
}

std::vector<Range> pendingRanges(SqliteConnection& c, const QString& table) {
    std::vector<Range> ranges;
    const SqlResult pending = c.query(QStringLiteral("SELECT lo, hi FROM main.%1 WHERE tbl = ? ORDER BY lo")
                                          .arg(QString::fromLatin1(SearchIndex::pendingTable)),
                                      sqlParams(table));
    for (const QList<SqlValue>& row : pending.rows)
        ranges.emplace_back(std::get<qint64>(row[0]), std::get<qint64>(row[1]));
    return ranges;
}

// The texts kept for `table`, none when nothing of it is pending: read again from the start when a
// row of the table was written since, and without those of rows no longer pending.
Kept* keptFor(SqliteConnection& c, const QString& table, const std::vector<Range>& pending) {
    std::map<QString, Kept>& all = keptTexts();
    if (pending.empty()) {
        all.erase(table); // nothing left to keep
        return nullptr;
    }
    Kept& kept = all[table];
    if (!kept.fresh(c)) {
        kept = Kept();
        kept.connection = &c;
        // Watched from before the first read: a write from here on makes the texts stale.
        kept.watch = c.watches().watch(table, {});
        kept.changes = kept.watch ? kept.watch->changes() : 0;
    }
    std::erase_if(kept.chunks, [&](const Chunk& chunk) {
        return std::none_of(pending.begin(), pending.end(),
                            [&](const Range& r) { return overlaps(chunk.rows, r); });
    });
    return &kept;
}

// Reads the texts of the rows of `part` in rowid order, at most `most` of them (all for 0) into a chunk
// of their own; the number read. The chunk holds the part up to the last row read, or all of it.
int readPart(SqliteConnection& c, const QString& table, Kept& kept, const Range& part, int most) {
    const QString column = SearchIndex::indexedColumn(table);
    // The text as LIKE reads a value of another type; a NULL is found by no pattern.
    sqlite3_stmt* stmt =
        c.prepare(QStringLiteral("SELECT rowid, CAST(%2 AS TEXT) FROM main.%1 WHERE rowid > ? "
                                 "AND rowid <= ? AND %2 IS NOT NULL ORDER BY rowid LIMIT ?")
                      .arg(table, column));
    const SqliteConnection::ResetOnExit reset{stmt};
    sqlite3_bind_int64(stmt, 1, part.first);
    sqlite3_bind_int64(stmt, 2, part.second);
    sqlite3_bind_int64(stmt, 3, most > 0 ? most : -1);
    Chunk chunk;
    chunk.rows = part;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            c.fail(rc);
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
        const std::size_t at = chunk.text.size();
        chunk.text.append(bytes ? bytes : "", size);
        foldAscii(chunk.text.data() + at, chunk.text.data() + chunk.text.size());
        for (std::size_t i = at; i < chunk.text.size(); ++i)
            ++chunk.byteCounts[static_cast<unsigned char>(chunk.text[i])];
        chunk.ends.push_back(chunk.text.size());
        chunk.text.push_back('\0');
        chunk.rowids.push_back(sqlite3_column_int64(stmt, 0));
    }
    const int read = static_cast<int>(chunk.rowids.size());
    if (most > 0 && read >= most)
        chunk.rows.second = chunk.rowids.back();
    const auto place = std::upper_bound(kept.chunks.begin(), kept.chunks.end(), chunk.rows.first,
                                        [](qint64 lo, const Chunk& c) { return lo < c.rows.first; });
    kept.chunks.insert(place, std::move(chunk));
    return read;
}

bool pendingNow(const std::vector<Range>& ranges, qint64 rowid) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& r) { return rowid > r.first && rowid <= r.second; });
}

// The rows of one chunk that hold every needle (the longest first), handed to `take` in rowid order
// until it says no more; false then.
template <typename Take>
bool searchChunk(const Chunk& chunk, const std::vector<std::string>& needles,
                 const std::vector<Range>& pending, Take take) {
    for (const std::string& needle : needles)
        for (const char byte : needle)
            if (chunk.byteCounts[static_cast<unsigned char>(byte)] == 0)
                return true;
    const std::string_view text(chunk.text);
    const auto contains = [&](std::size_t row, std::string_view needle) {
        const std::size_t begin = row == 0 ? 0 : chunk.ends[row - 1] + 1;
        return text.substr(begin, chunk.ends[row] - begin).find(needle) != std::string_view::npos;
    };
    const auto accept = [&](std::size_t row) {
        for (std::size_t i = 1; i < needles.size(); ++i)
            if (!contains(row, needles[i]))
                return false;
        return pendingNow(pending, chunk.rowids[row]);
    };
    if (needles.empty()) { // every pending row
        for (std::size_t row = 0; row < chunk.rowids.size(); ++row)
            if (pendingNow(pending, chunk.rowids[row]) && !take(chunk.rowids[row]))
                return false;
        return true;
    }
    const std::string& first = needles.front();
    std::size_t rare = 0;
    for (std::size_t i = 1; i < first.size(); ++i)
        if (chunk.byteCounts[static_cast<unsigned char>(first[i])] <
            chunk.byteCounts[static_cast<unsigned char>(first[rare])])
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
            std::upper_bound(chunk.ends.begin(), chunk.ends.end(), at) - chunk.ends.begin());
        if (row >= chunk.ends.size())
            break;
        const std::size_t begin = row == 0 ? 0 : chunk.ends[row - 1] + 1;
        if (at < begin || at + first.size() > chunk.ends[row]) { // across the end of a text
            from = at + 1;
            continue;
        }
        if (accept(row) && !take(chunk.rowids[row]))
            return false;
        from = chunk.ends[row] + 1;
    }
    return true;
}

} // namespace

namespace PendingTexts {

Matches containing(SqliteConnection& c, const QString& table, const QStringList& pieces, qsizetype most) {
    Matches out;
    const std::vector<Range> pending = pendingRanges(c, table);
    Kept* kept = keptFor(c, table, pending);
    if (!kept)
        return out;
    // Whatever the slices between turns have not read yet (a write since made the texts stale).
    for (const Range& part : kept->unread(pending))
        readPart(c, table, *kept, part, 0);

    std::vector<std::string> needles;
    for (const QString& piece : pieces) {
        QByteArray utf8 = piece.toUtf8();
        foldAscii(utf8.data(), utf8.data() + utf8.size());
        if (!utf8.isEmpty())
            needles.emplace_back(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    // The longest piece is looked for through the whole buffer (the fewest hits); the others only in
    // the texts that hold it.
    std::sort(needles.begin(), needles.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const auto take = [&](qint64 rowid) {
        if (static_cast<qsizetype>(out.rowids.size()) >= most) {
            out.many = true;
            return false;
        }
        out.rowids.push_back(rowid);
        return true;
    };
    for (const Chunk& chunk : kept->chunks)
        if (!searchChunk(chunk, needles, pending, take))
            break;
    return out;
}

QString tableWithTextsUnread(SqliteConnection& c) {
    QStringList tables;
    for (const SearchIndex::Fill& fill : SearchIndex::fills())
        tables << fill.table;
    std::stable_partition(tables.begin(), tables.end(),
                          [](const QString& t) { return t == QLatin1String("words"); });
    for (const QString& table : tables) {
        const std::vector<Range> pending = pendingRanges(c, table);
        const Kept* kept = keptFor(c, table, pending);
        if (kept && !kept->unread(pending).empty())
            return table;
    }
    return {};
}

Read readSome(SqliteConnection& c, const QString& table, int rows) {
    Read out;
    const std::vector<Range> pending = pendingRanges(c, table);
    Kept* kept = keptFor(c, table, pending);
    if (!kept)
        return out;
    for (const Range& part : kept->unread(pending)) {
        if (out.rows >= rows)
            break;
        out.rows += readPart(c, table, *kept, part, rows - out.rows);
    }
    out.more = !kept->unread(pending).empty();
    return out;
}

} // namespace PendingTexts
