/*
 * Checks how the database orders and groups writes. A transaction body is a coroutine that holds
 * the gate even while suspended, so statements issued outside it queue until it ends. A body that
 * throws loses everything it wrote, and a batch behaves the same way without an explicit
 * transaction. Tasks start running when they are created; run() waits for their end and passes on
 * their result or exception.
 */
#include "DbFixture.h"

#include "db/SqliteConnection.h"

#include <QCoroTimer>
#include <QTimer>

using dbtest::DbTest;

namespace {
// Suspends only the calling coroutine: the event loop keeps turning, so other database work gets
// its chance to run. The timer lives in the coroutine's frame and so lasts until the wait is over.
QCoro::Task<> sleepMs(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// The user is always u1 and only the dictionary id varies, so different ids give separate rows of
// one user.
LearningDict book(const QString& dictId) {
    return LearningDict{
        "u1",        dictId, false, false, std::nullopt, std::nullopt, DbTest::at("2024-01-01T00:00:00"),
        std::nullopt};
}
} // namespace

TEST_F(DbTest, AnOutsideWriteWaitsForATransactionWhoseBodyIsSuspended) {
    QStringList order;
    bool bodyWaiting = false;
    auto transaction = db().transaction([&](Tx& tx) -> QCoro::Task<> {
        co_await tx.learningDictsDao().saveEntity(book("inside-1"), false);
        order << "inside-1";
        bodyWaiting = true;
        co_await sleepMs(100); // stands for a network exchange inside the transaction
        order << "inside-2";
        co_await tx.learningDictsDao().saveEntity(book("inside-2"), false);
    });
    // The outside write may be issued only once the body is asleep inside its transaction;
    // earlier, the test would not show who waits for whom.
    ASSERT_TRUE(test::waitUntil([&] { return bodyWaiting; }));

    // The list is passed as a parameter because parameters are copied into the coroutine's frame.
    // A capture would live in the temporary lambda, which is gone before the coroutine resumes.
    auto outside = [](QStringList* out) -> QCoro::Task<> {
        co_await db().learningDictsDao().saveEntity(book("outside"), false);
        *out << "outside";
    }(&order);
    // 30 ms is well short of the body's 100 ms sleep, so the write has time to run if nothing
    // holds it back.
    test::pump(30);
    EXPECT_EQ(order, (QStringList{"inside-1"})); // the outside write has not run while the body sleeps
    EXPECT_TRUE(db().gate().isLocked());

    run(std::move(transaction));
    run(std::move(outside));
    EXPECT_EQ(order, (QStringList{"inside-1", "inside-2", "outside"}));
    EXPECT_EQ(run(db().learningDictsDao().getLearningDictsOfUser("u1")).size(), 3);
}

TEST_F(DbTest, AFailingBodyRollsBackEverythingItWroteAndRethrows) {
    auto failing = db().transaction([](Tx& tx) -> QCoro::Task<int> {
        co_await tx.learningDictsDao().saveEntity(book("d1"), true);
        co_await tx.transaction([](Tx& inner) -> QCoro::Task<> { // a nested transaction joins the outer one
            co_await inner.learningDictsDao().saveEntity(book("d2"), true);
        });
        // The nested transaction has already finished here, but d2 must vanish with d1, since only
        // the outer one commits.
        throw AppError(QStringLiteral("网络失败"));
        co_return 1;
    });
    try {
        run(std::move(failing));
        FAIL() << "expected the body's failure";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "网络失败");
    }
    EXPECT_TRUE(run(db().learningDictsDao().getLearningDictsOfUser("u1")).isEmpty());
    EXPECT_TRUE(entries("u1").isEmpty());
    // A gate left locked by the failure would make the next transaction wait forever.
    EXPECT_FALSE(db().gate().isLocked());

    const int value = run(db().transaction([](Tx& tx) -> QCoro::Task<int> {
        co_await tx.learningDictsDao().saveEntity(book("d3"), true);
        co_return 42;
    }));
    EXPECT_EQ(value, 42);
    // The single entry belongs to d3; those of d1 and d2 were rolled back with their rows.
    EXPECT_EQ(entries("u1").size(), 1);
}

TEST_F(DbTest, StatementsOutsideTransactionsRunInTheOrderIssued) {
    QStringList order;
    // Keeps the gate closed for 20 ms so that all five writes pile up behind it and their order of
    // release can be seen.
    auto hold = db().transaction([&](Tx&) -> QCoro::Task<> { co_await sleepMs(20); });
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 5; ++i) {
        writes.push_back([](QStringList* out, int n) -> QCoro::Task<> {
            co_await db().learningDictsDao().saveEntity(book(QString::number(n)), false);
            *out << QString::number(n);
        }(&order, i));
    }
    run(std::move(hold));
    for (auto& w : writes)
        run(std::move(w));
    EXPECT_EQ(order, (QStringList{"0", "1", "2", "3", "4"}));
}

TEST_F(DbTest, ABatchOutsideATransactionIsAllOrNothing) {
    Synonym good{"m1", "w1", "big", at("2024-01-01T00:00:00"), std::nullopt};
    Synonym bad = good;
    bad.wordId = "w2";
    bad.createTime = QDateTime(); // NULL in a NOT NULL column
    EXPECT_THROW(run(db().synonymsDao().insertEntities({good, bad})), SqliteError);
    EXPECT_EQ(run(db().count<Synonym>()), 0);
    EXPECT_FALSE(logged("同义词插入完成"));

    // Differs from the first synonym only in its spelling, which is not part of the key, so it
    // replaces that row. The logged total of 2 counts the items passed in, not the one row left.
    Synonym later = good;
    later.spell = "large";
    run(db().synonymsDao().insertEntities({good, later}));
    const QList<Synonym> stored = run(db().select<Synonym>());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].spell, "large");
    EXPECT_TRUE(logged("✅ 同义词插入完成, 总数: 2"));
    // An empty list must be accepted without an error.
    run(db().synonymsDao().insertEntities({}));
}

TEST_F(DbTest, PagesShareOneStatementAndTheStatementCacheStaysBounded) {
    for (int i = 0; i < 5; ++i)
        run(db().learningDictsDao().saveEntity(book(QStringLiteral("d%1").arg(i)), false));
    // Asks the connection itself for the number of prepared statements it currently keeps.
    const auto cached = [&] {
        int n = 0;
        run(db().run([&](SqliteConnection& c) { n = c.cachedStatementCount(); }));
        return n;
    };
    const auto page = [&](qint64 limit, qint64 offset) {
        QStringList ids;
        for (const LearningDict& d :
             run(db().select<LearningDict>({}, {}, QStringLiteral("\"dict_id\" ASC"), limit, offset)))
            ids << d.dictId;
        return ids;
    };

    // Of d0 to d4, skipping one and taking two gives d1 and d2; the next page asks for ten but
    // ends with the data.
    EXPECT_EQ(page(2, 1), (QStringList{"d1", "d2"}));
    const int afterFirstPage = cached();
    EXPECT_EQ(page(10, 3), (QStringList{"d3", "d4"}));
    for (int limit = 1; limit <= 30; ++limit)
        EXPECT_EQ(page(limit, 0).size(), std::min(limit, 5));
    EXPECT_EQ(cached(), afterFirstPage); // the limits and offsets are bound, so no new statement

    // Statements whose text varies (lists of ids of any length) never grow the cache past its bound,
    // and a statement dropped from it is prepared again when needed.
    for (int i = 0; i < 3 * SqliteConnection::statementCacheCapacity; ++i) {
        // The number is part of the text, so each round is a new statement: for i = 4, "SELECT 4 +
        // ?" with 1 bound gives 5.
        const SqlResult r =
            run(db().customSelect(QStringLiteral("SELECT %1 + ?").arg(i), sqlParams(qint64(1))));
        EXPECT_EQ(r.rows.value(0).value(0), SqlValue(qint64(i + 1)));
    }
    EXPECT_EQ(cached(), SqliteConnection::statementCacheCapacity);
    EXPECT_EQ(page(2, 3), (QStringList{"d3", "d4"}));
}
