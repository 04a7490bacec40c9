#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <optional>
#include <stdexcept>

// Runs the event loop until the task completes and hands back its result, rethrowing its exception.
// QCoro::waitFor never returns for a task that throws, so tests use this instead.
namespace test {

struct TimeoutError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T> T blockOn(QCoro::Task<T> task, int timeoutMs = 30000) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        loop.exec();
    }
    if (!done)
        throw TimeoutError("blockOn: the task did not complete in time");
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline void blockOn(QCoro::Task<> task, int timeoutMs = 30000) {
    blockOn<bool>(
        [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)),
        timeoutMs);
}

// Runs the event loop until the condition holds or the time is up; returns the condition.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets queued events and timers that are due run for the given time.
inline void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop briefly when it is destroyed. Declared before the objects it outlives, it lets
// the work they hand to the loop as they go finish (a router resumes the pushes it still held from
// the loop) instead of leaving suspended coroutine frames behind for good.
struct DrainOnExit {
    DrainOnExit() = default;
    DrainOnExit(const DrainOnExit&) = delete;
    DrainOnExit& operator=(const DrainOnExit&) = delete;
    ~DrainOnExit() { pump(5); }
};

} // namespace test
