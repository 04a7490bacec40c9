#include "BlockOn.h"
#include "TestEnv.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "sync/ThrottledDbSyncService.h"

#include <QCoroTimer>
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
        service.setSyncFunction([this]() -> QCoro::Task<> {
            ++runs;
            runStarts << AppClock::now();
            while (hold)
                co_await QCoro::sleepFor(2ms);
            if (!failWith.isEmpty())
                throw AppError(failWith);
        });
        Global::logger().setSink([this](Logger::Level level, const QString& m) {
            if (level == Logger::Level::error)
                errors << m;
        });
    }
    void TearDown() override {
        service.resetForTesting();
        DbSyncRequester::setHandler({});
        Global::logger().setSink({});
    }

    void advanceSeconds(int s) { clock.clock().advanceMs(qint64(s) * second); }

    test::ClockOverride clock{QStringLiteral("2024-05-01T10:00:00.000")};
    ThrottledDbSyncService& service = ThrottledDbSyncService::instance();
    int runs = 0;
    QList<QDateTime> runStarts;
    bool hold = false;
    QString failWith;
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
    EXPECT_NEAR(service.pendingRunRemainingMs(), 50 * second, 15);

    advanceSeconds(10);
    test::blockOn(service.requestSync());
    EXPECT_NEAR(service.pendingRunRemainingMs(), 40 * second, 15);

    ASSERT_TRUE(test::waitUntil([&] { return runs == 2; }, 2000));
    test::pump(80 * second);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(service.hasPendingRun());
}

TEST_F(ThrottleTest, RequestWhileRunningIsDroppedAndNothingFollows) {
    hold = true;
    auto first = service.requestSync();
    ASSERT_TRUE(service.isSyncing());
    advanceSeconds(70);
    test::blockOn(service.requestSync());
    EXPECT_FALSE(service.hasPendingRun());
    hold = false;
    test::blockOn(std::move(first));
    test::pump(80 * second);
    EXPECT_EQ(runs, 1);
}

TEST_F(ThrottleTest, WindowAfterAFailureDependsOnWhetherItLooksLikeTheNetwork) {
    struct Case {
        QString error;
        bool runsAtOnce;
    };
    for (const Case& c :
         {Case{QStringLiteral("Connection Timeout while reading"), true},
          Case{QStringLiteral("HTTP status 502"), true}, Case{QStringLiteral("数据库被锁定"), false}}) {
        SCOPED_TRACE(c.error.toStdString());
        service.resetForTesting();
        SetUp();
        runs = 0;
        failWith = c.error;
        EXPECT_THROW(test::blockOn(service.requestSync()), AppError);
        EXPECT_FALSE(service.isSyncing());
        failWith.clear();

        advanceSeconds(35);
        test::blockOn(service.requestSync());
        if (c.runsAtOnce) {
            EXPECT_EQ(runs, 2);
            EXPECT_FALSE(service.hasPendingRun());
        } else {
            EXPECT_EQ(runs, 1);
            EXPECT_NEAR(service.pendingRunRemainingMs(), 25 * second, 15);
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

    advanceSeconds(20);
    hold = true;
    auto running = service.requestSync();
    ASSERT_TRUE(service.isSyncing());
    EXPECT_FALSE(service.hasPendingRun()); // a starting run cancels the deferred one
    test::pump(20 * second);
    hold = false;
    test::blockOn(std::move(running));
    EXPECT_EQ(runs, 2);
}

TEST_F(ThrottleTest, FailuresOfRunsNobodyAwaitsAreLogged) {
    service.install();
    failWith = QStringLiteral("上传失败");
    DbSyncRequester::requestSync();
    ASSERT_TRUE(test::waitUntil([&] { return runs == 1 && !service.isSyncing(); }));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("上传失败")));

    advanceSeconds(5);
    DbSyncRequester::requestSync(); // deferred
    ASSERT_TRUE(test::waitUntil([&] { return runs == 2; }, 2000));
    ASSERT_TRUE(test::waitUntil([&] { return errors.size() == 2; }));
    EXPECT_TRUE(errors[1].contains(QStringLiteral("上传失败")));
    EXPECT_FALSE(service.isSyncing());
}

TEST_F(ThrottleTest, AClockSetBackDefersNoLongerThanOneInterval) {
    test::blockOn(service.requestSync());
    clock.clock().advanceMs(-3600 * 1000);
    test::blockOn(service.requestSync());
    ASSERT_TRUE(service.hasPendingRun());
    EXPECT_LE(service.pendingRunRemainingMs(), 60 * second);
}

TEST(ThrottleNetworkError, MarkersAreMatchedCaseInsensitively) {
    const auto check = [](const char* text) {
        return ThrottledDbSyncService::isNetworkError(
            std::make_exception_ptr(AppError(QString::fromUtf8(text))));
    };
    EXPECT_TRUE(check("Network unreachable"));
    EXPECT_TRUE(check("SocketException"));
    EXPECT_TRUE(check("ConnectionRefused"));
    EXPECT_FALSE(check("不支持的后端表名: x"));
    EXPECT_FALSE(check(""));
}

} // namespace
