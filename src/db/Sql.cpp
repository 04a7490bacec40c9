#include "db/Sql.h"

#include <sqlite3.h>

QString sqlValueText(const SqlValue& v) {
    if (const auto* i = std::get_if<qint64>(&v))
        return QString::number(*i);
    if (const auto* d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 17);
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    return QStringLiteral("null");
}

StorageError::Kind SqliteError::kindOfCode(int code) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Kind::busy;
    // A folder this program may not write leaves the file unopened or read-only: SQLite cannot make
    // the log and its index beside it.
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return Kind::unwritable;
    default:
        return Kind::other;
    }
}
