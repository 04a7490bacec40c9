/*
 * Builds the day's study plan with prepare() and checks everything the build leaves behind: the
 * chosen words and their order, each book's reading position, the learner's day counter, the
 * change log and the sync request. New words come from the books as far as the life budget allows,
 * and words with lives left fill the remaining places. The tests seed a learner, books and any
 * history first, since the build reads all of them. Some call the LearningService helpers
 * directly, and one rebuilds a whole plan from them as the reference for prepare().
 */
#include "StudyFixture.h"

#include <QSet>

using namespace studytest;

namespace {

class PlanTest : public StudyFixture {};

// Duplicates collapse in the set, so comparing its size with the plan's shows whether a word was
// planned twice.
QSet<QString> idsOf(const QList<LearningWord>& words) {
    QSet<QString> ids;
    for (const auto& w : words)
        ids.insert(w.wordId);
    return ids;
}

TEST_F(PlanTest, FirstDayTakesTwentyNewWordsAndMovesTheReadingPosition) {
    addUser(20);
    addBook(QStringLiteral("d1"), 100);

    const auto result = prepare();

    EXPECT_EQ(result.code, QStringLiteral("200"));
    EXPECT_EQ(result.msg, QStringLiteral("成功"));
    EXPECT_TRUE(result.success);
    // The pair counts the new words first, then the reviews.
    EXPECT_EQ(result.data, (std::vector<int>{20, 0}));

    const auto plan = todayPlan();
    ASSERT_EQ(plan.size(), 20);
    for (int i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan[i].learningOrder, i + 1);
        EXPECT_EQ(plan[i].lifeValue, 5);
        EXPECT_EQ(plan[i].addDay, 1);
        EXPECT_TRUE(plan[i].isTodayNewWord);
    }
    EXPECT_EQ(idsOf(plan).size(), 20);
    EXPECT_TRUE(idsOf(plan).contains(wordId(QStringLiteral("d1"), 1)));
    EXPECT_TRUE(idsOf(plan).contains(wordId(QStringLiteral("d1"), 20)));

    const auto book = bookRow(QStringLiteral("d1"));
    // Word numbers start at 1 and currentWordSeq at 0, so position 20 belongs to word 21, the next
    // one to be drawn.
    EXPECT_EQ(book.currentWordSeq, 20);
    EXPECT_EQ(book.currentWordId, wordId(QStringLiteral("d1"), 21));

    const User user = userRow();
    EXPECT_EQ(user.learnedDays, 1);
    EXPECT_EQ(user.lastLearningDate, DateUtils::startOfDay(now()));
    EXPECT_EQ(user.lastLearningPosition, -1);
    EXPECT_EQ(user.lastLearningMode, -1);

    // The day's reset of the user row is not logged; the draw, the position and the stamps are.
    const auto log = entries();
    EXPECT_EQ(countOf(log, QStringLiteral("INSERT"), QStringLiteral("learningWords")), 20);
    EXPECT_EQ(countOf(log, QStringLiteral("UPDATE"), QStringLiteral("learningWords")), 20);
    EXPECT_EQ(countOf(log, QStringLiteral("UPDATE"), QStringLiteral("learningDicts")), 1);
    // A drawn word is logged twice, inserted when it is drawn and updated when it is stamped into
    // the plan: 20 + 20, plus one book position, makes 41.
    EXPECT_EQ(log.size(), 41);
    EXPECT_TRUE(log.contains(
        Entry{QStringLiteral("UPDATE"), QStringLiteral("learningDicts"), QStringLiteral("u1-d1")}));
    EXPECT_EQ(DbSyncRequester::requestCount(), 1);
}

TEST_F(PlanTest, NextDayTakesThreeNewWordsAndSeventeenReviews) {
    addUser(20);
    addBook(QStringLiteral("d1"), 100);
    prepare();
    // Every word answered right at least once, never on the last step: all still at five lives.
    for (auto w : todayPlan()) {
        // A word that was never answered still counts as new, so without this change the next day
        // would report all 20 words as new.
        w.learnedTimes = 1;
        storeLearningWord(w);
    }
    manualClock().advanceDays(1);

    const auto result = prepare();

    EXPECT_EQ(result.code, QStringLiteral("200"));
    // A goal of 20 words allows 116 lives. Yesterday's words hold 100, the 16 left have room for
    // three new words of five lives, and 17 old words fill the plan up to 20.
    EXPECT_EQ(result.data, (std::vector<int>{3, 17}));
    const auto plan = todayPlan();
    ASSERT_EQ(plan.size(), 20);
    int dayTwo = 0;
    for (const auto& w : plan) {
        if (w.addDay == 2) {
            ++dayTwo;
            EXPECT_TRUE(w.isTodayNewWord);
        } else {
            EXPECT_EQ(w.addDay, 1);
            EXPECT_FALSE(w.isTodayNewWord);
        }
    }
    EXPECT_EQ(dayTwo, 3);
    EXPECT_EQ(userRow().learnedDays, 2);
    EXPECT_EQ(bookRow(QStringLiteral("d1")).currentWordSeq, 23);
}

TEST_F(PlanTest, ShortPlanIsReportedOnlyByThePreparationThatBuiltIt) {
    addUser(20);
    addBook(QStringLiteral("d1"), 5);

    const auto first = prepare();
    EXPECT_EQ(first.code, QStringLiteral("LEXVO-0012"));
    EXPECT_EQ(first.msg, QStringLiteral("未取到足够单词"));
    // The shortage is reported as a failure although the five-word plan is stored, and no sync is
    // requested in that case.
    EXPECT_FALSE(first.success);
    EXPECT_EQ(first.data, (std::vector<int>{5, 0}));
    EXPECT_EQ(DbSyncRequester::requestCount(), 0);
    // Every word of the book is taken: the position rests on the last word.
    EXPECT_EQ(bookRow(QStringLiteral("d1")).currentWordSeq, 4);
    EXPECT_EQ(bookRow(QStringLiteral("d1")).currentWordId, wordId(QStringLiteral("d1"), 5));

    const auto before = entries().size();
    // The plan already exists, so this call only counts it: nothing more is logged, and the
    // shortage is not reported again.
    const auto second = prepare();
    EXPECT_EQ(second.code, QStringLiteral("200"));
    EXPECT_TRUE(second.success);
    EXPECT_EQ(second.data, (std::vector<int>{5, 0}));
    EXPECT_EQ(entries().size(), before);
}

TEST_F(PlanTest, NoLoggedInUserWritesNothing) {
    // The user row exists but nobody is logged in, so the preparation stops before the day's reset
    // and learnedDays stays 0.
    addUser(20, /*logIn*/ false);
    addBook(QStringLiteral("d1"), 10);
    const auto result = prepare();
    EXPECT_EQ(result.code, QStringLiteral("ERROR"));
    EXPECT_EQ(result.msg, QStringLiteral("用户未登录"));
    EXPECT_EQ(result.data, (std::vector<int>{0, 0}));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(userRow().learnedDays, 0);
}

TEST_F(PlanTest, UserRowMissingDuringTheBuildKeepsTheResetAndBuildsLater) {
    addUser(20);
    addBook(QStringLiteral("d1"), 10);
    // Deleting the row leaves the login in place. The call therefore passes the login check and
    // fails later, inside the build, with a different message that is also shown as a toast.
    test::blockOn(db().usersDao().deleteUser(QString::fromLatin1(userId)));

    const auto result = prepare();
    EXPECT_EQ(result.code, QStringLiteral("ERROR"));
    EXPECT_EQ(result.msg, QStringLiteral("准备学习时出错: 用户不存在"));
    EXPECT_EQ(result.data, (std::vector<int>{0, 0}));
    ASSERT_FALSE(toasts.shown.isEmpty());
    EXPECT_EQ(toasts.shown.back().text, QStringLiteral("准备学习时出错: 用户不存在"));
    EXPECT_TRUE(todayPlan().isEmpty());
}

// Book a is the older one in each case, so the cases separate the two sort keys: privilege decides
// first, and the date only between books of equal privilege.
struct BookOrderCase {
    const char* name;
    bool firstPrivileged;  // book "a", chosen first
    bool secondPrivileged; // book "b", chosen a day later
    const char* drainedFirst;
};

class BookOrderTest : public StudyFixture, public ::testing::WithParamInterface<BookOrderCase> {};

TEST_P(BookOrderTest, DrawDrainsBooksInPrivilegeThenChoiceOrder) {
    const auto& c = GetParam();
    addUser(8);
    addBook(QStringLiteral("a"), 5, c.firstPrivileged, false, now().addDays(-2));
    addBook(QStringLiteral("b"), 5, c.secondPrivileged, false, now().addDays(-1));

    prepare();

    const QString first = QString::fromLatin1(c.drainedFirst);
    const QString other = first == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
    const auto ids = idsOf(todayPlan());
    ASSERT_EQ(ids.size(), 8);
    // A goal of 8 meets two books of five words: the first is used up and gives 5, the second
    // gives its first 3. Word 4 of the second book must stay out.
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(ids.contains(wordId(first, i))) << i;
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(ids.contains(wordId(other, i))) << i;
    EXPECT_FALSE(ids.contains(wordId(other, 4)));
}

INSTANTIATE_TEST_SUITE_P(Books, BookOrderTest,
                         ::testing::Values(BookOrderCase{"OlderFirst", false, false, "a"},
                                           BookOrderCase{"PrivilegedNewerFirst", false, true, "b"},
                                           BookOrderCase{"BothPrivilegedOlderFirst", true, true, "a"},
                                           BookOrderCase{"PrivilegedOlderFirst", true, false, "a"}),
                         [](const auto& info) { return std::string(info.param.name); });

class FetchMasteredTest : public StudyFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(FetchMasteredTest, MasteredWordsComeBackOnlyFromBooksThatAllowIt) {
    const bool fetchMastered = GetParam();
    addUser(3);
    addBook(QStringLiteral("d1"), 10, false, fetchMastered);
    // Word 1 mastered and gone from the learning words; word 2 mastered but still a learning word.
    for (int i : {1, 2}) {
        MasteredWord m{QString::fromLatin1(userId), wordId(QStringLiteral("d1"), i), now(), now(), now()};
        test::blockOn(db().insert(m));
    }
    // Word 2 has no lives left but still has a learning row, which keeps it out of the draw
    // whatever the flag says.
    LearningWord kept{QString::fromLatin1(userId),
                      wordId(QStringLiteral("d1"), 2),
                      1,
                      now().addDays(-30),
                      now().addDays(-20),
                      1,
                      0,
                      false,
                      5,
                      now().addDays(-30),
                      std::nullopt};
    storeLearningWord(kept);

    // The second argument is the day number written to addDay, the third the number of words
    // wanted.
    const auto taken = test::blockOn(LearningService::fetchNewWordsToLearn(userId, 4, 3));

    QStringList ids;
    for (const auto& w : taken)
        ids << w.wordId;
    const QStringList expected = fetchMastered
                                     ? QStringList{wordId("d1", 1), wordId("d1", 3), wordId("d1", 4)}
                                     : QStringList{wordId("d1", 3), wordId("d1", 4), wordId("d1", 5)};
    EXPECT_EQ(ids, expected);
    for (const auto& w : taken) {
        EXPECT_EQ(w.addDay, 4);
        EXPECT_EQ(w.lifeValue, 5);
        // Drawn words have no place in a plan yet: their order and study date are filled in when
        // the plan is saved.
        EXPECT_EQ(w.learningOrder, 0);
        EXPECT_FALSE(w.lastLearningDate.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Flag, FetchMasteredTest, ::testing::Bool());

TEST_F(PlanTest, WordHeldByTwoBooksIsTakenAndCountedOnce) {
    addUser(6);
    addBook(QStringLiteral("a"), 2, false, false, now().addDays(-2));
    addBook(QStringLiteral("b"), 3, false, false, now().addDays(-1));
    addEntry(QStringLiteral("b"), wordId(QStringLiteral("a"), 1), 4); // "b" ends with a word of "a"

    const auto result = prepare();

    // Both books together hold five different words: the plan is short, and says so.
    EXPECT_EQ(result.code, QStringLiteral("LEXVO-0012"));
    EXPECT_EQ(result.data, (std::vector<int>{5, 0}));
    const auto all = allLearningWords();
    EXPECT_EQ(all.size(), 5);
    // Five entries of each kind, not six: the shared word is drawn through one book only.
    EXPECT_EQ(countOf(entries(), QStringLiteral("INSERT"), QStringLiteral("learningWords")), 5);
    EXPECT_EQ(countOf(entries(), QStringLiteral("UPDATE"), QStringLiteral("learningWords")), 5);
}

TEST_F(PlanTest, NoRoomForNewWordsStillSavesEveryReadingPosition) {
    addUser(20);
    addBook(QStringLiteral("d1"), 30);
    // 23 active words of five lives: 115 of the 116 allowed, so no new word fits.
    for (int i = 1; i <= 23; ++i) {
        // The stored row says it is new today, but its learnedTimes is 1, so the plan counts the
        // word as a review.
        LearningWord w{QString::fromLatin1(userId),
                       wordId(QStringLiteral("d1"), i),
                       1,
                       now().addDays(-1),
                       now().addDays(-1),
                       i,
                       5,
                       true,
                       1,
                       now().addDays(-1),
                       std::nullopt};
        storeLearningWord(w);
    }

    const auto result = prepare();

    EXPECT_EQ(result.data, (std::vector<int>{0, 20}));
    EXPECT_EQ(countOf(entries(), QStringLiteral("INSERT"), QStringLiteral("learningWords")), 0);
    EXPECT_EQ(countOf(entries(), QStringLiteral("UPDATE"), QStringLiteral("learningDicts")), 1);
    // The position passes the 23 words already being learned and rests on word 24, even though no
    // word was drawn.
    EXPECT_EQ(bookRow(QStringLiteral("d1")).currentWordSeq, 23);
}

TEST_F(PlanTest, FreeWordBehindTheReadingPositionIsFoundAndDrawnNext) {
    addUser(2);
    addBook(QStringLiteral("d1"), 6);
    // Words 1, 2 and 4 already learned: word 3 is free right after word 2.
    for (int i : {1, 2, 4}) {
        // These rows have no lives left; having a learning row at all is enough to make a word
        // taken.
        LearningWord w{QString::fromLatin1(userId),
                       wordId(QStringLiteral("d1"), i),
                       1,
                       now().addDays(-9),
                       now().addDays(-9),
                       0,
                       0,
                       false,
                       5,
                       now().addDays(-9),
                       std::nullopt};
        storeLearningWord(w);
    }
    test::blockOn(LearningService::updateCurrentPositionForUserDicts(userId));
    EXPECT_EQ(bookRow(QStringLiteral("d1")).currentWordSeq, 2);
    EXPECT_EQ(bookRow(QStringLiteral("d1")).currentWordId, wordId(QStringLiteral("d1"), 3));

    // The draw starts at word 3 and passes over word 4, which is taken, so the second word is 5.
    const auto taken = test::blockOn(LearningService::fetchNewWordsToLearn(userId, 1, 2));
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken[0].wordId, wordId(QStringLiteral("d1"), 3));
    EXPECT_EQ(taken[1].wordId, wordId(QStringLiteral("d1"), 5));
}

TEST_F(PlanTest, LearnerWhoseWordsAreAllMasteredStartsAgainAtDayOne) {
    addUser(5);
    addBook(QStringLiteral("d1"), 20);
    for (int i = 1; i <= 5; ++i) {
        // The history ends on day 7, but words without lives do not count when the day number is
        // worked out, so the new words get day 1 and not 8.
        LearningWord w{QString::fromLatin1(userId),
                       wordId(QStringLiteral("d1"), i),
                       7,
                       now().addDays(-3),
                       DateUtils::startOfDay(now().addDays(-1)),
                       1,
                       0,
                       false,
                       5,
                       now().addDays(-3),
                       std::nullopt};
        storeLearningWord(w);
    }

    prepare();

    const auto plan = todayPlan();
    ASSERT_EQ(plan.size(), 5);
    for (const auto& w : plan)
        EXPECT_EQ(w.addDay, 1);
}

TEST_F(PlanTest, DayNumberFollowsCalendarDaysNotTwentyFourHours) {
    addUser(10);
    addBook(QStringLiteral("d1"), 30);
    // One minute before midnight, so that the small step below crosses into the next calendar day.
    manualClock().set(QDateTime::fromString(QStringLiteral("2024-03-05T23:59:00.000"), Qt::ISODateWithMs));
    prepare();
    ASSERT_EQ(todayPlan().size(), 10);

    // Two minutes later it is another study day: a new plan, and the one new word that fits the life
    // budget (58 - 50 = 8, one word of five lives) is taken on day number 2.
    manualClock().advanceMs(2 * 60 * 1000);
    const auto result = prepare();
    // Yesterday's words were never answered, so they still count as new today.
    EXPECT_EQ(result.data, (std::vector<int>{10, 0}));
    EXPECT_EQ(userRow().learnedDays, 2);
    const auto plan = todayPlan();
    ASSERT_EQ(plan.size(), 10);
    EXPECT_EQ(std::count_if(plan.begin(), plan.end(), [](const LearningWord& w) { return w.addDay == 2; }),
              1);
}

TEST_F(PlanTest, TwoPreparationsStartedTogetherBuildOnePlan) {
    addUser(20);
    addBook(QStringLiteral("d1"), 100);

    // Both calls are made before either is awaited, so the second cannot rely on a finished plan.
    // Both report 20 words, while 20 rows, 20 inserts and one counted day show that the plan was
    // built once.
    auto first = StudyBo::instance().prepareForStudy();
    auto second = StudyBo::instance().prepareForStudy();
    const auto a = test::blockOn(std::move(first));
    const auto b = test::blockOn(std::move(second));

    EXPECT_EQ(a.data, (std::vector<int>{20, 0}));
    EXPECT_EQ(b.data, (std::vector<int>{20, 0}));
    EXPECT_EQ(allLearningWords().size(), 20);
    EXPECT_EQ(countOf(entries(), QStringLiteral("INSERT"), QStringLiteral("learningWords")), 20);
    EXPECT_EQ(userRow().learnedDays, 1);
}

TEST_F(PlanTest, NewDayClearsYesterdaysWrongWordsWithLoggedDeletes) {
    addUser(20);
    addBook(QStringLiteral("d1"), 10);
    for (int i : {1, 2}) {
        UserWrongWord w{QString::fromLatin1(userId), wordId(QStringLiteral("d1"), i), now().addDays(-1),
                        std::nullopt};
        test::blockOn(db().insert(w));
    }
    prepare();
    EXPECT_EQ(test::blockOn(db().count<UserWrongWord>()), 0);
    EXPECT_EQ(countOf(entries(), QStringLiteral("DELETE"), QStringLiteral("userWrongWords")), 2);
}

TEST_F(PlanTest, APlanThatFailsHalfWayLeavesNothingBehindAndIsBuiltNextTime) {
    addUser(20);
    addBook(QStringLiteral("d1"), 100);
    // The tenth word's stamp for today cannot be logged.
    test::blockOn(db().customStatement(
        QStringLiteral("CREATE TEMP TRIGGER refuse_entry BEFORE INSERT ON user_db_logs WHEN new.operate = "
                       "'UPDATE' AND new.\"table\" = 'learningWords' AND new.record_id = 'u1-") +
        wordId(QStringLiteral("d1"), 10) + QStringLiteral("' BEGIN SELECT RAISE(ABORT, 'disk full'); END")));

    // The trigger fires on the update of word 10, after that word's insert, so there are already
    // writes to undo. The empty tables and log below show that the build is rolled back as a
    // whole.
    const auto failed = prepare();
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(allLearningWords().isEmpty());
    EXPECT_TRUE(entries().isEmpty());
    // A position that was never written may be null or 0, and both are accepted.
    EXPECT_EQ(bookRow(QStringLiteral("d1")).currentWordSeq.value_or(0), 0);

    // The trigger has to go before the retry, which then writes the full 41 entries of an ordinary
    // first day.
    test::blockOn(db().customStatement(QStringLiteral("DROP TRIGGER temp.refuse_entry")));
    const auto built = prepare();
    EXPECT_EQ(built.data, (std::vector<int>{20, 0}));
    EXPECT_EQ(todayPlan().size(), 20);
    EXPECT_EQ(entries().size(), 41);
}

// The plan of a learner with hundreds of active words over many days is the one the selection
// helpers give, taken one word at a time as the plan was always taken, and its entries are those
// of the reset and of a logged save of each planned word, in the plan's order, with the stored row.
TEST_F(PlanTest, PlanOfALongHistoryIsTheOneTheSelectionHelpersChoose) {
    addUser(60);
    addBook(QStringLiteral("d1"), 500);
    // Yesterday was a study day: today clears its wrong words.
    UsersCompanion yesterday;
    yesterday.lastLearningDate = std::optional<QDateTime>(DateUtils::startOfDay(now().addDays(-1)));
    test::blockOn(db().update(yesterday, QStringLiteral("\"id\" = ?"), SqlParams{QString(userId)}));
    // The row was changed directly in the database, so the user held by Global is loaded again
    // before the plan is built.
    test::blockOn(Global::loadUserFromDb());
    // 420 words added over 30 days, several at each hour near midnight (so that calendar days, not
    // 24-hour steps, decide), lives 1..5 in an order that gives many ties.
    const QDateTime midnight = DateUtils::startOfDay(now());
    QList<LearningWord> history;
    for (int i = 1; i <= 420; ++i) {
        // As 7 and 30 share no factor, the 420 words spread evenly, 14 to each value from 1 to 30.
        // Words with the same value also share i modulo 30, hence the same time and lives, so only
        // their stored order separates them.
        const int daysAgo = 1 + (i * 7) % 30;
        // The offset runs from one hour before midnight to one hour after it, in half-hour steps.
        // For i = 5 it is -3600 seconds, which puts the word at 23:00 on the calendar day before.
        const QDateTime added = midnight.addDays(-daysAgo).addSecs((i % 5 - 2) * 1800);
        LearningWord w{QString::fromLatin1(userId),
                       wordId(QStringLiteral("d1"), i),
                       31 - daysAgo,
                       added,
                       added.addDays(1),
                       0,
                       1 + (i * 3) % 5,
                       false,
                       1,
                       added,
                       std::nullopt};
        history << w;
    }
    // Rows written straight through db() leave no log entries, so the log compared at the end
    // holds only what prepare() wrote.
    test::blockOn(db().insertAll(history));
    for (int i : {3, 50, 77})
        test::blockOn(db().insert(UserWrongWord{QString::fromLatin1(userId), wordId(QStringLiteral("d1"), i),
                                                now().addDays(-1), std::nullopt}));
    // Read before prepare() deletes these rows, because their order and JSON text are needed for
    // the expected log.
    const QList<UserWrongWord> wrong = test::blockOn(db().select<UserWrongWord>());

    // The reference: the pool as the plan reads it, taken word by word with the helpers.
    QList<LearningWord> pool = test::blockOn(db().select<LearningWord>(
        QStringLiteral("\"user_id\" = ? AND \"life_value\" > ?"), SqlParams{QString(userId), qint64(0)}));
    // This points into pool, so the day number must be worked out before take() starts removing
    // words.
    const LearningWord* latest = &pool.front();
    for (const auto& w : pool)
        if (w.addTime > latest->addTime)
            latest = &w;
    // If the newest word was added today, its day number still holds; otherwise today is the next
    // one. Here the newest rows are those with i divisible by 30, whose addDay is 31 - 1 = 30, so
    // today is day 31.
    const qint64 day = DateUtils::isSameDay(latest->addTime, now()) ? latest->addDay : latest->addDay + 1;
    QList<LearningWord> expected;
    // The argument must not refer into pool, because it is still being compared while words are
    // removed. Both callers pass a word from a helper's own result, which outlives the call.
    auto take = [&](const LearningWord& w) {
        expected << w;
        pool.removeIf([&](const LearningWord& x) { return x.wordId == w.wordId; });
    };
    // The intervals are tried in their listed order, and words already taken are gone from pool,
    // so none is chosen twice. The places left after that go to the oldest remaining word, one at
    // a time.
    for (const qint64 interval : LearningService::reviewIntervals)
        for (const auto& w : LearningService::getLearningWordsAddedAtDay(pool, day - interval))
            if (expected.size() < 60)
                take(w);
    while (expected.size() < 60)
        take(*LearningService::getOldestLearningWord(pool));
    // The sort must be stable: words with equal lives keep the order in which they were taken, and
    // the plan is compared as a sequence.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const LearningWord& a, const LearningWord& b) { return a.lifeValue > b.lifeValue; });

    const auto result = prepare();
    // No new word fits, because the 420 active words hold 1260 lives together, far above the
    // budget of a 60-word goal.
    ASSERT_EQ(result.data, (std::vector<int>{0, 60}));
    const auto plan = todayPlan();
    QStringList planned, chosen;
    for (const auto& w : plan)
        planned << w.wordId;
    for (const auto& w : expected)
        chosen << w.wordId;
    EXPECT_EQ(planned, chosen);

    // The log must run in this order: the cleared wrong words, the book position, then the planned
    // words. With 3, 1 and 60 entries, planned word i sits at log index 4 + i.
    QList<Entry> want;
    for (const auto& w : wrong)
        want << Entry{QStringLiteral("DELETE"), QStringLiteral("userWrongWords"),
                      w.userId + QLatin1Char('-') + w.wordId};
    want << Entry{QStringLiteral("UPDATE"), QStringLiteral("learningDicts"), QStringLiteral("u1-d1")};
    for (const auto& w : plan)
        want << Entry{QStringLiteral("UPDATE"), QStringLiteral("learningWords"),
                      w.userId + QLatin1Char('-') + w.wordId};
    EXPECT_EQ(entries(), want);
    const auto log = test::blockOn(db().userDbLogsDao().getUserDbLogs(userId));
    ASSERT_EQ(log.size(), want.size());
    for (qsizetype i = 0; i < wrong.size(); ++i)
        EXPECT_EQ(log[i].record, wrong[i].toJsonText());
    // The logged record must equal the row as it is stored after the save, not as it was when the
    // word was chosen.
    for (qsizetype i = 0; i < plan.size(); ++i)
        EXPECT_EQ(log[wrong.size() + 1 + i].record, plan[i].toJsonText());
}

// --- selection helpers ----------------------------------------------------------------------------

LearningWord word(const char* id, qint64 addDay, const QDateTime& addTime, qint64 life) {
    return LearningWord{QStringLiteral("u1"),
                        QString::fromLatin1(id),
                        addDay,
                        addTime,
                        std::nullopt,
                        0,
                        life,
                        false,
                        0,
                        addTime,
                        std::nullopt};
}

TEST(LearningSelection, WordsOfOneDayComeHighestLifeFirst) {
    const QDateTime t = QDateTime::fromString(QStringLiteral("2024-03-01T10:00:00"), Qt::ISODate);
    const QList<LearningWord> words{word("a", 1, t, 2), word("b", 2, t, 5), word("c", 1, t, 4),
                                    word("d", 1, t, 2)};
    QStringList ids;
    for (const auto& w : LearningService::getLearningWordsAddedAtDay(words, 1))
        ids << w.wordId;
    // Word b belongs to day 2 and drops out. Word c leads with four lives, while a and d tie at
    // two and keep the order of the input.
    EXPECT_EQ(ids, (QStringList{"c", "a", "d"}));
    EXPECT_TRUE(LearningService::getLearningWordsAddedAtDay(words, 3).isEmpty());
}

TEST(LearningSelection, OldestWordIsEarliestCalendarDayThenHighestLife) {
    const QDateTime morning = QDateTime::fromString(QStringLiteral("2024-03-01T08:00:00"), Qt::ISODate);
    const QDateTime evening = morning.addSecs(12 * 3600);
    const QDateTime nextDay = morning.addDays(1);
    // In the first case the earlier day wins although the later word has five lives against one.
    // In the last case day and lives are equal, so the word listed first wins, even though the
    // other was added twelve hours earlier.
    struct Case {
        QList<LearningWord> words;
        const char* expected;
    } cases[] = {
        {{word("late", 2, nextDay, 5), word("early", 1, evening, 1)}, "early"},
        // Same calendar day: the time of day does not matter, the life value does.
        {{word("morning", 1, morning, 2), word("evening", 1, evening, 4)}, "evening"},
        {{word("first", 1, evening, 3), word("second", 1, morning, 3)}, "first"},
    };
    for (const auto& c : cases) {
        const auto oldest = LearningService::getOldestLearningWord(c.words);
        ASSERT_TRUE(oldest.has_value());
        EXPECT_EQ(oldest->wordId, QString::fromLatin1(c.expected));
    }
    // An empty list gives no value, so the result may be dereferenced only while words remain.
    EXPECT_FALSE(LearningService::getOldestLearningWord({}).has_value());
}

} // namespace
