#pragma once

#include "sync/ChangeMerge.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

class DbScope;

// The learner's users row, merged per field.
//
// The users row travels as one record, and a whole row from one installation would take back what
// another changed in other fields meanwhile (a check-in's dice throw on one, the day's word count on
// the other). Each installation keeps the row as it stood when both sides last agreed on it; when
// both sides changed the row since, each field takes the side that changed it, and a field both
// changed takes the later change (a tie goes to the back end's, as for any record). The merged row
// goes out as this side's entry and is written here.
namespace UserDbSync {

bool isOwnUsersRowWrite(const ChangeEntry& e, const QString& userId);

std::optional<nlohmann::ordered_json> jsonObjectOf(const QString& text);

// Stores the row as both sides now hold it, once nothing of it is pending here. The password stays
// in the users table only.
QCoro::Task<> storeUsersRowBase(DbScope& tx, QString userId);

// When both sides changed the learner's row: the local entry carries the merged row from now on (also
// in the pending log, should this exchange leave it for the next), the back end's entries of the row
// leave the merge, and the merged row is written here.
QCoro::Task<> mergeUsersRows(DbScope& tx, QList<ChangeEntry>& local, QList<ChangeEntry>& remote,
                             QString userId);

// The users rows among the uploads go out with the password this installation holds now (heldNow; none
// when it holds none), see the definition.
void carryPasswordHeldNow(QList<ChangeEntry>& uploads, const QString& userId,
                          const std::optional<QString>& heldNow);

// ---- the points balance follows the points history ----
//
// A change of the learner's points is a row of the points history, and the rows reach every side
// (the game server writes a duel's row itself, the installation that heard "scoreAdjust" its copy
// under the same id). The balance is never added up from two routes: here it is what the back end
// holds (its last users row, else what this side last knew of it) plus this side's rows that the back
// end does not hold yet; the back end moves its own by the rows it takes. A balance no history
// explains (one an account started with) stays as it is. The game score is the game server's alone.

// What the back end's entries of this exchange say of the figures it keeps.
struct BackEndFigures {
    std::optional<qint64> balance;   // of its last users row among them
    std::optional<qint64> gameScore; // likewise
    QSet<QString> historyRows;       // the points rows they write
};
BackEndFigures backEndFigures(const QList<ChangeEntry>& remote, const QString& userId);

struct PointsSettled {
    qint64 backEndBalance = 0;     // what the back end holds before this side's upload
    QHash<QString, qint64> unsent; // this side's points rows it does not hold: id to delta
};

// After the apply: brings the learner's balance (and game score) here to the back end's figures plus
// this side's unsent rows, without logging, and the users rows among the uploads with it. None when
// the learner has no users row here.
QCoro::Task<std::optional<PointsSettled>>
followPointsHistory(DbScope& tx, QString userId, BackEndFigures theirs, QList<ChangeEntry>& uploads);

// After the upload went through: what the back end holds now, the rows of `uploaded` taken into it.
QCoro::Task<> storeBackEndBalance(DbScope& tx, QString userId, PointsSettled settled,
                                  QList<ChangeEntry> uploaded);

} // namespace UserDbSync
