#pragma once

#include "db/Rows.h"
#include "sync/ChangeMerge.h"
#include "sync/UserDbSync.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// How the entries this side uploads are cut into requests: each bounded by the upload limits, never
// cut where the cut would lose data, and a rebuild of the raw-word book sent whole as the pieces of
// one upload.
namespace UserDbSync {

qint64 approximateWireSize(const ChangeEntry& e);

// Entries that earn points: the back end takes a rise of the learner's points or dice throws only
// together with the points-log rows or check-ins that explain it, in the same upload.
bool isPointsEntry(const ChangeEntry& e);

// How many of the upload entries from `from` on go out in one request (see the definition).
qsizetype batchLength(const QList<ChangeEntry>& uploads, qsizetype from, UploadLimits limits,
                      bool stretchOverLinks);

// Where the requests of this exchange end (each end past the last entry of its request); rawDict is
// the learner's raw-word book, if any.
QList<qsizetype> requestEnds(const QList<ChangeEntry>& uploads, UploadLimits limits,
                             const std::optional<Dict>& rawDict);

// What the back end answered to the requests of one exchange.
struct UploadOutcome {
    // The back end refused the upload because the positions of the raw-word book disagree with its own.
    bool wordOrderRefused = false;
    // The version the back end answered with the last piece.
    qint64 version = 0;
};

// Sends uploadEntries up to ends.last() as requests ending at `ends` (pieces of one upload when there
// are several), each expecting the version the one before it left, starting at remoteVersion.
// remaining: how many entries stay for a later exchange (for the log). Any refusal other than the
// word order fails, after a toast with the back end's message; so does an answer without a version or
// with a version below the one expected.
QCoro::Task<UploadOutcome> sendUpload(QList<ChangeEntry> uploadEntries, QList<qsizetype> ends,
                                      qint64 remoteVersion, QString userId, qsizetype remaining);

} // namespace UserDbSync
