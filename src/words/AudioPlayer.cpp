/*
 * Holds the backend-independent half of audio playback: the playing state, the callers waiting for
 * a sound's end, and the choice of backend. A subclass starts and stops the actual sound and calls
 * reportEnded or reportFailed; these, like stop and the destructor, complete the pending waits. A
 * wait is a shared object apart from the player, so its coroutine can resume after the player is
 * gone. A staged warm-up loads the backend in advance.
 */
#include "words/AudioPlayer.h"

#include "common/AppError.h"
#include "common/Global.h"

#include <QCoreApplication>
#include <QTimer>
#include <coroutine>

// One caller waiting for the end of one sound.
struct SoundWait {
    bool done = false;
    QString error;
    std::coroutine_handle<> waiter;

    // Only the first outcome counts, so a timeout followed by the real end resumes the caller
    // once. Taking the handle out leaves nothing to resume again.
    void complete(const QString& failure) {
        if (done)
            return;
        done = true;
        error = failure;
        if (auto handle = std::exchange(waiter, {}))
            // Resumed from the event loop: the caller may release the player that reported the end.
            QTimer::singleShot(0, qApp, [handle] { handle.resume(); });
    }
};

namespace {
struct SoundWaitAwaiter {
    std::shared_ptr<SoundWait> wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiter = handle; }
    void await_resume() const noexcept {}
};

AudioPlayer::Factory& installedFactory() {
    static AudioPlayer::Factory factory;
    return factory;
}

quint64& generation() {
    static quint64 value = 0;
    return value;
}
} // namespace

std::shared_ptr<AudioPlayer> createQtAudioPlayer(); // QtAudioPlayer.cpp
std::shared_ptr<AudioPlayer> createQtCuePlayer();   // QtCuePlayer.cpp
bool warmUpQtMultimedia(int piece);                 // QtAudioPlayer.cpp: false after the last piece

namespace {
enum class Warmth { cold, warming, warm };
Warmth& warmth() {
    static Warmth value = Warmth::cold;
    return value;
}

void warmUpPieceLater(int piece, int delayMs, int gapMs) {
    QTimer::singleShot(delayMs, qApp, [piece, gapMs] {
        // A factory installed meanwhile (a test) makes the program's players unused.
        if (installedFactory()) {
            // Back to cold, so that a later call can start the warm-up again.
            warmth() = Warmth::cold;
            return;
        }
        if (!warmUpQtMultimedia(piece)) {
            warmth() = Warmth::warm;
            return;
        }
        // With a delay of 1000 and a gap of 50, piece 0 runs after about 1000 ms and piece 1 some
        // 50 ms after it.
        warmUpPieceLater(piece + 1, gapMs, gapMs);
    });
}
} // namespace

void AudioPlayer::warmUpBackend(int delayMs, int gapMs) {
    if (installedFactory() || warmth() != Warmth::cold)
        return;
    warmth() = Warmth::warming;
    warmUpPieceLater(0, delayMs, gapMs);
}

bool AudioPlayer::backendWarm() {
    return warmth() == Warmth::warm;
}

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer() {
    endWaits({});
}

std::shared_ptr<AudioPlayer> AudioPlayer::create() {
    const Factory& factory = installedFactory();
    return factory ? factory() : createQtAudioPlayer();
}

std::shared_ptr<AudioPlayer> AudioPlayer::createForCues() {
    const Factory& factory = installedFactory();
    return factory ? factory() : createQtCuePlayer();
}

void AudioPlayer::setFactory(Factory factory) {
    installedFactory() = std::move(factory);
    ++generation();
}

quint64 AudioPlayer::factoryGeneration() {
    return generation();
}

void AudioPlayer::play(const QString& localFile) {
    if (m_released)
        throw AppError(QStringLiteral("音频播放器已释放"));
    if (m_playing)
        stop();
    m_file = localFile;
    m_lastError.clear();
    m_playing = true;
    startBackend(localFile);
}

void AudioPlayer::stop() {
    const bool wasPlaying = m_playing;
    m_playing = false;
    if (wasPlaying && !m_released)
        stopBackend();
    endWaits({});
}

void AudioPlayer::release() {
    if (m_released)
        return;
    stop();
    m_released = true;
    releaseBackend();
}

void AudioPlayer::reportEnded() {
    m_playing = false;
    endWaits({});
}

void AudioPlayer::reportFailed(const QString& error) {
    m_playing = false;
    // An empty text would mean success to the waiters, so it gets a default. The error stays in
    // m_lastError until the next play, for callers that start waiting after the failure.
    m_lastError = error.isEmpty() ? QStringLiteral("播放失败") : error;
    endWaits(m_lastError);
}

void AudioPlayer::endWaits(const QString& error) {
    std::vector<std::shared_ptr<SoundWait>> waits = std::move(m_waits);
    m_waits.clear();
    for (const auto& wait : waits)
        wait->complete(error);
}

QCoro::Task<> AudioPlayer::waitUntilEnded(int maxMs) {
    if (!m_playing) {
        if (!m_lastError.isEmpty())
            throw AppError(m_lastError);
        co_return;
    }
    auto wait = std::make_shared<SoundWait>();
    m_waits.push_back(wait);
    // The weak pointer keeps the timer from prolonging a finished wait. A timeout ends the wait
    // without an error and leaves the sound itself playing.
    std::weak_ptr<SoundWait> weak = wait;
    QTimer::singleShot(maxMs, qApp, [weak] {
        if (auto w = weak.lock(); w && !w->done) {
            Global::logger().w(QStringLiteral("⚠️ 音频播放超时，不再等待"));
            w->complete({});
        }
    });
    SoundWaitAwaiter awaiter{wait};
    co_await awaiter;
    // Reads the local wait, not a member: the player may have been destroyed by now.
    if (!wait->error.isEmpty())
        throw AppError(wait->error);
}
