#pragma once

#include "realtime/EngineIoClient.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

// A Socket.IO 5 socket on one namespace over an Engine.IO 4 WebSocket connection: the namespace
// connect and its refusal, plain events with JSON data, the server's disconnect, and reconnection
// after a dropped connection. Acknowledgements and binary packets are not supported: received ones are
// logged and ignored, and no emit asks for an acknowledgement.
//
// Events that nobody handles, packets of other namespaces and malformed packets are logged and
// ignored. Emits made while the socket is not connected are held (the oldest dropped beyond a limit)
// and sent once it connects.
class SocketIoSocket {
public:
    // The payload of an event: its one data item as it arrived; null when the event carries none, and a
    // JSON array of all items when it carries several.
    using Handler = std::function<void(const nlohmann::json& payload)>;
    // Names one registered handler; never 0.
    using HandlerId = quint64;

    // What the owner of the socket (SocketIoClient) hears before any handler registered with `on`; off()
    // does not remove these.
    struct Hooks {
        std::function<void()> connected;
        std::function<void(const QString& reason)> disconnected;
        std::function<void(const QString& message)> connectError;
        // Answers whether the owner took the event, so that events nobody takes can be logged.
        std::function<bool(const QString& event, const nlohmann::json& payload)> event;
    };

    struct Options {
        // From open() until the namespace is connected.
        int connectTimeoutMs = 20000;
        // Reopening after a connection that dropped (not after a refusal, the server's disconnect or
        // close()): the delay doubles from the first to the last value, each varied by up to a half.
        bool reconnection = true;
        int reconnectionDelayMs = 1000;
        int reconnectionDelayMaxMs = 5000;
        int maxHeldEmits = 100;
        // The Cookie header of each handshake, read at every (re)opening so that a login made meanwhile
        // counts; none or an empty one sends no header.
        std::function<QByteArray()> handshakeCookie;
    };

    // The reason a disconnect gives when the server closed the namespace itself (no reconnection
    // follows it).
    static inline const QString serverDisconnectReason = QStringLiteral("io server disconnect");

    SocketIoSocket();
    ~SocketIoSocket();
    SocketIoSocket(const SocketIoSocket&) = delete;
    SocketIoSocket& operator=(const SocketIoSocket&) = delete;

    // The server URL; its path names the namespace ("http://host:9091/all" -> "/all").
    void configure(const QUrl& serverUrl, Hooks hooks, Options options);
    void configure(const QUrl& serverUrl, Hooks hooks) { configure(serverUrl, std::move(hooks), Options()); }
    bool isConfigured() const { return m_serverUrl.isValid(); }
    QString nsp() const { return m_nsp; }

    bool connected() const { return m_state == State::connected; }
    // Opens the connection and joins the namespace; nothing when already connected or under way.
    void open();
    // Leaves the namespace and closes the connection; no reconnection follows.
    void close();
    // Whether the connection is open with another cookie than the handshake would carry now (a login
    // since it opened).
    bool handshakeCookieChanged() const;
    // The cookie a handshake would carry now (empty without one, or when it cannot be read).
    QByteArray currentHandshakeCookie() const;
    // Closes for good: every handler and held emit is dropped, no timer runs, and every later call
    // does nothing.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

    // Adds a handler of an event. With a context object, the handler is never called after that object
    // is destroyed. Handlers of one event run in the order they were added. The reserved events
    // "connect" (payload null), "disconnect" (payload: the reason) and "connect_error" (payload: the
    // message) come from the socket itself, never from the server.
    HandlerId on(const QString& event, Handler handler, const QObject* context = nullptr);
    // Removes every handler of the event.
    void off(const QString& event);
    // Removes one handler; an id that is no longer registered is ignored, so a late clean-up of an old
    // screen never removes the handlers that a newer one added.
    void off(HandlerId id);
    bool hasHandlers(const QString& event) const;

    // Sends the event with one data item (a list is one JSON array), without acknowledgement.
    void emit(const QString& event, const nlohmann::ordered_json& data);

    EngineIoClient& engine() { return m_engine; }

private:
    enum class State { closed, opening, connected };
    struct Entry {
        HandlerId id;
        QString event;
        std::shared_ptr<const Handler> handler;
        QPointer<const QObject> context;
        bool hasContext;
    };

    void onEngineOpened();
    void onEngineClosed(const QString& reason);
    void onMessage(const QString& text);
    void onConnectTimeout();
    void becameConnected();
    void lostConnection(const QString& reason, bool reconnect);
    void scheduleReconnect();
    void dispatch(const QString& event, const nlohmann::json& payload);
    void flushHeld();

    EngineIoClient m_engine;

    QUrl m_serverUrl;
    QByteArray m_handshakeCookie; // of the connection opened last; never logged
    QString m_nsp = QStringLiteral("/");
    Hooks m_hooks;
    Options m_options;
    State m_state = State::closed;
    bool m_shutDown = false;
    // Whether the connection is wanted (between open() and close()), for the reconnection.
    bool m_wanted = false;
    int m_attempts = 0;
    QTimer m_connectTimer;
    QTimer m_reconnectTimer;
    std::vector<Entry> m_entries;
    HandlerId m_nextId = 1;
    std::deque<QString> m_held;
    // Expires with the socket, so that a handler that destroys it ends the dispatch safely.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
