/*
 * Turns a table description into its CREATE TABLE statement, and checks values against the same
 * description before they are written. Both sides read nullability and defaults from the one
 * column list, so the DDL and the check agree on what may be left out. The check collects its
 * failures as texts, and a wrapper turns a non-empty list into an exception.
 */
#include "db/Schema.h"

namespace {
QString sqlType(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Text:
        return QStringLiteral("TEXT");
    case ColumnKind::Real:
        return QStringLiteral("REAL");
    // Integer, Boolean and DateTime all land here.
    default:
        return QStringLiteral("INTEGER");
    }
}
QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}
} // namespace

// The pointer aims into columns, so changing that vector can invalidate it.
const ColumnInfo* TableSchema::column(const QString& name) const {
    for (const ColumnInfo& c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

QString TableSchema::createTableSql() const {
    QStringList parts;
    for (const ColumnInfo& c : columns) {
        QString def = quoted(c.name) + QLatin1Char(' ') + sqlType(c.kind) +
                      (c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        // Goes in as raw SQL, so a text default must bring its own quotes.
        if (c.defaultSql)
            def += QStringLiteral(" DEFAULT ") + *c.defaultSql;
        // The INTEGER type alone would admit 2; a NULL still passes the CHECK.
        if (c.kind == ColumnKind::Boolean)
            def += QStringLiteral(" CHECK (%1 IN (0, 1))").arg(quoted(c.name));
        parts << def;
    }
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (").arg(quoted(sqlName)) +
                  parts.join(QStringLiteral(", "));
    if (!primaryKey.isEmpty()) {
        QStringList keys;
        for (const QString& k : primaryKey)
            keys << quoted(k);
        sql += QStringLiteral(", PRIMARY KEY (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // SQLite accepts table constraints only after the last column.
    for (const QString& constraint : constraints)
        sql += QStringLiteral(", ") + constraint;
    return sql + QStringLiteral(");");
}

QStringList validateIntegrity(const TableSchema& table, const ColumnValues& values, bool isInserting) {
    QStringList failures;
    for (const ColumnInfo& c : table.columns) {
        const auto it =
            std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == c.name; });
        if (it != values.end()) {
            // An explicit null fails even where a default exists, since SQL defaults fill only
            // omitted columns.
            if (isNull(it->second) && !c.nullable)
                failures << QStringLiteral("%1: 不能为空").arg(c.field);
        } else if (isInserting && c.required()) {
            // An update may omit any column, which then keeps its stored value.
            failures << QStringLiteral("%1: 缺少必填值").arg(c.field);
        }
    }
    return failures;
}

void ensureValid(const TableSchema& table, const ColumnValues& values, bool isInserting) {
    const QStringList failures = validateIntegrity(table, values, isInserting);
    // Joins every failure, so one throw reports all bad fields.
    if (!failures.isEmpty())
        throw InvalidDataError(QStringLiteral("数据无效(%1): ").arg(table.sqlName) +
                               failures.join(QStringLiteral("; ")));
}
