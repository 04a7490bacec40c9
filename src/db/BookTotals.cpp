#include "db/BookTotals.h"

#include "db/SqliteConnection.h"

#include <limits>

namespace BookTotals {

namespace {

const QString entries = QStringLiteral("dict_words");

// Inside a trigger the tables are named without their schema: "dict_word_totals" is the main one.
QStringList triggerSql() {
    const QString add =
        QStringLiteral("INSERT INTO dict_word_totals (dict_id, total) VALUES (new.dict_id, 1) "
                       "ON CONFLICT (dict_id) DO UPDATE SET total = total + 1;");
    const QString remove =
        QStringLiteral("UPDATE dict_word_totals SET total = total - 1 WHERE dict_id = old.dict_id;");
    // Recursive triggers are on (SqliteConnection): a row that INSERT OR REPLACE replaces leaves
    // through the delete trigger, and the new one enters through the insert trigger.
    return {
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS dict_word_totals_insert AFTER INSERT ON "
                       "main.dict_words BEGIN %1 END")
            .arg(add),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS dict_word_totals_delete AFTER DELETE ON "
                       "main.dict_words BEGIN %1 END")
            .arg(remove),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS dict_word_totals_update AFTER UPDATE OF dict_id ON "
                       "main.dict_words WHEN old.dict_id IS NOT new.dict_id BEGIN %1 %2 END")
            .arg(remove, add),
    };
}

const QStringList dropTriggerSql = {
    QStringLiteral("DROP TRIGGER IF EXISTS temp.dict_word_totals_insert"),
    QStringLiteral("DROP TRIGGER IF EXISTS temp.dict_word_totals_delete"),
    QStringLiteral("DROP TRIGGER IF EXISTS temp.dict_word_totals_update"),
};

} // namespace

QString createSql() {
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"dict_word_totals\" (\"dict_id\" TEXT NOT NULL, "
                          "\"total\" INTEGER NOT NULL, PRIMARY KEY (\"dict_id\")) WITHOUT ROWID");
}

QStringList recountSql() {
    return {QStringLiteral("DELETE FROM \"dict_word_totals\""),
            QStringLiteral("INSERT INTO \"dict_word_totals\" (\"dict_id\", \"total\") SELECT \"dict_id\", "
                           "COUNT(*) FROM \"dict_words\" GROUP BY \"dict_id\"")};
}

void installTriggers(SqliteConnection& connection) {
    for (const QString& statement : triggerSql())
        connection.exec(statement);
}

QString totalOf() {
    return QStringLiteral(
        "(SELECT COALESCE((SELECT \"total\" FROM \"dict_word_totals\" WHERE \"dict_id\" = ?), "
        "0))");
}

BulkWrite::BulkWrite(SqliteConnection& connection, const QString& table)
    : m_connection(connection) {
    if (table != entries)
        return;
    m_lastRowid = m_connection.largestRowid(entries).value_or(std::numeric_limits<qint64>::min());
    for (const QString& statement : dropTriggerSql)
        m_connection.exec(statement);
    m_active = true;
}

void BulkWrite::countBooks() {
    // Near the largest possible rowid SQLite picks new ones at random: then every book is counted.
    if (m_lastRowid >= SqliteConnection::randomRowidsFrom) {
        for (const QString& statement : recountSql())
            m_connection.execute(statement);
        return;
    }
    // A row the batch replaced was of the same book as the row that replaced it (the book is part of
    // the key): counting the books of the new rows counts every book the batch changed.
    m_connection.execute(
        QStringLiteral("INSERT OR REPLACE INTO \"dict_word_totals\" (\"dict_id\", \"total\") "
                       "SELECT b.\"dict_id\", (SELECT COUNT(*) FROM \"dict_words\" e WHERE "
                       "e.\"dict_id\" = b.\"dict_id\") FROM (SELECT DISTINCT \"dict_id\" FROM "
                       "main.dict_words WHERE rowid > ?) b"),
        {SqlValue(m_lastRowid)});
}

void BulkWrite::finish() {
    if (!m_active)
        return;
    countBooks();
    installTriggers(m_connection);
    m_active = false;
}

BulkWrite::~BulkWrite() {
    if (!m_active)
        return;
    // A failed batch. Its own transaction is rolled back (the dropped triggers with it); inside a
    // transaction that goes on, the rows written before the failure stay, and are counted. The
    // triggers are put back either way, so that later writes keep the totals in step.
    try {
        countBooks();
    } catch (...) {
    }
    try {
        installTriggers(m_connection);
    } catch (...) {
    }
}

} // namespace BookTotals
