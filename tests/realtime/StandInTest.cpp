// The client against the real socket.io server of the stand-in.
#include "StandIn.h"
#include "ClientLogin.h"
#include "RealtimeFixture.h"
#include "TestEnv.h"

#include "api/RestClient.h"
#include "api/RowConversions.h"
#include "api/UserVo.h"
#include "common/Config.h"
#include "db/GlobalUser.h"
#include "db/UserDbLogDto.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

using namespace realtimetest;
using nlohmann::json;

namespace {

const QString msgCount = QStringLiteral("persistentMsgCount");

class StandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The game server takes a user's report only with that user's session cookie.
        server = std::make_unique<test::StandIn>(
            QStringList{QStringLiteral("--ping-interval"), QStringLiteral("400")} +
            test::StandIn::strictSessions());
    }
    static void TearDownTestSuite() { server.reset(); }

    // A new account, logged in through the program-wide REST client as the app does it.
    void SetUp() override {
        server->useAsTestProfile();
        Config::resetCache();
        Api::resetClient();
        email = newEmail();
        userId = test::logInThroughTheClient(*server, email, QStringLiteral("pw-123456"));
        ASSERT_FALSE(userId.isEmpty()) << "no account logged in";
    }
    void TearDown() override {
        client.reset();
        test::pump(20);
        Api::resetClient();
    }

    static QString newEmail() {
        return QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@welko.local");
    }

    void makeClient(int heartbeatMs, const QString& nsp = QStringLiteral("/all"),
                    SocketIoSocket::Options socket = SocketIoSocket::Options()) {
        QString url = server->gameUrl();
        url.replace(QStringLiteral("/all"), nsp);
        auto options = optionsFor(url, userId, heartbeatMs);
        options.socket = socket;
        // The program's own way to the REST session.
        options.socket.handshakeCookie = SocketIoClient::defaultOptions().socket.handshakeCookie;
        client = std::make_unique<SocketIoClient>(options);
        client->addSocketStatusListener(&status);
        client->addSocketEventListener([this](const QString& e, const json& p) { events.push_back({e, p}); });
    }

    // The game server's view of the connections that reported our user.
    QJsonArray ourConnections() const {
        QJsonArray out;
        const QJsonArray all = server->json(QStringLiteral("GET"), QStringLiteral("/__test/socket/clients"))
                                   .value(QStringLiteral("clients"))
                                   .toArray();
        for (const auto& c : all)
            if (c.toObject().value(QStringLiteral("userId")).toString() == userId)
                out.append(c);
        return out;
    }
    // The learner signed in with a connection of its own, its heartbeat every 150 ms, once the server has
    // sent it the message counts.
    void connectTheLearner() {
        User user;
        user.id = userId;
        Global::loggedInUser = user;
        SocketIoClient::Options options = SocketIoClient::defaultOptions();
        options.heartbeatMs = 150;
        client = std::make_unique<SocketIoClient>(options);
        client->addSocketStatusListener(&status);
        client->addSocketEventListener([this](const QString& e, const json& p) { events.push_back({e, p}); });
        client->connect();
        ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }));
    }
    // Another computer logs in as the learner and uploads the learner's row with a new password, which
    // ends every other session of the learner; the fault given is then set for the session check.
    void changePasswordElsewhere(const QString& password, const QJsonObject& checkFault = {}) const {
        RestClient elsewhere(std::make_shared<HttpClient>(), server->restUrl());
        const UntypedResult there = test::blockOn(
            elsewhere.checkUser(email, QStringLiteral("pw-123456"), ClientType::windows, std::nullopt));
        ASSERT_TRUE(there.success && there.data) << there.toString().toStdString();
        User row = userVo2User(UserVo::fromJson(*there.data));
        row.password = password;
        UserDbLogDto change;
        change.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        change.userId = userId;
        change.operate = QStringLiteral("UPDATE");
        change.table_ = QStringLiteral("user");
        change.recordId = userId;
        change.record = row.toJsonText();
        change.createTime = QDateTime::currentDateTimeUtc();
        change.updateTime = change.createTime;
        const Result<qint64> version = test::blockOn(elsewhere.getUserDbVersion(userId));
        ASSERT_TRUE(version.success && version.data);
        if (!checkFault.isEmpty())
            server->json(QStringLiteral("POST"), QStringLiteral("/__test/faults"), checkFault);
        const Result<qint64> taken =
            test::blockOn(elsewhere.syncUserDb(*version.data, userId, std::vector<UserDbLogDto>{change}));
        ASSERT_TRUE(taken.success) << taken.toString().toStdString();
    }
    int countOf(const QString& event) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const EventRecord& r) { return r.event == event; }));
    }
    void pushToUser(const QString& event, const QJsonValue& data) const {
        server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/emit"),
                     QJsonObject{{QStringLiteral("userId"), userId},
                                 {QStringLiteral("event"), event},
                                 {QStringLiteral("data"), data}});
    }

    static inline std::unique_ptr<test::StandIn> server;
    test::TestHome home;
    QString email;
    QString userId;
    StatusRecorder status;
    std::vector<EventRecord> events;
    std::unique_ptr<SocketIoClient> client;
};

TEST_F(StandInTest, ReferencesKeepTheConnectionUntilTheLastIsGivenBack) {
    makeClient(150);
    client->disconnect();
    EXPECT_EQ(client->referenceCount(), 0) << "an unmatched give-back changes nothing";
    EXPECT_FALSE(client->initialised());

    client->connect();
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }))
        << "reported, and answered with the counters";
    EXPECT_EQ(status.connects, 1);
    ASSERT_TRUE(test::waitUntil([&] {
        const QJsonArray c = ourConnections();
        return c.size() == 1 && c[0].toObject().value(QStringLiteral("heartbeats")).toInt() >= 2;
    })) << "heartbeats reach the server";

    client->disconnect();
    EXPECT_EQ(client->referenceCount(), 1);
    EXPECT_TRUE(client->heartbeatRunning());
    test::pump(200);
    EXPECT_TRUE(client->socket().connected());
    EXPECT_EQ(ourConnections().size(), 1);

    client->disconnect();
    EXPECT_FALSE(client->heartbeatRunning());
    EXPECT_FALSE(client->socket().connected());
    EXPECT_EQ(status.disconnects, 1);
    ASSERT_TRUE(test::waitUntil([&] { return ourConnections().isEmpty(); }));

    // Taken again: the same socket reopens, its handlers registered once (one report, one answer).
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 2 && status.connects == 2; }));
    test::pump(200);
    EXPECT_EQ(countOf(msgCount), 2);
    EXPECT_EQ(ourConnections().size(), 1);
}

TEST_F(StandInTest, ADroppedConnectionIsReopenedWithinTheHeartbeatAndTheUserReportedAgain) {
    struct Case {
        const char* name;
        int heartbeatMs;
        bool reconnection;
    };
    // The program's settings, and the heartbeat alone (no reconnection of the socket) on a short period.
    for (const Case c : {Case{"defaults", 5000, true}, Case{"heartbeat only", 800, false}}) {
        SCOPED_TRACE(c.name);
        status = {};
        events.clear();
        SocketIoSocket::Options socket;
        socket.reconnection = c.reconnection;
        makeClient(c.heartbeatMs, QStringLiteral("/all"), socket);
        client->connect();
        ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }));
        const QString firstSid = ourConnections()[0].toObject().value(QStringLiteral("id")).toString();

        const QJsonObject dropped =
            server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/drop"),
                         QJsonObject{{QStringLiteral("userId"), userId}});
        EXPECT_EQ(dropped.value(QStringLiteral("dropped")).toInt(), 1);
        ASSERT_TRUE(test::waitUntil([&] { return status.disconnects == 1; }));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(test::waitUntil([&] { return status.connects == 2 && countOf(msgCount) == 2; }, 5500));
        EXPECT_LE(clock.elapsed(), 5000);
        const QJsonArray now = ourConnections();
        ASSERT_EQ(now.size(), 1) << "the new connection reported the user";
        EXPECT_NE(now[0].toObject().value(QStringLiteral("id")).toString(), firstSid);
        client.reset();
    }
}

TEST_F(StandInTest, ARefusedNamespaceIsReportedAndNeverCountsAsConnected) {
    makeClient(300, QStringLiteral("/nope"));
    QStringList refusals;
    client->socket().on(QStringLiteral("connect_error"),
                        [&](const json& p) { refusals << QString::fromStdString(p.get<std::string>()); });
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return refusals.size() >= 2; })) << "the heartbeat tries again";
    EXPECT_EQ(refusals[0], QStringLiteral("Invalid namespace"));
    EXPECT_FALSE(client->socket().connected());
    EXPECT_EQ(status.connects, 0);
    EXPECT_EQ(status.disconnects, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(StandInTest, WholeListsAreFannedOutAndAnythingElseIsIgnored) {
    makeClient(60000);
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }));
    events.clear();
    LogLines log;
    const QJsonObject invite{{QStringLiteral("inviter"), QStringLiteral("u-9")}};
    pushToUser(QStringLiteral("inviteYouToGame"), invite);                      // not a list
    pushToUser(QStringLiteral("inviteYouToGame"), QJsonArray{invite});          // a list
    pushToUser(msgCount, QJsonArray{1});                                        // one number
    pushToUser(msgCount, QJsonArray{QStringLiteral("1"), QStringLiteral("2")}); // texts
    pushToUser(msgCount, QJsonArray{1.5, 2});                                   // not whole
    pushToUser(msgCount, QJsonObject{{QStringLiteral("unread"), 1}});           // not a list
    pushToUser(msgCount, QJsonArray{4, 9});                                     // the sentinel
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }));
    test::pump(50);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, QStringLiteral("inviteYouToGame"));
    EXPECT_EQ(events[0].payload, json::parse(R"([{"inviter":"u-9"}])"));
    EXPECT_EQ(events[1].payload, json::array({4, 9}));
    EXPECT_TRUE(log.contains(QStringLiteral("不是列表")));
    EXPECT_TRUE(log.contains(QStringLiteral("两个非负整数")));
    EXPECT_TRUE(client->socket().connected());
}

TEST_F(StandInTest, AfterDisposeNothingReachesAnybodyAndNoTimerRuns) {
    makeClient(100);
    client->connect();
    client->setInRussiaGame(true);
    QStringList duelEvents;
    client->socket().on(QStringLiteral("wordA"), [&](const json&) { duelEvents << QStringLiteral("wordA"); });
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }));

    client->dispose();
    client->dispose();
    EXPECT_TRUE(client->disposed());
    EXPECT_FALSE(client->heartbeatRunning());
    EXPECT_FALSE(client->inRussiaGame());
    EXPECT_EQ(client->referenceCount(), 0);
    EXPECT_EQ(status.disconnects, 0) << "the close inside dispose is told to nobody";
    ASSERT_TRUE(test::waitUntil([&] { return ourConnections().isEmpty(); }));

    // Nothing opens it again, nothing registers, nothing is sent.
    client->connect();
    EXPECT_EQ(client->referenceCount(), 0);
    EXPECT_EQ(client->addSocketEventListener([&](const QString&, const json&) { events.push_back({}); }), 0u);
    EXPECT_EQ(client->socket().on(QStringLiteral("wordA"), [](const json&) {}), 0u);
    client->socket().emit(QStringLiteral("heartBeat"), std::string());
    client->tryReportUserToSocketServer();
    pushToUser(msgCount, QJsonArray{1, 2});
    pushToUser(QStringLiteral("wordA"), QJsonArray{});
    test::pump(400);
    EXPECT_TRUE(ourConnections().isEmpty());
    EXPECT_EQ(countOf(msgCount), 1);
    EXPECT_TRUE(duelEvents.isEmpty());
    EXPECT_EQ(status.connects, 1);
}

TEST_F(StandInTest, TheProgramWideSettingsUseTheActiveProfileAndTheLoggedInUser) {
    User user;
    user.id = userId;
    Global::loggedInUser = user;
    SocketIoClient programWide(SocketIoClient::defaultOptions());
    programWide.connect();
    ASSERT_TRUE(test::waitUntil([&] { return ourConnections().size() == 1; }));
    Global::loggedInUser.reset();
    programWide.dispose();
    EXPECT_TRUE(&SocketIoClient::instance() == &SocketIoClient::instance());
}

// The learner's password changes on another computer, which ends this installation's session: the game
// server closes its connection and would close every new one at once. The client asks the back end
// once, and opens no connection with that session however many heartbeats pass, not even while the
// back end is slow to answer; a login brings a new session and the connection with it.
TEST_F(StandInTest, ASessionEndedElsewhereIsNotOfferedAgainUntilALogin) {
    ASSERT_NO_FATAL_FAILURE(connectTheLearner());
    const int connects = status.connects;

    // The other computer logs in and uploads the learner's row with a new password; the check that the
    // server's close brings is answered after several heartbeats.
    ASSERT_NO_FATAL_FAILURE(changePasswordElsewhere(
        QStringLiteral("pw-changed"),
        QJsonObject{{"path", "/getUserDbVersion.do"}, {"delayMs", 900}, {"times", 1}}));

    ASSERT_TRUE(test::waitUntil([&] {
        return client->referenceCount() == 1 && Api::client().sessionEnded();
    })) << "the server's close had the session checked";
    test::pump(1200); // eight heartbeats
    EXPECT_EQ(status.connects, connects) << "no connection offered with the ended session";
    EXPECT_FALSE(client->socket().connected());
    EXPECT_TRUE(client->heartbeatRunning());

    // A login: the new session is taken and the learner reported again.
    ASSERT_TRUE(test::blockOn(Api::client().checkUser(email, QStringLiteral("pw-changed"),
                                                      ClientType::windows, std::nullopt))
                    .success);
    EXPECT_FALSE(Api::client().sessionEnded());
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 2 && ourConnections().size() == 1; }));
    Global::loggedInUser.reset();
}

// The game server closes connections of sessions that live too (a flood of packets, a restart of the
// duel). The check that follows finds the session alive, or finds nothing (a back end that fails, lies
// or never answers): either way the connection opens again once the check is over, with the learner
// reported, and the session is not taken as ended.
TEST_F(StandInTest, AfterTheServersCloseOfALiveSessionTheConnectionReopensWhateverTheCheckMeets) {
    // A check the back end never answers ends at the request's own time-out.
    Api::client().http().settings().receiveTimeoutMs = 1500;
    struct Case {
        const char* name;
        QJsonObject fault;
    };
    const Case cases[] = {
        {"answered", {}},
        {"answered late", {{"delayMs", 900}}},
        {"refused by a failing back end", {{"status", 500}}},
        {"a reply that is no JSON", {{"malformed", true}}},
        {"never answered", {{"stall", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = {};
        events.clear();
        ASSERT_NO_FATAL_FAILURE(connectTheLearner());
        if (!c.fault.isEmpty()) {
            QJsonObject fault = c.fault;
            fault.insert(QStringLiteral("path"), QStringLiteral("/getUserDbVersion.do"));
            fault.insert(QStringLiteral("times"), 1);
            server->json(QStringLiteral("POST"), QStringLiteral("/__test/faults"), fault);
        }
        server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/close"),
                     QJsonObject{{QStringLiteral("userId"), userId}});
        ASSERT_TRUE(test::waitUntil([&] { return status.disconnects == 1; })) << "the server closed ours";
        ASSERT_TRUE(test::waitUntil([&] { return status.connects == 2 && countOf(msgCount) == 2; }))
            << "opened again and reported";
        EXPECT_FALSE(Api::client().sessionEnded());
        EXPECT_EQ(ourConnections().size(), 1);
        client.reset();
        server->json(QStringLiteral("DELETE"), QStringLiteral("/__test/faults"));
        ASSERT_TRUE(test::waitUntil([&] { return ourConnections().isEmpty(); }));
    }
    Global::loggedInUser.reset();
}

// A screen that gives the connection back and takes it again (the learner leaves the tab and comes back)
// while the back end is asked about the session: the reference waits for the answer like the heartbeat
// does, and opens nothing with the session that ended; a login opens the connection.
TEST_F(StandInTest, AReferenceTakenAgainDuringTheCheckWaitsForItsAnswer) {
    ASSERT_NO_FATAL_FAILURE(connectTheLearner());

    changePasswordElsewhere(QStringLiteral("pw-changed"),
                            QJsonObject{{"path", "/getUserDbVersion.do"}, {"delayMs", 1500}, {"times", 1}});
    ASSERT_TRUE(test::waitUntil([&] { return status.disconnects == 1; })) << "the server closed ours";
    client->disconnect();
    client->connect();
    EXPECT_TRUE(client->heartbeatRunning());
    ASSERT_TRUE(test::waitUntil([&] { return Api::client().sessionEnded(); })) << "the check answered";
    test::pump(600); // four heartbeats
    EXPECT_EQ(status.connects, 1) << "no connection offered with the ended session";
    EXPECT_FALSE(client->socket().connected());

    ASSERT_TRUE(test::blockOn(Api::client().checkUser(email, QStringLiteral("pw-changed"),
                                                      ClientType::windows, std::nullopt))
                    .success);
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 2 && ourConnections().size() == 1; }));
    Global::loggedInUser.reset();
}

// The back end is slow to answer about the session the game server closed, and the learner logs in
// meanwhile: the answer is about a session the client no longer holds, so the new one connects at
// once, and the answer, when it comes, ends nothing.
TEST_F(StandInTest, ALoginDuringTheCheckConnectsWithoutWaitingForItsAnswer) {
    LogLines logs;
    ASSERT_NO_FATAL_FAILURE(connectTheLearner());
    changePasswordElsewhere(QStringLiteral("pw-changed"),
                            QJsonObject{{"path", "/getUserDbVersion.do"}, {"delayMs", 15000}, {"times", 1}});
    ASSERT_TRUE(test::waitUntil([&] { return status.disconnects == 1; })) << "the server closed ours";
    test::pump(450); // three heartbeats
    EXPECT_EQ(status.connects, 1) << "the session asked about is not offered";

    ASSERT_TRUE(test::blockOn(Api::client().checkUser(email, QStringLiteral("pw-changed"),
                                                      ClientType::windows, std::nullopt))
                    .success);
    const auto answered = [&] { return logs.contains(QStringLiteral("已更换的会话的请求被拒绝")); };
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 2 || answered(); }));
    EXPECT_FALSE(answered()) << "the new session waited for the answer about the old one";
    EXPECT_EQ(countOf(msgCount), 2);

    // The answer, a refusal of the session that ended, ends nothing of the new one.
    ASSERT_TRUE(test::waitUntil(answered));
    test::pump(300);
    EXPECT_FALSE(Api::client().sessionEnded());
    EXPECT_TRUE(client->socket().connected());
    EXPECT_EQ(ourConnections().size(), 1);
    Global::loggedInUser.reset();
}

// The report binds the connection to a user only for the holder of that user's REST session: the
// cookie the login left in the REST client goes with the handshake.
TEST_F(StandInTest, TheUserIsTakenOnlyWithTheSessionOfTheRestLogin) {
    LogLines logs;
    struct Case {
        const char* name;
        std::function<QByteArray()> cookie;
        bool taken;
    };
    const Case cases[] = {
        {"no cookie", {}, false},
        {"a cookie of no session", [] { return QByteArray("JSESSIONID=0123456789abcdef"); }, false},
        {"the REST client's session", SocketIoClient::defaultOptions().socket.handshakeCookie, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = {};
        events.clear();
        auto options = optionsFor(server->gameUrl(), userId, 150);
        options.socket.handshakeCookie = c.cookie;
        client = std::make_unique<SocketIoClient>(options);
        client->addSocketStatusListener(&status);
        client->addSocketEventListener([this](const QString& e, const json& p) { events.push_back({e, p}); });
        client->connect();
        ASSERT_TRUE(test::waitUntil([&] { return status.connects == 1; }));
        if (c.taken) {
            ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }));
            EXPECT_EQ(ourConnections().size(), 1);
        } else {
            test::pump(400);
            EXPECT_EQ(countOf(msgCount), 0) << "a refused report is not answered";
            EXPECT_TRUE(ourConnections().isEmpty());
        }
        client.reset();
        ASSERT_TRUE(test::waitUntil([&] { return ourConnections().isEmpty(); }));
    }
    EXPECT_FALSE(logs.contains(QStringLiteral("JSESSIONID"))) << "the session never reaches the log";
}

// A login while the connection is open (a learner sent back to the login screen keeps the home screen's
// connection): the next heartbeat opens a new connection with the new session and reports again.
TEST_F(StandInTest, ALoginWhileConnectedIsTakenOverWithinAHeartbeat) {
    QString current = userId;
    auto options = optionsFor(server->gameUrl(), userId, 150);
    options.loggedInUserId = [&current] { return std::optional<QString>(current); };
    options.socket.handshakeCookie = SocketIoClient::defaultOptions().socket.handshakeCookie;
    client = std::make_unique<SocketIoClient>(options);
    client->addSocketEventListener([this](const QString& e, const json& p) { events.push_back({e, p}); });
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return countOf(msgCount) == 1; }));

    const QString next = test::logInThroughTheClient(*server, newEmail(), QStringLiteral("pw-654321"));
    ASSERT_FALSE(next.isEmpty());
    const int reportsBefore = countOf(msgCount);
    current = next;
    // Waited for by the new learner's connection itself: a second report alone may come from the old
    // connection, opened again while the login took its time on a busy machine.
    QStringList bound;
    ASSERT_TRUE(test::waitUntil([&] {
        bound.clear();
        const QJsonArray all = server->json(QStringLiteral("GET"), QStringLiteral("/__test/socket/clients"))
                                   .value(QStringLiteral("clients"))
                                   .toArray();
        for (const auto& c : all)
            bound << c.toObject().value(QStringLiteral("userId")).toString();
        return bound.contains(next);
    })) << bound.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return countOf(msgCount) > reportsBefore; })) << "reported again";
    EXPECT_TRUE(test::waitUntil([&] { return ourConnections().isEmpty(); }))
        << "the old connection is closed";
}

// A source folder whose stand-in lacks its npm packages: the stand-in says which folder is missing
// and how to fill it, instead of only that node gave no ready line.
TEST(StandInStartTest, MissingPackagesAreNamedWithTheCommandsThatInstallThem) {
    QTemporaryDir source;
    ASSERT_TRUE(QDir().mkpath(source.filePath(QStringLiteral("server/src"))));
    const QDir realSource(test::sourceDir() + QStringLiteral("/server/src"));
    for (const QString& file : realSource.entryList(QDir::Files))
        ASSERT_TRUE(
            QFile::copy(realSource.filePath(file), source.filePath(QStringLiteral("server/src/") + file)));
    const QByteArray before = qgetenv("WELKO_SOURCE_DIR");
    qputenv("WELKO_SOURCE_DIR", source.path().toUtf8());
    std::string message;
    try {
        test::StandIn standIn;
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    if (before.isEmpty())
        qunsetenv("WELKO_SOURCE_DIR");
    else
        qputenv("WELKO_SOURCE_DIR", before);
    EXPECT_NE(message.find(source.filePath(QStringLiteral("server/node_modules")).toStdString()),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("./scripts/setup.sh"), std::string::npos) << message;
    EXPECT_NE(message.find("npm ci"), std::string::npos) << message;
}

} // namespace
