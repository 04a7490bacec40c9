#pragma once

#include <QDateTime>
#include <QString>

// Date-times of the back end's JSON. The back end writes them 8 hours early, so reading adds 8 hours;
// writing gives the stored value back unshifted.
class CustomDateTimeConverter {
public:
    static constexpr qint64 shiftSeconds = 8 * 60 * 60;

    // Throws AppError for a text that is not an ISO-8601 date-time.
    static QDateTime fromJson(const QString& text);
    static QString toJson(const QDateTime& dateTime);

    // The ISO-8601 reading without any shift: a UTC date-time for "Z" or an offset, else local.
    static QDateTime parseIso(const QString& text);
};
