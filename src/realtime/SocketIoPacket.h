#pragma once

// The text forms of Engine.IO 4 and Socket.IO 5 packets. Only for the code of src/realtime and its
// tests: the public headers of this room name JSON through json_fwd only.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace sio {

// Socket.IO packet types (the digit after the Engine.IO message type "4").
enum class PacketType {
    connect = 0,
    disconnect = 1,
    event = 2,
    ack = 3,
    connectError = 4,
    binaryEvent = 5,
    binaryAck = 6,
};

struct Packet {
    PacketType type = PacketType::event;
    QString nsp = QStringLiteral("/");
    std::optional<qint64> ackId;
    // Absent when the packet carries no data at all.
    std::optional<nlohmann::json> data;
};

struct Decoded {
    std::optional<Packet> packet;
    // Why the text is not a packet (only when packet is absent).
    QString error;
};

// Decodes the Socket.IO part of an Engine.IO message (the text after the leading "4").
Decoded decode(const QString& text);

// The encoders give the Socket.IO part, which goes out after the Engine.IO message type "4".
// "0/all," (or "0" for the main namespace): the namespace connect request.
QString encodeConnect(const QString& nsp);
// "1/all,": the client leaves the namespace.
QString encodeDisconnect(const QString& nsp);
// "2/all,[event, data]": one event with one data item, no acknowledgement.
QString encodeEvent(const QString& nsp, const QString& event, const nlohmann::ordered_json& data);
// Its two parts: "2/all," and the JSON array of the event name and the data item.
QString eventPrefix(const QString& nsp);
QString encodeEventItems(const QString& event, const nlohmann::ordered_json& data);

// The open packet's settings (Engine.IO type "0").
struct OpenInfo {
    QString sid;
    int pingInterval = 0;
    int pingTimeout = 0;
    qint64 maxPayload = 0;
};
std::optional<OpenInfo> decodeOpen(const QString& json, QString* error);

} // namespace sio
