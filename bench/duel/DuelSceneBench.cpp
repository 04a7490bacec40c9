// The duel scene's frame: one step and one paint into an offscreen image at the window sizes of a
// desktop (1100 x 760 the default, 1280 x 800, 1920 x 1040 maximised) with both stacks holding eight
// words, two falling words, the buttons of practice and an explosion always on. The work the event
// loop does between two frames (the backdrop's next picture, a band at a time) is timed on its own.
// Afterwards the scene runs for 10 s on its own frame loop in an offscreen window, with the sound cues
// a duel plays (a thud on each landing, the door on each new word, magic on each explosion): the
// process's CPU use and the gaps between painted frames are printed (a gap beyond two frame periods
// is work of more than a frame between frames). With BENCH_REAL_SOUND=1 the cues go through the
// program's own media players instead of a silent stand-in.

#include "ui/duel/AnimatedDuelScene.h"
#include "words/AudioPlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

// No sound device here: a sound ends on the next turn of the event loop.
class SilentPlayer : public AudioPlayer {
public:
    void setVolume(double) override {}
    void setPlaybackRate(double) override {}

protected:
    void startBackend(const QString&) override {
        QTimer::singleShot(0, [w = std::weak_ptr<int>(m_alive), this] {
            if (!w.expired())
                reportEnded();
        });
    }
    void stopBackend() override {}

private:
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

DuelView busyView() {
    DuelView v;
    v.playing = true;
    v.isExercise = true;
    v.roomId = 12;
    const char* texts[duelButtonCount] = {"开始比赛",
                                          "换房间 (当前房号: 12)",
                                          "单人练习",
                                          "离开",
                                          "n. 苹果；苹果树",
                                          "adj. 明亮的，聪明的；adv. 明亮地",
                                          "vt. 放弃，抛弃；n. 放任，狂热",
                                          "不认识",
                                          "结束练习"};
    for (int i = 0; i < duelButtonCount; ++i)
        v.buttons[i] = {true, QString::fromUtf8(texts[i])};
    v.props = {2, 1};
    return v;
}

// Both stacks hold eight words: a new falling word takes more than a second to land on them, so the
// words fall all the time and an explosion can always be on.
void fill(AnimatedDuelScene& scene) {
    scene.showState(busyView());
    for (DuelSide side : {DuelSide::A, DuelSide::B})
        for (int i = 0; i < 8; ++i) {
            scene.newDroppingWord(side, QStringLiteral("stacked%1").arg(i));
            scene.dropToStack(side);
            QCoreApplication::processEvents();
            while (scene.landingLocked(side))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    scene.newDroppingWord(DuelSide::A, QStringLiteral("pneumonia"));
    scene.newDroppingWord(DuelSide::B, QStringLiteral("butterfly"));
}

// This thread's CPU time in milliseconds: on a busy machine it leaves out the time others ran.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * p))];
}

void BM_DuelSceneFrame(benchmark::State& state) {
    const QSize size(int(state.range(0)), int(state.range(1)));
    AnimatedDuelScene::Options o;
    auto clock = std::make_shared<ManualFrameClock>();
    o.clock = clock;
    o.runFrameLoop = false;
    o.seed = 1;
    AnimatedDuelScene scene(o);
    scene.resize(size);
    scene.loadAt(size);
    fill(scene);
    // The format of the window backing stores here.
    QImage image(size, QImage::Format_RGB32);
    int frames = 0;
    int withExplosion = 0;
    std::vector<double> ms;
    std::vector<double> between;
    std::vector<double> cpu;
    std::vector<double> betweenCpu;
    QElapsedTimer timer;
    for (auto _ : state) {
        // Every 15 frames (an explosion lasts 22) B's word explodes and both words start over, long
        // before they reach the stacks.
        if (frames % 15 == 0) {
            scene.explodeDroppingWord(DuelSide::B, 0.1);
            scene.newDroppingWord(DuelSide::A, QStringLiteral("pneumonia"));
            scene.newDroppingWord(DuelSide::B, QStringLiteral("butterfly"));
        }
        ++frames;
        timer.start();
        const double cpu0 = threadCpuMs();
        clock->advanceMs(16);
        scene.frame();
        QPainter p(&image);
        scene.render(p);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
        const double t = double(timer.nsecsElapsed()) / 1e6;
        cpu.push_back(threadCpuMs() - cpu0);
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
        if (scene.particleCount() > 0)
            ++withExplosion;
        // What the event loop runs between this frame and the next.
        timer.start();
        const double betweenCpu0 = threadCpuMs();
        QCoreApplication::processEvents();
        between.push_back(double(timer.nsecsElapsed()) / 1e6);
        betweenCpu.push_back(threadCpuMs() - betweenCpu0);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(between.begin(), between.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(betweenCpu.begin(), betweenCpu.end());
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = ms.back();
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
    state.counters["between_p99_ms"] = percentile(between, 0.99);
    state.counters["between_max_ms"] = between.back();
    state.counters["between_cpu_p99_ms"] = percentile(betweenCpu, 0.99);
    state.counters["between_cpu_max_ms"] = betweenCpu.back();
    state.counters["explosion_pct"] = 100.0 * withExplosion / std::max(1, frames);
    state.counters["backdrops"] = scene.backgroundRefreshes();
}
BENCHMARK(BM_DuelSceneFrame)
    ->Args({1100, 760})
    ->Args({1280, 800})
    ->Args({1920, 1040})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);

// One whole redraw of the turning backdrop at 1280 x 800 (what the cache saves on the other frames).
void BM_DuelBackdropRedraw(benchmark::State& state) {
    duelpaint::SpiralGalaxyBackground background;
    const QSize size(1280, 800);
    for (auto _ : state) {
        background.update(duelpaint::SpiralGalaxyBackground::refreshSeconds);
        benchmark::DoNotOptimize(background.image(size).constBits());
    }
}
BENCHMARK(BM_DuelBackdropRedraw)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The longest time a cue took to start (what it costs the frame loop), in ms.
double longestCueStart = 0;
int cues = 0;
void cue(AnimatedDuelScene& scene, const char* name, double rate, double volume) {
    QElapsedTimer t;
    t.start();
    scene.playSound(QString::fromLatin1(name), rate, volume);
    longestCueStart = std::max(longestCueStart, double(t.nsecsElapsed()) / 1e6);
    ++cues;
}

// The scene on its own frame loop in an offscreen window for 10 s: words keep falling and landing,
// a word explodes every two seconds.
void runTenSeconds() {
    struct Relauncher : DuelSceneListener {
        AnimatedDuelScene* scene = nullptr;
        int landings = 0;
        void onButtonTapped(DuelButton) override {}
        void onPropTapped(int) override {}
        void onWordLanded(DuelSide side, bool, int, bool) override {
            ++landings;
            cue(*scene, "thud.mp3", 1, 1);
            QTimer::singleShot(0, scene, [this, side] {
                if (scene->deadWords(side).size() > 6)
                    scene->cleanPlayGround(side);
                scene->newDroppingWord(side, QStringLiteral("again"));
            });
        }
        void onLandingSettled(DuelSide) override {}
        void onExplosionFinished(DuelSide side) override {
            scene->newDroppingWord(side, QStringLiteral("next"));
            cue(*scene, "door.mp3", 2.5, 0.5);
        }
        void onSceneDestroyed(DuelScene*) override { scene = nullptr; }
    } listener;
    AnimatedDuelScene scene;
    listener.scene = &scene;
    // BENCH_SIZE=WxH sets the window's size (1280x800 unless told).
    QSize size(1280, 800);
    const QStringList asked = qEnvironmentVariable("BENCH_SIZE").split(QLatin1Char('x'));
    if (asked.size() == 2 && asked[0].toInt() > 0 && asked[1].toInt() > 0)
        size = QSize(asked[0].toInt(), asked[1].toInt());
    scene.resize(size);
    scene.show();
    scene.showState(busyView());
    scene.setListener(&listener);
    for (DuelSide side : {DuelSide::A, DuelSide::B})
        for (int i = 0; i < 5; ++i) {
            scene.newDroppingWord(side, QStringLiteral("stacked%1").arg(i));
            scene.dropToStack(side);
            while (scene.landingLocked(side))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    scene.newDroppingWord(DuelSide::A, QStringLiteral("pneumonia"));
    scene.newDroppingWord(DuelSide::B, QStringLiteral("butterfly"));
    int paints = 0;
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::vector<double> paintedAt;
    std::vector<double> paintedAtCpu;
    struct PaintCounter : QObject {
        int* n;
        QElapsedTimer* clock;
        std::vector<double>* at;
        std::vector<double>* atCpu;
        PaintCounter(int* c, QElapsedTimer* t, std::vector<double>* a, std::vector<double>* aCpu)
            : n(c)
            , clock(t)
            , at(a)
            , atCpu(aCpu) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++*n;
                at->push_back(double(clock->nsecsElapsed()) / 1e6);
                atCpu->push_back(threadCpuMs());
            }
            return false;
        }
    } counter(&paints, &sinceStart, &paintedAt, &paintedAtCpu);
    scene.installEventFilter(&counter);
    QTimer explode;
    QObject::connect(&explode, &QTimer::timeout, [&] {
        scene.explodeDroppingWord(DuelSide::A, 1.0);
        cue(scene, "magic.mp3", 1, 1);
    });
    explode.start(2000);
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    QTimer::singleShot(10000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = double(wall.elapsed()) / 1000;
    std::printf("at %dx%d\n", size.width(), size.height());
    std::printf("10 s offscreen run: %.2f s wall, %.2f s CPU (%.1f %% of one core), %d frames painted "
                "(%.1f fps), %d landings, %d backdrop redraws\n",
                seconds, cpu, 100 * cpu / seconds, paints, paints / seconds, listener.landings,
                scene.backgroundRefreshes());
    std::vector<double> gaps;
    for (std::size_t i = 1; i < paintedAt.size(); ++i)
        gaps.push_back(paintedAt[i] - paintedAt[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        const auto over =
            std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 2 * 1000.0 / 60; });
        std::printf(
            "gaps between painted frames (wall, ms): p50 %.1f, p99 %.1f, max %.1f; %ld of %zu longer than "
            "two frame periods (33.3 ms)\n",
            percentile(gaps, 0.5), percentile(gaps, 0.99), gaps.back(), long(over), gaps.size());
    }
    // The same gaps in the UI thread's CPU time: on a busy machine they leave out the time others ran.
    std::vector<double> cpuGaps;
    for (std::size_t i = 1; i < paintedAtCpu.size(); ++i)
        cpuGaps.push_back(paintedAtCpu[i] - paintedAtCpu[i - 1]);
    std::sort(cpuGaps.begin(), cpuGaps.end());
    if (!cpuGaps.empty()) {
        const auto over = std::count_if(cpuGaps.begin(), cpuGaps.end(), [](double g) { return g > 16; });
        std::printf(
            "gaps between painted frames (UI thread CPU, ms): p50 %.1f, p99 %.1f, max %.1f; %ld of %zu "
            "above 16 ms\n",
            percentile(cpuGaps, 0.5), percentile(cpuGaps, 0.99), cpuGaps.back(), long(over), cpuGaps.size());
    }
    std::printf("%d sound cues, the longest took %.1f ms to start\n", cues, longestCueStart);
    scene.setListener(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("BENCH_ONE_THREAD"))
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    if (!qEnvironmentVariableIsSet("BENCH_REAL_SOUND"))
        AudioPlayer::setFactory(
            [] { return std::static_pointer_cast<AudioPlayer>(std::make_shared<SilentPlayer>()); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runTenSeconds();
    AudioPlayer::setFactory({});
    return 0;
}
