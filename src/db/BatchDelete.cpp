/*
 * Deletes one user's rows from a table, narrowed by optional filters. Each filter key is looked up
 * among the supported columns, adds one AND condition, and has its value converted to the form its
 * column kind calls for. The statement runs only after every filter has been accepted, so a
 * refused one leaves the table untouched.
 */
#include "db/DaoSupport.h"

#include "common/Global.h"

#include <QDateTime>

namespace daosupport {

QString filterText(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return qs("null");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? qs("true") : qs("false");
    return value.toString();
}

qint64 filterInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        break;
    }
    // Other types are parsed from their text: "42" gives 42, while null, true and "abc" give 0,
    // which the caller still binds as a condition.
    bool ok = false;
    const qint64 n = filterText(value).toLongLong(&ok);
    return ok ? n : 0;
}

// The scope is held by reference across the await, so it must outlive the task.
QCoro::Task<> batchDeleteUserRows(DbScope& scope, QString table, const std::vector<FilterColumn>& supported,
                                  QString daoName, QString userId, BatchFilters filters) {
    // This condition is always present; with no filters, all of the user's rows in the table go.
    // Conditions and parameters must grow in the same order, as the placeholders are matched by
    // position.
    QString where = qs("\"user_id\" = ?");
    SqlParams params = P(userId);
    if (filters) {
        for (auto it = filters->cbegin(); it != filters->cend(); ++it) {
            const auto column = std::find_if(supported.begin(), supported.end(), [&](const FilterColumn& f) {
                return it.key() == QLatin1String(f.key);
            });
            // Skipping an unknown key would drop a condition and delete more rows than asked for,
            // so the whole call ends here.
            if (column == supported.end()) {
                Global::logger().w(qs("⚠️ %1不支持过滤字段: %2").arg(daoName, it.key()));
                Global::logger().w(qs("⚠️ 过滤条件无法使用，未删除任何记录: ") + table);
                co_return;
            }
            const QVariant& value = it.value();
            where += qs(" AND \"%1\" = ?").arg(QString::fromUtf8(column->column));
            switch (column->kind) {
            case FilterKind::Text:
                params.push_back(filterText(value));
                break;
            case FilterKind::Integer:
                params.push_back(filterInteger(value));
                break;
            case FilterKind::Boolean:
                params.push_back(qint64(value.typeId() == QMetaType::Bool && value.toBool() ? 1 : 0));
                break;
            case FilterKind::Time:
                if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid()) {
                    Global::logger().w(
                        qs("⚠️ %1的时间过滤字段不是时间值: %2，未删除任何记录")
                            .arg(daoName, it.key()));
                    co_return;
                }
                // Whole seconds are compared: a time 90.5 seconds after the epoch binds 90.
                params.push_back(qint64(value.toDateTime().toSecsSinceEpoch()));
                break;
            }
        }
    }
    co_await scope.customStatement(qs("DELETE FROM \"%1\" WHERE ").arg(table) + where, params);
}

} // namespace daosupport
