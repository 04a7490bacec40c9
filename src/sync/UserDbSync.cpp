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
#include "db/DbLogUtil.h"
#include "db/GlobalUser.h"
#include "sync/ChangeMerge.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>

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

namespace {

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
                        UserDbSync::uploadTime(e.createTime),
                        UserDbSync::uploadTime(e.updateTime)};
}

UserDbLog toApply(const ChangeEntry& e) {
    return UserDbLog{e.id,     e.operate, e.recordId,   e.record,    e.table_,
                     e.userId, e.version, e.createTime, e.updateTime};
}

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

bool isWrite(const QString& operate) {
    return operate == insert || operate == update;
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

// One remote entry, written without logging. ownBooks: the learner's books found so far in this run.
QCoro::Task<> applyEntry(DbScope& tx, UserDbLog entry, QString userId, QSet<QString>& ownBooks) {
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
        requireOwn(entry, stored ? stored->ownerId : userId, userId);
        if (write)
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
        // Links go into the learner's own books only; a book that is not here (another learner's)
        // is not the learner's either.
        if (!ownBooks.contains(row.dictId)) {
            const std::optional<Dict> book = co_await tx.dictsDao().findById(row.dictId);
            requireOwn(entry, book ? book->ownerId : QString(), userId);
            ownBooks.insert(row.dictId);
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
            co_await tx.bookmarksDao().saveBookmark(row, false);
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

// The back end refused the upload because the positions of the learner's own word book disagree
// with its own: send the whole book again, in order, after deleting it on the back end.
QCoro::Task<> recoverRawWordOrder(DbScope& tx, QString userId) {
    Global::logger().w(QStringLiteral("⚠️ 生词本单词顺序异常，重建生词本的同步日志"));
    const std::optional<Dict> rawDict = co_await tx.dictsDao().findUserRawDict(userId);
    if (!rawDict)
        throw AppError(QStringLiteral("找不到用户的生词本: ") + userId);
    QVariantMap filters;
    filters.insert(QStringLiteral("dictId"), rawDict->id);
    co_await DbLogUtil::logDeleteAllTableRecords(tx, userId, filters);
    co_await tx.dictWordsDao().fixUserRawDictOrder(userId);
    co_await tx.dictWordsDao().generateFullRawDictRewriteLogs(userId);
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

// Deletes exactly the given entries of the user.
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

qint64 approximateWireSize(const ChangeEntry& e) {
    constexpr qint64 envelope = 320; // keys, ids, times and quoting around the record
    return envelope + e.record.size() + e.recordId.size();
}

// Entries that earn points: the back end takes a rise of the learner's points or dice throws only
// together with the points-log rows or check-ins that explain it, in the same upload.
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
qsizetype batchLength(const QList<ChangeEntry>& uploads, qsizetype from, UserDbSync::UploadLimits limits,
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
    const qsizetype runEnd = take + UserDbSync::pointsRunRoom;
    while (take < size && take < runEnd && isPointsEntry(at(take - 1)) && isPointsEntry(at(take)) &&
           takeBytes < limits.bytes * 2) {
        takeBytes += approximateWireSize(at(take));
        ++take;
    }
    return take;
}

qint64 wordCountOf(const QString& dictRecord) {
    return QJsonDocument::fromJson(dictRecord.toUtf8())
        .object()
        .value(QStringLiteral("wordCount"))
        .toInteger(-1);
}

// Brings the stored word count of each of the learner's own books to its links, logging the change;
// returns the entries so logged. A count that matches the links still needs an entry when the back
// end will hold another one: an upload entry that still claims an older count (claimed: book id to
// the count of its last entry), or, with no such entry, the count the back end holds (held: book id
// to it, for the books whose links a batch deletion took in this run). That deletion sets the stored
// count without a log entry, so the stored count alone can match links the back end never counted.
QCoro::Task<QList<ChangeEntry>> recountOwnBooks(DbScope& tx, QString userId, QHash<QString, qint64> claimed,
                                                QHash<QString, qint64> held) {
    QList<ChangeEntry> logged;
    const QList<Dict> books = co_await tx.dictsDao().findByOwnerId(userId);
    for (const Dict& book : books) {
        const qint64 count = co_await tx.dictWordsDao().getDictWordCount(book.id);
        const bool stale = claimed.contains(book.id) ? claimed.value(book.id) != count
                                                     : held.contains(book.id) && held.value(book.id) != count;
        if (count == book.wordCount && !stale)
            continue;
        if (count != book.wordCount) {
            co_await tx.dictsDao().updateWordCount(book.id, true);
        } else {
            Dict stamped = book;
            stamped.updateTime = AppClock::now();
            co_await tx.dictsDao().saveEntity(stamped);
            co_await DbLogUtil::logOperation(tx, book.ownerId, update, QStringLiteral("dicts"), book.id,
                                             stamped.toJsonText());
        }
        const QString where = QStringLiteral("\"user_id\" = ? AND \"table\" = ? AND \"record_id\" = ?");
        const SqlParams params = sqlParams(userId, QStringLiteral("dicts"), book.id);
        const QString order = QStringLiteral("\"create_time\" DESC, rowid DESC");
        const std::optional<qint64> one = 1;
        const QList<UserDbLog> last = co_await tx.select<UserDbLog>(where, params, order, one);
        if (!last.isEmpty())
            logged.append(fromLocal(last.first()));
    }
    co_return logged;
}

bool isRawBookEntry(const ChangeEntry& e, const QString& rawDictId) {
    return e.table_ == QLatin1String("dictWords") &&
           (e.operate == batchDelete || e.recordId.startsWith(rawDictId + QLatin1Char('-')));
}

// Where the requests of this exchange end (each end past the last entry of its request). One request
// normally, as batchLength cuts it. A cut inside a rebuild of the raw-word book (its batch deletion in
// the request, links of the book behind the cut) would publish half of the book, which the other
// installations would take as the whole book and rebuild around, losing the rest for good. Such an
// exchange sends everything up to the rebuild's last entry as one upload in pieces of the limits, which
// the back end holds and applies with the last piece, under one version; none of it is settled here
// before that last answer. Cuts between pieces need no room for links: the pieces are applied together.
QList<qsizetype> requestEnds(const QList<ChangeEntry>& uploads, UserDbSync::UploadLimits limits,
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

// What this side did to its raw-word book since it last synchronised, read from its pending entries:
// the words it added with the time of the addition, and the words it removed with the entry of the
// removal. An entry the back end already holds (sent by a run whose answer never came back) is no
// longer this side's alone.
struct OwnBookChanges {
    QHash<QString, QDateTime> added;
    QHash<QString, ChangeEntry> removed;
};

QString linkedWord(const ChangeEntry& e, const QString& rawDictId) {
    return e.recordId.mid(rawDictId.size() + 1);
}

// Which of an addition and a removal of one word came later is told in whole seconds: that is what
// the stored rows and the log keep, and every side has to come to the same answer from what it holds.
// A removal wins a tie, as it does against any write.
qint64 secondOf(const QDateTime& t) {
    return t.toSecsSinceEpoch();
}

// When the link a write carries was added: a rebuild sends every link again, and only the link's own
// creation tells a word added anew from one merely sent again.
std::optional<QDateTime> addedAt(const ChangeEntry& e) {
    try {
        return DictWord::fromJsonText(e.record).createTime;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

OwnBookChanges ownBookChanges(const QList<ChangeEntry>& local, const QList<ChangeEntry>& remote,
                              const QString& rawDictId) {
    QSet<QString> remoteIds;
    for (const ChangeEntry& e : remote)
        remoteIds.insert(e.id);
    OwnBookChanges own;
    for (const ChangeEntry& e : local) {
        if (!isRawBookEntry(e, rawDictId) || e.operate == batchDelete || remoteIds.contains(e.id))
            continue;
        const QString word = linkedWord(e, rawDictId);
        if (e.operate == deletion) {
            own.removed.insert(word, e);
            own.added.remove(word);
        } else if (isWrite(e.operate)) {
            own.removed.remove(word);
            if (e.operate == insert)
                own.added.insert(word, e.updateTime);
        }
    }
    return own;
}

// The other sides' entries of the raw-word book to replay here, in the order the back end took them,
// a rebuild's batch deletion included: that is how a removal made there reaches this side. Left out are
// the writes that would bring back a word this side removed, unless another side added that word again
// after the removal.
QList<ChangeEntry> otherSidesBookEntries(const QList<ChangeEntry>& remote, const OwnBookChanges& own,
                                         const QString& rawDictId) {
    QSet<QString> addedAgain;
    for (const ChangeEntry& e : remote) {
        if (!isRawBookEntry(e, rawDictId) || !isWrite(e.operate))
            continue;
        const auto removed = own.removed.constFind(linkedWord(e, rawDictId));
        if (removed == own.removed.cend())
            continue;
        const std::optional<QDateTime> added = addedAt(e);
        if (added && secondOf(*added) > secondOf(removed->updateTime))
            addedAgain.insert(removed.key());
    }
    QList<ChangeEntry> replay;
    for (const ChangeEntry& e : remote) {
        if (!isRawBookEntry(e, rawDictId))
            continue;
        const QString word = e.operate == batchDelete ? QString() : linkedWord(e, rawDictId);
        if (isWrite(e.operate) && own.removed.contains(word) && !addedAgain.contains(word))
            continue;
        replay.append(e);
    }
    return replay;
}

// The words this side added that another side removed at the same time or later: the removal stands,
// and the addition is not put back.
QSet<QString> additionsRemovedLater(const QList<ChangeEntry>& remote, const OwnBookChanges& own,
                                    const QString& rawDictId) {
    QSet<QString> undone;
    for (const ChangeEntry& e : remote) {
        if (!isRawBookEntry(e, rawDictId) || e.operate != deletion)
            continue;
        const auto added = own.added.constFind(linkedWord(e, rawDictId));
        if (added != own.added.cend() && secondOf(e.updateTime) >= secondOf(*added))
            undone.insert(added.key());
    }
    return undone;
}

QCoro::Task<QList<DictWord>> linksOf(DbScope& scope, QString dictId) {
    const QString where = QStringLiteral("\"dict_id\" = ?");
    const SqlParams params = sqlParams(dictId);
    const QString order = QStringLiteral("\"seq\" ASC");
    co_return co_await scope.select<DictWord>(where, params, order);
}

// Puts this side's additions back behind the book's last link where the other sides' rebuild took them
// away with the rest of the book.
QCoro::Task<> restoreOwnAdditions(DbScope& tx, QString rawDictId, QList<DictWord> additions) {
    const QList<DictWord> rows = co_await linksOf(tx, rawDictId);
    QSet<QString> present;
    for (const DictWord& row : rows)
        present.insert(row.wordId);
    qint64 next = rows.isEmpty() ? 1 : rows.last().seq + 1;
    for (DictWord added : additions) {
        if (present.contains(added.wordId))
            continue;
        added.seq = next++;
        co_await tx.dictWordsDao().placeEntity(added);
    }
}

// ---- the learner's users row, merged per field ----
//
// The users row travels as one record, and a whole row from one installation would take back what
// another changed in other fields meanwhile (a check-in's dice throw on one, the day's word count on
// the other). Each installation keeps the row as it stood when both sides last agreed on it; when
// both sides changed the row since, each field takes the side that changed it, and a field both
// changed takes the later change (a tie goes to the back end's, as for any record). The merged row
// goes out as this side's entry and is written here.

QString usersRowBaseName(const QString& userId) {
    return QStringLiteral("syncedUsersRow:") + userId;
}

bool isOwnUsersRowWrite(const ChangeEntry& e, const QString& userId) {
    return e.table_ == QLatin1String("users") && e.recordId == userId && isWrite(e.operate);
}

std::optional<nlohmann::ordered_json> jsonObjectOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    nlohmann::ordered_json parsed =
        nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

// Stores the row as both sides now hold it, once nothing of it is pending here. The password stays
// in the users table only.
QCoro::Task<> storeUsersRowBase(DbScope& tx, QString userId) {
    const SqlResult pendingRow = co_await tx.customSelect(
        QStringLiteral("SELECT 1 FROM \"user_db_logs\" WHERE \"user_id\" = ? AND \"table\" = ? LIMIT 1"),
        sqlParams(userId, QStringLiteral("users")));
    if (!pendingRow.rows.isEmpty())
        co_return;
    const std::optional<User> row = co_await tx.usersDao().getUserById(userId);
    if (!row)
        co_return;
    nlohmann::ordered_json json = row->toJson();
    json["password"] = nullptr;
    co_await tx.customStatement(
        QStringLiteral("INSERT OR REPLACE INTO \"local_params\" (\"name\", \"value\") VALUES (?, ?)"),
        sqlParams(usersRowBaseName(userId), QString::fromStdString(json.dump())));
}

// When both sides changed the learner's row: the local entry carries the merged row from now on (also
// in the pending log, should this exchange leave it for the next), the back end's entries of the row
// leave the merge, and the merged row is written here.
QCoro::Task<> mergeUsersRows(DbScope& tx, QList<ChangeEntry>& local, QList<ChangeEntry>& remote,
                             QString userId) {
    qsizetype mineAt = -1;
    for (qsizetype i = 0; i < local.size(); ++i)
        if (isOwnUsersRowWrite(local[i], userId))
            mineAt = i;
    qsizetype theirsAt = -1;
    QSet<QString> localIds;
    for (const ChangeEntry& e : local)
        localIds.insert(e.id);
    for (qsizetype i = 0; i < remote.size(); ++i) {
        if (!isOwnUsersRowWrite(remote[i], userId))
            continue;
        // An echo of an upload whose answer was lost: the merge settles that case as it is.
        if (localIds.contains(remote[i].id))
            co_return;
        theirsAt = i;
    }
    if (mineAt < 0 || theirsAt < 0)
        co_return;
    const SqlResult stored =
        co_await tx.customSelect(QStringLiteral("SELECT \"value\" FROM \"local_params\" WHERE \"name\" = ?"),
                                 sqlParams(usersRowBaseName(userId)));
    if (stored.rows.isEmpty() || !std::holds_alternative<QString>(stored.rows[0][0]))
        co_return; // nothing known of the last agreement: the later whole row wins, as before
    const std::optional<nlohmann::ordered_json> base = jsonObjectOf(std::get<QString>(stored.rows[0][0]));
    std::optional<nlohmann::ordered_json> merged = jsonObjectOf(local[mineAt].record);
    const std::optional<nlohmann::ordered_json> theirs = jsonObjectOf(remote[theirsAt].record);
    if (!base || !merged || !theirs)
        co_return;
    const bool mineLater =
        local[mineAt].updateTime.toMSecsSinceEpoch() > remote[theirsAt].updateTime.toMSecsSinceEpoch();
    for (auto& [key, value] : merged->items()) {
        if (key == "password" || !theirs->contains(key))
            continue;
        const nlohmann::ordered_json& other = theirs->at(key);
        const nlohmann::ordered_json agreed = base->value(key, nlohmann::ordered_json());
        // The points balance moves by the rows of the points history, and both sides' rows stay
        // everywhere: the balance takes both sides' changes (a dice chance thrown on two installations
        // counts both throws), so that it stays what the history adds up to.
        if (key == "vumble" && value.is_number_integer() && other.is_number_integer() &&
            agreed.is_number_integer()) {
            value = other.get<qint64>() + (value.get<qint64>() - agreed.get<qint64>());
            continue;
        }
        if (value == agreed || (other != agreed && !mineLater))
            value = other;
    }
    const QString text = QString::fromStdString(merged->dump());
    Global::logger().i(QStringLiteral("🔄 两端都改了用户信息，按字段合并"));

    User row = User::fromJsonText(text);
    const std::optional<User> current = co_await tx.usersDao().getUserById(userId);
    if (current) {
        row.password = current->password;
        if (current->lastLoginTime && (!row.lastLoginTime || *row.lastLoginTime < *current->lastLoginTime))
            row.lastLoginTime = current->lastLoginTime;
    }
    co_await tx.usersDao().saveUser(row, false);
    local[mineAt].record = row.toJsonText();
    co_await tx.customStatement(QStringLiteral("UPDATE \"user_db_logs\" SET \"record\" = ? WHERE \"id\" = ?"),
                                sqlParams(local[mineAt].record, local[mineAt].id));
    remote.removeIf([&](const ChangeEntry& e) { return isOwnUsersRowWrite(e, userId); });
}

// A users-row entry keeps the password its installation held when the row was written, and the back end
// takes the password of an uploaded row as the learner's. An entry written before a password change made
// on another installation, and uploaded once the learner logged in here with the new password, would set
// the old one back there and end the other installation's session: the new password would no longer
// work anywhere. So the row goes out with the password this installation holds now (heldNow; none when
// it holds none), which the entry in the log keeps as it was.
void carryPasswordHeldNow(QList<ChangeEntry>& uploads, const QString& userId,
                          const std::optional<QString>& heldNow) {
    const nlohmann::ordered_json held =
        heldNow ? nlohmann::ordered_json(heldNow->toStdString()) : nlohmann::ordered_json();
    for (ChangeEntry& e : uploads) {
        if (!isOwnUsersRowWrite(e, userId))
            continue;
        std::optional<nlohmann::ordered_json> row = jsonObjectOf(e.record);
        if (!row || !row->contains("password") || row->at("password") == held)
            continue;
        (*row)["password"] = held;
        e.record = QString::fromStdString(row->dump());
    }
}

} // namespace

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

QCoro::Task<bool> doSyncUserDb(std::vector<UserDbLogDto> remoteLogs, qint64 remoteVersion, QString userId,
                               qint64 fetchedFrom) {
    std::exception_ptr failure;
    bool more = false;
    try {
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
            if (first.operate != dto.operate || first.table_ != dto.table_ ||
                first.recordId != dto.recordId || first.record != dto.record || first.userId != dto.userId ||
                first.createTime != dto.createTime || first.updateTime != dto.updateTime)
                throw WireFormatError(QStringLiteral("远程数据日志中同一条日志有两种内容: ") + dto.id);
        }
        byId = {};
        for (const UserDbLogDto& dto : remoteLogs) {
            if (dto.version <= fetchedFrom)
                throw WireFormatError(QStringLiteral("远程数据日志的版本 %1 不新于本地版本 %2")
                                          .arg(dto.version)
                                          .arg(fetchedFrom));
            received = std::max(received, dto.version);
            // The learner's log holds the learner's entries only (the back end files a word-book entry
            // under its book, whoever sent it).
            const bool filedByBook =
                dto.table_ == QLatin1String("dict") || dto.table_ == QLatin1String("dict_word");
            if (!filedByBook && dto.userId != userId)
                throw ForeignEntry(QStringLiteral("远程数据日志含有其他用户的日志: ") + dto.userId);
        }
        QList<ChangeEntry> remote;
        remote.reserve(qsizetype(remoteLogs.size()));
        for (UserDbLogDto& dto : remoteLogs) {
            dto.table_ = Util::remoteTableNameToLocal(dto.table_);
            remote.append(fromRemote(std::move(dto)));
        }
        remoteLogs = {};
        const UserDbSync::UploadLimits limits = UserDbSync::uploadLimits();

        bool reorderRequested = false;
        // By reference: this frame outlives the awaited transaction, and GCC 12 destroys a closure
        // with non-trivial captures twice when it is passed by value into a coroutine.
        co_await db().transaction([&](Tx& tx) -> QCoro::Task<> {
            // The pending entries are read here, under the transaction, and not before the back end's
            // entries were fetched: a write that landed while that request was in flight must take
            // part in the merge, or the back end's older change of the same record would overwrite it
            // here while the next run uploads it there, and the two sides would disagree for good.
            // Without remote entries the merge has nothing to settle between the sides, so a bounded
            // prefix of a long backlog is enough for this exchange.
            QList<UserDbLog> pendingLogs;
            std::optional<qint64> readLimit;
            const bool remoteEmpty = remote.isEmpty();
            if (remoteEmpty) {
                // Room past the batch for a run of link or points entries it may take in (see
                // batchLength).
                readLimit = qint64(limits.entries) +
                            std::max(qint64(limits.entries) / 4, qint64(UserDbSync::pointsRunRoom)) + 1;
                const QString where = QStringLiteral("\"user_id\" = ?");
                const QString order = QStringLiteral("\"create_time\" ASC, rowid ASC");
                SqlParams params; // a braced list inside co_await trips GCC 12
                params.push_back(userId);
                pendingLogs = co_await tx.select<UserDbLog>(where, params, order, readLimit);
                // A rebuild of a book whose batch deletion lies in the prefix goes out whole in this
                // exchange (requestEnds): its entries past the prefix are read as well.
                const bool rebuildRead =
                    std::any_of(pendingLogs.cbegin(), pendingLogs.cend(), [](const UserDbLog& log) {
                        return log.table_ == QLatin1String("dictWords") && log.operate == batchDelete;
                    });
                if (rebuildRead && pendingLogs.size() >= *readLimit) {
                    readLimit.reset();
                    pendingLogs = co_await tx.userDbLogsDao().getUserDbLogs(userId);
                }
            } else {
                pendingLogs = co_await tx.userDbLogsDao().getUserDbLogs(userId);
            }
            QList<ChangeEntry> local;
            local.reserve(pendingLogs.size());
            QList<QString> readIds;
            readIds.reserve(pendingLogs.size());
            for (const UserDbLog& log : pendingLogs) {
                local.append(fromLocal(log));
                readIds.append(log.id);
            }
            const qsizetype readCount = pendingLogs.size();
            pendingLogs = {};

            // Both sides changed the raw-word book and one of them rebuilt it (a batch deletion and
            // the whole book rewritten, after a refused upload) or removed a word. Applied as such, the other
            // side's deletion would take away local links that still have to go out, and sent as such, this
            // side's deletion would take away the other's links on the back end while they stay here:
            // both lose words and the positions never agree again. Settled entry by entry, a removal that
            // reached this side inside the other's rebuild would be undone. Instead the other sides'
            // changes of the book are replayed here as the back end took them, this side's own additions
            // and removals are kept on top, and the book, numbered 1..n, goes out whole behind a deletion
            // of its own.
            const std::optional<Dict> rawDict = co_await tx.dictsDao().findUserRawDict(userId);
            const auto ofRawBook = [&](const ChangeEntry& e) {
                return rawDict && isRawBookEntry(e, rawDict->id);
            };
            const bool remoteChangesBook = std::any_of(remote.cbegin(), remote.cend(), ofRawBook);
            const auto isRebuild = [](const ChangeEntry& e) {
                return e.table_ == QLatin1String("dictWords") && e.operate == batchDelete;
            };
            // A removal renumbers the links behind it on its own side only: met by the other side's
            // changes of the book, the positions each side sends no longer fit together, and the back
            // end would refuse them. The book is rebuilt here at once, as after such a refusal.
            const auto reshapes = [&](const ChangeEntry& e) {
                return isRebuild(e) || (ofRawBook(e) && e.operate == deletion);
            };
            const bool remoteReshapesBook = std::any_of(remote.cbegin(), remote.cend(), reshapes);
            QList<ChangeEntry> otherSidesBook;
            QSet<QString> addedHere;
            QList<ChangeEntry> removedHere;
            bool changedHere = false;
            if (remoteChangesBook) {
                const OwnBookChanges own = ownBookChanges(local, remote, rawDict->id);
                otherSidesBook = otherSidesBookEntries(remote, own, rawDict->id);
                const QSet<QString> undone = additionsRemovedLater(remote, own, rawDict->id);
                for (auto it = own.added.cbegin(); it != own.added.cend(); ++it)
                    if (!undone.contains(it.key()))
                        addedHere.insert(it.key());
                changedHere = !own.added.isEmpty() || !own.removed.isEmpty();
                removedHere = own.removed.values();
                std::sort(removedHere.begin(), removedHere.end(),
                          [](const ChangeEntry& a, const ChangeEntry& b) {
                              return std::pair(a.updateTime, a.id) < std::pair(b.updateTime, b.id);
                          });
            }

            co_await mergeUsersRows(tx, local, remote, userId);

            // The back end's entries move into the merge: a long pull is not held twice.
            MergeResult merged = mergeChanges(std::move(local), std::move(remote));
            remote = {};
            QList<ChangeEntry> uploadEntries = std::move(merged.first);
            QList<ChangeEntry> applyEntries = std::move(merged.second);
            // Whether this side changed the book is read from its own entries, not from what the merge
            // leaves of them: the merge settles each link by the times of its entries, and a rebuild's
            // entries carry the time of the rebuild, so a removal made here before another side rebuilt
            // the book loses there, and the word would come back here and stay on the back end.
            const bool bookConflict =
                remoteChangesBook &&
                (changedHere || std::any_of(uploadEntries.cbegin(), uploadEntries.cend(), ofRawBook)) &&
                (!removedHere.isEmpty() ||
                 std::any_of(uploadEntries.cbegin(), uploadEntries.cend(), reshapes) || remoteReshapesBook);
            QList<DictWord> ownAdditions;
            if (bookConflict) {
                applyEntries.removeIf(ofRawBook);
                applyEntries.append(otherSidesBook);
                const QList<DictWord> rows = co_await linksOf(tx, rawDict->id);
                for (const DictWord& row : rows)
                    if (addedHere.contains(row.wordId))
                        ownAdditions.append(row);
            }
            otherSidesBook = {};
            Global::logger().i(QStringLiteral("🔄 同步用户数据: 待上传 %1 条，应用 %2 条")
                                   .arg(uploadEntries.size())
                                   .arg(applyEntries.size()));

            // The oldest version among the entries that could not be applied: the version stored below
            // stays under it, so the next run fetches that entry again instead of skipping it for good.
            std::optional<qint64> firstFailed;
            bool linksApplied = false;
            QSet<QString> ownBooks;
            // The count the back end holds for each own book whose links a batch deletion takes here:
            // the last count an applied entry carried, else the one stored before the entries.
            QHash<QString, qint64> heldCounts;
            const bool deletesLinks =
                std::any_of(applyEntries.cbegin(), applyEntries.cend(), [](const ChangeEntry& e) {
                    return e.table_ == QLatin1String("dictWords") && e.operate == batchDelete;
                });
            if (deletesLinks) {
                const QList<Dict> books = co_await tx.dictsDao().findByOwnerId(userId);
                for (const Dict& book : books)
                    heldCounts.insert(book.id, book.wordCount);
            }
            for (const ChangeEntry& applied : applyEntries) {
                const UserDbLog entry = toApply(applied);
                std::exception_ptr applyFailure;
                try {
                    co_await applyEntry(tx, entry, userId, ownBooks);
                } catch (...) {
                    applyFailure = std::current_exception();
                }
                if (entry.table_ == QLatin1String("dictWords"))
                    linksApplied = true;
                if (!applyFailure && entry.table_ == QLatin1String("dicts") && isWrite(entry.operate) &&
                    heldCounts.contains(entry.recordId))
                    heldCounts.insert(entry.recordId, wordCountOf(entry.record));
                if (applyFailure && failedWith<ForeignEntry>(applyFailure))
                    std::rethrow_exception(applyFailure);
                if (applyFailure && failedWith<UndecodableEntry>(applyFailure) && undecodableAgain(entry)) {
                    // The same entry failed to decode in an earlier run as well: it will never apply,
                    // and keeping the version behind it would fetch it and all after it for good.
                    Global::logger().w(QStringLiteral("⚠️ 跳过无法解析的远程日志: ") +
                                       entry.table_ + QStringLiteral(" ") + entry.recordId +
                                       QStringLiteral(" 版本 ") + QString::number(entry.version));
                } else if (applyFailure) {
                    firstFailed = std::min(firstFailed.value_or(entry.version), entry.version);
                    Global::logger().e(QStringLiteral("❌ 处理表数据失败: ") + entry.table_ +
                                       QStringLiteral(" ") + errorText(applyFailure));
                    const QString context = QStringLiteral("处理表数据失败: ") + entry.table_;
                    co_await ErrorHandler::handleDatabaseError(applyFailure, context, &tx, false);
                }
            }

            if (bookConflict) {
                Global::logger().w(
                    QStringLiteral("⚠️ 两端都改了生词本，合并后整本重新上传"));
                co_await restoreOwnAdditions(tx, rawDict->id, ownAdditions);
                const QSet<QString> before = co_await logIdsOf(tx, userId);
                QVariantMap filters;
                filters.insert(QStringLiteral("dictId"), rawDict->id);
                co_await DbLogUtil::logDeleteAllTableRecords(tx, userId, filters);
                co_await tx.dictWordsDao().fixUserRawDictOrder(userId);
                co_await tx.dictWordsDao().generateFullRawDictRewriteLogs(userId);
                // This side's removals of words the book no longer holds go out again behind the batch
                // deletion, logged anew so that they stay behind it should the upload be cut before it:
                // they take nothing more there, but they tell the sides that added such a word before the
                // removal, and have not yet synchronised, that the word was removed after their addition.
                // A rebuild alone leaves a word out without saying when. Each keeps the time of its
                // removal; the older entry is settled with the rest of the read ones.
                const QList<DictWord> kept = co_await linksOf(tx, rawDict->id);
                QSet<QString> keptWords;
                for (const DictWord& row : kept)
                    keptWords.insert(row.wordId);
                const QDateTime loggedAt = AppClock::now();
                for (const ChangeEntry& removal : removedHere) {
                    if (keptWords.contains(linkedWord(removal, rawDict->id)))
                        continue;
                    const UserDbLog again{Util::uuid(),
                                          removal.operate,
                                          removal.recordId,
                                          removal.record,
                                          removal.table_,
                                          removal.userId,
                                          0,
                                          loggedAt,
                                          removal.updateTime};
                    co_await tx.userDbLogsDao().insertEntity(again);
                }
                const QList<UserDbLog> now = co_await tx.userDbLogsDao().getUserDbLogs(userId);
                uploadEntries.removeIf(ofRawBook);
                for (const UserDbLog& log : now) {
                    if (before.contains(log.id))
                        continue;
                    uploadEntries.append(fromLocal(log));
                    readIds.append(log.id);
                }
            } else if (linksApplied) {
                // A replay passes through colliding positions: the book is numbered 1..n once it is done.
                co_await tx.dictWordsDao().fixUserRawDictOrder(userId);
            }

            // Links from the other side change how many words the learner's own books hold: the stored
            // count follows them here and travels like any local change, so that every side and the back
            // end hold the same count.
            if (linksApplied || bookConflict) {
                QHash<QString, qint64> claimed;
                for (const ChangeEntry& e : uploadEntries)
                    if (e.table_ == QLatin1String("dicts"))
                        claimed.insert(e.recordId, wordCountOf(e.record));
                const QList<ChangeEntry> recounts = co_await recountOwnBooks(tx, userId, claimed, heldCounts);
                for (const ChangeEntry& e : recounts) {
                    const QString key = e.key();
                    uploadEntries.removeIf([&](const ChangeEntry& u) { return u.key() == key; });
                    uploadEntries.append(e);
                    readIds.append(e.id);
                }
            }

            const bool uploadsUsersRow =
                std::any_of(uploadEntries.cbegin(), uploadEntries.cend(),
                            [&](const ChangeEntry& e) { return isOwnUsersRowWrite(e, userId); });
            if (uploadsUsersRow) {
                const std::optional<User> me = co_await tx.usersDao().getUserById(userId);
                carryPasswordHeldNow(uploadEntries, userId, me ? me->password : std::nullopt);
            }

            const QList<qsizetype> ends = requestEnds(uploadEntries, limits, rawDict);
            const qsizetype take = ends.last();
            QSet<QString> remaining;
            for (qsizetype i = take; i < uploadEntries.size(); ++i)
                remaining.insert(uploadEntries[i].id);

            qint64 newVersion = remoteVersion;
            if (take > 0) {
                if (ends.size() > 1)
                    Global::logger().i(QStringLiteral("🔄 上传 %1 条（分 %2 次），余 %3 条")
                                           .arg(take)
                                           .arg(ends.size())
                                           .arg(remaining.size()));
                else
                    Global::logger().i(
                        QStringLiteral("🔄 上传 %1 条，余 %2 条").arg(take).arg(remaining.size()));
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
                        if (result.code.contains(UserDbSync::rawWordOrderInvalid)) {
                            co_await recoverRawWordOrder(tx, userId);
                            reorderRequested = true;
                            co_return;
                        }
                        Global::logger().e(QStringLiteral("❌ 上传到远程数据库失败: ") + message);
                        ToastUtil::error(message);
                        throw AppError(message);
                    }
                    if (!result.data)
                        throw AppError(QStringLiteral("上传成功但未返回新的数据版本"));
                    if (*result.data < expected)
                        throw WireFormatError(QStringLiteral("上传后的数据版本 %1 低于上传前的 %2")
                                                  .arg(*result.data)
                                                  .arg(expected));
                    expected = *result.data;
                }
                newVersion = expected;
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
            if (firstFailed)
                newVersion = std::min(newVersion, std::max(fetchedFrom, *firstFailed - 1));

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
            more = !remaining.isEmpty() || (readLimit && readCount >= *readLimit);
        });
        if (reorderRequested)
            Global::logger().w(QStringLiteral(
                "⚠️ 上传被拒绝（生词本顺序），已生成重建日志，下次同步上传"));
        else if (more)
            Global::logger().i(QStringLiteral("🔄 本批已同步，继续上传其余日志"));
        else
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
    co_return more;
}

QCoro::Task<> syncUserDb(QString userId) {
    std::exception_ptr failure;
    try {
        // A long backlog goes out in bounded exchanges, each complete and committed on its own, until
        // nothing is left.
        bool more = true;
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
            more = co_await doSyncUserDb(std::move(remoteEntries), remoteVersion, userId, fetchFrom);
        }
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
