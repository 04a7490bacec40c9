#include "ui/AppWindow.h"

#include "common/ToastUtil.h"
#include "ui/LoadingOverlay.h"
#include "ui/Router.h"
#include "ui/ToastHost.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

AppWindow::AppWindow(QWidget* parent)
    : QWidget(parent)
    , m_router(new Router(this))
    , m_overlay(new LoadingOverlay(this))
    , m_toasts(new ToastHost(this)) {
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
