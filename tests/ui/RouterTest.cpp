#include "ui/Router.h"
#include "BlockOn.h"
#include "TestEnv.h"
#include "common/LoadingService.h"
#include "ui/IndexPage.h"
#include "ui/IndexPageArgs.h"
#include "ui/PageRegistry.h"
#include "ui/PlaceholderPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Runs pushNamed to completion in the background and keeps what it completed with.
struct PushWatch {
    bool done = false;
    std::any result;
};

QCoro::Task<> watchPush(Router* router, QString route, RouteArgs args, std::shared_ptr<PushWatch> watch) {
    watch->result = co_await router->pushNamed(std::move(route), std::move(args));
    watch->done = true;
}

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class RouterTest : public ::testing::Test {
protected:
    test::DrainOnExit drain; // first, so it runs after the router below has let go of its pushes
    test::TestHome home;
    Router router;
};

TEST_F(RouterTest, EveryRouteOfTheTableBuildsItsScreen) {
    const QList<std::pair<QString, QString>> table{
        {"/test", "TestPage"},
        {"/first", "FirstPage"},
        {"/email_login", "LoginPage"},
        {"/index", "IndexPage"},
        {"/protocol", "ProtocolPage"},
        {"/privacy", "PrivacyPage"},
        {"/pic_search", "PicSearchPage"},
        {"/select_book", "SelectBookPage"},
        {"/before_tavo", "BeforeTavoPage"},
        {"/word_list", "WordListPage"},
        {"/walkman", "WalkmanPage"},
        {"/game", "GamePage"},
        {"/russia", "RussiaPage"},
        {"/word_detail", "WordDetailPage"},
        {"/tavo", "TavoPage"},
        {"/finish", "FinishPage"},
        {"/word_lists", "WordListsPage"},
        {"/msg", "MsgPage"},
        {"/search", "SearchPage"},
    };
    ASSERT_EQ(Routes::all().size(), table.size());
    for (const auto& [route, screen] : table) {
        SCOPED_TRACE(route.toStdString());
        EXPECT_TRUE(Routes::all().contains(route));
        router.pushNamedAndRemoveAll(route);
        EXPECT_EQ(router.currentRoute(), route);
        EXPECT_EQ(router.depth(), 1);
        QWidget* page = router.currentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(router.currentWidget(), page);
        if (screen == "IndexPage") {
            EXPECT_NE(qobject_cast<IndexPage*>(page), nullptr);
        } else {
            auto* placeholder = qobject_cast<PlaceholderPage*>(page);
            ASSERT_NE(placeholder, nullptr);
            EXPECT_EQ(placeholder->screen(), screen);
            EXPECT_FALSE(placeholder->title().isEmpty());
            EXPECT_NE(placeholder->title(), screen) << "placeholders carry the screen's Chinese name";
        }
    }
    flushDeletes();
    EXPECT_EQ(router.count(), 1) << "replaced pages are removed from the stack widget";
}

TEST_F(RouterTest, PushingTheCurrentRouteAgainDoesNothing) {
    router.pushNamedAndRemoveAll(Routes::search);
    QWidget* page = router.currentPage();
    const std::any result = test::blockOn(router.pushNamed(Routes::search), 1000);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(router.depth(), 1);
    EXPECT_EQ(router.currentPage(), page);

    // A different route is pushed as usual.
    auto watch = std::make_shared<PushWatch>();
    watchPush(&router, Routes::wordDetail, {}, watch);
    EXPECT_EQ(router.routeNames(), (QStringList{Routes::search, Routes::wordDetail}));
    EXPECT_FALSE(watch->done);
}

TEST_F(RouterTest, PushCompletesWithTheValueThePageWasClosedWith) {
    router.pushNamedAndRemoveAll(Routes::index);
    QWidget* home = router.currentPage();
    auto watch = std::make_shared<PushWatch>();
    watchPush(&router, Routes::wordList, {}, watch);
    QPointer<QWidget> listPage = router.currentPage();
    ASSERT_NE(listPage.data(), home);

    router.pop(QString("changed"));
    EXPECT_EQ(router.currentRoute(), Routes::index);
    EXPECT_EQ(router.currentWidget(), home);
    ASSERT_TRUE(test::waitUntil([&] { return watch->done; }, 1000));
    ASSERT_EQ(watch->result.type(), typeid(QString));
    EXPECT_EQ(std::any_cast<QString>(watch->result), "changed");
    flushDeletes();
    EXPECT_TRUE(listPage.isNull());
}

TEST_F(RouterTest, RoutesRemovedByReplaceOrRemoveAllCompleteWithoutValue) {
    router.pushNamedAndRemoveAll(Routes::first);
    auto login = std::make_shared<PushWatch>();
    watchPush(&router, Routes::emailLogin, {}, login);

    router.pushReplacementNamed(Routes::index, IndexPageArgs{4});
    EXPECT_EQ(router.routeNames(), (QStringList{Routes::first, Routes::index}));
    ASSERT_TRUE(test::waitUntil([&] { return login->done; }, 1000));
    EXPECT_FALSE(login->result.has_value());

    auto search = std::make_shared<PushWatch>();
    watchPush(&router, Routes::search, {}, search);
    router.pushNamedAndRemoveAll(Routes::emailLogin);
    EXPECT_EQ(router.routeNames(), QStringList{Routes::emailLogin});
    ASSERT_TRUE(test::waitUntil([&] { return search->done; }, 1000));
    EXPECT_FALSE(search->result.has_value());
}

TEST_F(RouterTest, UnknownRoutesAndPoppingTheLastRouteLeaveTheStackAlone) {
    router.pushNamedAndRemoveAll(Routes::first);
    QWidget* page = router.currentPage();
    EXPECT_FALSE(test::blockOn(router.pushNamed("/nowhere"), 1000).has_value());
    router.pushReplacementNamed("/nowhere");
    router.pushNamedAndRemoveAll("/nowhere");
    router.pop();
    EXPECT_EQ(router.routeNames(), QStringList{Routes::first});
    EXPECT_EQ(router.currentPage(), page);
}

TEST_F(RouterTest, ScreensReceiveTheirRouteArguments) {
    struct WordArgs {
        int wordId;
    };
    std::optional<int> seenByFactory;
    const PageFactory previous = PageRegistry::instance().registerPage(
        Screens::wordDetailPage, [&](const RouteArgs& args) -> QWidget* {
            if (const auto* word = std::any_cast<WordArgs>(&args))
                seenByFactory = word->wordId;
            return new QWidget;
        });
    router.pushNamedAndRemoveAll(Routes::first);
    auto watch = std::make_shared<PushWatch>();
    watchPush(&router, Routes::wordDetail, WordArgs{77}, watch);
    PageRegistry::instance().registerPage(Screens::wordDetailPage, previous);

    EXPECT_EQ(seenByFactory, 77);
    auto* child = new QWidget(router.currentPage());
    const RouteArgs fromChild = Router::argumentsOf(child);
    ASSERT_NE(std::any_cast<WordArgs>(&fromChild), nullptr);
    EXPECT_EQ(std::any_cast<WordArgs>(fromChild).wordId, 77);
    EXPECT_FALSE(Router::argumentsOf(&router).has_value());
}

TEST_F(RouterTest, PlanAndBookChoiceResetTheLoadingLookShortlyAfterEachBuild) {
    struct Case {
        QString route;
        bool resets;
    };
    auto& loading = LoadingService::instance();
    for (const Case& c :
         {Case{Routes::selectBook, true}, Case{Routes::beforeTavo, true}, Case{Routes::search, false}}) {
        SCOPED_TRACE(c.route.toStdString());
        router.pushNamedAndRemoveAll(Routes::first);
        for (int build = 0; build < 2; ++build) {
            loading.style().boxColor = 0xFF123456;
            loading.style().cornerRadius = 3;
            auto watch = std::make_shared<PushWatch>();
            watchPush(&router, c.route, {}, watch);
            EXPECT_EQ(loading.style().boxColor, 0xFF123456u) << "not at once";
            test::pump(160);
            EXPECT_EQ(loading.style() == LoadingStyle{}, c.resets) << "build " << build;
            router.pop();
        }
    }
    loading.init();
}

} // namespace
