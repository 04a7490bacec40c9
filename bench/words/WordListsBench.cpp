// One page of 30 rows of every list kind, at the start, near the end, in the middle and at the end of
// the list, the first page and one near the end with nothing kept (a first opening), and a word's
// position, over a 20,000-word book with 5,000 words being learned today and 2,000 wrong words today,
// and over a 100,000-word book with 25,000. The same pages right after each of the writes a learner
// makes meanwhile (a study answer, a bookmark, the login-time update), and a list opening on a
// bookmark near its end (the word's position, then its page) after such a write or with nothing kept.
// The goal is 5 ms a page and 5 ms an opening.

#include "BlockOn.h"

#include "common/AppClock.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "words/WordBo.h"
#include "words/WordListProviders.h"

#include "ListsScene.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
using namespace listsbench;

enum Kind { book, learningKind, mastered, todayNew, todayOld, today, wrongKind };

std::shared_ptr<WordsProvider> providerOf(int kind) {
    DictVo dict;
    dict.id = bookId;
    dict.name = QStringLiteral("bench.dict");
    switch (kind) {
    case book:
        return std::make_shared<DictWordsProvider>(dict);
    case learningKind:
        return std::make_shared<LearningWordsProvider>();
    case mastered:
        return std::make_shared<MasteredWordsProvider>();
    case todayNew:
        return std::make_shared<TodayNewWordsProvider>();
    case todayOld:
        return std::make_shared<TodayOldWordsProvider>();
    case today:
        return std::make_shared<TodayWordsProvider>();
    default:
        return std::make_shared<WrongWordsProvider>();
    }
}

const char* nameOf(int kind) {
    static const char* names[] = {"book", "learning", "mastered", "todayNew", "todayOld", "today", "wrong"};
    return names[kind];
}

// One scene at a time (the database is the process's one), made again when the size changes.
std::unique_ptr<Scene> current;
Scene& sceneOf(int bookWords) {
    if (!current || current->bookWords != bookWords) {
        current.reset();
        current = std::make_unique<Scene>(bookWords == 20000 ? Size() : Size::timesFive());
    }
    return *current;
}

// range(0): the book's size; range(1): the kind; range(2): where the page is:
enum Where {
    first,       // the first page
    last,        // the last full page (the end key's jump)
    following,   // the page after the first (what scrolling down asks next)
    nearEnd,     // ten pages before the end (a bookmark there)
    middle,      // the middle of the list (the farthest from either end)
    coldNearEnd, // ten pages before the end as the list opens on a bookmark: nothing kept yet
    coldFirst    // the first page as the list opens: nothing kept yet
};
int fromOf(int where, int total) {
    switch (where) {
    case first:
    case coldFirst:
        return 0;
    case following:
        return 30;
    case last:
        return std::max(total - 30, 0);
    case middle:
        return total / 2;
    default:
        return std::max(total - 300, 0);
    }
}

// A write rolled back: whatever the lists kept from earlier pages is read anew (nothing kept at all,
// as when the program has just started).
void forgetPages() {
    static int n = 0;
    Word w;
    w.id = QStringLiteral("unlisted%1").arg(++n);
    w.spell = w.id;
    w.createTime = AppClock::now();
    try {
        test::blockOn(db().transaction([w](Tx& tx) -> QCoro::Task<> {
            co_await tx.insert(w);
            throw std::runtime_error("rolled back");
        }));
    } catch (const std::runtime_error&) {
    }
}

// The writes a learner makes between two pages.
enum Write {
    studyAnswer, // a learning word answered: its row and its change-log entry
    bookmark,    // a list's bookmark saved, with its change-log entry
    loginUpdate  // the user's row at login
};
const char* writeName(int write) {
    static const char* names[] = {"answer", "bookmark", "login"};
    return names[write];
}
void writeOnce(int write) {
    static int n = 0;
    ++n;
    switch (write) {
    case studyAnswer: {
        // The first learning words, answered in turn: in today's lists and the learning list.
        const QString wordId = QStringLiteral("w%1").arg(1 + n % 50);
        std::optional<LearningWord> row = test::blockOn(db().learningWordsDao().getById(userId, wordId));
        if (!row)
            return;
        row->learnedTimes += 1;
        row->lastLearningDate = AppClock::now();
        test::blockOn(db().learningWordsDao().saveEntity(*row, true));
        return;
    }
    case bookmark: {
        DictVo dict;
        dict.id = bookId;
        dict.name = QStringLiteral("bench.dict");
        BookMarkVo mark;
        mark.position = n % 100;
        mark.spell = spellOf(1 + n % 100);
        test::blockOn(WordListOpeners::dictWordsArgs(dict, false).bookMarkProvider->saveBookMark(mark));
        return;
    }
    default: {
        std::optional<User> user = test::blockOn(db().usersDao().getUserById(userId));
        user->lastLoginTime = AppClock::now().addSecs(n);
        test::blockOn(db().usersDao().saveUser(*user, true));
    }
    }
}

void BM_PageOf30(benchmark::State& state) {
    sceneOf(int(state.range(0)));
    const int kind = int(state.range(1));
    const int where = int(state.range(2));
    auto provider = providerOf(kind);
    const int total = test::blockOn(provider->getAPageOfWords(0, 1)).total;
    const int from = fromOf(where, total);
    if (where == following)
        test::blockOn(provider->getAPageOfWords(0, 30));
    const bool cold = where == coldNearEnd || where == coldFirst;
    if (cold)
        forgetPages();
    for (auto _ : state) {
        PagedResults<WordWrapper> page = test::blockOn(provider->getAPageOfWords(from, 30));
        if (where == following || cold) {
            state.PauseTiming();
            if (where == following)
                test::blockOn(provider->getAPageOfWords(0, 30)); // the next iteration scrolls down again
            else
                forgetPages();
            state.ResumeTiming();
        }
        if (page.items.size() != 30) {
            state.SkipWithError("the page was not full");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(QStringLiteral("%1 book=%2 total=%3 from=%4")
                       .arg(QString::fromLatin1(nameOf(kind)))
                       .arg(state.range(0))
                       .arg(total)
                       .arg(from)
                       .toStdString());
}

// The position of a word deep in each list (what opening at a bookmark asks first).
void BM_WordIndex(benchmark::State& state) {
    const Scene& scene = sceneOf(int(state.range(0)));
    const int bookWords = scene.bookWords, learningWords = scene.learningWords,
              masteredWords = scene.masteredWords;
    const int kind = int(state.range(1));
    auto provider = providerOf(kind);
    // Words deep in each list (today's new words are every third learning word, the others old).
    const int lastNew = learningWords - 3 - learningWords % 3;
    const QString spell = kind == mastered    ? spellOf(bookWords - masteredWords + 1)
                          : kind == wrongKind ? spellOf(1)
                          : kind == book      ? spellOf(bookWords - 10)
                          : kind == todayNew  ? spellOf(lastNew)
                          : kind == todayOld  ? spellOf(lastNew + 1)
                                              : spellOf(learningWords - 4);
    for (auto _ : state) {
        const int index = test::blockOn(provider->getWordIndex(spell));
        if (index < 0) {
            state.SkipWithError("the word was not found");
            break;
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetLabel(nameOf(kind));
}
// A page of 30 right after a write, every list having been read before (range(2): the write;
// range(3): the page: 0 the first, 1 the third, 2 the last).
void BM_PageAfterWrite(benchmark::State& state) {
    sceneOf(int(state.range(0)));
    const int kind = int(state.range(1));
    const int write = int(state.range(2));
    auto provider = providerOf(kind);
    const int total = test::blockOn(provider->getAPageOfWords(0, 30)).total;
    const int from = state.range(3) == 0 ? 0 : state.range(3) == 1 ? 60 : std::max(total - 30, 0);
    for (auto _ : state) {
        state.PauseTiming();
        writeOnce(write);
        state.ResumeTiming();
        PagedResults<WordWrapper> page = test::blockOn(provider->getAPageOfWords(from, 30));
        if (page.items.size() != 30) {
            state.SkipWithError("the page was not full");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(QStringLiteral("%1 after %2, from=%3")
                       .arg(QString::fromLatin1(nameOf(kind)), QString::fromLatin1(writeName(write)))
                       .arg(from)
                       .toStdString());
}

// A list opening on a bookmark ten pages before its end: the bookmarked word's position, then the
// page that holds it, as the list screen asks them. range(2): 0 after a study answer, the list having
// been open before; 1 with nothing kept (the first opening after the program starts).
void BM_OpenOnBookmarkNearEnd(benchmark::State& state) {
    sceneOf(int(state.range(0)));
    const int kind = int(state.range(1));
    const bool cold = state.range(2) == 1;
    auto provider = providerOf(kind);
    const int total = test::blockOn(provider->getAPageOfWords(0, 30)).total;
    const PagedResults<WordWrapper> there = test::blockOn(provider->getAPageOfWords(total - 300, 1));
    const QString spell = there.items.empty() ? QString() : there.items[0].word->spell;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold)
            forgetPages();
        else
            writeOnce(studyAnswer);
        state.ResumeTiming();
        const int index = test::blockOn(provider->getWordIndex(spell));
        PagedResults<WordWrapper> page = test::blockOn(provider->getAPageOfWords(index / 30 * 30, 30));
        if (index != total - 300 || page.items.size() != 30) {
            state.SkipWithError("the list did not open on the bookmark");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(QStringLiteral("%1 %2 total=%3")
                       .arg(QString::fromLatin1(nameOf(kind)),
                            cold ? QStringLiteral("nothing kept") : QStringLiteral("after an answer"))
                       .arg(total)
                       .toStdString());
}

// One book size after the other: the scene is made once for each.
#define WELKO_LISTS_BENCHMARKS(SIZE)                                                                         \
    BENCHMARK(BM_PageOf30)                                                                                   \
        ->ArgsProduct({{SIZE},                                                                               \
                       {book, learningKind, mastered, todayNew, todayOld, today, wrongKind},                 \
                       {first, following, last, nearEnd, middle, coldNearEnd, coldFirst}})                   \
        ->Unit(benchmark::kMillisecond);                                                                     \
    BENCHMARK(BM_WordIndex)                                                                                  \
        ->ArgsProduct({{SIZE}, {book, learningKind, mastered, todayNew, todayOld, today, wrongKind}})        \
        ->Unit(benchmark::kMillisecond);                                                                     \
    BENCHMARK(BM_PageAfterWrite)                                                                             \
        ->ArgsProduct({{SIZE},                                                                               \
                       {book, learningKind, mastered, todayNew, todayOld, today, wrongKind},                 \
                       {studyAnswer, bookmark, loginUpdate},                                                 \
                       {0, 1, 2}})                                                                           \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->MinTime(0.2);                                                                                      \
    BENCHMARK(BM_OpenOnBookmarkNearEnd)                                                                      \
        ->ArgsProduct(                                                                                       \
            {{SIZE}, {book, learningKind, mastered, todayNew, todayOld, today, wrongKind}, {0, 1}})          \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->MinTime(0.2)
WELKO_LISTS_BENCHMARKS(20000);
WELKO_LISTS_BENCHMARKS(100000);

} // namespace

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    Global::logger().setSink([](Logger::Level, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    current.reset(); // the database goes before the event loop ends
    benchmark::Shutdown();
    return 0;
}
