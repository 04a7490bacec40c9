// The local dictionary search per keystroke over 20,000 words and 40,000 meanings, and over 100,000
// words and 200,000 meanings (a database file on disk, as in the application, with a learner logged in
// whose book gives the words' meanings), and the matching of a typed Chinese answer against a word with six
// meanings of four parts. The spellings are a real book's in shape (bench/support/RealisticWords.h):
// English lengths, mixed case (names, acronyms, hyphenated words, phrases). Run (Release):
// build-bench/bench/search/search_bench
//
// Each search benchmark types its texts one keystroke at a time, as the search screen does, and reports
// the median (p50) and 90th percentile (p90) of a single search in milliseconds; the goal is 5 ms for
// both at 100,000 words.

#include "BlockOn.h"
#include "BookReply.h"
#include "RealWords.h"
#include "RealisticWords.h"

#include "common/DateUtils.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "db/PendingTexts.h"
#include "db/SqliteConnection.h"
#include "search/LocalWordCache.h"
#include "search/Pinyin.h"
#include "search/WordUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <random>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int meaningsPerWord = 2;
const QString learnerId = QStringLiteral("bench-learner");

// Characters by rough frequency: a Zipf draw over the table's characters, so that some characters
// ("的" among them) occur in thousands of meanings, as in a real dictionary.
struct Data {
    QList<Word> words;
    QList<MeaningItem> meanings;
    QStringList chinese;   // texts typed in the Chinese benchmark
    QStringList mixedCase; // spellings with capitals, spaces or hyphens, typed as they are spelled
};

// `seed` draws another book of the same shape; `idPrefix` keeps its ids apart from the first's.
Data makeData(int wordCount, std::uint64_t seed = 2024, const QString& idPrefix = QStringLiteral("w")) {
    return [wordCount, seed, idPrefix] {
        Data out;
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        QStringList chars;
        const char32_t common[] =
            U"的不了是人一有在大这中上为个国我以要他时来用们生到作地于出就分对成会可"
            U"主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家"
            U"电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还"
            U"因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原"
            U"又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并"
            U"提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少";
        for (const char32_t* c = common; *c; ++c)
            chars << QString::fromUcs4(c, 1);
        for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c)
            if (!PinyinTable::instance().readings(c).isEmpty())
                chars << QString::fromUcs4(&c, 1);
        std::vector<double> weights;
        for (qsizetype i = 0; i < chars.size(); ++i)
            weights.push_back(1.0 / double(i + 1));
        std::discrete_distribution<qsizetype> pickChar(weights.begin(), weights.end());
        std::uniform_int_distribution<int> termLength(1, 4);
        std::uniform_int_distribution<int> termCount(1, 4);
        std::uniform_int_distribution<int> popularity(0, 998);

        const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
        // The real-word corpus when one is named; a second book (another seed) has the same spellings
        // under ids of its own, as two real books share most of their words.
        std::vector<benchwords::RealWord> real;
        if (benchwords::usingRealWords())
            real = benchwords::realWords(wordCount);
        QStringList spells;
        if (real.empty())
            spells = benchwords::spellings(wordCount, seed);
        else
            for (const benchwords::RealWord& w : real)
                spells << w.spell;
        // The same texts at every size: the first spellings of each mixed-case kind.
        for (const QString& spell : spells) {
            const bool capital = spell != spell.toLower();
            const bool joined = spell.contains(QLatin1Char(' ')) || spell.contains(QLatin1Char('-'));
            if ((capital || joined) && out.mixedCase.size() < 8)
                out.mixedCase << spell;
        }
        int i = 0;
        for (const QString& spell : spells) {
            const QString id = idPrefix + QString::number(i);
            out.words.push_back(Word{id, "ˈæp.əl", "ˈæp.əl", std::nullopt, std::nullopt, i, "ˈæp.əl",
                                     "a word", spell, t, std::nullopt});
            for (int m = 0; m < meaningsPerWord; ++m) {
                QStringList terms;
                qint64 rank = 0;
                if (!real.empty()) {
                    terms = real[std::size_t(i)].meanings.value(m).split(QStringLiteral("；"));
                    rank = benchwords::meaningRank(i, m);
                } else {
                    const int count = termCount(random);
                    for (int k = 0; k < count; ++k) {
                        QString term;
                        const int length = termLength(random);
                        for (int c = 0; c < length; ++c)
                            term += chars[pickChar(random)];
                        terms << term;
                    }
                    rank = popularity(random);
                }
                const QString meaning = terms.join(QStringLiteral("；"));
                if (i % 97 == 0 && out.chinese.size() < 200)
                    out.chinese << terms.front(); // the same number of texts at every size
                out.meanings.push_back(MeaningItem{QStringLiteral("m%1-%2").arg(id).arg(m), id,
                                                   m == 0 ? QStringLiteral("0") : QStringLiteral("d1"), "n.",
                                                   meaning, rank, t, std::nullopt});
            }
            ++i;
        }
        out.chinese << QStringLiteral("苹果") << QStringLiteral("的") << QStringLiteral("不存在的词");
        return out;
    }();
}

int currentWords = 0;

const Data& data() {
    static std::map<int, Data> all;
    auto it = all.find(currentWords);
    if (it == all.end())
        it = all.emplace(currentWords, makeData(currentWords)).first;
    return it->second;
}

// A file with the current book's words and meanings, its index filled (searches are measured on the
// filled index; a pending state is made on top of it), and the learner who learns book "d1".
std::shared_ptr<MyDatabase> makeLearnersDatabase(const QString& folder, bool withTheBook = true) {
    auto database = MyDatabase::create(QDir(folder).filePath(QStringLiteral("db.sqlite")));
    setDb(database);
    if (withTheBook)
        test::blockOn(db().transaction([](Tx& tx) -> QCoro::Task<> {
            co_await tx.wordsDao().insertEntities(data().words);
            co_await tx.meaningItemsDao().insertEntities(data().meanings);
        }));
    // The index takes the book in between turns of the event loop.
    test::waitUntil([] { return !db().searchIndexFilling(); }, 600000);
    User u;
    u.id = learnerId;
    u.userName = QStringLiteral("learner@example.com");
    u.levelId = QStringLiteral("L1");
    test::blockOn(db().insert(u));
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
    test::blockOn(db().insert(LearningDict{learnerId, QStringLiteral("d1"), false, false, std::nullopt,
                                           std::nullopt, t, std::nullopt}));
    return database;
}

// One database per book size, made on first use; the learner's book is "d1".
void ensureDatabase(int wordCount) {
    static std::map<int, std::shared_ptr<QTemporaryDir>> folders;
    static std::map<int, std::shared_ptr<MyDatabase>> databases;
    currentWords = wordCount;
    if (!databases.count(wordCount)) {
        auto dir = std::make_shared<QTemporaryDir>();
        auto database = makeLearnersDatabase(dir->path());
        folders[wordCount] = dir;
        databases[wordCount] = database;
    }
    setDb(databases[wordCount]);
    Global::loggedInUser = test::blockOn(db().usersDao().getUserById(learnerId));
}

// Every prefix of every text: what a learner's keystrokes ask for.
QStringList keystrokes(const QStringList& texts) {
    QStringList out;
    for (const QString& text : texts) {
        const QList<uint> points = text.toUcs4();
        for (qsizetype n = 1; n <= points.size(); ++n)
            out << QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
    }
    return out;
}

void runSearches(benchmark::State& state, const QStringList& texts) {
    const QStringList typed = keystrokes(texts);
    std::vector<double> ms;
    std::size_t found = 0;
    for (auto _ : state) {
        for (const QString& text : typed) {
            QElapsedTimer timer;
            timer.start();
            const QList<WordVo> result = test::blockOn(LocalWordCache::instance().fuzzySearchWord(text));
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            found += static_cast<std::size_t>(result.size());
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
    state.counters["searches"] = double(ms.size());
    state.counters["words_per_search"] = double(found) / double(ms.size());
}

void BM_SearchEnglishPrefixes(benchmark::State& state) {
    ensureDatabase(int(state.range(0)));
    runSearches(state, {"apple", "concern", "strategy", "prevent", "understand", "mention", "xylophone"});
}

// Mixed-case spellings typed as spelled, and common words typed with capitals.
void BM_SearchMixedCase(benchmark::State& state) {
    ensureDatabase(int(state.range(0)));
    QStringList texts = data().mixedCase;
    texts << QStringLiteral("Strategy") << QStringLiteral("UNDERSTAND") << QStringLiteral("New Ment");
    runSearches(state, texts);
}

void BM_SearchEnglishInfixes(benchmark::State& state) {
    ensureDatabase(int(state.range(0)));
    runSearches(state, {"ment", "tion", "ple", "ward", "ousal", "qzx"});
}

void BM_SearchChinese(benchmark::State& state) {
    ensureDatabase(int(state.range(0)));
    runSearches(state, data().chinese);
}

// This thread's CPU time in milliseconds: the search and the filler run in this thread, and what other
// processes of a loaded machine take is left out.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(double(v.size()) * p))];
}

// Every keystroke of every kind of text the other benchmarks type: English prefixes, mixed case,
// infixes and Chinese.
QStringList everyKindOfText() {
    QStringList texts = {"apple", "concern", "strategy", "prevent", "understand", "mention", "xylophone"};
    texts << data().mixedCase << QStringLiteral("Strategy") << QStringLiteral("UNDERSTAND")
          << QStringLiteral("New Ment");
    texts << QStringList{"ment", "tion", "ple", "ward", "ousal", "qzx"};
    texts << data().chinese.mid(0, 60) << QStringLiteral("的") << QStringLiteral("人")
          << QStringLiteral("子");
    return keystrokes(texts);
}

double wallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest stretches the event loop was held while `work` ran, in this thread's CPU time and in
// wall time (a read from the disk holds it without CPU): a timer that fires at every turn notes the
// time between two turns.
struct Hold {
    double cpu = 0;
    double wall = 0;
};
template <typename Work> Hold longestHolds(Work work) {
    double lastCpu = threadCpuMs();
    double lastWall = wallMs();
    Hold longest;
    const auto note = [&] {
        const double cpu = threadCpuMs();
        const double wall = wallMs();
        longest.cpu = std::max(longest.cpu, cpu - lastCpu);
        longest.wall = std::max(longest.wall, wall - lastWall);
        lastCpu = cpu;
        lastWall = wall;
    };
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, note);
    beat.start();
    work();
    beat.stop();
    note();
    return longest;
}
template <typename Work> double longestHold(Work work) {
    return longestHolds(work).cpu;
}

// Whether the texts of every pending row are read (db/PendingTexts.h).
bool pendingTextsRead() {
    bool read = false;
    const std::function<void(SqliteConnection&)> look = [&](SqliteConnection& c) {
        read = PendingTexts::tableWithTextsUnread(c).isEmpty();
    };
    test::blockOn(db().run(look));
    return read;
}

// Right after a second book of `range(0)` words (two meanings each) was imported into a file whose
// first book of as many words is indexed: the new book's rows wait for the filler. range(1) = 0: the
// filler held, every keystroke meets the whole book pending (as right after the import, or on a slow
// machine); 1: the filler runs, one of its turns of the event loop before each keystroke, and on to
// the end of the fill afterwards (the filler waits while a keystroke runs, so that each is timed
// alone). Keystrokes in CPU time (p50 / p90 / max; the first, the first Chinese one, and the longest
// any held the event loop at once); in the second case also
// every turn the filler takes (CPU p50 / p99 / max); the goals are 5 ms at p90 a keystroke and 16 ms
// at p99 a turn.
void BM_SearchWhileABookWaitsForItsIndex(benchmark::State& state) {
    const int wordCount = int(state.range(0));
    const bool turns = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        currentWords = wordCount; // the texts typed are the first book's
        const QStringList typed = everyKindOfText();
        QTemporaryDir dir;
        auto database = makeLearnersDatabase(dir.path());
        Global::loggedInUser = test::blockOn(db().usersDao().getUserById(learnerId));
        for (const QString& sql :
             qEnvironmentVariable("SEARCH_BENCH_SQL").split(QLatin1Char(';'), Qt::SkipEmptyParts))
            test::blockOn(db().customStatement(sql));
        static std::map<int, Data> second;
        if (!second.count(wordCount))
            second.emplace(wordCount, makeData(wordCount, 4048, QStringLiteral("n")));
        const Data& book = second.at(wordCount);
        database->holdSearchIndexFiller(true);
        test::blockOn(db().transaction([&book](Tx& tx) -> QCoro::Task<> {
            co_await tx.wordsDao().insertEntities(book.words);
            co_await tx.meaningItemsDao().insertEntities(book.meanings);
        }));
        if (turns)
            database->holdSearchIndexFiller(false);
        state.ResumeTiming();

        std::vector<double> cpu, wall, turn, hold;
        std::size_t firstChinese = 0;
        std::vector<std::pair<double, QString>> slowest;
        std::size_t found = 0;
        const auto oneTurn = [&] {
            const double t0 = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            turn.push_back(threadCpuMs() - t0);
            if (qEnvironmentVariableIsSet("SEARCH_BENCH_TURNS"))
                std::fprintf(stderr, "turn %zu %.2f ms next %d rows\n", turn.size(), turn.back(),
                             database->searchIndexFillerRows());
        };
        for (const QString& text : typed) {
            if (turns && database->searchIndexFilling())
                oneTurn();
            // The keystroke's own time: the filler waits while it runs (its turns are timed above).
            database->holdSearchIndexFiller(true);
            QElapsedTimer timer;
            timer.start();
            const double t0 = threadCpuMs();
            QList<WordVo> result;
            hold.push_back(longestHold(
                [&] { result = test::blockOn(LocalWordCache::instance().fuzzySearchWord(text)); }));
            cpu.push_back(threadCpuMs() - t0);
            wall.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (firstChinese == 0 && !Util::isEnglish(text))
                firstChinese = cpu.size();
            found += static_cast<std::size_t>(result.size());
            database->holdSearchIndexFiller(!turns);
            slowest.emplace_back(cpu.back(), text);
        }
        const std::size_t turnsWithKeystrokes = turn.size();
        while (turns && database->searchIndexFilling())
            oneTurn();

        state.PauseTiming();
        if (qEnvironmentVariableIsSet("SEARCH_BENCH_SLOWEST")) { // the keystrokes to look at
            std::sort(slowest.rbegin(), slowest.rend());
            for (std::size_t i = 0; i < std::min<std::size_t>(slowest.size(), 40); ++i)
                std::fprintf(stderr, "%8.2f ms  %s\n", slowest[i].first, qPrintable(slowest[i].second));
        }
        state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
        state.counters["cpu_p90_ms"] = percentile(cpu, 0.9);
        state.counters["cpu_max_ms"] = percentile(cpu, 1.0);
        state.counters["first_cpu_ms"] = cpu.front();
        state.counters["first_chinese_cpu_ms"] = firstChinese ? cpu[firstChinese - 1] : -1;
        state.counters["hold_max_ms"] = percentile(hold, 1.0);
        state.counters["wall_p90_ms"] = percentile(wall, 0.9);
        state.counters["searches"] = double(cpu.size());
        state.counters["words_per_search"] = double(found) / double(cpu.size());
        if (turns) {
            state.counters["turn_cpu_p50_ms"] = percentile(turn, 0.5);
            state.counters["turn_cpu_p99_ms"] = percentile(turn, 0.99);
            state.counters["turn_cpu_max_ms"] = percentile(turn, 1.0);
            state.counters["turns"] = double(turn.size());
            state.counters["turns_among_keystrokes"] = double(turnsWithKeystrokes);
        }
        Global::loggedInUser.reset();
        test::blockOn(database->close());
        state.ResumeTiming();
    }
}

// A file that a start finds with a book waiting for its index: the learner's book of `wordCount` words
// imported, the filler's first `fillerTurns` turns taken, and the process killed (as a learner's
// machine may end a run) before the filler was done. Runs in a process of its own (this program,
// started again), which ends by the kill.
[[noreturn]] void leaveAFileByAKill(const QString& folder, int wordCount, int fillerTurns) {
    currentWords = wordCount;
    auto database = makeLearnersDatabase(folder, false);
    // The program's own import, as a download writes the book; the filler's turns counted from its end.
    database->holdSearchIndexFiller(true);
    benchbook::importBook(*database, wordCount);
    database->holdSearchIndexFiller(false);
    for (int turn = 0; turn < fillerTurns && database->searchIndexFilling(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::fflush(nullptr);
    ::kill(::getpid(), SIGKILL);
    std::abort(); // not reached
}

constexpr const char* killedFileVariable = "SEARCH_BENCH_LEFT_BY_A_KILL";
const QStringList fileParts = {QStringLiteral("db.sqlite"), QStringLiteral("db.sqlite-wal"),
                               QStringLiteral("db.sqlite-shm")};

// The folder of a file left by a kill at `wordCount` words after `fillerTurns` of the filler's turns,
// made once per run.
QString fileLeftByAKill(int wordCount, int fillerTurns) {
    static std::map<std::pair<int, int>, std::shared_ptr<QTemporaryDir>> made;
    const std::pair<int, int> key{wordCount, fillerTurns};
    if (!made.count(key)) {
        auto dir = std::make_shared<QTemporaryDir>();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(killedFileVariable),
                   QStringLiteral("%1:%2:%3").arg(dir->path()).arg(wordCount).arg(fillerTurns));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::CrashExit || !QFile::exists(dir->filePath(fileParts[0])))
            throw std::runtime_error("the file left by a kill was not made");
        made[key] = dir;
    }
    return made[key]->path();
}

// Writes the file's pages to the disk and asks the kernel to drop them from its page cache, so that
// the next start reads them from the disk as after a reboot; the share of the file's pages the kernel
// still holds (0 when it dropped them all).
double dropFromThePageCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return 0;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    double resident = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            const std::size_t pages = (std::size_t(st.st_size) + std::size_t(page) - 1) / std::size_t(page);
            std::vector<unsigned char> in(pages);
            if (::mincore(map, std::size_t(st.st_size), in.data()) == 0)
                resident =
                    double(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) /
                    double(pages);
            ::munmap(map, std::size_t(st.st_size));
        }
    }
    ::close(fd);
    return resident;
}

// Pages the connection read from the file (SQLite's cache misses) since it opened.
int pagesRead() {
    int read = 0;
    const std::function<void(SqliteConnection&)> look = [&](SqliteConnection& c) {
        int highest = 0;
        sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0);
    };
    test::blockOn(db().run(look));
    return read;
}

// What a learner types after a start: one of the first texts (those that met the most rows at
// once), then English words and Chinese meanings letter by letter, and the commonest characters.
const QStringList firstTexts = {"the", "ment", "exa", "inf", "门", "车", "长", "的", "试", "亲"};
QStringList textsOfAStart(const QString& first) {
    // SEARCH_BENCH_START_TEXTS="a,b": those texts only, to look at their keystrokes.
    const QString only = qEnvironmentVariable("SEARCH_BENCH_START_TEXTS");
    if (!only.isEmpty())
        return keystrokes(QStringList{first} + only.split(QLatin1Char(',')));
    QStringList texts = {first};
    texts << QStringList{"information", "government", "example",  "station", "development",
                         "interest",    "apple",      "strategy", "mention", "xylophone"};
    texts << data().chinese.mid(0, 12);
    texts << QStringList{"的", "人", "子", "的的"};
    return keystrokes(texts);
}

// Starts on a filled file of `range(0)` words, nothing pending, the file closed cleanly: before each
// start the file's pages are dropped from the kernel's page cache (posix_fadvise(POSIX_FADV_DONTNEED)
// on the file and its log), as after a reboot or a long pause, and the program opens it with a new
// connection (whose own page cache is empty) and the learner types at once (range(1) = 0) or after
// 300 ms of the event loop (as while the window shows and the learner finds the search field), one
// turn of the event loop before each keystroke. Each of the ten starts of a run begins with another of the
// first texts
// ("the", "门", ...). Reported per keystroke: the longest the event loop was held, in this thread's
// CPU time and in wall time (pages read from the disk hold it without CPU), and the pages the
// connection read from the file; over the starts the median and the highest of each start's longest
// hold, the first keystroke's, and how many keystrokes held it over a frame (16 ms). The goal is
// 16 ms of the UI thread for every keystroke, the first included.
void BM_SearchAfterAStartOnAFilledFile(benchmark::State& state) {
    const int wordCount = int(state.range(0));
    static std::map<int, std::shared_ptr<QTemporaryDir>> made;
    if (!made.count(wordCount)) {
        currentWords = wordCount;
        auto dir = std::make_shared<QTemporaryDir>();
        auto database = makeLearnersDatabase(dir->path());
        test::blockOn(database->close());
        setDb(nullptr);
        made[wordCount] = dir;
    }
    const QString folder = made[wordCount]->path();
    QFile dump(qEnvironmentVariable("SEARCH_BENCH_DUMP"));
    if (!dump.fileName().isEmpty())
        dump.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (auto _ : state) {
        std::vector<double> startHoldWall, startHoldCpu, firstHoldWall, firstHoldCpu, openCpu, openWall;
        std::vector<double> holdWall, holdCpu, pages;
        std::size_t overFrame = 0;
        std::vector<std::pair<double, QString>> slowest;
        for (const QString& first : firstTexts) {
            state.PauseTiming();
            currentWords = wordCount;
            const QStringList typed = textsOfAStart(first);
            double resident = 0;
            for (const QString& part : fileParts)
                if (QFile::exists(QDir(folder).filePath(part)))
                    resident = std::max(resident, dropFromThePageCache(QDir(folder).filePath(part)));
            state.ResumeTiming();

            const double cpu0 = threadCpuMs();
            const double wall0 = wallMs();
            auto database = MyDatabase::create(QDir(folder).filePath(QStringLiteral("db.sqlite")));
            setDb(database);
            Global::loggedInUser = test::blockOn(db().usersDao().getUserById(learnerId));
            openCpu.push_back(threadCpuMs() - cpu0);
            openWall.push_back(wallMs() - wall0);
            // The learner finds the search field: the event loop runs meanwhile.
            QElapsedTimer paused;
            paused.start();
            while (paused.elapsed() < state.range(1))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            Hold worst;
            int pagesBefore = pagesRead();
            for (const QString& text : typed) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                QList<WordVo> result;
                const Hold hold = longestHolds([&] {
                    result = test::blockOn(LocalWordCache::instance().fuzzySearchWord(text));
                    benchmark::DoNotOptimize(result);
                });
                if (dump.isOpen()) { // SEARCH_BENCH_DUMP=file: what each keystroke found, to compare
                    QStringList spells;
                    for (const WordVo& w : result)
                        spells << w.spell;
                    dump.write((text + QLatin1Char('\t') + spells.join(QLatin1Char(',')) + QLatin1Char('\n'))
                                   .toUtf8());
                }
                const int pagesNow = pagesRead();
                pages.push_back(double(pagesNow - pagesBefore));
                pagesBefore = pagesNow;
                if (&text == &typed.front()) {
                    firstHoldWall.push_back(hold.wall);
                    firstHoldCpu.push_back(hold.cpu);
                }
                holdWall.push_back(hold.wall);
                holdCpu.push_back(hold.cpu);
                worst.cpu = std::max(worst.cpu, hold.cpu);
                worst.wall = std::max(worst.wall, hold.wall);
                if (std::max(hold.cpu, hold.wall) > 16)
                    ++overFrame;
                slowest.emplace_back(hold.wall, QStringLiteral("%1 (start with %2; CPU %3 ms, %4 pages)")
                                                    .arg(text, first)
                                                    .arg(hold.cpu, 0, 'f', 1)
                                                    .arg(pages.back()));
            }
            startHoldWall.push_back(worst.wall);
            startHoldCpu.push_back(worst.cpu);
            if (resident > 0.01)
                std::fprintf(stderr, "the kernel kept %.0f%% of the file's pages\n", resident * 100);

            state.PauseTiming();
            Global::loggedInUser.reset();
            test::blockOn(database->close());
            setDb(nullptr);
            state.ResumeTiming();
        }
        if (qEnvironmentVariableIsSet("SEARCH_BENCH_SLOWEST")) {
            std::sort(slowest.rbegin(), slowest.rend());
            for (std::size_t i = 0; i < std::min<std::size_t>(slowest.size(), 20); ++i)
                std::fprintf(stderr, "%8.2f ms  %s\n", slowest[i].first, qPrintable(slowest[i].second));
        }
        state.counters["starts"] = double(startHoldWall.size());
        state.counters["keystrokes"] = double(holdWall.size());
        state.counters["open_cpu_p50_ms"] = percentile(openCpu, 0.5);
        state.counters["open_wall_p50_ms"] = percentile(openWall, 0.5);
        state.counters["first_hold_wall_p50_ms"] = percentile(firstHoldWall, 0.5);
        state.counters["first_hold_wall_max_ms"] = percentile(firstHoldWall, 1.0);
        state.counters["first_hold_cpu_max_ms"] = percentile(firstHoldCpu, 1.0);
        state.counters["start_hold_wall_p50_ms"] = percentile(startHoldWall, 0.5);
        state.counters["start_hold_wall_max_ms"] = percentile(startHoldWall, 1.0);
        state.counters["start_hold_cpu_p50_ms"] = percentile(startHoldCpu, 0.5);
        state.counters["start_hold_cpu_max_ms"] = percentile(startHoldCpu, 1.0);
        state.counters["hold_wall_p90_ms"] = percentile(holdWall, 0.9);
        state.counters["hold_cpu_p90_ms"] = percentile(holdCpu, 0.9);
        state.counters["over_16ms"] = double(overFrame);
        state.counters["pages_p50"] = percentile(pages, 0.5);
        state.counters["pages_max"] = percentile(pages, 1.0);
    }
}

// A start on a file left by a kill while the filler took in the learner's book of `range(0)` words
// (`range(2)` of its turns; the rest of the book waits): a fresh connection whose page cache is empty, on a
// file the kernel no longer caches either (each run starts from a copy of the file, dropped from the
// kernel's page cache: "resident_share" tells how much of it the kernel still held). The program's
// first statement opens the file; then, with range(1) = 0, the learner types at once, and with 1 the
// event loop runs first (as while the window shows and the learner finds the search) until the
// filler has read the pending texts: those turns are counted, with their CPU time in all and the
// longest of them in CPU and in wall time (pages come from the disk). The learner types every kind of
// text with one turn of the event loop before each keystroke (the filler goes on), and the filler
// then goes on to the end of the fill. Reported in this thread's CPU time: the copy of the log the kill
// left, which a start makes before its window shows, and the opening after it (under the window), the first
// keystroke and the first Chinese one (the whole search, and the longest it held the event loop at
// once), all keystrokes (p50 / p90 / max, and the longest hold), and the turns between them (p99 /
// max), and the longest turn of all while the learner typed, in CPU and in wall time. The goal is 16 ms
// for every turn while the learner types, the first keystroke included.
void BM_SearchAfterAStartOnAFileLeftPendingByAKill(benchmark::State& state) {
    const int wordCount = int(state.range(0));
    const bool typesLater = state.range(1) != 0;
    const int killedAt = state.range(2) > 0 ? int(state.range(2)) : 0;
    const QString source = fileLeftByAKill(wordCount, killedAt);
    for (auto _ : state) {
        state.PauseTiming();
        currentWords = wordCount;
        const QStringList typed = everyKindOfText();
        QTemporaryDir dir;
        double resident = 0;
        for (const QString& part : fileParts) {
            if (!QFile::exists(QDir(source).filePath(part)))
                continue;
            QFile::copy(QDir(source).filePath(part), dir.filePath(part));
            resident = std::max(resident, dropFromThePageCache(dir.filePath(part)));
        }
        state.ResumeTiming();

        double t0 = threadCpuMs();
        double wall0 = wallMs();
        // As a start does before its window shows.
        MyDatabase::copyInLogLeftByAKill(dir.filePath(QStringLiteral("db.sqlite")));
        const double beforeWindow = threadCpuMs() - t0;
        const double beforeWindowWall = wallMs() - wall0;
        t0 = threadCpuMs();
        wall0 = wallMs();
        auto database = MyDatabase::create(dir.filePath(QStringLiteral("db.sqlite")));
        setDb(database);
        Global::loggedInUser = test::blockOn(db().usersDao().getUserById(learnerId));
        const double opening = threadCpuMs() - t0;
        const double openingWall = wallMs() - wall0;
        std::vector<double> cpu, hold, holdWall, turn, turnWall;
        const auto oneTurn = [&] {
            QElapsedTimer wall;
            wall.start();
            const double start = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            turn.push_back(threadCpuMs() - start);
            turnWall.push_back(double(wall.nsecsElapsed()) / 1e6);
        };
        double reading = 0;
        std::size_t readTurns = 0;
        if (typesLater) {
            t0 = threadCpuMs();
            while (!pendingTextsRead())
                oneTurn();
            reading = threadCpuMs() - t0;
            readTurns = turn.size();
        }
        const double readTurnMax = percentile(turn, 1.0);
        const double readTurnWallMax = percentile(turnWall, 1.0);
        std::size_t firstChinese = 0;
        std::size_t found = 0;
        for (const QString& text : typed) {
            if (database->searchIndexFilling())
                oneTurn();
            t0 = threadCpuMs();
            QList<WordVo> result;
            const Hold held = longestHolds(
                [&] { result = test::blockOn(LocalWordCache::instance().fuzzySearchWord(text)); });
            hold.push_back(held.cpu);
            holdWall.push_back(held.wall);
            cpu.push_back(threadCpuMs() - t0);
            found += static_cast<std::size_t>(result.size());
            if (firstChinese == 0 && !Util::isEnglish(text))
                firstChinese = cpu.size();
            if (qEnvironmentVariableIsSet("SEARCH_BENCH_SLOWEST") && std::max(held.cpu, held.wall) > 16)
                std::fprintf(stderr, "keystroke %zu %8.2f ms (held %.2f, wall %.2f)  %s\n", cpu.size(),
                             cpu.back(), held.cpu, held.wall, qPrintable(text));
        }
        // Every turn while the learner typed: the keystrokes' and the filler's between them.
        const double typingTurnMax = std::max(percentile(hold, 1.0), percentile(turn, 1.0));
        const double typingTurnWallMax = std::max(percentile(holdWall, 1.0), percentile(turnWall, 1.0));
        while (database->searchIndexFilling())
            oneTurn();

        state.PauseTiming();
        state.counters["resident_share"] = resident;
        state.counters["before_window_cpu_ms"] = beforeWindow;
        state.counters["before_window_wall_ms"] = beforeWindowWall;
        state.counters["open_cpu_ms"] = opening;
        state.counters["open_wall_ms"] = openingWall;
        state.counters["typing_turn_cpu_max_ms"] = typingTurnMax;
        state.counters["typing_turn_wall_max_ms"] = typingTurnWallMax;
        state.counters["hold_wall_max_ms"] = percentile(holdWall, 1.0);
        if (typesLater) {
            state.counters["read_turns"] = double(readTurns);
            state.counters["read_cpu_ms"] = reading;
            state.counters["read_turn_max_ms"] = readTurnMax;
            state.counters["read_turn_wall_max_ms"] = readTurnWallMax;
        }
        state.counters["first_cpu_ms"] = cpu.front();
        state.counters["first_hold_ms"] = hold.front();
        state.counters["first_chinese_cpu_ms"] = firstChinese ? cpu[firstChinese - 1] : -1;
        state.counters["first_chinese_hold_ms"] = firstChinese ? hold[firstChinese - 1] : -1;
        state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
        state.counters["cpu_p90_ms"] = percentile(cpu, 0.9);
        state.counters["cpu_max_ms"] = percentile(cpu, 1.0);
        state.counters["hold_max_ms"] = percentile(hold, 1.0);
        state.counters["searches"] = double(cpu.size());
        state.counters["words_per_search"] = double(found) / double(cpu.size());
        state.counters["turn_cpu_p99_ms"] = percentile(turn, 0.99);
        state.counters["turn_cpu_max_ms"] = percentile(turn, 1.0);
        state.counters["turn_wall_max_ms"] = percentile(turnWall, 1.0);
        state.counters["turns"] = double(turn.size());
        Global::loggedInUser.reset();
        test::blockOn(database->close());
        setDb(nullptr);
        state.ResumeTiming();
    }
}

// The full-text indexes taking in a book of `range(0)` words just imported into a new file by the
// program's own import (bench/support/BookReply.h: the book's entries, sentences, similar words and
// pictures written in the same transaction as its words and meanings): the filler's turns of the event
// loop from the import's end to the fill's end, each in this thread's CPU time (total, p50 / p99 / max,
// how many over a frame of 16 ms) beside the wall time of the whole fill and of the longest turn. The
// goals: no turn over 16 ms, and on a loaded machine no more than 1.5 times the CPU of a quiet one.
// A turn over 16 ms in which the thread was preempted is counted apart too (bench/README.md: such a
// turn's CPU time on a shared virtual machine is not all its own). SEARCH_BENCH_SLOWEST=1 prints every
// turn over 16 ms: the kernel's share, the thread's waits and preemptions, and the slices' sizes.
void BM_FillTheIndexesAfterAnImport(benchmark::State& state) {
    const int wordCount = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        currentWords = wordCount;
        QTemporaryDir dir;
        auto database = makeLearnersDatabase(dir.path(), false);
        database->holdSearchIndexFiller(true);
        benchbook::importBook(*database, wordCount);
        state.ResumeTiming();

        QElapsedTimer wall;
        wall.start();
        const double t0 = threadCpuMs();
        database->holdSearchIndexFiller(false);
        const std::vector<benchbook::FillerTurn> turns = benchbook::runTheFiller(*database);
        const double total = threadCpuMs() - t0;
        const double wallMs = double(wall.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        std::vector<double> turn, turnWall;
        for (std::size_t k = 0; k < turns.size(); ++k) {
            const benchbook::FillerTurn& t = turns[k];
            turn.push_back(t.cpuMs);
            turnWall.push_back(t.wallMs);
            if (t.cpuMs > 16 && qEnvironmentVariableIsSet("SEARCH_BENCH_SLOWEST"))
                std::fprintf(stderr,
                             "turn %zu: %.1f ms (wall %.1f; user %.1f, system %.1f; %ld minor and %ld major "
                             "faults; %ld waits, %ld times preempted; slices of %d spellings, %d meanings)\n",
                             k + 1, t.cpuMs, t.wallMs, t.userMs, t.systemMs, t.minorFaults, t.majorFaults,
                             t.waits, t.preempted, t.wordRows, t.meaningRows);
        }
        state.counters["fill_cpu_ms"] = total;
        state.counters["fill_wall_ms"] = wallMs;
        state.counters["turns"] = double(turn.size());
        state.counters["turn_cpu_p50_ms"] = percentile(turn, 0.5);
        state.counters["turn_cpu_p99_ms"] = percentile(turn, 0.99);
        state.counters["turn_cpu_max_ms"] = percentile(turn, 1.0);
        state.counters["turn_wall_max_ms"] = percentile(turnWall, 1.0);
        state.counters["turns_over_16ms"] =
            double(std::count_if(turn.begin(), turn.end(), [](double ms) { return ms > 16; }));
        state.counters["turns_over_16ms_preempted"] =
            double(std::count_if(turns.begin(), turns.end(), [](const benchbook::FillerTurn& t) {
                return t.cpuMs > 16 && t.preempted > 0;
            }));
        test::blockOn(database->close());
        setDb(nullptr);
        state.ResumeTiming();
    }
}

WordWrapper sixMeaningWord() {
    WordVo word;
    word.id = QStringLiteral("w");
    word.spell = QStringLiteral("beautiful");
    const QStringList ciXing = {"adj.", "n.", "adv.", "vt.", "vi.", "int."};
    const QStringList texts = {"美丽的；漂亮的；好看的；(用于比喻)动人的", "美人；美女；美好的事物；佳丽",
                               "很好地；出色地；完美地；令人满意地",       "美化；装饰；使变得漂亮；打扮",
                               "变美；变得好看；显得出色；(口语)长得漂亮", "好啊；太好了；真棒；妙极了"};
    std::vector<MeaningItemVo> items;
    for (int i = 0; i < 6; ++i) {
        MeaningItemVo item;
        item.ciXing = ciXing[i];
        item.meaning = texts[i];
        items.push_back(item);
    }
    word.meaningItems = items;
    return WordWrapper(word);
}

void BM_MatchChineseAnswer(benchmark::State& state) {
    const WordWrapper prototype = sixMeaningWord();
    const QString input = QStringLiteral("我觉得是非常漂亮好看");
    (void)PinyinTable::instance();
    for (auto _ : state) {
        WordWrapper w = prototype; // nothing matched yet: every part is compared
        benchmark::DoNotOptimize(matchInputChineseWithMeaningItems(w, input));
    }
}

void BM_MatchChineseAnswerNothingSaid(benchmark::State& state) {
    const WordWrapper prototype = sixMeaningWord();
    const QString input = QStringLiteral("我不知道这个单词是什么意思");
    for (auto _ : state) {
        WordWrapper w = prototype;
        benchmark::DoNotOptimize(matchInputChineseWithMeaningItems(w, input));
    }
}

} // namespace

BENCHMARK(BM_SearchEnglishPrefixes)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchMixedCase)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchEnglishInfixes)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchChinese)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchWhileABookWaitsForItsIndex)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// range(1): the milliseconds between the opening and the first keystroke (the event loop runs).
BENCHMARK(BM_SearchAfterAStartOnAFilledFile)
    ->Args({100000, 0})
    ->Args({100000, 300})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// range(2): the filler's turns before the kill.
BENCHMARK(BM_SearchAfterAStartOnAFileLeftPendingByAKill)
    ->Args({100000, 0, 0})
    ->Args({100000, 0, 20})
    ->Args({100000, 0, 100})
    ->Args({100000, 0, 500})
    ->Args({100000, 1, 20})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_FillTheIndexesAfterAnImport)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_MatchChineseAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchChineseAnswerNothingSaid)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(killedFileVariable)) {
        const QStringList what = qEnvironmentVariable(killedFileVariable).split(QLatin1Char(':'));
        leaveAFileByAKill(what.value(0), what.value(1).toInt(), what.value(2).toInt());
    }
    std::printf("words: %s\n", benchwords::corpusName());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Global::loggedInUser.reset();
    MyDatabase::closeDatabase();
    test::pump(10);
    return 0;
}
