#pragma once

#include "db/Sql.h"
#include "db/Value.h"

#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <tuple>
#include <vector>

struct sqlite3_stmt;

// How a table is described once and everything else (DDL, validation, binding, row mapping, JSON, text
// form, equality) follows from that description.

enum class ColumnKind { Text, Integer, Real, Boolean, DateTime };

namespace dbtypes {
using Text = QString;
using Int = qint64;
using Real = double;
using Bool = bool;
using Time = QDateTime;
using OptText = std::optional<QString>;
using OptInt = std::optional<qint64>;
using OptReal = std::optional<double>;
using OptBool = std::optional<bool>;
using OptTime = std::optional<QDateTime>;
} // namespace dbtypes

template <typename T> struct ColumnType;
template <> struct ColumnType<QString> {
    static constexpr ColumnKind kind = ColumnKind::Text;
    static constexpr bool nullable = false;
};
template <> struct ColumnType<qint64> {
    static constexpr ColumnKind kind = ColumnKind::Integer;
    static constexpr bool nullable = false;
};
template <> struct ColumnType<double> {
    static constexpr ColumnKind kind = ColumnKind::Real;
    static constexpr bool nullable = false;
};
template <> struct ColumnType<bool> {
    static constexpr ColumnKind kind = ColumnKind::Boolean;
    static constexpr bool nullable = false;
};
template <> struct ColumnType<QDateTime> {
    static constexpr ColumnKind kind = ColumnKind::DateTime;
    static constexpr bool nullable = false;
};
template <typename T> struct ColumnType<std::optional<T>> {
    static constexpr ColumnKind kind = ColumnType<T>::kind;
    static constexpr bool nullable = true;
};

// One column of a table: SQL name, field (and JSON key) name, the row record's member and the SQL
// default as it is written into the DDL (nullptr: none).
template <typename Row, typename T> struct ColumnDef {
    using RowType = Row;
    using Type = T;
    const char* name;
    const char* field;
    T Row::*member;
    const char* defaultSql;
};

// The runtime view of a table, for the DDL, validation and the statements built at run time.
struct ColumnInfo {
    QString name;
    QString field;
    ColumnKind kind;
    bool nullable;
    std::optional<QString> defaultSql;
    // NOT NULL without SQL default: an insert must give it.
    bool required() const { return !nullable && !defaultSql; }
};

struct TableSchema {
    QString sqlName;    // "user_db_logs"
    QString getterName; // "userDbLogs": also the table key of change-log entries
    QString rowName;    // "UserDbLog"
    std::vector<ColumnInfo> columns;
    QStringList primaryKey;
    QStringList constraints;

    const ColumnInfo* column(const QString& name) const;
    QString createTableSql() const;
};

// The values a statement writes, by column name, in column order.
using ColumnValues = std::vector<std::pair<QString, SqlValue>>;

// Specialised for every row record in Rows.h.
template <typename Row> struct TableTraits;

// The generic operations over a row record; defined once in RowCodec.cpp for all 32 records.
template <typename Row> struct RowCodec {
    static const TableSchema& schema();
    // Every NOT NULL column always; a nullable column that is none is left out when leaveOut is true
    // and mapped to NULL otherwise.
    static ColumnValues toColumns(const Row& row, bool leaveOut);
    // Builds the record from a result row, whose columns are found by name (optionally "prefix.name").
    static Row fromResult(const SqlResult& result, int rowIndex, const QString& tablePrefix = {});
    // Binds every column, in column order, to parameters 1..n (the batch path: no maps, no copies).
    static void bindAll(sqlite3_stmt* stmt, const Row& row);
    static nlohmann::ordered_json toJson(const Row& row);
    static QString toJsonText(const Row& row);
    static Row fromJson(const nlohmann::ordered_json& json);
    static Row fromJson(const nlohmann::json& json);
    static Row fromJsonText(const QString& text);
    static QString toString(const Row& row);
    static size_t hash(const Row& row);
    // The primary key as one text: the parts in key order joined by "-".
    static QString recordId(const Row& row);
};

// The generic operations over a partial row.
template <typename Companion> struct CompanionCodec {
    // Only the present values (a present none as NULL), then "rowid" when present.
    static ColumnValues toColumns(const Companion& companion);
    static QString toString(const Companion& companion);
    static size_t hash(const Companion& companion);
};

// Checks the values before a statement writes them; returns one text per failing field.
QStringList validateIntegrity(const TableSchema& table, const ColumnValues& values, bool isInserting);
// Throws InvalidDataError when validateIntegrity finds anything.
void ensureValid(const TableSchema& table, const ColumnValues& values, bool isInserting);

// The shape of copyWith in C++: a copy of the record, changed by the given function.
//   auto next = copyWith(user, [&](User& u) { u.vumble = 7; });
template <typename Row, typename F> Row copyWith(Row row, F&& change) {
    std::forward<F>(change)(row);
    return row;
}
