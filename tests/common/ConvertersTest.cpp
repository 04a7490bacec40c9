#include "BlockOn.h"
#include "TestMainEnv.h"

#include "common/AppError.h"
#include "common/CustomDateTimeConverter.h"
#include "common/DateUtils.h"

#include <ctime>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QDateTime local(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

TEST(CustomDateTimeConverter, ReadingAddsEightHoursAndKeepsTheZoneKind) {
    struct Case {
        const char* text;
        const char* expectedUtcIso; // the instant, in UTC
        bool utc;
    };
    const Case cases[] = {
        // Midnight without a zone is local; the tests run in Beijing time (UTC+8).
        {"2024-03-05T00:00:00", "2024-03-05T00:00:00.000Z", false},
        {"2024-03-05", "2024-03-05T00:00:00.000Z", false},
        {"2024-03-05T00:00:00Z", "2024-03-05T08:00:00.000Z", true},
        {"2024-03-05T00:00:00.250Z", "2024-03-05T08:00:00.250Z", true},
        {"2024-03-05T00:00:00.123456Z", "2024-03-05T08:00:00.123Z", true},
        {"2024-03-05T09:30:00+08:00", "2024-03-05T09:30:00.000Z", true},
        {"2024-03-05T01:00:00-0130", "2024-03-05T10:30:00.000Z", true},
    };
    for (const auto& c : cases) {
        const QDateTime read = CustomDateTimeConverter::fromJson(QString::fromLatin1(c.text));
        EXPECT_EQ(read.toUTC().toString(Qt::ISODateWithMs), QString::fromLatin1(c.expectedUtcIso)) << c.text;
        EXPECT_EQ(read.timeSpec() == Qt::UTC, c.utc) << c.text;
    }
}

TEST(CustomDateTimeConverter, LocalMidnightReadsAsEightOClockAndWritesBackUnshifted) {
    const QDateTime read = CustomDateTimeConverter::fromJson(QStringLiteral("2024-03-05T00:00:00"));
    EXPECT_EQ(read.time(), QTime(8, 0));
    EXPECT_EQ(read.date(), QDate(2024, 3, 5));
    EXPECT_EQ(CustomDateTimeConverter::toJson(read), QStringLiteral("2024-03-05T08:00:00.000"));
}

// The back end's texts without a zone are wall clocks of its own zone (UTC+8), on every machine: a
// message sent at 20:52 on a UTC machine reads as 20:52 there, not 04:52 the next day, and a text
// written for the back end names the same instant in every zone.
TEST(CustomDateTimeConverter, TextsWithoutZoneNameTheSameInstantInEveryMachineZone) {
    struct Case {
        const char* zone;
        const char* localWallClock; // how the instant 2024-03-05T20:52Z shows on that machine
    };
    const Case cases[] = {
        {"Asia/Shanghai", "2024-03-06T04:52:00"},
        {"UTC", "2024-03-05T20:52:00"},
        {"America/New_York", "2024-03-05T15:52:00"},
    };
    for (const auto& c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        // The back end's shifted text of 20:52Z is the China wall clock 8 hours back.
        const QDateTime read = CustomDateTimeConverter::fromJson(QStringLiteral("2024-03-05T20:52:00"));
        EXPECT_EQ(read.toUTC().toString(Qt::ISODate), QStringLiteral("2024-03-05T20:52:00Z")) << c.zone;
        EXPECT_EQ(read.timeSpec(), Qt::LocalTime) << c.zone;
        EXPECT_EQ(read.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")),
                  QString::fromLatin1(c.localWallClock))
            << c.zone;
        // Plain dates (the user record) and what goes back out agree with the back end in every zone.
        EXPECT_EQ(CustomDateTimeConverter::parseIso(QStringLiteral("2024-03-06T04:52:00")).toUTC(),
                  read.toUTC())
            << c.zone;
        EXPECT_EQ(CustomDateTimeConverter::toJson(read), QStringLiteral("2024-03-06T04:52:00.000")) << c.zone;
        EXPECT_EQ(CustomDateTimeConverter::toJson(read.toUTC()), QStringLiteral("2024-03-05T20:52:00.000Z"))
            << c.zone;
    }
}

// The back end's own form is read and written without the regular expression and Qt's zone
// conversions; the results must be those of the general way (stated here with Qt's conversions), in
// zones with and without daylight saving, around its changes, at the ends of days, years and the
// epoch.
TEST(CustomDateTimeConverter, QuickFormsAgreeWithTheGeneralReadingAndWriting) {
    const QTimeZone backEnd(int(CustomDateTimeConverter::backEndOffsetSeconds));
    const QString format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");
    const QDateTime instants[] = {
        QDateTime(QDate(2024, 3, 10), QTime(6, 59, 59, 999), Qt::UTC), // New York's spring change
        QDateTime(QDate(2024, 3, 10), QTime(7, 0), Qt::UTC),
        QDateTime(QDate(2024, 11, 3), QTime(5, 30, 0, 1), Qt::UTC),      // its autumn change
        QDateTime(QDate(2024, 3, 31), QTime(0, 59, 59), Qt::UTC),        // Berlin's spring change
        QDateTime(QDate(2024, 12, 31), QTime(15, 59, 59, 999), Qt::UTC), // the back end's new year
        QDateTime(QDate(2024, 2, 29), QTime(16, 0), Qt::UTC),
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC),
        QDateTime(QDate(1900, 1, 1), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(15, 0), Qt::UTC),
        QDateTime(QDate(1, 1, 2), QTime(0, 0), Qt::UTC),
    };
    for (const char* zoneName : {"Asia/Shanghai", "UTC", "America/New_York", "Europe/Berlin"}) {
        const test::ScopedTimeZone zone(zoneName);
        for (const QDateTime& instant : instants) {
            const QString wallClock = instant.toTimeZone(backEnd).toString(format);
            for (const QString& text : {wallClock, wallClock.left(19)}) {
                const QDateTime general =
                    QDateTime(QDateTime::fromString(text, Qt::ISODateWithMs).date(),
                              QDateTime::fromString(text, Qt::ISODateWithMs).time(), backEnd)
                        .toLocalTime();
                const QDateTime read = CustomDateTimeConverter::parseIso(text);
                EXPECT_EQ(read.toMSecsSinceEpoch(), general.toMSecsSinceEpoch())
                    << zoneName << " " << text.toStdString();
                EXPECT_EQ(read.timeSpec(), Qt::LocalTime) << zoneName << " " << text.toStdString();
                EXPECT_EQ(CustomDateTimeConverter::fromJson(text),
                          general.addSecs(CustomDateTimeConverter::shiftSeconds))
                    << zoneName << " " << text.toStdString();
            }
            const QDateTime local = instant.toLocalTime();
            EXPECT_EQ(CustomDateTimeConverter::toJson(local), local.toTimeZone(backEnd).toString(format))
                << zoneName << " " << wallClock.toStdString();
            EXPECT_EQ(CustomDateTimeConverter::toJson(instant), instant.toString(format) + QLatin1Char('Z'))
                << zoneName << " " << wallClock.toStdString();
            const QDateTime zoned = instant.toTimeZone(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
            EXPECT_EQ(CustomDateTimeConverter::toJson(zoned), zoned.toTimeZone(backEnd).toString(format))
                << zoneName << " " << wallClock.toStdString();
        }
    }
    // Near misses of the back end's form take the general way, which reads or refuses them as before.
    EXPECT_EQ(CustomDateTimeConverter::parseIso(QStringLiteral("2024-03-05 10:00:00")),
              CustomDateTimeConverter::parseIso(QStringLiteral("2024-03-05T10:00:00")));
    EXPECT_EQ(CustomDateTimeConverter::parseIso(QStringLiteral("2024-03-05T10:00:00,250")),
              CustomDateTimeConverter::parseIso(QStringLiteral("2024-03-05T10:00:00.250")));
    for (const char* bad :
         {"0000-01-01T00:00:00", "2024-02-30T00:00:00.000", "2024-01-01T24:00:00", "2024-01-01T0a:00:00"})
        EXPECT_THROW(CustomDateTimeConverter::parseIso(QString::fromLatin1(bad)), AppError) << bad;
    EXPECT_EQ(CustomDateTimeConverter::toJson(QDateTime()), QString());
}

TEST(CustomDateTimeConverter, WritesUtcWithZoneLetter) {
    const QDateTime t(QDate(999, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    EXPECT_EQ(CustomDateTimeConverter::toJson(t), QStringLiteral("0999-01-02T03:04:05.006Z"));
}

TEST(CustomDateTimeConverter, RejectsTextsThatAreNoDates) {
    for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00", "2024-02-30", "12:00"})
        EXPECT_THROW(CustomDateTimeConverter::fromJson(QString::fromLatin1(bad)), AppError) << bad;
}

TEST(DateUtils, SameDayAtMidnight) {
    EXPECT_FALSE(DateUtils::isSameDay(local("2024-03-05T23:59:59.999"), local("2024-03-06T00:00:00.000")));
    EXPECT_TRUE(DateUtils::isSameDay(local("2024-03-05T00:00:00.000"), local("2024-03-05T23:59:00.000")));
    // Each side is read in its own zone: 23:00 UTC and 23:30 local of one date are the same day.
    EXPECT_TRUE(DateUtils::isSameDay(QDateTime(QDate(2024, 3, 5), QTime(23, 0), Qt::UTC),
                                     local("2024-03-05T23:30:00")));
}

TEST(DateUtils, DayWindowIsTheCalendarDay) {
    const QDateTime t = local("2024-03-05T13:14:15");
    EXPECT_EQ(DateUtils::startOfDay(t), local("2024-03-05T00:00:00"));
    EXPECT_EQ(DateUtils::startOfNextDay(t), local("2024-03-06T00:00:00"));
    EXPECT_EQ(DateUtils::calendarDaysBetween(local("2024-02-28T23:59:00"), local("2024-03-01T00:01:00")), 2);
}

// The zone read once gives every local reading the zone read per call gave: dates, times and offsets
// over a year (both changes of a zone with daylight saving) are the same.
TEST(DateUtils, LocalZoneReadOnceReadsTheSameZone) {
    if (::access("/etc/localtime", R_OK) != 0)
        GTEST_SKIP() << "no /etc/localtime on this machine";
    const QByteArray kept = qgetenv("TZ");
    auto readings = [] {
        QStringList out;
        for (qint64 t = 1704067200; t < 1704067200 + 366 * 86400; t += 86400 / 3 + 7)
            out << QDateTime::fromSecsSinceEpoch(t).toLocalTime().toString(Qt::ISODateWithMs) +
                       QString::number(QDateTime::fromSecsSinceEpoch(t).offsetFromUtc());
        return out;
    };
    qunsetenv("TZ");
    tzset();
    const QStringList perCall = readings();
    DateUtils::readLocalZoneOnce();
    const QByteArray set = qgetenv("TZ");
    const QStringList once = readings();
    qputenv("TZ", kept);
    tzset();
    EXPECT_EQ(set, QByteArray(":/etc/localtime"));
    EXPECT_EQ(once, perCall);
}

} // namespace
