/*
 * Runs the wait on a single-shot QTimer and records its due moment on AppClock, from which the
 * remaining time is computed.
 */
#include "common/AppTimer.h"

#include "common/AppClock.h"

#include <algorithm>
#include <limits>

AppTimer::AppTimer(QObject* parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AppTimer::timeout);
}

void AppTimer::start(int ms) {
    m_dueAt = AppClock::now().addMSecs(ms);
    m_timer.start(ms);
}

void AppTimer::stop() {
    m_timer.stop();
}

std::optional<QDateTime> AppTimer::dueAt() const {
    if (!m_timer.isActive())
        return std::nullopt;
    return m_dueAt;
}

int AppTimer::remainingMs() const {
    if (!m_timer.isActive())
        return -1;
    const qint64 left = AppClock::now().msecsTo(m_dueAt);
    // An overdue wait gives 0, so it stays distinct from the idle -1; a huge remainder stops at
    // the int maximum.
    return int(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max()));
}
