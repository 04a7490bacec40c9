#include "common/CustomDateTimeConverter.h"

#include "common/AppError.h"

#include <QRegularExpression>
#include <QTimeZone>

QTimeZone CustomDateTimeConverter::backEndZone() {
    static const QTimeZone zone{static_cast<int>(backEndOffsetSeconds)};
    return zone;
}

QDateTime CustomDateTimeConverter::parseIso(const QString& text) {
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
    // A local value goes out as the back end's wall clock of the same instant, the way it reads
    // a text without a zone.
    const QDateTime t = utc ? dateTime.toUTC() : dateTime.toTimeZone(backEndZone());
    QString out = t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (utc)
        out += QLatin1Char('Z');
    return out;
}
