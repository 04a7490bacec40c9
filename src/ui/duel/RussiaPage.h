#pragma once

#include "common/Navigator.h"
#include "duel/GameHall.h"
#include "duel/MyGame.h"
#include "ui/duel/AnimatedDuelScene.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

// The duel page ("/russia"): checks its arguments, holds a reference on the real-time connection
// while open, hosts the game and its scene, rebuilds both when the connection comes back during a
// game, and leaves the room when it closes. Esc, Alt+Left and the mouse's back button go back as
// "离开" does; during a running game they ask first (leaving a duel then counts as a loss).
class RussiaPage : public QWidget, public DuelHost {
    Q_OBJECT
public:
    // The options every new page's scene and game use (tests drive frames by hand, shorten timers).
    static void setSceneOptions(std::function<AnimatedDuelScene::Options()> options);
    static void setGameOptions(std::function<MyGame::Options()> options);

    explicit RussiaPage(const RouteArgs& args, QWidget* parent = nullptr);
    ~RussiaPage() override;

    bool loaded() const { return m_loaded; }
    MyGame* game() const { return m_game.get(); }
    AnimatedDuelScene* scene() const { return m_scene; }
    // How many games this page has built (a refresh builds another).
    int gamesBuilt() const { return m_gamesBuilt; }
    static int openPages();

    // The desktop's back: leaves at once outside a running game, else after the learner agrees.
    void goBack();
    // The question goBack is waiting on is open.
    bool askingToLeave() const { return m_askingToLeave; }

    // DuelHost
    bool isPageShown() const override { return !m_closing; }
    void closeDuelPage() override;
    void changeDuelRoom(int currentRoomId) override;
    void refreshDuelPage() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadData();
    bool checkArgs();
    void buildGame();
    void dropGame();

    RouteArgs m_args;
    RussiaPageArgs m_pageArgs;
    bool m_loaded = false;
    bool m_leaveOnDispose = true;
    bool m_closing = false;
    bool m_refreshQueued = false;
    bool m_askingToLeave = false;
    int m_gamesBuilt = 0;
    // The room of the game a refresh gave up, for the next game to enter again.
    std::optional<int> m_rejoinRoom;
    std::unique_ptr<MyGame> m_game;
    QPointer<AnimatedDuelScene> m_scene;
    QLabel* m_waiting;
    QVBoxLayout* m_layout;
};
