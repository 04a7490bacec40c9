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
// Copies meet by the file itself, however a start reaches it (another spelling of its path, a link to
// it or to a folder above it, another home or temporary folder): the first copy holds a lock file beside
// the database file (freed by the system when the process ends, so a crash leaves no lasting lock) and
// listens on a local socket named after the file; a later start that finds the lock taken connects and
// asks for the window, and ends only once the first has answered: a copy that is ending (killed, still
// being torn down) does not answer, and the start runs as the first once the lock is free.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,      // no other copy: this one listens for later starts
        handedOver, // another copy runs, was asked to come to the front and answered
        unreachable // another copy holds the lock but did not answer in time (stopped or hung)
    };

    // The database file with every link resolved, its own included, also before the file or its
    // folder exists: the same for every way of reaching the file.
    static QString resolvedPath(const QString& databaseFile);
    // A short name for the file (the local socket's), the same however its path is spelt.
    static QString keyFor(const QString& databaseFile);
    // The lock beside the file: what each start finds whatever its environment says.
    static QString lockPathFor(const QString& databaseFile);

    explicit SingleInstance(const QString& databaseFile, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock or, when another copy holds it, asks that copy for its window, waiting at most
    // waitMs for it to listen (it may be starting). Runs before the event loop does.
    Claim claim(int waitMs = 3000);
    bool isFirst() const { return m_server != nullptr; }
    // The process that holds the lock, as its lock file says; 0 when it cannot be read.
    qint64 holderPid() const;

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    // Listens for later starts; false when another copy has the socket's name and this one holds no
    // lock, which then is not the first.
    bool listen();
    bool takeLock();

    QString m_name;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
};
