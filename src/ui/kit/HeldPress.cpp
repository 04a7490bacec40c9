/*
 * Runs an action with a point when a widget is long-pressed or, if asked, gets a context-menu
 * request. An event filter on the widget starts a single-shot timer at a left press; a drag or a
 * release stops it, and its timeout runs the action. The filter is a child of the widget, so it
 * and its timer go with it.
 */
#include "ui/kit/Kit.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace kit {
namespace {

// A phone's long press on a desktop: the left button held still for holdMs, or a right-click (a
// context-menu request, also from the menu key). The release that ends a hold is no click.
class HeldPressFilter : public QObject {
public:
    HeldPressFilter(QWidget* target, std::function<void(QPoint)> action, bool rightClick)
        : QObject(target)
        , m_action(std::move(action))
        , m_rightClick(rightClick) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(heldPressMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Set before the action runs, so a release that arrives while the action is still
            // running is already known to end a hold.
            m_held = true;
            m_action(m_pressAt);
        });
        target->installEventFilter(this);
        if (rightClick)
            target->setContextMenuPolicy(Qt::DefaultContextMenu);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                m_pressAt = mouse->position().toPoint();
                m_held = false;
                m_timer.start();
            }
            break;
        }
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            // Measured from the press point, not along the path: 5 px across and 3 down make 8 and
            // keep the hold, 5 and 4 make 9 and end it.
            if (m_timer.isActive() && (at - m_pressAt).manhattanLength() > slopPx)
                m_timer.stop(); // a drag, not a hold
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                m_timer.stop();
                // Swallows one release and clears the flag; after a short press it is false and
                // the widget gets its click.
                if (std::exchange(m_held, false))
                    return true;
            }
            break;
        case QEvent::ContextMenu:
            if (m_rightClick) {
                // In the widget's own coordinates, like the press point.
                m_action(static_cast<QContextMenuEvent*>(event)->pos());
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    static constexpr int slopPx = 8;
    std::function<void(QPoint)> m_action;
    bool m_rightClick;
    QTimer m_timer;
    QPoint m_pressAt;
    bool m_held = false;
};

} // namespace

void onHeldPress(QWidget* target, std::function<void(QPoint)> action, bool rightClickToo) {
    new HeldPressFilter(target, std::move(action), rightClickToo);
}

} // namespace kit
