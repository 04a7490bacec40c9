#pragma once

#include <QStringList>
#include <functional>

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

// The table whose rows a full-text index follows, and the column it indexes; empty for others.
QString indexedColumn(const QString& table);

// The triggers that keep the full-text indexes in step with every write, row by row. They are TEMP
// triggers, made by each connection once the schema stands.
void installTriggers(SqliteConnection& connection);

// A batch insert into an indexed table. Per-row triggers that write a full-text index make a
// dictionary import several times slower, so the batch drops them: the entries of the rows it
// replaces are removed before it (nothing to do when the table was empty), and its rows are indexed
// after it, each in one statement, and the triggers come back. A new row's rowid is always above every
// rowid the table held before its insert (SQLite takes the largest one plus one, even for a row that
// replaces another), so the batch's rows are those above the largest rowid seen before it: they are
// read by that range instead of by their keys. Runs inside the batch's transaction, so a failed batch
// leaves the index as it was.
class BulkWrite {
public:
    // keyOf(i): the primary key ("id") of the i-th row of the batch.
    BulkWrite(SqliteConnection& connection, const QString& table, int count,
              const std::function<QString(int)>& keyOf);
    ~BulkWrite();
    BulkWrite(const BulkWrite&) = delete;
    BulkWrite& operator=(const BulkWrite&) = delete;
    // Indexes the batch's rows and restores the triggers; call after the last row was written.
    void finish();

private:
    SqliteConnection& m_connection;
    QString m_table;
    QString m_column;
    QString m_keys;         // the batch's primary keys, a JSON array, when its rows are found by them
    qint64 m_lastRowid = 0; // the largest rowid before the batch (the least number: an empty table)
    bool m_active = false;
};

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
