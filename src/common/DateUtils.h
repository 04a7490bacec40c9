#pragma once

#include <QDateTime>

namespace DateUtils {
// Equal year, month and day, each read in its own time zone without conversion.
bool isSameDay(const QDateTime& a, const QDateTime& b);
// 00:00 of the local calendar day of t (a calendar day, so it is right across daylight-saving changes).
QDateTime startOfDay(const QDateTime& t);
// 00:00 of the following local calendar day: the exclusive end of t's day.
QDateTime startOfNextDay(const QDateTime& t);
// Whole calendar days from a's date to b's date (negative when b is earlier).
qint64 calendarDaysBetween(const QDateTime& a, const QDateTime& b);

// Has the C library read the local time zone once instead of on every conversion. While TZ is unset,
// glibc's mktime re-reads /etc/localtime on each call (a tenth of an import or a sync); naming that same
// file in TZ makes it parse the zone once, with the same results. A TZ set by the user is kept. Call at
// start, before the first conversion.
void readLocalZoneOnce();
} // namespace DateUtils
