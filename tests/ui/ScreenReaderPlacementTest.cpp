// Where and how a screen reader meets the controls: every control that takes the focus lies, for the
// reader, inside its one named window, with nothing between that the reader takes for a window of its
// own (an unnamed "frame", under which Orca presents no focus change at all) or names aloud on the way
// (an unnamed "layered pane"); and a field is told as focused before anything else about it.
#include "BlockOn.h"
#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Roles AT-SPI hands on as a window's ("frame", "window", "dialog").
bool readAsAWindow(QAccessible::Role role) {
    return role == QAccessible::Window || role == QAccessible::Border || role == QAccessible::Dialog;
}

// The ancestors between the control and its window that a reader takes for windows.
QStringList windowsBetween(QWidget* control) {
    QStringList found;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    for (QAccessibleInterface* p = iface ? iface->parent() : nullptr; p; p = p->parent()) {
        if (p->object() == control->window())
            return found;
        if (readAsAWindow(p->role()))
            found << QString::fromLatin1(p->object()->metaObject()->className()) + QLatin1Char('#') +
                         p->object()->objectName();
    }
    found << QStringLiteral("(its window never reached)");
    return found;
}

TEST(ScreenReaderPlacementTest, ControlsInCardsAndFramesLieInTheirWindowForAReader) {
    kit::installAccessibleActions();
    QWidget window;
    window.setAccessibleName(QStringLiteral("Welko单词"));
    auto* layout = new QVBoxLayout(&window);
    // A card as the "me" tab builds them, a framed group, a card button, and a control beside them.
    QFrame* card = kit::card(&window);
    card->setObjectName(QStringLiteral("settings_card"));
    auto* start = kit::button(QStringLiteral("开始学习"), kit::Variant::primary, QStringLiteral("start"));
    card->layout()->addWidget(start);
    layout->addWidget(card);
    auto* framed = new QFrame(&window);
    framed->setObjectName(QStringLiteral("framed"));
    auto* framedLayout = new QVBoxLayout(framed);
    auto* inFrame =
        kit::button(QStringLiteral("个人信息"), kit::Variant::secondary, QStringLiteral("profile"));
    framedLayout->addWidget(inFrame);
    layout->addWidget(framed);
    auto* line = new QFrame(&window);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto* beside =
        kit::button(QStringLiteral("刷新"), kit::Variant::text, QStringLiteral("refresh"), &window);
    layout->addWidget(beside);
    window.show();
    for (QWidget* control :
         {static_cast<QWidget*>(start), static_cast<QWidget*>(inFrame), static_cast<QWidget*>(beside)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(windowsBetween(control), QStringList());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(line)->role(), QAccessible::Separator);
    // The window itself and a dialog are still windows to the reader.
    QDialog dialog(&window);
    dialog.setWindowTitle(QStringLiteral("修改个人信息"));
    auto* save = kit::button(QStringLiteral("保存"), kit::Variant::primary, {}, &dialog);
    EXPECT_EQ(windowsBetween(save), QStringList());
    EXPECT_TRUE(readAsAWindow(QAccessible::queryAccessibleInterface(&dialog)->role()));
}

// Containers between a control and its window that a reader passes over when they have no name: a
// filler or a panel. Any other role (a "layered pane") is said aloud, unnamed, as the focus enters it.
QStringList spokenBetween(QWidget* control) {
    QStringList found;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    for (QAccessibleInterface* p = iface ? iface->parent() : nullptr; p && p->object() != control->window();
         p = p->parent()) {
        const QAccessible::Role role = p->role();
        // A plain widget's role, Client, is a "filler" over AT-SPI; Grouping and Pane are "panels".
        const bool passedOver =
            role == QAccessible::Client || role == QAccessible::Grouping || role == QAccessible::Pane;
        if (!passedOver && p->text(QAccessible::Name).isEmpty())
            found << QString::fromLatin1(p->object()->metaObject()->className()) + QLatin1Char('#') +
                         p->object()->objectName() + QStringLiteral(" role ") + QString::number(role);
    }
    return found;
}

// Pages in a stack in a stack, as the router holds a page that holds pages of its own (the sign-in's
// chooser and form): nothing between a page's control and the window is named aloud, and the reader
// still finds every page as a child of its stack.
TEST(ScreenReaderPlacementTest, StacksOfPagesAreNotNamedAloud) {
    kit::installAccessibleActions();
    QWidget window;
    window.setAccessibleName(QStringLiteral("Welko单词"));
    auto* layout = new QVBoxLayout(&window);
    auto* router = new QStackedWidget(&window);
    router->setObjectName(QStringLiteral("router"));
    layout->addWidget(router);
    auto* login = new QWidget;
    auto* loginLayout = new QVBoxLayout(login);
    auto* inner = new QStackedWidget(login);
    inner->setObjectName(QStringLiteral("login_stack"));
    loginLayout->addWidget(inner);
    auto* chooser = new QWidget;
    auto* chooserLayout = new QVBoxLayout(chooser);
    auto* byEmail =
        kit::button(QStringLiteral("邮箱登录"), kit::Variant::primary, QStringLiteral("by_email"));
    chooserLayout->addWidget(byEmail);
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    auto* back = kit::button(QStringLiteral("返回"), kit::Variant::text, QStringLiteral("back"));
    formLayout->addWidget(back);
    inner->addWidget(chooser);
    inner->addWidget(form);
    router->addWidget(login);
    auto* word = new QWidget;
    auto* wordLayout = new QVBoxLayout(word);
    auto* wordBack = kit::button(QStringLiteral("返回"), kit::Variant::text, QStringLiteral("word_back"));
    wordLayout->addWidget(wordBack);
    router->addWidget(word);
    window.show();
    for (auto [stack, page, control] : {std::tuple{inner, chooser, byEmail}, std::tuple{inner, form, back},
                                        std::tuple{router, word, wordBack}}) {
        stack->setCurrentWidget(page);
        if (stack == inner)
            router->setCurrentWidget(login);
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(spokenBetween(control), QStringList());
        EXPECT_EQ(windowsBetween(control), QStringList());
        QAccessibleInterface* stackIface = QAccessible::queryAccessibleInterface(stack);
        const int at = stackIface->indexOfChild(QAccessible::queryAccessibleInterface(page));
        ASSERT_GE(at, 0) << "the page is a child of its stack for the reader";
        EXPECT_EQ(stackIface->child(at)->object(), page);
        EXPECT_EQ(stackIface->childCount(), stack->count());
    }
}

// Orca follows a caret event of a field that has the focus and then takes the focus event for a field it
// is already on, saying nothing: Tab into a field tells its focus before any caret of it, whether the
// field is empty, filled, or emptied again, each the first time it takes the focus. Typing still moves
// the caret for the reader, and Return in the field still does the form's action. Qt tells the reader of
// a caret as it signals cursorPositionChanged (without a selection), and of the focus once the focus
// change is done (QApplication::focusChanged): the test platform has no reader, so those stand for it.
TEST(ScreenReaderPlacementTest, AFieldIsToldFocusedBeforeItsCaret) {
    kit::installAccessibleActions();
    struct Case {
        const char* name;
        QString text;
        bool emptiedAgain;
    };
    for (const Case& c : {Case{"empty", {}, false}, Case{"filled", QStringLiteral("demo@welko.local"), false},
                          Case{"emptied again", QStringLiteral("abc"), true}}) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setAccessibleName(QStringLiteral("Welko单词"));
        auto* layout = new QVBoxLayout(&window);
        auto* before = kit::button(QStringLiteral("返回"), kit::Variant::text, {}, &window);
        QLineEdit* field = kit::field(QStringLiteral("邮箱"), QStringLiteral("email"), &window);
        // Set only when there is a text: setText, even of nothing, tells where the caret is.
        if (!c.text.isEmpty())
            field->setText(c.text);
        if (c.emptiedAgain)
            field->clear();
        layout->addWidget(before);
        layout->addWidget(field);
        QStringList told;
        QObject::connect(field, &QLineEdit::cursorPositionChanged, &window, [&told, field] {
            if (!field->hasSelectedText())
                told << QStringLiteral("caret");
        });
        QObject::connect(qApp, &QApplication::focusChanged, &window, [&told, field](QWidget*, QWidget* now) {
            if (now == field)
                told << QStringLiteral("focus");
        });
        int returns = 0;
        QObject::connect(field, &QLineEdit::returnPressed, &window, [&returns] { ++returns; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return before->hasFocus(); }));
        told.clear();
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(field->hasFocus());
        EXPECT_EQ(told.value(0), QStringLiteral("focus")) << told.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(field->accessibleName(), QStringLiteral("邮箱"));
        EXPECT_EQ(field->objectName(), QStringLiteral("email"));
        // Typing: the reader follows the caret as the text grows.
        told.clear();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, QStringLiteral("ab"));
        EXPECT_GE(told.count(QStringLiteral("caret")), 2) << told.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(field->text(), (c.emptiedAgain ? QString() : c.text) + QStringLiteral("ab"));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(returns, 1) << "Return in the field does the form's action";
    }
}

} // namespace
