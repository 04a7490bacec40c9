/*
 * Runs the application root through its whole life: a test builds MyApp, usually starts it, looks
 * at the process-wide services it set up, then destroys it and looks at what is left. Inner braces
 * decide when the root dies, so the checks after a closing brace see the state it leaves behind.
 * The dark mode flag, the loading style and the static hooks outlive a root, so the fixture and
 * the tests put them back. The theme tests at the end need no root and read colours from the theme
 * data and from a rendered bar.
 */
#include "ui/MyApp.h"
#include "BlockOn.h"
#include "TestEnv.h"
#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "ui/AppTheme.h"
#include "ui/AppWindow.h"
#include "ui/GradientAppBar.h"
#include "ui/Router.h"

#include <QApplication>
#include <QCoroTimer>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace {

class MyAppTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops halfway does not pass its reader or
    // dark flag on to the next.
    void TearDown() override {
        MyApp::setDarkModeReader({});
        DarkMode::instance().setIsDarkMode(false);
        LoadingService::instance().init();
    }
    test::TestHome home;
};

// Reads the application's palette rather than one widget's, with the alpha in the top byte, so an
// opaque colour compares as 0xFF followed by its RGB.
QRgb windowColour() {
    return QApplication::palette().color(QPalette::Window).rgba();
}

TEST_F(MyAppTest, StartsOnTheSplashRouteAndHandsTheServicesBackWhenDisposed) {
    // Makes the style differ from the default beforehand; otherwise the wait for LoadingStyle{}
    // could succeed without the start-up callback having run.
    LoadingService::instance().style().boxColor = 0xFF000001;
    {
        MyApp app;
        app.start();
        EXPECT_EQ(app.window()->windowTitle(), QStringLiteral("Welko单词"));
        EXPECT_EQ(app.window()->router()->routeNames(), QStringList{Routes::first});
        EXPECT_EQ(Navigator::instance(), app.window()->router());
        EXPECT_NE(ToastUtil::presenter(), nullptr);
        // The start-up callback runs once the first frame is painted.
        EXPECT_TRUE(test::waitUntil([] { return LoadingService::instance().style() == LoadingStyle{}; }));
    }
    EXPECT_EQ(Navigator::instance(), nullptr);
    EXPECT_EQ(ToastUtil::presenter(), nullptr);
    // Nothing draws into the destroyed window any more.
    test::blockOn(LoadingService::instance().show(QStringLiteral("加载中...")));
    ToastUtil::info(QStringLiteral("无人显示"));
    test::blockOn(LoadingService::instance().dismiss());
}

QCoro::Task<bool> storedDark() {
    // The delay keeps the answer from being ready when start() returns, which leaves time to see
    // the light first frame or to destroy the root first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    co_return true;
}

TEST_F(MyAppTest, StoredDarkModeIsRestoredWhileTheRootLivesAndDroppedAfterwards) {
    MyApp::setDarkModeReader(storedDark);
    {
        MyApp app;
        app.start();
        EXPECT_FALSE(DarkMode::instance().isDarkMode()) << "the first frame is light";
        EXPECT_EQ(windowColour(), 0xFFF0FDF4u);
        ASSERT_TRUE(test::waitUntil([] { return DarkMode::instance().isDarkMode(); }));
        EXPECT_EQ(windowColour(), 0xFF064E3Bu) << "the whole window is re-themed";
        // Also puts the flag back for the second block, whose last check could not otherwise tell
        // a dropped answer from an old one.
        DarkMode::instance().setIsDarkMode(false);
        EXPECT_EQ(windowColour(), 0xFFF0FDF4u);
    }
    {
        auto app = std::make_unique<MyApp>();
        app->start();
        app.reset();
        // Three times the reader's 50 ms, so a late answer would have arrived by the check.
        test::pump(150);
        EXPECT_FALSE(DarkMode::instance().isDarkMode());
    }
}

TEST_F(MyAppTest, TheDetachAndTheEndEachReleaseTheirServices) {
    QStringList released;
    MyApp::setDetachRelease([&] { released << QStringLiteral("detach"); });
    MyApp::setRelease([&] { released << QStringLiteral("end"); });
    {
        MyApp app;
        // The application leaves its event loop twice; the detach is handled once.
        for (int i = 0; i < 2; ++i) {
            // Queued before exec() because quit() has no effect until the loop runs.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        EXPECT_EQ(released, QStringList{QStringLiteral("detach")});
    }
    // The hooks hold a reference to the local list, so they are cleared before it goes, but after
    // the root's end has added its entry.
    MyApp::setDetachRelease({});
    MyApp::setRelease({});
    EXPECT_EQ(released, (QStringList{QStringLiteral("detach"), QStringLiteral("end")}));
}

TEST_F(MyAppTest, TheTitleBarsBackButtonClosesTheCurrentRoute) {
    MyApp app;
    app.start();
    Router* router = app.window()->router();
    // Puts a page beneath the privacy route for the back button to return to.
    router->pushNamedAndRemoveAll(Routes::index);
    auto opened = router->pushNamed(Routes::privacy);
    ASSERT_EQ(router->currentRoute(), Routes::privacy);
    auto* bar = router->currentPage()->findChild<GradientAppBar*>();
    ASSERT_NE(bar, nullptr);
    auto* back = bar->findChild<QToolButton*>(QStringLiteral("app_bar_back"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->accessibleName(), QStringLiteral("返回"));
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(router->currentRoute(), Routes::index);
    EXPECT_FALSE(test::blockOn(std::move(opened)).has_value());
}

// The learner closes the program with a route open: what waited on that route ends with the root, not
// on a later turn of the event loop, which never comes once the program has returned from main. A
// route closed while the program runs still ends its waiter on a later turn.
TEST_F(MyAppTest, WhatWaitsOnARouteStillOpenEndsWithTheRoot) {
    // The router and counter are parameters, not captures, because a coroutine copies its
    // parameters into its frame, while captures stay in the lambda object.
    const auto waitOn = [](Router* router, std::shared_ptr<int> ended) -> QCoro::Task<> {
        co_await router->pushNamed(Routes::privacy);
        ++*ended;
    };
    auto ended = std::make_shared<int>(0);
    {
        MyApp app;
        app.start();
        Router* router = app.window()->router();
        router->pushNamedAndRemoveAll(Routes::index);
        runDetached(waitOn(router, ended), QStringLiteral("等待路由"));
        ASSERT_EQ(router->currentRoute(), Routes::privacy);
        router->pop();
        EXPECT_EQ(*ended, 0) << "a route closed while the program runs ends its waiter on a later turn";
        EXPECT_TRUE(test::waitUntil([&] { return *ended == 1; }));
        runDetached(waitOn(router, ended), QStringLiteral("等待路由"));
        ASSERT_EQ(router->currentRoute(), Routes::privacy);
    }
    // One from the popped route and one from the route still open; no event loop turn runs between
    // the root's end and this check.
    EXPECT_EQ(*ended, 2);
}

TEST(AppThemeTest, ThemesCarryTheirSurfaceAndTheSharedBrandColours) {
    const AppThemeData light = AppTheme::lightTheme();
    const AppThemeData dark = AppTheme::darkTheme();
    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(dark.dark);
    EXPECT_EQ(light.surface.rgba(), 0xFFF0FDF4u);
    EXPECT_EQ(dark.surface.rgba(), 0xFF064E3Bu);
    for (const AppThemeData* theme : {&light, &dark}) {
        EXPECT_EQ(theme->primary.rgba(), 0xFF4A90E2u);
        EXPECT_EQ(theme->primaryContainer.rgba(), 0xFF5BA3F5u);
        EXPECT_EQ(theme->palette.color(QPalette::Window), theme->surface);
    }
}

// The brand blues deep enough for the white texts on them (4.5:1).
TEST(AppThemeTest, TheGradientBarRunsFromBrandBlueToTheDeeperBlue) {
    QWidget* bar = AppTheme::createGradientAppBar(QStringLiteral("意见反馈"));
    // The size is set by hand because the bar is never shown; the opposite corners are then pixels
    // (0, 0) and (399, 55).
    bar->resize(400, 56);
    const QImage image = bar->grab().toImage();
    // QColor::rgb() reports full alpha, so the pixel's alpha is forced to 0xFF and only the colour
    // is compared.
    EXPECT_EQ(image.pixel(0, 0) | 0xFF000000, AppTheme::colors().brandStart.rgb());
    EXPECT_EQ(image.pixel(399, 55) | 0xFF000000, AppTheme::colors().brandEnd.rgb());
    EXPECT_EQ(AppTheme::colors().brandStart.rgb(), 0xFF3573C0u);
    EXPECT_EQ(AppTheme::colors().brandEnd.rgb(), 0xFF2C64A0u);
    EXPECT_EQ(static_cast<GradientAppBar*>(bar)->title(), QStringLiteral("意见反馈"));
    delete bar;
}

} // namespace
