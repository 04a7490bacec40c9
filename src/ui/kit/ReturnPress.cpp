#include "ui/kit/Kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>

namespace kit {
namespace {

const char* const returnIsScreensProperty = "welkoReturnIsScreens";

// What Return and Enter press, everywhere in the window and in its dialogs: the button the keyboard has
// reached, as Space does, and as a screen reader's "push button" promises. Qt's push buttons take
// Return only as a dialog's default and its tool buttons never: outside dialogs a learner who reached
// "开始学习" or "学习设置" with Tab pressed Return in vain, and inside one Return on a focused "取消"
// pressed the dialog's default, "保存". Where no button has the focus (a field, a check box), a dialog
// presses its default button, its primary action (the chrome sees to that). A screen that gives Return
// a meaning of its own from anywhere on it (the word player's Return closes its settings panel) marks
// itself with kit::returnIsScreens: its icon buttons leave Return to it. A check box or a radio button
// is ticked by Space; Return there is the dialog's.
bool returnIsTheScreens(const QWidget* button) {
    for (const QWidget* w = button->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (w->property(returnIsScreensProperty).toBool())
            return true;
    return false;
}

bool pressedByReturn(QAbstractButton* button) {
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return false;
    // Buttons that draw themselves (the home screen's tabs, the word lists' cards) are push buttons to a
    // screen reader as much as Qt's own are.
    if (!qobject_cast<QToolButton*>(button))
        return true;
    return button->property("variant").toString() == QLatin1String("compact") ||
           qobject_cast<QDialog*>(button->window()) != nullptr || !returnIsTheScreens(button);
}

// A multi-line field keeps Return for its new lines, and Tab and Shift+Tab leave it as they leave any
// other control: in a field that took them as text (a tab character inserted, Shift+Tab swallowed), a
// learner without a mouse could never reach the dialog's buttons, and only Esc, which throws the text
// away, led out.
// (A text to read, such as an agreement page, keeps Qt's own Tab, which walks its links first.)
void leaveByTab(QObject* watched) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(watched); plain && !plain->isReadOnly())
        plain->setTabChangesFocus(true);
    else if (auto* rich = qobject_cast<QTextEdit*>(watched); rich && !rich->isReadOnly())
        rich->setTabChangesFocus(true);
}

class ReturnPress : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            leaveByTab(watched);
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !pressedByReturn(button) || !button->hasFocus() || !button->isEnabled() ||
            !button->isVisible())
            return false;
        // A held key presses once.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

void returnIsScreens(QWidget* screen) {
    if (screen)
        screen->setProperty(returnIsScreensProperty, true);
}

void installReturnPress() {
    static ReturnPress* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ReturnPress(qApp);
    qApp->installEventFilter(filter);
    // Fields that were polished before the filter came.
    for (QWidget* w : QApplication::allWidgets())
        leaveByTab(w);
}

} // namespace kit
