// One rule for the keyboard and the screen reader, checked after every step of a walk through the
// program: the focus is on a shown, enabled control of the page or dialog on top that has a name and
// lies, for a screen reader, in the window with nothing counted as a window between (where a control
// opened what shows, on that control), never on a filler, the loading overlay, a covered page or
// nothing. In a desktop session with accessibility on (the test FocusRuleWithAReader), where Qt tells a
// screen reader what happens, it also checks what the reader is told in each step: each control once,
// only while it has the focus, last where the focus is, and no words twice by the focus and a
// notification. Each step names itself in the failure it causes; the walk is split by route group so that
// each part runs in a test of its own.
#include "AppRoutesFixture.h"

#include "account/ProfileModel.h"
#include "common/DarkMode.h"
#include "ui/AppTheme.h"
#include "ui/IndexPage.h"
#include "ui/LoadingOverlay.h"
#include "ui/kit/Kit.h"
#include "ui/study/BeforeTavoPage.h"
#include "ui/study/TavoPage.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QCoroTimer>
#include <QDialog>
#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <iostream>

using namespace apptest;

namespace {

QString accessibleNameOf(QWidget* w) {
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    return iface ? iface->text(QAccessible::Name).trimmed() : QString();
}

QString describe(const QWidget* w) {
    if (!w)
        return QStringLiteral("nothing");
    QString s = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        s += QLatin1Char(' ') + w->objectName();
    const QString name = accessibleNameOf(const_cast<QWidget*>(w));
    if (!name.isEmpty())
        s += QStringLiteral(" \"") + name + QLatin1Char('"');
    return s;
}

// A widget that only holds others: a screen reader has nothing to present on it.
bool bareContainer(const QWidget* w) {
    const QByteArray cls = w->metaObject()->className();
    // A scroll area of text alone is a control when it is named (the keys scroll it).
    return cls == "QWidget" || cls == "QFrame" || cls == "QStackedWidget" ||
           (cls == "QScrollArea" && w->accessibleName().isEmpty()) || w->focusPolicy() == Qt::NoFocus;
}

// Every control the focus lands on during a step, in order: a screen reader announces each, also those
// it only passes on its way.
QList<std::pair<QPointer<QWidget>, QString>>& focusTrail() {
    static QList<std::pair<QPointer<QWidget>, QString>> trail;
    return trail;
}

// What a screen reader was told during a step, in order: each focus (the object, its child, such as a
// list's row or a tab, and how the reader names it) and each notification (its words).
struct Told {
    QPointer<QObject> object;
    int child = -1;
    QString what;
    bool focused = true;       // it had the focus as it was told
    bool notification = false; // words told by a notification, not a focus
};
QList<Told>& toldTrail() {
    static QList<Told> told;
    return told;
}
int& toldInAll() {
    static int count = 0;
    return count;
}
void hearReader(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    const QString name = iface ? iface->text(QAccessible::Name) : QStringLiteral("?");
    if (event->type() == QAccessible::Focus) {
        auto* widget = qobject_cast<QWidget*>(event->object());
        toldTrail().append({event->object(), event->child(), name, !widget || widget->hasFocus()});
    } else if (event->type() == QAccessible::ObjectShow && iface &&
               iface->role() == QAccessible::Notification) {
        toldTrail().append({event->object(), -1, name, true, true});
    } else {
        return;
    }
    ++toldInAll();
}

void forgetTrails() {
    focusTrail().clear();
    toldTrail().clear();
}

// The control the learner pressed last: a click or the reader's Press may give it the focus first.
QPointer<QWidget>& pressedControl() {
    static QPointer<QWidget> pressed;
    return pressed;
}

// The ways a learner presses a control.
enum class Way { click, returnKey, enterKey, space, readerPress };
QString nameOf(Way way) {
    switch (way) {
    case Way::click:
        return QStringLiteral("a click");
    case Way::returnKey:
        return QStringLiteral("Return");
    case Way::enterKey:
        return QStringLiteral("keypad Enter");
    case Way::space:
        return QStringLiteral("Space");
    case Way::readerPress:
        return QStringLiteral("the reader's Press");
    }
    return QStringLiteral("?");
}

void press(QAbstractButton* b, Way way) {
    pressedControl() = b;
    switch (way) {
    case Way::click:
        QTest::mouseClick(b, Qt::LeftButton);
        return;
    case Way::returnKey:
    case Way::enterKey:
    case Way::space:
        b->setFocus(Qt::TabFocusReason);
        forgetTrails(); // the learner's own move to the control is not the step's
        if (way == Way::space)
            QTest::keyClick(b, Qt::Key_Space);
        else if (way == Way::returnKey)
            QTest::keyClick(b, Qt::Key_Return);
        else
            QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
        return;
    case Way::readerPress: {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
        ASSERT_TRUE(iface && iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return;
    }
    }
}

class FocusRuleUiTest : public AppRoutesTest {
protected:
    void SetUp() override {
        AppRoutesTest::SetUp();
        test::blockOn(db().localParamsDao().setWordListGuideShown());
        // The program as a learner sees it: the theme's style sheet sets fonts and sizes a redraw compares.
        AppTheme::apply(AppTheme::forDarkMode(DarkMode::instance().isDarkMode()));
        QObject::connect(&DarkMode::instance(), &DarkMode::changed, &follower,
                         [] { AppTheme::apply(AppTheme::forDarkMode(DarkMode::instance().isDarkMode())); });
        // What a screen reader is told (in a desktop session; the platform of the other runs has none).
        readerBefore = kit::handReaderEventsTo(&hearReader);
        // Every control the focus lands on is announced by a screen reader, also on its way through.
        QObject::connect(qApp, &QApplication::focusChanged, &follower, [this](QWidget*, QWidget* now) {
            QList<std::pair<QPointer<QWidget>, QString>>& trail = focusTrail();
            if (now && (trail.isEmpty() || trail.back().first != now))
                trail.append({now, describe(now)});
        });
    }
    void TearDown() override {
        std::cout << "[walk] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": steps checked " << steps << ", broken " << broken << ", told a reader " << toldInAll()
                  << std::endl;
        // Qt tells a reader only in a desktop session with accessibility on: there the walk also checks
        // what the reader is told, and must have heard it.
        if (QAccessible::isActive()) {
            EXPECT_GT(toldInAll(), 0) << "the reader was told nothing";
        }
        if (DarkMode::instance().isDarkMode())
            DarkMode::instance().setIsDarkMode(false);
        AppRoutesTest::TearDown();
        kit::handReaderEventsTo(readerBefore);
        forgetTrails();
        toldInAll() = 0;
    }

    // As a route is opened, the walk starts its step there; a sync takes the data file for this long
    // (none: 0).
    void beforeVisit() override {
        forgetTrails();
        if (holdDataFileMs <= 0)
            return;
        *dataFileHeld = true;
        runDetached(db().transaction([held = dataFileHeld, ms = holdDataFileMs](Tx& tx) -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
            co_await tx.customSelect(QStringLiteral("SELECT 1"));
            *held = false;
        }),
                    QStringLiteral("同步"));
    }
    int holdDataFileMs = 0;
    std::shared_ptr<bool> dataFileHeld = std::make_shared<bool>(false);

    QWidget* topPage() const {
        QWidget* top = shownDialog();
        return top ? top : router().currentPage();
    }

    // What breaks the rule now, or empty. `opener`: the element key of the control that opened what
    // shows, where the focus belongs.
    QString breach(const QString& opener = {}) {
        if (window->loadingOverlay()->isVisible())
            return QStringLiteral("the loading overlay still shows");
        QWidget* top = topPage();
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return QStringLiteral("the focus is nowhere");
        if (focus == window->loadingOverlay() || window->loadingOverlay()->isAncestorOf(focus))
            return QStringLiteral("the focus is on the loading overlay");
        if (!top || (focus != top && !top->isAncestorOf(focus)))
            return QStringLiteral("the focus is outside the page on top (") + describe(top) +
                   QStringLiteral("), on ") + describe(focus);
        if (!focus->isVisible() || !focus->isEnabled())
            return QStringLiteral("the focus is on a hidden or disabled control: ") + describe(focus);
        // A page that takes keys of its own (the study card's 1–3, the player's Return) is a control.
        const bool keyTakingPage = focus == router().currentPage() &&
                                   focus->focusPolicy() == Qt::StrongFocus &&
                                   !accessibleNameOf(focus).isEmpty();
        if (!keyTakingPage &&
            (bareContainer(focus) || focus == top || focus->property("welkoRoute").isValid()))
            return QStringLiteral("the focus is on a filler: ") + describe(focus);
        if (accessibleNameOf(focus).isEmpty())
            return QStringLiteral("the focus is on a control without a name: ") + describe(focus);
        // Its accessible ancestry reaches the top window, nothing counted as a window between.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focus);
        for (QAccessibleInterface* p = iface ? iface->parent() : nullptr; p; p = p->parent()) {
            if (p->object() == focus->window())
                break;
            const QAccessible::Role role = p->role();
            if (role == QAccessible::Window || role == QAccessible::Dialog || role == QAccessible::Border)
                return QStringLiteral("the focus lies in a window-like ") +
                       describe(qobject_cast<QWidget*>(p->object())) + QStringLiteral(" under its window");
            if (!p->parent() && p->object() != focus->window())
                return QStringLiteral("the focus's ancestry does not reach its window");
        }
        if (!opener.isEmpty() && focus->objectName() != opener)
            return QStringLiteral("the focus is not on the opener ") + opener + QStringLiteral(" but on ") +
                   describe(focus);
        return {};
    }

    // The program is idle: no overlay, no load of the "me" tab running, no dialog coming.
    void settle() {
        waitFor(
            [this] {
                return !window->loadingOverlay()->isVisible() && ProfileModel::loadsRunningAnywhere() == 0;
            },
            30000);
        test::pump(100);
    }

    // Asserts the rule once the step has settled; the focus keeper's moves take a few turns.
    bool check(const QString& step, const QString& opener = {}) {
        ++steps;
        settle();
        QString last;
        const bool held = waitFor(
            [&] {
                last = breach(opener);
                return last.isEmpty();
            },
            2000);
        if (!held) {
            ++broken;
            QStringList way;
            for (const auto& entry : std::as_const(focusTrail()))
                way << entry.second;
            ADD_FAILURE() << "after " << step.toStdString() << ": " << last.toStdString()
                          << " (the focus went " << way.join(QStringLiteral(" > ")).toStdString() << ")";
        }
        // On its way the focus lands on nothing but where it ends: a reader tells every control the focus
        // lands on, and speaks late. A redrawn twin of the landing control counts too: to a reader it is
        // another object, told again (and asked about once it is gone). The loading overlay, and a
        // screen's waiting bar, take the focus once a load has lasted a second, by design ("加载中",
        // "正在准备学习卡片"; under load), and hand it on to what came.
        QStringList passed;
        const QString landed = describe(QApplication::focusWidget());
        const auto waiting = [this](const QWidget* w) {
            const auto* bar = qobject_cast<const QProgressBar*>(w);
            return w == window->loadingOverlay() || (bar && bar->minimum() == 0 && bar->maximum() == 0);
        };
        for (const auto& [w, what] : std::as_const(focusTrail()))
            if (!w || (w != QApplication::focusWidget() && w != pressedControl() && !waiting(w)))
                passed << (w ? what : what + QStringLiteral(" (gone)"));
        if (held && !passed.isEmpty()) {
            ++broken;
            ADD_FAILURE() << "on " << step.toStdString() << " the focus passed " << passed.size()
                          << " controls before " << landed.toStdString() << ": "
                          << passed.join(QStringLiteral(" > ")).toStdString();
        }
        // A screen reader is told each control once, and last where the focus is: told twice, it says
        // the control twice; told elsewhere last, it leaves the learner there.
        if (held && passed.isEmpty()) {
            if (const QString fault = readerFault(); !fault.isEmpty()) {
                ++broken;
                ADD_FAILURE() << "on " << step.toStdString() << " " << fault.toStdString();
            }
        }
        forgetTrails();
        return held;
    }

    // What the reader was told during the step that breaks the rule, or empty.
    QString readerFault() const {
        QStringList said;
        QList<std::pair<const QObject*, int>> seen;
        const auto fault = [&said](const QString& what) {
            return what + QStringLiteral(" (told: ") + said.join(QStringLiteral(" > ")) + QLatin1Char(')');
        };
        const Told* lastFocus = nullptr;
        for (const Told& told : std::as_const(toldTrail())) {
            if (told.notification) {
                said << QStringLiteral("notification ") + told.what;
                continue;
            }
            said << (told.object ? told.what : told.what + QStringLiteral(" (gone)"));
            if (told.object == window->loadingOverlay()) {
                // "加载中", by design once a load lasts (under load); the control it gives the focus back
                // to is told again, as the focus comes back.
                seen.clear();
                continue;
            }
            lastFocus = &told;
            if (!told.focused)
                return fault(QStringLiteral("the reader was told ") + told.what +
                             QStringLiteral(" had the focus while it had not"));
            const std::pair<const QObject*, int> key{told.object.data(), told.child};
            if (seen.contains(key))
                return fault(QStringLiteral("the reader was told ") + told.what + QStringLiteral(" twice"));
            seen << key;
        }
        // A reader asks what a focused control says once it comes to it, late: words a notification tells
        // in the same step, the reader then says twice.
        for (const Told& news : std::as_const(toldTrail())) {
            if (!news.notification)
                continue;
            for (const Told& focus : std::as_const(toldTrail())) {
                QAccessibleInterface* iface = !focus.notification && focus.object
                                                  ? QAccessible::queryAccessibleInterface(focus.object)
                                                  : nullptr;
                if (!iface)
                    continue;
                const QString name = iface->text(QAccessible::Name);
                const QString description = iface->text(QAccessible::Description);
                if (!name.isEmpty() && news.what.contains(name) && news.what.contains(description))
                    return fault(QStringLiteral("the reader was told ") + name +
                                 QStringLiteral(" twice, by the focus and by a notification"));
            }
        }
        if (lastFocus && lastFocus->object != QApplication::focusWidget())
            return fault(QStringLiteral("the reader was told last ") + lastFocus->what +
                         QStringLiteral(", the focus is on ") + describe(QApplication::focusWidget()));
        return {};
    }

    // A word's page shows its word (it came from the back end).
    bool wordShown() {
        return waitFor(
            [&] {
                return router().currentPage()->findChild<QWidget*>(QStringLiteral("word_detail_back")) !=
                       nullptr;
            },
            20000);
    }

    IndexPage* home() const { return qobject_cast<IndexPage*>(router().currentPage()); }

    // Tab pressed round the page on top until the focus comes back to where it began: every stop keeps
    // the rule (a named control of the page, never a filler such as a scroll area), and Tab follows the
    // page as it reads: it never goes back up to a control that is not in a column to the right, but
    // round from the last control to the top (the study card's question came after its answer buttons).
    // Answers the stops.
    QList<QWidget*> tabRound(const QString& step) {
        QList<QWidget*> stops;
        QWidget* first = QApplication::focusWidget();
        for (int i = 0; i < 80; ++i) {
            forgetTrails();
            QWidget* from = QApplication::focusWidget();
            QTest::keyClick(from ? from : window.get(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (!now || now == first || stops.contains(now))
                break;
            stops << now;
            const QString at = QStringLiteral("Tab %1 on %2").arg(stops.size()).arg(step);
            if (check(at) && from && topPage()->isAncestorOf(from)) {
                const QRect a(from->mapToGlobal(QPoint(0, 0)), from->size());
                const QRect b(now->mapToGlobal(QPoint(0, 0)), now->size());
                // From the last control back to the top, where Tab goes round.
                int top = b.top();
                for (QWidget* w : topPage()->findChildren<QWidget*>())
                    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                        top = std::min(top, w->mapToGlobal(QPoint(0, 0)).y());
                if (b.bottom() < a.top() && b.left() < a.right() && b.top() > top) {
                    ++broken;
                    ADD_FAILURE() << "on " << at.toStdString() << " Tab went up from "
                                  << describe(from).toStdString() << " to " << describe(now).toStdString();
                }
            }
        }
        forgetTrails();
        return stops;
    }

    // The shown, enabled control of the page on top with that key, once it is there.
    template <typename T = QAbstractButton> T* control(const QString& key, QWidget* in = nullptr) {
        T* found = nullptr;
        waitFor(
            [&] {
                found = nullptr;
                QWidget* scope = in ? in : topPage();
                for (T* b : scope->findChildren<T*>(key))
                    if (b->isVisible() && b->isEnabled())
                        found = b;
                return found != nullptr;
            },
            15000);
        return found;
    }

    // A book of 选词书 not chosen yet, once the page shows its books: they come with a load, which
    // beside busy processes outlasts the page's opening (a walk that pressed nothing found no 确定).
    QAbstractButton* bookToChoose() {
        QAbstractButton* found = nullptr;
        waitFor(
            [&] {
                found = nullptr;
                for (QAbstractButton* b : router().currentPage()->findChildren<QAbstractButton*>())
                    if (b->isVisible() && b->isEnabled() && b->isCheckable() && !b->isChecked()) {
                        found = b;
                        break;
                    }
                return found != nullptr;
            },
            15000);
        return found;
    }

    // The page's 返回.
    QAbstractButton* backButton() {
        for (QAbstractButton* b : router().currentPage()->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->isEnabled() && accessibleNameOf(b) == QStringLiteral("返回"))
                return b;
        return nullptr;
    }

    void themeSwitch() {
        forgetTrails();
        DarkMode::instance().setIsDarkMode(!DarkMode::instance().isDarkMode());
    }

    void sync() {
        forgetTrails();
        test::blockOn(UserBo::defaultLoginSyncs().syncUserDb(Global::loggedInUser->id));
        DbSyncRequester::requestSync();
    }

    QObject follower;
    QAccessible::UpdateHandler readerBefore = nullptr;
    int steps = 0;
    int broken = 0;
};

// The home screen's tabs, each pressed every way, from a focus inside the shown screen (with text typed
// in 查词's field), with a theme switch and a sync between; the focus stays on the pressed tab, and Space
// on it again opens nothing else.
TEST_F(FocusRuleUiTest, HomeTabs) {
    ASSERT_TRUE(open({Routes::index, [] { return RouteArgs(IndexPageArgs{4}); }}));
    check(QStringLiteral("opening the home screen"));
    const Way ways[] = {Way::click, Way::returnKey, Way::enterKey, Way::space, Way::readerPress};
    int wayIndex = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < IndexPage::tabCount; ++i) {
            const Way way = ways[wayIndex++ % std::size(ways)];
            const int from = home()->selectedIndex();
            // The focus starts inside the shown screen, as after typing in it.
            if (auto* field = home()->currentScreen()->findChild<QLineEdit*>(); field && field->isVisible()) {
                field->setFocus(Qt::TabFocusReason);
                QTest::keyClicks(field, QStringLiteral("ab"));
                forgetTrails(); // the test's own placing of the focus
            } else if (QWidget* screen = home()->currentScreen()) {
                for (QWidget* w = screen->nextInFocusChain(); w && w != screen; w = w->nextInFocusChain())
                    if (screen->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
                        (w->focusPolicy() & Qt::TabFocus) && !accessibleNameOf(w).isEmpty()) {
                        w->setFocus(Qt::TabFocusReason);
                        forgetTrails(); // the test's own placing of the focus
                        break;
                    }
            }
            const QString step = QStringLiteral("pressing the tab %1 by %2 from %3 (focus on %4)")
                                     .arg(IndexPage::labelOfTab(i), nameOf(way), IndexPage::labelOfTab(from),
                                          describe(QApplication::focusWidget()));
            QAbstractButton* t = home()->findChild<QAbstractButton*>(QStringLiteral("index_tab_%1").arg(i));
            ASSERT_NE(t, nullptr);
            press(t, way);
            ASSERT_TRUE(waitFor([&] { return home()->selectedIndex() == i; }, 15000)) << step.toStdString();
            // 查词 opens for typing: its field takes the keys.
            check(step, i == 2 ? QStringLiteral("search_field") : t->objectName());
            // Space where the focus is opens no other tab.
            if (QWidget* f = QApplication::focusWidget(); f && !qobject_cast<QLineEdit*>(f)) {
                QTest::keyClick(f, Qt::Key_Space);
                test::pump(50);
                EXPECT_EQ(home()->selectedIndex(), i)
                    << "Space after " << step.toStdString() << " on " << describe(f).toStdString();
                if (home()->selectedIndex() != i)
                    home()->selectTab(i);
            }
            if (i == 1) {
                themeSwitch();
                check(QStringLiteral("a theme switch on the tab ") + IndexPage::labelOfTab(i),
                      t->objectName());
            }
            if (i == 3) {
                sync();
                check(QStringLiteral("a sync on the tab ") + IndexPage::labelOfTab(i), t->objectName());
            }
        }
    }
    // 刷新 on 比赛 and on 我, pressed by each way: the focus stays on it.
    for (const auto& [tab, key] :
         {std::pair{3, QStringLiteral("hall_refresh_btn")}, std::pair{4, QStringLiteral("me_refresh_btn")}}) {
        home()->selectTab(tab);
        forgetTrails(); // the test's own switch, not a learner's
        for (const Way way : {Way::click, Way::returnKey, Way::readerPress}) {
            QAbstractButton* refresh = control(key);
            ASSERT_NE(refresh, nullptr);
            disableApiLoading = false;
            press(refresh, way);
            waitFor(
                [&] {
                    return window->loadingOverlay()->isVisible() || ProfileModel::loadsRunningAnywhere() > 0;
                },
                tab == 4 ? 5000 : 300);
            check(QStringLiteral("刷新 on ") + IndexPage::labelOfTab(tab) + QStringLiteral(" pressed by ") +
                      nameOf(way),
                  key);
            disableApiLoading = true;
        }
    }
}

// Every route opened over the home screen and left by Esc, Alt+Left and its 返回 in turn.
TEST_F(FocusRuleUiTest, EveryRouteOpenedAndLeft) {
    const QString backs[] = {QStringLiteral("Esc"), QStringLiteral("Alt+Left"), QStringLiteral("返回")};
    int backIndex = 0;
    int routes = 0;
    for (const RouteVisit& visit : everyRoute()) {
        if (visit.route == Routes::russia || visit.route == Routes::picSearch ||
            visit.route == Routes::first || visit.route == Routes::test || visit.route == Routes::index)
            continue; // the duel's scene, the web view, the splash's hand-over: their own tests walk them
        const QString route = visit.route;
        ++routes;
        ASSERT_TRUE(open(visit)) << route.toStdString();
        check(QStringLiteral("opening ") + route);
        tabRound(route);
        for (int leave = 0; leave < 2; ++leave) {
            const QString back = backs[backIndex++ % std::size(backs)];
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
            if (back == QStringLiteral("Esc")) {
                QTest::keyClick(focus, Qt::Key_Escape);
            } else if (back == QStringLiteral("Alt+Left")) {
                QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
            } else if (QAbstractButton* b = backButton()) {
                press(b, Way::returnKey);
            } else {
                QTest::keyClick(focus, Qt::Key_Escape);
            }
            ASSERT_TRUE(waitFor([&] { return router().currentRoute() != route; }, 15000))
                << route.toStdString();
            check(QStringLiteral("leaving ") + route + QStringLiteral(" by ") + back);
            if (leave == 0) {
                // Open it again, as its opener does, and this time with a theme switch on it.
                ASSERT_TRUE(open(visit)) << route.toStdString();
                themeSwitch();
                check(QStringLiteral("a theme switch on ") + route);
            }
        }
    }
    std::cout << "[walk] routes walked: " << routes << std::endl;
}

// Every route opened while a sync holds the data file (it holds it across its network requests): a
// screen whose load waits has something that takes the keys meanwhile, and gives them on to what comes.
TEST_F(FocusRuleUiTest, EveryRouteOpenedWhileTheDataFileIsBusy) {
    int routes = 0;
    for (const RouteVisit& visit : everyRoute()) {
        if (visit.route == Routes::russia || visit.route == Routes::picSearch ||
            visit.route == Routes::first || visit.route == Routes::test || visit.route == Routes::index)
            continue; // as in the walk of every route
        const QString route = visit.route;
        ++routes;
        holdDataFileMs = 3000; // longer than a step's patience: a screen left with nothing is caught
        ASSERT_TRUE(open(visit)) << route.toStdString();
        holdDataFileMs = 0;
        check(QStringLiteral("opening ") + route + QStringLiteral(" while the data file is busy"));
        ASSERT_TRUE(waitFor([this] { return !*dataFileHeld; }, 20000));
        test::pump(300);
        check(QStringLiteral("the data file free again on ") + route);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return router().currentRoute() != route; }, 15000)) << route.toStdString();
        check(QStringLiteral("leaving ") + route + QStringLiteral(" opened while the data file was busy"));
    }
    std::cout << "[walk] routes walked with the data file busy: " << routes << std::endl;
}

// The study card: 开始学习 pressed every way, the card answered by the keys 1–3, a dialog of the card
// opened and closed.
TEST_F(FocusRuleUiTest, StudyRoute) {
    for (const Way way : {Way::returnKey, Way::click, Way::readerPress, Way::space}) {
        ASSERT_TRUE(open({Routes::beforeTavo, {}}));
        check(QStringLiteral("opening 学习"));
        auto* plan = qobject_cast<BeforeTavoPage*>(router().currentPage());
        ASSERT_NE(plan, nullptr);
        QAbstractButton* start = control(QStringLiteral("before_tavo_start_learn_btn"));
        ASSERT_NE(start, nullptr);
        press(start, way);
        ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::tavo; }, 15000));
        auto* tavo = qobject_cast<TavoPage*>(router().currentPage());
        ASSERT_TRUE(waitFor([&] { return tavo && tavo->isLoaded() && !tavo->isFetchingWord(); }, 20000));
        check(QStringLiteral("entering the study card by ") + nameOf(way) + QStringLiteral(" on 开始学习"));
        if (way != Way::returnKey)
            continue;
        // From the card itself round the page: the card, read as its question, comes where its question
        // shows, just after the top row (it came after the choices).
        ASSERT_EQ(QApplication::focusWidget(), tavo);
        const QList<QWidget*> stops = tabRound(QStringLiteral("the study card"));
        ASSERT_FALSE(stops.isEmpty());
        EXPECT_EQ(stops.last()->objectName(), QStringLiteral("tavo_settings_btn"))
            << describe(stops.last()).toStdString();
        for (int answer = 0; answer < 3; ++answer) {
            const int handled = tavo->handledCount();
            const int key = tavo->rightAnswerIndex();
            QWidget* f = QApplication::focusWidget() ? QApplication::focusWidget() : tavo;
            // The keys answer a card that has been seen for a moment.
            test::pump(600);
            QTest::keyClick(f, Qt::Key(Qt::Key_0 + key));
            if (!waitFor([&] { return tavo->handledCount() > handled && !tavo->isFetchingWord(); }, 20000))
                break;
            check(QStringLiteral("answering a card by the key %1").arg(key));
        }
        // The right choice reached by Tab and pressed by Return: the next card takes the keys in one step.
        const QString right = QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex());
        for (int tab = 0; tab < 20; ++tab) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : tavo, Qt::Key_Tab);
            if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == right)
                break;
        }
        if (QWidget* choice = QApplication::focusWidget(); choice && choice->objectName() == right) {
            const int handled = tavo->handledCount();
            test::pump(600);
            forgetTrails();
            QTest::keyClick(choice, Qt::Key_Return);
            if (waitFor([&] { return tavo->handledCount() > handled && !tavo->isFetchingWord(); }, 20000))
                check(QStringLiteral("answering a card by Return on the right choice reached by Tab"));
        } else {
            ADD_FAILURE() << "Tab reached no " << right.toStdString() << " on the study card";
        }
        // A wrong choice pressed by Return opens the word's page; back by Esc, the focus is on that choice
        // again. Wrong again by a key, the page's 下一词 by Return: the next card has the keys.
        {
            const QString wrong = QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex() == 1 ? 2 : 1);
            QAbstractButton* choice = control(wrong, tavo);
            ASSERT_NE(choice, nullptr);
            test::pump(600);
            press(choice, Way::returnKey);
            ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::wordDetail; }, 15000));
            check(QStringLiteral("a wrong answer by Return on its choice"));
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                            Qt::Key_Escape);
            ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::tavo; }, 15000));
            check(QStringLiteral("back by Esc from the word's page of a wrong answer"), wrong);
            const int handled = tavo->handledCount();
            tavo->setFocus(Qt::TabFocusReason);
            test::pump(600);
            forgetTrails(); // the test's own placing of the focus
            QTest::keyClick(tavo, tavo->rightAnswerIndex() == 1 ? Qt::Key_2 : Qt::Key_1);
            ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::wordDetail; }, 15000));
            check(QStringLiteral("a wrong answer by a key"));
            QAbstractButton* next = control(QStringLiteral("tavo_detail_next_word_btn"));
            ASSERT_NE(next, nullptr);
            press(next, Way::returnKey);
            ASSERT_TRUE(waitFor(
                [&] {
                    return router().currentRoute() == Routes::tavo && tavo->handledCount() > handled &&
                           !tavo->isFetchingWord();
                },
                20000));
            pressedControl() = nullptr; // gone with its page
            if (check(QStringLiteral("下一词 by Return on the word's page of a wrong answer"))) {
                EXPECT_EQ(QApplication::focusWidget(), tavo)
                    << describe(QApplication::focusWidget()).toStdString();
            }
        }
        // 学习设置 opened by Return, closed by Esc; then by the reader's Press, closed by 取消.
        for (const Way dialogWay : {Way::returnKey, Way::readerPress}) {
            QAbstractButton* settings = control(QStringLiteral("tavo_settings_btn"), router().currentPage());
            ASSERT_NE(settings, nullptr);
            press(settings, dialogWay);
            ASSERT_TRUE(waitFor([] { return shownDialog() != nullptr; }, 15000));
            check(QStringLiteral("opening 学习设置 by ") + nameOf(dialogWay));
            if (dialogWay == Way::returnKey) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else {
                for (QPushButton* b : shownDialog()->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("取消")) {
                        press(b, Way::space);
                        break;
                    }
            }
            ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }, 15000));
            check(QStringLiteral("closing 学习设置 opened by ") + nameOf(dialogWay),
                  QStringLiteral("tavo_settings_btn"));
        }
        // Back to the plan by Esc: it loads again as it shows, and the focus is on 开始学习 once (a
        // redrawn twin would be told again).
        const int loads = plan->loadsDone();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Escape);
        ASSERT_TRUE(
            waitFor([&] { return router().currentPage() == plan && plan->loadsDone() > loads; }, 20000));
        check(QStringLiteral("leaving the study card by Esc"), QStringLiteral("before_tavo_start_learn_btn"));
    }
}

// A mistyped password at sign-in: the next Return goes where the learner was typing, never to 返回 or a
// filler, with the agreement ticked (the back end refuses) and unticked (the page refuses). Return in
// the field still signs in.
TEST_F(FocusRuleUiTest, RefusedSignIn) {
    for (const bool ticked : {true, false}) {
        ASSERT_TRUE(open({Routes::emailLogin, {}}));
        check(QStringLiteral("opening the sign-in"));
        QAbstractButton* link = control(QStringLiteral("email_login_link"));
        ASSERT_NE(link, nullptr);
        press(link, Way::returnKey);
        QPointer<QLineEdit> email = control<QLineEdit>(QStringLiteral("email_login_email_field"));
        auto* password = control<QLineEdit>(QStringLiteral("email_login_password_field"));
        auto* agree = control<QAbstractButton>(QStringLiteral("email_login_agree_checkbox"));
        ASSERT_TRUE(email && password && agree);
        check(QStringLiteral("opening 邮箱登录 by Return"));
        agree->setChecked(ticked);
        email->setFocus(Qt::TabFocusReason);
        email->setText(QStringLiteral("demo@welko.local"));
        password->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(password, QStringLiteral("wrong-password"));
        forgetTrails(); // the test's own placing of the focus
        QAbstractButton* login = control(QStringLiteral("email_login_btn"));
        ASSERT_NE(login, nullptr);
        const QString before = router().currentRoute();
        QTest::keyClick(password, Qt::Key_Return);
        // Return in the field signs in (the back end refuses); unticked, the page refuses at once.
        const auto busy = [&] { return login->text() == QStringLiteral("登录中…"); };
        if (ticked) {
            EXPECT_TRUE(waitFor(busy, 15000)) << "Return in the password field signs in";
        }
        ASSERT_TRUE(waitFor([&] { return !busy(); }, 20000));
        const QString step = QStringLiteral("a refused sign-in by Return, the agreement ") +
                             (ticked ? QStringLiteral("ticked") : QStringLiteral("unticked"));
        check(step, QStringLiteral("email_login_password_field"));
        // The next Return stays on the form.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Return);
        test::pump(200);
        EXPECT_EQ(router().currentRoute(), before) << step.toStdString();
        ASSERT_TRUE(email && email->isVisible()) << "the form still shows after " << step.toStdString();
        if (!ticked)
            continue;
        // Return in the e-mail field signs in too (it did nothing), and the focus stays there.
        email->setFocus(Qt::TabFocusReason);
        forgetTrails(); // the test's own placing of the focus
        QTest::keyClick(email, Qt::Key_Return);
        EXPECT_TRUE(waitFor(busy, 15000)) << "Return in the e-mail field signs in";
        ASSERT_TRUE(waitFor([&] { return !busy(); }, 20000));
        check(QStringLiteral("a refused sign-in by Return in the e-mail field"),
              QStringLiteral("email_login_email_field"));
    }
    // 找回密码 for an address the back end does not know, sent by Return on 发送密码: the focus stays on
    // it, and the next Return sends again rather than pressing 返回 (twice more, and the learner was
    // back on the chooser).
    QAbstractButton* recover = control(QStringLiteral("email_login_get_pwd_link"));
    ASSERT_NE(recover, nullptr);
    press(recover, Way::returnKey);
    QPointer<QLineEdit> address = control<QLineEdit>(QStringLiteral("get_pwd_email_field"));
    QPointer<QAbstractButton> send = control(QStringLiteral("get_pwd_send_btn"));
    ASSERT_TRUE(address && send);
    check(QStringLiteral("opening 找回密码 by Return"));
    address->setText(QStringLiteral("nobody@welko.local"));
    int sends = 0;
    QObject counter;
    QObject::connect(send, &QAbstractButton::clicked, &counter, [&] { ++sends; });
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const QString step = QStringLiteral("找回密码 refused, Return on 发送密码, attempt %1").arg(attempt);
        if (attempt == 1)
            press(send, Way::returnKey);
        else
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                            Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return sends == attempt; }, 15000))
            << "Return did not press 发送密码: " << step.toStdString();
        ASSERT_TRUE(waitFor([&] { return send && send->text() == QStringLiteral("发送密码"); }, 20000));
        check(step, QStringLiteral("get_pwd_send_btn"));
        ASSERT_TRUE(address && address->isVisible()) << "找回密码 still shows after " << step.toStdString();
    }
    // Return in the address field sends as well (it did nothing).
    address->setFocus(Qt::TabFocusReason);
    forgetTrails(); // the test's own placing of the focus
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sends == 3; }, 15000)) << "Return in the address field sends";
    ASSERT_TRUE(waitFor([&] { return send && send->text() == QStringLiteral("发送密码"); }, 20000));
    check(QStringLiteral("找回密码 refused, Return in its field"), QStringLiteral("get_pwd_email_field"));
    // Left by Esc, each page gives the focus back to what opened it (it went to 返回, and the next
    // Return left the sign-in for the chooser).
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !address || !address->isVisible(); }));
    check(QStringLiteral("leaving 找回密码 by Esc"), QStringLiteral("email_login_get_pwd_link"));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return control(QStringLiteral("email_login_link")) != nullptr; }));
    check(QStringLiteral("leaving 邮箱登录 by Esc"), QStringLiteral("email_login_link"));
}

// The feedback conversation: 刷新 and 发送 pressed by Return keep the focus while their request runs and
// after it, so the learner's next Return refreshes or sends again; Return in the message field sends and
// leaves the focus in the field.
TEST_F(FocusRuleUiTest, FeedbackConversationRefreshedAndSentByReturn) {
    ASSERT_TRUE(open({Routes::msg, {}}));
    check(QStringLiteral("opening the feedback conversation"));
    auto* input = control<QPlainTextEdit>(QStringLiteral("msg_input"));
    ASSERT_NE(input, nullptr);
    int refreshes = 0;
    int sendPresses = 0;
    QObject counter;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QPointer<QAbstractButton> refresh = control(QStringLiteral("msg_refresh_btn"));
        ASSERT_TRUE(refresh);
        QObject::connect(refresh, &QAbstractButton::clicked, &counter, [&] { ++refreshes; });
        const QString step =
            QStringLiteral("刷新 of the conversation pressed by Return, attempt %1").arg(attempt);
        if (attempt == 1)
            press(refresh, Way::returnKey);
        else
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                            Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return refreshes == attempt; }, 15000))
            << "Return did not press 刷新: " << step.toStdString();
        check(step, QStringLiteral("msg_refresh_btn"));
        QObject::disconnect(refresh, nullptr, &counter, nullptr);
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QPointer<QAbstractButton> send = control(QStringLiteral("msg_send_btn"));
        ASSERT_TRUE(send);
        QObject::connect(send, &QAbstractButton::clicked, &counter, [&] { ++sendPresses; });
        input->setPlainText(QStringLiteral("键盘发送 %1").arg(attempt));
        const QString step = QStringLiteral("发送 pressed by Return, attempt %1").arg(attempt);
        if (attempt == 1)
            press(send, Way::returnKey);
        else
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                            Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return sendPresses == attempt; }, 15000))
            << "Return did not press 发送: " << step.toStdString();
        ASSERT_TRUE(waitFor([&] { return input->toPlainText().isEmpty(); }, 20000)) << step.toStdString();
        check(step, QStringLiteral("msg_send_btn"));
        QObject::disconnect(send, nullptr, &counter, nullptr);
    }
    input->setFocus(Qt::TabFocusReason);
    forgetTrails(); // the test's own placing of the focus
    input->setPlainText(QStringLiteral("键盘发送 3"));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return input->toPlainText().isEmpty(); }, 20000))
        << "Return in the field sends";
    check(QStringLiteral("Return in the message field"), QStringLiteral("msg_input"));
}

// 查词: a result opened by Return and by a click, left by Esc and Alt+Left: the focus goes back to the
// result row; Tab into the results then Down reaches the second result; then a click on another tab.
TEST_F(FocusRuleUiTest, SearchAndWordDetail) {
    ASSERT_TRUE(open({Routes::index, [] { return RouteArgs(IndexPageArgs{2}); }}));
    auto* field = control<QLineEdit>(QStringLiteral("search_field"));
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, word.spell.left(3));
    forgetTrails(); // the test's own placing of the focus
    QAbstractItemView* results = nullptr;
    ASSERT_TRUE(waitFor([&] {
        results = home()->currentScreen()->findChild<QAbstractItemView*>(QStringLiteral("search_results"));
        return results && results->isVisible() && results->model() && results->model()->rowCount() > 1;
    }));
    check(QStringLiteral("typing in 查词"));
    for (const QString& back : {QStringLiteral("Esc"), QStringLiteral("Alt+Left")}) {
        // Tab from the field into the results: the first row is current; Return opens it.
        field->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 8 && QApplication::focusWidget() != results; ++i) {
            forgetTrails();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), results) << "Tab reaches the results";
        check(QStringLiteral("Tab into the results"), QStringLiteral("search_results"));
        QTest::keyClick(results, Qt::Key_Down);
        EXPECT_EQ(results->currentIndex().row(), 1) << "Tab into the results then Down reaches the second";
        QTest::keyClick(results, Qt::Key_Up);
        QTest::keyClick(results, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::wordDetail; }, 15000));
        check(QStringLiteral("opening a word's detail by Return on a result"));
        ASSERT_TRUE(wordShown());
        check(QStringLiteral("the word come"));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        back == QStringLiteral("Esc") ? Qt::Key_Escape : Qt::Key_Left,
                        back == QStringLiteral("Esc") ? Qt::NoModifier : Qt::AltModifier);
        ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::index; }, 15000));
        check(QStringLiteral("leaving a word's detail by ") + back, QStringLiteral("search_results"));
    }
    // The word comes late (a busy back end): while the page waits for it and once it has come, the
    // focus is on a control of the word's page, never nowhere.
    standIn->json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                  QJsonObject{{QStringLiteral("path"), QStringLiteral("/searchWord.do")},
                              {QStringLiteral("delayMs"), 4000},
                              {QStringLiteral("times"), 1}});
    results->setFocus(Qt::TabFocusReason);
    forgetTrails();
    QTest::keyClick(results, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::wordDetail; }, 15000));
    check(QStringLiteral("opening a word's detail whose word comes late"));
    ASSERT_TRUE(wordShown());
    check(QStringLiteral("the late word come"));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::index; }, 15000));
    check(QStringLiteral("leaving the late word's detail by Esc"), QStringLiteral("search_results"));
    // The word fails to come, then comes on 重试 pressed by Return: the focus is on the page throughout.
    standIn->json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                  QJsonObject{{QStringLiteral("path"), QStringLiteral("/searchWord.do")},
                              {QStringLiteral("status"), 500},
                              {QStringLiteral("times"), 1}});
    results->setFocus(Qt::TabFocusReason);
    forgetTrails();
    QTest::keyClick(results, Qt::Key_Return);
    QAbstractButton* retry = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            retry = router().currentRoute() == Routes::wordDetail
                        ? control(QStringLiteral("word_detail_retry"), router().currentPage())
                        : nullptr;
            return retry && retry->isVisible();
        },
        20000));
    check(QStringLiteral("a word's page whose word could not come"));
    press(retry, Way::returnKey);
    ASSERT_TRUE(wordShown());
    check(QStringLiteral("the word come on 重试 pressed by Return"));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::index; }, 15000));
    check(QStringLiteral("leaving the word's page by Esc after 重试"), QStringLiteral("search_results"));
    // Typed in the field, then a click on another tab: the focus is on that tab, and Space opens nothing.
    field = control<QLineEdit>(QStringLiteral("search_field"));
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, QStringLiteral("x"));
    forgetTrails(); // the test's own placing of the focus
    QAbstractButton* other = home()->findChild<QAbstractButton*>(QStringLiteral("index_tab_1"));
    QTest::mouseClick(other, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return home()->selectedIndex() == 1; }));
    check(QStringLiteral("a click on 词表 after typing in 查词"), QStringLiteral("index_tab_1"));
    if (QWidget* f = QApplication::focusWidget()) {
        QTest::keyClick(f, Qt::Key_Space);
        test::pump(100);
    }
    EXPECT_EQ(home()->selectedIndex(), 1) << "Space after the click opened another tab";
}

// 选词书 opened and left three times: "✓ 确定" is reached by Tab each time.
TEST_F(FocusRuleUiTest, SelectBookOpenedAgain) {
    for (int time = 1; time <= 4; ++time) {
        ASSERT_TRUE(open({Routes::selectBook, {}}));
        const QString step = QStringLiteral("opening 选词书 the %1. time").arg(time);
        check(step);
        QAbstractButton* confirm = control(QStringLiteral("select_book_confirm_btn"), router().currentPage());
        if (!confirm) {
            // Nothing chosen: choose a book first, as a keyboard learner does (Tab to it, Space), so
            // that 确定 takes the keys.
            QAbstractButton* book = bookToChoose();
            ASSERT_NE(book, nullptr) << "选词书 shows a book to choose";
            press(book, Way::space);
            confirm = control(QStringLiteral("select_book_confirm_btn"), router().currentPage());
        }
        if (confirm) {
            const QList<QWidget*> stops = tabRound(QStringLiteral("选词书 the %1. time").arg(time));
            EXPECT_TRUE(stops.contains(confirm) || QApplication::focusWidget() == confirm)
                << "Tab reaches ✓ 确定 after " << step.toStdString();
            // In reading order: the books, then 确定 below them.
            qsizetype lastBook = -1;
            for (qsizetype i = 0; i < stops.size(); ++i)
                if (auto* b = qobject_cast<QAbstractButton*>(stops[i]); b && b->isCheckable())
                    lastBook = i;
            EXPECT_LT(lastBook, stops.indexOf(confirm))
                << "确定 comes after the books, " << step.toStdString();
        }
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::index; }, 15000));
        check(QStringLiteral("leaving 选词书 the %1. time by Esc").arg(time));
    }
}

// 选词书's group tabs changed with the focus on a book of the shown tab: by a click on another tab the
// focus goes to the tabs (the clicked control), by Ctrl+Tab to the new tab's page; arrows on the tabs
// keep it on the tabs.
TEST_F(FocusRuleUiTest, SelectBookTabsChangedFromABook) {
    ASSERT_TRUE(open({Routes::selectBook, {}}));
    check(QStringLiteral("opening 选词书"));
    auto* tabs = control<QTabWidget>(QStringLiteral("select_book_tabs"), router().currentPage());
    ASSERT_NE(tabs, nullptr);
    ASSERT_GE(tabs->count(), 2) << "the books come in groups";
    QTabBar* bar = tabs->tabBar();
    const auto bookOfShownTab = [&]() -> QAbstractButton* {
        for (QAbstractButton* b : tabs->currentWidget()->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->isCheckable())
                return b;
        return nullptr;
    };
    for (const bool click : {true, false}) {
        tabs->setCurrentIndex(0);
        QAbstractButton* book = bookOfShownTab();
        ASSERT_NE(book, nullptr);
        book->setFocus(Qt::TabFocusReason);
        forgetTrails();
        if (click) {
            pressedControl() = bar;
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        } else {
            QTest::keyClick(book, Qt::Key_Tab, Qt::ControlModifier);
        }
        ASSERT_TRUE(waitFor([&] { return tabs->currentIndex() == 1; }, 5000));
        if (click) {
            check(QStringLiteral("a click on the second tab of 选词书 from a book"), bar->objectName());
            continue;
        }
        check(QStringLiteral("Ctrl+Tab on 选词书 from a book"));
        EXPECT_TRUE(tabs->currentWidget()->isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == bar)
            << "Ctrl+Tab went to " << describe(QApplication::focusWidget()).toStdString();
    }
    // The neighbour: the tabs by their own keys change the tab and keep the focus.
    bar->setFocus(Qt::TabFocusReason);
    forgetTrails();
    const int at = tabs->currentIndex();
    QTest::keyClick(bar, at == 0 ? Qt::Key_Right : Qt::Key_Left);
    EXPECT_NE(tabs->currentIndex(), at);
    check(QStringLiteral("an arrow on 选词书's tabs"), bar->objectName());
}

// 我's ＋ 选择词书: 选词书 left by Esc, then a book chosen and confirmed by keys; 我 redraws with the new
// books, and the focus goes back to ＋ 选择词书.
TEST_F(FocusRuleUiTest, MeTabAfterChoosingBooks) {
    ASSERT_TRUE(open({Routes::index, [] { return RouteArgs(IndexPageArgs{4}); }}));
    for (const bool choose : {false, true}) {
        QAbstractButton* add = control(QStringLiteral("me_select_book_btn"));
        ASSERT_NE(add, nullptr);
        press(add, Way::returnKey);
        ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::selectBook; }, 15000));
        check(QStringLiteral("opening 选词书 from 我 by Return"));
        QString step;
        if (!choose) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                            Qt::Key_Escape);
            step = QStringLiteral("leaving 选词书 for 我 by Esc");
        } else {
            QAbstractButton* book = bookToChoose();
            ASSERT_NE(book, nullptr) << "选词书 shows a book to choose";
            press(book, Way::space);
            QAbstractButton* confirm =
                control(QStringLiteral("select_book_confirm_btn"), router().currentPage());
            ASSERT_NE(confirm, nullptr);
            disableApiLoading = false;
            press(confirm, Way::returnKey);
            step = QStringLiteral("a book chosen and confirmed by Return, back on 我");
        }
        ASSERT_TRUE(waitFor([&] { return router().currentRoute() == Routes::index; }, 30000));
        check(step, QStringLiteral("me_select_book_btn"));
        disableApiLoading = true;
    }
    // 刷新 by its key (F5) from ＋ 选择词书 and from each button of a book card, with a figure changed so
    // that the tab redraws: the focus stays there.
    QStringList keys{QStringLiteral("me_select_book_btn")};
    for (const QString& prefix : {QStringLiteral("me_dict_priority_"), QStringLiteral("me_dict_view_"),
                                  QStringLiteral("me_dict_remove_")})
        for (QWidget* w : router().currentPage()->findChildren<QWidget*>())
            if (w->objectName().startsWith(prefix) && w->isVisible()) {
                keys << w->objectName();
                break;
            }
    ASSERT_EQ(keys.size(), 4) << "a book card shows";
    // A card is a group named by its book, which a reader says as the focus enters it: every card's
    // controls are named alike.
    QWidget* card = control<QWidget>(keys[1]);
    while (card && !card->objectName().startsWith(QStringLiteral("me_learning_dict_")))
        card = card->parentWidget();
    ASSERT_NE(card, nullptr);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    bool titled = false;
    for (QLabel* l : card->findChildren<QLabel*>())
        titled = titled || (!l->text().isEmpty() && l->text() == accessibleNameOf(card));
    EXPECT_TRUE(titled) << "the card is named \"" << accessibleNameOf(card).toStdString()
                        << "\", not by the book it shows";
    for (const QString& key : keys) {
        QWidget* from = control<QWidget>(key);
        ASSERT_NE(from, nullptr) << key.toStdString();
        from->setFocus(Qt::TabFocusReason);
        forgetTrails(); // the test's own placing of the focus
        // A figure of the tab has changed meanwhile (points earned elsewhere): the tab redraws.
        std::optional<User> learner = test::blockOn(db().usersDao().getUserById(Global::loggedInUser->id));
        ASSERT_TRUE(learner);
        learner->totalScore += 1;
        test::blockOn(db().usersDao().saveUser(*learner, false));
        disableApiLoading = false;
        const QPointer<QWidget> pressed = from;
        QTest::keyClick(from, Qt::Key_F5);
        waitFor([] { return ProfileModel::loadsRunningAnywhere() > 0; }, 2000);
        check(QStringLiteral("刷新 by F5 on 我 from ") + key, key);
        // Only 积分 changed: the control outside that section is the one the learner was on, not a twin
        // a reader is told of again.
        EXPECT_EQ(QApplication::focusWidget(), pressed.data())
            << "F5 from " << key.toStdString() << " with 积分 changed";
        QLabel* score = control<QLabel>(QStringLiteral("me_stat_score"));
        ASSERT_NE(score, nullptr);
        EXPECT_EQ(score->accessibleName(), QStringLiteral("积分 %1").arg(learner->totalScore))
            << "the changed figure shows";
        disableApiLoading = true;
    }
    // 优先取词 ticked by Space saves and redraws its card: the focus stays on the box.
    QAbstractButton* priority = control(keys[1]);
    ASSERT_NE(priority, nullptr);
    const bool was = priority->isChecked();
    press(priority, Way::space);
    ASSERT_TRUE(waitFor([&] {
        QAbstractButton* now = control(keys[1]);
        return now && now->isChecked() != was;
    }));
    check(QStringLiteral("优先取词 by Space"), keys[1]);
    // Tab from ＋ 选择词书 reaches the cards next, in reading order (they came after the whole page).
    QAbstractButton* add = control(keys[0]);
    ASSERT_NE(add, nullptr);
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Tab);
    EXPECT_TRUE(QApplication::focusWidget() &&
                QApplication::focusWidget()->objectName().startsWith(QStringLiteral("me_dict_")))
        << "Tab from ＋ 选择词书 went to " << describe(QApplication::focusWidget()).toStdString();
}

} // namespace
