#include "ui/kit/Kit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <utility>

namespace kit {
namespace {

// One run of plain text over the whole text: Orca reads a text's value run by run, and an empty run at
// the last character (Qt's answer for a field) made it drop that character ("demo@welko.loca").
QString oneRun(int length, int offset, int* startOffset, int* endOffset) {
    if (offset < 0 || offset > length) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = 0;
    *endOffset = length;
    return {};
}

QString withoutMnemonic(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                plain += QLatin1Char('&');
            ++i;
            if (i < text.size() && text[i] != QLatin1Char('&'))
                plain += text[i];
            continue;
        }
        plain += text[i];
    }
    return plain;
}

QMenu* menuOf(QAbstractButton* button) {
    if (auto* push = qobject_cast<QPushButton*>(button))
        return push->menu();
    if (auto* tool = qobject_cast<QToolButton*>(button))
        return tool->menu();
    return nullptr;
}

// A push button, tool button, check box or radio button as screen readers see it. Unlike Qt's own, its
// "Toggle" is a click: the toggled state and the code connected to the click change together, as they
// do for a learner with a mouse (Qt's own toggles the state alone, so a screen reader's user ticked a
// box that changed nothing). Its "Press" and "Toggle" click on the next turn of the event loop, and a
// button's menu pops up without a nested loop: the reader's call returns at once, and nothing the click
// starts (a menu, a screen closing) runs inside it (Qt's own tool button clicks inside the call, and a
// menu button runs its menu's event loop there).
class ClickingButtonAccessible : public QAccessibleWidget {
public:
    explicit ClickingButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QAccessible::Role role() const override {
        if (menuOf(button()))
            return QAccessible::ButtonMenu;
        if (button()->isCheckable())
            return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
        return QAccessible::Button;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        QAbstractButton* b = button();
        if (b->isCheckable())
            s.checkable = true;
        if (b->isChecked())
            s.checked = true;
        else if (auto* box = qobject_cast<QCheckBox*>(b); box && box->checkState() == Qt::PartiallyChecked)
            s.checkStateMixed = true;
        if (b->isDown())
            s.pressed = true;
        if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault())
            s.defaultButton = true;
        if (menuOf(b))
            s.hasPopup = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        QString str;
        if (t == QAccessible::Name) {
            str = widget()->accessibleName();
            if (str.isEmpty())
                str = withoutMnemonic(button()->text());
        }
        if (str.isEmpty())
            str = QAccessibleWidget::text(t);
        return str;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            if (role() == QAccessible::ButtonMenu)
                names << showMenuAction();
            else if (button()->isCheckable())
                names << toggleAction();
            else
                names << pressAction();
        }
        names << QAccessibleWidget::actionNames();
        return names;
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled())
            return;
        const bool menu = (action == pressAction() || action == showMenuAction()) && menuOf(button());
        if (!menu && action != pressAction() && action != toggleAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // The button is the timer's context: a button gone by then clicks nothing.
        QAbstractButton* b = button();
        QTimer::singleShot(0, b, [b, menu] {
            if (!b->isEnabled() || (menu && !menuOf(b)))
                return;
            // The focus goes to the pressed control, as a click gives it: what the press opens gives it
            // back there when it closes, and the reader is on it again.
            if (b->focusPolicy() != Qt::NoFocus && b->isVisible())
                b->setFocus(Qt::OtherFocusReason);
            if (menu)
                menuOf(b)->popup(b->mapToGlobal(QPoint(0, b->height())));
            else
                b->click();
        });
    }
};

// One tab of a tab bar as screen readers see it. It is focused only while its bar has the focus and it
// is the bar's current tab, and selected while it is current. Qt's own called the current tab focused
// whatever had the focus: a click on it from another control was then no change of focus to Orca.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(QTabBar* bar, int index)
        : m_bar(bar)
        , m_index(index) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s = parent()->state();
        const bool current = m_index == m_bar->currentIndex();
        // Not while a mouse button is held: Orca looks under the pointer at a press, and a focused object
        // it finds there it takes, silently, for where the learner already is. The program chooses the
        // clicked tab at the press, often before Orca looks, and the focus then told on the tab was no
        // change to Orca and went unsaid. Once the button is up the tab is focused again.
        s.focused = current && m_bar->hasFocus() && QGuiApplication::mouseButtons() == Qt::NoButton;
        s.selectable = true;
        s.selected = current;
        if (!m_bar->isTabEnabled(m_index))
            s.disabled = true;
        if (!m_bar->isTabVisible(m_index))
            s.invisible = true;
        return s;
    }

    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect r = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            const QString named = m_bar->accessibleTabName(m_index);
            return named.isEmpty() ? withoutMnemonic(m_bar->tabText(m_index)) : named;
        }
        case QAccessible::Description:
            return m_bar->tabToolTip(m_index);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_bar.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QStringList actionNames() const override {
        return isValid() && m_bar->isEnabled() && m_bar->isTabEnabled(m_index) ? QStringList{pressAction()}
                                                                               : QStringList{};
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // As the buttons' press: the tab changes on the next turn of the event loop, after the reader's call
    // has returned, and the bar takes the focus as a click gives it.
    void doAction(const QString& action) override {
        if (action != pressAction() || !isValid())
            return;
        QTabBar* bar = m_bar;
        const int index = m_index;
        QTimer::singleShot(0, bar, [bar, index] {
            if (index >= bar->count() || !bar->isEnabled() || !bar->isTabEnabled(index))
                return;
            // The tab first: the bar's focus is then told as the chosen tab, once.
            bar->setCurrentIndex(index);
            if (bar->focusPolicy() != Qt::NoFocus && bar->isVisible())
                bar->setFocus(Qt::OtherFocusReason);
        });
    }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

// A tab bar: its tabs, then the widgets it holds (the scroll arrows). Its name is its current tab's, as
// Qt's own.
class TabBarAccessible : public QAccessibleWidget {
public:
    explicit TabBarAccessible(QTabBar* bar)
        : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabBarAccessible() override {
        for (const QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar* bar() const { return static_cast<QTabBar*>(widget()); }

    int childCount() const override { return bar()->count() + QAccessibleWidget::childCount(); }

    QAccessibleInterface* child(int index) const override {
        if (index < 0)
            return nullptr;
        if (index >= bar()->count())
            return QAccessibleWidget::child(index - bar()->count());
        if (const QAccessible::Id id = m_tabs.value(index))
            return QAccessible::accessibleInterface(id);
        auto* tab = new TabAccessible(bar(), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        if (child->object()) {
            const int i = QAccessibleWidget::indexOfChild(child);
            return i < 0 ? -1 : bar()->count() + i;
        }
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key() < bar()->count() ? it.key() : -1;
        return -1;
    }

    // The scroll arrows lie over the tabs they scroll past: they answer first.
    QAccessibleInterface* childAt(int x, int y) const override {
        const int tabs = bar()->count();
        for (int i = tabs; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i);
                c && c->isValid() && !c->state().invisible && c->rect().contains(x, y))
                return c;
        for (int i = 0; i < tabs; ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        return bar()->hasFocus() && bar()->currentIndex() >= 0 ? child(bar()->currentIndex()) : nullptr;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty() && bar()->currentIndex() >= 0) {
            const int i = bar()->currentIndex();
            const QString named = bar()->accessibleTabName(i);
            return named.isEmpty() ? withoutMnemonic(bar()->tabText(i)) : named;
        }
        return QAccessibleWidget::text(t);
    }

private:
    mutable QHash<int, QAccessible::Id> m_tabs;
};

// A scroll area as screen readers see it: its view and the scroll bars it shows. Qt's own interface
// takes a child by its number from that list without a bound: a reader asks for children by the count
// it was given a moment before, and a scroll bar that hid since (its screen went under another) made
// the answer a read past the list's end, and the program fell over.
class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area)
        : QAccessibleWidget(area, QAccessible::Client) {}

    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }

    QWidgetList parts() const {
        QWidgetList parts;
        if (QWidget* viewport = area()->viewport())
            parts << viewport;
        for (QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget() && bar->parentWidget() != area())
                parts << bar->parentWidget();
        if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible())
            parts << corner;
        return parts;
    }

    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const QWidgetList p = parts();
        return index >= 0 && index < p.size() ? QAccessible::queryAccessibleInterface(p[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(parts().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QWidget* part : parts())
            if (part->isVisible() && QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(part);
        return nullptr;
    }
};

// A single-line field as screen readers see it: what Qt's own gives (its name, value, caret, selection,
// editing), with the text's words and sentences found without Qt's default lookup, which never returns
// for the caret at the end of the text: a reader moving word by word (Orca's Ctrl+Left after typing) asks
// for the word there, and the whole program hung at full CPU. A password field tells its length, never
// its text, as Qt's own does.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (edit()->isReadOnly())
            s.readOnly = true;
        else
            s.editable = true;
        if (edit()->echoMode() != QLineEdit::Normal)
            s.passwordEdit = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        QString str;
        if (t == QAccessible::Value) {
            if (edit()->echoMode() == QLineEdit::Normal)
                str = edit()->text();
            else if (edit()->echoMode() != QLineEdit::NoEcho)
                str = QString(edit()->text().size(), QLatin1Char('*'));
        }
        if (str.isEmpty())
            str = QAccessibleWidget::text(t);
        if (str.isEmpty() && t == QAccessible::Description)
            str = edit()->placeholderText();
        return str;
    }

    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        if (edit()->isReadOnly())
            return;
        edit()->selectAll();
        typeOver(text);
    }

    // Text
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        return oneRun(characterCount(), offset, startOffset, endOffset);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    QRect characterRect(int offset) const override {
        const QString shown = edit()->displayText();
        if (offset < 0 || offset >= shown.size())
            return {};
        // From the caret's own rectangle, which already counts the field's margins and scrolling.
        const QFontMetrics fm(edit()->font());
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int caretAt = edit()->cursorPosition();
        const int x =
            caret.x() + fm.horizontalAdvance(shown.left(offset)) - fm.horizontalAdvance(shown.left(caretAt));
        QRect r(x, caret.y(), fm.horizontalAdvance(shown.mid(offset, 1)), fm.height());
        r.moveTo(edit()->mapToGlobal(r.topLeft()));
        return r;
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !edit()->hasSelectedText())
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = *startOffset + int(edit()->selectedText().size());
    }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset || edit()->echoMode() != QLineEdit::Normal)
            return {};
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        if (!readable(&offset, startOffset, endOffset))
            return {};
        return QAccessibleTextInterface::textBeforeOffset(offset, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        if (!readable(&offset, startOffset, endOffset))
            return {};
        return QAccessibleTextInterface::textAfterOffset(offset, type, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        if (!readable(&offset, startOffset, endOffset))
            return {};
        const QString all = edit()->text();
        if (type != QAccessible::WordBoundary && type != QAccessible::SentenceBoundary)
            return QAccessibleTextInterface::textAtOffset(offset, type, startOffset, endOffset);
        if (all.isEmpty() || offset < 0 || offset > all.size())
            return {};
        // From the start of the word (or sentence) at or before the offset to the next one's start, the
        // space after it included, as other toolkits answer a reader: Orca compares the words at the
        // caret before and after a move by words, and with the bare word (and nothing at the end of the
        // text) it said a single letter or nothing. Never further than the text's end.
        QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                     : QTextBoundaryFinder::Sentence,
                                   all);
        int start = 0;
        int end = int(all.size());
        for (qsizetype at = 0; at >= 0 && at < all.size(); at = finder.toNextBoundary()) {
            if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
                continue;
            if (at <= offset) {
                start = int(at);
            } else {
                end = int(at);
                break;
            }
        }
        *startOffset = start;
        *endOffset = end;
        return all.mid(start, end - start);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            edit()->deselect();
    }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(edit()->text().size()); }
    void scrollToSubstring(int startIndex, int endIndex) override {
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }

    // Editable text: as typing would, so that the screen hears of it as of keys (a page that follows
    // what the learner types, the 默写 row, took the reader's text for none), the caret after what came
    // in; a read-only field keeps its text, and a validator or length limit refuses as for keys.
    void deleteText(int startOffset, int endOffset) override {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        if (edit()->isReadOnly() || startOffset < 0 || startOffset > endOffset ||
            endOffset > edit()->text().size())
            return;
        edit()->setSelection(startOffset, endOffset - startOffset);
        typeOver(text);
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }

    // What is selected replaced by `text` (or deleted), as a key would: the field signals textEdited.
    void typeOver(const QString& text) {
        if (text.isEmpty()) {
            if (edit()->hasSelectedText())
                edit()->del();
            return;
        }
        edit()->insert(text);
    }

    // A password field has no words to give; -2 asks at the caret.
    bool readable(int* offset, int* startOffset, int* endOffset) const {
        *startOffset = *endOffset = -1;
        if (edit()->echoMode() != QLineEdit::Normal)
            return false;
        if (*offset == -2)
            *offset = edit()->cursorPosition();
        return true;
    }
};

// A choice among fixed values (今日单词's numbers) as screen readers see it: its name (from its caption),
// and the value chosen as its text. Qt 6.4 tells a reader the chosen value only through the closed
// list's selection, which its bridge does not offer: Orca said "今日单词 combo box" and never the number.
// Orca reads a choice's value as the text it shows, so it is given as one, selected as a whole: a value
// the keys choose is told as that text inserted (readerEventFor()), which Orca speaks only where the
// inserted text is selected. Its "Press" opens the list on the next turn, as the buttons' do; the open
// list is a window of its own, read as Qt's own.
class ChoiceAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ChoiceAccessible(QComboBox* choice)
        : QAccessibleWidget(choice, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.hasPopup = true;
        s.expanded = choice()->view() && choice()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return shown();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << showMenuAction() << pressAction();
        return names;
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled() || (action != showMenuAction() && action != pressAction()))
            return;
        QComboBox* c = choice();
        QTimer::singleShot(0, c, [c] {
            if (!c->isEnabled() || !c->isVisible())
                return;
            if (c->focusPolicy() != Qt::NoFocus)
                c->setFocus(Qt::OtherFocusReason);
            c->showPopup();
        });
    }

    // Text: what the choice shows, read only, the caret at its start.
    void addSelection(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        return oneRun(characterCount(), offset, startOffset, endOffset);
    }
    int cursorPosition() const override { return 0; }
    QRect characterRect(int) const override { return {}; }
    int selectionCount() const override { return shown().isEmpty() ? 0 : 1; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = selectionIndex == 0 ? characterCount() : 0;
    }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset < 0 || startOffset > endOffset)
            return {};
        return shown().mid(startOffset, endOffset - startOffset);
    }
    // Whole: a value is one word (a number, a table's name), and Qt's default lookup is the one that
    // never returned in a field.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType, int* startOffset,
                         int* endOffset) const override {
        return whole(offset, startOffset, endOffset);
    }
    QString textBeforeOffset(int, QAccessible::TextBoundaryType, int* startOffset,
                             int* endOffset) const override {
        *startOffset = *endOffset = -1;
        return {};
    }
    QString textAfterOffset(int, QAccessible::TextBoundaryType, int* startOffset,
                            int* endOffset) const override {
        *startOffset = *endOffset = -1;
        return {};
    }
    void removeSelection(int) override {}
    void setCursorPosition(int) override {}
    void setSelection(int, int, int) override {}
    int characterCount() const override { return int(shown().size()); }
    void scrollToSubstring(int, int) override {}

private:
    QComboBox* choice() const { return static_cast<QComboBox*>(widget()); }
    QString shown() const { return choice()->currentText(); }
    QString whole(int offset, int* startOffset, int* endOffset) const {
        const QString all = shown();
        if (all.isEmpty() || offset < -2 || offset > all.size()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = int(all.size());
        return all;
    }
};

QAccessibleInterface* scrollAreas(const QString& className, QObject* object) {
    // By Qt's class names only, as for the buttons: a view with an interface of its own (a list, a
    // text field) keeps it.
    if (className != QStringLiteral("QScrollArea") && className != QStringLiteral("QAbstractScrollArea"))
        return nullptr;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(object))
        return new ScrollAreaAccessible(area);
    return nullptr;
}

// Choices that show one of their values; a choice one types into keeps Qt's own, with its field.
QAccessibleInterface* choices(const QString& className, QObject* object) {
    if (className != QStringLiteral("QComboBox"))
        return nullptr;
    auto* choice = qobject_cast<QComboBox*>(object);
    if (!choice || choice->isEditable())
        return nullptr;
    return new ChoiceAccessible(choice);
}

// Every line edit, the kit's fields and those inside spin boxes and combo boxes alike.
QAccessibleInterface* lineEdits(const QString& className, QObject* object) {
    if (className != QStringLiteral("QLineEdit"))
        return nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(object))
        return new LineEditAccessible(edit);
    return nullptr;
}

// Qt gives a plain QFrame the role "border", which AT-SPI hands on as "frame", a window's role: a
// screen reader took each of the kit's cards (and any framed group) for a window of its own, unnamed and
// never active, and presented no focus change inside it (Orca: "[frame | ] lacks state active"). A
// frame groups what it holds; a line drawn by a frame separates.
QAccessibleInterface* groupingFrames(const QString& className, QObject* object) {
    if (className != QStringLiteral("QFrame"))
        return nullptr;
    auto* frame = qobject_cast<QFrame*>(object);
    if (!frame || frame->isWindow())
        return nullptr;
    const QFrame::Shape shape = frame->frameShape();
    const bool line = shape == QFrame::HLine || shape == QFrame::VLine;
    return new QAccessibleWidget(frame, line ? QAccessible::Separator : QAccessible::Grouping);
}

// Qt gives a stacked widget (the router's pages, a page's own pages) the role "layered pane", which a
// screen reader names aloud, unnamed, on each focus that enters it from outside ("layered pane, 返回").
// A stack shows one of its pages and has nothing to say of its own: a filler, as the pages are, which
// a reader passes over.
QAccessibleInterface* stacks(const QString& className, QObject* object) {
    if (className != QStringLiteral("QStackedWidget"))
        return nullptr;
    if (auto* stack = qobject_cast<QStackedWidget*>(object))
        return new QAccessibleWidget(stack, QAccessible::Client);
    return nullptr;
}

// A widget that hands its focus to another (a tab widget to its bar) is not focused itself, for a
// reader: Qt called both the tab widget and its bar focused, and a reader asking for the focused
// object could find the unnamed holder.
class HandsFocusOn : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->focusProxy())
            s.focused = false;
        return s;
    }
};

QAccessibleInterface* tabWidgets(const QString& className, QObject* object) {
    if (className != QStringLiteral("QTabWidget"))
        return nullptr;
    if (auto* pages = qobject_cast<QTabWidget*>(object))
        return new HandsFocusOn(pages, QAccessible::Client);
    return nullptr;
}

constexpr const char* announcementProperty = "welkoAnnouncement";

// By the class name first, as the other factories: a reader may ask about an object still being built
// (the web view's items ask as they take the focus), which no cast may touch yet.
QAccessibleInterface* announcements(const QString& className, QObject* object) {
    if (className != QStringLiteral("QWidget"))
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(announcementProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Notification);
}

QAccessibleInterface* clickingButtons(const QString& className, QObject* object) {
    // By Qt's class names only: a button class of our own with an interface of its own keeps it.
    static const QStringList classes{QStringLiteral("QPushButton"), QStringLiteral("QToolButton"),
                                     QStringLiteral("QCheckBox"), QStringLiteral("QRadioButton")};
    if (!classes.contains(className))
        return nullptr;
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return new ClickingButtonAccessible(button);
    return nullptr;
}
QAccessibleInterface* tabBars(const QString& className, QObject* object) {
    if (className != QStringLiteral("QTabBar"))
        return nullptr;
    if (auto* bar = qobject_cast<QTabBar*>(object))
        return new TabBarAccessible(bar);
    return nullptr;
}

// What the fields tell a reader of themselves, before the reader hears it:
// - a caret that moved in a field without the focus (its text set by the program before the field is
//   focused: the 默写 row's, a dialog's e-mail filled in) is not told: Orca took it for the focus
//   moving there, silently, and then said nothing when the focus came;
// - a password field's typed or deleted characters are told as its echo characters: Qt told the
//   characters themselves, and Orca spoke a password aloud as it was typed.
QAccessible::UpdateHandler& downstreamHandler() {
    static QAccessible::UpdateHandler handler = nullptr;
    return handler;
}

QString masked(const QLineEdit* edit, const QString& text);

void passOn(QAccessibleEvent* event) {
    if (QAccessible::UpdateHandler next = downstreamHandler()) {
        next(event);
        return;
    }
    // Qt hands an event to the platform's reader only while no handler is installed.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&tellReader);
}

QString masked(const QLineEdit* edit, const QString& text) {
    const QChar echo(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit));
    return QString(text.size(), echo);
}

} // namespace

void tellReader(QAccessibleEvent* event) {
    std::unique_ptr<QAccessibleEvent> replacement;
    if (QAccessibleEvent* told = readerEventFor(event, replacement))
        passOn(told);
}

QAccessible::UpdateHandler handReaderEventsTo(QAccessible::UpdateHandler handler) {
    return std::exchange(downstreamHandler(), handler);
}

namespace {

// How many times a control's current tab or row has been told focused, to tell whether a click told
// one already.
constexpr const char* currentToldProperty = "kit_currentTold";
constexpr const char* toldThisTurnProperty = "kit_currentToldThisTurn";

// Sets `property` on `object` for the rest of this turn of the event loop.
void markForThisTurn(QObject* object, const char* property) {
    object->setProperty(property, true);
    QTimer::singleShot(0, object, [object, property] { object->setProperty(property, false); });
}

// The reader's index of the tab or row a tab bar or a list is on, or -1.
int currentChild(QObject* control) {
    if (auto* bar = qobject_cast<QTabBar*>(control))
        return bar->currentIndex();
    auto* view = qobject_cast<QAbstractItemView*>(control);
    if (!view || !view->currentIndex().isValid())
        return -1;
    // The list's own answer: the kit's lists of rows (makeRowsAccessible) have no table, Qt's have one.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    if (!list)
        return -1;
    if (QAccessibleInterface* row = list->focusChild(); row && row != list)
        return list->indexOfChild(row);
    QAccessibleTableInterface* table = list->tableInterface();
    QAccessibleInterface* cell =
        table ? table->cellAt(view->currentIndex().row(), view->currentIndex().column()) : nullptr;
    return cell ? list->indexOfChild(cell) : -1;
}

// A tab bar or a list that takes the focus is told as its current tab or row taking it: Qt tells the
// control alone, and Orca said the bar ("作答方式 page tab list") or the list ("List with 1 item") and
// never which tab or row the keys were on. A click gives the control the focus before the press reaches
// it, while what it leaves is still current; the current one is told once the press has been handled,
// unless the press chose another, which Qt tells itself (the reader heard the old tab, then the new).
QAccessibleEvent* toldAsCurrent(QWidget* control, QAccessibleEvent* event,
                                std::unique_ptr<QAccessibleEvent>& replacement) {
    const int told = control->property(currentToldProperty).toInt();
    if (event->child() >= 0) {
        control->setProperty(currentToldProperty, told + 1);
        markForThisTurn(control, toldThisTurnProperty);
        return event;
    }
    // A list entered by Tab with no current row chooses its first as the focus comes, and Qt tells that
    // row before the list itself.
    if (control->property(toldThisTurnProperty).toBool())
        return nullptr;
    const int current = currentChild(control);
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        QTimer::singleShot(0, control, [control, told] {
            if (!control->hasFocus() || control->property(currentToldProperty).toInt() != told)
                return;
            QAccessibleEvent focus(control, QAccessible::Focus);
            if (const int now = currentChild(control); now >= 0) {
                focus.setChild(now);
                control->setProperty(currentToldProperty, told + 1);
            }
            passOn(&focus);
        });
        return nullptr;
    }
    if (current < 0)
        return event;
    control->setProperty(currentToldProperty, told + 1);
    replacement = std::make_unique<QAccessibleEvent>(control, QAccessible::Focus);
    replacement->setChild(current);
    return replacement.get();
}

// A closed choice whose value the keys change (Up/Down, Home/End, a typed first letter) is told as its
// text taking the new value: Qt tells a change of its name, the same name, and of a selection its bridge
// does not offer, and Orca passed over both for a combo box, so the learner heard nothing of the value.
// Only while the choice has the focus: a value the program sets is no news to the learner. A value chosen
// in the open list comes as the list closes, after the focus came back to the choice in the same turn,
// which the reader says with the value (Orca said the value twice).
constexpr const char* choiceFocusedThisTurnProperty = "kit_choiceFocusedThisTurn";

QAccessibleEvent* toldAsText(QComboBox* choice, QAccessibleEvent* event,
                             std::unique_ptr<QAccessibleEvent>& replacement) {
    if (event->type() == QAccessible::Focus) {
        markForThisTurn(choice, choiceFocusedThisTurnProperty);
        return event;
    }
    if (!choice->hasFocus() || (choice->view() && choice->view()->isVisible()) ||
        choice->property(choiceFocusedThisTurnProperty).toBool())
        return event;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(choice);
    if (!iface || !iface->textInterface() || choice->currentText().isEmpty())
        return event;
    replacement = std::make_unique<QAccessibleTextInsertEvent>(choice, 0, choice->currentText());
    return replacement.get();
}

// The list of a closed choice: a first letter typed on the choice moves the hidden list's current row, and
// Qt told that row focused. Orca took the focus into the hidden list and said the row, and then heard
// nothing of the choice's next values, which were not where it took the focus to be.
bool closedChoiceList(const QAbstractItemView* view) {
    if (view->isVisible())
        return false;
    for (const QWidget* w = view->parentWidget(); w; w = w->parentWidget())
        if (const auto* choice = qobject_cast<const QComboBox*>(w))
            return choice->view() == view;
    return false;
}

} // namespace

QAccessibleEvent* readerEventFor(QAccessibleEvent* event, std::unique_ptr<QAccessibleEvent>& replacement) {
    // Qt tells a control that loses the focus by clearFocus() as if it took it, and a page covered or
    // closed drops the focus of its control so: no focus to tell. A reader heard the clicked or chosen
    // row a second time before the new page's first control, and was sent to controls on their way out.
    if (auto* widget = qobject_cast<QWidget*>(event->object());
        widget && event->type() == QAccessible::Focus && !widget->hasFocus())
        return nullptr;
    if (auto* view = qobject_cast<QAbstractItemView*>(event->object());
        view && event->type() == QAccessible::Focus && closedChoiceList(view))
        return nullptr;
    if (event->type() == QAccessible::Focus &&
        (qobject_cast<QTabBar*>(event->object()) || qobject_cast<QAbstractItemView*>(event->object())))
        return toldAsCurrent(static_cast<QWidget*>(event->object()), event, replacement);
    if (auto* choice = qobject_cast<QComboBox*>(event->object());
        choice && !choice->isEditable() &&
        (event->type() == QAccessible::ValueChanged || event->type() == QAccessible::Focus))
        return toldAsText(choice, event, replacement);
    auto* edit = qobject_cast<QLineEdit*>(event->object());
    if (!edit)
        return event;
    const bool secret = edit->echoMode() != QLineEdit::Normal;
    switch (event->type()) {
    case QAccessible::TextCaretMoved:
        return edit->hasFocus() ? event : nullptr;
    case QAccessible::TextInserted:
        if (secret) {
            auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            replacement = std::make_unique<QAccessibleTextInsertEvent>(edit, e->changePosition(),
                                                                       masked(edit, e->textInserted()));
            return replacement.get();
        }
        return event;
    case QAccessible::TextRemoved:
        if (secret) {
            auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            replacement = std::make_unique<QAccessibleTextRemoveEvent>(edit, e->changePosition(),
                                                                       masked(edit, e->textRemoved()));
            return replacement.get();
        }
        return event;
    case QAccessible::TextUpdated:
        if (secret) {
            auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            replacement = std::make_unique<QAccessibleTextUpdateEvent>(
                edit, e->changePosition(), masked(edit, e->textRemoved()), masked(edit, e->textInserted()));
            return replacement.get();
        }
        return event;
    default:
        return event;
    }
}

void installAccessibleActions() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&announcements);
    QAccessible::installFactory(&clickingButtons);
    QAccessible::installFactory(&scrollAreas);
    QAccessible::installFactory(&groupingFrames);
    QAccessible::installFactory(&stacks);
    QAccessible::installFactory(&lineEdits);
    QAccessible::installFactory(&choices);
    QAccessible::installFactory(&tabBars);
    QAccessible::installFactory(&tabWidgets);
    downstreamHandler() = QAccessible::installUpdateHandler(&tellReader);
}

QWidget* announcer(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("kit_announcer"));
    w->setProperty(announcementProperty, true);
    w->setGeometry(0, 0, 1, 1);
    w->hide();
    return w;
}

namespace {

// Holds what an announcer was to tell while its page was hidden, and tells it once the page shows: a
// notification shown under a hidden page is not shown at all, so the news was lost (the check-in's
// outcome, told as its page was being made, was never heard).
class HeldNews : public QObject {
public:
    explicit HeldNews(QWidget* announcer)
        : QObject(announcer)
        , m_announcer(announcer) {
        setObjectName(QStringLiteral("kit_held_news"));
        announcer->parentWidget()->installEventFilter(this);
    }
    void hold(const QString& text) { m_text = text; }
    void drop() { m_text.clear(); }
    static void tellNow(QWidget* announcer, const QString& text) {
        announcer->setAccessibleName(text);
        announcer->show();
        announcer->hide();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // After the page's own show has ended, when a reader sees it; told once, then forgotten, so
        // that a page shown again does not repeat it.
        if (event->type() == QEvent::Show && watched == m_announcer->parentWidget() && !m_text.isEmpty())
            QTimer::singleShot(0, this, [this] {
                if (!m_text.isEmpty() && m_announcer->parentWidget()->isVisible())
                    tellNow(m_announcer, std::exchange(m_text, QString()));
            });
        return false;
    }

private:
    QWidget* m_announcer;
    QString m_text;
};

} // namespace

void announce(QWidget* announcer, const QString& text) {
    // By its name: HeldNews has no meta-object of its own, so a search by its type would take any child.
    auto* held = static_cast<HeldNews*>(
        announcer->findChild<QObject*>(QStringLiteral("kit_held_news"), Qt::FindDirectChildrenOnly));
    QWidget* page = announcer->parentWidget();
    if (page && !page->isVisible()) {
        if (!held)
            held = new HeldNews(announcer);
        held->hold(text); // the latest news stands for what was held before it
        return;
    }
    if (held)
        held->drop();
    HeldNews::tellNow(announcer, text);
}

} // namespace kit
