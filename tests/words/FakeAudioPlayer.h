#pragma once

#include "words/AudioPlayer.h"

#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

namespace wordstest {

// A player that "plays" for durationMs of real time (or never reports, with -1) and records what it
// was asked to do.
class FakeAudioPlayer : public AudioPlayer {
public:
    FakeAudioPlayer() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_failing)
                reportFailed(QStringLiteral("解码失败"));
            else
                reportEnded();
        });
    }
    void setVolume(double v) override { volume = v; }
    void setPlaybackRate(double r) override { rate = r; }

    int durationMs = 200;
    bool failPlaying = false;
    QStringList started;
    int stops = 0;
    double volume = -1;
    double rate = -1;

protected:
    void startBackend(const QString& file) override {
        started << file;
        m_failing = failPlaying;
        if (failPlaying)
            m_timer.start(0);
        else if (durationMs >= 0)
            m_timer.start(durationMs);
    }
    void stopBackend() override {
        ++stops;
        m_timer.stop();
    }

private:
    QTimer m_timer;
    bool m_failing = false;
};

// Installs a factory of fakes for the life of the object and keeps every player it made.
struct FakePlayers {
    std::vector<std::shared_ptr<FakeAudioPlayer>> made;
    int durationMs = 200;
    FakePlayers() {
        AudioPlayer::setFactory([this] {
            auto p = std::make_shared<FakeAudioPlayer>();
            p->durationMs = durationMs;
            made.push_back(p);
            return std::static_pointer_cast<AudioPlayer>(p);
        });
    }
    ~FakePlayers() { AudioPlayer::setFactory({}); }
};

} // namespace wordstest
