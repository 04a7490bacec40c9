#include "common/SingleInstance.h"

#include "common/Global.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {
const QByteArray activateMessage = QByteArrayLiteral("activate\n");
// The running copy's answer. A copy that is ending (killed, its threads still being torn down) keeps its
// socket for a moment, and the system takes a connection and a message for it: only this answer tells
// that a window will come to the front.
const QByteArray shownMessage = QByteArrayLiteral("shown\n");
// How long one attempt waits for that answer before the lock is tried again (the holder may have ended).
constexpr qint64 answerWaitMs = 300;
} // namespace

namespace {

// The file's path with every link of its folders resolved: the deepest folder that exists, read
// through its links, and the names below it as they are.
QString resolvedPath(const QString& file) {
    const QFileInfo info(QDir::cleanPath(QFileInfo(file).absoluteFilePath()));
    QStringList below{info.fileName()};
    QDir folder = info.absoluteDir();
    while (!folder.exists() && !folder.isRoot()) {
        below.prepend(folder.dirName());
        folder.setPath(QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(".."))));
    }
    const QString base = folder.exists() ? folder.canonicalPath() : folder.absolutePath();
    return QDir(base).filePath(below.join(QLatin1Char('/')));
}

} // namespace

QString SingleInstance::keyFor(const QString& databaseFile) {
    const QByteArray hash =
        QCryptographicHash::hash(resolvedPath(databaseFile).toUtf8(), QCryptographicHash::Sha256);
    // Short enough for a socket path, and the same for every copy started on the same file.
    return QStringLiteral("welko-") + QString::fromLatin1(hash.toHex().left(24));
}

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent)
    , m_name(std::move(key))
    , m_lock(QDir(QDir::tempPath()).filePath(m_name + QStringLiteral(".lock"))) {
    // Only a lock whose process has ended counts as stale, however old it is.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();
        m_lock.unlock();
    }
}

SingleInstance::Claim SingleInstance::claim(int waitMs) {
    if (m_server)
        return Claim::first;
    if (m_lock.tryLock(0)) {
        listen();
        return Claim::first;
    }
    // The copy that holds the lock listens right after taking it: a start in the same moment may have
    // to wait a little for it.
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            socket.write(activateMessage);
            bool answered = socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0)));
            const QDeadlineTimer answer(
                std::min(answerWaitMs, std::max<qint64>(deadline.remainingTime(), 0)));
            while (answered && !socket.canReadLine() && !answer.hasExpired() &&
                   socket.state() == QLocalSocket::ConnectedState)
                socket.waitForReadyRead(int(std::max<qint64>(answer.remainingTime(), 0)));
            answered = answered && socket.canReadLine() && socket.readLine() == shownMessage;
            socket.abort();
            if (answered)
                return Claim::handedOver;
        }
        // The holder may have ended meanwhile: then this copy is the first after all.
        if (m_lock.tryLock(0)) {
            listen();
            return Claim::first;
        }
        if (deadline.hasExpired())
            return Claim::unreachable;
        QThread::msleep(50);
    }
}

void SingleInstance::listen() {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a copy that crashed: the lock says nobody listens on it any more.
    QLocalServer::removeServer(m_name);
    if (!server->listen(m_name))
        Global::logger().w(QStringLiteral("⚠️ 无法监听第二次启动: ") + server->errorString());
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
}
