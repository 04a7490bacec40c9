#include "ui/duel/RussiaPage.h"

#include "common/Async.h"
#include "common/LoadingService.h"
#include "realtime/SocketIoClient.h"
#include "ui/IndexPageArgs.h"
#include "ui/kit/Kit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

std::function<AnimatedDuelScene::Options()>& sceneOptions() {
    static std::function<AnimatedDuelScene::Options()> options;
    return options;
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

// How long a page that has gone keeps the connection for the result of the duel it left; without the
// result by then, a synchronisation brings the game server's figures.
constexpr int resultHoldMs = 10000;

void applyOpenFlags() {
    disableApiLoading = openCount() > 0;
    SocketIoClient::instance().setInRussiaGame(openCount() > 0);
}

} // namespace

void RussiaPage::setSceneOptions(std::function<AnimatedDuelScene::Options()> options) {
    sceneOptions() = std::move(options);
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
    // Keys reach the page: the scene itself takes no focus.
    setFocusPolicy(Qt::StrongFocus);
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
    // Leaving a duel loses it: the game server answers with the learner's result, which must still
    // find the connection open to reach this installation's row.
    const bool holdForResult = m_leaveOnDispose && m_game && m_game->awaitsResult();
    if (m_leaveOnDispose && m_game)
        m_game->leaveGame();
    m_closing = true;
    const std::optional<QString> me = m_game ? m_game->loggedInUserId() : std::nullopt;
    dropGame();
    if (holdForResult)
        MyGame::holdConnectionForResult(SocketIoClient::instance(), me, resultHoldMs);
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
    m_scene = new AnimatedDuelScene(sceneOptions() ? sceneOptions()() : AnimatedDuelScene::Options(), this);
    m_layout->addWidget(m_scene, 1);
    m_waiting->hide();
    m_game->setScene(m_scene);
    ++m_gamesBuilt;
    if (m_rejoinRoom)
        m_game->rejoinRoom(*m_rejoinRoom);
    m_rejoinRoom.reset();
    // Keys go to the scene's controls; the page still answers the back keys the scene passes on.
    setFocusProxy(m_scene);
    if (isVisible())
        m_scene->setFocus(Qt::OtherFocusReason);
    m_game->start();
}

void RussiaPage::dropGame() {
    setFocusProxy(nullptr);
    // The game goes first, so the scene's going reaches nobody.
    m_game.reset();
    if (m_scene)
        delete m_scene.data();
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
            m_rejoinRoom = m_game->roomId();
        }
        m_loaded = false;
        dropGame();
        m_waiting->show();
        loadData();
    });
}

void RussiaPage::goBack() {
    if (m_closing || m_askingToLeave)
        return;
    if (!m_game || !m_game->playing()) {
        closeDuelPage();
        return;
    }
    const bool duel = !m_game->isExercise();
    m_askingToLeave = true;
    runDetached(
        [](QPointer<RussiaPage> page, bool duel) -> QCoro::Task<> {
            const QString title = QString::fromUtf8(duel ? "离开比赛" : "离开练习");
            const QString text = QString::fromUtf8(duel ? "比赛正在进行，现在离开将判为失败。确定离开吗？"
                                                        : "练习正在进行，确定离开吗？");
            const QString yes = QString::fromUtf8("离开");
            const QString no = QString::fromUtf8("继续");
            const bool leave = co_await kit::confirm(page, title, text, yes, no, duel);
            if (!page)
                co_return;
            page->m_askingToLeave = false;
            if (leave)
                page->closeDuelPage();
        }(QPointer<RussiaPage>(this), duel),
        QStringLiteral("离开对战"));
}

namespace {
bool isBackKey(const QKeyEvent* key) {
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) ||
           (key->key() == Qt::Key_Left && mods == Qt::AltModifier) || key->key() == Qt::Key_Back;
}
} // namespace

bool RussiaPage::event(QEvent* event) {
    // The page answers its back keys itself, before any window-wide shortcut takes them.
    if (event->type() == QEvent::ShortcutOverride && isBackKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void RussiaPage::keyPressEvent(QKeyEvent* event) {
    if (isBackKey(event)) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RussiaPage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        goBack();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void RussiaPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}
