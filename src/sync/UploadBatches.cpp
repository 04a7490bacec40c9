#include "sync/UploadBatches.h"

#include "api/RestClient.h"
#include "api/WireError.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/ToastUtil.h"
#include "common/Util.h"
#include "sync/RawBookRules.h"
#include "sync/SyncEntries.h"

#include <algorithm>
#include <vector>

namespace UserDbSync {

qint64 approximateWireSize(const ChangeEntry& e) {
    constexpr qint64 envelope = 320; // keys, ids, times and quoting around the record
    return envelope + e.record.size() + e.recordId.size();
}

bool isPointsEntry(const ChangeEntry& e) {
    return e.table_ == QLatin1String("users") || e.table_ == QLatin1String("userVumbleLogs") ||
           e.table_ == QLatin1String("dakas") || e.table_ == QLatin1String("userOpers");
}

// How many of the upload entries from `from` on go out in one request: at most the limits, so that no
// request nears the back end's body limit. Two kinds of cut would lose data, so the batch grows past them:
// - right before a word-book link entry (stretchOverLinks): it could split a renumbering and leave the
//   back end with positions it refuses (the batch grows to twice its limits at most, to end where
//   another table's entry follows);
// - inside a run of points entries (a dice throw writes the users row, then its points-log row): the
//   users row would go out without the row that explains its rise, and the back end would keep the
//   old balance for good (such runs are a handful of entries; the batch grows by pointsRunRoom at most).
qsizetype batchLength(const QList<ChangeEntry>& uploads, qsizetype from, UploadLimits limits,
                      bool stretchOverLinks) {
    const auto fits = [&](qsizetype count, qint64 bytes, int factor) {
        return count < limits.entries * factor && bytes < limits.bytes * factor;
    };
    const qsizetype size = uploads.size() - from;
    const auto at = [&](qsizetype i) -> const ChangeEntry& { return uploads[from + i]; };
    const auto isRenumbering = [&](qsizetype i) {
        return at(i).table_ == QLatin1String("dictWords") && at(i).operate != SyncOperate::insert;
    };
    qint64 bytes = 0;
    qsizetype n = 0;
    while (n < size && (n == 0 || fits(n, bytes, 1))) {
        bytes += approximateWireSize(at(n));
        ++n;
    }
    qsizetype take = n;
    qint64 takeBytes = bytes;
    if (stretchOverLinks) {
        qsizetype stretched = n;
        qint64 stretchedBytes = bytes;
        while (stretched < size && isRenumbering(stretched) && fits(stretched, stretchedBytes, 2)) {
            stretchedBytes += approximateWireSize(at(stretched));
            ++stretched;
        }
        if (stretched == size || !isRenumbering(stretched)) {
            take = stretched;
            takeBytes = stretchedBytes;
        }
    }
    const qsizetype runEnd = take + pointsRunRoom;
    while (take < size && take < runEnd && isPointsEntry(at(take - 1)) && isPointsEntry(at(take)) &&
           takeBytes < limits.bytes * 2) {
        takeBytes += approximateWireSize(at(take));
        ++take;
    }
    return take;
}

// Where the requests of this exchange end (each end past the last entry of its request). One request
// normally, as batchLength cuts it. A cut inside a rebuild of the raw-word book (its batch deletion in
// the request, links of the book behind the cut) would publish half of the book, which the other
// installations would take as the whole book and rebuild around, losing the rest for good. Such an
// exchange sends everything up to the rebuild's last entry as one upload in pieces of the limits, which
// the back end holds and applies with the last piece, under one version; none of it is settled here
// before that last answer. Cuts between pieces need no room for links: the pieces are applied together.
QList<qsizetype> requestEnds(const QList<ChangeEntry>& uploads, UploadLimits limits,
                             const std::optional<Dict>& rawDict) {
    const qsizetype take = batchLength(uploads, 0, limits, true);
    if (!rawDict || take == uploads.size())
        return {take};
    qsizetype rebuildAt = -1;
    for (qsizetype i = 0; i < take && rebuildAt < 0; ++i)
        if (uploads[i].operate == SyncOperate::batchDelete && isRawBookEntry(uploads[i], rawDict->id))
            rebuildAt = i;
    if (rebuildAt < 0)
        return {take};
    // The rebuild is the run of the book's entries that its batch deletion begins: the book rewritten,
    // this side's removals sent again, the book's count.
    const auto ofTheBook = [&](const ChangeEntry& e) {
        return isRawBookEntry(e, rawDict->id) ||
               (e.table_ == QLatin1String("dicts") && e.recordId == rawDict->id);
    };
    qsizetype last = rebuildAt;
    while (last + 1 < uploads.size() && ofTheBook(uploads[last + 1]))
        ++last;
    if (last < take)
        return {take};
    QList<qsizetype> ends;
    for (qsizetype from = 0; from <= last;) {
        from = std::min(from + batchLength(uploads, from, limits, false), last + 1);
        ends.append(from);
    }
    return ends;
}

QCoro::Task<UploadOutcome> sendUpload(QList<ChangeEntry> uploadEntries, QList<qsizetype> ends,
                                      qint64 remoteVersion, QString userId, qsizetype remaining) {
    const qsizetype take = ends.last();
    if (ends.size() > 1)
        Global::logger().i(
            QStringLiteral("🔄 上传 %1 条（分 %2 次），余 %3 条").arg(take).arg(ends.size()).arg(remaining));
    else
        Global::logger().i(QStringLiteral("🔄 上传 %1 条，余 %2 条").arg(take).arg(remaining));
    const QString uploadId = ends.size() > 1 ? Util::uuid() : QString();
    // Each piece expects the version the one before it left: the same one where the back end
    // holds the pieces, the next one where it applied the piece at once.
    qint64 expected = remoteVersion;
    qsizetype from = 0;
    for (qsizetype piece = 0; piece < ends.size(); ++piece) {
        std::vector<UserDbLogDto> uploads;
        uploads.reserve(std::size_t(ends[piece] - from));
        for (qsizetype i = from; i < ends[piece]; ++i)
            uploads.push_back(toUpload(uploadEntries[i]));
        from = ends[piece];
        std::optional<UploadPiece> part;
        if (ends.size() > 1)
            part = UploadPiece{uploadId, int(piece + 1), int(ends.size())};
        const Result<qint64> result =
            co_await Api::client().syncUserDb(expected, userId, std::move(uploads), part);
        if (!result.success) {
            const QString message = result.msg.value_or(result.code);
            if (result.code.contains(rawWordOrderInvalid)) {
                UploadOutcome refused;
                refused.wordOrderRefused = true;
                co_return refused;
            }
            Global::logger().e(QStringLiteral("❌ 上传到远程数据库失败: ") + message);
            ToastUtil::error(message);
            throw AppError(message);
        }
        if (!result.data)
            throw AppError(QStringLiteral("上传成功但未返回新的数据版本"));
        if (*result.data < expected)
            throw WireFormatError(
                QStringLiteral("上传后的数据版本 %1 低于上传前的 %2").arg(*result.data).arg(expected));
        expected = *result.data;
    }
    UploadOutcome sent;
    sent.version = expected;
    co_return sent;
}

} // namespace UserDbSync
