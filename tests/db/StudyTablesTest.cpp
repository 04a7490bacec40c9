/*
 * Runs the data-access objects for a learner's study steps, check-ins, operations, points,
 * bookmarks, wrong and mastered words and votes, and checks the rows they leave behind. Most tests
 * also read the change log through entries(), because a logged write has to produce a row change
 * and a matching log entry. In the save calls that take a flag, true asks for that entry and false
 * stores the row silently. Time comes from the fixture's clock, which moves only when a test
 * advances it, so stamped times can be compared exactly.
 */
#include "DbFixture.h"

#include <QSet>
#include <nlohmann/json.hpp>

using dbtest::DbTest;

// Seeding is skipped as soon as the user has any step at all, so a second call adds neither rows
// nor log entries, and a step the user deleted does not come back.
TEST_F(DbTest, StudyStepsAreSeededOnceAndSavedOnlyWhenStateOrIndexChange) {
    run(db().userStudyStepsDao().initUserStudySteps("u1"));
    run(db().userStudyStepsDao().initUserStudySteps("u1"));
    QList<UserStudyStep> steps = run(db().userStudyStepsDao().getUserStudySteps("u1"));
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].studyStep, "Word");
    EXPECT_EQ(steps[1].studyStep, "Meaning");
    EXPECT_EQ(steps[1].state, "Active");
    // Two entries for two calls: only the first call wrote, logging Word and then Meaning.
    QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].recordId, "u1-Word");
    EXPECT_EQ(log[1].recordId, "u1-Meaning");

    run(db().userStudyStepsDao().deleteUserStudyStep("u1", "Word"));
    run(db().userStudyStepsDao().initUserStudySteps("u1")); // one step left: nothing added
    EXPECT_EQ(run(db().userStudyStepsDao().getUserStudySteps("u1")).size(), 1);
    run(db().userStudyStepsDao().initUserStudySteps("u1")); // still one
    // With no condition this removes every step, so the next call finds an empty table and seeds
    // both steps again.
    run(db().deleteWhere<UserStudyStep>());
    run(db().userStudyStepsDao().initUserStudySteps("u1"));
    // Empties the log of the seeding and the delete, so that the checks below see only what the
    // saves write.
    run(db().userDbLogsDao().deleteUserDbLogs("u1"));

    // Same state and index: nothing written, even with another create time.
    UserStudyStep same = run(db().userStudyStepsDao().getUserStudySteps("u1"))[1];
    same.createTime = at("2020-01-01T00:00:00");
    run(db().userStudyStepsDao().saveUserStudyStep(same, true));
    EXPECT_TRUE(entries("u1").isEmpty());
    // A save that writes stamps the update time, as the batch below shows, so a missing one proves
    // the row was left alone.
    EXPECT_EQ(run(db().userStudyStepsDao().getUserStudySteps("u1"))[1].updateTime, std::nullopt);

    // Without this minute the stamp of the coming save could not be told from the time of the
    // seeding.
    clock.clock().advanceMs(60'000);
    const QDateTime saveTime = AppClock::now();
    // Meaning stays Active, so its new index alone must be enough to have it written. The update
    // time passed in is empty; the save fills it.
    UserStudyStep meaningFirst{"u1", "Meaning", 0, "Active", at("2024-03-05T09:00:00"), std::nullopt};
    UserStudyStep wordSecond{"u1", "Word", 1, "Inactive", at("2024-03-05T09:00:00"), std::nullopt};
    run(db().userStudyStepsDao().saveUserStudySteps({meaningFirst, wordSecond}));
    steps = run(db().userStudyStepsDao().getUserStudySteps("u1"));
    EXPECT_EQ(steps[0].studyStep, "Meaning");
    EXPECT_EQ(steps[0].createTime, at("2024-03-05T09:00:00"));
    // The column keeps whole seconds, so the expected value is cut to the second. The log's JSON,
    // checked below, keeps the milliseconds of the same moment.
    EXPECT_EQ(steps[0].updateTime, QDateTime::fromSecsSinceEpoch(saveTime.toSecsSinceEpoch()));
    log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].recordId, "u1-Meaning");
    EXPECT_EQ(log[0].operate, "UPDATE");
    EXPECT_EQ(nlohmann::json::parse(log[0].record.toStdString())["updateTime"], saveTime.toMSecsSinceEpoch());
    // Word was saved as Inactive and must be left out, although it is still stored.
    const QList<UserStudyStep> active = run(db().userStudyStepsDao().getActiveUserStudySteps("u1"));
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].studyStep, "Meaning");
}

// A check-in is identified by user and day. Its log key joins the two, with the day written as
// yyyyMMdd: u1 on 5 March 2024 gives u1-20240305.
TEST_F(DbTest, CheckInsAreKeyedByTheDayAndLoggedWithItsDayKey) {
    const QDateTime midnight = at("2024-03-05T00:00:00");
    const Daka first{"u1", midnight, QStringLiteral("好好学习，天天向上"), AppClock::now(), std::nullopt};
    run(db().dakasDao().saveDaka(first, true));
    // Same user and day, so this save meets the existing row and is logged as an UPDATE.
    run(db().dakasDao().saveDaka(copyWith(first, [](Daka& d) { d.updateTime = AppClock::now(); }), true));
    EXPECT_EQ(run(db().count<Daka>()), 1);
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].operate, "INSERT");
    EXPECT_EQ(log[1].operate, "UPDATE");
    EXPECT_EQ(log[0].recordId, "u1-20240305");
    EXPECT_EQ(log[1].recordId, "u1-20240305");
    EXPECT_TRUE(run(db().dakasDao().findById("u1", midnight)));

    // The same midnight handed over as a UTC date-time (the previous day in UTC) is still that
    // calendar day of the learner.
    run(db().dakasDao().saveDaka(copyWith(first, [&](Daka& d) { d.forLearningDate = midnight.toUTC(); }),
                                 true));
    EXPECT_EQ(entries("u1").last().recordId, "u1-20240305");
    EXPECT_EQ(entries("u1").last().operate, "UPDATE");
    // The lookup compares the exact moment and does not round to the day: 01:00 on the same date
    // finds nothing.
    EXPECT_FALSE(run(db().dakasDao().findById("u1", midnight.addSecs(3600))));
    // Aims at 6 March, for which there is no row; deleting nothing must not raise an error.
    run(db().dakasDao().deleteDaka(
        copyWith(first, [](Daka& d) { d.forLearningDate = d.forLearningDate.addDays(1); })));
    run(db().dakasDao().deleteDaka(first));
    EXPECT_EQ(run(db().count<Daka>()), 0);
}

// Saving an operation whose id exists replaces the row but is still logged as INSERT, and the
// create time first stored wins over the one handed in.
TEST_F(DbTest, OperationsAreAlwaysLoggedAsInsertsAndKeepTheirCreateTime) {
    run(db().userOpersDao().recordDaka("u1", QStringLiteral("用户完成打卡，获得5积分")));
    const QList<UserOper> opers = run(db().userOpersDao().getUserOpers("u1"));
    ASSERT_EQ(opers.size(), 1);
    const UserOper daka = opers[0];
    EXPECT_EQ(daka.id.size(), 32);
    EXPECT_EQ(daka.operType, "DAKA");
    EXPECT_EQ(daka.operTime, daka.createTime);
    EXPECT_EQ(daka.updateTime, daka.createTime);

    // Moves the clock so that the create time set below differs from the stored one; otherwise the
    // check that it is kept would prove nothing.
    clock.clock().advanceMs(5000);
    UserOper changed = daka;
    changed.remark = std::nullopt;
    changed.createTime = AppClock::now();
    changed.operTime = AppClock::now();
    run(db().userOpersDao().saveUserOper(changed, true));
    const UserOper stored = *run(db().userOpersDao().getById(daka.id));
    EXPECT_EQ(stored.remark, std::nullopt);
    EXPECT_EQ(stored.createTime, daka.createTime);
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].operate, "INSERT");
    EXPECT_EQ(log[1].recordId, daka.id);

    // The new operation now lies ten seconds after the first and five after its change, so it is
    // the newest whichever of those times the first one carries.
    clock.clock().advanceMs(5000);
    run(db().userOpersDao().recordStartLearn("u1"));
    // A second user's operation, which must not show up in the list read for u1.
    run(db().userOpersDao().recordStartLearn("u2"));
    const QList<UserOper> newestFirst = run(db().userOpersDao().getUserOpers("u1"));
    ASSERT_EQ(newestFirst.size(), 2);
    EXPECT_EQ(newestFirst[0].operType, "START_LEARN");
    EXPECT_EQ(newestFirst[0].remark, "用户开始学习");
}

// Saving twice under one id leaves one row with the later values, yet both saves are logged as
// INSERT.
TEST_F(DbTest, PointsRowsOverwriteByIdAndAlwaysLogInsert) {
    UserVumbleLog row{"1709604000250", "u1", 5, 105, AppClock::now(), "throw dice after learning"};
    run(db().userVumbleLogsDao().insertEntity(row, true));
    row.delta = -5;
    row.reason = "游戏失败惩罚";
    run(db().userVumbleLogsDao().insertEntity(row, true));
    const QList<UserVumbleLog> rows = run(db().select<UserVumbleLog>());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].delta, -5);
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].operate, "INSERT");
    EXPECT_EQ(log[1].table_, "userVumbleLogs");
}

// A bookmark is updated by its id, while user and list name together must be unique. The two rules
// meet when a new id arrives for a pair that is taken.
TEST_F(DbTest, BookmarksAreUniquePerUserAndList) {
    const BookMark first{"b1", "u1", "wrong_words_list", "apple", 3, at("2024-01-01T00:00:00"), std::nullopt};
    run(db().bookmarksDao().saveBookmark(first, true));
    BookMark moved = first;
    moved.spell = "pear";
    moved.position = 9;
    moved.updateTime = AppClock::now();
    run(db().bookmarksDao().saveBookmark(moved, true));
    // The stored time has whole seconds, so the expected copy carries 10:00:00 instead of the
    // clock's exact reading.
    EXPECT_EQ(*run(db().bookmarksDao().findByUserIdAndName("u1", "wrong_words_list")),
              copyWith(moved, [](BookMark& b) { b.updateTime = at("2024-03-05T10:00:00"); }));
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].operate, "INSERT");
    EXPECT_EQ(log[1].operate, "UPDATE");
    EXPECT_EQ(log[1].recordId, "b1");

    // The id b2 is new, so no existing row is updated, and the insert then collides with b1 on
    // user and list name.
    BookMark duplicate = first;
    duplicate.id = "b2";
    try {
        run(db().bookmarksDao().saveBookmark(duplicate, true));
        FAIL() << "expected the unique constraint";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.message().contains("UNIQUE constraint failed")) << e.message().toStdString();
    }
    // The refused save left no entry either: the log still holds just the INSERT and the UPDATE of
    // b1.
    EXPECT_EQ(entries("u1").size(), 2);

    // The same id and list name are accepted for u2: the failed insert left b2 free, and the
    // constraint covers the user as well as the name.
    BookMark otherUser = duplicate;
    otherUser.userId = "u2";
    run(db().bookmarksDao().saveBookmark(otherUser, false));
    EXPECT_FALSE(run(db().bookmarksDao().findByUserIdAndName("u2", "today_words_list")));
    EXPECT_TRUE(entries("u2").isEmpty());
    // An unknown id is ignored. Deleting b2 then leaves only b1 of u1.
    run(db().bookmarksDao().deleteBookmark("nope"));
    run(db().bookmarksDao().deleteBookmark("b2"));
    EXPECT_EQ(run(db().count<BookMark>()), 1);
}

// A logged change also asks for one sync; a save with the flag off does neither.
TEST_F(DbTest, WrongWordsLogAndAskForASyncPerChange) {
    const UserWrongWord row{"u1", "w1", at("2024-03-05T09:00:00"), at("2024-03-05T09:00:00")};
    run(db().userWrongWordsDao().saveEntity(row, true));
    // An empty update time overwrites the stored one; it is not taken to mean "keep the old
    // value".
    run(db().userWrongWordsDao().saveEntity(
        copyWith(row, [](UserWrongWord& w) { w.updateTime = std::nullopt; }), true));
    EXPECT_EQ(run(db().userWrongWordsDao().getEntity("u1", "w1"))->updateTime, std::nullopt);
    EXPECT_EQ(DbSyncRequester::requestCount(), 2);
    run(db().userWrongWordsDao().saveEntity(copyWith(row, [](UserWrongWord& w) { w.wordId = "w2"; }), false));
    run(db().userWrongWordsDao().saveEntity(copyWith(row, [](UserWrongWord& w) { w.wordId = "w3"; }), false));
    EXPECT_EQ(DbSyncRequester::requestCount(), 2);

    // Removes w1, w2 and w3. All three deletes are logged, even for w2 and w3, whose saves were
    // not, which gives the three DELETE entries below.
    run(db().userWrongWordsDao().clearUserWrongWords("u1"));
    EXPECT_EQ(run(db().count<UserWrongWord>()), 0);
    // The clear is one change: one request, however many rows it removed.
    EXPECT_EQ(DbSyncRequester::requestCount(), 3);
    QStringList ops;
    for (const UserDbLog& e : entries("u1"))
        ops << e.operate;
    EXPECT_EQ(ops, (QStringList{"INSERT", "UPDATE", "DELETE", "DELETE", "DELETE"}));
    run(db().userWrongWordsDao().clearUserWrongWords("nobody"));
    EXPECT_TRUE(logged("已清空用户错词: userId=nobody, 清空数量=0"));
}

// The order counts from 1 with the most recently mastered word first, and moving a word out of
// learning touches three tables.
TEST_F(DbTest, MasteredOrderAndMarkingALearningWordAsMastered) {
    // The user row has to exist, because marking a word as mastered updates the count kept in it.
    run(db().usersDao().saveUser(makeUser("u1"), false));
    const QDateTime t = at("2024-03-05T09:00:00");
    // The order is asked for by spelling while mastered rows hold word ids, so each id needs a
    // word row that supplies its spelling.
    for (const char* id : {"a", "b", "c"})
        run(db().wordsDao().insertEntity(Word{id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
                                              std::nullopt, std::nullopt, QStringLiteral("spell-") + id, t,
                                              std::nullopt}));
    run(db().masteredWordsDao().saveMasteredWord(MasteredWord{"u1", "a", t, t, t}, false, false));
    run(db().masteredWordsDao().saveMasteredWord(MasteredWord{"u1", "b", t.addMSecs(300), t, t}, false,
                                                 false));
    run(db().masteredWordsDao().saveMasteredWord(MasteredWord{"u1", "c", t.addSecs(-3600), t, t}, false,
                                                 false));
    // b is 300 ms later than a and comes first; c, an hour earlier, is third.
    EXPECT_EQ(run(db().masteredWordsDao().getMasteredWordOrder("u1", "spell-b")), 1);
    EXPECT_EQ(run(db().masteredWordsDao().getMasteredWordOrder("u1", "spell-a")), 2);
    EXPECT_EQ(run(db().masteredWordsDao().getMasteredWordOrder("u1", "spell-c")), 3);
    // -1 stands both for a spelling that is not known and, in the next check, for a word that only
    // another user has mastered.
    EXPECT_EQ(run(db().masteredWordsDao().getMasteredWordOrder("u1", "unknown")), -1);
    EXPECT_EQ(run(db().masteredWordsDao().getMasteredWordOrder("u2", "spell-a")), -1);
    EXPECT_EQ(run(db().masteredWordsDao().getMasteredWordsForUser("u1")).last().wordId, "c");

    const LearningWord lw{"u1", "d", 1, t, std::nullopt, 0, 1, false, 4, t, std::nullopt};
    run(db().learningWordsDao().saveEntity(lw, false));
    // Adds the mastered row, updates the user and removes the learning row; the log must show them
    // in that order. The count of 4 below is a, b, c and d.
    run(db().masteredWordsDao().setLearningWordAsMastered("u1", "d", true));
    QStringList ops;
    for (const UserDbLog& e : entries("u1"))
        ops << e.operate + QLatin1Char(' ') + e.table_;
    EXPECT_EQ(ops, (QStringList{"INSERT masteredWords", "UPDATE users", "DELETE learningWords"}));
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->masteredWordsCount, 4);
    EXPECT_FALSE(run(db().learningWordsDao().getById("u1", "d")));
    // There is no learning word zzz, so nothing is written and the log stays at three entries.
    run(db().masteredWordsDao().setLearningWordAsMastered("u1", "zzz", true));
    EXPECT_EQ(entries("u1").size(), 3);
}

// The first vote stands. A repeat by the same user is turned down with an error toast, not an
// exception, even when it votes the other way; other users are unaffected.
TEST_F(DbTest, VotesAreRecordedOncePerUserAndSentence) {
    run(db().votedSentencesDao().createEntity(VotedSentence{"u1", "s1", "HAND"}));
    run(db().votedSentencesDao().createEntity(VotedSentence{"u1", "s1", "FOOT"}));
    run(db().votedSentencesDao().createEntity(VotedSentence{"u2", "s1", "FOOT"}));
    EXPECT_EQ(toasts.errors, QStringList{"不能对例句重复投票"});
    EXPECT_EQ(run(db().votedSentencesDao().getVotedSentenceById("u1", "s1"))->vote, "HAND");
    EXPECT_EQ(run(db().votedSentencesDao().getVotedSentenceById("u2", "s1"))->vote, "FOOT");
    EXPECT_FALSE(run(db().votedSentencesDao().getVotedSentenceById("u1", "s2")));
    EXPECT_FALSE(run(db().votedChinesesDao().getVotedChineseById("u1", "c1")));
}

namespace {
// Builds the record id that the log uses for a wrong word, such as u1-w1. The trigger condition
// and the expected entries both depend on this exact form.
QString pairOf(const UserWrongWord& w) {
    return w.userId + QLatin1Char('-') + w.wordId;
}
} // namespace

// First makes the clear fail halfway and checks that nothing changed, then lets it succeed and
// compares each log entry with the row it describes.
TEST_F(DbTest, ClearingWrongWordsLogsEveryRowAndIsAllOrNothing) {
    QList<UserWrongWord> rows;
    for (const char* id : {"w4", "w1", "w3", "w2"})
        rows << UserWrongWord{"u1", id, at("2024-03-04T20:00:00"), std::nullopt};
    // One row gets an update time, so the logged JSON is compared both with and without that
    // value.
    rows[1].updateTime = at("2024-03-04T21:00:00");
    // Inserts directly instead of through the DAO, so the log and the sync count are still empty
    // when the clear begins.
    for (const UserWrongWord& row : rows)
        run(db().insert(row));
    run(db().insert(UserWrongWord{"u2", "w1", at("2024-03-04T20:00:00"), std::nullopt}));
    // Taken before the clear, this is the reference for the rows' contents and their order; its
    // third row also picks the entry the trigger refuses.
    const QList<UserWrongWord> stored =
        run(db().select<UserWrongWord>(QStringLiteral("\"user_id\" = ?"), SqlParams{QStringLiteral("u1")}));
    ASSERT_EQ(stored.size(), 4);

    // The third entry cannot be written: nothing of the clear may stay behind.
    run(db().customStatement(
        QStringLiteral(
            "CREATE TEMP TRIGGER refuse_entry BEFORE INSERT ON user_db_logs WHEN new.record_id = '") +
        pairOf(stored[2]) + QStringLiteral("' BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
    // The abort strikes after two entries have been accepted, so those two must be undone along
    // with any deleted rows.
    EXPECT_ANY_THROW(run(db().userWrongWordsDao().clearUserWrongWords("u1")));
    EXPECT_EQ(run(db().count<UserWrongWord>(QStringLiteral("\"user_id\" = 'u1'"))), 4);
    EXPECT_TRUE(entries("u1").isEmpty());
    EXPECT_EQ(DbSyncRequester::requestCount(), 0);

    // The trigger would refuse the same entry again, so it has to go before the clear can be
    // repeated.
    run(db().customStatement(QStringLiteral("DROP TRIGGER temp.refuse_entry")));
    run(db().userWrongWordsDao().clearUserWrongWords("u1"));
    EXPECT_EQ(run(db().count<UserWrongWord>()), 1); // the other learner's
    // One logged delete per row, in the order the rows were read, each with the row as it was.
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), stored.size());
    for (qsizetype i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].operate, "DELETE");
        EXPECT_EQ(log[i].table_, "userWrongWords");
        EXPECT_EQ(log[i].recordId, pairOf(stored[i]));
        EXPECT_EQ(log[i].record, stored[i].toJsonText());
        EXPECT_EQ(log[i].createTime, QDateTime::fromSecsSinceEpoch(AppClock::now().toSecsSinceEpoch()));
    }
    // A set drops duplicates, so equal sizes mean that each entry has its own id, although all
    // were created at the same clock time.
    QSet<QString> ids;
    for (const UserDbLog& e : log)
        ids.insert(e.id);
    EXPECT_EQ(ids.size(), log.size());
    EXPECT_EQ(DbSyncRequester::requestCount(), 1);
}
