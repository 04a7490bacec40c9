#pragma once

#include "common/Navigator.h"
#include "duel/GameHall.h"
#include "duel/MyGame.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

// What the duel page shows the game in: a widget and the scene interface it implements (usually the
// same object).
struct DuelSceneView {
    QWidget* widget = nullptr;
    DuelScene* scene = nullptr;
};

// The duel page ("/russia"): checks its arguments, holds a reference on the real-time connection
// while open, hosts the game and its scene, rebuilds both when the connection comes back during a
// game, and leaves the room when it closes.
class RussiaPage : public QWidget, public DuelHost {
    Q_OBJECT
public:
    using SceneFactory = std::function<DuelSceneView(QWidget* parent)>;
    // The scene every new duel page builds; without one, the plain scene of ordinary controls.
    static void setSceneFactory(SceneFactory factory);
    // The game options every new page uses (tests shorten the timers).
    static void setGameOptions(std::function<MyGame::Options()> options);

    explicit RussiaPage(const RouteArgs& args, QWidget* parent = nullptr);
    ~RussiaPage() override;

    bool loaded() const { return m_loaded; }
    MyGame* game() const { return m_game.get(); }
    QWidget* sceneWidget() const { return m_sceneWidget; }
    // How many games this page has built (a refresh builds another).
    int gamesBuilt() const { return m_gamesBuilt; }
    static int openPages();

    // DuelHost
    bool isPageShown() const override { return !m_closing; }
    void closeDuelPage() override;
    void changeDuelRoom(int currentRoomId) override;
    void refreshDuelPage() override;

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
    int m_gamesBuilt = 0;
    std::unique_ptr<MyGame> m_game;
    QPointer<QWidget> m_sceneWidget;
    QLabel* m_waiting;
    QVBoxLayout* m_layout;
};
