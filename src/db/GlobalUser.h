#pragma once

#include "db/Rows.h"

#include <QCoroTask>
#include <functional>
#include <optional>

// The logged-in user's row, next to Global's current user id (common/Global.h).
namespace Global {
// None at start; restored from "currentUserId" by loadUserFromDb.
extern std::optional<User> loggedInUser;
std::optional<User> getLoggedInUser();
// Reads "currentUserId" from the key-value store and loads that users row into loggedInUser (none when
// there is no id or no row). Does not change currentUserId.
QCoro::Task<std::optional<User>> loadUserFromDb();
} // namespace Global

// What the application shell does with the database at start and at the end.
namespace AppDatabase {
// Reads the stored dark-mode setting (false when absent or unreadable) and applies it to DarkMode,
// unless `stillWanted` (the root screen still being there) says otherwise by then.
QCoro::Task<> restoreDarkMode(std::function<bool()> stillWanted = {});
// The start-up continuation: creates the database if needed and restores the logged-in user.
QCoro::Task<> restoreAtStart();
// Closes the database when the shell is disposed.
void releaseAtEnd();
} // namespace AppDatabase
