#pragma once

#include "db/Rows.h"
#include "db/UserDbLogDto.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class DbScope;

// The two-way synchronisation of the learner's own tables through change logs. Both sides count the
// state of a user's data with a version; a run fetches the back end's newer entries, merges them per
// record with the local pending entries, applies the back end's winners without logging them and
// uploads the local winners, all in one transaction of the database.

// The full synchronisation of the logged-in user (the throttle's run): refresh the logged-in user,
// synchronise the dictionary data, then the user's data. Nobody logged in: a toast, no error.
// A failure is logged and thrown, not shown: whoever runs a synchronisation tells the learner what it
// means there (the throttle, a login, the profile's save), so one failure is one message.
QCoro::Task<> syncDb();

// One user's data (login calls this directly). Fails, after reporting, when a step fails.
QCoro::Task<> syncUserDb(QString userId);

// What one exchange of doSyncUserDb came to.
enum class SyncExchange {
    done,           // everything read went through
    more,           // it went through, and pending entries are left for another exchange
    rawBookRebuilt, // the back end refused the raw-word book's positions: what was applied stays, and
                    // the book, rebuilt, waits to go up with the rest of the pending entries
};

struct ExchangeOutcome {
    SyncExchange next = SyncExchange::done;
    // The back end's entries of the exchange that could not be applied here: the version stays behind
    // the first of them, and the synchronisation does not count as done.
    qsizetype notApplied = 0;
};

// Merge, apply and upload, given what syncUserDb fetched: the back end's newer entries (back-end
// table names) and the back end's version. The user's pending entries are read inside the
// transaction that applies the back end's winners, so a write that lands while the entries are being
// fetched is merged with them rather than overwritten by an older remote change. One exchange uploads
// a bounded batch (uploadLimits). fetchedFrom is the version the entries were asked for as newer than.
QCoro::Task<ExchangeOutcome> doSyncUserDb(std::vector<UserDbLogDto> remoteLogs, qint64 remoteVersion,
                                          QString userId, qint64 fetchedFrom);

// A batch deletion from the back end, applied to the synchronising user's rows of the entry's table
// (entry.table_ is the local name). Fails, after reporting, when the deletion fails.
QCoro::Task<> handleBatchDeleteUserRecords(DbScope& scope, UserDbLog entry, QString userId);

namespace UserDbSync {

inline const QString rawWordOrderInvalid = QStringLiteral("RAW_WORD_ORDER_INVALID");

// The steps of syncDb that belong to higher rooms. By default the logged-in user is the row of
// Global::currentUserId, else the one who logged in last (stored as the current user), and the
// dictionary data is synchronised by syncSysDb.
struct Hooks {
    // The logged-in user's id, or none when nobody is logged in.
    std::function<QCoro::Task<std::optional<QString>>()> refreshLoggedInUser;
    std::function<QCoro::Task<>()> syncSysDb;
};
void setHooks(Hooks hooks);
Hooks defaultHooks();

// The most one upload request carries: entries and their approximate bytes on the wire. A longer
// backlog drains in several exchanges, each committed on its own.
struct UploadLimits {
    qsizetype entries = 2000;
    qint64 bytes = 4 * 1024 * 1024;
};
UploadLimits uploadLimits();
void setUploadLimits(UploadLimits limits);
// How far past its limits a batch may grow so as not to cut a run of points entries (a users row and
// the points-log rows or check-ins that explain its rise).
constexpr qsizetype pointsRunRoom = 64;

// The time an uploaded entry carries for a local moment: the moment itself in UTC, so that the back
// end's answer, read with the 8-hour shift of its date texts, gives every installation that moment.
QDateTime uploadTime(const QDateTime& localMoment);

} // namespace UserDbSync
