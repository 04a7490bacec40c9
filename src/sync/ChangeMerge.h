#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// One change-log entry while the two sides are merged: the local table name in table_, the times as
// date-times. Local entries come from user_db_logs, remote ones from the back end's change logs.
struct ChangeEntry {
    QString id;
    QString operate;
    QString recordId;
    QString record;
    QString table_;
    QString userId;
    qint64 version = 0;
    QDateTime createTime;
    QDateTime updateTime;

    // Two entries concern the same record exactly when their keys are equal; all batch deletions of
    // one table share a key.
    QString key() const { return table_ + QLatin1Char('|') + recordId; }
    bool operator==(const ChangeEntry&) const = default;
};

namespace SyncOperate {
inline const QString insert = QStringLiteral("INSERT");
inline const QString update = QStringLiteral("UPDATE");
inline const QString deletion = QStringLiteral("DELETE");
inline const QString batchDelete = QStringLiteral("BATCH_DELETE");
} // namespace SyncOperate

struct MergeResult {
    QList<ChangeEntry> first;  // local entries to upload
    QList<ChangeEntry> second; // remote entries to apply locally
    bool operator==(const MergeResult&) const = default;
};

// Settles, per record, which of the local pending entries (ascending create time) and the back end's
// new entries (in the order sent) travel in which direction; the later update time wins. The
// returned entries carry their operate as the merge rewrote it.
MergeResult mergeChanges(QList<ChangeEntry> local, QList<ChangeEntry> remote);
