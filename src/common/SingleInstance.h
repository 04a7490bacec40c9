#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

// One running copy of the program per database file: two copies on one file would each keep their
// lists and totals from what they alone wrote. Every profile of a user opens the same file, so a start
// with another profile is a second copy too. A second start hands over to the copy that runs (which
// brings its window to the front) and ends.
//
// The first copy holds a lock file (freed by the system when the process ends, so a crash leaves no
// lasting lock) and listens on a local socket; a later start that finds the lock taken connects and
// asks for the window, and ends only once the first has answered: a copy that is ending (killed, still
// being torn down) does not answer, and the start runs as the first once the lock is free.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,      // no other copy: this one listens for later starts
        handedOver, // another copy runs, was asked to come to the front and answered
        unreachable // another copy holds the lock but did not answer in time
    };

    // The key of a database file, the same however its path is spelt (relative, "..", a link to its
    // folder), also before the file or its folder exists.
    static QString keyFor(const QString& databaseFile);

    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock or, when another copy holds it, asks that copy for its window, waiting at most
    // waitMs for it to listen (it may be starting). Runs before the event loop does.
    Claim claim(int waitMs = 3000);
    bool isFirst() const { return m_server != nullptr; }

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    void listen();

    QString m_name;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
};
