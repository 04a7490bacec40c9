// Our short cues over QSoundEffect. The WAV is decoded once per player, on QtMultimedia's own loading
// thread, and every later play only restarts it: no media pipeline is built per cue, so the UI thread
// never waits on one (a gstreamer player tearing down and building its pipeline for each cue could
// deadlock the UI thread against the streaming thread). Without an audio device the effect never
// reports an end, so a play ends by the sound's own length at the latest.
#include "words/AudioPlayer.h"

#include <QFile>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

namespace {

// The length of a PCM WAV file in milliseconds, read from its header; 0 when it cannot be read.
int wavLengthMs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return 0;
    quint32 byteRate = 0;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (id == "fmt " && at + 8 + 12 <= bytes.size() && size >= 12)
            byteRate = qFromLittleEndian<quint32>(bytes.constData() + at + 8 + 8);
        else if (id == "data" && byteRate > 0)
            return int(qint64(size) * 1000 / byteRate);
        at += 8 + qsizetype(size) + (size & 1);
    }
    return 0;
}

class QtCuePlayer final : public AudioPlayer {
public:
    QtCuePlayer()
        : m_effect(std::make_unique<QSoundEffect>()) {
        m_end.setSingleShot(true);
        QObject::connect(&m_end, &QTimer::timeout, [this] {
            if (isPlaying())
                reportEnded();
        });
        QObject::connect(m_effect.get(), &QSoundEffect::playingChanged, m_effect.get(), [this] {
            if (!m_effect->isPlaying() && isPlaying() && m_effect->status() == QSoundEffect::Ready) {
                m_end.stop();
                reportEnded();
            }
        });
        QObject::connect(m_effect.get(), &QSoundEffect::statusChanged, m_effect.get(), [this] {
            if (m_effect->status() == QSoundEffect::Error && isPlaying()) {
                m_end.stop();
                reportFailed(QStringLiteral("无法播放的音效: ") + currentFile());
            }
        });
    }
    ~QtCuePlayer() override {
        // No effect signal may reach the base class while it is being destroyed.
        if (m_effect)
            QObject::disconnect(m_effect.get(), nullptr, nullptr, nullptr);
    }

    void setVolume(double volume) override {
        if (m_effect)
            m_effect->setVolume(float(volume));
    }
    // A cue plays at its own speed: the effect has no rate (and the pipeline ignored it for short files).
    void setPlaybackRate(double) override {}

protected:
    void startBackend(const QString& localFile) override {
        const QUrl url = QUrl::fromLocalFile(localFile);
        if (m_effect->source() != url) {
            m_effect->setSource(url);
            m_lengthMs = wavLengthMs(localFile);
        }
        // Played as soon as it is loaded, when it is not yet.
        m_effect->play();
        m_end.start(m_lengthMs + endSlackMs);
    }
    void stopBackend() override {
        m_end.stop();
        m_effect->stop();
    }
    void releaseBackend() override {
        m_end.stop();
        QObject::disconnect(m_effect.get(), nullptr, nullptr, nullptr);
        m_effect.reset();
    }

private:
    // What a device may add to the sound's length before it reports the end itself.
    static constexpr int endSlackMs = 150;
    std::unique_ptr<QSoundEffect> m_effect;
    QTimer m_end;
    int m_lengthMs = 0;
};

} // namespace

std::shared_ptr<AudioPlayer> createQtCuePlayer() {
    return std::make_shared<QtCuePlayer>();
}
