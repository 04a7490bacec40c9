#include "BlockOn.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "api/RestClient.h"
#include "api/RowConversions.h"
#include "api/UserVo.h"
#include "common/AppClock.h"
#include "common/ClientType.h"
#include "common/SyncRequester.h"
#include "db/Daos.h"
#include "study/StudyBo.h"
#include "sync/UserDbSync.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

struct FixedDice : Dice {
    int value;
    explicit FixedDice(int v)
        : value(v) {}
    int roll() override { return value; }
};

// A learner of the stand-in, logged in as the app does it, checking in and throwing the dice here and
// synchronising: the points and the throws the back end keeps are the ones this installation shows.
class PointsSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        setDb(MyDatabase::create(home.path() + QStringLiteral("/points.sqlite")));
        DbSyncRequester::setHandler({}); // the test synchronises itself
        standIn.useAsTestProfile();
        Api::resetClient();
        const QString email = QStringLiteral("dice@example.com");
        const QString password = QStringLiteral("secret-1");
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
        const UntypedResult login =
            test::blockOn(Api::client().checkUser(email, password, ClientType::windows, std::nullopt));
        // A fatal assertion here ends SetUp; googletest then skips the test body but still runs
        // TearDown, which needs the database set above.
        ASSERT_TRUE(login.success && login.data) << login.toString().toStdString();
        UserVo user = UserVo::fromJson(*login.data);
        user.lastLoginTime = AppClock::now();
        const User row = userVo2User(user);
        userId = row.id;
        test::blockOn(db().usersDao().saveUser(row, false));
        test::blockOn(syncUserDb(userId));
    }
    void TearDown() override {
        // Upload limits and dice outlive the fixture, so without these resets one test's batch
        // size or fixed roll would carry over into the next.
        UserDbSync::setUploadLimits({});
        StudyBo::instance().setDice(nullptr);
        Api::resetClient();
        test::blockOn(db().close());
        setDb(nullptr);
    }

    User local() { return *test::blockOn(db().usersDao().getUserById(userId)); }
    // A missing key on the path yields an empty object, so an absent user reads as 0 points and
    // shows up as a mismatch with the local balance.
    QJsonObject server() const {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + userId)
            .value(QStringLiteral("rows"))
            .toObject()
            .value(QStringLiteral("user"))
            .toObject()
            .value(userId)
            .toObject();
    }

    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-05-01T10:00:00.000")};
    test::StandIn standIn;
    QString userId;
};

class PointsSyncBatchTest : public PointsSyncTest, public ::testing::WithParamInterface<qsizetype> {};

TEST_P(PointsSyncBatchTest, AfterCheckInsAndThrowsBothSidesAgreeOnPointsAndThrows) {
    // Small batches cut the backlog at every place a cut may fall.
    UserDbSync::setUploadLimits({GetParam(), 1 << 20});
    struct Day {
        int roll;
        bool throwIt;
    };
    // Two throws on two days, then a check-in whose throw is kept for later.
    for (const Day day : {Day{16, true}, Day{20, true}, Day{3, false}}) {
        SCOPED_TRACE(day.roll);
        ASSERT_TRUE(test::blockOn(StudyBo::instance().saveDakaRecord()).success);
        if (day.throwIt) {
            StudyBo::instance().setDice(std::make_shared<FixedDice>(day.roll));
            ASSERT_TRUE(test::blockOn(StudyBo::instance().throwDiceAndSave()).success);
        }
        test::blockOn(syncUserDb(userId));
        const User mine = local();
        const QJsonObject theirs = server();
        EXPECT_EQ(theirs.value(QStringLiteral("vumble")).toInteger(), mine.vumble);
        EXPECT_EQ(theirs.value(QStringLiteral("throwDiceChance")).toInteger(), mine.throwDiceChance);
        // A second check-in on the same date is refused, so each round needs a new day.
        clock.clock().advanceDays(1);
    }
    // A roll of 20 pays 40, so the balance is 16 + 40 = 56. Three check-ins grant three throws and
    // two are used, which leaves 1.
    EXPECT_EQ(local().vumble, 16 + 40);
    EXPECT_EQ(local().throwDiceChance, 1);
}

// A backlog of several days' check-ins and throws synchronised at once, in batches of every size.
TEST_P(PointsSyncBatchTest, ABacklogOfThrowsSynchronisedInSmallBatchesKeepsEveryPoint) {
    UserDbSync::setUploadLimits({GetParam(), 1 << 20});
    const int rolls[] = {16, 20, 3, 7};
    for (const int roll : rolls) {
        ASSERT_TRUE(test::blockOn(StudyBo::instance().saveDakaRecord()).success);
        StudyBo::instance().setDice(std::make_shared<FixedDice>(roll));
        ASSERT_TRUE(test::blockOn(StudyBo::instance().throwDiceAndSave()).success);
        clock.clock().advanceDays(1);
    }
    // The loop never synchronises, so this one call has to send the whole backlog in as many
    // batches as it takes; the empty change log below shows that nothing stayed behind.
    test::blockOn(syncUserDb(userId));
    EXPECT_TRUE(test::blockOn(db().userDbLogsDao().getUserDbLogs(userId)).isEmpty());
    EXPECT_EQ(local().vumble, 16 + 40 + 3 + 7);
    EXPECT_EQ(server().value(QStringLiteral("vumble")).toInteger(), local().vumble);
    EXPECT_EQ(server().value(QStringLiteral("throwDiceChance")).toInteger(), 0);
}

// One check-in alone writes three log entries, so sizes 1 and 2 cut even through a single
// check-in, while 2000 is far above the four days' backlog.
INSTANTIATE_TEST_SUITE_P(BatchSizes, PointsSyncBatchTest, ::testing::Values(1, 2, 3, 2000),
                         [](const auto& info) { return "Of" + std::to_string(info.param); });

} // namespace
