#pragma once

#include "common/AppError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

// One value as SQLite stores it: NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::monostate, qint64, double, QString>;
using SqlParams = QList<SqlValue>;

// Builds a parameter list outside any coroutine. GCC 12 miscompiles a braced list ({a, b}) inside a
// co_await expression ("array used as initializer"), so write co_await db().select<X>(w, sqlParams(a, b)).
template <typename... Args> SqlParams sqlParams(Args&&... args) {
    SqlParams params;
    params.reserve(sizeof...(Args));
    (params.push_back(SqlValue(std::forward<Args>(args))), ...);
    return params;
}

inline bool isNull(const SqlValue& v) {
    return std::holds_alternative<std::monostate>(v);
}
// The value's text form for logs and messages (NULL as "null").
QString sqlValueText(const SqlValue& v);

// The rows of one statement, with the column names as SQLite reports them.
struct SqlResult {
    QStringList columns;
    QList<QList<SqlValue>> rows;

    int columnIndex(const QString& name) const { return columns.indexOf(name); }
};

// A failure reported by SQLite: the message carries SQLite's own text (for example
// "UNIQUE constraint failed: book_marks.user_id, book_marks.book_mark_name"), so callers and the error
// handler can recognise constraint failures by their wording.
class SqliteError : public StorageError {
public:
    SqliteError(int code, const QString& message)
        : StorageError(kindOfCode(code), message)
        , m_code(code) {}
    // What a (primary or extended) result code means to the learner.
    static Kind kindOfCode(int code);
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// A row or partial row that may not be written: names each failing field and why.
class InvalidDataError : public AppError {
public:
    using AppError::AppError;
};
