// The test helpers' own waits: a wait that gives up leaves nothing behind that a late task could
// write to, and the order of timers bounds a wait however late a busy machine runs them.
#include "BlockOn.h"

#include <QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

QCoro::Task<std::string> answerOnceReleased(std::shared_ptr<bool> released, std::shared_ptr<bool> answered) {
    while (!*released)
        co_await QCoro::sleepFor(2ms);
    *answered = true;
    co_return std::string(64, 'x');
}

TEST(TestWaitsTest, ATaskThatCompletesAfterItsWaitGaveUpTouchesNothingOfThatWait) {
    auto released = std::make_shared<bool>(false);
    auto answered = std::make_shared<bool>(false);
    EXPECT_THROW(test::blockOn(answerOnceReleased(released, answered), 20), test::TimeoutError);
    *released = true;
    ASSERT_TRUE(test::waitUntil([&] { return *answered; }));
    test::pump(20);
    // A wait that succeeds afterwards is a wait of its own.
    *answered = false;
    EXPECT_EQ(test::blockOn(answerOnceReleased(released, answered)), std::string(64, 'x'));
}

// A look a little short of a wait, started before it, sees it running; one a little past it, started
// after it, sees it over. Both hold however late the loop runs them: the machine here may be busy.
TEST(TestWaitsTest, LooksAroundAWaitSeeItRunningAndThenOver) {
    bool over = false;
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wait, &QTimer::timeout, [&] { over = true; });
    test::LookAt<bool> before(150 - 5, [&] { return over; });
    wait.start(150);
    test::LookAt<bool> after(150 + 5, [&] { return over; });
    EXPECT_FALSE(before.taken());
    ASSERT_TRUE(test::waitUntil([&] { return after.taken(); }));
    ASSERT_TRUE(before.taken());
    EXPECT_EQ(before.seen(), false);
    EXPECT_EQ(after.seen(), true);
}

} // namespace
