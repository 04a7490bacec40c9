/*
 * Drives a Router directly, without an application window, and checks its stack of named routes
 * against the widgets it holds. Tests begin by setting a known stack with pushNamedAndRemoveAll,
 * then push, replace or pop and compare route names, current page and widget count. A push stays
 * pending until its page goes, so pushes that are to stay open run through watchPush, which leaves
 * their outcome in a shared PushWatch. Page factories and the loading style live in singletons, so
 * tests that alter them restore them before they end.
 */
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
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs pushNamed to completion in the background and keeps what it completed with.
struct PushWatch {
    // Set after result, so once this is true the result can be read, even when it is empty.
    bool done = false;
    std::any result;
};

// The coroutine outlives the call, so route, args and watch are taken by value and live in its
// frame; references to the caller's temporaries would dangle after the first suspension. It runs
// synchronously up to that suspension, which is why callers can check the new stack on the very
// next line. The router must outlive the push.
QCoro::Task<> watchPush(Router* router, QString route, RouteArgs args, std::shared_ptr<PushWatch> watch) {
    watch->result = co_await router->pushNamed(std::move(route), std::move(args));
    watch->done = true;
}

// Deferred deletions wait for an event loop to deliver them. Sending them here, for all receivers,
// lets a test check at once that a removed page is really gone.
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
    // Equal sizes, together with the contains check for each of the 19 distinct routes below,
    // prove that the two sets match: a route added to Routes::all() but not to this table fails
    // here.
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
        // Index is the one route expected to build its own page class here; a route that gains a
        // real screen needs a branch of its own, or the placeholder cast below fails.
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
    // Blocking is possible only because this push completes at once with an empty value. A push
    // that really opened a page would wait for that page to close, and nothing here would close
    // it.
    const std::any result = test::blockOn(router.pushNamed(Routes::search));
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
    // Guarded pointer: it turns null when the page is destroyed, which the last line of the test
    // relies on.
    QPointer<QWidget> listPage = router.currentPage();
    ASSERT_NE(listPage.data(), home);

    // The value is passed as a QString, not a string literal, because the std::any keeps the exact
    // type and the checks below ask for QString.
    router.pop(QString("changed"));
    EXPECT_EQ(router.currentRoute(), Routes::index);
    EXPECT_EQ(router.currentWidget(), home);
    ASSERT_TRUE(test::waitUntil([&] { return watch->done; }));
    ASSERT_EQ(watch->result.type(), typeid(QString));
    EXPECT_EQ(std::any_cast<QString>(watch->result), "changed");
    flushDeletes();
    EXPECT_TRUE(listPage.isNull());
}

TEST_F(RouterTest, RoutesRemovedByReplaceOrRemoveAllCompleteWithoutValue) {
    router.pushNamedAndRemoveAll(Routes::first);
    auto login = std::make_shared<PushWatch>();
    watchPush(&router, Routes::emailLogin, {}, login);

    // Only the top route is replaced: [first, emailLogin] becomes [first, index], and the pending
    // login push ends with an empty any.
    router.pushReplacementNamed(Routes::index, IndexPageArgs{4});
    EXPECT_EQ(router.routeNames(), (QStringList{Routes::first, Routes::index}));
    ASSERT_TRUE(test::waitUntil([&] { return login->done; }));
    EXPECT_FALSE(login->result.has_value());

    auto search = std::make_shared<PushWatch>();
    watchPush(&router, Routes::search, {}, search);
    router.pushNamedAndRemoveAll(Routes::emailLogin);
    EXPECT_EQ(router.routeNames(), QStringList{Routes::emailLogin});
    ASSERT_TRUE(test::waitUntil([&] { return search->done; }));
    EXPECT_FALSE(search->result.has_value());
}

TEST_F(RouterTest, UnknownRoutesAndPoppingTheLastRouteLeaveTheStackAlone) {
    router.pushNamedAndRemoveAll(Routes::first);
    QWidget* page = router.currentPage();
    EXPECT_FALSE(test::blockOn(router.pushNamed("/nowhere")).has_value());
    router.pushReplacementNamed("/nowhere");
    router.pushNamedAndRemoveAll("/nowhere");
    // With one route on the stack there is nothing to go back to, so pop must keep both the route
    // and its page.
    router.pop();
    EXPECT_EQ(router.routeNames(), QStringList{Routes::first});
    EXPECT_EQ(router.currentPage(), page);
}

TEST_F(RouterTest, ScreensReceiveTheirRouteArguments) {
    struct WordArgs {
        int wordId;
    };
    std::optional<int> seenByFactory;
    // registerPage hands back the factory it replaces. This one captures a local by reference, so
    // it must not stay in the registry after the test.
    const PageFactory previous = PageRegistry::instance().registerPage(
        Screens::wordDetailPage, [&](const RouteArgs& args) -> QWidget* {
            if (const auto* word = std::any_cast<WordArgs>(&args))
                seenByFactory = word->wordId;
            return new QWidget;
        });
    router.pushNamedAndRemoveAll(Routes::first);
    auto watch = std::make_shared<PushWatch>();
    watchPush(&router, Routes::wordDetail, WordArgs{77}, watch);
    // The factory already ran inside watchPush, so it can be restored now, ahead of the ASSERT
    // below, which would leave the test early on failure.
    PageRegistry::instance().registerPage(Screens::wordDetailPage, previous);

    EXPECT_EQ(seenByFactory, 77);
    // The arguments belong to the page, yet a widget inside it must find them too. The router
    // itself lies outside any page and yields an empty value.
    auto* child = new QWidget(router.currentPage());
    const RouteArgs fromChild = Router::argumentsOf(child);
    ASSERT_NE(std::any_cast<WordArgs>(&fromChild), nullptr);
    EXPECT_EQ(std::any_cast<WordArgs>(fromChild).wordId, 77);
    EXPECT_FALSE(Router::argumentsOf(&router).has_value());
}

// A screen may navigate while it is still being built (the splash does when its checks fail without
// waiting). That navigation applies once the screen being pushed is on the stack, never under it.
TEST_F(RouterTest, NavigationAskedForWhileAPageIsBuiltAppliesAfterThatPush) {
    struct Case {
        const char* name;
        std::function<void()> fromTheScreen;
        std::function<void()> push;
        QStringList expected;
    };
    // The lambdas in the table capture these pointers by reference, so the fresh watches assigned
    // in the loop are the ones they use.
    auto opened = std::make_shared<PushWatch>();
    auto inner = std::make_shared<PushWatch>();
    const QList<Case> cases{
        {"replace while removing all", [&] { router.pushReplacementNamed(Routes::emailLogin); },
         [&] { router.pushNamedAndRemoveAll(Routes::first); }, QStringList{Routes::emailLogin}},
        {"replace while replacing", [&] { router.pushReplacementNamed(Routes::emailLogin); },
         [&] { router.pushReplacementNamed(Routes::first); }, QStringList{Routes::emailLogin}},
        {"replace while pushing", [&] { router.pushReplacementNamed(Routes::emailLogin); },
         [&] { watchPush(&router, Routes::first, {}, opened); },
         QStringList{Routes::search, Routes::emailLogin}},
        {"remove all while pushing", [&] { router.pushNamedAndRemoveAll(Routes::index); },
         [&] { watchPush(&router, Routes::first, {}, opened); }, QStringList{Routes::index}},
        {"push while pushing", [&] { watchPush(&router, Routes::wordDetail, {}, inner); },
         [&] { watchPush(&router, Routes::first, {}, opened); },
         QStringList{Routes::search, Routes::first, Routes::wordDetail}},
        {"close while pushing", [&] { router.pop(QString("at once")); },
         [&] { watchPush(&router, Routes::first, {}, opened); }, QStringList{Routes::search}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from [search]. For "replace while pushing", the outer push gives
        // [search, first], then the replacement asked for by the screen turns it into [search,
        // emailLogin].
        router.pushNamedAndRemoveAll(Routes::search);
        // Fresh watches: the pushes of the case before may still be resuming.
        opened = std::make_shared<PushWatch>();
        inner = std::make_shared<PushWatch>();
        // Copied so that the factory owns what it calls.
        const std::function<void()> navigate = c.fromTheScreen;
        const PageFactory previous = PageRegistry::instance().registerPage(
            Screens::firstPage, [navigate](const RouteArgs&) -> QWidget* {
                navigate();
                return new QWidget;
            });
        QStringList announced;
        const auto connection =
            QObject::connect(&router, &Router::routeChanged, [&](const QString& r) { announced << r; });
        c.push();
        QObject::disconnect(connection);
        PageRegistry::instance().registerPage(Screens::firstPage, previous);

        EXPECT_EQ(router.routeNames(), c.expected);
        EXPECT_EQ(router.currentWidget(), router.currentPage());
        ASSERT_FALSE(announced.isEmpty());
        // Routes passed on the way may be announced as well; only the last announcement has to
        // name the route that ends up on top.
        EXPECT_EQ(announced.last(), c.expected.last());
        flushDeletes();
        EXPECT_EQ(router.count(), c.expected.size()) << "every page left on the stack widget is routed";
    }
    // The push of a screen that closed itself at once completes with the value it was closed with.
    ASSERT_TRUE(test::waitUntil([&] { return opened->done; }));
    // This is the watch of the last case, "close while pushing", so that case has to stay at the
    // end of the table.
    ASSERT_EQ(opened->result.type(), typeid(QString));
    EXPECT_EQ(std::any_cast<QString>(opened->result), "at once");
    router.pushNamedAndRemoveAll(Routes::search);
    test::pump(10);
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
        // The second build shows that the reset follows every build of the page, not just the
        // first.
        for (int build = 0; build < 2; ++build) {
            // Set anew for each build to values unlike the defaults, otherwise the look left by
            // the previous reset would satisfy the check by itself.
            loading.style().boxColor = 0xFF123456;
            loading.style().cornerRadius = 3;
            auto watch = std::make_shared<PushWatch>();
            watchPush(&router, c.route, {}, watch);
            EXPECT_EQ(loading.style().boxColor, 0xFF123456u) << "not at once";
            test::pump(160);
            EXPECT_EQ(loading.style() == LoadingStyle{}, c.resets) << "build " << build;
            // Goes back to first, since pushing the route that is already current would build
            // nothing in the next round.
            router.pop();
        }
    }
    // The search case ends with the altered look still in the shared service, which outlives this
    // fixture.
    loading.init();
}

} // namespace
