#include "ui/kit/FocusSeek.h"
#include "ui/kit/Kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <cstring>
#include <functional>

namespace kit {
namespace {

// Hidden by the screen, not only not shown yet (a part built apart is not shown until it is put in).
bool hiddenOnPurpose(const QWidget* w) {
    return w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

// What the learner sees and hears of one widget, apart from its children.
bool sameWidgetLook(const QWidget* a, const QWidget* b) {
    if (std::strcmp(a->metaObject()->className(), b->metaObject()->className()) != 0 ||
        a->objectName() != b->objectName() || a->accessibleName() != b->accessibleName() ||
        a->accessibleDescription() != b->accessibleDescription() || a->toolTip() != b->toolTip() ||
        a->isEnabled() != b->isEnabled() || hiddenOnPurpose(a) != hiddenOnPurpose(b) ||
        a->minimumSize() != b->minimumSize() || a->maximumSize() != b->maximumSize() ||
        a->testAttribute(Qt::WA_SetFont) != b->testAttribute(Qt::WA_SetFont) ||
        a->property("welkoLook") != b->property("welkoLook") || a->focusPolicy() != b->focusPolicy())
        return false;
    // A font of its own (a headline's size): a part built apart has not inherited its holder's yet.
    if (a->testAttribute(Qt::WA_SetFont) &&
        (a->font().pixelSize() != b->font().pixelSize() || a->font().pointSize() != b->font().pointSize() ||
         a->font().bold() != b->font().bold()))
        return false;
    if (a->autoFillBackground() && a->palette() != b->palette())
        return false;
    if (const auto* la = qobject_cast<const QLabel*>(a))
        return la->text() == static_cast<const QLabel*>(b)->text();
    if (const auto* ba = qobject_cast<const QAbstractButton*>(a)) {
        const auto* bb = static_cast<const QAbstractButton*>(b);
        return ba->text() == bb->text() && ba->isChecked() == bb->isChecked();
    }
    if (const auto* ca = qobject_cast<const QComboBox*>(a)) {
        const auto* cb = static_cast<const QComboBox*>(b);
        if (ca->count() != cb->count() || ca->currentIndex() != cb->currentIndex())
            return false;
        for (int i = 0; i < ca->count(); ++i)
            if (ca->itemText(i) != cb->itemText(i) || ca->itemData(i) != cb->itemData(i))
                return false;
        return true;
    }
    if (const auto* ea = qobject_cast<const QLineEdit*>(a))
        return ea->text() == static_cast<const QLineEdit*>(b)->text();
    if (const auto* pa = qobject_cast<const QProgressBar*>(a)) {
        const auto* pb = static_cast<const QProgressBar*>(b);
        return pa->minimum() == pb->minimum() && pa->maximum() == pb->maximum() && pa->value() == pb->value();
    }
    return true;
}

// The widgets of a part in the order they were made, those under `skip` left out.
QList<const QWidget*> widgetsOf(const QWidget* part, const QString& skip) {
    QList<const QWidget*> out;
    const std::function<void(const QWidget*)> walk = [&](const QWidget* w) {
        for (QObject* child : w->children()) {
            const auto* c = qobject_cast<const QWidget*>(child);
            if (!c || c->isWindow())
                continue;
            out << c;
            if (skip.isEmpty() || c->objectName() != skip)
                walk(c);
        }
    };
    walk(part);
    return out;
}

// The controls of a part that Tab reaches, in the order they were made.
QList<QWidget*> stopsOf(QWidget* part) {
    QList<QWidget*> stops;
    for (QWidget* w : part->findChildren<QWidget*>())
        if (tabReaches(w))
            stops << w;
    return stops;
}

// Where the focus goes when its control has no twin in the new part (a book card deleted): the control
// in its place there, else the last one; none in a part without controls (a list left empty).
QWidget* standIn(QWidget* shown, QWidget* built, QWidget* control) {
    const qsizetype at = stopsOf(shown).indexOf(control);
    const QList<QWidget*> stops = stopsOf(built);
    if (stops.isEmpty())
        return nullptr;
    return stops.at(std::clamp<qsizetype>(at, 0, stops.size() - 1));
}

// The controls Tab can reach next to `part` in its page's reading order (the order of the page's
// widgets): the last one before it and the first one after it.
std::pair<QWidget*, QWidget*> stopsAround(QWidget* part) {
    QWidget* page = part->parentWidget() ? pageOf(part->parentWidget()) : part;
    QWidget* before = nullptr;
    bool passed = false;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w == part) {
            passed = true;
            continue;
        }
        if (!tabReaches(w, page) || part->isAncestorOf(w))
            continue;
        if (passed)
            return {before, w};
        before = w;
    }
    return {passed ? before : nullptr, nullptr};
}

QWidget* twinIn(QWidget* part, const QWidget* control) {
    if (control->objectName().isEmpty())
        return nullptr;
    for (QWidget* w : part->findChildren<QWidget*>(control->objectName()))
        if (std::strcmp(w->metaObject()->className(), control->metaObject()->className()) == 0 &&
            w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus)
            return w;
    return nullptr;
}

} // namespace

bool sameLook(const QWidget* shown, QWidget* built, const QString& skip) {
    if (!shown || !built)
        return false;
    // As it will show: the theme's style sheet sets a role's font (a headline's size) when a widget is
    // polished, over the font the screen gave it. Unpolished, 我's "19天" was 32 px against the 28 px
    // shown, and every load replaced the whole tab five times, the focused control with it.
    built->ensurePolished();
    if (!sameWidgetLook(shown, built))
        return false;
    const QList<const QWidget*> a = widgetsOf(shown, skip);
    const QList<const QWidget*> b = widgetsOf(built, skip);
    return a.size() == b.size() &&
           std::equal(a.cbegin(), a.cend(), b.cbegin(),
                      [](const QWidget* x, const QWidget* y) { return sameWidgetLook(x, y); });
}

void dropFocusIn(QWidget* part) {
    if (!part)
        return;
    if (QWidget* focus = part->window()->focusWidget(); focus && (focus == part || part->isAncestorOf(focus)))
        focus->clearFocus();
}

void chainAfter(QWidget* after, QWidget* part) {
    QWidget* last = after;
    // Not what lies in a window of its own: a choice's list pops up in one (Qt refused the order, and
    // the controls after the choice stayed where they were).
    for (QWidget* w : part->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
            w->window() == after->window()) {
            QWidget::setTabOrder(last, w);
            last = w;
        }
}

void replacePart(QWidget* shown, QWidget* built) {
    QWidget* holder = shown->parentWidget();
    QLayout* layout = holder ? holder->layout() : nullptr;
    if (!layout)
        return;
    const FocusMark mark = markFocusInPart(shown);
    // Tab reaches the new part's controls where it reached the old one's: a widget put in later joins
    // the window's focus chain at its end (the book cards came after the whole page, after 注销账号;
    // 今日学习概览's figures after the bottom tabs).
    const auto [stopBefore, stopAfter] = stopsAround(shown);
    delete layout->replaceWidget(shown, built);
    // And a reader finds it where the old one was: a widget put in later is its holder's last child,
    // which is where a screen reader's review of the screen reads it.
    built->stackUnder(shown);
    built->show();
    QWidget* last = stopBefore;
    if (!last && stopAfter && !stopsOf(built).isEmpty()) {
        // Nothing before it: its controls go just before the first one after it.
        last = stopAfter->previousInFocusChain();
        while (last && (last == shown || shown->isAncestorOf(last)))
            last = last->previousInFocusChain();
    }
    if (last)
        chainAfter(last, built);
    QWidget* twin = mark.widget ? twinIn(built, mark.widget) : nullptr;
    if (mark.widget && !twin)
        twin = standIn(shown, built, mark.widget);
    // No control left in the part: the one before it (＋ 选择词书 above a list left empty).
    if (mark.widget && !twin && stopBefore && tabReaches(stopBefore))
        twin = stopBefore;
    if (twin)
        twin->setFocus(Qt::OtherFocusReason);
    else
        dropFocusIn(shown);
    shown->hide();
    // Out of the screen at once: a search of the screen for a control finds the new one only.
    shown->setParent(nullptr);
    shown->deleteLater();
    // Nothing before the part either (it opens its page): the page's first control once it has one.
    if (mark.widget && !twin)
        seekFirstStop(pageOf(holder));
}

QWidget* redrawParts(QWidget* shown, QWidget* built, const QString& skip) {
    if (sameLook(shown, built, skip)) {
        delete built;
        return shown;
    }
    // Part by part where both are made of the same parts: the part of the focused control stays when
    // only another one changed (a figure above 开始学习).
    const auto partsOf = [](QWidget* w) {
        QList<QWidget*> parts;
        if (QLayout* layout = w->layout())
            for (int i = 0; i < layout->count(); ++i)
                if (QWidget* part = layout->itemAt(i)->widget())
                    parts << part;
        return parts;
    };
    const QList<QWidget*> was = partsOf(shown);
    const QList<QWidget*> now = partsOf(built);
    const bool alike =
        !was.isEmpty() && was.size() == now.size() && sameWidgetLook(shown, built) &&
        std::equal(was.cbegin(), was.cend(), now.cbegin(), [](const QWidget* a, const QWidget* b) {
            return std::strcmp(a->metaObject()->className(), b->metaObject()->className()) == 0 &&
                   a->objectName() == b->objectName();
        });
    if (!alike) {
        replacePart(shown, built);
        return built;
    }
    for (qsizetype i = 0; i < was.size(); ++i)
        if (!sameLook(was[i], now[i], skip))
            replacePart(was[i], now[i]);
    delete built;
    return shown;
}

} // namespace kit
