#include "DbFixture.h"

#include <QFile>
#include <sqlite3.h>

using dbtest::DbTest;

namespace {

// Reads a database file with plain sqlite3, independently of the code under test.
struct RawFile {
    explicit RawFile(const QString& path) { sqlite3_open(path.toUtf8().constData(), &handle); }
    ~RawFile() { sqlite3_close(handle); }
    QList<QStringList> rows(const QString& sql) {
        QList<QStringList> out;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row << (text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
            }
            out << row;
        }
        sqlite3_finalize(stmt);
        return out;
    }
    void exec(const QString& sql) {
        sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    }
    sqlite3* handle = nullptr;
};

const QStringList tableOrder = {"users",
                                "local_params",
                                "levels",
                                "voted_sentences",
                                "voted_chineses",
                                "voted_word_images",
                                "learning_dicts",
                                "dicts",
                                "words",
                                "user_db_logs",
                                "user_db_versions",
                                "dict_words",
                                "word_images",
                                "verb_tenses",
                                "synonyms",
                                "similar_words",
                                "cigens",
                                "cigen_word_links",
                                "meaning_items",
                                "sentences",
                                "learning_words",
                                "book_marks",
                                "dict_groups",
                                "group_and_dict_links",
                                "user_study_steps",
                                "dakas",
                                "user_opers",
                                "mastered_words",
                                "user_vumble_logs",
                                "user_wrong_words",
                                "sys_db_version",
                                "word_short_desc_chineses"};

} // namespace

TEST_F(DbTest, ConstructingTouchesNoFileAndTheFirstStatementCreatesTheWholeSchema) {
    auto fresh = constructDb();
    EXPECT_FALSE(QFile::exists(dbPath()));
    setDb(fresh);
    EXPECT_FALSE(run(db().localParamsDao().getIsDarkMode()));
    ASSERT_TRUE(QFile::exists(dbPath()));
    MyDatabase::closeDatabase();
    test::pump(5);

    RawFile file(dbPath());
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{"2"}});

    QStringList tables;
    for (const QStringList& r :
         file.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"))
        tables << r[0];
    EXPECT_EQ(tables, tableOrder);

    // The statements as stored: quoted identifiers, NULL / NOT NULL, defaults, checks, the one constraint.
    auto sqlOf = [&](const QString& table) {
        return file.rows(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(table))
            .value(0)
            .value(0);
    };
    EXPECT_EQ(
        sqlOf("book_marks"),
        "CREATE TABLE \"book_marks\" (\"id\" TEXT NOT NULL, \"user_id\" TEXT NOT NULL, \"book_mark_name\" "
        "TEXT NOT "
        "NULL, \"spell\" TEXT NOT NULL, \"position\" INTEGER NOT NULL, \"create_time\" INTEGER NOT NULL, "
        "\"update_time\" INTEGER NULL, PRIMARY KEY (\"id\"), UNIQUE (user_id, book_mark_name))");
    EXPECT_EQ(
        sqlOf("sys_db_version"),
        "CREATE TABLE \"sys_db_version\" (\"id\" TEXT NOT NULL DEFAULT 'singleton', \"version\" INTEGER NOT "
        "NULL, "
        "\"last_sync_time\" INTEGER NULL, \"create_time\" INTEGER NOT NULL, \"update_time\" INTEGER NULL, "
        "PRIMARY KEY (\"id\"))");
    EXPECT_TRUE(sqlOf("users").contains("\"enable_all_wrong\" INTEGER NOT NULL CHECK (\"enable_all_wrong\" "
                                        "IN (0, 1)), PRIMARY KEY (\"id\"))"));
    EXPECT_TRUE(
        sqlOf("user_study_steps")
            .contains("\"create_time\" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS "
                      "INTEGER))"));
    EXPECT_TRUE(sqlOf("meaning_items").contains("\"popularity\" INTEGER NOT NULL DEFAULT 999"));

    // Every column of every table, as SQLite sees it, against the descriptions.
    int checks = 0;
    for (const TableSchema* table : MyDatabase::allSchemaEntities()) {
        const auto info = file.rows(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table->sqlName));
        ASSERT_EQ(info.size(), static_cast<qsizetype>(table->columns.size())) << table->sqlName.toStdString();
        for (size_t i = 0; i < table->columns.size(); ++i) {
            const ColumnInfo& c = table->columns[i];
            const QStringList& row = info[static_cast<qsizetype>(i)];
            EXPECT_EQ(row[1], c.name);
            EXPECT_EQ(row[2], c.kind == ColumnKind::Text   ? "TEXT"
                              : c.kind == ColumnKind::Real ? "REAL"
                                                           : "INTEGER");
            EXPECT_EQ(row[3], c.nullable ? "0" : "1") << c.name.toStdString();
            // SQLite reports an expression default without its outer parentheses.
            QString expectedDefault = c.defaultSql.value_or("<null>");
            if (expectedDefault.startsWith('(') && expectedDefault.endsWith(')'))
                expectedDefault = expectedDefault.mid(1, expectedDefault.size() - 2);
            EXPECT_EQ(row[4], expectedDefault);
            const int pkPosition = static_cast<int>(table->primaryKey.indexOf(c.name)) + 1;
            EXPECT_EQ(row[5].toInt(), pkPosition)
                << table->sqlName.toStdString() << "." << c.name.toStdString();
            ++checks;
        }
    }
    EXPECT_GT(checks, 200);
    // A spot check that the descriptions themselves say what the tables must hold.
    const TableSchema& logs = RowCodec<UserDbLog>::schema();
    EXPECT_EQ(logs.columns[4].name, "table");
    EXPECT_EQ(logs.columns[4].field, "table_");
    EXPECT_EQ(RowCodec<LearningWord>::schema().primaryKey, (QStringList{"user_id", "word_id"}));

    const auto indexes = file.rows("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND "
                                   "sql IS NOT NULL ORDER BY rowid");
    ASSERT_EQ(indexes.size(), 16);
    EXPECT_EQ(
        indexes[0],
        (QStringList{"idx_learning_words_user_life", "learning_words",
                     "CREATE INDEX idx_learning_words_user_life ON learning_words (user_id, life_value)"}));
    EXPECT_EQ(indexes[10][0], "idx_words_spell");
    EXPECT_EQ(indexes[5][2], "CREATE INDEX idx_dict_words_dict_seq ON dict_words (dict_id, seq)");

    EXPECT_EQ(file.rows("SELECT name, value, description FROM local_params"),
              (QList<QStringList>{{"isDarkMode", "false", "<null>"}}));
}

TEST_F(DbTest, OpeningAnOlderFileAddsTheNewIndexesAndSetsTheVersion) {
    run(db().localParamsDao().saveIsDarkMode(true));
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        RawFile file(dbPath());
        file.exec("DROP INDEX idx_dict_words_dict_seq_word");
        file.exec("PRAGMA user_version = 1");
    }
    EXPECT_TRUE(run(db().localParamsDao().getIsDarkMode()));
    MyDatabase::closeDatabase();
    test::pump(5);
    RawFile file(dbPath());
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{"2"}});
    EXPECT_EQ(file.rows("SELECT name FROM sqlite_master WHERE name = 'idx_dict_words_dict_seq_word'"),
              QList<QStringList>{{"idx_dict_words_dict_seq_word"}});
    EXPECT_EQ(file.rows("SELECT COUNT(*) FROM local_params"), QList<QStringList>{{"1"}});
}

TEST_F(DbTest, ACreationInterruptedBeforeTheUserVersionIsRepairedOnTheNextStart) {
    // What an older, non-atomic creation leaves when it dies after the seed insert.
    QDir().mkpath(QFileInfo(dbPath()).absolutePath());
    {
        RawFile file(dbPath());
        file.exec(RowCodec<LocalParam>::schema().createTableSql());
        file.exec(RowCodec<User>::schema().createTableSql());
        file.exec("INSERT INTO local_params (name, value) VALUES ('isDarkMode', 'true')");
    }
    EXPECT_TRUE(run(db().localParamsDao().getIsDarkMode()));
    EXPECT_EQ(run(db().count<Word>()), 0);
    MyDatabase::closeDatabase();
    test::pump(5);
    RawFile file(dbPath());
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{"2"}});
    EXPECT_EQ(file.rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"),
              QList<QStringList>{{"32"}});
}

TEST_F(DbTest, AFailedCreationIsKeptByThatObjectAndRetriedByTheNextOne) {
    QDir().mkpath(QFileInfo(dbPath()).absolutePath());
    {
        // A view named like a table makes the creation fail.
        RawFile file(dbPath());
        file.exec("CREATE VIEW words AS SELECT 1 AS x");
    }
    EXPECT_THROW(run(db().localParamsDao().setAsrPassRule(QStringLiteral("ALL"))), std::exception);
    EXPECT_EQ(run(db().localParamsDao().getAsrPassRule()),
              "ONE"); // reads fall back, the object keeps failing
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        RawFile file(dbPath());
        EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{"0"}});
        EXPECT_EQ(file.rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"),
                  QList<QStringList>{{"0"}});
        file.exec("DROP VIEW words");
    }
    run(db().localParamsDao().setAsrPassRule(QStringLiteral("ALL")));
    EXPECT_EQ(run(db().localParamsDao().getAsrPassRule()), "ALL");
}

TEST_F(DbTest, WipeEmptiesEveryTableWithoutLoggingOrSyncing) {
    run(db().usersDao().saveUser(makeUser("u1"), true));
    run(db().dictsDao().createEntity(makeDict("d1", "u1", "生词本")));
    run(db().dictWordsDao().insertEntity(entry("d1", "w1", 0), true));
    const int requests = DbSyncRequester::requestCount();
    ASSERT_FALSE(allEntries().isEmpty());

    run(db().wipeAllTables());
    for (const TableSchema* table : MyDatabase::allTables()) {
        const SqlResult r =
            run(db().customSelect(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table->sqlName)));
        EXPECT_EQ(std::get<qint64>(r.rows[0][0]), 0) << table->sqlName.toStdString();
    }
    EXPECT_EQ(DbSyncRequester::requestCount(), requests);
    EXPECT_FALSE(run(db().localParamsDao().getIsDarkMode()));
    EXPECT_EQ(run(db().localParamsDao().getAsrPassRule()), "ONE");
    run(db().localParamsDao().setAsrPassRule(QStringLiteral("HALF")));
    EXPECT_EQ(run(db().localParamsDao().getAsrPassRule()), "HALF");
}

TEST_F(DbTest, CloseEmptiesTheHandleAndLaterUseOpensANewObject) {
    MyDatabase::closeDatabase();
    MyDatabase::closeDatabase();
    EXPECT_FALSE(hasDb());
    run(db().localParamsDao().saveIsDarkMode(true));
    auto first = std::shared_ptr<MyDatabase>(db().shared_from_this());
    MyDatabase::closeDatabase();
    EXPECT_FALSE(hasDb());
    test::pump(5);
    EXPECT_TRUE(first->isClosed());
    EXPECT_THROW(run(first->customSelect(QStringLiteral("SELECT 1"))), AppError);
    EXPECT_TRUE(run(db().localParamsDao().getIsDarkMode()));
    EXPECT_NE(&db(), first.get());
}

TEST_F(DbTest, LocalSettingsReadTheirDefaultsAndCompareExactly) {
    EXPECT_FALSE(run(db().localParamsDao().getIsDarkMode()));
    run(db().localParamsDao().saveIsDarkMode(true));
    EXPECT_TRUE(run(db().localParamsDao().getIsDarkMode()));
    EXPECT_EQ(run(db().count<LocalParam>()), 1); // the seeded row was updated, not duplicated

    LocalParamsCompanion odd;
    odd.value = QStringLiteral("True");
    run(db().update(odd, QStringLiteral("\"name\" = 'isDarkMode'")));
    EXPECT_FALSE(run(db().localParamsDao().getIsDarkMode()));

    EXPECT_FALSE(run(db().localParamsDao().getWordListGuideShown()));
    run(db().localParamsDao().setWordListGuideShown());
    run(db().localParamsDao().setWordListGuideShown());
    EXPECT_TRUE(run(db().localParamsDao().getWordListGuideShown()));
    EXPECT_EQ(run(db().count<LocalParam>(QStringLiteral("\"name\" = 'wordListGuideShown'"))), 1);

    run(db().localParamsDao().setAsrPassRule(QStringLiteral("WHATEVER")));
    EXPECT_EQ(run(db().localParamsDao().getAsrPassRule()), "WHATEVER");
}
