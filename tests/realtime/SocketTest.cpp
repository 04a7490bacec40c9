// The client against a hand-made server, for frames and timings that the real server never produces.
#include "FakeSocketServer.h"
#include "RealtimeFixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>

using namespace realtimetest;
using nlohmann::json;

namespace {

// The frame that reports user u-1: 4 is an Engine.IO message, 2 a Socket.IO event, /all the
// namespace, and the list holds the event name followed by its data.
const QString reportU1 = QStringLiteral("42/all,[\"reportUser\",\"u-1\"]");

class SocketTest : public ::testing::Test {
protected:
    // Connects the fixture's client as u-1 and waits for the namespace to be joined. The default
    // heartbeat of a minute keeps heartbeats out of tests that do not ask for a shorter one.
    void connectTo(FakeSocketServer& server, int heartbeatMs = 60000) {
        client =
            std::make_unique<SocketIoClient>(optionsFor(server.url(), QStringLiteral("u-1"), heartbeatMs));
        // Registered before connect, so that the first connect notice is counted too; tests rely
        // on connects being 1 afterwards.
        client->addSocketStatusListener(&status);
        client->connect();
        ASSERT_TRUE(test::waitUntil([this] { return client->socket().connected(); }));
    }
    void TearDown() override {
        client.reset();
        test::pump(10); // let dropped sockets be deleted
    }

    // Declared before the client, which is given a pointer to it: members are destroyed in reverse
    // order, so the recorder outlives the client even without the reset in TearDown.
    StatusRecorder status;
    std::unique_ptr<SocketIoClient> client;
};

TEST_F(SocketTest, JoinsTheNamespaceReportsTheUserAnswersPingsAndExchangesEvents) {
    FakeSocketServer server;
    // A client of its own with nobody logged in, so that the held emit can be checked without a
    // user report among the frames.
    SocketIoClient early(optionsFor(server.url(), std::nullopt, 60000));
    // An emit made before the connection exists is held and sent once the namespace is joined.
    early.socket().emit(QStringLiteral("early"), 1);
    early.connect();
    ASSERT_TRUE(test::waitUntil([&] { return early.socket().connected(); }));
    ASSERT_TRUE(test::waitUntil([&] { return server.received.size() >= 2; }));
    // The order matters: 40 joins the namespace, and the held event may follow only after that.
    EXPECT_EQ(server.received.mid(0, 2),
              (QStringList{QStringLiteral("40/all,"), QStringLiteral("42/all,[\"early\",1]")}));
    // The prefix stops before the user id, so a report with any argument would be found.
    EXPECT_TRUE(server.receivedStartingWith(QStringLiteral("42/all,[\"reportUser\"")).isEmpty())
        << "nobody logged in";
    early.disconnect();

    server.received.clear();
    connectTo(server);
    EXPECT_EQ(status.connects, 1);
    ASSERT_TRUE(test::waitUntil([&] { return server.received.contains(reportU1); }));

    // In Engine.IO a bare 2 is a ping, which has to be answered with 3, the pong.
    server.send(QStringLiteral("2"));
    ASSERT_TRUE(test::waitUntil([&] { return server.received.contains(QStringLiteral("3")); }));

    std::vector<json> words;
    // The payload depends on how many items follow the event name: one is passed on as it is, none
    // becomes null, several become one list. The first frame's list of two is therefore a single
    // item, while the trailing 1,2 of the third arrives as [1,2].
    client->socket().on(QStringLiteral("wordA"), [&](const json& p) { words.push_back(p); });
    server.send(QStringLiteral("42/all,[\"wordA\",[{\"spell\":\"apple\"},[\"香蕉\",\"梨\"]]]"));
    server.send(QStringLiteral("42/all,[\"wordA\"]"));
    server.send(QStringLiteral("42/all,[\"wordA\",1,2]"));
    ASSERT_TRUE(test::waitUntil([&] { return words.size() == 3; }));
    EXPECT_EQ(words[0], json::parse(R"([{"spell":"apple"},["香蕉","梨"]])"));
    EXPECT_EQ(words[1], json()) << "no data item";
    EXPECT_EQ(words[2], json::array({1, 2})) << "several items arrive as one list";

    // Keeps the keys in the order they are set. A plain json object sorts them, which would put
    // args first and break the exact text comparison below.
    nlohmann::ordered_json cmd;
    cmd["userId"] = "u-1";
    cmd["system"] = "russia";
    cmd["cmd"] = "START_GAME";
    cmd["args"] = nlohmann::ordered_json::array();
    client->socket().emit(QStringLiteral("userCmd"), cmd);
    ASSERT_TRUE(test::waitUntil([&] {
        return server.received.contains(QStringLiteral("42/"
                                                       "all,[\"userCmd\",{\"userId\":\"u-1\",\"system\":"
                                                       "\"russia\",\"cmd\":\"START_GAME\",\"args\":[]}]"));
    }));
}

TEST_F(SocketTest, HandlersGoByEventNameByIdOrWithTheirContextObject) {
    FakeSocketServer server;
    connectTo(server);
    SocketIoSocket& socket = client->socket();
    QStringList calls;
    const auto oldScene =
        socket.on(QStringLiteral("roomId"), [&](const json&) { calls << QStringLiteral("old"); });
    // Removal by name takes out every handler of the event; removal by the id that on returned
    // takes out that one only.
    socket.off(QStringLiteral("roomId")); // the new scene replaces every handler of the event
    const auto newScene =
        socket.on(QStringLiteral("roomId"), [&](const json& p) { calls << QString::number(p.get<int>()); });
    socket.off(oldScene); // the old scene's late clean-up must not reach the new scene's handler
    auto screen = std::make_unique<QObject>();
    socket.on(
        QStringLiteral("roomId"), [&](const json&) { calls << QStringLiteral("closed screen"); },
        screen.get());
    // No off call is made for this handler: the end of its context object alone has to silence it.
    screen.reset();

    server.send(QStringLiteral("42/all,[\"roomId\",7]"));
    ASSERT_TRUE(test::waitUntil([&] { return !calls.isEmpty(); }));
    // The wait ends at the first entry. The extra time lets an unwanted second handler show up
    // before the exact comparison.
    test::pump(20);
    EXPECT_EQ(calls, QStringList{QStringLiteral("7")});

    socket.off(newScene);
    LogLines log;
    server.send(QStringLiteral("42/all,[\"roomId\",8]"));
    // The log line proves that the frame was handled, so the unchanged list below means no handler
    // ran, not that the frame is still on its way.
    ASSERT_TRUE(
        test::waitUntil([&] { return log.contains(QStringLiteral("没有处理者的事件已忽略: roomId")); }));
    EXPECT_EQ(calls, QStringList{QStringLiteral("7")});
}

TEST_F(SocketTest, MalformedFramesAreIgnoredAndTheConnectionStays) {
    FakeSocketServer server;
    connectTo(server);
    std::vector<json> got;
    client->socket().on(QStringLiteral("x"), [&](const json& p) { got.push_back(p); });
    // Registered after the connection was made, so any call would come from one of the frames sent
    // below.
    client->socket().on(QStringLiteral("connect"), [&](const json&) { got.push_back("connect handler"); });
    LogLines log;
    const QStringList bad{
        QString(),                            // empty frame
        QStringLiteral("9zz"),                // unknown Engine.IO type
        QStringLiteral("4"),                  // empty Socket.IO packet
        QStringLiteral("47/all,[\"x\",1]"),   // unknown Socket.IO type
        QStringLiteral("42/all,[\"x\","),     // broken JSON
        QStringLiteral("42/all,{\"x\":1}"),   // data not a list
        QStringLiteral("42/all,[1,2]"),       // no event name
        QStringLiteral("42/other,[\"x\",1]"), // another namespace
        QStringLiteral("42[\"x\",1]"),        // the main namespace, which we did not join
        QStringLiteral("42/all,5[\"x\",1]"),  // asks for an acknowledgement
        QStringLiteral("43/all,5[]"),         // an acknowledgement we never asked for
        QStringLiteral("451-/all,[\"x\",{\"_placeholder\":true,\"num\":0}]"), // binary event
        QStringLiteral("42/all,[\"connect\"]"),                               // reserved name
        QStringLiteral("40/all,{\"sid\":\"again\"}"),                         // second connect answer
        QStringLiteral("44/all,{\"message\":\"late\"}"),                      // refusal after the connect
        QStringLiteral("0{\"sid\":\"again\",\"pingInterval\":1,\"pingTimeout\":1}"), // second open packet
    };
    for (const QString& frame : bad)
        server.send(frame);
    server.sendBinary(QByteArray("\x04\x01\x02", 3));
    // Frames arrive in order, so once this valid one is delivered the bad ones before it have been
    // read. Its 42 must be the only entry.
    server.send(QStringLiteral("42/all,[\"x\",42]"));
    ASSERT_TRUE(test::waitUntil([&] { return !got.empty(); }));
    // Time for late effects: had the second open packet been accepted, its window of 1 + 1 ms
    // would run out here and show as a disconnect.
    test::pump(50);
    EXPECT_EQ(got, std::vector<json>{json(42)});
    EXPECT_TRUE(client->socket().connected());
    EXPECT_EQ(status.connects, 1);
    EXPECT_EQ(status.disconnects, 0);
    // A lower bound, as other lines may be logged too: the 16 text frames need at least 16 lines.
    EXPECT_GE(log.lines.size(), bad.size()) << "every ignored frame leaves a log line";
    EXPECT_TRUE(log.contains(QStringLiteral("不支持二进制")));
}

TEST_F(SocketTest, AServerThatStopsPingingIsDetectedAfterIntervalPlusTimeout) {
    FakeSocketServer server(FakeSocketServer::openWith(200, 150));
    SocketIoSocket::Options noReconnect;
    // With reconnection off and a heartbeat of a minute, nothing reopens the socket, so it is
    // still down when the test checks it after the timeout.
    noReconnect.reconnection = false;
    auto options = optionsFor(server.url(), QStringLiteral("u-1"), 60000);
    options.socket = noReconnect;
    client = std::make_unique<SocketIoClient>(options);
    client->addSocketStatusListener(&status);
    client->connect();
    ASSERT_TRUE(test::waitUntil([this] { return client->socket().connected(); }));

    // Pings keep the connection for well beyond one window.
    QElapsedTimer clock;
    // Eight pings 100 ms apart cover 800 ms, more than twice the window of 200 + 150 = 350 ms;
    // without them the connection would have been dropped on the way.
    for (int i = 0; i < 8; ++i) {
        server.send(QStringLiteral("2"));
        // Restarted at each ping, so after the loop it measures from the last one, the final 100
        // ms pump included.
        clock.start();
        test::pump(100);
    }
    EXPECT_TRUE(client->socket().connected());
    EXPECT_EQ(server.receivedStartingWith(QStringLiteral("3")).size(), 8);

    QString reason;
    client->socket().on(QStringLiteral("disconnect"),
                        [&](const json& p) { reason = QString::fromStdString(p.get<std::string>()); });
    ASSERT_TRUE(test::waitUntil([&] { return status.disconnects == 1; }));
    // The bound lies 50 ms under the nominal 350 ms, which leaves room for inexact timers.
    EXPECT_GE(clock.elapsed(), 300) << "not before the ping interval plus the ping timeout (350 ms)";
    EXPECT_LE(clock.elapsed(), 1500);
    EXPECT_EQ(reason, QStringLiteral("ping timeout"));
    EXPECT_FALSE(client->socket().connected());
}

TEST_F(SocketTest, AfterTheServersNamespaceDisconnectTheHeartbeatReopensAndReportsAgain) {
    FakeSocketServer server;
    connectTo(server, 250);
    ASSERT_TRUE(test::waitUntil([&] { return server.received.count(reportU1) == 1; }));
    // 41 is the Socket.IO disconnect packet, here for the /all namespace.
    server.send(QStringLiteral("41/all,"));
    ASSERT_TRUE(test::waitUntil([&] { return status.disconnects == 1; }));
    // No reconnection after the server's own disconnect: only the heartbeat brings it back.
    ASSERT_TRUE(
        test::waitUntil([&] { return status.connects == 2 && server.received.count(reportU1) == 2; }));
    EXPECT_EQ(server.connections, 2);
    // The heartbeat emitted while the connection was down went out after the reconnect.
    ASSERT_TRUE(test::waitUntil(
        [&] { return server.received.contains(QStringLiteral("42/all,[\"heartBeat\",\"\"]")); }));
}

TEST_F(SocketTest, ListenersChangedDuringANotificationFollowTheSnapshot) {
    FakeSocketServer server;
    client = std::make_unique<SocketIoClient>(optionsFor(server.url(), QStringLiteral("u-1"), 60000));
    StatusRecorder first, removed, added, last;
    auto destroyed = std::make_unique<StatusRecorder>();
    // Runs inside the first listener's notice and changes the list while it is being walked: one
    // later listener is removed, one is added, and one is destroyed without being removed.
    first.onConnect = [&] {
        client->removeSocketStatusListener(&removed);
        client->addSocketStatusListener(&added);
        destroyed.reset();
    };
    for (SocketStatusListener* l :
         {static_cast<SocketStatusListener*>(&first), static_cast<SocketStatusListener*>(&removed),
          static_cast<SocketStatusListener*>(destroyed.get()), static_cast<SocketStatusListener*>(&last)})
        client->addSocketStatusListener(l);
    // Identity decides: an equal-looking listener is a different one.
    StatusRecorder lookalike;
    client->removeSocketStatusListener(&lookalike);
    client->connect();
    // This listener is registered after the destroyed one, so its count shows that the notice got
    // past the deleted object.
    ASSERT_TRUE(test::waitUntil([&] { return last.connects == 1; }));
    EXPECT_EQ(first.connects, 1);
    EXPECT_EQ(removed.connects, 0);
    EXPECT_EQ(added.connects, 0) << "added during the notice: heard from the next one on";

    QStringList calls;
    // Both ids are captured by reference, because the first listener needs them before they are
    // assigned. Zero means not registered yet, which also keeps the third listener from being
    // added again at every event.
    SocketIoClient::ListenerId second = 0;
    SocketIoClient::ListenerId third = 0;
    client->addSocketEventListener([&](const QString&, const json&) {
        calls << QStringLiteral("1");
        client->removeSocketEventListener(second);
        if (!third)
            third = client->addSocketEventListener(
                [&](const QString&, const json&) { calls << QStringLiteral("3"); });
    });
    second =
        client->addSocketEventListener([&](const QString&, const json&) { calls << QStringLiteral("2"); });
    // The data has to be a list of two non-negative whole numbers, or the event is not passed on
    // to the listeners.
    server.send(QStringLiteral("42/all,[\"persistentMsgCount\",[1,2]]"));
    ASSERT_TRUE(test::waitUntil([&] { return !calls.isEmpty(); }));
    test::pump(20);
    EXPECT_EQ(calls, QStringList{QStringLiteral("1")});
    server.send(QStringLiteral("42/all,[\"persistentMsgCount\",[1,2]]"));
    ASSERT_TRUE(test::waitUntil([&] { return calls.size() == 3; }));
    // The first event gives only 1: the second listener is already removed and the third is not
    // yet heard. The next event gives 1 and 3, which makes three entries.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3")}));

    // A listener that disposes the client: nobody after it hears anything.
    calls.clear();
    client->addSocketEventListener([&](const QString&, const json&) {
        calls << QStringLiteral("disposer");
        client->dispose();
    });
    client->addSocketEventListener([&](const QString&, const json&) { calls << QStringLiteral("after"); });
    server.send(QStringLiteral("42/all,[\"persistentMsgCount\",[1,2]]"));
    ASSERT_TRUE(test::waitUntil([&] { return client->disposed(); }));
    test::pump(20);
    // Listeners run in the order they were added, so 1 and 3 come before the disposer, and the one
    // added after it stays silent.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("disposer")}));
    EXPECT_EQ(last.disconnects, 0) << "the close inside dispose is told to nobody";
}

} // namespace

namespace {

TEST(SocketUnreachableTest, NobodyListeningIsAConnectErrorFollowedBySpacedRetries) {
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    // Port 0 lets the system pick a free port; closing the probe then leaves that port with no
    // listener.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    SocketIoSocket::Options options;
    options.reconnectionDelayMs = 100;
    options.reconnectionDelayMaxMs = 200;
    // A bare socket without the client around it, so no heartbeat opens it and every retry is its
    // own.
    SocketIoSocket socket;
    socket.configure(QUrl(QStringLiteral("http://127.0.0.1:%1/all").arg(port)), {}, options);
    QStringList errors;
    socket.on(QStringLiteral("connect_error"),
              [&](const json& p) { errors << QString::fromStdString(p.get<std::string>()); });
    socket.open();
    ASSERT_TRUE(test::waitUntil([&] { return errors.size() >= 2; }));
    test::pump(300);
    // At an even 100 ms the 300 ms pump adds three errors to the first two, five in all; a loop
    // without delay would go far beyond six.
    EXPECT_LE(errors.size(), 6) << "retries are spaced, not a busy loop";
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("transport"))) << errors[0].toStdString();
    EXPECT_FALSE(socket.connected());
    socket.close();
    const auto seen = errors.size();
    // Twice the longest retry delay of 200 ms, so a retry still pending at the close would have
    // fired by now.
    test::pump(400);
    EXPECT_EQ(errors.size(), seen) << "no retry after close";
}

} // namespace
