#pragma once

// Every screen of the program in the program's window, for the stand-in's demo learner logged in and
// synchronised as the app does, with the general and the daily books imported and fake audio players.

#include "BlockOn.h"
#include "FakeAudioPlayer.h"
#include "RequestsEnded.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "account/ProfileModel.h"
#include "account/UserBo.h"
#include "api/RestClient.h"
#include "common/AppClock.h"
#include "common/Async.h"
#include "common/Config.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "duel/GameHall.h"
#include "realtime/SocketIoClient.h"
#include "ui/AppWindow.h"
#include "ui/IndexPageArgs.h"
#include "ui/LoadingOverlay.h"
#include "ui/Router.h"
#include "ui/account/AccountScreens.h"
#include "ui/duel/DuelScreens.h"
#include "ui/lists/ListScreens.h"
#include "ui/profile/ProfileScreens.h"
#include "ui/search/SearchScreens.h"
#include "ui/study/StudyScreens.h"
#include "ui/words/WordDetailPageArgs.h"
#include "ui/words/WordScreens.h"
#include "ui/words_web/PicSearchScreen.h"
#include "words/SoundUtil.h"
#include "words/WordBo.h"
#include "words/WordListProviders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace apptest {

// The dialog a learner sees over the window, if any.
inline QDialog* shownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// One route as a learner reaches it, with the arguments its opener gives.
struct RouteVisit {
    QString route;
    std::function<RouteArgs()> args;
    // Where the route lands when it hands over at once (the splash, for a learner logged in, replaces
    // itself with the home screen); empty: on itself.
    QString landsOn;
    // Reached from another route's control (the study card from the plan's "开始学习"), which is then
    // the screen below it; empty: opened over the home screen.
    QString from;
    QString fromControl;

    QString shown() const { return landsOn.isEmpty() ? route : landsOn; }
};

class AppRoutesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool registered = false;
        if (!registered) {
            registered = true;
            registerAccountScreens();
            registerStudyScreens();
            registerListScreens();
            registerProfileScreens();
            registerSearchScreens();
            registerDuelScreens();
            registerWordScreens();
            registerPicSearchScreen();
        }
    }
    void SetUp() override {
        // A stand-in of each test's own: the learner's day (the plan, a check-in) starts afresh.
        standIn = std::make_unique<test::StandIn>();
        MyDatabase::closeDatabase();
        Api::resetClient();
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        Global::logger().setSink({});
        DbSyncRequester::setHandler({});
        disableApiLoading = true;
        WordBo::installRawWordAdder();
        standIn->useAsTestProfile();
        Config::resetCache();
        Api::resetClient();
        SoundUtil::resetPronouncePlayer();

        QFile file(test::sourceDir() + QStringLiteral("/server/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        const Result<UserVo> login =
            test::blockOn(UserBo::instance().checkUser(o.value(QStringLiteral("demoEmail")).toString(),
                                                       o.value(QStringLiteral("demoPassword")).toString(),
                                                       ClientType::windows, QStringLiteral("1.0.0")));
        ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
        test::blockOn(UserBo::defaultLoginSyncs().syncUserDb(*login.data->id));
        Global::loggedInUser = test::blockOn(db().usersDao().getUserById(*login.data->id));
        ASSERT_TRUE(Global::loggedInUser);
        importBook(QStringLiteral("0"));
        // The learner's chosen book, downloaded, so that the plan and the study card have words.
        importBook(QStringLiteral("d-daily"));
        LearningDict chosen;
        chosen.userId = *login.data->id;
        chosen.dictId = QStringLiteral("d-daily");
        chosen.createTime = AppClock::now();
        test::blockOn(db().learningDictsDao().saveEntity(chosen, true));
        const PagedResults<DictWordVo> first =
            test::blockOn(WordBo::instance().getDictWordsForAPage("0", 0, 1));
        ASSERT_FALSE(first.items.empty());
        word = first.items.front().word;

        window = std::make_unique<AppWindow>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override {
        window.reset();
        test::pump(200); // players are released 100 ms after their screens
        // A load of a closed "me" tab still waits for its last request, however long a busy machine
        // takes to answer it: the client must not go first, or the load stays suspended for good.
        EXPECT_TRUE(test::waitUntil([] { return ProfileModel::loadsRunningAnywhere() == 0; }));
        SocketIoClient::instance().dispose();
        test::pump(20);
        SoundUtil::resetPronouncePlayer();
        test::waitForRequestsToEnd();
        MyDatabase::closeDatabase();
        Api::resetClient();
        test::pump(5);
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        disableApiLoading = false;
        standIn.reset();
    }

    // What the word-book import of the profile screens stores, enough for lists and the plan.
    void importBook(const QString& dictId) {
        const Result<DictRes> res = test::blockOn(Api::client().getDictResById(dictId));
        ASSERT_TRUE(res.success && res.data);
        QList<Word> words;
        for (const WordDto& w : res.data->words.value_or(std::vector<WordDto>{}))
            words << Word{w.id,       w.americaPronounce, w.britishPronounce, w.groupInfo,
                          w.longDesc, w.popularity,       w.pronounce,        w.shortDesc,
                          w.spell,    w.createTime,       w.updateTime};
        QList<MeaningItem> meanings;
        for (const MeaningItemDto& m : res.data->meaningItems.value_or(std::vector<MeaningItemDto>{}))
            meanings << MeaningItem{m.id,      m.wordId,     m.dictId,     m.ciXing,
                                    m.meaning, m.popularity, m.createTime, m.updateTime};
        QList<DictWord> entries;
        for (const DictWordDto& e : res.data->dictWords.value_or(std::vector<DictWordDto>{}))
            entries << DictWord{e.dictId, e.wordId, e.seq, e.createTime, e.updateTime};
        test::blockOn(db().insertAll(words));
        test::blockOn(db().insertAll(meanings));
        test::blockOn(db().insertAll(entries));
        if (res.data->dict) {
            const DictDto& d = *res.data->dict;
            Dict row{d.id,      true, true,         d.name,      qint64(entries.size()),
                     d.ownerId, true, d.createTime, d.updateTime};
            test::blockOn(db().insert(row, InsertMode::InsertOrReplace));
        }
    }

    // Every route of the program, with the arguments its openers pass.
    std::vector<RouteVisit> everyRoute() const {
        const WordVo w = word;
        GameHallVo hall;
        hall.id = QStringLiteral("h-core-1");
        std::vector<RouteVisit> visits{
            {Routes::test, {}},
            {Routes::index, [] { return RouteArgs(IndexPageArgs{}); }},
            {Routes::protocol, {}},
            {Routes::privacy, {}},
            {Routes::picSearch,
             [w] {
                 return RouteArgs(PicSearchPageArgs{w.id.value_or(QString()), w.spell});
             }},
            {Routes::selectBook, {}},
            {Routes::beforeTavo, {}},
            {Routes::wordList, [] { return RouteArgs(WordListOpeners::learningWordsArgs()); }},
            {Routes::walkman,
             [] {
                 DictVo dict;
                 dict.id = QStringLiteral("0");
                 WalkmanParams params;
                 params.wordsProvider = std::make_shared<DictWordsProvider>(dict);
                 return RouteArgs(params);
             }},
            {Routes::game, {}},
            {Routes::russia,
             [hall] {
                 return RouteArgs(RussiaPageArgs{hall, std::nullopt, std::nullopt});
             }},
            {Routes::wordDetail,
             [w] {
                 WordDetailPageArgs args;
                 args.word = w;
                 return RouteArgs(args);
             }},
            {Routes::tavo, {}, {}, Routes::beforeTavo, QStringLiteral("before_tavo_start_learn_btn")},
            {Routes::finish, {}},
            {Routes::wordLists, {}},
            {Routes::msg, {}},
            {Routes::search, {}},
            // Last: the splash resumes the stored learner's session, the login screen is the way to a new
            // one.
            {Routes::first, {}, Routes::index},
            {Routes::emailLogin, {}},
        };
        return visits;
    }

    Router& router() const { return *window->router(); }

    bool waitFor(const std::function<bool()>& done, int timeoutMs = test::patienceMs) {
        return test::waitUntil(done, timeoutMs);
    }

    // The screen below a visited route: the route it is reached from, the home screen, or the test
    // screen under the home screen.
    static QString below(const RouteVisit& visit) {
        if (!visit.from.isEmpty())
            return visit.from;
        return visit.route == Routes::index ? Routes::test : Routes::index;
    }

    // Opens the route over the screen below it, as its opener does, and lets it settle: loaded, the
    // loading overlay gone.
    bool open(const RouteVisit& visit) {
        // The overlay of the requests stays off as at the start (the book choice turns it on for its
        // own save).
        disableApiLoading = true;
        const QString base = visit.from.isEmpty() ? below(visit) : Routes::index;
        router().pushNamedAndRemoveAll(base);
        test::pump(50);
        if (!visit.from.isEmpty()) {
            push(visit.from, {});
            if (!waitFor([&] { return router().currentRoute() == visit.from; }))
                return false;
            QAbstractButton* control = nullptr;
            if (!waitFor([&] {
                    control = router().currentPage()->findChild<QAbstractButton*>(visit.fromControl);
                    return control && control->isVisible() && control->isEnabled();
                }))
                return false;
            beforeVisit();
            control->click();
        } else {
            beforeVisit();
            push(visit.route, visit.args ? visit.args() : RouteArgs{});
        }
        const int depth = visit.from.isEmpty() ? 2 : 3;
        const bool shown =
            waitFor([&] { return router().currentRoute() == visit.shown() && router().depth() == depth; });
        test::pump(400);
        // The screens' own requests turn the request overlay back on; one still up from a request of an
        // earlier screen is closed (nothing goes back while it holds the window, by design).
        disableApiLoading = true;
        if (!waitFor([this] { return !window->loadingOverlay()->isVisible(); }, 3000))
            test::blockOn(LoadingService::instance().dismiss());
        return shown && router().currentRoute() == visit.shown();
    }

    // Called as the route is opened, after the screens below it are in place.
    virtual void beforeVisit() {}

    void push(const QString& route, RouteArgs args) {
        runDetached(
            [](Router* r, QString name, RouteArgs a) -> QCoro::Task<> {
                co_await r->pushNamedAllowingDuplicate(name, a);
            }(&router(), route, std::move(args)),
            QStringLiteral("打开 ") + route);
    }

    std::unique_ptr<test::StandIn> standIn;
    test::DrainOnExit drain;
    test::TestHome home;
    wordstest::FakePlayers players;
    WordVo word;
    std::unique_ptr<AppWindow> window;
};

} // namespace apptest
