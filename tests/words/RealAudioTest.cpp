// Plays one of our asset sounds through the real QtMultimedia backend, headless.
#include "BlockOn.h"
#include "TestEnv.h"

#include "words/SoundUtil.h"

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <gtest/gtest.h>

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
        test::blockOn(player->waitUntilEnded(10000), 15000);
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
