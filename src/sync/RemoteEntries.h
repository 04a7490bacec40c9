#pragma once

#include "db/Rows.h"
#include "db/UserDbLogDto.h"
#include "sync/ChangeMerge.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

class DbScope;

// The back end's entries of one exchange: whether the reply can be right at all, and applying each
// winning entry to the learner's tables, without logging, with the checks of whose data it is.
namespace UserDbSync {

// Checks the fetched entries (back-end table names) before anything is written: each entry once, each
// newer than fetchedFrom, each the learner's. Returns the newest version among them (fetchedFrom when
// there are none). Throws a decoding failure when the reply cannot be right.
qint64 checkReply(const std::vector<UserDbLogDto>& remoteLogs, qint64 fetchedFrom, const QString& userId);

// The books whose creation ("INSERT") the back end's entries of this exchange carry, read before the
// merge folds a book's creation and its later updates into one entry.
QSet<QString> booksCreatedIn(const QList<ChangeEntry>& remote);

// What applying one exchange's entries knows as it goes.
struct ApplyScope {
    QSet<QString> createdBooks; // booksCreatedIn the exchange's entries
    QSet<QString> ownBooks;     // the learner's books found so far
    bool logged = false;        // whether applying wrote entries of its own to the pending log
};

// One remote entry, written without logging. Throws UndecodableEntry when its record does not decode,
// ForeignEntry when it is another learner's.
QCoro::Task<> applyEntry(DbScope& tx, UserDbLog entry, QString userId, ApplyScope& scope);

// What applying the winning remote entries of one exchange came to.
struct ApplyOutcome {
    // The oldest version among the entries that could not be applied: the version stored stays under
    // it, so the next run fetches that entry again instead of skipping it for good.
    std::optional<qint64> firstFailed;
    qsizetype failedCount = 0;
    // Whether applying wrote entries of its own to go up (the removal of a list's bookmark that lost a
    // merge): they go in another exchange of the same run.
    bool loggedEntries = false;
    // Whether word-book links were among the entries.
    bool linksApplied = false;
    // The count the back end holds for each own book whose links a batch deletion takes here: the last
    // count an applied entry carried, else the one stored before the entries.
    QHash<QString, qint64> heldCounts;
};

// Applies the entries in order. An entry that fails is reported and left for a later run (an entry
// that failed to decode before is skipped for good); another learner's entry fails the whole exchange.
QCoro::Task<ApplyOutcome> applyRemoteEntries(DbScope& tx, QList<ChangeEntry> applyEntries, QString userId,
                                             QSet<QString> createdBooks);

} // namespace UserDbSync
