#pragma once

#include "db/Rows.h"
#include "sync/ChangeMerge.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class DbScope;

// The rules of the learner's raw-word book ("生词本") and the word counts of the learner's own books in
// one synchronisation: when both sides changed the book, the other sides' changes are replayed as the
// back end took them, this side's own additions and removals are kept on top, and the book goes out
// whole behind a deletion of its own; after links from the other side, the book is numbered 1..n and
// the stored counts follow the links.
namespace UserDbSync {

// A link of the raw-word book, or a batch deletion of links.
bool isRawBookEntry(const ChangeEntry& e, const QString& rawDictId);

// What this side did to its raw-word book since it last synchronised, read from its pending entries:
// the words it added with the time of the addition, and the words it removed with the entry of the
// removal. An entry the back end already holds (sent by a run whose answer never came back) is no
// longer this side's alone.
struct OwnBookChanges {
    QHash<QString, QDateTime> added;
    QHash<QString, ChangeEntry> removed;
};
OwnBookChanges ownBookChanges(const QList<ChangeEntry>& local, const QList<ChangeEntry>& remote,
                              const QString& rawDictId);

// The other sides' entries of the raw-word book to replay here (see the definition).
QList<ChangeEntry> otherSidesBookEntries(const QList<ChangeEntry>& remote, const OwnBookChanges& own,
                                         const QString& rawDictId);

// The words this side added that another side removed at the same time or later.
QSet<QString> additionsRemovedLater(const QList<ChangeEntry>& remote, const OwnBookChanges& own,
                                    const QString& rawDictId);

// The back end refused the upload because the positions of the learner's own word book disagree
// with its own: send the whole book again, in order, after deleting it on the back end.
QCoro::Task<> recoverRawWordOrder(DbScope& tx, QString userId);

// The learner holds one raw-word book. Should this installation hold several (taken from replies by an
// older version of this program), every synchronisation and every addition would fail on the second
// one for good. The one that stays is the one the back end holds as the learner's (asked for the books'
// resources; a book it refuses or does not know is another learner's or nobody's), of several such the
// one the learner has been using (the most links, else the oldest); the words of the others move into it,
// logged as additions so that they reach the back end, and the others leave this installation. In a
// transaction of its own, before a synchronisation looks at anything. Books the back end cannot say
// anything about (no answer) stay as they are until it can: a guess could drop the learner's own.
QCoro::Task<> repairRawBooks(QString userId);

// The count a "dicts" record carries, -1 when it carries none.
qint64 wordCountOf(const QString& dictRecord);

// Brings the stored word count of each of the learner's own books to its links (see the definition).
QCoro::Task<QList<ChangeEntry>> recountOwnBooks(DbScope& tx, QString userId, QHash<QString, qint64> claimed,
                                                QHash<QString, qint64> held);

// The raw-word book's part of one exchange, in three steps around the merge and the apply.
class RawBookMerge {
public:
    // Before the merge: the learner's book and what each side did to it.
    static QCoro::Task<RawBookMerge> plan(DbScope& tx, QString userId, QList<ChangeEntry> local,
                                          QList<ChangeEntry> remote);
    // After the merge: whether the book is rebuilt here; if so, the other sides' entries of the book
    // replace the merge's among those to apply.
    QCoro::Task<> settle(DbScope& tx, const QList<ChangeEntry>& uploadEntries,
                         QList<ChangeEntry>& applyEntries);
    // After the apply: the rebuild, whose entries replace this side's entries of the book among those to
    // upload (and are settled with the read ones), or, after links from the other side, the numbering.
    QCoro::Task<> finish(DbScope& tx, QString userId, bool linksApplied, QList<ChangeEntry>& uploadEntries,
                         QList<QString>& readIds);

    const std::optional<Dict>& rawDict() const { return m_rawDict; }
    bool rebuilds() const { return m_conflict; }

private:
    bool ofRawBook(const ChangeEntry& e) const;
    bool reshapes(const ChangeEntry& e) const;

    std::optional<Dict> m_rawDict;
    bool m_remoteChangesBook = false;
    bool m_remoteReshapesBook = false;
    QList<ChangeEntry> m_otherSidesBook;
    QSet<QString> m_addedHere;
    QList<ChangeEntry> m_removedHere;
    bool m_changedHere = false;
    bool m_conflict = false;
    QList<DictWord> m_ownAdditions;
};

// Links from the other side change how many words the learner's own books hold: the stored count
// follows them here and travels like any local change. heldCounts: the count the back end holds for
// each own book whose links a batch deletion took in this run.
QCoro::Task<> recountAfterLinks(DbScope& tx, QString userId, QHash<QString, qint64> heldCounts,
                                QList<ChangeEntry>& uploadEntries, QList<QString>& readIds);

} // namespace UserDbSync
