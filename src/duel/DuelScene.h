#pragma once

// The duel scene as the game state sees it: everything that is drawn, moves, collides or makes a
// landing sound. MyGame (duel/MyGame.h) owns the room and game state and the protocol; the scene owns
// the geometry (play grounds, falling words, stacks, floors, prop sprites, buttons' layout) and the
// frame loop. No widgets here: the real scene is a widget in src/ui/duel, tests use a fake.
//
// Direction of the calls
//   MyGame -> DuelScene          showState() whenever anything shown changes; word and stack
//                                operations; sounds.
//   DuelScene -> listener        taps (buttons, prop sprites) and the outcome of landings and
//                                explosions. The listener is MyGame.
//
// Lifetime. Either side may go first. The scene's destructor tells its listener
// (onSceneDestroyed), and MyGame's destructor calls setListener(nullptr): after that the scene never
// calls the listener again, and its pending timers / sound completions must not reach it.
//
// Plugging in. The duel page (ui/duel/RussiaPage.h) builds the animated scene
// (ui/duel/AnimatedDuelScene.h); the game's tests drive a fake.
//
// Re-entrancy. A listener call may call back into the scene (for example onWordLanded sends
// "GET_NEXT_WORD" whose answer later calls newDroppingWord). The scene must be in a consistent state
// before it calls its listener. Everything runs on the UI thread.

#include "api/GameVo.h"

#include <QString>
#include <array>
#include <optional>

// Side A is always this user, side B the opponent.
enum class DuelSide { A, B };

// The nine scene buttons, in creation order (also their top-to-bottom order when visible).
enum class DuelButton {
    start,      // "开始比赛"
    changeRoom, // "换房间 (当前房号: N)"
    exercise,   // "单人练习"
    exit,       // "离开"
    answer1,    // three meanings, one of them right
    answer2,
    answer3,
    dontKnow,    // "不认识" (practice only)
    endPractice, // "结束练习" (practice only)
};
inline constexpr int duelButtonCount = 9;
inline constexpr int duelButtonIndex(DuelButton b) {
    return static_cast<int>(b);
}

struct DuelButtonView {
    bool visible = false;
    QString text; // full text; the scene shortens it to the width itself
};

// Text style of the two result lines: neutral (white, smaller), win (green glow), loss (red glow).
enum class DuelResultStyle { neutral, win, loss };

// One side's info panel.
struct DuelPlayerView {
    bool panelShown = false;              // the panel is in the scene
    std::optional<QString> userId;        // none: nobody on this side
    std::optional<UserGameInfo> gameInfo; // statistics from "userGameInfo" (nickname, score, ...)
    bool started = false;                 // pressed start (waits for the other)
    int scoreAdjust = 0;                  // game-score change of the last result
    int vumbleAdjust = 0;                 // points change of the last result
    std::optional<bool> scored;           // the last result's changes came (true) or never will (false)
    std::optional<bool> isWinner;         // none before the first result, while playing and after practice
};

// Everything the scene shows apart from the words and stacks. MyGame computes the visibility rules;
// the scene only lays out and draws what it is told.
struct DuelView {
    std::array<DuelButtonView, duelButtonCount> buttons;
    DuelPlayerView a;
    DuelPlayerView b;
    bool waitingForOpponent = false; // room status "waiting": B's panel shows a waiting hint
    std::array<int, 2> props{0, 0};  // side A's counts: [0] add-row (plus), [1] remove-row (minus);
                                     // a count below 1 hides its number and draws the sprite faint
    bool showingResult = false;      // the result lines and the countdown are in the scene
    QString resultLine1;
    QString resultLine2;
    DuelResultStyle resultStyle = DuelResultStyle::neutral;
    QString countdownText;       // "3秒后重新开始", empty when done
    bool disconnectHint = false; // red "网络连接已断开，游戏即将退出..."
    bool connecting = false;     // no room yet, or the connection is down outside a game
    bool playing = false;
    bool isExercise = false;
    int roomId = -1;
    bool privateRoom = false; // entered by "开房间" or by number: no change of room, room hint
    // The room's own hall and what a game there wins and loses, as the game server told them on entry
    // (empty until then): a room joined by number may be of another hall than the page's, which the
    // first line then says (hallDiffers).
    QString hallLine;
    QString stakesLine;
    bool hallDiffers = false;
    bool createdPrivateRoom = false; // this user opened it ("熟人约战")

    const DuelButtonView& button(DuelButton b) const { return buttons[duelButtonIndex(b)]; }
    DuelButtonView& button(DuelButton b) { return buttons[duelButtonIndex(b)]; }
};

class DuelScene;

// What the scene reports. Implemented by MyGame.
class DuelSceneListener {
public:
    virtual ~DuelSceneListener() = default;

    // A visible button was tapped (after the scene's press effect, or at once: the scene's choice).
    virtual void onButtonTapped(DuelButton button) = 0;
    // A prop sprite was tapped: 0 the plus sprite (under B's ground: add a row to the opponent), 1 the
    // minus sprite (under A's ground). The scene reports the minus sprite only when A's stack has
    // something to remove (a dead word, or a floor raised by a row); it never checks the counts.
    virtual void onPropTapped(int propType) = 0;
    // A word of the side became part of its stack: by its own fall (forced false) or by dropToStack
    // (forced true). stackRows: the side's number of dead words now. roomLeft: at least one row height
    // is left between the landed word's top and the top of the ground.
    // Called at the moment of landing, before the thud sound. The scene holds the side's landing lock
    // from here until the thud has finished (at once when !roomLeft) and lands no other word of that
    // side meanwhile (a colliding word keeps falling and lands on a later frame; dropToStack does
    // nothing).
    virtual void onWordLanded(DuelSide side, bool forced, int stackRows, bool roomLeft) = 0;
    // The thud of a landing with roomLeft has finished; the scene releases the side's lock right
    // after this call. Not called when !roomLeft.
    virtual void onLandingSettled(DuelSide side) = 0;
    // The explosion started by explodeDroppingWord (when it answered true) has finished its sound.
    virtual void onExplosionFinished(DuelSide side) = 0;
    // The scene is being destroyed; it calls nothing afterwards.
    virtual void onSceneDestroyed(DuelScene* scene) = 0;
};

class DuelScene {
public:
    DuelScene() = default;
    DuelScene(const DuelScene&) = delete;
    DuelScene& operator=(const DuelScene&) = delete;
    virtual ~DuelScene() {
        if (m_listener)
            m_listener->onSceneDestroyed(this);
    }

    void setListener(DuelSceneListener* listener) { m_listener = listener; }
    DuelSceneListener* listener() const { return m_listener; }

    // The whole non-word state; called after every change (cheap: the scene copies it and repaints).
    virtual void showState(const DuelView& view) = 0;

    // Replaces the side's falling word (a live one is removed without effect) by a new one with this
    // spelling at the top middle of the side's ground.
    virtual void newDroppingWord(DuelSide side, const QString& spelling) = 0;
    // Whether the side has a falling word that has not landed.
    virtual bool hasDroppingWord(DuelSide side) const = 0;
    // Explodes and removes the side's falling word (particles, "bubble-pop.mp3" at volume). False when
    // there is none (nothing happens, no callback). True: onExplosionFinished(side) follows once the
    // sound has ended.
    virtual bool explodeDroppingWord(DuelSide side, double volume) = 0;
    // A wrong answer: the side's falling word jumps onto its stack at once (dead look, thud). When the
    // side's landing lock is held or there is no live falling word, nothing happens. Otherwise
    // onWordLanded(side, true, ...) is called before this returns, then onLandingSettled later when
    // roomLeft.
    virtual void dropToStack(DuelSide side) = 0;
    // The add-row prop hit this side: its floor rises one row, the stack with it. None when there is
    // no room (the stack's top would come within one row plus 32 of the ground's top): nothing moved.
    // Otherwise the side's number of dead words.
    virtual std::optional<int> liftUp(DuelSide side) = 0;
    // The remove-row prop hit this side: a raised floor sinks one row; else the bottom dead word is
    // removed. None when the floor is flat and the stack empty (nothing moved). Otherwise the side's
    // number of dead words.
    virtual std::optional<int> liftDown(DuelSide side) = 0;
    // Before a game: the falling word, the stack and the floor's added rows go.
    virtual void cleanPlayGround(DuelSide side) = 0;
    // Milliseconds until the side's live falling word reaches its stack at the falling speed, limited
    // to 0 .. 60000; none without a live falling word.
    virtual std::optional<int> fallEtaMs(DuelSide side) const = 0;

    // Sounds: an asset under "audio/" ("door.mp3", "magic.mp3", "victory.mp3", "failed.mp3") at a
    // playback rate and volume, and a word's pronunciation. Fire and forget. The scene plays its own
    // "thud.mp3" and "bubble-pop.mp3".
    virtual void playSound(const QString& name, double rate, double volume) = 0;
    virtual void playPronunciation(const QString& spelling) = 0;

private:
    DuelSceneListener* m_listener = nullptr;
};
