#include "common/LoadingService.h"

bool disableApiLoading = false;

LoadingService::LoadingService() {
    connect(&m_timer, &AppTimer::timeout, this, [this] { close(); });
}

LoadingService& LoadingService::instance() {
    static LoadingService service;
    return service;
}

void LoadingService::init() {
    m_style = LoadingStyle{};
}

void LoadingService::setView(LoadingOverlayView* view) {
    if (m_view && m_entryInserted)
        m_view->hideOverlay();
    m_entryInserted = false;
    m_view = view;
}

QCoro::Task<> LoadingService::show(QString message) {
    // Shown again while it shows (the next request of one load): it stays up with the new message.
    // Closing it in between would hand the keys back to the control below and take them again, and a
    // screen reader would read that control and "加载中" once more for every request.
    if (m_showing && m_entryInserted && m_view) {
        m_message = std::move(message);
        m_tapDismissible = false;
        m_view->showOverlay(m_style, m_message);
        m_timer.start(m_delayMs);
        Q_EMIT messageChanged(m_message);
        co_return;
    }
    if (m_showing)
        co_await dismiss();
    m_message = std::move(message);
    m_tapDismissible = false;
    m_showing = true;
    if (m_view) {
        m_view->showOverlay(m_style, m_message);
        m_entryInserted = true;
    }
    m_timer.start(m_delayMs);
    Q_EMIT showingChanged(true);
    Q_EMIT messageChanged(m_message);
}

void LoadingService::setMessage(QString message) {
    if (!m_showing)
        return;
    m_message = std::move(message);
    if (m_entryInserted && m_view)
        m_view->updateOverlayMessage(m_message);
    // Progress is a sign of life: the self-close counts from the latest step.
    m_timer.start(m_delayMs);
    Q_EMIT messageChanged(m_message);
}

QCoro::Task<> LoadingService::dismiss() {
    close();
    co_return;
}

void LoadingService::close() {
    if (!m_showing)
        return;
    m_timer.stop();
    if (m_entryInserted && m_view)
        m_view->hideOverlay();
    m_entryInserted = false;
    m_showing = false;
    Q_EMIT showingChanged(false);
}

int LoadingService::selfCloseRemainingMs() const {
    return m_timer.remainingMs();
}

namespace LoadingUtils {
QCoro::Task<> withApiLoadingVoid(QString message, std::function<QCoro::Task<>()> action) {
    co_await withApiLoading<bool>(std::move(message), [action = std::move(action)]() -> QCoro::Task<bool> {
        co_await action();
        co_return true;
    });
}
} // namespace LoadingUtils
