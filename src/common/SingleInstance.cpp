#include "common/SingleInstance.h"

#include "common/Global.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
const QByteArray activateMessage = QByteArrayLiteral("activate\n");
// The running copy's answer. A copy that is ending (killed, its threads still being torn down) keeps its
// socket for a moment, and the system takes a connection and a message for it: only this answer tells
// that a window will come to the front.
const QByteArray shownMessage = QByteArrayLiteral("shown\n");
// How long one attempt waits for that answer before the lock is tried again (the holder may have ended).
constexpr qint64 answerWaitMs = 300;
// Links followed from the file itself before giving up on a loop of links.
constexpr int linkHops = 40;

// The socket has a name of the system's own, not a file in a temporary folder: a start whose TMPDIR
// differs still finds it, and it goes with the process, also one that was killed.
constexpr QLocalServer::SocketOption serverNaming = QLocalServer::AbstractNamespaceOption;
constexpr QLocalSocket::SocketOption clientNaming = QLocalSocket::AbstractNamespaceOption;

// A name of that kind is open to every user of the machine: only an answer from a process of this
// user counts.
bool answeredByThisUser([[maybe_unused]] const QLocalSocket& socket) {
#ifdef Q_OS_LINUX
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == geteuid();
#else
    return true;
#endif
}

qint64 left(const QDeadlineTimer& deadline) {
    return std::max<qint64>(deadline.remainingTime(), 0);
}

// A lock whose copy has gone although the lock library cannot tell, so that it would keep every later
// start out for good: one written on another machine (the Documents folder it lies in was synchronised
// or copied here) or naming a process of another user. The copy that wrote it keeps it locked for as
// long as it runs (also over a network folder), and writes its details only once it has: a lock nobody
// holds with its details written out is one left behind. A lock being written or given up by a running
// copy of this machine is never taken for one.
bool leftBehind([[maybe_unused]] const QString& lockFile) {
#ifdef Q_OS_LINUX
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (flock(file.handle(), LOCK_SH | LOCK_NB) != 0)
        return false;
    // Its process, its name, its host, its machine and its boot.
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    if (lines.size() < 5 || lines[3].isEmpty())
        return false;
    if (lines[3] != QSysInfo::machineUniqueId())
        return true;
    bool number = false;
    const qint64 pid = lines[0].toLongLong(&number);
    return number && pid > 0 && ::kill(pid_t(pid), 0) != 0;
#else
    return false;
#endif
}
} // namespace

QString SingleInstance::resolvedPath(const QString& databaseFile) {
    QString path = QDir::cleanPath(QFileInfo(databaseFile).absoluteFilePath());
    // The file itself may be a link (to a file that is not there yet, on a first start).
    for (int hop = 0; hop < linkHops; ++hop) {
        const QFileInfo info(path);
        if (info.exists())
            return info.canonicalFilePath();
        if (!info.isSymLink())
            break;
        path = QDir::cleanPath(info.symLinkTarget());
    }
    // Not there yet: the deepest folder that exists, read through its links, and the names below it as
    // they are, which is the path canonicalFilePath gives once the file exists.
    const QFileInfo info(path);
    QStringList below{info.fileName()};
    QDir folder = info.absoluteDir();
    while (!folder.exists() && !folder.isRoot()) {
        below.prepend(folder.dirName());
        folder.setPath(QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(".."))));
    }
    const QString base = folder.exists() ? folder.canonicalPath() : folder.absolutePath();
    return QDir(base).filePath(below.join(QLatin1Char('/')));
}

QString SingleInstance::keyFor(const QString& databaseFile) {
    const QByteArray hash =
        QCryptographicHash::hash(resolvedPath(databaseFile).toUtf8(), QCryptographicHash::Sha256);
    // Short enough for a socket's name, and the same for every copy started on the same file.
    return QStringLiteral("welko-") + QString::fromLatin1(hash.toHex().left(24));
}

QString SingleInstance::lockPathFor(const QString& databaseFile) {
    // Beside the file the links lead to, where the database keeps its own journal: every start on the
    // file finds it there, whatever its home, temporary or runtime folder.
    return resolvedPath(databaseFile) + QStringLiteral(".lock");
}

SingleInstance::SingleInstance(const QString& databaseFile, QObject* parent)
    : QObject(parent)
    , m_name(keyFor(databaseFile))
    , m_lock(lockPathFor(databaseFile)) {
    // Only a lock whose process has ended counts as stale, however old it is.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();
        m_lock.unlock();
    }
}

bool SingleInstance::takeLock() {
    // On a first start the database's folder may not be there yet; the database makes it too.
    QDir().mkpath(QFileInfo(m_lock.fileName()).absolutePath());
    if (m_lock.tryLock(0))
        return true;
    if (m_lock.error() == QLockFile::LockFailedError)
        return leftBehind(m_lock.fileName()) && m_lock.removeStaleLockFile() && m_lock.tryLock(0);
    // A folder that cannot hold the lock cannot hold the database either, which says so when it opens:
    // the guard does not keep the program from starting and showing that (the socket's name still keeps
    // a second copy from starting beside it).
    Global::logger().w(QStringLiteral("⚠️ 无法在数据库旁建立锁文件: ") + m_lock.fileName());
    return true;
}

SingleInstance::Claim SingleInstance::claim(int waitMs) {
    if (m_server)
        return Claim::first;
    if (takeLock() && listen())
        return Claim::first;
    // The copy that holds the lock listens right after taking it: a start in the same moment may have
    // to wait a little for it.
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        QLocalSocket socket;
        socket.setSocketOptions(clientNaming);
        socket.connectToServer(m_name);
        if (socket.waitForConnected(int(left(deadline))) && answeredByThisUser(socket)) {
            socket.write(activateMessage);
            bool answered = socket.waitForBytesWritten(int(left(deadline)));
            const QDeadlineTimer answer(std::min(answerWaitMs, left(deadline)));
            while (answered && !socket.canReadLine() && !answer.hasExpired() &&
                   socket.state() == QLocalSocket::ConnectedState)
                socket.waitForReadyRead(int(left(answer)));
            answered = answered && socket.canReadLine() && socket.readLine() == shownMessage;
            socket.abort();
            if (answered)
                return Claim::handedOver;
        }
        // The holder may have ended meanwhile: then this copy is the first after all.
        if (takeLock() && listen())
            return Claim::first;
        if (deadline.hasExpired())
            return Claim::unreachable;
        QThread::msleep(50);
    }
}

qint64 SingleInstance::holderPid() const {
    qint64 pid = 0;
    return m_lock.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

bool SingleInstance::listen() {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(serverNaming);
    if (!server->listen(m_name)) {
        // Without the lock (a folder that cannot hold it: read-only, full) the socket's name is the guard
        // left: a copy that has it runs on this file.
        if (!m_lock.isLocked() && server->serverError() == QAbstractSocket::AddressInUseError) {
            delete server;
            return false;
        }
        Global::logger().w(QStringLiteral("⚠️ 无法监听第二次启动: ") + server->errorString());
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine();
                if (line == activateMessage)
                    socket->write(shownMessage);
                socket->disconnectFromServer(); // after what was written has gone
                if (line == activateMessage)
                    Q_EMIT activationRequested();
            });
        }
    });
    m_server = server;
    return true;
}
