// The study engine's two hot paths on a real database file: one card of a 200-word day with two
// steps, and the day's preparation: for a learner whose book holds 20,000 words, and for one with a
// history (reviews due from earlier days) who starts a new day with yesterday's wrong words to clear.
// Goals: the preparation under 50 ms on an ordinary day at 100,000 words / 25,000 learned, under
// 100 ms on the day that clears 5,000 wrong words (CPU time, as the machine may be loaded: p50, and
// for the day that clears 5,000 wrong words p90 of ten days).

#include "BlockOn.h"

#include "common/AppClock.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "study/LearningService.h"
#include "study/StudyBo.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

namespace {

const QString userId = QStringLiteral("bench-user");
const QString bookId = QStringLiteral("bench-book");

// The median of per-iteration times: one slow card (a stage review, a fsync) must not hide the usual one.
struct Median {
    std::vector<double> ms;
    std::chrono::steady_clock::time_point started;
    void start() { started = std::chrono::steady_clock::now(); }
    void stop() {
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    void report(benchmark::State& state) {
        if (ms.empty())
            return;
        std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
        state.counters["p50_ms"] = ms[ms.size() / 2];
    }
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Scene {
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
        QDateTime::fromString(QStringLiteral("2024-03-05T09:00:00"), Qt::ISODate));

    Scene(int bookWords, qint64 wordsPerDay) {
        AppClock::setClock(clock);
        KeyValueStore::instance().setFilePath(dir.path() + QStringLiteral("/kv.json"));
        setDb(MyDatabase::create(dir.path() + QStringLiteral("/bench.sqlite")));
        const QDateTime now = clock->now();

        User u;
        u.id = userId;
        u.userName = QStringLiteral("bench@example.com");
        u.levelId = QStringLiteral("L1");
        u.wordsPerDay = wordsPerDay;
        u.lastLoginTime = now;
        test::blockOn(db().insert(u));
        Dict d;
        d.id = bookId;
        d.name = QStringLiteral("bench.dict");
        d.wordCount = bookWords;
        d.ownerId = QStringLiteral("15118");
        d.createTime = now;
        test::blockOn(db().insert(d));
        QList<Word> words;
        QList<MeaningItem> items;
        QList<DictWord> entries;
        for (int i = 1; i <= bookWords; ++i) {
            const QString id = QStringLiteral("w%1").arg(i);
            words << Word{id,           std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, 1,
                          std::nullopt, std::nullopt, QStringLiteral("spell%1").arg(i),
                          now,          std::nullopt};
            items << MeaningItem{QStringLiteral("m%1").arg(i),
                                 id,
                                 bookId,
                                 i % 3 ? QStringLiteral("n.") : QStringLiteral("v."),
                                 QStringLiteral("释义%1").arg(i),
                                 1,
                                 now,
                                 std::nullopt};
            entries << DictWord{bookId, id, i, now, std::nullopt};
        }
        test::blockOn(db().insertAll(words));
        test::blockOn(db().insertAll(items));
        test::blockOn(db().insertAll(entries));
        // The search index takes the words in between turns of the event loop: done before measuring.
        test::waitUntil([] { return !db().searchIndexFilling(); }, 600000);
        test::blockOn(db().insert(
            LearningDict{userId, bookId, false, false, std::nullopt, std::nullopt, now, std::nullopt}));
        test::blockOn(db().userStudyStepsDao().initUserStudySteps(userId));
        test::blockOn(KeyValueStore::instance().setString(QStringLiteral("currentUserId"), userId));
        test::blockOn(Global::loadUserFromDb());
    }
    ~Scene() {
        test::blockOn(db().close());
        setDb(nullptr);
        KeyValueStore::instance().setFilePath({});
        Global::loggedInUser = std::nullopt;
        AppClock::setClock(nullptr);
    }
};

void BM_GetNextWord200WordsTwoSteps(benchmark::State& state) {
    Scene scene(400, 200);
    auto prepared = test::blockOn(StudyBo::instance().prepareForStudy());
    if (!prepared.data || prepared.data->at(0) != 200) {
        state.SkipWithError("the plan was not built");
        return;
    }
    auto& bo = StudyBo::instance();
    test::blockOn(bo.getNextWord(false, false, false, false));
    Median median;
    for (auto _ : state) {
        median.start();
        auto r = test::blockOn(bo.getNextWord(true, false, false, true));
        if (r.data && r.data->shouldEnterReviewMode.value_or(false))
            r = test::blockOn(bo.getNextWord(false, false, true, false));
        if (r.data && r.data->finished.value_or(false)) {
            state.PauseTiming();
            UsersCompanion c;
            c.lastLearningPosition = std::optional<qint64>(0);
            c.lastLearningMode = std::optional<qint64>(0);
            test::blockOn(db().update(c, QStringLiteral("\"id\" = ?"), SqlParams{userId}));
            state.ResumeTiming();
        }
        median.stop();
        benchmark::DoNotOptimize(r);
    }
    median.report(state);
}
BENCHMARK(BM_GetNextWord200WordsTwoSteps)->Unit(benchmark::kMillisecond);

// A learner with a history: `learned` words studied over the past 30 days (every fifth with a wrong
// answer on record, life values 1..5), in a book of `bookWords` words. The day's 200 words are
// prepared once; each iteration answers one card, two of three right and one wrong, as a learner does.
void BM_StudyAnswerWithHistory(benchmark::State& state) {
    const int bookWords = static_cast<int>(state.range(0));
    const int learned = static_cast<int>(state.range(1));
    Scene scene(bookWords, 200);
    const QDateTime now = scene.clock->now();
    QList<LearningWord> history;
    QList<UserWrongWord> wrong;
    for (int i = 1; i <= learned; ++i) {
        const QDateTime added = now.addDays(-60 + i % 30);
        const QDateTime last = now.addDays(-30 + i % 30).addSecs(-3600);
        history << LearningWord{userId,     QStringLiteral("w%1").arg(i),
                                1 + i % 30, added,
                                last,       i,
                                1 + i % 5,  false,
                                1 + i % 7,  added,
                                last};
        if (i % 5 == 0)
            wrong << UserWrongWord{userId, QStringLiteral("w%1").arg(i), last, std::nullopt};
    }
    test::blockOn(db().insertAll(history));
    test::blockOn(db().insertAll(wrong));
    LearningDictsCompanion position;
    position.currentWordSeq = std::optional<qint64>(learned);
    position.currentWordId = std::optional<QString>(QStringLiteral("w%1").arg(learned));
    test::blockOn(db().update(position, QStringLiteral("\"user_id\" = ?"), SqlParams{userId}));
    auto prepared = test::blockOn(StudyBo::instance().prepareForStudy());
    if (!prepared.data || prepared.data->at(0) + prepared.data->at(1) == 0) {
        static std::string why;
        why = "the plan was not built: " + prepared.msg.value_or(prepared.code).toStdString();
        state.SkipWithError(why.c_str());
        return;
    }
    auto& bo = StudyBo::instance();
    test::blockOn(bo.getNextWord(false, false, false, false));
    Median median;
    int answer = 0;
    for (auto _ : state) {
        median.start();
        const bool right = ++answer % 3 != 0;
        auto r = test::blockOn(bo.getNextWord(right, false, false, true));
        if (r.data && r.data->shouldEnterReviewMode.value_or(false))
            r = test::blockOn(bo.getNextWord(false, false, true, false));
        if (r.data && r.data->finished.value_or(false)) {
            state.PauseTiming();
            UsersCompanion c;
            c.lastLearningPosition = std::optional<qint64>(0);
            c.lastLearningMode = std::optional<qint64>(0);
            test::blockOn(db().update(c, QStringLiteral("\"id\" = ?"), SqlParams{userId}));
            state.ResumeTiming();
        }
        median.stop();
        benchmark::DoNotOptimize(r);
    }
    median.report(state);
    state.counters["plan"] = prepared.data->at(0) + prepared.data->at(1);
}
BENCHMARK(BM_StudyAnswerWithHistory)
    ->Args({20000, 5000})
    ->Args({100000, 25000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

// Fresh learner, or one who has studied the book's first `learned` words (so the reading-position walk
// passes over them): each iteration undoes the draw and the day so that the next one prepares again.
void BM_PrepareForStudy20000WordBook(benchmark::State& state) {
    const int learned = static_cast<int>(state.range(0));
    Scene scene(20000, 20);
    const QDateTime past = scene.clock->now().addDays(-100);
    QList<LearningWord> old;
    for (int i = 1; i <= learned; ++i)
        old << LearningWord{userId,      QStringLiteral("w%1").arg(i), 1, past, past, 0, 0, false, 5, past,
                            std::nullopt};
    test::blockOn(db().insertAll(old));

    Median median;
    for (auto _ : state) {
        state.PauseTiming();
        test::blockOn(db().deleteWhere<LearningWord>(QStringLiteral("\"life_value\" > 0")));
        LearningDictsCompanion position;
        position.currentWordSeq = std::optional<qint64>(0);
        position.currentWordId = std::optional<QString>();
        test::blockOn(db().update(position, QStringLiteral("\"user_id\" = ?"), SqlParams{userId}));
        scene.clock->advanceDays(1);
        state.ResumeTiming();

        median.start();
        auto r = test::blockOn(StudyBo::instance().prepareForStudy());
        median.stop();
        if (!r.data || r.data->at(0) != 20) {
            state.SkipWithError("the plan was not built");
            break;
        }
    }
    median.report(state);
}
BENCHMARK(BM_PrepareForStudy20000WordBook)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

// A learner with a history of `learned` words over the past 60 days (life values 1..5, so that
// each day's review intervals find words due), in a book of `bookWords` words, who starts a new day
// with `wrong` wrong words of yesterday on record: the day's reset clears them (logged) and the plan
// of 200 words is built. Each iteration is the next day, with the wrong words put back.
void BM_PrepareTheDayWithHistory(benchmark::State& state) {
    const int bookWords = static_cast<int>(state.range(0));
    const int learned = static_cast<int>(state.range(1));
    const int wrongCount = static_cast<int>(state.range(2));
    Scene scene(bookWords, 200);
    const QDateTime now = scene.clock->now();
    QList<LearningWord> history;
    for (int i = 1; i <= learned; ++i) {
        const int daysAgo = 1 + i % 60;
        const QDateTime added = now.addDays(-daysAgo).addSecs(-(i % 3600));
        const QDateTime last = now.addDays(-1 - i % 7).addSecs(-3600);
        history << LearningWord{userId,
                                QStringLiteral("w%1").arg(i),
                                qint64(61 - daysAgo),
                                added,
                                last,
                                i,
                                1 + i % 5,
                                false,
                                1 + i % 7,
                                added,
                                last};
    }
    test::blockOn(db().insertAll(history));
    LearningDictsCompanion position;
    position.currentWordSeq = std::optional<qint64>(learned);
    position.currentWordId = std::optional<QString>(QStringLiteral("w%1").arg(learned));
    test::blockOn(db().update(position, QStringLiteral("\"user_id\" = ?"), SqlParams{userId}));
    // Yesterday was studied: today is a new day for the preparation.
    UsersCompanion yesterday;
    yesterday.lastLearningDate = std::optional<QDateTime>(DateUtils::startOfDay(now.addDays(-1)));
    test::blockOn(db().update(yesterday, QStringLiteral("\"id\" = ?"), SqlParams{userId}));
    test::blockOn(Global::loadUserFromDb());

    Median median;
    std::vector<double> cpu;
    for (auto _ : state) {
        state.PauseTiming();
        QList<UserWrongWord> wrong;
        const QDateTime before = scene.clock->now().addDays(-1);
        for (int i = 1; i <= wrongCount; ++i)
            wrong << UserWrongWord{userId, QStringLiteral("w%1").arg(1 + (i * 7) % learned), before,
                                   std::nullopt};
        test::blockOn(db().insertAll(wrong));
        state.ResumeTiming();

        median.start();
        const double cpu0 = threadCpuMs();
        auto r = test::blockOn(StudyBo::instance().prepareForStudy());
        cpu.push_back(threadCpuMs() - cpu0);
        median.stop();
        if (!r.data || r.data->at(0) + r.data->at(1) != 200) {
            state.SkipWithError("the plan was not built");
            break;
        }
        state.PauseTiming();
        scene.clock->advanceDays(1);
        state.ResumeTiming();
    }
    median.report(state);
    if (!cpu.empty()) {
        std::sort(cpu.begin(), cpu.end());
        state.counters["cpu_p50_ms"] = cpu[cpu.size() / 2];
        // The ninth of ten days (p90 of ten runs), and the slowest.
        state.counters["cpu_p90_ms"] = cpu[(cpu.size() * 9 + 9) / 10 - 1]; // nearest rank
        state.counters["cpu_max_ms"] = cpu.back();
    }
}
BENCHMARK(BM_PrepareTheDayWithHistory)
    ->Args({20000, 5000, 40})
    ->Args({100000, 25000, 40})
    ->Args({100000, 25000, 5000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    Global::logger().setSink([](Logger::Level, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
