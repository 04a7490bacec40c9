/*
 * Plays two kinds of sound through AudioPlayer: cues copied out of the program's resources, and
 * remote sounds fetched through SoundCache. Cues go through playCue on players lent by CuePlayers;
 * the URL calls end in playSoundByUrlChecked on a player the caller names. Both paths claim a
 * request number on the player before they wait. Where they go on to start or stop the player
 * after a wait, they compare that number first, so an overtaken call leaves the later sound alone.
 */
#include "words/SoundUtil.h"

#include "common/AppError.h"
#include "common/ErrorHandler.h"
#include "common/Util.h"
#include "words/SoundCache.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>

using namespace std::chrono_literals;

namespace {
// Handed out by reference so that pronouncePlayer can fill the slot and resetPronouncePlayer can
// empty it.
std::shared_ptr<AudioPlayer>& sharedPlayer() {
    static std::shared_ptr<AudioPlayer> player;
    return player;
}

// The timer lives in the coroutine's frame and so outlasts the wait. It is precise because Qt's
// default coarse timers may be off by 5 percent.
QCoro::Task<> sleepMs(int ms) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Logs a failing stop and goes on, so that the steps after it, such as starting the next sound or
// releasing the player, still run.
void stopQuietly(AudioPlayer& player, const QString& context) {
    try {
        player.stop();
    } catch (...) {
        ErrorHandler::handleError(std::current_exception(), context, false);
    }
}
} // namespace

std::shared_ptr<AudioPlayer> SoundUtil::pronouncePlayer() {
    auto& player = sharedPlayer();
    if (!player)
        player = AudioPlayer::create();
    return player;
}

// Drops only this reference: a call still playing on the old player keeps it alive, while the next
// pronouncePlayer call makes a new one.
void SoundUtil::resetPronouncePlayer() {
    sharedPlayer().reset();
}

namespace {
// The name is joined onto a resource path, so it must not lead out of its folder: "../a.wav" fails
// on the slash and ".." on the leading dot, while "a.b.wav" passes.
void checkAssetName(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.startsWith(QLatin1Char('.')))
        throw AppError(QStringLiteral("无效的音效名: ") + name);
}

// Copies a resource out to the sound cache once (players play local files).
QString copiedOut(const QString& resource, const QString& folder, const QString& name) {
    if (!QFile::exists(resource))
        throw AppError(QStringLiteral("音效不存在: ") + name);
    const QString dir = SoundCache::folder() + QLatin1Char('/') + folder;
    const QString path = dir + QLatin1Char('/') + QFileInfo(resource).fileName();
    // Size alone decides whether the copy is current. A missing file has size 0, so a first use
    // and a partial copy both lead to copying.
    if (QFileInfo(path).size() != QFileInfo(resource).size()) {
        QDir().mkpath(dir);
        // QFile::copy refuses to overwrite, so the old copy has to go first.
        QFile::remove(path);
        if (!QFile::copy(resource, path))
            throw AppError(QStringLiteral("音效无法写入缓存: ") + name);
    }
    return path;
}

// The cues on long-lived players, a few per sound so that overlapping cues (both sides of a duel
// landing at once) each sound: a cue takes an idle player of its sound, else a new one up to
// playersPerSound, else the one that started longest ago. Players live as long as the application
// (they are released with it) or until a test installs another player factory.
class CuePlayers : public QObject {
public:
    // The application owns the object and deletes it as its child. The QPointer then turns null,
    // and a call under a new application builds a fresh pool instead of using a dangling pointer.
    static CuePlayers& instance() {
        static QPointer<CuePlayers> players;
        if (!players)
            players = new CuePlayers(qApp);
        return *players;
    }

    std::shared_ptr<AudioPlayer> take(const QString& file) {
        // Players made by an earlier factory must not serve the new one, so all of them go before
        // the look-up.
        if (m_generation != AudioPlayer::factoryGeneration()) {
            releaseAll();
            m_generation = AudioPlayer::factoryGeneration();
        }
        std::vector<std::shared_ptr<AudioPlayer>>& players = m_players[file];
        for (const std::shared_ptr<AudioPlayer>& player : players)
            if (!player->isPlaying())
                return player;
        if (players.size() < playersPerSound) {
            players.push_back(AudioPlayer::createForCues());
            return players.back();
        }
        // With all three busy, [A, B, C] becomes [B, C, A] and A is returned; the next call that
        // finds them all busy gets B.
        std::rotate(players.begin(), players.begin() + 1, players.end());
        return players.back();
    }

    ~CuePlayers() override { releaseAll(); }

private:
    static constexpr size_t playersPerSound = 3;

    explicit CuePlayers(QObject* parent)
        : QObject(parent) {}

    // Releases each player before dropping the references: a playCue still waiting holds its own
    // reference, so clearing the map alone would not end that player.
    void releaseAll() {
        for (auto& [file, players] : m_players)
            for (const std::shared_ptr<AudioPlayer>& player : players)
                player->release();
        m_players.clear();
    }

    // Keyed by the local file, so names that resolve to the same cue file share their players.
    std::map<QString, std::vector<std::shared_ptr<AudioPlayer>>> m_players;
    quint64 m_generation = AudioPlayer::factoryGeneration();
};

// Plays a cue and waits for its end, or for cutMs at most (then stops it); the player stays for the
// next cue. A player another cue has taken meanwhile is not stopped.
QCoro::Task<> playCue(QString name, double rate, double volume, int cutMs) {
    std::exception_ptr failure;
    try {
        const QString file = SoundUtil::cueFile(name);
        std::shared_ptr<AudioPlayer> player = CuePlayers::instance().take(file);
        // Claimed before playing, so that a cue which takes this player during the wait makes the
        // number outdated.
        const quint64 request = player->claimRequest();
        player->setPlaybackRate(rate);
        player->setVolume(volume);
        player->play(file);
        if (cutMs > 0) {
            co_await player->waitUntilEnded(cutMs);
            if (player->isLatestRequest(request))
                stopQuietly(*player, QStringLiteral("停止音效出错"));
        } else {
            // A cue is short: a player that never reports holds its caller no longer than a long one.
            co_await player->waitUntilEnded(10000);
        }
    } catch (const std::exception&) {
        // A standard exception ends here, so the caller still makes its closing pause. Anything
        // else is kept and rethrown after the handler.
        ErrorHandler::handleError(std::current_exception(), QStringLiteral("播放音效出错"), false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}
} // namespace

QString SoundUtil::assetFile(const QString& name) {
    checkAssetName(name);
    return copiedOut(QStringLiteral(":/welko/audio/") + name, QStringLiteral("assets"), name);
}

QString SoundUtil::cueFile(const QString& name) {
    checkAssetName(name);
    if (name.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive))
        return assetFile(name);
    // Only the last extension is replaced: "ding.mp3" gives "ding.wav" and "a.b.mp3" gives
    // "a.b.wav".
    const QString resource =
        QStringLiteral(":/welko/audio/cues/") + QFileInfo(name).completeBaseName() + QStringLiteral(".wav");
    return copiedOut(resource, QStringLiteral("assets/cues"), name);
}

QCoro::Task<> SoundUtil::playAssetSound(QString name, double rate, double volume) {
    // A cut of 0 means no cut: the cue plays to its end, within playCue's own limit of 10000 ms.
    co_await playCue(std::move(name), rate, volume, 0);
    co_await sleepMs(100);
}

QCoro::Task<> SoundUtil::playAssetSoundCut(QString name, double volume) {
    // A long cue therefore holds its caller for about 350 + 60 = 410 ms.
    co_await playCue(std::move(name), 1.0, volume, cutMs);
    co_await sleepMs(60);
}

QCoro::Task<> SoundUtil::playPronounceSound(WordVo word) {
    const QString url = Util::getWordSoundUrl(word.spell);
    // On the shared player, so a new pronunciation replaces the one still sounding.
    co_await playSoundByUrl(url, pronouncePlayer(), false);
}

QCoro::Task<> SoundUtil::playPronounceSound2(WordVo word, std::shared_ptr<AudioPlayer> player) {
    const QString url = Util::getWordSoundUrl(word.spell);
    co_await playSoundByUrl(url, player, false);
}

QCoro::Task<> SoundUtil::playPronounceSoundBySpell(QString spell) {
    const QString url = Util::getWordSoundUrl(spell);
    // A player of its own, so this neither stops the shared player's sound nor is stopped by it;
    // true has it released at the end.
    co_await playSoundByUrl(url, AudioPlayer::create(), true);
}

QCoro::Task<> SoundUtil::playPronounceSoundBySpell2(QString spell, std::shared_ptr<AudioPlayer> player) {
    const QString url = Util::getWordSoundUrl(spell);
    co_await playSoundByUrl(url, player, false);
}

QCoro::Task<> SoundUtil::playSentenceSound2(QString englishDigest, std::shared_ptr<AudioPlayer> player) {
    const QString url = Util::getSentenceSoundUrl(englishDigest);
    co_await playSoundByUrl(url, player, false);
}

QCoro::Task<> SoundUtil::playSoundByUrl(QString url, std::shared_ptr<AudioPlayer> player,
                                        bool disposePlayer) {
    // The result can be dropped because a failure has already been logged.
    co_await playSoundByUrlChecked(std::move(url), std::move(player), disposePlayer);
}

QCoro::Task<bool> SoundUtil::playPronounceSoundBySpellChecked(QString spell,
                                                              std::shared_ptr<AudioPlayer> player) {
    const QString url = Util::getWordSoundUrl(spell);
    co_return co_await playSoundByUrlChecked(url, player, false);
}

QCoro::Task<bool> SoundUtil::playSoundByUrlChecked(QString url, std::shared_ptr<AudioPlayer> player,
                                                   bool disposePlayer) {
    // Downloads take their own time: a slow one must not start after, and cut off, the sound the
    // learner asked for since.
    const quint64 request = player->claimRequest();
    // Stops the old sound before the download starts, so it does not go on sounding while the new
    // one is fetched.
    stopQuietly(*player, QStringLiteral("停止音频播放时出错"));
    std::exception_ptr failure;
    try {
        const QString file = co_await SoundCache::instance().getSingleFile(url);
        // When overtaken during the download, the call skips playing; the file stays cached for
        // next time.
        if (player->isLatestRequest(request)) {
            player->play(file);
            co_await player->waitUntilEnded();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorHandler::handleAudioError(failure, QStringLiteral("url:") + url);
        // The failure may belong to an overtaken call, whose stop would cut off the later sound.
        if (player->isLatestRequest(request))
            stopQuietly(*player, QStringLiteral("停止音频播放时出错"));
    }
    // Reached after success, failure and overtaking alike, since the handlers above let no
    // exception past. A failing release is logged and does not change the result.
    if (disposePlayer) {
        try {
            player->release();
        } catch (...) {
            ErrorHandler::handleError(std::current_exception(), QStringLiteral("释放音频播放器时出错"),
                                      false);
        }
    }
    co_return !failure;
}
