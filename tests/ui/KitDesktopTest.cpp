#include "BlockOn.h"
#include "TestEnv.h"
#include "common/Async.h"
#include "ui/AppTheme.h"
#include "ui/AppWindow.h"
#include "ui/NavigationIconView.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace {

QAccessibleActionInterface* actionsOf(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->actionInterface() : nullptr;
}

// A screen reader's "Toggle" or "Press" runs what a click runs: the state and the data change together.
TEST(KitAccessibleActionsTest, ToggleAndPressRunTheClickOfEveryButtonKind) {
    // The theme installs it for every screen (the window does too).
    AppTheme::apply(AppTheme::lightTheme());
    struct Case {
        const char* name;
        std::function<QAbstractButton*()> make;
        QString action;
        QAccessible::Role role;
    };
    const QList<Case> cases{
        {"check box", [] { return new QCheckBox(QStringLiteral("优先取词")); },
         QAccessibleActionInterface::toggleAction(), QAccessible::CheckBox},
        {"checkable push button",
         [] {
             QPushButton* b = kit::button(QStringLiteral("配图编辑"), kit::Variant::secondary);
             b->setCheckable(true);
             return b;
         },
         QAccessibleActionInterface::toggleAction(), QAccessible::CheckBox},
        {"checkable card",
         [] {
             QPushButton* card = kit::cardButton(QStringLiteral("日常词汇"));
             card->setCheckable(true);
             return card;
         },
         QAccessibleActionInterface::toggleAction(), QAccessible::CheckBox},
        {"radio button", [] { return new QRadioButton(QStringLiteral("手动")); },
         QAccessibleActionInterface::toggleAction(), QAccessible::RadioButton},
        {"plain button", [] { return kit::button(QStringLiteral("开始")); },
         QAccessibleActionInterface::pressAction(), QAccessible::Button},
        {"tool button", [] { return kit::iconButton(QStringLiteral("⋮"), QStringLiteral("学习模式")); },
         QAccessibleActionInterface::pressAction(), QAccessible::Button},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        QAbstractButton* button = c.make();
        layout->addWidget(button);
        int clicks = 0;
        bool checkedAtClick = false;
        QObject::connect(button, &QAbstractButton::clicked, [&](bool checked) {
            ++clicks;
            checkedAtClick = checked;
        });
        QAccessibleActionInterface* actions = actionsOf(button);
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->role(), c.role);
        EXPECT_TRUE(actions->actionNames().contains(c.action));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
                  button->accessibleName().isEmpty() ? button->text() : button->accessibleName());
        actions->doAction(c.action);
        EXPECT_EQ(clicks, 0) << "the reader's call returns before the click, as Qt's animateClick does";
        ASSERT_TRUE(test::waitUntil([&] { return clicks == 1; }));
        if (button->isCheckable()) {
            EXPECT_TRUE(button->isChecked());
            EXPECT_TRUE(checkedAtClick) << "the click sees the new state";
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)->state().checked);
        }
        // A disabled control does nothing, as it does for a mouse.
        button->setEnabled(false);
        actions->doAction(c.action);
        test::pump(20);
        EXPECT_EQ(clicks, 1);
        // Nor does a control gone before its click comes.
        button->setEnabled(true);
        actions->doAction(c.action);
        delete button;
        test::pump(20);
        EXPECT_EQ(clicks, 1);
    }
}

// A reader's press on a button with a menu returns at once; the menu shows after it, without an event
// loop of its own inside the press (a press that had not returned could not be answered, and the screen
// could close under a menu held on a stack).
TEST(KitAccessibleActionsTest, AButtonWithAMenuOpensItsMenuAfterThePressReturns) {
    kit::installAccessibleActions();
    for (const bool tool : {false, true}) {
        SCOPED_TRACE(tool ? "tool button" : "push button");
        QWidget holder;
        QMenu menu;
        menu.addAction(QStringLiteral("浏览"));
        QAbstractButton* button = nullptr;
        if (tool) {
            auto* b = kit::iconButton(QStringLiteral("⋮"), QStringLiteral("学习模式"), {}, &holder);
            b->setMenu(&menu);
            button = b;
        } else {
            auto* b = new QPushButton(QStringLiteral("模式"), &holder);
            b->setMenu(&menu);
            button = b;
        }
        holder.show();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        EXPECT_EQ(iface->role(), QAccessible::ButtonMenu);
        EXPECT_TRUE(iface->state().hasPopup);
        bool returned = false;
        bool shownInsidePress = false;
        QObject::connect(&menu, &QMenu::aboutToShow, [&] { shownInsidePress = !returned; });
        // Should the menu run its own loop inside the press, it is let go so that the test ends.
        QTimer::singleShot(3000, &menu, [&menu] { menu.close(); });
        iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        returned = true;
        EXPECT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
        EXPECT_FALSE(shownInsidePress);
        menu.close();
    }
}

// A choice among fixed values tells a reader its caption as its name and the value chosen as its text,
// which is what Orca reads as a choice's value; its Press opens the list after the press returns. A
// choice one types into keeps Qt's own, its field inside.
TEST(KitAccessibleActionsTest, AChoiceTellsTheValueChosenAsItsText) {
    kit::installAccessibleActions();
    QWidget holder;
    auto* layout = new QHBoxLayout(&holder);
    auto* caption = new QLabel(QStringLiteral("今日单词"), &holder);
    auto* choice = new QComboBox(&holder);
    for (const char* n : {"10", "20", "30"})
        choice->addItem(QString::fromLatin1(n));
    choice->setCurrentIndex(1);
    caption->setBuddy(choice);
    layout->addWidget(caption);
    layout->addWidget(choice);
    auto* typed = new QComboBox(&holder);
    typed->setEditable(true);
    typed->setAccessibleName(QStringLiteral("数据表"));
    layout->addWidget(typed);
    holder.show();

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(choice);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ComboBox);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("今日单词"));
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    const auto told = [text] { return text->text(0, text->characterCount()); };
    EXPECT_EQ(told(), QStringLiteral("20"));
    choice->setCurrentIndex(2);
    EXPECT_EQ(told(), QStringLiteral("30"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("30"));
    for (const QAccessible::TextBoundaryType type : {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                                     QAccessible::LineBoundary, QAccessible::NoBoundary}) {
        int start = -1;
        int end = -1;
        EXPECT_EQ(text->textAtOffset(0, type, &start, &end), QStringLiteral("30"));
        EXPECT_EQ(std::pair(start, end), std::pair(0, 2));
    }
    EXPECT_TRUE(iface->state().collapsed);

    iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(choice->view()->isVisible()) << "the list opened inside the press";
    EXPECT_TRUE(test::waitUntil([&] { return choice->view()->isVisible(); }));
    EXPECT_TRUE(iface->state().expanded);
    choice->hidePopup();

    QAccessibleInterface* typedIface = QAccessible::queryAccessibleInterface(typed);
    ASSERT_NE(typedIface, nullptr);
    EXPECT_EQ(typedIface->role(), QAccessible::ComboBox);
    bool fieldInside = false;
    for (int i = 0; i < typedIface->childCount(); ++i)
        fieldInside = fieldInside || typedIface->child(i)->object() == typed->lineEdit();
    EXPECT_TRUE(fieldInside) << "a choice one types into lost its field";
}

// A value chosen by the keys on a closed choice that has the focus is told as the choice's text taking the
// new value, selected, once per change: Qt tells a change of name (the same name) and of a selection it
// does not offer, which Orca passes over for a combo box, and Up/Down on 今日单词 was silent. Orca speaks
// a text inserted where the text is selected. A value the program sets on a choice without the focus, or
// one chosen in the open list, is handed on as Qt tells it; the focus is told as it comes.
// What a screen reader is told through the kit, while it lives: each event as `describe` puts it (by
// default each focus event as the name and role of what took the focus; a null text is not heard). The
// platform the tests run on has no reader and Qt hands it nothing, so a test hands Qt's events to the kit
// as Qt would (`tell`).
struct ReaderEars {
    using Describe = QString (*)(QAccessibleEvent*);
    inline static QStringList heard;
    inline static Describe describe = nullptr;

    explicit ReaderEars(Describe how = &focusByNameAndRole)
        : next(kit::handReaderEventsTo(&hear))
        , before(std::exchange(describe, how)) {
        heard.clear();
    }
    ~ReaderEars() {
        kit::handReaderEventsTo(next);
        describe = before;
    }
    ReaderEars(const ReaderEars&) = delete;
    ReaderEars& operator=(const ReaderEars&) = delete;

    // Steps, each with what the reader hears of it once it has run its course.
    using Steps = QList<std::tuple<const char*, std::function<void()>, QStringList>>;
    void hearEach(const Steps& steps, const std::function<void()>& alsoAfterEach = {}) const {
        for (const auto& [step, run, expected] : steps) {
            SCOPED_TRACE(step);
            heard.clear();
            run();
            test::pump(20);
            EXPECT_EQ(heard, expected);
            if (alsoAfterEach)
                alsoAfterEach();
        }
    }

    static void tell(QObject* object, int child = -1) {
        QAccessibleEvent e(object, QAccessible::Focus);
        if (child >= 0)
            e.setChild(child);
        kit::tellReader(&e);
    }
    static QString focusByNameAndRole(QAccessibleEvent* told) {
        if (told->type() != QAccessible::Focus)
            return {};
        QAccessibleInterface* what = told->accessibleInterface();
        return what ? what->text(QAccessible::Name) + QLatin1Char(' ') + QString::number(what->role())
                    : QStringLiteral("");
    }

private:
    static void hear(QAccessibleEvent* told) {
        if (const QString said = describe ? describe(told) : QString(); !said.isNull())
            heard << said;
    }
    QAccessible::UpdateHandler next;
    Describe before;
};

TEST(KitAccessibleActionsTest, AFocusedChoiceTellsEachValueTheKeysChoose) {
    kit::installAccessibleActions();
    AppTheme::apply(AppTheme::lightTheme());
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* caption = new QLabel(QStringLiteral("今日单词"));
    auto* choice = new QComboBox;
    for (const char* n : {"10", "20", "30", "50"})
        choice->addItem(QString::fromLatin1(n));
    caption->setBuddy(choice);
    auto* tables = new QComboBox;
    tables->setAccessibleName(QStringLiteral("数据表"));
    for (const char* n : {"books", "points", "words"})
        tables->addItem(QString::fromLatin1(n));
    layout->addWidget(caption);
    layout->addWidget(choice);
    layout->addWidget(tables);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    choice->setFocus();
    ASSERT_TRUE(choice->hasFocus());

    const ReaderEars ears([](QAccessibleEvent* told) -> QString {
        QAccessibleInterface* what = told->accessibleInterface();
        const QString who = what ? what->text(QAccessible::Name) : QString();
        switch (told->type()) {
        case QAccessible::TextInserted: {
            auto* e = static_cast<QAccessibleTextInsertEvent*>(told);
            return QStringLiteral("%1 inserted %2 at %3")
                .arg(who, e->textInserted())
                .arg(e->changePosition());
        }
        case QAccessible::ValueChanged:
            return QStringLiteral("%1 value %2")
                .arg(who, static_cast<QAccessibleValueChangeEvent*>(told)->value().toString());
        case QAccessible::Focus:
            return QStringLiteral("%1 focus").arg(who);
        default:
            return who + QLatin1Char(' ') + QString::number(told->type());
        }
    });
    // Qt's event as a choice sends it when its value changes; the platform here has no reader to hear it.
    const auto valueChanged = [](QComboBox* c) {
        QAccessibleValueChangeEvent e(c, c->currentText());
        kit::tellReader(&e);
    };
    // A row of the choice's list becoming current, as Qt tells it whether the list shows or not.
    const auto rowFocus = [&] {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(choice->view());
        QAccessibleInterface* cell = list->tableInterface()->cellAt(choice->view()->currentIndex().row(), 0);
        QAccessibleEvent e(choice->view(), QAccessible::Focus);
        e.setChild(list->indexOfChild(cell));
        kit::tellReader(&e);
    };
    const auto key = [&](int k) {
        return [&, k] {
            QTest::keyClick(choice, Qt::Key(k));
            valueChanged(choice);
        };
    };
    const auto programSets = [&](QComboBox* c, int index) {
        return [&, c, index] {
            c->setCurrentIndex(index);
            valueChanged(c);
        };
    };
    const ReaderEars::Steps steps{
        {"Down", key(Qt::Key_Down), {QStringLiteral("今日单词 inserted 20 at 0")}},
        {"Down again", key(Qt::Key_Down), {QStringLiteral("今日单词 inserted 30 at 0")}},
        {"End", key(Qt::Key_End), {QStringLiteral("今日单词 inserted 50 at 0")}},
        {"Up", key(Qt::Key_Up), {QStringLiteral("今日单词 inserted 30 at 0")}},
        {"Home", key(Qt::Key_Home), {QStringLiteral("今日单词 inserted 10 at 0")}},
        // The hidden list's row moves first, and is no focus of the learner's.
        {"a typed first letter",
         [&] {
             QTest::keyClick(choice, Qt::Key_5);
             rowFocus();
             valueChanged(choice);
         },
         {QStringLiteral("今日单词 inserted 50 at 0")}},
        {"the program sets a choice without the focus",
         programSets(tables, 2),
         {QStringLiteral("数据表 value words")}},
        {"the focus comes to the other choice",
         [&] {
             tables->setFocus();
             ReaderEars::tell(tables);
         },
         {QStringLiteral("数据表 focus")}},
        {"the program sets the choice the focus left",
         programSets(choice, 1),
         {QStringLiteral("今日单词 value 20")}},
    };
    ears.hearEach(steps);
    // The text the insertion is told in is the value, selected, as Orca checks before it speaks it.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(choice)->textInterface();
    ASSERT_NE(text, nullptr);
    int start = -1;
    int end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), QStringLiteral("20"));
    EXPECT_EQ(std::pair(start, end), std::pair(0, 2));

    // In the open list its rows are told as they become current, and a value chosen there as Qt tells it.
    choice->setFocus();
    choice->showPopup();
    ASSERT_TRUE(test::waitUntil([&] { return choice->view()->isVisible(); }));
    ears.heard.clear();
    choice->view()->setCurrentIndex(choice->model()->index(3, 0));
    rowFocus();
    choice->setCurrentIndex(3);
    valueChanged(choice);
    EXPECT_EQ(ears.heard, (QStringList{QStringLiteral("50 focus"), QStringLiteral("今日单词 value 50")}));
    choice->hidePopup();

    // Return in the open list closes it, gives the focus back to the choice and then chooses the row:
    // the focus coming back tells the value, and the change does not tell it again; the next key does.
    choice->showPopup();
    ASSERT_TRUE(test::waitUntil([&] { return choice->view()->isVisible(); }));
    choice->view()->setCurrentIndex(choice->model()->index(1, 0));
    ears.heard.clear();
    QTest::keyClick(choice->view(), Qt::Key_Return);
    ASSERT_FALSE(choice->view()->isVisible());
    ASSERT_EQ(choice->currentIndex(), 1);
    // The list hands the focus back to the choice as it closes, where the platform here may not.
    choice->setFocus();
    ASSERT_TRUE(choice->hasFocus());
    QAccessibleEvent back(choice, QAccessible::Focus);
    kit::tellReader(&back);
    valueChanged(choice);
    test::pump(20);
    EXPECT_EQ(ears.heard,
              (QStringList{QStringLiteral("今日单词 focus"), QStringLiteral("今日单词 value 20")}));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    choice->setFocus();
    test::pump(20);
    ears.heard.clear();
    key(Qt::Key_Down)();
    EXPECT_EQ(ears.heard, QStringList{QStringLiteral("今日单词 inserted 30 at 0")});
}

// A tab is focused for a screen reader only while its bar has the focus, it is the current tab and no
// mouse button is held; the current tab is selected. At a mouse press Orca takes a focused object under
// the pointer for where the learner already is, and says nothing of the focus the click then gives it: a
// tab called focused while another control had the focus, or chosen by the press before Orca looked,
// made the click silent.
TEST(KitAccessibleActionsTest, ATabIsFocusedOnlyWhileItsBarHasTheFocus) {
    kit::installAccessibleActions();
    AppTheme::apply(AppTheme::lightTheme());
    QWidget window;
    window.resize(500, 300);
    auto* layout = new QVBoxLayout(&window);
    QPushButton* back = kit::button(QStringLiteral("返回"), kit::Variant::secondary, QStringLiteral("back"));
    auto* pages = new QTabWidget;
    const QStringList names{QStringLiteral("详情"), QStringLiteral("形近词"), QStringLiteral("近义词")};
    for (const QString& n : names)
        pages->addTab(new QWidget, n);
    QTabBar* bar = pages->tabBar();
    kit::focusOnClick(bar);
    layout->addWidget(back);
    layout->addWidget(pages);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    back->setFocus();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    ASSERT_GE(list->childCount(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QAccessibleInterface* tab = list->child(i);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), names[i]);
        EXPECT_EQ(tab->parent(), list);
        EXPECT_EQ(list->indexOfChild(tab), i);
        const QRect shown(bar->mapToGlobal(bar->tabRect(i).topLeft()), bar->tabRect(i).size());
        EXPECT_EQ(tab->rect(), shown);
        EXPECT_EQ(list->childAt(shown.center().x(), shown.center().y()), tab);
    }
    const auto tabsWhere = [&](auto flag) {
        QStringList out;
        for (int i = 0; i < bar->count(); ++i)
            if (flag(list->child(i)->state()))
                out << list->child(i)->text(QAccessible::Name);
        return out;
    };
    const auto told = [&](const char* step, const QString& current, bool barFocused) {
        SCOPED_TRACE(step);
        EXPECT_EQ(bar->hasFocus(), barFocused);
        EXPECT_EQ(bar->tabText(bar->currentIndex()), current);
        EXPECT_EQ(tabsWhere([](const QAccessible::State& s) { return bool(s.focused); }),
                  barFocused ? QStringList{current} : QStringList{});
        EXPECT_EQ(tabsWhere([](const QAccessible::State& s) { return bool(s.selected); }),
                  QStringList{current});
        EXPECT_EQ(list->text(QAccessible::Name), current);
        EXPECT_EQ(list->state().focused, barFocused);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(pages)->state().focused)
            << "the tab widget, which hands the focus to its bar, is focused";
    };
    // A click as the window system gives it, so that the program knows a button is held; while it is, the
    // clicked tab is already current and the bar focused, and the tab is not yet focused for a reader.
    const auto click = [&](int index) {
        const QPoint at = bar->mapTo(&window, bar->tabRect(index).center());
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        EXPECT_EQ(bar->currentIndex(), index);
        EXPECT_TRUE(bar->hasFocus());
        EXPECT_EQ(tabsWhere([](const QAccessible::State& s) { return bool(s.focused); }), QStringList{})
            << "the tab under a held press is focused";
        EXPECT_EQ(tabsWhere([](const QAccessible::State& s) { return bool(s.selected); }),
                  QStringList{names[index]});
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
    };

    told("the focus on 返回", names[0], false);
    click(0);
    told("a click on the current tab", names[0], true);
    click(2);
    told("a click on another tab", names[2], true);
    QTest::keyClick(bar, Qt::Key_Left);
    told("Left", names[1], true);
    QTest::keyClick(bar, Qt::Key_Tab, Qt::ControlModifier);
    told("Ctrl+Tab", names[2], true);
    back->setFocus();
    told("the focus back on 返回", names[2], false);
    click(1);
    told("a click from 返回 on another tab", names[1], true);

    back->setFocus();
    QAccessibleActionInterface* press = list->child(0)->actionInterface();
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    press->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(bar->currentIndex(), 1) << "the tab changed inside the reader's press";
    ASSERT_TRUE(test::waitUntil([&] { return bar->currentIndex() == 0; }));
    told("a reader's press", names[0], true);

    // What the reader is told of the bar's focus events, once each step has run its course. Qt tells the
    // bar taking the focus alone and a change of tab with the tab; the test hands them to the kit as Qt
    // would, for Qt hands nothing on where, as here, no reader listens.
    std::optional<ReaderEars> ears(std::in_place);
    const QString tabRole = QString::number(QAccessible::PageTab);
    const auto barTakesFocus = [&] { ReaderEars::tell(bar); };
    const auto tabChosen = [&](int index) { ReaderEars::tell(bar, index); };
    const auto pressAt = [&](int index, bool choosesIt) {
        const QPoint at = bar->mapTo(&window, bar->tabRect(index).center());
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        barTakesFocus();
        if (choosesIt)
            tabChosen(index);
        test::pump(20);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
        test::pump(20);
    };
    const ReaderEars::Steps steps{
        {"Tab into the bar", [&] { barTakesFocus(); }, {names[0] + QLatin1Char(' ') + tabRole}},
        {"a click on the current tab", [&] { pressAt(0, false); }, {names[0] + QLatin1Char(' ') + tabRole}},
        {"a click on another tab from 返回",
         [&] {
             back->setFocus();
             pressAt(2, true);
         },
         {names[2] + QLatin1Char(' ') + tabRole}},
        {"Right on the bar", [&] { tabChosen(1); }, {names[1] + QLatin1Char(' ') + tabRole}},
        // A page that covers the bar drops its focus, which Qt tells as the bar taking it: no focus to tell.
        {"the bar's focus dropped",
         [&] {
             bar->clearFocus();
             barTakesFocus();
         },
         {}},
        {"Tab into the bar again",
         [&] {
             bar->setFocus(Qt::TabFocusReason);
             barTakesFocus();
         },
         {names[2] + QLatin1Char(' ') + tabRole}},
    };
    ears->hearEach(steps);
    ears.reset();
    // Another control's focus passes as it is, and is not told when that control's focus is dropped (Qt
    // tells it the same way): a page opened from a button drops the button's focus, and the reader was
    // told the button again, or a control on its way out.
    std::unique_ptr<QAccessibleEvent> replacement;
    QAccessibleEvent backFocus(back, QAccessible::Focus);
    back->setFocus();
    EXPECT_EQ(kit::readerEventFor(&backFocus, replacement), &backFocus);
    back->clearFocus();
    EXPECT_EQ(kit::readerEventFor(&backFocus, replacement), nullptr) << "a button whose focus is dropped";

    // A reader's Press on another tab chooses it before the bar takes the focus: the bar's focus is then
    // told as the chosen tab, and no change of tab follows it.
    back->setFocus();
    QList<int> currentWhenFocused;
    struct FocusIn : QObject {
        QList<int>* seen;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::FocusIn)
                *seen << static_cast<QTabBar*>(o)->currentIndex();
            return false;
        }
    } focusIn;
    focusIn.seen = &currentWhenFocused;
    bar->installEventFilter(&focusIn);
    ASSERT_EQ(bar->currentIndex(), 2);
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::waitUntil([&] { return bar->hasFocus(); }));
    bar->removeEventFilter(&focusIn);
    EXPECT_EQ(currentWhenFocused, QList<int>{0});
    told("a reader's press on another tab", names[0], true);
}

// A list that takes the focus is told as its current row taking it, once per step, as a tab bar is: a
// list of Qt's and one of the kit's rows (the app's lists), whose interface has no table.
TEST(KitAccessibleActionsTest, AListTakingTheFocusIsToldAsItsCurrentRow) {
    kit::installAccessibleActions();
    AppTheme::apply(AppTheme::lightTheme());
    for (const bool kitRows : {false, true}) {
        SCOPED_TRACE(kitRows ? "the kit's rows" : "Qt's list");
        QWidget window;
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        QPushButton* before =
            kit::button(QStringLiteral("搜索"), kit::Variant::secondary, QStringLiteral("search"));
        QStandardItemModel rows;
        for (const QString& w : {QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("cherry")})
            rows.appendRow(new QStandardItem(w));
        auto* list = new QListView;
        list->setModel(&rows);
        if (kitRows)
            kit::makeRowsAccessible(list, {[](int) {}, {}});
        layout->addWidget(before);
        layout->addWidget(list);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus();

        const ReaderEars ears;
        const QString row = QLatin1Char(' ') + QString::number(QAccessible::ListItem);
        // Qt's events as it sends them to a reader: the list's own as it takes the focus, a row's as it
        // becomes current while the list has the focus.
        const auto listFocus = [&] { ReaderEars::tell(list); };
        const auto rowFocus = [&] { ReaderEars::tell(list, list->currentIndex().row()); };
        const auto tabIn = [&] {
            const bool hadRow = list->currentIndex().isValid();
            before->setFocus();
            list->setFocus(Qt::TabFocusReason);
            if (!hadRow)
                rowFocus();
            listFocus();
        };
        const auto clickOn = [&](int r) {
            before->setFocus();
            const QPoint at = list->viewport()->mapTo(&window, list->visualRect(rows.index(r, 0)).center());
            const int was = list->currentIndex().row();
            QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
            listFocus();
            if (list->currentIndex().row() != was)
                rowFocus();
            test::pump(20);
            QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
        };
        const ReaderEars::Steps steps{
            {"Tab into the list with no current row", tabIn, {QStringLiteral("apple") + row}},
            {"Tab into it again", tabIn, {QStringLiteral("apple") + row}},
            {"Down",
             [&] {
                 QTest::keyClick(list, Qt::Key_Down);
                 rowFocus();
             },
             {QStringLiteral("banana") + row}},
            {"a click on another row from 搜索", [&] { clickOn(2); }, {QStringLiteral("cherry") + row}},
            {"a click on the current row from 搜索", [&] { clickOn(2); }, {QStringLiteral("cherry") + row}},
        };
        ears.hearEach(steps, [&] { EXPECT_TRUE(list->hasFocus()); });
        // A click or Return that opens a page over the list: the page drops the list's focus, which Qt
        // tells as the list taking it, and the page's first control takes it. The row is heard once, then
        // that control; back on the list, the row once.
        const auto coveredBy = [&](QWidget* first) {
            list->clearFocus();
            listFocus();
            first->setFocus();
            ReaderEars::tell(first);
        };
        const QString button = QLatin1Char(' ') + QString::number(QAccessible::Button);
        const ReaderEars::Steps covered{
            {"a click on another row from 搜索 opens a page",
             [&] {
                 clickOn(0);
                 coveredBy(before);
             },
             {QStringLiteral("apple") + row, QStringLiteral("搜索") + button}},
            {"back on the list",
             [&] {
                 list->setFocus(Qt::OtherFocusReason);
                 listFocus();
             },
             {QStringLiteral("apple") + row}},
            {"Return on the row opens a page",
             [&] {
                 QTest::keyClick(list, Qt::Key_Return);
                 coveredBy(before);
             },
             {QStringLiteral("搜索") + button}},
            {"a click on the current row from 搜索 opens a page",
             [&] {
                 clickOn(0);
                 coveredBy(before);
             },
             {QStringLiteral("apple") + row, QStringLiteral("搜索") + button}},
            {"Tab back into the list, Down",
             [&] {
                 tabIn();
                 QTest::keyClick(list, Qt::Key_Down);
                 rowFocus();
             },
             {QStringLiteral("apple") + row, QStringLiteral("banana") + row}},
        };
        ears.hearEach(covered);
        // An empty list, and any other control, are told as they are.
        rows.clear();
        before->setFocus();
        ears.heard.clear();
        list->setFocus(Qt::TabFocusReason);
        listFocus();
        before->setFocus(Qt::TabFocusReason);
        ReaderEars::tell(before);
        EXPECT_EQ(ears.heard, (QStringList{QString() + QLatin1Char(' ') + QString::number(QAccessible::List),
                                           QStringLiteral("搜索 ") + QString::number(QAccessible::Button)}));
    }
}

// The kit's menu pops up without a loop of its own, belongs to its owner and goes once it hides; an item
// a reader presses closes it as a click does, and runs after the press has returned.
TEST(KitMenuTest, APopupMenuHasNoLoopOfItsOwnAndGoesWithItsOwner) {
    kit::installAccessibleActions();
    auto owner = std::make_unique<QWidget>();
    owner->resize(300, 200);
    auto* button = kit::iconButton(QStringLiteral("⋮"), QStringLiteral("学习模式"), {}, owner.get());
    owner->show();
    QPointer<QMenu> menu;
    int browsed = 0;
    bool returned = false;
    bool shownInsidePress = false;
    QObject::connect(button, &QToolButton::clicked, owner.get(), [&] {
        menu = kit::popupMenu(owner.get(), QStringLiteral("kit_test_menu"));
        kit::menuItem(
            menu, QStringLiteral("浏览"), owner.get(), [&] { ++browsed; }, true, true);
        QObject::connect(menu, &QMenu::aboutToShow, [&] { shownInsidePress = !returned; });
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    });
    const auto pressMenuButton = [&] {
        returned = false;
        QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        returned = true;
        ASSERT_TRUE(test::waitUntil([&] { return menu && menu->isVisible(); }));
        EXPECT_FALSE(shownInsidePress);
    };

    pressMenuButton();
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(menu)->child(0);
    ASSERT_TRUE(item && item->actionInterface());
    EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("浏览"));
    EXPECT_TRUE(item->state().checked) << "the current mode is ticked";
    item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(browsed, 0) << "the item's work comes after the reader's call";
    EXPECT_FALSE(menu->isVisible()) << "the pressed item closed its menu";
    EXPECT_TRUE(test::waitUntil([&] { return browsed == 1; })) << "it ran";

    // Esc closes it; the owner closing under an open menu takes it along. (A hidden menu is deleted
    // later, by the event loop that hid it: a test's own loops run inside that one.)
    pressMenuButton();
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
    pressMenuButton();
    owner.reset();
    EXPECT_FALSE(menu);
    test::pump(20);
    EXPECT_EQ(browsed, 1);
}

// A reader asks for a scroll area's children by the count it was given before; a scroll bar that hid
// since (the screen went under another) leaves fewer children, and asking for the one past the end is
// answered with nothing, never with whatever lies past the list.
TEST(KitAccessibleActionsTest, AScrollAreaAnswersForAChildItNoLongerHasWithNothing) {
    kit::installAccessibleActions();
    QWidget window;
    window.resize(300, 200);
    auto* layout = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea(&window);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inner = new QLabel(QStringLiteral("词表"));
    inner->setMinimumSize(600, 600);
    scroll->setWidget(inner);
    layout->addWidget(scroll);
    window.show();
    test::pump(20);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(scroll);
    ASSERT_TRUE(iface);
    const int counted = iface->childCount();
    ASSERT_EQ(counted, 3) << "the view and both scroll bars";
    for (int i = 0; i < counted; ++i)
        ASSERT_TRUE(iface->child(i)) << i;
    EXPECT_EQ(iface->indexOfChild(iface->child(2)), 2);
    // The scroll bars go; the reader still asks by its count, and further.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    test::pump(20);
    EXPECT_EQ(iface->childCount(), 1);
    EXPECT_TRUE(iface->child(0));
    for (int i = 1; i < counted + 40; ++i)
        EXPECT_EQ(iface->child(i), nullptr) << i;
}

// Whether the control lies whole in the view of every scroll area that holds it.
bool inSight(const QWidget* control) {
    for (const QWidget* w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (const auto* area = qobject_cast<const QScrollArea*>(w)) {
            const QWidget* view = area->viewport();
            if (!view->rect().contains(QRect(control->mapTo(view, QPoint(0, 0)), control->size())))
                return false;
        }
    return true;
}

// The control the keys are on is in sight, however the focus came to it: Shift+Tab from below the area
// into an area inside it, Tab round from the last control, the program (a focus given back) and a
// control taller than the view (its top). Qt scrolled only for a Tab that passed through the area
// itself: on 我, Shift+Tab from the bottom tabs left the focus on a control below the fold. A click
// moves nothing under the pointer, and a control already in sight leaves the view where it is.
TEST(KitFocusInViewTest, TheControlTheKeysAreOnIsScrolledIntoSight) {
    AppTheme::apply(AppTheme::lightTheme()); // installs it, as the window does
    QWidget window;
    window.resize(360, 300);
    auto* layout = new QVBoxLayout(&window);
    QScrollArea* area = kit::scrollArea(&window);
    auto* content = new QWidget(&window);
    auto* column = new QVBoxLayout(content);
    QList<QPushButton*> rows;
    for (int i = 0; i < 8; ++i) {
        rows << kit::button(QStringLiteral("第%1项").arg(i + 1), kit::Variant::secondary, {}, content);
        rows.back()->setFixedHeight(60);
        column->addWidget(rows.back());
    }
    QPushButton* tall = kit::cardButton(QStringLiteral("长卡片"), {}, content);
    tall->setFixedHeight(600);
    column->addWidget(tall);
    QScrollArea* inner = kit::scrollArea(content);
    inner->setFixedHeight(120);
    auto* innerContent = new QWidget(content);
    auto* innerColumn = new QVBoxLayout(innerContent);
    QList<QPushButton*> innerRows;
    for (int i = 0; i < 4; ++i) {
        innerRows << kit::button(QStringLiteral("内%1").arg(i + 1), kit::Variant::secondary, {},
                                 innerContent);
        innerRows.back()->setFixedHeight(60);
        innerColumn->addWidget(innerRows.back());
    }
    inner->setWidget(innerContent);
    column->addWidget(inner);
    area->setWidget(content);
    layout->addWidget(area, 1);
    QPushButton* below = kit::button(QStringLiteral("底部"), kit::Variant::secondary, {}, &window);
    layout->addWidget(below);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_LT(area->viewport()->height(), tall->height());

    struct Case {
        const char* what;
        std::function<void()> before; // where the view and the focus are first
        std::function<void()> step;
        QWidget* focused;
    };
    const std::vector<Case> cases{
        {"Shift+Tab from below into an area inside the area",
         [&] {
             below->setFocus(Qt::OtherFocusReason);
             bar->setValue(0);
             inner->verticalScrollBar()->setValue(0);
         },
         [&] { QTest::keyClick(below, Qt::Key_Tab, Qt::ShiftModifier); }, innerRows.back()},
        {"Tab round from the last control to the first",
         [&] {
             below->setFocus(Qt::OtherFocusReason);
             bar->setValue(bar->maximum());
         },
         [&] { QTest::keyClick(below, Qt::Key_Tab); }, rows.front()},
        {"the focus given by the program", [&] { bar->setValue(0); },
         [&] { rows[6]->setFocus(Qt::OtherFocusReason); }, rows[6]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        test::pump(10);
        ASSERT_FALSE(inSight(c.focused));
        c.step();
        ASSERT_EQ(QApplication::focusWidget(), c.focused);
        EXPECT_TRUE(test::waitUntil([&] { return inSight(c.focused); }));
    }

    {
        SCOPED_TRACE("taller than the view");
        bar->setValue(0);
        test::pump(10);
        tall->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return bar->value() > 0; }));
        test::pump(10);
        const int top = tall->mapTo(area->viewport(), QPoint(0, 0)).y();
        EXPECT_GE(top, 0) << "its top shows";
        EXPECT_LT(top, tall->height() / 10);
    }

    // The view where a row shows whole above a row cut by its foot (24 pixels of it shown).
    QPushButton* cut = rows[4];
    QPushButton* shown = rows[3];
    const int place = cut->y() - area->viewport()->height() + 24;
    bar->setValue(place);
    test::pump(10);
    ASSERT_EQ(bar->value(), place);
    ASSERT_TRUE(inSight(shown));
    ASSERT_FALSE(inSight(cut));

    shown->setFocus(Qt::TabFocusReason);
    test::pump(10);
    ASSERT_TRUE(shown->hasFocus());
    EXPECT_EQ(bar->value(), place) << "a control in sight";

    // A click on the cut row: it takes the focus, and the page stays under the pointer.
    QTest::mouseClick(cut, Qt::LeftButton, {}, QPoint(cut->width() / 2, 12));
    test::pump(10);
    EXPECT_TRUE(cut->hasFocus());
    EXPECT_EQ(bar->value(), place) << "a click";
    // Nor does what the click brings about: the focus handed back to the control (a choice's list
    // closed, the page redrawn by the click and the focus given to the control's twin).
    shown->setFocus(Qt::OtherFocusReason);
    cut->setFocus(Qt::OtherFocusReason);
    test::pump(10);
    EXPECT_EQ(bar->value(), place) << "the focus given back after a click";
    // The next key brings the control the focus goes to into sight again.
    QTest::keyClick(cut, Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(cut->hasFocus());
    EXPECT_TRUE(test::waitUntil([&] { return inSight(cut); })) << "a key after the click";
}

// Return and Enter press what the keyboard has reached, as Space does, on every kind of the kit's push
// buttons, its compact buttons and its icon buttons; a held key presses once. A screen that keeps Return
// for itself keeps it on its icon buttons.
TEST(KitReturnPressTest, ReturnPressesTheFocusedButtonAsSpaceDoes) {
    AppTheme::apply(AppTheme::lightTheme());
    const std::vector<std::pair<const char*, std::function<QAbstractButton*()>>> kinds{
        {"primary", []() -> QAbstractButton* { return kit::button(QStringLiteral("开始学习")); }},
        {"success",
         []() -> QAbstractButton* { return kit::button(QStringLiteral("下一组"), kit::Variant::success); }},
        {"text",
         []() -> QAbstractButton* { return kit::button(QStringLiteral("词表"), kit::Variant::text); }},
        {"card", []() -> QAbstractButton* { return kit::cardButton(QStringLiteral("日常词汇")); }},
        {"compact",
         []() -> QAbstractButton* {
             return kit::compactButton(QStringLiteral("提示"), QStringLiteral("提示"));
         }},
        // Buttons that draw themselves (the home screen's tabs, the word lists' cards): a screen reader
        // calls them push buttons too.
        {"a tab of the home screen",
         []() -> QAbstractButton* {
             return new NavigationIconView(NavigationIconView::Glyph::schoolCap, QStringLiteral("学习"));
         }},
        {"a drawn card",
         []() -> QAbstractButton* {
             struct Drawn : QAbstractButton {
                 void paintEvent(QPaintEvent*) override {}
             };
             auto* drawn = new Drawn;
             drawn->setText(QStringLiteral("今日新词"));
             drawn->setFocusPolicy(Qt::StrongFocus);
             return drawn;
         }},
    };
    for (const auto& [name, make] : kinds) {
        SCOPED_TRACE(name);
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        QAbstractButton* button = make();
        layout->addWidget(button);
        int clicks = 0;
        QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
        page.show();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return button->hasFocus(); }));
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(clicks, 1) << "Space";
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicks, 2) << "Return";
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicks, 3) << "Enter";
        QTest::keyPress(button, Qt::Key_Return);
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(button, &held);
        QTest::keyRelease(button, Qt::Key_Return);
        EXPECT_EQ(clicks, 4) << "a held key";
        QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(clicks, 4) << "Ctrl+Return is not a press";
        button->setEnabled(false);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicks, 4) << "disabled";
    }

    // A check box is ticked by Space, never by Return.
    {
        QWidget page;
        auto* box = new QCheckBox(QStringLiteral("优先取词"), &page);
        page.show();
        box->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return box->hasFocus(); }));
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_FALSE(box->isChecked()) << "Return";
        QTest::keyClick(box, Qt::Key_Space);
        EXPECT_TRUE(box->isChecked()) << "Space";
    }

    // An icon button ("学习设置", "返回") is a push button to a screen reader, and Return presses it as
    // Space does; in a screen that keeps Return for itself (the word player) Return stays the screen's.
    for (const bool screensReturn : {false, true}) {
        SCOPED_TRACE(screensReturn ? "a screen that keeps Return" : "any screen");
        QWidget page;
        int screenReturns = 0;
        struct Screen : QWidget {
            int* returns = nullptr;
            void keyPressEvent(QKeyEvent* e) override {
                if (e->key() == Qt::Key_Return)
                    ++*returns;
            }
        };
        auto* screen = new Screen;
        screen->returns = &screenReturns;
        (new QVBoxLayout(&page))->addWidget(screen);
        if (screensReturn)
            kit::returnIsScreens(screen);
        auto* layout = new QVBoxLayout(screen);
        QToolButton* icon = kit::iconButton(QStringLiteral("⋮"), QStringLiteral("学习模式"));
        layout->addWidget(icon);
        int iconClicks = 0;
        QObject::connect(icon, &QToolButton::clicked, [&] { ++iconClicks; });
        page.show();
        icon->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return icon->hasFocus(); }));
        QTest::keyClick(icon, Qt::Key_Return);
        EXPECT_EQ(iconClicks, screensReturn ? 0 : 1) << "Return";
        EXPECT_EQ(screenReturns, screensReturn ? 1 : 0) << "Return reached the screen";
        QTest::keyClick(icon, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(iconClicks, screensReturn ? 0 : 2) << "Enter";
        QTest::keyClick(icon, Qt::Key_Space);
        EXPECT_EQ(iconClicks, screensReturn ? 1 : 3) << "Space";
    }
}

// In a dialog, Return on a button presses that button, as Space does, whatever the dialog's default (a
// focused "取消" never saves); on a control that is no button (a field, a check box) it presses the
// dialog's default. Space on a check box ticks it and presses nothing.
TEST(KitDialogKeysTest, ReturnOnAButtonInADialogPressesThatButton) {
    AppTheme::apply(AppTheme::lightTheme());
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("field"));
    auto* box = new QCheckBox(QStringLiteral("自动播放例句"), dialog);
    box->setObjectName(QStringLiteral("box"));
    QToolButton* close =
        kit::iconButton(QStringLiteral("✕"), QStringLiteral("关闭"), QStringLiteral("close"));
    layout->addWidget(close);
    layout->addWidget(field);
    layout->addWidget(box);
    auto* row = kit::buttonRow();
    row->addWidget(
        kit::button(QStringLiteral("取消"), kit::Variant::secondary, QStringLiteral("cancel"), dialog));
    row->addWidget(
        kit::button(QStringLiteral("删除"), kit::Variant::danger, QStringLiteral("delete"), dialog));
    row->addWidget(
        kit::button(QStringLiteral("保存"), kit::Variant::primary, QStringLiteral("save"), dialog));
    layout->addLayout(row);
    QStringList pressed;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (!qobject_cast<QCheckBox*>(b))
            QObject::connect(b, &QAbstractButton::clicked, dialog,
                             [&pressed, b] { pressed << b->objectName(); });
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    struct Case {
        QString focus;
        Qt::Key key;
        QStringList pressed;
    };
    const QString save = QStringLiteral("save");
    const std::vector<Case> cases{
        {QStringLiteral("cancel"), Qt::Key_Return, {QStringLiteral("cancel")}},
        {QStringLiteral("cancel"), Qt::Key_Enter, {QStringLiteral("cancel")}},
        {QStringLiteral("cancel"), Qt::Key_Space, {QStringLiteral("cancel")}},
        {QStringLiteral("delete"), Qt::Key_Return, {QStringLiteral("delete")}},
        {QStringLiteral("save"), Qt::Key_Return, {save}},
        {QStringLiteral("close"), Qt::Key_Return, {QStringLiteral("close")}},
        {QStringLiteral("field"), Qt::Key_Return, {save}},
        {QStringLiteral("field"), Qt::Key_Enter, {save}},
        {QStringLiteral("box"), Qt::Key_Return, {save}},
        {QStringLiteral("box"), Qt::Key_Space, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.focus + QLatin1Char(' ') + QKeySequence(c.key).toString()).toStdString());
        auto* target = dialog->findChild<QWidget*>(c.focus);
        ASSERT_NE(target, nullptr);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return target->hasFocus(); }));
        pressed.clear();
        const bool ticked = box->isChecked();
        QTest::keyClick(target, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        test::pump(20);
        EXPECT_EQ(pressed, c.pressed);
        EXPECT_EQ(box->isChecked(),
                  c.focus == QStringLiteral("box") && c.key == Qt::Key_Space ? !ticked : ticked);
    }
    dialog->reject();
    test::pump(20);
}

// Tab and Shift+Tab leave a multi-line field as they leave any control, its text untouched, so that a
// dialog with one is completed by the keys alone; Return there stays a new line and presses nothing.
TEST(KitDialogKeysTest, TabAndShiftTabLeaveAMultiLineField) {
    AppTheme::apply(AppTheme::lightTheme());
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto* dialog = new QDialog(&window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* plain = new QPlainTextEdit(dialog);
    auto* rich = new QTextEdit(dialog);
    auto* row = kit::buttonRow();
    QPushButton* cancel = kit::button(QStringLiteral("取消"), kit::Variant::secondary, {}, dialog);
    QPushButton* submit = kit::button(QStringLiteral("提交"), kit::Variant::primary, {}, dialog);
    layout->addWidget(plain);
    layout->addWidget(rich);
    row->addWidget(cancel);
    row->addWidget(submit);
    layout->addLayout(row);
    int submits = 0;
    QObject::connect(submit, &QPushButton::clicked, dialog, [&submits] { ++submits; });
    QPointer<QDialog> guard(dialog);
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    plain->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return plain->hasFocus(); }));
    QTest::keyClicks(plain, QStringLiteral("ab"));
    QTest::keyClick(plain, Qt::Key_Return);
    EXPECT_EQ(plain->toPlainText(), QStringLiteral("ab\n")) << "Return is a new line";
    EXPECT_EQ(submits, 0);
    const std::vector<std::pair<Qt::KeyboardModifiers, QWidget*>> steps{
        {Qt::NoModifier, rich},     {Qt::NoModifier, cancel}, {Qt::ShiftModifier, rich},
        {Qt::ShiftModifier, plain}, {Qt::NoModifier, rich},   {Qt::NoModifier, cancel},
        {Qt::NoModifier, submit},
    };
    for (const auto& [modifiers, next] : steps) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from, Qt::Key_Tab, modifiers);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << (modifiers != Qt::NoModifier ? "Shift+Tab from " : "Tab from ")
            << from->metaObject()->className();
    }
    EXPECT_EQ(plain->toPlainText(), QStringLiteral("ab\n"));
    EXPECT_EQ(rich->toPlainText(), QString());
    QTest::keyClick(submit, Qt::Key_Return);
    EXPECT_EQ(submits, 1);
    if (guard)
        guard->reject();
    test::pump(20);
}

// The control that opened a dialog has the focus again when it closes, however it was pressed: by the
// keys, by the mouse (an icon button too, which Qt's tool buttons would not give the focus) or by a
// screen reader's Press (a button or a row a delegate draws). A compact or an icon button beside a
// field leaves the focus in the field, where the learner goes on typing.
TEST(KitDialogKeysTest, ADialogOpenedByAClickOrAReadersPressGivesTheFocusBackToItsOpener) {
    AppTheme::apply(AppTheme::lightTheme());
    QWidget window;
    window.resize(600, 500);
    auto* layout = new QVBoxLayout(&window);
    QPushButton* other =
        kit::button(QStringLiteral("其他"), kit::Variant::secondary, QStringLiteral("other"));
    QToolButton* icon =
        kit::iconButton(QStringLiteral("⚙"), QStringLiteral("学习设置"), QStringLiteral("icon"));
    QPushButton* push = kit::button(QStringLiteral("报错"), kit::Variant::secondary, QStringLiteral("push"));
    auto* list = new QListView;
    list->setObjectName(QStringLiteral("list"));
    auto* model = new QStandardItemModel(&window);
    for (const QString& text : {QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("cherry")})
        model->appendRow(new QStandardItem(text));
    list->setModel(model);
    auto* field = new QLineEdit;
    QToolButton* hint = kit::compactButton(QStringLiteral("提示"), QStringLiteral("提示"));
    QToolButton* search = kit::iconButton(QString(), QStringLiteral("在线查词"));
    for (QWidget* w : std::initializer_list<QWidget*>{other, icon, push, list, field, hint, search})
        layout->addWidget(w);
    bool asked = false;
    const auto ask = [&window, &asked] {
        asked = true;
        runDetached(kit::alert(&window, QStringLiteral("学习设置"), QStringLiteral("内容")),
                    QStringLiteral("问题"));
    };
    QObject::connect(icon, &QToolButton::clicked, &window, ask);
    QObject::connect(push, &QPushButton::clicked, &window, ask);
    kit::makeRowsAccessible(list, {[&ask](int) { ask(); }, {}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const auto answer = [&] {
        QDialog* dialog = nullptr;
        if (!test::waitUntil([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                        dialog = d;
                return dialog && dialog->isActiveWindow();
            }))
            return false;
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        return test::waitUntil([&] { return !dialog->isVisible(); }) &&
               test::waitUntil([&] { return QApplication::activeWindow() == &window; });
    };
    const auto reader = [](QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface ? iface->actionInterface() : nullptr;
    };
    struct Case {
        const char* what;
        std::function<void()> press;
        QWidget* opener;
    };
    const std::vector<Case> cases{
        {"an icon button clicked", [&] { QTest::mouseClick(icon, Qt::LeftButton); }, icon},
        {"a push button clicked", [&] { QTest::mouseClick(push, Qt::LeftButton); }, push},
        {"an icon button pressed by a reader",
         [&] { reader(icon)->doAction(QAccessibleActionInterface::pressAction()); }, icon},
        {"a push button pressed by a reader",
         [&] { reader(push)->doAction(QAccessibleActionInterface::pressAction()); }, push},
        {"a row pressed by a reader",
         [&] {
             QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
             ASSERT_NE(rows, nullptr);
             QAccessibleInterface* row = nullptr;
             for (int i = 0; i < rows->childCount() && !row; ++i)
                 if (QAccessibleInterface* child = rows->child(i);
                     child && child->text(QAccessible::Name) == QStringLiteral("banana"))
                     row = child;
             ASSERT_NE(row, nullptr);
             ASSERT_NE(row->actionInterface(), nullptr);
             row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         },
         list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return other->hasFocus(); }));
        asked = false;
        c.press();
        ASSERT_TRUE(test::waitUntil([&] { return asked; }));
        ASSERT_TRUE(answer());
        test::pump(20);
        EXPECT_EQ(QApplication::focusWidget(), c.opener);
    }
    EXPECT_EQ(list->currentIndex().row(), 1) << "the row pressed";

    for (QAbstractButton* beside : std::initializer_list<QAbstractButton*>{hint, search}) {
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
        QTest::mouseClick(beside, Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), field)
            << beside->accessibleName().toStdString() << " leaves the focus in the field";
    }
}

// A dialog's default is its primary button and no other: a cancel placed first, a destructive
// action, a cancel a screen made the default by hand or a primary button that shows only later. Return
// in its field presses the primary action or nothing.
TEST(KitDialogKeysTest, ReturnInADialogPressesItsPrimaryButtonOrNothing) {
    AppTheme::apply(AppTheme::lightTheme());
    struct Case {
        const char* what;
        std::function<void(QDialog*, QHBoxLayout*)> buttons;
        const char* pressed; // none: nothing
    };
    const std::vector<Case> cases{
        {"cancel first",
         [](QDialog* d, QHBoxLayout* row) {
             row->addWidget(
                 kit::button(QStringLiteral("取消"), kit::Variant::secondary, QStringLiteral("cancel"), d));
             row->addWidget(
                 kit::button(QStringLiteral("保存"), kit::Variant::primary, QStringLiteral("save"), d));
         },
         "save"},
        {"a destructive action only",
         [](QDialog* d, QHBoxLayout* row) {
             row->addWidget(
                 kit::button(QStringLiteral("删除"), kit::Variant::danger, QStringLiteral("delete"), d));
         },
         nullptr},
        {"cancel and a destructive action",
         [](QDialog* d, QHBoxLayout* row) {
             row->addWidget(
                 kit::button(QStringLiteral("取消"), kit::Variant::secondary, QStringLiteral("cancel"), d));
             row->addWidget(
                 kit::button(QStringLiteral("注销"), kit::Variant::danger, QStringLiteral("leave"), d));
         },
         nullptr},
        {"a cancel made the default by hand",
         [](QDialog* d, QHBoxLayout* row) {
             auto* cancel =
                 kit::button(QStringLiteral("取消"), kit::Variant::secondary, QStringLiteral("cancel"), d);
             cancel->setDefault(true);
             row->addWidget(cancel);
             row->addWidget(
                 kit::button(QStringLiteral("确定"), kit::Variant::primary, QStringLiteral("ok"), d));
         },
         "ok"},
        {"a primary button shown later",
         [](QDialog* d, QHBoxLayout* row) {
             auto* close =
                 kit::button(QStringLiteral("关闭"), kit::Variant::primary, QStringLiteral("close"), d);
             close->hide();
             QTimer::singleShot(0, close, [close] { close->show(); });
             row->addWidget(close);
         },
         "close"},
    };
    QWidget window;
    window.resize(600, 400);
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* dialog = new QDialog(&window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(dialog);
        auto* field = new QLineEdit(dialog);
        layout->addWidget(field);
        auto* row = kit::buttonRow();
        layout->addLayout(row);
        c.buttons(dialog, row);
        QStringList pressed;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            QObject::connect(b, &QPushButton::clicked, dialog, [&pressed, b] { pressed << b->objectName(); });
        QPointer<QDialog> guard(dialog);
        dialog->open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        test::pump(20);
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
        QTest::keyClick(field, Qt::Key_Return);
        test::pump(20);
        EXPECT_EQ(pressed, c.pressed ? QStringList{QString::fromLatin1(c.pressed)} : QStringList{});
        if (guard)
            guard->reject();
        test::pump(20);
    }
}

// When a dialog closes, the focus is back on the control that opened it, in its window. A screen that
// rebuilds that control meanwhile or afterwards (a redraw with what the dialog saved) has the focus on
// the rebuilt one, found by its element key; once the learner has moved on, a rebuild takes nothing.
TEST(KitDialogKeysTest, AClosedDialogGivesTheFocusBackToItsOpener) {
    AppTheme::apply(AppTheme::lightTheme());
    QWidget window;
    window.resize(600, 400);
    auto* layout = new QVBoxLayout(&window);
    auto* other = kit::button(QStringLiteral("其他"), kit::Variant::secondary, QStringLiteral("other"));
    layout->addWidget(other);
    QPointer<QPushButton> opener = kit::cardButton(QStringLiteral("个人信息"), QStringLiteral("opener"));
    layout->addWidget(opener);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto rebuild = [&] {
        delete opener;
        opener = kit::cardButton(QStringLiteral("个人信息"), QStringLiteral("opener"));
        layout->addWidget(opener);
        opener->show();
    };
    // Opens a question from the focused opener, runs `meanwhile` while it shows and answers it by key.
    const auto askAndAnswer = [&](std::function<void()> meanwhile) {
        bool answered = false;
        runDetached(
            [](QWidget* parent, bool* done) -> QCoro::Task<> {
                co_await kit::confirm(parent, QStringLiteral("问题"), QStringLiteral("确定吗？"));
                *done = true;
            }(&window, &answered),
            QStringLiteral("问题"));
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                    dialog = d;
            return dialog && dialog->isActiveWindow();
        }));
        meanwhile();
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return answered; }));
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &window; }));
        test::pump(20);
    };

    opener->setFocus(Qt::TabFocusReason);
    askAndAnswer([] {});
    EXPECT_EQ(QApplication::focusWidget(), opener.data());

    askAndAnswer(rebuild);
    EXPECT_EQ(QApplication::focusWidget(), opener.data()) << "rebuilt while the dialog showed";

    askAndAnswer([] {});
    rebuild();
    test::pump(20);
    EXPECT_EQ(QApplication::focusWidget(), opener.data()) << "rebuilt after the dialog closed";

    // Gone for good, without a rebuilt one: the focus stays in its page rather than nowhere.
    askAndAnswer([] {});
    ASSERT_EQ(QApplication::focusWidget(), opener.data());
    delete opener;
    test::pump(20);
    EXPECT_EQ(QApplication::focusWidget(), other) << "the first control of the page";
    opener = kit::cardButton(QStringLiteral("个人信息"), QStringLiteral("opener"));
    layout->addWidget(opener);
    opener->show();

    other->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return other->hasFocus(); }));
    rebuild();
    test::pump(20);
    EXPECT_EQ(QApplication::focusWidget(), other) << "the learner had moved on";
}

// A held press runs the long-press action once, with the place pressed; a short press or a drag does
// not, and the release that ends a hold is no click.
TEST(KitHeldPressTest, AHeldPressOrARightClickIsALongPress) {
    QWidget target;
    target.resize(300, 200);
    QList<QPoint> held;
    int clicks = 0;
    struct ReleaseCounter : QObject {
        int* clicks;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonRelease)
                ++*clicks;
            return false;
        }
    } counter;
    counter.clicks = &clicks;
    target.installEventFilter(&counter); // the hold's filter, installed later, sees events first
    kit::onHeldPress(&target, [&](QPoint at) { held << at; });
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));

    QTest::mousePress(&target, Qt::LeftButton, {}, QPoint(40, 50));
    test::pump(kit::heldPressMs + 100);
    QTest::mouseRelease(&target, Qt::LeftButton, {}, QPoint(40, 50));
    EXPECT_EQ(held, QList<QPoint>{QPoint(40, 50)});
    EXPECT_EQ(clicks, 0) << "the release that ends the hold is swallowed";

    QTest::mousePress(&target, Qt::LeftButton, {}, QPoint(40, 50));
    test::pump(100);
    QTest::mouseRelease(&target, Qt::LeftButton, {}, QPoint(40, 50));
    EXPECT_EQ(held.size(), 1) << "a short press is a click";
    EXPECT_EQ(clicks, 1);

    QTest::mousePress(&target, Qt::LeftButton, {}, QPoint(40, 50));
    QTest::mouseMove(&target, QPoint(140, 50));
    test::pump(kit::heldPressMs + 100);
    QTest::mouseRelease(&target, Qt::LeftButton, {}, QPoint(140, 50));
    EXPECT_EQ(held.size(), 1) << "a drag is no hold";

    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(70, 80), target.mapToGlobal(QPoint(70, 80)));
    QCoreApplication::sendEvent(&target, &menu);
    EXPECT_EQ(held.last(), QPoint(70, 80));
}

// A page in a window as wide as a maximised one: its title bar spans, its content keeps a centred
// column; at the default size and narrower the content has the room it had.
class ColumnTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = PageRegistry::instance().registerPage(Screens::msgPage, [this](const RouteArgs&) {
            auto* page = new QWidget;
            auto* layout = new QVBoxLayout(page);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(AppTheme::createGradientAppBar(QStringLiteral("意见建议"), nullptr, page));
            auto* scroll = new QScrollArea(page);
            scroll->setWidgetResizable(true);
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(16, 16, 16, 16);
            button = kit::button(QStringLiteral("发送"), kit::Variant::primary, {}, content);
            column->addWidget(button);
            scroll->setWidget(content);
            layout->addWidget(scroll, 1);
            list = new QListView(page);
            layout->addWidget(list);
            auto* row = new QHBoxLayout;
            rowButton = kit::button(QStringLiteral("取消"), kit::Variant::secondary, {}, page);
            row->addWidget(rowButton);
            layout->addLayout(row);
            return page;
        });
        window = std::make_unique<AppWindow>();
        window->router()->pushNamedAndRemoveAll(Routes::msg);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        PageRegistry::instance().registerPage(Screens::msgPage, previous);
    }
    void resizeTo(int w, int h) {
        window->resize(w, h);
        test::pump(30);
    }
    // Left and right room beside the widget, in the window.
    std::pair<int, int> sides(QWidget* w) const {
        const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        return {r.left(), window->width() - 1 - r.right()};
    }

    test::TestHome home;
    PageFactory previous;
    std::unique_ptr<AppWindow> window;
    QPushButton* button = nullptr;
    QPushButton* rowButton = nullptr;
    QListView* list = nullptr;
};

TEST_F(ColumnTest, ContentKeepsACentredColumnWhileTheTitleBarSpans) {
    resizeTo(1920, 1040);
    auto* bar = window->findChild<QWidget*>(QStringLiteral("gradient_app_bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->width(), 1920);
    for (QWidget* w : QList<QWidget*>{button, list->viewport(), rowButton}) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_LE(w->width(), kit::defaultColumnWidth);
        const auto [left, right] = sides(w);
        EXPECT_NEAR(left, right, 24) << "centred";
    }
    // A window narrower than the column: the content has the whole width again.
    resizeTo(600, 760);
    EXPECT_GE(button->width(), 600 - 2 * 16 - 24);
    EXPECT_GE(list->viewport()->width(), 600 - 2 * 2 - 24);
    resizeTo(1920, 1040);
    EXPECT_LE(button->width(), kit::defaultColumnWidth);
}

TEST_F(ColumnTest, ContentBuiltLaterJoinsTheColumn) {
    resizeTo(1920, 1040);
    auto* scroll = window->findChild<QScrollArea*>();
    auto* fresh = new QWidget;
    auto* layout = new QVBoxLayout(fresh);
    auto* later = kit::button(QStringLiteral("重新加载"), kit::Variant::primary, {}, fresh);
    layout->addWidget(later);
    delete scroll->takeWidget();
    scroll->setWidget(fresh);
    test::pump(30);
    EXPECT_LE(later->width(), kit::defaultColumnWidth);
    const auto [left, right] = sides(later);
    EXPECT_NEAR(left, right, 24);
}

} // namespace
