#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <optional>

// A single-shot wait whose moment is also kept on the program's clock (AppClock). "When is it due"
// and "how long is left" are read from that clock, so they say exactly what the program decided,
// however long a busy machine took to get to the question; a wall-clock timer's remaining time
// shrinks with every moment the machine spends elsewhere. The wait itself runs on a precise timer.
class AppTimer : public QObject {
    Q_OBJECT
public:
    explicit AppTimer(QObject* parent = nullptr);

    // Due ms milliseconds from AppClock::now(); a running wait starts afresh.
    void start(int ms);
    void stop();
    bool isActive() const { return m_timer.isActive(); }
    // The moment on the program's clock, none while nothing waits.
    std::optional<QDateTime> dueAt() const;
    // Milliseconds from AppClock::now() to the moment (0 once it has passed), or -1 while nothing waits.
    int remainingMs() const;

Q_SIGNALS:
    void timeout();

private:
    QTimer m_timer;
    QDateTime m_dueAt;
};
