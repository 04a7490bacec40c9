#pragma once

#include "duel/DuelScene.h"

#include <QTimer>
#include <QWidget>
#include <array>

class QLabel;
class QProgressBar;
class QPushButton;

// A plain duel scene made of ordinary controls: each side's falling word as a line of text that
// lands after the time it would take to fall, its stack as a count and a bar, the buttons as push
// buttons. The duel page shows it until an animated scene is registered (RussiaPage::setSceneFactory);
// it also keeps the duel playable with a screen reader.
class PlainDuelScene : public QWidget, public DuelScene {
    Q_OBJECT
public:
    static constexpr int groundRows = 10;
    // The time a word needs to fall one row (20 units a second, rows of about 24.6 units).
    static constexpr int rowFallMs = 1230;

    explicit PlainDuelScene(QWidget* parent = nullptr);
    ~PlainDuelScene() override;

    void showState(const DuelView& view) override;
    void newDroppingWord(DuelSide side, const QString& spelling) override;
    bool hasDroppingWord(DuelSide side) const override;
    bool explodeDroppingWord(DuelSide side, double volume) override;
    void dropToStack(DuelSide side) override;
    std::optional<int> liftUp(DuelSide side) override;
    std::optional<int> liftDown(DuelSide side) override;
    void cleanPlayGround(DuelSide side) override;
    std::optional<int> fallEtaMs(DuelSide side) const override;
    void playSound(const QString& name, double rate, double volume) override;
    void playPronunciation(const QString& spelling) override;

private:
    struct Ground {
        std::optional<QString> falling;
        int dead = 0;
        int floorRows = 0;
        bool landing = false;
        QTimer fall;
        QLabel* panel = nullptr;
        QLabel* word = nullptr;
        QLabel* stack = nullptr;
        QLabel* eta = nullptr;
        QProgressBar* fill = nullptr;
    };
    Ground& g(DuelSide side) { return side == DuelSide::A ? m_a : m_b; }
    const Ground& g(DuelSide side) const { return side == DuelSide::A ? m_a : m_b; }
    QWidget* buildGround(Ground& ground, const QString& title);
    void land(DuelSide side, bool forced);
    void refreshGround(DuelSide side);
    void startFall(DuelSide side);

    Ground m_a;
    Ground m_b;
    DuelView m_view;
    std::array<QPushButton*, duelButtonCount> m_buttons{};
    QPushButton* m_plus = nullptr;
    QPushButton* m_minus = nullptr;
    QLabel* m_result1 = nullptr;
    QLabel* m_result2 = nullptr;
    QLabel* m_countdown = nullptr;
    QLabel* m_disconnect = nullptr;
    QLabel* m_room = nullptr;
    QTimer m_tick; // refreshes the time left until each word lands
};
