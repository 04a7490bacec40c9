// One page of 30 rows of every list kind, at the start and deep in the list, and a word's position,
// over a 20,000-word book with 5,000 words being learned today and 2,000 wrong words today.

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

// range(0): the kind; range(1): 0 = first page, 1 = the last full page.
void BM_PageOf30(benchmark::State& state) {
    const int kind = int(state.range(0));
    auto provider = providerOf(kind);
    const int total = test::blockOn(provider->getAPageOfWords(0, 1)).total;
    const int from = state.range(1) == 0 ? 0 : std::max(total - 30, 0);
    for (auto _ : state) {
        PagedResults<WordWrapper> page = test::blockOn(provider->getAPageOfWords(from, 30));
        if (page.items.size() != 30) {
            state.SkipWithError("the page was not full");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(QStringLiteral("%1 total=%2 from=%3")
                       .arg(QString::fromLatin1(nameOf(kind)))
                       .arg(total)
                       .arg(from)
                       .toStdString());
}
BENCHMARK(BM_PageOf30)
    ->ArgsProduct({{book, learningKind, mastered, todayNew, todayOld, today, wrongKind}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The position of a word deep in each list (what opening at a bookmark asks first).
void BM_WordIndex(benchmark::State& state) {
    const int kind = int(state.range(0));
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
BENCHMARK(BM_WordIndex)->DenseRange(book, wrongKind)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    Global::logger().setSink([](Logger::Level, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        Scene scene; // one database for every benchmark, made before the event loop ends
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
