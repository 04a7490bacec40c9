#include "BlockOn.h"
#include "TestEnv.h"
#include "common/Async.h"
#include "common/LoadingService.h"
#include "common/ToastUtil.h"
#include "ui/AppWindow.h"
#include "ui/LoadingOverlay.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/ToastHost.h"
#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A window whose first screen is one big button that counts its clicks, and a field after it that counts
// its Returns.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadingService::instance().init();
        previous = PageRegistry::instance().registerPage(Screens::firstPage, [this](const RouteArgs&) {
            auto* page = new QWidget;
            auto* layout = new QVBoxLayout(page);
            button = new QPushButton(QStringLiteral("开始"), page);
            button->setObjectName(QStringLiteral("start_btn"));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
            layout->addWidget(button);
            field = new QLineEdit(page);
            field->setObjectName(QStringLiteral("field"));
            field->setAccessibleName(QStringLiteral("密码"));
            QObject::connect(field, &QLineEdit::returnPressed, [this] { ++returns; });
            layout->addWidget(field);
            return page;
        });
        window = std::make_unique<AppWindow>();
        window->resize(800, 600);
        window->router()->pushNamedAndRemoveAll(Routes::first);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        test::blockOn(LoadingService::instance().dismiss());
        window.reset();
        PageRegistry::instance().registerPage(Screens::firstPage, previous);
    }

    // A load that lasts: the overlay has taken the focus of its window.
    bool overlayHolds() {
        return test::waitUntil([&] { return window->focusWidget() == window->loadingOverlay(); });
    }

    // What an input method commits goes to the object that has the focus, not through the window.
    static void commitText(const QString& text) {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        if (QObject* target = QGuiApplication::focusObject())
            QCoreApplication::sendEvent(target, &commit);
    }

    void clickCentre() {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, window->rect().center());
        QCoreApplication::processEvents();
    }

    test::TestHome home;
    PageFactory previous;
    std::unique_ptr<AppWindow> window;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    int clicks = 0;
    int returns = 0;
};

TEST_F(WindowTest, OverlaySwallowsClicksUntilItIsDismissed) {
    clickCentre();
    ASSERT_EQ(clicks, 1) << "the click reaches the screen without an overlay";

    test::blockOn(LoadingService::instance().show(QStringLiteral("加载中...")));
    EXPECT_TRUE(window->loadingOverlay()->isVisible());
    EXPECT_EQ(window->loadingOverlay()->geometry(), window->rect());
    clickCentre();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(LoadingService::instance().isShowing()) << "a tap does not close the overlay";

    test::blockOn(LoadingService::instance().dismiss());
    EXPECT_FALSE(window->loadingOverlay()->isVisible());
    clickCentre();
    EXPECT_EQ(clicks, 2);
}

// The overlay of a load that lasts holds the keys and hands them back when it goes: to the control that
// had the focus, or, when nothing had it, to nobody, so that Tab and the screen's keys work again.
TEST_F(WindowTest, TheKeysReachTheScreenAgainOnceTheOverlayIsGone) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (const bool focusedBefore : {false, true}) {
        SCOPED_TRACE(focusedBefore);
        if (focusedBefore)
            button->setFocus();
        else if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        test::blockOn(LoadingService::instance().show(QStringLiteral("加载中...")));
        ASSERT_TRUE(overlayHolds());
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), window->loadingOverlay()) << "Tab stays on the overlay";
        test::blockOn(LoadingService::instance().dismiss());
        ASSERT_FALSE(window->loadingOverlay()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), focusedBefore ? button : nullptr);
        if (!focusedBefore)
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), button) << "Tab reaches the screen's control";
        const int before = clicks;
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        EXPECT_EQ(clicks, before + 1);
    }
}

// The requests of one load each show the overlay: shown again while it shows, it stays up with the
// latest message and keeps the keys, so the control below is not given them and taken them again (a
// screen reader read it and "加载中" anew for every request). Closed, it gives them back once.
TEST_F(WindowTest, TheOverlayShownAgainWhileItShowsKeepsTheKeysAndTheirWayBack) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return button->hasFocus(); }));
    QWidget* overlay = window->loadingOverlay();
    QStringList focusIns;
    struct Recorder : QObject {
        QStringList* log;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::FocusIn)
                log->append(watched->objectName());
            return false;
        }
    } recorder;
    recorder.log = &focusIns;
    overlay->installEventFilter(&recorder);
    button->installEventFilter(&recorder);
    LoadingService& loading = LoadingService::instance();
    test::blockOn(loading.show(QStringLiteral("登录中...")));
    test::blockOn(loading.show(QStringLiteral("同步中...")));
    ASSERT_TRUE(overlayHolds());
    // And again once it holds the keys.
    test::blockOn(loading.show(QStringLiteral("同步中...")));
    test::pump(20);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), overlay);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("loading_message"))->text(),
              QStringLiteral("同步中..."));
    EXPECT_EQ(focusIns, QStringList{QStringLiteral("loading_overlay")}) << "one announcement for the load";
    test::blockOn(loading.dismiss());
    test::pump(20);
    EXPECT_EQ(QApplication::focusWidget(), button) << "the keys come back to the control below";
    EXPECT_EQ(focusIns, (QStringList{QStringLiteral("loading_overlay"), QStringLiteral("start_btn")}));
    overlay->removeEventFilter(&recorder);
    button->removeEventFilter(&recorder);
}

// A learner who presses Return again and again in a field: each request is over long before the overlay
// takes the focus. The focus stays in the field throughout, so a screen reader is told of no focus move
// (given two for every request, it dropped the refusals it was to speak), and the keys pressed meanwhile,
// and what an input method commits for them, reach neither the field nor the page; once the overlay has
// gone they do.
TEST_F(WindowTest, ShortLoadsLeaveTheFocusInTheFieldAndKeepItsKeys) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    int focusMoves = 0;
    QObject context;
    QObject::connect(qApp, &QApplication::focusChanged, &context, [&] { ++focusMoves; });
    LoadingService& loading = LoadingService::instance();
    for (int request = 0; request < 3; ++request) {
        SCOPED_TRACE(request);
        test::blockOn(loading.show(QStringLiteral("登录中...")));
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        QTest::keyClick(window->windowHandle(), Qt::Key_A);
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        commitText(QStringLiteral("词"));
        // A click meanwhile (on the control the overlay covers) moves no focus either: taken by the
        // click, it went with the overlay and left the keys nowhere.
        QTest::mouseClick(window->loadingOverlay(), Qt::LeftButton);
        // Half way to the moment the overlay would take the focus.
        test::LookAt<std::pair<int, QWidget*>> midway(LoadingOverlay::holdFocusAfterMs / 2, [&] {
            return std::make_pair(focusMoves, QApplication::focusWidget());
        });
        ASSERT_TRUE(test::waitUntil([&] { return midway.taken(); }));
        EXPECT_EQ(midway.seen()->first, 0) << "the focus moved while the request ran";
        EXPECT_EQ(midway.seen()->second, field);
        test::blockOn(loading.dismiss());
        EXPECT_FALSE(window->loadingOverlay()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(returns, 0) << "Return under the overlay reached the field";
        EXPECT_EQ(field->text(), QString());
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_A);
    commitText(QStringLiteral("词"));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("a词"));
    EXPECT_EQ(returns, 1) << "the keys reach the field once the overlay went";
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), field) << "Tab leaves the field";
}

// A load that lasts takes the focus once it has shown for a moment (a screen reader says "加载中"), not
// before, and gives it back to the field when it goes.
TEST_F(WindowTest, ALoadThatLastsTakesTheFocusAfterAMomentAndGivesItBack) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    test::blockOn(LoadingService::instance().show(QStringLiteral("正在升级本地词库 10%")));
    const auto focus = [] { return QApplication::focusWidget(); };
    test::LookAt<QWidget*> before(LoadingOverlay::holdFocusAfterMs - 100, focus);
    test::LookAt<QWidget*> after(LoadingOverlay::holdFocusAfterMs + 100, focus);
    ASSERT_TRUE(test::waitUntil([&] { return after.taken(); }));
    EXPECT_EQ(before.seen(), field);
    EXPECT_EQ(after.seen(), window->loadingOverlay());
    LoadingService::instance().setMessage(QStringLiteral("正在升级本地词库 50%"));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), window->loadingOverlay());
    EXPECT_EQ(returns, 0);
    test::blockOn(LoadingService::instance().dismiss());
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(returns, 1);
}

// A dialog that closes while the overlay shows (a sync runs) leaves the keys with the overlay, and the
// control that opened the dialog has them once the overlay goes: also when the overlay came before the
// dialog, and when the screen rebuilt that control meanwhile. Closed before the overlay took the focus
// (a short load), the opener has the focus at once, but no key reaches it while the overlay shows.
// Without an overlay the control has them at once.
TEST_F(WindowTest, ADialogClosedUnderTheOverlayGivesTheFocusToItsOpenerOnceTheOverlayGoes) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    enum class Overlay { none, before, during, goneBeforeClose };
    struct Case {
        const char* what;
        Overlay overlay;
        bool rebuilt;
        bool held = true; // the overlay has taken the focus by the time the dialog closes
    };
    const std::vector<Case> cases{
        {"no overlay", Overlay::none, false},
        {"the overlay comes while the dialog shows", Overlay::during, false},
        {"the overlay was up when the dialog opened", Overlay::before, false},
        {"the overlay comes and the screen rebuilds the opener", Overlay::during, true},
        {"the overlay went before the dialog closed", Overlay::goneBeforeClose, false},
        {"the overlay comes and the dialog closes before it took the focus", Overlay::during, false, false},
    };
    LoadingService& loading = LoadingService::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return button->hasFocus(); }));
        if (c.overlay == Overlay::before)
            test::blockOn(loading.show(QStringLiteral("同步中...")));
        bool answered = false;
        runDetached(
            [](QWidget* parent, bool* done) -> QCoro::Task<> {
                co_await kit::confirm(parent, QStringLiteral("问题"), QStringLiteral("确定吗？"));
                *done = true;
            }(window->router()->currentPage(), &answered),
            QStringLiteral("问题"));
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                    dialog = d;
            return dialog && dialog->isActiveWindow();
        }));
        if (c.overlay == Overlay::during || c.overlay == Overlay::goneBeforeClose)
            test::blockOn(loading.show(QStringLiteral("同步中...")));
        if ((c.overlay == Overlay::during || c.overlay == Overlay::before) && c.held) {
            ASSERT_TRUE(overlayHolds());
        }
        if (c.overlay == Overlay::goneBeforeClose)
            test::blockOn(loading.dismiss());
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return answered; }));
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
        test::pump(20);
        QPointer<QPushButton> opener = button;
        if (loading.isShowing()) {
            QWidget* const holding = QApplication::focusWidget();
            if (c.held)
                EXPECT_EQ(holding, window->loadingOverlay()) << "the overlay keeps the keys";
            else
                EXPECT_TRUE(holding == button || holding == window->loadingOverlay())
                    << "the opener, or the overlay that has shown long enough to take the focus since";
            const int before = clicks;
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
            QTest::keyClick(window->windowHandle(), Qt::Key_Space);
            EXPECT_EQ(QApplication::focusWidget(), holding);
            EXPECT_EQ(clicks, before) << "no key reaches the page under the overlay";
            if (c.rebuilt) {
                QWidget* page = button->parentWidget();
                delete button;
                button = new QPushButton(QStringLiteral("开始"), page);
                button->setObjectName(QStringLiteral("start_btn"));
                QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
                page->layout()->addWidget(button);
                button->show();
                opener = button;
            }
            test::blockOn(loading.dismiss());
            test::pump(20);
        }
        EXPECT_EQ(QApplication::focusWidget(), opener.data());
        const int before = clicks;
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        EXPECT_EQ(clicks, before + 1) << "the keys reach the opener";
    }
}

TEST_F(WindowTest, OverlayShowsTheLatestMessageBelowTheSpinnerOnlyWhenThereIsOne) {
    auto* overlay = window->loadingOverlay();
    test::blockOn(LoadingService::instance().show(QStringLiteral("保存选择...")));
    test::blockOn(LoadingService::instance().show(QStringLiteral("同步数据...")));
    EXPECT_EQ(window->findChildren<LoadingOverlay*>().size(), 1);
    ASSERT_TRUE(overlay->messageLabel()->isVisible());
    EXPECT_EQ(overlay->messageLabel()->text(), QStringLiteral("同步数据..."));
    EXPECT_GE(overlay->messageLabel()->y(), overlay->spinner()->geometry().bottom() + 16);
    EXPECT_EQ(overlay->spinner()->x() - 16 >= 0, true);
    EXPECT_LE(std::abs(overlay->box()->geometry().center().x() - window->rect().center().x()), 1);
    EXPECT_LE(std::abs(overlay->box()->geometry().center().y() - window->rect().center().y()), 1);

    // The box is drawn in the box colour, the mask is see-through.
    const QImage image = window->grab().toImage();
    const QPoint inBox = overlay->box()->geometry().topLeft() + QPoint(overlay->box()->width() / 2, 6);
    EXPECT_EQ(image.pixel(inBox) | 0xFF000000, 0xFF2196F3);
    EXPECT_NE(image.pixel(QPoint(3, 3)) | 0xFF000000, 0xFF2196F3);

    test::blockOn(LoadingService::instance().show(QString()));
    EXPECT_FALSE(overlay->messageLabel()->isVisible());
    EXPECT_TRUE(overlay->spinner()->isVisible());
}

// What a look at a toast sees: whether it is still up, and how many of the host's toasts are.
struct ToastSeen {
    bool up = false;
    int upInHost = 0;
};

void present(const Toast& toast) {
    switch (toast.kind) {
    case ToastKind::error:
        return ToastUtil::error(toast.text);
    case ToastKind::success:
        return ToastUtil::success(toast.text);
    case ToastKind::info:
        return ToastUtil::info(toast.text);
    }
}

// The texts the kit's announcers were shown with: a screen reader speaks a notification as it shows,
// and one that never shows (under a hidden parent) is not heard at all.
class ShownAnnouncements : public QObject {
public:
    ShownAnnouncements() { qApp->installEventFilter(this); }
    ~ShownAnnouncements() override { qApp->removeEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("kit_announcer"))
            texts << static_cast<QWidget*>(watched)->accessibleName();
        return false;
    }
};

// Each toast has a look started just before it, due 50 ms short of its lifetime, and one started just
// after it, due 50 ms past: its time is bounded by the order of the timers, not by how late a busy
// machine runs them.
TEST_F(WindowTest, ToastsStackInTheTopRightCornerAndEachClosesThreeSecondsAfterItAppeared) {
    auto* host = window->toastHost();
    const Toast shown[] = {{ToastKind::info, QStringLiteral("第一条")},
                           {ToastKind::success, QStringLiteral("第二条")},
                           {ToastKind::error, QStringLiteral("第三条")}};
    std::vector<QPointer<ToastView>> toasts;
    std::vector<std::unique_ptr<test::LookAt<ToastSeen>>> early;
    std::vector<std::unique_ptr<test::LookAt<ToastSeen>>> late;
    ASSERT_FALSE(host->isVisible());
    const ShownAnnouncements announced;
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0)
            test::pump(300);
        const Toast toast = shown[i];
        auto look = [&toasts, &shown, host, i, toast] {
            ToastSeen seen;
            seen.up = !toasts[i].isNull() && toasts[i]->shows(toast);
            for (ToastView* view : host->toasts())
                for (const Toast& any : shown)
                    seen.upInHost += view->shows(any) ? 1 : 0;
            return seen;
        };
        early.push_back(std::make_unique<test::LookAt<ToastSeen>>(ToastUtil::lifetimeMs - 50, look));
        present(toast);
        ASSERT_FALSE(host->toasts().isEmpty());
        toasts.emplace_back(host->toasts().last());
        late.push_back(std::make_unique<test::LookAt<ToastSeen>>(ToastUtil::lifetimeMs + 50, look));
    }

    ASSERT_EQ(host->toasts().size(), 3);
    EXPECT_EQ(host->geometry().right(), window->width() - 1 - ToastHost::margin);
    EXPECT_EQ(host->y(), ToastHost::margin);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_GT(toasts[i]->y(), toasts[i - 1]->geometry().bottom()) << "stacked, not overlapping";
    EXPECT_EQ(toasts[0]->kind(), ToastKind::info);
    EXPECT_EQ(toasts[2]->kind(), ToastKind::error);
    // A screen reader speaks each as it shows: a notification with the toast's text.
    for (size_t i = 0; i < 3; ++i) {
        QAccessibleInterface* said = QAccessible::queryAccessibleInterface(toasts[i]->said());
        ASSERT_TRUE(said);
        EXPECT_EQ(said->role(), QAccessible::Notification);
        EXPECT_EQ(said->text(QAccessible::Name), shown[i].text);
        // The first too, which comes while the host is hidden.
        EXPECT_TRUE(announced.texts.contains(shown[i].text)) << announced.texts.join('|').toStdString();
    }

    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(test::waitUntil([&] { return toasts[i].isNull() && late[i]->taken(); }));
        ASSERT_TRUE(early[i]->taken());
        EXPECT_TRUE(early[i]->seen()->up) << "still up 50 ms before its time";
        EXPECT_FALSE(late[i]->seen()->up) << "closed 50 ms after its time";
        // The ones that came later count their own time: they are still up.
        EXPECT_EQ(late[i]->seen()->upInHost, int(2 - i));
    }
    ASSERT_TRUE(test::waitUntil([&] { return host->toasts().isEmpty(); }));
    EXPECT_FALSE(host->isVisible());
}

// One refused book used to give five stacked toasts, a stopped back end three or four.
TEST_F(WindowTest, AMessageAlreadyUpIsNotStackedAgainAndStaysAsLongAsItIsRepeated) {
    auto* host = window->toastHost();
    QPointer<ToastView> repeated;
    QPointer<ToastView> other;
    const Toast failure{ToastKind::error, QStringLiteral("网络连接失败")};
    const Toast login{ToastKind::error, QStringLiteral("请先登录")};
    auto upNow = [](const QPointer<ToastView>& view, const Toast& toast) {
        return !view.isNull() && view->shows(toast);
    };
    // Bounds on the first lifetime of them all, by the order of timers (see above).
    test::LookAt<bool> otherEarly(ToastUtil::lifetimeMs - 50, [&] { return upNow(other, login); });
    const ShownAnnouncements announced;
    for (int i = 0; i < 5; ++i)
        ToastUtil::error(failure.text);
    // Several requests reporting one failure at once are one report to a screen reader too (a refused
    // sign-in was spoken twice).
    EXPECT_EQ(announced.texts.count(failure.text), 1) << announced.texts.join('|').toStdString();
    ToastUtil::info(failure.text); // another kind is another message
    ToastUtil::error(login.text);
    test::LookAt<std::pair<bool, bool>> otherLate(ToastUtil::lifetimeMs + 50, [&] {
        return std::pair{upNow(other, login), upNow(repeated, failure)};
    });
    QList<ToastView*> shown = host->toasts();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0]->shownText(), QStringLiteral("网络连接失败"));
    EXPECT_EQ(shown[0]->kind(), ToastKind::error);
    EXPECT_EQ(shown[1]->kind(), ToastKind::info);

    // Repeated while it is up, it counts its time afresh; the others close on time.
    repeated = shown[0];
    other = shown[2];
    test::pump(1000);
    test::LookAt<bool> repeatedEarly(ToastUtil::lifetimeMs - 50, [&] { return upNow(repeated, failure); });
    ToastUtil::error(failure.text);
    // The learner trying again a second later is told again (the neighbour that must not change; the
    // info toast of the same text, another message, was told once).
    EXPECT_EQ(announced.texts.count(failure.text), 3) << announced.texts.join('|').toStdString();
    test::LookAt<bool> repeatedLate(ToastUtil::lifetimeMs + 50, [&] { return upNow(repeated, failure); });
    EXPECT_EQ(host->toasts().size(), 3);
    ASSERT_TRUE(test::waitUntil([&] { return other.isNull() && otherLate.taken(); }));
    EXPECT_EQ(otherEarly.seen(), true);
    EXPECT_EQ(otherLate.seen(), std::pair(false, true)) << "the other closed on time, the repeated one stays";
    ASSERT_TRUE(test::waitUntil([&] { return repeated.isNull() && repeatedLate.taken(); }));
    EXPECT_EQ(repeatedEarly.seen(), true) << "its time counted afresh from the repetition";
    EXPECT_EQ(repeatedLate.seen(), false);

    // Once it has closed, the same text is a new toast.
    ToastUtil::error(QStringLiteral("网络连接失败"));
    EXPECT_EQ(host->toasts().size(), 1);
}

TEST_F(WindowTest, ErrorToastsAreCutAtFiveLinesOthersAreNot) {
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("第%1行").arg(i);
    const QString text = lines.join('\n');
    ToastUtil::error(text);
    ToastUtil::info(text);
    const QList<ToastView*> toasts = window->toastHost()->toasts();
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[0]->shownText().split('\n').size(), 5);
    EXPECT_TRUE(toasts[0]->shownText().startsWith(QStringLiteral("第1行\n第2行")));
    EXPECT_FALSE(toasts[0]->shownText().contains(QStringLiteral("第6行")));
    EXPECT_EQ(toasts[1]->shownText(), text);

    // Wrapping counts too: one long line that wraps past five lines is cut as well.
    const QString longLine = QString(400, QChar(0x8BCD));
    const QString cut = ToastHost::cutToLines(longLine, QFont(), ToastView::textWidth, 5);
    EXPECT_LT(cut.size(), longLine.size());
    EXPECT_EQ(ToastHost::cutToLines(QStringLiteral("短"), QFont(), ToastView::textWidth, 5),
              QStringLiteral("短"));
}

TEST_F(WindowTest, ToastsStayAboveTheLoadingOverlay) {
    test::blockOn(LoadingService::instance().show(QStringLiteral("加载中...")));
    ToastUtil::info(QStringLiteral("提示"));
    const QObjectList children = window->children();
    EXPECT_GT(children.indexOf(window->toastHost()), children.indexOf(window->loadingOverlay()));
    test::blockOn(LoadingService::instance().show(QStringLiteral("再次加载")));
    const QObjectList after = window->children();
    EXPECT_GT(after.indexOf(window->toastHost()), after.indexOf(window->loadingOverlay()));
}

} // namespace
