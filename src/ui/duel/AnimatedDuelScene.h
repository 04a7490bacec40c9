#pragma once

#include "duel/DuelScene.h"
#include "ui/duel/DuelScenePaint.h"
#include "ui/duel/FrameClock.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

class QAccessibleInterface;

// The animated duel scene: one widget that draws the play grounds, falling and stacked words, floors,
// prop sprites, buttons, info panels, result lines and the starry backdrop, and steps them once per
// displayed frame by the time that passed (FrameClock). Scene coordinates are the widget's logical
// pixels. The layout follows the page's real size: a narrow, tall page is laid out by its width alone,
// a page too short for that gets a smaller scale so that every control of every state fits, and a
// wide page centres a column of the scene. A resize lays the scene out anew, words and stacks with it.
//
// The keyboard reaches the controls the scene draws as a push button's keys do: Tab and Shift+Tab (and
// the arrows) go from one to the next in the order they are drawn, Return, Enter and Space press the
// one reached, which is framed in the theme's focus colour and is the accessible focus. Other keys (the
// back keys) go on to the page.
class AnimatedDuelScene : public QWidget, public DuelScene {
    Q_OBJECT
public:
    struct Options {
        // The frame loop's time source; a steady clock when none is given.
        std::shared_ptr<FrameClock> clock;
        // Run frames from a precise timer at the display's rate. Tests step by hand (frame()).
        bool runFrameLoop = true;
        // Seed of the scene's own chances (particles).
        quint32 seed = 0;
    };

    explicit AnimatedDuelScene(QWidget* parent = nullptr);
    AnimatedDuelScene(Options options, QWidget* parent = nullptr);
    ~AnimatedDuelScene() override;

    // --- the frame loop ----------------------------------------------------------------------------
    // One frame: steps by the clock's time since the previous frame and asks for a repaint.
    void frame();
    // Steps the scene by dt seconds (long gaps in slices, so nothing passes through a stack).
    void step(double dt);
    // Draws the whole scene (what paintEvent shows) on any paint device of the widget's size.
    void render(QPainter& p);
    // Lays the scene out for this size now (otherwise done at the first resize).
    void loadAt(QSize size);
    // The height a layout at scale s needs for its tallest state (practice: five buttons).
    static double layoutHeightAt(double s);

    // --- DuelScene ---------------------------------------------------------------------------------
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

    // --- what is in the scene (scene coordinates) --------------------------------------------------
    bool isLoaded() const { return m_loaded; }
    double scale() const { return m_scale; }
    // Sizes that never go below the readable floor: 1 at and above scale 1, else the scale.
    double unit() const { return m_unit; }
    double screenWidth() const { return m_screenWidth; }
    double rowHeight() const { return m_rowHeight; }
    double wordFontSize() const { return m_wordFontSize; }
    QPointF origin() const { return m_origin; }
    QRectF groundRect(DuelSide side) const;
    QRectF jetRect(DuelSide side) const;
    std::optional<QRectF> fallingWordRect(DuelSide side) const;
    std::vector<QRectF> deadWordRects(DuelSide side) const;
    QStringList deadWords(DuelSide side) const;
    bool landingLocked(DuelSide side) const;
    QRectF propRect(int propType) const;
    // None while the button is not in the scene.
    std::optional<QRectF> buttonRect(DuelButton b) const;
    QString buttonShownText(DuelButton b) const; // as drawn (shortened), without the leading spaces
    double buttonFontSize(DuelButton b) const;
    bool buttonPressedLook(DuelButton b) const;
    bool buttonClicking(DuelButton b) const;
    bool panelInScene(DuelSide side) const;
    QStringList panelLines(DuelSide side) const; // the shown lines, top to bottom
    int particleCount() const;
    int backgroundRefreshes() const { return m_background.refreshes(); }
    QStringList resultLines() const; // shown result lines and countdown

    // --- accessibility: what the scene's accessible interface lists --------------------------------
    struct AccessibleItem {
        enum Kind { button, prop, label } kind = label;
        int id = 0; // DuelButton index, prop type, or a label number
        QString name;
        QRect rect; // widget coordinates
    };
    std::vector<AccessibleItem> accessibleItems() const;
    // Presses an item as a tap on it would (buttons and props only).
    void pressAccessibleItem(AccessibleItem::Kind kind, int id);
    // The control the keyboard has reached (none before the first key); the frame drawn around it,
    // in widget coordinates, empty while the scene has no keyboard focus.
    std::optional<AccessibleItem> focusedControl() const;
    QRect focusMarkRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Item;
    struct Word;
    struct Button;
    struct Panel;
    struct Burst;
    struct TextItem;
    struct Ground {
        QRectF rect;
        QRectF jet;
        std::unique_ptr<Word> falling;
        std::vector<std::unique_ptr<Word>> dead;
        bool landing = false;
    };

    Ground& g(DuelSide side) { return side == DuelSide::A ? m_a : m_b; }
    const Ground& g(DuelSide side) const { return side == DuelSide::A ? m_a : m_b; }
    void ensureLoaded();
    void applySize(QSize size);
    void setUpPanels();
    void put(Item& item);
    void takeOut(Item& item);
    void stepOnce(double dt);
    void detectCollisions();
    void onWordCollision(Word& word, bool withJet, const Word* other);
    void land(DuelSide side, Word& word, bool forced);
    double stackTopY(DuelSide side) const;
    void restack(DuelSide side);
    void layoutButtons();
    void buildBackdropStep();
    void buildFixedLayer(const QSize& size);
    void paintItems(QPainter& p);
    void updatePanels();
    void updateTexts();
    void tapUp(QPointF p);
    void tapButton(int index);
    void notifyAccessibility();
    // The controls the keyboard goes through: the buttons in the scene, top to bottom, then the prop
    // sprites while a duel runs.
    std::vector<AccessibleItem> controls() const;
    AccessibleItem buttonControl(const Button& b) const;
    std::vector<AccessibleItem> propControls() const;
    void moveFocus(int step);
    void setFocusedControl(std::optional<std::pair<int, int>> key);
    // A control that has gone hands the focus to the first of those left.
    void followFocus();
    void afterSound(QString name, double volume, std::function<void()> then);
    void setButtonFullText(Button& b, const QString& text);
    void fitButtonText(Button& b);
    std::unique_ptr<Word> makeWord(DuelSide side, const QString& text);
    void paintWord(QPainter& p, const Word& w) const;
    void paintButton(QPainter& p, const Button& b) const;
    void paintPanel(QPainter& p, const Panel& panel) const;
    void paintTextItem(QPainter& p, const TextItem& t) const;
    void paintProps(QPainter& p) const;

    Options m_options;
    QTimer m_frameTimer;
    double m_lastFrame = -1;
    double m_now = 0; // scene time in seconds (sum of steps)
    std::mt19937 m_rng;

    bool m_loaded = false;
    double m_screenWidth = 0;
    double m_scale = 1;
    double m_unit = 1;
    double m_buttonFont = 15;
    double m_gap = 8;
    double m_groundWidth = 0;
    double m_groundHeight = 0;
    double m_groundTop = 0;
    double m_jetY = 0;
    double m_rowHeight = 0;
    double m_wordFontSize = 16;
    QPointF m_origin;
    QSize m_viewport;

    Ground m_a;
    Ground m_b;
    DuelView m_view;
    // What is in the scene, drawn by priority and then in the order it was put in.
    std::vector<Item*> m_items;
    bool m_itemsSorted = true;
    quint64 m_seq = 0;
    std::vector<std::unique_ptr<Item>> m_fixed; // grounds, jets, prop sprites
    std::vector<std::unique_ptr<Button>> m_buttons;
    bool m_buttonsLaidOut = false;
    std::unique_ptr<Panel> m_panelA;
    std::unique_ptr<Panel> m_panelB;
    std::vector<std::unique_ptr<Burst>> m_bursts;
    std::unique_ptr<TextItem> m_result1;
    std::unique_ptr<TextItem> m_result2;
    std::unique_ptr<TextItem> m_countdown;
    std::unique_ptr<TextItem> m_disconnect;
    std::unique_ptr<TextItem> m_connecting;
    // The room's hall and stakes, in the strip above the grounds.
    std::unique_ptr<TextItem> m_hallLine;
    std::unique_ptr<TextItem> m_stakesLine;
    std::array<std::unique_ptr<TextItem>, 2> m_propCounts;
    QImage m_plusImage;
    QImage m_minusImage;
    duelpaint::SpiralGalaxyBackground m_background;
    // The backdrop with the grounds and floors on it: redrawn when the backdrop is, or a floor moves.
    QImage m_fixedLayer;
    int m_fixedLayerBackdrop = -1;
    bool m_fixedLayerDirty = true;
    bool m_backdropQueued = false;
    std::array<duelpaint::CachedPicture, 2> m_groundPictures;
    std::array<duelpaint::CachedPicture, 2> m_jetPictures;

    // Press: the button whose tap area took it (-1: none, the scene's own tap).
    int m_pressedButton = -1;
    QPointF m_pressPos;
    bool m_pressing = false;
    quint64 m_accessibleState = 0;
    // The control the keyboard has reached: (kind, id) of an accessible item.
    std::optional<std::pair<int, int>> m_focus;
    // The learner uses keys here: a control that goes hands the focus on, also when others come later.
    bool m_keyboardInUse = false;
};
