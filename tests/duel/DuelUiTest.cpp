// The duel hall on tab 3 and the duel page, against the stand-in, logged in as the app does.
#include "../account/AccountFixture.h"
#include "../words/FakeAudioPlayer.h"

#include "common/Async.h"
#include "common/Navigator.h"
#include "realtime/SocketIoClient.h"
#include "ui/IndexPage.h"
#include "ui/IndexPageArgs.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/duel/DuelScreens.h"
#include "ui/duel/GamePage.h"
#include "ui/duel/RussiaPage.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>
#include <nlohmann/json.hpp>

namespace {

using accounttest::DemoLearner;

class DuelUiTest : public accounttest::AccountTest {
protected:
    static void SetUpTestSuite() { server = std::make_unique<test::StandIn>(); }
    static void TearDownTestSuite() {
        SocketIoClient::instance().dispose();
        server.reset();
    }

    void SetUp() override {
        AccountTest::SetUp();
        players.durationMs = 50;
        useStandIn(*server);
        const DemoLearner demo = DemoLearner::read();
        const Result<UserVo> login = run(UserBo::instance().checkUser(
            demo.email, demo.password, ClientType::windows, QStringLiteral("1.0.0")));
        ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
        run(Global::setLoggedInUser(*login.data));
        ASSERT_TRUE(Global::loggedInUser.has_value());
        disableApiLoading = false;
        for (const QString& screen : {Screens::gamePage, Screens::russiaPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        registerDuelScreens();
        router = std::make_unique<Router>();
        router->resize(420, 800);
        Navigator::setInstance(router.get());
    }
    void TearDown() override {
        router.reset();
        Navigator::setInstance(nullptr);
        if (other)
            other->dispose();
        other.reset();
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        // The sounds still playing end (50 ms each, then 100 ms) before their fake players go.
        test::pump(300);
        AccountTest::TearDown();
    }

    // Another learner with a connection of their own, sending raw duel commands.
    void otherLearner() {
        const QJsonObject made = server->json(
            QStringLiteral("POST"), QStringLiteral("/__test/users"),
            QJsonObject{{QStringLiteral("email"),
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@welko.local")},
                        {QStringLiteral("password"), QStringLiteral("pw-123456")}});
        otherId = made.value(QStringLiteral("id")).toString();
        SocketIoClient::Options o;
        const QString url = server->gameUrl();
        const QString id = otherId;
        o.serverUrl = [url] { return url; };
        o.loggedInUserId = [id] { return std::optional<QString>(id); };
        other = std::make_unique<SocketIoClient>(o);
        other->socket().on(QStringLiteral("roomId"),
                           [this](const nlohmann::json& p) { otherRoom = p.get<int>(); });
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

    GamePage* gamePage() const {
        auto* index = qobject_cast<IndexPage*>(router->currentPage());
        return index ? qobject_cast<GamePage*>(index->currentScreen()) : nullptr;
    }
    RussiaPage* russiaPage() const { return qobject_cast<RussiaPage*>(router->currentPage()); }
    template <typename T> T* inHall(const QString& name) const { return gamePage()->findChild<T*>(name); }
    static QDialog* openDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

    static inline std::unique_ptr<test::StandIn> server;
    std::unique_ptr<Router> router;
    std::unique_ptr<SocketIoClient> other;
    QString otherId;
    int otherRoom = -1;
    QList<std::pair<QString, PageFactory>> saved;
    wordstest::FakePlayers players;
};

TEST_F(DuelUiTest, TabThreeShowsTheHallsWithLiveCountsAndOpensAPrivateRoomWithItsNumber) {
    otherLearner();
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-core-1", nullptr}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));

    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::index, IndexPageArgs{3}); }(
                                  router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return gamePage() && gamePage()->hallData().has_value(); }, 10000));

    // Every group starts collapsed, with its live count.
    auto* novice = inHall<QPushButton>(QStringLiteral("hall_group_hg-novice"));
    ASSERT_NE(novice, nullptr);
    EXPECT_EQ(novice->accessibleName(), QStringLiteral("新手区"));
    EXPECT_TRUE(novice->text().endsWith(QStringLiteral("新手区")));
    EXPECT_FALSE(gamePage()->isExpanded(QStringLiteral("新手区")));
    EXPECT_EQ(inHall<QLabel>(QStringLiteral("hall_group_count_hg-novice"))->text(), QStringLiteral("1 在线"));
    EXPECT_EQ(inHall<QLabel>(QStringLiteral("hall_group_count_hg-expert"))->text(), QStringLiteral("0 在线"));
    auto* busyHall = inHall<QLabel>(QStringLiteral("hall_count_h-core-1"));
    EXPECT_FALSE(busyHall->isVisibleTo(gamePage()));
    novice->click();
    EXPECT_TRUE(gamePage()->isExpanded(QStringLiteral("新手区")));
    EXPECT_TRUE(busyHall->isVisibleTo(gamePage()));
    EXPECT_EQ(busyHall->text(), QStringLiteral("1 人在线"));
    EXPECT_EQ(inHall<QLabel>(QStringLiteral("hall_status_h-core-1"))->text(), QStringLiteral("畅通"));
    EXPECT_EQ(inHall<QLabel>(QStringLiteral("hall_count_h-junior-1"))->text(), QStringLiteral("0 人在线"));
    EXPECT_EQ(inHall<QLabel>(QStringLiteral("hall_status_h-junior-1"))->text(), QStringLiteral("空闲"));
    auto* create = inHall<QPushButton>(QStringLiteral("hall_create_h-junior-1"));
    // Reachable by their visible texts.
    EXPECT_EQ(create->text(), QStringLiteral("开房间"));
    EXPECT_EQ(inHall<QPushButton>(QStringLiteral("hall_join_h-junior-1"))->text(), QStringLiteral("进房间"));
    EXPECT_EQ(inHall<QPushButton>(QStringLiteral("hall_match_h-junior-1"))->text(), QStringLiteral("匹配"));

    // "开房间": the duel page enters a private room and shows its number; no change of room there.
    create->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    RussiaPage* page = russiaPage();
    EXPECT_TRUE(disableApiLoading);
    EXPECT_EQ(SocketIoClient::instance().referenceCount(), 1);
    const int room = page->game()->roomId();
    EXPECT_NE(room, otherRoom);
    bool shown = false;
    for (QLabel* l : page->findChildren<QLabel*>())
        shown = shown || (l->isVisibleTo(page) && l->text() == QStringLiteral("房间号：%1").arg(room));
    EXPECT_TRUE(shown) << "the room number is on screen";
    auto* change = page->findChild<QPushButton*>(QStringLiteral("duel_change_room_btn"));
    EXPECT_FALSE(change->isVisibleTo(page));
    auto* exit = page->findChild<QPushButton*>(QStringLiteral("duel_exit_btn"));
    ASSERT_TRUE(exit->isVisibleTo(page));
    EXPECT_EQ(exit->text(), QStringLiteral("离开"));

    // The other learner joins by the number; the private room is then full and ready.
    otherCommand("JOIN_ROOM_BY_ID", nlohmann::ordered_json::array({"h-junior-1", room}));
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->roomStatus() == "ready"; }));
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("duel_start_btn"))->isVisibleTo(page));

    exit->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index; }));
    test::pump(20);
    EXPECT_FALSE(disableApiLoading);
    EXPECT_EQ(SocketIoClient::instance().referenceCount(), 0);
}

TEST_F(DuelUiTest, TheRoomNumberDialogJoinsOnlyAPositiveDecimalNumber) {
    otherLearner();
    otherCommand("CREATE_PRIVATE_ROOM", nlohmann::ordered_json::array({"h-core-2"}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::game); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return qobject_cast<GamePage*>(router->currentPage()) &&
                   qobject_cast<GamePage*>(router->currentPage())->hallData();
        },
        10000));
    auto* hall = qobject_cast<GamePage*>(router->currentPage());
    auto* join = hall->findChild<QPushButton*>(QStringLiteral("hall_join_h-core-2"));
    ASSERT_NE(join, nullptr);

    for (const QString& bad : {QStringLiteral(""), QStringLiteral("abc"), QStringLiteral("12ab"),
                               QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("0x65")}) {
        join->click();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"));
        EXPECT_EQ(field->placeholderText(), QStringLiteral("例如：123"));
        field->setText(bad);
        dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
        test::pump(30);
        EXPECT_EQ(router->currentRoute(), Routes::game) << bad.toStdString();
    }

    join->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
    dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))
        ->setText(QStringLiteral("  %1 ").arg(otherRoom));
    dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() == otherRoom; }));
    ASSERT_TRUE(test::waitUntil([&] { return russiaPage()->game()->roomStatus() == "ready"; }));
    EXPECT_EQ(russiaPage()->game()->playerB().userId, otherId);
}

TEST_F(DuelUiTest, TheDuelPageWithoutAHallOpensTheDuelTab) {
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::russia); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index; }));
    EXPECT_EQ(router->depth(), 2) << "the duel page stays underneath";
    auto* index = qobject_cast<IndexPage*>(router->currentPage());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->selectedIndex(), 3);
}

} // namespace

namespace {

TEST_F(DuelUiTest, AChangeOfRoomReplacesThePageAndAvoidsTheOldRoom) {
    otherLearner();
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-core-2", nullptr}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-2");
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    RussiaPage* first = russiaPage();
    EXPECT_EQ(first->game()->roomId(), otherRoom) << "matched with the waiting learner";
    const int depth = router->depth();

    auto* change = first->findChild<QPushButton*>(QStringLiteral("duel_change_room_btn"));
    ASSERT_TRUE(change->isVisibleTo(first));
    EXPECT_EQ(change->text(), QStringLiteral("换房间 (当前房号: %1)").arg(otherRoom));
    change->click();
    ASSERT_TRUE(test::waitUntil([&] {
        return russiaPage() && russiaPage() != first && russiaPage()->game() &&
               russiaPage()->game()->roomId() != -1;
    }));
    EXPECT_EQ(router->depth(), depth) << "the page was replaced";
    EXPECT_EQ(russiaPage()->game()->exceptRoom(), otherRoom);
    EXPECT_NE(russiaPage()->game()->roomId(), otherRoom);
    EXPECT_EQ(SocketIoClient::instance().referenceCount(), 1);
    EXPECT_TRUE(disableApiLoading) << "the new page still holds the flag";
}

TEST_F(DuelUiTest, AConnectionBackDuringAGameRebuildsTheGameWhichEntersTheHallAnew) {
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-1");
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    RussiaPage* page = russiaPage();
    page->findChild<QPushButton*>(QStringLiteral("duel_exercise_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->playing(); }));
    EXPECT_EQ(page->gamesBuilt(), 1);

    server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/drop"),
                 QJsonObject{{QStringLiteral("userId"), Global::loggedInUser->id}});
    ASSERT_TRUE(test::waitUntil([&] { return !SocketIoClient::instance().socket().connected(); }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->gamesBuilt() == 2 && page->game() && page->game()->roomId() != -1; }, 10000));
    EXPECT_FALSE(page->game()->playing()) << "a new game in a room";
    EXPECT_TRUE(page->loaded());
}

} // namespace
