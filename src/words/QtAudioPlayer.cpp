// The program's audio player over QtMultimedia (gstreamer backend on Linux).
#include "words/AudioPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QLibrary>
#include <QLibraryInfo>
#include <QMediaDevices>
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

namespace {
bool gstreamerBackend() {
    const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
    return backend.isEmpty() || backend == "gstreamer";
}
} // namespace

// The first player's work, a piece at a time (each a few milliseconds of CPU on a quiet machine, the
// whole some 40-120 ms under load): what is built here stays loaded for the players made later.
bool warmUpQtMultimedia(int piece) {
    switch (piece) {
    case 0:
        // gstreamer's own start (its plugin registry, a rescan of it in a new home), the larger part of
        // the backend's start; the backend calls it again later, which then does nothing.
        if (gstreamerBackend()) {
            QLibrary gstreamer(QStringLiteral("gstreamer-1.0"), 0);
            using GstInit = void (*)(int*, char***);
            if (const auto init = reinterpret_cast<GstInit>(gstreamer.resolve("gst_init")))
                init(nullptr, nullptr);
        }
        return true;
    case 1:
        // The sound devices.
        (void)QMediaDevices::defaultAudioOutput();
        return true;
    case 2:
        // The backend's plugin, its libraries linked in (Qt loads the same file afterwards, at no cost).
        if (gstreamerBackend()) {
            QLibrary plugin(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                            QStringLiteral("/multimedia/libgstreamermediaplugin"));
            (void)plugin.load();
        }
        return true;
    case 3: {
        // The backend's own start (its device monitor) and an output.
        QAudioOutput output;
        return true;
    }
    case 4: {
        // A player's pipeline and its elements' plugins.
        QMediaPlayer player;
        return true;
    }
    default: {
        // The output's elements joined to a pipeline.
        QMediaPlayer player;
        QAudioOutput output;
        player.setAudioOutput(&output);
        return false;
    }
    }
}
