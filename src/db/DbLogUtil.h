#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

class DbScope;

// The only writer of change-log entries (table user_db_logs).
class DbLogUtil {
public:
    // Appends one entry: a new id, the five texts, version 0, create and update time now. Failures
    // are thrown as AppError("数据库日志记录失败: " + the error). Pass the scope the caller's write ran
    // in, so that inside a transaction the entry joins it.
    static QCoro::Task<> logOperation(DbScope& scope, QString userId, QString operate, QString table,
                                      QString recordId, QString record);
    // The same on the shared database (never from inside a transaction body).
    static QCoro::Task<> logOperation(QString userId, QString operate, QString table, QString recordId,
                                      QString record);
    // The entries logOperation writes for each of these in turn, written as one batch that joins the
    // scope's transaction (or runs in one of its own). Failures as logOperation's.
    struct Operation {
        QString userId;
        QString operate;
        QString table;
        QString recordId;
        QString record;
    };
    static QCoro::Task<> logOperations(DbScope& scope, QList<Operation> operations);

    // One "BATCH_DELETE" entry for "dictWords" with the filter map as JSON text; failures are thrown as
    // AppError("删除所有记录日志记录失败: " + the error).
    static QCoro::Task<> logDeleteAllTableRecords(DbScope& scope, QString userId, QVariantMap filters);
    static QCoro::Task<> logDeleteAllTableRecords(QString userId, QVariantMap filters);

    // The create time of the learner's next entry: now, or the latest create time among the entries
    // still pending when that is later. Pending entries go out in the order of their create times
    // (the row id orders one moment's entries), and a clock set back after an entry was written
    // would put the learner's later changes in front of it: the earlier change of a record would then
    // win on the back end (a removed word back on every other side, a setting set back).
    static QCoro::Task<QDateTime> nextCreateTime(DbScope& scope, QString userId);

    // The JSON text of a filter map, as batch-delete entries carry it (date-times as milliseconds).
    static QString filtersToJsonText(const QVariantMap& filters);
};
