#include "AppServices.h"

#include "account/UserBo.h"
#include "api/SysDbSync.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "duel/MyGame.h"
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
#include "words/WordListProviders.h"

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

// The "me" tab opens the lists through the word-list room's openers.
QCoro::Task<> openMasteredWords() {
    co_await WordListOpeners::toMasteredWordsListPage();
}
QCoro::Task<> openLearningWords() {
    co_await WordListOpeners::toLearningWordsListPage();
}
QCoro::Task<> openDictWords(QString dictId, bool showDelBtn) {
    // A book that cannot be opened has already said so ("无法打开词典").
    std::exception_ptr failure;
    try {
        co_await WordListOpeners::toDictWordsListPage(dictId, showDelBtn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Global::logger().w(QStringLiteral("⚠️ 打开词书失败: ") + errorText(failure));
}

} // namespace

void installAppServices() {
    registerAccountScreens();
    registerStudyScreens();
    registerListScreens();
    registerProfileScreens();
    registerSearchScreens();
    registerDuelScreens();
    // A duel's result kept for this installation comes when the connection first reports the learner,
    // before any duel page of this run: it is written and told from the start.
    MyGame::listenForResults(SocketIoClient::instance());
    ProfileLists::setMasteredWordsOpener(&openMasteredWords);
    ProfileLists::setLearningWordsOpener(&openLearningWords);
    ProfileLists::setDictWordsOpener(&openDictWords);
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
