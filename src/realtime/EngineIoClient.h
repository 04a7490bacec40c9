#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>

class QWebSocket;

// One Engine.IO 4 connection over the WebSocket transport: the open packet, answering the server's
// pings, noticing a dead connection (no ping within the ping interval plus the ping timeout) and the
// close. Messages (Engine.IO type "4") go up as text; everything else stays here.
class EngineIoClient {
public:
    enum class State { closed, opening, open };

    struct Handlers {
        std::function<void()> opened;
        std::function<void(const QString& message)> message;
        // A close that this side did not ask for: "transport close", "transport error", "ping timeout",
        // "parse error".
        std::function<void(const QString& reason)> closed;
    };

    explicit EngineIoClient(Handlers handlers);
    ~EngineIoClient();
    EngineIoClient(const EngineIoClient&) = delete;
    EngineIoClient& operator=(const EngineIoClient&) = delete;

    // Opens a new connection to the WebSocket URL (see endpointFor); a connection still open is dropped
    // first without a `closed` call. A non-empty cookie header goes with the handshake (never logged).
    void open(const QUrl& endpoint, const QByteArray& cookieHeader = {});
    // Closes the connection; no `closed` call follows.
    void close();
    // Sends one Engine.IO message; false when the connection is not open or the server's maxPayload
    // would be exceeded (the server would drop the connection).
    bool send(const QString& message);

    State state() const { return m_state; }
    int pingInterval() const { return m_pingInterval; }
    int pingTimeout() const { return m_pingTimeout; }

    // The WebSocket URL of the Engine.IO endpoint of a Socket.IO server URL: ws(s), path "/socket.io/",
    // EIO=4 and the WebSocket transport. The server URL's path is the namespace and is not part of it.
    static QUrl endpointFor(const QUrl& serverUrl);

private:
    void onText(const QString& frame);
    void onOpenPacket(const QString& body);
    void fail(const QString& reason);
    void dropSocket(bool graceful);
    void armPingWatch();

    Handlers m_handlers;
    // Context and parent of the WebSocket and the timers' connections: a socket dropped from inside
    // one of its own signals is deleted later, and at the latest with this client.
    QObject m_owner;
    QWebSocket* m_ws = nullptr;
    State m_state = State::closed;
    QTimer m_pingWatch;
    int m_pingInterval = 0;
    int m_pingTimeout = 0;
    qint64 m_maxPayload = 0;
};
