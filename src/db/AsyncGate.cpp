#include "db/AsyncGate.h"

#include <QMetaObject>

void AsyncGate::unlock() {
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The gate stays locked: it passes straight to the first waiter.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        &m_context, [next] { next.resume(); }, Qt::QueuedConnection);
}
