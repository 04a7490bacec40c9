// A duel on the page "/russia" with the animated scene against the stand-in's game server: this
// learner taps the painted buttons where a mouse can reach them, at the window sizes of a desktop,
// another learner plays raw commands. Frames run on a manual clock. With WELKO_DUEL_SCREENSHOTS set to
// a folder, the room, the running duel, practice and the result are saved there in both themes.
#include "../account/AccountFixture.h"
#include "../words/FakeAudioPlayer.h"
#include "ClientLogin.h"

#include "common/Async.h"
#include "common/Navigator.h"
#include "realtime/SocketIoClient.h"
#include "ui/AppTheme.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/duel/AnimatedDuelScene.h"
#include "ui/duel/DuelScreens.h"
#include "ui/duel/RussiaPage.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

using accounttest::DemoLearner;

class DuelSceneUiTest : public accounttest::AccountTest, public ::testing::WithParamInterface<QSize> {
protected:
    static void SetUpTestSuite() { server = std::make_unique<test::StandIn>(); }
    static void TearDownTestSuite() {
        SocketIoClient::instance().dispose();
        server.reset();
    }

    void SetUp() override {
        AccountTest::SetUp();
        useStandIn(*server);
        players.durationMs = 20;
        const DemoLearner demo = DemoLearner::read();
        const Result<UserVo> login = run(UserBo::instance().checkUser(
            demo.email, demo.password, ClientType::windows, QStringLiteral("1.0.0")));
        ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
        run(Global::setLoggedInUser(*login.data));
        disableApiLoading = false;
        savedFactory = PageRegistry::instance().factory(Screens::russiaPage);
        registerDuelScreens();
        RussiaPage::setSceneOptions([this] {
            AnimatedDuelScene::Options o;
            o.clock = clock;
            o.runFrameLoop = false;
            o.seed = 3;
            return o;
        });
        RussiaPage::setGameOptions([] {
            MyGame::Options o;
            o.rollCorrectSlot = [] { return 2; };
            // A shorter result (four steps), read off the test's clock.
            o.timings.countdownStepMs = 300;
            return o;
        });
        router = std::make_unique<Router>();
        router->resize(GetParam());
        router->show();
        Navigator::setInstance(router.get());
    }
    void TearDown() override {
        router.reset();
        Navigator::setInstance(nullptr);
        RussiaPage::setSceneOptions({});
        RussiaPage::setGameOptions({});
        if (other)
            other->dispose();
        other.reset();
        otherRest.reset();
        PageRegistry::instance().registerPage(Screens::russiaPage, savedFactory);
        AppTheme::apply(AppTheme::lightTheme());
        test::pump(500);
        AccountTest::TearDown();
    }

    void otherLearner() {
        // Logged in with a session of its own, which its connection carries.
        const test::OtherLearner learner = test::logInAnotherLearner(
            *server, QJsonObject{{QStringLiteral("nickName"), QStringLiteral("小明同学")}});
        otherId = learner.userId;
        otherRest = learner.rest;
        SocketIoClient::Options o;
        const QString url = server->gameUrl();
        const QString id = otherId;
        o.serverUrl = [url] { return url; };
        o.loggedInUserId = [id] { return std::optional<QString>(id); };
        std::weak_ptr<RestClient> rest = otherRest;
        o.socket.handshakeCookie = [rest] {
            const auto held = rest.lock();
            return held ? held->cookieHeader() : QByteArray();
        };
        other = std::make_unique<SocketIoClient>(o);
        other->connect();
        ASSERT_TRUE(test::waitUntil([&] { return other->socket().connected(); }));
    }
    void otherCommand(const char* cmd, nlohmann::ordered_json args) {
        nlohmann::ordered_json m;
        m["userId"] = otherId.toStdString();
        m["system"] = "russia";
        m["cmd"] = cmd;
        m["args"] = std::move(args);
        other->socket().emit(QStringLiteral("userCmd"), m);
    }
    RussiaPage* page() const { return qobject_cast<RussiaPage*>(router->currentPage()); }
    MyGame* game() const { return page() ? page()->game() : nullptr; }
    AnimatedDuelScene* scene() const { return page() ? page()->scene() : nullptr; }
    void frames(int ms) {
        for (int t = 0; t < ms; t += 16) {
            advance(16);
            scene()->frame();
        }
    }
    // Scene time and the program's clock move together: the game's countdown reads the latter.
    void advance(int ms) {
        clock->advanceMs(ms);
        accounttest::AccountTest::clock.clock().advanceMs(ms);
    }
    // Waits with frames running: one short frame per turn, so scene time moves about as fast as
    // the real time the server takes.
    template <typename Pred> bool waitFramed(Pred pred) {
        return test::waitUntil([&] {
            advance(4);
            if (scene())
                scene()->frame();
            return pred();
        });
    }
    // A click where a mouse can reach: the button lies wholly inside the window's page.
    void tap(DuelButton b) {
        AnimatedDuelScene* sc = scene();
        ASSERT_TRUE(sc);
        const std::optional<QRectF> r = sc->buttonRect(b);
        ASSERT_TRUE(r.has_value()) << duelButtonIndex(b);
        const QRect onPage =
            r->translated(sc->origin()).toAlignedRect().translated(sc->mapTo(router.get(), QPoint()));
        ASSERT_TRUE(router->rect().contains(onPage)) << duelButtonIndex(b) << " lies at y " << onPage.top()
                                                     << ".." << onPage.bottom() << " of " << router->height();
        QTest::mouseClick(sc, Qt::LeftButton, {}, (r->center() + sc->origin()).toPoint());
    }
    // Every push button the scene shows now lies inside the window.
    void expectButtonsInside() {
        AnimatedDuelScene* sc = scene();
        ASSERT_TRUE(sc);
        for (const auto& item : sc->accessibleItems()) {
            const QRect onPage = item.rect.translated(sc->mapTo(router.get(), QPoint()));
            EXPECT_TRUE(router->rect().contains(onPage)) << item.name.toStdString();
        }
    }
    void saveShot(const QString& name) {
        const QString dir = qEnvironmentVariable("WELKO_DUEL_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (bool dark : {false, true}) {
            AppTheme::apply(AppTheme::forDarkMode(dark));
            QCoreApplication::processEvents();
            const QString file = QStringLiteral("%1/duel-%2-%3x%4-%5.png")
                                     .arg(dir, name, QString::number(GetParam().width()),
                                          QString::number(GetParam().height()), dark ? "dark" : "light");
            EXPECT_TRUE(router->grab().save(file)) << file.toStdString();
        }
    }

    static inline std::unique_ptr<test::StandIn> server;
    wordstest::FakePlayers players;
    std::shared_ptr<ManualFrameClock> clock = std::make_shared<ManualFrameClock>();
    std::unique_ptr<Router> router;
    std::unique_ptr<SocketIoClient> other;
    std::shared_ptr<RestClient> otherRest;
    QString otherId;
    PageFactory savedFactory;
};

TEST_P(DuelSceneUiTest, ADuelIsPlayedByTappingThePaintedButtons) {
    otherLearner();
    GameHallVo hall;
    hall.id = QStringLiteral("h-junior-1");
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return game() && game()->roomId() != -1; }));
    ASSERT_TRUE(scene());
    EXPECT_EQ(scene()->size(), router->size()) << "the scene fills the window";
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-junior-1", nullptr}));
    ASSERT_TRUE(waitFramed(
        [&] { return game()->roomStatus() == "ready" && scene()->buttonRect(DuelButton::start); }));
    ASSERT_TRUE(waitFramed([&] { return scene()->panelInScene(DuelSide::B); }));
    saveShot(QStringLiteral("room"));

    // "开始比赛" on both sides starts the duel.
    tap(DuelButton::start);
    ASSERT_TRUE(waitFramed([&] { return game()->playerA().started; }));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(waitFramed([&] { return game()->playing(); }));
    otherCommand("GET_NEXT_WORD", nlohmann::ordered_json::array({0, "", ""}));
    ASSERT_TRUE(waitFramed([&] {
        return scene()->hasDroppingWord(DuelSide::A) && scene()->hasDroppingWord(DuelSide::B) &&
               scene()->buttonRect(DuelButton::answer2);
    }));
    EXPECT_EQ(scene()->buttonShownText(DuelButton::answer2).left(4),
              game()->playerA().word->getMeaningStr().left(4));

    // The opponent answers wrong three times: its words drop onto its stack.
    for (int i = 1; i <= 3; ++i) {
        otherCommand("GET_NEXT_WORD", nlohmann::ordered_json::array({i, "false", "x"}));
        ASSERT_TRUE(waitFramed([&] { return scene()->deadWords(DuelSide::B).size() == i; }));
        ASSERT_TRUE(waitFramed([&] { return !scene()->landingLocked(DuelSide::B); }));
    }
    // A wrong answer here drops our word; the next one comes.
    const QString first = game()->playerA().word->spell;
    tap(DuelButton::answer1);
    EXPECT_EQ(scene()->deadWords(DuelSide::A), QStringList{first});
    ASSERT_TRUE(waitFramed(
        [&] { return scene()->hasDroppingWord(DuelSide::A) && game()->playerA().wordIndex == 2; }));
    // The right one explodes it.
    frames(1500);
    tap(DuelButton::answer2);
    EXPECT_FALSE(scene()->hasDroppingWord(DuelSide::A));
    EXPECT_EQ(scene()->particleCount(), 24);
    frames(96);
    saveShot(QStringLiteral("playing"));
    ASSERT_TRUE(waitFramed(
        [&] { return scene()->hasDroppingWord(DuelSide::A) && game()->playerA().wordIndex == 3; }));
    EXPECT_EQ(scene()->deadWords(DuelSide::A), QStringList{first});

    // Our stack reaches the top by wrong answers: the game is over on our side, the result shows.
    for (int guard = 0; guard < 12 && game()->playing(); ++guard) {
        ASSERT_TRUE(
            waitFramed([&] { return !game()->playing() || scene()->buttonRect(DuelButton::answer1); }));
        if (!game()->playing())
            break;
        tap(DuelButton::answer1);
        ASSERT_TRUE(waitFramed([&] { return !game()->playing() || !scene()->landingLocked(DuelSide::A); }));
        ASSERT_TRUE(waitFramed([&] { return !game()->playing() || scene()->hasDroppingWord(DuelSide::A); }));
    }
    EXPECT_FALSE(game()->playing());
    ASSERT_TRUE(waitFramed([&] { return game()->showingResult(); }));
    EXPECT_EQ(scene()->deadWords(DuelSide::A).size(), 10);
    EXPECT_TRUE(scene()->resultLines().contains(QString::fromUtf8("失败了，别灰心，继续努力！")));
    saveShot(QStringLiteral("result"));
}

// A private room tells where a friend types its number, and a duel lost to a cut of the connection
// says so with its changes, within the window at every size.
TEST_P(DuelSceneUiTest, APrivateRoomTellsHowAFriendJoinsAndACutDuelShowsItsLoss) {
    otherLearner();
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-2");
    DuelRoomRequest request;
    request.createPrivate = true;
    runDetached(
        [](Router* r, GameHallVo h, DuelRoomRequest q) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, q});
        }(router.get(), hall, request),
        QStringLiteral("test"));
    ASSERT_TRUE(waitFramed([&] { return game() && game()->roomStatus() == "waiting"; }));
    const int room = game()->roomId();
    ASSERT_TRUE(waitFramed(
        [&] { return scene()->panelLines(DuelSide::B).contains(QStringLiteral("任一大厅「进房间」")); }));
    EXPECT_TRUE(scene()->panelLines(DuelSide::B).contains(QStringLiteral("房间号：%1").arg(room)));
    expectButtonsInside();
    // The hints are read inside their panel, at every size.
    const QRect panel = scene()->groundRect(DuelSide::B).translated(scene()->origin()).toAlignedRect();
    for (const auto& item : scene()->accessibleItems()) {
        if (item.name.startsWith(QStringLiteral("对手 "))) {
            EXPECT_TRUE(panel.contains(item.rect)) << item.name.toStdString();
        }
    }
    saveShot(QStringLiteral("private-room"));

    // The friend types the number in another hall's dialog.
    otherCommand("JOIN_ROOM_BY_ID", nlohmann::ordered_json::array({"h-junior-1", room}));
    ASSERT_TRUE(waitFramed(
        [&] { return game()->roomStatus() == "ready" && scene()->buttonRect(DuelButton::start); }));
    tap(DuelButton::start);
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(waitFramed([&] { return game()->playing(); }));
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                 QJsonObject{{QStringLiteral("advanceMs"), 15000}});
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/drop"),
                 QJsonObject{{QStringLiteral("userId"), Global::loggedInUser->id}});
    // Waited for without moving the clocks: the result shows as long as its countdown.
    ASSERT_TRUE(test::waitUntil([&] { return game()->showingResult() && game()->playerA().scored == true; }));
    frames(64);
    EXPECT_TRUE(scene()->resultLines().contains(QStringLiteral("网络连接中断，本局判负")));
    const QStringList mine = scene()->panelLines(DuelSide::A);
    EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("积分 -"));
    })) << mine.join(u'|').toStdString();
    expectButtonsInside();
    saveShot(QStringLiteral("cut-result"));
    // Then the room again, with the friend.
    ASSERT_TRUE(waitFramed(
        [&] { return game()->roomStatus() == "ready" && scene()->buttonRect(DuelButton::start); }));
    EXPECT_EQ(game()->roomId(), room);
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, DuelSceneUiTest,
                         ::testing::Values(QSize(360, 560), QSize(420, 880), QSize(1100, 760),
                                           QSize(1920, 1040)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

} // namespace

namespace {

QDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

TEST_P(DuelSceneUiTest, PracticeIsPlayedWithinTheWindowAndEscLeavesTheRoomForTheHall) {
    otherLearner();
    QStringList left;
    other->socket().on(QStringLiteral("leaveRoom"), [&](const nlohmann::json& p) {
        left << QString::fromStdString(p.at(0).get<std::string>());
    });
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-core-1", nullptr}));
    // The hall, and the duel page over it (each push waits for its page to close).
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::game); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-1");
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return game() && game()->roomStatus() == "ready"; }));
    ASSERT_TRUE(waitFramed([&] { return scene()->buttonRect(DuelButton::start).has_value(); }));
    expectButtonsInside();

    tap(DuelButton::exercise);
    ASSERT_TRUE(waitFramed([&] {
        return game()->playing() && scene()->buttonRect(DuelButton::answer3) &&
               scene()->hasDroppingWord(DuelSide::A);
    }));
    expectButtonsInside();
    saveShot(QStringLiteral("practice"));
    // "不认识" drops the word; the next one comes, and "结束练习" ends the practice.
    const QString first = game()->playerA().word->spell;
    tap(DuelButton::dontKnow);
    EXPECT_EQ(scene()->deadWords(DuelSide::A), QStringList{first});
    ASSERT_TRUE(waitFramed(
        [&] { return game()->playerA().wordIndex == 2 && scene()->hasDroppingWord(DuelSide::A); }));
    tap(DuelButton::endPractice);
    ASSERT_TRUE(waitFramed([&] { return game()->showingResult(); }));
    expectButtonsInside();
    saveShot(QStringLiteral("practice-result"));
    // The result shows until its countdown has run down on the program's clock.
    advance(1200);
    ASSERT_TRUE(
        waitFramed([&] { return !game()->showingResult() && scene()->buttonRect(DuelButton::exit); }));
    expectButtonsInside();

    // Esc goes back as "离开" does: the room is left and the hall comes back.
    QTest::keyClick(page(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    ASSERT_TRUE(test::waitUntil([&] { return left.contains(Global::loggedInUser->id); }));
}

TEST_P(DuelSceneUiTest, TheDesktopBackDuringADuelAsksFirstBecauseLeavingLosesIt) {
    if (GetParam() != QSize(1100, 760))
        GTEST_SKIP() << "one size is enough for the question";
    otherLearner();
    QStringList losers;
    other->socket().on(QStringLiteral("loser"), [&](const nlohmann::json& p) {
        losers << QString::fromStdString(p.get<std::string>());
    });
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-2");
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-core-2", nullptr}));
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::game); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return game() && game()->roomStatus() == "ready"; }));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(waitFramed([&] { return scene()->buttonRect(DuelButton::start).has_value(); }));
    tap(DuelButton::start);
    ASSERT_TRUE(waitFramed([&] { return game()->playing(); }));

    // Alt+Left asks; staying keeps the duel running.
    QTest::keyClick(page(), Qt::Key_Left, Qt::AltModifier);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
    EXPECT_TRUE(page()->askingToLeave());
    dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_cancel_btn"))->click();
    test::pump(50);
    ASSERT_TRUE(page());
    EXPECT_TRUE(game()->playing());
    EXPECT_TRUE(losers.isEmpty());

    // The mouse's back button asks again; leaving loses the duel.
    QTest::mouseClick(scene(), Qt::BackButton, {}, scene()->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
    dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    ASSERT_TRUE(test::waitUntil([&] { return losers.contains(Global::loggedInUser->id); }));
}

// A whole duel by keys alone, as a learner without a mouse plays it: Tab reaches each painted control,
// Return or Space presses it; "开始比赛", the answers, a prop, and "离开" at the end.
TEST_P(DuelSceneUiTest, ADuelIsPlayedByKeysAlone) {
    if (GetParam() != QSize(1100, 760))
        GTEST_SKIP() << "one size is enough for the keys";
    // Answers come as fast as keys press them: the game server's pace for a person is off.
    server->json(QStringLiteral("PUT"), QStringLiteral("/__test/duel-pace"),
                 QJsonObject{{QStringLiteral("enforced"), false}});
    const auto paceOn = qScopeGuard([] {
        server->json(QStringLiteral("PUT"), QStringLiteral("/__test/duel-pace"),
                     QJsonObject{{QStringLiteral("enforced"), true}});
    });
    otherLearner();
    QStringList left;
    other->socket().on(QStringLiteral("leaveRoom"), [&](const nlohmann::json& p) {
        left << QString::fromStdString(p.at(0).get<std::string>());
    });
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-core-2", nullptr}));
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::game); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-2");
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return game() && game()->roomStatus() == "ready"; }));
    router->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(router.get()));
    QWindow* window = router->windowHandle();

    // What a screen reader hears as focused on the scene.
    const auto focused = [&]() -> QString {
        QAccessibleInterface* iface = scene() ? QAccessible::queryAccessibleInterface(scene()) : nullptr;
        QAccessibleInterface* child = iface ? iface->focusChild() : nullptr;
        return child ? child->text(QAccessible::Name) : QString();
    };
    const auto nameOf = [&](AnimatedDuelScene::AccessibleItem::Kind kind, int id) {
        for (const auto& item : scene()->accessibleItems())
            if (item.kind == kind && item.id == id)
                return item.name;
        return QString();
    };
    // Tab until the control is focused (a frame between keys, as the screen refreshes).
    const auto tabTo = [&](AnimatedDuelScene::AccessibleItem::Kind kind, int id) {
        const QString name = nameOf(kind, id);
        for (int i = 0; i < 12 && !name.isEmpty() && focused() != name; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            frames(16);
        }
        return !name.isEmpty() && focused() == name;
    };
    const auto button = AnimatedDuelScene::AccessibleItem::button;

    ASSERT_TRUE(waitFramed([&] { return scene()->buttonRect(DuelButton::start).has_value(); }));
    ASSERT_TRUE(tabTo(button, duelButtonIndex(DuelButton::start))) << focused().toStdString();
    saveShot(QStringLiteral("keys-room"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFramed([&] { return game()->playerA().started; }));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(waitFramed([&] { return game()->playing(); }));
    otherCommand("GET_NEXT_WORD", nlohmann::ordered_json::array({0, "", ""}));

    // Five right answers (the second button, here) earn the add-row prop.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(waitFramed([&] {
            return game()->playerA().wordIndex == i && scene()->hasDroppingWord(DuelSide::A) &&
                   scene()->buttonRect(DuelButton::answer2);
        })) << i;
        ASSERT_TRUE(tabTo(button, duelButtonIndex(DuelButton::answer2))) << i;
        QTest::keyClick(window, i % 2 ? Qt::Key_Return : Qt::Key_Space);
        EXPECT_FALSE(scene()->hasDroppingWord(DuelSide::A)) << "exploded";
    }
    ASSERT_TRUE(waitFramed([&] { return game()->playerA().props[0] == 1; }));
    const double floorB = scene()->jetRect(DuelSide::B).height();
    ASSERT_TRUE(tabTo(AnimatedDuelScene::AccessibleItem::prop, 0));
    saveShot(QStringLiteral("keys-prop"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFramed([&] { return scene()->jetRect(DuelSide::B).height() > floorB; }))
        << "the opponent's floor rose by a row";

    // Wrong answers until our stack is full: the duel is lost.
    for (int guard = 0; guard < 14 && game()->playing(); ++guard) {
        ASSERT_TRUE(waitFramed([&] {
            return !game()->playing() ||
                   (scene()->hasDroppingWord(DuelSide::A) && !scene()->landingLocked(DuelSide::A) &&
                    scene()->buttonRect(DuelButton::answer1));
        }));
        if (!game()->playing())
            break;
        ASSERT_TRUE(tabTo(button, duelButtonIndex(DuelButton::answer1)));
        QTest::keyClick(window, Qt::Key_Space);
    }
    ASSERT_TRUE(waitFramed([&] { return game()->showingResult(); }));
    EXPECT_TRUE(scene()->resultLines().contains(QString::fromUtf8("失败了，别灰心，继续努力！")));

    // Once the result has been shown, "离开" by keys: back in the hall, out of the room.
    advance(1200);
    ASSERT_TRUE(waitFramed([&] { return scene()->buttonRect(DuelButton::exit).has_value(); }));
    ASSERT_TRUE(tabTo(button, duelButtonIndex(DuelButton::exit)));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    ASSERT_TRUE(test::waitUntil([&] { return left.contains(Global::loggedInUser->id); }));
}

} // namespace
