#include "common/CustomDateTimeConverter.h"

#include "common/AppError.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <optional>

QTimeZone CustomDateTimeConverter::backEndZone() {
    static const QTimeZone zone{static_cast<int>(backEndOffsetSeconds)};
    return zone;
}

namespace {

constexpr qint64 msPerDay = 24 * 60 * 60 * 1000;
constexpr qint64 julianDayOfEpoch = 2440588; // 1970-01-01

// The digits text[from, from + count) as a number, or -1 where one is no digit.
int digitsAt(const QString& text, qsizetype from, int count) {
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// The back end's own form, "yyyy-MM-ddTHH:mm:ss" with or without ".zzz" and without a zone, read
// without the regular expression and the zone conversions: a sync reads two per entry. The same
// moment as the general reading; none for any other text.
std::optional<QDateTime> readBackEndWallClock(const QString& text) {
    if (text.size() != 19 && text.size() != 23)
        return std::nullopt;
    const auto at = [&](qsizetype i, char16_t c) { return text[i].unicode() == c; };
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u'T') || !at(13, u':') || !at(16, u':') ||
        (text.size() == 23 && !at(19, u'.')))
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const int ms = text.size() == 23 ? digitsAt(text, 20, 3) : 0;
    if (year < 1 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || ms < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const qint64 wallClockMs =
        (date.toJulianDay() - julianDayOfEpoch) * msPerDay + time.msecsSinceStartOfDay();
    return QDateTime::fromMSecsSinceEpoch(wallClockMs - CustomDateTimeConverter::backEndOffsetSeconds * 1000,
                                          Qt::LocalTime);
}

// "yyyy-MM-ddTHH:mm:ss.zzz" of the wall clock `offsetMs` ahead of UTC, written without QLocale's
// formatting; none outside the years 1 to 9999.
std::optional<QString> writeWallClock(const QDateTime& dateTime, qint64 offsetMs) {
    const qint64 ms = dateTime.toMSecsSinceEpoch() + offsetMs;
    const qint64 days = ms >= 0 ? ms / msPerDay : -((-ms + msPerDay - 1) / msPerDay);
    const qint64 msOfDay = ms - days * msPerDay;
    const QDate date = QDate::fromJulianDay(days + julianDayOfEpoch);
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    char out[24];
    const auto put = [&](int pos, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[pos + i] = char('0' + value % 10);
            value /= 10;
        }
    };
    put(0, date.year(), 4);
    out[4] = '-';
    put(5, date.month(), 2);
    out[7] = '-';
    put(8, date.day(), 2);
    out[10] = 'T';
    put(11, msOfDay / 3600000, 2);
    out[13] = ':';
    put(14, msOfDay / 60000 % 60, 2);
    out[16] = ':';
    put(17, msOfDay / 1000 % 60, 2);
    out[19] = '.';
    put(20, msOfDay % 1000, 3);
    return QString::fromLatin1(out, 23);
}

} // namespace

QDateTime CustomDateTimeConverter::parseIso(const QString& text) {
    if (std::optional<QDateTime> quick = readBackEndWallClock(text))
        return *quick;
    static const QRegularExpression iso(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = iso.match(text);
    if (!m.hasMatch())
        throw AppError(QStringLiteral("无效的日期时间: ") + text);
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (const QString frac = m.captured(7); !frac.isEmpty())
        ms = (frac + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        throw AppError(QStringLiteral("无效的日期时间: ") + text);
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        // A text without a zone is a wall clock of the back end's zone, wherever this machine is:
        // read as this machine's wall clock it would name another instant outside that zone.
        return QDateTime(date, time, backEndZone()).toLocalTime();
    }
    QDateTime utc(date, time, Qt::UTC);
    if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) != 0) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int offset = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
        utc = utc.addSecs(-sign * offset);
    }
    return utc;
}

QDateTime CustomDateTimeConverter::fromJson(const QString& text) {
    return parseIso(text).addSecs(shiftSeconds);
}

QString CustomDateTimeConverter::toJson(const QDateTime& dateTime) {
    const bool utc = dateTime.timeSpec() == Qt::UTC || dateTime.timeSpec() == Qt::OffsetFromUTC;
    if (dateTime.isValid()) {
        if (std::optional<QString> quick = writeWallClock(dateTime, utc ? 0 : backEndOffsetSeconds * 1000))
            return utc ? *quick + QLatin1Char('Z') : *quick;
    }
    // A local value goes out as the back end's wall clock of the same instant, the way it reads
    // a text without a zone.
    const QDateTime t = utc ? dateTime.toUTC() : dateTime.toTimeZone(backEndZone());
    QString out = t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (utc)
        out += QLatin1Char('Z');
    return out;
}
