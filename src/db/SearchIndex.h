#pragma once

#include <QStringList>
#include <functional>

struct sqlite3;
class SqliteConnection;

// What the local dictionary search needs beyond the tables: a case-insensitive index for spelling
// prefixes, an index of meanings by popularity, and full-text indexes over the spellings
// ("words_fts") and the meanings ("meaning_items_fts") whose tokens are single characters, so that
// "%ment%" or "%苹果%" is found through an index instead of by reading every row. The full-text
// indexes follow their tables through triggers of each connection; the tables themselves and their
// synchronised shape are unchanged.
namespace SearchIndex {

// The name of the tokenizer: one token per character, ASCII letters folded to lower case (as LIKE
// compares them). Every connection registers it before its first statement.
inline constexpr const char* tokenizerName = "welko_chars";
void registerTokenizer(sqlite3* db);

// The table whose rows a full-text index follows, and the column it indexes; empty for others.
QString indexedColumn(const QString& table);

// The triggers that keep the full-text indexes in step with every write, row by row. They are TEMP
// triggers, made by each connection once the schema stands.
void installTriggers(SqliteConnection& connection);

// A batch insert into an indexed table. Per-row triggers that write a full-text index make a
// dictionary import several times slower, so the batch drops them: the entries of the rows it
// replaces are removed before it, and its rows are indexed after it, each in one statement, and the
// triggers come back. Runs inside the batch's transaction, so a failed batch leaves the index as it
// was.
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
    QString m_keys; // the batch's primary keys, a JSON array
    bool m_active = false;
};

// The statements that create the structures (idempotent), and those that fill the full-text indexes
// from rows written before they existed.
const QStringList& createSql();
QStringList rebuildSql();

// A phrase of the full-text query language that matches exactly the texts containing `text`.
QString phraseQuery(const QString& text);

} // namespace SearchIndex
