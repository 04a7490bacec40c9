#pragma once

#include "realtime/SocketIoSocket.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>
#include <vector>

// Hears of the real-time connection's connects and disconnects. A listener that is destroyed while
// registered is never called again (it need not remove itself first).
class SocketStatusListener {
public:
    SocketStatusListener() = default;
    SocketStatusListener(const SocketStatusListener&) {}
    SocketStatusListener& operator=(const SocketStatusListener&) { return *this; }
    virtual ~SocketStatusListener() = default;

    virtual void onConnected() = 0;
    virtual void onDisconnected() = 0;
    // The back end has confirmed that the session the connection carried has ended (a new password
    // elsewhere, a logout): the game server closed the connection for it, and the login page has been
    // asked for. Called after onDisconnected.
    virtual void onSessionEnded() {}

private:
    friend class SocketIoClient;
    std::shared_ptr<const int> m_lifetime = std::make_shared<const int>(0);
};

// The program's one connection to the real-time game server. Screens that need it take a reference
// with connect() and give it back with disconnect(): the connection opens at the first reference and
// closes when the last is given back. While a reference is held, a heartbeat ("heartBeat", every 5
// seconds) keeps it alive and reopens it when it has dropped or when the REST session has changed since
// it opened (the server takes the reported user only with that user's session cookie, sent in the
// handshake); after every connect the logged-in user is reported ("reportUser"). A session the back end
// has ended (the password changed elsewhere) is not offered to the game server again and again: when
// the server closes the connection the session is checked, and while it is ended nothing is opened
// until a login brings a new one. The server's
// "inviteYouToGame" and "persistentMsgCount" go to the event listeners; connects and disconnects to the
// status listeners. After dispose() nothing reaches anybody and no timer runs.
//
// Everything runs on the UI thread. Listeners may add or remove listeners while they are notified: a
// notification goes to the listeners registered when it started, minus those removed meanwhile.
class SocketIoClient {
public:
    // Event listener: the event's name and its payload, a JSON array.
    using EventCallback = std::function<void(const QString& event, const nlohmann::json& payload)>;
    // Names one registered event listener; 0 means "not registered".
    using ListenerId = quint64;

    struct Options {
        // The server URL, whose path is the namespace; read when the socket is first created.
        std::function<QString()> serverUrl;
        // The logged-in user's id, or none.
        std::function<std::optional<QString>()> loggedInUserId;
        // Whether the back end has ended the session the handshake would carry now. The game server
        // closes such a connection as soon as it opens, so none is opened until a login brings another
        // session. None: the session is taken to live.
        std::function<bool()> sessionEnded;
        // Asks the back end whether the session still lives (its answer decides sessionEnded); called
        // when the game server closes the connection itself, which it does to a session that ended. No
        // connection is opened with that session until it has answered (a login brings another).
        std::function<QCoro::Task<>()> checkSession;
        int heartbeatMs = 5000;
        SocketIoSocket::Options socket;
    };

    // The program-wide instance (Config.socketServerUrl, Global's logged-in user, the REST client's
    // session cookie in the handshake), created on first use.
    static SocketIoClient& instance();
    // The settings of the program-wide instance.
    static Options defaultOptions();

    explicit SocketIoClient(Options options = defaultOptions());
    ~SocketIoClient();
    SocketIoClient(const SocketIoClient&) = delete;
    SocketIoClient& operator=(const SocketIoClient&) = delete;

    // Takes a reference: creates the socket once, and at the first reference opens the connection and
    // starts the heartbeat.
    void connect();
    // Gives a reference back (nothing when none is held); at the last one stops the heartbeat and closes
    // the connection.
    void disconnect();
    int referenceCount() const { return m_references; }
    bool heartbeatRunning() const { return m_heartbeat.isActive(); }

    // Appends an event listener (not after dispose: then 0). With a context object, the listener is
    // never called after that object is destroyed.
    ListenerId addSocketEventListener(EventCallback callback, const QObject* context = nullptr);
    void removeSocketEventListener(ListenerId id);
    // Appends a status listener (once; not after dispose). Listeners are compared by identity.
    void addSocketStatusListener(SocketStatusListener* listener);
    void removeSocketStatusListener(SocketStatusListener* listener);

    // Emits "reportUser" with the logged-in user's id when not disposed, the socket exists and is
    // connected, and a user is logged in.
    void tryReportUserToSocketServer();

    // Whether the duel page is open; nothing here depends on it.
    void setInRussiaGame(bool inGame) { m_inRussiaGame = inGame; }
    bool inRussiaGame() const { return m_inRussiaGame; }

    // Once, at the end of the application: stops the heartbeat, closes and releases the socket, empties
    // both listener lists, clears the duel flag and the reference count. Later calls do nothing.
    void dispose();
    bool disposed() const { return m_disposed; }
    bool initialised() const { return m_initialised; }

    // The socket for the duel's own events and commands (on, off, emit, connected). It exists from the
    // start; before the first connect() it has no server and stays closed, and after dispose() every
    // call on it does nothing.
    SocketIoSocket& socket() { return m_socket; }

    // [unread, total] from a "persistentMsgCount" payload: exactly two whole, non-negative numbers.
    static std::optional<std::pair<int, int>> readMsgCounts(const nlohmann::json& payload);

private:
    struct EventEntry {
        ListenerId id;
        std::shared_ptr<const EventCallback> callback;
        QPointer<const QObject> context;
        bool hasContext;
    };
    struct StatusEntry {
        SocketStatusListener* listener;
        std::weak_ptr<const int> lifetime;
    };

    void initSocket();
    void onHeartbeat();
    void onConnected();
    void onDisconnected(const QString& reason);
    QCoro::Task<> checkSessionBeforeReopening();
    // Whether the session a connection would carry now is the one the back end is being asked about.
    bool awaitingTheCheck() const;
    bool sessionEnded() const;
    // Opens the connection unless the session it would carry has ended.
    void openIfSessionLives();
    bool onEvent(const QString& event, const nlohmann::json& payload);
    void notifyStatus(bool connected);
    void notifySessionEnded();
    // Each status listener registered now and still registered when its turn comes.
    void notifyListeners(const std::function<void(SocketStatusListener&)>& call);

    Options m_options;
    SocketIoSocket m_socket;
    QTimer m_heartbeat;
    std::vector<EventEntry> m_eventListeners;
    std::vector<StatusEntry> m_statusListeners;
    ListenerId m_nextId = 1;
    bool m_disposed = false;
    bool m_initialised = false;
    bool m_inRussiaGame = false;
    bool m_waitingForLogin = false;
    bool m_checkingSession = false;
    QByteArray m_checkedSession; // the cookie of the session being checked; never logged
    int m_references = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
