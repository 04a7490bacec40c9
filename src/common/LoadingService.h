#pragma once

#include "common/AppTimer.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>

// While true, the REST client neither shows nor closes the loading overlay around its requests.
// Screens with a progress display of their own set it; LoadingUtils::withApiLoading clears it.
extern bool disableApiLoading;

struct LoadingStyle {
    quint32 boxColor = 0xFF2196F3;
    quint32 spinnerColor = 0xFFFFEB3B;
    quint32 textColor = 0xFFFFEB3B;
    quint32 maskColor = 0x00000000;
    double cornerRadius = 10;
    bool operator==(const LoadingStyle&) const = default;
};

// What draws the overlay. The shell's window installs one; without it the service still counts as
// showing, as when no screen exists yet.
class LoadingOverlayView {
public:
    virtual ~LoadingOverlayView() = default;
    virtual void showOverlay(const LoadingStyle& style, const QString& message) = 0;
    virtual void hideOverlay() = 0;
    // A new message on the overlay already shown (a progress step): no hiding and showing again.
    virtual void updateOverlayMessage(const QString& message) { (void)message; }
};

// The one modal loading overlay of the program. It closes itself 20 seconds after it was shown, so
// a request that never answers cannot lock the window for good.
class LoadingService : public QObject {
    Q_OBJECT
public:
    static constexpr int selfCloseDelayMs = 20000;

    static LoadingService& instance();

    // Puts the look back to its initial values; changes nothing on screen.
    void init();
    QCoro::Task<> show(QString message);
    QCoro::Task<> dismiss();
    // Changes the message of the overlay that shows, in place: a progress display that showed itself
    // anew at every step would restart its spinner and repaint the window twice a step. Nothing
    // happens while the overlay is closed.
    void setMessage(QString message);

    bool isShowing() const { return m_showing; }
    bool isTapDismissible() const { return m_tapDismissible; }
    const QString& message() const { return m_message; }
    const LoadingStyle& style() const { return m_style; }
    LoadingStyle& style() { return m_style; }
    // Milliseconds on the program's clock until the self-close, or -1 when no timer runs.
    int selfCloseRemainingMs() const;

    void setView(LoadingOverlayView* view);
    // Tests shorten the self-close to watch it happen.
    void setSelfCloseDelayForTesting(int ms) { m_delayMs = ms; }

Q_SIGNALS:
    void showingChanged(bool showing);
    void messageChanged(const QString& message);

private:
    LoadingService();
    void close();

    bool m_showing = false;
    bool m_tapDismissible = true;
    bool m_entryInserted = false;
    QString m_message;
    LoadingStyle m_style;
    AppTimer m_timer;
    int m_delayMs = selfCloseDelayMs;
    LoadingOverlayView* m_view = nullptr;
};

namespace LoadingUtils {
// Runs one operation under the overlay with the message and returns its result; the overlay closes
// also when the operation fails, and the failure is passed on.
template <typename T> QCoro::Task<T> withApiLoading(QString message, std::function<QCoro::Task<T>()> action) {
    disableApiLoading = false;
    auto& loading = LoadingService::instance();
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        co_await loading.show(std::move(message));
        result.emplace(co_await action());
    } catch (...) {
        failure = std::current_exception();
    }
    co_await loading.dismiss();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

QCoro::Task<> withApiLoadingVoid(QString message, std::function<QCoro::Task<>()> action);
} // namespace LoadingUtils
