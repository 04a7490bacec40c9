#pragma once

#include "db/AsyncGate.h"
#include "db/ListWatch.h"
#include "db/PendingTexts.h"
#include "db/Rows.h"

#include <QCoroTask>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;
class SqliteConnection;
class MyDatabase;
class Tx;

class UsersDao;
class LocalParamsDao;
class LevelsDao;
class VotedSentencesDao;
class VotedChinesesDao;
class LearningDictsDao;
class DictsDao;
class WordsDao;
class UserDbLogsDao;
class UserDbVersionsDao;
class DictWordsDao;
class WordImagesDao;
class SynonymsDao;
class SimilarWordsDao;
class MeaningItemsDao;
class SentencesDao;
class LearningWordsDao;
class BookmarksDao;
class UserStudyStepsDao;
class DakasDao;
class UserOpersDao;
class MasteredWordsDao;
class UserVumbleLogsDao;
class UserWrongWordsDao;
class SysDbVersionDao;
class WordShortDescChinesesDao;

enum class InsertMode { Insert, InsertOrReplace, InsertOrIgnore };

// Where statements run: the database itself (every statement waits for the gate, so it runs after any
// open transaction has ended) or a transaction handle (statements run at once, inside it). DAOs and
// the query builder are the same on both; a DAO taken from a transaction handle runs in that
// transaction, however deep the call.
//
// Inside a transaction body, use only the handle (and the DAOs it gives): a statement on db() from
// inside the body would wait for the body's own transaction to end.
class DbScope {
public:
    DbScope(const DbScope&) = delete;
    DbScope& operator=(const DbScope&) = delete;
    virtual ~DbScope();

    virtual MyDatabase& database() = 0;
    // The open transaction this scope belongs to, or nullptr for the database itself.
    virtual Tx* currentTx() = 0;

    // --- statements; every value is a bound parameter, never spliced into the text ---------------
    // Any SELECT (or PRAGMA) with its rows.
    QCoro::Task<SqlResult> customSelect(QString sql, SqlParams params = {});
    // Any other statement; returns the number of rows it changed.
    QCoro::Task<qint64> customStatement(QString sql, SqlParams params = {});

    // SELECT * FROM the row's table [WHERE where] [ORDER BY orderBy] [LIMIT limit OFFSET offset].
    // `where` and `orderBy` are SQL written by our own code with ? for each value.
    template <typename Row>
    QCoro::Task<QList<Row>> select(QString where = {}, SqlParams params = {}, QString orderBy = {},
                                   std::optional<qint64> limit = std::nullopt, qint64 offset = 0);
    // A single-row read: none for no row, fails when more than one row matches.
    template <typename Row> QCoro::Task<std::optional<Row>> selectOne(QString where, SqlParams params = {});
    template <typename Row> QCoro::Task<qint64> count(QString where = {}, SqlParams params = {});
    // Validated insert of a whole row; nullable fields that are none are left out of the statement.
    template <typename Row> QCoro::Task<> insert(Row row, InsertMode mode = InsertMode::Insert);
    // Validated insert of a partial row (its present values only).
    template <typename Companion>
    QCoro::Task<> insertCompanion(Companion companion, InsertMode mode = InsertMode::Insert);
    // INSERT of the non-null columns ON CONFLICT (primary key) DO UPDATE SET those same columns.
    template <typename Row> QCoro::Task<> upsert(Row row);
    // UPDATE of every non-key column (nones as NULL) by the primary key; true when a row changed.
    template <typename Row> QCoro::Task<bool> replace(Row row);
    // UPDATE of the present columns WHERE `where`; an all-absent partial row runs nothing (0).
    template <typename Companion>
    QCoro::Task<qint64> update(Companion companion, QString where, SqlParams params = {});
    template <typename Row> QCoro::Task<qint64> deleteWhere(QString where = {}, SqlParams params = {});
    // One batch, one prepared statement, every column of each row. It joins the open transaction,
    // or runs in a transaction of its own, so that a failure leaves none of the rows written.
    template <typename Row>
    QCoro::Task<> insertAll(QList<Row> rows, InsertMode mode = InsertMode::InsertOrReplace);

    // Runs body(tx) as one transaction: committed when it completes, rolled back (and the failure
    // passed on) when it throws. Called on a transaction handle it joins that transaction.
    //   co_await db().transaction([](Tx& tx) -> QCoro::Task<> { co_await tx.usersDao()...; });
    template <typename F> auto transaction(F body) -> std::invoke_result_t<F&, Tx&>;

    // --- data-access objects, made on first use and kept ----------------------------------------
    UsersDao& usersDao();
    LocalParamsDao& localParamsDao();
    LevelsDao& levelsDao();
    VotedSentencesDao& votedSentencesDao();
    VotedChinesesDao& votedChinesesDao();
    LearningDictsDao& learningDictsDao();
    DictsDao& dictsDao();
    WordsDao& wordsDao();
    UserDbLogsDao& userDbLogsDao();
    UserDbVersionsDao& userDbVersionsDao();
    DictWordsDao& dictWordsDao();
    WordImagesDao& wordImagesDao();
    SynonymsDao& synonymsDao();
    SimilarWordsDao& similarWordsDao();
    MeaningItemsDao& meaningItemsDao();
    SentencesDao& sentencesDao();
    LearningWordsDao& learningWordsDao();
    BookmarksDao& bookmarksDao();
    UserStudyStepsDao& userStudyStepsDao();
    DakasDao& dakasDao();
    UserOpersDao& userOpersDao();
    MasteredWordsDao& masteredWordsDao();
    UserVumbleLogsDao& userVumbleLogsDao();
    UserWrongWordsDao& userWrongWordsDao();
    SysDbVersionDao& sysDbVersionDao();
    WordShortDescChinesesDao& wordShortDescChinesesDao();

    // Runs work on the connection: after the gate (database) or at once (transaction). With atomic
    // set and no open transaction, the work runs in a transaction of its own.
    virtual QCoro::Task<> run(std::function<void(SqliteConnection&)> work, bool atomic = false) = 0;

protected:
    DbScope();

private:
    QCoro::Task<qint64> writeValues(const TableSchema& table, ColumnValues values, InsertMode mode);
    QCoro::Task<> upsertValues(const TableSchema& table, ColumnValues values);
    QCoro::Task<bool> replaceValues(const TableSchema& table, ColumnValues values);
    QCoro::Task<qint64> updateValues(const TableSchema& table, ColumnValues values, QString where,
                                     SqlParams params);
    QCoro::Task<> runBatch(const TableSchema& table, InsertMode mode, int count,
                           std::function<void(sqlite3_stmt*, int)> bindRow,
                           std::function<QString(int)> keyOf);
    QCoro::Task<std::unique_ptr<Tx>> beginTransaction();

    struct DaoSet;
    std::unique_ptr<DaoSet> m_daos;
};

// This thread's CPU time in nanoseconds (CLOCK_THREAD_CPUTIME_ID).
qint64 threadCpuNs();

// The size of the index filler's slices. A slice's time is not a row count's: rows of a long text, a
// slow machine, the index's own merges and a checkpoint of the write-ahead log all change it. So each
// slice takes as many rows as fit in `aimNs` of this thread's CPU time at the pace the slices before
// it went (a slower one counts at once, a faster one halfway), growing at most twofold from one to
// the next, so that no turn of the event loop the filler takes is longer than a frame. CPU time, not
// the wall clock: what other processes of a busy machine run is no cost of the slice, and slices
// sized by it would shrink to their fixed costs.
class FillerPace {
public:
    static constexpr int firstRows = 500;
    // Rows too dear for the aim (very long texts, a very slow machine) still go on, this many a turn.
    static constexpr int fewestRows = 50;
    static constexpr int mostRows = 20000;
    static constexpr qint64 aimNs = 4'000'000;

    int rows() const { return m_rows; }
    // A slice took `rows` rows (0: only ranges whose rows were gone) in `ns` nanoseconds of this
    // thread's CPU time.
    void took(int rows, qint64 ns);

private:
    int m_rows = firstRows;
    double m_nsPerRow = 0; // the pace so far; none before the first slice
};

// The local database: one SQLite connection to "db.sqlite" in the user's documents folder, opened at
// the first statement (schema created in a new file), behind a first-come-first-served gate.
class MyDatabase final : public DbScope, public std::enable_shared_from_this<MyDatabase> {
public:
    // 2: the search structures (db/SearchIndex.h) beside the tables.
    // 3: the word lists' ordering indexes (listIndexes).
    // 4: the full-text indexes without column sizes, the spellings' with three-character pieces.
    // 5: the books' totals (db/BookTotals.h), and the rows the full-text indexes are still to take in
    // (SearchIndex::pendingTable).
    static constexpr int schemaVersion = 5;
    // Rows the first turn of the index filler takes in; later turns take as many as its pace allows
    // (FillerPace). Between two turns of the event loop, and never while another statement waits for
    // the gate.
    static constexpr int fillerBatchRows = FillerPace::firstRows;
    // Pages of the write-ahead log the filler's slices leave before a turn of the filler checkpoints
    // them instead of taking a slice (a few milliseconds of copying).
    static constexpr int fillerCheckpointPages = 256;
    // Rows of a full-text index filled between two turns of the event loop during an upgrade.
    static constexpr int upgradeBatchRows = 2000;

    // Makes a database object over the given file; an empty path means defaultFilePath(), resolved at
    // the first statement. No file access happens here.
    static std::shared_ptr<MyDatabase> create(QString filePath = {});
    // The file of this user's data: "db.sqlite" in the documents folder, whatever the profile; empty
    // when the system names no documents folder.
    static QString defaultFilePath();
    // Copies into the file the write-ahead log a killed run left beside it, on a connection of its own
    // that is closed again; does nothing where no such log is (a clean close empties it) or no file.
    // For a start to call before its window shows: after a large import that log is thousands of pages,
    // a tenth of a second or more of copying that the opening would otherwise do under a shown window.
    // A failure is left to the opening, which reports it.
    static void copyInLogLeftByAKill(const QString& filePath);
    ~MyDatabase() override;

    MyDatabase& database() override { return *this; }
    Tx* currentTx() override { return nullptr; }
    QCoro::Task<> run(std::function<void(SqliteConnection&)> work, bool atomic = false) override;

    // Every row of every table deleted in one transaction; nothing logged, the seed not restored.
    QCoro::Task<> wipeAllTables();
    // Closes the shared database without waiting for the close, and empties db().
    static void closeDatabase();
    // Closes this object's connection once the statements before it have run; later statements fail.
    QCoro::Task<> close();

    // The tables in creation order.
    static const std::vector<const TableSchema*>& allSchemaEntities();
    static const std::vector<const TableSchema*>& allTables() { return allSchemaEntities(); }
    // The indexes: name, table, columns.
    struct IndexDef {
        const char* name;
        const char* table;
        const char* columns;
    };
    static const std::vector<IndexDef>& allIndexes();
    // The indexes of the word lists' page orders, made after the search structures.
    static const std::vector<IndexDef>& listIndexes();

    QString filePath() const { return m_path; }
    bool isOpen() const;
    // Follows this program's writes to the rows of `table` meeting every test, from now on (see
    // ListWatch); none while the file is not open. Runs no statement, so it needs no turn at the gate.
    std::shared_ptr<const ListWatch> watchList(const QString& table, const QList<ColumnTest>& tests);
    bool isClosed() const { return m_closed; }
    // Whether the full-text indexes still have rows to take in (a book just imported).
    bool searchIndexFilling() const { return m_filler.isActive() || m_fillerHeld; }
    // Tests hold the filler to see the rows it has still to take in; releasing it lets it go on.
    void holdSearchIndexFiller(bool hold);
    // The rows the filler's next slice of `table` takes.
    int searchIndexFillerRows(const QString& table = QStringLiteral("words")) const;
    // Reads the texts of `table`'s rows that wait for the filler (db/PendingTexts.h) and are not read
    // yet, a slice per turn of the event loop, as the filler does before anything else; returns once
    // none is left unread.
    QCoro::Task<> readPendingTexts(QString table);
    // The clock the filler measures its slices by: this thread's CPU time in nanoseconds
    // (threadCpuNs); tests give it one of their own.
    void setSliceClock(std::function<qint64()> cpuNs) { m_sliceClock = std::move(cpuNs); }
    // Tests watch the gate to prove that statements wait for a transaction.
    const AsyncGate& gate() const { return m_gate; }
    // The share of the file the system has been asked to read ahead since the opening (1 once all).
    double fileWarmed() const;
    // The file's bytes the system is asked to read ahead at a time, and the pause between two such
    // requests: about what the disk reads meanwhile, so that a keystroke's own reads queue behind a
    // few megabytes at most, never behind a whole file's.
    static constexpr qint64 warmBytesPerTurn = 2 << 20;
    static constexpr int warmPauseMs = 4;

private:
    friend class DbScope;
    friend class Tx;
    explicit MyDatabase(QString filePath);
    // Opens the file at the first statement, behind the gate; an upgrade of an older file runs in
    // steps that let the event loop run (the gate stays held).
    QCoro::Task<> ensureOpen();
    QCoro::Task<> upgrade(qint64 stored);
    QCoro::Task<> fillSearchIndex();
    void recountBookTotals();
    void createSchema();
    void addListIndexes();
    // Takes the next slice of pending rows into the full-text indexes when the gate is free, and comes
    // back on a later turn of the event loop while rows are pending.
    void fillSomeOfTheSearchIndex();
    void startSearchIndexFiller();
    // After an opening the file's pages are read into the system's cache ahead of the first
    // searches, a part per turn of the event loop (db/Database.cpp).
    void startWarming();
    void warmSome();
    void stopWarming();
    PendingTexts::Read readSomePendingTexts(SqliteConnection& connection, const QString& table);

    QString m_path;
    std::unique_ptr<SqliteConnection> m_connection;
    AsyncGate m_gate;
    std::exception_ptr m_openingFailure;
    // Where the last opening met a lock another program held past the wait, if it did: later openings
    // only try there, and wait the usual wait elsewhere.
    enum class HeldAt { nowhere, reading, writing };
    HeldAt m_heldAt = HeldAt::nowhere;
    bool m_closed = false;
    QTimer m_filler;
    bool m_fillerHeld = false;
    std::map<QString, FillerPace> m_fillerPaces; // of the slices taken into the index, by table
    std::map<QString, FillerPace> m_readerPaces; // of the slices of pending texts read, by table
    bool m_mergeDue = false;
    std::function<qint64()> m_sliceClock = threadCpuNs;
    QTimer m_warmer;
    bool m_warming = false; // the file's descriptor is SQLite's, borrowed for each request
    qint64 m_warmedTo = 0;
    qint64 m_warmEnd = 0;
};

// An open transaction. Handed to the transaction's body; statements and DAOs taken from it run
// inside the transaction. It lives only while the body runs.
class Tx final : public DbScope {
public:
    ~Tx() override;
    MyDatabase& database() override { return *m_db; }
    Tx* currentTx() override { return this; }
    QCoro::Task<> run(std::function<void(SqliteConnection&)> work, bool atomic = false) override;
    bool isActive() const { return m_active; }

private:
    friend class DbScope;
    Tx(std::shared_ptr<MyDatabase> db, AsyncGate::Guard guard);
    void commit();
    void rollback() noexcept;

    std::shared_ptr<MyDatabase> m_db;
    AsyncGate::Guard m_guard;
    bool m_active = true;
};

// The program-wide database: made by constructDb() on first use, emptied by closeDatabase().
std::shared_ptr<MyDatabase> constructDb();
MyDatabase& db();
bool hasDb();
// Tests and tools may install their own database object (nullptr empties the handle).
void setDb(std::shared_ptr<MyDatabase> database);

// ---------------------------------------------------------------------------------------------------
// Template implementations: thin layers over the non-template statement helpers.

// With a limit the statement ends in LIMIT ? OFFSET ?: the caller appends both values to its parameters.
QString buildSelectSql(const TableSchema& table, const QString& where, const QString& orderBy,
                       std::optional<qint64> limit);

template <typename Row> QList<Row> mapRows(const SqlResult& result, const QString& tablePrefix = {}) {
    QList<Row> rows;
    rows.reserve(result.rows.size());
    for (int i = 0; i < result.rows.size(); ++i)
        rows.push_back(RowCodec<Row>::fromResult(result, i, tablePrefix));
    return rows;
}

template <typename Row>
QCoro::Task<QList<Row>> DbScope::select(QString where, SqlParams params, QString orderBy,
                                        std::optional<qint64> limit, qint64 offset) {
    QString sql = buildSelectSql(RowCodec<Row>::schema(), where, orderBy, limit);
    if (limit) {
        params.push_back(SqlValue(*limit));
        params.push_back(SqlValue(offset));
    }
    const SqlResult result = co_await customSelect(std::move(sql), std::move(params));
    co_return mapRows<Row>(result);
}

template <typename Row> QCoro::Task<std::optional<Row>> DbScope::selectOne(QString where, SqlParams params) {
    const SqlResult result = co_await customSelect(
        buildSelectSql(RowCodec<Row>::schema(), where, {}, std::nullopt), std::move(params));
    if (result.rows.isEmpty())
        co_return std::nullopt;
    if (result.rows.size() > 1)
        throw AppError(QStringLiteral("单行查询返回了多行: ") + RowCodec<Row>::schema().sqlName);
    co_return std::optional<Row>(RowCodec<Row>::fromResult(result, 0));
}

template <typename Row> QCoro::Task<qint64> DbScope::count(QString where, SqlParams params) {
    QString sql = QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(RowCodec<Row>::schema().sqlName);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    const SqlResult result = co_await customSelect(sql, std::move(params));
    if (result.rows.isEmpty() || result.rows[0].isEmpty() || isNull(result.rows[0][0]))
        co_return qint64(0);
    const SqlValue& v = result.rows[0][0];
    co_return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : qint64(0);
}

template <typename Row> QCoro::Task<> DbScope::insert(Row row, InsertMode mode) {
    co_await writeValues(RowCodec<Row>::schema(), RowCodec<Row>::toColumns(row, true), mode);
}

template <typename Companion> QCoro::Task<> DbScope::insertCompanion(Companion companion, InsertMode mode) {
    using Row = typename CompanionTraits<Companion>::Row;
    co_await writeValues(RowCodec<Row>::schema(), CompanionCodec<Companion>::toColumns(companion), mode);
}

template <typename Row> QCoro::Task<> DbScope::upsert(Row row) {
    co_await upsertValues(RowCodec<Row>::schema(), RowCodec<Row>::toColumns(row, true));
}

template <typename Row> QCoro::Task<bool> DbScope::replace(Row row) {
    co_return co_await replaceValues(RowCodec<Row>::schema(), RowCodec<Row>::toColumns(row, false));
}

template <typename Companion>
QCoro::Task<qint64> DbScope::update(Companion companion, QString where, SqlParams params) {
    using Row = typename CompanionTraits<Companion>::Row;
    co_return co_await updateValues(RowCodec<Row>::schema(), CompanionCodec<Companion>::toColumns(companion),
                                    std::move(where), std::move(params));
}

template <typename Row> QCoro::Task<qint64> DbScope::deleteWhere(QString where, SqlParams params) {
    QString sql = QStringLiteral("DELETE FROM \"%1\"").arg(RowCodec<Row>::schema().sqlName);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    co_return co_await customStatement(sql, std::move(params));
}

template <typename Row> QCoro::Task<> DbScope::insertAll(QList<Row> rows, InsertMode mode) {
    if (rows.isEmpty())
        co_return;
    const QList<Row>& all = rows;
    co_await runBatch(
        RowCodec<Row>::schema(), mode, static_cast<int>(all.size()),
        [&all](sqlite3_stmt* stmt, int i) { RowCodec<Row>::bindAll(stmt, all[i]); },
        [&all](int i) { return RowCodec<Row>::recordId(all[i]); });
}

template <typename F> auto DbScope::transaction(F body) -> std::invoke_result_t<F&, Tx&> {
    using TaskType = std::invoke_result_t<F&, Tx&>;
    using T = typename TaskType::value_type;
    if (Tx* outer = currentTx()) {
        if constexpr (std::is_void_v<T>) {
            co_await body(*outer);
            co_return;
        } else {
            co_return co_await body(*outer);
        }
    }
    std::unique_ptr<Tx> tx = co_await beginTransaction();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await body(*tx);
            tx->commit();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        tx->rollback();
        std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await body(*tx));
            tx->commit();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            tx->rollback();
            std::rethrow_exception(failure);
        }
        co_return std::move(*result);
    }
}
