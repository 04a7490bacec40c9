// A single-line field's text as a screen reader asks for it: by character, word, sentence and line at
// every offset, the caret's included. A reader moving word by word asks for the word at the caret after
// typing, at the end of the text; the answer must come, and be the text around that offset.
#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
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
    // Edited through the reader as by keys: the screen hears of it (textEdited), the caret after it.
    int edits = 0;
    QObject::connect(field, &QLineEdit::textEdited, field, [&edits] { ++edits; });
    editable->insertText(0, QStringLiteral("me@welko"));
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(field->cursorPosition(), 8);
    editable->insertText(8, QStringLiteral(".local"));
    EXPECT_EQ(field->text(), QStringLiteral("me@welko.local"));
    // Read as one run of plain text, the last character included.
    int runStart = -1, runEnd = -1;
    iface->textInterface()->attributes(13, &runStart, &runEnd);
    EXPECT_EQ(runStart, 0);
    EXPECT_EQ(runEnd, 14);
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
    const int editsBefore = edits;
    iface->setText(QAccessible::Value, QString());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_GT(edits, editsBefore);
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

// What the reader is told as fields change: a password field's characters never (its echo characters
// instead, as many), a caret that moves in a field without the focus not at all (Orca took it for the
// focus, silently, and then said nothing when the focus came), and everything else as it was.
TEST(FieldReaderTextTest, APasswordIsToldAsEchoCharactersAndACaretOnlyWithTheFocus) {
    kit::installAccessibleActions();
    QWidget window;
    QLineEdit* password = kit::field(QStringLiteral("密码"), QStringLiteral("password"), &window);
    password->setEchoMode(QLineEdit::Password);
    QLineEdit* email = kit::field(QStringLiteral("邮箱"), QStringLiteral("email"), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(password);
    layout->addWidget(email);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    email->setFocus();
    ASSERT_TRUE(email->hasFocus());

    std::unique_ptr<QAccessibleEvent> replacement;
    const QString secret = QStringLiteral("Secret9x");
    {
        QAccessibleTextInsertEvent typed(password, 0, secret);
        QAccessibleEvent* told = kit::readerEventFor(&typed, replacement);
        ASSERT_TRUE(told);
        const QString heard = static_cast<QAccessibleTextInsertEvent*>(told)->textInserted();
        EXPECT_EQ(heard.size(), secret.size());
        for (QChar c : secret)
            EXPECT_FALSE(heard.contains(c)) << "a character of the password told";
        EXPECT_EQ(static_cast<QAccessibleTextInsertEvent*>(told)->changePosition(), 0);
    }
    {
        QAccessibleTextRemoveEvent deleted(password, 7, QStringLiteral("x"));
        QAccessibleEvent* told = kit::readerEventFor(&deleted, replacement);
        ASSERT_TRUE(told);
        EXPECT_NE(static_cast<QAccessibleTextRemoveEvent*>(told)->textRemoved(), QStringLiteral("x"));
        EXPECT_EQ(static_cast<QAccessibleTextRemoveEvent*>(told)->textRemoved().size(), 1);
    }
    {
        QAccessibleTextUpdateEvent replaced(password, 0, secret, QStringLiteral("new1"));
        QAccessibleEvent* told = kit::readerEventFor(&replaced, replacement);
        ASSERT_TRUE(told);
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(told);
        EXPECT_FALSE(e->textRemoved().contains(QLatin1Char('S')));
        EXPECT_FALSE(e->textInserted().contains(QLatin1Char('n')));
        EXPECT_EQ(e->textInserted().size(), 4);
    }
    // An e-mail field's text is told as it is.
    QAccessibleTextInsertEvent typedMail(email, 0, QStringLiteral("demo"));
    EXPECT_EQ(kit::readerEventFor(&typedMail, replacement), &typedMail);
    // A caret: told in the focused field, not in the other.
    QAccessibleTextCursorEvent inFocused(email, 2);
    EXPECT_EQ(kit::readerEventFor(&inFocused, replacement), &inFocused);
    QAccessibleTextCursorEvent inOther(password, 0);
    EXPECT_EQ(kit::readerEventFor(&inOther, replacement), nullptr);
    // Nothing else is touched: the focus itself (as the field takes it), events of other controls.
    password->setFocus();
    QAccessibleEvent focus(password, QAccessible::Focus);
    EXPECT_EQ(kit::readerEventFor(&focus, replacement), &focus);
    QAccessibleEvent named(&window, QAccessible::NameChanged);
    EXPECT_EQ(kit::readerEventFor(&named, replacement), &named);
}

} // namespace
