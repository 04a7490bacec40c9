// The duel's game state and flow against the stand-in's game server: two games over two real
// connections, each with a fake scene.
#include "../db/DbFixture.h"
#include "ClientLogin.h"
#include "FakeDuelScene.h"
#include "StandIn.h"

#include "db/Daos.h"
#include "duel/MyGame.h"
#include "realtime/SocketIoClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using dbtest::DbTest;

struct FakeHost : DuelHost {
    bool shown = true;
    int closes = 0;
    int refreshes = 0;
    std::vector<int> changeRooms;
    // What the page does on a refresh: a new game, on the next turn of the event loop.
    std::function<void()> rebuild;
    QObject context;
    bool isPageShown() const override { return shown; }
    void closeDuelPage() override { ++closes; }
    void changeDuelRoom(int room) override { changeRooms.push_back(room); }
    void refreshDuelPage() override {
        ++refreshes;
        if (rebuild)
            QTimer::singleShot(0, &context, rebuild);
    }
};

// Counts the connection's drops and returns.
struct StatusCounter : SocketStatusListener {
    int connects = 0;
    int disconnects = 0;
    void onConnected() override { ++connects; }
    void onDisconnected() override { ++disconnects; }
};

// One learner at the duel: a connection of their own, a game and its fake scene.
struct Side {
    QString userId;
    std::shared_ptr<RestClient> rest; // holds the learner's session
    std::unique_ptr<SocketIoClient> client;
    FakeHost host;
    StatusCounter status;
    std::unique_ptr<FakeDuelScene> scene;
    std::unique_ptr<MyGame> game;
    // How the game was made, for a rebuild.
    std::function<std::unique_ptr<MyGame>()> makeGame;

    ~Side() {
        game.reset();
        scene.reset();
        if (client)
            client->dispose();
    }
    const DuelView& view() const { return scene->view(); }
    bool visible(DuelButton b) const { return view().button(b).visible; }
    // As the duel page rebuilds its game: the old one leaves, a new one with a new scene enters the
    // old one's room again.
    void rebuildGame() {
        client->removeSocketStatusListener(game->disconnectListener());
        game->leaveGame();
        const int room = game->roomId();
        game.reset();
        scene = std::make_unique<FakeDuelScene>();
        game = makeGame();
        game->setScene(scene.get());
        game->rejoinRoom(room);
        game->start();
    }
};

class DuelGameTest : public DbTest {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<test::StandIn>();
        // The fake scene lands words at once: faster than any person, whose pace the game server asks for.
        server->json(QStringLiteral("PUT"), QStringLiteral("/__test/duel-pace"),
                     QJsonObject{{QStringLiteral("enforced"), false}});
    }
    static void TearDownTestSuite() { server.reset(); }

    void TearDown() override {
        sides.clear();
        // The learners' rooms close with their connections: the next test meets none of them.
        EXPECT_TRUE(test::waitUntil([] { return serverRooms().empty(); }));
        DbTest::TearDown();
    }

    // The rooms the game server holds now: number -> the users in it.
    static std::map<int, QStringList> serverRooms() {
        std::map<int, QStringList> out;
        const QJsonObject reply = server->json(QStringLiteral("GET"), QStringLiteral("/__test/duel/rooms"));
        for (const QJsonValue room : reply.value(QStringLiteral("rooms")).toArray()) {
            QStringList users;
            for (const QJsonValue u : room[QStringLiteral("userIds")].toArray())
                users << u.toString();
            out[room[QStringLiteral("no")].toInt()] = users;
        }
        return out;
    }
    // The room the side's game shows is one the game server holds, with the side in it.
    static bool serverHoldsRoomOf(const Side& s) {
        const int room = s.game->roomId();
        const std::map<int, QStringList> rooms = serverRooms();
        const auto it = rooms.find(room);
        return room != -1 && it != rooms.end() && it->second.contains(s.userId);
    }

    // A learner logged in on the stand-in (the game server takes a connection's user only with that
    // user's session) and stored here.
    test::OtherLearner newUser(const QString& nickName) {
        test::OtherLearner learner =
            test::logInAnotherLearner(*server, QJsonObject{{QStringLiteral("nickName"), nickName},
                                                           {QStringLiteral("gameScore"), 100},
                                                           {QStringLiteral("vumble"), 20}});
        const QString id = learner.userId;
        EXPECT_FALSE(id.isEmpty());
        User u = makeUser(id);
        u.gameScore = 100;
        u.vumble = 20;
        run(db().usersDao().saveUser(u, false));
        return learner;
    }

    static MyGame::Options options(const QString& userId) {
        MyGame::Options o;
        o.loggedInUserId = [userId] { return std::optional<QString>(userId); };
        o.rollCorrectSlot = [] { return 2; };
        o.timings.enterHallWatchdogMs = 300;
        o.timings.countdownStepMs = 100;
        o.timings.disconnectMs = 300;
        return o;
    }

    // claimedUserId: the user the game names in its commands, when not the connection's own.
    Side& join(const QString& nickName, const QString& hallId, DuelRoomRequest request = {},
               std::optional<int> avoid = std::nullopt, std::optional<QString> claimedUserId = std::nullopt,
               bool withGame = true) {
        auto side = std::make_unique<Side>();
        const test::OtherLearner learner = newUser(nickName);
        side->userId = learner.userId;
        side->rest = learner.rest;
        SocketIoClient::Options co;
        const QString url = server->gameUrl();
        const QString id = side->userId;
        co.serverUrl = [url] { return url; };
        co.loggedInUserId = [id] { return std::optional<QString>(id); };
        std::weak_ptr<RestClient> rest = learner.rest;
        co.socket.handshakeCookie = [rest] {
            const auto held = rest.lock();
            return held ? held->cookieHeader() : QByteArray();
        };
        side->client = std::make_unique<SocketIoClient>(co);
        if (!withGame) {
            MyGame::listenForResults(*side->client, co.loggedInUserId);
            side->client->connect();
            sides.push_back(std::move(side));
            return *sides.back();
        }
        side->client->connect();
        GameHallVo hall;
        hall.id = hallId;
        side->client->addSocketStatusListener(&side->status);
        Side* made = side.get();
        const MyGame::Options o = options(claimedUserId.value_or(id));
        side->makeGame = [made, hall, avoid, request, o] {
            return std::make_unique<MyGame>(hall, avoid, request, &made->host, *made->client, o);
        };
        side->host.rebuild = [made] { made->rebuildGame(); };
        side->scene = std::make_unique<FakeDuelScene>();
        side->game = side->makeGame();
        side->game->setScene(side->scene.get());
        side->game->start();
        sides.push_back(std::move(side));
        return *sides.back();
    }

    void pushTo(const QString& userId, const QString& event, const QJsonValue& data) {
        server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/emit"),
                     QJsonObject{{QStringLiteral("userId"), userId},
                                 {QStringLiteral("event"), event},
                                 {QStringLiteral("data"), data}});
    }

    // Waits for the side's next word: a live falling word that may be answered.
    static bool waitForWord(Side& s, int wordIndex) {
        return test::waitUntil([&] {
            return s.scene->hasDroppingWord(DuelSide::A) && s.game->playerA().wordIndex == wordIndex &&
                   s.visible(DuelButton::answer1);
        });
    }

    static inline std::unique_ptr<test::StandIn> server;
    std::vector<std::unique_ptr<Side>> sides;
};

TEST_F(DuelGameTest, TwoPlayersDuelToTheEndAndSeeTheResultUntilTheRoomIsReadyAgain) {
    Side& a = join(QStringLiteral("甲"), QStringLiteral("h-junior-1"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomStatus() == "waiting"; }));
    EXPECT_TRUE(a.view().b.panelShown) << "B's panel waits for an opponent";
    EXPECT_FALSE(a.view().connecting);
    EXPECT_FALSE(a.visible(DuelButton::start));
    EXPECT_EQ(a.view().button(DuelButton::changeRoom).text,
              QStringLiteral("换房间 (当前房号: %1)").arg(a.game->roomId()));
    Side& b = join(QStringLiteral("乙"), QStringLiteral("h-junior-1"));
    ASSERT_TRUE(test::waitUntil([&] {
        return a.game->roomStatus() == "ready" && b.game->roomStatus() == "ready" &&
               a.game->playerB().userGameInfo.has_value() && b.game->playerB().userGameInfo.has_value();
    }));
    EXPECT_EQ(a.game->roomId(), b.game->roomId());
    EXPECT_EQ(a.game->playerA().userId, a.userId);
    EXPECT_EQ(a.game->playerB().userId, b.userId);
    EXPECT_EQ(a.game->playerB().userGameInfo->nickName, QStringLiteral("乙"));
    EXPECT_FALSE(a.game->enterHallWatchdogActive());
    EXPECT_TRUE(a.scene->sounds().contains("door.mp3"));

    // Match: each presses start; the server begins when both have.
    a.scene->tap(DuelButton::start);
    ASSERT_TRUE(test::waitUntil([&] { return b.game->playerB().started; }));
    EXPECT_FALSE(a.visible(DuelButton::start)) << "pressed once";
    b.scene->tap(DuelButton::start);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && b.game->playing(); }));
    ASSERT_TRUE(waitForWord(a, 1));
    ASSERT_TRUE(waitForWord(b, 1));
    EXPECT_FALSE(a.visible(DuelButton::exit));
    EXPECT_FALSE(a.visible(DuelButton::dontKnow)) << "no practice buttons in a duel";
    const QString firstWord = a.game->playerA().word->spell;
    EXPECT_EQ(b.game->playerA().word->spell, firstWord) << "both meet the same words";
    EXPECT_EQ(a.view().button(DuelButton::answer2).text, a.game->playerA().word->getMeaningStr());
    EXPECT_EQ(a.view().button(DuelButton::answer1).text, a.game->playerA().options[0]);
    EXPECT_EQ(a.view().button(DuelButton::answer3).text, a.game->playerA().options[1]);
    EXPECT_TRUE(a.scene->pronounced().contains(firstWord));
    ASSERT_TRUE(test::waitUntil([&] { return b.scene->hasDroppingWord(DuelSide::B); }));

    // A right answer explodes the word, once however often it is tapped.
    a.scene->tap(DuelButton::answer2);
    a.scene->tap(DuelButton::answer2);
    a.scene->tap(DuelButton::answer1);
    ASSERT_TRUE(waitForWord(a, 2));
    EXPECT_EQ(a.scene->explosions(), 1);
    EXPECT_TRUE(a.scene->side(DuelSide::A).landedWords.isEmpty())
        << "the wrong tap after the right one did nothing";
    ASSERT_TRUE(test::waitUntil([&] { return b.scene->explosions() == 1; })) << "B saw A's word explode";

    // A wrong answer drops the word onto A's stack; B sees it land on A's side there.
    a.scene->tap(DuelButton::answer3);
    ASSERT_TRUE(waitForWord(a, 3));
    EXPECT_EQ(a.scene->side(DuelSide::A).dead, 1);
    ASSERT_TRUE(test::waitUntil([&] { return b.scene->side(DuelSide::B).dead == 1; }));

    // Five right answers in a row earn the add-row prop; using it lifts B's stack on both screens.
    for (int i = 0; i < 5; ++i) {
        a.scene->tap(DuelButton::answer2);
        ASSERT_TRUE(waitForWord(a, 4 + i));
    }
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playerA().props[0] == 1; }));
    EXPECT_EQ(a.view().props[0], 1);
    EXPECT_TRUE(a.scene->sounds().contains("magic.mp3"));
    a.scene->tapProp(0);
    ASSERT_TRUE(test::waitUntil([&] {
        return a.game->playerA().props[0] == 0 && a.scene->side(DuelSide::B).floorRows == 1 &&
               b.scene->side(DuelSide::A).floorRows == 1;
    }));
    EXPECT_EQ(b.game->playerA().props[0], 0) << "the opponent's prop changes none of B's counts";

    // B answers wrong until its stack is full: B loses.
    for (int i = 0; b.game->playing() && i < 12; ++i) {
        ASSERT_TRUE(waitForWord(b, i + 1)) << i;
        b.scene->tap(DuelButton::answer1);
        ASSERT_TRUE(
            test::waitUntil([&] { return !b.game->playing() || b.game->playerA().wordIndex == i + 2; }));
    }
    EXPECT_EQ(b.scene->side(DuelSide::A).dead, 9) << "nine words and the added row fill the ground";
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult() && b.game->showingResult(); }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("胜利啦！"));
    EXPECT_EQ(a.view().resultStyle, DuelResultStyle::win);
    EXPECT_EQ(b.view().resultLine1, QStringLiteral("失败了，别灰心，继续努力！"));
    EXPECT_EQ(b.view().resultLine2, QStringLiteral("回答错误的单词，已被自动加入到生词本"));
    EXPECT_EQ(b.view().resultStyle, DuelResultStyle::loss);
    EXPECT_EQ(a.game->playerB().isWinner, false);
    EXPECT_TRUE(a.scene->sounds().contains("victory.mp3"));
    EXPECT_TRUE(b.scene->sounds().contains("failed.mp3"));
    EXPECT_EQ(a.view().countdownText, QStringLiteral("4秒后重新开始"));
    EXPECT_FALSE(a.visible(DuelButton::exit)) << "not during the countdown";
    EXPECT_FALSE(a.visible(DuelButton::exercise));

    // Both see both scores.
    ASSERT_TRUE(test::waitUntil([&] {
        return a.game->playerA().scoreAdjust == 10 && a.game->playerB().scoreAdjust == -5 &&
               b.game->playerA().scoreAdjust == -5 && b.game->playerB().vumbleAdjust == 2;
    }));
    EXPECT_EQ(a.view().a.vumbleAdjust, 2);
    EXPECT_EQ(b.view().a.vumbleAdjust, -1);

    // The countdown runs down, one number a step of the test's clock (it moves when the test moves it,
    // however slowly a busy machine runs the game), and the room is ready for another game.
    test::pump(500); // the countdown's timer ticks: more than its four steps of time pass outside
    EXPECT_EQ(a.view().countdownText, QStringLiteral("4秒后重新开始")) << "the clock has not moved";
    clock.clock().advanceMs(100);
    ASSERT_TRUE(test::waitUntil([&] { return a.view().countdownText == QStringLiteral("3秒后重新开始"); }));
    clock.clock().advanceMs(250);
    ASSERT_TRUE(test::waitUntil([&] { return a.view().countdownText == QStringLiteral("1秒后重新开始"); }));
    clock.clock().advanceMs(50);
    ASSERT_TRUE(test::waitUntil([&] { return !a.game->showingResult() && a.game->countdown() == 0; }));
    EXPECT_TRUE(a.view().countdownText.isEmpty());
    EXPECT_TRUE(a.visible(DuelButton::start));
    EXPECT_TRUE(a.visible(DuelButton::exit));
    EXPECT_TRUE(a.view().a.panelShown);

    // The local rows: each learner's own row, one points-log row each, a synchronisation asked for.
    ASSERT_TRUE(test::waitUntil([&] { return run(db().count<UserVumbleLog>()) == 2; }));
    const std::optional<User> rowA = run(db().usersDao().getUserById(a.userId));
    const std::optional<User> rowB = run(db().usersDao().getUserById(b.userId));
    EXPECT_EQ(rowA->gameScore, 110);
    EXPECT_EQ(rowA->vumble, 22);
    EXPECT_EQ(rowB->gameScore, 95);
    EXPECT_EQ(rowB->vumble, 19);
    const QList<UserVumbleLog> logsB =
        run(db().select<UserVumbleLog>(QStringLiteral("\"user_id\" = ?"), sqlParams(b.userId)));
    ASSERT_EQ(logsB.size(), 1);
    EXPECT_EQ(logsB[0].delta, -1);
    EXPECT_EQ(logsB[0].vumble, 19);
    EXPECT_EQ(logsB[0].reason, QStringLiteral("游戏失败惩罚"));
    // Under the id of the row the game server wrote into the learner's points history: the change that
    // reaches this installation again with the next sync is the same row, not a second one.
    const QJsonObject serverRowsB =
        server->json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + b.userId)
            .value(QStringLiteral("rows"))
            .toObject()
            .value(QStringLiteral("user_vumble_log"))
            .toObject();
    EXPECT_EQ(serverRowsB.keys(), QStringList{logsB[0].id});
    EXPECT_GE(DbSyncRequester::requestCount(), 2);
}

TEST_F(DuelGameTest, PracticeIsPlayedAloneAndEndsWithoutScore) {
    QStringList rawWords;
    RawWordBook::setAdder([&rawWords](DbScope&, QString spell) -> QCoro::Task<RawWordAddOutcome> {
        rawWords << spell;
        co_return RawWordAddOutcome{true, {}};
    });
    Side& a = join(QStringLiteral("练"), QStringLiteral("h-core-1"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomId() != -1; }));
    EXPECT_EQ(a.host.refreshes, 0);
    a.scene->tap(DuelButton::exercise);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && a.game->isExercise(); }));
    ASSERT_TRUE(waitForWord(a, 1));
    EXPECT_TRUE(a.visible(DuelButton::dontKnow));
    EXPECT_TRUE(a.visible(DuelButton::endPractice));
    EXPECT_FALSE(a.visible(DuelButton::changeRoom));

    a.scene->tap(DuelButton::answer2);
    ASSERT_TRUE(waitForWord(a, 2));
    const QString unknown = a.game->playerA().word->spell;
    a.scene->tap(DuelButton::dontKnow);
    ASSERT_TRUE(waitForWord(a, 3));
    EXPECT_EQ(rawWords, QStringList{unknown});
    EXPECT_EQ(a.scene->side(DuelSide::A).dead, 1);
    EXPECT_FALSE(a.scene->hasDroppingWord(DuelSide::B)) << "side B stays empty in practice";

    a.scene->tap(DuelButton::endPractice);
    EXPECT_FALSE(a.game->playing());
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("游戏结束！"));
    EXPECT_EQ(a.view().resultStyle, DuelResultStyle::neutral);
    EXPECT_FALSE(a.game->isExercise());
    test::pump(150);
    EXPECT_EQ(a.game->playerA().scoreAdjust, 0);
    EXPECT_EQ(run(db().count<UserVumbleLog>()), 0);
}

// Practice wins and loses nothing: after it neither panel shows a change of points, neither the last
// duel's changes under a practice's result nor "-0".
TEST_F(DuelGameTest, PracticeAfterADuelShowsNoChangeOfPointsOnEitherPanel) {
    Side& a = join(QStringLiteral("辛"), QStringLiteral("h-core-2"));
    Side& b = join(QStringLiteral("壬"), QStringLiteral("h-core-2"));
    ASSERT_TRUE(test::waitUntil([&] {
        return a.game->roomStatus() == "ready" && a.game->playerB().userGameInfo.has_value() &&
               b.game->roomStatus() == "ready";
    }));
    // The last duel as the game server reports it: A won 10 and 2, B lost 5 and 1.
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{10, 2});
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{b.userId, -5, -1});
    ASSERT_TRUE(
        test::waitUntil([&] { return a.view().a.scoreAdjust == 10 && a.view().b.scoreAdjust == -5; }));

    a.scene->tap(DuelButton::exercise);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && a.game->isExercise(); }));
    ASSERT_TRUE(waitForWord(a, 1));
    a.scene->tap(DuelButton::endPractice);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("游戏结束！"));
    EXPECT_TRUE(a.view().a.panelShown);
    EXPECT_TRUE(a.view().b.panelShown);
    EXPECT_EQ(a.view().a.isWinner, std::nullopt) << "no change lines on A's panel";
    EXPECT_EQ(a.view().b.isWinner, std::nullopt) << "no change lines on B's panel";
}

// A duel shows its own result's changes only: one the game server did not count (given up at once)
// shows none, on either panel of either side, not the last duel's "积分 +10".
TEST_F(DuelGameTest, ADuelThatScoredNothingShowsNoGainsOfTheDuelBefore) {
    Side& a = join(QStringLiteral("癸"), QStringLiteral("h-core-2"));
    Side& b = join(QStringLiteral("子"), QStringLiteral("h-core-2"));
    ASSERT_TRUE(test::waitUntil([&] {
        return a.game->roomStatus() == "ready" && a.game->playerB().userGameInfo.has_value() &&
               b.game->roomStatus() == "ready" && b.game->playerB().userGameInfo.has_value();
    }));
    // The duel before, as the game server reported it: A won 10 and 2, B lost 5 and 1.
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{10, 2});
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{b.userId, -5, -1});
    pushTo(b.userId, QStringLiteral("scoreAdjust"), QJsonArray{-5, -1});
    pushTo(b.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{a.userId, 10, 2});
    ASSERT_TRUE(test::waitUntil([&] {
        return a.view().a.scoreAdjust == 10 && a.view().b.scoreAdjust == -5 && b.view().a.scoreAdjust == -5;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return run(db().count<UserVumbleLog>()) == 2; }));

    // The game server asks for a person's pace again: a duel given up at once counts nothing.
    server->json(QStringLiteral("PUT"), QStringLiteral("/__test/duel-pace"),
                 QJsonObject{{QStringLiteral("enforced"), true}});
    const auto paceOff = qScopeGuard([] {
        server->json(QStringLiteral("PUT"), QStringLiteral("/__test/duel-pace"),
                     QJsonObject{{QStringLiteral("enforced"), false}});
    });
    a.scene->tap(DuelButton::start);
    ASSERT_TRUE(test::waitUntil([&] { return b.game->playerB().started; }));
    b.scene->tap(DuelButton::start);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && b.game->playing(); }));
    EXPECT_EQ(a.game->playerA().scoreAdjust, 0) << "a new duel starts with no changes";
    b.game->sendGameOverCmd(QStringLiteral("A"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult() && b.game->showingResult(); }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("胜利啦！"));
    for (const DuelPlayerView* pv : {&a.view().a, &a.view().b, &b.view().a, &b.view().b})
        EXPECT_NE(pv->scored, true) << "no changes of the duel before under this result";
    ASSERT_TRUE(test::waitUntil([&] {
        return a.view().a.scored == false && a.view().b.scored == false && b.view().a.scored == false &&
               b.view().b.scored == false;
    }));
    EXPECT_EQ(a.view().a.isWinner, true);
    EXPECT_EQ(a.view().a.scoreAdjust, 0);
    EXPECT_EQ(a.view().a.vumbleAdjust, 0);
    EXPECT_EQ(b.view().a.scoreAdjust, 0);
    EXPECT_EQ(run(db().count<UserVumbleLog>()), 2) << "nothing written for the uncounted duel";
}

TEST_F(DuelGameTest, ServerEventsOutOfTheOrdinaryChangeOnlyWhatTheyShould) {
    Side& a = join(QStringLiteral("丙"), QStringLiteral("h-core-2"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomId() != -1; }));
    a.scene->tap(DuelButton::exercise);
    ASSERT_TRUE(waitForWord(a, 1));

    pushTo(a.userId, QStringLiteral("error"), QJsonObject{});
    pushTo(a.userId, QStringLiteral("sysCmd"), QStringLiteral("PAUSE"));
    pushTo(a.userId, QStringLiteral("giveProps"), QJsonArray{0, 3}); // ignored in practice
    pushTo(a.userId, QStringLiteral("wordB"), QJsonArray{QStringLiteral("true"), QStringLiteral("x")});
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{QStringLiteral("nobody"), 5, 5});
    pushTo(a.userId, QStringLiteral("propsUsed"),
           QJsonArray{QStringLiteral("other"), 7, 1, QStringLiteral("x")});
    pushTo(a.userId, QStringLiteral("wordA"), QJsonArray{QStringLiteral("not a word"), 3});
    // Events come in order: once the last one has been taken, all of them have.
    pushTo(a.userId, QStringLiteral("userStarted"), a.userId);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playerA().started; }));
    EXPECT_EQ(toasts.errors.value(0), QStringLiteral("操作失败：未知错误"));
    EXPECT_EQ(toasts.errors.value(1), QStringLiteral("不支持的系统命令：PAUSE"));
    EXPECT_TRUE(a.game->playing()) << "PAUSE leaves the game running";
    EXPECT_EQ(a.game->playerA().props, (std::array<int, 2>{0, 0}));
    EXPECT_FALSE(a.scene->hasDroppingWord(DuelSide::B));
    EXPECT_EQ(a.game->playerA().scoreAdjust, 0);
    EXPECT_EQ(a.game->playerB().scoreAdjust, 0);

    // The opponent's props: type 0 lifts A's stack, type 1 lowers B's.
    a.scene->tap(DuelButton::answer1);
    ASSERT_TRUE(waitForWord(a, 2));
    pushTo(a.userId, QStringLiteral("propsUsed"),
           QJsonArray{QStringLiteral("other"), 0, 1, QStringLiteral("x")});
    ASSERT_TRUE(test::waitUntil([&] { return a.scene->side(DuelSide::A).floorRows == 1; }));
    pushTo(a.userId, QStringLiteral("propsUsed"),
           QJsonArray{QStringLiteral("other"), 1, 0, QStringLiteral("x")});
    pushTo(a.userId, QStringLiteral("propsUsed"), QJsonArray{a.userId, 1, 4, QStringLiteral("x")});
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playerA().props[1] == 4; }));
    EXPECT_EQ(a.scene->side(DuelSide::A).floorRows, 0) << "our own remove-row prop lowered our floor";
    EXPECT_EQ(a.scene->side(DuelSide::A).dead, 1);
}

TEST_F(DuelGameTest, CommandsNeedTheConnectionAndThePageAndTheWatchdogWarns) {
    Side& a = join(QStringLiteral("丁"), QStringLiteral("h-core-1"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomId() != -1; }));
    a.client->socket().close();
    ASSERT_TRUE(test::waitUntil([&] { return !a.client->socket().connected(); }));
    a.game->startMatch();
    a.game->startMatch();
    EXPECT_EQ(toasts.errors, (QStringList{QStringLiteral("网络连接已断开，请稍后重试"),
                                          QStringLiteral("网络连接已断开，请稍后重试")}));
    toasts.errors.clear();
    a.host.shown = false;
    a.game->startMatch();
    EXPECT_TRUE(toasts.errors.isEmpty()) << "a closed page shows nothing";

    // No room number yet: actions wait, and the watchdog warns after its time. (The server ignores
    // this game's entry because its commands speak for another user.)
    toasts.errors.clear();
    Side& c = join(QStringLiteral("戊"), QStringLiteral("h-core-1"), {}, std::nullopt,
                   QStringLiteral("someone-else"));
    c.scene->tap(DuelButton::exercise);
    c.scene->tap(DuelButton::changeRoom);
    EXPECT_EQ(toasts.errors.count(QStringLiteral("请稍等，正在进入房间...")), 1)
        << "no change-room button yet";
    EXPECT_TRUE(c.host.changeRooms.empty());
    // Not a silent "-1": the scene says it is connecting, and there is no room to change from.
    EXPECT_TRUE(c.view().connecting);
    EXPECT_FALSE(c.view().button(DuelButton::changeRoom).visible);
    EXPECT_TRUE(c.view().button(DuelButton::exit).visible);
    ASSERT_TRUE(test::waitUntil(
        [&] { return toasts.errors.contains(QStringLiteral("进入房间失败，请检查网络连接或稍后重试")); }));
    EXPECT_EQ(c.game->roomId(), -1);
}

TEST_F(DuelGameTest, ALateResultIsWrittenAfterTheGameHasGoneAndANewerGameKeepsItsHandlers) {
    Side& a = join(QStringLiteral("己"), QStringLiteral("h-core-1"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomId() != -1; }));
    // A second game on the same connection (a change of room), then the first one goes.
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-2");
    FakeHost host2;
    FakeDuelScene scene2;
    auto game2 = std::make_unique<MyGame>(hall, a.game->roomId(), DuelRoomRequest{}, &host2, *a.client,
                                          options(a.userId));
    game2->setScene(&scene2);
    game2->start();
    a.game.reset();
    a.scene.reset();
    ASSERT_TRUE(test::waitUntil([&] { return game2->roomId() != -1; }))
        << "the old game's clean-up kept ours";

    // A result while a game page shows is that page's to show: nothing else tells it.
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{0, 0});
    ASSERT_TRUE(test::waitUntil([&] { return game2->playerA().scored == true; }));
    EXPECT_EQ(toasts.others, QStringList{});

    // Two results in the same millisecond: both logged, neither overwritten; with no game page left,
    // each is told where the learner is.
    game2.reset();
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{3, -2});
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{0, 4});
    ASSERT_TRUE(test::waitUntil([&] { return run(db().count<UserVumbleLog>()) == 2; }));
    EXPECT_EQ(toasts.others, (QStringList{QStringLiteral("上一局对战已结算：积分 +3，Welko糖 -2"),
                                          QStringLiteral("上一局对战已结算：积分 0，Welko糖 +4")}));
    const QList<UserVumbleLog> logs = run(db().select<UserVumbleLog>({}, {}, QStringLiteral("\"id\" ASC")));
    const qint64 now = AppClock::now().toMSecsSinceEpoch();
    EXPECT_EQ(logs[0].id, QString::number(now));
    EXPECT_EQ(logs[1].id, QString::number(now + 1));
    EXPECT_EQ(logs[0].reason, QStringLiteral("游戏失败惩罚"));
    EXPECT_EQ(logs[1].reason, QStringLiteral("游戏胜利奖励"));
    EXPECT_EQ(logs[1].vumble, 22);
    const std::optional<User> row = run(db().usersDao().getUserById(a.userId));
    EXPECT_EQ(row->gameScore, 103);
    EXPECT_EQ(row->vumble, 22);
}

// A result the game server kept for this installation comes as soon as the program's connection reports
// the learner, which after a restart is before any game page of the run: it is written and told all the
// same, once.
TEST_F(DuelGameTest, AResultHeardBeforeAnyGamePageOfTheRunIsWrittenAndToldOnce) {
    Side& a = join(QStringLiteral("启"), QStringLiteral("h-core-1"), {}, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(test::waitUntil([&] { return a.client->socket().connected(); }));
    for (int times = 0; times < 2; ++times)
        pushTo(a.userId, QStringLiteral("scoreAdjust"),
               QJsonArray{10, 2, QStringLiteral("duel-kept"), QStringLiteral("game-kept")});
    ASSERT_TRUE(test::waitUntil([&] { return run(db().count<UserVumbleLog>()) == 1; }));
    test::pump(200);
    EXPECT_EQ(toasts.others, QStringList{QStringLiteral("上一局对战已结算：积分 +10，Welko糖 +2")});
    const QList<UserVumbleLog> logs = run(db().select<UserVumbleLog>({}, {}, {}));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].id, QStringLiteral("duel-kept"));
    EXPECT_EQ(logs[0].delta, 2);
}

// A game's result heard twice (on the connection that was cut on this side only, and again on the one
// that took over its seat) counts once, also when no points moved and so no points row names it; two
// games with the same changes count twice.
TEST_F(DuelGameTest, AGamesResultHeardTwiceCountsOnceAndTwoGamesWithTheSameChangesCountTwice) {
    Side& a = join(QStringLiteral("重"), QStringLiteral("h-core-1"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomId() != -1; }));
    const QString first = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString second = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString pointsRow = QStringLiteral("duel-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto score = [&] { return run(db().usersDao().getUserById(a.userId))->gameScore; };
    const auto vumble = [&] { return run(db().usersDao().getUserById(a.userId))->vumble; };
    // A loss at a balance of none: the score moves, the points do not.
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{-5, 0, QJsonValue(), first});
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{-5, 0, QJsonValue(), first});
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{-5, 0, QJsonValue(), second});
    ASSERT_TRUE(test::waitUntil([&] { return score() <= 90; }));
    test::pump(300);
    EXPECT_EQ(score(), 90) << "the first game once, the second once";
    EXPECT_EQ(a.view().a.scoreAdjust, -5);
    // A win with points, heard twice: one row, one change of the balance.
    const QString third = QUuid::createUuid().toString(QUuid::WithoutBraces);
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{10, 2, pointsRow, third});
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{10, 2, pointsRow, third});
    ASSERT_TRUE(test::waitUntil([&] { return score() >= 100; }));
    test::pump(300);
    EXPECT_EQ(score(), 100);
    EXPECT_EQ(vumble(), 22);
    EXPECT_EQ(run(db().count<UserVumbleLog>()), 1);
}

TEST_F(DuelGameTest, ADisconnectDuringAGameShowsTheHintAndAReconnectInTimeRefreshesThePage) {
    Side& a = join(QStringLiteral("庚"), QStringLiteral("h-core-1"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomId() != -1; }));
    // Not playing: a disconnect shows no hint; the reconnect enters the room again.
    a.game->disconnectListener()->onDisconnected();
    EXPECT_FALSE(a.view().disconnectHint);
    a.game->disconnectListener()->onConnected();
    EXPECT_FALSE(a.game->disconnected());
    EXPECT_EQ(a.host.refreshes, 0);
    ASSERT_TRUE(test::waitUntil([&] { return serverHoldsRoomOf(a); }));

    a.scene->tap(DuelButton::exercise);
    ASSERT_TRUE(waitForWord(a, 1));
    a.game->disconnectListener()->onDisconnected();
    EXPECT_TRUE(a.view().disconnectHint);
    a.game->disconnectListener()->onConnected();
    EXPECT_EQ(a.host.refreshes, 1);
    EXPECT_FALSE(a.view().disconnectHint);
    // The page's new game is in a room again.
    ASSERT_TRUE(test::waitUntil([&] { return !a.game->playing() && serverHoldsRoomOf(a); }));

    // Too late, by the program's clock: the game ends with the disconnect result and only "离开".
    a.scene->tap(DuelButton::exercise);
    ASSERT_TRUE(waitForWord(a, 1));
    a.game->disconnectListener()->onDisconnected();
    test::pump(50);
    EXPECT_FALSE(a.game->showingResult()) << "the grace time is the clock's, which has not moved";
    clock.clock().advanceMs(300);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("网络连接已断开"));
    EXPECT_EQ(a.view().resultLine2, QStringLiteral("游戏已退出，请检查网络连接"));
    EXPECT_TRUE(a.visible(DuelButton::exit));
    EXPECT_FALSE(a.visible(DuelButton::exercise));
    a.game->disconnectListener()->onConnected();
    EXPECT_EQ(a.host.refreshes, 1);
    a.scene->tap(DuelButton::exit);
    EXPECT_EQ(a.host.closes, 1);
}

// A duel cut off past the grace time shows the disconnect result and offers only "离开"; when the
// connection comes back, the game server's word on that duel (a loss, with its changes) takes the
// place of "游戏已退出" and the page still offers only "离开".
TEST_F(DuelGameTest, ADuelGivenUpAfterACutShowsTheGameServersLossWhenTheConnectionComesBack) {
    Side& a = join(QStringLiteral("迟"), QStringLiteral("h-core-1"));
    Side& b = join(QStringLiteral("等"), QStringLiteral("h-core-1"));
    ASSERT_TRUE(
        test::waitUntil([&] { return a.visible(DuelButton::start) && b.visible(DuelButton::start); }));
    a.scene->tap(DuelButton::start);
    b.scene->tap(DuelButton::start);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && b.game->playing(); }));
    // The page learns of the drop and waits out its grace time before the connection is really cut,
    // so that the reconnection comes after the grace however busy the machine.
    a.game->disconnectListener()->onDisconnected();
    clock.clock().advanceMs(300);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("网络连接已断开"));
    const int connects = a.status.connects;
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/drop"),
                 QJsonObject{{QStringLiteral("userId"), a.userId}});
    ASSERT_TRUE(test::waitUntil([&] { return b.game->showingResult(); }));
    EXPECT_EQ(b.view().resultLine1, QStringLiteral("胜利啦！"));
    ASSERT_TRUE(test::waitUntil([&] { return a.status.connects > connects; }, 20000));
    ASSERT_TRUE(
        test::waitUntil([&] { return a.view().a.scored == true && a.view().a.gameInfo->score == 95; }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("网络连接中断，本局判负"));
    EXPECT_EQ(a.view().resultStyle, DuelResultStyle::loss);
    EXPECT_EQ(a.view().a.isWinner, false);
    EXPECT_EQ(a.view().a.scoreAdjust, -5);
    EXPECT_EQ(a.view().a.vumbleAdjust, -1);
    EXPECT_EQ(a.view().b.scored, true) << "the opponent's changes too, never 本局不计分";
    EXPECT_EQ(a.view().b.scoreAdjust, 10);
    clock.clock().advanceMs(1000);
    test::pump(100);
    EXPECT_TRUE(a.game->showingResult());
    EXPECT_TRUE(a.visible(DuelButton::exit));
    for (DuelButton other : {DuelButton::start, DuelButton::exercise, DuelButton::changeRoom})
        EXPECT_FALSE(a.visible(other));
}

// A duel cut off and back within the grace time whose result the game server does not tell (it knows
// of no game of this learner): the page says what it knows, claims no result, and the room is free
// after the result's time.
TEST_F(DuelGameTest, ACutDuelWithoutAWordFromTheGameServerEndsWithWhatThisInstallationKnows) {
    Side& a = join(QStringLiteral("独"), QStringLiteral("h-core-2"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomStatus() == "waiting"; }));
    const int room = a.game->roomId();
    pushTo(a.userId, QStringLiteral("sysCmd"), QStringLiteral("BEGIN"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
    const int syncs = DbSyncRequester::requestCount();
    a.game->disconnectListener()->onDisconnected();
    a.game->disconnectListener()->onConnected();
    EXPECT_FALSE(a.game->playing());
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("网络连接中断，本局已结束"));
    EXPECT_GT(DbSyncRequester::requestCount(), syncs) << "the figures come with a sync";
    // The game server still held the connection, and with it the seat: the page is back in its room.
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomId() == room; }));
    EXPECT_EQ(a.view().resultLine2, QStringLiteral("比赛结果将在下次同步后更新"));
    EXPECT_EQ(a.view().a.isWinner, std::nullopt) << "no result claimed";
    EXPECT_EQ(a.view().a.scored, std::nullopt);
    clock.clock().advanceMs(400);
    ASSERT_TRUE(test::waitUntil([&] { return !a.game->showingResult() && a.visible(DuelButton::exercise); }));
    a.scene->tap(DuelButton::exercise);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
}

// A short cut of both learners' game connections, in each state of a room: afterwards each is in a
// room the game server holds, and a duel starts there (practice, for a learner alone) as before.
TEST_F(DuelGameTest, AfterAShortCutOfTheConnectionTheLearnersAreInARoomTheServerHolds) {
    enum class State { waitingAlone, readyTogether, onTheResult, playing };
    const struct {
        const char* name;
        State state;
    } cases[] = {{"waiting alone for an opponent", State::waitingAlone},
                 {"both in the room, ready", State::readyTogether},
                 {"both looking at a result", State::onTheResult},
                 {"both playing", State::playing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sides.clear();
        ASSERT_TRUE(test::waitUntil([] { return serverRooms().empty(); }));
        toasts.errors.clear();
        Side& a = join(QStringLiteral("断"), QStringLiteral("h-core-1"));
        ASSERT_TRUE(test::waitUntil([&] { return a.game->roomStatus() == "waiting"; }));
        std::vector<Side*> learners{&a};
        if (c.state != State::waitingAlone) {
            Side& b = join(QStringLiteral("连"), QStringLiteral("h-core-1"));
            learners.push_back(&b);
            ASSERT_TRUE(test::waitUntil([&] {
                return a.game->roomStatus() == "ready" && b.game->roomStatus() == "ready" &&
                       a.game->playerB().userId == b.userId && b.game->playerB().userId == a.userId;
            }));
            if (c.state != State::readyTogether) {
                a.scene->tap(DuelButton::start);
                b.scene->tap(DuelButton::start);
                ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && b.game->playing(); }));
            }
            if (c.state == State::onTheResult) {
                b.game->sendGameOverCmd(QStringLiteral("A"));
                ASSERT_TRUE(
                    test::waitUntil([&] { return a.game->showingResult() && b.game->showingResult(); }));
            }
        }
        std::vector<std::pair<int, int>> before;
        for (Side* s : learners) {
            ASSERT_TRUE(serverHoldsRoomOf(*s));
            before.emplace_back(s->status.connects, s->status.disconnects);
            server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/drop"),
                         QJsonObject{{QStringLiteral("userId"), s->userId}});
        }
        for (size_t i = 0; i < learners.size(); ++i) {
            Side* s = learners[i];
            // The connection's own reconnection waits a second or so, more after a failed attempt.
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    return s->status.disconnects > before[i].second && s->status.connects > before[i].first;
                },
                20000))
                << "the connection came back";
        }
        ASSERT_TRUE(test::waitUntil(
            [&] {
                for (Side* s : learners)
                    if (!serverHoldsRoomOf(*s))
                        return false;
                return true;
            },
            20000));

        // The room is usable as before: once the result has gone, a duel starts, or practice alone.
        clock.clock().advanceMs(1000);
        if (learners.size() == 2) {
            Side& b = *learners[1];
            ASSERT_TRUE(test::waitUntil(
                [&] { return a.visible(DuelButton::start) && b.visible(DuelButton::start); }));
            EXPECT_EQ(a.game->roomId(), b.game->roomId());
            a.scene->tap(DuelButton::start);
            b.scene->tap(DuelButton::start);
            ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && b.game->playing(); }));
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return a.visible(DuelButton::exercise); }));
            a.scene->tap(DuelButton::exercise);
            ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
        }
        EXPECT_FALSE(toasts.errors.contains(QStringLiteral("操作失败：请先进入房间")))
            << toasts.errors.join(u'|').toStdString();
    }
}

// A link that breaks on the installation's side only (a Wi-Fi drop): the game server still holds the
// old connection when the app's new one comes, and the new one takes its seat. The app asks for its
// private room again without leaving it first, so it is back in its own room as its owner, and the
// friend waiting there never sees it go. A cut the game server sees still brings both back to the room.
TEST_F(DuelGameTest, ACutOnTheInstallationsSideOnlyKeepsItsSeatInItsPrivateRoom) {
    for (const char* cut : {"/__test/socket/half-cut", "/__test/socket/drop"}) {
        SCOPED_TRACE(cut);
        const bool seenByTheServer = QByteArray(cut).endsWith("drop");
        sides.clear();
        ASSERT_TRUE(test::waitUntil([] { return serverRooms().empty(); }));
        DuelRoomRequest own;
        own.createPrivate = true;
        Side& a = join(QStringLiteral("主"), QStringLiteral("h-core-1"), own);
        ASSERT_TRUE(test::waitUntil([&] { return a.game->roomStatus() == "waiting"; }));
        const int room = a.game->roomId();
        DuelRoomRequest byNumber;
        byNumber.joinRoomId = room;
        byNumber.hasJoinKey = true;
        Side& b = join(QStringLiteral("友"), QStringLiteral("h-core-1"), byNumber);
        ASSERT_TRUE(test::waitUntil([&] {
            return a.game->roomStatus() == "ready" && b.game->roomStatus() == "ready" &&
                   a.game->playerB().userId == b.userId && b.game->playerB().userId == a.userId;
        }));
        ASSERT_EQ(serverRooms()[room], (QStringList{a.userId, b.userId}));

        // The friend's page is watched at every turn while the owner is away.
        bool friendSawNobody = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (b.game->playerB().userId != a.userId || b.game->roomId() != room)
                friendSawNobody = true;
        });
        watch.start(0);
        const int connects = a.status.connects;
        const int disconnects = a.status.disconnects;
        const QJsonObject reply = server->json(QStringLiteral("POST"), QString::fromLatin1(cut),
                                               QJsonObject{{QStringLiteral("userId"), a.userId}});
        ASSERT_EQ(reply.value(QStringLiteral("ok")).toBool(), true);
        ASSERT_TRUE(test::waitUntil(
            [&] { return a.status.disconnects > disconnects && a.status.connects > connects; }, 20000))
            << "the app's connection came back";
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const std::map<int, QStringList> rooms = serverRooms();
                const auto it = rooms.find(room);
                return a.game->roomId() == room && a.game->roomStatus() == "ready" && it != rooms.end() &&
                       it->second.size() == 2;
            },
            20000));
        test::pump(200);
        watch.stop();
        if (!seenByTheServer) {
            EXPECT_EQ(serverRooms()[room], (QStringList{a.userId, b.userId}))
                << "the owner kept its own seat";
            EXPECT_FALSE(friendSawNobody) << "the friend saw the owner leave";
        }
        EXPECT_EQ(b.game->roomId(), room);
        EXPECT_EQ(a.game->playerB().userId, b.userId);
        // The room's hall and stakes are told again with the room (its strip keeps showing them).
        ASSERT_TRUE(test::waitUntil([&] { return a.game->roomHall().has_value(); }));
        EXPECT_EQ(a.game->roomHall()->id, QStringLiteral("h-core-1"));

        // The room is ready to play as before.
        clock.clock().advanceMs(1000);
        EXPECT_TRUE(
            test::waitUntil([&] { return a.visible(DuelButton::start) && b.visible(DuelButton::start); }));
    }
}

// The changes of a counted duel can come late: until they come, or the game server has closed the
// result without them, the panels say neither that it counted nor that it did not.
TEST_F(DuelGameTest, AResultIsShownAsCountedOrNotOnlyOnceTheGameServerHasSaidWhich) {
    Side& a = join(QStringLiteral("早"), QStringLiteral("h-core-2"));
    Side& b = join(QStringLiteral("晚"), QStringLiteral("h-core-2"));
    ASSERT_TRUE(test::waitUntil([&] {
        return a.game->roomStatus() == "ready" && a.game->playerB().userGameInfo.has_value() &&
               a.game->playerA().userGameInfo.has_value();
    }));
    // The statistics the game server sends when it has closed a result.
    const auto statistics = [](const Side& s, int score) {
        return QJsonObject{
            {QStringLiteral("userId"), s.userId}, {QStringLiteral("score"), score},
            {QStringLiteral("vumble"), 20},       {QStringLiteral("winCount"), 1},
            {QStringLiteral("lostCount"), 1},     {QStringLiteral("nickName"), QStringLiteral("x")}};
    };
    const auto settledStatistics = [&](int score) {
        return a.game->playerA().userGameInfo->score == score &&
               a.game->playerB().userGameInfo->score == score;
    };

    // A counted duel whose changes are late.
    pushTo(a.userId, QStringLiteral("sysCmd"), QStringLiteral("BEGIN"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
    pushTo(a.userId, QStringLiteral("loser"), b.userId);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    test::pump(1000); // far longer than the game server takes to send a result's changes
    for (const DuelPlayerView* pv : {&a.view().a, &a.view().b}) {
        EXPECT_TRUE(pv->isWinner.has_value());
        EXPECT_EQ(pv->scored, std::nullopt) << "not yet known, so not shown as not counted";
    }
    pushTo(a.userId, QStringLiteral("scoreAdjust"), QJsonArray{10, 2});
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{b.userId, -5, -1});
    pushTo(a.userId, QStringLiteral("userGameInfo"), statistics(a, 110));
    pushTo(a.userId, QStringLiteral("userGameInfo"), statistics(b, 110));
    ASSERT_TRUE(test::waitUntil([&] { return settledStatistics(110); }));
    EXPECT_EQ(a.view().a.scored, true);
    EXPECT_EQ(a.view().a.scoreAdjust, 10);
    EXPECT_EQ(a.view().b.scored, true);
    EXPECT_EQ(a.view().b.scoreAdjust, -5);

    // A duel the game server did not count: its result is closed by the statistics alone.
    pushTo(a.userId, QStringLiteral("sysCmd"), QStringLiteral("BEGIN"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
    EXPECT_EQ(a.view().a.scored, std::nullopt) << "a new game shows none of the last one's changes";
    pushTo(a.userId, QStringLiteral("loser"), a.userId);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    pushTo(a.userId, QStringLiteral("userGameInfo"), statistics(a, 120));
    pushTo(a.userId, QStringLiteral("userGameInfo"), statistics(b, 120));
    ASSERT_TRUE(test::waitUntil([&] { return settledStatistics(120); }));
    EXPECT_EQ(a.view().a.scored, false);
    EXPECT_EQ(a.view().b.scored, false);
    EXPECT_EQ(a.view().a.scoreAdjust, 0);
}

// The statistics the game server sends of a learner.
QJsonObject statisticsOf(const QString& userId, int score) {
    return QJsonObject{{QStringLiteral("userId"), userId}, {QStringLiteral("score"), score},
                       {QStringLiteral("vumble"), 20},     {QStringLiteral("winCount"), 1},
                       {QStringLiteral("lostCount"), 1},   {QStringLiteral("nickName"), QStringLiteral("x")}};
}

// The connection drops after a duel's result and before its changes, and comes back at once: the room
// entered again sends both learners' statistics, which close no result. The panels never say that a
// duel the game server counted counted nothing, nor wait for its changes for good; a result whose
// changes had come keeps them over the same cut.
TEST_F(DuelGameTest, AResultCutOffBeforeItsChangesIsNotShownAsUncountedBackInTheRoom) {
    Side& a = join(QStringLiteral("断"), QStringLiteral("h-core-2"));
    Side& b = join(QStringLiteral("续"), QStringLiteral("h-core-2"));
    ASSERT_TRUE(test::waitUntil([&] {
        return a.game->roomStatus() == "ready" && a.game->playerB().userGameInfo.has_value() &&
               a.game->playerA().userGameInfo.has_value();
    }));
    const int room = a.game->roomId();
    const auto cutAndBack = [&] {
        a.game->disconnectListener()->onDisconnected();
        a.game->disconnectListener()->onConnected();
        // "enterReady" follows both learners' statistics.
        return test::waitUntil([&] { return a.game->roomId() == room && a.game->roomStatus() == "ready"; });
    };

    pushTo(a.userId, QStringLiteral("sysCmd"), QStringLiteral("BEGIN"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
    pushTo(a.userId, QStringLiteral("loser"), b.userId);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    ASSERT_TRUE(cutAndBack());
    EXPECT_TRUE(a.game->showingResult());
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("胜利啦！"));
    for (const DuelPlayerView* pv : {&a.view().a, &a.view().b}) {
        EXPECT_NE(pv->scored, std::optional<bool>(false)) << "not 本局不计分: the game server said nothing";
        EXPECT_FALSE(pv->isWinner && !pv->scored) << "not 结算中 for a result that will not come";
    }

    // A result whose changes came before the cut keeps them.
    pushTo(a.userId, QStringLiteral("sysCmd"), QStringLiteral("BEGIN"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
    pushTo(a.userId, QStringLiteral("loser"), b.userId);
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{a.userId, 10, 2});
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{b.userId, -5, -1});
    pushTo(a.userId, QStringLiteral("userGameInfo"), statisticsOf(a.userId, 110));
    pushTo(a.userId, QStringLiteral("userGameInfo"), statisticsOf(b.userId, 110));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playerB().userGameInfo->score == 110; }));
    ASSERT_TRUE(cutAndBack());
    EXPECT_TRUE(a.game->showingResult());
    EXPECT_EQ(a.view().a.isWinner, true);
    EXPECT_EQ(a.view().a.scored, true);
    EXPECT_EQ(a.view().a.scoreAdjust, 10);
    EXPECT_EQ(a.view().b.scored, true);
    EXPECT_EQ(a.view().b.scoreAdjust, -5);
}

// A loss the game server tells a page that played no duel (the learner's other installation, or a
// page opened after a duel was cut off) is not this page's result: the page keeps waiting for its
// opponent with its room number, and shows nobody on the opponent's side. Its own duel's result it
// shows as ever.
TEST_F(DuelGameTest, ALossOfADuelThisPageDidNotPlayChangesNothingOnIt) {
    DuelRoomRequest own;
    own.createPrivate = true;
    Side& a = join(QStringLiteral("候"), QStringLiteral("h-core-1"), own);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->roomStatus() == "waiting"; }));
    const QString stranger = QStringLiteral("0123456789abcdef0123456789abcdef");
    pushTo(a.userId, QStringLiteral("loser"), a.userId);
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{stranger, 10, 2});
    pushTo(a.userId, QStringLiteral("scoreAdjustPublic"), QJsonArray{a.userId, -5, -1});
    pushTo(a.userId, QStringLiteral("userGameInfo"), statisticsOf(stranger, 130));
    pushTo(a.userId, QStringLiteral("userGameInfo"), statisticsOf(a.userId, 95));
    // Events come in order: once the last one has been taken, all of them have.
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playerA().userGameInfo->score == 95; }));
    EXPECT_FALSE(a.game->showingResult());
    EXPECT_TRUE(a.view().resultLine1.isEmpty());
    EXPECT_EQ(a.view().a.isWinner, std::nullopt);
    EXPECT_FALSE(a.view().b.gameInfo.has_value()) << "nobody entered this room";
    EXPECT_TRUE(a.view().waitingForOpponent);
    EXPECT_TRUE(a.visible(DuelButton::exercise));
    EXPECT_FALSE(a.scene->sounds().contains("failed.mp3"));

    // The page's own game ends with its result.
    pushTo(a.userId, QStringLiteral("sysCmd"), QStringLiteral("BEGIN_EXERCISE"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing(); }));
    pushTo(a.userId, QStringLiteral("loser"), a.userId);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    EXPECT_EQ(a.view().resultLine1, QStringLiteral("游戏结束！"));
}

// A game's props end with it: the panel offers none after the game, nor does the next game start
// with them.
TEST_F(DuelGameTest, PropsNotUsedInAGameAreGoneWhenItEnds) {
    Side& a = join(QStringLiteral("留"), QStringLiteral("h-junior-1"));
    Side& b = join(QStringLiteral("用"), QStringLiteral("h-junior-1"));
    ASSERT_TRUE(
        test::waitUntil([&] { return a.visible(DuelButton::start) && b.visible(DuelButton::start); }));
    a.scene->tap(DuelButton::start);
    b.scene->tap(DuelButton::start);
    ASSERT_TRUE(test::waitUntil([&] { return a.game->playing() && b.game->playing(); }));
    pushTo(a.userId, QStringLiteral("giveProps"), QJsonArray{0, 1});
    ASSERT_TRUE(test::waitUntil([&] { return a.view().props[0] == 1; }));
    b.game->sendGameOverCmd(QStringLiteral("A"));
    ASSERT_TRUE(test::waitUntil([&] { return a.game->showingResult(); }));
    EXPECT_EQ(a.game->playerA().props, (std::array<int, 2>{0, 0}));
    EXPECT_EQ(a.view().props, (std::array<int, 2>{0, 0}));
}

} // namespace
