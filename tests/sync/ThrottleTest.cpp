#include "BlockOn.h"
#include "ClientLogin.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "api/ApiError.h"
#include "api/RestClient.h"
#include "db/Database.h"
#include "sync/UserDbSync.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "sync/ThrottledDbSyncService.h"

#include <QCoroTimer>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The windows shrunk a hundredfold: 60 s -> 600 ms, 30 s -> 300 ms; "n seconds" below is n * 10 ms.
constexpr int second = 10;

class ThrottleTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.resetForTesting();
        service.setTimings(60 * 1ms * second, 30 * 1ms * second);
        // Counts a run before it waits, so `runs` tells how many have started, not how many have
        // ended. `hold` is polled and `failWith` read after it, so a test can steer a run that is
        // already under way.
        service.setSyncFunction([this]() -> QCoro::Task<> {
            ++runs;
            runStarts << AppClock::now();
            while (hold)
                co_await QCoro::sleepFor(2ms);
            if (failWith)
                std::rethrow_exception(failWith);
        });
        Global::logger().setSink([this](Logger::Level level, const QString& m) {
            if (level == Logger::Level::error)
                errors << m;
        });
    }
    // The service, the requester and the logger outlive the fixture, and the callbacks given to
    // them use its fields through `this`; they must be cleared before those fields go.
    void TearDown() override {
        service.resetForTesting();
        DbSyncRequester::setHandler({});
        Global::logger().setSink({});
    }

    // Moves the program's clock but spends no real time: a deferred run's timer gets its chance
    // only when a test pumps or waits.
    void advanceSeconds(int s) { clock.clock().advanceMs(qint64(s) * second); }

    test::ClockOverride clock{QStringLiteral("2024-05-01T10:00:00.000")};
    ThrottledDbSyncService& service = ThrottledDbSyncService::instance();
    int runs = 0;
    QList<QDateTime> runStarts;
    bool hold = false;
    // Holds the exception with its own type, since that type and its kind decide the length of the
    // window after a failure.
    std::exception_ptr failWith;
    QStringList errors;
};

TEST_F(ThrottleTest, FirstRequestRunsAtOnceAndWaitsForTheRun) {
    test::blockOn(service.requestSync());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(service.isSyncing());
    EXPECT_EQ(service.lastSyncStart(), clock.clock().now());
    EXPECT_FALSE(service.hasPendingRun());
}

TEST_F(ThrottleTest, RequestsInsideTheWindowKeepOneDeferredRunAtStartPlusInterval) {
    test::blockOn(service.requestSync());
    advanceSeconds(10);
    test::blockOn(service.requestSync());
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(service.hasPendingRun());
    // Counted on the program's clock: however long a busy machine took since the request, what is
    // left is the start plus the interval, less the time that clock has moved.
    EXPECT_EQ(service.pendingRunRemainingMs(), 50 * second);
    // A further request inside the window must not push the deferred run back: 20 of the 60
    // seconds have passed, so 40 remain before and after it.
    advanceSeconds(10);
    EXPECT_EQ(service.pendingRunRemainingMs(), 40 * second);

    test::blockOn(service.requestSync());
    EXPECT_EQ(service.pendingRunRemainingMs(), 40 * second);

    ASSERT_TRUE(test::waitUntil([&] { return runs == 2; }));
    // Longer than a whole window of 60, so a second deferred run left behind would show up here.
    test::pump(80 * second);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(service.hasPendingRun());
}

// A write made while a run goes on may come after the run read what it uploads: the requests that came
// during the run are kept for one run after it, at the window's end, never overlapping it. A run nobody
// asked again for during it is followed by nothing.
TEST_F(ThrottleTest, RequestsWhileRunningAreKeptForOneRunAfterIt) {
    hold = true;
    // The task starts running when it is called, so the service is already syncing before anything
    // awaits it.
    auto first = service.requestSync();
    ASSERT_TRUE(service.isSyncing());
    advanceSeconds(10);
    test::blockOn(service.requestSync());
    test::blockOn(service.requestSync());
    EXPECT_FALSE(service.hasPendingRun()) << "nothing overlaps the run";
    EXPECT_EQ(runs, 1);
    hold = false;
    test::blockOn(std::move(first));
    ASSERT_TRUE(service.hasPendingRun());
    // The window counts from the start of the run, not its end: the clock moved 10 during the run,
    // so 50 of 60 remain.
    EXPECT_EQ(service.pendingRunRemainingMs(), 50 * second);
    ASSERT_TRUE(test::waitUntil([&] { return runs == 2; }));
    test::pump(80 * second);
    EXPECT_EQ(runs, 2) << "one run for all the requests";
    EXPECT_FALSE(service.hasPendingRun());
}

TEST_F(ThrottleTest, ARunNobodyAskedAgainForDuringItIsFollowedByNothing) {
    hold = true;
    auto first = service.requestSync();
    advanceSeconds(70);
    hold = false;
    test::blockOn(std::move(first));
    EXPECT_FALSE(service.hasPendingRun());
    test::pump(80 * second);
    EXPECT_EQ(runs, 1);
}

// The REST client writes its messages in Chinese: the kind of the failure decides, never its words.
TEST_F(ThrottleTest, WindowAfterAFailureDependsOnTheKindOfTheFailure) {
    const QString path = QStringLiteral("/getNewDbLogs.do");
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool runsAtOnce;
    };
    const Case cases[] = {
        {"receive time-out",
         std::make_exception_ptr(
             ApiError(ApiError::Kind::receiveTimeout, path, 0, QStringLiteral("接收超时"))),
         true},
        {"connect time-out",
         std::make_exception_ptr(
             ApiError(ApiError::Kind::connectTimeout, path, 0, QStringLiteral("连接超时"))),
         true},
        {"connection failure",
         std::make_exception_ptr(
             ApiError(ApiError::Kind::connection, path, 0, QStringLiteral("网络连接失败"))),
         true},
        {"status 502",
         std::make_exception_ptr(
             ApiError(ApiError::Kind::badResponse, path, 502, QStringLiteral("服务器返回状态 502"))),
         true},
        {"cancelled",
         std::make_exception_ptr(ApiError(ApiError::Kind::cancelled, path, 0, QStringLiteral("请求已取消"))),
         false},
        {"undecodable reply", std::make_exception_ptr(WireFormatError(QStringLiteral("回复不是合法的 JSON"))),
         false},
        {"database failure", std::make_exception_ptr(AppError(QStringLiteral("数据库被锁定"))), false},
        // English words in another failure's text no longer make it a network failure.
        {"words alone", std::make_exception_ptr(AppError(QStringLiteral("Connection Timeout (http socket)"))),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.resetForTesting();
        // Puts the shortened timings and the fake run in place again after the reset. The fields
        // keep their values from the case before, hence the counter set to 0 next.
        SetUp();
        runs = 0;
        failWith = c.error;
        EXPECT_ANY_THROW(test::blockOn(service.requestSync()));
        EXPECT_FALSE(service.isSyncing());
        failWith = nullptr;

        // 35 lies between the two windows: a network failure leaves 30 to wait, so the request
        // runs at once, while after other failures 60 - 35 = 25 remain.
        advanceSeconds(35);
        test::blockOn(service.requestSync());
        if (c.runsAtOnce) {
            EXPECT_EQ(runs, 2);
            EXPECT_FALSE(service.hasPendingRun());
        } else {
            EXPECT_EQ(runs, 1);
            EXPECT_EQ(service.pendingRunRemainingMs(), 25 * second);
        }
    }
}

TEST_F(ThrottleTest, ARequestAfterTheWindowRunsAtOnceAndCancelsTheDeferredRun) {
    test::blockOn(service.requestSync());
    advanceSeconds(10);
    test::blockOn(service.requestSync());
    ASSERT_TRUE(service.hasPendingRun());

    advanceSeconds(50); // exactly 60 s after the start: no longer inside the window
    test::blockOn(service.requestSync());
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(service.hasPendingRun());
    test::pump(70 * second);
    EXPECT_EQ(runs, 2);
}

TEST_F(ThrottleTest, ARunStartedBeforeTheDeferredMomentReplacesTheDeferredRun) {
    test::blockOn(service.requestSync());
    advanceSeconds(50);
    test::blockOn(service.requestSync()); // deferred by 10 s
    ASSERT_TRUE(service.hasPendingRun());

    // The clock is now 70 past the start, but no event loop has run since the deferral, so the
    // timer for the deferred run is still waiting.
    advanceSeconds(20);
    hold = true;
    auto running = service.requestSync();
    ASSERT_TRUE(service.isSyncing());
    EXPECT_FALSE(service.hasPendingRun()); // a starting run cancels the deferred one
    // Passes the moment at which the replaced timer, set for 10, would have fired in the middle of
    // the held run.
    test::pump(20 * second);
    hold = false;
    test::blockOn(std::move(running));
    EXPECT_EQ(runs, 2);
}

TEST_F(ThrottleTest, FailuresOfRunsNobodyAwaitsAreLogged) {
    service.install();
    failWith = std::make_exception_ptr(AppError(QStringLiteral("上传失败")));
    DbSyncRequester::requestSync();
    ASSERT_TRUE(test::waitUntil([&] { return runs == 1 && !service.isSyncing(); }));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("上传失败")));

    advanceSeconds(5);
    DbSyncRequester::requestSync(); // deferred
    ASSERT_TRUE(test::waitUntil([&] { return runs == 2; }));
    // The run is counted before it throws, so the log entry may come after `runs` reaches 2 and
    // needs a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return errors.size() == 2; }));
    EXPECT_TRUE(errors[1].contains(QStringLiteral("上传失败")));
    EXPECT_FALSE(service.isSyncing());
}

TEST_F(ThrottleTest, AClockSetBackDefersNoLongerThanOneInterval) {
    test::blockOn(service.requestSync());
    // A real hour, not a shrunk one: start plus interval less now would give 3,600,600 ms, where
    // the test expects the wait capped at 600.
    clock.clock().advanceMs(-3600 * 1000);
    test::blockOn(service.requestSync());
    ASSERT_TRUE(service.hasPendingRun());
    EXPECT_EQ(service.pendingRunRemainingMs(), 60 * second);
}

// A run that fails on the REST client's own time-out against a back end that never answers.
class ThrottleAgainstTheBackEnd : public ThrottleTest {
protected:
    void SetUp() override {
        ThrottleTest::SetUp();
        standIn.useAsTestProfile();
        Api::resetClient();
        setDb(MyDatabase::create(home.path() + QStringLiteral("/welko.sqlite")));
        userId = test::logInThroughTheClient(standIn, QStringLiteral("slow@example.com"),
                                             QStringLiteral("secret-1"));
    }
    void TearDown() override {
        setDb(nullptr);
        Api::resetClient();
        ThrottleTest::TearDown();
    }

    test::TestHome home;
    test::StandIn standIn{test::StandIn::strictSessions()};
    QString userId;
};

TEST_F(ThrottleAgainstTheBackEnd, TheClientsOwnTimeOutCountsAsANetworkFailure) {
    ASSERT_FALSE(userId.isEmpty());
    Api::client().http().settings().receiveTimeoutMs = 300;
    // Stalls the first request of a run, once, so the client's limit of 300 ms ends it.
    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                 QJsonObject{{QStringLiteral("path"), QStringLiteral("/getUserDbVersion.do")},
                             {QStringLiteral("stall"), true},
                             {QStringLiteral("times"), 1}});
    const QString user = userId;
    // The copy of the id lives in the function the service keeps, so it is still there while the
    // coroutine is suspended.
    service.setSyncFunction([user]() -> QCoro::Task<> { co_await syncUserDb(user); });
    const QDateTime start = AppClock::now();

    std::exception_ptr failure;
    try {
        test::blockOn(service.requestSync());
    } catch (...) {
        failure = std::current_exception();
    }

    ASSERT_TRUE(failure);
    // The start is moved back by 30 * 10 = 300 ms on the program's clock; the real wait for the
    // time-out does not enter into it, as nothing here advances that clock.
    EXPECT_EQ(failureKindOf(failure), FailureKind::timeout) << errorText(failure).toStdString();
    // The next run may start 30 of the 60 seconds earlier.
    EXPECT_EQ(service.lastSyncStart(), start.addMSecs(-30 * second));
}

} // namespace
