/*
 * Feeds packet text to the Socket.IO and Engine.IO codecs and compares what comes back field by
 * field, then checks the endpoint and message count helpers. A decode yields either a packet or an
 * error text, so the tests assert that the packet exists before they read it. Those tests are
 * plain calls that share no state. The last test differs: it builds a client for each failing
 * address provider, connects, pumps, and checks that nothing was opened or left running.
 */
#include "BlockOn.h"

#include "common/AppError.h"
#include "realtime/EngineIoClient.h"
#include "realtime/SocketIoClient.h"
#include "realtime/SocketIoPacket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(SocketIoPacketTest, DecodesTheServersPacketsWithNamespaceAckIdAndData) {
    struct Case {
        const char* text;
        sio::PacketType type;
        const char* nsp;
        // Empty means the packet carried no ack id, which is not the same as an id of 0. Likewise,
        // empty data differs from an empty list: "1/all," has no data, while "3/all,12[]" has a
        // list with nothing in it.
        std::optional<qint64> ackId;
        std::optional<json> data;
    };
    // The text reads left to right: "2/all,7[\"x\",1]" is type 2, namespace /all up to the comma,
    // ack id 7, then the data. Without a namespace it is "/". In "51-/all,..." the 1 before the
    // dash counts attachments, and the placeholder stays in the data as received. The last row
    // shows that the comma may be missing when nothing follows the namespace.
    const Case cases[] = {
        {"0/all,{\"sid\":\"abc\"}", sio::PacketType::connect, "/all", std::nullopt, json{{"sid", "abc"}}},
        {"4/all,{\"message\":\"Invalid namespace\"}", sio::PacketType::connectError, "/all", std::nullopt,
         json{{"message", "Invalid namespace"}}},
        {"1/all,", sio::PacketType::disconnect, "/all", std::nullopt, std::nullopt},
        {"2/all,[\"persistentMsgCount\",[1,3]]", sio::PacketType::event, "/all", std::nullopt,
         json::array({"persistentMsgCount", json::array({1, 3})})},
        {"2[\"hello\"]", sio::PacketType::event, "/", std::nullopt, json::array({"hello"})},
        {"2/all,7[\"x\",1]", sio::PacketType::event, "/all", 7, json::array({"x", 1})},
        {"3/all,12[]", sio::PacketType::ack, "/all", 12, json::array()},
        {"51-/all,[\"b\",{\"_placeholder\":true,\"num\":0}]", sio::PacketType::binaryEvent, "/all",
         std::nullopt, json::array({"b", json{{"_placeholder", true}, {"num", 0}}})},
        {"1/all", sio::PacketType::disconnect, "/all", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const sio::Decoded d = sio::decode(QString::fromUtf8(c.text));
        // ASSERT rather than EXPECT, because the lines below dereference the packet. A failure
        // here ends the test, so later rows do not run.
        ASSERT_TRUE(d.packet.has_value()) << d.error.toStdString();
        EXPECT_EQ(d.packet->type, c.type);
        EXPECT_EQ(d.packet->nsp, QString::fromUtf8(c.nsp));
        EXPECT_EQ(d.packet->ackId, c.ackId);
        EXPECT_EQ(d.packet->data, c.data);
    }
}

TEST(SocketIoPacketTest, MalformedTextIsNoPacket) {
    // In order: no text, an unknown type, a type that is not a digit, a list cut short, broken
    // JSON, a binary event without its count and dash, and an ack id with too many digits.
    for (const char* text : {"", "9", "x[]", "2/all,[\"x\",", "2/all,{bad json}",
                             "5/all,[\"no attachment count\"]", "2/all,99999999999999999[\"x\"]"}) {
        SCOPED_TRACE(text);
        const sio::Decoded d = sio::decode(QString::fromUtf8(text));
        EXPECT_FALSE(d.packet.has_value());
        EXPECT_FALSE(d.error.isEmpty());
    }
}

TEST(SocketIoPacketTest, DataNestedBeyondTheLimitIsNoPacket) {
    // The brackets sit inside the event's own list, so the depth is levels + 1: nested(2) gives
    // 2/all,["hallData",[[]]], three levels deep.
    const auto nested = [](int levels) {
        return QStringLiteral("2/all,[\"hallData\",") + QString(levels, QLatin1Char('[')) +
               QString(levels, QLatin1Char(']')) + QStringLiteral("]");
    };
    const sio::Decoded hostile = sio::decode(nested(5000));
    EXPECT_FALSE(hostile.packet.has_value());
    EXPECT_EQ(hostile.error, QStringLiteral("数据嵌套过深"));
    EXPECT_FALSE(sio::decode(nested(64)).packet.has_value()); // with the event's own list: 65 levels
    // 60 levels plus the event's list make 61, which is accepted. Item 0 is the event name, so the
    // nested list is item 1.
    const sio::Decoded fair = sio::decode(nested(60));
    ASSERT_TRUE(fair.packet.has_value()) << fair.error.toStdString();
    EXPECT_TRUE(fair.packet->data->at(1).is_array());
}

TEST(SocketIoPacketTest, EncodesOneDataItemKeepingKeyOrderAndText) {
    // The root namespace is left out together with its comma, while any other is written and
    // closed by a comma even when no data follows.
    EXPECT_EQ(sio::encodeConnect(QStringLiteral("/all")), QStringLiteral("0/all,"));
    EXPECT_EQ(sio::encodeConnect(QStringLiteral("/")), QStringLiteral("0"));
    EXPECT_EQ(sio::encodeDisconnect(QStringLiteral("/all")), QStringLiteral("1/all,"));

    // ordered_json keeps insertion order. Plain json sorts its keys, which would put args first
    // and break the exact text comparison below.
    nlohmann::ordered_json cmd;
    cmd["userId"] = "u-1";
    cmd["system"] = "russia";
    cmd["cmd"] = "GET_NEXT_WORD";
    cmd["args"] = nlohmann::ordered_json::array({0, "", "苹果"});
    EXPECT_EQ(sio::encodeEvent(QStringLiteral("/all"), QStringLiteral("userCmd"), cmd),
              QStringLiteral(
                  "2/all,[\"userCmd\",{\"userId\":\"u-1\",\"system\":\"russia\",\"cmd\":\"GET_NEXT_WORD\","
                  "\"args\":[0,\"\",\"苹果\"]}]"));
    // A list is one data item, not several arguments.
    EXPECT_EQ(
        sio::encodeEvent(QStringLiteral("/all"), QStringLiteral("x"), nlohmann::ordered_json::array({1, 2})),
        QStringLiteral("2/all,[\"x\",[1,2]]"));
    // An empty string still counts as a data item and is written as "", not dropped.
    EXPECT_EQ(sio::encodeEvent(QStringLiteral("/all"), QStringLiteral("heartBeat"), std::string()),
              QStringLiteral("2/all,[\"heartBeat\",\"\"]"));
    // Text that is not UTF-8 goes out replaced instead of ending the program.
    EXPECT_EQ(sio::encodeEvent(QStringLiteral("/"), QStringLiteral("x"), std::string("a\xff")),
              QStringLiteral("2[\"x\",\"a\uFFFD\"]"));
}

TEST(SocketIoPacketTest, TheOpenPacketNeedsASidAndPositivePingTimes) {
    QString error;
    // The text starts at the JSON object: the leading 0 that marks an open packet on the wire is
    // not part of what decodeOpen takes.
    const auto ok = sio::decodeOpen(QStringLiteral("{\"sid\":\"s\",\"upgrades\":[],\"pingInterval\":25000,"
                                                   "\"pingTimeout\":20000,\"maxPayload\":1000000}"),
                                    &error);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->pingInterval, 25000);
    EXPECT_EQ(ok->pingTimeout, 20000);
    EXPECT_EQ(ok->maxPayload, 1000000);
    // Rejected for not being an object, broken JSON, a missing sid, a zero interval, a number
    // given as a string, and a timeout too large for a 32-bit int.
    for (const char* bad : {"[]", "{bad", "{\"pingInterval\":1,\"pingTimeout\":1}",
                            "{\"sid\":\"s\",\"pingInterval\":0,\"pingTimeout\":1}",
                            "{\"sid\":\"s\",\"pingInterval\":\"1\",\"pingTimeout\":1}",
                            "{\"sid\":\"s\",\"pingInterval\":1,\"pingTimeout\":99999999999}"}) {
        SCOPED_TRACE(bad);
        // Without this, a message left by the previous case could satisfy the check that this one
        // set an error.
        error.clear();
        EXPECT_FALSE(sio::decodeOpen(QString::fromUtf8(bad), &error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(EngineIoClientTest, TheEndpointIsTheSocketIoPathWithTheProtocolVersionAndTransport) {
    // The /all path is a namespace, not part of the endpoint, so /socket.io/ replaces it. http
    // becomes ws, and https becomes wss below.
    EXPECT_EQ(EngineIoClient::endpointFor(QUrl(QStringLiteral("http://127.0.0.1:9091/all"))),
              QUrl(QStringLiteral("ws://127.0.0.1:9091/socket.io/?EIO=4&transport=websocket")));
    // A query already in the address is kept, ahead of the two protocol parameters.
    EXPECT_EQ(EngineIoClient::endpointFor(QUrl(QStringLiteral("https://game.example.com/all?token=x"))),
              QUrl(QStringLiteral("wss://game.example.com/socket.io/?token=x&EIO=4&transport=websocket")));
}

TEST(SocketIoClientTest, MessageCountsAreExactlyTwoWholeNumbers) {
    EXPECT_EQ(SocketIoClient::readMsgCounts(json::array({1, 3})), std::make_pair(1, 3));
    // 2.0 is accepted because its value is whole, although JSON stores it as a floating-point
    // number; 1.5 is refused below.
    EXPECT_EQ(SocketIoClient::readMsgCounts(json::array({0, 2.0})), std::make_pair(0, 2));
    for (const json& bad : {json::array({1}), json::array({1, 2, 3}), json::array({1, "3"}),
                            json::array({-1, 3}), json::array({1.5, 3}), json::array({1, nullptr}),
                            json{{"unread", 1}}, json(7), json::array({1, 1e20})}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(SocketIoClient::readMsgCounts(bad).has_value());
    }
}

} // namespace

namespace {

TEST(SocketIoClientTest, AServerAddressThatCannotBeReadLeavesTheClientClosedAndQuiet) {
    // Three ways to have no usable address: the provider throws, returns nothing, or returns text
    // that is no server URL. An exception that escaped the client would fail the test.
    const std::function<QString()> providers[] = {
        []() -> QString { throw AppError(QStringLiteral("没有名为 test 的配置")); },
        [] { return QString(); },
        [] { return QStringLiteral("not a url"); },
    };
    for (const auto& provider : providers) {
        SocketIoClient::Options options;
        options.serverUrl = provider;
        // A short interval, so that a heartbeat started by mistake would fall due early.
        options.heartbeatMs = 10;
        SocketIoClient client(options);
        client.connect();
        test::pump(40);
        // connect() takes its reference even though no connection could be made, so the
        // disconnect() below has one to give back.
        EXPECT_EQ(client.referenceCount(), 1);
        EXPECT_FALSE(client.initialised());
        EXPECT_FALSE(client.socket().connected());
        client.disconnect();
        EXPECT_FALSE(client.heartbeatRunning());
    }
}

} // namespace
