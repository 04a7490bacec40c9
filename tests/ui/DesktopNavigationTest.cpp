#include "BlockOn.h"
#include "TestEnv.h"
#include "common/Async.h"
#include "ui/AppWindow.h"
#include "ui/IndexPage.h"
#include "ui/IndexPageArgs.h"
#include "ui/NavigationIconView.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

namespace {

// What a test page does with the desktop's back.
enum class Takes {
    nothing,     // no arrow, no rule of its own: the route closes
    arrow,       // its own visible "返回" arrow
    request,     // it accepts the BackRequest (a page that asks first)
    escape,      // it handles Escape itself (a player that stops first)
    hiddenArrow, // an arrow that is not shown (the plan screen inside the home screen)
};

class BackPage : public QWidget {
public:
    BackPage(Takes takes, int* taken)
        : m_takes(takes)
        , m_taken(taken) {
        auto* layout = new QVBoxLayout(this);
        if (takes == Takes::arrow || takes == Takes::hiddenArrow) {
            auto* arrow = kit::iconButton(QStringLiteral("←"), QStringLiteral("返回"));
            layout->addWidget(arrow);
            connect(arrow, &QToolButton::clicked, this, [taken] { ++*taken; });
            arrow->setVisible(takes == Takes::arrow);
        }
        field = new QLineEdit(this);
        field->setAccessibleName(QStringLiteral("输入"));
        layout->addWidget(field);
        auto* refresh = kit::button(QStringLiteral("刷新"), kit::Variant::secondary);
        kit::markAsRefresh(refresh);
        connect(refresh, &QPushButton::clicked, this, [this] { ++refreshes; });
        layout->addWidget(refresh);
    }
    QLineEdit* field;
    int refreshes = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() == BackRequest::eventType() && m_takes == Takes::request) {
            ++*m_taken;
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && m_takes == Takes::escape) {
            ++*m_taken;
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    Takes m_takes;
    int* m_taken;
};

// A window over three routes: the home screen, the plan screen and, on top, a page that takes the
// back as the case says.
class DesktopNavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const QString& screen : {Screens::beforeTavoPage, Screens::finishPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        PageRegistry::instance().registerPage(Screens::beforeTavoPage, [this](const RouteArgs&) {
            return new BackPage(Takes::nothing, &taken);
        });
        PageRegistry::instance().registerPage(Screens::finishPage, [this](const RouteArgs&) {
            top = new BackPage(takes, &taken);
            return top.data();
        });
        window = std::make_unique<AppWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
    }

    Router& router() { return *window->router(); }

    // The pushes above the home screen are kept in `opened`; each completes when its route closes.
    void openFinishOver(Takes how) {
        takes = how;
        taken = 0;
        router().pushNamedAndRemoveAll(Routes::index);
        homePage = router().currentPage();
        for (const QString& route : {Routes::beforeTavo, Routes::finish}) {
            auto done = std::make_shared<bool>(false);
            opened.push_back(done);
            [](Router* r, QString name, std::shared_ptr<bool> finished) -> QCoro::Task<> {
                co_await r->pushNamed(name);
                *finished = true;
            }(&router(), route, done);
        }
        ASSERT_EQ(router().routeNames(), (QStringList{Routes::index, Routes::beforeTavo, Routes::finish}));
        QCoreApplication::processEvents();
    }

    test::DrainOnExit drain;
    test::TestHome home;
    QList<std::pair<QString, PageFactory>> saved;
    std::unique_ptr<AppWindow> window;
    Takes takes = Takes::nothing;
    int taken = 0;
    QPointer<BackPage> top;
    QPointer<QWidget> homePage;
    std::vector<std::shared_ptr<bool>> opened;
};

TEST_F(DesktopNavigationTest, BackGoesToThePageBelowUnlessThePageTakesItItself) {
    struct Case {
        const char* name;
        Takes takes;
        bool closes;
    };
    for (const Case& c :
         {Case{"no arrow, no rule", Takes::nothing, true}, Case{"its own arrow", Takes::arrow, false},
          Case{"a page that asks first", Takes::request, false}, Case{"its own Escape", Takes::escape, false},
          Case{"a hidden arrow is no arrow", Takes::hiddenArrow, true}}) {
        SCOPED_TRACE(c.name);
        openFinishOver(c.takes);
        EXPECT_TRUE(router().goBack());
        EXPECT_EQ(router().currentRoute(), c.closes ? Routes::beforeTavo : Routes::finish);
        EXPECT_EQ(taken, c.closes ? 0 : 1) << "the page's own way runs once";
    }
    // The home screen alone stays: the window never goes empty.
    router().pushNamedAndRemoveAll(Routes::index);
    EXPECT_FALSE(router().goBack());
    EXPECT_EQ(router().routeNames(), QStringList{Routes::index});
}

// Esc, Alt+Left and the mouse's back button, pressed as a learner would: the key with the focus in a
// field of the page, or with no focus at all; the mouse anywhere over the page.
TEST_F(DesktopNavigationTest, EscAltLeftAndTheMouseBackButtonEachGoBackOnce) {
    struct Case {
        const char* name;
        std::function<void()> press;
    };
    const QList<Case> cases{
        {"Esc in a field", [this] { QTest::keyClick(top->field, Qt::Key_Escape); }},
        {"Esc without focus",
         [this] {
             if (QWidget* focus = QApplication::focusWidget())
                 focus->clearFocus();
             QTest::keyClick(window.get(), Qt::Key_Escape);
         }},
        {"Alt+Left in a field", [this] { QTest::keyClick(top->field, Qt::Key_Left, Qt::AltModifier); }},
        {"mouse back button",
         [this] { QTest::mouseClick(window->windowHandle(), Qt::BackButton, {}, window->rect().center()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openFinishOver(Takes::nothing);
        c.press();
        QCoreApplication::processEvents();
        EXPECT_EQ(router().routeNames(), (QStringList{Routes::index, Routes::beforeTavo}));
    }
    // A page with a rule of its own gets each of them once, whichever way it is asked.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (own Escape)");
        openFinishOver(Takes::escape);
        c.press();
        QCoreApplication::processEvents();
        EXPECT_EQ(router().currentRoute(), Routes::finish);
        EXPECT_EQ(taken, 1);
    }
    // Plain Left (a cursor key in the field) is no back.
    openFinishOver(Takes::nothing);
    QTest::keyClick(top->field, Qt::Key_Left);
    EXPECT_EQ(router().currentRoute(), Routes::finish);
}

TEST_F(DesktopNavigationTest, F5PressesTheShownPagesRefreshControl) {
    openFinishOver(Takes::nothing);
    QTest::keyClick(top->field, Qt::Key_F5);
    EXPECT_EQ(top->refreshes, 1);
    EXPECT_EQ(router().currentRoute(), Routes::finish);
    // A page without one: nothing happens.
    router().pushNamedAndRemoveAll(Routes::index);
    EXPECT_FALSE(router().refresh());
}

// The check-in screen's "词表" goes back to the home screen below on its word-lists tab: a study day
// after another never piles up home screens.
TEST_F(DesktopNavigationTest, ReturningToARouteClosesTheRoutesAboveItAndHandsItTheArguments) {
    for (int day = 0; day < 3; ++day) {
        SCOPED_TRACE(day);
        openFinishOver(Takes::nothing);
        QPointer<QWidget> below = homePage;
        router().returnToNamed(Routes::index, IndexPageArgs{1});
        EXPECT_EQ(router().routeNames(), QStringList{Routes::index});
        EXPECT_EQ(router().currentPage(), below.data()) << "the same home screen, not another one";
        EXPECT_EQ(qobject_cast<IndexPage*>(below.data())->selectedIndex(), 1);
    }
    // Whoever waited on the closed routes is let go.
    EXPECT_TRUE(test::waitUntil([this] {
        return std::all_of(opened.begin(), opened.end(), [](const auto& done) { return *done; });
    }));

    // The keys come back where the learner left them, unless that was the button of another tab than
    // the one now shown: then they are on the shown tab's button (a reader was told 学习 on 词表).
    QApplication::setActiveWindow(window.get());
    for (const auto& [shown, back] : {std::pair{0, 1}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << "from tab " << shown << " back to tab " << back);
        router().pushNamedAndRemoveAll(Routes::index);
        auto* home = qobject_cast<IndexPage*>(router().currentPage());
        home->selectTab(shown);
        home->item(shown)->setFocus(Qt::TabFocusReason);
        for (const QString& route : {Routes::beforeTavo, Routes::finish})
            runDetached([](Router* r,
                           QString name) -> QCoro::Task<> { co_await r->pushNamed(name); }(&router(), route),
                        QStringLiteral("打开"));
        ASSERT_EQ(router().currentRoute(), Routes::finish);
        router().returnToNamed(Routes::index, IndexPageArgs{back});
        ASSERT_EQ(router().currentPage(), home);
        EXPECT_TRUE(test::waitUntil([&] { return home->item(back)->hasFocus(); }))
            << "the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                            : QStringLiteral("nothing"))
                   .toStdString();
    }

    // Without the route on the stack it is opened on top.
    router().pushNamedAndRemoveAll(Routes::finish);
    router().returnToNamed(Routes::index, IndexPageArgs{1});
    EXPECT_EQ(router().routeNames(), (QStringList{Routes::finish, Routes::index}));
    EXPECT_EQ(qobject_cast<IndexPage*>(router().currentPage())->selectedIndex(), 1);
}

} // namespace
