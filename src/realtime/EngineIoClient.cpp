/*
 * Runs one Engine.IO version 4 session over a WebSocket and hands the text messages inside it to
 * the owner's handlers. A session goes from opening, through the server's handshake packet, to
 * open, and ends in closed; messages pass in either direction only while it is open. Failures
 * noticed by the socket, the ping timer or the packet parser meet in fail(), which tears the
 * socket down and then reports the reason. A deliberate close, or opening again, takes the same
 * teardown without a report.
 */
#include "realtime/EngineIoClient.h"

#include "common/Global.h"
#include "realtime/SocketIoPacket.h"

#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>
#include <limits>

EngineIoClient::EngineIoClient(Handlers handlers)
    : m_handlers(std::move(handlers)) {
    m_pingWatch.setSingleShot(true);
    m_pingWatch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_pingWatch, &QTimer::timeout, &m_owner, [this] {
        Global::logger().w(QStringLiteral("⏰ 实时连接: 超时未收到服务器的 ping，连接已断开"));
        fail(QStringLiteral("ping timeout"));
    });
}

// Signals are cut before the abort, so tearing down here cannot call back into a half-destroyed
// client or its handlers.
EngineIoClient::~EngineIoClient() {
    m_pingWatch.stop();
    if (m_ws) {
        QObject::disconnect(m_ws, nullptr, &m_owner, nullptr);
        m_ws->abort();
    }
    // m_owner deletes the socket with its other children.
}

// Keeps host, port and foreign query items but replaces the path and drops the fragment. The two
// protocol items are removed first so they cannot appear twice: the query "a=1&EIO=3" becomes
// "a=1&EIO=4&transport=websocket".
QUrl EngineIoClient::endpointFor(const QUrl& serverUrl) {
    QUrl url = serverUrl;
    const QString scheme = url.scheme().toLower();
    url.setScheme(scheme == QStringLiteral("https") || scheme == QStringLiteral("wss")
                      ? QStringLiteral("wss")
                      : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/socket.io/"));
    url.setFragment({});
    QUrlQuery query(serverUrl.query());
    query.removeAllQueryItems(QStringLiteral("EIO"));
    query.removeAllQueryItems(QStringLiteral("transport"));
    query.addQueryItem(QStringLiteral("EIO"), QStringLiteral("4"));
    query.addQueryItem(QStringLiteral("transport"), QStringLiteral("websocket"));
    url.setQuery(query);
    return url;
}

// May be called in any state: a previous socket is let go first, without a closed report. The
// state stays opening until the handshake packet arrives, not merely until the WebSocket connects.
void EngineIoClient::open(const QUrl& endpoint, const QByteArray& cookieHeader) {
    dropSocket(/*graceful=*/true);
    m_state = State::opening;
    m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &m_owner);
    QWebSocket* ws = m_ws;
    QObject::connect(ws, &QWebSocket::textMessageReceived, &m_owner, [this, ws](const QString& frame) {
        // The captured pointer ties the signal to its own socket, so a late one from a replaced
        // socket cannot touch the current session.
        if (ws == m_ws)
            onText(frame);
    });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, &m_owner, [ws, this](const QByteArray& frame) {
        if (ws == m_ws)
            Global::logger().w(
                QStringLiteral("⚠️ 实时连接: 不支持二进制数据，已忽略 %1 字节")
                    .arg(frame.size()));
    });
    QObject::connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &m_owner,
                     [this, ws](QAbstractSocket::SocketError) {
                         if (ws != m_ws)
                             return;
                         Global::logger().w(QStringLiteral("⚠️ 实时连接出错: ") +
                                            ws->errorString());
                         fail(QStringLiteral("transport error"));
                     });
    QObject::connect(ws, &QWebSocket::disconnected, &m_owner, [this, ws] {
        if (ws == m_ws)
            fail(QStringLiteral("transport close"));
    });
    QNetworkRequest request(endpoint);
    if (!cookieHeader.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Cookie"), cookieHeader);
    ws->open(request);
}

void EngineIoClient::close() {
    dropSocket(/*graceful=*/true);
}

// True means the frame was handed to the socket, not that the server got it. Nothing is queued:
// before the handshake or after a close the message is refused.
bool EngineIoClient::send(const QString& message) {
    if (m_state != State::open || !m_ws)
        return false;
    const QString frame = QLatin1Char('4') + message;
    // The limit counts UTF-8 bytes including the type digit: with a limit of 10, nine ASCII
    // characters pass and ten are refused. A limit of 0 switches the check off.
    if (m_maxPayload > 0 && frame.toUtf8().size() > m_maxPayload) {
        Global::logger().w(
            QStringLiteral("⚠️ 实时连接: 消息超过服务器允许的 %1 字节，未发送")
                .arg(m_maxPayload));
        return false;
    }
    m_ws->sendTextMessage(frame);
    return true;
}

void EngineIoClient::onText(const QString& frame) {
    if (frame.isEmpty()) {
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 收到空帧，已忽略"));
        return;
    }
    const QChar type = frame.at(0);
    const QString body = frame.mid(1);
    if (m_state == State::opening) {
        if (type == QLatin1Char('0'))
            onOpenPacket(body);
        else
            Global::logger().w(QStringLiteral("⚠️ 实时连接: 握手前收到的数据已忽略: ") +
                               frame.left(80));
        return;
    }
    switch (type.unicode()) {
    case '2': // ping: answer with the same data ("2probe" -> "3probe")
        // In this protocol version the server pings, so each ping restarts the wait for the next
        // one.
        armPingWatch();
        if (m_ws)
            m_ws->sendTextMessage(QLatin1Char('3') + body);
        break;
    case '4':
        if (m_handlers.message)
            m_handlers.message(body);
        break;
    case '1':
        Global::logger().i(QStringLiteral("🔄 实时连接: 服务器关闭了连接"));
        fail(QStringLiteral("transport close"));
        break;
    case '3': // pong (we never ping), upgrade, noop
    case '5':
    case '6':
        break;
    case '0':
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 重复的握手包已忽略"));
        break;
    default:
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 未知的 Engine.IO 包已忽略: ") +
                           frame.left(80));
        break;
    }
}

void EngineIoClient::onOpenPacket(const QString& body) {
    QString error;
    const std::optional<sio::OpenInfo> info = sio::decodeOpen(body, &error);
    if (!info) {
        Global::logger().e(QStringLiteral("❌ 实时连接: 握手包无效 (") + error + QStringLiteral(")"));
        fail(QStringLiteral("parse error"));
        return;
    }
    m_pingInterval = info->pingInterval;
    m_pingTimeout = info->pingTimeout;
    m_maxPayload = info->maxPayload;
    // Open is set before the handler runs, so the handler can already send from inside the call.
    m_state = State::open;
    armPingWatch();
    if (m_handlers.opened)
        m_handlers.opened();
}

// A ping may take the interval plus the timeout: 25000 and 20000 give 45000 ms. The sum is made in
// 64 bits and capped, since two large ints would overflow.
void EngineIoClient::armPingWatch() {
    const qint64 window = qint64(m_pingInterval) + m_pingTimeout;
    m_pingWatch.start(static_cast<int>(std::min<qint64>(window, std::numeric_limits<int>::max())));
}

// One breakdown can raise several signals, such as an error and then a disconnect; the closed
// state lets only the first report. The socket is dropped before the handler is called, so the
// handler may open a new connection at once.
void EngineIoClient::fail(const QString& reason) {
    if (m_state == State::closed)
        return;
    dropSocket(/*graceful=*/false);
    if (m_handlers.closed)
        m_handlers.closed(reason);
}

void EngineIoClient::dropSocket(bool graceful) {
    m_pingWatch.stop();
    m_state = State::closed;
    m_pingInterval = 0;
    m_pingTimeout = 0;
    m_maxPayload = 0;
    if (!m_ws)
        return;
    QWebSocket* ws = m_ws;
    // Cleared and disconnected before the socket is closed, because abort() can emit signals
    // synchronously and these must not re-enter fail().
    m_ws = nullptr;
    QObject::disconnect(ws, nullptr, &m_owner, nullptr);
    // A socket still connecting has no close handshake to make, so it is aborted even when a
    // graceful end was asked for.
    if (!graceful || ws->state() != QAbstractSocket::ConnectedState) {
        ws->abort();
        // We may be inside one of this socket's own signals.
        ws->deleteLater();
        return;
    }
    // Let what was sent last (the namespace's leave packet) and the close frame reach the server; a
    // server that does not complete the close handshake is cut off a little later.
    QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    // The socket is the timer's context object, so if it is deleted earlier the callback never
    // runs on a dead pointer.
    QTimer::singleShot(1000, ws, [ws] {
        ws->abort();
        ws->deleteLater();
    });
    ws->close();
}
