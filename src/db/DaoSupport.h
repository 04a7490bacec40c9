#pragma once

// Shared steps of the DAOs (not part of the public API).

#include "db/Daos.h"
#include "db/DbLogUtil.h"

// GCC 12 cannot keep QStringLiteral temporaries inside co_await expressions ("array used as
// initializer"), so the DAO sources spell their texts through this function.
inline QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// For the same reason parameter lists are built here, outside the coroutine, never as {a, b} inside
// a co_await expression (the initializer list's array would live in the coroutine frame).
template <typename... Args> SqlParams P(Args&&... args) {
    return sqlParams(std::forward<Args>(args)...);
}

namespace daosupport {

inline const QString opInsert = QStringLiteral("INSERT");
inline const QString opUpdate = QStringLiteral("UPDATE");
inline const QString opDelete = QStringLiteral("DELETE");

// "\"user_id\" = ? AND \"word_id\" = ?" for the row's primary key.
template <typename Row> QString keyCondition() {
    QStringList parts;
    for (const QString& key : RowCodec<Row>::schema().primaryKey)
        parts << QLatin1Char('"') + key + QStringLiteral("\" = ?");
    return parts.join(QStringLiteral(" AND "));
}

template <typename Row> SqlParams keyValues(const Row& row) {
    const ColumnValues values = RowCodec<Row>::toColumns(row, false);
    SqlParams params;
    for (const QString& key : RowCodec<Row>::schema().primaryKey)
        for (const auto& v : values)
            if (v.first == key)
                params.push_back(v.second);
    return params;
}

// Insert when the key is not stored, else replace every non-key column; the operation text.
template <typename Row> QCoro::Task<QString> insertOrReplace(DbScope& scope, Row row) {
    const std::optional<Row> stored = co_await scope.selectOne<Row>(keyCondition<Row>(), keyValues(row));
    if (!stored) {
        co_await scope.insert(row);
        co_return opInsert;
    }
    co_await scope.replace(row);
    co_return opUpdate;
}

// The logged save: the write, then (with log) its entry with the row as passed in.
template <typename Row>
QCoro::Task<> loggedSave(DbScope& scope, Row row, bool log, QString userId, QString table, QString recordId) {
    const QString operation = co_await insertOrReplace(scope, row);
    if (log)
        co_await DbLogUtil::logOperation(scope, userId, operation, table, recordId, row.toJsonText());
}

// The logged delete: by key; the entry is written whether or not a row was there.
template <typename Row>
QCoro::Task<> loggedDelete(DbScope& scope, Row row, bool log, QString userId, QString table,
                           QString recordId) {
    co_await scope.deleteWhere<Row>(keyCondition<Row>(), keyValues(row));
    if (log)
        co_await DbLogUtil::logOperation(scope, userId, opDelete, table, recordId, row.toJsonText());
}

enum class FilterKind { Text, Integer, Boolean, Time };
struct FilterColumn {
    const char* key;
    const char* column;
    FilterKind kind;
};

// The filtered delete of one user's rows. Every filter entry must become a condition: an unsupported
// key, or a time key whose value is not a date-time, is warned about and the delete is skipped, so
// that a filter never deletes more than it names. No entry, no filter map: all of the user's rows.
QCoro::Task<> batchDeleteUserRows(DbScope& scope, QString table, const std::vector<FilterColumn>& supported,
                                  QString daoName, QString userId, BatchFilters filters);

// The value's text form of filters: text unchanged, integer in decimal, bool "true"/"false", null "null".
QString filterText(const QVariant& value);
// An integer value as it is, else its text parsed as a decimal integer, 0 when that fails.
qint64 filterInteger(const QVariant& value);

} // namespace daosupport
