#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppTimer;

// The one entry through which writers ask for a synchronisation with the back end. It turns many
// requests into few runs: one run at a time, at most one start per interval, one deferred run for the
// requests inside that window, and a shorter wait after a failure that looks like a network failure.
class ThrottledDbSyncService {
public:
    using SyncFunction = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::milliseconds defaultInterval{60000};
    static constexpr std::chrono::milliseconds defaultNetworkRetryAdvance{30000};

    static ThrottledDbSyncService& instance();
    ~ThrottledDbSyncService();
    ThrottledDbSyncService(const ThrottledDbSyncService&) = delete;
    ThrottledDbSyncService& operator=(const ThrottledDbSyncService&) = delete;

    // Completes when the request was dropped or deferred, or, when the run started at once, when that
    // run has ended; a failure of that run fails the request as well.
    QCoro::Task<> requestSync();

    // Makes the data-access objects' requests (DbSyncRequester) reach this service. Nobody waits for
    // those, so their failures are logged here.
    void install();

    // Told after every run that ended without a failure, so that a screen can show what it brought.
    // A listener may remove itself (or others) while it is told.
    using RunListener = std::function<void()>;
    int addSucceededListener(RunListener listener);
    void removeSucceededListener(int id);

    bool isSyncing() const { return m_syncing; }
    std::optional<QDateTime> lastSyncStart() const { return m_lastSyncStart; }
    bool hasPendingRun() const;
    // Milliseconds on the program's clock until the deferred run, or -1 when none is scheduled.
    int pendingRunRemainingMs() const;

    // Tests replace the run (syncDb by default) and shorten the windows, keeping their ratio.
    void setSyncFunction(SyncFunction run);
    void setTimings(std::chrono::milliseconds interval, std::chrono::milliseconds networkRetryAdvance);
    // Back to the state at program start: idle, no history, no timer, the real run and windows.
    void resetForTesting();

    // A time-out, a failed connection or an HTTP status of the REST client (decided by the error's
    // kind, never by its text). A 401 is not one: the session ended, and only a login mends that.
    static bool isNetworkError(const std::exception_ptr& error);

    // Shown for a run that failed here (the database, a reply that cannot be right); a back end out
    // of reach or an ended session is not called a failure of the learner's data.
    static inline const QString syncFailedToast = QStringLiteral("数据操作失败，请稍后重试");

private:
    ThrottledDbSyncService();
    QCoro::Task<> performSync();
    void handleSyncFailure(const std::exception_ptr& error);
    void cancelPendingRun();
    void scheduleRunAfter();

    std::unique_ptr<AppTimer> m_pending;
    std::optional<QDateTime> m_lastSyncStart;
    bool m_syncing = false;
    bool m_requestedDuringRun = false;
    std::chrono::milliseconds m_interval = defaultInterval;
    std::chrono::milliseconds m_networkRetryAdvance = defaultNetworkRetryAdvance;
    SyncFunction m_run;
    std::map<int, RunListener> m_succeededListeners;
    int m_nextListenerId = 1;
};
