// A single-line field's text as a screen reader asks for it: by character, word, sentence and line at
// every offset, the caret's included. A reader moving word by word asks for the word at the caret after
// typing, at the end of the text; the answer must come, and be the text around that offset.
#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QValidator>
#include <gtest/gtest.h>

namespace {

struct Asked {
    QString text;
    int start = -1;
    int end = -1;
};

using Ask = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;

Asked ask(QAccessibleTextInterface* t, Ask how, int offset, QAccessible::TextBoundaryType type) {
    Asked a;
    a.text = (t->*how)(offset, type, &a.start, &a.end);
    return a;
}

TEST(FieldReaderTextTest, EveryOffsetAndBoundaryIsAnsweredWithTheTextAroundIt) {
    kit::installAccessibleActions();
    const QStringList texts{QStringLiteral("apple"),      QStringLiteral("hello world"),
                            QStringLiteral("eat "),       QStringLiteral(" two  spaces "),
                            QStringLiteral("你好 world"), QStringLiteral("It rains. We stay."),
                            QStringLiteral("a")};
    const QList<QAccessible::TextBoundaryType> types{
        QAccessible::CharBoundary, QAccessible::WordBoundary,      QAccessible::SentenceBoundary,
        QAccessible::LineBoundary, QAccessible::ParagraphBoundary, QAccessible::NoBoundary};
    const QList<Ask> asks{&QAccessibleTextInterface::textAtOffset,
                          &QAccessibleTextInterface::textBeforeOffset,
                          &QAccessibleTextInterface::textAfterOffset};
    for (const QString& text : texts) {
        QLineEdit* field = kit::field(QStringLiteral("查词输入框"), QStringLiteral("search"));
        field->setText(text);
        field->setCursorPosition(int(text.size()));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(iface, nullptr);
        QAccessibleTextInterface* t = iface->textInterface();
        ASSERT_NE(t, nullptr);
        for (int offset = -2; offset <= text.size(); ++offset) {
            if (offset == -1)
                continue;
            for (QAccessible::TextBoundaryType type : types) {
                for (Ask how : asks) {
                    const Asked a = ask(t, how, offset, type);
                    SCOPED_TRACE(QStringLiteral("\"%1\" at %2, boundary %3")
                                     .arg(text)
                                     .arg(offset)
                                     .arg(int(type))
                                     .toStdString());
                    if (a.start < 0) {
                        EXPECT_TRUE(a.text.isEmpty());
                        continue;
                    }
                    EXPECT_LE(a.start, a.end);
                    EXPECT_LE(a.end, text.size());
                    EXPECT_EQ(a.text, text.mid(a.start, a.end - a.start));
                }
            }
        }
        // The caret and the selection are the learner's: asking moves neither.
        EXPECT_EQ(field->cursorPosition(), text.size());
        EXPECT_FALSE(field->hasSelectedText());
        delete field;
    }
}

// A word runs from its start to the next word's, the space and marks between included, as a reader expects of
// every toolkit; the caret at the end of the text is in the last word.
TEST(FieldReaderTextTest, AWordRunsToTheNextWordsStart) {
    kit::installAccessibleActions();
    QLineEdit* field = kit::field(QStringLiteral("查词输入框"), QStringLiteral("search"));
    field->setText(QStringLiteral("hello world. Bye"));
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(field)->textInterface();
    struct Case {
        int offset;
        QAccessible::TextBoundaryType type;
        const char* text;
        int start;
        int end;
    };
    const Case cases[] = {
        {0, QAccessible::WordBoundary, "hello ", 0, 6},
        {2, QAccessible::WordBoundary, "hello ", 0, 6},
        {5, QAccessible::WordBoundary, "hello ", 0, 6},
        {6, QAccessible::WordBoundary, "world. ", 6, 13},
        {11, QAccessible::WordBoundary, "world. ", 6, 13},
        {16, QAccessible::WordBoundary, "Bye", 13, 16},
        {3, QAccessible::SentenceBoundary, "hello world. ", 0, 13},
        {16, QAccessible::SentenceBoundary, "Bye", 13, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const Asked a = ask(t, &QAccessibleTextInterface::textAtOffset, c.offset, c.type);
        EXPECT_EQ(a.text, QString::fromUtf8(c.text));
        EXPECT_EQ(a.start, c.start);
        EXPECT_EQ(a.end, c.end);
    }
    field->setCursorPosition(8);
    EXPECT_EQ(ask(t, &QAccessibleTextInterface::textAtOffset, -2, QAccessible::WordBoundary).text,
              QStringLiteral("world. "));
    delete field;
}

// What a reader is told of a field and may do with it, as before: its name, role and value; a password
// field's length but never its text; editing through the reader as typing would, refused where typing is.
TEST(FieldReaderTextTest, NameValuePasswordAndEditingStayAsTheyWere) {
    kit::installAccessibleActions();
    QLineEdit* field = kit::field(QStringLiteral("邮箱"), QStringLiteral("email"));
    field->setPlaceholderText(QStringLiteral("请输入邮箱"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("邮箱"));
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("请输入邮箱"));
    EXPECT_TRUE(iface->state().editable);
    EXPECT_FALSE(iface->state().passwordEdit);
    QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    editable->insertText(0, QStringLiteral("me@welko"));
    editable->insertText(8, QStringLiteral(".local"));
    EXPECT_EQ(field->text(), QStringLiteral("me@welko.local"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("me@welko.local"));
    editable->deleteText(2, 8);
    EXPECT_EQ(field->text(), QStringLiteral("me.local"));
    editable->replaceText(0, 2, QStringLiteral("you"));
    EXPECT_EQ(field->text(), QStringLiteral("you.local"));
    editable->replaceText(5, 99, QStringLiteral("x")); // past the end: nothing
    EXPECT_EQ(field->text(), QStringLiteral("you.local"));
    iface->textInterface()->setSelection(0, 0, 3);
    EXPECT_EQ(field->selectedText(), QStringLiteral("you"));
    int s = -1, e = -1;
    iface->textInterface()->selection(0, &s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 3);

    field->setReadOnly(true);
    editable->insertText(0, QStringLiteral("x"));
    EXPECT_EQ(field->text(), QStringLiteral("you.local"));
    EXPECT_TRUE(iface->state().readOnly);
    field->setReadOnly(false);

    field->setValidator(new QIntValidator(0, 99, field));
    field->clear();
    iface->setText(QAccessible::Value, QStringLiteral("abc"));
    EXPECT_TRUE(field->text().isEmpty());
    iface->setText(QAccessible::Value, QStringLiteral("42"));
    EXPECT_EQ(field->text(), QStringLiteral("42"));
    delete field;

    QLineEdit* password = kit::field(QStringLiteral("密码"), QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    password->setText(QStringLiteral("secret1"));
    QAccessibleInterface* p = QAccessible::queryAccessibleInterface(password);
    EXPECT_TRUE(p->state().passwordEdit);
    EXPECT_EQ(p->text(QAccessible::Value), QStringLiteral("*******"));
    EXPECT_TRUE(p->textInterface()->text(0, 7).isEmpty());
    int ps = 0, pe = 0;
    EXPECT_TRUE(p->textInterface()->textAtOffset(3, QAccessible::WordBoundary, &ps, &pe).isEmpty());
    EXPECT_EQ(ps, -1);
    delete password;
}

} // namespace
