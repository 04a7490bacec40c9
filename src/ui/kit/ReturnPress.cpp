#include "ui/kit/Kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace kit {
namespace {

// Return and Enter press the focused push button (and the kit's compact buttons), as Space does. Qt's
// push buttons take Return only inside a dialog (as its default), so outside dialogs a learner who
// reached "开始学习" with Tab pressed Return in vain. Tool buttons are left to their screens: a screen
// may give Return a meaning of its own from anywhere on it (the word player's Return closes its panel).
class ReturnPress : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const bool pushButton = qobject_cast<QPushButton*>(button) != nullptr;
        const bool compact = qobject_cast<QToolButton*>(button) &&
                             button->property("variant").toString() == QLatin1String("compact");
        if (!button || (!pushButton && !compact) || !button->hasFocus() || !button->isEnabled() ||
            !button->isVisible())
            return false;
        // A dialog keeps Qt's own rules: Return there presses its default button.
        if (pushButton && qobject_cast<QDialog*>(button->window()))
            return false;
        // A held key presses once.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

void installReturnPress() {
    static ReturnPress* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ReturnPress(qApp);
    qApp->installEventFilter(filter);
}

} // namespace kit
