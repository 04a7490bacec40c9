#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>
#include <vector>

namespace realtimetest {

// A tiny WebSocket server that speaks just enough Engine.IO / Socket.IO by hand for tests to send the
// client frames that a real server never would: it sends the open packet, answers the namespace
// connect (unless told not to), and otherwise sends exactly what the test asks for.
class FakeSocketServer {
public:
    explicit FakeSocketServer(QString openPacket = openWith(25000, 20000))
        : m_open(std::move(openPacket))
        , m_server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            while (QWebSocket* ws = m_server.nextPendingConnection()) {
                ++connections;
                m_current = ws;
                m_all.emplace_back(ws);
                QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this, ws](const QString& frame) {
                    received << frame;
                    if (frame.startsWith(QStringLiteral("40")) && answerConnect)
                        ws->sendTextMessage(frame + QStringLiteral("{\"sid\":\"s%1\"}").arg(connections));
                });
                if (!m_open.isEmpty())
                    ws->sendTextMessage(m_open);
            }
        });
    }

    static QString openWith(int pingInterval, int pingTimeout) {
        return QStringLiteral("0{\"sid\":\"e1\",\"upgrades\":[],\"pingInterval\":%1,\"pingTimeout\":%2,"
                              "\"maxPayload\":1000000}")
            .arg(pingInterval)
            .arg(pingTimeout);
    }

    QString url(const QString& nsp = QStringLiteral("/all")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(nsp);
    }

    void send(const QString& frame) {
        if (m_current)
            m_current->sendTextMessage(frame);
    }
    void sendBinary(const QByteArray& frame) {
        if (m_current)
            m_current->sendBinaryMessage(frame);
    }
    bool clientConnected() const {
        return m_current && m_current->state() == QAbstractSocket::ConnectedState;
    }

    // Frames received that start with the prefix.
    QStringList receivedStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& f : received)
            if (f.startsWith(prefix))
                out << f;
        return out;
    }

    QStringList received;
    int connections = 0;
    bool answerConnect = true;

private:
    QString m_open;
    QWebSocketServer m_server;
    QPointer<QWebSocket> m_current;
    std::vector<std::unique_ptr<QWebSocket>> m_all;
};

} // namespace realtimetest
