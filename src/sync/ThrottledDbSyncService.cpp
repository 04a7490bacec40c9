#include "sync/ThrottledDbSyncService.h"

#include "api/ApiError.h"
#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/AppTimer.h"
#include "common/Async.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "sync/UserDbSync.h"

#include <algorithm>

ThrottledDbSyncService& ThrottledDbSyncService::instance() {
    static ThrottledDbSyncService* service = new ThrottledDbSyncService(); // lives for the whole run
    return *service;
}

ThrottledDbSyncService::ThrottledDbSyncService()
    : m_pending(std::make_unique<AppTimer>()) {
    // The deferred moment is one of the program's clock (the last start plus the interval), as the
    // window it closes is measured on that clock.
    QObject::connect(m_pending.get(), &AppTimer::timeout, [this] {
        Global::logger().i(QStringLiteral("⏰ 延迟的同步开始"));
        runDetached(performSync(), QStringLiteral("延迟的数据同步失败"));
    });
}

ThrottledDbSyncService::~ThrottledDbSyncService() = default;

void ThrottledDbSyncService::install() {
    DbSyncRequester::setHandler(
        [] { runDetached(instance().requestSync(), QStringLiteral("数据同步请求失败")); });
}

bool ThrottledDbSyncService::hasPendingRun() const {
    return m_pending->isActive();
}

int ThrottledDbSyncService::pendingRunRemainingMs() const {
    return m_pending->remainingMs();
}

int ThrottledDbSyncService::addSucceededListener(RunListener listener) {
    const int id = m_nextListenerId++;
    m_succeededListeners.emplace(id, std::move(listener));
    return id;
}

void ThrottledDbSyncService::removeSucceededListener(int id) {
    m_succeededListeners.erase(id);
}

void ThrottledDbSyncService::setSyncFunction(SyncFunction run) {
    m_run = std::move(run);
}

void ThrottledDbSyncService::setTimings(std::chrono::milliseconds interval,
                                        std::chrono::milliseconds networkRetryAdvance) {
    m_interval = interval;
    m_networkRetryAdvance = networkRetryAdvance;
}

void ThrottledDbSyncService::resetForTesting() {
    cancelPendingRun();
    m_lastSyncStart.reset();
    m_syncing = false;
    m_requestedDuringRun = false;
    m_interval = defaultInterval;
    m_networkRetryAdvance = defaultNetworkRetryAdvance;
    m_run = {};
}

void ThrottledDbSyncService::cancelPendingRun() {
    m_pending->stop();
}

// One deferred run for the requests that came while a run went on, at the window's end as for any
// request inside it (after a network failure, the window is already shortened).
void ThrottledDbSyncService::scheduleRunAfter() {
    if (!m_requestedDuringRun)
        return;
    m_requestedDuringRun = false;
    const qint64 elapsed = m_lastSyncStart ? m_lastSyncStart->msecsTo(AppClock::now()) : m_interval.count();
    const qint64 wait = std::clamp<qint64>(m_interval.count() - elapsed, 0, m_interval.count());
    m_pending->start(static_cast<int>(wait));
    Global::logger().i(QStringLiteral("⏰ 同步期间有新的请求，%1 毫秒后再同步").arg(wait));
}

QCoro::Task<> ThrottledDbSyncService::requestSync() {
    if (m_syncing) {
        // The run in progress may have read what it uploads before the write behind this request: the
        // request is kept for one run after it (scheduleRunAfter), or a save made during a run would
        // wait, unsent, for whatever write, refresh or start came next.
        Global::logger().d(QStringLiteral("⏰ 同步进行中，本次请求在其后执行"));
        m_requestedDuringRun = true;
        co_return;
    }
    if (m_lastSyncStart) {
        const qint64 elapsed = m_lastSyncStart->msecsTo(AppClock::now());
        if (elapsed < m_interval.count()) {
            // A clock set back would otherwise defer the run by however far it went back.
            const qint64 wait = std::clamp<qint64>(m_interval.count() - elapsed, 0, m_interval.count());
            m_pending->start(static_cast<int>(wait));
            Global::logger().i(QStringLiteral("⏰ 同步过于频繁，%1 毫秒后执行").arg(wait));
            co_return;
        }
    }
    co_await performSync();
}

QCoro::Task<> ThrottledDbSyncService::performSync() {
    if (m_syncing)
        co_return; // a deferred run whose time came during a run
    m_syncing = true;
    m_lastSyncStart = AppClock::now();
    cancelPendingRun();

    std::exception_ptr failure;
    try {
        if (m_run) {
            const SyncFunction run = m_run; // a replacement during the run must not free this one
            co_await run();
        } else {
            co_await syncDb();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            handleSyncFailure(failure);
        } catch (...) {
            Global::logger().e(QStringLiteral("❌ 处理同步失败时出错: ") +
                               errorText(std::current_exception()));
        }
        m_syncing = false;
        scheduleRunAfter();
        std::rethrow_exception(failure);
    }
    m_syncing = false;
    scheduleRunAfter();
    // A copy: a listener may remove itself while it is told.
    const std::map<int, RunListener> listeners = m_succeededListeners;
    for (const auto& [id, listener] : listeners)
        if (m_succeededListeners.count(id) && listener)
            listener();
}

void ThrottledDbSyncService::handleSyncFailure(const std::exception_ptr& error) {
    // What the learner is told: the run reports nothing itself. A back end out of reach is no failure
    // of the learner's data (it waits here and goes with a later run), a time-out and an ended session
    // the REST client has told already; only a failure of its own (the database, a reply that cannot be
    // right) is shown here.
    const FailureKind kind = failureKindOf(error);
    if (kind == FailureKind::sessionEnded) {
        Global::logger().w(QStringLiteral("⚠️ 同步失败: 登录已失效，重新登录后再同步"));
        return;
    }
    if (isNetworkError(error) && m_lastSyncStart) {
        *m_lastSyncStart = m_lastSyncStart->addMSecs(-m_networkRetryAdvance.count());
        Global::logger().w(QStringLiteral("⚠️ 同步因网络问题失败，下次同步可提前: ") +
                           errorText(error));
        return;
    }
    Global::logger().w(QStringLiteral("⚠️ 同步失败: ") + errorText(error));
    if (kind == FailureKind::other || kind == FailureKind::decoding)
        ToastUtil::error(syncFailedToast);
}

bool ThrottledDbSyncService::isNetworkError(const std::exception_ptr& error) {
    // Statuses count as well: a back end that answers 502 while it restarts is as likely to answer
    // again soon as one that could not be reached.
    switch (failureKindOf(error)) {
    case FailureKind::timeout:
    case FailureKind::connection:
    case FailureKind::httpStatus:
        return true;
    case FailureKind::sessionEnded:
    case FailureKind::decoding:
    case FailureKind::cancelled:
    case FailureKind::other:
        return false;
    }
    return false;
}
