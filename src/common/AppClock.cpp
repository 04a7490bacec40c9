/*
 * Holds the process's one replaceable clock, created as a system clock on first use, and counts
 * installations.
 */
#include "common/AppClock.h"

namespace {
std::shared_ptr<Clock>& current()
{
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
quint64 installed = 0;
} // namespace

QDateTime AppClock::now() { return current()->now(); }

Clock& AppClock::clock() { return *current(); }

void AppClock::setClock(std::shared_ptr<Clock> clock)
{
    current() = clock ? std::move(clock) : std::make_shared<SystemClock>();
    // Going back to the system clock counts too.
    ++installed;
}

quint64 AppClock::generation() { return installed; }
