// Every route of the program left the desktop's ways, pressed as a learner presses them: the keys
// with their modifiers to the window (where the focus is), the mouse's back button over the page.
#include "AppRoutesFixture.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTableWidget>
#include <QWindow>

using namespace apptest;

// The picture search's web view is among the routes: what its engine leaks and how Chromium frees some
// of its objects (through a base type of another size) are the engine's, as in the web view's own test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\nleak:libfontconfig\nleak:libudev\n";
}
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

namespace {

// The focus where a learner's first Tab puts it on the screen: its first control that takes the
// keyboard (the agreement's text, the player itself); none while nothing on it takes it yet (a web
// view still starting on a busy machine). One round of the window's focus chain: the page need not
// follow its own last control in it.
void focusInto(QWidget* page) {
    QWidget* w = page;
    do {
        if ((w == page || page->isAncestorOf(w)) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
        w = w->nextInFocusChain();
    } while (w && w != page);
}

struct BackWay {
    const char* name;
    std::function<void(QWindow*)> press;
};

const std::vector<BackWay>& backWays() {
    static const std::vector<BackWay> ways{
        {"Esc", [](QWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"Alt+Left", [](QWindow* w) { QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier); }},
        {"the mouse's back button",
         [](QWindow* w) {
             const QPoint middle(w->width() / 2, w->height() / 2);
             QTest::mouseClick(w, Qt::BackButton, {}, middle);
         }},
    };
    return ways;
}

class RoutesUiTest : public AppRoutesTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RoutesUiTest, EveryRouteIsLeftToTheScreenBelow) {
    const BackWay& way = backWays()[GetParam()];
    SCOPED_TRACE(way.name);
    // The word list's first-use guide comes half a second after the list, and a back closes it first
    // (a test of its own): on a loaded machine it came between the opening and the press.
    test::blockOn(db().localParamsDao().setWordListGuideShown());
    for (const RouteVisit& visit : everyRoute()) {
        SCOPED_TRACE(visit.route.toStdString());
        ASSERT_TRUE(open(visit)) << "opened " << router().routeNames().join(QLatin1Char(' ')).toStdString();
        QWidget* page = router().currentPage();
        focusInto(page);
        const QString shownBefore = router().routeNames().join(QLatin1Char(' '));
        // Nothing goes back while the loading overlay holds the window (a load the screen started).
        ASSERT_TRUE(waitFor([this] { return !window->loadingOverlay()->isVisible(); }))
            << "the overlay says " << LoadingService::instance().message().toStdString();
        way.press(window->windowHandle());
        EXPECT_TRUE(waitFor([&] { return router().currentRoute() == below(visit); }))
            << "still on " << router().routeNames().join(QLatin1Char(' ')).toStdString() << " (was "
            << shownBefore.toStdString() << "), focus in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing")
            << (window->loadingOverlay()->isVisible() ? ", the loading overlay up" : "");
        EXPECT_EQ(router().depth(), visit.from.isEmpty() ? 1 : 2);
    }
}

// 数据库查看器, opened from the "me" tab's menu, is a page of the window, left as every page is (its back
// arrow, Esc, Alt+Left, the mouse's back button) for the "me" tab below it; it leaves no window of its
// own behind to take later clicks and keys.
TEST_F(AppRoutesTest, TheTableBrowserIsAPageLeftAsEveryPage) {
    std::vector<BackWay> ways = backWays();
    ways.push_back({"its back arrow", [this](QWindow*) {
                        QAbstractButton* arrow = nullptr;
                        for (auto* b : router().currentPage()->findChildren<QAbstractButton*>())
                            if (b->isVisible() && b->accessibleName() == QStringLiteral("返回"))
                                arrow = b;
                        ASSERT_TRUE(arrow);
                        QTest::mouseClick(arrow, Qt::LeftButton);
                    }});
    for (const BackWay& way : ways) {
        SCOPED_TRACE(way.name);
        router().pushNamedAndRemoveAll(Routes::index);
        QAbstractButton* menu = nullptr;
        ASSERT_TRUE(waitFor(
            [&] {
                menu = router().currentPage()->findChild<QAbstractButton*>(QStringLiteral("me_menu_db_view"));
                return menu && menu->isVisible() && !window->loadingOverlay()->isVisible();
            },
            20000));
        QWidget* const home = router().currentPage();
        menu->click();
        ASSERT_TRUE(waitFor([&] {
            return router().depth() == 2 &&
                   router().currentPage()->objectName() == QStringLiteral("db_view_page");
        })) << "on "
            << router().routeNames().join(QLatin1Char(' ')).toStdString();
        const QPointer<QWidget> viewer = router().currentPage();
        EXPECT_FALSE(viewer->isWindow());
        EXPECT_TRUE(viewer->isVisible());
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_TRUE(!top->isVisible() || top == window.get() || !top->isWindow() ||
                        top->windowType() == Qt::ToolTip)
                << "a window of its own: " << top->objectName().toStdString();
        QTableWidget* rows = nullptr;
        ASSERT_TRUE(waitFor([&] {
            rows = viewer ? viewer->findChild<QTableWidget*>() : nullptr;
            return rows && rows->columnCount() > 0;
        }));
        focusInto(viewer);

        way.press(window->windowHandle());
        EXPECT_TRUE(waitFor([&] { return router().depth() == 1 && !viewer; }))
            << "still on " << router().routeNames().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(router().currentPage(), home);
        // The tab may have redrawn its menu meanwhile.
        EXPECT_TRUE(waitFor([&] {
            auto* again = home->findChild<QAbstractButton*>(QStringLiteral("me_menu_db_view"));
            return again && again->isVisible();
        })) << "the \"me\" tab again";
    }
}

INSTANTIATE_TEST_SUITE_P(EachWayBack, RoutesUiTest, ::testing::Values(size_t(0), size_t(1), size_t(2)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(info.param == 0   ? "Esc"
                                                : info.param == 1 ? "AltLeft"
                                                                  : "MouseBack");
                         });

} // namespace
