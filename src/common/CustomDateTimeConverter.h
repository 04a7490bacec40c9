#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Date-times of the back end's JSON. The back end writes them 8 hours early, so reading adds 8 hours;
// writing gives the stored value back unshifted. A text without a zone is a wall clock of the back
// end's zone (UTC+8), whatever zone this machine is in; what is read is handed out in the machine's
// own zone.
class CustomDateTimeConverter {
public:
    static constexpr qint64 shiftSeconds = 8 * 60 * 60;
    static constexpr qint64 backEndOffsetSeconds = 8 * 60 * 60;
    static QTimeZone backEndZone();

    // Throws AppError for a text that is not an ISO-8601 date-time.
    static QDateTime fromJson(const QString& text);
    static QString toJson(const QDateTime& dateTime);

    // The ISO-8601 reading without any shift: a UTC date-time for "Z" or an offset, else the back
    // end's wall clock as a local date-time.
    static QDateTime parseIso(const QString& text);
};
