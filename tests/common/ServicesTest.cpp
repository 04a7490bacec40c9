/*
 * Tests the app-wide services: toasts, loading overlay, timer, error handling and the key-value
 * store. The fixture puts recorders in place of the toast presenter, the overlay view and the log
 * sink; a test calls a service and then reads what the recorders hold. Much of this state is
 * global, so the fixture clears it before a test and detaches its recorders afterwards. Coroutines
 * are run to their end with blockOn, and time is either moved by hand on an overridden clock or
 * really waited for.
 */
#include "BlockOn.h"
#include "TestEnv.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/AppTimer.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/LoadingService.h"
#include "common/ToastUtil.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// Keeps the toasts in the order of the calls, so an index in shown tells which call made it.
struct RecordingToasts : ToastPresenter {
    QList<Toast> shown;
    void present(const Toast& t) override { shown << t; }
};

// Counts calls instead of keeping one visible flag, so that a replacement in place (two shows, no
// hide) can be told from closing and opening again.
struct RecordingOverlay : LoadingOverlayView {
    int shows = 0;
    int hides = 0;
    QString lastMessage;
    void showOverlay(const LoadingStyle&, const QString& message) override {
        ++shows;
        lastMessage = message;
    }
    void hideOverlay() override { ++hides; }
};

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ToastUtil::setPresenter(&toasts);
        LoadingService::instance().setView(&overlay);
        // Closes what an earlier test may have left open. The counters are reset after this, so a
        // hide caused here is not charged to the test.
        test::blockOn(LoadingService::instance().dismiss());
        // Assigns into the same object, so the pointer given to setView stays valid.
        overlay = {};
        disableApiLoading = false;
        // The sink captures this fixture and must be taken out again before the fixture is
        // destroyed.
        Global::logger().setSink([this](Logger::Level, const QString& m) { logs << m; });
    }
    // Dismisses while the view is still attached, then removes the pointers to the recorders,
    // which die with the fixture. The self-close delay is put back as well, since one test
    // shortens it for the shared service.
    void TearDown() override {
        test::blockOn(LoadingService::instance().dismiss());
        LoadingService::instance().setView(nullptr);
        LoadingService::instance().setSelfCloseDelayForTesting(LoadingService::selfCloseDelayMs);
        ToastUtil::setPresenter(nullptr);
        Global::logger().setSink({});
    }
    RecordingToasts toasts;
    RecordingOverlay overlay;
    QStringList logs;
};

TEST_F(ServicesTest, ToastKindsAndLineLimits) {
    ToastUtil::error(QStringLiteral("坏"));
    ToastUtil::info(QStringLiteral("信息"));
    // An empty text is not dropped: it arrives as the third toast.
    ToastUtil::success(QString());
    ASSERT_EQ(toasts.shown.size(), 3);
    EXPECT_EQ(toasts.shown[0].kind, ToastKind::error);
    EXPECT_EQ(toasts.shown[0].maxLines, 5);
    EXPECT_EQ(toasts.shown[1].maxLines, 0);
    EXPECT_EQ(toasts.shown[2].kind, ToastKind::success);
    EXPECT_TRUE(toasts.shown[2].text.isEmpty());
}

TEST_F(ServicesTest, SecondShowReplacesTheOverlayAndRestartsTheSelfClose) {
    test::ClockOverride clock(QStringLiteral("2024-05-01T10:00:00.000"));
    auto& loading = LoadingService::instance();
    test::blockOn(loading.show(QStringLiteral("一")));
    EXPECT_EQ(loading.selfCloseRemainingMs(), LoadingService::selfCloseDelayMs);
    // The clock moves by exactly 300 ms, so the remaining time can be compared for equality. Had
    // the second show not restarted the wait, the last check would still find 300 ms missing.
    clock.clock().advanceMs(300);
    EXPECT_EQ(loading.selfCloseRemainingMs(), LoadingService::selfCloseDelayMs - 300);
    test::blockOn(loading.show(QStringLiteral("二")));
    EXPECT_TRUE(loading.isShowing());
    EXPECT_FALSE(loading.isTapDismissible());
    EXPECT_EQ(loading.message(), QStringLiteral("二"));
    EXPECT_EQ(overlay.shows, 2);
    EXPECT_EQ(overlay.hides, 0) << "replaced in place, never closed in between";
    EXPECT_EQ(loading.selfCloseRemainingMs(), LoadingService::selfCloseDelayMs);
}

// What is left of a wait is read on the program's clock, so a test with a manual clock sees the moment
// the program chose; the wait itself still ends on its own.
TEST(AppTimerTest, ItsMomentIsOnTheProgramsClockAndItFiresOnce) {
    test::ClockOverride clock(QStringLiteral("2024-05-01T10:00:00.000"));
    const QDateTime start = clock.clock().now();
    AppTimer timer;
    int fired = 0;
    QObject::connect(&timer, &AppTimer::timeout, [&] { ++fired; });
    EXPECT_FALSE(timer.isActive());
    // -1 means that no wait is running; 0, further down, means that a running wait has reached its
    // moment.
    EXPECT_EQ(timer.remainingMs(), -1);
    EXPECT_EQ(timer.dueAt(), std::nullopt);

    timer.start(60000);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.dueAt(), start.addMSecs(60000));
    EXPECT_EQ(timer.remainingMs(), 60000);
    clock.clock().advanceMs(45000);
    EXPECT_EQ(timer.remainingMs(), 15000);
    timer.start(60000); // afresh, from the clock's now
    // 45000 ms had passed at the restart, so the new moment is 45000 + 60000 = 105000 ms after
    // start.
    EXPECT_EQ(timer.dueAt(), start.addMSecs(105000));
    // The clock now stands at 115000 ms, 10000 past the moment; the remainder stops at 0 and does
    // not turn negative.
    clock.clock().advanceMs(70000); // past the moment before the wait ended: nothing is left
    EXPECT_EQ(timer.remainingMs(), 0);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.remainingMs(), -1);

    // The manual clock stands still from here on, yet the timer fires: the wait runs in real time,
    // and the clock serves the readings.
    timer.start(20);
    ASSERT_TRUE(test::waitUntil([&] { return fired == 1; }));
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.dueAt(), std::nullopt);
    timer.start(20);
    timer.stop();
    // Three times the stopped wait, long enough for a timeout that was still pending to show up in
    // fired.
    test::pump(60); // a stopped wait does not end later
    EXPECT_EQ(fired, 1);
}

TEST_F(ServicesTest, OverlayClosesItselfAfterTheDelay) {
    auto& loading = LoadingService::instance();
    // Shortens the real wait for this test; TearDown restores the usual delay.
    loading.setSelfCloseDelayForTesting(150);
    QElapsedTimer t;
    t.start();
    test::blockOn(loading.show(QString()));
    EXPECT_EQ(overlay.lastMessage, QString());
    ASSERT_TRUE(test::waitUntil([&] { return !loading.isShowing(); }));
    // The bound lies 10 ms under the delay because a timer may fire slightly early: Qt's coarse
    // timers allow 5 percent, here 7.5 ms. There is no upper bound, as a busy machine can be late.
    EXPECT_GE(t.elapsed(), 140);
    EXPECT_EQ(overlay.hides, 1);
    test::blockOn(loading.dismiss()); // nothing to close: no second hide
    EXPECT_EQ(overlay.hides, 1);
}

TEST_F(ServicesTest, InitRestoresTheLook) {
    auto& loading = LoadingService::instance();
    // style() gives access to the service's own look, so these changes would reach later users of
    // the service if init() did not undo them.
    loading.style().boxColor = 0xFF000000;
    loading.style().cornerRadius = 3;
    loading.init();
    EXPECT_EQ(loading.style(), LoadingStyle{});
}

TEST_F(ServicesTest, WithApiLoadingClosesOnFailureAndClearsTheFlag) {
    disableApiLoading = true;
    const int value = test::blockOn(
        LoadingUtils::withApiLoading<int>(QStringLiteral("保存选择..."), []() -> QCoro::Task<int> {
            // Checked inside the task: the overlay has to be open before the work starts, not just
            // at some time during the call.
            EXPECT_TRUE(LoadingService::instance().isShowing());
            co_return 7;
        }));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(disableApiLoading);
    EXPECT_FALSE(LoadingService::instance().isShowing());

    disableApiLoading = true;
    // The error must still reach the caller after the overlay is closed and the flag cleared, so
    // cleaning up may not swallow it.
    EXPECT_THROW(test::blockOn(LoadingUtils::withApiLoading<int>(QStringLiteral("同步数据..."),
                                                                 []() -> QCoro::Task<int> {
                                                                     throw AppError(QStringLiteral("boom"));
                                                                     // Never reached, but it makes the lambda a
                                                                     // coroutine. Without it the throw would happen in
                                                                     // the plain call that should return the task, not
                                                                     // while the task is awaited.
                                                                     co_return 0;
                                                                 })),
                 AppError);
    EXPECT_FALSE(disableApiLoading);
    EXPECT_FALSE(LoadingService::instance().isShowing());
}

TEST_F(ServicesTest, ErrorHandlerLogsAndToasts) {
    ErrorHandler::handleError(QStringLiteral("磁盘满了"), QStringLiteral("保存"));
    ErrorHandler::handleError(QStringLiteral("x"), QStringLiteral("静默"), false);
    ErrorHandler::handleNetworkError(std::make_exception_ptr(AppError(QStringLiteral("超时"))),
                                     QStringLiteral("登录"));
    ErrorHandler::handleAudioError(std::make_exception_ptr(AppError(QStringLiteral("无声卡"))),
                                   QStringLiteral("单词"));
    // Four calls, two toasts: the false argument silences the second call, and the audio error is
    // logged without a toast.
    ASSERT_EQ(toasts.shown.size(), 2);
    // The user sees a fixed sentence; the actual cause, "磁盘满了", goes to the log behind its
    // context.
    EXPECT_EQ(toasts.shown[0].text, QStringLiteral("操作失败，请稍后重试"));
    EXPECT_EQ(toasts.shown[1].text, QStringLiteral("网络连接异常，请检查网络设置"));
    // contains() on a string list matches whole entries, so the log lines are checked exactly, not
    // as fragments.
    EXPECT_TRUE(logs.contains(QStringLiteral("保存: 磁盘满了")));
    EXPECT_TRUE(logs.contains(QStringLiteral("网络请求失败(登录): 超时")));
    EXPECT_TRUE(logs.contains(QStringLiteral("音频播放失败(单词): 无声卡")));
}

TEST_F(ServicesTest, SafeExecuteGivesNoneOnFailure) {
    auto ok = test::blockOn(
        ErrorHandler::safeExecute<int>([]() -> QCoro::Task<int> { co_return 3; }, QStringLiteral("算")));
    EXPECT_EQ(ok, 3);
    auto failed = test::blockOn(ErrorHandler::safeExecute<int>(
        []() -> QCoro::Task<int> {
            throw AppError(QStringLiteral("坏了"));
            co_return 0;
        },
        QStringLiteral("算")));
    // The exception ends in safeExecute and comes back as an empty optional.
    EXPECT_FALSE(failed.has_value());
    // Both runs share the recorder, so a single toast also shows that the successful one made
    // none.
    ASSERT_EQ(toasts.shown.size(), 1);
    EXPECT_EQ(toasts.shown[0].text, QStringLiteral("操作失败，请稍后重试"));
}

TEST(KeyValueStoreTest, ValuesSurviveAReopen) {
    test::TestHome home;
    auto& kv = KeyValueStore::instance();
    // Waits for the write to finish before the file is read again below.
    test::blockOn(kv.setString(QStringLiteral("currentUserId"), QStringLiteral("u-1")));
    kv.setFilePath(kv.filePath()); // forget the cache, read the file again
    EXPECT_EQ(kv.getString(QStringLiteral("currentUserId")), QStringLiteral("u-1"));
    test::blockOn(kv.remove(QStringLiteral("currentUserId")));
    // Reopened once more, so the check proves that the removal reached the file and not just the
    // cache. A missing key reads as an empty optional, not as an empty string.
    kv.setFilePath(kv.filePath());
    EXPECT_FALSE(kv.getString(QStringLiteral("currentUserId")).has_value());
}

} // namespace
