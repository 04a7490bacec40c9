#include "DbFixture.h"

#include "db/DbLogUtil.h"

#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using dbtest::DbTest;

namespace {
LearningDict book(const QString& userId, const QString& dictId) {
    return LearningDict{
        userId,      dictId, false, false, std::nullopt, std::nullopt, DbTest::at("2024-01-01T00:00:00"),
        std::nullopt};
}
LearningWord learning(const QString& wordId, qint64 life) {
    return LearningWord{"u1",
                        wordId,
                        1,
                        DbTest::at("2024-03-01T09:00:00"),
                        DbTest::at("2024-03-04T00:00:00"),
                        0,
                        life,
                        false,
                        0,
                        DbTest::at("2024-03-01T09:00:00.500"),
                        std::nullopt};
}
} // namespace

TEST_F(DbTest, ALoggedSaveAppendsOneEntryWithOperationKeyAndRowJson) {
    const LearningDict row = book("u1", "d1");
    run(db().learningDictsDao().saveEntity(row, true));
    QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].operate, "INSERT");
    EXPECT_EQ(log[0].table_, "learningDicts");
    EXPECT_EQ(log[0].recordId, "u1-d1");
    EXPECT_EQ(log[0].record, row.toJsonText());
    EXPECT_EQ(log[0].version, 0);
    EXPECT_EQ(log[0].id.size(), 32);
    EXPECT_EQ(log[0].createTime, log[0].updateTime);
    EXPECT_EQ(log[0].createTime, at("2024-03-05T10:00:00")); // whole seconds in the table

    run(db().learningDictsDao().saveEntity(copyWith(row, [](LearningDict& d) { d.isPrivileged = true; }),
                                           true));
    run(db().learningDictsDao().saveEntity(book("u1", "d2"), false));
    run(db().learningDictsDao().deleteEntity(book("u1", "never-stored"), true));
    log = entries("u1");
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[1].operate, "UPDATE");
    EXPECT_EQ(log[2].operate, "DELETE");
    EXPECT_EQ(log[2].recordId, "u1-never-stored");
    EXPECT_EQ(run(db().learningDictsDao().getLearningDictsOfUser("u1")).size(), 2);
    EXPECT_TRUE(run(db().learningDictsDao().getLearningDictsOfUser("u2")).isEmpty());
    EXPECT_EQ(DbSyncRequester::requestCount(), 0);
}

TEST_F(DbTest, TogglePrivilegedFlipsTheMarkKeepsUpdateTimeAndAlwaysLogs) {
    EXPECT_FALSE(run(db().learningDictsDao().togglePrivileged("u1", "none")));
    EXPECT_TRUE(entries("u1").isEmpty());

    LearningDict row = book("u1", "d1");
    row.updateTime = at("2024-02-02T02:02:02");
    run(db().learningDictsDao().saveEntity(row, false));
    EXPECT_TRUE(run(db().learningDictsDao().togglePrivileged("u1", "d1")));
    const LearningDict stored = *run(db().learningDictsDao().findById("u1", "d1"));
    EXPECT_TRUE(stored.isPrivileged);
    EXPECT_EQ(stored.updateTime, row.updateTime);
    EXPECT_FALSE(run(db().learningDictsDao().togglePrivileged("u1", "d1")));
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(LearningDict::fromJsonText(log[0].record), stored);
    EXPECT_EQ(log[1].operate, "UPDATE");
}

TEST_F(DbTest, LearningWordsRefuseLifeOutsideZeroToFiveAndNeverClearStoredDates) {
    for (qint64 life : {-1, 6}) {
        run(db().learningWordsDao().saveEntity(learning("w1", life), true));
    }
    EXPECT_EQ(toasts.errors,
              (QStringList{"life value must be between 0 and 5", "life value must be between 0 and 5"}));
    EXPECT_EQ(run(db().count<LearningWord>()), 0);
    EXPECT_TRUE(entries("u1").isEmpty());

    run(db().learningWordsDao().saveEntity(learning("w0", 0), true));
    run(db().learningWordsDao().saveEntity(learning("w5", 5), false));
    LearningWord undated = learning("w0", 3);
    undated.lastLearningDate = std::nullopt;
    run(db().learningWordsDao().saveEntity(undated, true));
    const LearningWord stored = *run(db().learningWordsDao().getById("u1", "w0"));
    EXPECT_EQ(stored.lifeValue, 3);
    EXPECT_EQ(stored.lastLearningDate, at("2024-03-04T00:00:00"));
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].operate, "INSERT");
    EXPECT_EQ(log[1].operate, "UPDATE");
    EXPECT_EQ(log[1].recordId, "u1-w0");
    EXPECT_TRUE(log[1].record.contains(R"("lastLearningDate":null)"));
    EXPECT_TRUE(log[0].record.contains(
        QStringLiteral("\"createTime\":%1").arg(at("2024-03-01T09:00:00.500").toMSecsSinceEpoch())));
}

TEST_F(DbTest, UsersSaveLogsAsksForSyncAndRefusesInstanceLevels) {
    User u = makeUser("u1");
    run(db().usersDao().saveUser(u, true));
    u.vumble = 7;
    run(db().usersDao().saveUser(u, true));
    run(db().usersDao().saveUser(copyWith(u, [](User& x) { x.vumble = 8; }), false));
    EXPECT_EQ(DbSyncRequester::requestCount(), 2);
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].operate, "INSERT");
    EXPECT_EQ(log[1].operate, "UPDATE");
    EXPECT_EQ(log[1].table_, "users");
    EXPECT_EQ(log[1].recordId, "u1");
    EXPECT_EQ(nlohmann::json::parse(log[1].record.toStdString())["vumble"], 7);
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->vumble, 8);

    User bad = makeUser("u2");
    bad.levelId = QStringLiteral("Instance-1");
    run(db().usersDao().saveUser(bad, true));
    EXPECT_EQ(toasts.errors, QStringList{"用户等级不能以instance开头"});
    EXPECT_FALSE(run(db().usersDao().getUserById("u2")));

    // The password goes to the back end in the entry, but no log line ever carries it.
    EXPECT_TRUE(log[0].record.contains("s3cret-pass"));
    for (const QString& line : logs)
        EXPECT_FALSE(line.contains("s3cret-pass")) << line.toStdString();

    run(db().usersDao().updateWordsPerDay("u1", 50));
    run(db().usersDao().updateWordsPerDay("nobody", 50));
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->wordsPerDay, 50);
    EXPECT_EQ(entries("u1").size(), 3);
    run(db().usersDao().deleteUser("u1"));
    EXPECT_EQ(entries("u1").size(), 3);
    EXPECT_EQ(DbSyncRequester::requestCount(), 3);
}

TEST_F(DbTest, LastLoggedInUserPutsNeverLoggedInUsersLast) {
    EXPECT_FALSE(run(db().usersDao().getLastLoggedInUser()));
    User never = makeUser("never");
    User early = makeUser("early");
    early.lastLoginTime = at("2024-01-01T00:00:00");
    User late = makeUser("late");
    late.lastLoginTime = at("2024-02-01T00:00:00");
    late.email = QStringLiteral("a@b.c");
    for (const User& u : {never, late, early})
        run(db().usersDao().saveUser(u, false));
    EXPECT_EQ(run(db().usersDao().getLastLoggedInUser())->id, "late");
    EXPECT_EQ(run(db().usersDao().getUserByEmail("a@b.c"))->id, "late");
    EXPECT_FALSE(run(db().usersDao().getUserByEmail("A@b.c")));
    early.email = late.email;
    run(db().usersDao().saveUser(early, false));
    EXPECT_THROW(run(db().usersDao().getUserByEmail("a@b.c")), AppError);
    EXPECT_EQ(run(db().usersDao().allUsers()).size(), 3);
}

TEST_F(DbTest, ChangeLogReadsInWritingOrderWithinOneSecondAndRefusesDuplicateIds) {
    for (int i = 0; i < 5; ++i)
        run(DbLogUtil::logOperation("u1", "INSERT", "bookMarks", QString::number(i), "{}"));
    run(DbLogUtil::logOperation("u2", "INSERT", "bookMarks", "x", "{}"));
    QStringList ids;
    for (const UserDbLog& e : entries("u1"))
        ids << e.recordId;
    EXPECT_EQ(ids, (QStringList{"0", "1", "2", "3", "4"}));
    EXPECT_TRUE(entries("nobody").isEmpty());

    const UserDbLog first = entries("u1")[0];
    UserDbLog copy = first;
    copy.record = "changed";
    run(db().userDbLogsDao().insertEntity(copy));
    EXPECT_EQ(toasts.errors, QStringList{"不能重复创建用户db日志"});
    EXPECT_EQ(run(db().userDbLogsDao().getUserDbLogById(first.id))->record, "{}");

    run(db().userDbLogsDao().deleteUserDbLogs("u1"));
    EXPECT_TRUE(entries("u1").isEmpty());
    EXPECT_EQ(entries("u2").size(), 1);

    run(DbLogUtil::logDeleteAllTableRecords("u2", QVariantMap{{"dictId", "d9"}}));
    const UserDbLog batch = entries("u2").last();
    EXPECT_EQ(batch.operate, "BATCH_DELETE");
    EXPECT_EQ(batch.table_, "dictWords");
    EXPECT_EQ(batch.recordId, "BATCH_DELETE_DICTWORDS");
    EXPECT_EQ(batch.record, R"({"dictId":"d9"})");
}

TEST_F(DbTest, AFailedChangeLogAppendKeepsTheWriteAndReachesTheCaller) {
    run(db().customStatement(QStringLiteral("DROP TABLE user_db_logs")));
    try {
        run(db().bookmarksDao().saveBookmark(
            BookMark{"b1", "u1", "wrong_words_list", "apple", 3, at("2024-01-01T00:00:00"), std::nullopt},
            true));
        FAIL() << "expected the change-log failure";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.message().startsWith("数据库日志记录失败: ")) << e.message().toStdString();
    }
    EXPECT_TRUE(run(db().bookmarksDao().getById("b1")));
    EXPECT_TRUE(logged("Error in logDbOperation: "));
    EXPECT_TRUE(logged("错误堆栈: "));

    logs.clear();
    EXPECT_THROW(run(DbLogUtil::logDeleteAllTableRecords("u1", QVariantMap{{"dictId", "d1"}})), AppError);
    EXPECT_TRUE(logged("Error in logDeleteAllTableRecords: "));
    EXPECT_TRUE(logged("错误堆栈: "));
}

TEST_F(DbTest, AnEntryThatCannotBeReadBackIsAWarningNotAFailure) {
    // Something outside our code removes each entry as it is written.
    run(db().customStatement(QStringLiteral("CREATE TRIGGER vanish AFTER INSERT ON user_db_logs BEGIN DELETE "
                                            "FROM user_db_logs WHERE id = NEW.id; END")));
    QList<std::pair<Logger::Level, QString>> lines;
    Global::logger().setSink([&](Logger::Level level, const QString& m) { lines.append({level, m}); });
    EXPECT_NO_THROW(run(DbLogUtil::logOperation("u1", "INSERT", "bookMarks", "b1", "{}")));
    Global::logger().setSink({});
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.second.startsWith(QStringLiteral("警告：日志写入失败，无法验证日志ID："));
    });
    ASSERT_NE(warning, lines.end());
    EXPECT_EQ(warning->first, Logger::Level::warning);
}

TEST_F(DbTest, VersionRowsInsertThenUpdateKeepingAbsentTimes) {
    EXPECT_FALSE(run(db().sysDbVersionDao().getVersion()));
    run(db().sysDbVersionDao().saveVersion(SysDbVersionData{"singleton", 3, at("2024-01-01T00:00:00"),
                                                            at("2024-01-01T00:00:00"), std::nullopt}));
    run(db().sysDbVersionDao().saveVersion(
        SysDbVersionData{"singleton", 4, std::nullopt, at("2024-02-01T00:00:00"), std::nullopt}));
    const SysDbVersionData v = *run(db().sysDbVersionDao().getVersion());
    EXPECT_EQ(v.version, 4);
    EXPECT_EQ(v.lastSyncTime, at("2024-01-01T00:00:00"));
    EXPECT_EQ(v.createTime, at("2024-02-01T00:00:00"));

    run(db().userDbVersionsDao().saveEntity(
        UserDbVersion{"u1", 1, at("2024-01-01T00:00:00"), at("2024-01-02T00:00:00")}));
    run(db().userDbVersionsDao().saveEntity(UserDbVersion{"u1", 2, at("2024-03-01T00:00:00"), std::nullopt}));
    const UserDbVersion u = *run(db().userDbVersionsDao().getUserDbVersionByUserId("u1"));
    EXPECT_EQ(u.version, 2);
    EXPECT_EQ(u.createTime, at("2024-03-01T00:00:00"));
    EXPECT_EQ(u.updateTime, at("2024-01-02T00:00:00"));
}

// Every write shape that once kept its coroutine frame for ever (a logged write left the row's JSON,
// password included, in memory nobody could free): after them a leak check finds nothing.
TEST_F(DbTest, WritesLeaveNoCoroutineFrameBehind) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs LeakSanitizer (the sanitized test build)";
#else
    for (int round = 0; round < 2; ++round) { // the second round takes the "already there" branches
        run(db().usersDao().saveUser(makeUser("u1"), true));
        run(db().dictsDao().createEntity(makeDict("raw", "u1", QStringLiteral("生词本"))));
        run(db().dictWordsDao().insertEntity(entry("raw", "w1", 0), true));
        run(db().votedSentencesDao().createEntity(VotedSentence{"u1", "s1", "HAND"}));
        run(db().userStudyStepsDao().initUserStudySteps("u1"));
        run(db().userOpersDao().saveUserOper(UserOper{QStringLiteral("op1"), QStringLiteral("u1"),
                                                      QStringLiteral("LOGIN"), at("2024-03-05T09:00:00"),
                                                      std::nullopt, at("2024-03-05T09:00:00"),
                                                      at("2024-03-05T09:00:00")},
                                             true));
        run(db().bookmarksDao().saveBookmark(
            BookMark{"b1", "u1", "wrong_words_list", "apple", 3, at("2024-01-01T00:00:00"), std::nullopt},
            false));
        run(db().bookmarksDao().deleteBookmark("b1"));
    }
    EXPECT_GE(entries("u1").size(), 6);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#endif
}
