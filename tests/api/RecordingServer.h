#pragma once

// A tiny HTTP server on loopback for the tests that must see exactly what the client sent, or need a
// reply the stand-in does not give (a body in slow chunks without a length, a "data" of an odd kind).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>

namespace test {

struct RawRequest {
    QByteArray method;
    QByteArray target;                    // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QString path() const { return QUrl(QString::fromLatin1(target)).path(); }
    // The decoded key=value pairs of the query string or of a form body, in order.
    static QList<QPair<QString, QString>> pairs(const QByteArray& encoded) {
        QList<QPair<QString, QString>> out;
        if (encoded.isEmpty())
            return out;
        for (const QByteArray& part : encoded.split('&')) {
            const qsizetype eq = part.indexOf('=');
            const QByteArray key = eq < 0 ? part : part.left(eq);
            const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
            out.append({QUrl::fromPercentEncoding(QByteArray(key).replace('+', ' ')),
                        QUrl::fromPercentEncoding(QByteArray(value).replace('+', ' '))});
        }
        return out;
    }
    QList<QPair<QString, QString>> query() const {
        const qsizetype q = target.indexOf('?');
        return q < 0 ? QList<QPair<QString, QString>>{} : pairs(target.mid(q + 1));
    }
    QList<QPair<QString, QString>> form() const { return pairs(body); }
};

struct CannedReply {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    // One chunk: sent with a Content-Length. Several: sent chunked (no length), one per delay.
    QList<QByteArray> chunks{
        QByteArrayLiteral(R"({"code":"SUCCESS","msg":"ok","success":true,"data":null})")};
    int chunkDelayMs = 30;
    // When set, a chunk after the first waits (looking again every delay) until this says the client
    // has taken the ones before it (`sent` of them): on a busy machine two chunks sent a delay apart
    // can reach the client as one read.
    std::function<bool(qsizetype sent)> clientHasTaken;
};

class RecordingServer {
public:
    RecordingServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void setReply(CannedReply reply) { m_reply = std::move(reply); }
    const QList<RawRequest>& requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            RawRequest r;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            const qsizetype length = r.headers.value("content-length", "0").toLongLong();
            if (buffer->size() - (end + 4) < length)
                return;
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            m_requests << r;
            answer(socket);
        });
    }

    void answer(QTcpSocket* socket) {
        const CannedReply reply = m_reply;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                          " X\r\nContent-Type: " + reply.contentType + "\r\nConnection: close\r\n";
        if (reply.chunks.size() == 1) {
            socket->write(head + "Content-Length: " + QByteArray::number(reply.chunks[0].size()) +
                          "\r\n\r\n" + reply.chunks[0]);
            socket->disconnectFromHost();
            return;
        }
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        const auto shared = std::make_shared<const CannedReply>(reply);
        if (reply.clientHasTaken) {
            sendChunk(QPointer<QTcpSocket>(socket), shared, 0);
            return;
        }
        // Each chunk at its own time from now, however late the ones before it came.
        for (qsizetype i = 0; i <= reply.chunks.size(); ++i)
            QTimer::singleShot(
                int(i + 1) * reply.chunkDelayMs, socket,
                [guard = QPointer<QTcpSocket>(socket), shared, i] { write(guard, *shared, i); });
    }

    // Chunk `i` of the reply, or its end after the last.
    static void write(const QPointer<QTcpSocket>& guard, const CannedReply& reply, qsizetype i) {
        if (!guard)
            return;
        if (i == reply.chunks.size()) {
            guard->write("0\r\n\r\n");
            guard->disconnectFromHost();
            return;
        }
        const QByteArray& c = reply.chunks[i];
        guard->write(QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n");
        guard->flush();
    }

    // Chunk `i` (the end after the last) a delay from now, once the client has taken those before it.
    static void sendChunk(QPointer<QTcpSocket> guard, std::shared_ptr<const CannedReply> reply, qsizetype i) {
        QTimer::singleShot(reply->chunkDelayMs, guard, [guard, reply, i] {
            if (!guard)
                return;
            if (i > 0 && !reply->clientHasTaken(i)) {
                sendChunk(guard, reply, i);
                return;
            }
            write(guard, *reply, i);
            if (i < reply->chunks.size())
                sendChunk(guard, reply, i + 1);
        });
    }

    QTcpServer m_server;
    CannedReply m_reply;
    QList<RawRequest> m_requests;
};

} // namespace test
