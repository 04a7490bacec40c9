// The duel scene's frame: one step and one paint into an offscreen image of a 1280 x 800 scene with
// both stacks full of words, two falling words, every button and one explosion. Afterwards the scene
// runs for 10 s on its own frame loop in an offscreen window and the process's CPU use is printed.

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

// Both stacks hold nine words (a tenth row fills the ground and leaves no room for a falling word).
void fill(AnimatedDuelScene& scene) {
    scene.showState(busyView());
    for (DuelSide side : {DuelSide::A, DuelSide::B})
        for (int i = 0; i < 9; ++i) {
            scene.newDroppingWord(side, QStringLiteral("stacked%1").arg(i));
            scene.dropToStack(side);
            QCoreApplication::processEvents();
            while (scene.landingLocked(side))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    scene.newDroppingWord(DuelSide::A, QStringLiteral("pneumonia"));
    scene.newDroppingWord(DuelSide::B, QStringLiteral("butterfly"));
}

void BM_DuelSceneFrame(benchmark::State& state) {
    AnimatedDuelScene::Options o;
    auto clock = std::make_shared<ManualFrameClock>();
    o.clock = clock;
    o.runFrameLoop = false;
    o.seed = 1;
    AnimatedDuelScene scene(o);
    scene.resize(1280, 800);
    scene.loadAt(QSize(1280, 800));
    fill(scene);
    // The format of the window backing stores here.
    QImage image(1280, 800, QImage::Format_RGB32);
    int frames = 0;
    std::vector<double> ms;
    QElapsedTimer timer;
    for (auto _ : state) {
        // The falling words start over before they reach the stacks; an explosion is always on.
        if (frames % 20 == 0) {
            QCoreApplication::processEvents();
            scene.explodeDroppingWord(DuelSide::B, 0.1);
            scene.newDroppingWord(DuelSide::A, QStringLiteral("pneumonia"));
            scene.newDroppingWord(DuelSide::B, QStringLiteral("butterfly"));
        }
        ++frames;
        timer.start();
        clock->advanceMs(16);
        scene.frame();
        QPainter p(&image);
        scene.render(p);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
        const double t = double(timer.nsecsElapsed()) / 1e6;
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
    state.counters["particles"] = scene.particleCount();
}
BENCHMARK(BM_DuelSceneFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// One redraw of the turning backdrop at 1280 x 800 (what the cache saves on the other frames).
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
            QTimer::singleShot(0, scene, [this, side] {
                if (scene->deadWords(side).size() > 6)
                    scene->cleanPlayGround(side);
                scene->newDroppingWord(side, QStringLiteral("again"));
            });
        }
        void onLandingSettled(DuelSide) override {}
        void onExplosionFinished(DuelSide side) override {
            scene->newDroppingWord(side, QStringLiteral("next"));
        }
        void onSceneDestroyed(DuelScene*) override { scene = nullptr; }
    } listener;
    AnimatedDuelScene scene;
    listener.scene = &scene;
    scene.resize(1280, 800);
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
    struct PaintCounter : QObject {
        int* n;
        explicit PaintCounter(int* c)
            : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                ++*n;
            return false;
        }
    } counter(&paints);
    scene.installEventFilter(&counter);
    QTimer explode;
    QObject::connect(&explode, &QTimer::timeout, [&] { scene.explodeDroppingWord(DuelSide::A, 1.0); });
    explode.start(2000);
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    QTimer::singleShot(10000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = double(wall.elapsed()) / 1000;
    std::printf("10 s offscreen run: %.2f s wall, %.2f s CPU (%.1f %% of one core), %d frames painted "
                "(%.1f fps), %d landings, %d backdrop redraws\n",
                seconds, cpu, 100 * cpu / seconds, paints, paints / seconds, listener.landings,
                scene.backgroundRefreshes());
    scene.setListener(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("BENCH_ONE_THREAD"))
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    AudioPlayer::setFactory(
        [] { return std::static_pointer_cast<AudioPlayer>(std::make_shared<SilentPlayer>()); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runTenSeconds();
    AudioPlayer::setFactory({});
    return 0;
}
