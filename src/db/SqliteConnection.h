#pragma once

#include <optional>

#include "db/ListWatch.h"
#include "db/Sql.h"

#include <QHash>
#include <QStringEncoder>
#include <algorithm>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <sqlite3.h>

// The one sqlite3 connection with its prepared-statement cache. Used only through DbScope::run, that is
// behind the gate or inside the open transaction.
class SqliteConnection {
public:
    // Opens (creating) the file; throws SqliteError on failure.
    explicit SqliteConnection(const QString& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* handle() const { return m_db; }

    // A cached prepared statement, reset and with its bindings cleared. The cache keeps the most
    // recently used statements only; the statement returned stays valid until the next prepare.
    sqlite3_stmt* prepare(const QString& sql);
    // Resets a prepared statement and clears its bindings when the scope ends, failed or not, so that
    // no text bound in place outlives the step and the cached statement is ready for its next use.
    struct ResetOnExit {
        sqlite3_stmt* stmt;
        ~ResetOnExit() { reset(stmt); }
        static void reset(sqlite3_stmt* stmt);
    };
    static constexpr int statementCacheCapacity = 128;
    int cachedStatementCount() const { return int(m_recent.size()); }
    SqlResult query(const QString& sql, const SqlParams& params);
    // A read that one of our own functions may stop on purpose (it fails the statement and says so
    // through `stopped`): none then, and nothing else is disturbed (a read takes nothing back). Any
    // other failure is thrown as query's is.
    std::optional<SqlResult> queryUnlessStopped(const QString& sql, const SqlParams& params,
                                                const std::function<bool()>& stopped);
    // Runs one statement to its end; the number of rows it changed.
    qint64 execute(const QString& sql, const SqlParams& params = {});
    // Runs SQL text without parameters (BEGIN, COMMIT, PRAGMA ...).
    void exec(const QString& sql);
    void bind(sqlite3_stmt* stmt, int index, const SqlValue& value);
    // Steps a statement that returns no rows; throws SqliteError on failure.
    void stepDone(sqlite3_stmt* stmt);
    [[noreturn]] void fail(int rc) const;
    // The largest rowid of a table of the main file; none when the table is empty. A batch's new rows
    // are the rowids above the largest before it (SQLite takes the largest plus one, even for a row
    // that replaces another), up to randomRowidsFrom, where it picks them at random.
    std::optional<qint64> largestRowid(const QString& table);
    static constexpr qint64 randomRowidsFrom = qint64(1) << 62;
    // The word lists' watches over this connection's writes.
    ListWatchHub& watches() { return *m_watches; }
    // How long a statement waits for a lock another connection holds (a second copy of the program, a
    // tool on the file) before it fails as "database is locked". The one thread waits meanwhile, so
    // the wait is short; transactions take the write lock when they begin, where the wait applies.
    static constexpr int busyTimeoutMs = 3000;
    // Looks whether another connection has committed to the file since the last look (the first look
    // only takes note). Such writes never passed this connection's hooks: the watches are broken
    // then, so that lists take their totals and places anew. True when another connection wrote.
    bool noticeOtherWriters();
    // Pages this connection's commits put into the write-ahead log that no checkpoint has copied into
    // the file yet (another connection's commits are not counted). SQLite's own automatic checkpoint
    // at `autoCheckpointPages` stays as it was.
    int uncheckpointedPages() const { return std::max(0, m_walPages - m_checkpointedPages); }
    static constexpr int autoCheckpointPages = 1000; // SQLite's default
    // Copies what the log holds into the file without waiting for any other connection
    // (SQLITE_CHECKPOINT_PASSIVE); what a reader still needs stays in the log for a later one.
    void checkpoint();

private:
    static int walCommitted(void* self, sqlite3* db, const char* schema, int pages);
    void tookCheckpoint(int logPages, int copiedPages);
    using Cached = std::pair<QString, sqlite3_stmt*>;
    sqlite3* m_db = nullptr;
    std::unique_ptr<ListWatchHub> m_watches;
    std::optional<qint64> m_dataVersion; // PRAGMA data_version at the last look
    int m_walPages = 0;                  // pages in the log after the last commit
    int m_checkpointedPages = 0;         // of them, those the last checkpoint copied
    std::list<Cached> m_recent;          // most recently used first
    QHash<QString, std::list<Cached>::iterator> m_cache;
};

// Binding of single field values, shared by the row codec's batch path.
namespace sqlbind {
// The batch path binds a row, steps it and binds the next. Its texts are encoded into a buffer kept
// for each parameter number, which SQLite reads in place instead of copying every value: a text so
// bound stays valid until the same parameter number is bound through here again. So one statement's
// row is stepped before another statement is bound this way, and a batch clears its bindings when
// it ends (DbScope::runBatch does both).
char* textBuffer(int parameter, qsizetype bytes);
inline void text(sqlite3_stmt* stmt, int i, const QString& v) {
    char* buffer = textBuffer(i, v.size() * 3);
    const char* end = nullptr;
    if (std::none_of(v.cbegin(), v.cend(), [](QChar c) { return c.isSurrogate(); })) {
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        end = encoder.appendToBuffer(buffer, v);
    } else {
        // Surrogates, paired or not, as QString::toUtf8 writes them (a lone one becomes "?").
        const QByteArray utf8 = v.toUtf8();
        std::memcpy(buffer, utf8.constData(), static_cast<std::size_t>(utf8.size()));
        end = buffer + utf8.size();
    }
    sqlite3_bind_text(stmt, i, buffer, static_cast<int>(end - buffer), SQLITE_STATIC);
}
} // namespace sqlbind
