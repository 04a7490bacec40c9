#include "db/SqliteConnection.h"

#include "db/SearchIndex.h"

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void tightenToOwner(const QString& path) {
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile existing(path);
    if (existing.exists() &&
        (existing.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)))
        existing.setPermissions(ownerOnly);
}

#ifdef Q_OS_UNIX
// The file SQLite opens for a path: it follows every link on the way (a chain, a relative one, a folder
// that is a link) and keeps the log and its index beside the file it reaches, creating that file when a
// link leads nowhere yet. The path as given where it cannot be followed.
QByteArray fileSqliteUses(const QByteArray& path) {
    QByteArray current = path;
    for (int hop = 0; hop < 64; ++hop) {
        if (char* real = ::realpath(current.constData(), nullptr)) {
            const QByteArray resolved(real);
            std::free(real);
            return resolved;
        }
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0) {
            // Not there (yet): its folder followed, its name kept.
            const int slash = current.lastIndexOf('/');
            const QByteArray folder = slash < 0    ? QByteArray(".")
                                      : slash == 0 ? QByteArray("/")
                                                   : current.left(slash);
            char* real = ::realpath(folder.constData(), nullptr);
            if (!real)
                return path;
            const QByteArray resolved(real);
            std::free(real);
            return (resolved.endsWith('/') ? resolved : resolved + '/') + current.mid(slash + 1);
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        QByteArray target(int(st.st_size > 0 ? st.st_size : 4096) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(current.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return path;
        target.truncate(int(length));
        if (target.startsWith('/')) {
            current = target;
        } else {
            const int slash = current.lastIndexOf('/');
            current = (slash < 0 ? QByteArray() : current.left(slash + 1)) + target;
        }
    }
    return path;
}
#endif

// The file holds the learner's password and study data: only its owner may read it, like the cookie
// file. SQLite would create it 0644 (its journal files take the main file's mode), so an absent file
// is created empty and owner-only first, and one left readable by an older version is tightened,
// together with the write-ahead log and its index, which hold the latest writes (a password among
// them) and which SQLite keeps when they are there already.
void keepOwnerOnly(const QString& path, const QByteArray& file) {
    if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:")))
        return;
#ifdef Q_OS_UNIX
    // Where the path is a link, the file and its journal files are the ones beside where it leads.
    const QByteArray used = fileSqliteUses(file);
    const int fd = ::open(used.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const QString real = QString::fromUtf8(used);
#else
    Q_UNUSED(file);
    const QString& real = path;
#endif
    for (const QString& each : {real, real + QStringLiteral("-wal"), real + QStringLiteral("-shm")})
        tightenToOwner(each);
}

} // namespace

SqliteConnection::SqliteConnection(const QString& path) {
    const QByteArray file = path.toUtf8();
    keepOwnerOnly(path, file);
    // The connection is used by the one thread of the program only: without its own mutex, every
    // bind and step of a large batch is spared a lock and an unlock.
    const int rc = sqlite3_open_v2(file.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteError(rc, QStringLiteral("无法打开数据库文件 %1: %2").arg(path, message));
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    m_watches = std::make_unique<ListWatchHub>(m_db);
    // In place of SQLite's own hook, which only checkpoints (sqlite3_wal_autocheckpoint).
    sqlite3_wal_hook(m_db, &SqliteConnection::walCommitted, this);
    try {
        // The meanings' full-text index is kept by triggers that need the tokenizer on every connection;
        // recursive triggers make a row replaced by INSERT OR REPLACE leave the index as well.
        SearchIndex::registerTokenizer(m_db);
        SearchIndex::registerFunctions(m_db);
        exec(QStringLiteral("PRAGMA recursive_triggers = ON;"));
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

SqliteConnection::~SqliteConnection() {
    m_watches.reset();
    for (const Cached& cached : m_recent)
        sqlite3_finalize(cached.second);
    sqlite3_close(m_db);
}

int SqliteConnection::walCommitted(void* self, sqlite3* db, const char* schema, int pages) {
    auto* connection = static_cast<SqliteConnection*>(self);
    if (std::strcmp(schema, "main") != 0)
        return SQLITE_OK;
    connection->m_walPages = pages;
    if (pages >= autoCheckpointPages) { // what SQLite's own hook does
        int log = 0;
        int copied = 0;
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        connection->tookCheckpoint(log, copied);
    }
    return SQLITE_OK;
}

void SqliteConnection::checkpoint() {
    int log = 0;
    int copied = 0;
    if (sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK)
        tookCheckpoint(log, copied);
}

void SqliteConnection::tookCheckpoint(int logPages, int copiedPages) {
    if (logPages < 0 || copiedPages < 0) // not in write-ahead-log mode
        return;
    if (copiedPages >= logPages) {
        // All copied: the next commit starts the log over, and its pages are counted from there.
        m_walPages = 0;
        m_checkpointedPages = 0;
    } else {
        m_walPages = logPages;
        m_checkpointedPages = copiedPages;
    }
}

bool SqliteConnection::noticeOtherWriters() {
    std::optional<qint64> version;
    sqlite3_stmt* stmt = nullptr;
    try {
        stmt = prepare(QStringLiteral("PRAGMA data_version"));
    } catch (const SqliteError&) {
        stmt = nullptr;
    }
    if (stmt) {
        if (sqlite3_step(stmt) == SQLITE_ROW)
            version = sqlite3_column_int64(stmt, 0);
        sqlite3_reset(stmt);
    }
    if (!version) {
        // Nothing can be told: what the watches count may be off.
        m_watches->breakAll();
        m_dataVersion.reset();
        return true;
    }
    const bool changed = m_dataVersion && *m_dataVersion != *version;
    m_dataVersion = version;
    if (changed)
        m_watches->breakAll();
    return changed;
}

void SqliteConnection::fail(int rc) const {
    // A statement that failed half-way took back what it had written: the watches saw it written.
    m_watches->breakAll();
    throw SqliteError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

sqlite3_stmt* SqliteConnection::prepare(const QString& sql) {
    const auto it = m_cache.constFind(sql);
    if (it != m_cache.constEnd()) {
        m_recent.splice(m_recent.begin(), m_recent, it.value());
        sqlite3_stmt* stmt = it.value()->second;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return stmt;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), static_cast<int>(utf8.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
    // Statements built from caller text (lists of ids of any length) would otherwise pile up for the
    // life of the connection.
    if (int(m_recent.size()) >= statementCacheCapacity) {
        sqlite3_finalize(m_recent.back().second);
        m_cache.remove(m_recent.back().first);
        m_recent.pop_back();
    }
    m_recent.emplace_front(sql, stmt);
    m_cache.insert(sql, m_recent.begin());
    return stmt;
}

void SqliteConnection::bind(sqlite3_stmt* stmt, int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<qint64>(&value))
        rc = sqlite3_bind_int64(stmt, index, *i);
    else if (const auto* d = std::get_if<double>(&value))
        rc = sqlite3_bind_double(stmt, index, *d);
    else if (const auto* s = std::get_if<QString>(&value)) {
        const QByteArray utf8 = s->toUtf8();
        rc =
            sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    } else
        rc = sqlite3_bind_null(stmt, index);
    if (rc != SQLITE_OK)
        fail(rc);
}

void SqliteConnection::ResetOnExit::reset(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

SqlResult SqliteConnection::query(const QString& sql, const SqlParams& params) {
    std::optional<SqlResult> result = queryUnlessStopped(sql, params, {});
    return std::move(*result);
}

std::optional<SqlResult> SqliteConnection::queryUnlessStopped(const QString& sql, const SqlParams& params,
                                                              const std::function<bool()>& stopped) {
    sqlite3_stmt* stmt = prepare(sql);
    ResetOnExit reset{stmt};
    for (int i = 0; i < params.size(); ++i)
        bind(stmt, i + 1, params[i]);
    SqlResult result;
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c)
        result.columns << QString::fromUtf8(sqlite3_column_name(stmt, c));
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW && stopped && stopped())
            return std::nullopt;
        if (rc != SQLITE_ROW)
            fail(rc);
        QList<SqlValue> row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                row.push_back(static_cast<qint64>(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                row.push_back(sqlite3_column_double(stmt, c));
                break;
            case SQLITE_NULL:
                row.push_back(std::monostate{});
                break;
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row.push_back(QString::fromUtf8(text, sqlite3_column_bytes(stmt, c)));
            }
            }
        }
        result.rows.push_back(std::move(row));
    }
    return result;
}

void SqliteConnection::stepDone(sqlite3_stmt* stmt) {
    int rc;
    do {
        rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE)
        fail(rc);
}

qint64 SqliteConnection::execute(const QString& sql, const SqlParams& params) {
    sqlite3_stmt* stmt = prepare(sql);
    ResetOnExit reset{stmt};
    for (int i = 0; i < params.size(); ++i)
        bind(stmt, i + 1, params[i]);
    stepDone(stmt);
    return sqlite3_changes64(m_db);
}

void SqliteConnection::exec(const QString& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        m_watches->breakAll();
        throw SqliteError(rc, message);
    }
}

char* sqlbind::textBuffer(int parameter, qsizetype bytes) {
    struct Buffer {
        std::unique_ptr<char[]> data;
        qsizetype capacity = 0;
    };
    static std::vector<Buffer> buffers; // the program's one thread binds batches
    const auto at = static_cast<std::size_t>(std::max(parameter, 0));
    if (buffers.size() <= at)
        buffers.resize(at + 1);
    Buffer& b = buffers[at];
    const qsizetype wanted = std::max<qsizetype>(bytes, 1);
    if (b.capacity < wanted) {
        b.capacity = std::max<qsizetype>(wanted, 64);
        b.data = std::make_unique<char[]>(static_cast<std::size_t>(b.capacity));
    }
    return b.data.get();
}

std::optional<qint64> SqliteConnection::largestRowid(const QString& table) {
    const SqlResult last = query(QStringLiteral("SELECT max(rowid) FROM main.\"%1\"").arg(table), {});
    const SqlValue largest = last.rows.value(0).value(0);
    if (const qint64* rowid = std::get_if<qint64>(&largest))
        return *rowid;
    return std::nullopt;
}
