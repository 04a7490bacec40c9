// Import of a synthetic word book through the DAOs against the same rows through raw prepared
// sqlite3 statements into a file made by the program (its settings and indexes; the raw writer keeps
// no search index, the DAOs do), and logged writes per second. Ratios come from the medians of every
// timed import. Run (Release): build-rel/bench/db/db_bench --benchmark_repetitions=5

#include "BlockOn.h"

#include "common/DateUtils.h"
#include "db/Daos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>

namespace {

constexpr int wordCount = 20000;

// The rows point at each other by id: a meaning carries its word's id, and a sentence carries the
// id of the meaning it illustrates.
struct Book {
    QList<Word> words;
    QList<MeaningItem> meanings;
    QList<Sentence> sentences;
};

// Built on the first call and kept for the life of the process, so both import benchmarks read the
// same rows and references into the lists stay valid while a coroutine is suspended.
const Book& book() {
    static const Book b = [] {
        Book out;
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
        // Ids derive from the index alone, so every build gives the same unique keys. For i = 7
        // the rows are word w7, meanings m7-0 and m7-1, and sentence s7, which belongs to m7-0.
        for (int i = 0; i < wordCount; ++i) {
            const QString id = QStringLiteral("w%1").arg(i);
            out.words.push_back(Word{id, "ˈæp.əl", "ˈæp.əl", std::nullopt, std::nullopt, i, "ˈæp.əl",
                                     "a fruit", QStringLiteral("word%1").arg(i), t, std::nullopt});
            for (int m = 0; m < 2; ++m) {
                const QString mid = QStringLiteral("m%1-%2").arg(i).arg(m);
                out.meanings.push_back(
                    MeaningItem{mid, id, QStringLiteral("d1"), "n.", "苹果；苹果树", m, t, std::nullopt});
                // Only the first meaning gets a sentence, which makes 1 + 2 + 1 = 4 rows per word;
                // rowsPerImport relies on that sum.
                if (m == 0)
                    out.sentences.push_back(Sentence{QStringLiteral("s%1").arg(i), "I ate an apple.",
                                                     "我吃了一个苹果。", QStringLiteral("digest%1").arg(i),
                                                     "normal", 3, 1, "author", mid, "苹果", t, std::nullopt});
            }
        }
        return out;
    }();
    return b;
}

// 20,000 words times 4 rows is 80,000. Change the factor together with the loops in book(), or
// every rows/s figure will be off.
constexpr int rowsPerImport = wordCount * 4;
// Seconds of each timed import, one entry per iteration. The lists grow across repetitions: 3
// iterations repeated 5 times leave 15 entries for the median in main.
std::vector<double> daoSeconds;
std::vector<double> rawSeconds;
// Overwritten by each run of BM_LoggedWrites, so main prints the last one; it stays 0 when that
// benchmark is filtered out.
double loggedWritesPerSecond = 0;

// Takes a copy, so sorting leaves the caller's list in run order. An even count gives the mean of
// the middle two: 4, 1, 3, 2 gives 2.5. An empty list gives 0, which main reads as "did not run".
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The pointer is taken by value so that the coroutine's frame keeps the database alive until the
// transaction has finished. The inner lambda captures nothing and reads the rows through book(),
// so it holds no reference that could dangle across a suspension.
QCoro::Task<> importThroughDaos(std::shared_ptr<MyDatabase> database) {
    co_await database->transaction([](Tx& tx) -> QCoro::Task<> {
        co_await tx.wordsDao().insertEntities(book().words);
        co_await tx.meaningItemsDao().insertEntities(book().meanings);
        co_await tx.sentencesDao().insertEntities(book().sentences);
    });
}

void BM_ImportThroughDaos(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto database = MyDatabase::create(dir.filePath(QStringLiteral("db.sqlite")));
        test::blockOn(database->count<Word>()); // the schema is created outside the measurement
        QElapsedTimer timer;
        state.ResumeTiming();
        // This timer, not the library's clock, feeds rows/s and the medians; it is read before the
        // database is closed and the directory removed.
        timer.start();
        test::blockOn(importThroughDaos(database));
        const double once = timer.nsecsElapsed() / 1e9;
        seconds += once;
        daoSeconds.push_back(once);
        state.PauseTiming();
        test::blockOn(database->close());
        state.ResumeTiming();
    }
    // Total rows over total seconds: 3 imports in 6 s would give 80,000 * 3 / 6 = 40,000 rows/s.
    state.counters["rows/s"] = rowsPerImport * static_cast<double>(state.iterations()) / seconds;
}

void bindText(sqlite3_stmt* s, int i, const QString& v) {
    // SQLite wants the length in bytes, not characters: "苹果" is 2 characters but 6 bytes. The
    // buffer dies when this function returns, hence SQLITE_TRANSIENT, which makes SQLite take its
    // own copy.
    const QByteArray b = v.toUtf8();
    sqlite3_bind_text(s, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}
// An absent value must be bound as NULL explicitly, because sqlite3_reset keeps the old bindings
// and the previous row's text would otherwise be written again.
void bindText(sqlite3_stmt* s, int i, const std::optional<QString>& v) {
    if (v)
        bindText(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}
void bindTime(sqlite3_stmt* s, int i, const std::optional<QDateTime>& v) {
    if (v)
        sqlite3_bind_int64(s, i, v->toSecsSinceEpoch());
    else
        sqlite3_bind_null(s, i);
}

void BM_ImportRawSqlite(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        // The program makes the file (tables, indexes, write-ahead log), the raw writer fills it.
        {
            auto database = MyDatabase::create(dir.filePath(QStringLiteral("raw.sqlite")));
            test::blockOn(database->count<Word>());
            test::blockOn(database->close());
        }
        sqlite3* h = nullptr;
        sqlite3_open(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &h);
        // The sync level belongs to a connection and is not stored in the file, unlike the
        // write-ahead log mode, so it has to be set again here.
        sqlite3_exec(h, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        QElapsedTimer timer;
        state.ResumeTiming();
        timer.start();
        // One transaction holds all three tables, as on the DAO side. Without it each step would
        // commit by itself, and the commits would dominate the time.
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* w = nullptr;
        // The values go in by position, so the bind numbers below must follow the table's column
        // order; a new or moved column needs a change here too.
        sqlite3_prepare_v2(h, "INSERT OR REPLACE INTO words VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &w, nullptr);
        for (const Word& x : book().words) {
            // A stepped statement must be reset before it can be bound again; on the first row
            // this does nothing.
            sqlite3_reset(w);
            bindText(w, 1, x.id);
            bindText(w, 2, x.americaPronounce);
            bindText(w, 3, x.britishPronounce);
            bindText(w, 4, x.groupInfo);
            bindText(w, 5, x.longDesc);
            sqlite3_bind_int64(w, 6, x.popularity);
            bindText(w, 7, x.pronounce);
            bindText(w, 8, x.shortDesc);
            bindText(w, 9, x.spell);
            sqlite3_bind_int64(w, 10, x.createTime.toSecsSinceEpoch());
            bindTime(w, 11, x.updateTime);
            sqlite3_step(w);
        }
        sqlite3_finalize(w);
        sqlite3_stmt* m = nullptr;
        sqlite3_prepare_v2(h, "INSERT OR REPLACE INTO meaning_items VALUES (?,?,?,?,?,?,?,?)", -1, &m,
                           nullptr);
        for (const MeaningItem& x : book().meanings) {
            sqlite3_reset(m);
            bindText(m, 1, x.id);
            bindText(m, 2, x.wordId);
            bindText(m, 3, x.dictId);
            bindText(m, 4, x.ciXing);
            bindText(m, 5, x.meaning);
            sqlite3_bind_int64(m, 6, x.popularity);
            sqlite3_bind_int64(m, 7, x.createTime.toSecsSinceEpoch());
            bindTime(m, 8, x.updateTime);
            sqlite3_step(m);
        }
        // Each statement is finalized once its table is done; sqlite3_close refuses to close a
        // connection that still has open statements.
        sqlite3_finalize(m);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "INSERT OR REPLACE INTO sentences VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", -1, &s,
                           nullptr);
        for (const Sentence& x : book().sentences) {
            sqlite3_reset(s);
            bindText(s, 1, x.id);
            bindText(s, 2, x.english);
            bindText(s, 3, x.chinese);
            bindText(s, 4, x.englishDigest);
            bindText(s, 5, x.theType);
            sqlite3_bind_int64(s, 6, x.handCount);
            sqlite3_bind_int64(s, 7, x.footCount);
            bindText(s, 8, x.authorId);
            bindText(s, 9, x.meaningItemId);
            bindText(s, 10, x.wordMeaning);
            sqlite3_bind_int64(s, 11, x.createTime.toSecsSinceEpoch());
            bindTime(s, 12, x.updateTime);
            sqlite3_step(s);
        }
        sqlite3_finalize(s);
        // The commit falls inside the timed span, since writing the transaction out is part of the
        // import's cost.
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        const double once = timer.nsecsElapsed() / 1e9;
        seconds += once;
        rawSeconds.push_back(once);
        state.PauseTiming();
        sqlite3_close(h);
        state.ResumeTiming();
    }
    state.counters["rows/s"] = rowsPerImport * static_cast<double>(state.iterations()) / seconds;
}

// Measures single writes one after another: each save is waited for before the next starts, all
// into one database that is made before the timer starts.
void BM_LoggedWrites(benchmark::State& state) {
    QTemporaryDir dir;
    auto database = MyDatabase::create(dir.filePath(QStringLiteral("db.sqlite")));
    test::blockOn(database->count<Word>());
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
    qint64 n = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        // The word ids cycle through w0 to w499, so write 500 uses w0 again and later writes meet
        // ids already saved.
        const LearningWord row{"u1",        QStringLiteral("w%1").arg(n++ % 500), 1, t, t, 0, 5, false, 0, t,
                               std::nullopt};
        test::blockOn(database->learningWordsDao().saveEntity(row, true));
    }
    loggedWritesPerSecond = static_cast<double>(n) / (timer.nsecsElapsed() / 1e9);
    state.counters["writes/s"] = loggedWritesPerSecond;
    test::blockOn(database->close());
}

} // namespace

// Each iteration builds a whole new file, so the count is fixed; this also keeps the library's
// trial runs out of the list of seconds.
BENCHMARK(BM_ImportThroughDaos)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportRawSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
// With no fixed count, the library may call the function several times with growing counts until
// the run is long enough; the last call's figure stands.
BENCHMARK(BM_LoggedWrites)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds the rows now, so that the first import to run does not pay for them.
    book();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double dao = median(daoSeconds);
    const double raw = median(rawSeconds);
    // Both medians are needed, since a filter may leave one side out. The ratio compares speeds,
    // so the times are swapped: raw 0.4 s against DAO 0.5 s prints 0.80.
    if (dao > 0 && raw > 0)
        std::printf("import of %d words, 2 meanings and 1 sentence each (medians of %zu and %zu): DAO %.0f "
                    "rows/s, raw %.0f rows/s, DAO/raw = %.2f (target >= 0.5)\n",
                    wordCount, daoSeconds.size(), rawSeconds.size(), rowsPerImport / dao, rowsPerImport / raw,
                    raw / dao);
    if (loggedWritesPerSecond > 0)
        std::printf("logged writes (learning word + change-log entry): %.0f per second\n",
                    loggedWritesPerSecond);
    return 0;
}
