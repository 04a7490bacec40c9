// The first word sound of a run: how long the UI thread is held when the learner's first sound builds
// the first media player of the process, with and without the backend's warm-up after the window shows.
// Each sample is a new process (the backend starts once per process), started by this program on
// itself with `--child <mode>`.
#include "words/AudioPlayer.h"
#include "words/SoundUtil.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

bool warmUpQtMultimedia(int piece); // words/QtAudioPlayer.cpp: the warm-up's pieces

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double wallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The longest turn of the event loop while it runs, in this thread's CPU time and in wall time: a
// zero timer notes the time between two turns.
struct TurnWatch {
    double lastCpu = threadCpuMs();
    double lastWall = wallMs();
    double longestCpu = 0;
    double longestWall = 0;
    QTimer beat;

    TurnWatch() {
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, [this] { note(); });
        beat.start();
    }
    void note() {
        const double cpu = threadCpuMs();
        const double wall = wallMs();
        if (cpu - lastCpu > 10 && qEnvironmentVariableIsSet("SOUND_BENCH_TURNS"))
            std::fprintf(stderr, "turn of %.1f ms CPU (%.1f ms wall) at %.0f ms\n", cpu - lastCpu,
                         wall - lastWall, wall);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        longestWall = std::max(longestWall, wall - lastWall);
        lastCpu = cpu;
        lastWall = wall;
    }
};

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One run of the program's first sound. `warm`: the window shows, the backend warms up as the program
// has it do (the delay aside), then the learner's first sound plays. Prints: the first sound's hold
// (CPU, wall), the longest turn during the warm-up (CPU, wall), a later sound's hold (CPU).
int child(int argc, char** argv, bool warm) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.show();
    waitMs(200);
    const QString file = SoundUtil::assetFile(QStringLiteral("victory.mp3"));

    double warmCpu = 0;
    double warmWall = 0;
    if (warm) {
        TurnWatch watch;
        AudioPlayer::warmUpBackend(0, 20);
        while (!AudioPlayer::backendWarm())
            waitMs(5);
        watch.note();
        warmCpu = watch.longestCpu;
        warmWall = watch.longestWall;
        waitMs(100);
    }

    const auto playOne = [&file](double* cpu, double* wall) {
        const double c = threadCpuMs();
        const double w = wallMs();
        std::shared_ptr<AudioPlayer> player = AudioPlayer::create();
        player->play(file);
        *cpu = threadCpuMs() - c;
        *wall = wallMs() - w;
        return player;
    };
    double firstCpu = 0;
    double firstWall = 0;
    std::shared_ptr<AudioPlayer> first = playOne(&firstCpu, &firstWall);
    waitMs(300);
    first->release();
    double laterCpu = 0;
    double laterWall = 0;
    std::shared_ptr<AudioPlayer> later = playOne(&laterCpu, &laterWall);
    waitMs(300);
    later->release();
    std::printf("RESULT %.3f %.3f %.3f %.3f %.3f\n", firstCpu, firstWall, warmCpu, warmWall, laterCpu);
    std::fflush(stdout);
    return 0;
}

std::string selfPath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// range(0): 0 the first sound builds the backend (as before the warm-up), 1 the warm-up ran after the
// window showed; range(1): 1 with a new home (gstreamer's registry is built afresh, as on a first start).
void BM_FirstSoundOfARun(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    const bool freshHome = state.range(1) != 0;
    const int runs = qEnvironmentVariableIntValue("SOUND_BENCH_RUNS") > 0
                         ? qEnvironmentVariableIntValue("SOUND_BENCH_RUNS")
                         : 6;
    const double loadBefore = loadAverage();
    std::vector<double> firstCpu, firstWall, warmCpu, warmWall, laterCpu;
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            QTemporaryDir home;
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("gstreamer"));
            if (freshHome) {
                env.insert(QStringLiteral("HOME"), home.path());
                env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
            }
            process.setProcessEnvironment(env);
            process.setProcessChannelMode(QProcess::SeparateChannels);
            process.start(
                QString::fromStdString(selfPath()),
                {QStringLiteral("--child"), warm ? QStringLiteral("warm") : QStringLiteral("cold")});
            process.waitForFinished(120000);
            const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
            bool found = false;
            for (const QByteArray& line : lines) {
                if (!line.startsWith("RESULT "))
                    continue;
                const QList<QByteArray> f = line.mid(7).split(' ');
                if (f.size() < 5)
                    continue;
                firstCpu.push_back(f[0].toDouble());
                firstWall.push_back(f[1].toDouble());
                warmCpu.push_back(f[2].toDouble());
                warmWall.push_back(f[3].toDouble());
                laterCpu.push_back(f[4].toDouble());
                found = true;
            }
            if (!found) {
                state.SkipWithError("a run printed no result");
                std::fprintf(stderr, "%s\n", process.readAllStandardError().constData());
                return;
            }
        }
    }
    const auto maxOf = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    state.counters["first_cpu_ms_p50"] = median(firstCpu);
    state.counters["first_cpu_ms_max"] = maxOf(firstCpu);
    state.counters["first_wall_ms_p50"] = median(firstWall);
    state.counters["first_wall_ms_max"] = maxOf(firstWall);
    state.counters["warmup_turn_cpu_ms_max"] = maxOf(warmCpu);
    state.counters["warmup_turn_wall_ms_max"] = maxOf(warmWall);
    state.counters["later_cpu_ms_p50"] = median(laterCpu);
    state.counters["runs"] = double(firstCpu.size());
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(BM_FirstSoundOfARun)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // SOUND_BENCH_PIECES=1: each piece of the warm-up in CPU and wall milliseconds, in this process.
    if (qEnvironmentVariableIsSet("SOUND_BENCH_PIECES")) {
        QApplication app(argc, argv);
        for (int piece = 0;; ++piece) {
            const double c = threadCpuMs();
            const double w = wallMs();
            const bool more = warmUpQtMultimedia(piece);
            std::printf("piece %d: %.2f ms CPU, %.2f ms wall\n", piece, threadCpuMs() - c, wallMs() - w);
            if (!more)
                return 0;
        }
    }
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return child(1, argv, std::strcmp(argv[2], "warm") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
