#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace test {

// How long a test waits for an event before it counts it as missing. It measures no speed: a busy
// machine runs the sanitizer build many times slower than a quiet one, and a wait sized for a quiet
// machine fails there for time alone. Where time is what is tested, the test bounds it itself:
// generously, by the order of timers (LookAt), or on the program's own clock.
inline constexpr int patienceMs = 60000;

struct TimeoutError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace detail {
template <typename T> struct BlockOnState {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop* loop = nullptr;
};

// Holds its state by value: a task still running when blockOn gave up may complete later, from
// another wait's turn of the loop, and must then find its state alive and no loop of blockOn's to end.
template <typename T>
QCoro::Task<> completeInto(QCoro::Task<T> task, std::shared_ptr<BlockOnState<T>> state) {
    try {
        T value = co_await std::move(task);
        state->result.emplace(std::move(value));
    } catch (...) {
        state->failure = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs the event loop until the task completes and hands back its result, rethrowing its exception.
// QCoro::waitFor never returns for a task that throws, so tests use this instead.
template <typename T> T blockOn(QCoro::Task<T> task, int timeoutMs = patienceMs) {
    auto state = std::make_shared<detail::BlockOnState<T>>();
    QCoro::Task<> running = detail::completeInto(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw TimeoutError("blockOn: the task did not complete in time");
    if (state->failure)
        std::rethrow_exception(state->failure);
    return std::move(*state->result);
}

inline void blockOn(QCoro::Task<> task, int timeoutMs = patienceMs) {
    blockOn<bool>(
        [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)),
        timeoutMs);
}

// Runs the event loop until the condition holds or the time is up; returns the condition.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = patienceMs) {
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

// What `look` sees once `ms` milliseconds have passed, taken on a precise timer of the event loop.
// Timers that are due run in the order of their moments, however late a busy machine wakes the loop,
// so a wait of the program is bounded by order rather than by a stopwatch: a look started before the
// program's wait and due a little earlier sees it running; one started after it and due a little
// later sees it over.
template <typename T> class LookAt {
public:
    LookAt(int ms, std::function<T()> look) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this, look = std::move(look)] { m_seen = look(); });
        m_timer.start(ms);
    }
    LookAt(const LookAt&) = delete;
    LookAt& operator=(const LookAt&) = delete;
    bool taken() const { return m_seen.has_value(); }
    const std::optional<T>& seen() const { return m_seen; }

private:
    QTimer m_timer;
    std::optional<T> m_seen;
};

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
