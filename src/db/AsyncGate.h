#pragma once

#include <QObject>
#include <coroutine>
#include <deque>
#include <optional>

// The one-at-a-time gate in front of the database connection. Waiters are served strictly in arrival
// order: unlocking hands the gate directly to the first waiter (resumed from the event loop, so deep
// chains of statements never nest on the stack), and nobody can overtake it.
class AsyncGate {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncGate* gate)
            : m_gate(gate) {}
        Guard(Guard&& other) noexcept
            : m_gate(std::exchange(other.m_gate, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                m_gate = std::exchange(other.m_gate, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release() {
            if (m_gate)
                std::exchange(m_gate, nullptr)->unlock();
        }

    private:
        AsyncGate* m_gate = nullptr;
    };

    struct LockAwaiter {
        AsyncGate& gate;
        bool await_ready() noexcept {
            if (!gate.m_locked) {
                gate.m_locked = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) { gate.m_waiters.push_back(h); }
        Guard await_resume() noexcept { return Guard(&gate); }
    };

    LockAwaiter lock() { return LockAwaiter{*this}; }
    // The gate at once if nobody holds it, else nothing: for work that can as well come later.
    std::optional<Guard> tryLock() {
        if (m_locked)
            return std::nullopt;
        m_locked = true;
        return std::optional<Guard>(std::in_place, this);
    }
    bool isLocked() const { return m_locked; }
    int waiting() const { return static_cast<int>(m_waiters.size()); }

private:
    void unlock();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    QObject m_context;
};
