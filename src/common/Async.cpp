/*
 * Awaits a detached task inside a wrapper coroutine that turns its exception into a log entry.
 */
#include "common/Async.h"

#include "common/AppError.h"
#include "common/Global.h"

namespace {
// Taken by value, because the coroutine can outlive runDetached's own parameters.
QCoro::Task<> guard(QCoro::Task<> task, QString context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        Global::logger().e(QStringLiteral("❌ ") + context + QStringLiteral(": ") +
                           errorText(std::current_exception()));
    }
}
} // namespace

void runDetached(QCoro::Task<> task, QString context) { guard(std::move(task), std::move(context)); }
