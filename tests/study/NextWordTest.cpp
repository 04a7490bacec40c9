/*
 * Drives a learner through today's plan with next() and checks which card, marker or error comes
 * back and what was saved, logged and requested for sync. The plan is walked in groups of ten: a
 * full group is shown once in each step and ends with a review, while a shorter last group is
 * shown only in step 0. Tests call planDay first and may then overwrite the stored position to
 * start anywhere. Log and sync counts are taken after that setup, so they measure only the calls
 * under test.
 */
#include "StudyFixture.h"

using namespace studytest;

namespace {

class NextWordTest : public StudyFixture {
protected:
    // A learner with one book of `words` words, today's plan of all of them and the default steps.
    void planDay(int words) {
        addUser(words);
        addBook(QStringLiteral("d1"), words);
        seedSteps();
        // A fatal assertion leaves only this helper, not the calling test. The book holds exactly
        // as many words as the daily goal, so the plan is complete and every word in it is new.
        ASSERT_EQ(prepare().data, (std::vector<int>{words, 0}));
    }
    void setPosition(qint64 pos, qint64 mode) {
        UsersCompanion c;
        c.lastLearningPosition = std::optional<qint64>(pos);
        c.lastLearningMode = std::optional<qint64>(mode);
        test::blockOn(db().update(c, QStringLiteral("\"id\" = ?"), SqlParams{QString(userId)}));
    }
    // Leaves the learner with one active step, which is then both the first and the last. Call it
    // after planDay, which writes the default steps.
    void deactivateMeaning() {
        UserStudyStep step{QString(userId), QStringLiteral("Meaning"), 1, QStringLiteral("Inactive"), now(),
                           std::nullopt};
        test::blockOn(db().userStudyStepsDao().saveUserStudyStep(step, true));
    }
    QString planWord(int index) { return todayPlan().at(index).wordId; }
    // A missing value reads as -99, distinct from the -1 that a freshly prepared day stores.
    std::pair<qint64, qint64> position() {
        const User u = userRow();
        return {u.lastLearningPosition.value_or(-99), u.lastLearningMode.value_or(-99)};
    }

    // "index/step" of a card, "review", "finished" or the failure message.
    static std::string describe(const Result<GetWordResult>& r) {
        // A result without data counts as an error here even when success is true, as it is for
        // NEW_DAY.
        if (!r.success || !r.data)
            return "error: " + r.msg.value_or(QString()).toStdString();
        const auto& d = *r.data;
        // The review marker has no learningWord, so both markers must be ruled out before it is
        // dereferenced below.
        if (d.shouldEnterReviewMode.value_or(false))
            return "review";
        if (d.finished.value_or(false))
            return "finished";
        // learningOrder counts from 1 and the position from 0: order 11 in step 0 reads as 10/0.
        return std::to_string(d.learningWord->learningOrder - 1) + "/" + std::to_string(d.learningMode);
    }

    // Loads the first card, then answers every card right, entering the next stage after each review.
    std::vector<std::string> walk() {
        std::vector<std::string> seen{describe(next(false, false, false, false))};
        // The guard bounds the loop when finished never comes, for instance when an error repeats.
        // The longest walk here, 25 words in two steps, yields 48 entries, well below it.
        for (int guard = 0; guard < 200 && seen.back() != "finished"; ++guard) {
            if (seen.back() == "review")
                seen.push_back(describe(next(false, false, true, false)));
            else
                seen.push_back(describe(next(true)));
        }
        return seen;
    }
    static void pass(std::vector<std::string>& out, int from, int to, int step) {
        for (int i = from; i <= to; ++i)
            out.push_back(std::to_string(i) + "/" + std::to_string(step));
    }
};

TEST_F(NextWordTest, TwentyFiveWordsWithTwoStepsWalkGroupsReviewsAndAShortLastGroup) {
    planDay(25);
    std::vector<std::string> expected;
    pass(expected, 0, 9, 0);
    pass(expected, 0, 9, 1);
    expected.push_back("review");
    pass(expected, 10, 19, 0);
    pass(expected, 10, 19, 1);
    expected.push_back("review");
    pass(expected, 20, 24, 0);
    expected.push_back("finished");

    EXPECT_EQ(walk(), expected);

    // The finished marker is answered without saving: the position rests on the last card.
    EXPECT_EQ(position(), std::make_pair(qint64(24), qint64(0)));
    const auto plan = todayPlan();
    for (int i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        // Full groups cost a life on their last step; the short last group is only seen in step 0.
        EXPECT_EQ(plan[i].lifeValue, i < 20 ? 4 : 5);
        EXPECT_EQ(plan[i].learnedTimes, i < 20 ? 2 : 1);
        EXPECT_EQ(plan[i].lastLearningDate, DateUtils::startOfDay(now()));
    }
    EXPECT_EQ(test::blockOn(db().count<UserWrongWord>()), 0);
}

TEST_F(NextWordTest, TwentyWordPlanEndsWithAReviewAndThenFinishes) {
    planDay(20);
    const auto seen = walk();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 2], "review");
    EXPECT_EQ(seen.back(), "finished");
    EXPECT_EQ(seen.size(), 40u + 2u + 1u); // every word in both steps, two reviews, the end
}

TEST_F(NextWordTest, StageReviewKeepsThePositionAndShowsTheFinishedGroup) {
    planDay(25);
    // Index 9 in step 1 is the last card of the first full group, so the next right answer must
    // lead to the review.
    setPosition(9, 1);
    const auto marker = next(true);
    ASSERT_TRUE(marker.success);
    EXPECT_EQ(marker.code, QStringLiteral("SUCCESS"));
    EXPECT_EQ(marker.msg, QStringLiteral("获取成功"));
    EXPECT_EQ(marker.data->learningMode, -1);
    EXPECT_EQ(marker.data->progress, (std::vector<int>{0, 0}));
    EXPECT_EQ(marker.data->finished, false);
    EXPECT_FALSE(marker.data->learningWord.has_value());
    EXPECT_EQ(position(), std::make_pair(qint64(9), qint64(1)));

    // Once the marker is returned, the cache holds the ten words just finished, in plan order,
    // each with its meanings and the learner.
    const auto stage = test::blockOn(StudyBo::instance().getCurrentStageCache());
    ASSERT_EQ(stage.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(stage[i].learningOrder, i + 1);
        EXPECT_EQ(stage[i].word.id, planWord(i));
        ASSERT_TRUE(stage[i].word.meaningItems.has_value());
        EXPECT_EQ(stage[i].word.meaningItems->size(), 1u);
        EXPECT_EQ(stage[i].user.id, QStringLiteral("u1"));
        EXPECT_EQ(stage[i].user.level->id, QStringLiteral("L1"));
    }

    EXPECT_EQ(describe(next(false, false, true, false)), "10/0");
    EXPECT_EQ(position(), std::make_pair(qint64(10), qint64(0)));
    EXPECT_EQ(test::blockOn(StudyBo::instance().getCurrentStageCache()).size(), 10u);
}

// Holds a start place, whether to move on, the expected card in the notation of describe, and the
// place saved afterwards. The name becomes the test's suffix, so it must be unique and consist of
// characters that GoogleTest accepts in test names.
struct MoveCase {
    const char* name;
    qint64 pos, mode;
    bool moveToNext;
    const char* expected;
    qint64 savedPos, savedMode;
};

class MoveTest : public NextWordTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, PositionMovesAsStated) {
    const auto& c = GetParam();
    planDay(25);
    setPosition(c.pos, c.mode);
    EXPECT_EQ(describe(next(true, false, false, c.moveToNext)), c.expected);
    EXPECT_EQ(position(), std::make_pair(c.savedPos, c.savedMode));
}

// A stored place that does not fit the plan is read as the first one before the move is applied:
// position 99 becomes 0, and moving on gives 1/0. The corrected place is saved even when
// moveToNext is false, so step 3 of a two-step list ends up stored as 0.
INSTANTIATE_TEST_SUITE_P(
    Positions, MoveTest,
    ::testing::Values(MoveCase{"EndOfGroupOnFirstStepGoesBackForTheNextStep", 9, 0, true, "0/1", 0, 1},
                      MoveCase{"ShortGroupMovesOn", 23, 0, true, "24/0", 24, 0},
                      MoveCase{"PastTheLastWordIsFinishedWithoutSaving", 24, 0, true, "finished", 24, 0},
                      MoveCase{"ReloadShowsTheSameCard", 12, 1, false, "12/1", 12, 1},
                      MoveCase{"StepOutsideTheListReadsAsFirst", 5, 3, false, "5/0", 5, 0},
                      MoveCase{"DayNotStartedReadsAsFirstCard", -1, -1, false, "0/0", 0, 0},
                      MoveCase{"PositionOutsideThePlanReadsAsFirst", 99, 0, true, "1/0", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NextWordTest, ReloadingTheCardGradesNothing) {
    planDay(25);
    setPosition(12, 1);
    const auto before = entries().size();
    const auto syncs = DbSyncRequester::requestCount();

    EXPECT_EQ(describe(next(false, false, false, false)), "12/1");
    EXPECT_EQ(describe(next(false, false, false, false)), "12/1");

    // Each load still saves the place and asks for one sync, even though the place is unchanged.
    // There is no learningWords entry because no answer is graded.
    const QList<Entry> expected{{"UPDATE", "users", "u1"}, {"UPDATE", "users", "u1"}};
    EXPECT_EQ(entriesSince(before), expected);
    EXPECT_EQ(test::blockOn(db().count<UserWrongWord>()), 0);
    EXPECT_EQ(learningWord(planWord(12)).learnedTimes, 0);
    EXPECT_EQ(DbSyncRequester::requestCount(), syncs + 2);
}

TEST_F(NextWordTest, WrongAnswersFileTheWordOnceAndRefreshIt) {
    planDay(25);
    const QString word = planWord(0);
    setPosition(0, 0);
    auto before = entries().size();
    const auto syncs = DbSyncRequester::requestCount();

    // A wrong answer also moves on to the next card, so the place has to be set back below before
    // the same word can be failed again.
    EXPECT_EQ(describe(next(false)), "1/0");
    const QString recordId = QStringLiteral("u1-") + word;
    EXPECT_EQ(entriesSince(before),
              (QList<Entry>{{"INSERT", "userWrongWords", recordId}, {"UPDATE", "users", "u1"}}));
    EXPECT_EQ(DbSyncRequester::requestCount(), syncs + 2);
    const auto filed = test::blockOn(db().userWrongWordsDao().getEntity(userId, word));
    ASSERT_TRUE(filed.has_value());

    // Unless the clock moves, the second filing would carry the same update time and the
    // comparison below would fail.
    manualClock().advanceMs(5000);
    setPosition(0, 0);
    before = entries().size();
    next(false);
    EXPECT_EQ(entriesSince(before),
              (QList<Entry>{{"UPDATE", "userWrongWords", recordId}, {"UPDATE", "users", "u1"}}));
    const auto refreshed = test::blockOn(db().userWrongWordsDao().getEntity(userId, word));
    EXPECT_EQ(refreshed->createTime, filed->createTime);
    EXPECT_GT(*refreshed->updateTime, *filed->updateTime);
    EXPECT_EQ(test::blockOn(db().count<UserWrongWord>()), 1);

    const auto learned = learningWord(word);
    // A wrong answer neither costs a life nor adds to learnedTimes.
    EXPECT_EQ(learned.lifeValue, 5);
    EXPECT_EQ(learned.learnedTimes, 0);
}

TEST_F(NextWordTest, RightAnswerOnTheLastLifeMastersTheWord) {
    planDay(25);
    // One word mastered before today, so the count is a recount and not an increment from zero.
    test::blockOn(db().insert(MasteredWord{QString(userId), QStringLiteral("old"), now(), now(), now()}));
    auto w = todayPlan().at(3);
    w.lifeValue = 1;
    w.learnedTimes = 4;
    storeLearningWord(w);
    // Step 1 is the last step, where a right answer takes a life: 1 becomes 0, and with no lives
    // left the word is filed as mastered.
    setPosition(3, 1);
    const auto before = entries().size();

    EXPECT_EQ(describe(next(true)), "4/1");

    const QString rid = QStringLiteral("u1-") + w.wordId;
    const QList<Entry> expected{{"UPDATE", "learningWords", rid}, {"UPDATE", "learningWords", rid},
                                {"INSERT", "masteredWords", rid}, {"UPDATE", "users", "u1"},
                                {"UPDATE", "users", "u1"},        {"UPDATE", "users", "u1"}};
    EXPECT_EQ(entriesSince(before), expected);
    const auto mastered = learningWord(w.wordId);
    EXPECT_EQ(mastered.lifeValue, 0);
    EXPECT_EQ(mastered.learnedTimes, 5);
    EXPECT_EQ(mastered.lastLearningDate, DateUtils::startOfDay(now()));
    EXPECT_TRUE(test::blockOn(db().masteredWordsDao().getById(userId, w.wordId)).has_value());
    EXPECT_EQ(userRow().masteredWordsCount, 2);
    // The word stays in today's plan.
    EXPECT_EQ(todayPlan().size(), 25);
}

TEST_F(NextWordTest, MasteredButtonMastersAtOnceOnAnyStep) {
    planDay(25);
    auto w = todayPlan().at(2);
    w.lifeValue = 4;
    storeLearningWord(w);
    // With two steps, a right answer in step 0 leaves the lives alone, so the drop from 4 to 0
    // comes from the second argument. The first argument is false, yet no wrong word is filed.
    setPosition(2, 0);
    const auto before = entries().size();

    EXPECT_EQ(describe(next(false, true)), "3/0");

    const QString rid = QStringLiteral("u1-") + w.wordId;
    const QList<Entry> expected{{"UPDATE", "learningWords", rid},
                                {"INSERT", "masteredWords", rid},
                                {"UPDATE", "users", "u1"},
                                {"UPDATE", "users", "u1"}};
    EXPECT_EQ(entriesSince(before), expected);
    EXPECT_EQ(learningWord(w.wordId).lifeValue, 0);
    EXPECT_EQ(learningWord(w.wordId).learnedTimes, 1);
    EXPECT_EQ(userRow().masteredWordsCount, 1);
    EXPECT_EQ(test::blockOn(db().count<UserWrongWord>()), 0);
}

TEST_F(NextWordTest, OneActiveStepShowsEachGroupOnceAndEveryRightAnswerCostsALife) {
    planDay(12);
    deactivateMeaning();
    std::vector<std::string> expected;
    pass(expected, 0, 9, 0);
    expected.push_back("review");
    // Unlike with two steps, the short group loses a life here too, because step 0 is now also the
    // last step.
    pass(expected, 10, 11, 0);
    expected.push_back("finished");

    EXPECT_EQ(walk(), expected);
    for (const auto& w : todayPlan())
        EXPECT_EQ(w.lifeValue, 4);
}

TEST_F(NextWordTest, NewDayStopsTheStudyWithoutWriting) {
    planDay(25);
    setPosition(4, 1);
    manualClock().advanceDays(1);
    const auto before = entries().size();
    const auto syncs = DbSyncRequester::requestCount();

    const auto r = next(true);

    // The stop is not reported as a failure: success is true, and only the code and the missing
    // data tell it from a card.
    EXPECT_EQ(r.code, QStringLiteral("NEW_DAY"));
    EXPECT_EQ(r.msg, QStringLiteral("已进入新的一天，今天的学习已终止"));
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.data.has_value());
    EXPECT_EQ(entries().size(), before);
    EXPECT_EQ(DbSyncRequester::requestCount(), syncs);
    EXPECT_EQ(position(), std::make_pair(qint64(4), qint64(1)));
}

// The setup grows between the calls because the conditions are checked in order: the user first,
// then the steps, then the plan.
TEST_F(NextWordTest, RefusalsAndFailures) {
    // No user row at all.
    EXPECT_EQ(describe(next(true)), "error: 用户未登录");

    addUser(10);
    addBook(QStringLiteral("d1"), 10);
    // No steps yet.
    EXPECT_EQ(describe(next(true)), "error: 用户学习步骤未配置");

    seedSteps();
    // Steps but no plan.
    EXPECT_EQ(describe(next(true)), "error: 获取下一个单词失败: 未知错误: 今日学习单词数为0");
    EXPECT_TRUE(entries().size() == 2); // only the two seeded steps
}

TEST_F(NextWordTest, MissingWordRowFailsAfterThePositionIsSaved) {
    planDay(25);
    setPosition(0, 0);
    // Only the dictionary row goes. The learning word stays in the plan, so the answer still moves
    // the place to index 1 before the card there fails to load.
    test::blockOn(db().deleteWhere<Word>(QStringLiteral("\"id\" = ?"), SqlParams{planWord(1)}));
    const auto r = next(true);
    EXPECT_EQ(r.code, QStringLiteral("ERROR"));
    EXPECT_EQ(r.msg, QStringLiteral("单词数据损坏"));
    EXPECT_EQ(position(), std::make_pair(qint64(1), qint64(0)));
}

TEST(StudyProgress, LearningIndexAndProgressOfCards) {
    // The index counts cards in the order they are shown: the words of earlier groups times the
    // steps, plus ten for each step already done in this group, plus the place within the group.
    // For word 19 in step 1 of 2 that is 20 + 10 + 9 = 39.
    struct Case {
        int wordIndex, mode, steps, learningIndex;
    } cases[] = {{0, 0, 2, 0},   {9, 0, 2, 9},   {0, 1, 2, 10},  {9, 1, 2, 19}, {10, 0, 2, 20},
                 {19, 1, 2, 39}, {23, 0, 2, 43}, {12, 0, 1, 12}, {5, 2, 3, 25}};
    for (const auto& c : cases)
        EXPECT_EQ(StudyBo::calculateLearningIndexByWordIndexAndMode(c.wordIndex, c.mode, c.steps),
                  c.learningIndex)
            << c.wordIndex << "/" << c.mode;

    // The first number equals the learning index divided by the number of steps, rounded down: 39
    // / 2 gives 19 and 44 / 2 gives 22. It therefore stays below the plan's size even on the last
    // card.
    EXPECT_EQ(StudyBo::progressOf(20, 2, 0), (std::vector<int>{0, 20}));
    EXPECT_EQ(StudyBo::progressOf(20, 2, 39), (std::vector<int>{19, 20}));
    EXPECT_EQ(StudyBo::progressOf(25, 2, 44), (std::vector<int>{22, 25}));
}

TEST_F(NextWordTest, CardCarriesTheProgressOfItsPlace) {
    planDay(20);
    setPosition(-1, -1);
    const auto first = next(false, false, false, false);
    ASSERT_TRUE(first.success);
    EXPECT_EQ(first.data->progress, (std::vector<int>{0, 20}));
    setPosition(19, 1);
    const auto last = next(false, false, false, false);
    EXPECT_EQ(last.data->progress, (std::vector<int>{19, 20}));
}

} // namespace
