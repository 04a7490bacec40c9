/*
 * Builds change-log entries and stores them through the caller's scope or the shared database.
 * Each logging path asks nextCreateTime for a create time before it inserts, so a user's entries
 * stay in order even when the clock goes back. Batch-delete filters become JSON text on the way.
 * Exceptions are caught, logged and thrown on, so the caller learns that its change went unlogged.
 */
#include "db/DbLogUtil.h"

#include "db/Daos.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "common/Util.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

namespace {
// Converts by the variant's stored type and calls itself for lists and maps, so nested filters
// keep their structure.
nlohmann::ordered_json variantToJson(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QDateTime:
        return v.toDateTime().toMSecsSinceEpoch();
    case QMetaType::QVariantList: {
        // Starts as an explicit array because a default json value is null: an empty list must
        // give [] and not null. The map case below does the same for {}.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QVariant& item : v.toList())
            list.push_back(variantToJson(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        // QVariantMap iterates in key order and ordered_json keeps insertion order, so equal
        // filters give equal text: b=true, a=1 becomes {"a":1,"b":true}.
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            map[it.key().toStdString()] = variantToJson(it.value());
        return map;
    }
    default:
        // Types without a case of their own are written as their string form, or as null when the
        // variant holds nothing.
        if (v.isNull())
            return nullptr;
        return v.toString().toStdString();
    }
}
} // namespace

QCoro::Task<QDateTime> DbLogUtil::nextCreateTime(DbScope& scope, QString userId) {
    const QDateTime now = AppClock::now();
    const QString where = QStringLiteral("\"user_id\" = ?");
    const SqlParams params = sqlParams(userId);
    const QString order = QStringLiteral("\"create_time\" DESC");
    // With the descending order, a limit of one row yields just the latest entry.
    const std::optional<qint64> one = 1;
    const QList<UserDbLog> latest = co_await scope.select<UserDbLog>(where, params, order, one);
    // With the clock at 10:00 and a stored entry of 10:05 the result is 10:05 itself, not a moment
    // after it; the tie is left to the row id. An empty log gives the current time.
    if (!latest.isEmpty() && latest.first().createTime > now)
        co_return latest.first().createTime;
    co_return now;
}

QString DbLogUtil::filtersToJsonText(const QVariantMap& filters) {
    // dump() without an indent gives compact, single-line text; an empty map gives {}.
    return QString::fromStdString(variantToJson(QVariant(filters)).dump());
}

// A file another program holds or that cannot be written keeps its kind through the log's failure:
// the learner is told that cause, not that the log failed.
static bool keepsItsKind(const std::exception_ptr& failure) {
    // An error that is no storage failure has no kind and is treated like kind other: the callers
    // wrap both in an AppError.
    const std::optional<StorageError::Kind> kind = storageFailureKind(failure);
    return kind && *kind != StorageError::Kind::other;
}

QCoro::Task<> DbLogUtil::logOperation(DbScope& scope, QString userId, QString operate, QString table,
                                      QString recordId, QString record) {
    // Holds the exception past the catch block, so that logging and the choice between rethrowing
    // and wrapping happen in one place after it.
    std::exception_ptr failure;
    try {
        // Becomes the update time. The create time is worked out separately and can be later, for
        // instance when a pending entry lies ahead of the clock.
        const QDateTime now = AppClock::now();
        const QDateTime created = co_await nextCreateTime(scope, userId);
        const QString id = Util::uuid();
        // The order of the fields differs from that of the parameters: recordId and record come
        // before table. Nearly all are QString, so a swap would compile and store texts in the
        // wrong columns.
        UserDbLog entry{id, operate, recordId, record, table, userId, 0, created, now};
        try {
            co_await scope.userDbLogsDao().insertEntity(entry);
            // Reads the entry back within the same scope. A missing row only logs a warning, while
            // an exception from the read counts as a failed log like one from the insert.
            const std::optional<UserDbLog> stored = co_await scope.userDbLogsDao().getUserDbLogById(id);
            if (!stored)
                Global::logger().w(QStringLiteral("警告：日志写入失败，无法验证日志ID：") + id);
        } catch (...) {
            Global::logger().e(QStringLiteral("日志插入异常: ") + errorText(std::current_exception()));
            // Passes the error to the outer catch, which alone decides what the caller gets.
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(QStringLiteral("Error in logDbOperation: ") + errorText(failure));
        Global::logger().e(QStringLiteral("错误堆栈: ") + errorText(failure));
        // A failure of the file itself (held by another program, unwritable) keeps its kind: the
        // learner is told its cause.
        if (keepsItsKind(failure))
            std::rethrow_exception(failure);
        throw AppError(QStringLiteral("数据库日志记录失败: ") + errorText(failure));
    }
}

QCoro::Task<> DbLogUtil::logOperation(QString userId, QString operate, QString table, QString recordId,
                                      QString record) {
    co_await logOperation(db(), std::move(userId), std::move(operate), std::move(table), std::move(recordId),
                          std::move(record));
}

QCoro::Task<> DbLogUtil::logOperations(DbScope& scope, QList<Operation> operations) {
    std::exception_ptr failure;
    try {
        const QDateTime now = AppClock::now();
        // One create time per user, read before anything is inserted. Operations for users A, B, A
        // take two queries, and both entries of A share one time, so their order rests on the
        // order of insertion.
        QHash<QString, QDateTime> created;
        for (const Operation& o : operations)
            if (!created.contains(o.userId)) {
                const QDateTime at = co_await nextCreateTime(scope, o.userId);
                created.insert(o.userId, at);
            }
        QList<UserDbLog> entries;
        entries.reserve(operations.size());
        // Moves the strings out of the operations, so it must come after the loop that reads the
        // user ids. Within an entry, userId is moved only once its create time has been looked up.
        for (Operation& o : operations) {
            const QDateTime at = created.value(o.userId);
            entries.push_back(UserDbLog{Util::uuid(), std::move(o.operate), std::move(o.recordId),
                                        std::move(o.record), std::move(o.table), std::move(o.userId), 0, at,
                                        now});
        }
        // New ids never meet a stored one; should one, the batch fails whole instead of replacing it.
        co_await scope.insertAll(std::move(entries), InsertMode::Insert);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(QStringLiteral("Error in logDbOperations: ") + errorText(failure));
        if (keepsItsKind(failure))
            std::rethrow_exception(failure);
        throw AppError(QStringLiteral("数据库日志记录失败: ") + errorText(failure));
    }
}

QCoro::Task<> DbLogUtil::logDeleteAllTableRecords(DbScope& scope, QString userId, QVariantMap filters) {
    std::exception_ptr failure;
    try {
        const QDateTime now = AppClock::now();
        const QDateTime created = co_await nextCreateTime(scope, userId);
        const QString table = QStringLiteral("dictWords");
        UserDbLog entry{Util::uuid(),
                        QStringLiteral("BATCH_DELETE"),
                        QStringLiteral("BATCH_DELETE_") + table.toUpper(),
                        filtersToJsonText(filters),
                        table,
                        userId,
                        0,
                        created,
                        now};
        try {
            co_await scope.userDbLogsDao().insertEntity(entry);
        } catch (...) {
            Global::logger().e(QStringLiteral("删除所有记录日志插入异常: ") +
                               errorText(std::current_exception()));
            // Rethrown so that the outer handler can wrap it; swallowing it here would make the
            // delete look logged.
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(QStringLiteral("Error in logDeleteAllTableRecords: ") + errorText(failure));
        Global::logger().e(QStringLiteral("错误堆栈: ") + errorText(failure));
        throw AppError(QStringLiteral("删除所有记录日志记录失败: ") + errorText(failure));
    }
}

QCoro::Task<> DbLogUtil::logDeleteAllTableRecords(QString userId, QVariantMap filters) {
    co_await logDeleteAllTableRecords(db(), std::move(userId), std::move(filters));
}
