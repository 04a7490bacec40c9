#include "db/Database.h"

#include "db/BookTotals.h"
#include "db/Daos.h"
#include "db/PendingTexts.h"
#include "db/SearchIndex.h"
#include "db/SqliteConnection.h"

#include "common/Async.h"
#include "common/Global.h"
#include "common/LoadingService.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------------
// DAOs, made on first use.

struct DbScope::DaoSet {
    std::unique_ptr<UsersDao> users;
    std::unique_ptr<LocalParamsDao> localParams;
    std::unique_ptr<LevelsDao> levels;
    std::unique_ptr<VotedSentencesDao> votedSentences;
    std::unique_ptr<VotedChinesesDao> votedChineses;
    std::unique_ptr<LearningDictsDao> learningDicts;
    std::unique_ptr<DictsDao> dicts;
    std::unique_ptr<WordsDao> words;
    std::unique_ptr<UserDbLogsDao> userDbLogs;
    std::unique_ptr<UserDbVersionsDao> userDbVersions;
    std::unique_ptr<DictWordsDao> dictWords;
    std::unique_ptr<WordImagesDao> wordImages;
    std::unique_ptr<SynonymsDao> synonyms;
    std::unique_ptr<SimilarWordsDao> similarWords;
    std::unique_ptr<MeaningItemsDao> meaningItems;
    std::unique_ptr<SentencesDao> sentences;
    std::unique_ptr<LearningWordsDao> learningWords;
    std::unique_ptr<BookmarksDao> bookmarks;
    std::unique_ptr<UserStudyStepsDao> userStudySteps;
    std::unique_ptr<DakasDao> dakas;
    std::unique_ptr<UserOpersDao> userOpers;
    std::unique_ptr<MasteredWordsDao> masteredWords;
    std::unique_ptr<UserVumbleLogsDao> userVumbleLogs;
    std::unique_ptr<UserWrongWordsDao> userWrongWords;
    std::unique_ptr<SysDbVersionDao> sysDbVersion;
    std::unique_ptr<WordShortDescChinesesDao> wordShortDescChineses;
};

DbScope::DbScope()
    : m_daos(std::make_unique<DaoSet>()) {}

DbScope::~DbScope() = default;

#define WELKO_DAO_GETTER(Type, getter, member)                                                               \
    Type& DbScope::getter() {                                                                                \
        if (!m_daos->member)                                                                                 \
            m_daos->member = std::make_unique<Type>(*this);                                                  \
        return *m_daos->member;                                                                              \
    }

WELKO_DAO_GETTER(UsersDao, usersDao, users)
WELKO_DAO_GETTER(LocalParamsDao, localParamsDao, localParams)
WELKO_DAO_GETTER(LevelsDao, levelsDao, levels)
WELKO_DAO_GETTER(VotedSentencesDao, votedSentencesDao, votedSentences)
WELKO_DAO_GETTER(VotedChinesesDao, votedChinesesDao, votedChineses)
WELKO_DAO_GETTER(LearningDictsDao, learningDictsDao, learningDicts)
WELKO_DAO_GETTER(DictsDao, dictsDao, dicts)
WELKO_DAO_GETTER(WordsDao, wordsDao, words)
WELKO_DAO_GETTER(UserDbLogsDao, userDbLogsDao, userDbLogs)
WELKO_DAO_GETTER(UserDbVersionsDao, userDbVersionsDao, userDbVersions)
WELKO_DAO_GETTER(DictWordsDao, dictWordsDao, dictWords)
WELKO_DAO_GETTER(WordImagesDao, wordImagesDao, wordImages)
WELKO_DAO_GETTER(SynonymsDao, synonymsDao, synonyms)
WELKO_DAO_GETTER(SimilarWordsDao, similarWordsDao, similarWords)
WELKO_DAO_GETTER(MeaningItemsDao, meaningItemsDao, meaningItems)
WELKO_DAO_GETTER(SentencesDao, sentencesDao, sentences)
WELKO_DAO_GETTER(LearningWordsDao, learningWordsDao, learningWords)
WELKO_DAO_GETTER(BookmarksDao, bookmarksDao, bookmarks)
WELKO_DAO_GETTER(UserStudyStepsDao, userStudyStepsDao, userStudySteps)
WELKO_DAO_GETTER(DakasDao, dakasDao, dakas)
WELKO_DAO_GETTER(UserOpersDao, userOpersDao, userOpers)
WELKO_DAO_GETTER(MasteredWordsDao, masteredWordsDao, masteredWords)
WELKO_DAO_GETTER(UserVumbleLogsDao, userVumbleLogsDao, userVumbleLogs)
WELKO_DAO_GETTER(UserWrongWordsDao, userWrongWordsDao, userWrongWords)
WELKO_DAO_GETTER(SysDbVersionDao, sysDbVersionDao, sysDbVersion)
WELKO_DAO_GETTER(WordShortDescChinesesDao, wordShortDescChinesesDao, wordShortDescChineses)

// ---------------------------------------------------------------------------------------------------
// Statements.

namespace {
QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString insertVerb(InsertMode mode) {
    switch (mode) {
    case InsertMode::InsertOrReplace:
        return QStringLiteral("INSERT OR REPLACE INTO ");
    case InsertMode::InsertOrIgnore:
        return QStringLiteral("INSERT OR IGNORE INTO ");
    default:
        return QStringLiteral("INSERT INTO ");
    }
}

// Only columns of the table (and rowid) ever reach the SQL text.
ColumnValues ownColumns(const TableSchema& table, ColumnValues values) {
    ColumnValues own;
    for (auto& v : values)
        if (v.first == QLatin1String("rowid") || table.column(v.first))
            own.push_back(std::move(v));
    return own;
}

QString insertSql(const TableSchema& table, const ColumnValues& values, InsertMode mode) {
    QStringList names;
    QStringList marks;
    for (const auto& v : values) {
        names << quoted(v.first);
        marks << QStringLiteral("?");
    }
    if (names.isEmpty())
        return insertVerb(mode) + quoted(table.sqlName) + QStringLiteral(" DEFAULT VALUES");
    return insertVerb(mode) + quoted(table.sqlName) + QStringLiteral(" (") +
           names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

enum class StatementKind { upsert, insert };

// The text of a statement by its table, kind and the columns it writes. A sync applies thousands of
// rows of one shape one by one; building the same text again for each was a fifth of its time. Only
// columns in the table's own order are keyed (what the row codec gives); other lists are built anew.
// Table schemas are static objects of the row codec, alive for the whole run.
template <typename Build>
QString cachedStatement(const TableSchema& table, const ColumnValues& values, StatementKind kind,
                        Build build) {
    quint64 mask = 0;
    int last = -1;
    for (const auto& v : values) {
        int index = -1;
        if (v.first == QLatin1String("rowid")) {
            index = 63;
        } else {
            for (int c = 0; c < int(table.columns.size()) && c < 63; ++c)
                if (table.columns[size_t(c)].name == v.first) {
                    index = c;
                    break;
                }
        }
        if (index <= last)
            return build();
        mask |= quint64(1) << index;
        last = index;
    }
    static std::map<std::tuple<const TableSchema*, int, quint64>, QString> cache;
    const auto key = std::make_tuple(&table, int(kind), mask);
    const auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    return cache.emplace(key, build()).first->second;
}

SqlParams paramsOf(const ColumnValues& values) {
    SqlParams params;
    params.reserve(static_cast<qsizetype>(values.size()));
    for (const auto& v : values)
        params.push_back(v.second);
    return params;
}
} // namespace

QString buildSelectSql(const TableSchema& table, const QString& where, const QString& orderBy,
                       std::optional<qint64> limit) {
    QString sql = QStringLiteral("SELECT * FROM ") + quoted(table.sqlName);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    // Bound, not written into the text: one statement serves every page.
    if (limit)
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
    return sql;
}

QCoro::Task<SqlResult> DbScope::customSelect(QString sql, SqlParams params) {
    SqlResult result;
    co_await run([&](SqliteConnection& c) { result = c.query(sql, params); });
    co_return result;
}

QCoro::Task<qint64> DbScope::customStatement(QString sql, SqlParams params) {
    qint64 changes = 0;
    co_await run([&](SqliteConnection& c) { changes = c.execute(sql, params); });
    co_return changes;
}

QCoro::Task<qint64> DbScope::writeValues(const TableSchema& table, ColumnValues values, InsertMode mode) {
    ensureValid(table, values, true);
    values = ownColumns(table, std::move(values));
    const auto kind = StatementKind(int(StatementKind::insert) + int(mode));
    const QString sql = cachedStatement(table, values, kind, [&] { return insertSql(table, values, mode); });
    co_return co_await customStatement(sql, paramsOf(values));
}

QCoro::Task<> DbScope::upsertValues(const TableSchema& table, ColumnValues values) {
    ensureValid(table, values, true);
    values = ownColumns(table, std::move(values));
    const QString sql = cachedStatement(table, values, StatementKind::upsert, [&] {
        QStringList keys;
        for (const QString& k : table.primaryKey)
            keys << quoted(k);
        QStringList sets;
        for (const auto& v : values)
            if (v.first != QLatin1String("rowid"))
                sets << quoted(v.first) + QStringLiteral(" = ?");
        return insertSql(table, values, InsertMode::Insert) + QStringLiteral(" ON CONFLICT (") +
               keys.join(QStringLiteral(", ")) + QStringLiteral(") DO UPDATE SET ") +
               sets.join(QStringLiteral(", "));
    });
    SqlParams params = paramsOf(values);
    for (const auto& v : values)
        if (v.first != QLatin1String("rowid"))
            params.push_back(v.second);
    co_await customStatement(sql, params);
}

QCoro::Task<bool> DbScope::replaceValues(const TableSchema& table, ColumnValues values) {
    ensureValid(table, values, true);
    values = ownColumns(table, std::move(values));
    QStringList sets;
    SqlParams params;
    for (const auto& v : values) {
        if (table.primaryKey.contains(v.first) || v.first == QLatin1String("rowid"))
            continue;
        sets << quoted(v.first) + QStringLiteral(" = ?");
        params.push_back(v.second);
    }
    QStringList conditions;
    for (const QString& key : table.primaryKey) {
        conditions << quoted(key) + QStringLiteral(" = ?");
        const auto it =
            std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == key; });
        params.push_back(it != values.end() ? it->second : SqlValue());
    }
    if (sets.isEmpty())
        co_return false;
    const QString sql = QStringLiteral("UPDATE ") + quoted(table.sqlName) + QStringLiteral(" SET ") +
                        sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                        conditions.join(QStringLiteral(" AND "));
    co_return co_await customStatement(sql, params) > 0;
}

QCoro::Task<qint64> DbScope::updateValues(const TableSchema& table, ColumnValues values, QString where,
                                          SqlParams params) {
    ensureValid(table, values, false);
    values = ownColumns(table, std::move(values));
    if (values.empty())
        co_return qint64(0);
    QStringList sets;
    SqlParams all;
    for (const auto& v : values) {
        sets << quoted(v.first) + QStringLiteral(" = ?");
        all.push_back(v.second);
    }
    all.append(params);
    QString sql = QStringLiteral("UPDATE ") + quoted(table.sqlName) + QStringLiteral(" SET ") +
                  sets.join(QStringLiteral(", "));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    co_return co_await customStatement(sql, all);
}

QCoro::Task<> DbScope::runBatch(const TableSchema& table, InsertMode mode, int count,
                                std::function<void(sqlite3_stmt*, int)> bindRow,
                                std::function<QString(int)> keyOf) {
    ColumnValues all;
    for (const ColumnInfo& c : table.columns)
        all.emplace_back(c.name, SqlValue());
    const QString sql = insertSql(table, all, mode);
    // Rows of an indexed table's batch wait for the filler, also those a failed batch wrote inside a
    // transaction that goes on. The filler comes on a later turn of the event loop and finds the gate
    // held until the batch (or its transaction) is over; with nothing pending it stops at once.
    if (!SearchIndex::indexedColumn(table.sqlName).isEmpty())
        database().startSearchIndexFiller();
    co_await run(
        [&](SqliteConnection& c) {
            SearchIndex::BulkWrite bulk(c, table.sqlName, count, keyOf);
            BookTotals::BulkWrite totals(c, table.sqlName);
            sqlite3_stmt* stmt = c.prepare(sql);
            // Texts are bound in place (sqlbind::text): no binding outlives the batch, failed or not.
            const SqliteConnection::ResetOnExit clear{stmt};
            for (int i = 0; i < count; ++i) {
                sqlite3_reset(stmt);
                bindRow(stmt, i);
                c.stepDone(stmt);
            }
            SqliteConnection::ResetOnExit::reset(stmt);
            bulk.finish();
            totals.finish();
        },
        true);
}

QCoro::Task<std::unique_ptr<Tx>> DbScope::beginTransaction() {
    MyDatabase& database = this->database();
    std::shared_ptr<MyDatabase> keep = database.shared_from_this();
    AsyncGate::Guard guard = co_await database.m_gate.lock();
    co_await database.ensureOpen();
    database.m_connection->exec(QStringLiteral("BEGIN IMMEDIATE"));
    database.m_connection->noticeOtherWriters();
    co_return std::unique_ptr<Tx>(new Tx(std::move(keep), std::move(guard)));
}

// ---------------------------------------------------------------------------------------------------
// The database object.

namespace {
std::shared_ptr<MyDatabase>& sharedDb() {
    static std::shared_ptr<MyDatabase> instance;
    return instance;
}
} // namespace

std::shared_ptr<MyDatabase> MyDatabase::create(QString filePath) {
    return std::shared_ptr<MyDatabase>(new MyDatabase(std::move(filePath)));
}

MyDatabase::MyDatabase(QString filePath)
    : m_path(std::move(filePath)) {
    m_filler.setSingleShot(true);
    QObject::connect(&m_filler, &QTimer::timeout, [this] { fillSomeOfTheSearchIndex(); });
    m_warmer.setSingleShot(true);
    QObject::connect(&m_warmer, &QTimer::timeout, [this] { warmSome(); });
}

MyDatabase::~MyDatabase() {
    stopWarming();
}

bool MyDatabase::isOpen() const {
    return m_connection != nullptr;
}

std::shared_ptr<const ListWatch> MyDatabase::watchList(const QString& table, const QList<ColumnTest>& tests) {
    if (!m_connection)
        return nullptr;
    return m_connection->watches().watch(table, tests);
}

const std::vector<const TableSchema*>& MyDatabase::allSchemaEntities() {
    static const std::vector<const TableSchema*> tables = {
#define WELKO_SCHEMA_ENTRY(R) &RowCodec<R>::schema(),
        WELKO_FOR_EACH_ROW(WELKO_SCHEMA_ENTRY)
#undef WELKO_SCHEMA_ENTRY
    };
    return tables;
}

const std::vector<MyDatabase::IndexDef>& MyDatabase::allIndexes() {
    static const std::vector<IndexDef> indexes = {
        {"idx_learning_words_user_life", "learning_words", "user_id, life_value"},
        {"idx_learning_words_user_learning_date", "learning_words", "user_id, last_learning_date"},
        {"idx_learning_words_user_today_new", "learning_words",
         "user_id, is_today_new_word, last_learning_date"},
        {"idx_learning_words_add_time_life", "learning_words", "add_time, life_value, word_id"},
        {"idx_meaning_items_word_dict", "meaning_items", "word_id, dict_id"},
        {"idx_dict_words_dict_seq", "dict_words", "dict_id, seq"},
        {"idx_learning_dicts_user", "learning_dicts", "user_id"},
        {"idx_mastered_words_user", "mastered_words", "user_id"},
        {"idx_mastered_words_user_time", "mastered_words", "user_id, master_at_time"},
        {"idx_sentences_meaning_item", "sentences", "meaning_item_id"},
        {"idx_words_spell", "words", "spell"},
    };
    return indexes;
}

const std::vector<MyDatabase::IndexDef>& MyDatabase::listIndexes() {
    // The word lists page through these orders (each ends on the word id, so ties keep a place); the
    // day and the new-word flag ride in the ordering index so today's pages are walked, not sorted.
    static const std::vector<IndexDef> indexes = {
        {"idx_learning_words_user_add_life_word", "learning_words", "user_id, add_time, life_value, word_id"},
        {"idx_learning_words_user_order_word", "learning_words",
         "user_id, learning_order, word_id, last_learning_date, is_today_new_word"},
        {"idx_user_wrong_words_user_time_word", "user_wrong_words", "user_id, create_time, word_id"},
        {"idx_dict_words_dict_seq_word", "dict_words", "dict_id, seq, word_id"},
        {"idx_mastered_words_user_time_word", "mastered_words", "user_id, master_at_time, word_id"},
    };
    return indexes;
}

void MyDatabase::addListIndexes() {
    for (const IndexDef& index : listIndexes())
        m_connection->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                               .arg(QString::fromUtf8(index.name), QString::fromUtf8(index.table),
                                    QString::fromUtf8(index.columns)));
}

// Runs the body in one transaction of its own on the bare connection: a failure rolls it back whole
// and is thrown on.
static void allOrNothing(SqliteConnection& c, const std::function<void()>& body) {
    c.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
        c.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            c.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
}

QString MyDatabase::defaultFilePath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("db.sqlite"));
}

void MyDatabase::copyInLogLeftByAKill(const QString& filePath) {
    if (filePath.isEmpty() || !QFileInfo::exists(filePath))
        return;
    // SQLite keeps the log beside the file a link leads to (the documents folder's file may be a link to
    // one kept elsewhere), not beside the link.
    const QFileInfo log(QFileInfo(filePath).canonicalFilePath() + QStringLiteral("-wal"));
    if (!log.exists() || log.size() == 0)
        return;
    try {
        // A connection takes the log up at its first read, not before; its close, the last on the file,
        // removes the emptied log too.
        SqliteConnection connection(filePath);
        // Another program holding the file (a database tool in exclusive locking mode) would keep the
        // start waiting for the lock with no window at all: the copy is given up at once and left to the
        // opening, which waits and reports under a shown window.
        sqlite3_busy_timeout(connection.handle(), 0);
        connection.query(QStringLiteral("PRAGMA user_version;"), {});
        connection.checkpoint();
    } catch (...) {
        Global::logger().w(QStringLiteral("⚠️ 启动前未能整理上次留下的数据库日志: ") +
                           errorText(std::current_exception()));
    }
}

static bool lockedByAnother(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SqliteError& e) {
        const int primary = e.code() & 0xff;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    } catch (...) {
    }
    return false;
}

QCoro::Task<> MyDatabase::ensureOpen() {
    if (m_closed)
        throw AppError(QStringLiteral("数据库已关闭"));
    if (m_openingFailure)
        std::rethrow_exception(m_openingFailure);
    if (m_connection)
        co_return;
    if (m_path.isEmpty()) {
        m_path = defaultFilePath();
        if (m_path.isEmpty()) {
            m_openingFailure = std::make_exception_ptr(AppError(QStringLiteral("无法确定文档目录")));
            std::rethrow_exception(m_openingFailure);
        }
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // A failure to open the file fails this statement only; the next one tries again.
    auto connection = std::make_unique<SqliteConnection>(m_path);
    // After an opening another program held past the wait, a statement only tries: each waiting the
    // whole wait again would hold the window that long for every statement the screens send while the
    // file stays held.
    if (m_heldAt != HeldAt::nowhere)
        sqlite3_busy_timeout(connection->handle(), 0);
    bool read = false;
    try {
        // Every answer of a study card writes a row and its change-log entry; with the write-ahead log
        // and one sync per checkpoint a learner no longer waits for the disk on every card, and a
        // crash still loses at most the last moments, never the file.
        connection->query(QStringLiteral("PRAGMA journal_mode = WAL;"), {});
        connection->exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
        // A sync applies tens of thousands of rows in one transaction across a table's indexes; with
        // SQLite's default 2 MB of page cache those pages were read again from the file and spilled.
        connection->exec(QStringLiteral("PRAGMA cache_size = -16384;"));
        const SqlResult version = connection->query(QStringLiteral("PRAGMA user_version;"), {});
        const qint64 stored = version.rows.isEmpty() ? 0 : std::get<qint64>(version.rows[0][0]);
        read = true;
        // The file was read. Where only the reads were held (a database tool in exclusive mode), the
        // opening's own writes (a schema made or upgraded) meet at most another program's brief write
        // now, and wait it out as usual; where a write was held past the wait, they only try too.
        if (m_heldAt == HeldAt::reading)
            sqlite3_busy_timeout(connection->handle(), SqliteConnection::busyTimeoutMs);
        m_connection = std::move(connection);
        if (stored == 0) {
            createSchema();
        } else if (stored < schemaVersion) {
            co_await upgrade(stored);
        } else if (stored != schemaVersion) {
            // A newer program's file: nothing to migrate; the version is set back to ours. The books'
            // totals are counted anew: that program may not have kept them.
            allOrNothing(*m_connection, [&] {
                recountBookTotals();
                m_connection->exec(QStringLiteral("PRAGMA user_version = %1;").arg(schemaVersion));
            });
        }
        // A sync reads the pending change-log entries a bounded batch at a time in their order: without
        // this index every batch of a long backlog scanned and sorted all of it. Made on any file, of
        // any version, that lacks it.
        m_connection->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_user_db_logs_user_time ON "
                                          "user_db_logs (user_id, create_time)"));
        SearchIndex::installTriggers(*m_connection);
        BookTotals::installTriggers(*m_connection);
        // The log a kill left (a large import's pages: thousands of them) goes into the file now, while
        // the program opens, where a start has not copied it in before its window showed
        // (copyInLogLeftByAKill). Left to the first commit, it was copied whole in the turn of whichever
        // write came first, most often the filler's first slice: a turn of 60–90 ms that held the
        // learner's first keystrokes. A log a clean close emptied costs nothing here.
        m_connection->checkpoint();
        if (m_heldAt != HeldAt::nowhere) {
            sqlite3_busy_timeout(m_connection->handle(), SqliteConnection::busyTimeoutMs);
            m_heldAt = HeldAt::nowhere;
        }
        // Rows a batch left to the filler when the program last stopped (the filler finds them, or
        // nothing).
        startSearchIndexFiller();
        startWarming();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        m_connection.reset();
        // A lock another program held past the wait (a database tool on the file) passes: the next
        // statement opens anew, where a file that cannot be opened stays failed. Every step up to here
        // rolls back whole, so opening again starts from the file as it was. A lock still held is told
        // once.
        const bool held = lockedByAnother(failure);
        if (!held || m_heldAt == HeldAt::nowhere)
            Global::logger().e(QStringLiteral("❌ 数据库打开失败: ") + errorText(failure));
        if (held)
            m_heldAt = read ? HeldAt::writing : HeldAt::reading;
        else
            m_openingFailure = failure;
        throw;
    }
}

void MyDatabase::createSchema() {
    // Tables, indexes, seed row and user version in one transaction: a creation that is interrupted
    // leaves an empty file (user version 0) that the next start creates again, never a half schema.
    SqliteConnection& c = *m_connection;
    allOrNothing(c, [&] {
        for (const TableSchema* table : allSchemaEntities())
            c.exec(table->createTableSql());
        for (const IndexDef& index : allIndexes())
            c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                       .arg(QString::fromUtf8(index.name), QString::fromUtf8(index.table),
                            QString::fromUtf8(index.columns)));
        for (const QString& statement : SearchIndex::createSql())
            c.exec(statement);
        addListIndexes();
        c.exec(BookTotals::createSql());
        // OR IGNORE: a file from an older, non-atomic creation may already hold the seed row.
        c.execute(
            QStringLiteral("INSERT OR IGNORE INTO \"local_params\" (\"name\", \"value\") VALUES (?, ?)"),
            {QStringLiteral("isDarkMode"), QStringLiteral("false")});
        c.exec(QStringLiteral("PRAGMA user_version = %1;").arg(schemaVersion));
    });
}

QCoro::Task<> MyDatabase::upgrade(qint64 stored) {
    // Version 1 files have the tables but not the search structures; versions 2 and 3 hold the
    // full-text indexes in their first shape (with column sizes, the spellings by single characters
    // only), and version 2 lacks the lists' ordering indexes. Versions before 5 lack the books'
    // totals and the pending ranges of the full-text indexes; a version 4 file may also be a later one
    // that a version 4 program wrote to (it sets the version back to its own), so the totals are
    // counted anew whatever the file holds, and pending ranges left in it (rows that program may have
    // indexed meanwhile) have the full-text indexes made anew. All steps of a file run in one
    // transaction: an upgrade that is interrupted leaves the file as it was, and the next start does
    // it again.
    SqliteConnection& c = *m_connection;
    c.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        if (stored <= 2)
            addListIndexes();
        const bool pendingLeft = !c.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?"),
                                          sqlParams(QString::fromLatin1(SearchIndex::pendingTable)))
                                      .rows.isEmpty() &&
                                 !c.query(QStringLiteral("SELECT 1 FROM %1 LIMIT 1")
                                              .arg(QString::fromLatin1(SearchIndex::pendingTable)),
                                          {})
                                      .rows.isEmpty();
        const bool indexesAnew = stored < 4 || pendingLeft;
        if (indexesAnew && stored >= 2)
            for (const QString& statement : SearchIndex::dropSql())
                c.exec(statement);
        for (const QString& statement : SearchIndex::createSql())
            c.exec(statement);
        if (indexesAnew) {
            c.exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(SearchIndex::pendingTable)));
            co_await fillSearchIndex();
        }
        recountBookTotals();
        c.exec(QStringLiteral("PRAGMA user_version = %1;").arg(schemaVersion));
        c.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            c.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
}

void MyDatabase::recountBookTotals() {
    // Made anew: the totals are derived from the entries alone, and a later program's table may have
    // another shape.
    m_connection->exec(
        QStringLiteral("DROP TABLE IF EXISTS \"%1\"").arg(QString::fromLatin1(BookTotals::table)));
    m_connection->exec(BookTotals::createSql());
    for (const QString& statement : BookTotals::recountSql())
        m_connection->exec(statement);
}

// Two integers as statement parameters, made in place: GCC 12 at -O3 takes the copy of a temporary
// value into the list for a read of uninitialised text (-Wmaybe-uninitialized).
static SqlParams rowidParams(qint64 first, qint64 second) {
    SqlParams params;
    params.reserve(2);
    params.emplaceBack(std::in_place_type<qint64>, first);
    params.emplaceBack(std::in_place_type<qint64>, second);
    return params;
}

QCoro::Task<> MyDatabase::fillSearchIndex() {
    // Filling the indexes of a large dictionary takes seconds: a batch of rows at a time, in rowid
    // order, with the event loop run between two batches, so that the window shows and answers and
    // the loading overlay tells how far the upgrade is. The gate stays held meanwhile: no other
    // statement sees a half-filled index.
    SqliteConnection& c = *m_connection;
    const QList<SearchIndex::Fill> fills = SearchIndex::fills();
    qint64 total = 0;
    for (const SearchIndex::Fill& fill : fills) {
        const SqlResult r = c.query(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(fill.table), {});
        total += r.rows.isEmpty() ? 0 : std::get<qint64>(r.rows[0][0]);
    }
    const bool showProgress = total > upgradeBatchRows;
    qint64 done = 0;
    int shownPercent = -1;
    for (const SearchIndex::Fill& fill : fills) {
        const QString batch =
            QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT rowid, \"%2\" FROM \"%3\" WHERE rowid > ? AND "
                           "rowid <= ?")
                .arg(fill.index, fill.column, fill.table);
        const QString batchEnd =
            QStringLiteral("SELECT MAX(rowid) FROM (SELECT rowid FROM \"%1\" WHERE rowid > ? "
                           "ORDER BY rowid LIMIT ?)")
                .arg(fill.table);
        qint64 after = std::numeric_limits<qint64>::min();
        for (;;) {
            const SqlResult end = c.query(batchEnd, rowidParams(after, upgradeBatchRows));
            if (end.rows.isEmpty() || !std::holds_alternative<qint64>(end.rows[0][0]))
                break;
            const qint64 last = std::get<qint64>(end.rows[0][0]);
            done += c.execute(batch, rowidParams(after, last));
            after = last;
            if (!showProgress)
                continue;
            const int percent = int(done * 100 / std::max<qint64>(total, 1));
            if (percent != shownPercent) {
                shownPercent = percent;
                QString message = QStringLiteral("正在升级本地词库 %1%").arg(percent);
                LoadingService& loading = LoadingService::instance();
                if (loading.isShowing())
                    loading.setMessage(std::move(message));
                else
                    runDetached(loading.show(std::move(message)), QStringLiteral("显示升级进度"));
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    if (showProgress)
        runDetached(LoadingService::instance().dismiss(), QStringLiteral("关闭升级进度"));
}

QCoro::Task<> MyDatabase::run(std::function<void(SqliteConnection&)> work, bool atomic) {
    std::shared_ptr<MyDatabase> keep = shared_from_this();
    AsyncGate::Guard guard = co_await m_gate.lock();
    co_await ensureOpen();
    // Another copy of the program may have written since this connection last ran a statement.
    m_connection->noticeOtherWriters();
    if (!atomic) {
        work(*m_connection);
        co_return;
    }
    m_connection->exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        work(*m_connection);
        m_connection->exec(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            m_connection->exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
}

QCoro::Task<> MyDatabase::wipeAllTables() {
    static const char* const order[] = {"voted_sentences",
                                        "voted_chineses",
                                        "voted_word_images",
                                        "synonyms",
                                        "sentences",
                                        "meaning_items",
                                        "dict_words",
                                        "word_images",
                                        "verb_tenses",
                                        "similar_words",
                                        "cigen_word_links",
                                        "cigens",
                                        "word_short_desc_chineses",
                                        "learning_words",
                                        "mastered_words",
                                        "user_wrong_words",
                                        "book_marks",
                                        "user_study_steps",
                                        "dakas",
                                        "user_opers",
                                        "user_vumble_logs",
                                        "learning_dicts",
                                        "group_and_dict_links",
                                        "dicts",
                                        "user_db_logs",
                                        "user_db_versions",
                                        "words",
                                        "levels",
                                        "dict_groups",
                                        "sys_db_version",
                                        "local_params",
                                        "users"};
    co_await transaction([](Tx& tx) -> QCoro::Task<> {
        co_await tx.customStatement(QStringLiteral("PRAGMA foreign_keys = OFF"));
        for (const char* table : order)
            co_await tx.customStatement(QStringLiteral("DELETE FROM \"%1\"").arg(QString::fromUtf8(table)));
        co_await tx.customStatement(QStringLiteral("PRAGMA foreign_keys = ON"));
    });
}

QCoro::Task<> MyDatabase::close() {
    std::shared_ptr<MyDatabase> keep = shared_from_this();
    AsyncGate::Guard guard = co_await m_gate.lock();
    m_closed = true;
    m_filler.stop();
    stopWarming();
    m_connection.reset();
}

void MyDatabase::startSearchIndexFiller() {
    if (!m_closed && !m_filler.isActive())
        m_filler.start(0);
}

void MyDatabase::holdSearchIndexFiller(bool hold) {
    m_fillerHeld = hold;
    if (!hold && m_connection)
        startSearchIndexFiller();
}

void MyDatabase::fillSomeOfTheSearchIndex() {
    if (m_closed || !m_connection || m_fillerHeld)
        return;
    // Statements waiting for the gate go first: the filler comes back when it is free.
    std::optional<AsyncGate::Guard> guard = m_gate.tryLock();
    if (!guard) {
        m_filler.start(20);
        return;
    }
    m_connection->noticeOtherWriters();
    // The slices' pages go into the file in a turn of their own, a bounded number at a time. Left to
    // SQLite's automatic checkpoint they went a thousand pages at once, in whichever commit passed
    // that mark: a fill of a large book had dozens of turns of 30 ms. A checkpoint after every slice
    // paid two syncs of the disk and the copy of the index's most written pages once per slice, a
    // fifth of the fill's time, and more on a busy machine. Nothing waits on it: what a reader still
    // needs stays in the log for a later one.
    if (m_connection->uncheckpointedPages() >= fillerCheckpointPages) {
        m_connection->checkpoint();
        m_filler.start(0);
        return;
    }
    // The texts of the pending rows are read first, a slice a turn, so that the learner's first
    // keystroke finds them read: read by that keystroke, a large book's cost it tens of milliseconds,
    // more than a hundred after a start.
    try {
        const QString table = PendingTexts::tableWithTextsUnread(*m_connection);
        if (!table.isEmpty()) {
            readSomePendingTexts(*m_connection, table);
            m_filler.start(0);
            return;
        }
    } catch (...) {
        // A search reads them when it needs them.
        Global::logger().e(QStringLiteral("❌ 读取待索引文本失败: ") + errorText(std::current_exception()));
    }
    // An index merges in turns of its own, between the slices, until nothing is due: inside a slice
    // its cost (none, or the copy of many pages) made the slices' pace jump, and the slices after a
    // merge shrank to a few rows each.
    if (m_mergeDue) {
        bool merged = false;
        // As much of the merging as fits in a slice's aim of CPU time, in one transaction: a turn, a
        // commit and a rewrite of the index's structure for every few pages merged were most of the
        // fill's cost, and more of them on a busy machine, whose slices are shorter. A step is begun
        // only while the longest step of the turn so far still fits: one begun just under the aim
        // passed it by a whole step, merge turns of 7 to 15 ms after a 100,000-word import.
        const qint64 mergeStart = m_sliceClock();
        try {
            allOrNothing(*m_connection, [&] {
                qint64 longestStep = 0;
                qint64 done = 0;
                do {
                    merged = SearchIndex::mergeSome(*m_connection);
                    const qint64 now = m_sliceClock() - mergeStart;
                    longestStep = std::max(longestStep, now - done);
                    done = now;
                } while (merged && done + longestStep <= FillerPace::aimNs);
            });
        } catch (...) {
            Global::logger().e(QStringLiteral("❌ 搜索索引更新失败: ") + errorText(std::current_exception()));
            return;
        }
        m_mergeDue = merged;
        if (merged) {
            m_filler.start(0);
            return;
        }
    }
    bool more = false;
    // This thread's CPU time, not the wall clock: on a busy machine the wall clock counts the time
    // other processes ran too, and slices sized by it shrank to the fewest rows, each with the fixed
    // cost of its transaction, its merge and its checkpoint (three to four times the CPU of a quiet
    // machine's fill, and more long turns, not fewer).
    const qint64 sliceStart = m_sliceClock();
    int taken = 0;
    QString table;
    // A pace of each table's own: a meaning's characters and a spelling's characters and pieces cost
    // the index differently, and a pace carried from one table to the next made slices several times
    // their aim.
    const auto rowsOf = [this](const QString& t) { return m_fillerPaces[t].rows(); };
    try {
        allOrNothing(*m_connection,
                     [&] { more = SearchIndex::fillSome(*m_connection, rowsOf, &taken, &table); });
    } catch (...) {
        // The rows stay pending, and searches keep reading them directly; the next start tries again.
        Global::logger().e(QStringLiteral("❌ 搜索索引更新失败: ") + errorText(std::current_exception()));
        return;
    }
    if (!table.isEmpty())
        m_fillerPaces[table].took(taken, m_sliceClock() - sliceStart);
    m_mergeDue = taken > 0;
    if (more)
        m_filler.start(0);
}

int MyDatabase::searchIndexFillerRows(const QString& table) const {
    const auto it = m_fillerPaces.find(table);
    return it == m_fillerPaces.end() ? FillerPace().rows() : it->second.rows();
}

QCoro::Task<> MyDatabase::readPendingTexts(QString table) {
    std::shared_ptr<MyDatabase> keep = shared_from_this();
    for (;;) {
        PendingTexts::Read read;
        const std::function<void(SqliteConnection&)> readSlice = [&](SqliteConnection& c) {
            read = readSomePendingTexts(c, table);
        };
        co_await run(readSlice);
        if (!read.more)
            co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
}

PendingTexts::Read MyDatabase::readSomePendingTexts(SqliteConnection& connection, const QString& table) {
    // A pace of each table's own: a meaning's text is longer than a spelling's.
    FillerPace& pace = m_readerPaces[table];
    const qint64 start = m_sliceClock();
    const PendingTexts::Read read = PendingTexts::readSome(connection, table, pace.rows());
    pace.took(read.rows, m_sliceClock() - start);
    return read;
}

// After a start nothing of the file is in the system's cache once a pause or a reboot has let it go:
// every page the first searches read was a read from the disk of its own, a few tenths of a
// millisecond each, a hundred of them a keystroke. The system is asked to read the whole file ahead
// instead (posix_fadvise, POSIX_FADV_WILLNEED: the reads go on without this thread, which only hands
// them over), a part at a time (warmBytesPerTurn, warmPauseMs). Pages already cached cost nothing; a
// file larger than the cache keeps what the system keeps.
namespace {
// A descriptor this process already holds on the file at `path` (SQLite's own), found by the file's
// device and inode; -1 when there is none. The read-ahead borrows it and never opens or closes a
// descriptor of the file itself: closing any of them would end every lock the process holds on the
// file, SQLite's shared lock included, and another process closing the file (a backup tool, a SQLite
// browser) would then take itself for the last to use it and delete the log this one still writes to.
int descriptorHeldOn(const QString& path) {
#if defined(__linux__)
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return -1;
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(listing)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(listing))
            continue;
        struct stat held {};
        if (::fstat(int(fd), &held) == 0 && S_ISREG(held.st_mode) && held.st_dev == target.st_dev &&
            held.st_ino == target.st_ino) {
            found = int(fd);
            break;
        }
    }
    ::closedir(listing);
    return found;
#else
    Q_UNUSED(path);
    return -1;
#endif
}
} // namespace

void MyDatabase::startWarming() {
#if defined(POSIX_FADV_WILLNEED)
    stopWarming();
    const int fd = descriptorHeldOn(m_path);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0)
        return;
    m_warmEnd = st.st_size;
    m_warmedTo = 0;
    m_warming = true;
    m_warmer.start(0);
#endif
}

void MyDatabase::warmSome() {
#if defined(POSIX_FADV_WILLNEED)
    if (!m_warming)
        return;
    // Found again each time: the number is SQLite's, and a closed connection may have let it go.
    const int fd = descriptorHeldOn(m_path);
    if (fd < 0) {
        stopWarming();
        return;
    }
    const qint64 part = std::min(warmBytesPerTurn, m_warmEnd - m_warmedTo);
    ::posix_fadvise(fd, off_t(m_warmedTo), off_t(part), POSIX_FADV_WILLNEED);
    m_warmedTo += part;
    if (m_warmedTo >= m_warmEnd) {
        stopWarming();
        m_warmedTo = m_warmEnd;
        return;
    }
    m_warmer.start(warmPauseMs);
#endif
}

void MyDatabase::stopWarming() {
    m_warmer.stop();
    m_warming = false;
}

double MyDatabase::fileWarmed() const {
    return m_warmEnd <= 0 ? 0 : double(m_warmedTo) / double(m_warmEnd);
}

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void FillerPace::took(int rows, qint64 ns) {
    if (rows <= 0)
        return;
    const double pace = double(std::max<qint64>(ns, 1)) / rows;
    // A slower slice is believed at once; a faster one only halfway, so that one lucky slice does not
    // make the next one long.
    m_nsPerRow = m_nsPerRow <= 0 || pace > m_nsPerRow ? pace : (m_nsPerRow + pace) / 2;
    const double fits = double(aimNs) / m_nsPerRow;
    const double grown = std::min(fits, 2.0 * rows);
    m_rows = static_cast<int>(std::clamp(grown, double(fewestRows), double(mostRows)));
}

void MyDatabase::closeDatabase() {
    std::shared_ptr<MyDatabase> current = std::move(sharedDb());
    sharedDb().reset();
    if (!current)
        return;
    runDetached(current->close(), QStringLiteral("关闭数据库"));
}

// ---------------------------------------------------------------------------------------------------
// Transactions.

Tx::Tx(std::shared_ptr<MyDatabase> db, AsyncGate::Guard guard)
    : m_db(std::move(db))
    , m_guard(std::move(guard)) {}

Tx::~Tx() {
    rollback();
}

QCoro::Task<> Tx::run(std::function<void(SqliteConnection&)> work, bool) {
    if (!m_active)
        throw AppError(QStringLiteral("事务已结束"));
    work(*m_db->m_connection);
    co_return;
}

void Tx::commit() {
    m_db->m_connection->exec(QStringLiteral("COMMIT"));
    m_active = false;
}

void Tx::rollback() noexcept {
    if (!m_active)
        return;
    m_active = false;
    try {
        if (m_db->m_connection)
            m_db->m_connection->exec(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------------

std::shared_ptr<MyDatabase> constructDb() {
    return MyDatabase::create();
}

MyDatabase& db() {
    if (!sharedDb())
        sharedDb() = constructDb();
    return *sharedDb();
}

bool hasDb() {
    return sharedDb() != nullptr;
}

void setDb(std::shared_ptr<MyDatabase> database) {
    sharedDb() = std::move(database);
}
