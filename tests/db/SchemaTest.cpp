#include "DbFixture.h"
#include "db/SqliteConnection.h"
#include <atomic>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// Another program's write on the file, from a thread of its own as from a process of its own: taken
// before the constructor returns, and committed after `holdFor` or, without it, once released.
class AnotherProgramsWrite {
public:
    AnotherProgramsWrite(const QString& path, const QString& statement,
                         std::optional<std::chrono::milliseconds> holdFor = std::nullopt)
        : m_writer([this, path, statement, holdFor] {
            RawFile other(path);
            other.exec(QStringLiteral("BEGIN IMMEDIATE; ") + statement);
            m_taken = true;
            if (holdFor)
                std::this_thread::sleep_for(*holdFor);
            else
                while (!m_released)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            other.exec(QStringLiteral("COMMIT;"));
        }) {
        while (!m_taken)
            std::this_thread::yield();
    }
    ~AnotherProgramsWrite() { letGo(); }
    void letGo() {
        m_released = true;
        if (m_writer.joinable())
            m_writer.join();
    }

private:
    std::atomic<bool> m_taken = false;
    std::atomic<bool> m_released = false;
    std::thread m_writer;
};

// The schema as the application defines it, written out here rather than taken from the descriptions
// that generate the DDL, so that a wrong kind, nullability, default or key in them shows. Tables in
// creation order; columns in column order. BOOLEAN and DATETIME columns are stored as INTEGER, every
// BOOLEAN column with its CHECK; pk is the position in the primary key (0: not part of it).
enum Kind { TEXT, INTEGER, REAL, BOOLEAN, DATETIME };
constexpr bool NULLABLE = true;
constexpr bool NOT_NULL = false;
struct Column {
    const char* name;
    Kind kind;
    bool nullable;
    const char* defaultSql;
    int pk;
};
struct Table {
    const char* name;
    std::vector<Column> columns;
};

const std::vector<Table> schema = {
    {"users",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"user_name", TEXT, NOT_NULL, nullptr, 0},
         {"nick_name", TEXT, NULLABLE, nullptr, 0},
         {"game_score", INTEGER, NOT_NULL, nullptr, 0},
         {"password", TEXT, NULLABLE, nullptr, 0},
         {"daka_score", INTEGER, NOT_NULL, nullptr, 0},
         {"show_answers_directly", BOOLEAN, NOT_NULL, nullptr, 0},
         {"auto_play_word", BOOLEAN, NOT_NULL, nullptr, 0},
         {"last_login_time", DATETIME, NULLABLE, nullptr, 0},
         {"last_share_time", DATETIME, NULLABLE, nullptr, 0},
         {"email", TEXT, NULLABLE, nullptr, 0},
         {"wechat_open_id", TEXT, NULLABLE, nullptr, 0},
         {"wechat_union_id", TEXT, NULLABLE, nullptr, 0},
         {"wechat_nickname", TEXT, NULLABLE, nullptr, 0},
         {"wechat_avatar", TEXT, NULLABLE, nullptr, 0},
         {"last_learning_date", DATETIME, NULLABLE, nullptr, 0},
         {"learned_days", INTEGER, NOT_NULL, nullptr, 0},
         {"last_learning_position", INTEGER, NULLABLE, nullptr, 0},
         {"last_learning_mode", INTEGER, NULLABLE, nullptr, 0},
         {"learning_finished", BOOLEAN, NOT_NULL, nullptr, 0},
         {"invite_award_taken", BOOLEAN, NOT_NULL, nullptr, 0},
         {"is_super", BOOLEAN, NOT_NULL, nullptr, 0},
         {"is_admin", BOOLEAN, NOT_NULL, nullptr, 0},
         {"is_inputor", BOOLEAN, NOT_NULL, nullptr, 0},
         {"is_today_learning_started", BOOLEAN, NOT_NULL, nullptr, 0},
         {"is_today_learning_finished", BOOLEAN, NOT_NULL, nullptr, 0},
         {"auto_play_sentence", BOOLEAN, NOT_NULL, nullptr, 0},
         {"words_per_day", INTEGER, NOT_NULL, nullptr, 0},
         {"daka_day_count", INTEGER, NOT_NULL, nullptr, 0},
         {"mastered_words_count", INTEGER, NOT_NULL, nullptr, 0},
         {"vumble", INTEGER, NOT_NULL, nullptr, 0},
         {"throw_dice_chance", INTEGER, NOT_NULL, nullptr, 0},
         {"invited_by_id", TEXT, NULLABLE, nullptr, 0},
         {"level_id", TEXT, NOT_NULL, nullptr, 0},
         {"continuous_daka_day_count", INTEGER, NOT_NULL, nullptr, 0},
         {"max_continuous_daka_day_count", INTEGER, NOT_NULL, nullptr, 0},
         {"last_daka_date", DATETIME, NULLABLE, nullptr, 0},
         {"total_score", INTEGER, NOT_NULL, nullptr, 0},
         {"daka_ratio", REAL, NULLABLE, nullptr, 0},
         {"enable_all_wrong", BOOLEAN, NOT_NULL, nullptr, 0},
     }},
    {"local_params",
     {
         {"name", TEXT, NOT_NULL, nullptr, 1},
         {"value", TEXT, NOT_NULL, nullptr, 0},
         {"description", TEXT, NULLABLE, nullptr, 0},
     }},
    {"levels",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"level", INTEGER, NOT_NULL, nullptr, 0},
         {"name", TEXT, NOT_NULL, nullptr, 0},
         {"figure", TEXT, NULLABLE, nullptr, 0},
         {"min_score", INTEGER, NOT_NULL, nullptr, 0},
         {"max_score", INTEGER, NOT_NULL, nullptr, 0},
         {"style", TEXT, NOT_NULL, nullptr, 0},
     }},
    {"voted_sentences",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"sentence_id", TEXT, NOT_NULL, nullptr, 2},
         {"vote", TEXT, NOT_NULL, nullptr, 0},
     }},
    {"voted_chineses",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"chinese_id", TEXT, NOT_NULL, nullptr, 2},
         {"vote", TEXT, NOT_NULL, nullptr, 0},
     }},
    {"voted_word_images",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"image_id", TEXT, NOT_NULL, nullptr, 2},
         {"vote", TEXT, NOT_NULL, nullptr, 0},
     }},
    {"learning_dicts",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"dict_id", TEXT, NOT_NULL, nullptr, 2},
         {"is_privileged", BOOLEAN, NOT_NULL, nullptr, 0},
         {"fetch_mastered", BOOLEAN, NOT_NULL, nullptr, 0},
         {"current_word_id", TEXT, NULLABLE, nullptr, 0},
         {"current_word_seq", INTEGER, NULLABLE, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"dicts",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"is_ready", BOOLEAN, NOT_NULL, nullptr, 0},
         {"is_shared", BOOLEAN, NOT_NULL, nullptr, 0},
         {"name", TEXT, NOT_NULL, nullptr, 0},
         {"word_count", INTEGER, NOT_NULL, nullptr, 0},
         {"owner_id", TEXT, NOT_NULL, nullptr, 0},
         {"visible", BOOLEAN, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"words",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"america_pronounce", TEXT, NULLABLE, nullptr, 0},
         {"british_pronounce", TEXT, NULLABLE, nullptr, 0},
         {"group_info", TEXT, NULLABLE, nullptr, 0},
         {"long_desc", TEXT, NULLABLE, nullptr, 0},
         {"popularity", INTEGER, NOT_NULL, nullptr, 0},
         {"pronounce", TEXT, NULLABLE, nullptr, 0},
         {"short_desc", TEXT, NULLABLE, nullptr, 0},
         {"spell", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"user_db_logs",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"operate", TEXT, NOT_NULL, nullptr, 0},
         {"record_id", TEXT, NOT_NULL, nullptr, 0},
         {"record", TEXT, NOT_NULL, nullptr, 0},
         {"table", TEXT, NOT_NULL, nullptr, 0},
         {"user_id", TEXT, NOT_NULL, nullptr, 0},
         {"version", INTEGER, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NOT_NULL, nullptr, 0},
     }},
    {"user_db_versions",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"version", INTEGER, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"dict_words",
     {
         {"dict_id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 2},
         {"seq", INTEGER, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"word_images",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"image_file", TEXT, NOT_NULL, nullptr, 0},
         {"foot", INTEGER, NOT_NULL, nullptr, 0},
         {"hand", INTEGER, NOT_NULL, nullptr, 0},
         {"author_id", TEXT, NOT_NULL, nullptr, 0},
         {"word_id", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"verb_tenses",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"tense_type", TEXT, NOT_NULL, nullptr, 0},
         {"tensed_spell", TEXT, NULLABLE, nullptr, 0},
         {"word_id", TEXT, NULLABLE, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"synonyms",
     {
         {"meaning_item_id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 2},
         {"spell", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"similar_words",
     {
         {"word_id", TEXT, NOT_NULL, nullptr, 1},
         {"similar_word_id", TEXT, NOT_NULL, nullptr, 2},
         {"similar_word_spell", TEXT, NOT_NULL, nullptr, 0},
         {"distance", INTEGER, NOT_NULL, nullptr, 0},
     }},
    {"cigens",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"description", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"cigen_word_links",
     {
         {"cigen_id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 2},
         {"the_explain", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"meaning_items",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 0},
         {"dict_id", TEXT, NULLABLE, nullptr, 0},
         {"ci_xing", TEXT, NOT_NULL, nullptr, 0},
         {"meaning", TEXT, NOT_NULL, nullptr, 0},
         {"popularity", INTEGER, NOT_NULL, "999", 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"sentences",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"english", TEXT, NOT_NULL, nullptr, 0},
         {"chinese", TEXT, NOT_NULL, nullptr, 0},
         {"english_digest", TEXT, NOT_NULL, nullptr, 0},
         {"the_type", TEXT, NOT_NULL, nullptr, 0},
         {"hand_count", INTEGER, NOT_NULL, nullptr, 0},
         {"foot_count", INTEGER, NOT_NULL, nullptr, 0},
         {"author_id", TEXT, NOT_NULL, nullptr, 0},
         {"meaning_item_id", TEXT, NOT_NULL, nullptr, 0},
         {"word_meaning", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"learning_words",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 2},
         {"add_day", INTEGER, NOT_NULL, nullptr, 0},
         {"add_time", DATETIME, NOT_NULL, nullptr, 0},
         {"last_learning_date", DATETIME, NULLABLE, nullptr, 0},
         {"learning_order", INTEGER, NOT_NULL, nullptr, 0},
         {"life_value", INTEGER, NOT_NULL, nullptr, 0},
         {"is_today_new_word", BOOLEAN, NOT_NULL, nullptr, 0},
         {"learned_times", INTEGER, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"book_marks",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"user_id", TEXT, NOT_NULL, nullptr, 0},
         {"book_mark_name", TEXT, NOT_NULL, nullptr, 0},
         {"spell", TEXT, NOT_NULL, nullptr, 0},
         {"position", INTEGER, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"dict_groups",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"name", TEXT, NOT_NULL, nullptr, 0},
         {"parent_id", TEXT, NULLABLE, nullptr, 0},
         {"display_index", INTEGER, NOT_NULL, nullptr, 0},
     }},
    {"group_and_dict_links",
     {
         {"group_id", TEXT, NOT_NULL, nullptr, 1},
         {"dict_id", TEXT, NOT_NULL, nullptr, 2},
     }},
    {"user_study_steps",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"study_step", TEXT, NOT_NULL, nullptr, 2},
         {"index", INTEGER, NOT_NULL, nullptr, 0},
         {"state", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, "(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))", 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"dakas",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"for_learning_date", DATETIME, NOT_NULL, nullptr, 2},
         {"text_content", TEXT, NULLABLE, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"user_opers",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"user_id", TEXT, NOT_NULL, nullptr, 0},
         {"oper_type", TEXT, NOT_NULL, nullptr, 0},
         {"oper_time", DATETIME, NOT_NULL, nullptr, 0},
         {"remark", TEXT, NULLABLE, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NOT_NULL, nullptr, 0},
     }},
    {"mastered_words",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 2},
         {"master_at_time", DATETIME, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"user_vumble_logs",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"user_id", TEXT, NOT_NULL, nullptr, 0},
         {"delta", INTEGER, NOT_NULL, nullptr, 0},
         {"vumble", INTEGER, NOT_NULL, nullptr, 0},
         {"the_time", DATETIME, NOT_NULL, nullptr, 0},
         {"reason", TEXT, NOT_NULL, nullptr, 0},
     }},
    {"user_wrong_words",
     {
         {"user_id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 2},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"sys_db_version",
     {
         {"id", TEXT, NOT_NULL, "'singleton'", 1},
         {"version", INTEGER, NOT_NULL, nullptr, 0},
         {"last_sync_time", DATETIME, NULLABLE, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
    {"word_short_desc_chineses",
     {
         {"id", TEXT, NOT_NULL, nullptr, 1},
         {"word_id", TEXT, NOT_NULL, nullptr, 0},
         {"content", TEXT, NOT_NULL, nullptr, 0},
         {"hand", INTEGER, NOT_NULL, nullptr, 0},
         {"foot", INTEGER, NOT_NULL, nullptr, 0},
         {"author", TEXT, NOT_NULL, nullptr, 0},
         {"create_time", DATETIME, NOT_NULL, nullptr, 0},
         {"update_time", DATETIME, NULLABLE, nullptr, 0},
     }},
};

QStringList tableOrder() {
    QStringList names;
    for (const Table& t : schema)
        names << QString::fromLatin1(t.name);
    return names;
}

const QString ourVersion = QString::number(MyDatabase::schemaVersion);
// The full-text indexes of the search and their shadow tables are tables to SQLite, not to the schema.
const QString notSearchIndex = QStringLiteral("name NOT LIKE '%fts%'");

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
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{ourVersion}});

    QStringList tables;
    for (const QStringList& r : file.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND " +
                                          notSearchIndex + " ORDER BY rowid"))
        tables << r[0];
    // The books' totals follow the synchronised tables: they belong to this file alone.
    EXPECT_EQ(tables, tableOrder() << QStringLiteral("dict_word_totals"));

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
    EXPECT_EQ(sqlOf("dict_word_totals"),
              "CREATE TABLE \"dict_word_totals\" (\"dict_id\" TEXT NOT NULL, \"total\" INTEGER NOT NULL, "
              "PRIMARY KEY (\"dict_id\")) WITHOUT ROWID");

    // Every column of every table, as SQLite sees it, against the schema written out above.
    int checks = 0;
    for (const Table& table : schema) {
        const QString name = QString::fromLatin1(table.name);
        SCOPED_TRACE(table.name);
        const auto info = file.rows(QStringLiteral("PRAGMA table_info(\"%1\")").arg(name));
        ASSERT_EQ(info.size(), static_cast<qsizetype>(table.columns.size()));
        const QString sql = sqlOf(name);
        int booleans = 0;
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const Column& c = table.columns[i];
            const QStringList& row = info[static_cast<qsizetype>(i)];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(row[1], c.name);
            EXPECT_EQ(row[2], c.kind == TEXT ? "TEXT" : c.kind == REAL ? "REAL" : "INTEGER");
            EXPECT_EQ(row[3], c.nullable ? "0" : "1");
            // SQLite reports an expression default without its outer parentheses.
            QString expectedDefault =
                c.defaultSql ? QString::fromLatin1(c.defaultSql) : QStringLiteral("<null>");
            if (expectedDefault.startsWith('(') && expectedDefault.endsWith(')'))
                expectedDefault = expectedDefault.mid(1, expectedDefault.size() - 2);
            EXPECT_EQ(row[4], expectedDefault);
            EXPECT_EQ(row[5].toInt(), c.pk);
            if (c.kind == BOOLEAN) {
                ++booleans;
                EXPECT_TRUE(sql.contains(QStringLiteral("\"%1\" INTEGER NOT NULL CHECK (\"%1\" IN (0, 1))")
                                             .arg(QString::fromLatin1(c.name))))
                    << sql.toStdString();
            }
            ++checks;
        }
        EXPECT_EQ(sql.count(QStringLiteral("CHECK")), booleans) << sql.toStdString();
        EXPECT_EQ(sql.contains(QStringLiteral("UNIQUE")), name == QStringLiteral("book_marks"));
    }
    EXPECT_EQ(checks, 227);
    // A spot check that the descriptions themselves say what the tables must hold.
    const TableSchema& logs = RowCodec<UserDbLog>::schema();
    EXPECT_EQ(logs.columns[4].name, "table");
    EXPECT_EQ(logs.columns[4].field, "table_");
    EXPECT_EQ(RowCodec<LearningWord>::schema().primaryKey, (QStringList{"user_id", "word_id"}));

    const auto indexes = file.rows("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND "
                                   "sql IS NOT NULL ORDER BY rowid");
    ASSERT_EQ(indexes.size(), 19);
    EXPECT_EQ(
        indexes[0],
        (QStringList{"idx_learning_words_user_life", "learning_words",
                     "CREATE INDEX idx_learning_words_user_life ON learning_words (user_id, life_value)"}));
    EXPECT_EQ(indexes[10][0], "idx_words_spell");
    EXPECT_EQ(indexes[5][2], "CREATE INDEX idx_dict_words_dict_seq ON dict_words (dict_id, seq)");
    // The search structures follow the tables' own indexes.
    EXPECT_EQ(indexes[11][0], "idx_words_spell_nocase");
    EXPECT_EQ(indexes[12][0], "idx_meaning_items_popularity");
    EXPECT_EQ(indexes[16][2],
              "CREATE INDEX idx_dict_words_dict_seq_word ON dict_words (dict_id, seq, word_id)");
    // The pending change-log entries are read in their order, a batch at a time.
    EXPECT_EQ(indexes[18][2],
              "CREATE INDEX idx_user_db_logs_user_time ON user_db_logs (user_id, create_time)");
    // The triggers that keep the full-text indexes belong to each connection, not to the file.
    EXPECT_EQ(file.rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"),
              QList<QStringList>{{"0"}});

    EXPECT_EQ(file.rows("SELECT name, value, description FROM local_params"),
              (QList<QStringList>{{"isDarkMode", "false", "<null>"}}));
}

// The file holds the learner's password: only its owner may read it, its journal files as well, and
// a file an older version left readable is tightened when it is opened, with its journal files.
TEST_F(DbTest, TheDatabaseFileIsReadableByItsOwnerOnly) {
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = [](const QString& path) {
        return QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther);
    };
    run(db().localParamsDao().saveIsDarkMode(true));
    EXPECT_EQ(others(dbPath()), QFileDevice::Permissions{});
    EXPECT_TRUE(QFile(dbPath()).permissions().testFlags(ownerOnly));
    for (const char* suffix : {"-wal", "-shm"}) {
        if (QFile::exists(dbPath() + QLatin1String(suffix))) {
            EXPECT_EQ(others(dbPath() + QLatin1String(suffix)), QFileDevice::Permissions{}) << suffix;
        }
    }
    MyDatabase::closeDatabase();
    test::pump(5);

    QFile::setPermissions(dbPath(), ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_TRUE(run(db().localParamsDao().getIsDarkMode()));
    EXPECT_EQ(others(dbPath()), QFileDevice::Permissions{});

    // A killed run leaves its latest writes (a password among them) in the write-ahead log and its
    // index beside the file; SQLite goes on with them as they are, readable ones included.
    run(db().localParamsDao().saveIsDarkMode(false));
    const QString left = dbPath() + QStringLiteral(".left");
    const QFileDevice::Permissions loose = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ASSERT_TRUE(QFile::copy(dbPath() + QLatin1String(suffix), left + QLatin1String(suffix))) << suffix;
        ASSERT_TRUE(QFile::setPermissions(left + QLatin1String(suffix), loose));
    }
    ASSERT_GT(QFileInfo(left + QStringLiteral("-wal")).size(), 0);
    const std::shared_ptr<MyDatabase> reopened = MyDatabase::create(left);
    EXPECT_FALSE(run(reopened->localParamsDao().getIsDarkMode()));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ASSERT_TRUE(QFile::exists(left + QLatin1String(suffix))) << suffix;
        EXPECT_EQ(others(left + QLatin1String(suffix)), QFileDevice::Permissions{}) << suffix;
    }
}

// The documents folder's file may be a link (to a synchronised folder): SQLite keeps the file's log and
// index beside the file the link leads to, and creates that file when the link leads nowhere yet. Those
// are the files kept to their owner, under a loose umask too; the link stays a link and nothing
// appears beside it.
TEST_F(DbTest, TheFileALinkLeadsToIsReadableByItsOwnerOnlyWithItsJournalFiles) {
    run(db().localParamsDao().saveIsDarkMode(true));
    MyDatabase::closeDatabase();
    test::pump(5);
    const QString folder = QFileInfo(dbPath()).absolutePath();
    const QFileDevice::Permissions loose =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto others = [](const QString& path) {
        return QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther);
    };
    struct Case {
        const char* name;
        bool fileThere;         // else the link leads nowhere yet and the opening creates the file
        const char* linkTarget; // relative to the link's folder
    };
    const Case cases[] = {
        {"to a file an older version left readable", true, "kept/db.sqlite"},
        {"leading nowhere yet", false, "kept/db.sqlite"},
        {"relative, through a folder that is a link, leading nowhere yet", false, "keptLink/db.sqlite"},
    };
    const mode_t umaskBefore = ::umask(022);
    const auto restoreUmask = qScopeGuard([&] { ::umask(umaskBefore); });
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString here = folder + QStringLiteral("/case%1").arg(index++);
        ASSERT_TRUE(QDir().mkpath(here + QStringLiteral("/kept")));
        ASSERT_TRUE(QFile::link(QStringLiteral("kept"), here + QStringLiteral("/keptLink")));
        const QString real = here + QStringLiteral("/kept/db.sqlite");
        if (c.fileThere) {
            ASSERT_TRUE(QFile::copy(dbPath(), real));
            ASSERT_TRUE(QFile::setPermissions(real, loose));
        }
        const QString link = here + QStringLiteral("/db.sqlite");
        ASSERT_EQ(::symlink(c.linkTarget, link.toUtf8().constData()), 0);
        {
            // Another connection's latest write still in the log and index beside the file, which
            // take the file's loose mode.
            std::optional<RawFile> writer;
            if (c.fileThere) {
                writer.emplace(real);
                writer->exec(QStringLiteral("PRAGMA journal_mode = WAL; UPDATE local_params SET value = "
                                            "'false' WHERE name = 'isDarkMode';"));
                for (const char* suffix : {"-wal", "-shm"})
                    ASSERT_NE(others(real + QLatin1String(suffix)), QFileDevice::Permissions{}) << suffix;
            }
            const std::shared_ptr<MyDatabase> opened = MyDatabase::create(link);
            if (c.fileThere) {
                EXPECT_FALSE(run(opened->localParamsDao().getIsDarkMode()));
            }
            run(opened->localParamsDao().saveIsDarkMode(true));
            EXPECT_TRUE(run(opened->localParamsDao().getIsDarkMode()));
            for (const char* suffix : {"", "-wal", "-shm"}) {
                ASSERT_TRUE(QFile::exists(real + QLatin1String(suffix))) << suffix;
                EXPECT_EQ(others(real + QLatin1String(suffix)), QFileDevice::Permissions{}) << suffix;
            }
            run(opened->close());
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        for (const char* suffix : {"-wal", "-shm"})
            EXPECT_FALSE(QFileInfo(link + QLatin1String(suffix)).exists()) << suffix;
    }
}

// What a kill left in the write-ahead log goes into the file before a start's window shows, every
// write kept and the file still the program's; where nothing was left (a clean close, no file yet)
// the step creates and changes nothing.
TEST_F(DbTest, ALogAKillLeftIsCopiedInBeforeTheOpeningWithEveryWriteKept) {
    run(db().localParamsDao().saveIsDarkMode(true));
    run(db().localParamsDao().saveIsDarkMode(false));
    const QString left = dbPath() + QStringLiteral(".left");
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_TRUE(QFile::copy(dbPath() + QLatin1String(suffix), left + QLatin1String(suffix))) << suffix;
    const QString log = left + QStringLiteral("-wal");
    ASSERT_GT(QFileInfo(log).size(), 0);

    MyDatabase::copyInLogLeftByAKill(left);
    EXPECT_FALSE(QFileInfo(log).exists() && QFileInfo(log).size() > 0);
    {
        RawFile file(left);
        EXPECT_EQ(file.rows("SELECT value FROM local_params WHERE name = 'isDarkMode'"),
                  QList<QStringList>{{"false"}});
        EXPECT_EQ(file.rows("PRAGMA integrity_check"), QList<QStringList>{{"ok"}});
    }
    const std::shared_ptr<MyDatabase> reopened = MyDatabase::create(left);
    EXPECT_FALSE(run(reopened->localParamsDao().getIsDarkMode()));
    run(reopened->close());

    // A file closed cleanly and a file that is not there yet.
    MyDatabase::closeDatabase();
    test::pump(5);
    ASSERT_FALSE(QFile::exists(dbPath() + QStringLiteral("-wal")));
    const QDateTime written = QFileInfo(dbPath()).lastModified();
    MyDatabase::copyInLogLeftByAKill(dbPath());
    const QString none = dbPath() + QStringLiteral(".none");
    MyDatabase::copyInLogLeftByAKill(none);
    MyDatabase::copyInLogLeftByAKill(QString());
    EXPECT_EQ(QFileInfo(dbPath()).lastModified(), written);
    for (const char* suffix : {"-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(dbPath() + QLatin1String(suffix))) << suffix;
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(none + QLatin1String(suffix))) << suffix;
}

// Another program holding the file (a database tool left in exclusive locking mode) keeps the copy out:
// the start gives up at once and leaves the log to the opening, which says why under a shown window,
// rather than holding the start for the lock's whole wait with no window at all. Once the file is
// free the same log is copied in, every write kept.
TEST_F(DbTest, ALogAKillLeftOnAFileAnotherProgramHoldsIsLeftAtOnceForTheOpening) {
    run(db().localParamsDao().saveIsDarkMode(true));
    const QString left = dbPath() + QStringLiteral(".held");
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_TRUE(QFile::copy(dbPath() + QLatin1String(suffix), left + QLatin1String(suffix))) << suffix;
    const QString log = left + QStringLiteral("-wal");
    const qint64 logSize = QFileInfo(log).size();
    ASSERT_GT(logSize, 0);
    {
        RawFile holder(left);
        holder.exec(
            QStringLiteral("PRAGMA locking_mode = EXCLUSIVE; BEGIN; SELECT COUNT(*) FROM local_params;"));
        ASSERT_TRUE(sqlite3_get_autocommit(holder.handle) == 0);
        QElapsedTimer waited;
        waited.start();
        MyDatabase::copyInLogLeftByAKill(left);
        EXPECT_LT(waited.elapsed(), SqliteConnection::busyTimeoutMs / 3);
        EXPECT_EQ(QFileInfo(log).size(), logSize);
        holder.exec(QStringLiteral("COMMIT;"));
    }
    MyDatabase::copyInLogLeftByAKill(left);
    EXPECT_FALSE(QFileInfo(log).exists() && QFileInfo(log).size() > 0);
    RawFile file(left);
    EXPECT_EQ(file.rows("SELECT value FROM local_params WHERE name = 'isDarkMode'"),
              QList<QStringList>{{"true"}});
    EXPECT_EQ(file.rows("PRAGMA integrity_check"), QList<QStringList>{{"ok"}});
}

// Another program holding the file past the opening's wait (a database tool left in exclusive locking
// mode) fails the opening, which says so, and a statement while it holds on; once it lets go, the next
// statement opens the file, the log a kill left copied in and every write kept, rather than the
// program keeping the lock's failure for the rest of its run.
TEST_F(DbTest, AnOpeningAnotherProgramHeldPastItsWaitOpensOnceTheFileIsFree) {
    run(db().localParamsDao().saveIsDarkMode(true));
    const QString left = dbPath() + QStringLiteral(".held");
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_TRUE(QFile::copy(dbPath() + QLatin1String(suffix), left + QLatin1String(suffix))) << suffix;
    const std::shared_ptr<MyDatabase> opened = MyDatabase::create(left);
    {
        RawFile holder(left);
        holder.exec(QStringLiteral(
            "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT COUNT(*) FROM local_params;"));
        ASSERT_TRUE(sqlite3_get_autocommit(holder.handle) == 0);
        MyDatabase::copyInLogLeftByAKill(left);
        logs.clear();
        QElapsedTimer waited;
        waited.start();
        EXPECT_ANY_THROW(run(opened->select<LocalParam>()));
        // The opening keeps its own wait: the copy's giving up at once is the copy's alone.
        EXPECT_GE(waited.elapsed(), SqliteConnection::busyTimeoutMs * 9 / 10);
        // The statements the screens send while the file stays held only try, each failing at once,
        // rather than holding the one thread a whole wait apiece; the lock is told once.
        waited.restart();
        for (int attempt = 0; attempt < 4; ++attempt)
            EXPECT_ANY_THROW(run(opened->select<LocalParam>())) << attempt;
        EXPECT_LT(waited.elapsed(), SqliteConnection::busyTimeoutMs / 2);
        EXPECT_EQ(
            std::count_if(logs.begin(), logs.end(),
                          [](const QString& l) { return l.contains(QStringLiteral("数据库打开失败")); }),
            1);
        holder.exec(QStringLiteral("COMMIT;"));
    }
    const QList<LocalParam> params = run(opened->select<LocalParam>());
    ASSERT_EQ(params.size(), 1);
    EXPECT_EQ(params[0].value, QStringLiteral("true"));
    run(opened->localParamsDao().saveIsDarkMode(false));
    EXPECT_FALSE(run(opened->localParamsDao().getIsDarkMode()));
    run(opened->close());
    RawFile file(left);
    EXPECT_EQ(file.rows("SELECT value FROM local_params WHERE name = 'isDarkMode'"),
              QList<QStringList>{{"false"}});
    EXPECT_EQ(file.rows("PRAGMA integrity_check"), QList<QStringList>{{"ok"}});

    // A file that is no database stays failed: the later statement is refused without a second try.
    const QString garbage = dbPath() + QStringLiteral(".garbage");
    {
        QFile out(garbage);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(8192, 'x'));
    }
    const std::shared_ptr<MyDatabase> broken = MyDatabase::create(garbage);
    logs.clear();
    EXPECT_ANY_THROW(run(broken->select<LocalParam>()));
    EXPECT_ANY_THROW(run(broken->select<LocalParam>()));
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const QString& l) { return l.contains(QStringLiteral("数据库打开失败")); }),
              1);
}

// The documents folder's file may be a link to one kept elsewhere (a synchronised folder): SQLite keeps
// the log beside the file the link leads to, and that is where the start looks for what a kill left.
TEST_F(DbTest, ALogAKillLeftBesideTheFileALinkLeadsToIsCopiedIn) {
    run(db().localParamsDao().saveIsDarkMode(true));
    const QString real = dbPath() + QStringLiteral(".real");
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_TRUE(QFile::copy(dbPath() + QLatin1String(suffix), real + QLatin1String(suffix))) << suffix;
    const QString link = dbPath() + QStringLiteral(".link");
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_GT(QFileInfo(real + QStringLiteral("-wal")).size(), 0);

    MyDatabase::copyInLogLeftByAKill(link);
    EXPECT_FALSE(QFileInfo(real + QStringLiteral("-wal")).exists() &&
                 QFileInfo(real + QStringLiteral("-wal")).size() > 0);
    EXPECT_FALSE(QFileInfo::exists(link + QStringLiteral("-wal")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    RawFile file(real);
    EXPECT_EQ(file.rows("SELECT value FROM local_params WHERE name = 'isDarkMode'"),
              QList<QStringList>{{"true"}});
    EXPECT_EQ(file.rows("PRAGMA integrity_check"), QList<QStringList>{{"ok"}});
}

TEST_F(DbTest, OpeningAnExistingFileCreatesNothingButTheLogIndexAndResetsAHigherVersion) {
    run(db().localParamsDao().saveIsDarkMode(true));
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        RawFile file(dbPath());
        file.exec("DROP INDEX idx_words_spell");
        file.exec("DROP INDEX idx_user_db_logs_user_time");
        file.exec("PRAGMA user_version = " +
                  QString::number(MyDatabase::schemaVersion + 1)); // a newer program's file
    }
    EXPECT_TRUE(run(db().localParamsDao().getIsDarkMode()));
    MyDatabase::closeDatabase();
    test::pump(5);
    RawFile file(dbPath());
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{ourVersion}});
    EXPECT_TRUE(file.rows("SELECT name FROM sqlite_master WHERE name = 'idx_words_spell'").isEmpty());
    // Except the change log's index, which any file gains on opening.
    EXPECT_EQ(file.rows("SELECT name FROM sqlite_master WHERE name = 'idx_user_db_logs_user_time'"),
              QList<QStringList>{{"idx_user_db_logs_user_time"}});
    EXPECT_EQ(file.rows("SELECT COUNT(*) FROM local_params"), QList<QStringList>{{"1"}});
}

TEST_F(DbTest, AVersionTwoFileGainsTheListIndexes) {
    run(db().localParamsDao().saveIsDarkMode(true));
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        RawFile file(dbPath());
        file.exec("DROP INDEX idx_dict_words_dict_seq_word");
        file.exec("PRAGMA user_version = 2");
    }
    EXPECT_TRUE(run(db().localParamsDao().getIsDarkMode()));
    MyDatabase::closeDatabase();
    test::pump(5);
    RawFile file(dbPath());
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{ourVersion}});
    EXPECT_EQ(file.rows("SELECT name FROM sqlite_master WHERE name = 'idx_dict_words_dict_seq_word'"),
              QList<QStringList>{{"idx_dict_words_dict_seq_word"}});
}

// A version 4 file, made by a version 4 program or written to by one after a later program (which
// version 4 sets back to its own), and a later program's file: the books' totals are counted anew
// from the entries, and the search's full-text indexes are left as they are.
TEST_F(DbTest, AFileOfAnotherVersionHasItsBooksCountedAnewAndKeepsItsSearchIndexes) {
    struct Case {
        const char* name;
        QStringList change;
    };
    const std::vector<Case> cases{
        {"version 4, never upgraded", {"DROP TABLE dict_word_totals", "PRAGMA user_version = 4"}},
        {"version 4, written to without the totals",
         {"INSERT INTO dict_words (dict_id, word_id, seq, create_time) VALUES ('b', 'w9', 9, 0)",
          "DELETE FROM dict_words WHERE dict_id = 'a' AND word_id = 'w1'", "PRAGMA user_version = 4"}},
        {"a later version", {"UPDATE dict_word_totals SET total = 99", "PRAGMA user_version = 6"}},
        {"a later version whose totals have another shape",
         {"DROP TABLE dict_word_totals",
          "CREATE TABLE dict_word_totals (dict_id TEXT PRIMARY KEY, total INTEGER, since INTEGER NOT NULL)",
          "PRAGMA user_version = 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MyDatabase::closeDatabase();
        test::pump(5);
        QFile::remove(dbPath());
        QFile::remove(dbPath() + QStringLiteral("-wal"));
        QFile::remove(dbPath() + QStringLiteral("-shm"));
        QList<DictWord> rows;
        for (int i = 0; i < 5; ++i)
            rows << entry(QStringLiteral("a"), QStringLiteral("w%1").arg(i), i);
        rows << entry(QStringLiteral("b"), QStringLiteral("w1"), 1);
        run(db().insertAll(rows));
        MyDatabase::closeDatabase();
        test::pump(5);
        QList<QStringList> searchPages;
        {
            RawFile file(dbPath());
            for (const QString& statement : c.change)
                file.exec(statement);
            searchPages =
                file.rows("SELECT name, rootpage FROM sqlite_master WHERE name LIKE '%fts%' ORDER BY name");
        }
        ASSERT_FALSE(searchPages.isEmpty());
        EXPECT_EQ(run(db().count<DictWord>()), 6); // opens the file
        MyDatabase::closeDatabase();
        test::pump(5);
        RawFile file(dbPath());
        EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{ourVersion}});
        EXPECT_EQ(file.rows("SELECT dict_id, total FROM dict_word_totals ORDER BY dict_id"),
                  file.rows("SELECT dict_id, COUNT(*) FROM dict_words GROUP BY dict_id ORDER BY dict_id"));
        EXPECT_EQ(file.rows("SELECT name, rootpage FROM sqlite_master WHERE name LIKE '%fts%' ORDER BY name"),
                  searchPages);
    }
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
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{ourVersion}});
    // The 32 tables of rows and the books' totals.
    EXPECT_EQ(file.rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND " + notSearchIndex),
              QList<QStringList>{{"33"}});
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

namespace {
// The share of a file's pages the system holds in its cache.
double residentShare(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return 0;
    double share = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> in((std::size_t(st.st_size) + page - 1) / page);
            if (::mincore(map, std::size_t(st.st_size), in.data()) == 0)
                share = double(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) /
                        double(in.size());
            ::munmap(map, std::size_t(st.st_size));
        }
    }
    ::close(fd);
    return share;
}

// Asks the system to let go of a file's pages, as a pause or a reboot does.
void dropFromTheSystemsCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}
} // namespace

// After a start the first searches read their pages from the disk, one read apiece, unless the file is
// in the system's cache: an opening asks the system to read the file ahead, a part at a time between
// turns of the event loop, so that the reads go on beside the learner's first steps.
TEST_F(DbTest, AnOpeningHasTheSystemReadTheFileAheadAPartAtATime) {
    QList<Word> words;
    for (int i = 0; i < 20000; ++i) {
        Word w;
        w.id = QStringLiteral("w%1").arg(i);
        w.spell = QStringLiteral("spelling%1").arg(i);
        w.longDesc = QString(300, QLatin1Char('d'));
        w.createTime = at("2024-01-01T08:00:00");
        words << w;
    }
    run(db().insertAll(words));
    ASSERT_TRUE(test::waitUntil([] { return !db().searchIndexFilling(); }));
    MyDatabase::closeDatabase();
    test::pump(5);
    ASSERT_GT(QFileInfo(dbPath()).size(), 3 * MyDatabase::warmBytesPerTurn) << "a file of several parts";
    dropFromTheSystemsCache(dbPath());
    // A file system that keeps files in memory (tmpfs) lets nothing go: only the parts are seen there.
    const bool dropped = residentShare(dbPath()) < 0.5;

    EXPECT_EQ(run(db().count<Word>()), 20000);
    EXPECT_LT(db().fileWarmed(), 1) << "not the whole file in the opening's turn";
    EXPECT_TRUE(test::waitUntil([] { return db().fileWarmed() >= 1; }));
    if (dropped) {
        EXPECT_TRUE(test::waitUntil([this] { return residentShare(dbPath()) > 0.9; }));
    }
    // A closed database asks for nothing more.
    MyDatabase::closeDatabase();
    test::pump(5);
}

namespace {
// Whether another process that asks the system about the file's locks, as SQLite does before it
// deletes the log of a file it takes itself for the last to use, finds this process's shared lock
// (SQLite's lock bytes: 510 bytes from 2 past the first gigabyte). The question is asked from a child
// process: the system answers a process about other processes' locks only.
bool anotherProcessFindsTheSharedLock(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000002;
        lock.l_len = 510;
        const bool found = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::_exit(found ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

// The read-ahead leaves SQLite's locks alone. Closing any descriptor of the file ends every lock this
// process holds on it; another process (a backup tool, a SQLite browser) that then closes the file
// takes itself for the last to use it, folds the log into the file and deletes it while this one still
// writes to it: a kill or a crash afterwards loses those writes or leaves the file corrupt. The
// neighbour: a closed database holds no lock.
TEST_F(DbTest, TheReadAheadLeavesTheFilesLocksToSqlite) {
    Word word;
    word.id = QStringLiteral("w1");
    word.spell = QStringLiteral("apple");
    word.createTime = at("2024-01-01T08:00:00");
    run(db().insert(word));
    MyDatabase::closeDatabase();
    test::pump(5);
    ASSERT_FALSE(anotherProcessFindsTheSharedLock(dbPath()));

    EXPECT_EQ(run(db().count<Word>()), 1);
    ASSERT_TRUE(test::waitUntil([] { return db().fileWarmed() >= 1; }));
    EXPECT_TRUE(anotherProcessFindsTheSharedLock(dbPath())) << "the lock outlives the read-ahead";
    Word second = word;
    second.id = QStringLiteral("w2");
    second.spell = QStringLiteral("banana");
    run(db().insert(second));
    EXPECT_TRUE(anotherProcessFindsTheSharedLock(dbPath()));

    MyDatabase::closeDatabase();
    test::pump(5);
    EXPECT_FALSE(anotherProcessFindsTheSharedLock(dbPath())) << "a closed database lets go of the file";
}

// Another program's brief write, after a holder let the file go, is an honest lock: a statement waits it
// out, whether it is the first after the held opening or one after the opening succeeded.
TEST_F(DbTest, ABriefWriteOfAnotherProgramAfterAHolderLetGoIsWaitedOut) {
    run(db().localParamsDao().saveIsDarkMode(true));
    const QString left = dbPath() + QStringLiteral(".brief");
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_TRUE(QFile::copy(dbPath() + QLatin1String(suffix), left + QLatin1String(suffix))) << suffix;
    const std::shared_ptr<MyDatabase> opened = MyDatabase::create(left);
    {
        RawFile holder(left);
        holder.exec(QStringLiteral(
            "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT COUNT(*) FROM local_params;"));
        EXPECT_ANY_THROW(run(opened->select<LocalParam>()));
        holder.exec(QStringLiteral("COMMIT;"));
    }
    const auto briefly = [&](auto statement) {
        AnotherProgramsWrite write(left, QStringLiteral("UPDATE local_params SET value = value;"),
                                   std::chrono::milliseconds(800));
        QElapsedTimer waited;
        waited.start();
        EXPECT_NO_THROW(statement());
        return waited.elapsed();
    };
    // The first statement after the holder let go, a write.
    EXPECT_GE(briefly([&] { run(opened->localParamsDao().saveIsDarkMode(false)); }), 500);
    // After the opening succeeded, a write waits the usual wait.
    EXPECT_GE(briefly([&] { run(opened->localParamsDao().saveIsDarkMode(true)); }), 500);
    EXPECT_TRUE(run(opened->localParamsDao().getIsDarkMode()));
    run(opened->close());
}

// The same when the opening itself writes: a file another program made and left without our schema.
TEST_F(DbTest, ABriefWriteOfAnotherProgramIsWaitedOutByAnOpeningThatWrites) {
    const QString left = dbPath() + QStringLiteral(".empty");
    const std::shared_ptr<MyDatabase> opened = MyDatabase::create(left);
    {
        RawFile holder(left);
        holder.exec(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE other (x); PRAGMA locking_mode = "
                                   "EXCLUSIVE; BEGIN EXCLUSIVE; SELECT COUNT(*) FROM other;"));
        EXPECT_ANY_THROW(run(opened->select<LocalParam>()));
        holder.exec(QStringLiteral("COMMIT;"));
    }
    {
        AnotherProgramsWrite write(left, QStringLiteral("INSERT INTO other VALUES (1);"),
                                   std::chrono::milliseconds(800));
        EXPECT_NO_THROW(run(opened->select<LocalParam>()));
    }
    run(opened->close());
}

// Another program's write held past the wait while the opening makes its schema: the opening waits the
// usual wait once, later statements only try while it is held, each failing at once, the lock told once,
// and once it is let go the schema is made beside the other program's row.
TEST_F(DbTest, AWriteOfAnotherProgramHeldPastTheOpeningsOwnWriteIsOnlyTriedUntilLetGo) {
    const QString left = dbPath() + QStringLiteral(".empty");
    const std::shared_ptr<MyDatabase> opened = MyDatabase::create(left);
    {
        RawFile holder(left);
        holder.exec(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE other (x); PRAGMA locking_mode = "
                                   "EXCLUSIVE; BEGIN EXCLUSIVE; SELECT COUNT(*) FROM other;"));
        EXPECT_ANY_THROW(run(opened->select<LocalParam>()));
        holder.exec(QStringLiteral("COMMIT;"));
    }
    AnotherProgramsWrite write(left, QStringLiteral("INSERT INTO other VALUES (1);"));
    logs.clear();
    // The schema's write waits the usual wait once: the holder let the reads go.
    QElapsedTimer waited;
    waited.start();
    EXPECT_ANY_THROW(run(opened->select<LocalParam>()));
    EXPECT_GE(waited.elapsed(), SqliteConnection::busyTimeoutMs * 9 / 10);
    waited.restart();
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_ANY_THROW(run(opened->select<LocalParam>())) << attempt;
    EXPECT_LT(waited.elapsed(), SqliteConnection::busyTimeoutMs / 2);
    // Told when the file was first held.
    EXPECT_FALSE(logged(QStringLiteral("数据库打开失败")));
    {
        RawFile file(left);
        EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{"0"}});
        EXPECT_EQ(file.rows("SELECT COUNT(*) FROM sqlite_master"), QList<QStringList>{{"1"}});
    }
    write.letGo();
    EXPECT_EQ(run(opened->select<LocalParam>()).size(), 1);
    run(opened->close());
    RawFile file(left);
    EXPECT_EQ(file.rows("PRAGMA user_version"), QList<QStringList>{{ourVersion}});
    EXPECT_EQ(file.rows("SELECT COUNT(*) FROM other"), QList<QStringList>{{"1"}});
    EXPECT_EQ(file.rows("PRAGMA integrity_check"), QList<QStringList>{{"ok"}});
}
