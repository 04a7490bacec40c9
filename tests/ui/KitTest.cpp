#include "ui/kit/Kit.h"
#include "BlockOn.h"
#include "ui/AppTheme.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The open kit dialog on top of the parent, if any.
QDialog* openDialog(QWidget& parent) {
    for (auto* d : parent.findChildren<QDialog*>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// Presses a button of the dialog once it has opened, from the event loop the coroutine waits in.
void pressLater(QWidget& parent, QString key, QString fieldText = {}) {
    QTimer::singleShot(0, &parent, [&parent, key, fieldText] {
        QDialog* d = openDialog(parent);
        ASSERT_NE(d, nullptr);
        if (!fieldText.isNull())
            d->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))->setText(fieldText);
        if (key.isEmpty())
            d->close();
        else
            d->findChild<QPushButton*>(key)->click();
    });
}

TEST(KitTest, LabelsShowServerTextAsPlainText) {
    std::unique_ptr<QLabel> l(kit::label(QStringLiteral("<b>粗体</b><img src=x>"), kit::Role::title));
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(l->property("role").toString(), QStringLiteral("title"));
}

TEST(KitTest, ConfirmAnswersByTheButtonPressedAndCancelsOnClose) {
    QWidget parent;
    struct Case {
        QString key;
        bool expected;
    };
    const Case cases[] = {{QStringLiteral("kit_dialog_confirm_btn"), true},
                          {QStringLiteral("kit_dialog_cancel_btn"), false},
                          {QString(), false}};
    for (const auto& c : cases) {
        pressLater(parent, c.key);
        const bool answer = test::blockOn(kit::confirm(&parent, QStringLiteral("删除账号"),
                                                       QStringLiteral("账号与学习记录将被删除"),
                                                       QStringLiteral("删除"), QStringLiteral("取消"), true));
        EXPECT_EQ(answer, c.expected) << c.key.toStdString();
        QApplication::processEvents();
    }
}

// A screen reader says a dialog's title and then its question as it opens: the question is the dialog's
// description (Orca skips a dialog's loose labels under three words, and a Chinese sentence is one).
TEST(KitTest, AQuestionOrMessageIsTheDialogsDescription) {
    QWidget parent;
    const QString title = QStringLiteral("确认");
    const QString question = QStringLiteral("确实要删除词书(四级词汇)?");
    for (const bool asking : {true, false}) {
        SCOPED_TRACE(asking ? "confirm" : "alert");
        bool opened = false;
        QString name;
        QString description;
        QTimer::singleShot(0, &parent, [&] {
            auto* dialog = parent.findChild<QDialog*>();
            if (!dialog)
                return;
            opened = true;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(dialog);
            name = iface ? iface->text(QAccessible::Name) : QString();
            description = iface ? iface->text(QAccessible::Description) : QString();
            dialog->reject();
        });
        if (asking)
            test::blockOn(kit::confirm(&parent, title, question));
        else
            test::blockOn(kit::alert(&parent, title, question));
        ASSERT_TRUE(opened);
        EXPECT_EQ(name, title);
        EXPECT_EQ(description, question);
        QApplication::processEvents();
    }
}

TEST(KitTest, PromptHandsBackTheTypedTextOrNothing) {
    QWidget parent;
    pressLater(parent, QStringLiteral("kit_dialog_confirm_btn"), QStringLiteral("12345"));
    auto typed = test::blockOn(kit::prompt(&parent, QStringLiteral("进房间"), QStringLiteral("房间号")));
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, QStringLiteral("12345"));

    pressLater(parent, QStringLiteral("kit_dialog_cancel_btn"), QStringLiteral("999"));
    typed = test::blockOn(kit::prompt(&parent, QStringLiteral("进房间"), QStringLiteral("房间号")));
    EXPECT_FALSE(typed.has_value());
}

TEST(KitTest, TwoLineRowsAreTallerThanOneLineRows) {
    QStandardItemModel model;
    auto* one = new QStandardItem(QStringLiteral("apple"));
    auto* two = new QStandardItem(QStringLiteral("apple"));
    two->setData(QStringLiteral("n. 苹果"), kit::subtitleRole);
    model.appendRow(one);
    model.appendRow(two);
    kit::TwoLineDelegate delegate;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    EXPECT_GT(delegate.sizeHint(option, model.index(1, 0)).height(),
              delegate.sizeHint(option, model.index(0, 0)).height());
}

} // namespace

namespace {

TEST(KitTest, ADialogClosedWithItsScreenCountsAsCancelled) {
    auto* parent = new QWidget;
    QTimer::singleShot(0, [parent] { delete parent; });
    const bool answer =
        test::blockOn(kit::confirm(parent, QStringLiteral("退出"), QStringLiteral("确定退出？")));
    EXPECT_FALSE(answer);
}

} // namespace

namespace {

// The fonts installed with the program have no emoji: pictures come from the program's own icons, each
// drawn in the colour asked for.
TEST(KitTest, EveryIconIsDrawnFromTheAssetsInTheColourAsked) {
    const QColor red(0xC6, 0x28, 0x28);
    for (const char* name : {"key", "people", "search", "image-broken", "play", "pause", "check", "close",
                             "reload", "arrow-right", "warning"}) {
        const QImage image = kit::icon(QString::fromLatin1(name), red, 24).pixmap(24, 24).toImage();
        ASSERT_FALSE(image.isNull()) << name;
        int drawn = 0;
        bool onlyRed = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 250)
                    continue;
                ++drawn;
                onlyRed = onlyRed && std::abs(c.red() - red.red()) <= 3 &&
                          std::abs(c.green() - red.green()) <= 3 && std::abs(c.blue() - red.blue()) <= 3;
            }
        EXPECT_GT(drawn, 20) << name;
        EXPECT_TRUE(onlyRed) << name;
    }
}

// A dialog, the kit's or one a screen builds, opens centred on its window (not on the widget that
// opened it) inside a frame, over a veil that covers the whole window; the veil goes with the dialog.
TEST(KitTest, DialogsOpenCentredOnTheWindowOverAVeil) {
    AppTheme::apply(AppTheme::darkTheme());
    QWidget window;
    window.resize(800, 600);
    auto* corner = new QWidget(&window); // the opener sits in a corner of the window
    corner->setGeometry(0, 0, 120, 80);
    window.show();
    QApplication::processEvents();

    struct Seen {
        bool veilCoversWindow = false;
        bool framed = false;
        QPoint offCentre{999, 999};
    };
    auto inspect = [&window](QDialog* d, Seen& seen) {
        auto* veil = window.findChild<QWidget*>(QStringLiteral("kit_dialog_backdrop"));
        seen.veilCoversWindow = veil && veil->isVisible() && veil->geometry() == window.rect();
        auto* frame = d->findChild<QWidget*>(QStringLiteral("kit_dialog_frame"));
        seen.framed = frame && frame->isVisible() && frame->geometry() == d->rect();
        seen.offCentre = d->geometry().center() - window.geometry().center();
    };

    Seen kitDialog;
    QTimer::singleShot(0, &window, [&] {
        QDialog* d = openDialog(*corner);
        ASSERT_NE(d, nullptr);
        inspect(d, kitDialog);
        d->findChild<QPushButton*>(QStringLiteral("kit_dialog_cancel_btn"))->click();
    });
    EXPECT_FALSE(
        test::blockOn(kit::confirm(corner, QStringLiteral("清空生词本"), QStringLiteral("确定吗？"))));

    auto* own = new QDialog(corner);
    own->setAttribute(Qt::WA_DeleteOnClose);
    own->resize(300, 200);
    Seen ownDialog;
    QTimer::singleShot(0, &window, [&] {
        inspect(own, ownDialog);
        own->reject();
    });
    EXPECT_EQ(test::blockOn(kit::dialogResult(own)), QDialog::Rejected);

    for (const Seen* seen : {&kitDialog, &ownDialog}) {
        EXPECT_TRUE(seen->veilCoversWindow);
        EXPECT_TRUE(seen->framed);
        EXPECT_LE(std::abs(seen->offCentre.x()), 2);
        EXPECT_LE(std::abs(seen->offCentre.y()), 2);
    }
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("kit_dialog_backdrop")), nullptr);
    AppTheme::apply(AppTheme::lightTheme());
}

} // namespace

namespace {

// A small screen part: a title, a painted figure, a choice and a button with the element key "go".
QWidget* part(const QString& title, const QString& figure, const QStringList& choices, int chosen) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(kit::label(title, kit::Role::title, w));
    auto* painted = new QWidget(w);
    painted->setProperty("welkoLook", figure);
    layout->addWidget(painted);
    auto* choice = new QComboBox(w);
    choice->addItems(choices);
    choice->setCurrentIndex(chosen);
    // Its list made, as a screen reader's first question about the choice makes it: the list lies in a
    // window of its own, among the choice's children.
    choice->view();
    layout->addWidget(choice);
    auto* list = new QWidget(w);
    list->setObjectName(QStringLiteral("later"));
    new QLabel(title + figure, list);
    layout->addWidget(kit::button(QStringLiteral("开始"), kit::Variant::primary, QStringLiteral("go"), w));
    return w;
}

} // namespace

// A part built again shows the same only when every text, painted figure and choice is the same: a part
// kept on a wrong "same" would show the learner stale figures.
TEST(KitTest, APartBuiltAgainIsTheSameOnlyWhenEverythingItShowsIsTheSame) {
    const QStringList choices{QStringLiteral("10"), QStringLiteral("20")};
    std::unique_ptr<QWidget> shown(part(QStringLiteral("积分 8"), QStringLiteral("a,b"), choices, 0));
    struct Case {
        const char* what;
        QWidget* built;
        bool same;
    };
    const Case cases[] = {
        {"everything the same", part(QStringLiteral("积分 8"), QStringLiteral("a,b"), choices, 0), true},
        {"another text", part(QStringLiteral("积分 9"), QStringLiteral("a,b"), choices, 0), false},
        {"another painted figure", part(QStringLiteral("积分 8"), QStringLiteral("a,c"), choices, 0), false},
        {"another choice made", part(QStringLiteral("积分 8"), QStringLiteral("a,b"), choices, 1), false},
        {"other choices", part(QStringLiteral("积分 8"), QStringLiteral("a,b"), {QStringLiteral("10")}, 0),
         false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QWidget> built(c.built);
        EXPECT_EQ(kit::sameLook(shown.get(), built.get()), c.same) << c.what;
    }
    // The insides of a list the screen fills later are left to it: the same when skipped only.
    std::unique_ptr<QWidget> other(part(QStringLiteral("积分 8"), QStringLiteral("a,b"), choices, 0));
    other->findChild<QWidget*>(QStringLiteral("later"))->findChild<QLabel*>()->setText(QStringLiteral("x"));
    EXPECT_FALSE(kit::sameLook(shown.get(), other.get()));
    EXPECT_TRUE(kit::sameLook(shown.get(), other.get(), QStringLiteral("later")));

    // A font of the label's own that the theme's style sheet overrides (a headline's size) is compared as
    // it shows: the part on screen is polished, the one built again not yet.
    AppTheme::apply(AppTheme::lightTheme());
    const auto headline = [](const QString& text) {
        auto* w = new QWidget;
        auto* layout = new QVBoxLayout(w);
        QLabel* big = kit::label(text, kit::Role::headline, w);
        QFont f = big->font();
        f.setPixelSize(32);
        big->setFont(f);
        layout->addWidget(big);
        return w;
    };
    QWidget window;
    QWidget* onScreen = headline(QStringLiteral("19天"));
    (new QVBoxLayout(&window))->addWidget(onScreen);
    window.show();
    std::unique_ptr<QWidget> again(headline(QStringLiteral("19天")));
    EXPECT_TRUE(kit::sameLook(onScreen, again.get())) << "a headline built again";
    std::unique_ptr<QWidget> later(headline(QStringLiteral("20天")));
    EXPECT_FALSE(kit::sameLook(onScreen, later.get())) << "a headline with another figure";
}

// Content built again where one part of it changed (a figure): that part is replaced, the others stay
// as they are, so the control the learner is on outside it is not touched; content made of other parts
// is replaced whole; content that looks the same is kept.
TEST(KitTest, ContentBuiltAgainIsReplacedOnlyWhereItChanged) {
    const auto content = [](const QString& figure) {
        auto* w = new QWidget;
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(
            part(QStringLiteral("概览 ") + figure, QStringLiteral("a"), {QStringLiteral("10")}, 0));
        auto* start =
            kit::button(QStringLiteral("开始学习"), kit::Variant::primary, QStringLiteral("start"), w);
        layout->addWidget(start);
        return w;
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first =
        kit::button(QStringLiteral("之前"), kit::Variant::secondary, QStringLiteral("before"), &window);
    layout->addWidget(first);
    QWidget* shown = content(QStringLiteral("20"));
    layout->addWidget(shown);
    window.show();
    QApplication::setActiveWindow(&window);
    QPointer<QWidget> start = shown->findChild<QWidget*>(QStringLiteral("start"));
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return start->hasFocus(); }));
    QList<QWidget*> landed;
    QObject watcher;
    QObject::connect(qApp, &QApplication::focusChanged, &watcher, [&](QWidget*, QWidget* now) {
        if (now)
            landed << now;
    });

    QPointer<QWidget> same = content(QStringLiteral("20"));
    EXPECT_EQ(kit::redrawParts(shown, same), shown);
    EXPECT_TRUE(same.isNull()) << "content that looks the same is dropped";

    QPointer<QWidget> overview = shown->layout()->itemAt(0)->widget();
    QPointer<QWidget> changed = content(QStringLiteral("21"));
    EXPECT_EQ(kit::redrawParts(shown, changed), shown);
    test::pump(0);
    EXPECT_TRUE(overview.isNull()) << "the changed part is replaced";
    EXPECT_TRUE(changed.isNull());
    EXPECT_EQ(shown->findChildren<QLabel*>().first()->text(), QStringLiteral("概览 21"));
    EXPECT_EQ(QApplication::focusWidget(), start.data()) << "the control outside the change stays";
    EXPECT_TRUE(landed.isEmpty());
    // The new part is where the old one was, for Tab and for a reader's review of the screen (it came
    // after the bottom tabs, and after 开始学习).
    QWidget* again = shown->layout()->itemAt(0)->widget();
    QList<QWidget*> order;
    for (QObject* child : shown->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            order << w;
    EXPECT_EQ(order, (QList<QWidget*>{again, start.data()}));
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << QApplication::focusWidget();
    }
    EXPECT_EQ(stops,
              (QList<QWidget*>{again->findChild<QComboBox*>(),
                               again->findChild<QWidget*>(QStringLiteral("go")), start.data(), first}));
    start->setFocus(Qt::TabFocusReason);
    landed.clear();

    // Other parts (开始学习 gone for ✓ 今日已打卡): replaced whole.
    auto* done = new QWidget;
    auto* doneLayout = new QVBoxLayout(done);
    doneLayout->addWidget(part(QStringLiteral("概览 21"), QStringLiteral("a"), {QStringLiteral("10")}, 0));
    doneLayout->addWidget(kit::label(QStringLiteral("✓ 今日已打卡"), kit::Role::success, done));
    EXPECT_EQ(kit::redrawParts(shown, done), done);
    EXPECT_EQ(window.findChildren<QWidget*>(QStringLiteral("start")).size(), 0);
}

// A busy bar takes the focus only when its load lasts and nothing of its page has it, and hands it to
// the page's first control when it goes; it never takes the focus from a control the learner is on.
// What an announcer was shown with, in order: a screen reader speaks a notification as it shows.
struct AnnouncementsShown : QObject {
    explicit AnnouncementsShown(QWidget* announcer) { announcer->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            texts << static_cast<QWidget*>(o)->accessibleName();
        return false;
    }
    QStringList texts;
};

// News told while its page is hidden (made before it shows, or covered by another page in a stack) is
// told once the page shows: a notification under a hidden page is never shown, and was never heard.
TEST(KitTest, NewsToldWhileItsPageIsHiddenIsToldOnceThePageShows) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pages = new QStackedWidget(&window);
    layout->addWidget(pages);
    auto* first = new QWidget(pages);
    auto* second = new QWidget(pages);
    pages->addWidget(first);
    pages->addWidget(second);
    QWidget* news = kit::announcer(second);
    AnnouncementsShown shown(news);
    window.show();

    // The neighbour that must not change: on a shown page, told at once, and only then.
    pages->setCurrentWidget(second);
    kit::announce(news, QStringLiteral("打卡成功"));
    EXPECT_EQ(shown.texts, QStringList{QStringLiteral("打卡成功")});
    pages->setCurrentWidget(first);
    pages->setCurrentWidget(second);
    test::pump(50);
    EXPECT_EQ(shown.texts, QStringList{QStringLiteral("打卡成功")}) << "a page shown again repeats nothing";

    // Told while covered: nothing yet, the latest once the page shows, and not again after.
    shown.texts.clear();
    pages->setCurrentWidget(first);
    kit::announce(news, QStringLiteral("旧的"));
    kit::announce(news, QStringLiteral("今日已打卡"));
    test::pump(50);
    EXPECT_TRUE(shown.texts.isEmpty()) << shown.texts.join('|').toStdString();
    pages->setCurrentWidget(second);
    EXPECT_TRUE(test::waitUntil([&] { return !shown.texts.isEmpty(); }));
    pages->setCurrentWidget(first);
    pages->setCurrentWidget(second);
    test::pump(50);
    EXPECT_EQ(shown.texts, QStringList{QStringLiteral("今日已打卡")});

    // Held while hidden, then told at once on the shown page: the held news is not told after it.
    shown.texts.clear();
    pages->setCurrentWidget(first);
    kit::announce(news, QStringLiteral("旧的"));
    pages->setCurrentWidget(second);
    kit::announce(news, QStringLiteral("新的"));
    test::pump(50);
    EXPECT_EQ(shown.texts, QStringList{QStringLiteral("新的")});
}

TEST(KitTest, ABusyBarHoldsAFocusNobodyHadWhileTheLoadLasts) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* loading = new QWidget(&window);
    QProgressBar* busy = kit::busyIndicator(QStringLiteral("加载中"), loading);
    (new QVBoxLayout(loading))->addWidget(busy);
    layout->addWidget(loading);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    test::pump(kit::busyHoldsFocusAfterMs / 2);
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "a short load moves nothing";
    ASSERT_TRUE(test::waitUntil([&] { return busy->hasFocus(); }, 3000));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(busy);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("加载中"));

    // The content comes in place of the loading part: its first control takes the focus.
    auto* loaded = new QWidget;
    auto* back = kit::button(QStringLiteral("返回"), kit::Variant::secondary, QStringLiteral("back"), loaded);
    (new QVBoxLayout(loaded))->addWidget(back);
    layout->addWidget(loaded);
    loading->hide();
    EXPECT_TRUE(test::waitUntil([&] { return back->hasFocus(); }));

    // Loading again under a layer that covers it (the loading overlay around the same request, which
    // takes the focus itself): the bar leaves the focus alone while it is covered.
    back->clearFocus();
    loaded->hide();
    loading->show();
    QWidget cover(&window);
    cover.setGeometry(window.rect());
    cover.show();
    cover.raise();
    test::pump(kit::busyHoldsFocusAfterMs + 300);
    EXPECT_FALSE(busy->hasFocus()) << "covered";
    cover.hide();
    EXPECT_TRUE(test::waitUntil([&] { return busy->hasFocus(); }, 3000)) << "uncovered, the load lasting";
    loading->hide();
    loaded->show();
    EXPECT_TRUE(test::waitUntil([&] { return back->hasFocus(); }));

    // Loading again with the learner on a control: the bar leaves it there.
    loading->show();
    test::pump(kit::busyHoldsFocusAfterMs + 300);
    EXPECT_TRUE(back->hasFocus());
    EXPECT_FALSE(busy->hasFocus());
}

// The focus given back into a part that redraws once its load ends goes once, to the control as the
// redraw leaves it (its twin where the part was swapped); a redraw that does not come in time (a load
// waiting for the network, or failed) does not leave the focus nowhere, and a key does not wait.
TEST(KitTest, TheFocusGivenBackToAPartAwaitingItsRedrawGoesOnceAndNeverWaitsLong) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* holder = new QWidget(&window);
    new QVBoxLayout(holder);
    layout->addWidget(holder);
    // A figure that opens its list, as 我's 学习中.
    const auto figure = [](const QString& text) {
        auto* w = new QWidget;
        (new QVBoxLayout(w))->addWidget(kit::button(text, kit::Variant::secondary, QStringLiteral("go"), w));
        return w;
    };
    QWidget* shown = figure(QStringLiteral("学习中 30"));
    holder->layout()->addWidget(shown);
    window.show();
    QApplication::setActiveWindow(&window);
    QList<QWidget*> landed;
    QObject watcher;
    QObject::connect(qApp, &QApplication::focusChanged, &watcher, [&](QWidget*, QWidget* now) {
        if (now)
            landed << now;
    });
    const auto giveBack = [&] {
        QWidget* go = holder->findChild<QWidget*>(QStringLiteral("go"));
        const kit::FocusMark mark{go, go->objectName(), &window};
        go->clearFocus();
        landed.clear();
        kit::returnFocus(mark);
    };

    // Redrawn with a changed figure: the twin, once.
    kit::awaitRedraw(holder);
    giveBack();
    test::pump(50);
    EXPECT_EQ(landed, QList<QWidget*>{}) << "held for the redraw";
    QWidget* built = figure(QStringLiteral("学习中 29"));
    kit::replacePart(shown, built);
    kit::redrawn(holder);
    QWidget* twin = built->findChild<QWidget*>(QStringLiteral("go"));
    EXPECT_TRUE(test::waitUntil([&] { return twin->hasFocus(); }));
    EXPECT_EQ(landed, QList<QWidget*>{twin});

    // The redraw never comes: the focus goes back all the same, to the control as it is.
    kit::awaitRedraw(holder);
    giveBack();
    EXPECT_TRUE(test::waitUntil([&] { return twin->hasFocus(); }, kit::redrawAwaitedAtMostMs + 3000))
        << "left nowhere while the redraw did not come";
    EXPECT_EQ(landed, QList<QWidget*>{twin});
    kit::redrawn(holder);
    test::pump(50);
    EXPECT_EQ(landed, QList<QWidget*>{twin}) << "the late redraw moves nothing";

    // A key pressed while it waits: the focus is back before the key goes anywhere.
    kit::awaitRedraw(holder);
    giveBack();
    QTest::keyClick(&window, Qt::Key_Shift);
    EXPECT_TRUE(twin->hasFocus());
    kit::redrawn(holder);
}

// The focus given back to a control its page no longer has, and no twin of it (a start button that
// became a done label): the page's first control takes it, never nothing.
TEST(KitTest, TheFocusGivenBackToAControlThatWentGoesToItsPagesFirstControl) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first =
        kit::button(QStringLiteral("刷新"), kit::Variant::secondary, QStringLiteral("first"), &window);
    layout->addWidget(first);
    QPointer<QPushButton> start =
        kit::button(QStringLiteral("开始学习"), kit::Variant::primary, QStringLiteral("start"), &window);
    layout->addWidget(start);
    window.show();
    QApplication::setActiveWindow(&window);
    start->setFocus(Qt::TabFocusReason);
    const kit::FocusMark mark{start.data(), start->objectName(), &window};
    delete start;
    layout->addWidget(kit::label(QStringLiteral("✓ 今日已打卡"), kit::Role::success, &window));
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    kit::returnFocus(mark);
    EXPECT_TRUE(test::waitUntil([&] { return first->hasFocus(); }));
}

// A part swapped for a new one hands the focus straight from the control that had it to its twin: one
// move, nothing passed on the way (Qt would pass it through the window's next controls); the control
// after the part keeps its place in Tab's order.
TEST(KitTest, APartSwappedHandsTheFocusStraightToTheTwin) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first =
        kit::button(QStringLiteral("之前"), kit::Variant::secondary, QStringLiteral("before"), &window);
    layout->addWidget(first);
    auto* holder = new QWidget(&window);
    new QVBoxLayout(holder);
    layout->addWidget(holder);
    QWidget* shown = part(QStringLiteral("积分 8"), QStringLiteral("a"), {QStringLiteral("10")}, 0);
    holder->layout()->addWidget(shown);
    auto* after =
        kit::button(QStringLiteral("之后"), kit::Variant::secondary, QStringLiteral("after"), &window);
    layout->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    QPointer<QWidget> go = shown->findChild<QWidget*>(QStringLiteral("go"));
    go->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return go->hasFocus(); }));

    QList<QWidget*> landed;
    QObject watcher;
    QObject::connect(qApp, &QApplication::focusChanged, &watcher, [&](QWidget*, QWidget* now) {
        if (now)
            landed << now;
    });
    QWidget* built = part(QStringLiteral("积分 9"), QStringLiteral("a"), {QStringLiteral("10")}, 0);
    kit::replacePart(shown, built);
    QWidget* twin = built->findChild<QWidget*>(QStringLiteral("go"));
    EXPECT_EQ(landed, QList<QWidget*>{twin});
    EXPECT_EQ(QApplication::focusWidget(), twin);
    EXPECT_EQ(holder->findChildren<QWidget*>(QStringLiteral("go")), QList<QWidget*>{twin})
        << "the old part is out of the screen at once";
    QTest::keyClick(twin, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after) << "Tab goes on from the new part";
    // Tab reaches the new part's controls where it reached the old one's, between 之前 and 之后 (a part
    // put in later joined the end of the window's focus chain).
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << QApplication::focusWidget();
    }
    EXPECT_EQ(stops, (QList<QWidget*>{built->findChild<QComboBox*>(), twin, after, first}));

    // Swapped for a part where its control has no twin (a card deleted), the focus goes to the control
    // in its place; swapped for a part without controls (a list left empty), to the control before it.
    QWidget* fewer = part(QStringLiteral("积分 9"), QStringLiteral("a"), {QStringLiteral("10")}, 0);
    delete fewer->findChild<QWidget*>(QStringLiteral("go"));
    twin->setFocus(Qt::TabFocusReason);
    kit::replacePart(built, fewer);
    EXPECT_EQ(QApplication::focusWidget(), fewer->findChild<QComboBox*>());
    auto* empty = new QWidget;
    new QVBoxLayout(empty);
    kit::replacePart(fewer, empty);
    EXPECT_EQ(QApplication::focusWidget(), first);
}
