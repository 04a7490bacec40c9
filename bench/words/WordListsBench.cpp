// One page of 30 rows of every list kind, at the start, near the end, in the middle and at the end of
// the list, and a word's position, over a 20,000-word book with 5,000 words being learned today and
// 2,000 wrong words today, and over a 100,000-word book with 25,000. The goal is 5 ms a page.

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
    first,      // the first page
    last,       // the last full page (the end key's jump)
    following,  // the page after the first (what scrolling down asks next)
    nearEnd,    // ten pages before the end (a bookmark there)
    middle,     // the middle of the list (the farthest from either end)
    coldNearEnd // ten pages before the end as the list opens on a bookmark: nothing kept yet
};
int fromOf(int where, int total) {
    switch (where) {
    case first:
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

// A write no list shows: every list's total and keys are read anew.
void forgetPages() {
    static int n = 0;
    Word w;
    w.id = QStringLiteral("unlisted%1").arg(++n);
    w.spell = w.id;
    w.createTime = AppClock::now();
    test::blockOn(db().insert(w));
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
    if (where == coldNearEnd)
        forgetPages();
    for (auto _ : state) {
        PagedResults<WordWrapper> page = test::blockOn(provider->getAPageOfWords(from, 30));
        if (where == following || where == coldNearEnd) {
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
    // Words deep in each list (today's new words are every third learning word).
    const QString spell = kind == mastered    ? spellOf(bookWords - masteredWords + 1)
                          : kind == wrongKind ? spellOf(1)
                          : kind == book      ? spellOf(bookWords - 10)
                          : kind == todayNew  ? spellOf(learningWords - 5)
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
// One book size after the other: the scene is made once for each.
BENCHMARK(BM_PageOf30)
    ->ArgsProduct({{20000},
                   {book, learningKind, mastered, todayNew, todayOld, today, wrongKind},
                   {first, following, last, nearEnd, middle, coldNearEnd}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordIndex)
    ->ArgsProduct({{20000}, {book, learningKind, mastered, todayNew, todayOld, today, wrongKind}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOf30)
    ->ArgsProduct({{100000},
                   {book, learningKind, mastered, todayNew, todayOld, today, wrongKind},
                   {first, following, last, nearEnd, middle, coldNearEnd}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordIndex)
    ->ArgsProduct({{100000}, {book, learningKind, mastered, todayNew, todayOld, today, wrongKind}})
    ->Unit(benchmark::kMillisecond);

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
