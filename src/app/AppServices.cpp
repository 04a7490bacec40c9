#include "AppServices.h"

#include "account/UserBo.h"
#include "api/SysDbSync.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "realtime/SocketIoClient.h"
#include "sync/ThrottledDbSyncService.h"
#include "sync/UserDbSync.h"
#include "ui/MyApp.h"
#include "ui/account/AccountScreens.h"
#include "ui/duel/DuelScreens.h"
#include "ui/lists/ListScreens.h"
#include "ui/profile/ProfileScreens.h"
#include "ui/search/SearchScreens.h"
#include "ui/study/StudyScreens.h"
#include "ui/words/WordScreens.h"
#include "ui/words_web/PicSearchScreen.h"
#include "words/WordBo.h"

namespace {

QCoro::Task<bool> readDarkMode() {
    co_return co_await db().localParamsDao().getIsDarkMode();
}

// The synchroniser refreshes the logged-in user the way the screens see it, through the account room.
QCoro::Task<std::optional<QString>> refreshLoggedInUser() {
    const std::optional<UserVo> user = co_await Global::refreshLoggedInUser();
    if (!user || !user->id)
        co_return std::nullopt;
    co_return *user->id;
}

} // namespace

void installAppServices() {
    registerAccountScreens();
    registerStudyScreens();
    registerListScreens();
    registerProfileScreens();
    registerSearchScreens();
    registerDuelScreens();
    registerWordScreens();
    registerPicSearchScreen();
    // A mastered word given back (by the learner or a synchronised "DELETE") returns to the raw-word book.
    WordBo::installRawWordAdder();
    ThrottledDbSyncService::instance().install();
    UserDbSync::setHooks(UserDbSync::Hooks{&refreshLoggedInUser, &syncSysDb});
    MyApp::setDarkModeReader(&readDarkMode);
    MyApp::setStartupContinuation(&AppDatabase::restoreAtStart);
    // The real-time connection goes first, at the detach and at the end; the database closes last.
    MyApp::setDetachRelease([] { SocketIoClient::instance().dispose(); });
    MyApp::setRelease([] {
        SocketIoClient::instance().dispose();
        AppDatabase::releaseAtEnd();
    });
}
