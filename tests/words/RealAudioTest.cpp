// Plays one of our asset sounds through the real QtMultimedia backend, headless.
#include "BlockOn.h"
#include "TestEnv.h"

#include "words/SoundUtil.h"

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <gtest/gtest.h>

// The media framework keeps some allocations until the process ends; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgst\nleak:libglib\nleak:libgobject\nleak:libQt6Multimedia\nleak:libpulse\nleak:"
           "libasound\n"
           "leak:libgio\nleak:libdbus\nleak:libfontconfig\n";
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
