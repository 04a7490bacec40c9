// Where a screen reader places the controls: every control that takes the focus lies, for the reader,
// inside its one named window, with nothing between that the reader takes for a window of its own (an
// unnamed "frame", under which Orca presents no focus change at all).
#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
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

} // namespace
