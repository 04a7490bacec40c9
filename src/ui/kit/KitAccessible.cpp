#include "ui/kit/Kit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

namespace kit {
namespace {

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

// A push button, check box or radio button as screen readers see it. Unlike Qt's own, its "Toggle"
// is a click: the toggled state and the code connected to the click change together, as they do for a
// learner with a mouse (Qt's own toggles the state alone, so a screen reader's user ticked a box
// that changed nothing).
class ClickingButtonAccessible : public QAccessibleWidget {
public:
    explicit ClickingButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QAccessible::Role role() const override {
        if (auto* push = qobject_cast<QPushButton*>(button()); push && push->menu())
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
        if (auto* push = qobject_cast<QPushButton*>(b)) {
            if (push->isDefault())
                s.defaultButton = true;
            if (push->menu())
                s.hasPopup = true;
        }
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
        auto* push = qobject_cast<QPushButton*>(button());
        if ((action == pressAction() || action == showMenuAction()) && push && push->menu()) {
            push->showMenu();
        } else if (action == pressAction() || action == toggleAction()) {
            button()->click();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
};

QAccessibleInterface* clickingButtons(const QString& className, QObject* object) {
    // By Qt's class names only: a button class of our own with an interface of its own keeps it.
    static const QStringList classes{QStringLiteral("QPushButton"), QStringLiteral("QCheckBox"),
                                     QStringLiteral("QRadioButton")};
    if (!classes.contains(className))
        return nullptr;
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return new ClickingButtonAccessible(button);
    return nullptr;
}
} // namespace

void installAccessibleActions() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&clickingButtons);
}

} // namespace kit
