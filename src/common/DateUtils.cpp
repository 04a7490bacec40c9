/*
 * Day arithmetic on local calendar dates rather than elapsed seconds, plus a start-up step that
 * fixes the C library's time zone source on Linux.
 */
#include "common/DateUtils.h"

#include <cstdlib>
#include <ctime>
#if defined(Q_OS_LINUX)
#include <unistd.h>
#endif

namespace DateUtils {

bool isSameDay(const QDateTime& a, const QDateTime& b) { return a.date() == b.date(); }

QDateTime startOfDay(const QDateTime& t) { return t.toLocalTime().date().startOfDay(); }

QDateTime startOfNextDay(const QDateTime& t) { return t.toLocalTime().date().addDays(1).startOfDay(); }

// Times of day don't count: 23:59 to 00:01 the next day gives 1, though two minutes passed.
qint64 calendarDaysBetween(const QDateTime& a, const QDateTime& b)
{
    return a.toLocalTime().date().daysTo(b.toLocalTime().date());
}

void readLocalZoneOnce()
{
#if defined(Q_OS_LINUX)
    // Qt reads ":/etc/localtime" as "the system's zone" too, so both libraries keep agreeing.
    if (std::getenv("TZ") == nullptr && ::access("/etc/localtime", R_OK) == 0)
        ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
#endif
}

} // namespace DateUtils
