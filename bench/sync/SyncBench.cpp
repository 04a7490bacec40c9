// The user-data sync against the stand-in: 10,000 and 50,000 pending entries of mixed kinds (logged
// learning-word saves, wrong words added and removed, mastered words, as a learner's days leave them)
// uploaded by one installation, and the same entries downloaded and applied by a second, fresh
// installation of the same learner. Each repetition is a new learner. The goal is under a second each
// way at 10,000 entries; 50,000 must drain. Run (Release): build-bench/bench/sync/sync_bench
// --benchmark_repetitions=5

#include "BlockOn.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "api/RestClient.h"
#include "common/AppClock.h"
#include "common/ClientType.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "db/Daos.h"
#include "sync/UserDbSync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct World {
    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-05-01T10:00:00.000")};
    test::StandIn standIn;
    int learners = 0;
    World() { standIn.useAsTestProfile(); }
};
World* world = nullptr;

// A new learner on the stand-in, logged in as the program does; its id.
QString newLearner() {
    const QString email = QStringLiteral("learner%1@example.com").arg(++world->learners);
    Api::resetClient();
    const QString id = world->standIn
                           .json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                                 QJsonObject{{QStringLiteral("email"), email},
                                             {QStringLiteral("password"), QStringLiteral("secret-1")}})
                           .value(QStringLiteral("id"))
                           .toString();
    const UntypedResult login = test::blockOn(
        Api::client().checkUser(email, QStringLiteral("secret-1"), ClientType::windows, std::nullopt));
    if (!login.success || id.isEmpty())
        throw std::runtime_error("the stand-in refused the learner");
    return id;
}

std::shared_ptr<MyDatabase> installation(const QString& name) {
    auto database =
        MyDatabase::create(world->home.path() + QStringLiteral("/") + name + QStringLiteral(".sqlite"));
    setDb(database);
    return database;
}

// What a learner's days leave in the change log, in the proportions of real use: of every ten
// entries six learning-word saves, two wrong words added, one wrong word removed again and one word
// mastered (logged writes, in one transaction to set up quickly). The rows the download must give.
struct Expected {
    qint64 learning = 0;
    qint64 wrong = 0;
    qint64 mastered = 0;
};

Expected writeEntries(const QString& userId, int count) {
    Expected expected;
    // By reference and named: GCC 12 destroys a closure with non-trivial captures twice when it is
    // passed by value into a coroutine.
    auto body = [&](Tx& tx) -> QCoro::Task<> {
        const QDateTime now = AppClock::now();
        for (int i = 0; i < count; ++i) {
            const QString wordId = QStringLiteral("w%1").arg(i);
            switch (i % 10) {
            case 6:
            case 7: {
                const UserWrongWord wrong{userId, wordId, now, now};
                co_await tx.userWrongWordsDao().saveEntity(wrong, true);
                ++expected.wrong;
                break;
            }
            case 8: {
                // The wrong word added two entries before is answered right and leaves again.
                const UserWrongWord earlier{userId, QStringLiteral("w%1").arg(i - 2), now, now};
                co_await tx.userWrongWordsDao().deleteEntity(earlier, true);
                --expected.wrong;
                break;
            }
            case 9: {
                const MasteredWord mastered{userId, wordId, now, now, now};
                co_await tx.masteredWordsDao().saveMasteredWord(mastered, true, false);
                ++expected.mastered;
                break;
            }
            default: {
                const LearningWord row{userId,    wordId,     1 + i % 30, now, now, i,
                                       1 + i % 5, i % 3 == 0, 1 + i % 7,  now, now};
                co_await tx.learningWordsDao().saveEntity(row, true);
                ++expected.learning;
            }
            }
        }
    };
    test::blockOn(db().transaction(body), 600000);
    return expected;
}

// CPU seconds (user + system) of this process and of the stand-in, to tell the two apart in a
// wall time that both spend.
double clientCpu() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double standInCpu() {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(world->standIn.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis: state is the 3rd field, utime the 14th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Cpu {
    double client = 0, standIn = 0;
    static Cpu now() { return Cpu{clientCpu(), standInCpu()}; }
    Cpu operator-(const Cpu& o) const { return Cpu{client - o.client, standIn - o.standIn}; }
    void operator+=(const Cpu& o) {
        client += o.client;
        standIn += o.standIn;
    }
};

// range(0): pending entries. Reports the upload and the download, each timed on its own.
void BM_SyncUpAndDown(benchmark::State& state) {
    const int count = int(state.range(0));
    double upSeconds = 0, downSeconds = 0;
    Cpu upCpu, downCpu;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString userId = newLearner();
        auto first = installation(QStringLiteral("up-%1").arg(world->learners));
        const Expected expected = writeEntries(userId, count);
        QElapsedTimer timer;
        state.ResumeTiming();
        Cpu cpuStart = Cpu::now();
        timer.start();
        std::exception_ptr failure;
        try {
            test::blockOn(syncUserDb(userId), 600000);
        } catch (...) {
            failure = std::current_exception();
        }
        const double up = timer.nsecsElapsed() / 1e9;
        const Cpu upUsed = Cpu::now() - cpuStart;
        state.PauseTiming();
        const qint64 left = test::blockOn(db().count<UserDbLog>());
        if (failure || left != 0) {
            state.SkipWithError(failure ? "the upload failed" : "entries were left pending");
            test::blockOn(first->close());
            setDb(nullptr);
            break;
        }
        test::blockOn(first->close());
        auto second = installation(QStringLiteral("down-%1").arg(world->learners));
        test::blockOn(db().count<Word>()); // the schema is made outside the measurement
        state.ResumeTiming();
        cpuStart = Cpu::now();
        timer.start();
        test::blockOn(syncUserDb(userId), 600000);
        const double down = timer.nsecsElapsed() / 1e9;
        const Cpu downUsed = Cpu::now() - cpuStart;
        state.PauseTiming();
        const bool applied = test::blockOn(db().count<LearningWord>()) == expected.learning &&
                             test::blockOn(db().count<UserWrongWord>()) == expected.wrong &&
                             test::blockOn(db().count<MasteredWord>()) == expected.mastered;
        test::blockOn(second->close());
        setDb(nullptr);
        state.ResumeTiming();
        if (!applied) {
            state.SkipWithError("the download did not apply every entry");
            break;
        }
        upSeconds += up;
        downSeconds += down;
        upCpu += upUsed;
        downCpu += downUsed;
        ++runs;
    }
    if (runs > 0) {
        state.counters["up_s"] = upSeconds / runs;
        state.counters["down_s"] = downSeconds / runs;
        state.counters["up_cpu_client_s"] = upCpu.client / runs;
        state.counters["up_cpu_standin_s"] = upCpu.standIn / runs;
        state.counters["down_cpu_client_s"] = downCpu.client / runs;
        state.counters["down_cpu_standin_s"] = downCpu.standIn / runs;
    }
}
BENCHMARK(BM_SyncUpAndDown)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    Global::logger().setSink([](Logger::Level, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        World w;
        world = &w;
        benchmark::RunSpecifiedBenchmarks();
        world = nullptr;
        Api::resetClient();
    } catch (const std::exception& e) {
        // The stand-in did not start: what it says is missing, and how to get it.
        std::fprintf(stderr, "sync_bench: %s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
