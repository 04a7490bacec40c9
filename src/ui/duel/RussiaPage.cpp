#include "ui/duel/RussiaPage.h"

#include "common/Async.h"
#include "common/LoadingService.h"
#include "realtime/SocketIoClient.h"
#include "ui/IndexPageArgs.h"
#include "ui/duel/PlainDuelScene.h"
#include "ui/kit/Kit.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

RussiaPage::SceneFactory& sceneFactory() {
    static RussiaPage::SceneFactory factory;
    return factory;
}

std::function<MyGame::Options()>& gameOptions() {
    static std::function<MyGame::Options()> options;
    return options;
}

// The flags of an open duel page follow the pages still open: a change of room opens the new page
// before the old one closes.
int& openCount() {
    static int count = 0;
    return count;
}

void applyOpenFlags() {
    disableApiLoading = openCount() > 0;
    SocketIoClient::instance().setInRussiaGame(openCount() > 0);
}

} // namespace

void RussiaPage::setSceneFactory(SceneFactory factory) {
    sceneFactory() = std::move(factory);
}
void RussiaPage::setGameOptions(std::function<MyGame::Options()> options) {
    gameOptions() = std::move(options);
}
int RussiaPage::openPages() {
    return openCount();
}

RussiaPage::RussiaPage(const RouteArgs& args, QWidget* parent)
    : QWidget(parent)
    , m_args(args) {
    setObjectName(QStringLiteral("russia_page"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_waiting = kit::label(QStringLiteral("waiting..."), kit::Role::muted, this);
    m_waiting->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_waiting, 1);

    ++openCount();
    applyOpenFlags();
    SocketIoClient::instance().connect();
    loadData();
}

RussiaPage::~RussiaPage() {
    --openCount();
    applyOpenFlags();
    if (m_loaded && m_game)
        SocketIoClient::instance().removeSocketStatusListener(m_game->disconnectListener());
    if (m_leaveOnDispose && m_game)
        m_game->leaveGame();
    m_closing = true;
    dropGame();
    SocketIoClient::instance().disconnect();
}

void RussiaPage::loadData() {
    if (!checkArgs())
        return;
    m_loaded = true;
    buildGame();
}

bool RussiaPage::checkArgs() {
    if (const auto* args = std::any_cast<RussiaPageArgs>(&m_args)) {
        m_pageArgs = *args;
        return true;
    }
    // Without a hall there is nothing to play: the home screen on its duel tab, over this page.
    QTimer::singleShot(0, this, [] {
        if (Navigator* navigator = Navigator::instance()) {
            auto open = [](Navigator* n) -> QCoro::Task<> {
                co_await n->pushNamed(Routes::index, IndexPageArgs{3});
            };
            runDetached(open(navigator), QStringLiteral("打开比赛页"));
        }
    });
    return false;
}

void RussiaPage::buildGame() {
    MyGame::Options options = gameOptions() ? gameOptions()() : MyGame::Options();
    m_game = std::make_unique<MyGame>(m_pageArgs.hall, m_pageArgs.exceptRoom,
                                      m_pageArgs.request.value_or(DuelRoomRequest()), this,
                                      SocketIoClient::instance(), std::move(options));
    DuelSceneView view;
    if (sceneFactory())
        view = sceneFactory()(this);
    if (!view.widget || !view.scene) {
        auto* plain = new PlainDuelScene(this);
        view = {plain, plain};
    }
    m_sceneWidget = view.widget;
    m_layout->addWidget(view.widget, 1);
    m_waiting->hide();
    m_game->setScene(view.scene);
    ++m_gamesBuilt;
    m_game->start();
}

void RussiaPage::dropGame() {
    // The game goes first, so the scene's going reaches nobody.
    m_game.reset();
    if (m_sceneWidget)
        delete m_sceneWidget.data();
}

void RussiaPage::closeDuelPage() {
    if (Navigator* navigator = Navigator::instance())
        navigator->pop(std::any(true));
}

void RussiaPage::changeDuelRoom(int currentRoomId) {
    m_leaveOnDispose = false;
    if (Navigator* navigator = Navigator::instance())
        navigator->pushReplacementNamed(Routes::russia,
                                        RussiaPageArgs{m_pageArgs.hall, currentRoomId, std::nullopt});
}

void RussiaPage::refreshDuelPage() {
    // Called inside the connection's listener notification: the listener list may not change now.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        if (m_closing)
            return;
        if (m_loaded && m_game) {
            SocketIoClient::instance().removeSocketStatusListener(m_game->disconnectListener());
            m_game->leaveGame();
        }
        m_loaded = false;
        dropGame();
        m_waiting->show();
        loadData();
    });
}
