/*
 * Keeps the logged-in user's row in memory and links the database to the application's start, dark
 * mode and end.
 */
#include "db/GlobalUser.h"

#include "db/Daos.h"

#include "common/DarkMode.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"

namespace Global {

std::optional<User> loggedInUser;

std::optional<User> getLoggedInUser() {
    return loggedInUser;
}

QCoro::Task<std::optional<User>> loadUserFromDb() {
    const std::optional<QString> id = KeyValueStore::instance().getString(QStringLiteral("currentUserId"));
    if (!id || id->isEmpty()) {
        // Clears the cached row too, so no earlier user stays behind once the id is gone.
        loggedInUser = std::nullopt;
        co_return std::nullopt;
    }
    std::optional<User> user = co_await db().usersDao().getUserById(*id);
    loggedInUser = user;
    co_return user;
}

} // namespace Global

namespace AppDatabase {

QCoro::Task<> restoreDarkMode(std::function<bool()> stillWanted) {
    const bool dark = co_await db().localParamsDao().getIsDarkMode();
    // Asked after the read, since the screen may go away meanwhile; without a callback the setting
    // is applied.
    if (stillWanted && !stillWanted())
        co_return;
    DarkMode::instance().setIsDarkMode(dark);
}

QCoro::Task<> restoreAtStart() {
    db();
    co_await Global::loadUserFromDb();
}

void releaseAtEnd() {
    MyDatabase::closeDatabase();
}

} // namespace AppDatabase
