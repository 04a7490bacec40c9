/*
 * Tests two parts of StudyBo against a real local database: the learner's ordered list of study
 * steps, and the daily check-in with the dice throw it earns. Each call is judged by its result,
 * the rows it leaves, the change-log entries it writes and, for several tests, the number of sync
 * requests. The log is compared as an ordered list, so a change in the order of writes fails these
 * tests even when the final rows are right. A last test checks the range of the random dice
 * without any fixture.
 */
#include "StudyFixture.h"

#include <set>

using namespace studytest;

namespace {

class StepsTest : public StudyFixture {};

// Keeps the order of the list but drops the index field, so a comparison covers order, name and
// state; tests that care about the index check it separately.
std::vector<std::pair<QString, QString>> stepsOf(const std::vector<UserStudyStepVo>& steps) {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& s : steps)
        out.emplace_back(s.studyStep, s.state);
    return out;
}

TEST_F(StepsTest, NewLearnerGetsTheTwoDefaultStepsOnce) {
    addUser();
    auto& bo = StudyBo::instance();
    // This read has to come before getUserStudySteps, which creates the default steps and would
    // make the list non-empty.
    EXPECT_TRUE(
        test::blockOn(bo.getActiveUserStudySteps()).data->empty()); // reading active steps never seeds

    const auto all = test::blockOn(bo.getUserStudySteps());
    EXPECT_EQ(all.code, QStringLiteral("SUCCESS"));
    EXPECT_EQ(all.msg, QStringLiteral("获取成功"));
    using P = std::pair<QString, QString>;
    EXPECT_EQ(stepsOf(*all.data), (std::vector<P>{{"Word", "Active"}, {"Meaning", "Active"}}));
    EXPECT_EQ(all.data->at(1).index, 1);
    EXPECT_EQ(entries(), (QList<Entry>{{"INSERT", "userStudySteps", "u1-Word"},
                                       {"INSERT", "userStudySteps", "u1-Meaning"}}));
    EXPECT_EQ(DbSyncRequester::requestCount(), 0);

    // The second read finds the steps already stored, so the log stays at the two inserts.
    test::blockOn(bo.getUserStudySteps());
    EXPECT_EQ(entries().size(), 2);
}

TEST_F(StepsTest, SavingWritesOnlyChangedStepsButAlwaysAsksForASync) {
    addUser();
    auto& bo = StudyBo::instance();
    auto steps = *test::blockOn(bo.getUserStudySteps()).data;
    // Seeding has already logged two inserts, so later checks count from this mark instead of from
    // zero.
    auto mark = entries().size();

    auto saved = test::blockOn(bo.saveUserStudySteps(steps));
    EXPECT_TRUE(saved.success);
    EXPECT_EQ(saved.msg, QStringLiteral("保存成功"));
    EXPECT_EQ(entries().size(), mark);
    EXPECT_EQ(DbSyncRequester::requestCount(), 1);

    // Swapped: both indexes change.
    std::swap(steps[0], steps[1]);
    // Swapping the vector elements moves the old indexes along with them, so they are renumbered
    // here: Meaning goes from 1 to 0 and Word from 0 to 1, and each counts as a changed step.
    steps[0].index = 0;
    steps[1].index = 1;
    test::blockOn(bo.saveUserStudySteps(steps));
    EXPECT_EQ(entriesSince(mark), (QList<Entry>{{"UPDATE", "userStudySteps", "u1-Meaning"},
                                                {"UPDATE", "userStudySteps", "u1-Word"}}));
    using P = std::pair<QString, QString>;
    EXPECT_EQ(stepsOf(*test::blockOn(bo.getUserStudySteps()).data),
              (std::vector<P>{{"Meaning", "Active"}, {"Word", "Active"}}));

    // Switching one step off leaves one active step.
    steps[1].state = QStringLiteral("Inactive");
    mark = entries().size();
    test::blockOn(bo.saveUserStudySteps(steps));
    EXPECT_EQ(entriesSince(mark), (QList<Entry>{{"UPDATE", "userStudySteps", "u1-Word"}}));
    EXPECT_EQ(stepsOf(*test::blockOn(bo.getActiveUserStudySteps()).data),
              (std::vector<P>{{"Meaning", "Active"}}));
}

TEST_F(StepsTest, WithoutALoggedInUserReadsAreEmptyAndSavingFails) {
    auto& bo = StudyBo::instance();
    // No addUser call comes first, so nobody is logged in. A read still succeeds with an empty
    // list, whereas a save reports an error and requests no sync.
    EXPECT_TRUE(test::blockOn(bo.getUserStudySteps()).success);
    EXPECT_TRUE(test::blockOn(bo.getUserStudySteps()).data->empty());
    const auto saved =
        test::blockOn(bo.saveUserStudySteps({UserStudyStepVo{"Word", std::nullopt, 0, "Active"}}));
    EXPECT_FALSE(saved.success);
    EXPECT_EQ(saved.code, QStringLiteral("ERROR"));
    EXPECT_EQ(saved.msg, QStringLiteral("保存学习步骤失败，请稍后重试"));
    EXPECT_EQ(DbSyncRequester::requestCount(), 0);
}

class DakaTest : public StudyFixture {
protected:
    // Updates the row directly through the database, which leaves the change log empty, so
    // entries() afterwards shows only what the call under test wrote. Only the two fields set on
    // the companion are changed.
    void setPoints(qint64 chance, qint64 balance) {
        UsersCompanion c;
        c.throwDiceChance = chance;
        c.vumble = balance;
        test::blockOn(db().update(c, QStringLiteral("\"id\" = ?"), SqlParams{QString(userId)}));
    }
    QList<UserOper> opers() { return test::blockOn(db().userOpersDao().getUserOpers(userId)); }
};

TEST_F(DakaTest, CheckInRecordsTheDayAndGrantsAThrow) {
    addUser();
    auto& bo = StudyBo::instance();

    const auto first = test::blockOn(bo.saveDakaRecord());
    EXPECT_EQ(first.code, QStringLiteral("SUCCESS"));
    EXPECT_EQ(first.msg, QStringLiteral("保存成功"));
    EXPECT_EQ(first.data, 1);
    // The check-in is stored under the start of its day, so the lookup uses midnight and not the
    // 09:00 of the fixture clock.
    const auto day = DateUtils::startOfDay(now());
    const auto row = test::blockOn(db().dakasDao().findById(userId, day));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->textContent, QStringLiteral("好好学习，天天向上"));
    EXPECT_EQ(userRow().throwDiceChance, 1);
    // Must be fatal, because front() on an empty list is undefined.
    ASSERT_EQ(opers().size(), 1);
    const UserOper oper = opers().front();
    EXPECT_EQ(oper.operType, QStringLiteral("DAKA"));
    // A time-based id: now, or a later millisecond when another record of this process took now.
    EXPECT_GE(oper.id.toLongLong(), now().toMSecsSinceEpoch());
    EXPECT_FALSE(oper.remark.has_value());
    EXPECT_EQ(entries(), (QList<Entry>{{"INSERT", "dakas", "u1-20240305"},
                                       {"INSERT", "userOpers", oper.id},
                                       {"UPDATE", "users", "u1"}}));
    EXPECT_EQ(DbSyncRequester::requestCount(), 2); // the user save and the check-in itself
}

// The finish can be reached again the same day (back to the plan, study on); the day is checked in
// once and earns one throw. The next calendar day checks in afresh.
TEST_F(DakaTest, OneCheckInAndOneThrowADay) {
    addUser();
    auto& bo = StudyBo::instance();
    ASSERT_TRUE(test::blockOn(bo.saveDakaRecord()).success);
    const auto day = DateUtils::startOfDay(now());
    const Daka row = *test::blockOn(db().dakasDao().findById(userId, day));
    // Both counters are taken after the first check-in, so any write or sync request by a refused
    // one shows as a difference.
    const auto mark = entries().size();
    const int syncs = DbSyncRequester::requestCount();

    for (const qint64 laterMs :
         {qint64(0), qint64(3) * 3600 * 1000, qint64(11) * 3600 * 1000 + 59 * 60 * 1000}) {
        SCOPED_TRACE(laterMs);
        // The steps add up: from 09:00 the clock reads 09:00, then 12:00, then 23:59, which is the
        // last minute of the same day.
        manualClock().advanceMs(laterMs);
        const auto again = test::blockOn(bo.saveDakaRecord());
        EXPECT_FALSE(again.success);
        EXPECT_EQ(again.code, QStringLiteral("DAKAED"));
        EXPECT_EQ(again.msg, QStringLiteral("今日已打卡"));
        EXPECT_EQ(userRow().throwDiceChance, 1) << "no second throw";
        EXPECT_EQ(opers().size(), 1) << "no second DAKA";
        EXPECT_EQ(entriesSince(mark), QList<Entry>{});
        EXPECT_EQ(DbSyncRequester::requestCount(), syncs);
    }
    // Equal timestamps show that a refused check-in does not rewrite the stored row, although the
    // clock has moved on by almost 15 hours.
    const Daka kept = *test::blockOn(db().dakasDao().findById(userId, day));
    EXPECT_EQ(kept.createTime, row.createTime);
    EXPECT_EQ(kept.updateTime, row.updateTime);

    // Moves from 23:59 to midnight, so one minute is enough to allow a new check-in; the limit
    // follows the calendar day, not a span of 24 hours.
    manualClock().set(DateUtils::startOfNextDay(now()));
    const auto tomorrow = test::blockOn(bo.saveDakaRecord());
    EXPECT_TRUE(tomorrow.success);
    EXPECT_EQ(userRow().throwDiceChance, 2);
    EXPECT_EQ(test::blockOn(db().count<Daka>()), 2);
    EXPECT_EQ(opers().size(), 2);
}

// A roll is credited at face value except 20, which is doubled to 40.
struct DiceCase {
    int roll;
    int credited;
};

class DiceTest : public DakaTest, public ::testing::WithParamInterface<DiceCase> {};

TEST_P(DiceTest, ThrowCreditsTheRollAndLogsIt) {
    const auto c = GetParam();
    addUser();
    // One throw and a balance of 10 to start from: a roll of 7 must give 17, a roll of 20 must
    // give 50, and no throw is left in either case.
    setPoints(1, 10);
    StudyBo::instance().setDice(std::make_shared<FixedDice>(c.roll));

    const auto r = test::blockOn(StudyBo::instance().throwDiceAndSave());

    EXPECT_EQ(r.code, QStringLiteral("SUCCESS"));
    EXPECT_EQ(r.data, c.credited);
    EXPECT_EQ(userRow().vumble, 10 + c.credited);
    EXPECT_EQ(userRow().throwDiceChance, 0);
    const auto logs = test::blockOn(db().select<UserVumbleLog>());
    // Fatal, since the lines below index into the list.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].delta, c.credited);
    EXPECT_EQ(logs[0].vumble, 10 + c.credited);
    EXPECT_EQ(logs[0].reason, QStringLiteral("throw dice after learning"));
    ASSERT_EQ(opers().size(), 1);
    EXPECT_EQ(opers()[0].operType, QStringLiteral("THROW_DICE"));
    // Both ids come from the same millisecond of a standing clock, yet never collide.
    EXPECT_NE(opers()[0].id, logs[0].id);
    EXPECT_EQ(entries(), (QList<Entry>{{"UPDATE", "users", "u1"},
                                       {"INSERT", "userVumbleLogs", logs[0].id},
                                       {"INSERT", "userOpers", opers()[0].id}}));
}

// Covers both ends of the range and 19, the last roll before doubling sets in.
INSTANTIATE_TEST_SUITE_P(Rolls, DiceTest,
                         ::testing::Values(DiceCase{1, 1}, DiceCase{7, 7}, DiceCase{19, 19},
                                           DiceCase{20, 40}),
                         [](const auto& info) { return "Roll" + std::to_string(info.param.roll); });

TEST_F(DakaTest, NoThrowLeftWritesNothing) {
    addUser();
    setPoints(0, 10);
    const auto r = test::blockOn(StudyBo::instance().throwDiceAndSave());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.msg, QStringLiteral("没有掷骰子机会"));
    EXPECT_EQ(userRow().vumble, 10);
    // The refusal comes before any write, so neither the balance nor the log changes.
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(DakaTest, CheckInThenThrowLeavesTheChanceWhereItWas) {
    addUser();
    StudyBo::instance().setDice(std::make_shared<FixedDice>(3));
    EXPECT_TRUE(test::blockOn(StudyBo::instance().saveDakaRecord()).success);
    EXPECT_EQ(test::blockOn(StudyBo::instance().throwDiceAndSave()).data, 3);
    // The check-in raises the count from 0 to 1 and the throw takes it back to 0, while the 3
    // points stay.
    EXPECT_EQ(userRow().throwDiceChance, 0);
    EXPECT_EQ(userRow().vumble, 3);
}

TEST_F(DakaTest, WithoutAUserBothRefuse) {
    EXPECT_EQ(test::blockOn(StudyBo::instance().saveDakaRecord()).msg, QStringLiteral("用户未登录"));
    EXPECT_EQ(test::blockOn(StudyBo::instance().throwDiceAndSave()).msg, QStringLiteral("用户未登录"));
}

TEST(DefaultDice, RollsStayWithinOneToTwenty) {
    auto dice = makeRandomDice();
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int r = dice->roll();
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 20);
        seen.insert(r);
    }
    // The range is already asserted, so 20 distinct values mean every face came up. With fair dice
    // the chance of missing one in 2000 rolls is below 1 in 10^40.
    EXPECT_EQ(seen.size(), 20u);
}

} // namespace
