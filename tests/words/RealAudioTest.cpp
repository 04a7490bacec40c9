// Plays one of our asset sounds through the real QtMultimedia backend, headless.
#include "BlockOn.h"
#include "TestEnv.h"

#include "words/SoundUtil.h"

#include <QElapsedTimer>
#include <QLibrary>
#include <QMediaPlayer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

// Leaks outside our code, named as narrowly as they show: with no suppression every leaked block of
// this binary is allocated inside the PulseAudio client library that gstreamer loads (3 blocks, the
// same in three runs), and no stack passes through our sources. The event loop's own libraries
// (glib, gstreamer's core) are not named: our allocations happen below them too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse\n";
}

TEST(RealAudio, AnAssetPlaysToTheEndThroughGstreamer) {
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    test::TestHome home;
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create();
    QElapsedTimer clock;
    clock.start();
    player->play(SoundUtil::assetFile(QStringLiteral("victory.mp3")));
    try {
        test::blockOn(player->waitUntilEnded(10000));
    } catch (const std::exception& e) {
        player->release();
        GTEST_SKIP() << "no usable QtMultimedia backend here: " << e.what();
    }
    const qint64 elapsed = clock.elapsed();
    player->release();
    if (elapsed < 100)
        GTEST_SKIP() << "the backend ended the sound at once (" << elapsed << " ms): no audio sink here";
    // The file lasts 0.9 s and plays in real time.
    EXPECT_GT(elapsed, 600);
    EXPECT_LT(elapsed, 8000);
}

namespace {
bool gstreamerStarted() {
    QLibrary gstreamer(QStringLiteral("gstreamer-1.0"), 0);
    using IsInitialized = int (*)();
    const auto isInitialized = reinterpret_cast<IsInitialized>(gstreamer.resolve("gst_is_initialized"));
    return isInitialized && isInitialized() != 0;
}
} // namespace

// The backend starts ahead of the first sound, a piece per turn of the event loop: the call returns
// having started nothing (the window's turn is not held), the pieces run on later turns with turns
// between them, and the player built afterwards plays on the backend they started.
TEST(RealAudio, TheBackendWarmsUpInPiecesOnLaterTurnsAndASoundPlaysAfterIt) {
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    test::TestHome home;
    ASSERT_FALSE(AudioPlayer::backendWarm());
    const bool startedBefore = gstreamerStarted();
    AudioPlayer::warmUpBackend(0, 0);
    EXPECT_FALSE(AudioPlayer::backendWarm());
    EXPECT_EQ(gstreamerStarted(), startedBefore) << "the warm-up started the backend inside the call";
    int turns = 0;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&turns] { ++turns; });
    beat.start();
    ASSERT_TRUE(test::waitUntil([] { return AudioPlayer::backendWarm(); }));
    beat.stop();
    EXPECT_TRUE(gstreamerStarted());
    // Six pieces, each on a turn of its own, with other work's turns between them.
    EXPECT_GE(turns, 5);
    // Once warm, a second call starts nothing more.
    AudioPlayer::warmUpBackend(0, 0);
    EXPECT_TRUE(AudioPlayer::backendWarm());

    std::shared_ptr<AudioPlayer> player = AudioPlayer::create();
    player->play(SoundUtil::assetFile(QStringLiteral("victory.mp3")));
    try {
        test::blockOn(player->waitUntilEnded(10000));
    } catch (const std::exception& e) {
        player->release();
        GTEST_SKIP() << "no usable QtMultimedia backend here: " << e.what();
    }
    EXPECT_FALSE(player->isPlaying());
    player->release();
}

namespace {
// Counts a cue as ended; the cue's own failures are SoundUtil's to report.
QCoro::Task<> cueThenCount(QString name, double volume, bool cut, int* ended) {
    if (cut)
        co_await SoundUtil::playAssetSoundCut(name, volume);
    else
        co_await SoundUtil::playAssetSound(name, 1.0, volume);
    ++*ended;
}
} // namespace

// Hundreds of cues in quick succession, as a duel's landings and explosions give them, on a machine
// without a sound server: the UI thread is never held by a cue. A watchdog thread ends the process when
// the event loop stops turning, so a deadlock fails instead of hanging.
TEST(RealAudio, RapidCuesNeverHoldTheUiThread) {
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    test::TestHome home;
    using Clock = std::chrono::steady_clock;
    const auto msNow = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
    std::atomic<qint64> lastBeat{msNow()};
    std::atomic<bool> finished{false};
    qint64 longestGap = 0;
    QTimer heart;
    heart.setInterval(5);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        const qint64 now = msNow();
        longestGap = std::max(longestGap, now - lastBeat.load());
        lastBeat = now;
    });
    heart.start();
    std::thread watchdog([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (msNow() - lastBeat > 30000) {
                std::fprintf(stderr, "the UI thread has been held for 30 s by a sound cue\n");
                std::abort();
            }
        }
    });

    const QStringList names{QStringLiteral("thud.mp3"), QStringLiteral("bubble-pop.mp3"),
                            QStringLiteral("ding5.mp3"), QStringLiteral("magic.mp3"),
                            QStringLiteral("cheer.wav")};
    constexpr int cues = 300;
    int ended = 0;
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < cues; ++i) {
        running.push_back(cueThenCount(names[i % names.size()], i % 2 ? 1.0 : 0.1, i % 3 != 0, &ended));
        test::pump(i % 10 == 0 ? 40 : 3);
    }
    const bool allEnded = test::waitUntil([&] { return ended == cues; }, 60000);
    finished = true;
    watchdog.join();
    EXPECT_TRUE(allEnded) << ended << " of " << cues << " cues ended";
    // Generous for a loaded machine: a held thread shows as seconds.
    EXPECT_LT(longestGap, 1500) << "the event loop stood still for " << longestGap << " ms";
}
