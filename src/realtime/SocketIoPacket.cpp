/*
 * Reads and writes the text form of Socket.IO packets, and reads the JSON of the Engine.IO
 * handshake. Decoding moves one index from left to right over type, attachment count, namespace,
 * ack id and data, so its steps must keep that order. Malformed text comes back as a reason, with
 * no packet or handshake values beside it. The encoders build the same layout from a type digit, a
 * namespace prefix and a JSON array; no state is kept between calls.
 */
#include "realtime/SocketIoPacket.h"

#include "common/JsonLimits.h"

#include <limits>

namespace sio {

namespace {

// The comma ends the namespace for the reader: "/duel" makes an event start with "2/duel,", while
// "/" adds nothing and leaves "2".
QString nspPrefix(const QString& nsp) {
    return nsp == QStringLiteral("/") ? QString() : nsp + QLatin1Char(',');
}

Decoded failure(QString why) {
    return Decoded{std::nullopt, std::move(why)};
}

} // namespace

Decoded decode(const QString& text) {
    const std::string s = text.toStdString();
    if (s.empty())
        return failure(QStringLiteral("空包"));
    // This range check also keeps the cast below within 0 to 6.
    if (s[0] < '0' || s[0] > '6')
        return failure(QStringLiteral("未知的包类型 ") + QString::fromStdString(s.substr(0, 1)));
    Packet p;
    p.type = static_cast<PacketType>(s[0] - '0');
    size_t i = 1;

    if (p.type == PacketType::binaryEvent || p.type == PacketType::binaryAck) {
        // The attachment count comes first ("51-..."); binary packets are not supported, but they
        // still decode so that the caller can name them.
        const size_t dash = s.find('-', i);
        if (dash == std::string::npos)
            return failure(QStringLiteral("二进制包缺少附件数"));
        // In "51-[...]" the dash is at index 2, so reading goes on at 3.
        i = dash + 1;
    }

    if (i < s.size() && s[i] == '/') {
        const size_t comma = s.find(',', i);
        // Without a comma the namespace takes the rest of the text, as in "0/duel", and no ack id
        // or data follows.
        const size_t end = comma == std::string::npos ? s.size() : comma;
        p.nsp = QString::fromStdString(s.substr(i, end - i));
        i = comma == std::string::npos ? s.size() : comma + 1;
    }

    // Digits before the data are the ack id: "212[...]" is type 2 with id 12.
    const size_t digitsStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i > digitsStart) {
        // Fifteen digits always fit a 64-bit integer, so std::stoll cannot throw for overflow.
        if (i - digitsStart > 15)
            return failure(QStringLiteral("确认编号过长"));
        p.ackId = std::stoll(s.substr(digitsStart, i - digitsStart));
    }

    if (i < s.size()) {
        bool tooDeep = false;
        nlohmann::json data =
            jsonlimits::parse<nlohmann::json>(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), tooDeep);
        if (tooDeep)
            return failure(QStringLiteral("数据嵌套过深"));
        if (data.is_discarded())
            return failure(QStringLiteral("数据不是有效的 JSON"));
        p.data = std::move(data);
    }
    return Decoded{std::move(p), {}};
}

QString encodeConnect(const QString& nsp) {
    return QStringLiteral("0") + nspPrefix(nsp);
}

QString encodeDisconnect(const QString& nsp) {
    return QStringLiteral("1") + nspPrefix(nsp);
}

QString encodeEvent(const QString& nsp, const QString& event, const nlohmann::ordered_json& data) {
    return eventPrefix(nsp) + encodeEventItems(event, data);
}

QString eventPrefix(const QString& nsp) {
    return QStringLiteral("2") + nspPrefix(nsp);
}

// The data stays one element, even when it is an array: [1,2] for event "a" gives ["a",[1,2]].
QString encodeEventItems(const QString& event, const nlohmann::ordered_json& data) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    items.push_back(event.toStdString());
    items.push_back(data);
    // Text that is not valid UTF-8 must not end the program; it goes out with replacement characters.
    const std::string body = items.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QString::fromStdString(body);
}

std::optional<OpenInfo> decodeOpen(const QString& json, QString* error) {
    const std::string text = json.toStdString();
    bool tooDeep = false;
    const nlohmann::json j = jsonlimits::parse<nlohmann::json>(text.begin(), text.end(), tooDeep);
    auto fail = [error](const QString& why) -> std::optional<OpenInfo> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!j.is_object())
        return fail(QStringLiteral("握手包不是 JSON 对象"));
    // The upper bound makes the later casts to int lossless. 25000 passes; 0, 25000.0 and "25000"
    // do not.
    const auto positiveInt = [&j](const char* key) -> std::optional<qint64> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer())
            return std::nullopt;
        const qint64 v = it->get<qint64>();
        if (v <= 0 || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return v;
    };
    const auto sid = j.find("sid");
    if (sid == j.end() || !sid->is_string() || sid->get<std::string>().empty())
        return fail(QStringLiteral("握手包缺少 sid"));
    const auto interval = positiveInt("pingInterval");
    const auto timeout = positiveInt("pingTimeout");
    if (!interval || !timeout)
        return fail(QStringLiteral("握手包的 pingInterval 或 pingTimeout 无效"));
    OpenInfo info;
    info.sid = QString::fromStdString(sid->get<std::string>());
    info.pingInterval = static_cast<int>(*interval);
    info.pingTimeout = static_cast<int>(*timeout);
    const auto maxPayload = j.find("maxPayload");
    // Unlike the fields above, this one is optional: a missing or unusable value keeps OpenInfo's
    // default and the handshake still succeeds.
    if (maxPayload != j.end() && maxPayload->is_number_integer() && maxPayload->get<qint64>() > 0)
        info.maxPayload = maxPayload->get<qint64>();
    return info;
}

} // namespace sio
