// The duel hall on tab 3 and the duel page, against the stand-in, logged in as the app does.
#include "../account/AccountFixture.h"
#include "../words/FakeAudioPlayer.h"
#include "ClientLogin.h"

#include "api/HttpClient.h"
#include "api/RowConversions.h"
#include "common/Async.h"
#include "common/Navigator.h"
#include "db/Database.h"
#include "db/UserDbLogDto.h"
#include "duel/GameHall.h"
#include "realtime/SocketIoClient.h"
#include "sync/UserDbSync.h"
#include "ui/AppTheme.h"
#include "ui/IndexPage.h"
#include "ui/IndexPageArgs.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/duel/AnimatedDuelScene.h"
#include "ui/duel/DuelScreens.h"
#include "ui/duel/GamePage.h"
#include "ui/duel/RussiaPage.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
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
        otherRest.reset();
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        // The sounds still playing end (50 ms each, then 100 ms) before their fake players go.
        test::pump(300);
        AccountTest::TearDown();
    }

    // Another learner with a connection of their own, sending raw duel commands.
    void otherLearner() {
        // Logged in with a session of its own, which its connection carries.
        const test::OtherLearner learner = test::logInAnotherLearner(*server);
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
    // What a screen reader finds on the duel page's scene by its name.
    static std::optional<AnimatedDuelScene::AccessibleItem> onScene(RussiaPage* page, const QString& name) {
        if (!page || !page->scene())
            return std::nullopt;
        for (const auto& item : page->scene()->accessibleItems())
            if (item.name == name)
                return item;
        return std::nullopt;
    }
    static bool shows(RussiaPage* page, const QString& name) {
        return test::waitUntil([&] { return onScene(page, name).has_value(); });
    }
    static void press(RussiaPage* page, const QString& name) {
        const auto item = onScene(page, name);
        ASSERT_TRUE(item) << name.toStdString();
        page->scene()->pressAccessibleItem(item->kind, item->id);
    }
    // With WELKO_DUEL_SCREENSHOTS set to a folder: the room-number dialog over the hall at the window's
    // default size, in both themes, as the screen shows them.
    void saveDialogShot(const QString& hallId) {
        const QString dir = qEnvironmentVariable("WELKO_DUEL_SCREENSHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        const QSize size = router->size();
        router->resize(1100, 760);
        for (bool dark : {false, true}) {
            AppTheme::apply(AppTheme::forDarkMode(dark));
            inHall<QPushButton>(QStringLiteral("hall_join_%1").arg(hallId))->click();
            QDialog* dialog = nullptr;
            ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
            test::pump(300);
            QPixmap shot = router->grab();
            QPainter p(&shot);
            p.drawPixmap(dialog->geometry().topLeft() - router->geometry().topLeft(), dialog->grab());
            p.end();
            EXPECT_TRUE(
                shot.save(QStringLiteral("%1/duel-join-dialog-%2.png").arg(dir, dark ? "dark" : "light")));
            // And as it tells a text that gives no number.
            dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))
                ->setText(QStringLiteral("58266e"));
            dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
            test::pump(300);
            QPixmap told = router->grab();
            QPainter q(&told);
            q.drawPixmap(dialog->geometry().topLeft() - router->geometry().topLeft(), dialog->grab());
            q.end();
            EXPECT_TRUE(told.save(
                QStringLiteral("%1/duel-join-dialog-told-%2.png").arg(dir, dark ? "dark" : "light")));
            dialog->reject();
            ASSERT_TRUE(test::waitUntil([&] { return openDialog() == nullptr; }));
        }
        AppTheme::apply(AppTheme::lightTheme());
        router->resize(size);
    }
    static QDialog* openDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

    static inline std::unique_ptr<test::StandIn> server;
    std::unique_ptr<Router> router;
    std::unique_ptr<SocketIoClient> other;
    std::shared_ptr<RestClient> otherRest;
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
    // (The scene lays itself out once it is shown at its size.)
    router->show();
    create->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    RussiaPage* page = russiaPage();
    EXPECT_TRUE(disableApiLoading);
    EXPECT_EQ(SocketIoClient::instance().referenceCount(), 1);
    const int room = page->game()->roomId();
    EXPECT_NE(room, otherRoom);
    EXPECT_TRUE(shows(page, QStringLiteral("对手 房间号：%1").arg(room))) << "the room number is on screen";
    EXPECT_TRUE(shows(page, QStringLiteral("对手 任一大厅「进房间」"))) << "and where a friend types it";
    EXPECT_TRUE(shows(page, QStringLiteral("离开")));
    EXPECT_FALSE(onScene(page, QStringLiteral("换房间 (当前房号: %1)").arg(room)))
        << "no change of a private room";

    // The other learner joins by the number; the private room is then full and ready.
    otherCommand("JOIN_ROOM_BY_ID", nlohmann::ordered_json::array({"h-junior-1", room}));
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->roomStatus() == "ready"; }));
    EXPECT_TRUE(shows(page, QStringLiteral("开始比赛")));

    press(page, QStringLiteral("离开"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index; }));
    test::pump(20);
    EXPECT_FALSE(disableApiLoading);
    EXPECT_EQ(SocketIoClient::instance().referenceCount(), 0);
}

// The online counts are the back end's: F5 asks for them again, and so does the hall when a room
// closes over it.
TEST_F(DuelUiTest, TheHallLoadsItsCountsAgainOnF5AndWhenARoomCloses) {
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::index, IndexPageArgs{3}); }(
                                  router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return gamePage() && gamePage()->hallData().has_value(); }, 10000));
    const auto shownCount = [&] {
        auto* label = inHall<QLabel>(QStringLiteral("hall_count_h-core-2"));
        return label ? label->text() : QString();
    };
    const QString before = shownCount();
    ASSERT_TRUE(before.endsWith(QStringLiteral(" 人在线"))) << before.toStdString();
    const int countBefore = before.section(QLatin1Char(' '), 0, 0).toInt();

    // Someone enters the hall after it loaded: F5 shows them.
    otherLearner();
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-core-2", nullptr}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    EXPECT_EQ(shownCount(), before) << "nothing reloads by itself";
    EXPECT_TRUE(router->refresh());
    ASSERT_TRUE(test::waitUntil([&] {
        return shownCount() == QStringLiteral("%1 人在线").arg(countBefore + 1);
    })) << shownCount().toStdString();

    // They leave while this learner is in a room of another hall: back in the hall, the count is the
    // server's again.
    router->show();
    inHall<QPushButton>(QStringLiteral("hall_create_h-junior-1"))->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    otherCommand("LEAVE_HALL", nlohmann::ordered_json::array());
    // Commands are taken in order: the refusal of a start outside any room says the leave was taken.
    bool refused = false;
    other->socket().on(QStringLiteral("error"), [&](const nlohmann::json&) { refused = true; });
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(test::waitUntil([&] { return refused; }));
    press(russiaPage(), QStringLiteral("离开"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index && gamePage(); }));
    ASSERT_TRUE(test::waitUntil([&] { return shownCount() == before; })) << shownCount().toStdString();
}

// The number as people type it joins: full-width digits (as many Chinese input methods type them),
// spaces between the digits, the room page's "房间号：N" pasted whole, and the plain number beside
// them. A text that gives no number is told in the dialog, which keeps what was typed.
TEST_F(DuelUiTest, TheRoomNumberDialogJoinsANumberAsPeopleTypeItAndTellsWhatIsNone) {
    otherLearner();
    otherCommand("CREATE_PRIVATE_ROOM", nlohmann::ordered_json::array({"h-core-2"}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    router->show();
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::game); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return qobject_cast<GamePage*>(router->currentPage()) &&
                   qobject_cast<GamePage*>(router->currentPage())->hallData();
        },
        10000));
    auto* hall = qobject_cast<GamePage*>(router->currentPage());
    // The hall's cards are built again each time it comes back from a room.
    const auto joinButton = [hall] {
        return hall->findChild<QPushButton*>(QStringLiteral("hall_join_h-core-2"));
    };
    ASSERT_NE(joinButton(), nullptr);
    const auto confirm = [](QDialog* dialog, const QString& text) {
        dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))->setText(text);
        dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
    };
    const auto captionOf = [](QDialog* dialog) {
        return dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))->accessibleName();
    };

    for (const QString& bad :
         {QStringLiteral(""), QStringLiteral("abc"), QStringLiteral("12ab"), QStringLiteral("0"),
          QStringLiteral("-3"), QStringLiteral("0x65"), QStringLiteral("房间号：")}) {
        joinButton()->click();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
        EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))->placeholderText(),
                  QStringLiteral("例如：385102"));
        confirm(dialog, bad);
        // The dialog stays, saying why, with the text to mend.
        QDialog* again = dialog;
        ASSERT_TRUE(test::waitUntil([&] { return captionOf(again) == GameHall::roomNumberProblem(bad); }))
            << bad.toStdString();
        EXPECT_EQ(openDialog(), again);
        EXPECT_EQ(again->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))->text(), bad);
        bool captionShown = false;
        for (QLabel* label : again->findChildren<QLabel*>())
            captionShown = captionShown || label->text() == GameHall::roomNumberProblem(bad);
        EXPECT_TRUE(captionShown) << bad.toStdString();
        // Told to a screen reader as it is given: the field's new name is heard only when the focus
        // comes back to it.
        QWidget* said = again->findChild<QWidget*>(QStringLiteral("kit_announcer"));
        ASSERT_TRUE(said);
        EXPECT_EQ(said->accessibleName(), GameHall::roomNumberProblem(bad)) << bad.toStdString();
        // 取消 still leaves the hall as it was.
        again->findChild<QPushButton*>(QStringLiteral("kit_dialog_cancel_btn"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return openDialog() == nullptr; }));
        test::pump(30);
        EXPECT_EQ(router->currentRoute(), Routes::game) << bad.toStdString();
    }

    QString fullWidth;
    for (const QChar c : QString::number(otherRoom))
        fullWidth += QChar(0xFF10 + (c.unicode() - u'0'));
    const QString digits = QString::number(otherRoom);
    const QString spaced = digits.left(3) + QLatin1Char(' ') + digits.mid(3);
    for (const QString& typed : {QStringLiteral("  %1 ").arg(otherRoom), fullWidth, spaced,
                                 QStringLiteral("房间号：%1").arg(otherRoom)}) {
        joinButton()->click();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
        confirm(dialog, typed);
        ASSERT_TRUE(test::waitUntil([&] {
            return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() == otherRoom &&
                   russiaPage()->game()->roomStatus() == "ready";
        })) << typed.toStdString();
        EXPECT_EQ(russiaPage()->game()->playerB().userId, otherId);
        EXPECT_EQ(openDialog(), nullptr);
        ASSERT_TRUE(shows(russiaPage(), QStringLiteral("离开")));
        press(russiaPage(), QStringLiteral("离开"));
        ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
        ASSERT_TRUE(test::waitUntil([&] { return RussiaPage::openPages() == 0; }));
    }
}

// A room joined by number from another hall's dialog plays at its own hall's stakes: the page says
// which hall and what a game there wins and loses before play starts, and the result's changes are
// that hall's. A room of the page's own hall shows the usual stakes, without the warning.
TEST_F(DuelUiTest, ARoomOfAnotherHallShowsItsHallAndStakesBeforePlayAndItsResultIsTheRooms) {
    otherLearner();
    otherCommand("CREATE_PRIVATE_ROOM", nlohmann::ordered_json::array({"h-core-2"}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    router->show();
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::game); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return qobject_cast<GamePage*>(router->currentPage()) &&
                   qobject_cast<GamePage*>(router->currentPage())->hallData();
        },
        10000));
    auto* hall = qobject_cast<GamePage*>(router->currentPage());
    // Typed in the 新手场's dialog (base 10); the room is the 高手场's (base 50).
    hall->findChild<QPushButton*>(QStringLiteral("hall_join_h-core-1"))->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
    dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))->setText(QString::number(otherRoom));
    dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] {
        return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomStatus() == "ready";
    }));
    RussiaPage* page = russiaPage();
    ASSERT_TRUE(shows(page, QStringLiteral("开始比赛")));
    EXPECT_TRUE(shows(page, QStringLiteral("本房间属于 核心词汇·高手场　底分 50")));
    EXPECT_TRUE(shows(page, QStringLiteral("胜 积分 +50 Welko糖 +10　负 积分 -25 Welko糖 -5")));

    press(page, QStringLiteral("开始比赛"));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->playing(); }));
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                 QJsonObject{{QStringLiteral("advanceMs"), 15000}});
    // The opponent loses: this learner's changes are the room's.
    otherCommand("GAME_OVER", nlohmann::ordered_json::array({"A"}));
    EXPECT_TRUE(shows(page, QStringLiteral("我方 积分 +50")));
    EXPECT_TRUE(shows(page, QStringLiteral("我方 Welko糖 +10")));
    clock.clock().advanceMs(4000);
    ASSERT_TRUE(shows(page, QStringLiteral("离开")));
    press(page, QStringLiteral("离开"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    ASSERT_TRUE(test::waitUntil([&] { return RussiaPage::openPages() == 0; }));

    // The page's own hall: the usual stakes, and no word of another hall.
    hall->findChild<QPushButton*>(QStringLiteral("hall_match_h-core-1"))->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    page = russiaPage();
    EXPECT_TRUE(shows(page, QStringLiteral("核心词汇·新手场　底分 10")));
    EXPECT_TRUE(shows(page, QStringLiteral("胜 积分 +10 Welko糖 +2　负 积分 -5 Welko糖 -1")));
    for (const auto& item : page->scene()->accessibleItems())
        EXPECT_FALSE(item.name.contains(QStringLiteral("本房间属于"))) << item.name.toStdString();
}

// A number that names no room (or one tried past the allowance) is refused: the learner is back in the
// hall as it was, with the reason. The number a friend was told joins from any hall's dialog.
TEST_F(DuelUiTest, ARefusedRoomNumberLeavesTheHallAsItWasAndTheRightOneJoinsFromAnyHall) {
    otherLearner();
    otherCommand("CREATE_PRIVATE_ROOM", nlohmann::ordered_json::array({"h-core-2"}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    router->show();
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::index, IndexPageArgs{3}); }(
                                  router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return gamePage() && gamePage()->hallData().has_value(); }, 10000));
    GamePage* hall = gamePage();
    inHall<QPushButton>(QStringLiteral("hall_group_hg-novice"))->click();
    ASSERT_TRUE(hall->isExpanded(QStringLiteral("新手区")));
    const auto typeNumber = [&](const QString& hallId, int number) {
        inHall<QPushButton>(QStringLiteral("hall_join_%1").arg(hallId))->click();
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
        dialog->findChild<QLineEdit*>(QStringLiteral("kit_dialog_field"))->setText(QString::number(number));
        dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
    };
    // Tells the refusal, and leaves the learner where it was.
    const auto refused = [&](int number, const QString& reason) {
        toasts.errors.clear();
        typeNumber(QStringLiteral("h-core-1"), number);
        ASSERT_TRUE(test::waitUntil([&] { return toasts.errors.contains(reason); }))
            << toasts.errors.join(u'|').toStdString();
        ASSERT_TRUE(test::waitUntil([&] {
            return router->currentRoute() == Routes::index && gamePage() == hall &&
                   RussiaPage::openPages() == 0;
        }));
        EXPECT_TRUE(hall->isExpanded(QStringLiteral("新手区")));
        EXPECT_TRUE(hall->hallData().has_value());
        EXPECT_FALSE(inHall<QLabel>(QStringLiteral("hall_count_h-core-1"))->text().isEmpty());
    };
    const int wrong = otherRoom == 999999 ? 999998 : 999999;
    refused(wrong, QStringLiteral("操作失败：房间%1不存在").arg(wrong));
    saveDialogShot(QStringLiteral("h-core-1"));

    // The friend's number typed in another hall's dialog: it joins the room where it is.
    typeNumber(QStringLiteral("h-core-1"), otherRoom);
    ASSERT_TRUE(test::waitUntil([&] {
        return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomStatus() == "ready";
    }));
    EXPECT_EQ(russiaPage()->game()->roomId(), otherRoom);
    EXPECT_EQ(russiaPage()->game()->playerB().userId, otherId);
    press(russiaPage(), QStringLiteral("离开"));
    ASSERT_TRUE(
        test::waitUntil([&] { return router->currentRoute() == Routes::index && gamePage() == hall; }));

    // A guesser past its allowance is refused every number, and is back in the hall all the same.
    for (int i = 1; i < 10; ++i)
        refused(wrong - i, QStringLiteral("操作失败：房间%1不存在").arg(wrong - i));
    refused(wrong - 10, QStringLiteral("操作失败：尝试的房间号过多，请10分钟后再试"));
    // The allowance is the learner's for ten minutes of the stand-in's clock: the next tests start afresh.
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                 QJsonObject{{QStringLiteral("advanceMs"), 11 * 60 * 1000}});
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
    router->show();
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

    const QString change = QStringLiteral("换房间 (当前房号: %1)").arg(otherRoom);
    ASSERT_TRUE(shows(first, change));
    press(first, change);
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
    router->show();
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    RussiaPage* page = russiaPage();
    ASSERT_TRUE(shows(page, QStringLiteral("单人练习")));
    press(page, QStringLiteral("单人练习"));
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

// A learner whose connection drops during practice in the private room it opened, where a friend
// waits: the page's new game enters that room again, not a new one the friend does not know.
TEST_F(DuelUiTest, AfterACutDuringAGameThePageEntersItsPrivateRoomAgainWhereTheFriendWaits) {
    otherLearner();
    GameHallVo hall;
    hall.id = QStringLiteral("h-core-2");
    router->show();
    DuelRoomRequest privateRoom;
    privateRoom.createPrivate = true;
    runDetached(
        [](Router* r, GameHallVo h, DuelRoomRequest request) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, request});
        }(router.get(), hall, privateRoom),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomId() != -1; }));
    RussiaPage* page = russiaPage();
    const int room = page->game()->roomId();
    otherCommand("JOIN_ROOM_BY_ID", nlohmann::ordered_json::array({"h-core-2", room}));
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->roomStatus() == "ready"; }));
    ASSERT_TRUE(shows(page, QStringLiteral("单人练习")));
    press(page, QStringLiteral("单人练习"));
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->playing(); }));

    server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/drop"),
                 QJsonObject{{QStringLiteral("userId"), Global::loggedInUser->id}});
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->gamesBuilt() == 2 && page->game() && page->game()->roomStatus() == "ready"; },
        10000));
    EXPECT_EQ(page->game()->roomId(), room);
    EXPECT_EQ(page->game()->playerB().userId, otherId);
}

} // namespace

namespace {

// The server's figures of a learner: the users row it last put into the learner's change log.
std::pair<qint64, qint64> serverFigures(const test::StandIn& server, const QString& userId) {
    const QJsonObject db =
        server.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + userId);
    std::pair<qint64, qint64> out{-1, -1};
    for (const QJsonValue entry : db.value(QStringLiteral("logs")).toArray()) {
        if (entry[QStringLiteral("table_")].toString() != QStringLiteral("user"))
            continue;
        const QJsonObject row =
            QJsonDocument::fromJson(entry[QStringLiteral("record")].toString().toUtf8()).object();
        out = {row.value(QStringLiteral("gameScore")).toInteger(),
               row.value(QStringLiteral("vumble")).toInteger()};
    }
    return out;
}

// A cut of the game connection during a duel loses it (the game server decides it at once, and the
// opponent reads the win): the learner reads so on the page, with the changes, and plays on in the
// room once the result has gone; after the next sync its figures are the game server's.
TEST_F(DuelUiTest, ALearnerCutOffMidDuelReadsTheLossWithItsChangesAndPlaysOnInTheRoom) {
    otherLearner();
    std::optional<QString> otherLoser;
    std::optional<nlohmann::json> otherChanges;
    other->socket().on(QStringLiteral("loser"), [&](const nlohmann::json& p) {
        otherLoser = QString::fromStdString(p.get<std::string>());
    });
    other->socket().on(QStringLiteral("scoreAdjust"), [&](const nlohmann::json& p) { otherChanges = p; });
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-junior-1", nullptr}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    GameHallVo hall;
    hall.id = QStringLiteral("h-junior-1");
    router->show();
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] {
        return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomStatus() == "ready";
    }));
    RussiaPage* page = russiaPage();
    const int room = page->game()->roomId();
    const QString me = Global::loggedInUser->id;
    const std::optional<User> before = run(db().usersDao().getUserById(me));
    ASSERT_TRUE(before.has_value());
    ASSERT_GT(before->vumble, 0) << "the loss must be able to take a point";
    ASSERT_GE(before->gameScore, 5) << "the loss must be able to take its score";
    ASSERT_TRUE(shows(page, QStringLiteral("开始比赛")));
    press(page, QStringLiteral("开始比赛"));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(test::waitUntil([&] { return page->game() && page->game()->playing(); }));

    // The duel has run a while (the game server takes a loss only from a game long enough to play),
    // then the network fails for a moment.
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                 QJsonObject{{QStringLiteral("advanceMs"), 15000}});
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/socket/drop"),
                 QJsonObject{{QStringLiteral("userId"), me}});
    ASSERT_TRUE(test::waitUntil([&] { return otherLoser.has_value(); }));
    EXPECT_EQ(*otherLoser, me);
    ASSERT_TRUE(test::waitUntil([&] { return otherChanges.has_value(); }));
    // The opponent has its win, under the points row the game server wrote for it.
    ASSERT_TRUE(otherChanges->is_array() && otherChanges->size() >= 3) << otherChanges->dump();
    EXPECT_EQ((*otherChanges)[0], 10);
    EXPECT_EQ((*otherChanges)[1], 2);
    EXPECT_TRUE(
        (*otherChanges)[2].is_string() &&
        QString::fromStdString((*otherChanges)[2].get<std::string>()).startsWith(QStringLiteral("duel-")))
        << otherChanges->dump();

    // This page says how the duel ended and what it cost.
    EXPECT_TRUE(shows(page, QStringLiteral("网络连接中断，本局判负")));
    EXPECT_TRUE(shows(page, QStringLiteral("我方 积分 -5")));
    EXPECT_TRUE(shows(page, QStringLiteral("我方 Welko糖 -1")));
    EXPECT_EQ(page->gamesBuilt(), 1) << "the page stayed";
    EXPECT_FALSE(onScene(page, QStringLiteral("开始比赛"))) << "not while the result shows";
    EXPECT_FALSE(onScene(page, QStringLiteral("本局不计分")));

    // Once the result has gone, the learner is in the room again with the opponent, and plays.
    clock.clock().advanceMs(4000);
    ASSERT_TRUE(shows(page, QStringLiteral("开始比赛")));
    EXPECT_EQ(page->game()->roomId(), room);
    EXPECT_EQ(page->game()->playerB().userId, otherId);
    press(page, QStringLiteral("开始比赛"));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->playing(); }));

    std::pair<qint64, qint64> figures;
    ASSERT_TRUE(test::waitUntil([&] {
        figures = serverFigures(*server, me);
        return figures.second == before->vumble - 1;
    })) << "the server counted the loss";
    const auto [score, vumble] = figures;
    EXPECT_EQ(score, before->gameScore - 5);
    run(syncUserDb(me));
    const std::optional<User> after = run(db().usersDao().getUserById(me));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->gameScore, score);
    EXPECT_EQ(after->vumble, vumble);
    EXPECT_EQ(serverFigures(*server, me), std::make_pair(score, vumble)) << "the upload did not move them";
}

// Leaving a counted duel by the desktop's back (Esc, then "离开") loses it; the loss the game server
// counts reaches this installation's own row as it leaves, not at some later sync.
TEST_F(DuelUiTest, ALearnerWhoLeavesACountedDuelHasTheLossInItsOwnRowAsItLeaves) {
    otherLearner();
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-junior-1", nullptr}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    router->show();
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::game); }(router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));
    GameHallVo hall;
    hall.id = QStringLiteral("h-junior-1");
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] {
        return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomStatus() == "ready";
    }));
    RussiaPage* page = russiaPage();
    const QString me = Global::loggedInUser->id;
    const std::optional<User> before = run(db().usersDao().getUserById(me));
    ASSERT_TRUE(before.has_value());
    ASSERT_GT(before->vumble, 0) << "the loss must be able to take a point";
    ASSERT_TRUE(shows(page, QStringLiteral("开始比赛")));
    press(page, QStringLiteral("开始比赛"));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->playing(); }));
    // Long enough for the game server to count it.
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                 QJsonObject{{QStringLiteral("advanceMs"), 15000}});

    QTest::keyClick(page, Qt::Key_Escape);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
    dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::game; }));

    std::optional<User> after;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            after = run(db().usersDao().getUserById(me));
            return after && after->vumble != before->vumble;
        },
        10000))
        << "the loss never reached this installation";
    const auto [score, vumble] = serverFigures(*server, me);
    EXPECT_EQ(vumble, before->vumble - 1) << "the server counted the loss";
    EXPECT_EQ(after->gameScore, score);
    EXPECT_EQ(after->vumble, vumble);
    const QList<UserVumbleLog> logs =
        run(db().select<UserVumbleLog>(QStringLiteral("\"user_id\" = ?"), sqlParams(me)));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].reason, QStringLiteral("游戏失败惩罚"));
    // The connection is given back once the result is in.
    ASSERT_TRUE(test::waitUntil([] { return SocketIoClient::instance().referenceCount() == 0; }));
}

} // namespace

namespace {

// The learner's password changed on another computer during a duel: the session this installation
// carries ends, the game server closes its connection and counts the duel lost. The learner is told
// the loss as the login page comes, and after the new sign-in nothing of the old duel page speaks.
// A sign-in elsewhere without a new password signs nobody out: the duel goes on.
TEST_F(DuelUiTest, APasswordChangedElsewhereDuringADuelTellsTheLossAndTheOldPageStaysQuietAfter) {
    // A learner of this test's own, since its password changes.
    const QString email = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@welko.local");
    const QJsonObject made =
        server->json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), email},
                                 {QStringLiteral("password"), QStringLiteral("pw-123456")},
                                 {QStringLiteral("gameScore"), 100},
                                 {QStringLiteral("vumble"), 20}});
    ASSERT_TRUE(made.value(QStringLiteral("ok")).toBool());
    const auto signIn = [&](const QString& password) {
        const Result<UserVo> login =
            run(UserBo::instance().checkUser(email, password, ClientType::windows, QStringLiteral("1.0.0")));
        ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
        run(Global::setLoggedInUser(*login.data));
    };
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("pw-123456")));
    const QString me = Global::loggedInUser->id;
    const PageFactory loginFactory =
        PageRegistry::instance().registerPage(Screens::forRoute(Routes::emailLogin), [](const RouteArgs&) {
            auto* w = new QWidget;
            w->setObjectName(QStringLiteral("email_login_page"));
            return w;
        });
    saved.append({Screens::forRoute(Routes::emailLogin), loginFactory});

    otherLearner();
    otherCommand("ENTER_GAME_HALL", nlohmann::ordered_json::array({"h-junior-1", nullptr}));
    ASSERT_TRUE(test::waitUntil([&] { return otherRoom != -1; }));
    GameHallVo hall;
    hall.id = QStringLiteral("h-junior-1");
    router->show();
    runDetached([](Router* r) -> QCoro::Task<> { co_await r->pushNamed(Routes::index, IndexPageArgs{3}); }(
                                  router.get()),
                QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index; }));
    runDetached(
        [](Router* r, GameHallVo h) -> QCoro::Task<> {
            co_await r->pushNamed(Routes::russia, RussiaPageArgs{h, std::nullopt, std::nullopt});
        }(router.get(), hall),
        QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] {
        return russiaPage() && russiaPage()->game() && russiaPage()->game()->roomStatus() == "ready";
    }));
    RussiaPage* page = russiaPage();
    ASSERT_TRUE(shows(page, QStringLiteral("开始比赛")));
    press(page, QStringLiteral("开始比赛"));
    otherCommand("START_GAME", nlohmann::ordered_json::array());
    ASSERT_TRUE(test::waitUntil([&] { return page->game()->playing(); }));
    server->json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                 QJsonObject{{QStringLiteral("advanceMs"), 15000}});

    // Another computer signs in: nothing ends here.
    RestClient elsewhere(std::make_shared<HttpClient>(), server->restUrl());
    const UntypedResult there = test::blockOn(
        elsewhere.checkUser(email, QStringLiteral("pw-123456"), ClientType::windows, std::nullopt));
    ASSERT_TRUE(there.success && there.data) << there.toString().toStdString();
    test::pump(500);
    EXPECT_EQ(router->currentRoute(), Routes::russia);
    EXPECT_TRUE(page->game()->playing());
    EXPECT_TRUE(SocketIoClient::instance().socket().connected());
    EXPECT_FALSE(toasts.errors.contains(CustomInterceptors::sessionEndedToast));

    // There the password changes, which ends this installation's session.
    toasts.errors.clear();
    User row = userVo2User(UserVo::fromJson(*there.data));
    row.password = QStringLiteral("pw-changed");
    UserDbLogDto change;
    change.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    change.userId = me;
    change.operate = QStringLiteral("UPDATE");
    change.table_ = QStringLiteral("user");
    change.recordId = me;
    change.record = row.toJsonText();
    change.createTime = QDateTime::currentDateTimeUtc();
    change.updateTime = change.createTime;
    const Result<qint64> version = test::blockOn(elsewhere.getUserDbVersion(me));
    ASSERT_TRUE(version.success && version.data);
    const Result<qint64> taken =
        test::blockOn(elsewhere.syncUserDb(*version.data, me, std::vector<UserDbLogDto>{change}));
    ASSERT_TRUE(taken.success) << taken.toString().toStdString();

    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::emailLogin; }));
    EXPECT_TRUE(toasts.errors.contains(CustomInterceptors::sessionEndedToast));
    // The loss is told, with what it costs in this room.
    const QString loss = QStringLiteral("登录已失效，进行中的对战判负：积分 -5，Welko糖 -1");
    EXPECT_TRUE(test::waitUntil([&] { return toasts.errors.contains(loss); }))
        << toasts.errors.join(u'|').toStdString();

    // Signed in anew, as the login page does it.
    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("pw-changed")));
    toasts.errors.clear();
    router->pushNamedAndRemoveAll(Routes::index);
    ASSERT_TRUE(test::waitUntil([&] { return RussiaPage::openPages() == 0; }));
    // The connection opens again for the new session (the duel tab holds none; a page of the hall
    // does not either): whatever the old page had pending has had its turns.
    clock.clock().advanceMs(5000);
    test::pump(1500);
    EXPECT_FALSE(toasts.errors.contains(QStringLiteral("网络连接已断开，请稍后重试")))
        << toasts.errors.join(u'|').toStdString();
    EXPECT_FALSE(toasts.errors.contains(loss)) << "told once";
}

} // namespace
