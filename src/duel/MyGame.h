#pragma once

// The word duel's room and game state, its protocol with the game server and its flow: entering a
// room, starting a duel or practice, the words of both sides, answers, props, the result with its
// countdown, the score writes and the reaction to a lost connection. What is drawn is the scene's
// (duel/DuelScene.h); the page that hosts both is a DuelHost.

#include "api/GameVo.h"
#include "duel/DuelScene.h"
#include "realtime/SocketIoClient.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

// The third route argument of the duel page: what kind of room to enter.
struct DuelRoomRequest {
    bool createPrivate = false;    // {"mode": "createPrivate"}
    std::optional<int> joinRoomId; // {"joinRoomId": n}
    bool hasJoinKey = false;       // the map has "joinRoomId" (even an unusable value)
    // A private room offers no change of room.
    bool isPrivate() const { return createPrivate || hasJoinKey; }
};

// The hall a room belongs to and its stakes ("roomHall", told on every entry before "roomId"):
// what a game there wins (positive) and loses (negative) before a balance's floor.
struct DuelRoomHall {
    QString id;
    QString hallName;
    int basePoint = 0;
    int winScore = 0;
    int winVumble = 0;
    int loseScore = 0;
    int loseVumble = 0;
};

// The page that hosts the game.
class DuelHost {
public:
    virtual ~DuelHost() = default;
    // The page is still shown (commands and toasts are dropped otherwise).
    virtual bool isPageShown() const = 0;
    // "离开": close the page with the result true.
    virtual void closeDuelPage() = 0;
    // Replace the page by a new duel page in the same hall that avoids this room; the old page must
    // not send "LEAVE_HALL".
    virtual void changeDuelRoom(int currentRoomId) = 0;
    // The connection came back during a game: rebuild the game, which enters the room it played in
    // again where the game server still holds it (MyGame::rejoinRoom). Called from inside the
    // connection's status notification, so the host must do the work later (next turn of the event
    // loop).
    virtual void refreshDuelPage() = 0;
};

// One side of a duel: A is this user, B the opponent.
struct Player {
    explicit Player(QString t)
        : type(std::move(t)) {}
    QString type; // "A" or "B"
    std::optional<QString> userId;
    std::optional<UserGameInfo> userGameInfo;
    bool started = false;
    std::array<int, 2> props{0, 0}; // side A: add-row, remove-row
    int wordIndex = 0;              // side A: index of the next "GET_NEXT_WORD"
    std::optional<WordVo> word;     // side B: spelling only
    QStringList options;            // side A: the two wrong meanings
    int correctSlot = -1;           // side A: 1 .. 3
    // The changes of the last result. The game server sends them just after the result for a game it
    // counted, and closes every result with fresh statistics ("userGameInfo"): none until one of the
    // two has come, false when the statistics came without changes (the game counted nothing).
    int scoreAdjust = 0;
    int vumbleAdjust = 0;
    std::optional<bool> scored;
    std::optional<bool> isWinner;
};

class MyGame : public QObject, public DuelSceneListener {
    Q_OBJECT
public:
    // The result's countdown and the grace time after a disconnect are read off the program's clock
    // (AppClock): a busy machine shows them late, never shortened.
    struct Timings {
        int enterHallWatchdogMs = 15000;
        // The result shows for four of these steps.
        int countdownStepMs = 1000;
        int disconnectMs = 3000;
    };
    struct Options {
        Timings timings;
        // The logged-in user's id (default: Global's cached users row).
        std::function<std::optional<QString>()> loggedInUserId;
        // The right answer's button, 1 .. 3 (default: uniform).
        std::function<int()> rollCorrectSlot;
    };

    static constexpr const char* eventNames[16] = {
        "error",     "sysCmd",     "wordA",       "wordB",       "userGameInfo",
        "enterRoom", "leaveRoom",  "loser",       "giveProps",   "roomId",
        "enterWait", "enterReady", "userStarted", "scoreAdjust", "scoreAdjustPublic",
        "propsUsed"};

    MyGame(GameHallVo hall, std::optional<int> exceptRoom, DuelRoomRequest request, DuelHost* host,
           SocketIoClient& client, Options options);
    ~MyGame() override;
    MyGame(const MyGame&) = delete;
    MyGame& operator=(const MyGame&) = delete;

    // The scene to drive (not owned; it tells when it goes). Shows the current state at once.
    void setScene(DuelScene* scene);
    DuelScene* scene() const { return m_scene; }
    // Before start(): the room this page's game played in before a rebuild. The entry asks for it again
    // first, and enters as the route asks only when the game server no longer has a place there.
    void rejoinRoom(int roomId);
    // The end of loading: registers the handlers and the connection listener and enters the room as
    // soon as the connection is up.
    void start();

    // --- actions -----------------------------------------------------------------------------
    void startMatch();
    void exercise();
    void changeRoom();
    void leaveGame();
    // The game server still owes this learner a result: a duel runs, or its result has not been closed.
    // Leaving now loses the duel, and the result comes only over a connection that is still open.
    bool awaitsResult() const;
    // Keeps the connection open (one more reference on it) until this learner's result has come, at
    // most maxMs; after that, or when the connection drops first, a synchronisation is asked for, which
    // brings the game server's figures all the same.
    static void holdConnectionForResult(SocketIoClient& client, std::optional<QString> userId, int maxMs);
    // Listens for this installation's results from the program's start, before any game page.
    static void listenForResults(SocketIoClient& client,
                                 std::function<std::optional<QString>()> loggedInUserId = {});
    void onAnswerClicked(int n);
    // Sends "userCmd" while the page is shown and the socket connected (else the toast
    // "网络连接已断开，请稍后重试"); args is a JSON array.
    void sendUserCmd(const QString& cmd, const nlohmann::ordered_json& args);
    void sendGameOverCmd(const QString& side);
    void safeShowToast(const QString& text) const;

    // --- state -------------------------------------------------------------------------------
    const Player& playerA() const { return m_a; }
    const Player& playerB() const { return m_b; }
    const GameHallVo& gameHall() const { return m_hall; }
    // The hall of the room entered, as the game server told it (none before it has).
    const std::optional<DuelRoomHall>& roomHall() const { return m_roomHall; }
    std::optional<int> exceptRoom() const { return m_exceptRoom; }
    int roomId() const { return m_roomId; }
    QString roomStatus() const { return m_roomStatus; }
    bool playing() const { return m_playing; }
    bool isExercise() const { return m_isExercise; }
    bool showingResult() const { return m_showingResult; }
    int countdown() const { return m_countdown; }
    bool disconnected() const { return m_disconnected; }
    bool sessionEnded() const { return m_sessionEnded; }
    bool pendingEnterHall() const { return m_pendingEnterHall; }
    bool enterHallWatchdogActive() const { return m_enterHallTimer.isActive(); }
    QString makeChangeRoomBtnText() const;
    // This learner's id (the logged-in user's).
    std::optional<QString> loggedInUserId() const;
    // What the scene is shown now.
    DuelView view() const;
    // The listener registered with the connection (the page removes it when it goes).
    SocketStatusListener* disconnectListener() { return &m_disconnectListener; }

    // Writes a score change to the local database as one transaction: the logged-in user's row gets
    // the game score and points added; a points change also gets a points-log row (its id the one the
    // game server gave it, logId, else the time in milliseconds, moved on while taken) and a
    // synchronisation is asked for. A change whose row the sync brought already is not written again.
    // Failures are logged only.
    static void writeScoreAdjust(std::optional<QString> userId, int scoreDelta, int vumbleDelta,
                                 std::optional<QString> logId = std::nullopt);

    // --- DuelSceneListener -------------------------------------------------------------------
    void onButtonTapped(DuelButton button) override;
    void onPropTapped(int propType) override;
    void onWordLanded(DuelSide side, bool forced, int stackRows, bool roomLeft) override;
    void onLandingSettled(DuelSide side) override;
    void onExplosionFinished(DuelSide side) override;
    void onSceneDestroyed(DuelScene* scene) override;

private:
    class DisconnectListener : public SocketStatusListener {
    public:
        explicit DisconnectListener(MyGame& game)
            : m_game(game) {}
        void onConnected() override;
        void onDisconnected() override;
        void onSessionEnded() override;

    private:
        MyGame& m_game;
    };

    void initSocket();
    static std::function<void(const nlohmann::json&)>
    resultListener(QPointer<MyGame> self, std::function<std::optional<QString>()> userIdOf);
    void onEvent(int index, const nlohmann::json& payload);
    void tryEnterGameHall();
    void startGame();
    void initGameForPlayer(Player& player);
    void onLoser(const QString& loserId);
    void startCountdown();
    void updateCountdown();
    void showDisconnectHint();
    void endCutDuel();
    void closeAfterRefusal();
    void onSocketConnected();
    void onSocketDisconnected();
    void onSessionEnded();
    void enterRoomAgain();
    void checkDisconnectGrace();
    void giveUpAfterDisconnect();
    void onWordA(const nlohmann::json& payload);
    void onWordB(const nlohmann::json& payload);
    void onPropsUsed(const nlohmann::json& payload);
    void onRoomHall(const nlohmann::json& payload);
    void applyWordB(const QString& spelling);
    void reportFallEtaBOnce();
    void reportFallEtaB();
    void lift(DuelSide side, bool up);
    void sendNextWord(const QString& result);
    Player& sideOf(const QString& userId);
    void pushState();

    GameHallVo m_hall;
    std::optional<int> m_exceptRoom;
    DuelRoomRequest m_request;
    DuelHost* m_host;
    SocketIoClient& m_client;
    Options m_options;
    DuelScene* m_scene = nullptr;
    DisconnectListener m_disconnectListener{*this};
    std::vector<SocketIoSocket::HandlerId> m_handlerIds;
    bool m_listenerAdded = false;

    Player m_a{QStringLiteral("A")};
    Player m_b{QStringLiteral("B")};
    int m_roomId = -1;
    std::optional<DuelRoomHall> m_roomHall;
    QString m_roomStatus;
    bool m_pendingEnterHall = false;
    bool m_playing = false;
    bool m_isExercise = false;
    bool m_showingResult = false;
    int m_countdown = 0;
    QDateTime m_countdownStart;
    bool m_disconnected = false;
    QDateTime m_disconnectedAt;
    // The disconnect result is shown: the game is over for this page, and only "离开" is offered.
    bool m_gaveUp = false;
    // A duel this page played was cut off with its connection; the game server's result of it has
    // not come yet (it tells it on the next connection, before it answers any command there).
    bool m_cutDuelUnsettled = false;
    // A game of this page has begun and the game server has not told its loser yet.
    bool m_ownGameOpen = false;
    // The room entry was refused while a result showed: the page closes when the result has gone.
    bool m_closeAfterResult = false;
    // A room entry has been sent (the game server may hold this learner in a room).
    bool m_entrySent = false;
    // The room to ask for again at the next entry, and whether that entry is under way.
    std::optional<int> m_rejoinRoom;
    bool m_rejoining = false;
    bool m_fallEtaBReported = false;
    // Side A's current word has been answered or has landed: later answer taps send nothing.
    bool m_answerTaken = true;
    std::optional<QString> m_pendingWordB; // B's next word, waiting for B's explosion to end
    QString m_resultLine1;
    QString m_resultLine2;
    DuelResultStyle m_resultStyle = DuelResultStyle::neutral;
    QString m_countdownText;
    bool m_disconnectHint = false;
    // The session this page played under has ended (the login page has come): the page is over and
    // says nothing more, whatever a new sign-in's connection brings.
    bool m_sessionEnded = false;

    QTimer m_enterHallTimer;
    QTimer m_countdownTimer;
    QTimer m_disconnectTimer;
};
