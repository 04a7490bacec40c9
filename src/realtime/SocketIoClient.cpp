#include "realtime/SocketIoClient.h"

#include "api/RestClient.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/Config.h"
#include "common/Global.h"
#include "db/GlobalUser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

const QString inviteEvent = QStringLiteral("inviteYouToGame");
const QString msgCountEvent = QStringLiteral("persistentMsgCount");

std::optional<int> wholeNumber(const nlohmann::json& v) {
    if (v.is_number_unsigned())
        return v.get<quint64>() <= quint64(std::numeric_limits<int>::max())
                   ? std::optional<int>(int(v.get<quint64>()))
                   : std::nullopt;
    if (v.is_number_integer()) {
        const qint64 n = v.get<qint64>();
        return n >= 0 && n <= std::numeric_limits<int>::max() ? std::optional<int>(int(n)) : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d >= 0 && d <= std::numeric_limits<int>::max() && std::floor(d) == d)
            return int(d);
    }
    return std::nullopt;
}

// A quiet request of the learner's own data: the back end answers 401 to an ended session, which
// marks it ended on the REST client and tells the learner.
QCoro::Task<> askWhetherTheSessionLives(QString userId) {
    std::exception_ptr failure;
    try {
        co_await Api::client().checkSession(userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Global::logger().i(QStringLiteral("ℹ️ 实时连接: 会话检查未通过: ") +
                           errorText(failure));
}

} // namespace

SocketIoClient::Options SocketIoClient::defaultOptions() {
    Options options;
    options.serverUrl = [] { return Config::socketServerUrl(); };
    // The game server takes the user's report only from the holder of that user's REST session.
    options.socket.handshakeCookie = [] { return Api::client().cookieHeader(); };
    options.loggedInUserId = []() -> std::optional<QString> {
        const std::optional<User> user = Global::getLoggedInUser();
        if (!user || user->id.isEmpty())
            return std::nullopt;
        return user->id;
    };
    options.sessionEnded = [] {
        try {
            return Api::client().sessionEnded();
        } catch (const std::exception&) {
            return false; // no client to ask (an unknown profile): nothing is known to have ended
        }
    };
    options.checkSession = []() -> QCoro::Task<> {
        const std::optional<User> user = Global::getLoggedInUser();
        if (user && !user->id.isEmpty())
            co_await askWhetherTheSessionLives(user->id);
    };
    return options;
}

SocketIoClient& SocketIoClient::instance() {
    // Never destroyed: it owns network objects that must not outlive the application object, and it
    // is disposed explicitly at the end of the application.
    static SocketIoClient* const client = new SocketIoClient();
    return *client;
}

SocketIoClient::SocketIoClient(Options options)
    : m_options(std::move(options)) {
    m_heartbeat.setInterval(m_options.heartbeatMs);
    m_heartbeat.callOnTimeout([this] { onHeartbeat(); });
}

SocketIoClient::~SocketIoClient() {
    m_alive.reset();
    m_disposed = true;
    m_heartbeat.stop();
    m_socket.shutdown();
}

void SocketIoClient::connect() {
    if (m_disposed) {
        Global::logger().w(QStringLiteral("⚠️ 实时连接已释放，不再连接"));
        return;
    }
    initSocket();
    ++m_references;
    if (m_references == 1) {
        // While the back end is asked about the session the game server closed, the first reference
        // waits for the answer as the heartbeat does.
        if (!awaitingTheCheck())
            openIfSessionLives();
        m_heartbeat.start();
    }
}

bool SocketIoClient::sessionEnded() const {
    return m_options.sessionEnded && m_options.sessionEnded();
}

void SocketIoClient::openIfSessionLives() {
    if (sessionEnded()) {
        if (!m_waitingForLogin)
            Global::logger().w(
                QStringLiteral("⚠️ 实时连接: 登录已失效，重新登录后再连接"));
        m_waitingForLogin = true;
        return;
    }
    m_waitingForLogin = false;
    m_socket.open();
}

void SocketIoClient::disconnect() {
    if (m_references == 0)
        return;
    --m_references;
    if (m_references == 0) {
        m_heartbeat.stop();
        m_socket.close();
    }
}

void SocketIoClient::initSocket() {
    if (m_initialised)
        return;
    QString url;
    try {
        url = m_options.serverUrl ? m_options.serverUrl() : QString();
    } catch (...) {
        Global::logger().e(QStringLiteral("❌ 实时连接: 读取服务器地址失败: ") +
                           errorText(std::current_exception()));
        return;
    }
    const QUrl serverUrl(url);
    if (url.isEmpty() || !serverUrl.isValid() || serverUrl.host().isEmpty()) {
        Global::logger().e(QStringLiteral("❌ 实时连接: 服务器地址无效: ") + url);
        return;
    }
    m_socket.configure(
        serverUrl,
        SocketIoSocket::Hooks{
            [this] { onConnected(); },
            [this](const QString& reason) { onDisconnected(reason); },
            [](const QString&) {},
            [this](const QString& event, const nlohmann::json& payload) { return onEvent(event, payload); },
        },
        m_options.socket);
    m_initialised = true;
}

void SocketIoClient::onHeartbeat() {
    if (m_disposed) {
        m_heartbeat.stop();
        return;
    }
    if (m_references == 0)
        return;
    // A server address that could not be read at the first connect may be readable now.
    initSocket();
    if (m_socket.handshakeCookieChanged()) {
        // The server binds a connection to the session of its handshake, so a login made since it
        // opened counts only on a new connection (which reports the user again).
        Global::logger().i(QStringLiteral("🔄 实时连接: 登录会话已更换，重新连接"));
        m_socket.close();
    }
    if (!m_socket.connected()) {
        // A connection opened before the back end has answered would carry a session that may have
        // ended, and the game server would close it again. A login meanwhile brought another session,
        // which the answer is not about.
        if (awaitingTheCheck())
            return;
        openIfSessionLives();
        // Nothing is held for a connection that waits for a login.
        if (m_waitingForLogin)
            return;
    }
    m_socket.emit(QStringLiteral("heartBeat"), std::string());
}

void SocketIoClient::onConnected() {
    if (m_disposed)
        return;
    std::weak_ptr<bool> alive = m_alive;
    tryReportUserToSocketServer();
    if (!alive.expired())
        notifyStatus(true);
}

void SocketIoClient::onDisconnected(const QString& reason) {
    if (m_disposed)
        return;
    // The server's own close (not a dropped line): it closes the connection of a session that ended,
    // which the back end confirms before the heartbeat offers that session again.
    const bool byServer = reason == SocketIoSocket::serverDisconnectReason;
    std::weak_ptr<bool> alive = m_alive;
    notifyStatus(false);
    if (!alive.expired() && !m_disposed && byServer && m_options.checkSession && !sessionEnded() &&
        !m_checkingSession)
        runDetached(checkSessionBeforeReopening(), QStringLiteral("检查登录会话"));
}

bool SocketIoClient::awaitingTheCheck() const {
    return m_checkingSession && m_socket.currentHandshakeCookie() == m_checkedSession;
}

QCoro::Task<> SocketIoClient::checkSessionBeforeReopening() {
    std::weak_ptr<bool> alive = m_alive;
    m_checkingSession = true;
    m_checkedSession = m_socket.currentHandshakeCookie();
    std::exception_ptr failure;
    try {
        co_await m_options.checkSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    m_checkingSession = false;
    if (failure)
        std::rethrow_exception(failure);
    if (sessionEnded())
        notifySessionEnded();
}

void SocketIoClient::notifySessionEnded() {
    notifyListeners([](SocketStatusListener& listener) { listener.onSessionEnded(); });
}

void SocketIoClient::tryReportUserToSocketServer() {
    if (m_disposed || !m_initialised || !m_socket.connected() || !m_options.loggedInUserId)
        return;
    const std::optional<QString> userId = m_options.loggedInUserId();
    if (!userId)
        return;
    m_socket.emit(QStringLiteral("reportUser"), userId->toStdString());
}

bool SocketIoClient::onEvent(const QString& event, const nlohmann::json& payload) {
    if (event != inviteEvent && event != msgCountEvent)
        return false;
    if (m_disposed)
        return true;
    if (!payload.is_array()) {
        Global::logger().w(
            QStringLiteral("⚠️ 实时连接: 事件 %1 的数据不是列表，已忽略").arg(event));
        return true;
    }
    if (event == msgCountEvent && !readMsgCounts(payload)) {
        Global::logger().w(
            QStringLiteral("⚠️ 实时连接: 消息计数不是两个非负整数，已忽略"));
        return true;
    }
    std::vector<ListenerId> ids;
    for (const EventEntry& e : m_eventListeners)
        ids.push_back(e.id);
    std::weak_ptr<bool> alive = m_alive;
    for (const ListenerId id : ids) {
        const auto it = std::find_if(m_eventListeners.begin(), m_eventListeners.end(),
                                     [id](const EventEntry& e) { return e.id == id; });
        if (it == m_eventListeners.end() || (it->hasContext && !it->context))
            continue;
        const std::shared_ptr<const EventCallback> callback = it->callback;
        (*callback)(event, payload);
        if (alive.expired() || m_disposed)
            break;
    }
    return true;
}

void SocketIoClient::notifyStatus(bool connected) {
    notifyListeners([connected](SocketStatusListener& listener) {
        if (connected)
            listener.onConnected();
        else
            listener.onDisconnected();
    });
}

void SocketIoClient::notifyListeners(const std::function<void(SocketStatusListener&)>& call) {
    const std::vector<StatusEntry> snapshot = m_statusListeners;
    std::weak_ptr<bool> alive = m_alive;
    for (const StatusEntry& entry : snapshot) {
        const std::shared_ptr<const int> lifetime = entry.lifetime.lock();
        if (!lifetime)
            continue;
        const bool stillRegistered =
            std::any_of(m_statusListeners.begin(), m_statusListeners.end(), [&entry](const StatusEntry& e) {
                return e.listener == entry.listener && !e.lifetime.owner_before(entry.lifetime) &&
                       !entry.lifetime.owner_before(e.lifetime);
            });
        if (!stillRegistered)
            continue;
        call(*entry.listener);
        if (alive.expired() || m_disposed)
            return;
    }
}

SocketIoClient::ListenerId SocketIoClient::addSocketEventListener(EventCallback callback,
                                                                  const QObject* context) {
    if (m_disposed || !callback)
        return 0;
    std::erase_if(m_eventListeners, [](const EventEntry& e) { return e.hasContext && !e.context; });
    const ListenerId id = m_nextId++;
    m_eventListeners.push_back(EventEntry{id, std::make_shared<const EventCallback>(std::move(callback)),
                                          context, context != nullptr});
    return id;
}

void SocketIoClient::removeSocketEventListener(ListenerId id) {
    std::erase_if(m_eventListeners, [id](const EventEntry& e) { return e.id == id; });
}

void SocketIoClient::addSocketStatusListener(SocketStatusListener* listener) {
    if (m_disposed || !listener)
        return;
    std::erase_if(m_statusListeners, [](const StatusEntry& e) { return e.lifetime.expired(); });
    const bool present = std::any_of(m_statusListeners.begin(), m_statusListeners.end(),
                                     [listener](const StatusEntry& e) { return e.listener == listener; });
    if (!present)
        m_statusListeners.push_back(StatusEntry{listener, listener->m_lifetime});
}

void SocketIoClient::removeSocketStatusListener(SocketStatusListener* listener) {
    std::erase_if(m_statusListeners, [listener](const StatusEntry& e) { return e.listener == listener; });
}

void SocketIoClient::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_heartbeat.stop();
    if (m_initialised)
        Global::logger().i(QStringLiteral("✅ 实时连接已释放"));
    m_socket.shutdown();
    m_eventListeners.clear();
    m_statusListeners.clear();
    m_inRussiaGame = false;
    m_references = 0;
}

std::optional<std::pair<int, int>> SocketIoClient::readMsgCounts(const nlohmann::json& payload) {
    if (!payload.is_array() || payload.size() != 2)
        return std::nullopt;
    const std::optional<int> unread = wholeNumber(payload[0]);
    const std::optional<int> total = wholeNumber(payload[1]);
    if (!unread || !total)
        return std::nullopt;
    return std::make_pair(*unread, *total);
}
