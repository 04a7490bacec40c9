// Writes a database file as a program whose search index was of schema version 3 left it: N words of
// realistic spellings with their meanings, the full-text indexes in their first shape (single
// characters, column sizes kept), user version 3. The next start of the program upgrades it; a
// person watches that start with this file in the documents folder of a private home. Run (Release):
//   build-bench/bench/search/old_index_file PATH [WORDS=100000]
// With --open, opens such a file as the program does (its first statement upgrades it) and prints how
// long the first statement held the event loop before its first turn, the longest time between two
// turns during the upgrade (what the window waits to repaint or answer), and the whole upgrade's time:
//   build-bench/bench/search/old_index_file --open PATH

#include "BlockOn.h"
#include "RealisticWords.h"

#include "db/Daos.h"
#include "db/SearchIndex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <sqlite3.h>

namespace {

int openAndMeasure(const QString& path) {
    setDb(MyDatabase::create(path));
    // A timer of 1 ms that notes every turn of the event loop it gets.
    QElapsedTimer clock;
    double lastTurn = -1;
    double firstTurn = -1;
    double longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double at = double(clock.nsecsElapsed()) / 1e6;
        if (firstTurn < 0)
            firstTurn = at;
        else
            longest = std::max(longest, at - lastTurn);
        lastTurn = at;
    });
    ticker.start(1);
    clock.start();
    const SqlResult counted =
        test::blockOn(db().customSelect(QStringLiteral("SELECT COUNT(*) FROM words")), 600000);
    const double whole = double(clock.nsecsElapsed()) / 1e6;
    const SqlResult version = test::blockOn(db().customSelect(QStringLiteral("PRAGMA user_version")));
    std::printf("%lld words; user version now %lld; first statement %.0f ms; first turn of the event loop "
                "after %.1f ms; longest time between two turns %.1f ms\n",
                std::get<qint64>(counted.rows[0][0]), std::get<qint64>(version.rows[0][0]), whole, firstTurn,
                longest);
    MyDatabase::closeDatabase();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--open")
        return openAndMeasure(QString::fromLocal8Bit(argv[2]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [WORDS]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
    QFile::remove(path);
    QElapsedTimer timer;
    timer.start();
    {
        const QStringList spells = benchwords::spellings(count);
        benchwords::Draw draw(7);
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
        QList<Word> words;
        QList<MeaningItem> meanings;
        for (int i = 0; i < spells.size(); ++i) {
            const QString id = QStringLiteral("w%1").arg(i);
            words.push_back(Word{id, "ˈæp.əl", "ˈæp.əl", std::nullopt, std::nullopt, i, "ˈæp.əl", "a word",
                                 spells[i], t, std::nullopt});
            const int n = benchwords::meaningCount(draw);
            for (int m = 0; m < n; ++m)
                meanings.push_back(MeaningItem{QStringLiteral("m%1-%2").arg(i).arg(m), id,
                                               QStringLiteral("0"), "n.", benchwords::meaning(draw), i % 999,
                                               t, std::nullopt});
        }
        setDb(MyDatabase::create(path));
        test::blockOn(db().transaction([&words, &meanings](Tx& tx) -> QCoro::Task<> {
            co_await tx.wordsDao().insertEntities(words);
            co_await tx.meaningItemsDao().insertEntities(meanings);
        }),
                      600000);
        MyDatabase::closeDatabase();
        std::printf("%lld words, %lld meanings written in %.1f s\n", qint64(words.size()),
                    qint64(meanings.size()), double(timer.elapsed()) / 1000);
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &raw) != SQLITE_OK)
        return 1;
    SearchIndex::registerTokenizer(raw);
    for (const char* sql :
         {"DROP TABLE meaning_items_fts", "DROP TABLE words_fts",
          "CREATE VIRTUAL TABLE words_fts USING fts5(spell, content='words', tokenize='welko_chars')",
          "CREATE VIRTUAL TABLE meaning_items_fts USING fts5(meaning, content='meaning_items', "
          "tokenize='welko_chars')",
          "INSERT INTO words_fts (words_fts) VALUES ('rebuild')",
          "INSERT INTO meaning_items_fts (meaning_items_fts) VALUES ('rebuild')", "PRAGMA user_version = 3",
          "PRAGMA wal_checkpoint(TRUNCATE)"}) {
        char* error = nullptr;
        if (sqlite3_exec(raw, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
            sqlite3_close(raw);
            return 1;
        }
    }
    sqlite3_close(raw);
    std::printf("version 3 file at %s after %.1f s\n", argv[1], double(timer.elapsed()) / 1000);
    return 0;
}
