// The program's audio player over QtMultimedia (gstreamer backend on Linux).
#include "words/AudioPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace {
class QtAudioPlayer final : public AudioPlayer {
public:
    QtAudioPlayer()
        : m_player(std::make_unique<QMediaPlayer>())
        , m_output(std::make_unique<QAudioOutput>()) {
        m_player->setAudioOutput(m_output.get());
        QObject::connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, m_player.get(),
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia)
                                 reportEnded();
                             else if (status == QMediaPlayer::InvalidMedia)
                                 reportFailed(QStringLiteral("无法播放的音频: ") + currentFile());
                         });
        QObject::connect(m_player.get(), &QMediaPlayer::errorOccurred, m_player.get(),
                         [this](QMediaPlayer::Error, const QString& text) { reportFailed(text); });
    }
    ~QtAudioPlayer() override {
        // No backend signal may reach the base class while it is being destroyed.
        if (m_player)
            QObject::disconnect(m_player.get(), nullptr, nullptr, nullptr);
    }

    void setVolume(double volume) override {
        if (m_output)
            m_output->setVolume(float(volume));
    }
    void setPlaybackRate(double rate) override {
        if (m_player)
            m_player->setPlaybackRate(rate);
    }

protected:
    void startBackend(const QString& localFile) override {
        m_player->setSource(QUrl::fromLocalFile(localFile));
        m_player->play();
    }
    void stopBackend() override { m_player->stop(); }
    void releaseBackend() override {
        QObject::disconnect(m_player.get(), nullptr, nullptr, nullptr);
        m_player.reset();
        m_output.reset();
    }

private:
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_output;
};
} // namespace

std::shared_ptr<AudioPlayer> createQtAudioPlayer() {
    return std::make_shared<QtAudioPlayer>();
}
