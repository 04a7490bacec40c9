/*
 * Runs the batch deletions of the data access objects on a seeded database, as the back end would
 * ask for them: a user, and filters that are absent, empty or a map of field names to loosely
 * typed values. Two users hold the same rows, so a deletion that forgets the user shows up in the
 * other one's counts. For a user's own records, no filters means all rows, while an entry that
 * cannot be used stops the deletion; book entries need a named book that the user owns. The
 * deletions must leave no entry in the user's change log, which is why the seeding clears it last.
 */
#include "DbFixture.h"

using dbtest::DbTest;

namespace {

// Gives u1 and u2 the same data: words 40 to 43 with life values 0 to 3, mastered one second
// apart, a privileged book d1 and a plain one d2, two point records and the initial study steps.
// The expected counts in the tests are worked out from these rows, so a change here shifts them.
class BatchDelete : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        run(db().wipeAllTables());
        const QDateTime t = at("2024-03-05T09:00:00");
        for (const char* user : {"u1", "u2"}) {
            const QString u = QString::fromLatin1(user);
            for (int i = 0; i < 4; ++i) {
                const QString w = QStringLiteral("%1").arg(40 + i);
                run(db().learningWordsDao().saveEntity(
                    LearningWord{u, w, 1, t, std::nullopt, 0, i, false, 0, t, std::nullopt}, false));
                run(db().masteredWordsDao().saveMasteredWord(MasteredWord{u, w, t.addSecs(i), t, t}, false,
                                                             false));
            }
            run(db().learningDictsDao().saveEntity(
                LearningDict{u, "d1", true, false, std::nullopt, std::nullopt, t, std::nullopt}, false));
            run(db().learningDictsDao().saveEntity(
                LearningDict{u, "d2", false, false, std::nullopt, std::nullopt, t, std::nullopt}, false));
            run(db().userVumbleLogsDao().insertEntity(UserVumbleLog{u + "-v1", u, -5, 10, t, "游戏失败惩罚"},
                                                      false));
            run(db().userVumbleLogsDao().insertEntity(UserVumbleLog{u + "-v2", u, 3, 13, t, "游戏胜利奖励"},
                                                      false));
            run(db().userStudyStepsDao().initUserStudySteps(u));
        }
        // Seeding may leave log entries of its own; with them gone, an entry found after a
        // deletion comes from that deletion.
        run(db().userDbLogsDao().deleteUserDbLogs("u1"));
        run(db().userDbLogsDao().deleteUserDbLogs("u2"));
    }
    qint64 rows(const QString& table, const QString& user) {
        // A table name cannot be bound as a parameter, so it is put into the text, while the user
        // is bound. COUNT gives one row even for an empty table, so the first cell is there to
        // read.
        const SqlResult r = run(db().customSelect(
            QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE user_id = ?").arg(table), sqlParams(user)));
        return std::get<qint64>(r.rows[0][0]);
    }
};

} // namespace

TEST_F(BatchDelete, FiltersDeleteOnlyTheNamedRowsOfThatUser) {
    // The stored times are 09:00:00 to 09:00:03. The 700 ms must be ignored for this to match the
    // row of 09:00:02, which leaves three of four.
    const QDateTime masteredSecond = at("2024-03-05T09:00:02.700");
    const struct {
        const char* name;
        // The call gets its filters by reference and returns a task; they live in the case table
        // until run() has finished it.
        std::function<QCoro::Task<>(const BatchFilters&)> call;
        const char* table;
        BatchFilters filters;
        qint64 left; // of u1's rows in that table
    } cases[] = {
        {"words: integer id as text",
         [](const BatchFilters& f) { return db().learningWordsDao().batchDeleteUserRecords("u1", f); },
         "learning_words", QVariantMap{{"wordId", 42}}, 3},
        {"words: life from text",
         [](const BatchFilters& f) { return db().learningWordsDao().batchDeleteUserRecords("u1", f); },
         "learning_words", QVariantMap{{"lifeValue", "3"}}, 3},
        {"words: unparsable life means 0",
         [](const BatchFilters& f) { return db().learningWordsDao().batchDeleteUserRecords("u1", f); },
         "learning_words", QVariantMap{{"lifeValue", "x"}}, 3},
        {"books: privileged book d1",
         [](const BatchFilters& f) { return db().learningDictsDao().batchDeleteUserRecords("u1", f); },
         "learning_dicts", QVariantMap{{"dictId", "d1"}, {"isPrivileged", true}}, 1},
        {"books: text 'true' is not the boolean",
         [](const BatchFilters& f) { return db().learningDictsDao().batchDeleteUserRecords("u1", f); },
         "learning_dicts", QVariantMap{{"isPrivileged", "true"}}, 1},
        {"mastered: same whole second",
         [](const BatchFilters& f) { return db().masteredWordsDao().batchDeleteUserRecords("u1", f); },
         "mastered_words", QVariantMap{{"masterAtTime", masteredSecond}}, 3},
        {"points: delta from text",
         [](const BatchFilters& f) { return db().userVumbleLogsDao().batchDeleteUserRecords("u1", f); },
         "user_vumble_logs", QVariantMap{{"delta", "-5"}}, 1},
        {"steps: index from text",
         [](const BatchFilters& f) { return db().userStudyStepsDao().batchDeleteUserRecords("u1", f); },
         "user_study_steps", QVariantMap{{"index", "1"}}, 1},
        {"steps: unparsable index means 0",
         [](const BatchFilters& f) { return db().userStudyStepsDao().batchDeleteUserRecords("u1", f); },
         "user_study_steps", QVariantMap{{"index", "x"}}, 1},
        {"no filters: all of the user's rows",
         [](const BatchFilters& f) { return db().learningWordsDao().batchDeleteUserRecords("u1", f); },
         "learning_words", std::nullopt, 0},
        {"empty filters: all of the user's rows",
         [](const BatchFilters& f) { return db().masteredWordsDao().batchDeleteUserRecords("u1", f); },
         "mastered_words", QVariantMap{}, 0},
    };
    for (const auto& c : cases) {
        // Each case needs the full data again, since the one before deleted some. These calls come
        // on top of the framework's own, so the base fixture has to bear a SetUp straight after
        // another and a TearDown straight after another.
        SetUp();
        const qint64 otherBefore = rows(c.table, "u2");
        run(c.call(c.filters));
        EXPECT_EQ(rows(c.table, "u1"), c.left) << c.name;
        EXPECT_EQ(rows(c.table, "u2"), otherBefore) << c.name;
        // The deletion is neither logged nor followed by a request to synchronise.
        EXPECT_TRUE(entries("u1").isEmpty()) << c.name;
        EXPECT_EQ(DbSyncRequester::requestCount(), 0) << c.name;
        TearDown();
    }
}

TEST_F(BatchDelete, AFilterEntryThatCannotBecomeAConditionDeletesNothing) {
    // Word 40 exists, so the first entry alone would delete a row. Leaving out just the unknown
    // field would widen the deletion beyond what was asked, so the whole call is dropped.
    run(db().learningWordsDao().batchDeleteUserRecords("u1",
                                                       QVariantMap{{"wordId", "40"}, {"colour", "red"}}));
    EXPECT_EQ(rows("learning_words", "u1"), 4);
    EXPECT_TRUE(logged("⚠️ LearningWordsDao不支持过滤字段: colour"));

    // Time keys from the back end arrive as numbers or texts, never as date-times.
    run(db().masteredWordsDao().batchDeleteUserRecords("u1",
                                                       QVariantMap{{"masterAtTime", qint64(1709600400000)}}));
    // Skipping the unusable time would leave an empty filter, which means all of the user's rows;
    // four rows still there show that the call stopped instead.
    EXPECT_EQ(rows("mastered_words", "u1"), 4);
    run(db().userVumbleLogsDao().batchDeleteUserRecords("u1",
                                                        QVariantMap{{"theTime", "2024-03-05T09:00:00"}}));
    EXPECT_EQ(rows("user_vumble_logs", "u1"), 2);
}

TEST_F(BatchDelete, BookEntriesAreDeletedOnlyFromABookTheUserOwns) {
    run(db().dictsDao().createEntity(makeDict("mine", "u1", "生词本")));
    run(db().dictsDao().createEntity(makeDict("theirs", "u2", "生词本")));
    for (const char* book : {"mine", "theirs"})
        for (const char* w : {"w1", "w2"})
            run(db().dictWordsDao().insertEntity(entry(book, w, 0), false));
    // Stores a count while the book still has its two entries, so the 0 read at the end has to
    // come from the deletion.
    run(db().dictsDao().updateWordCount("mine", false));

    // None of these four names a book of u1: one belongs to u2, two name no book and the last has
    // a null id. Here missing filters delete nothing, unlike for the other tables, so all 2 x 2
    // entries stay.
    run(db().dictWordsDao().batchDeleteUserRecords("u1", QVariantMap{{"dictId", "theirs"}}));
    run(db().dictWordsDao().batchDeleteUserRecords("u1", std::nullopt));
    run(db().dictWordsDao().batchDeleteUserRecords("u1", QVariantMap{}));
    run(db().dictWordsDao().batchDeleteUserRecords("u1", QVariantMap{{"dictId", QVariant()}}));
    EXPECT_EQ(run(db().count<DictWord>()), 4);
    EXPECT_TRUE(logged("⚠️ 词典不属于用户: dictId=theirs, userId=u1, ownerId=u2"));
    // A book id that is a number raises an error instead of being turned into text, as a word id
    // is.
    EXPECT_THROW(run(db().dictWordsDao().batchDeleteUserRecords("u1", QVariantMap{{"dictId", 5}})), AppError);

    // The one call that passes the ownership check; it empties that book and leaves the two
    // entries of the other.
    run(db().dictWordsDao().batchDeleteUserRecords("u1", QVariantMap{{"dictId", "mine"}}));
    EXPECT_EQ(run(db().dictWordsDao().getDictWordCount("mine")), 0);
    EXPECT_EQ(run(db().dictWordsDao().getDictWordCount("theirs")), 2);
    // The stored count follows, unlogged: the back end's links that come after the deletion change it
    // again, and the synchronisation logs the count they end with.
    EXPECT_EQ(run(db().dictsDao().findById("mine"))->wordCount, 0);
    EXPECT_TRUE(entries("u1").isEmpty());
}
