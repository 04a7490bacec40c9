// Opening "/word_list" at a bookmark deep in a 20,000-word book, offscreen: from building the screen
// to its first rows laid out and painted (bookmark read, the word's position, one page of 30).

#include "ListsScene.h"
#include "common/DateUtils.h"

#include "common/ToastUtil.h"
#include "ui/lists/WordListPage.h"
#include "words/BookmarkBo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {
using namespace listsbench;

void BM_OpenWordListAtDeepBookmark(benchmark::State& state) {
    DictVo dict;
    dict.id = bookId;
    dict.name = QStringLiteral("bench.dict");
    dict.shortName = QStringLiteral("bench");
    const WordListPageArgs args = WordListOpeners::dictWordsArgs(dict, false);
    BookMarkVo mark;
    mark.position = 19000;
    mark.spell = spellOf(19001);
    test::blockOn(args.bookMarkProvider->saveBookMark(mark));
    // The first-use guide stays away: it is not part of the first rows.
    test::blockOn(db().localParamsDao().setWordListGuideShown());
    const RouteArgs routeArgs = args;
    for (auto _ : state) {
        auto* page = new WordListPage(routeArgs);
        page->resize(420, 760);
        page->show();
        QElapsedTimer waited;
        waited.start();
        while (!(page->dataLoaded() && !page->isLoading() && !page->words().empty()) &&
               waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const QPixmap shot = page->grab();
        benchmark::DoNotOptimize(shot);
        if (page->baseIndex() != 18990 || page->getBookMarkUiPosition() != 10) {
            state.SkipWithError("the list did not open at the bookmark");
            delete page;
            break;
        }
        state.PauseTiming();
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWordListAtDeepBookmark)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Global::logger().setSink([](Logger::Level, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        Scene scene;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
