// A duel on the page "/russia" with the animated scene against the stand-in's game server: this
// learner taps the painted buttons, another learner plays raw commands. Frames run on a manual clock.
// With WELKO_DUEL_SCREENSHOTS set to a folder, the running duel is saved there in both themes.
#include "../account/AccountFixture.h"
#include "../words/FakeAudioPlayer.h"

#include "common/Async.h"
#include "common/Navigator.h"
#include "realtime/SocketIoClient.h"
#include "ui/AppTheme.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/duel/AnimatedDuelScene.h"
#include "ui/duel/DuelScreens.h"
#include "ui/duel/RussiaPage.h"

#include <QDir>
#include <QTest>
#include <QUuid>
#include <nlohmann/json.hpp>

namespace {

using accounttest::DemoLearner;

class DuelSceneUiTest : public accounttest::AccountTest, public ::testing::WithParamInterface<int> {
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
        RussiaPage::setSceneFactory([this](QWidget* parent) {
            AnimatedDuelScene::Options o;
            o.clock = clock;
            o.runFrameLoop = false;
            o.seed = 3;
            scene = new AnimatedDuelScene(o, parent);
            return DuelSceneView{scene, scene};
        });
        RussiaPage::setGameOptions([] {
            MyGame::Options o;
            o.rollCorrectSlot = [] { return 2; };
            return o;
        });
        router = std::make_unique<Router>();
        router->resize(GetParam(), 800);
        router->show();
        Navigator::setInstance(router.get());
    }
    void TearDown() override {
        router.reset();
        Navigator::setInstance(nullptr);
        RussiaPage::setSceneFactory({});
        RussiaPage::setGameOptions({});
        if (other)
            other->dispose();
        other.reset();
        PageRegistry::instance().registerPage(Screens::russiaPage, savedFactory);
        AppTheme::apply(AppTheme::lightTheme());
        test::pump(500);
        AccountTest::TearDown();
    }

    void otherLearner() {
        const QJsonObject made = server->json(
            QStringLiteral("POST"), QStringLiteral("/__test/users"),
            QJsonObject{{QStringLiteral("email"),
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@welko.local")},
                        {QStringLiteral("password"), QStringLiteral("pw-123456")},
                        {QStringLiteral("nickName"), QStringLiteral("小明同学")}});
        otherId = made.value(QStringLiteral("id")).toString();
        SocketIoClient::Options o;
        const QString url = server->gameUrl();
        const QString id = otherId;
        o.serverUrl = [url] { return url; };
        o.loggedInUserId = [id] { return std::optional<QString>(id); };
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
    void frames(int ms) {
        for (int t = 0; t < ms; t += 16) {
            clock->advanceMs(16);
            scene->frame();
        }
    }
    // Waits with frames running: one short frame per turn, so scene time moves about as fast as
    // the real time the server takes.
    template <typename Pred> bool waitFramed(Pred pred) {
        return test::waitUntil([&] {
            clock->advanceMs(4);
            scene->frame();
            return pred();
        });
    }
    void tap(DuelButton b) {
        const std::optional<QRectF> r = scene->buttonRect(b);
        ASSERT_TRUE(r.has_value()) << duelButtonIndex(b);
        QTest::mouseClick(scene, Qt::LeftButton, {}, (r->center() + scene->origin()).toPoint());
    }
    void saveShot(const QString& name) {
        const QString dir = qEnvironmentVariable("WELKO_DUEL_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (bool dark : {false, true}) {
            AppTheme::apply(AppTheme::forDarkMode(dark));
            QCoreApplication::processEvents();
            const QString file = QStringLiteral("%1/duel-%2-%3-%4.png")
                                     .arg(dir, name, QString::number(GetParam()), dark ? "dark" : "light");
            EXPECT_TRUE(router->grab().save(file)) << file.toStdString();
        }
    }

    static inline std::unique_ptr<test::StandIn> server;
    wordstest::FakePlayers players;
    std::shared_ptr<ManualFrameClock> clock = std::make_shared<ManualFrameClock>();
    QPointer<AnimatedDuelScene> scene;
    std::unique_ptr<Router> router;
    std::unique_ptr<SocketIoClient> other;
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
    ASSERT_TRUE(scene);
    EXPECT_DOUBLE_EQ(scene->screenWidth(), GetParam()) << "laid out at the page's width";
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-junior-1", nullptr}));
    ASSERT_TRUE(
        waitFramed([&] { return game()->roomStatus() == "ready" && scene->buttonRect(DuelButton::start); }));
    ASSERT_TRUE(waitFramed([&] { return scene->panelInScene(DuelSide::B); }));
    saveShot(QStringLiteral("room"));

    // "开始比赛" on both sides starts the duel.
    tap(DuelButton::start);
    ASSERT_TRUE(waitFramed([&] { return game()->playerA().started; }));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(waitFramed([&] { return game()->playing(); }));
    otherCommand("GET_NEXT_WORD", nlohmann::ordered_json::array({0, "", ""}));
    ASSERT_TRUE(waitFramed([&] {
        return scene->hasDroppingWord(DuelSide::A) && scene->hasDroppingWord(DuelSide::B) &&
               scene->buttonRect(DuelButton::answer2);
    }));
    EXPECT_EQ(scene->buttonShownText(DuelButton::answer2).left(4),
              game()->playerA().word->getMeaningStr().left(4));

    // The opponent answers wrong three times: its words drop onto its stack.
    for (int i = 1; i <= 3; ++i) {
        otherCommand("GET_NEXT_WORD", nlohmann::ordered_json::array({i, "false", "x"}));
        ASSERT_TRUE(waitFramed([&] { return scene->deadWords(DuelSide::B).size() == i; }));
        ASSERT_TRUE(waitFramed([&] { return !scene->landingLocked(DuelSide::B); }));
    }
    // A wrong answer here drops our word; the next one comes.
    const QString first = game()->playerA().word->spell;
    tap(DuelButton::answer1);
    EXPECT_EQ(scene->deadWords(DuelSide::A), QStringList{first});
    ASSERT_TRUE(
        waitFramed([&] { return scene->hasDroppingWord(DuelSide::A) && game()->playerA().wordIndex == 2; }));
    // The right one explodes it.
    frames(1500);
    tap(DuelButton::answer2);
    EXPECT_FALSE(scene->hasDroppingWord(DuelSide::A));
    EXPECT_EQ(scene->particleCount(), 24);
    frames(96);
    saveShot(QStringLiteral("playing"));
    ASSERT_TRUE(
        waitFramed([&] { return scene->hasDroppingWord(DuelSide::A) && game()->playerA().wordIndex == 3; }));
    EXPECT_EQ(scene->deadWords(DuelSide::A), QStringList{first});

    // Our stack reaches the top by wrong answers: the game is over on our side, the result shows.
    for (int guard = 0; guard < 12 && game()->playing(); ++guard) {
        ASSERT_TRUE(waitFramed([&] { return !game()->playing() || scene->buttonRect(DuelButton::answer1); }));
        if (!game()->playing())
            break;
        tap(DuelButton::answer1);
        ASSERT_TRUE(waitFramed([&] { return !game()->playing() || !scene->landingLocked(DuelSide::A); }));
        ASSERT_TRUE(waitFramed([&] { return !game()->playing() || scene->hasDroppingWord(DuelSide::A); }));
    }
    EXPECT_FALSE(game()->playing());
    ASSERT_TRUE(waitFramed([&] { return game()->showingResult(); }));
    EXPECT_EQ(scene->deadWords(DuelSide::A).size(), 10);
    EXPECT_TRUE(scene->resultLines().contains(QString::fromUtf8("失败了，别灰心，继续努力！")));
    saveShot(QStringLiteral("result"));
}

INSTANTIATE_TEST_SUITE_P(Widths, DuelSceneUiTest, ::testing::Values(420, 1280));

} // namespace
