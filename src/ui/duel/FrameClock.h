#pragma once

#include <QElapsedTimer>

// The time source of the duel scene's frame loop: each frame steps the scene by the time that passed
// since the previous one. Tests drive the scene with a manual clock.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    // Seconds since an arbitrary fixed point; never goes back.
    virtual double nowSeconds() const = 0;
};

class SteadyFrameClock : public FrameClock {
public:
    SteadyFrameClock() { m_timer.start(); }
    double nowSeconds() const override { return double(m_timer.nsecsElapsed()) / 1e9; }

private:
    QElapsedTimer m_timer;
};

class ManualFrameClock : public FrameClock {
public:
    double nowSeconds() const override { return double(m_ms) / 1000.0; }
    void advanceMs(qint64 ms) { m_ms += ms; }

private:
    qint64 m_ms = 0;
};
