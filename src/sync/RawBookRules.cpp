#include "sync/RawBookRules.h"

#include "api/RestClient.h"
#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/DbLogUtil.h"
#include "sync/SyncEntries.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <algorithm>

namespace UserDbSync {

using namespace SyncOperate;

bool isRawBookEntry(const ChangeEntry& e, const QString& rawDictId) {
    return e.table_ == QLatin1String("dictWords") &&
           (e.operate == batchDelete || e.recordId.startsWith(rawDictId + QLatin1Char('-')));
}

namespace {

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

bool isRebuild(const ChangeEntry& e) {
    return e.table_ == QLatin1String("dictWords") && e.operate == batchDelete;
}

} // namespace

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
// after the removal. A link added anew carries the time of that addition; one sent again (a renumbering
// after a removal there, a rebuild) carries the time of the addition this side removed, which a clock
// that ran ahead can have put after the removal: that is the removed link itself, not an addition.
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
        const std::optional<QDateTime> removedLinkAdded = addedAt(*removed);
        const bool sameLink = added && removedLinkAdded && secondOf(*added) == secondOf(*removedLinkAdded);
        if (added && !sameLink && secondOf(*added) > secondOf(removed->updateTime))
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

// This side's pending removals from the book move behind the rebuild's batch deletion, with their own
// times, as after a rebuild in a merge (see RawBookMerge::finish): left in front, alone in an exchange
// of their own under a small upload limit (their renumberings fold into the rewrite behind the batch
// deletion), they would leave a gap in the positions and be refused again, and the rebuild behind them
// would never get through. The pending additions stay where they are: they fold into the rewrite as
// well, and they are what tells this side's own additions when the rebuild meets another side's.
QCoro::Task<> recoverRawWordOrder(DbScope& tx, QString userId) {
    Global::logger().w(QStringLiteral("⚠️ 生词本单词顺序异常，重建生词本的同步日志"));
    const std::optional<Dict> rawDict = co_await tx.dictsDao().findUserRawDict(userId);
    if (!rawDict)
        throw AppError(QStringLiteral("找不到用户的生词本: ") + userId);
    QList<QString> superseded;
    QList<UserDbLog> removals;
    const QList<UserDbLog> pending = co_await tx.userDbLogsDao().getUserDbLogs(userId);
    for (const UserDbLog& log : pending) {
        if (log.operate != deletion || !isRawBookEntry(fromLocal(log), rawDict->id))
            continue;
        superseded.append(log.id);
        removals.append(log);
    }
    co_await deleteLogs(tx, userId, superseded);
    QVariantMap filters;
    filters.insert(QStringLiteral("dictId"), rawDict->id);
    co_await DbLogUtil::logDeleteAllTableRecords(tx, userId, filters);
    co_await tx.dictWordsDao().fixUserRawDictOrder(userId);
    co_await tx.dictWordsDao().generateFullRawDictRewriteLogs(userId);
    const QDateTime loggedAt = co_await DbLogUtil::nextCreateTime(tx, userId);
    for (UserDbLog removal : removals) {
        const std::optional<DictWord> kept =
            co_await tx.dictWordsDao().getById(rawDict->id, linkedWord(fromLocal(removal), rawDict->id));
        if (kept)
            continue;
        removal.id = Util::uuid();
        removal.createTime = loggedAt;
        co_await tx.userDbLogsDao().insertEntity(removal);
    }
}

namespace {

const QString rawBookName = QStringLiteral("生词本");
const QString rawBooksOfOwner = QStringLiteral("\"owner_id\" = ? AND \"name\" = ?");

// Which book of several the learner holds here the back end holds as the learner's: its answer for the
// book's resources names the owner, and its own word that it knows no such book ("DICT_NOT_FOUND",
// which is also its answer for another learner's private book) says the book is not the learner's
// there. Anything else is unknown: an HTTP status (401, 403, 404 from a proxy or a gateway in front of
// it, a back end that forbids the route) says nothing about whose the book is, and taken as "not the
// learner's" it would drop the learner's own book.
enum class BackEndSays { learners, notLearners, unknown };

QCoro::Task<BackEndSays> backEndOwnerOf(QString dictId, QString userId) {
    try {
        const Result<DictRes> res = co_await Api::client().getDictResById(dictId);
        if (res.success && res.data && res.data->dict)
            co_return res.data->dict->ownerId == userId ? BackEndSays::learners : BackEndSays::notLearners;
        co_return res.code == QLatin1String("DICT_NOT_FOUND") ? BackEndSays::notLearners
                                                              : BackEndSays::unknown;
    } catch (...) {
        Global::logger().w(QStringLiteral("⚠️ 无法确认词书归属: ") + dictId +
                           QStringLiteral(" ") + errorText(std::current_exception()));
    }
    co_return BackEndSays::unknown;
}

QCoro::Task<> makeRawBooksOne(DbScope& tx, QList<Dict> books, QString keptId) {
    Global::logger().w(
        QStringLiteral("⚠️ 本机有 %1 本生词本，合并到 %2").arg(books.size()).arg(keptId));
    const QList<DictWord> kept = co_await linksOf(tx, keptId);
    QSet<QString> keptWords;
    for (const DictWord& link : kept)
        keptWords.insert(link.wordId);
    for (const Dict& book : books) {
        if (book.id == keptId)
            continue;
        const QList<DictWord> links = co_await linksOf(tx, book.id);
        const QString byBook = QStringLiteral("\"dict_id\" = ?");
        co_await tx.deleteWhere<DictWord>(byBook, sqlParams(book.id));
        const QString byId = QStringLiteral("\"id\" = ?");
        co_await tx.deleteWhere<Dict>(byId, sqlParams(book.id));
        for (DictWord moved : links) {
            if (keptWords.contains(moved.wordId))
                continue;
            keptWords.insert(moved.wordId);
            moved.dictId = keptId;
            co_await tx.dictWordsDao().insertEntity(moved, true);
        }
    }
    co_await tx.dictsDao().updateWordCount(keptId, true);
}

} // namespace

QCoro::Task<> repairRawBooks(QString userId) {
    const QString order = QStringLiteral("\"create_time\" ASC, \"id\" ASC");
    const QList<Dict> books =
        co_await db().select<Dict>(rawBooksOfOwner, sqlParams(userId, rawBookName), order);
    if (books.size() < 2)
        co_return;
    QHash<QString, qint64> links;
    for (const Dict& book : books) {
        const qint64 count = co_await db().dictWordsDao().getDictWordCount(book.id);
        links.insert(book.id, count);
    }
    // The back end is asked about the books with the fewest links first (one taken from a reply has
    // none of the learner's) until one is left: its answer for the learner's own book carries all of
    // it. Among those it holds as the learner's, the one the learner has been using stays: the most
    // links, else the oldest.
    QList<Dict> byLinks = books;
    std::stable_sort(byLinks.begin(), byLinks.end(),
                     [&](const Dict& a, const Dict& b) { return links.value(a.id) < links.value(b.id); });
    QSet<QString> candidates;
    for (const Dict& book : books)
        candidates.insert(book.id);
    QSet<QString> confirmed;
    for (const Dict& book : byLinks) {
        if (candidates.size() < 2)
            break;
        const BackEndSays says = co_await backEndOwnerOf(book.id, userId);
        if (says == BackEndSays::notLearners)
            candidates.remove(book.id);
        else if (says == BackEndSays::learners)
            confirmed.insert(book.id);
    }
    // Of several books the back end could not tell apart, none is dropped on a guess: the one dropped
    // could be the learner's own (a new learner's book is as empty as one taken from a reply, and
    // younger), and this installation would then add the learner's words to a book the back end never
    // takes from it, and refuse every reply that brings a word of the learner's own. The books stay
    // until the back end answers (the next synchronisation asks again); a book it names as the
    // learner's is kept over those it said nothing about.
    if (candidates.size() > 1) {
        if (confirmed.isEmpty()) {
            const QString wait = QStringLiteral(
                "⚠️ 本机有 %1 本生词本，服务器无法确认归属，暂不合并");
            Global::logger().w(wait.arg(books.size()));
            co_return;
        }
        candidates = confirmed;
    }
    QString keptId;
    qint64 most = -1;
    for (const Dict& book : books) {
        if (candidates.contains(book.id) && links.value(book.id) > most) {
            most = links.value(book.id);
            keptId = book.id;
        }
    }
    if (keptId.isEmpty())
        keptId = byLinks.last().id; // the back end holds none of them as the learner's
    // By reference: the frame outlives the awaited transaction.
    co_await db().transaction([&](Tx& tx) -> QCoro::Task<> { co_await makeRawBooksOne(tx, books, keptId); });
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
        // The entry just logged is the last one written, which its time does not tell: an entry written
        // while the machine's clock ran ahead carries a later time, and would go up in its place with
        // the older count while the one just logged waited for another run.
        const QString order = QStringLiteral("rowid DESC");
        const std::optional<qint64> one = 1;
        const QList<UserDbLog> last = co_await tx.select<UserDbLog>(where, params, order, one);
        if (!last.isEmpty())
            logged.append(fromLocal(last.first()));
    }
    co_return logged;
}

bool RawBookMerge::ofRawBook(const ChangeEntry& e) const {
    return m_rawDict && isRawBookEntry(e, m_rawDict->id);
}

// A removal renumbers the links behind it on its own side only: met by the other side's changes of the
// book, the positions each side sends no longer fit together, and the back end would refuse them. The
// book is rebuilt here at once, as after such a refusal.
bool RawBookMerge::reshapes(const ChangeEntry& e) const {
    return isRebuild(e) || (ofRawBook(e) && e.operate == deletion);
}

// Both sides changed the raw-word book and one of them rebuilt it (a batch deletion and the whole book
// rewritten, after a refused upload) or removed a word. Applied as such, the other side's deletion would
// take away local links that still have to go out, and sent as such, this side's deletion would take
// away the other's links on the back end while they stay here: both lose words and the positions never
// agree again. Settled entry by entry, a removal that reached this side inside the other's rebuild would
// be undone. Instead the other sides' changes of the book are replayed here as the back end took them,
// this side's own additions and removals are kept on top, and the book, numbered 1..n, goes out whole
// behind a deletion of its own.
QCoro::Task<RawBookMerge> RawBookMerge::plan(DbScope& tx, QString userId, QList<ChangeEntry> local,
                                             QList<ChangeEntry> remote) {
    RawBookMerge merge;
    merge.m_rawDict = co_await tx.dictsDao().findUserRawDict(userId);
    const auto ofRawBook = [&](const ChangeEntry& e) { return merge.ofRawBook(e); };
    const auto reshapes = [&](const ChangeEntry& e) { return merge.reshapes(e); };
    merge.m_remoteChangesBook = std::any_of(remote.cbegin(), remote.cend(), ofRawBook);
    merge.m_remoteReshapesBook = std::any_of(remote.cbegin(), remote.cend(), reshapes);
    if (merge.m_remoteChangesBook) {
        const QString rawDictId = merge.m_rawDict->id;
        const OwnBookChanges own = ownBookChanges(local, remote, rawDictId);
        merge.m_otherSidesBook = otherSidesBookEntries(remote, own, rawDictId);
        const QSet<QString> undone = additionsRemovedLater(remote, own, rawDictId);
        for (auto it = own.added.cbegin(); it != own.added.cend(); ++it)
            if (!undone.contains(it.key()))
                merge.m_addedHere.insert(it.key());
        merge.m_changedHere = !own.added.isEmpty() || !own.removed.isEmpty();
        merge.m_removedHere = own.removed.values();
        std::sort(merge.m_removedHere.begin(), merge.m_removedHere.end(),
                  [](const ChangeEntry& a, const ChangeEntry& b) {
                      return std::pair(a.updateTime, a.id) < std::pair(b.updateTime, b.id);
                  });
    }
    co_return merge;
}

QCoro::Task<> RawBookMerge::settle(DbScope& tx, const QList<ChangeEntry>& uploadEntries,
                                   QList<ChangeEntry>& applyEntries) {
    const auto ofRawBook = [this](const ChangeEntry& e) { return this->ofRawBook(e); };
    const auto reshapes = [this](const ChangeEntry& e) { return this->reshapes(e); };
    // Whether this side changed the book is read from its own entries, not from what the merge
    // leaves of them: the merge settles each link by the times of its entries, and a rebuild's
    // entries carry the time of the rebuild, so a removal made here before another side rebuilt
    // the book loses there, and the word would come back here and stay on the back end.
    m_conflict =
        m_remoteChangesBook &&
        (m_changedHere || std::any_of(uploadEntries.cbegin(), uploadEntries.cend(), ofRawBook)) &&
        (!m_removedHere.isEmpty() || std::any_of(uploadEntries.cbegin(), uploadEntries.cend(), reshapes) ||
         m_remoteReshapesBook);
    if (m_conflict) {
        applyEntries.removeIf(ofRawBook);
        applyEntries.append(m_otherSidesBook);
        const QList<DictWord> rows = co_await linksOf(tx, m_rawDict->id);
        for (const DictWord& row : rows)
            if (m_addedHere.contains(row.wordId))
                m_ownAdditions.append(row);
    }
    m_otherSidesBook = {};
}

QCoro::Task<> RawBookMerge::finish(DbScope& tx, QString userId, bool linksApplied,
                                   QList<ChangeEntry>& uploadEntries, QList<QString>& readIds) {
    if (!m_conflict) {
        if (linksApplied) {
            // A replay passes through colliding positions: the book is numbered 1..n once it is done.
            co_await tx.dictWordsDao().fixUserRawDictOrder(userId);
        }
        co_return;
    }
    Global::logger().w(QStringLiteral("⚠️ 两端都改了生词本，合并后整本重新上传"));
    const QString rawDictId = m_rawDict->id;
    co_await restoreOwnAdditions(tx, rawDictId, m_ownAdditions);
    const QSet<QString> before = co_await logIdsOf(tx, userId);
    QVariantMap filters;
    filters.insert(QStringLiteral("dictId"), rawDictId);
    co_await DbLogUtil::logDeleteAllTableRecords(tx, userId, filters);
    co_await tx.dictWordsDao().fixUserRawDictOrder(userId);
    co_await tx.dictWordsDao().generateFullRawDictRewriteLogs(userId);
    // This side's removals of words the book no longer holds go out again behind the batch
    // deletion, logged anew so that they stay behind it should the upload be cut before it:
    // they take nothing more there, but they tell the sides that added such a word before the
    // removal, and have not yet synchronised, that the word was removed after their addition.
    // A rebuild alone leaves a word out without saying when. Each keeps the time of its
    // removal; the older entry is settled with the rest of the read ones.
    const QList<DictWord> kept = co_await linksOf(tx, rawDictId);
    QSet<QString> keptWords;
    for (const DictWord& row : kept)
        keptWords.insert(row.wordId);
    const QDateTime loggedAt = co_await DbLogUtil::nextCreateTime(tx, userId);
    for (const ChangeEntry& removal : m_removedHere) {
        if (keptWords.contains(linkedWord(removal, rawDictId)))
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
    uploadEntries.removeIf([this](const ChangeEntry& e) { return ofRawBook(e); });
    for (const UserDbLog& log : now) {
        if (before.contains(log.id))
            continue;
        uploadEntries.append(fromLocal(log));
        readIds.append(log.id);
    }
}

QCoro::Task<> recountAfterLinks(DbScope& tx, QString userId, QHash<QString, qint64> heldCounts,
                                QList<ChangeEntry>& uploadEntries, QList<QString>& readIds) {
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

} // namespace UserDbSync
