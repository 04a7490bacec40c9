#include "ui/IndexPage.h"
#include "BlockOn.h"
#include "TestEnv.h"
#include "common/DarkMode.h"
#include "ui/AppTheme.h"
#include "ui/IndexPageArgs.h"
#include "ui/NavigationIconView.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/kit/FocusSeek.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>
#include <map>

namespace {

// Each tab's screen is replaced by a marker that records its builds.
class TabScreen : public QWidget {
public:
    explicit TabScreen(QString screen)
        : name(std::move(screen)) {}
    QString name;
};

class IndexPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < IndexPage::tabCount; ++i) {
            const QString screen = IndexPage::screenOfTab(i);
            saved[screen] = PageRegistry::instance().registerPage(screen, [this, screen](const RouteArgs&) {
                ++builds[screen];
                return new TabScreen(screen);
            });
        }
    }
    void TearDown() override {
        for (auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        DarkMode::instance().setIsDarkMode(false);
    }

    static QString shownScreen(const IndexPage& page) {
        auto* screen = dynamic_cast<TabScreen*>(page.currentScreen());
        return screen ? screen->name : QString();
    }

    static void tap(IndexPage& page, int index) {
        auto* item = page.findChild<NavigationIconView*>(QStringLiteral("index_tab_%1").arg(index));
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(item, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    test::TestHome home;
    std::map<QString, PageFactory> saved;
    std::map<QString, int> builds;
};

TEST_F(IndexPageTest, TheRouteArgumentChoosesTheStartTabAndAnythingElseOpensMe) {
    struct Case {
        const char* what;
        RouteArgs args;
        int tab;
        QString screen;
    };
    const QList<Case> cases{
        {"no arguments", {}, 4, Screens::mePage},
        {"study", IndexPageArgs{0}, 0, Screens::beforeTavoPage},
        {"word lists", IndexPageArgs{1}, 1, Screens::wordListsPage},
        {"look-up", IndexPageArgs{2}, 2, Screens::searchPage},
        {"duel", IndexPageArgs{3}, 3, Screens::gamePage},
        {"me", IndexPageArgs{4}, 4, Screens::mePage},
        {"below the range", IndexPageArgs{-1}, 4, Screens::mePage},
        {"above the range", IndexPageArgs{5}, 4, Screens::mePage},
        {"another record", std::any(3), 4, Screens::mePage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        builds.clear();
        IndexPage page(c.args);
        EXPECT_EQ(page.selectedIndex(), c.tab);
        EXPECT_EQ(shownScreen(page), c.screen);
        EXPECT_EQ(builds[c.screen], 1);
        EXPECT_EQ(builds.size(), 1u) << "only the shown tab's screen is built";
        for (int i = 0; i < IndexPage::tabCount; ++i)
            EXPECT_EQ(page.item(i)->isSelected(), i == c.tab) << "item " << i;
    }
}

// Shown the first time (after sign-in, at a start), the home screen has the keys on the shown tab's
// button, not on the first tab's: a reader was told 学习 on 我. The same after a tap on another tab.
TEST_F(IndexPageTest, TheKeysStartOnTheShownTabsButton) {
    for (const int tab : {4, 0, 2}) {
        SCOPED_TRACE(tab);
        IndexPage page(IndexPageArgs{tab});
        page.resize(420, 700);
        page.show();
        QApplication::setActiveWindow(&page);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        // As the router shows a page: the focus of the page before it dropped, then the first stop sought.
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        kit::seekFirstStop(&page);
        EXPECT_TRUE(test::waitUntil([&] { return page.item(tab)->hasFocus(); }))
            << "the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                            : QStringLiteral("nothing"))
                   .toStdString();
        tap(page, 1);
        page.item(1)->clearFocus();
        kit::seekFirstStop(&page);
        EXPECT_TRUE(test::waitUntil([&] { return page.item(1)->hasFocus(); })) << "after a tap on 词表";
    }
}

TEST_F(IndexPageTest, LeavingATabDisposesItsScreenAndComingBackBuildsItAfresh) {
    IndexPage page(IndexPageArgs{1});
    QPointer<QWidget> lists = page.currentScreen();

    tap(page, 2);
    EXPECT_EQ(page.selectedIndex(), 2);
    EXPECT_EQ(shownScreen(page), Screens::searchPage);
    EXPECT_TRUE(lists.isNull()) << "the screen of the tab left is disposed";
    EXPECT_EQ(page.item(2)->controller()->direction(), QAbstractAnimation::Forward);
    EXPECT_EQ(page.item(1)->controller()->direction(), QAbstractAnimation::Backward);
    EXPECT_EQ(page.item(2)->controller()->duration(), 200);

    tap(page, 1);
    EXPECT_EQ(shownScreen(page), Screens::wordListsPage);
    EXPECT_EQ(builds[Screens::wordListsPage], 2);
    QWidget* again = page.currentScreen();

    tap(page, 1);
    EXPECT_EQ(page.currentScreen(), again) << "tapping the selected tab keeps its screen";
    EXPECT_EQ(builds[Screens::wordListsPage], 2);

    // The plan screen is a new one on every visit.
    tap(page, 0);
    tap(page, 4);
    tap(page, 0);
    EXPECT_EQ(builds[Screens::beforeTavoPage], 2);
    EXPECT_EQ(builds[Screens::mePage], 1);
    int alive = 0;
    for (QWidget* child : page.findChildren<QWidget*>())
        alive += dynamic_cast<TabScreen*>(child) != nullptr;
    EXPECT_EQ(alive, 1);
}

TEST_F(IndexPageTest, BarItemsAreNamedByTheirLabels) {
    IndexPage page;
    const QStringList labels{"学习", "词表", "查词", "比赛", "我"};
    for (int i = 0; i < IndexPage::tabCount; ++i) {
        EXPECT_EQ(page.item(i)->text(), labels[i]);
        EXPECT_EQ(page.item(i)->accessibleName(), labels[i]);
    }
    EXPECT_EQ(page.bar()->height(), 65);
}

int countColor(const QImage& image, QRgb color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) | 0xFF000000) == color;
    return n;
}

// The colour most pixels of the item have, apart from its background (anti-aliased edges blend
// into many shades, the solid parts of glyph and label share one).
QRgb dominantForeground(const QImage& image, QRgb background) {
    std::map<QRgb, int> histogram;
    for (int y = 6; y < image.height(); ++y) // below the bar's shadow
        for (int x = 0; x < image.width(); ++x)
            ++histogram[image.pixel(x, y) | 0xFF000000];
    histogram.erase(background);
    QRgb best = 0;
    int most = 0;
    for (const auto& [colour, n] : histogram)
        if (n > most) {
            best = colour;
            most = n;
        }
    return best;
}

TEST_F(IndexPageTest, BarColoursFollowDarkMode) {
    struct Case {
        bool dark;
        QRgb background;
        QRgb grey;
    };
    for (const Case& c : {Case{false, 0xFFFFFFFF, 0xFF757575}, Case{true, 0xFF1A1A1A, 0xFFBDBDBD}}) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        DarkMode::instance().setIsDarkMode(c.dark);
        IndexPage page(IndexPageArgs{0});
        page.resize(500, 700);
        page.show();
        const QImage bar = page.bar()->grab().toImage();
        EXPECT_EQ(bar.pixel(bar.width() / 10, bar.height() - 2) | 0xFF000000, c.background);
        // Items are cut from the bar's picture, which paints the background behind them.
        const QImage selected = bar.copy(page.item(0)->geometry());
        const QImage unselected = bar.copy(page.item(3)->geometry());
        // The selected item sits on its tinted capsule, so count its solid blue instead: a blue that
        // reads on the bar (4.5:1), deeper in the light mode and lighter in the dark one.
        const QRgb blue = AppTheme::forDarkMode(c.dark).colors.navSelected.rgb();
        EXPECT_EQ(blue, c.dark ? 0xFF90CAF9u : 0xFF2F6FB5u);
        EXPECT_GT(countColor(selected, blue), 30) << "the selected item is blue in both modes";
        EXPECT_EQ(countColor(selected, c.grey), 0);
        EXPECT_EQ(QColor(dominantForeground(unselected, c.background)).name(), QColor(c.grey).name());
        EXPECT_EQ(countColor(unselected, blue), 0);
    }
}

TEST_F(IndexPageTest, LargeSystemTextDoesNotEnlargeTheBar) {
    IndexPage page;
    page.resize(500, 700);
    page.show();
    const QImage before = page.bar()->grab().toImage();
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() > 0 ? normal.pointSizeF() * 2.5 : 30);
    QApplication::setFont(large);
    page.bar()->update();
    const QImage after = page.bar()->grab().toImage();
    QApplication::setFont(normal);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before);
}

} // namespace

namespace {

// Screens not built yet stand in as placeholders; as a tab's content they have nothing to go back
// to, as a pushed route they do.
TEST(PlaceholderPageTest, OnlyARoutedPlaceholderOffersTheBackButton) {
    test::TestHome home;
    IndexPage index(IndexPageArgs{1});
    index.resize(400, 600);
    index.show();
    auto* tabBack = index.currentScreen()->findChild<QWidget*>(QStringLiteral("app_bar_back"));
    ASSERT_NE(tabBack, nullptr);
    EXPECT_FALSE(tabBack->isVisible());

    test::DrainOnExit drain; // the push below stays pending until the router goes
    Router router;
    router.resize(400, 600);
    router.show();
    router.pushNamedAndRemoveAll(Routes::first);
    router.pushNamed(Routes::msg);
    auto* routedBack = router.currentWidget()->findChild<QWidget*>(QStringLiteral("app_bar_back"));
    ASSERT_NE(routedBack, nullptr);
    EXPECT_TRUE(routedBack->isVisible());
}

} // namespace
