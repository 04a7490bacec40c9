#include "ui/kit/FocusSeek.h"
#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace kit {
namespace {

// Shown, or about to show: a control a screen has just built under a shown parent is shown by its
// layout on the next turn of the event loop. Nothing between it and its page is hidden on purpose.
bool shownOrShowing(const QWidget* w, const QWidget* page) {
    if (!page || !page->isVisible())
        return false;
    for (const QWidget* p = w; p && p != page; p = p->parentWidget()) {
        if (p->isWindow())
            return false;
        if (p->isHidden() && p->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return false;
    }
    return true;
}

bool canTakeFocus(const QWidget* w, const QWidget* page) {
    return w && w->isEnabled() && w->focusPolicy() != Qt::NoFocus && shownOrShowing(w, page);
}

// A control a screen reader can present: shown, enabled, reached by Tab, with a name, and no bare
// container (a filler presents nothing).
bool presentable(QWidget* w) {
    if (!tabReaches(w))
        return false;
    const QByteArray cls = w->metaObject()->className();
    if (cls == "QWidget" || cls == "QFrame" || cls == "QStackedWidget" || cls == "QScrollArea")
        return false;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface && !iface->text(QAccessible::Name).trimmed().isEmpty();
}

// Where the focus goes in a page whose control is gone for good: its first control Tab reaches that a
// screen reader can present; none while the page has not built one yet.
QWidget* firstStop(QWidget* page) {
    if (auto* stop = page->property("kitFirstStop").value<QWidget*>();
        stop && page->isAncestorOf(stop) && presentable(stop))
        return stop;
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && presentable(w))
            return w;
    return nullptr;
}

// The focus is in the page but on nothing a reader presents: the page itself or a filler of it (Qt's
// stacked layout gives a shown page the focus; a control that went leaves it on its container).
bool onFiller(QWidget* focus, QWidget* page) {
    return focus && (focus == page || page->isAncestorOf(focus)) && !presentable(focus);
}

// Puts the focus of a page that has it nowhere, or on a filler, on its first presentable control, as
// soon as the page has built one; ends when the learner presses a key or a button, or the focus is on a
// control.
class FirstStopSeeker : public QObject {
public:
    explicit FirstStopSeeker(QWidget* page)
        : QObject(page)
        , m_page(page) {
        page->installEventFilter(this);
        qApp->installEventFilter(this);
        // A layer that let go of the focus, or a control that went, leaves it nowhere.
        connect(qApp, &QApplication::focusChanged, this, [this] { schedule(); });
        schedule();
    }
    ~FirstStopSeeker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
            finish();
            return false;
        }
        if (watched == m_page && (type == QEvent::ChildAdded || type == QEvent::LayoutRequest ||
                                  type == QEvent::Show || type == QEvent::FocusIn))
            schedule();
        return false;
    }

private:
    void schedule() {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            look();
        });
    }
    void finish() {
        m_done = true;
        qApp->removeEventFilter(this);
        deleteLater();
    }
    void look() {
        QWidget* page = m_page;
        if (m_done || !page || !page->isVisible())
            return;
        QWidget* focus = page->window()->focusWidget();
        if (focus && !onFiller(focus, page)) {
            // A control has it (or a layer holds it and gives it back when it goes).
            if (page->isAncestorOf(focus))
                finish();
            return;
        }
        // A page that takes keys of its own and has a name (the study card) keeps them.
        QWidget* stop = presentable(page) ? page : firstStop(page);
        if (stop) {
            stop->setFocus(Qt::OtherFocusReason);
            finish();
        }
    }

    QPointer<QWidget> m_page;
    bool m_scheduled = false;
    bool m_done = false;
};

// A busy bar's hold of its page's focus: taken once the load has lasted while nothing of the page had
// it, handed to the page's first control when the bar goes. Hidden with the part it sits in, Qt would
// pass the focus on through whatever follows in the window, each stop told to a reader.
class BusyFocus : public QObject {
public:
    explicit BusyFocus(QProgressBar* bar)
        : QObject(bar)
        , m_bar(bar) {
        m_wait.setSingleShot(true);
        connect(&m_wait, &QTimer::timeout, this, [this] { take(); });
        bar->installEventFilter(this);
        if (bar->isVisible())
            m_wait.start(busyHoldsFocusAfterMs);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            m_wait.start(busyHoldsFocusAfterMs);
        } else if (event->type() == QEvent::Hide) {
            m_wait.stop();
            if (m_bar->window()->focusWidget() == m_bar) {
                m_bar->clearFocus();
                m_bar->setFocusPolicy(Qt::NoFocus);
                seekFirstStop(pageOf(m_bar));
            }
        }
        return false;
    }

private:
    void take() {
        QWidget* page = pageOf(m_bar);
        QWidget* focus = m_bar->window()->focusWidget();
        if (!page || !m_bar->isVisible() || (focus && !onFiller(focus, page)))
            return;
        // Under a layer (the loading overlay around the same request, which takes the focus itself):
        // the layer is what a reader hears. Both took it, and the focus went back and forth between
        // them. Looked at again later, for a load that outlasts the layer.
        if (covered()) {
            m_wait.start(busyHoldsFocusAfterMs);
            return;
        }
        m_bar->setFocusPolicy(Qt::TabFocus);
        m_bar->setFocus(Qt::OtherFocusReason);
    }

    bool covered() const {
        QWidget* window = m_bar->window();
        QWidget* at = window->childAt(m_bar->mapTo(window, m_bar->rect().center()));
        return at && at != m_bar && !m_bar->isAncestorOf(at);
    }

    QProgressBar* m_bar;
    QTimer m_wait;
};

QWidget* rebuiltTwin(const QString& key, QWidget* page, const QWidget* except) {
    if (key.isEmpty() || !page)
        return nullptr;
    for (QWidget* w : page->findChildren<QWidget*>(key))
        if (w != except && canTakeFocus(w, page))
            return w;
    return nullptr;
}

// Follows the control the focus was given back to. Screens redraw by building their content anew (the
// "me" tab after a save, the word lists whenever they show): the control then goes, hidden with the
// content it sat in or deleted, and Qt leaves the focus nowhere or puts it on whatever comes next in
// the chain (also when the window is activated again while the control is away). Its twin of the same
// element key, built in the same turn of the event loop, takes the focus instead as soon as it shows.
// A layer that takes the focus for a while (the loading overlay) gives it back to the control; a
// control that goes while something else holds the focus is not followed. Following ends when the
// learner presses a key or a button.
class FocusKeeper : public QObject {
public:
    static FocusKeeper& instance() {
        static auto* keeper = new FocusKeeper(qApp);
        return *keeper;
    }

    void keep(QWidget* target, const QString& key, QWidget* page) {
        stop();
        m_target = target;
        m_key = key;
        m_page = page;
        target->installEventFilter(this);
        qApp->installEventFilter(this);
        m_gone = connect(target, &QObject::destroyed, this, [this] {
            // Deleted with the focus, Qt has left it nowhere.
            if (m_focusOnShow || !QApplication::focusWidget())
                displaced();
            else
                stop();
        });
        if (target->isVisible())
            target->setFocus(Qt::OtherFocusReason);
        else
            m_focusOnShow = true;
    }

    // Looks for the control of that element key in its page on the next turn (the screen took the old
    // one away and builds its twin), else the page's first control.
    void seek(const QString& key, QWidget* page) {
        stop();
        m_key = key;
        m_page = page;
        qApp->installEventFilter(this);
        displaced();
    }

    // What it follows in `window`, when the focus there is still its (or nobody's, or it waits for the
    // control to show): a layer that takes the focus meanwhile gives it back to that, not to what Qt
    // left the focus on for a moment. Following ends there: the layer takes over.
    FocusMark takeOver(QWidget* window) {
        if (!m_page || m_page->window() != window)
            return {};
        QWidget* now = window->focusWidget();
        if (!(m_focusOnShow || m_displaced || !now || now == m_target))
            return {};
        FocusMark mark{m_target, m_key, m_page};
        stop();
        return mark;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
            stop();
            return false;
        }
        if (watched != m_target)
            return false;
        if (type == QEvent::Show && m_focusOnShow) {
            m_focusOnShow = false;
            // Not from a layer over the page that holds the focus meanwhile (the loading overlay).
            QWidget* now = QApplication::focusWidget();
            if (!now || (m_page && (now == m_page || m_page->isAncestorOf(now))))
                m_target->setFocus(Qt::OtherFocusReason);
        } else if (type == QEvent::Hide && holdsFocus()) {
            displaced();
        }
        return false;
    }

private:
    using QObject::QObject;

    // Its window's focus is on it, whether the window is active or not (one a dialog has just left is
    // activated later), or it takes the focus as soon as it shows.
    bool holdsFocus() const {
        return m_target &&
               (m_focusOnShow || m_target->hasFocus() || m_target->window()->focusWidget() == m_target);
    }

    void stop() {
        if (m_target)
            m_target->removeEventFilter(this);
        qApp->removeEventFilter(this);
        disconnect(m_gone);
        m_target = nullptr;
        m_key.clear();
        m_page = nullptr;
        m_displaced = false;
        m_focusOnShow = false;
    }

    void displaced() {
        if (m_displaced)
            return;
        m_displaced = true;
        // The screen builds the twin after it took the old control away: it is there on the next turn.
        QTimer::singleShot(0, this, [this] {
            if (!m_displaced)
                return;
            m_displaced = false;
            QWidget* twin = rebuiltTwin(m_key, m_page, m_target);
            if (!twin) {
                QWidget* page = m_page;
                stop();
                if (page && page->isVisible() &&
                    (!QApplication::focusWidget() || onFiller(QApplication::focusWidget(), page)))
                    seekFirstStop(page);
                return;
            }
            const QString key = m_key;
            QWidget* page = m_page;
            keep(twin, key, page);
        });
    }

    QPointer<QWidget> m_target;
    QString m_key;
    QPointer<QWidget> m_page;
    bool m_displaced = false;
    bool m_focusOnShow = false;
    QMetaObject::Connection m_gone;
};

// The layers that hold the keyboard while they show (holdFocus), each with where the focus goes when it
// lets go: where it was when the layer came, or where something that ended meanwhile (a dialog that
// closed, a page popped back to) returned it.
QHash<QWidget*, FocusMark>& layers() {
    static QHash<QWidget*, FocusMark> held;
    return held;
}

// The layer that holds the focus of `window` now, if any: its window's focus is on it (also while
// another window, a dialog, is the active one).
QWidget* holdingLayer(QWidget* window) {
    if (!window)
        return nullptr;
    QWidget* focus = window->focusWidget();
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (layers().contains(w))
            return w->isVisible() ? w : nullptr;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

bool inside(const QWidget* w, const QWidget* scope) {
    return w && (w == scope || scope->isAncestorOf(w));
}

// The parts that redraw once their load ends, each with the focus given back into it meanwhile.
class RedrawWaits : public QObject {
public:
    struct Wait {
        int loads = 0;
        FocusMark pending;
        bool activate = false;
        int held = 0; // the number of the mark it holds, to tell whether a bound ends that one
    };

    static RedrawWaits& instance() {
        static auto* waits = new RedrawWaits(qApp);
        return *waits;
    }

    void begin(QWidget* part) {
        if (!m_waits.contains(part))
            connect(part, &QObject::destroyed, this, [this, part] { m_waits.remove(part); });
        ++m_waits[part].loads;
    }

    void end(QWidget* part) {
        auto it = m_waits.find(part);
        if (it == m_waits.end() || --it->loads > 0)
            return;
        const Wait wait = *it;
        m_waits.erase(it);
        disconnect(part, &QObject::destroyed, this, nullptr);
        giveBack(wait);
        if (std::none_of(m_waits.cbegin(), m_waits.cend(),
                         [](const Wait& w) { return w.pending.widget || w.pending.page; }))
            qApp->removeEventFilter(this);
    }

    // Keeps `mark` for the redraw of the part it lies in, if one is awaited.
    bool hold(const FocusMark& mark, bool activate) {
        if (m_givingBack)
            return false;
        const QWidget* anchor = mark.widget ? mark.widget.data() : mark.page.data();
        for (auto it = m_waits.begin(); it != m_waits.end(); ++it)
            if (it->loads > 0 && (it.key() == anchor || it.key()->isAncestorOf(anchor))) {
                it->pending = mark;
                it->activate = activate;
                qApp->installEventFilter(this);
                QTimer::singleShot(redrawAwaitedAtMostMs, this,
                                   [this, part = QPointer<QWidget>(it.key()), held = it->held = ++m_holds] {
                                       waitedLongEnough(part, held);
                                   });
                return true;
            }
        return false;
    }

    // The mark waiting for a control of `part`, which the part's redraw hands to its twin itself.
    FocusMark takeIn(const QWidget* part) {
        for (Wait& wait : m_waits)
            if (wait.pending.widget && part->isAncestorOf(wait.pending.widget))
                return std::exchange(wait.pending, FocusMark{});
        return {};
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
            return false;
        // The learner does not wait: the focus is where it was before the key goes anywhere.
        qApp->removeEventFilter(this);
        QList<Wait> pending;
        for (Wait& wait : m_waits) {
            pending << wait;
            wait.pending = FocusMark{};
        }
        for (const Wait& wait : std::as_const(pending))
            giveBack(wait);
        return false;
    }

private:
    using QObject::QObject;

    // The redraw has not come in time: the mark it held goes back now, and the redraw, when it comes,
    // hands the focus on to the twin as any redraw does.
    void waitedLongEnough(const QPointer<QWidget>& part, int held) {
        auto it = part ? m_waits.find(part.data()) : m_waits.end();
        if (it == m_waits.end() || it->held != held)
            return;
        const Wait wait = *it;
        it->pending = FocusMark{};
        giveBack(wait);
        if (std::none_of(m_waits.cbegin(), m_waits.cend(),
                         [](const Wait& w) { return w.pending.widget || w.pending.page; }))
            qApp->removeEventFilter(this);
    }

    void giveBack(const Wait& wait) {
        if (!wait.pending.widget && !wait.pending.page)
            return;
        m_givingBack = true;
        returnFocus(wait.pending, wait.activate);
        m_givingBack = false;
    }

    bool m_givingBack = false;
    int m_holds = 0;

    QHash<QWidget*, Wait> m_waits;
};

QWidget* findTarget(const FocusMark& mark) {
    QWidget* target = mark.widget;
    if (!canTakeFocus(target, mark.page))
        target = rebuiltTwin(mark.key, mark.page, nullptr);
    return target;
}

} // namespace

QWidget* pageOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w->isWindow() || w->property("welkoRoute").isValid())
            return w;
    return nullptr;
}

void setFirstStop(QWidget* page, QWidget* stop) {
    page->setProperty("kitFirstStop", QVariant::fromValue(stop));
}

void seekFirstStop(QWidget* page) {
    if (!page)
        return;
    static const QString key = QStringLiteral("welko_first_stop_seeker");
    if (QObject* running = page->findChild<QObject*>(key, Qt::FindDirectChildrenOnly))
        delete running;
    (new FirstStopSeeker(page))->setObjectName(key);
}

FocusMark markFocus(QWidget* scope) {
    if (!scope)
        return {};
    QWidget* focus = QApplication::focusWidget();
    if (!inside(focus, scope)) {
        // The focus given back to the page waits for its redraw: what it waits to go to is what it had
        // (a page put over the plan at once, the check-in after the study, left it nowhere when it went).
        if (FocusMark held = RedrawWaits::instance().takeIn(scope); held.widget)
            return held;
        focus = scope->focusWidget();
    }
    if (!inside(focus, scope))
        return {};
    // A layer over the window holds the focus for a while: what it will give the focus back to is what
    // had it.
    for (QWidget* w = focus; w && w != scope->parentWidget(); w = w->parentWidget()) {
        if (layers().contains(w)) {
            const FocusMark below = layers().value(w);
            const QWidget* anchor = below.widget ? below.widget.data() : below.page.data();
            return inside(anchor, scope) ? below : FocusMark{};
        }
    }
    return FocusMark{focus, focus->objectName(), pageOf(focus)};
}

FocusMark markFocusInPart(QWidget* part) {
    if (!part)
        return {};
    // The window's own focus, also while a dialog is the active window: its stale trail in the part
    // (QWidget::focusWidget) is not the focus.
    QWidget* focus = part->window()->focusWidget();
    if (!focus || !part->isAncestorOf(focus))
        return RedrawWaits::instance().takeIn(part);
    return FocusMark{focus, focus->objectName(), pageOf(focus)};
}

void returnFocus(const FocusMark& mark, bool activate) {
    const QWidget* anchor = mark.widget ? mark.widget.data() : mark.page.data();
    if (!anchor)
        return;
    QWidget* window = anchor->window();
    // A layer holds the window's keys (the loading overlay of a sync that runs): the control gets the
    // focus when the layer goes, found again then by its element key if the screen rebuilt it.
    if (QWidget* layer = holdingLayer(window)) {
        layers()[layer] = mark;
        if (activate && !QApplication::activeWindow())
            window->activateWindow();
        return;
    }
    if (RedrawWaits::instance().hold(mark, activate))
        return;
    QWidget* target = findTarget(mark);
    if (!target) {
        // The control went meanwhile (its page closed under a dialog): the window still gets the
        // keyboard back, for whatever takes the focus there now; left inactive, keys went nowhere.
        if (activate && !QApplication::activeWindow() && !QApplication::activeModalWidget() &&
            window->isVisible())
            window->activateWindow();
        // The page is shown without it (我's 开始学习 became ✓ 今日已打卡 while the study was over it): its
        // first control rather than nowhere.
        if (mark.page && mark.page->isVisible() && !QApplication::activeModalWidget())
            seekFirstStop(mark.page);
        return;
    }
    // Another dialog has opened meanwhile: the keyboard stays with it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != target->window())
        return;
    if (activate && !QApplication::activeWindow())
        target->window()->activateWindow();
    FocusKeeper::instance().keep(target, mark.key, mark.page);
}

void awaitRedraw(QWidget* part) {
    if (part)
        RedrawWaits::instance().begin(part);
}

void redrawn(QWidget* part) {
    if (part)
        RedrawWaits::instance().end(part);
}

RedrawAwaited::RedrawAwaited(QWidget* part)
    : m_part(part) {
    awaitRedraw(part);
}

RedrawAwaited::~RedrawAwaited() {
    redrawn(m_part);
}

QProgressBar* busyIndicator(const QString& name, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setAccessibleName(name);
    bar->setFocusPolicy(Qt::NoFocus);
    new BusyFocus(bar);
    return bar;
}

bool isFocusLayer(const QWidget* widget) {
    return widget && layers().contains(const_cast<QWidget*>(widget));
}

void holdFocus(QWidget* layer) {
    if (!layer)
        return;
    QWidget* window = layer->window();
    if (!layers().contains(layer))
        QObject::connect(layer, &QObject::destroyed, qApp, [layer] { layers().remove(layer); });
    else if (holdingLayer(window) == layer)
        return; // shown again while it holds: where the focus goes back stays
    FocusMark below = FocusKeeper::instance().takeOver(window);
    if (!below.widget && !below.page)
        below = markFocus(window);
    layers().insert(layer, below);
    layer->setFocus(Qt::OtherFocusReason);
}

void letGoFocus(QWidget* layer) {
    if (!layer || !layers().contains(layer))
        return;
    const FocusMark below = layers().value(layer);
    layers()[layer] = FocusMark{};
    QWidget* window = layer->window();
    QWidget* focus = window->focusWidget();
    if (!inside(focus, layer))
        return;
    QWidget* target = findTarget(below);
    // Nobody had the focus: nobody has it again, and Tab starts afresh.
    focus->clearFocus();
    if (!target) {
        // The control is gone: its twin, which a redraw builds on the next turn, else the first control
        // of its page (the focus stays in the page rather than nowhere).
        if (below.page && below.page->window() == window)
            FocusKeeper::instance().seek(below.key, below.page);
        return;
    }
    // Another window (a dialog) has the keyboard meanwhile: the control is where the focus comes back
    // when that window closes.
    if (QApplication::activeWindow() && QApplication::activeWindow() != window) {
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    FocusKeeper::instance().keep(target, below.key, below.page);
}

} // namespace kit
