#include "duel/MyGame.h"

#include "common/AppClock.h"
#include "common/Async.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "db/Sql.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

QString qs(const char* text) {
    return QString::fromUtf8(text);
}

QString textOf(const json& j) {
    if (j.is_string())
        return QString::fromStdString(j.get<std::string>());
    return {};
}

std::optional<qint64> intOf(const json& j) {
    if (j.is_number_integer())
        return j.get<qint64>();
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (d >= -9.0e15 && d <= 9.0e15)
            return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<int> smallIntOf(const json& j) {
    const std::optional<qint64> v = intOf(j);
    if (!v || *v < INT_MIN || *v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*v);
}

const json& itemOf(const json& list, size_t i) {
    static const json none;
    if (!list.is_array() || list.size() <= i)
        return none;
    return list[i];
}

enum Event {
    evError,
    evSysCmd,
    evWordA,
    evWordB,
    evUserGameInfo,
    evEnterRoom,
    evLeaveRoom,
    evLoser,
    evGiveProps,
    evRoomId,
    evEnterWait,
    evEnterReady,
    evUserStarted,
    evScoreAdjust,
    evScoreAdjustPublic,
    evPropsUsed,
};

// The games whose results this process has taken, by learner and game (both players of one game may
// be in one process: a test, an account switch), newest last: enough to cover a result told again
// within the game server's two minutes.
bool firstResultOfGame(const QString& gameId) {
    static std::deque<QString> taken;
    constexpr std::size_t kept = 64;
    if (std::find(taken.begin(), taken.end(), gameId) != taken.end())
        return false;
    taken.push_back(gameId);
    if (taken.size() > kept)
        taken.pop_front();
    return true;
}

std::optional<QString> defaultLoggedInUserId() {
    if (Global::loggedInUser)
        return Global::loggedInUser->id;
    return std::nullopt;
}

// logId: the id under which the game server wrote the points change into the learner's points
// history; the change reaches this installation by two routes ("scoreAdjust" and the next sync), and
// the one id makes them one row. When that row is here already, the sync brought the whole change
// (the users row with it): written again, the game score and the balance would count it twice.
QCoro::Task<> writeScoreAdjustTask(std::optional<QString> userId, int scoreDelta, int vumbleDelta,
                                   std::optional<QString> logId) {
    if (!userId)
        co_return;
    const QString id = *userId;
    bool written = false;
    // One transaction: the row and its points log change together or not at all.
    auto body = [&](Tx& tx) -> QCoro::Task<> {
        const std::optional<User> found = co_await tx.usersDao().getUserById(id);
        if (!found)
            co_return;
        if (logId && vumbleDelta != 0) {
            const qint64 known = co_await tx.count<UserVumbleLog>(qs("\"id\" = ?"), sqlParams(*logId));
            if (known > 0)
                co_return;
        }
        User user = *found;
        const qint64 oldVumble = user.vumble;
        user.gameScore += scoreDelta;
        user.vumble += vumbleDelta;
        co_await tx.usersDao().saveUser(user, true);
        if (vumbleDelta != 0) {
            const QDateTime now = AppClock::now();
            QString rowId;
            if (logId) {
                rowId = *logId;
            } else {
                // Two changes in one millisecond must not overwrite each other's log row.
                qint64 msId = now.toMSecsSinceEpoch();
                for (;;) {
                    const qint64 taken =
                        co_await tx.count<UserVumbleLog>(qs("\"id\" = ?"), sqlParams(QString::number(msId)));
                    if (taken == 0)
                        break;
                    ++msId;
                }
                rowId = QString::number(msId);
            }
            UserVumbleLog row;
            row.id = rowId;
            row.userId = user.id;
            row.delta = vumbleDelta;
            row.vumble = oldVumble + vumbleDelta;
            row.theTime = now;
            row.reason = vumbleDelta > 0 ? qs("游戏胜利奖励") : qs("游戏失败惩罚");
            co_await tx.userVumbleLogsDao().insertEntity(row, true);
        }
        written = true;
    };
    std::exception_ptr failure;
    try {
        co_await db().transaction(body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().w(qs("⚠️ 对战积分写入失败"));
        co_return;
    }
    if (written)
        DbSyncRequester::requestSync();
}

} // namespace

MyGame::MyGame(GameHallVo hall, std::optional<int> exceptRoom, DuelRoomRequest request, DuelHost* host,
               SocketIoClient& client, Options options)
    : m_hall(std::move(hall))
    , m_exceptRoom(exceptRoom)
    , m_request(request)
    , m_host(host)
    , m_client(client)
    , m_options(std::move(options)) {
    if (!m_options.loggedInUserId)
        m_options.loggedInUserId = defaultLoggedInUserId;
    if (!m_options.rollCorrectSlot)
        m_options.rollCorrectSlot = [] {
            return 1 + static_cast<int>(QRandomGenerator::global()->bounded(3));
        };

    m_enterHallTimer.setSingleShot(true);
    m_enterHallTimer.setInterval(m_options.timings.enterHallWatchdogMs);
    connect(&m_enterHallTimer, &QTimer::timeout, this, [this] {
        if (m_roomId == -1)
            safeShowToast(qs("进入房间失败，请检查网络连接或稍后重试"));
    });
    // The countdown's numbers, and with them the end of the result, are read off the clock; the timer
    // only looks at it, four times a step, so a number shows at most a quarter step late and a late
    // tick never skips or repeats one.
    m_countdownTimer.setInterval(std::max(m_options.timings.countdownStepMs / 4, 1));
    connect(&m_countdownTimer, &QTimer::timeout, this, &MyGame::updateCountdown);
    // So is the grace time after a disconnect: a reconnection that a busy machine makes late is late
    // by the same clock.
    m_disconnectTimer.setInterval(std::max(m_options.timings.disconnectMs / 10, 1));
    connect(&m_disconnectTimer, &QTimer::timeout, this, &MyGame::checkDisconnectGrace);
}

MyGame::~MyGame() {
    if (m_scene)
        m_scene->setListener(nullptr);
    if (m_listenerAdded)
        m_client.removeSocketStatusListener(&m_disconnectListener);
    // Only this game's own handlers go: a newer game's handlers of the same events stay. The score
    // handler stays registered (it holds nothing of this game) so that a late result is still written.
    for (SocketIoSocket::HandlerId id : m_handlerIds)
        m_client.socket().off(id);
}

void MyGame::setScene(DuelScene* scene) {
    if (m_scene && m_scene != scene)
        m_scene->setListener(nullptr);
    m_scene = scene;
    if (m_scene) {
        m_scene->setListener(this);
        pushState();
    }
}

void MyGame::rejoinRoom(int roomId) {
    if (roomId != -1)
        m_rejoinRoom = roomId;
}

void MyGame::start() {
    initSocket();
    m_pendingEnterHall = true;
    if (m_client.socket().connected()) {
        tryEnterGameHall();
        m_pendingEnterHall = false;
    }
    pushState();
}

// What a result ("scoreAdjust") does on this installation: written whenever it comes (the game server
// has counted it), shown on the game page that played it, or told where the learner is when no game page
// is open. One listener per connection: the newest game's, or the one the program sets up at its start.
std::function<void(const nlohmann::json&)>
MyGame::resultListener(QPointer<MyGame> self, std::function<std::optional<QString>()> userIdOf) {
    return [self, userIdOf](const json& payload) {
        const std::optional<int> a = smallIntOf(itemOf(payload, 0));
        const std::optional<int> b = smallIntOf(itemOf(payload, 1));
        if (!a || !b)
            return;
        // The id of the game server's points row: a short text, or none.
        constexpr std::size_t longestLogId = 64;
        const json& third = itemOf(payload, 2);
        std::optional<QString> logId;
        if (third.is_string() && !third.get<std::string>().empty() &&
            third.get<std::string>().size() <= longestLogId)
            logId = textOf(third);
        // The game's id: its result may come twice, on the connection that was cut and again
        // on the one that took over the seat, and counts once (a change of no points has no
        // points row whose id could tell).
        const json& fourth = itemOf(payload, 3);
        if (fourth.is_string() && !fourth.get<std::string>().empty() &&
            fourth.get<std::string>().size() <= longestLogId &&
            !firstResultOfGame(userIdOf().value_or(QString()) + QLatin1Char('|') + textOf(fourth)))
            return;
        if (MyGame* game = self.data()) {
            game->m_a.scoreAdjust = *a;
            game->m_a.vumbleAdjust = *b;
            game->m_a.scored = true;
            game->pushState();
        } else {
            // The duel page has gone (the learner left it while cut off, and the result came
            // on the connection that came back): the learner is told here or nowhere.
            const auto signedText = [](int v) {
                return v > 0 ? QLatin1Char('+') + QString::number(v) : QString::number(v);
            };
            ToastUtil::info(qs("上一局对战已结算：积分 %1，Welko糖 %2").arg(signedText(*a), signedText(*b)));
        }
        writeScoreAdjust(userIdOf(), *a, *b, logId);
    };
}

void MyGame::listenForResults(SocketIoClient& client,
                              std::function<std::optional<QString>()> loggedInUserId) {
    // A result the game server kept for this installation comes as soon as its connection reports the
    // learner: after a restart that may be before any game page of this run has set up its listener.
    const QString name = QString::fromLatin1(eventNames[evScoreAdjust]);
    client.socket().off(name);
    client.socket().on(name, resultListener(nullptr, loggedInUserId ? std::move(loggedInUserId)
                                                                    : std::function(defaultLoggedInUserId)));
}

void MyGame::initSocket() {
    if (!m_listenerAdded) {
        m_client.addSocketStatusListener(&m_disconnectListener);
        m_listenerAdded = true;
    }
    SocketIoSocket& socket = m_client.socket();
    const QPointer<MyGame> self(this);
    const std::function<std::optional<QString>()> userIdOf = m_options.loggedInUserId;
    for (int i = 0; i < 16; ++i) {
        const QString name = QString::fromLatin1(eventNames[i]);
        // Only the newest game hears the game events.
        socket.off(name);
        if (i == evScoreAdjust) {
            // Without a context: the server has counted the result, so it is written even when it
            // arrives after this game has gone.
            socket.on(name, resultListener(self, userIdOf));
            continue;
        }
        m_handlerIds.push_back(socket.on(
            name, [this, i](const json& payload) { onEvent(i, payload); }, this));
    }
    const QString roomHall = QStringLiteral("roomHall");
    socket.off(roomHall);
    m_handlerIds.push_back(socket.on(
        roomHall,
        [this](const json& payload) {
            onRoomHall(payload);
            pushState();
        },
        this));
}

void MyGame::onRoomHall(const json& payload) {
    if (!payload.is_object())
        return;
    const json& win = payload.contains("win") ? payload["win"] : json();
    const json& lose = payload.contains("lose") ? payload["lose"] : json();
    const std::optional<int> base =
        payload.contains("basePoint") ? smallIntOf(payload["basePoint"]) : std::nullopt;
    const std::optional<int> winScore = smallIntOf(itemOf(win, 0));
    const std::optional<int> winVumble = smallIntOf(itemOf(win, 1));
    const std::optional<int> loseScore = smallIntOf(itemOf(lose, 0));
    const std::optional<int> loseVumble = smallIntOf(itemOf(lose, 1));
    const QString name = payload.contains("hallName") ? textOf(payload["hallName"]) : QString();
    if (!base || !winScore || !winVumble || !loseScore || !loseVumble || name.isEmpty())
        return;
    DuelRoomHall hall;
    hall.id = payload.contains("id") ? textOf(payload["id"]) : QString();
    hall.hallName = name.left(40);
    hall.basePoint = *base;
    hall.winScore = *winScore;
    hall.winVumble = *winVumble;
    hall.loseScore = *loseScore;
    hall.loseVumble = *loseVumble;
    m_roomHall = hall;
}

void MyGame::writeScoreAdjust(std::optional<QString> userId, int scoreDelta, int vumbleDelta,
                              std::optional<QString> logId) {
    runDetached(writeScoreAdjustTask(std::move(userId), scoreDelta, vumbleDelta, std::move(logId)),
                qs("对战积分"));
}

std::optional<QString> MyGame::loggedInUserId() const {
    return m_options.loggedInUserId();
}

Player& MyGame::sideOf(const QString& userId) {
    const std::optional<QString> me = loggedInUserId();
    return me && *me == userId ? m_a : m_b;
}

void MyGame::onEvent(int index, const json& payload) {
    // Events of a new sign-in's connection belong to the pages it opens.
    if (m_sessionEnded)
        return;
    try {
        switch (index) {
        case evError: {
            if (m_rejoining && m_roomId == -1) {
                // The room asked for again is gone or full: the entry the route asks for.
                m_rejoining = false;
                m_enterHallTimer.stop();
                tryEnterGameHall();
                break;
            }
            QString text = textOf(payload);
            if (!payload.is_string())
                text = payload.is_object() && payload.contains("message") && payload["message"].is_string()
                           ? textOf(payload["message"])
                           : qs("未知错误");
            safeShowToast(qs("操作失败：") + text);
            m_enterHallTimer.stop();
            // Nothing but the room entry is sent before a room number has come: this refuses it (a
            // number that names no room, a full room, too many numbers tried), and no room will come.
            if (m_roomId == -1 && m_entrySent)
                closeAfterRefusal();
            break;
        }
        case evSysCmd: {
            const QString cmd =
                payload.is_string() ? textOf(payload) : QString::fromStdString(payload.dump());
            if (cmd == QLatin1String("BEGIN_EXERCISE") || cmd == QLatin1String("BEGIN")) {
                m_isExercise = cmd == QLatin1String("BEGIN_EXERCISE");
                startGame();
            } else {
                safeShowToast(qs("不支持的系统命令：") + cmd);
            }
            break;
        }
        case evWordA:
            onWordA(payload);
            break;
        case evWordB:
            onWordB(payload);
            break;
        case evUserGameInfo: {
            if (!payload.is_object())
                break;
            const UserGameInfo info = UserGameInfo::fromJson(payload);
            Player& p = sideOf(info.userId);
            // The opponent's side shows only whoever entered this room: statistics of somebody else
            // belong to a duel this page did not play (told to every installation of the learner).
            if (&p == &m_b && m_b.userId != info.userId)
                break;
            p.userGameInfo = info;
            // The game server closes every result with fresh statistics, after the changes of a game
            // it counted: a side whose changes have not come by then won or lost nothing.
            if (!m_playing && p.isWinner && !p.scored)
                p.scored = false;
            break;
        }
        case evEnterRoom:
        case evLeaveRoom: {
            const json& idItem = itemOf(payload, 0);
            if (!idItem.is_string())
                break;
            const QString id = textOf(idItem);
            Player& p = sideOf(id);
            // A player entering again the side it holds (both, back in their room after a cut) keeps
            // the result that side shows, once the game server has said whether it counted: the
            // statistics that come with the entry do not close a result whose changes the cut took.
            const bool again =
                index == evEnterRoom && m_showingResult && p.userId == id && p.scored.has_value();
            if (index == evEnterRoom) {
                p.userId = id;
            } else {
                p.userId.reset();
                p.userGameInfo.reset();
            }
            if (!again) {
                p.isWinner.reset();
                p.scoreAdjust = 0;
                p.vumbleAdjust = 0;
                p.scored.reset();
            }
            p.started = false;
            if (m_scene)
                m_scene->playSound(qs("door.mp3"), 2.5, 0.5);
            break;
        }
        case evLoser:
            // Only the end of a game this page played: another installation's duel, or one cut off
            // before this page opened, is not this page's result.
            if (payload.is_string() && m_ownGameOpen)
                onLoser(textOf(payload));
            break;
        case evGiveProps: {
            if (m_isExercise)
                break;
            const std::optional<int> type = smallIntOf(itemOf(payload, 0));
            const std::optional<int> count = smallIntOf(itemOf(payload, 1));
            if (!type || !count || (*type != 0 && *type != 1))
                break;
            m_a.props[*type] = *count;
            if (m_scene)
                m_scene->playSound(qs("magic.mp3"), 1, 1);
            break;
        }
        case evRoomId: {
            const std::optional<int> room = smallIntOf(payload);
            if (!room)
                break;
            m_roomId = *room;
            m_rejoining = false;
            m_enterHallTimer.stop();
            // The game server tells a cut duel's result before it answers anything on the new
            // connection: without it by now, its figures come with the synchronisation asked for.
            if (m_cutDuelUnsettled && m_showingResult && !m_gaveUp && !m_countdownTimer.isActive()) {
                m_resultLine2 = qs("比赛结果将在下次同步后更新");
                startCountdown();
            }
            break;
        }
        case evEnterWait:
            m_roomStatus = qs("waiting");
            // The room waits for an opponent: nobody is on side B (one kept over a cut has gone).
            if (m_b.userId) {
                m_b.userId.reset();
                m_b.userGameInfo.reset();
                m_b.isWinner.reset();
                m_b.scored.reset();
                m_b.started = false;
            }
            break;
        case evEnterReady:
            m_roomStatus = qs("ready");
            break;
        case evUserStarted: {
            if (!payload.is_string())
                break;
            const QString id = textOf(payload);
            (m_a.userId && *m_a.userId == id ? m_a : m_b).started = true;
            break;
        }
        case evScoreAdjustPublic: {
            const json& idItem = itemOf(payload, 0);
            const std::optional<int> a = smallIntOf(itemOf(payload, 1));
            const std::optional<int> b = smallIntOf(itemOf(payload, 2));
            if (!idItem.is_string() || !a || !b)
                break;
            const QString id = textOf(idItem);
            for (Player* p : {&m_a, &m_b}) {
                if (p->userId && *p->userId == id) {
                    p->scoreAdjust = *a;
                    p->vumbleAdjust = *b;
                    p->scored = true;
                    break;
                }
            }
            break;
        }
        case evPropsUsed:
            onPropsUsed(payload);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        // A malformed event from the server changes nothing.
        Global::logger().w(qs("⚠️ 对战事件无法处理: ") + QString::fromLatin1(eventNames[index]) +
                           qs(" ") + QString::fromUtf8(e.what()));
    }
    pushState();
}

void MyGame::onWordA(const json& payload) {
    if (!m_playing)
        return;
    const json& wordItem = itemOf(payload, 0);
    const json& optionItems = itemOf(payload, 1);
    if (!wordItem.is_object() || !optionItems.is_array())
        return;
    WordVo word = WordVo::fromJson(wordItem);
    QStringList options;
    for (const json& o : optionItems)
        options << textOf(o);
    while (options.size() < 2)
        options << QString();
    m_a.word = word;
    m_a.options = options;
    m_a.correctSlot = std::clamp(m_options.rollCorrectSlot(), 1, 3);
    m_answerTaken = false;
    if (m_scene) {
        m_scene->newDroppingWord(DuelSide::A, word.spell);
        m_scene->playPronunciation(word.spell);
    }
}

void MyGame::onWordB(const json& payload) {
    if (!m_playing || m_isExercise)
        return;
    const json& resultItem = itemOf(payload, 0);
    const json& spellItem = itemOf(payload, 1);
    if (!spellItem.is_string())
        return;
    const QString result = textOf(resultItem);
    const QString spelling = textOf(spellItem);
    m_fallEtaBReported = false;
    if (result == QLatin1String("true")) {
        if (m_scene && m_scene->explodeDroppingWord(DuelSide::B, 0.1)) {
            m_pendingWordB = spelling;
            return;
        }
    } else if (result == QLatin1String("false")) {
        if (m_scene)
            m_scene->dropToStack(DuelSide::B);
    }
    applyWordB(spelling);
}

void MyGame::applyWordB(const QString& spelling) {
    m_pendingWordB.reset();
    WordVo w;
    w.spell = spelling;
    m_b.word = w;
    if (m_scene)
        m_scene->newDroppingWord(DuelSide::B, spelling);
    reportFallEtaBOnce();
}

void MyGame::reportFallEtaBOnce() {
    if (m_fallEtaBReported)
        return;
    m_fallEtaBReported = true;
    reportFallEtaB();
}

void MyGame::reportFallEtaB() {
    if (!m_playing || !m_scene)
        return;
    const std::optional<int> eta = m_scene->fallEtaMs(DuelSide::B);
    if (!eta)
        return;
    sendUserCmd(qs("REPORT_FALL_B"), ojson::array({std::clamp(*eta, 0, 60000)}));
}

void MyGame::onPropsUsed(const json& payload) {
    const json& idItem = itemOf(payload, 0);
    const std::optional<int> type = smallIntOf(itemOf(payload, 1));
    const std::optional<int> count = smallIntOf(itemOf(payload, 2));
    if (!idItem.is_string() || !type || (*type != 0 && *type != 1))
        return;
    const bool byMe = m_a.userId && *m_a.userId == textOf(idItem);
    if (byMe) {
        if (count)
            m_a.props[*type] = *count;
        if (*type == 0)
            lift(DuelSide::B, true);
        else
            lift(DuelSide::A, false);
    } else {
        if (*type == 0)
            lift(DuelSide::A, true);
        else
            lift(DuelSide::B, false);
    }
}

void MyGame::lift(DuelSide side, bool up) {
    if (!m_scene)
        return;
    const std::optional<int> rows = up ? m_scene->liftUp(side) : m_scene->liftDown(side);
    if (rows)
        sendUserCmd(qs("REPORT_STACK_ROWS"), ojson::array({*rows}));
}

void MyGame::onLoser(const QString& loserId) {
    // The result of a duel cut off with the connection says so.
    const bool cut = std::exchange(m_cutDuelUnsettled, false);
    m_ownGameOpen = false;
    m_playing = false;
    m_showingResult = true;
    m_a.started = false;
    m_b.started = false;
    m_answerTaken = true;
    // The props of a game end with it.
    m_a.props = {0, 0};
    // After the disconnect result the game is over for this page: the result stays, with "离开".
    if (!m_gaveUp)
        startCountdown();
    const std::optional<QString> me = loggedInUserId();
    const bool lost = (m_a.userId && *m_a.userId == loserId) ||
                      (me && *me == loserId && !(m_b.userId && *m_b.userId == loserId));
    if (m_isExercise) {
        // Practice wins and loses nothing: the panels show no change of points, not the last duel's
        // changes under the practice's result.
        m_a.isWinner.reset();
        m_b.isWinner.reset();
    } else {
        // Whether the game counted is told by the game server: its changes, or statistics without
        // them (see "userGameInfo"). Until then the panels say the result is being settled.
        m_a.isWinner = !lost;
        m_b.isWinner = lost;
    }
    m_resultLine2 = qs("回答错误的单词，已被自动加入到生词本");
    if (!lost) {
        m_resultLine1 = qs("胜利啦！");
        m_resultStyle = DuelResultStyle::win;
    } else if (m_isExercise) {
        m_resultLine1 = qs("游戏结束！");
        m_isExercise = false;
        m_resultStyle = DuelResultStyle::neutral;
    } else if (cut) {
        m_resultLine1 = qs("网络连接中断，本局判负");
        m_resultStyle = DuelResultStyle::loss;
    } else {
        m_resultLine1 = qs("失败了，别灰心，继续努力！");
        m_resultStyle = DuelResultStyle::loss;
    }
    if (m_scene && !m_gaveUp)
        m_scene->playSound(lost ? qs("failed.mp3") : qs("victory.mp3"), 1, 1);
}

void MyGame::startCountdown() {
    m_countdown = 4;
    m_countdownStart = AppClock::now();
    m_countdownText = QString::number(m_countdown) + qs("秒后重新开始");
    m_countdownTimer.start();
}

void MyGame::updateCountdown() {
    const qint64 step = std::max(m_options.timings.countdownStepMs, 1);
    const qint64 steps = std::max<qint64>(m_countdownStart.msecsTo(AppClock::now()), 0) / step;
    const int left = int(std::max<qint64>(4 - steps, 0));
    if (left == m_countdown)
        return;
    m_countdown = left;
    if (m_countdown > 0) {
        m_countdownText = QString::number(m_countdown) + qs("秒后重新开始");
    } else {
        // The result shows as long as its countdown runs.
        m_countdown = 0;
        m_countdownText.clear();
        m_countdownTimer.stop();
        m_showingResult = false;
        if (std::exchange(m_closeAfterResult, false) && m_host && m_host->isPageShown())
            m_host->closeDuelPage();
    }
    pushState();
}

void MyGame::tryEnterGameHall() {
    m_entrySent = true;
    // The room entered next tells its own hall.
    m_roomHall.reset();
    // A room entered by its number is asked for by that number anyway.
    if (m_rejoinRoom && !m_request.hasJoinKey) {
        const int room = *m_rejoinRoom;
        m_rejoinRoom.reset();
        m_rejoining = true;
        sendUserCmd(qs("JOIN_ROOM_BY_ID"), ojson::array({m_hall.id.toStdString(), room}));
        m_enterHallTimer.start();
        return;
    }
    m_rejoinRoom.reset();
    m_rejoining = false;
    if (m_request.createPrivate) {
        sendUserCmd(qs("CREATE_PRIVATE_ROOM"), ojson::array({m_hall.id.toStdString()}));
    } else if (m_request.hasJoinKey && m_request.joinRoomId) {
        sendUserCmd(qs("JOIN_ROOM_BY_ID"), ojson::array({m_hall.id.toStdString(), *m_request.joinRoomId}));
    } else {
        ojson args = ojson::array();
        args.push_back(m_hall.id.toStdString());
        if (m_exceptRoom)
            args.push_back(*m_exceptRoom);
        else
            args.push_back(nullptr);
        sendUserCmd(qs("ENTER_GAME_HALL"), args);
    }
    m_enterHallTimer.start();
}

void MyGame::startMatch() {
    if (m_roomId == -1) {
        safeShowToast(qs("请稍等，正在进入房间..."));
        return;
    }
    sendUserCmd(qs("START_GAME"), ojson::array());
}

void MyGame::exercise() {
    if (m_roomId == -1) {
        safeShowToast(qs("请稍等，正在进入房间..."));
        return;
    }
    initGameForPlayer(m_a);
    sendUserCmd(qs("START_EXERCISE"), ojson::array());
    pushState();
}

void MyGame::changeRoom() {
    if (m_roomId == -1) {
        safeShowToast(qs("请稍等，正在进入房间..."));
        return;
    }
    if (m_host)
        m_host->changeDuelRoom(m_roomId);
}

void MyGame::leaveGame() {
    m_enterHallTimer.stop();
    // Without a connection there is no room to leave (the game server let go of the learner with
    // it), and nothing to tell a page that is going.
    if (!m_client.socket().connected())
        return;
    sendUserCmd(qs("LEAVE_HALL"), ojson::array());
}

bool MyGame::awaitsResult() const {
    return (m_playing && !m_isExercise) || (m_a.isWinner && !m_a.scored) || m_cutDuelUnsettled;
}

void MyGame::startGame() {
    // A result still owed for a duel cut off before belongs to that duel, not to this one.
    m_cutDuelUnsettled = false;
    m_ownGameOpen = true;
    m_playing = true;
    m_showingResult = false;
    m_countdownTimer.stop();
    m_countdown = 0;
    m_countdownText.clear();
    m_a.isWinner.reset();
    m_b.isWinner.reset();
    m_a.props = {0, 0};
    initGameForPlayer(m_a);
    initGameForPlayer(m_b);
    m_fallEtaBReported = false;
    m_pendingWordB.reset();
    m_answerTaken = true;
    sendNextWord(QString());
}

void MyGame::initGameForPlayer(Player& player) {
    player.wordIndex = 0;
    player.started = false;
    // The last game's word must not be answered in the new one.
    player.word.reset();
    player.options.clear();
    player.correctSlot = -1;
    // A new game shows only its own result's changes, never the last one's.
    player.scoreAdjust = 0;
    player.vumbleAdjust = 0;
    player.scored.reset();
    if (m_scene)
        m_scene->cleanPlayGround(&player == &m_a ? DuelSide::A : DuelSide::B);
}

void MyGame::sendNextWord(const QString& result) {
    const int index = m_a.wordIndex;
    m_a.wordIndex += 1;
    const QString spelling = result.isEmpty() || !m_a.word ? QString() : m_a.word->spell;
    sendUserCmd(qs("GET_NEXT_WORD"), ojson::array({index, result.toStdString(), spelling.toStdString()}));
}

void MyGame::onAnswerClicked(int n) {
    if (!m_playing)
        return;
    if (n == 5) {
        m_playing = false;
        sendGameOverCmd(qs("A"));
        pushState();
        return;
    }
    if (n < 1 || n > 4 || m_answerTaken || !m_a.word)
        return;
    m_answerTaken = true;
    if (n == m_a.correctSlot) {
        if (m_scene && m_scene->explodeDroppingWord(DuelSide::A, 1.0))
            return; // the next word is asked for when the explosion has ended
        sendNextWord(qs("true"));
        return;
    }
    const QString spelling = m_a.word->spell;
    if (!spelling.isEmpty()) {
        if (const RawWordBook::Adder& adder = RawWordBook::adder()) {
            auto add = [](RawWordBook::Adder adder, QString spell) -> QCoro::Task<> {
                co_await adder(db(), spell);
            };
            runDetached(add(adder, spelling), qs("加入生词本"));
        }
    }
    if (m_scene)
        m_scene->dropToStack(DuelSide::A);
    pushState();
}

void MyGame::sendGameOverCmd(const QString& side) {
    sendUserCmd(qs("GAME_OVER"), ojson::array({side.toStdString()}));
}

void MyGame::sendUserCmd(const QString& cmd, const ojson& args) {
    if (!m_host || !m_host->isPageShown() || m_sessionEnded)
        return;
    if (!m_client.socket().connected()) {
        safeShowToast(qs("网络连接已断开，请稍后重试"));
        return;
    }
    ojson message = ojson::object();
    const std::optional<QString> me = loggedInUserId();
    message["userId"] = me ? ojson(me->toStdString()) : ojson(nullptr);
    message["system"] = "russia";
    message["cmd"] = cmd.toStdString();
    message["args"] = args.is_array() ? args : ojson::array();
    m_client.socket().emit(qs("userCmd"), message);
}

void MyGame::safeShowToast(const QString& text) const {
    if (m_host && m_host->isPageShown() && !m_sessionEnded)
        ToastUtil::error(text);
}

QString MyGame::makeChangeRoomBtnText() const {
    return qs("换房间 (当前房号: ") + QString::number(m_roomId) + qs(")");
}

DuelView MyGame::view() const {
    DuelView v;
    const bool free = !m_playing && !m_showingResult;
    v.button(DuelButton::start) = {m_roomStatus == QLatin1String("ready") && !m_a.started && free,
                                   qs("开始比赛")};
    // Without a room there is nothing to change from (the tap would only say to wait).
    v.button(DuelButton::changeRoom) = {free && !m_request.isPrivate() && m_roomId != -1,
                                        makeChangeRoomBtnText()};
    v.button(DuelButton::exercise) = {free, qs("单人练习")};
    v.button(DuelButton::exit) = {!m_playing && m_countdown == 0, qs("离开")};
    const bool answers = m_playing && !m_a.options.isEmpty();
    const QString right = m_a.word ? m_a.word->getMeaningStr() : QString();
    const QString o0 = m_a.options.value(0);
    const QString o1 = m_a.options.value(1);
    v.button(DuelButton::answer1) = {answers, m_a.correctSlot == 1 ? right : o0};
    v.button(DuelButton::answer2) = {answers,
                                     m_a.correctSlot == 2 ? right : (m_a.correctSlot == 1 ? o0 : o1)};
    v.button(DuelButton::answer3) = {answers, m_a.correctSlot == 3 ? right : o1};
    v.button(DuelButton::dontKnow) = {m_playing && m_isExercise, qs("不认识")};
    v.button(DuelButton::endPractice) = {m_playing && m_isExercise, qs("结束练习")};

    auto panel = [](const Player& p, bool shown) {
        DuelPlayerView pv;
        pv.panelShown = shown;
        pv.userId = p.userId;
        pv.gameInfo = p.userGameInfo;
        pv.started = p.started;
        pv.scoreAdjust = p.scoreAdjust;
        pv.vumbleAdjust = p.vumbleAdjust;
        pv.scored = p.scored;
        pv.isWinner = p.isWinner;
        return pv;
    };
    v.waitingForOpponent = m_roomStatus == QLatin1String("waiting");
    v.a = panel(m_a, !m_playing && m_a.userGameInfo.has_value());
    v.b = panel(m_b, !m_playing && (m_b.userGameInfo.has_value() || v.waitingForOpponent));
    v.props = m_a.props;
    v.showingResult = m_showingResult;
    v.resultLine1 = m_resultLine1;
    v.resultLine2 = m_resultLine2;
    v.resultStyle = m_resultStyle;
    v.countdownText = m_countdownText;
    v.disconnectHint = m_disconnectHint;
    v.connecting = !m_playing && !m_showingResult && !m_disconnectHint && (m_roomId == -1 || m_disconnected);
    v.playing = m_playing;
    v.isExercise = m_isExercise;
    v.roomId = m_roomId;
    v.privateRoom = m_request.isPrivate();
    // Practice wins and loses nothing: the room's stakes are not shown over it.
    if (m_roomHall && !(m_playing && m_isExercise)) {
        const DuelRoomHall& h = *m_roomHall;
        auto signed_ = [](int n) { return n > 0 ? qs("+") + QString::number(n) : QString::number(n); };
        v.hallDiffers = !h.id.isEmpty() && h.id != m_hall.id;
        v.hallLine = (v.hallDiffers ? qs("本房间属于 ") : QString()) + h.hallName + qs("　底分 ") +
                     QString::number(h.basePoint);
        v.stakesLine = qs("胜 积分 ") + signed_(h.winScore) + qs(" Welko糖 ") + signed_(h.winVumble) +
                       qs("　负 积分 ") + signed_(h.loseScore) + qs(" Welko糖 ") + signed_(h.loseVumble);
    }
    v.createdPrivateRoom = m_request.createPrivate;
    return v;
}

void MyGame::pushState() {
    if (m_scene)
        m_scene->showState(view());
}

// --- scene reports ------------------------------------------------------------------------------

void MyGame::onButtonTapped(DuelButton button) {
    // A tap that reaches us after the button has gone (a frame late) does nothing.
    if (!view().button(button).visible)
        return;
    switch (button) {
    case DuelButton::start:
        startMatch();
        break;
    case DuelButton::changeRoom:
        changeRoom();
        break;
    case DuelButton::exercise:
        exercise();
        break;
    case DuelButton::exit:
        if (m_host)
            m_host->closeDuelPage();
        break;
    case DuelButton::answer1:
    case DuelButton::answer2:
    case DuelButton::answer3:
    case DuelButton::dontKnow:
    case DuelButton::endPractice:
        onAnswerClicked(duelButtonIndex(button) - duelButtonIndex(DuelButton::answer1) + 1);
        break;
    }
}

void MyGame::onPropTapped(int propType) {
    if (propType != 0 && propType != 1)
        return;
    sendUserCmd(qs("USE_PROPS"), ojson::array({propType}));
}

void MyGame::onWordLanded(DuelSide side, bool forced, int stackRows, bool roomLeft) {
    // A word that lands after the game has ended (the other side lost first) decides nothing.
    if (!m_playing) {
        if (side == DuelSide::A)
            m_answerTaken = true;
        pushState();
        return;
    }
    if (side == DuelSide::A) {
        m_answerTaken = true;
        if (forced)
            sendUserCmd(qs("REPORT_STACK_ROWS"), ojson::array({stackRows}));
    }
    if (!roomLeft) {
        m_playing = false;
        sendGameOverCmd(side == DuelSide::A ? qs("A") : qs("B"));
    }
    pushState();
}

void MyGame::onLandingSettled(DuelSide side) {
    if (side == DuelSide::A && m_playing)
        sendNextWord(qs("false"));
    pushState();
}

void MyGame::onExplosionFinished(DuelSide side) {
    if (side == DuelSide::A) {
        if (m_playing)
            sendNextWord(qs("true"));
    } else if (m_pendingWordB) {
        const QString spelling = *m_pendingWordB;
        if (m_playing)
            applyWordB(spelling);
        else
            m_pendingWordB.reset();
    }
    pushState();
}

void MyGame::onSceneDestroyed(DuelScene* scene) {
    if (m_scene == scene)
        m_scene = nullptr;
}

// --- connection ---------------------------------------------------------------------------------

void MyGame::DisconnectListener::onConnected() {
    m_game.onSocketConnected();
}
void MyGame::DisconnectListener::onDisconnected() {
    m_game.onSocketDisconnected();
}
void MyGame::DisconnectListener::onSessionEnded() {
    m_game.onSessionEnded();
}

void MyGame::onSessionEnded() {
    if (m_sessionEnded)
        return;
    m_sessionEnded = true;
    // A duel running (or cut off and not yet settled) when the session ended is lost: the game server
    // decided it as the connection closed, and its result will never come to this page. The learner
    // is told now, over the login page, with what a loss costs in this room (no more than the learner
    // has); the figures come with the first synchronisation after the new sign-in.
    const bool duelLost = (m_playing && !m_isExercise) || m_cutDuelUnsettled;
    m_enterHallTimer.stop();
    m_disconnectTimer.stop();
    m_countdownTimer.stop();
    m_countdown = 0;
    m_countdownText.clear();
    m_playing = false;
    m_gaveUp = true;
    m_cutDuelUnsettled = false;
    m_closeAfterResult = false;
    m_disconnectHint = false;
    m_a.props = {0, 0};
    m_showingResult = true;
    m_resultLine1 = duelLost ? qs("登录已失效，本局判负") : qs("登录已失效");
    m_resultLine2 = qs("请重新登录");
    m_resultStyle = DuelResultStyle::loss;
    if (duelLost) {
        QString told = qs("登录已失效，进行中的对战判负");
        if (m_roomHall) {
            int score = m_roomHall->loseScore;
            int vumble = m_roomHall->loseVumble;
            if (m_a.userGameInfo) {
                score = -std::min(-score, std::max(0, m_a.userGameInfo->score));
                vumble = -std::min(-vumble, std::max(0, m_a.userGameInfo->vumble));
            }
            told += qs("：积分 %1，Welko糖 %2").arg(score).arg(vumble);
        }
        ToastUtil::error(told);
    }
    pushState();
}

void MyGame::onSocketDisconnected() {
    if (m_disconnected || m_sessionEnded)
        return;
    m_disconnected = true;
    if (m_playing)
        showDisconnectHint();
    pushState();
}

void MyGame::showDisconnectHint() {
    if (m_disconnectHint)
        return;
    m_disconnectHint = true;
    m_disconnectedAt = AppClock::now();
    m_disconnectTimer.start();
}

void MyGame::checkDisconnectGrace() {
    if (m_disconnectedAt.msecsTo(AppClock::now()) < m_options.timings.disconnectMs)
        return;
    m_disconnectTimer.stop();
    giveUpAfterDisconnect();
}

void MyGame::giveUpAfterDisconnect() {
    // The game server's result of a duel reaches this page should the connection come back.
    m_cutDuelUnsettled = !m_isExercise;
    m_playing = false;
    m_gaveUp = true;
    m_showingResult = true;
    m_resultLine1 = qs("网络连接已断开");
    m_resultLine2 = qs("游戏已退出，请检查网络连接");
    m_resultStyle = DuelResultStyle::loss;
    m_disconnectHint = false;
    m_a.props = {0, 0};
    if (m_scene)
        m_scene->playSound(qs("failed.mp3"), 1, 1);
    pushState();
}

void MyGame::onSocketConnected() {
    // A connection of a new sign-in is not this page's: it played under the session that ended.
    if (m_sessionEnded)
        return;
    const bool entered = m_entrySent;
    if (m_pendingEnterHall) {
        m_pendingEnterHall = false;
        tryEnterGameHall();
    }
    if (m_disconnected) {
        m_disconnected = false;
        m_disconnectHint = false;
        m_disconnectTimer.stop();
        if (m_playing && !m_isExercise) {
            // Back within the grace time from a duel: the game server let go of this learner with the
            // connection, and has decided the duel. The result shows here, then the room is entered
            // again; the page stays.
            endCutDuel();
            enterRoomAgain();
        } else if (m_playing) {
            // Back within the grace time from practice: the page rebuilds the game, which enters the
            // room again.
            if (m_host && m_host->isPageShown())
                m_host->refreshDuelPage();
        } else if (entered && !m_gaveUp) {
            enterRoomAgain();
        }
    }
    pushState();
}

void MyGame::endCutDuel() {
    m_playing = false;
    m_answerTaken = true;
    m_pendingWordB.reset();
    m_a.props = {0, 0};
    m_a.started = false;
    m_b.started = false;
    // Until the game server's result comes (right after this connection's report of the user, before
    // it answers the room entry) the result says what this installation knows.
    m_cutDuelUnsettled = true;
    m_showingResult = true;
    m_countdownTimer.stop();
    m_countdown = 0;
    m_countdownText.clear();
    m_resultLine1 = qs("网络连接中断，本局已结束");
    m_resultLine2 = qs("正在等待比赛结果...");
    m_resultStyle = DuelResultStyle::loss;
    // The game server has also put its figures into the learner's change log.
    DbSyncRequester::requestSync();
}

void MyGame::closeAfterRefusal() {
    // The page goes back to the hall it came from (the toast says why), after a result on screen.
    if (m_showingResult && m_countdownTimer.isActive())
        m_closeAfterResult = true;
    else if (m_host && m_host->isPageShown())
        m_host->closeDuelPage();
}

void MyGame::enterRoomAgain() {
    // Nobody is in this room for the game server any more, the opponent neither: what the scene shows
    // of the room goes until the entry answers (a result on screen stays for its time).
    m_enterHallTimer.stop();
    if (m_roomId != -1)
        m_rejoinRoom = m_roomId;
    m_roomId = -1;
    m_roomStatus.clear();
    m_a.started = false;
    // A result on screen keeps the opponent's side until the room says whether it is still there.
    if (m_showingResult)
        m_b.started = false;
    else
        m_b = Player(qs("B"));
    // No leave first: a seat the game server still holds for this installation (a connection it has
    // not seen drop) is this connection's already, taken over when it reported the learner, and a
    // leave would give it up and the friend waiting there with it.
    tryEnterGameHall();
}

namespace {

// One more reference on the connection until the learner's result has come.
class ResultHold : public QObject, public SocketStatusListener {
public:
    ResultHold(SocketIoClient& client, std::optional<QString> userId, int maxMs)
        : QObject(QCoreApplication::instance())
        , m_client(client)
        , m_userId(std::move(userId)) {
        m_client.connect();
        m_client.addSocketStatusListener(this);
        SocketIoSocket& socket = m_client.socket();
        socket.on(
            qs("scoreAdjust"), [this](const json&) { done(false); }, this);
        // The statistics that close the result (also one that counted nothing).
        socket.on(
            qs("userGameInfo"),
            [this](const json& payload) {
                if (m_userId && payload.is_object() && textOf(payload.value("userId", json())) == *m_userId)
                    done(false);
            },
            this);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { done(true); });
        m_timer.start(maxMs);
    }
    ~ResultHold() override {
        m_client.removeSocketStatusListener(this);
        m_client.disconnect();
    }
    void onConnected() override {}
    void onDisconnected() override { done(true); }

private:
    void done(bool unsure) {
        if (m_done)
            return;
        m_done = true;
        m_timer.stop();
        // Without the result the figures come with a synchronisation: the game server has put them
        // into the learner's change log.
        if (unsure)
            DbSyncRequester::requestSync();
        // Not from inside the socket's own dispatch: the last reference closes the connection.
        deleteLater();
    }

    SocketIoClient& m_client;
    std::optional<QString> m_userId;
    QTimer m_timer;
    bool m_done = false;
};

} // namespace

void MyGame::holdConnectionForResult(SocketIoClient& client, std::optional<QString> userId, int maxMs) {
    if (client.disposed())
        return;
    new ResultHold(client, std::move(userId), maxMs);
}
