#pragma once

#include <QDateTime>
#include <memory>

// Every "now" and every "today" of the program comes from here, so that tests can move time and
// cross midnight without waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// A clock that stands still until told to move; tests advance it by milliseconds or by days.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start)
        : m_now(std::move(start))
    {
    }
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void advanceDays(int days) { m_now = m_now.addDays(days); }

private:
    QDateTime m_now;
};

class AppClock {
public:
    static QDateTime now();
    static Clock& clock();
    // Replaces the program's clock; pass nullptr to go back to the system clock.
    static void setClock(std::shared_ptr<Clock> clock);
    // Changes whenever a clock is installed, so that state kept against one clock can start afresh.
    static quint64 generation();
};
