/*
 * Runs one namespace connection as a state machine (closed, opening, connected) on top of the
 * Engine.IO client. Incoming text goes through onMessage, which decodes it, filters it, offers an
 * event to the owner's hook and then passes it to dispatch for the registered handlers. Outgoing
 * events are encoded in emit and either sent or held until becameConnected flushes them. The state
 * changes before hooks and handlers run, because these may call back into the socket, shut it down
 * or destroy it; a weak_ptr to m_alive tells the code after such a call whether members may still
 * be touched.
 */
#include "realtime/SocketIoSocket.h"

#include "common/AppError.h"
#include "common/Global.h"
#include "realtime/SocketIoPacket.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

// Checked in both directions: emit refuses these names, and onMessage drops them when the server
// sends them, so a "connect" or "disconnect" that reaches a handler was raised by this class.
bool isReserved(const QString& event) {
    static const QStringList reserved{QStringLiteral("connect"),     QStringLiteral("connect_error"),
                                      QStringLiteral("disconnect"),  QStringLiteral("disconnecting"),
                                      QStringLiteral("newListener"), QStringLiteral("removeListener")};
    return reserved.contains(event);
}

QString shortText(const QString& text) {
    return text.size() > 120 ? text.left(120) + QStringLiteral("…") : text;
}

} // namespace

SocketIoSocket::SocketIoSocket()
    : m_engine(EngineIoClient::Handlers{
          [this] { onEngineOpened(); },
          [this](const QString& message) { onMessage(message); },
          [this](const QString& reason) { onEngineClosed(reason); },
      }) {
    m_connectTimer.setSingleShot(true);
    m_reconnectTimer.setSingleShot(true);
    m_connectTimer.callOnTimeout([this] { onConnectTimeout(); });
    // The state is checked again on firing: a connect_error handler may have called open() itself
    // before the timer was started, and that attempt must not be opened a second time.
    m_reconnectTimer.callOnTimeout([this] {
        if (m_wanted && m_state == State::closed && !m_shutDown)
            open();
    });
}

SocketIoSocket::~SocketIoSocket() {
    // Expires the weak_ptr copies held by calls still on the stack, for example a dispatch whose
    // handler destroys the socket; they then return without reading a member.
    m_alive.reset();
    m_connectTimer.stop();
    m_reconnectTimer.stop();
}

void SocketIoSocket::configure(const QUrl& serverUrl, Hooks hooks, Options options) {
    if (m_shutDown)
        return;
    // Closing comes before the new values are stored, so the disconnect packet names the old
    // namespace and the old owner's hooks hear of it. Held emits stay and go to the new namespace.
    if (m_state != State::closed)
        close();
    m_serverUrl = serverUrl;
    m_nsp = serverUrl.path().isEmpty() ? QStringLiteral("/") : serverUrl.path();
    m_hooks = std::move(hooks);
    m_options = options;
}

void SocketIoSocket::open() {
    if (m_shutDown)
        return;
    if (!isConfigured()) {
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 没有服务器地址，无法连接"));
        return;
    }
    m_wanted = true;
    if (m_state != State::closed)
        return;
    m_reconnectTimer.stop();
    m_state = State::opening;
    // One timer covers the transport handshake and the namespace connect together; only
    // becameConnected or a failure path stops it.
    m_connectTimer.start(m_options.connectTimeoutMs);
    Global::logger().d(QStringLiteral("🔄 实时连接: 正在连接 ") + m_serverUrl.toString(QUrl::RemoveUserInfo));
    // Kept as the exact value this handshake is opened with, which handshakeCookieChanged later
    // compares with a fresh reading.
    m_handshakeCookie = currentHandshakeCookie();
    m_engine.open(EngineIoClient::endpointFor(m_serverUrl), m_handshakeCookie);
}

QByteArray SocketIoSocket::currentHandshakeCookie() const {
    if (!m_options.handshakeCookie)
        return {};
    try {
        return m_options.handshakeCookie();
    } catch (...) {
        // Without the cookie the server still connects; it only refuses to take the user's report.
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 读取会话失败: ") +
                           errorText(std::current_exception()));
    }
    return {};
}

bool SocketIoSocket::handshakeCookieChanged() const {
    return m_state == State::connected && m_options.handshakeCookie &&
           currentHandshakeCookie() != m_handshakeCookie;
}

void SocketIoSocket::close() {
    m_wanted = false;
    m_reconnectTimer.stop();
    m_connectTimer.stop();
    const State was = m_state;
    // Set before the engine is closed and before any hook runs, so a hook that calls open() finds
    // a closed socket and can start anew. The earlier state is kept in `was`, since only an
    // established connection has a namespace to leave and a disconnect to report; giving up while
    // opening is silent.
    m_state = State::closed;
    if (was == State::connected)
        m_engine.send(sio::encodeDisconnect(m_nsp));
    m_engine.close();
    if (was == State::connected && !m_shutDown) {
        Global::logger().i(QStringLiteral("✅ 实时连接已关闭"));
        std::weak_ptr<bool> alive = m_alive;
        if (m_hooks.disconnected)
            m_hooks.disconnected(QStringLiteral("io client disconnect"));
        if (!alive.expired() && !m_shutDown)
            dispatch(QStringLiteral("disconnect"), nlohmann::json("io client disconnect"));
    }
}

void SocketIoSocket::shutdown() {
    if (m_shutDown)
        return;
    // Set before close(), which then still sends the disconnect packet but calls no hook or
    // handler. Handlers and hooks are dropped only after that.
    m_shutDown = true;
    close();
    m_entries.clear();
    m_held.clear();
    m_hooks = {};
}

SocketIoSocket::HandlerId SocketIoSocket::on(const QString& event, Handler handler, const QObject* context) {
    if (m_shutDown || !handler)
        return 0;
    // Handlers whose screens are gone are only skipped when an event comes; drop them here.
    std::erase_if(m_entries, [](const Entry& e) { return e.hasContext && !e.context; });
    const HandlerId id = m_nextId++;
    // The flag is stored beside the pointer because a null QPointer alone cannot tell a handler
    // added without a context from one whose context has been destroyed. Ids come from a counter
    // and are not reused, so an old id cannot match a newer entry.
    m_entries.push_back(
        Entry{id, event, std::make_shared<const Handler>(std::move(handler)), context, context != nullptr});
    return id;
}

void SocketIoSocket::off(const QString& event) {
    std::erase_if(m_entries, [&event](const Entry& e) { return e.event == event; });
}

void SocketIoSocket::off(HandlerId id) {
    std::erase_if(m_entries, [id](const Entry& e) { return e.id == id; });
}

bool SocketIoSocket::hasHandlers(const QString& event) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&event](const Entry& e) { return e.event == event && (!e.hasContext || e.context); });
}

void SocketIoSocket::emit(const QString& event, const nlohmann::ordered_json& data) {
    if (m_shutDown)
        return;
    if (isReserved(event)) {
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 保留的事件名不能发送: ") + event);
        return;
    }
    // Encoded at once, so a held emit carries the data as it was at the time of the call, not at
    // the time of sending.
    const QString items = sio::encodeEventItems(event, data);
    if (m_state == State::connected) {
        m_engine.send(sio::eventPrefix(m_nsp) + items);
        return;
    }
    // Held without the namespace, which the first connect may still set.
    m_held.push_back(items);
    // With the default limit of 100, the 101st held emit pushes out the first. A limit of 0 holds
    // nothing, as the item just added is removed again.
    if (static_cast<int>(m_held.size()) > m_options.maxHeldEmits) {
        m_held.pop_front();
        Global::logger().w(QStringLiteral(
            "⚠️ 实时连接: 断线期间待发的消息过多，最早的一条已丢弃"));
    }
}

// An open transport is only half the way: the state stays opening until the server answers this
// request with a connect packet, which onMessage hands to becameConnected.
void SocketIoSocket::onEngineOpened() {
    m_engine.send(sio::encodeConnect(m_nsp));
}

// Splits by state: a connected socket goes through lostConnection, an opening one reports
// connect_error, and a closed one ignores the call. A failed opening is retried like a dropped
// connection as long as the socket is wanted.
void SocketIoSocket::onEngineClosed(const QString& reason) {
    if (m_state == State::connected) {
        lostConnection(reason, /*reconnect=*/true);
        return;
    }
    if (m_state != State::opening)
        return;
    m_state = State::closed;
    m_connectTimer.stop();
    Global::logger().w(QStringLiteral("⚠️ 实时连接失败: ") + reason);
    std::weak_ptr<bool> alive = m_alive;
    if (m_hooks.connectError)
        m_hooks.connectError(reason);
    if (alive.expired() || m_shutDown)
        return;
    dispatch(QStringLiteral("connect_error"), nlohmann::json(reason.toStdString()));
    if (!alive.expired() && m_wanted)
        scheduleReconnect();
}

// The state is left at opening on purpose: onEngineClosed then treats the timeout as a failed
// attempt, with its connect_error and its retry.
void SocketIoSocket::onConnectTimeout() {
    if (m_state != State::opening)
        return;
    Global::logger().w(QStringLiteral("⏰ 实时连接: 连接超时"));
    // Closed by us, the engine does not report the close itself.
    m_engine.close();
    onEngineClosed(QStringLiteral("timeout"));
}

void SocketIoSocket::onMessage(const QString& text) {
    const sio::Decoded decoded = sio::decode(text);
    if (!decoded.packet) {
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 无法解析的消息已忽略 (") +
                           decoded.error + QStringLiteral("): ") + shortText(text));
        return;
    }
    const sio::Packet& p = *decoded.packet;
    if (p.nsp != m_nsp) {
        Global::logger().w(
            QStringLiteral("⚠️ 实时连接: 其他命名空间 %1 的消息已忽略").arg(p.nsp));
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    switch (p.type) {
    case sio::PacketType::connect: {
        const bool hasSid =
            p.data && p.data->is_object() && p.data->contains("sid") && (*p.data)["sid"].is_string();
        // An ignored confirmation changes nothing, so an opening socket whose answer lacks the sid
        // keeps waiting and ends in the connect timeout.
        if (m_state != State::opening || !hasSid) {
            Global::logger().w(QStringLiteral("⚠️ 实时连接: 意外的连接确认已忽略: ") +
                               shortText(text));
            return;
        }
        becameConnected();
        return;
    }
    case sio::PacketType::connectError: {
        QString message = QStringLiteral("连接被服务器拒绝");
        if (p.data && p.data->is_object() && p.data->contains("message") && (*p.data)["message"].is_string())
            message = QString::fromStdString((*p.data)["message"].get<std::string>());
        else if (p.data && p.data->is_string())
            message = QString::fromStdString(p.data->get<std::string>());
        if (m_state != State::opening) {
            Global::logger().w(QStringLiteral("⚠️ 实时连接: 意外的拒绝包已忽略: ") +
                               shortText(text));
            return;
        }
        Global::logger().e(QStringLiteral("❌ 实时连接: 命名空间 %1 拒绝连接: %2").arg(m_nsp, message));
        // A refusal is the server's decision: no reconnection until the next open().
        m_wanted = false;
        m_state = State::closed;
        m_connectTimer.stop();
        m_engine.close();
        if (m_hooks.connectError)
            m_hooks.connectError(message);
        if (!alive.expired() && !m_shutDown)
            dispatch(QStringLiteral("connect_error"), nlohmann::json(message.toStdString()));
        return;
    }
    case sio::PacketType::disconnect:
        if (m_state != State::connected)
            return;
        Global::logger().i(QStringLiteral("🔄 实时连接: 服务器断开了命名空间 ") + m_nsp);
        // The transport is closed before the hooks hear of it, so one that calls open() in answer
        // does not have its new connection closed by this step.
        m_engine.close();
        lostConnection(serverDisconnectReason, /*reconnect=*/false);
        return;
    case sio::PacketType::ack:
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 不支持确认包，已忽略"));
        return;
    case sio::PacketType::binaryEvent:
    case sio::PacketType::binaryAck:
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 不支持二进制包，已忽略"));
        return;
    case sio::PacketType::event:
        break;
    }

    if (p.ackId) {
        Global::logger().w(
            QStringLiteral("⚠️ 实时连接: 要求确认的事件不受支持，已忽略: ") +
            shortText(text));
        return;
    }
    if (!p.data || !p.data->is_array() || p.data->empty() || !(*p.data)[0].is_string()) {
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 事件格式无效，已忽略: ") +
                           shortText(text));
        return;
    }
    if (m_state != State::connected) {
        Global::logger().w(QStringLiteral("⚠️ 实时连接: 连接前收到的事件已忽略: ") +
                           shortText(text));
        return;
    }
    const nlohmann::json& items = *p.data;
    const QString event = QString::fromStdString(items[0].get<std::string>());
    if (isReserved(event)) {
        Global::logger().w(
            QStringLiteral("⚠️ 实时连接: 服务器发送了保留的事件名，已忽略: ") +
            event);
        return;
    }
    // ["move"] gives null, ["move", 5] gives 5, and ["move", 5, 6] gives the array [5, 6].
    nlohmann::json payload;
    if (items.size() == 2)
        payload = items[1];
    else if (items.size() > 2)
        payload = nlohmann::json(items.begin() + 1, items.end());

    // Asked before the hook runs, because the hook may add or remove handlers. An event the hook
    // takes still goes on to the handlers; it is dropped here only when neither side wanted it.
    const bool handled = hasHandlers(event);
    bool taken = false;
    if (m_hooks.event)
        taken = m_hooks.event(event, payload);
    if (alive.expired() || m_shutDown)
        return;
    if (!handled && !taken) {
        Global::logger().d(QStringLiteral("⚠️ 实时连接: 没有处理者的事件已忽略: ") +
                           event);
        return;
    }
    dispatch(event, payload);
}

void SocketIoSocket::becameConnected() {
    m_connectTimer.stop();
    m_state = State::connected;
    m_attempts = 0;
    Global::logger().i(QStringLiteral("✅ 实时连接已建立: ") + m_serverUrl.toString(QUrl::RemoveUserInfo));
    // Held emits go out before the connected hook runs. The state is already connected, so
    // whatever the hook emits is sent directly and would otherwise overtake the older ones.
    flushHeld();
    std::weak_ptr<bool> alive = m_alive;
    if (m_hooks.connected)
        m_hooks.connected();
    if (!alive.expired() && !m_shutDown && m_state == State::connected)
        dispatch(QStringLiteral("connect"), nlohmann::json());
}

void SocketIoSocket::lostConnection(const QString& reason, bool reconnect) {
    m_state = State::closed;
    m_connectTimer.stop();
    if (!reconnect)
        m_wanted = false;
    Global::logger().w(QStringLiteral("⚠️ 实时连接已断开: ") + reason);
    std::weak_ptr<bool> alive = m_alive;
    if (m_hooks.disconnected)
        m_hooks.disconnected(reason);
    if (alive.expired() || m_shutDown)
        return;
    dispatch(QStringLiteral("disconnect"), nlohmann::json(reason.toStdString()));
    // A disconnect handler may have called close() or open() meanwhile; a retry is due only if the
    // socket is still wanted and still closed.
    if (!alive.expired() && m_wanted && m_state == State::closed)
        scheduleReconnect();
}

void SocketIoSocket::scheduleReconnect() {
    if (!m_options.reconnection || m_shutDown || m_reconnectTimer.isActive())
        return;
    // With the defaults the base runs 1000, 2000, 4000, then 5000 ms. The exponent stops at 16, so
    // a long outage cannot make the power grow without end.
    const double base =
        std::min<double>(m_options.reconnectionDelayMs * std::pow(2.0, std::min(m_attempts, 16)),
                         m_options.reconnectionDelayMaxMs);
    // Spreads the delay by up to half the base either way, so that many clients do not return at
    // the same moment: 1000 gives about 500 to 1500 ms. At the 5000 cap the clamp cuts the upper
    // half, leaving 2500 to 5000.
    const double spread = (QRandomGenerator::global()->generateDouble() - 0.5) * base;
    const int delay =
        static_cast<int>(std::clamp(base + spread, 0.0, double(m_options.reconnectionDelayMaxMs)));
    ++m_attempts;
    Global::logger().d(QStringLiteral("🔄 实时连接: %1 毫秒后重新连接").arg(delay));
    m_reconnectTimer.start(delay);
}

void SocketIoSocket::dispatch(const QString& event, const nlohmann::json& payload) {
    // Ids are collected first because a handler may change m_entries and invalidate its iterators.
    // A handler added during the run waits for the next event.
    std::vector<HandlerId> ids;
    for (const Entry& e : m_entries)
        if (e.event == event)
            ids.push_back(e.id);
    std::weak_ptr<bool> alive = m_alive;
    for (const HandlerId id : ids) {
        // Handlers may add or remove handlers: a removed one is not called any more.
        const auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry& e) { return e.id == id; });
        if (it == m_entries.end() || (it->hasContext && !it->context))
            continue;
        // This copy keeps the function alive while it runs, even if the handler removes itself or
        // destroys the socket.
        const std::shared_ptr<const Handler> handler = it->handler;
        (*handler)(payload);
        if (alive.expired() || m_shutDown)
            return;
    }
}

void SocketIoSocket::flushHeld() {
    std::deque<QString> held;
    // Swapped out first, so m_held is already empty while the loop sends; the namespace is put in
    // front only now.
    held.swap(m_held);
    for (const QString& items : held)
        m_engine.send(sio::eventPrefix(m_nsp) + items);
}
