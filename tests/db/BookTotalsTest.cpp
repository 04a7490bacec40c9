// The books' totals the file keeps beside "dict_words": after every kind of write they equal a plain
// count of each book's entries.
#include "DbFixture.h"

#include <QMap>

using namespace dbtest;

namespace {

class BookTotalsTest : public DbTest {
protected:
    // Book -> entries, as a plain count gives them and as the file keeps them (books at 0 left out).
    QMap<QString, qint64> counted() {
        return totalsOf(
            QStringLiteral("SELECT \"dict_id\", COUNT(*) FROM \"dict_words\" GROUP BY \"dict_id\""));
    }
    QMap<QString, qint64> kept() {
        return totalsOf(QStringLiteral("SELECT \"dict_id\", \"total\" FROM \"dict_word_totals\" WHERE "
                                       "\"total\" <> 0"));
    }
    QMap<QString, qint64> totalsOf(const QString& sql) {
        QMap<QString, qint64> out;
        const SqlResult r = run(db().customSelect(sql));
        for (const QList<SqlValue>& row : r.rows)
            out.insert(std::get<QString>(row[0]), std::get<qint64>(row[1]));
        return out;
    }
    static QList<DictWord> entries(const QString& book, int from, int to) {
        QList<DictWord> out;
        for (int i = from; i < to; ++i)
            out << entry(book, QStringLiteral("w%1").arg(i), i);
        return out;
    }
};

TEST_F(BookTotalsTest, EveryKindOfWriteKeepsEachBooksTotalEqualToItsEntries) {
    run(db().usersDao().saveUser(makeUser("u1"), true));
    run(db().dictsDao().createEntity(makeDict("raw", "u1", "生词本")));
    run(db().dictsDao().createEntity(makeDict("a", "u1", "a.dict")));
    run(db().dictsDao().createEntity(makeDict("b", "u1", "b.dict")));
    struct Write {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Write> writes{
        {"an import batch into an empty table", [&] { run(db().insertAll(entries("a", 0, 300))); }},
        {"a batch into two books",
         [&] {
             QList<DictWord> rows = entries("b", 0, 40);
             rows << entries("a", 300, 310);
             run(db().insertAll(rows));
         }},
        {"a batch replacing entries it already holds, and new ones",
         [&] { run(db().insertAll(entries("a", 290, 320))); }},
        {"a batch that fails half-way",
         [&] {
             QList<DictWord> rows = entries("b", 40, 60);
             rows << entry("b", QStringLiteral("w0"), 1); // already there: a plain insert fails
             EXPECT_ANY_THROW(run(db().insertAll(rows, InsertMode::Insert)));
         }},
        {"a batch failing inside a transaction that goes on",
         [&] {
             run(db().transaction([](Tx& tx) -> QCoro::Task<> {
                 QList<DictWord> rows = entries("b", 60, 80);
                 rows << entry("b", QStringLiteral("w0"), 1);
                 bool failed = false;
                 try {
                     co_await tx.insertAll(std::move(rows), InsertMode::Insert);
                 } catch (...) {
                     failed = true;
                 }
                 EXPECT_TRUE(failed);
             }));
         }},
        {"one entry after a failed batch",
         [&] { run(db().insert(entry("b", QStringLiteral("w-one"), 99))); }},
        {"an entry replaced in place",
         [&] { run(db().insert(entry("a", QStringLiteral("w5"), 5), InsertMode::InsertOrReplace)); }},
        {"an entry ignored",
         [&] { run(db().insert(entry("a", QStringLiteral("w6"), 6), InsertMode::InsertOrIgnore)); }},
        {"an upsert of a held entry and of a new one",
         [&] {
             run(db().upsert(entry("a", QStringLiteral("w7"), 70)));
             run(db().upsert(entry("b", QStringLiteral("w-up"), 71)));
         }},
        {"words added to and removed from the raw-word book",
         [&] {
             for (int i = 0; i < 5; ++i)
                 run(db().dictWordsDao().insertEntity(entry("raw", QStringLiteral("r%1").arg(i), 0), true));
             run(db().dictWordsDao().deleteEntity(entry("raw", QStringLiteral("r2"), 0), true));
         }},
        {"entries renumbered",
         [&] {
             run(db().customStatement(
                 QStringLiteral("UPDATE dict_words SET seq = seq + 1 WHERE dict_id = 'a'")));
         }},
        {"entries moved to another book",
         [&] {
             run(db().customStatement(
                 QStringLiteral("UPDATE dict_words SET dict_id = 'c' WHERE dict_id = 'a' AND seq < 11")));
         }},
        {"an entry deleted",
         [&] { run(db().deleteWhere<DictWord>(QStringLiteral("dict_id = 'a' AND word_id = 'w200'"))); }},
        {"writes taken back",
         [&] {
             EXPECT_THROW(run(db().transaction([](Tx& tx) -> QCoro::Task<> {
                              QList<DictWord> rows = entries("b", 500, 600);
                              co_await tx.insertAll(std::move(rows));
                              co_await tx.deleteWhere<DictWord>(QStringLiteral("dict_id = 'a'"));
                              co_await tx.insert(entry("c", QStringLiteral("w1"), 1));
                              throw std::runtime_error("taken back");
                          })),
                          std::runtime_error);
         }},
        {"a book emptied by the back end's batch deletion",
         [&] {
             BatchFilters filters = QVariantMap{{QStringLiteral("dictId"), QStringLiteral("b")}};
             run(db().dictWordsDao().batchDeleteUserRecords(QStringLiteral("u1"), filters));
         }},
        {"the database opened anew, then a write",
         [&] {
             MyDatabase::closeDatabase();
             test::pump(5);
             run(db().insert(entry("b", QStringLiteral("w-again"), 1)));
         }},
        {"the raw-word book cleared", [&] { run(db().dictWordsDao().clearDictWord(QStringLiteral("raw"))); }},
        {"every table wiped", [&] { run(db().wipeAllTables()); }},
        {"a batch after the wipe", [&] { run(db().insertAll(entries("a", 0, 50))); }},
    };
    for (const Write& write : writes) {
        write.apply();
        EXPECT_EQ(kept(), counted()) << write.name;
        EXPECT_TRUE(
            totalsOf(QStringLiteral("SELECT dict_id, total FROM dict_word_totals WHERE total < 0")).isEmpty())
            << write.name;
    }
    EXPECT_EQ(counted().value(QStringLiteral("a")), 50);
}

} // namespace
