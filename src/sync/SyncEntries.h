#pragma once

#include "db/Rows.h"
#include "db/UserDbLogDto.h"
#include "sync/ChangeMerge.h"
#include "sync/UserDbSync.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class DbScope;

// The change-log entries of one synchronisation as the merge, the upload and the apply see them, and
// the learner's pending entries in user_db_logs.
namespace UserDbSync {

// A pending entry of user_db_logs as the merge sees it: its times in this machine's zone.
ChangeEntry fromLocal(const UserDbLog& log);
// A back-end entry whose table_ is already the local name.
ChangeEntry fromRemote(UserDbLogDto&& dto);
// An entry as it goes up: the back end's table name, its moments in UTC (uploadTime).
UserDbLogDto toUpload(const ChangeEntry& e);
// A remote entry as the apply reads it.
UserDbLog toApply(const ChangeEntry& e);

bool isWrite(const QString& operate);

// The user's pending entries for one exchange, in the order they were written. With remote entries
// to merge, all of them; without, a bounded prefix of a long backlog (readLimit is then set), grown to
// the whole backlog when a rebuild of a book begins inside the prefix (it goes out whole).
struct PendingRead {
    QList<UserDbLog> logs;
    std::optional<qint64> readLimit;
};
QCoro::Task<PendingRead> readPending(DbScope& tx, QString userId, bool remoteEmpty, UploadLimits limits);

// The ids of the user's pending entries.
QCoro::Task<QSet<QString>> logIdsOf(DbScope& scope, QString userId);

// Deletes exactly the given entries of the user.
QCoro::Task<> deleteLogs(DbScope& tx, QString userId, QList<QString> ids);

} // namespace UserDbSync
