#include "ui/kit/Kit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLayout>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>

// A page is a column of regions under its title bar. Each region that holds no spanning part is kept
// to the column: its own layout gets side margins that take up what the window has beyond the column
// (the region's ground still fills the window, so the page looks the same, only narrower), a scroll
// area's content is kept so with the scroll bar staying at the window's edge, and a region without a
// layout (a list, a label) gets side margins of its own, so that what it draws keeps to the column.
// Regions that hold a spanning part (a title bar) are entered and their parts treated alike. The page
// is fitted again when it is resized and when a part of it is shown (a screen rebuilt after a load).

namespace kit {
namespace {

const char* const pageMark = "kitColumnPage";
const char* const spanMark = "kitSpan";
const char* const marginsKey = "kitColumnMargins"; // own margins, before the column's
const char* const pendingKey = "kitColumnPending";

bool spans(const QWidget* w) {
    return w->property(spanMark).toBool();
}

bool holdsSpanning(const QWidget* w) {
    if (spans(w))
        return true;
    const QList<QWidget*> inside = w->findChildren<QWidget*>();
    return std::any_of(inside.begin(), inside.end(), [](const QWidget* c) { return spans(c); });
}

bool holdsSpanning(QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget(); w && holdsSpanning(w))
            return true;
        if (QLayout* sub = item->layout(); sub && holdsSpanning(sub))
            return true;
    }
    return false;
}

// Sets the layout's side margins to its own plus `extra` on each side.
void pad(QLayout* layout, int extra) {
    if (!layout->property(marginsKey).isValid()) {
        const QMargins m = layout->contentsMargins();
        layout->setProperty(marginsKey, QVariantList{m.left(), m.top(), m.right(), m.bottom()});
    }
    const QVariantList own = layout->property(marginsKey).toList();
    const QMargins m(own[0].toInt(), own[1].toInt(), own[2].toInt(), own[3].toInt());
    const QMargins wanted(m.left() + extra, m.top(), m.right() + extra, m.bottom());
    if (layout->contentsMargins() != wanted)
        layout->setContentsMargins(wanted);
}

// A scroll area lays its viewport out by viewport margins (a setting of its own subclasses).
struct ViewportMargins : QAbstractScrollArea {
    static void set(QAbstractScrollArea* area, const QMargins& margins) {
        using Setter = void (QAbstractScrollArea::*)(const QMargins&);
        const Setter setter = &ViewportMargins::setViewportMargins;
        (area->*setter)(margins);
    }
    static QMargins of(const QAbstractScrollArea* area) {
        using Getter = QMargins (QAbstractScrollArea::*)() const;
        const Getter getter = &ViewportMargins::viewportMargins;
        return (area->*getter)();
    }
};

// Lists and text views: their rows and lines keep to the column, the scroll bar to the window's edge.
bool paddedByViewport(const QWidget* w) {
    return qobject_cast<const QListView*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
}

void padWidget(QWidget* w, int extra) {
    if (paddedByViewport(w)) {
        auto* area = static_cast<QAbstractScrollArea*>(w);
        if (!w->property(marginsKey).isValid()) {
            const QMargins m = ViewportMargins::of(area);
            w->setProperty(marginsKey, QVariantList{m.left(), m.top(), m.right(), m.bottom()});
        }
        const QVariantList own = w->property(marginsKey).toList();
        const QMargins wanted(own[0].toInt() + extra, own[1].toInt(), own[2].toInt() + extra, own[3].toInt());
        if (ViewportMargins::of(area) != wanted)
            ViewportMargins::set(area, wanted);
        return;
    }
    if (!w->property(marginsKey).isValid()) {
        const QMargins m = w->contentsMargins();
        w->setProperty(marginsKey, QVariantList{m.left(), m.top(), m.right(), m.bottom()});
    }
    const QVariantList own = w->property(marginsKey).toList();
    const QMargins wanted(own[0].toInt() + extra, own[1].toInt(), own[2].toInt() + extra, own[3].toInt());
    if (w->contentsMargins() != wanted)
        w->setContentsMargins(wanted);
}

// The vertical box layout the widget is an item of, if any.
QBoxLayout* verticalBoxOf(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    auto* box = parent ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
    const bool vertical =
        box && (box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop);
    return vertical && box->indexOf(w) >= 0 ? box : nullptr;
}

struct Fitter {
    int column;
    int extra; // what each side of a region gives up on this page's width

    void region(QWidget* w) {
        if (!w || spans(w)) // a tab being removed has no page any more
            return;
        if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
            for (int i = 0; i < stack->count(); ++i)
                region(stack->widget(i));
            return;
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            // Its tab bar spans; its pages are regions.
            for (int i = 0; i < tabs->count(); ++i)
                region(tabs->widget(i));
            return;
        }
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            // Content of its own size would only grow wider.
            if (scroll->widget() && scroll->widgetResizable())
                region(scroll->widget());
            return;
        }
        QLayout* layout = w->layout();
        if (!layout) {
            // Its own contents margins keep what it draws (a list's rows, a label's text) to the column.
            if (verticalBoxOf(w))
                padWidget(w, extra);
            return;
        }
        if (auto* stacked = qobject_cast<QStackedLayout*>(layout)) {
            // A stacked layout gives its pages the whole room, whatever its margins.
            for (int i = 0; i < stacked->count(); ++i)
                if (QWidget* page = stacked->widget(i))
                    region(page);
            return;
        }
        if (holdsSpanning(w))
            items(layout);
        else
            pad(layout, extra);
    }

    void items(QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (QWidget* w = item->widget())
                region(w);
            else if (QLayout* sub = item->layout())
                holdsSpanning(sub) ? items(sub) : pad(sub, extra);
        }
    }
};

void fit(QWidget* page) {
    page->setProperty(pendingKey, false);
    const int column = columnWidth(page);
    Fitter fitter{column, std::max(0, (page->width() - column) / 2)};
    fitter.region(page);
}

QWidget* columnPageOf(QWidget* w) {
    for (; w; w = w->parentWidget())
        if (w->property(pageMark).toBool())
            return w;
    return nullptr;
}

class ColumnKeeper : public QObject {
public:
    static void ensure() {
        static QPointer<ColumnKeeper> keeper;
        if (!keeper) {
            keeper = new ColumnKeeper(qApp);
            qApp->installEventFilter(keeper);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Resize && type != QEvent::Show && type != QEvent::LayoutRequest)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w)
            return false;
        if (type == QEvent::Resize && w->property(pageMark).toBool()) {
            // Before the page's layout hands out the new room.
            fit(w);
            return false;
        }
        if (type == QEvent::Show || type == QEvent::LayoutRequest) {
            // A layout asking to be redone may hold parts built since the last fit.
            QWidget* page = columnPageOf(w);
            // New content of a scroll area (a screen rebuilt after a load) is fitted before it is
            // first drawn; anything else shown is fitted once the showing is over.
            QWidget* parent = w->parentWidget();
            if (type == QEvent::Show && page && parent &&
                qobject_cast<QAbstractScrollArea*>(parent->parentWidget())) {
                fit(page);
                return false;
            }
            if (page && !page->property(pendingKey).toBool()) {
                page->setProperty(pendingKey, true);
                QTimer::singleShot(0, page, [page] { fit(page); });
            }
        }
        return false;
    }

private:
    using QObject::QObject;
};

} // namespace

void markSpanning(QWidget* widget) {
    widget->setProperty(spanMark, true);
}

void keepInColumn(QWidget* page, int width) {
    ColumnKeeper::ensure();
    page->setProperty(pageMark, true);
    if (width > 0)
        page->setProperty("kitColumnWidth", width);
    fit(page);
}

int columnWidth(const QWidget* page) {
    const int own = page->property("kitColumnWidth").toInt();
    return own > 0 ? own : defaultColumnWidth;
}

} // namespace kit
