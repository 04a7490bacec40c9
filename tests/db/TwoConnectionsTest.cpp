// Two connections on one file, as two copies of the program on one learner's data: what one writes,
// the other's lists and totals follow, and a lock one holds is waited for, not failed at once.
#include "DbFixture.h"

#include "db/SqliteConnection.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <sqlite3.h>
#include <thread>

using namespace dbtest;

namespace {

class TwoConnectionsTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        run(db().usersDao().saveUser(makeUser("u1"), true));
        run(db().dictsDao().createEntity(makeDict("raw", "u1", "生词本")));
        QList<DictWord> rows;
        for (int i = 0; i < 16; ++i)
            rows << entry("raw", QStringLiteral("w%1").arg(i), i + 1);
        run(db().insertAll(rows));
    }
    void TearDown() override {
        if (other)
            run(other->close());
        other.reset();
        DbTest::TearDown();
    }
    qint64 plainCount(DbScope& scope, const QString& book) {
        const SqlResult r = run(scope.customSelect(
            QStringLiteral("SELECT COUNT(*) FROM \"dict_words\" WHERE \"dict_id\" = ?"), sqlParams(book)));
        return std::get<qint64>(r.rows[0][0]);
    }
    std::shared_ptr<const ListWatch> watchRawBook() {
        return db().watchList(QStringLiteral("dict_words"),
                              {{QStringLiteral("dict_id"), ColumnTest::Equal, QStringLiteral("raw")}});
    }

    std::shared_ptr<MyDatabase> other; // the second copy's connection
};

TEST_F(TwoConnectionsTest, AWriteOfTheOtherConnectionBreaksTheListsWatchesAndKeepsTheBooksTotal) {
    other = MyDatabase::create(dbPath());
    EXPECT_EQ(run(other->dictWordsDao().getDictWordCount(QStringLiteral("raw"))), 16);

    // Our own writes are followed by the watch: it stays whole and counts them.
    std::shared_ptr<const ListWatch> watch = watchRawBook();
    ASSERT_TRUE(watch);
    run(db().insert(entry("raw", QStringLiteral("w-own"), 17)));
    EXPECT_TRUE(watch->intact());
    EXPECT_EQ(watch->netRows(), 1);

    // A row deleted by the other connection never passes our hooks: the next statement here breaks
    // the watch, so that the list counts itself again.
    run(other->deleteWhere<DictWord>(QStringLiteral("\"dict_id\" = ? AND \"word_id\" = ?"),
                                     sqlParams(QStringLiteral("raw"), QStringLiteral("w3"))));
    const qint64 total = run(db().dictWordsDao().getDictWordCount(QStringLiteral("raw")));
    EXPECT_FALSE(watch->intact()) << "a list kept from before the other's write would be one row off";
    // The book's total in the file was kept by the other connection's own triggers.
    EXPECT_EQ(total, 16);
    EXPECT_EQ(total, plainCount(db(), QStringLiteral("raw")));

    // A watch taken afterwards follows our writes again, and a write of the other's inside a
    // transaction breaks it too.
    watch = watchRawBook();
    run(db().deleteWhere<DictWord>(QStringLiteral("\"word_id\" = ?"), sqlParams(QStringLiteral("w-own"))));
    EXPECT_TRUE(watch->intact());
    EXPECT_EQ(watch->netRows(), -1);
    run(other->transaction(
        [](Tx& tx) -> QCoro::Task<> { co_await tx.insert(entry("raw", QStringLiteral("w-other"), 20)); }));
    run(db().transaction([](Tx& tx) -> QCoro::Task<> {
        const qint64 rows = co_await tx.count<DictWord>();
        EXPECT_GT(rows, 0);
    }));
    EXPECT_FALSE(watch->intact());
    EXPECT_EQ(run(db().dictWordsDao().getDictWordCount(QStringLiteral("raw"))), 16);
    EXPECT_EQ(run(other->dictWordsDao().getDictWordCount(QStringLiteral("raw"))), 16);
}

// Another program holds the write lock for a moment (here a connection on a thread of the test's own):
// a statement and a transaction that reads before it writes wait for it instead of failing with
// "database is locked".
TEST_F(TwoConnectionsTest, ALockTheOtherConnectionHoldsIsWaitedFor) {
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "a transaction reading first" : "a single statement");
        std::atomic<bool> locked{false};
        std::atomic<bool> release{false};
        const QByteArray path = dbPath().toUtf8();
        std::thread holder([&] {
            sqlite3* c = nullptr;
            sqlite3_open_v2(path.constData(), &c, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_exec(c, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            locked = true;
            for (int i = 0; i < 400 && !release; ++i) // at most 400 ms
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(c);
        });
        while (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const QString wordId = QStringLiteral("w-wait-%1").arg(int(inTransaction));
        try {
            if (inTransaction) {
                run(db().transaction([wordId](Tx& tx) -> QCoro::Task<> {
                    const qint64 before = co_await tx.count<DictWord>();
                    co_await tx.insert(entry("raw", wordId, 100 + before));
                }));
            } else {
                run(db().insert(entry("raw", wordId, 100)));
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        release = true;
        holder.join();
        EXPECT_EQ(run(db().count<DictWord>(QStringLiteral("\"word_id\" = ?"), sqlParams(wordId))), 1);
    }
}

// The pages a connection's commits leave in the write-ahead log: counted at each commit, none after
// a checkpoint that copied them all, those a reader on another connection still needs kept by one
// that stops short of them until a later one copies them, and SQLite's own automatic checkpoint
// still taken by a commit that fills the log past its mark.
TEST(WalPagesTest, ACheckpointTakesThePagesItCopiedAndAReadersPagesStayCounted) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wal.sqlite"));
    SqliteConnection writer(path);
    writer.query(QStringLiteral("PRAGMA journal_mode = WAL"), {});
    writer.exec(QStringLiteral("CREATE TABLE t (x BLOB)"));
    EXPECT_GT(writer.uncheckpointedPages(), 0);
    writer.checkpoint();
    EXPECT_EQ(writer.uncheckpointedPages(), 0);

    const auto insertBytes = [&](int bytes) {
        writer.execute(QStringLiteral("INSERT INTO t VALUES (randomblob(?))"), sqlParams(qint64(bytes)));
    };
    insertBytes(100'000); // about 25 pages of 4 KB
    const int first = writer.uncheckpointedPages();
    EXPECT_GE(first, 25);
    SqliteConnection reader(path);
    reader.exec(QStringLiteral("BEGIN"));
    EXPECT_EQ(std::get<qint64>(reader.query(QStringLiteral("SELECT COUNT(*) FROM t"), {}).rows[0][0]), 1);
    insertBytes(200'000);
    const int both = writer.uncheckpointedPages();
    EXPECT_GE(both, first + 50);
    writer.checkpoint(); // the reader's snapshot ends after the first insert
    EXPECT_EQ(writer.uncheckpointedPages(), both - first);
    reader.exec(QStringLiteral("COMMIT"));
    writer.checkpoint();
    EXPECT_EQ(writer.uncheckpointedPages(), 0);

    insertBytes(SqliteConnection::autoCheckpointPages * 4096 + 100'000);
    EXPECT_EQ(writer.uncheckpointedPages(), 0) << "SQLite's own checkpoint at its mark";
    EXPECT_EQ(std::get<qint64>(reader.query(QStringLiteral("SELECT COUNT(*) FROM t"), {}).rows[0][0]), 3);
}

} // namespace
