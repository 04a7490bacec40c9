#pragma once

#include "sync/ChangeMerge.h"

#include <QCoroTask>
#include <QList>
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

} // namespace UserDbSync
