#include "ui/kit/Kit.h"
#include "BlockOn.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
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
                                                       QStringLiteral("删除"), QStringLiteral("取消"), true),
                                          5000);
        EXPECT_EQ(answer, c.expected) << c.key.toStdString();
        QApplication::processEvents();
    }
}

TEST(KitTest, PromptHandsBackTheTypedTextOrNothing) {
    QWidget parent;
    pressLater(parent, QStringLiteral("kit_dialog_confirm_btn"), QStringLiteral("12345"));
    auto typed =
        test::blockOn(kit::prompt(&parent, QStringLiteral("进房间"), QStringLiteral("房间号")), 5000);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, QStringLiteral("12345"));

    pressLater(parent, QStringLiteral("kit_dialog_cancel_btn"), QStringLiteral("999"));
    typed = test::blockOn(kit::prompt(&parent, QStringLiteral("进房间"), QStringLiteral("房间号")), 5000);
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
        test::blockOn(kit::confirm(parent, QStringLiteral("退出"), QStringLiteral("确定退出？")), 5000);
    EXPECT_FALSE(answer);
}

} // namespace
