#pragma once

#include <QString>
#include <QStringList>

class SqliteConnection;

// The number of entries of every book ("dict_words" rows by "dict_id"), kept in the file beside the
// table: a book's list opens without counting its rows (a plain count walks every entry, 4 ms at
// 100,000 words). The figures follow every write of the connection in the same transaction, through
// TEMP triggers of each connection (a rollback takes them back with the rows); a batch insert drops
// the triggers and counts the books it touched once after it (BulkWrite), so a dictionary import pays
// no trigger per row. A file another program wrote to without the triggers comes back with an older
// schema version (a program resets a newer file's version to its own), and its upgrade counts anew.
namespace BookTotals {

// The table and its name. A book without entries may have no row (its total is 0).
inline constexpr const char* table = "dict_word_totals";
QString createSql();
// Counts every book anew (after the table was made, or when writes may have escaped the triggers).
QStringList recountSql();
// The triggers that keep the totals in step, made by each connection once the schema stands.
void installTriggers(SqliteConnection& connection);
// A scalar subquery giving the total of the book bound to its one parameter.
QString totalOf();

// A batch insert into "dict_words" (nothing for other tables): the triggers are dropped for the
// batch, and the books of the batch's rows (those above the largest rowid before it, as for the
// full-text indexes) are counted once when it is finished, or when it fails (inside a transaction
// that goes on, the rows before the failure stay). The triggers are put back either way.
class BulkWrite {
public:
    BulkWrite(SqliteConnection& connection, const QString& table);
    ~BulkWrite();
    BulkWrite(const BulkWrite&) = delete;
    BulkWrite& operator=(const BulkWrite&) = delete;
    void finish();

private:
    void countBooks();
    SqliteConnection& m_connection;
    qint64 m_lastRowid = 0;
    bool m_active = false;
};

} // namespace BookTotals
