// Import of a 5,000-, a 20,000- and a 100,000-word book reply (the import's eight steps in one
// transaction, from the decoded reply) against raw prepared sqlite3 inserts of the same rows into a
// file made by the program and opened the way the program opens it (the same open flags and every
// setting the program gives its connection: write-ahead log, sync level, page cache, recursive
// triggers). The import leaves the book's full-text index entries to the filler, which takes them
// in afterwards between turns of the event loop: that is timed on its own, and the import with it
// against raw inserts of the rows and of their index entries (one statement per index). The words are a real
// book's in shape (bench/support/RealisticWords.h): English spellings of real lengths in mixed case, one to
// four meanings of common Chinese words each. Decoding the reply's JSON is measured on its own.
//
// Both sides are timed in this thread's CPU time (a loaded machine's waits left out) and in wall
// time. This machine's speed drifts by half for tens of seconds at a time, equally for both sides,
// so each run writes the book all three ways back to back, in a random order, and the ratio
// raw/import (raw: the rows alone) is the median of the runs' own ratios; the goal is 0.9 in CPU
// time. The spread is the lowest and the highest of those ratios.
// Each size is imported into an empty file and into a file with a learner's history (historyFile).
// Run (Release): build-bench/bench/account/book_import_bench --benchmark_repetitions=5
#include "BlockOn.h"
#include "BookReply.h"
#include "RealWords.h"
#include "RealisticWords.h"

#include "account/BookResources.h"
#include "api/Result.h"
#include "common/DateUtils.h"
#include "db/Daos.h"
#include "db/SearchIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double goal = 0.9;
constexpr int bookSizes[] = {5000, 20000, 100000};

// The book as the back end sends it, decoded once per size (bench/support/BookReply.h).
using benchbook::decode;
using benchbook::reply;
using benchbook::replyText;

qint64 recordCount(int wordCount) {
    const DictRes& r = reply(wordCount);
    return 1 + static_cast<qint64>(r.words->size() + r.dictWords->size() + r.meaningItems->size() +
                                   r.images->size() + r.similarWords->size() + r.synonyms->size() +
                                   r.sentences->size());
}

// This thread's CPU time in seconds: SQLite runs in this thread, and the time other processes of a
// loaded machine take is left out.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One write of a book: this thread's CPU seconds and the wall seconds.
struct Sample {
    double cpu = 0;
    double wall = 0;
};

// Every run of one book size into one kind of file. Entry k of each list was taken in run k, within
// seconds of the others.
struct Runs {
    std::vector<Sample> import, rawRows, rawWithIndex;
    std::vector<double> fill, fillTurns;        // the filler's CPU seconds and turns after each import
    std::vector<double> fillTurnMax;            // the filler's longest turn after each import (CPU seconds)
    std::vector<double> fillTurnsOver;          // its turns over a frame (16 ms of CPU) after each import
    std::vector<double> fillTurnsOverPreempted; // of them, those in which the thread was preempted
};
std::map<std::pair<int, bool>, Runs> runs; // by book size and history
double decodeMs = 0;

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A file with a learner's history: another book of 20,000 words (one to four meanings each) already
// imported and indexed, 5,000 of its words being learned and 2,000 wrong words. Made once; each import
// into it starts from a copy.
const QTemporaryDir& historyFile() {
    static QTemporaryDir dir;
    static bool made = false;
    if (made)
        return dir;
    made = true;
    auto database = MyDatabase::create(dir.filePath(QStringLiteral("db.sqlite")));
    const QString user = QStringLiteral("learner");
    const QString book = QStringLiteral("h1");
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    User u;
    u.id = user;
    u.userName = QStringLiteral("learner@example.com");
    u.levelId = QStringLiteral("L1");
    test::blockOn(database->insert(u));
    Dict d;
    d.id = book;
    d.name = QStringLiteral("history.dict");
    d.wordCount = 20000;
    d.ownerId = QStringLiteral("15118");
    d.createTime = now;
    test::blockOn(database->insert(d));
    // The learner's other book: real words too when the corpus is named (then many of its spellings
    // are also the imported book's, under ids of their own).
    const std::vector<benchwords::RealWord> real =
        benchwords::usingRealWords() ? benchwords::realWords(20000) : std::vector<benchwords::RealWord>();
    QStringList spells;
    for (const benchwords::RealWord& w : real)
        spells << w.spell;
    if (real.empty())
        spells = benchwords::spellings(20000, 99);
    benchwords::Draw draw(99);
    QList<Word> words;
    QList<MeaningItem> meanings;
    QList<DictWord> entries;
    QList<LearningWord> learning;
    QList<UserWrongWord> wrong;
    for (int i = 0; i < 20000; ++i) {
        const QString id = QStringLiteral("h%1").arg(i);
        words << Word{id,       "ˈæp.əl", "ˈæp.əl",  std::nullopt, std::nullopt, i,
                      "ˈæp.əl", "a word", spells[i], now,          std::nullopt};
        const int count = real.empty() ? benchwords::meaningCount(draw) : 2;
        for (int m = 0; m < count; ++m)
            meanings << MeaningItem{QStringLiteral("h%1-m%2").arg(i).arg(m),
                                    id,
                                    m == 0 ? QStringLiteral("0") : book,
                                    benchwords::partOfSpeech(draw),
                                    real.empty() ? benchwords::meaning(draw)
                                                 : real[std::size_t(i)].meanings.value(m),
                                    m,
                                    now,
                                    std::nullopt};
        entries << DictWord{book, id, i + 1, now, std::nullopt};
        if (i < 5000) {
            const QDateTime added = now.addDays(-60 + i % 30);
            const QDateTime last = now.addDays(-30 + i % 30);
            learning << LearningWord{user,      id,    1 + i % 30, added, last, i,
                                     1 + i % 5, false, 1 + i % 7,  added, last};
        }
        if (i < 2000)
            wrong << UserWrongWord{user, id, now, std::nullopt};
    }
    test::blockOn(database->insertAll(words));
    test::blockOn(database->insertAll(meanings));
    test::blockOn(database->insertAll(entries));
    test::blockOn(database->insert(
        LearningDict{user, book, false, false, std::nullopt, std::nullopt, now, std::nullopt}));
    test::blockOn(database->insertAll(learning));
    test::blockOn(database->insertAll(wrong));
    test::waitUntil([&] { return !database->searchIndexFilling(); }, 600000);
    test::blockOn(database->close());
    return dir;
}

// A file made by the program, empty or (history) a copy of the learner's file above; the schema is
// made outside the measurement.
std::shared_ptr<MyDatabase> freshDatabase(const QTemporaryDir& dir, bool history = false) {
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    if (history) {
        const QDir from(historyFile().path());
        for (const QString& name : from.entryList(QDir::Files))
            QFile::copy(from.filePath(name), dir.filePath(name));
    }
    auto database = MyDatabase::create(path);
    test::blockOn(database->count<Word>());
    return database;
}

void BM_DecodeReply(benchmark::State& state) {
    replyText(5000); // made outside the measurement
    QElapsedTimer timer;
    double seconds = 0;
    for (auto _ : state) {
        timer.start();
        DictRes r = decode(replyText(5000));
        benchmark::DoNotOptimize(r);
        seconds += timer.nsecsElapsed() / 1e9;
    }
    decodeMs = seconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["MB"] = replyText(5000).size() / 1e6;
}

// The program's import of the book into a fresh file, then (untimed) the filler's work after it.
Sample importOnce(int wordCount, bool history, Runs& into) {
    QTemporaryDir dir;
    auto database = freshDatabase(dir, history);
    DictRes copy = reply(wordCount);
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = threadCpuSeconds();
    test::blockOn(BookResources::importDictRes(std::move(copy), {}, database.get()));
    const Sample sample{threadCpuSeconds() - cpu0, timer.nsecsElapsed() / 1e9};
    // The full-text indexes take the book in afterwards, a slice per turn of the event loop.
    const double fill0 = threadCpuSeconds();
    const std::vector<benchbook::FillerTurn> turns = benchbook::runTheFiller(*database);
    double longest = 0;
    int over = 0;
    int overPreempted = 0;
    for (const benchbook::FillerTurn& turn : turns) {
        longest = std::max(longest, turn.cpuMs / 1000);
        over += turn.cpuMs > 16 ? 1 : 0;
        overPreempted += turn.cpuMs > 16 && turn.preempted > 0 ? 1 : 0;
    }
    into.fill.push_back(threadCpuSeconds() - fill0);
    into.fillTurns.push_back(double(turns.size()));
    into.fillTurnMax.push_back(longest);
    into.fillTurnsOver.push_back(over);
    into.fillTurnsOverPreempted.push_back(overPreempted);
    test::blockOn(database->close());
    return sample;
}

void bindText(sqlite3_stmt* s, int i, const QString& v) {
    const QByteArray b = v.toUtf8();
    sqlite3_bind_text(s, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}
void bindText(sqlite3_stmt* s, int i, const std::optional<QString>& v) {
    if (v)
        bindText(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}
void bindTime(sqlite3_stmt* s, int i, const QDateTime& v) {
    sqlite3_bind_int64(s, i, v.toSecsSinceEpoch());
}
void bindTime(sqlite3_stmt* s, int i, const std::optional<QDateTime>& v) {
    if (v)
        bindTime(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}

// One prepared statement per table, every row of the list bound and stepped.
template <typename T, typename Bind>
void insertAll(sqlite3* h, const char* sql, const std::vector<T>& rows, Bind bind) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    for (const T& x : rows) {
        sqlite3_reset(st);
        bind(st, x);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
}

sqlite3_int64 largestRowid(sqlite3* h, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
    sqlite3_int64 out = 0;
    if (sqlite3_step(st) == SQLITE_ROW)
        out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
}

void rawImport(sqlite3* h, const DictRes& r, bool fullText) {
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    // The rows already in the file (a learner's) have their index entries.
    const sqlite3_int64 wordsBefore =
        fullText ? largestRowid(h, "SELECT coalesce(max(rowid), 0) FROM words") : 0;
    const sqlite3_int64 meaningsBefore =
        fullText ? largestRowid(h, "SELECT coalesce(max(rowid), 0) FROM meaning_items") : 0;
    insertAll(h, "INSERT OR IGNORE INTO dicts VALUES (?,?,?,?,?,?,?,?,?)", std::vector<DictDto>{*r.dict},
              [](sqlite3_stmt* s, const DictDto& x) {
                  bindText(s, 1, x.id);
                  sqlite3_bind_int(s, 2, x.isReady);
                  sqlite3_bind_int(s, 3, x.isShared);
                  bindText(s, 4, x.name);
                  sqlite3_bind_int64(s, 5, x.wordCount);
                  bindText(s, 6, x.ownerId);
                  sqlite3_bind_int(s, 7, x.visible);
                  bindTime(s, 8, x.createTime);
                  bindTime(s, 9, x.updateTime);
              });
    insertAll(h, "INSERT OR REPLACE INTO words VALUES (?,?,?,?,?,?,?,?,?,?,?)", *r.words,
              [](sqlite3_stmt* s, const WordDto& x) {
                  bindText(s, 1, x.id);
                  bindText(s, 2, x.americaPronounce);
                  bindText(s, 3, x.britishPronounce);
                  bindText(s, 4, x.groupInfo);
                  bindText(s, 5, x.longDesc);
                  sqlite3_bind_int64(s, 6, x.popularity);
                  bindText(s, 7, x.pronounce);
                  bindText(s, 8, x.shortDesc);
                  bindText(s, 9, x.spell);
                  bindTime(s, 10, x.createTime);
                  bindTime(s, 11, x.updateTime);
              });
    insertAll(h, "INSERT OR REPLACE INTO dict_words VALUES (?,?,?,?,?)", *r.dictWords,
              [](sqlite3_stmt* s, const DictWordDto& x) {
                  bindText(s, 1, x.dictId);
                  bindText(s, 2, x.wordId);
                  sqlite3_bind_int64(s, 3, x.seq);
                  bindTime(s, 4, x.createTime);
                  bindTime(s, 5, x.updateTime);
              });
    insertAll(h, "INSERT OR REPLACE INTO meaning_items VALUES (?,?,?,?,?,?,?,?)", *r.meaningItems,
              [](sqlite3_stmt* s, const MeaningItemDto& x) {
                  bindText(s, 1, x.id);
                  bindText(s, 2, x.wordId);
                  bindText(s, 3, x.dictId);
                  bindText(s, 4, x.ciXing);
                  bindText(s, 5, x.meaning);
                  sqlite3_bind_int64(s, 6, x.popularity);
                  bindTime(s, 7, x.createTime);
                  bindTime(s, 8, x.updateTime);
              });
    insertAll(h, "INSERT OR REPLACE INTO word_images VALUES (?,?,?,?,?,?,?,?)", *r.images,
              [](sqlite3_stmt* s, const WordImageDto& x) {
                  bindText(s, 1, x.id);
                  bindText(s, 2, x.imageFile);
                  sqlite3_bind_int64(s, 3, x.foot);
                  sqlite3_bind_int64(s, 4, x.hand);
                  bindText(s, 5, x.authorId);
                  bindText(s, 6, x.wordId);
                  bindTime(s, 7, x.createTime);
                  bindTime(s, 8, x.updateTime);
              });
    insertAll(h, "INSERT OR REPLACE INTO similar_words VALUES (?,?,?,?)", *r.similarWords,
              [](sqlite3_stmt* s, const SimilarWordDto& x) {
                  bindText(s, 1, x.wordId);
                  bindText(s, 2, x.similarWordId);
                  bindText(s, 3, x.similarWordSpell);
                  sqlite3_bind_int64(s, 4, x.distance);
              });
    insertAll(h, "INSERT OR REPLACE INTO synonyms VALUES (?,?,?,?,?)", *r.synonyms,
              [](sqlite3_stmt* s, const SynonymDto& x) {
                  bindText(s, 1, x.meaningItemId);
                  bindText(s, 2, x.wordId);
                  bindText(s, 3, x.spell);
                  bindTime(s, 4, x.createTime);
                  bindTime(s, 5, x.updateTime);
              });
    insertAll(h, "INSERT OR REPLACE INTO sentences VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", *r.sentences,
              [](sqlite3_stmt* s, const SentenceDto& x) {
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
                  bindTime(s, 11, x.createTime);
                  bindTime(s, 12, x.updateTime);
              });
    // The file's full-text indexes over the spellings and the meanings are part of the same content:
    // a file with the rows and without their index entries is one whose search misses the book. The
    // raw way is one statement per index over the rows just written.
    if (fullText) {
        const std::string words = "INSERT INTO words_fts (rowid, spell) SELECT rowid, spell FROM words WHERE "
                                  "rowid > " +
                                  std::to_string(wordsBefore);
        const std::string meanings = "INSERT INTO meaning_items_fts (rowid, meaning) SELECT rowid, meaning "
                                     "FROM meaning_items WHERE rowid > " +
                                     std::to_string(meaningsBefore);
        sqlite3_exec(h, words.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(h, meanings.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
}

void exec(sqlite3* h, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        sqlite3_free(error);
        std::abort();
    }
}

// The file opened as the program opens it (db/SqliteConnection.cpp, MyDatabase::ensureOpen): the same
// flags, the tokenizers, and every setting the program gives its connection. The full-text triggers
// are the program's own work of an import, not part of the raw reference.
sqlite3* openAsTheProgramDoes(const QString& path) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &h,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_extended_result_codes(h, 1);
    SearchIndex::registerTokenizer(h);
    exec(h, "PRAGMA recursive_triggers = ON;");
    exec(h, "PRAGMA journal_mode = WAL;");
    exec(h, "PRAGMA synchronous = NORMAL;");
    exec(h, "PRAGMA cache_size = -16384;");
    return h;
}

// Raw inserts of the rows, with their full-text index entries or without, into a fresh file.
Sample rawOnce(int wordCount, bool history, bool fullText) {
    QTemporaryDir dir;
    // The same file settings as the program's database: made by it, then opened here.
    {
        auto database = freshDatabase(dir, history);
        test::blockOn(database->close());
    }
    sqlite3* h = openAsTheProgramDoes(dir.filePath(QStringLiteral("db.sqlite")));
    const DictRes& rows = reply(wordCount);
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = threadCpuSeconds();
    rawImport(h, rows, fullText);
    const Sample sample{threadCpuSeconds() - cpu0, timer.nsecsElapsed() / 1e9};
    sqlite3_close(h);
    return sample;
}

// One run: the book written the three ways back to back in a random order, so that a drift of the
// machine's speed falls on all three alike. The time Google Benchmark reports is the import's.
void BM_ImportAgainstRaw(benchmark::State& state) {
    const int wordCount = int(state.range(0));
    const bool history = state.range(1) != 0;
    BookResources::setStepPause(std::chrono::milliseconds(0));
    static std::mt19937 dice(20261215);
    Runs& into = runs[{wordCount, history}];
    double seconds = 0;
    for (auto _ : state) {
        std::array<int, 3> order{0, 1, 2};
        std::shuffle(order.begin(), order.end(), dice);
        for (const int way : order) {
            if (way == 0) {
                const Sample s = importOnce(wordCount, history, into);
                into.import.push_back(s);
                state.SetIterationTime(s.wall);
                seconds += s.wall;
            } else {
                (way == 1 ? into.rawRows : into.rawWithIndex)
                    .push_back(rawOnce(wordCount, history, way == 2));
            }
        }
    }
    state.counters["rows/s"] = recordCount(wordCount) * static_cast<double>(state.iterations()) / seconds;
}

} // namespace

BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMillisecond)->Iterations(5);
// range(1): into an empty file (0) or into the learner's file (1).
BENCHMARK(BM_ImportAgainstRaw)
    ->ArgsProduct({{5000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_ImportAgainstRaw)
    ->ArgsProduct({{100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

namespace {

std::vector<double> cpuOf(const std::vector<Sample>& samples) {
    std::vector<double> out;
    for (const Sample& s : samples)
        out.push_back(s.cpu);
    return out;
}

std::vector<double> wallOf(const std::vector<Sample>& samples) {
    std::vector<double> out;
    for (const Sample& s : samples)
        out.push_back(s.wall);
    return out;
}

// The runs' own ratios: a's time over b's, in CPU time (wall time with wall set).
std::vector<double> ratios(const std::vector<Sample>& a, const std::vector<Sample>& b, bool wall = false) {
    std::vector<double> out;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        out.push_back(wall ? a[k].wall / b[k].wall : a[k].cpu / b[k].cpu);
    return out;
}

double lowest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double highest(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

void report(int words, const Runs& r) {
    if (r.import.empty() || r.rawRows.empty())
        return;
    const std::vector<double> byRun = ratios(r.rawRows, r.import);
    const std::vector<double> imports = cpuOf(r.import);
    const std::vector<double> raws = cpuOf(r.rawRows);
    const double ratio = median(byRun);
    const double importWall = median(wallOf(r.import));
    std::printf("%d words, %lld records, %zu runs: raw/import = %.2f (goal >= %.1f: %s; runs %.2f-%.2f; "
                "wall %.2f); CPU import %.0f ms (%.0f-%.0f), raw %.0f ms (%.0f-%.0f); wall import %.0f ms "
                "(%.0f rows/s)\n",
                words, static_cast<long long>(recordCount(words)), byRun.size(), ratio, goal,
                ratio >= goal ? "met" : "MISSED", lowest(byRun), highest(byRun),
                median(ratios(r.rawRows, r.import, true)), median(imports) * 1000, lowest(imports) * 1000,
                highest(imports) * 1000, median(raws) * 1000, lowest(raws) * 1000, highest(raws) * 1000,
                importWall * 1000, double(recordCount(words)) / importWall);
    // The import with the filler's work after it, against raw rows and index entries.
    std::vector<Sample> whole = r.import;
    for (std::size_t k = 0; k < whole.size() && k < r.fill.size(); ++k)
        whole[k].cpu += r.fill[k];
    const std::vector<double> withIndex = ratios(r.rawWithIndex, whole);
    std::printf(
        "    with its index work: raw rows and index entries / (import + the filler's turns after it) = "
        "%.2f (runs %.2f-%.2f); CPU %.0f ms against %.0f ms, the filler %.0f ms over %.0f turns of the "
        "event loop\n",
        median(withIndex), lowest(withIndex), highest(withIndex), median(cpuOf(whole)) * 1000,
        median(cpuOf(r.rawWithIndex)) * 1000, median(r.fill) * 1000, median(r.fillTurns));
    // The filler's turns after the program's own import, each one the learner's window waits on.
    std::printf(
        "    the filler after the import: longest turn %.1f ms of CPU (imports' median; highest "
        "%.1f ms), turns over 16 ms: %.0f in all over %zu imports, %.0f of them preempted (load %.2f)\n",
        median(r.fillTurnMax) * 1000, highest(r.fillTurnMax) * 1000,
        std::accumulate(r.fillTurnsOver.begin(), r.fillTurnsOver.end(), 0.0), r.fillTurnsOver.size(),
        std::accumulate(r.fillTurnsOverPreempted.begin(), r.fillTurnsOverPreempted.end(), 0.0),
        loadAverage());
}

} // namespace

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    std::printf("words: %s\n", benchwords::corpusName());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (decodeMs > 0)
        std::printf("decoding the 5,000-word reply (%.1f MB of JSON; parse + records): %.1f ms\n",
                    replyText(5000).size() / 1e6, decodeMs);
    for (const bool history : {false, true}) {
        std::printf("%s\n", history ? "into a file with a learner's history (a 20,000-word book, 5,000 "
                                      "words learned, 2,000 wrong):"
                                    : "into an empty file:");
        for (const int words : bookSizes)
            report(words, runs[{words, history}]);
    }
    return 0;
}
