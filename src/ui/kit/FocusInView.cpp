#include "ui/kit/Kit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace kit {
namespace {

// The room left between the control and the edge of the view it is brought into: its focus frame
// is drawn inside its box, and a pixel row of the next control tells the learner there is more.
constexpr int roomAround = 8;

// Scrolls one bar of an area just enough that [start, end] (content coordinates) lies in the
// [shownStart, shownStart + shownLength) it shows, with some room where the control fits: a span longer
// than the view shows its start, where a control's title and the top of its frame are.
void bringSpan(QScrollBar* bar, int start, int end, int shownStart, int shownLength) {
    const int shownEnd = shownStart + shownLength - 1;
    if (start >= shownStart && end <= shownEnd)
        return;
    const int length = end - start + 1;
    if (length > shownLength) {
        if (start < shownStart || start > shownEnd)
            bar->setValue(start - roomAround);
        return;
    }
    const int room = std::min(roomAround, (shownLength - length) / 2);
    if (end > shownEnd)
        bar->setValue(end + room - shownLength + 1);
    else
        bar->setValue(start - room);
}

// Qt's QScrollArea::ensureWidgetVisible is not used: for a field it shows the text cursor alone (the
// field's frame stays cut), and it centres a control taller than the view, its top out of sight.
void bringIntoView(QScrollArea* area, QWidget* control) {
    QWidget* content = area->widget();
    const QRect box(control->mapTo(content, QPoint(0, 0)), control->size());
    const QRect shown(-content->pos(), area->viewport()->size());
    bringSpan(area->verticalScrollBar(), box.top(), box.bottom(), shown.top(), shown.height());
    bringSpan(area->horizontalScrollBar(), box.left(), box.right(), shown.left(), shown.width());
}

// Every area that holds the control, the innermost first: an outer area then shows the control where
// the inner one has just put it.
void bringIntoViews(QWidget* control) {
    if (!control->isVisible())
        return;
    for (QWidget* w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area && area->widget() && area->widget()->isAncestorOf(control))
            bringIntoView(area, control);
    }
}

// The control the keys are on is in sight. Qt scrolls an area to its focused control only when Tab
// passes through the area itself (QScrollArea::focusNextPrevChild): not when Tab or Shift+Tab comes
// into it from outside (the bottom tabs, the title bar, round from the last control to the first), not
// when a page orders Tab itself, and not when the focus is given by the program (given back after a
// dialog or a page, handed to a rebuilt twin, a screen reader's focus, the arrows in a sentence). The
// learner then pressed keys on a control whose frame lay below the fold. A click moves nothing, nor
// does what follows from it until the next key (the page redrawn by 夜间模式, a choice's list closed, the
// focus handed to a twin): the page would slide under the pointer.
class FocusInView : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_afterAClick = true;
            return false;
        case QEvent::KeyPress:
            m_afterAClick = false;
            return false;
        case QEvent::FocusIn:
            break;
        default:
            return false;
        }
        if (m_afterAClick)
            return false;
        // The widget that now has the focus, known without a call on `watched`: the web view's Qt Quick
        // items take focus events too, and a call on one failed the sanitizer build's type check.
        QWidget* control = QApplication::focusWidget();
        if (!control || static_cast<QObject*>(control) != watched)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason || QGuiApplication::mouseButtons() != Qt::NoButton)
            return false;
        bringIntoViews(control);
        // Once more after the layouts posted meanwhile have run: a control handed the focus as its part
        // is put in (a redraw's twin) has no place of its own yet.
        QTimer::singleShot(0, control, [control = QPointer<QWidget>(control)] {
            if (control && control->hasFocus())
                bringIntoViews(control);
        });
        return false;
    }

private:
    bool m_afterAClick = false;
};

} // namespace

void installFocusInView() {
    static FocusInView* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new FocusInView(qApp);
    qApp->installEventFilter(filter);
}

} // namespace kit
