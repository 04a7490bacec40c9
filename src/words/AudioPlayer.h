#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <vector>

struct SoundWait;

// One audio player. Implementations: QtAudioPlayer (QtMultimedia) in the program, a fake in tests.
// Players are shared: whoever plays on one holds it for the length of the sound, so a screen that goes
// away while a sound plays never leaves a waiter on a dead player.
class AudioPlayer {
public:
    AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;
    // Ends every wait.
    virtual ~AudioPlayer();

    // Plays a local file. A sound still playing is replaced: its waits end first.
    void play(const QString& localFile);
    // Stops the sound; its waits end.
    void stop();
    // Stops and frees what the backend holds; the player plays nothing afterwards.
    void release();
    virtual void setVolume(double volume) = 0;
    virtual void setPlaybackRate(double rate) = 0;

    // Requests to play a URL on this player, newest last: a request whose download ends after a newer
    // request was made plays nothing (SoundUtil::playSoundByUrl).
    quint64 claimRequest() { return ++m_requests; }
    bool isLatestRequest(quint64 request) const { return request == m_requests; }

    bool isPlaying() const { return m_playing; }
    bool isReleased() const { return m_released; }
    QString currentFile() const { return m_file; }

    // Completes when the current sound has ended: played out, stopped, replaced, the player released,
    // or maxMs passed (a backend that never reports must not hold its caller for ever). Throws AppError
    // when the sound failed. Returns at once when nothing plays.
    QCoro::Task<> waitUntilEnded(int maxMs = 60000);

    // Where a new player comes from: QtAudioPlayer unless a test installs a factory.
    using Factory = std::function<std::shared_ptr<AudioPlayer>()>;
    static std::shared_ptr<AudioPlayer> create();
    // A player of our own short WAV cues (QtCuePlayer): the sound is decoded once and played without a
    // media pipeline, so a cue never waits on one. An installed factory makes these too.
    static std::shared_ptr<AudioPlayer> createForCues();
    static void setFactory(Factory factory);
    // Changes with every factory installed: players made by an earlier one are not reused.
    static quint64 factoryGeneration();

    // Starts the media backend ahead of the first sound, one piece per turn of the event loop: the
    // first player loads the backend (its plugin, gstreamer's registry, the sound devices, the
    // elements of a pipeline), which held the window for several frames on the learner's first word
    // sound, while later players cost a few milliseconds. The first piece runs `delayMs` from now, the
    // next ones `gapMs` after the one before, so keystrokes and other work get turns between them.
    // Nothing is started where a factory is installed (tests), or twice.
    static void warmUpBackend(int delayMs, int gapMs);
    // Whether every piece of the warm-up has run.
    static bool backendWarm();

protected:
    virtual void startBackend(const QString& localFile) = 0;
    virtual void stopBackend() = 0;
    virtual void releaseBackend() {}
    // Called by implementations when the backend reports the end of the sound or a failure.
    void reportEnded();
    void reportFailed(const QString& error);

private:
    void endWaits(const QString& error);

    std::vector<std::shared_ptr<SoundWait>> m_waits;
    QString m_file;
    QString m_lastError;
    bool m_playing = false;
    bool m_released = false;
    quint64 m_requests = 0;
};
