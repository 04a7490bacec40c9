#include "words/SoundUtil.h"

#include "common/AppError.h"
#include "common/ErrorHandler.h"
#include "common/Util.h"
#include "words/SoundCache.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <chrono>

using namespace std::chrono_literals;

namespace {
std::shared_ptr<AudioPlayer>& sharedPlayer() {
    static std::shared_ptr<AudioPlayer> player;
    return player;
}

QCoro::Task<> sleepMs(int ms) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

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

void SoundUtil::resetPronouncePlayer() {
    sharedPlayer().reset();
}

QString SoundUtil::assetFile(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.startsWith(QLatin1Char('.')))
        throw AppError(QStringLiteral("无效的音效名: ") + name);
    const QString resource = QStringLiteral(":/welko/audio/") + name;
    if (!QFile::exists(resource))
        throw AppError(QStringLiteral("音效不存在: ") + name);
    const QString dir = SoundCache::folder() + QStringLiteral("/assets");
    const QString path = dir + QLatin1Char('/') + name;
    if (QFileInfo(path).size() != QFileInfo(resource).size()) {
        QDir().mkpath(dir);
        QFile::remove(path);
        if (!QFile::copy(resource, path))
            throw AppError(QStringLiteral("音效无法写入缓存: ") + name);
    }
    return path;
}

QCoro::Task<> SoundUtil::playAssetSound(QString name, double rate, double volume) {
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create();
    std::exception_ptr failure;
    try {
        player->setPlaybackRate(rate);
        player->setVolume(volume);
        player->play(assetFile(name));
        co_await player->waitUntilEnded();
        co_await sleepMs(100);
    } catch (const std::exception&) {
        ErrorHandler::handleError(std::current_exception(), QStringLiteral("播放音效出错"), false);
    } catch (...) {
        failure = std::current_exception();
    }
    player->release();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SoundUtil::playAssetSoundCut(QString name, double volume) {
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create();
    std::exception_ptr failure;
    try {
        player->setPlaybackRate(1.0);
        player->setVolume(volume);
        player->play(assetFile(name));
        co_await player->waitUntilEnded(cutMs);
        stopQuietly(*player, QStringLiteral("停止音效出错"));
        co_await sleepMs(60);
    } catch (const std::exception&) {
        ErrorHandler::handleError(std::current_exception(), QStringLiteral("播放音效出错"), false);
    } catch (...) {
        failure = std::current_exception();
    }
    player->release();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SoundUtil::playPronounceSound(WordVo word) {
    const QString url = Util::getWordSoundUrl(word.spell);
    co_await playSoundByUrl(url, pronouncePlayer(), false);
}

QCoro::Task<> SoundUtil::playPronounceSound2(WordVo word, std::shared_ptr<AudioPlayer> player) {
    const QString url = Util::getWordSoundUrl(word.spell);
    co_await playSoundByUrl(url, player, false);
}

QCoro::Task<> SoundUtil::playPronounceSoundBySpell(QString spell) {
    const QString url = Util::getWordSoundUrl(spell);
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
    stopQuietly(*player, QStringLiteral("停止音频播放时出错"));
    std::exception_ptr failure;
    try {
        const QString file = co_await SoundCache::instance().getSingleFile(url);
        if (player->isLatestRequest(request)) {
            player->play(file);
            co_await player->waitUntilEnded();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorHandler::handleAudioError(failure, QStringLiteral("url:") + url);
        if (player->isLatestRequest(request))
            stopQuietly(*player, QStringLiteral("停止音频播放时出错"));
    }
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
