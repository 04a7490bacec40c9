#include "sync/UserDbSync.h"

#include "api/RestClient.h"
#include "api/SysDbSync.h"
#include "api/WireError.h"
#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/ToastUtil.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/DbErrorHandler.h"
#include "db/GlobalUser.h"
#include "sync/ChangeMerge.h"
#include "sync/RawBookRules.h"
#include "sync/RemoteEntries.h"
#include "sync/SyncEntries.h"
#include "sync/UploadBatches.h"
#include "sync/UsersRowMerge.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>

namespace UserDbSync {

namespace {

QCoro::Task<std::optional<QString>> refreshFromDatabase() {
    std::optional<User> user;
    if (Global::currentUserId && !Global::currentUserId->isEmpty())
        user = co_await db().usersDao().getUserById(*Global::currentUserId);
    if (!user)
        user = co_await db().usersDao().getLastLoggedInUser();
    if (!user)
        co_return std::nullopt;
    Global::currentUserId = user->id;
    const QString key = QStringLiteral("currentUserId");
    co_await KeyValueStore::instance().setString(key, user->id);
    co_await Global::loadUserFromDb();
    co_return std::optional<QString>(user->id);
}

Hooks& hooks() {
    static Hooks current = defaultHooks();
    return current;
}

} // namespace

Hooks defaultHooks() {
    return Hooks{&refreshFromDatabase, &syncSysDb};
}

void setHooks(Hooks h) {
    const Hooks defaults = defaultHooks();
    hooks() = Hooks{h.refreshLoggedInUser ? std::move(h.refreshLoggedInUser) : defaults.refreshLoggedInUser,
                    h.syncSysDb ? std::move(h.syncSysDb) : defaults.syncSysDb};
}

namespace {
UploadLimits g_uploadLimits;
} // namespace

UploadLimits uploadLimits() {
    return g_uploadLimits;
}

void setUploadLimits(UploadLimits limits) {
    g_uploadLimits = UploadLimits{std::max<qsizetype>(1, limits.entries), std::max<qint64>(1, limits.bytes)};
}

QDateTime uploadTime(const QDateTime& localMoment) {
    // The back end reads a zoned text as the instant it names and answers with texts that our
    // reader's 8-hour shift turns back into that instant, so the entry's own moment goes out as is.
    return localMoment.toUTC();
}

} // namespace UserDbSync

QCoro::Task<ExchangeOutcome> doSyncUserDb(std::vector<UserDbLogDto> remoteLogs, qint64 remoteVersion,
                                          QString userId, qint64 fetchedFrom) {
    using namespace UserDbSync;
    std::exception_ptr failure;
    bool more = false;
    bool reorderRequested = false;
    qsizetype notApplied = 0;
    try {
        const qint64 received = checkReply(remoteLogs, fetchedFrom, userId);
        QList<ChangeEntry> remote;
        remote.reserve(qsizetype(remoteLogs.size()));
        for (UserDbLogDto& dto : remoteLogs) {
            dto.table_ = Util::remoteTableNameToLocal(dto.table_);
            remote.append(fromRemote(std::move(dto)));
        }
        remoteLogs = {};
        const UploadLimits limits = uploadLimits();

        // By reference: this frame outlives the awaited transaction, and GCC 12 destroys a closure
        // with non-trivial captures twice when it is passed by value into a coroutine.
        co_await db().transaction([&](Tx& tx) -> QCoro::Task<> {
            // The pending entries are read here, under the transaction, and not before the back end's
            // entries were fetched: a write that landed while that request was in flight must take
            // part in the merge, or the back end's older change of the same record would overwrite it
            // here while the next run uploads it there, and the two sides would disagree for good.
            // Without remote entries the merge has nothing to settle between the sides, so a bounded
            // prefix of a long backlog is enough for this exchange.
            PendingRead read = co_await readPending(tx, userId, remote.isEmpty(), limits);
            const std::optional<qint64> readLimit = read.readLimit;
            QList<ChangeEntry> local;
            local.reserve(read.logs.size());
            QList<QString> readIds;
            readIds.reserve(read.logs.size());
            for (const UserDbLog& log : read.logs) {
                local.append(fromLocal(log));
                readIds.append(log.id);
            }
            const qsizetype readCount = read.logs.size();
            read = {};

            RawBookMerge book = co_await RawBookMerge::plan(tx, userId, local, remote);

            const BackEndFigures theirs = backEndFigures(remote, userId);
            const QSet<QString> createdBooks = booksCreatedIn(remote);
            co_await mergeUsersRows(tx, local, remote, userId);

            // The back end's entries move into the merge: a long pull is not held twice.
            MergeResult merged = mergeChanges(std::move(local), std::move(remote));
            remote = {};
            QList<ChangeEntry> uploadEntries = std::move(merged.first);
            QList<ChangeEntry> applyEntries = std::move(merged.second);
            co_await book.settle(tx, uploadEntries, applyEntries);
            Global::logger().i(QStringLiteral("🔄 同步用户数据: 待上传 %1 条，应用 %2 条")
                                   .arg(uploadEntries.size())
                                   .arg(applyEntries.size()));

            const ApplyOutcome applied = co_await applyRemoteEntries(tx, applyEntries, userId, createdBooks);
            applyEntries = {};
            notApplied = applied.failedCount;

            co_await book.finish(tx, userId, applied.linksApplied, uploadEntries, readIds);
            if (applied.linksApplied || book.rebuilds())
                co_await recountAfterLinks(tx, userId, applied.heldCounts, uploadEntries, readIds);

            const std::optional<PointsSettled> points =
                co_await followPointsHistory(tx, userId, theirs, uploadEntries);
            const bool uploadsUsersRow =
                std::any_of(uploadEntries.cbegin(), uploadEntries.cend(),
                            [&](const ChangeEntry& e) { return isOwnUsersRowWrite(e, userId); });
            if (uploadsUsersRow) {
                const std::optional<User> me = co_await tx.usersDao().getUserById(userId);
                carryPasswordHeldNow(uploadEntries, userId, me ? me->password : std::nullopt);
            }

            const QList<qsizetype> ends = requestEnds(uploadEntries, limits, book.rawDict());
            const qsizetype take = ends.last();
            QSet<QString> remaining;
            for (qsizetype i = take; i < uploadEntries.size(); ++i)
                remaining.insert(uploadEntries[i].id);

            qint64 newVersion = remoteVersion;
            if (take > 0) {
                const UploadOutcome sent =
                    co_await sendUpload(uploadEntries, ends, remoteVersion, userId, remaining.size());
                if (sent.wordOrderRefused) {
                    co_await recoverRawWordOrder(tx, userId);
                    reorderRequested = true;
                    co_return;
                }
                newVersion = sent.version;
            } else {
                // A race with another device's upload between the two queries brings entries past the
                // version first read; they were applied, so the version they reach is covered once the
                // back end confirms it below.
                newVersion = std::max(remoteVersion, received);
            }
            // The local version only moves to a version this exchange knows to be the back end's: the one
            // the first query reported when the entries received reach exactly that far, or one that a
            // second look at the back end's version does not contradict. Anything else (an upload's
            // answer, a version without the entries to reach it, entries past the version reported) is
            // checked against the back end's version now, which never falls: a reply claiming more than
            // the back end holds would make this installation skip another's later entries for good.
            if (take > 0 || received != remoteVersion) {
                const Result<qint64> check = co_await Api::client().getUserDbVersion(userId);
                if (!check.success || !check.data)
                    throw AppError(QStringLiteral("确认远程数据版本失败: ") + check.msg.value_or(check.code));
                if (*check.data < newVersion)
                    throw WireFormatError(
                        QStringLiteral("远程数据版本 %1 低于回复中的 %2").arg(*check.data).arg(newVersion));
            }
            if (applied.firstFailed)
                newVersion = std::min(newVersion, std::max(fetchedFrom, *applied.firstFailed - 1));
            if (points) {
                const QList<ChangeEntry> uploaded = uploadEntries.mid(0, take);
                co_await storeBackEndBalance(tx, userId, *points, uploaded);
            }

            const QDateTime now = AppClock::now();
            // Named first: GCC 12 destroys a braced temporary passed into a coroutine twice.
            const UserDbVersion versionRow{userId, newVersion, now, now};
            co_await tx.userDbVersionsDao().saveEntity(versionRow);
            // Exactly what this exchange settled goes: the entries that travelled, lost the merge or
            // were folded into a later entry of their record. What still has to go out stays for the
            // next exchange, and an entry that was not read is never lost.
            QList<QString> settled;
            settled.reserve(readIds.size());
            for (const QString& id : readIds)
                if (!remaining.contains(id))
                    settled.append(id);
            co_await deleteLogs(tx, userId, settled);
            co_await storeUsersRowBase(tx, userId);
            more = !remaining.isEmpty() || (readLimit && readCount >= *readLimit) || applied.loggedEntries;
        });
        if (notApplied > 0)
            Global::logger().w(
                QStringLiteral("⚠️ 本批有 %1 条远程日志未能应用，下次同步重试")
                    .arg(notApplied));
        if (reorderRequested)
            Global::logger().w(
                QStringLiteral("⚠️ 上传被拒绝（生词本顺序），已生成重建日志"));
        else if (more)
            Global::logger().i(QStringLiteral("🔄 本批已同步，继续上传其余日志"));
        else if (notApplied == 0)
            Global::logger().i(QStringLiteral("✅ 用户数据同步完成"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(QStringLiteral("❌ 执行用户数据库同步失败: ") + errorText(failure));
        const QString context = QStringLiteral("doSyncUserDb");
        co_await ErrorHandler::handleDatabaseError(failure, context, nullptr, false);
        std::rethrow_exception(failure);
    }
    const SyncExchange next = reorderRequested ? SyncExchange::rawBookRebuilt
                              : more           ? SyncExchange::more
                                               : SyncExchange::done;
    co_return ExchangeOutcome{next, notApplied};
}

QCoro::Task<> syncUserDb(QString userId) {
    std::exception_ptr failure;
    try {
        // A long backlog goes out in bounded exchanges, each complete and committed on its own, until
        // nothing is left. A raw-word book the back end refused for its positions is rebuilt and goes up
        // in the next exchange at once: nothing is wrong with the learner's data, and the rebuild and
        // every other change of this installation would otherwise wait for a later synchronisation,
        // which only a further change or the next start asks for. Once per run: a rebuild refused again
        // waits for the next one.
        co_await UserDbSync::repairRawBooks(userId);
        // An entry that could not be applied leaves the version behind it, and the synchronisation is
        // not done: it says so once the exchanges that can still go (this side's uploads) have gone.
        qsizetype notApplied = 0;
        bool more = true;
        bool rebuildSent = false;
        while (more) {
            const std::optional<UserDbVersion> versionRow =
                co_await db().userDbVersionsDao().getUserDbVersionByUserId(userId);
            const qint64 localVersion = versionRow ? versionRow->version : 1;

            const Result<qint64> version = co_await Api::client().getUserDbVersion(userId);
            if (!version.success) {
                if (!version.msg)
                    throw AppError(QStringLiteral("获取远程数据版本失败: ") + version.code);
                ToastUtil::error(*version.msg);
                co_return;
            }
            if (!version.data)
                throw WireFormatError(QStringLiteral("远程数据版本为空"));
            const qint64 remoteVersion = *version.data;

            // Only whether there is anything to upload: the entries themselves are read again when
            // they are merged, under the transaction. The first one found answers that; counting
            // them all walked a long backlog again before every exchange.
            const SqlResult pending = co_await db().customSelect(
                QStringLiteral("SELECT 1 FROM \"user_db_logs\" WHERE \"user_id\" = ? LIMIT 1"),
                sqlParams(userId));
            if (localVersion == remoteVersion && pending.rows.isEmpty()) {
                Global::logger().i(QStringLiteral("✅ 用户数据已是最新"));
                co_return;
            }

            // A local version past the back end's cannot be the back end's: it was stored from a reply
            // that was not right (an older version of this program took such replies as they came).
            // What it skipped is unknown, so everything is fetched again.
            qint64 fetchFrom = localVersion;
            if (localVersion > remoteVersion) {
                Global::logger().w(
                    QStringLiteral(
                        "⚠️ 本地数据版本 %1 高于远程数据版本 %2，重新获取全部日志")
                        .arg(localVersion)
                        .arg(remoteVersion));
                fetchFrom = 0;
            }
            Result<std::vector<UserDbLogDto>> remoteLogs =
                co_await Api::client().getNewDbLogs(fetchFrom, userId);
            if (!remoteLogs.success) {
                if (!remoteLogs.msg)
                    throw AppError(QStringLiteral("获取远程数据日志失败: ") + remoteLogs.code);
                ToastUtil::error(*remoteLogs.msg);
                co_return;
            }
            // A success without the list cannot say which entries the back end's version covers:
            // taking it as "none" would store that version and skip those entries for good.
            if (!remoteLogs.data)
                throw WireFormatError(QStringLiteral("类型错误: 远程数据日志应为列表"));
            Global::logger().i(QStringLiteral("📥 远程数据日志 %1 条").arg(remoteLogs.data->size()));
            std::vector<UserDbLogDto> remoteEntries = std::move(*remoteLogs.data);
            remoteLogs.data.reset();
            const ExchangeOutcome outcome =
                co_await doSyncUserDb(std::move(remoteEntries), remoteVersion, userId, fetchFrom);
            const SyncExchange exchange = outcome.next;
            notApplied += outcome.notApplied;
            if (exchange == SyncExchange::rawBookRebuilt) {
                more = !rebuildSent;
                rebuildSent = true;
                if (more)
                    Global::logger().w(QStringLiteral("🔄 立即上传重建的生词本"));
                else
                    Global::logger().w(
                        QStringLiteral("⚠️ 重建的生词本仍被拒绝，下次同步上传"));
            } else {
                more = exchange == SyncExchange::more;
            }
        }
        if (notApplied > 0)
            throw AppError(QStringLiteral("有 %1 条远程数据未能应用，同步未完成").arg(notApplied));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(QStringLiteral("❌ 同步用户数据库失败: ") + errorText(failure));
        const QString context = QStringLiteral("syncUserDb");
        co_await ErrorHandler::handleDatabaseError(failure, context, nullptr, false);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> syncDb() {
    QElapsedTimer elapsed;
    elapsed.start();
    std::exception_ptr failure;
    try {
        const UserDbSync::Hooks steps = UserDbSync::hooks();
        const std::optional<QString> userId = co_await steps.refreshLoggedInUser();
        if (!userId) {
            ToastUtil::error(QStringLiteral("请先登录"));
            co_return;
        }
        co_await steps.syncSysDb();
        co_await syncUserDb(*userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(QStringLiteral("❌ 数据库同步失败: ") + errorText(failure) +
                           QStringLiteral(" (耗时 %1 毫秒)").arg(elapsed.elapsed()));
        const QString context = QStringLiteral("syncDb");
        MyDatabase* const database = hasDb() ? &db() : nullptr;
        co_await ErrorHandler::handleDatabaseError(failure, context, database, false);
        std::rethrow_exception(failure);
    }
}
