#include "sync/SyncEntries.h"

#include "common/Util.h"
#include "db/Daos.h"
#include "sync/UserDbSync.h"

#include <QStringList>
#include <algorithm>

namespace UserDbSync {

using namespace SyncOperate;

ChangeEntry fromLocal(const UserDbLog& log) {
    return ChangeEntry{log.id,
                       log.operate,
                       log.recordId,
                       log.record,
                       log.table_,
                       log.userId,
                       log.version,
                       log.createTime.toLocalTime(),
                       log.updateTime.toLocalTime()};
}

ChangeEntry fromRemote(UserDbLogDto&& dto) {
    return ChangeEntry{std::move(dto.id),     std::move(dto.operate), std::move(dto.recordId),
                       std::move(dto.record), std::move(dto.table_),  std::move(dto.userId),
                       dto.version,           dto.createTime,         dto.updateTime};
}

UserDbLogDto toUpload(const ChangeEntry& e) {
    return UserDbLogDto{e.id,
                        e.userId,
                        e.version,
                        e.operate,
                        Util::localTableNameToRemote(e.table_),
                        e.recordId,
                        e.record,
                        uploadTime(e.createTime),
                        uploadTime(e.updateTime)};
}

UserDbLog toApply(const ChangeEntry& e) {
    return UserDbLog{e.id,     e.operate, e.recordId,   e.record,    e.table_,
                     e.userId, e.version, e.createTime, e.updateTime};
}

bool isWrite(const QString& operate) {
    return operate == insert || operate == update;
}

QCoro::Task<PendingRead> readPending(DbScope& tx, QString userId, bool remoteEmpty, UploadLimits limits) {
    PendingRead read;
    if (remoteEmpty) {
        // Room past the batch for a run of link or points entries it may take in (see
        // batchLength).
        read.readLimit =
            qint64(limits.entries) + std::max(qint64(limits.entries) / 4, qint64(pointsRunRoom)) + 1;
        const QString where = QStringLiteral("\"user_id\" = ?");
        const QString order = QStringLiteral("\"create_time\" ASC, rowid ASC");
        SqlParams params; // a braced list inside co_await trips GCC 12
        params.push_back(userId);
        read.logs = co_await tx.select<UserDbLog>(where, params, order, read.readLimit);
        // A rebuild of a book whose batch deletion lies in the prefix goes out whole in this
        // exchange (requestEnds): its entries past the prefix are read as well.
        const bool rebuildRead = std::any_of(read.logs.cbegin(), read.logs.cend(), [](const UserDbLog& log) {
            return log.table_ == QLatin1String("dictWords") && log.operate == batchDelete;
        });
        if (rebuildRead && read.logs.size() >= *read.readLimit) {
            read.readLimit.reset();
            read.logs = co_await tx.userDbLogsDao().getUserDbLogs(userId);
        }
    } else {
        read.logs = co_await tx.userDbLogsDao().getUserDbLogs(userId);
    }
    co_return read;
}

QCoro::Task<QSet<QString>> logIdsOf(DbScope& scope, QString userId) {
    const QString sql = QStringLiteral("SELECT \"id\" FROM \"user_db_logs\" WHERE \"user_id\" = ?");
    SqlParams params; // a braced list inside co_await trips GCC 12
    params.push_back(userId);
    const SqlResult result = co_await scope.customSelect(sql, params);
    QSet<QString> ids;
    for (const auto& row : result.rows)
        if (!row.isEmpty() && std::holds_alternative<QString>(row[0]))
            ids.insert(std::get<QString>(row[0]));
    co_return ids;
}

QCoro::Task<> deleteLogs(DbScope& tx, QString userId, QList<QString> ids) {
    constexpr qsizetype chunk = 400;
    for (qsizetype from = 0; from < ids.size(); from += chunk) {
        const QList<QString> part = ids.mid(from, chunk);
        SqlParams params{userId};
        QStringList marks;
        for (const QString& id : part) {
            params.push_back(id);
            marks << QStringLiteral("?");
        }
        const QString sql =
            // The ids pick the rows through the key; "+" keeps the user's index (which holds every
            // entry of the backlog) out of the plan.
            QStringLiteral("DELETE FROM \"user_db_logs\" WHERE +\"user_id\" = ? AND \"id\" IN (") +
            marks.join(QLatin1Char(',')) + QLatin1Char(')');
        co_await tx.customStatement(sql, params);
    }
}

} // namespace UserDbSync
