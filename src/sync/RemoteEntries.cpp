#include "sync/RemoteEntries.h"

#include "api/WireError.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/ToastUtil.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/DbErrorHandler.h"
#include "db/DbLogUtil.h"
#include "sync/RawBookRules.h"
#include "sync/SyncEntries.h"
#include "sync/UserDbSync.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>

namespace UserDbSync {

using namespace SyncOperate;

namespace {

// The day a check-in is for. Its record id names the learner's calendar day ("<user>-yyyyMMdd"), as
// the installation that checked in counted it; its date-time is that day's start in that
// installation's zone. Kept as written, a check-in of the same day from another zone would be a second
// row here, at another instant, and never the one the back end holds. On this day's start here, it is
// the same row as this installation's own check-in of that day.
QDateTime checkInDay(const QString& recordId, const QDateTime& written) {
    constexpr qsizetype dateLength = 8;
    if (recordId.size() <= dateLength || recordId.at(recordId.size() - dateLength - 1) != QLatin1Char('-'))
        return written;
    const QDate day = QDate::fromString(recordId.right(dateLength), QStringLiteral("yyyyMMdd"));
    return day.isValid() ? day.startOfDay() : written;
}

// A remote entry whose record does not decode as a row of its table: it never will, however often
// it is fetched again.
class UndecodableEntry : public AppError {
public:
    using AppError::AppError;
};

// A remote entry of another learner's data in this learner's log: the reply cannot be right, and none
// of it is written.
class ForeignEntry : public WireFormatError {
public:
    using WireFormatError::WireFormatError;
};

template <typename Failure> bool failedWith(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Whether this entry failed to decode before. A reply mangled on its way (or by a fault) decodes on
// the next fetch, so the first failure keeps the version behind the entry as any failure does; an
// entry that fails again is the back end's own and is skipped from then on. Kept for the process's
// life: after a restart such an entry costs one more fetch.
bool undecodableAgain(const UserDbLog& entry) {
    static QSet<QString> seen;
    const QString key =
        entry.userId + QLatin1Char('|') + entry.id + QLatin1Char('|') + QString::number(entry.version);
    if (seen.contains(key))
        return true;
    seen.insert(key);
    return false;
}

template <typename Row> Row decode(const UserDbLog& entry) {
    try {
        return Row::fromJsonText(entry.record);
    } catch (const std::exception& e) {
        throw UndecodableEntry(QStringLiteral("记录无法解析 (%1 %2): %3")
                                   .arg(entry.table_, entry.recordId, QString::fromUtf8(e.what())));
    }
}

void requireOwn(const UserDbLog& entry, const QString& owner, const QString& userId) {
    if (owner != userId)
        throw ForeignEntry(
            QStringLiteral("远程数据日志含有其他用户的记录: %1 %2").arg(entry.table_, entry.recordId));
}

const QString rawDictName = QStringLiteral("生词本");

// Whether a book that this installation does not hold becomes the learner's. A reply's word that the
// book is the learner's is not enough on its own: it could name any book, another learner's raw-word
// book among them, which would then be listed as the learner's own, never reach the back end or the
// other installations, and (as a second raw-word book) stop every later synchronisation. The back end
// hands a learner's book over once, with its creation ("INSERT") among the entries of the exchange;
// an update of a book never held here is not such a hand-over. And a learner has one raw-word book: another
// one is not taken while the learner has one here. What is not taken is passed over, so that no reply
// carrying it stops later synchronisations for good.
QCoro::Task<bool> adoptsUnknownBook(DbScope& tx, UserDbLog entry, Dict row, QString userId, bool created) {
    bool adopted = created;
    if (adopted && row.name == rawDictName) {
        const qint64 held = co_await tx.count<Dict>(QStringLiteral("\"owner_id\" = ? AND \"name\" = ?"),
                                                    sqlParams(userId, rawDictName));
        adopted = held == 0;
    }
    if (!adopted)
        Global::logger().w(
            QStringLiteral("⚠️ 不接收本机不知道的词书: %1 %2").arg(entry.operate, row.id));
    co_return adopted;
}

// Whether one save of a list's bookmark came after another: the later time in whole seconds (what
// the change log keeps), a tie settled by the larger id. Every side compares the same two rows the same
// way, whichever of them it held first.
bool savedLater(const BookMark& a, const BookMark& b) {
    const qint64 aAt = a.updateTime.value_or(a.createTime).toSecsSinceEpoch();
    const qint64 bAt = b.updateTime.value_or(b.createTime).toSecsSinceEpoch();
    if (aAt != bAt)
        return aAt > bAt;
    return a.id > b.id;
}

// The row of a list that lost to another save of that list leaves the back end as well, so that it
// too holds one bookmark per list. The removal carries the time of the save it removes: a save made
// under that id later (on an installation that had not met the other save yet) is newer than the
// removal, and wins over it wherever the two meet.
QCoro::Task<> removeOnBackEnd(DbScope& tx, BookMark lost) {
    const QDateTime loggedAt = co_await DbLogUtil::nextCreateTime(tx, lost.userId);
    const UserDbLog removal{Util::uuid(),
                            SyncOperate::deletion,
                            lost.id,
                            lost.toJsonText(),
                            QStringLiteral("bookMarks"),
                            lost.userId,
                            0,
                            loggedAt,
                            lost.updateTime.value_or(lost.createTime)};
    co_await tx.userDbLogsDao().insertEntity(removal);
}

// A learner has one bookmark per list, but two installations that each saved a list's bookmark before
// they met each made its row under an id of its own, and the back end holds both. Written as it came,
// the other one's row would break the one-per-list rule here at every synchronisation. It merges onto
// the row of that list instead: the later save stays, the same on every side, the next save of the list
// goes on from the row that stayed, and the one that lost is removed everywhere.
QCoro::Task<> mergeBookmark(DbScope& tx, BookMark row, ApplyScope& scope) {
    const std::optional<BookMark> held =
        co_await tx.bookmarksDao().findByUserIdAndName(row.userId, row.bookMarkName);
    if (held && held->id != row.id) {
        scope.logged = true;
        if (!savedLater(row, *held)) {
            co_await removeOnBackEnd(tx, row);
            co_return;
        }
        co_await tx.bookmarksDao().deleteBookmark(held->id);
        co_await removeOnBackEnd(tx, *held);
    }
    co_await tx.bookmarksDao().saveBookmark(row, false);
}

} // namespace

qint64 checkReply(const std::vector<UserDbLogDto>& remoteLogs, qint64 fetchedFrom, const QString& userId) {
    // The back end was asked for the entries newer than fetchedFrom, so everything up to the newest
    // version among them has arrived. An entry at or below fetchedFrom cannot be right: the reply
    // would not be the one asked for.
    qint64 received = fetchedFrom;
    // The back end sends an entry once. One id with two contents would be stored here in one of them
    // and never reach the other installations or the back end: the reply cannot be right. An
    // identical copy changes nothing (an older back end stored an upload sent again twice).
    QHash<QString, const UserDbLogDto*> byId;
    byId.reserve(qsizetype(remoteLogs.size()));
    for (const UserDbLogDto& dto : remoteLogs) {
        const auto seen = byId.constFind(dto.id);
        if (seen == byId.cend()) {
            byId.insert(dto.id, &dto);
            continue;
        }
        const UserDbLogDto& first = **seen;
        if (first.operate != dto.operate || first.table_ != dto.table_ || first.recordId != dto.recordId ||
            first.record != dto.record || first.userId != dto.userId || first.createTime != dto.createTime ||
            first.updateTime != dto.updateTime)
            throw WireFormatError(QStringLiteral("远程数据日志中同一条日志有两种内容: ") + dto.id);
    }
    byId = {};
    for (const UserDbLogDto& dto : remoteLogs) {
        if (dto.version <= fetchedFrom)
            throw WireFormatError(
                QStringLiteral("远程数据日志的版本 %1 不新于本地版本 %2").arg(dto.version).arg(fetchedFrom));
        received = std::max(received, dto.version);
        // The learner's log holds the learner's entries only (the back end files a word-book entry
        // under its book, whoever sent it).
        const bool filedByBook =
            dto.table_ == QLatin1String("dict") || dto.table_ == QLatin1String("dict_word");
        if (!filedByBook && dto.userId != userId)
            throw ForeignEntry(QStringLiteral("远程数据日志含有其他用户的日志: ") + dto.userId);
    }
    return received;
}

QSet<QString> booksCreatedIn(const QList<ChangeEntry>& remote) {
    QSet<QString> created;
    for (const ChangeEntry& e : remote)
        if (e.table_ == QLatin1String("dicts") && e.operate == insert)
            created.insert(e.recordId);
    return created;
}

QCoro::Task<> applyEntry(DbScope& tx, UserDbLog entry, QString userId, ApplyScope& scope) {
    if (entry.operate == batchDelete) {
        co_await handleBatchDeleteUserRecords(tx, entry, userId);
        co_return;
    }
    const QString& table = entry.table_;
    const bool write = isWrite(entry.operate);
    const bool erase = entry.operate == deletion;
    if (!write && !erase)
        co_return;

    if (table == QLatin1String("users")) {
        User row = decode<User>(entry);
        if (row.id != userId) {
            // The learner's log holds the learner's own row only; another id here would become a
            // stored user, and the next start could resume it as the logged-in one.
            Global::logger().w(QStringLiteral("⚠️ 忽略不属于同步用户的用户记录: ") +
                               row.id);
            co_return;
        }
        if (write) {
            const std::optional<User> stored = co_await tx.usersDao().getUserById(row.id);
            if (stored) {
                // The back end keeps passwords only as hashes and hands none out: a users row
                // without one keeps the password stored here, which the local login checks.
                if (!row.password)
                    row.password = stored->password;
                // The login time is this installation's own (it picks whom to resume at start).
                if (stored->lastLoginTime &&
                    (!row.lastLoginTime || *row.lastLoginTime < *stored->lastLoginTime))
                    row.lastLoginTime = stored->lastLoginTime;
            }
            co_await tx.usersDao().saveUser(row, false);
        }
    } else if (table == QLatin1String("dicts")) {
        const Dict row = decode<Dict>(entry);
        requireOwn(entry, row.ownerId, userId);
        // A book this installation holds as someone else's (the general dictionary, another learner's
        // shared book) never becomes the learner's through a reply, whatever owner the entry names.
        const std::optional<Dict> stored = co_await tx.dictsDao().findById(row.id);
        if (stored)
            requireOwn(entry, stored->ownerId, userId);
        if (!write)
            co_return;
        if (!stored) {
            const bool created = scope.createdBooks.contains(row.id);
            const bool adopted = co_await adoptsUnknownBook(tx, entry, row, userId, created);
            if (!adopted)
                co_return;
        }
        co_await tx.dictsDao().saveEntity(row);
    } else if (table == QLatin1String("learningDicts")) {
        const LearningDict row = decode<LearningDict>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await tx.learningDictsDao().saveEntity(row, false);
        else
            co_await tx.learningDictsDao().deleteEntity(row, false);
    } else if (table == QLatin1String("learningWords")) {
        const LearningWord row = decode<LearningWord>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await tx.learningWordsDao().saveEntity(row, false);
        else
            co_await tx.learningWordsDao().deleteEntity(row, false);
    } else if (table == QLatin1String("masteredWords")) {
        const MasteredWord row = decode<MasteredWord>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await tx.masteredWordsDao().saveMasteredWord(row, false, false);
        else
            co_await tx.masteredWordsDao().deleteMasteredWord(row.userId, row.wordId, false, false);
    } else if (table == QLatin1String("userWrongWords")) {
        const UserWrongWord row = decode<UserWrongWord>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await tx.userWrongWordsDao().saveEntity(row, false);
        else
            co_await tx.userWrongWordsDao().deleteEntity(row, false);
    } else if (table == QLatin1String("dictWords")) {
        const DictWord row = decode<DictWord>(entry);
        // Links go into the learner's own books only: a link into a book held here as someone else's
        // cannot be right, and refuses the reply. A book that is not here at all (one this installation
        // did not take, see adoptsUnknownBook, or one whose creation it never received) has nothing to
        // write its links into, and nothing of another learner's is written by passing them over;
        // refused, they would refuse every later reply too, and this installation would never
        // synchronise again.
        if (!scope.ownBooks.contains(row.dictId)) {
            const std::optional<Dict> book = co_await tx.dictsDao().findById(row.dictId);
            if (!book) {
                Global::logger().w(QStringLiteral("⚠️ 忽略本机没有的词书的单词: ") +
                                   entry.recordId);
                co_return;
            }
            requireOwn(entry, book->ownerId, userId);
            scope.ownBooks.insert(row.dictId);
        }
        if (write)
            co_await tx.dictWordsDao().placeEntity(row);
        else
            co_await tx.dictWordsDao().eraseEntity(row);
    } else if (table == QLatin1String("dakas")) {
        Daka row = decode<Daka>(entry);
        requireOwn(entry, row.userId, userId);
        row.forLearningDate = checkInDay(entry.recordId, row.forLearningDate);
        if (write)
            co_await tx.dakasDao().saveDaka(row, false);
        else
            co_await tx.dakasDao().deleteDaka(row);
    } else if (table == QLatin1String("userOpers")) {
        const UserOper row = decode<UserOper>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await tx.userOpersDao().saveUserOper(row, false);
    } else if (table == QLatin1String("bookMarks")) {
        const BookMark row = decode<BookMark>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await mergeBookmark(tx, row, scope);
        else
            co_await tx.bookmarksDao().deleteBookmark(row.id);
    } else if (table == QLatin1String("userStudySteps")) {
        const UserStudyStep row = decode<UserStudyStep>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await tx.userStudyStepsDao().saveUserStudyStep(row, false);
        else
            co_await tx.userStudyStepsDao().deleteUserStudyStep(row.userId, row.studyStep);
    } else if (table == QLatin1String("userVumbleLogs")) {
        const UserVumbleLog row = decode<UserVumbleLog>(entry);
        requireOwn(entry, row.userId, userId);
        if (write)
            co_await tx.userVumbleLogsDao().insertEntity(row, false);
    } else {
        Global::logger().w(QStringLiteral("⚠️ 不支持的表: ") + table);
        ToastUtil::error(QStringLiteral("不支持的表:") + table);
    }
}

QCoro::Task<ApplyOutcome> applyRemoteEntries(DbScope& tx, QList<ChangeEntry> applyEntries, QString userId,
                                             QSet<QString> createdBooks) {
    ApplyOutcome outcome;
    ApplyScope scope;
    scope.createdBooks = std::move(createdBooks);
    const bool deletesLinks =
        std::any_of(applyEntries.cbegin(), applyEntries.cend(), [](const ChangeEntry& e) {
            return e.table_ == QLatin1String("dictWords") && e.operate == batchDelete;
        });
    if (deletesLinks) {
        const QList<Dict> books = co_await tx.dictsDao().findByOwnerId(userId);
        for (const Dict& book : books)
            outcome.heldCounts.insert(book.id, book.wordCount);
    }
    for (const ChangeEntry& applied : applyEntries) {
        const UserDbLog entry = toApply(applied);
        std::exception_ptr applyFailure;
        try {
            co_await applyEntry(tx, entry, userId, scope);
        } catch (...) {
            applyFailure = std::current_exception();
        }
        if (entry.table_ == QLatin1String("dictWords"))
            outcome.linksApplied = true;
        if (!applyFailure && entry.table_ == QLatin1String("dicts") && isWrite(entry.operate) &&
            outcome.heldCounts.contains(entry.recordId))
            outcome.heldCounts.insert(entry.recordId, wordCountOf(entry.record));
        if (applyFailure && failedWith<ForeignEntry>(applyFailure))
            std::rethrow_exception(applyFailure);
        if (applyFailure && failedWith<UndecodableEntry>(applyFailure) && undecodableAgain(entry)) {
            // The same entry failed to decode in an earlier run as well: it will never apply,
            // and keeping the version behind it would fetch it and all after it for good.
            Global::logger().w(QStringLiteral("⚠️ 跳过无法解析的远程日志: ") + entry.table_ +
                               QStringLiteral(" ") + entry.recordId + QStringLiteral(" 版本 ") +
                               QString::number(entry.version));
        } else if (applyFailure) {
            outcome.firstFailed = std::min(outcome.firstFailed.value_or(entry.version), entry.version);
            ++outcome.failedCount;
            Global::logger().e(QStringLiteral("❌ 处理表数据失败: ") + entry.table_ + QStringLiteral(" ") +
                               errorText(applyFailure));
            const QString context = QStringLiteral("处理表数据失败: ") + entry.table_;
            co_await ErrorHandler::handleDatabaseError(applyFailure, context, &tx, false);
        }
    }
    outcome.loggedEntries = scope.logged;
    co_return outcome;
}

} // namespace UserDbSync

QCoro::Task<> handleBatchDeleteUserRecords(DbScope& scope, UserDbLog entry, QString userId) {
    const QString table = entry.table_;
    std::exception_ptr failure;
    try {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(entry.record.toUtf8(), &parseError);
        if (!doc.isObject()) {
            // Without a readable filter the deletion could only take every row of the table; a
            // garbled entry must not wipe the learner's data, so it is skipped.
            const QString why = parseError.error != QJsonParseError::NoError
                                    ? parseError.errorString()
                                    : QStringLiteral("不是 JSON 对象");
            Global::logger().w(QStringLiteral("解析删除记录过滤条件失败: ") + why);
            co_return;
        }
        const BatchFilters filters = doc.object().toVariantMap();
        if (table == QLatin1String("learningDicts"))
            co_await scope.learningDictsDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("learningWords"))
            co_await scope.learningWordsDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("masteredWords"))
            co_await scope.masteredWordsDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("userWrongWords"))
            co_await scope.userWrongWordsDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("dictWords"))
            co_await scope.dictWordsDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("dakas"))
            co_await scope.dakasDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("userOpers"))
            co_await scope.userOpersDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("bookMarks"))
            co_await scope.bookmarksDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("userStudySteps"))
            co_await scope.userStudyStepsDao().batchDeleteUserRecords(userId, filters);
        else if (table == QLatin1String("userVumbleLogs"))
            co_await scope.userVumbleLogsDao().batchDeleteUserRecords(userId, filters);
        else {
            Global::logger().w(QStringLiteral("⚠️ 不支持批量删除用户的数据的表: ") + table);
            ToastUtil::error(QStringLiteral("不支持批量删除用户的数据的表: ") + table);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(QStringLiteral("❌ 批量删除用户的数据失败: ") + table + QStringLiteral(" ") +
                           errorText(failure));
        const QString context = QStringLiteral("批量删除用户的数据失败: ") + table;
        co_await ErrorHandler::handleDatabaseError(failure, context, &scope, false);
        std::rethrow_exception(failure);
    }
}
