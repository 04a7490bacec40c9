#include "ui/AppWindow.h"

#include "common/ToastUtil.h"
#include "ui/LoadingOverlay.h"
#include "ui/Router.h"
#include "ui/ToastHost.h"
#include "ui/kit/Kit.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

AppWindow::AppWindow(QWidget* parent)
    : QWidget(parent)
    , m_router(new Router(this))
    , m_overlay(new LoadingOverlay(this))
    , m_toasts(new ToastHost(this)) {
    kit::installAccessibleActions();
    kit::installReturnPress();
    kit::installFocusInView();
    // What Return presses in a dialog and where the focus goes when it closes belong to the window's
    // keyboard, whether a theme has been applied yet or not.
    kit::installDialogChrome();
    setObjectName(QStringLiteral("app_window"));
    setWindowTitle(title);
    setAccessibleName(title);
    resize(1100, 760);
    setMinimumSize(360, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router);
    connect(m_overlay, &LoadingOverlay::raised, m_toasts, &ToastHost::reposition);

    Navigator::setInstance(m_router);
    ToastUtil::setPresenter(m_toasts);
    m_overlay->installAsView();
    qApp->installEventFilter(this);
}

AppWindow::~AppWindow() {
    if (Navigator::instance() == m_router)
        Navigator::setInstance(nullptr);
    if (ToastUtil::presenter() == m_toasts)
        ToastUtil::setPresenter(nullptr);
}

bool AppWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        // After this paint has reached the screen, not inside it.
        QTimer::singleShot(0, this, [this] { Q_EMIT firstFramePainted(); });
    }
    return handled;
}

void AppWindow::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool escape = event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier;
    const bool back = escape || event->key() == Qt::Key_Back ||
                      (event->key() == Qt::Key_Left && modifiers == Qt::AltModifier);
    if (back) {
        // An Escape pressed inside the page went through the page on its way here.
        QWidget* page = m_router->currentPage();
        QWidget* focus = QApplication::focusWidget();
        const bool pageSawEscape = escape && page && focus && (focus == page || page->isAncestorOf(focus));
        if (m_router->goBack(pageSawEscape))
            return;
    } else if (event->key() == Qt::Key_F5 && modifiers == Qt::NoModifier) {
        if (m_router->refresh())
            return;
    }
    QWidget::keyPressEvent(event);
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        // Alt+Left means back wherever the focus is: controls with a history or a cursor of their own
        // (a text browser, a player's word arrows) would otherwise take it for themselves.
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (key->key() == Qt::Key_Left && (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier &&
            widget && widget->window() == this) {
            if (!m_overlay->isVisible())
                m_router->goBack();
            return true;
        }
    }
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            // Acting on the release, as a button does; the press is kept from the controls below.
            // Nothing goes back while the loading overlay holds the window.
            if (type == QEvent::MouseButtonRelease && !m_overlay->isVisible())
                m_router->goBack();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
