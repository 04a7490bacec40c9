#pragma once

#include <QStringList>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

struct sqlite3;
class SqliteConnection;

// What the local dictionary search needs beyond the tables: a case-insensitive index for spelling
// prefixes, an index of meanings by popularity, and full-text indexes over the spellings
// ("words_fts", single characters and three-character pieces) and the meanings ("meaning_items_fts",
// single characters), so that "%ment%" or "%苹果%" is found through an index instead of by reading
// every row. The full-text
// indexes follow their tables through triggers of each connection; the tables themselves and their
// synchronised shape are unchanged.
namespace SearchIndex {

// The name of the tokenizer: one token per character, ASCII letters folded to lower case (as LIKE
// compares them). Every connection registers it before its first statement.
inline constexpr const char* tokenizerName = "welko_chars";
// The spellings' tokenizer: the characters as above, and with each the three characters that begin
// there, so that a phrase of three or more characters is found by those pieces.
inline constexpr const char* gramTokenizerName = "welko_grams";
void registerTokenizer(sqlite3* db);

// Rows a search has narrowed down already (full-text candidates and pending rows). A walk of an
// ordered index reads a row of the table for every entry it passes; "welko_candidate(rowid)" is
// answered from the index entry alone, so that a walk filtered by it reads only the rows it keeps.
// The set holds while its Candidates lives, for statements run meanwhile on this thread; outside
// one the function fails. Every connection registers it (registerFunctions).
//
// A walk is worth it while it meets its rows soon; `mostAsked` bounds the entries it may pass: past
// them the function fails the statement, and stopped() tells that this was the reason.
inline constexpr const char* candidateFunction = "welko_candidate";
void registerFunctions(sqlite3* db);
class Candidates {
public:
    explicit Candidates(std::vector<qint64> rowids, qint64 mostAsked = std::numeric_limits<qint64>::max());
    ~Candidates();
    Candidates(const Candidates&) = delete;
    Candidates& operator=(const Candidates&) = delete;
    bool contains(qint64 rowid) const;
    // Counts the question; none once more than `mostAsked` were asked.
    std::optional<bool> ask(qint64 rowid) const;
    bool stopped() const { return m_asked > m_mostAsked; }
    qint64 asked() const { return m_asked; }

private:
    std::vector<qint64> m_rowids; // sorted
    const Candidates* m_outer;
    qint64 m_mostAsked;
    mutable qint64 m_asked = 0;
};

// The table whose rows a full-text index follows, and the column it indexes; empty for others.
QString indexedColumn(const QString& table);

// The triggers that keep the full-text indexes in step with every write, row by row. They are TEMP
// triggers, made by each connection once the schema stands.
void installTriggers(SqliteConnection& connection);

// The rows that a batch wrote and the full-text index does not hold yet, as ranges of rowids
// (lo, hi] of a table. The filler indexes them a slice at a time after the batch (fillSome); until
// then the index leaves them alone (the triggers write nothing for them) and a search reads them
// directly, so that it finds the same rows whether they are indexed or not. Part of the file: a
// range left when the program stopped is indexed at the next start.
inline constexpr const char* pendingTable = "fts_pending";

// A batch insert into an indexed table. Per-row triggers that write a full-text index make a
// dictionary import several times slower, so the batch drops them: the entries of the rows it
// replaces are removed before it (nothing to do when the table was empty), its rows are left to the
// filler as one pending range, and the triggers come back. A new row's rowid is always above every
// rowid the table held before its insert (SQLite takes the largest one plus one, even for a row that
// replaces another), so the batch's rows are those above the largest rowid seen before it. Runs
// inside the batch's transaction, so a failed batch leaves the index and the pending ranges as they
// were.
class BulkWrite {
public:
    // keyOf(i): the primary key ("id") of the i-th row of the batch.
    BulkWrite(SqliteConnection& connection, const QString& table, int count,
              const std::function<QString(int)>& keyOf);
    ~BulkWrite();
    BulkWrite(const BulkWrite&) = delete;
    BulkWrite& operator=(const BulkWrite&) = delete;
    // Leaves the batch's rows to the filler and restores the triggers; call after the last row was
    // written.
    void finish();

private:
    SqliteConnection& m_connection;
    QString m_table;
    QString m_column;
    // The rowids of the stored rows that held one of the batch's keys before it, a JSON array.
    QString storedRowsWithKeys(int count, const std::function<QString(int)>& keyOf);

    QString m_keys;         // the batch's primary keys, a JSON array, when its rows are found by them
    QString m_stored;       // storedRowsWithKeys, when the table held rows before the batch
    qint64 m_lastRowid = 0; // the largest rowid before the batch (the least number: an empty table)
    bool m_active = false;
};

// Indexes the next slice of at most `rows` pending rows, in the caller's transaction; false when
// nothing is left to do. `taken`, when given, is set to the number of rows indexed.
//
// A full-text index grows by one small segment per transaction, and left to itself merges them in
// blocks of 64 pages times its depth, inside whichever write crosses the mark: tens of milliseconds
// in one turn of the event loop. While it fills, an index merges only when told (mergeSome); once
// nothing is pending, the slices merge what is left over, and the index then merges on its own
// again. The setting is part of the file, so a fill that a stop cut short still ends with it
// restored.
bool fillSome(SqliteConnection& connection, int rows, int* taken = nullptr);
// The same, with the slice's size chosen by the table its rows come from; `table`, when given, is set
// to that table (empty when no row was taken in).
bool fillSome(SqliteConnection& connection, const std::function<int(const QString& table)>& rowsOf,
              int* taken, QString* table);
// `mergePages` of the merging due in an index that the filler took rows into, in the caller's
// transaction; false when none of them had any due.
bool mergeSome(SqliteConnection& connection);
inline constexpr int mergePages = 16;

// The statements that create the structures (idempotent) and those that drop the full-text indexes
// (to make them anew in a newer shape).
const QStringList& createSql();
QStringList dropSql();
// A full-text index and what it is filled from, for rows written before it existed: its table and
// the table's indexed column.
struct Fill {
    QString index;
    QString table;
    QString column;
};
QList<Fill> fills();

// A phrase of the full-text query language that matches exactly the texts containing `text`.
QString phraseQuery(const QString& text);

} // namespace SearchIndex
