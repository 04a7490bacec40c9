/*
 * Checks how pronunciations and asset cues are downloaded, played, replaced and ended, without
 * real audio. SoundUtil gets pronunciation files through SoundCache, which downloads from a local
 * server at the address written into the test profile, and hands them to fake players that only
 * keep time. Pronunciations share one player that outlives a call, so the fixture resets it around
 * each test. The tests steer the outcome through the server's reply and the players' durations;
 * the last one stands apart and covers speech on the desktop.
 */
#include "BlockOn.h"
#include "FakeAudioPlayer.h"
#include "RecordingServer.h"
#include "TestEnv.h"

#include "common/AppError.h"
#include "common/Config.h"
#include "common/Global.h"
#include "common/ToastUtil.h"
#include "common/Util.h"
#include "words/SoundCache.h"
#include "words/SoundUtil.h"
#include "words/Speech.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using wordstest::FakeAudioPlayer;
using wordstest::FakePlayers;

namespace {
// Keeps info toasts only, so a toast of another kind does not show up in the comparison.
struct InfoToasts : ToastPresenter {
    QStringList infos;
    void present(const Toast& t) override {
        if (t.kind == ToastKind::info)
            infos << t.text;
    }
};

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings settings(Config::settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("profile"), QStringLiteral("test"));
        settings.setValue(QStringLiteral("profiles/test/sound_base_url"),
                          server.url() + QStringLiteral("/sound/"));
        // The settings must be in the file before the cache is dropped, or the next read of Config
        // could miss the server's address.
        settings.sync();
        Config::resetCache();
        test::CannedReply reply;
        reply.contentType = "audio/mpeg";
        // Any bytes will do, because the fake players never decode the file.
        reply.chunks = {QByteArray("ID3-fake-sound")};
        server.setReply(reply);
        Global::logger().setSink([this](Logger::Level, const QString& m) { logs << m; });
        // Drops a shared player left from before, so that the next pronunciation gets one from
        // this test's factory.
        SoundUtil::resetPronouncePlayer();
    }
    void TearDown() override {
        SoundUtil::resetPronouncePlayer();
        // The sink writes into this object's logs, so it has to go before the fixture is
        // destroyed.
        Global::logger().setSink({});
        Config::resetCache();
    }
    QStringList cachedFiles() const {
        // Hidden files are listed too, so a partial download under a dot name would be noticed.
        return QDir(SoundCache::folder()).entryList(QDir::Files | QDir::Hidden);
    }
    static WordVo word(const char* spell) {
        WordVo w;
        // The spelling is enough for the sound's address: "book" is fetched from
        // /sound/b/book.mp3.
        w.spell = QString::fromLatin1(spell);
        return w;
    }

    // Members are destroyed in reverse order, so the private home outlasts the server and the
    // players that are used with it.
    test::TestHome home;
    test::RecordingServer server;
    FakePlayers players;
    QStringList logs;
};
} // namespace

TEST_F(Sound, TheCacheDownloadsAUrlOnceAndKeepsNoHalfFile) {
    const QString url = server.url() + QStringLiteral("/sound/a/apple.mp3");
    const QString first = test::blockOn(SoundCache::instance().getSingleFile(url));
    const QString second = test::blockOn(SoundCache::instance().getSingleFile(url));
    EXPECT_EQ(first, second);
    // Two calls for one URL, but a single request: the second is answered from the folder.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(QFileInfo(first).fileName(), Util::cacheFileNameForUrl(url));
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("ID3-fake-sound"));

    test::CannedReply missing;
    missing.status = 404;
    // The error reply has a body, which must not be stored as if it were the sound.
    missing.chunks = {QByteArray("Not Found")};
    server.setReply(missing);
    EXPECT_THROW(
        test::blockOn(SoundCache::instance().getSingleFile(server.url() + QStringLiteral("/sound/b/x.mp3"))),
        AppError);
    // The list holds just the first sound, so the failed download left neither its body nor a
    // partial file.
    EXPECT_EQ(cachedFiles(), QStringList{Util::cacheFileNameForUrl(url)});
    EXPECT_THROW(test::blockOn(SoundCache::instance().getSingleFile(QStringLiteral("file:///etc/passwd"))),
                 AppError);
}

TEST_F(Sound, ANewPronunciationReplacesTheOneOnTheSharedPlayer) {
    // Set before the first sound, because the factory copies the duration into a player when it
    // makes it.
    players.durationMs = 5000;
    bool firstDone = false;
    auto playFirst = [&]() -> QCoro::Task<> {
        co_await SoundUtil::playPronounceSound(word("apple"));
        firstDone = true;
    };
    auto first = playFirst();
    // Waits until the first sound is really playing; otherwise the second could overtake a
    // download instead of replacing a sound.
    ASSERT_TRUE(
        test::waitUntil([&] { return !players.made.empty() && !players.made[0]->started.isEmpty(); }));
    auto shared = players.made[0];
    // Applies from the next start on: the running sound's timer was already started with 5000 ms.
    shared->durationMs = 50;
    QElapsedTimer clock;
    clock.start();
    test::blockOn(SoundUtil::playPronounceSound(word("book")));
    EXPECT_TRUE(firstDone); // ended by the replacement, not after its five seconds
    // Waiting for the first sound to end would take about five seconds, well over this bound.
    EXPECT_LT(clock.elapsed(), 2000);
    test::blockOn(std::move(first));
    ASSERT_EQ(players.made.size(), 1u);
    ASSERT_EQ(shared->started.size(), 2);
    EXPECT_EQ(QFileInfo(shared->started[1]).fileName(),
              Util::cacheFileNameForUrl(server.url() + QStringLiteral("/sound/b/book.mp3")));
    // The shared player must survive the end of a call, unlike the player made for a single call.
    EXPECT_FALSE(shared->isReleased());

    // The second play of a URL is served from the cache.
    const qsizetype requests = server.requests().size();
    test::blockOn(SoundUtil::playPronounceSound(word("book")));
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(Sound, AnEarlierSlowerSoundNeverStartsAfterTheOneAskedForLater) {
    auto player = std::make_shared<FakeAudioPlayer>();
    // The later sound starts almost at once and lasts 2.5 s, so it is still playing when the slow
    // download ends after 1.5 s.
    player->durationMs = 2500;
    // The first sound's download takes 1.5 s, the second's none.
    server.setReply(
        test::CannedReply{200, "audio/mpeg", {QByteArray("ID3-slow"), QByteArray("-sound")}, 500});
    bool firstDone = false;
    auto playFirst = [&]() -> QCoro::Task<> {
        co_await SoundUtil::playPronounceSound2(word("apple"), player);
        firstDone = true;
    };
    auto first = playFirst();
    // The reply may change only once the first request has arrived, or the first sound would get
    // the fast one.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
    server.setReply(test::CannedReply{200, "audio/mpeg", {QByteArray("ID3-fast-sound")}, 0});
    // A QCoro task starts running when it is called, so this request goes out while the first
    // download is still under way.
    auto second = SoundUtil::playPronounceSound2(word("book"), player);
    ASSERT_TRUE(test::waitUntil([&] { return player->started.size() == 1; }));

    // The overtaken call still completes normally; it just starts nothing.
    test::blockOn(std::move(first));
    EXPECT_TRUE(firstDone);
    ASSERT_EQ(player->started.size(), 1) << "the slow sound did not start after the later one";
    EXPECT_EQ(QFileInfo(player->started[0]).fileName(),
              Util::cacheFileNameForUrl(server.url() + QStringLiteral("/sound/b/book.mp3")));
    EXPECT_TRUE(player->isPlaying()) << "nor did it cut the later one off";
    test::blockOn(std::move(second));
    EXPECT_EQ(player->started.size(), 1);
}

TEST_F(Sound, FailuresAreLoggedAndThePlayerOfOneCallIsReleased) {
    test::CannedReply missing;
    missing.status = 500;
    server.setReply(missing);
    test::blockOn(SoundUtil::playPronounceSoundBySpell(QStringLiteral("apple"))); // never throws
    // A player was made for this call although the download failed. It must be released without
    // having been started.
    ASSERT_EQ(players.made.size(), 1u);
    EXPECT_TRUE(players.made[0]->isReleased());
    EXPECT_TRUE(players.made[0]->started.isEmpty());
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString& l) { return l.contains("url:"); }));

    // A sound that fails while playing ends the wait too.
    server.setReply(test::CannedReply{200, "audio/mpeg", {QByteArray("x")}, 30});
    auto player = std::make_shared<FakeAudioPlayer>();
    // The fake records the start and reports the failure on a later turn of the event loop, so the
    // call is already waiting when it comes.
    player->failPlaying = true;
    test::blockOn(SoundUtil::playSentenceSound2(QStringLiteral("abc"), player));
    EXPECT_EQ(player->started.size(), 1);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(Sound, NothingWaitsForEver) {
    auto player = std::make_shared<FakeAudioPlayer>();
    player->durationMs = -1; // a backend that never reports
    player->play(QStringLiteral("/tmp/x.mp3"));
    QElapsedTimer clock;
    clock.start();
    test::blockOn(player->waitUntilEnded(80));
    // The wait gives up after its 80 ms without throwing; 70 leaves room for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 70);

    player->play(QStringLiteral("/tmp/y.mp3"));
    auto waiting = player->waitUntilEnded();
    player->release();
    // Ended by the release, not by the wait's own cap of a minute.
    test::blockOn(std::move(waiting), 30000);
    // Release is final: a released player refuses to play again.
    EXPECT_THROW(player->play(QStringLiteral("/tmp/z.mp3")), AppError);
}

TEST_F(Sound, AssetSoundsAndTheCut) {
    players.durationMs = 1000;
    QElapsedTimer clock;
    clock.start();
    test::blockOn(SoundUtil::playAssetSoundCut(QStringLiteral("victory.mp3"), 0.5));
    const qint64 cut = clock.elapsed();
    // The sound would last 1000 ms. Ending between 400 and 800 shows that it was cut, and that the
    // cut did not come at once.
    EXPECT_GE(cut, 400);
    EXPECT_LT(cut, 800);
    ASSERT_EQ(players.made.size(), 1u);
    EXPECT_EQ(players.made[0]->stops, 1);
    EXPECT_EQ(players.made[0]->volume, 0.5);
    // Cue players play the WAV the asset was decoded to, with no media pipeline built per cue.
    const QString cue = players.made[0]->started.value(0);
    EXPECT_TRUE(QFile::exists(cue));
    EXPECT_TRUE(cue.endsWith(QStringLiteral("victory.wav"))) << cue.toStdString();

    players.durationMs = 50;
    clock.restart();
    test::blockOn(SoundUtil::playAssetSound(QStringLiteral("ding5.mp3"), 1.0, 1.0));
    // 50 ms of sound and 100 ms after it make 150, less 10 for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 140); // the sound and 100 ms after it
    // The player of "victory.mp3" is idle by now, yet "ding5.mp3" gets a new one: idle players are
    // reused for their own cue only.
    ASSERT_EQ(players.made.size(), 2u);

    // The players live on: the same cue again takes its idle player; cues that overlap get their own.
    test::blockOn(SoundUtil::playAssetSound(QStringLiteral("ding5.mp3"), 1.0, 0.3));
    EXPECT_EQ(players.made.size(), 2u);
    EXPECT_EQ(players.made[1]->started.size(), 2);
    EXPECT_EQ(players.made[1]->volume, 0.3);
    // Both cues are started before either is awaited, so they overlap: the first takes the idle
    // player, the second needs a third one.
    auto one = SoundUtil::playAssetSoundCut(QStringLiteral("ding5.mp3"), 1.0);
    auto two = SoundUtil::playAssetSoundCut(QStringLiteral("ding5.mp3"), 0.1);
    test::blockOn(std::move(one));
    test::blockOn(std::move(two));
    ASSERT_EQ(players.made.size(), 3u);
    EXPECT_EQ(players.made[2]->volume, 0.1);
    EXPECT_FALSE(players.made[1]->isReleased());

    // A missing asset is logged, not thrown.
    test::blockOn(SoundUtil::playAssetSound(QStringLiteral("../secret.mp3")));
    // Neither a name that leads out of the asset folder nor an unknown one may throw.
    test::blockOn(SoundUtil::playAssetSound(QStringLiteral("nope.mp3")));
    EXPECT_TRUE(
        std::any_of(logs.begin(), logs.end(), [](const QString& l) { return l.contains("播放音效出错"); }));
}

// A test's installed players stand in for the program's: the backend's warm-up after the window shows
// starts nothing of QtMultimedia's, and makes no player of the factory's either.
TEST_F(Sound, TheBackendWarmUpStartsNothingWhereAFactoryIsInstalled) {
    AudioPlayer::warmUpBackend(0, 0);
    // The warm-up does its work on later turns of the event loop, so a check straight after the
    // call would prove nothing.
    test::pump(50);
    EXPECT_FALSE(AudioPlayer::backendWarm());
    EXPECT_TRUE(players.made.empty());
}

TEST(Speech, TheDesktopOffersNoSpeech) {
    InfoToasts toasts;
    ToastUtil::setPresenter(&toasts);
    EXPECT_FALSE(PlatformUtils::isAsrSupported());
    EXPECT_FALSE(PlatformUtils::isTtsSupported());
    Asr asr;
    int calls = 0;
    asr.addStateListener([&](AsrState) { ++calls; });
    test::blockOn(asr.initAsr());
    test::blockOn(asr.startAsr());
    test::blockOn(asr.stopAsr());
    // Three calls, but exactly one toast tells the learner that recognition is not supported.
    EXPECT_EQ(toasts.infos, QStringList{QStringLiteral("当前平台暂不支持语音识别功能")});
    // The state never leaves unknown, so the listener has nothing to hear.
    EXPECT_EQ(asr.state(), AsrState::unknown);
    EXPECT_EQ(calls, 0);
    asr.dispose();
    EXPECT_EQ(asr.listenerCount(), 0);
    Tts tts;
    test::blockOn(tts.init());
    test::blockOn(tts.speak(QStringLiteral("苹果")));
    // The presenter is a local of this test and must be unset before it goes out of scope.
    ToastUtil::setPresenter(nullptr);

    MeaningItemVo item;
    // Splits at the full-width semicolon and at the comma, drops the bracketed note and trims the
    // space. The first and last parts both become 苹果, and the duplicate is kept.
    item.meaning = QStringLiteral("苹果（水果）；苹果树, 苹果");
    EXPECT_EQ(AsrUtil::extractContextualPhrases({item}),
              (QStringList{QStringLiteral("苹果"), QStringLiteral("苹果树"), QStringLiteral("苹果")}));
}
