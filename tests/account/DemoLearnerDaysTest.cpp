// The stand-in's demo learner as an installation anywhere in the world meets him at his first login:
// his weeks before it on that installation's own calendar, ending yesterday, and today still his to
// start, whatever the hour there and in China. The stand-in runs in Beijing time; each case sets this
// process's zone and moves both clocks (the stand-in's and the program's) to the same moment.
#include "AccountFixture.h"
#include "TestMainEnv.h"

#include "api/Enums.h"
#include "common/DateUtils.h"

#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>

using accounttest::AccountTest;
using accounttest::DemoLearner;

namespace {

// A wall-clock time in a zone: the learner's own midnight or China's, on either side.
struct WallClock {
    const char* zone; // nullptr: the installation's own zone
    int hour;
    int minute;
};

const WallClock aroundBothMidnights[] = {
    {nullptr, 23, 30}, {nullptr, 0, 30}, {"Asia/Shanghai", 23, 30}, {"Asia/Shanghai", 0, 30}};

QString describe(const WallClock& w) {
    return QStringLiteral("%1:%2 %3")
        .arg(w.hour, 2, 10, QLatin1Char('0'))
        .arg(w.minute, 2, 10, QLatin1Char('0'))
        .arg(w.zone ? QString::fromLatin1(w.zone) : QStringLiteral("local"));
}

// The first moment after `after` at which the clock of `zone` shows the time.
QDateTime nextWallClock(const QTimeZone& zone, int hour, int minute, const QDateTime& after) {
    QDateTime at(after.toTimeZone(zone).date(), QTime(hour, minute), zone);
    while (at <= after)
        at = QDateTime(at.date().addDays(1), QTime(hour, minute), zone);
    return at;
}

QString statusOf(QChar day) {
    switch (day.toLatin1()) {
    case 'D':
        return userDayStatusText(UserDayStatus::dakaed);
    case 'S':
        return userDayStatusText(UserDayStatus::studied);
    case 'L':
        return userDayStatusText(UserDayStatus::loggedIn);
    default:
        return userDayStatusText(UserDayStatus::notLogin);
    }
}

class DemoLearnerDaysTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        // The login of a learner new here fetches nothing; the app's first synchronisation does.
        UserBo::setLoginSyncs(UserBo::LoginSyncs{[]() -> QCoro::Task<> { co_return; }, {}});
        useStandIn(standIn);
    }

    // A fresh stand-in whose clock shows the next moment at which the wall clock of `where` reads `w`,
    // and this installation's clock at that moment too. The stand-in's clock only moves on, so the
    // moment lies ahead of it.
    QDateTime startAfreshAt(const QTimeZone& where, const WallClock& w) {
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/reset"));
        const qint64 standInNow = standIn
                                      .json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                                            QJsonObject{{QStringLiteral("advanceMs"), 0}})
                                      .value(QStringLiteral("now"))
                                      .toInteger();
        const QDateTime moment =
            nextWallClock(where, w.hour, w.minute, QDateTime::fromMSecsSinceEpoch(standInNow, Qt::UTC));
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                     QJsonObject{{QStringLiteral("advanceMs"), moment.toMSecsSinceEpoch() - standInNow}});
        clock.clock().set(moment.toLocalTime());
        return moment;
    }

    // Logs the demo learner in on an installation without data and synchronises as the app does.
    QString firstLoginHere() {
        run(db().wipeAllTables());
        const DemoLearner demo = DemoLearner::read();
        const Result<UserVo> r =
            run(UserBo::instance().checkUser(demo.email, demo.password, ClientType::windows, std::nullopt));
        EXPECT_TRUE(r.success) << r.msg.value_or(QString()).toStdString();
        if (!r.success || !r.data || !r.data->id)
            return {};
        run(UserBo::defaultLoginSyncs().syncUserDb(*r.data->id));
        return *r.data->id;
    }

    bool checkedInToday(const QString& userId) {
        const Result<bool> r = run(UserBo::instance().hasDakaToday(userId));
        EXPECT_TRUE(r.success);
        return r.data.value_or(true);
    }
    QStringList days() {
        const Result<QStringList> r = run(UserBo::instance().getDayStatuses());
        EXPECT_TRUE(r.success) << r.msg.value_or(QString()).toStdString();
        return r.data.value_or(QStringList());
    }

    test::StandIn standIn;
};

class DemoLearnerDaysAroundTheWorld : public DemoLearnerDaysTest,
                                      public ::testing::WithParamInterface<const char*> {};

TEST_P(DemoLearnerDaysAroundTheWorld, HisWeeksEndYesterdayHereAndTodayIsStillToStart) {
    const test::ScopedTimeZone zone(GetParam());
    const QString pattern = standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/demo-history"))
                                .value(QStringLiteral("pattern"))
                                .toString();
    ASSERT_EQ(pattern.size(), 29);
    for (const WallClock& w : aroundBothMidnights) {
        const QTimeZone where(w.zone ? QByteArray(w.zone) : QByteArray(GetParam()));
        ASSERT_TRUE(where.isValid());
        const QDateTime moment = startAfreshAt(where, w);
        SCOPED_TRACE((describe(w) + QStringLiteral(", here ") +
                      moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm t")))
                         .toStdString());
        const QString userId = firstLoginHere();
        ASSERT_FALSE(userId.isEmpty());

        EXPECT_FALSE(checkedInToday(userId)) << "the plan screen offers 开始学习";
        const QStringList grid = days();
        ASSERT_EQ(grid.size(), 30);
        QStringList expected;
        for (const QChar day : pattern)
            expected << statusOf(day);
        expected << userDayStatusText(UserDayStatus::loggedIn); // today: this login
        EXPECT_EQ(grid, expected);
        // The grid (operations) and the check-in rows (the plan screen, the "me" tab) tell one story.
        for (int i = 0; i < grid.size(); ++i) {
            const QDateTime day = DateUtils::startOfDay(AppClock::now()).addDays(i - 29);
            const bool row = run(db().dakasDao().findById(userId, day)).has_value();
            EXPECT_EQ(row, grid[i] == userDayStatusText(UserDayStatus::dakaed))
                << day.toString(Qt::ISODate).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DemoLearnerDaysAroundTheWorld,
                         ::testing::Values("Pacific/Kiritimati", "Asia/Shanghai", "Europe/Berlin", "UTC",
                                           "America/Los_Angeles", "Pacific/Pago_Pago"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// His weeks are written on the calendar of the installation he first logs in on. Another installation
// on the same back end, even a day's zones away, can still start its day at that moment, on either
// side of the first one's midnight.
struct ZonePair {
    const char* first;
    const char* then;
};

class DemoLearnerDaysInTwoZones : public DemoLearnerDaysTest,
                                  public ::testing::WithParamInterface<ZonePair> {};

TEST_P(DemoLearnerDaysInTwoZones, HisDayCanStillBeStartedOnTheSecondInstallation) {
    const ZonePair p = GetParam();
    for (const WallClock& w : {WallClock{nullptr, 23, 30}, WallClock{nullptr, 0, 30}}) {
        const QDateTime moment = startAfreshAt(QTimeZone(QByteArray(p.first)), w);
        SCOPED_TRACE(describe(w).toStdString());
        for (const char* here : {p.first, p.then}) {
            const test::ScopedTimeZone zone(here);
            // The same moment, read on this installation's clock.
            clock.clock().set(moment.toLocalTime());
            const QString userId = firstLoginHere();
            ASSERT_FALSE(userId.isEmpty()) << here;
            EXPECT_FALSE(checkedInToday(userId)) << here;
            EXPECT_EQ(days().value(29), userDayStatusText(UserDayStatus::loggedIn)) << here;
        }
    }
}

// From the widest zones to each other (25 hours apart), and China, then UTC.
INSTANTIATE_TEST_SUITE_P(Pairs, DemoLearnerDaysInTwoZones,
                         ::testing::Values(ZonePair{"Pacific/Kiritimati", "Pacific/Pago_Pago"},
                                           ZonePair{"Pacific/Pago_Pago", "Pacific/Kiritimati"},
                                           ZonePair{"Asia/Shanghai", "UTC"}),
                         [](const ::testing::TestParamInfo<ZonePair>& info) {
                             std::string name = std::string(info.param.first) + "_then_" + info.param.then;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

} // namespace
