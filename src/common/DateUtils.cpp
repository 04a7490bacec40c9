#include "common/DateUtils.h"

namespace DateUtils {

bool isSameDay(const QDateTime& a, const QDateTime& b) { return a.date() == b.date(); }

QDateTime startOfDay(const QDateTime& t) { return t.toLocalTime().date().startOfDay(); }

QDateTime startOfNextDay(const QDateTime& t) { return t.toLocalTime().date().addDays(1).startOfDay(); }

qint64 calendarDaysBetween(const QDateTime& a, const QDateTime& b)
{
    return a.toLocalTime().date().daysTo(b.toLocalTime().date());
}

} // namespace DateUtils
