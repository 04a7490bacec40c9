/*
 * Runs and paints a two-sided word duel, in which words fall onto two grounds, land on stacks or
 * burst, with buttons, info panels and result lines around them. The frame timer feeds elapsed
 * time to step, which cuts it into short slices; each slice moves the words, resolves landings and
 * then brings buttons, panels and texts in line with the view last given to showState. Painting
 * lays the items, sorted by priority, over a cached image of backdrop, grounds and floors.
 * Positions depend on the layout, so loadAt must have run before words or floors are touched.
 * Listener calls may destroy the scene, which is why several methods hold a QPointer to it across
 * them.
 */
#include "ui/duel/AnimatedDuelScene.h"

#include "common/Async.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"
#include "words/SoundUtil.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStaticText>
#include <QWindow>
#include <algorithm>
#include <cmath>

void installDuelSceneAccessibility(); // DuelSceneAccessible.cpp

namespace {

QString qs(const char* text) {
    return QString::fromUtf8(text);
}

constexpr int wordWeight = 500;
// Multiplied by m_scale both in stepOnce and in fallEtaMs; the two must agree or the estimate
// drifts from the real fall.
constexpr double fallSpeed = 20; // scene units per second at scale 1
// Length of the fading overlay and also the delay after which a tap's pressed look ends.
constexpr double clickSeconds = 0.28;
// Short slices keep a falling word from passing through a floor: at scale 2 a word moves 40 / 30 =
// 1.33 units a slice, less than the 2 units of an unraised floor.
constexpr double maxSlice = 1.0 / 30; // a long frame is stepped in slices no longer than this
// At the slice length above this is about 1800 slices at the most.
constexpr double maxCatchUp = 60;     // after a stall (sleep) at most this much is stepped
// Applies to presses that began beside the buttons; a press on a button is judged by where it is
// released.
constexpr double tapSlop = 18;        // a press that moves further is no tap

// The 300 shades of the eighteen material colours the explosion picks from.
constexpr QRgb burstColors[18] = {0xFFE57373, 0xFFF06292, 0xFFBA68C8, 0xFF9575CD, 0xFF7986CB, 0xFF64B5F6,
                                  0xFF4FC3F7, 0xFF4DD0E1, 0xFF4DB6AC, 0xFF81C784, 0xFFAED581, 0xFFDCE775,
                                  0xFFFFF176, 0xFFFFD54F, 0xFFFFB74D, 0xFFFF8A65, 0xFFA1887F, 0xFF90A4AE};

// Tells paintItems which type to cast an item to, so the kind must match the real type. Grounds,
// floors (jet) and prop sprites are plain Items told apart by their index.
enum class Kind { ground, jet, prop, word, button, panel, burst, text };

double textWidth(const QFont& f, const QString& text) {
    return QFontMetricsF(f).horizontalAdvance(text);
}

// The largest font size (bisection between 8 and 64, 18 steps) at which ten lines of "Hg" fit into
// the height; 8 when not even that fits.
double computeFontSizeForLines(double height, int lines) {
    // Both bounds close in on the largest size that fits: a size that is too tall becomes the new
    // upper bound, one that fits the new lower bound.
    double low = 8;
    double high = 64;
    for (int i = 0; i < 18; ++i) {
        const double mid = (low + high) / 2;
        if (lines * duelpaint::lineHeight(mid, wordWeight) > height)
            high = mid;
        else
            low = mid;
    }
    // The lower bound either passed the test or is still the starting 8. After 18 halvings the
    // bounds are 56 / 2^18 apart, about 0.0002, so nothing visible is lost.
    return low;
}

// Points on any of the four edges count as inside.
bool hit(const QRectF& r, QPointF p) {
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

} // namespace

// --- the scene's parts ------------------------------------------------------------------------------

struct AnimatedDuelScene::Item {
    explicit Item(Kind k, int prio = 0)
        : kind(k)
        , priority(prio) {}
    virtual ~Item() = default;
    Kind kind;
    int priority = 0;
    // Given afresh by put on each entry, so among equal priorities the item that entered last is
    // painted on top.
    quint64 seq = 0;
    // Mirrors membership in m_items and is changed by put and takeOut alone. m_items holds bare
    // pointers, so an item has to be taken out before its owner destroys it.
    bool inScene = false;
    int index = 0; // side, prop type or button index
};

// A word belongs to its ground's falling slot until it lands, then to the ground's dead list. Its
// address stays the same through that move, so m_items and references to it remain valid.
struct AnimatedDuelScene::Word : Item {
    Word()
        : Item(Kind::word) {}
    DuelSide side = DuelSide::A;
    QString text;
    QStaticText label;
    QFont font;
    double x = 0; // middle of the top edge
    double y = 0;
    // The middle line of the sway. x is worked out from it anew in each slice, so the swaying does
    // not add up to a sideways drift.
    double baseX = 0;
    double swayTime = 0;
    double width = 0;
    double height = 0;
    // Set together with hasLanded in land; it also stops the movement and turns the word red.
    bool isDead = false;
    bool hasLanded = false;
    // Set when the landing was forced by dropToStack instead of coming from a collision.
    bool droppedToBottom = false;
    QRectF rect() const { return QRectF(x - width / 2, y, width, height); }
};

// The buttons are made once in the constructor and live as long as the scene; layoutButtons puts
// them in and takes them out as the view shows or hides them.
struct AnimatedDuelScene::Button : Item {
    Button()
        : Item(Kind::button) {}
    QString fullText;      // as MyGame gave it
    QString faceText;      // "  " + text, shortened when too wide
    // fitButtonText does nothing while this equals fontSize; -1 matches no font size and so forces
    // a new fitting.
    double fittedFor = -1; // font size the face text was fitted at
    QStaticText label;
    QFont font;
    double fontSize = 15;
    double extraHeight = 44;
    bool isPressed = false;
    bool isClicking = false;
    double clickElapsed = 0;
    // In m_now time, which counts stepped seconds and not the wall clock, so a pressed look does
    // not run out while the scene stands still.
    std::vector<double> unpressAt; // scene times at which a tap's pressed look ends
    QRectF rect;
    // Mutable because the const paintButton fills this cache.
    mutable duelpaint::CachedPicture face;
};

// A single line of text that is measured when it changes and placed by an anchor: pos names the
// anchor point, not necessarily the top left corner.
struct AnimatedDuelScene::TextItem : Item {
    enum Anchor { topLeft, topCentre, centre, bottomCentre };
    TextItem()
        : Item(Kind::text) {}
    QString text;
    QColor color = Qt::white;
    double fontSize = 14;
    int weight = 500;
    bool glow = false;
    Anchor anchor = topLeft;
    QPointF pos;
    // Measured when the text or its look changes, not per frame.
    QStaticText label;
    QFont font;
    double width = 0;
    double asc = 0;
    double height = 0;
    bool shown = false; // inside a panel: the line is in the panel

    void set(const QString& t) {
        // The label is compared too, so that the return is taken when what is laid out really is
        // this text. On a fresh item an empty text also returns here, leaving the measures at 0
        // until remeasure is called directly.
        if (t == text && label.text() == t)
            return;
        text = t;
        remeasure();
    }
    // Cheap to call in each step: an unchanged look returns before any measuring. The weight is
    // not compared, so a weight has to be set before the look or the text.
    void setLook(QColor c, double size, bool g) {
        if (c == color && size == fontSize && g == glow)
            return;
        color = c;
        fontSize = size;
        glow = g;
        remeasure();
    }
    void remeasure() {
        font = duelpaint::font(fontSize, weight);
        label.setText(text);
        // Without this QStaticText guesses the format, and a nickname that looks like markup would
        // be drawn as rich text.
        label.setTextFormat(Qt::PlainText);
        // Lays the glyphs out ahead of painting. The painter must later carry the same font, or
        // the layout is done again while drawing.
        label.prepare(QTransform(), font);
        width = textWidth(font, text);
        asc = duelpaint::ascent(fontSize, weight);
        height = duelpaint::lineHeight(fontSize, weight);
    }
    // Turns the anchor point into the corner to draw from. For a text 100 wide and 20 high at
    // (195, 400), centre gives (145, 390), bottomCentre (145, 380) and topCentre (145, 400).
    QPointF topLeftCorner() const {
        switch (anchor) {
        case topCentre:
            return {pos.x() - width / 2, pos.y()};
        case centre:
            return {pos.x() - width / 2, pos.y() - height / 2};
        case bottomCentre:
            return {pos.x() - width / 2, pos.y() - height};
        case topLeft:
            break;
        }
        return pos;
    }
};

// The info board over one ground. Its lines are never put into the scene themselves; paintPanel
// draws those marked as shown, at places relative to the panel's rect.
struct AnimatedDuelScene::Panel : Item {
    // The order matters: setUpPanels stacks the lines up to vumbleAdjust from the top and indexes
    // its table of looks by these values, and updatePanels shows and hides runs such as nickName
    // to winRatio.
    enum Line {
        nickName,
        score,
        vumble,
        contest,
        winRatio,
        scoreAdjust,
        vumbleAdjust,
        startedStatus,
        waitingHint,
        privateRoomHint,
        joinHint,
        friendlyMatchHint,
        lineCount
    };
    // Priority 2 puts a panel over the words and floors of its ground.
    Panel()
        : Item(Kind::panel, 2) {}
    DuelSide side = DuelSide::A;
    QRectF rect;
    std::array<TextItem, lineCount> lines;
    QString nickSource; // the nickname line before it was shortened
    mutable duelpaint::CachedPicture background;
};

struct AnimatedDuelScene::Burst : Item {
    Burst()
        : Item(Kind::burst) {}
    struct Particle {
        QPointF pos;
        QPointF vel;
        QColor color;
    };
    std::array<Particle, 24> particles;
    double age = 0;
};

// --- construction -------------------------------------------------------------------------------------

AnimatedDuelScene::AnimatedDuelScene(QWidget* parent)
    : AnimatedDuelScene(Options(), parent) {}

// Creates the parts without placing them; that waits for loadAt, when a size is known. A seed of 0
// stands for a random one, while another value makes the explosions repeatable.
AnimatedDuelScene::AnimatedDuelScene(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_rng(m_options.seed ? m_options.seed : std::random_device()()) {
    installDuelSceneAccessibility();
    setObjectName(QStringLiteral("duel_scene"));
    setAccessibleName(qs("单词对战"));
    // Qt then does not clear the widget before painting. This holds because render covers the
    // whole area with the fixed layer first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Both Tab and a click give the scene the keyboard focus.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setMinimumSize(300, 480);
    // A clock passed in the options replaces the real one, so its owner decides how much time a
    // frame sees.
    if (!m_options.clock)
        m_options.clock = std::make_shared<SteadyFrameClock>();
    m_plusImage = QImage(QStringLiteral(":/welko/images/plus.png"));
    m_minusImage = QImage(QStringLiteral(":/welko/images/minus.png"));

    // m_buttons is indexed by DuelButton value throughout, so position and index must stay equal.
    for (int i = 0; i < duelButtonCount; ++i) {
        auto b = std::make_unique<Button>();
        b->index = i;
        m_buttons.push_back(std::move(b));
    }
    m_panelA = std::make_unique<Panel>();
    m_panelA->side = DuelSide::A;
    m_panelB = std::make_unique<Panel>();
    m_panelB->side = DuelSide::B;
    m_result1 = std::make_unique<TextItem>();
    m_result2 = std::make_unique<TextItem>();
    m_countdown = std::make_unique<TextItem>();
    m_disconnect = std::make_unique<TextItem>();
    m_disconnect->priority = 1000;
    m_connecting = std::make_unique<TextItem>();
    m_hallLine = std::make_unique<TextItem>();
    m_stakesLine = std::make_unique<TextItem>();
    for (auto& c : m_propCounts)
        c = std::make_unique<TextItem>();

    // Coarse timers, the default, may be several percent off, which shows as uneven movement at
    // intervals of a few milliseconds.
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &AnimatedDuelScene::frame);
    // With the loop off, time passes in the scene just when step is called from outside.
    if (m_options.runFrameLoop) {
        // The display's rate where it is known.
        double hz = 60;
        if (QScreen* screen = this->screen(); screen && screen->refreshRate() >= 20)
            hz = std::min(144.0, screen->refreshRate());
        // Whole milliseconds: 60 Hz gives 16.67, rounded to 17, and the cap of 144 Hz gives 7. A
        // reported rate below 20 is ignored and 60 is used. Movement follows measured time, so the
        // rounding does not change speeds.
        m_frameTimer.start(int(std::lround(1000.0 / hz)));
    }
}

AnimatedDuelScene::~AnimatedDuelScene() {
    m_frameTimer.stop();
}

// Putting in an item that is already there changes nothing, neither its seq nor its place, so the
// update methods can call this in each step.
void AnimatedDuelScene::put(Item& item) {
    if (item.inScene)
        return;
    item.inScene = true;
    item.seq = ++m_seq;
    m_items.push_back(&item);
    // Sorting waits for the next paint, so several entries in one step cost one sort.
    m_itemsSorted = false;
}

// Does not destroy the item. Erasing keeps the order of the rest, so no new sort is needed.
void AnimatedDuelScene::takeOut(Item& item) {
    if (!item.inScene)
        return;
    item.inScene = false;
    m_items.erase(std::remove(m_items.begin(), m_items.end(), &item), m_items.end());
}

// Forces a layout for calls that come before the first resize event, such as a word dropped into a
// scene that was never shown.
void AnimatedDuelScene::ensureLoaded() {
    if (m_loaded)
        return;
    // A widget that was never resized reports a default size that says nothing about the page, so
    // its size counts only once it has been set.
    QSize size = testAttribute(Qt::WA_Resized) ? this->size() : QSize();
    if (size.width() < 1 && parentWidget())
        size = parentWidget()->size();
    // The last resort is a page of 390 by 800; 390 is the width at which the scale is 1.
    if (size.width() < 1)
        size = QSize(390, 800);
    loadAt(size);
}

// Height of the tallest state at scale s. It repeats the sums of applySize, propRect,
// layoutButtons and the disconnect hint in updateTexts; a change to spacing there has to be made
// here too, or the column may run off the page.
double AnimatedDuelScene::layoutHeightAt(double s) {
    // Plays the part of m_unit: small gaps shrink below scale 1 but do not grow above it.
    const double t = std::min(1.0, s);
    const double c = 12 * s;
    // The same size and weight as the button labels, m_buttonFont at 400.
    const double L = duelpaint::lineHeight(std::max(12.0, 15 * s), 400);
    // Grounds, the prop sprites under them, then practice's column: three answers and two more
    // buttons, all a tenth taller while answering.
    double y = 32 * s + 250 * s + 16 * t + 48 * t + c;
    // The last 1.1 is the enlargement while answering. With a line height of 18 at scale 1 this is
    // 19.8 * 1.1 = 21.78, making a plain button 39.78 high and an answer 18 + 23.96 = 41.96.
    const double extra = std::max(16 * t, 1.1 * L) * 1.1;
    for (int i = 0; i < 5; ++i)
        y += L + (i < 3 ? 1.1 : 1.0) * extra;
    // Four gaps between five buttons, 28 each at scale 1.
    y += 4 * (16 * t + c);
    // Under the column, room for the disconnect hint, whose bottom is 20 above the page's.
    return y + 8 * t + duelpaint::lineHeight(std::max(12.0, 16 * s), 500) + 20 * t;
}

// Runs once, on whichever comes first: a resize with a width or a call that needs the layout.
// Later sizes go through applySize.
void AnimatedDuelScene::loadAt(QSize size) {
    if (m_loaded)
        return;
    m_loaded = true;
    // The fixed parts, in the order they are made (which orders equal priorities).
    auto fixed = [this](Kind k, int index) {
        // m_fixed owns these items for the life of the scene, while m_items just points to them.
        auto item = std::make_unique<Item>(k);
        item->index = index;
        put(*item);
        m_fixed.push_back(std::move(item));
    };
    fixed(Kind::ground, 0);
    fixed(Kind::ground, 1);
    fixed(Kind::jet, 0);
    fixed(Kind::jet, 1);
    fixed(Kind::prop, 1); // minus, under our own ground
    fixed(Kind::prop, 0); // plus, under the opponent's
    // Weights and anchors are set before the measuring in applySize, since neither set nor setLook
    // notices a changed weight.
    for (TextItem* t : {m_result1.get(), m_result2.get(), m_countdown.get()}) {
        t->anchor = TextItem::topCentre;
        t->weight = 300;
    }
    // Replaces the 300 that the loop above gave to all three lines.
    m_countdown->weight = 400;
    m_disconnect->anchor = TextItem::bottomCentre;
    m_disconnect->weight = 500;
    m_disconnect->set(qs("网络连接已断开，游戏即将退出..."));
    m_connecting->anchor = TextItem::centre;
    m_connecting->weight = 500;
    m_connecting->priority = 3;
    m_connecting->set(qs("正在连接对战服务器..."));
    for (TextItem* t : {m_hallLine.get(), m_stakesLine.get()}) {
        t->anchor = TextItem::centre;
        t->weight = 500;
        t->priority = 3;
    }
    for (int type : {0, 1}) {
        m_propCounts[type]->weight = 500;
        m_propCounts[type]->anchor = TextItem::topCentre;
    }
    applySize(size);
}

// Works out the scale and each place from the page's size. Called again later, it also carries
// words, raised floors and shown texts over to the new layout, so a duel goes on across a resize.
void AnimatedDuelScene::applySize(QSize size) {
    // A size of at least 1 by 1 keeps the sums below from working with an empty page.
    size = size.expandedTo(QSize(1, 1));
    // A ground height above 0 tells a later call from the first. The old rects and row height are
    // kept here because they are overwritten before the words are moved.
    const bool again = m_groundHeight > 0;
    const QRectF oldA = m_a.rect;
    const QRectF oldB = m_b.rect;
    const double oldRow = m_rowHeight;
    // Compared with the widget's size in stepOnce and resizeEvent, so the same size is not laid
    // out again.
    m_viewport = size;
    // The width's scale where every state fits the height (a narrow, tall page); else the largest
    // scale at which the tallest state fits, in a centred column.
    const double byWidth = std::clamp(size.width() / 390.0, 1.0, 2.0);
    // A width of 585 gives 1.5, widths from 780 on give 2, and widths under 390 stay at 1.
    if (layoutHeightAt(byWidth) <= size.height()) {
        m_scale = byWidth;
        m_screenWidth = size.width();
    } else {
        // 0.5 is the floor of the search and is not tested itself: a page too low even for that
        // scale is still laid out at about 0.5.
        double low = 0.5;
        double high = byWidth;
        for (int i = 0; i < 30; ++i) {
            const double mid = (low + high) / 2;
            (layoutHeightAt(mid) <= size.height() ? low : high) = mid;
        }
        m_scale = low;
        // Caps the column at 624 units times the scale, so a low, wide page does not pull the two
        // grounds apart: at scale 0.8 it is 499 wide at most.
        m_screenWidth = std::min(double(size.width()), std::round(1.6 * 390 * m_scale));
    }
    // For gaps and the prop sprites, which shrink on small pages but keep their size on large
    // ones.
    m_unit = std::min(1.0, m_scale);
    m_buttonFont = std::max(12.0, 15 * m_scale);
    // Scene coordinates start at this point; painting adds it and mouse positions have it
    // subtracted. Floored to whole pixels: a 499 wide column on a 1000 wide page starts at 250.
    m_origin = QPointF(std::max(0.0, std::floor((size.width() - m_screenWidth) / 2)), 0);
    m_groundWidth = 160 * m_scale;
    m_groundHeight = 250 * m_scale;
    m_groundTop = 32 * m_scale;
    // Top of the unraised floor, the lowest 2 units of the ground: at scale 1 the ground spans 32
    // to 282 and the floor starts at 280.
    m_jetY = 250 * m_scale + 32 * m_scale - 2;
    // The same gap stands left, between and right of the grounds. A width of 390 at scale 1 gives
    // (390 - 320) / 3 = 23.33; a width of 300 would give a negative gap and gets 8.
    m_gap = std::max(8.0, (m_screenWidth - 2 * m_groundWidth) / 3);
    // At scale 1 ten rows share 246 units, so a row is at most 24.6 high.
    m_wordFontSize = computeFontSizeForLines(m_groundHeight - 4, 10);
    m_rowHeight = duelpaint::lineHeight(m_wordFontSize, wordWeight);

    m_a.rect = QRectF(m_gap, m_groundTop, m_groundWidth, m_groundHeight);
    m_b.rect = QRectF(m_groundWidth + 2 * m_gap, m_groundTop, m_groundWidth, m_groundHeight);
    // Each ground is paired with its old rect, which the words' positions still refer to.
    for (auto [gr, old] : {std::pair{&m_a, oldA}, std::pair{&m_b, oldB}}) {
        // A floor raised by props keeps its rows.
        const int raised = again && oldRow > 0 ? int(std::lround((gr->jet.height() - 2) / oldRow)) : 0;
        // The floor is rebuilt from the number of rows it was raised by, not stretched: with old
        // rows of 24, a height of 50 means (50 - 2) / 24 = 2 rows, which then get the new row
        // height.
        gr->jet =
            QRectF(gr->rect.left(), m_jetY - raised * m_rowHeight, m_groundWidth, 2 + raised * m_rowHeight);
        if (!again)
            continue;
        // Words keep their places relative to their ground.
        const double r = m_groundHeight / old.height();
        const QFont f = duelpaint::font(m_wordFontSize, wordWeight);
        // Both x and baseX are moved; with baseX left behind, the next slice would throw the word
        // back to its old column. Size and label are renewed because the font changed.
        auto remap = [&](Word& w) {
            w.x = gr->rect.left() + (w.x - old.left()) * r;
            w.baseX = gr->rect.left() + (w.baseX - old.left()) * r;
            w.y = gr->rect.top() + (w.y - old.top()) * r;
            w.width = textWidth(f, w.text);
            w.height = m_rowHeight;
            w.font = f;
            w.label.prepare(QTransform(), f);
        };
        if (gr->falling)
            remap(*gr->falling);
        for (auto& w : gr->dead)
            remap(*w);
        // The mapped heights of landed words are approximate, as the row height comes from the
        // fitted font and not from the factor; this stacks them flush on the floor again.
        restack(gr == &m_a ? DuelSide::A : DuelSide::B);
    }
    // Needs the new ground rects, which the panels copy.
    setUpPanels();
    const double scale = m_scale;
    for (int type : {0, 1}) {
        TextItem& count = *m_propCounts[type];
        count.setLook(QColor::fromRgba(0xFF4CAF50), std::max(12.0, 14 * scale), false);
        const QRectF sprite = propRect(type);
        // The count overlaps the lowest 10 units of its sprite.
        count.pos = QPointF(sprite.center().x(), sprite.bottom() - 10 * m_unit);
    }
    m_countdown->setLook(QColor::fromRgba(0xFFFFD700), std::max(12.0, 18 * scale), false);
    m_disconnect->setLook(QColor::fromRgba(0xFFF44336), std::max(12.0, 16 * scale), false);
    m_connecting->setLook(QColor::fromRgba(0xFFFFD54F), std::max(12.0, 16 * scale), false);
    // In the strip above the grounds, clear of the panels.
    m_connecting->pos = QPointF(m_screenWidth / 2, m_groundTop / 2);
    // Texts are fitted afresh to the new width.
    for (auto& b : m_buttons) {
        b->fontSize = m_buttonFont;
        if (b->rect.isNull())
            b->rect = QRectF(8, 0, m_screenWidth - 16, 50);
        // Fitting cuts faceText for good, so the whole text is handed in again; on a wider page
        // more of it then shows. The first time round it comes from the view.
        setButtonFullText(*b, again ? b->fullText : m_view.buttons[b->index].text);
    }
    m_fixedLayerDirty = true;
    if (again) {
        // What is shown moves with the layout now, not a frame later.
        layoutButtons();
        // layoutButtons goes first, since updateTexts places the result lines below the buttons.
        updatePanels();
        updateTexts();
        update();
    }
}

void AnimatedDuelScene::setUpPanels() {
    const double scale = m_scale;
    const double big = std::max(12.0, 15 * scale);
    const double small = std::max(12.0, 14 * scale);
    for (Panel* panel : {m_panelA.get(), m_panelB.get()}) {
        panel->rect = g(panel->side).rect;
        // Forgetting the source makes updatePanels fit the nickname to the new width.
        panel->nickSource.clear();
        const double w = panel->rect.width();
        const double h = panel->rect.height();
        // One row for each Panel::Line value, in the order of that enum.
        const struct {
            QRgb color;
            double size;
        } looks[Panel::lineCount] = {{0xFFFFFFFF, big},   {0xFF81C784, big},   {0xFFFFB74D, big},
                                     {0xFF64B5F6, big},   {0xFFBA68C8, big},   {0xFF4CAF50, 15},
                                     {0xFF4CAF50, 15},    {0xFFFFFFFF, small}, {0xFFFFA726, small},
                                     {0xFF64B5F6, small}, {0xFF64B5F6, small}, {0xFF9575CD, small}};
        double y = 16 * m_unit;
        for (int i = 0; i < Panel::lineCount; ++i) {
            TextItem& line = panel->lines[i];
            line.weight = 500;
            line.setLook(QColor::fromRgba(looks[i].color), looks[i].size, false);
            // Measured even when setLook saw no change: at scale 1 the status line's white 14
            // equals a new item's defaults, so setLook returns early and the heights would stay 0.
            line.remeasure();
            // The lines after vumbleAdjust are not part of this column; they are placed from the
            // panel's middle or bottom edge below.
            if (i <= Panel::vumbleAdjust) {
                if (i == Panel::scoreAdjust)
                    y += 12 * m_unit; // 16 below the line above instead of 4
                // Measured empty, as the lines are at loading: the heights of the face.
                line.pos = QPointF(16 * m_unit, y);
                y += line.height + 4;
            }
        }
        panel->lines[Panel::startedStatus].anchor = TextItem::bottomCentre;
        panel->lines[Panel::startedStatus].pos = QPointF(w / 2, h - 8);
        panel->lines[Panel::waitingHint].anchor = TextItem::centre;
        panel->lines[Panel::waitingHint].pos = QPointF(w / 2, h / 2);
        panel->lines[Panel::waitingHint].set(qs("等待对手进入..."));
        panel->lines[Panel::privateRoomHint].anchor = TextItem::centre;
        panel->lines[Panel::privateRoomHint].pos = QPointF(w / 2, h / 2 + 40 * m_unit);
        // The number alone finds the room, from whichever hall a friend is in.
        panel->lines[Panel::joinHint].anchor = TextItem::centre;
        // Stands below the room number, whose height was measured in the loop above.
        panel->lines[Panel::joinHint].pos =
            QPointF(w / 2, h / 2 + 40 * m_unit + panel->lines[Panel::privateRoomHint].height + 4);
        panel->lines[Panel::joinHint].set(qs("任一大厅「进房间」"));
        panel->lines[Panel::friendlyMatchHint].anchor = TextItem::centre;
        panel->lines[Panel::friendlyMatchHint].pos = QPointF(w / 2, h / 2 - 40 * m_unit);
        panel->lines[Panel::friendlyMatchHint].set(qs("熟人约战"));
    }
}

// --- the frame loop -----------------------------------------------------------------------------------

void AnimatedDuelScene::frame() {
    // Reads the clock once and uses the value both for this step's length and as the start of the
    // next.
    const double now = m_options.clock->nowSeconds();
    // The layout waits for the page's real size (a frame may come before the first resize).
    if (!m_loaded) {
        // Kept current while waiting, so the time before the layout is not stepped all at once
        // afterwards.
        m_lastFrame = now;
        return;
    }
    // A negative m_lastFrame means there was no frame yet; the first one steps 0 seconds. A clock
    // that runs backwards also counts as 0.
    const double dt = m_lastFrame < 0 ? 0 : std::max(0.0, now - m_lastFrame);
    m_lastFrame = now;
    step(dt);
    update();
}

// Advances the scene by dt seconds. A dt of 0.05 becomes slices of 0.0333 and 0.0167. The loop
// body runs at least once, so a dt of 0 still brings buttons, panels and texts up to date with the
// view.
void AnimatedDuelScene::step(double dt) {
    ensureLoaded();
    double left = std::min(dt, maxCatchUp);
    // A landing inside stepOnce calls the listener, which may close the page and delete the scene;
    // from then on no member may be touched.
    QPointer<AnimatedDuelScene> self(this);
    do {
        const double slice = std::min(left, maxSlice);
        stepOnce(slice);
        if (!self)
            return;
        left -= slice;
    } while (left > 1e-9);
    // Once for the whole step, not for each slice, since the state between slices is not shown.
    // The limit of 1e-9 above keeps rounding from adding an empty slice.
    if (QAccessible::isActive())
        notifyAccessibility();
}

// One slice. Movement comes before collisions, and collisions before layout, so that what is
// painted shows a landed word at its place on the stack.
void AnimatedDuelScene::stepOnce(double dt) {
    m_now += dt;
    // A hidden widget gets its resize event when it is shown, so the size is compared here too.
    if (!size().isEmpty() && size() != m_viewport)
        applySize(size());
    // 1. The components' own steps.
    m_background.update(dt);
    for (Ground* gr : {&m_a, &m_b}) {
        Word* w = gr->falling.get();
        if (w && !w->isDead) {
            w->y += fallSpeed * m_scale * dt;
            w->swayTime += dt;
            // Swings 4 units to each side at scale 1, with a period of 2 * pi / 2.2, about 2.9
            // seconds.
            w->x = w->baseX + 4 * m_scale * std::sin(2.2 * w->swayTime);
        }
    }
    for (auto& b : m_buttons) {
        if (b->isClicking) {
            b->clickElapsed += dt;
            if (b->clickElapsed >= clickSeconds) {
                b->isClicking = false;
                b->clickElapsed = 0;
            }
        }
        auto& at = b->unpressAt;
        // The 1e-9 lets a time reached by adding up slices count as due despite rounding.
        const auto due = std::remove_if(at.begin(), at.end(), [this](double t) { return t <= m_now + 1e-9; });
        if (due != at.end()) {
            b->isPressed = false;
            at.erase(due, at.end());
        }
    }
    for (auto it = m_bursts.begin(); it != m_bursts.end();) {
        Burst& burst = **it;
        burst.age += dt;
        if (burst.age >= 0.35) {
            // Out of the scene first: the erase below destroys the burst, and m_items would be
            // left pointing at it.
            takeOut(burst);
            it = m_bursts.erase(it);
            continue;
        }
        for (auto& particle : burst.particles) {
            // Gravity of 320 units per second squared, added before the move; over a burst's 0.35
            // seconds it adds 112 to the downward speed.
            particle.vel += QPointF(0, 320 * dt);
            particle.pos += particle.vel * dt;
        }
        ++it;
    }
    // Landings happen here.
    QPointer<AnimatedDuelScene> self(this);
    // Everything after this line depends on the scene still existing, hence the check that
    // follows.
    detectCollisions();
    if (!self)
        return;
    // 2. Prop counters.
    for (int type : {0, 1}) {
        TextItem& count = *m_propCounts[type];
        if (m_view.props[type] < 1) {
            takeOut(count);
        } else {
            count.set(QString::number(m_view.props[type]));
            put(count);
        }
    }
    // 3. to 5. Buttons.
    layoutButtons();
    // 6. Info panels.
    updatePanels();
    // 7. Result lines and the disconnect hint.
    updateTexts();
    // Last, because a button or prop that had the keyboard focus may just have gone.
    followFocus();
}

// Collects floors, falling words and landed words as boxes, finds the pairs that touch and lets a
// falling word land. Pairs are gathered first and acted on afterwards, since a landing moves words
// between the lists read here.
void AnimatedDuelScene::detectCollisions() {
    struct Box {
        QRectF r;
        Word* word;
        DuelSide side;
    };
    std::vector<Box> boxes;
    boxes.reserve(32);
    for (DuelSide side : {DuelSide::A, DuelSide::B}) {
        Ground& gr = g(side);
        // A null word marks the box as a floor.
        boxes.push_back({gr.jet, nullptr, side});
        if (gr.falling)
            boxes.push_back({gr.falling->rect(), gr.falling.get(), side});
        for (auto& w : gr.dead)
            boxes.push_back({w->rect(), w.get(), side});
    }
    // Sweep along x: only boxes whose horizontal spans meet are compared.
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.r.left() < b.r.left(); });
    // Indices into the sorted boxes, each pair once.
    std::vector<std::pair<size_t, size_t>> pairs;
    std::vector<size_t> active;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const QRectF& r = boxes[i].r;
        // Sorted by left edge, a box that ends before this one starts cannot meet any later box
        // either. The comparison is strict, so edges that just touch still count.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](size_t a) { return boxes[a].r.right() < r.left(); }),
                     active.end());
        for (size_t a : active) {
            const QRectF& o = boxes[a].r;
            // Touching is enough for a collision; the word need not sink in.
            if (o.top() <= r.bottom() && r.top() <= o.bottom())
                pairs.emplace_back(a, i);
        }
        active.push_back(i);
    }
    // The words' own reactions; a landing moves a word, so each pair is checked against the state of
    // the frame's start only by its falling partner.
    QPointer<AnimatedDuelScene> self(this);
    for (const auto& [i, j] : pairs) {
        // Either box of a pair may be the falling word, so both ways round are tried.
        for (const auto& [me, other] : {std::pair{i, j}, std::pair{j, i}}) {
            // The pointer is compared with the side's current falling word before it is used,
            // because an earlier pair may have landed it or the listener may have removed it.
            Word* w = boxes[me].word;
            if (!w || w != g(boxes[me].side).falling.get())
                continue;
            // A word lands only on its own side's floor or stack, even where a long word reaches
            // over the middle into the other ground.
            if (boxes[other].side != boxes[me].side)
                continue;
            onWordCollision(*w, boxes[other].word == nullptr, boxes[other].word);
            if (!self)
                return;
        }
    }
}

// Stands between the collision search and land. It gets touches in each slice while a word rests
// on something, so it has to refuse those that must not lead to a landing.
void AnimatedDuelScene::onWordCollision(Word& word, bool withJet, const Word* other) {
    if (word.droppedToBottom || word.hasLanded || word.isDead)
        return;
    if (!withJet && !other)
        return;
    if (g(word.side).landing)
        return; // the previous landing of this side still waits for its sound; next frame
    land(word.side, word, false);
}

// The dead list runs from the bottom up, so its last word is the highest. With a floor at 280 and
// two rows of 24 the result is 232; without words it is the floor itself.
double AnimatedDuelScene::stackTopY(DuelSide side) const {
    const Ground& gr = g(side);
    return gr.dead.empty() ? gr.jet.top() : gr.dead.back()->y;
}

// Puts a word on its side's stack, tells the listener and plays the thud. The side stays locked
// until that sound is over, unless the stack is full. forced tells a drop on command from a
// natural landing.
void AnimatedDuelScene::land(DuelSide side, Word& word, bool forced) {
    Ground& gr = g(side);
    // Locked before the listener is called, so a new word it sends down at once cannot land during
    // this landing.
    gr.landing = true;
    // Read before the word joins the dead list; afterwards the word itself would be the top.
    const double top = stackTopY(side);
    word.hasLanded = true;
    word.isDead = true;
    if (forced)
        word.droppedToBottom = true;
    word.y = top - word.height;
    // Moves the ownership, not the object, so word stays valid for the lines below.
    if (gr.falling.get() == &word)
        gr.dead.push_back(std::move(gr.falling));
    // True when one more row fits above this word. With the ground's top at 32 and rows of 24, a
    // word at 60 leaves 28 and has room, one at 50 leaves 18 and has not.
    const bool roomLeft = word.y - m_groundTop >= word.height;
    const int rows = int(gr.dead.size());
    // The listener may end the duel and delete the scene inside this call.
    QPointer<AnimatedDuelScene> self(this);
    if (DuelSceneListener* l = listener())
        l->onWordLanded(side, forced, rows, roomLeft);
    if (!self)
        return;
    // The opponent's landings are heard at a tenth of the volume.
    const double volume = side == DuelSide::A ? 1.0 : 0.1;
    // A full stack unlocks at once and sends no onLandingSettled; the listener learned of it from
    // roomLeft.
    if (!roomLeft) {
        gr.landing = false;
        afterSound(QStringLiteral("thud.mp3"), volume, {});
        return;
    }
    afterSound(QStringLiteral("thud.mp3"), volume, [this, side] {
        // A guard of its own: the one in land ended when land returned, long before this runs.
        QPointer<AnimatedDuelScene> self(this);
        // Told while the side is still locked, so a dropToStack made from inside the call does
        // nothing.
        if (DuelSceneListener* l = listener())
            l->onLandingSettled(side);
        if (self)
            g(side).landing = false;
    });
}

namespace {
// The arguments are taken by value because the coroutine outlives its caller and must own them
// across the wait. The continuation runs when the sound ends or fails, but not once the guarded
// object is gone.
QCoro::Task<> playCutThen(QString name, double volume, QPointer<QObject> guard, std::function<void()> then) {
    try {
        co_await SoundUtil::playAssetSoundCut(name, volume);
    } catch (...) {
        // SoundUtil reports what it can; the game must go on either way.
    }
    if (guard && then)
        then();
}
} // namespace

// Returns at once. The continuation also runs after a failed sound, which matters for landings:
// without it a side would stay locked. An empty function means nothing is to follow.
void AnimatedDuelScene::afterSound(QString name, double volume, std::function<void()> then) {
    runDetached(playCutThen(std::move(name), volume, QPointer<QObject>(this), std::move(then)),
                qs("对战音效"));
}

// Places the landed words one on another from the floor up, which has to follow any change of the
// floor or removal of a word. Their x is left alone.
void AnimatedDuelScene::restack(DuelSide side) {
    Ground& gr = g(side);
    double bottom = gr.jet.top();
    for (auto& w : gr.dead) {
        w->y = bottom - w->height;
        bottom = w->y;
    }
}

// --- buttons ------------------------------------------------------------------------------------------

void AnimatedDuelScene::setButtonFullText(Button& b, const QString& text) {
    // Kept uncut, for a later fitting to another width and for screen readers.
    b.fullText = text;
    // A word's meanings come one part of speech a line; a button shows one line.
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QStringLiteral("；"));
    b.faceText = QStringLiteral("  ") + oneLine;
    // Makes fitButtonText run even when the font size is the same as before.
    b.fittedFor = -1;
    fitButtonText(b);
}

// Measures a button's label when its text or font size has changed, and shortens it if it is wider
// than the button. Otherwise it costs one comparison, so layoutButtons can call it in each step.
void AnimatedDuelScene::fitButtonText(Button& b) {
    if (b.fittedFor == b.fontSize)
        return;
    const QFont f = duelpaint::font(b.fontSize, 400);
    const double w = m_screenWidth - 16;
    if (textWidth(f, b.faceText) > w) {
        QString t = b.faceText;
        // Drops two characters at a time. The trial text has a blank after the dots that the drawn
        // one lacks, so a cut label ends a little short of the edge.
        while (!t.isEmpty() && textWidth(f, t + QStringLiteral("... ")) > w)
            t.chop(std::min<qsizetype>(2, t.size()));
        // The cut text stays until the text is set again.
        b.faceText = t + QStringLiteral("...");
    }
    b.fittedFor = b.fontSize;
    b.font = f;
    b.label.setText(b.faceText);
    b.label.setTextFormat(Qt::PlainText);
    b.label.prepare(QTransform(), f);
}

// Stacks the visible buttons below the prop sprites in index order and takes the others out. It
// runs in each slice, so a changed view needs no other call to move them.
void AnimatedDuelScene::layoutButtons() {
    std::vector<Button*> visible;
    for (auto& b : m_buttons) {
        if (m_view.buttons[b->index].visible)
            visible.push_back(b.get());
        else
            takeOut(*b);
    }
    // One font for every button of the scene, chosen with the scale for the tallest state: the
    // column fits every state, and no font changes between states.
    const double t = m_unit;
    const double c = 12 * m_scale;
    const QRectF minus = propRect(1);
    const QRectF plus = propRect(0);
    // Clear of the fixed distance below the grounds and of both sprites: at scale 1 both sums come
    // to 358, that is 282 + 64 + 12 and 346 + 12.
    const double y0 =
        std::max(m_a.rect.bottom() + 16 * t + 48 * t + c, std::max(minus.bottom(), plus.bottom()) + c);
    // While answers are offered in a running game the buttons are a tenth taller, as
    // layoutHeightAt assumes.
    const bool answering = m_view.playing && m_view.button(DuelButton::answer1).visible;
    const double e = answering ? 1.1 : 1.0;
    auto isAnswer = [](const Button* b) {
        return b->index >= duelButtonIndex(DuelButton::answer1) &&
               b->index <= duelButtonIndex(DuelButton::answer3);
    };
    const double L = duelpaint::lineHeight(m_buttonFont, 400);
    double y = y0;
    for (Button* b : visible) {
        if (b->fontSize != m_buttonFont)
            b->fontSize = m_buttonFont;
        fitButtonText(*b);
        // The space added to the text line. With a line height of 18 at scale 1 an answer gets 1.1
        // * 19.8 * 1.1 = 23.96 while answering and another button 21.78; outside answering a plain
        // button gets 19.8.
        const double u = (isAnswer(b) ? 1.1 : 1.0) * std::max(16 * t, 1.1 * L) * e;
        b->extraHeight = u;
        put(*b);
        b->rect = QRectF(8, y, m_screenWidth - 16, L + u);
        y += L + u + 16 * t + c;
    }
    m_buttonsLaidOut = true;
}

// The common way in for mouse, keyboard and assistive technology. index must be a valid button
// index. The looks are set before the listener is told, because the scene may be gone when that
// call returns.
void AnimatedDuelScene::tapButton(int index) {
    Button& b = *m_buttons[index];
    b.isClicking = true;
    b.clickElapsed = 0;
    b.isPressed = true;
    b.unpressAt.push_back(m_now + clickSeconds);
    if (DuelSceneListener* l = listener())
        l->onButtonTapped(static_cast<DuelButton>(index));
}

// Handles a tap that did not begin on a button, in scene coordinates. The sprites are tried before
// the buttons.
void AnimatedDuelScene::tapUp(QPointF p) {
    if (hit(propRect(1), p)) {
        // With no landed word and an unraised floor there is nothing to take away, so the tap is
        // dropped. A floor is 2 high at rest; with rows of 24 one raised row makes it 26.
        if (m_a.dead.empty() && m_a.jet.height() <= 14)
            return;
        if (DuelSceneListener* l = listener())
            l->onPropTapped(1);
        return;
    }
    if (hit(propRect(0), p)) {
        if (DuelSceneListener* l = listener())
            l->onPropTapped(0);
        return;
    }
    // Reached when the press began beside a button and the release, still within the tap distance,
    // is over it. The listener is told, but no pressed look or overlay is started.
    for (auto& b : m_buttons)
        if (b->inScene && hit(b->rect, p)) {
            if (DuelSceneListener* l = listener())
                l->onButtonTapped(static_cast<DuelButton>(b->index));
            return;
        }
}

void AnimatedDuelScene::mousePressEvent(QMouseEvent* event) {
    // Other buttons (the mouse's back button) belong to the page.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    ensureLoaded();
    // From widget to scene coordinates, in which all rects are kept.
    const QPointF p = event->position() - m_origin;
    m_pressing = true;
    m_pressPos = p;
    // -1 means the press hit no button; the release then goes through tapUp.
    m_pressedButton = -1;
    // The topmost button under the pointer takes the press.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if ((*it)->kind == Kind::button && hit(static_cast<Button*>(*it)->rect, p)) {
            m_pressedButton = (*it)->index;
            break;
        }
}

void AnimatedDuelScene::mouseReleaseEvent(QMouseEvent* event) {
    // A release without a press that the scene accepted is passed on to the parent.
    if (event->button() != Qt::LeftButton || !m_pressing) {
        event->ignore();
        return;
    }
    m_pressing = false;
    const QPointF p = event->position() - m_origin;
    // No distance limit here: the pointer may wander off and come back, as long as it is released
    // over the same button.
    if (m_pressedButton >= 0) {
        // Looked up afresh, since the button may have been hidden or moved between press and
        // release.
        const Button& b = *m_buttons[m_pressedButton];
        // Only a release over the button that took the press is a tap on it.
        if (b.inScene && hit(b.rect, p))
            tapButton(m_pressedButton);
        return;
    }
    if (std::hypot(p.x() - m_pressPos.x(), p.y() - m_pressPos.y()) <= tapSlop)
        tapUp(p);
}

// --- panels and texts ---------------------------------------------------------------------------------

void AnimatedDuelScene::updatePanels() {
    // Chooses for each panel one of three contents: the wait for an opponent, a player's figures
    // before or after a game, or nothing. Each branch sets the lines it does not use to hidden, so
    // none is left over from the former state.
    for (Panel* panel : {m_panelA.get(), m_panelB.get()}) {
        const bool isA = panel->side == DuelSide::A;
        const DuelPlayerView& pv = isA ? m_view.a : m_view.b;
        if (!pv.panelShown) {
            takeOut(*panel);
            // Shown again, it shows what is then true (the room number of its hint included).
            for (TextItem& line : panel->lines)
                line.shown = false;
            continue;
        }
        put(*panel);
        auto& L = panel->lines;
        auto show = [&](int i, bool on) { L[i].shown = on; };
        // Just the opponent's panel can wait, and only as long as no game runs and no opponent is
        // known.
        const bool waiting = !isA && !m_view.playing && !pv.gameInfo && m_view.waitingForOpponent;
        if (waiting) {
            show(Panel::friendlyMatchHint, m_view.privateRoom && m_view.createdPrivateRoom);
            show(Panel::waitingHint, true);
            if (m_view.privateRoom) {
                // The number known when the hint appears.
                if (!L[Panel::privateRoomHint].shown)
                    L[Panel::privateRoomHint].set(qs("房间号：") + QString::number(m_view.roomId));
                show(Panel::privateRoomHint, true);
                show(Panel::joinHint, true);
            } else {
                show(Panel::privateRoomHint, false);
                show(Panel::joinHint, false);
            }
            for (int i = Panel::nickName; i <= Panel::startedStatus; ++i)
                show(i, false);
        } else if (!m_view.playing && pv.gameInfo) {
            for (int i :
                 {Panel::waitingHint, Panel::privateRoomHint, Panel::joinHint, Panel::friendlyMatchHint})
                show(i, false);
            const UserGameInfo& info = *pv.gameInfo;
            // The nickname is shortened to the ground's width less 32, measured only when it changes.
            const QString nick = qs("昵　称： ") + info.nickName;
            TextItem& nickLine = L[Panel::nickName];
            // Compared with the uncut nickname, because the line holds the cut one and would
            // differ from it each time.
            if (panel->nickSource != nick || nickLine.text.isEmpty()) {
                const QFont f = duelpaint::font(nickLine.fontSize, 500);
                const double maxWidth = g(panel->side).rect.width() - 32;
                QString t = nick;
                // Cut one character at a time until the rest and the three dots fit.
                if (textWidth(f, t) > maxWidth) {
                    while (!t.isEmpty() && textWidth(f, t + QStringLiteral("...")) > maxWidth)
                        t.chop(1);
                    t += QStringLiteral("...");
                }
                // Remembers the uncut form, so the loop above does not run again in each step.
                panel->nickSource = nick;
                nickLine.set(t);
            }
            L[Panel::score].set(qs("游戏分： ") + QString::number(info.score));
            L[Panel::vumble].set(qs("Welko糖： ") + QString::number(info.vumble));
            L[Panel::contest].set(qs("胜　负： ") + QString::number(info.winCount) + qs(" | ") +
                                  QString::number(info.lostCount));
            const int games = info.winCount + info.lostCount;
            // Whole-number division drops the fraction: 2 wins and 1 loss show 66%. Without any
            // game a dash is shown, which also avoids dividing by zero.
            L[Panel::winRatio].set(games != 0 ? qs("胜　率： ") +
                                                    QString::number(info.winCount * 100 / games) + qs("%")
                                              : qs("胜　率： -"));
            // isWinner and scored may both be unset, which is a state of its own and not the same
            // as false.
            if (!pv.isWinner) {
                // Before a result: no change lines.
                show(Panel::scoreAdjust, false);
                show(Panel::vumbleAdjust, false);
            } else if (!pv.scored) {
                // The game server has not yet said whether the game counted.
                L[Panel::scoreAdjust].setLook(Qt::white, 15, false);
                L[Panel::scoreAdjust].set(qs("结算中..."));
                show(Panel::scoreAdjust, true);
                show(Panel::vumbleAdjust, false);
            } else if (!*pv.scored) {
                L[Panel::scoreAdjust].setLook(Qt::white, 15, false);
                L[Panel::scoreAdjust].set(qs("本局不计分"));
                show(Panel::scoreAdjust, true);
                show(Panel::vumbleAdjust, false);
            } else {
                const bool won = *pv.isWinner;
                const QColor color = QColor::fromRgba(won ? 0xFF4CAF50 : 0xFFF44336);
                for (int i : {Panel::scoreAdjust, Panel::vumbleAdjust})
                    L[i].setLook(color, 15, false);
                // A change of 0 (a loser who had nothing left to lose) has no sign.
                auto change = [won](int value) {
                    if (value == 0)
                        return QStringLiteral("0");
                    // The sign comes from the result. For a loser 5 and -5 both read "-5".
                    return (won ? qs("+") : qs("-")) + QString::number(won ? value : std::abs(value));
                };
                L[Panel::scoreAdjust].set(qs("积分 ") + change(pv.scoreAdjust));
                L[Panel::vumbleAdjust].set(qs("Welko糖 ") + change(pv.vumbleAdjust));
                show(Panel::scoreAdjust, true);
                show(Panel::vumbleAdjust, true);
            }
            for (int i = Panel::nickName; i <= Panel::winRatio; ++i)
                show(i, true);
            L[Panel::startedStatus].set(pv.started ? qs("已开始") : qs("未开始..."));
            show(Panel::startedStatus, true);
        } else {
            // The panel itself stays in the scene; its background shows without lines.
            for (int i = Panel::nickName; i < Panel::lineCount; ++i)
                show(i, false);
        }
    }
}

// Places and fills the lines outside the panels. It has to run after layoutButtons, whose rects
// decide how low the result lines start.
void AnimatedDuelScene::updateTexts() {
    if (m_view.showingResult) {
        const double scale = m_scale;
        const double neutral = std::max(12.0, 16 * scale);
        const double strong = std::max(12.0, 18 * scale);
        switch (m_view.resultStyle) {
        case DuelResultStyle::neutral:
            for (TextItem* t : {m_result1.get(), m_result2.get()})
                t->setLook(Qt::white, neutral, false);
            break;
        case DuelResultStyle::win:
            for (TextItem* t : {m_result1.get(), m_result2.get()})
                t->setLook(QColor::fromRgba(0xFF4CAF50), strong, true);
            break;
        case DuelResultStyle::loss:
            for (TextItem* t : {m_result1.get(), m_result2.get()})
                t->setLook(QColor::fromRgba(0xFFF44336), strong, true);
            break;
        }
        m_result1->set(m_view.resultLine1);
        m_result2->set(m_view.resultLine2);
        m_countdown->set(m_view.countdownText);
        // Under the grounds, below "离开" when it shows, and never one line over the next.
        const double t = m_unit;
        // 120 below the grounds, 402 at scale 1, unless a button reaches further down.
        double top = m_a.rect.bottom() + 120 * t;
        for (const auto& b : m_buttons)
            if (b->inScene)
                top = std::max(top, b->rect.bottom() + 16 * t);
        m_result1->pos = QPointF(m_screenWidth / 2, top);
        const double second = top + std::max(40 * t, m_result1->height + 6);
        m_result2->pos = QPointF(m_screenWidth / 2, second);
        m_countdown->pos =
            QPointF(m_screenWidth / 2, std::max(top + 100 * t, second + m_result2->height + 12 * t));
        put(*m_result1);
        put(*m_result2);
        put(*m_countdown);
    } else {
        takeOut(*m_result1);
        takeOut(*m_result2);
        takeOut(*m_countdown);
    }
    // Measured from the page's height, not from the column's content; the anchor is the text's
    // bottom edge.
    m_disconnect->pos = QPointF(m_screenWidth / 2, m_viewport.height() - 20 * m_unit);
    if (m_view.disconnectHint)
        put(*m_disconnect);
    else
        takeOut(*m_disconnect);
    if (m_view.connecting)
        put(*m_connecting);
    else
        takeOut(*m_connecting);
    // The room's hall and stakes share the strip with the connecting line, never at once: one line
    // where the width allows, else two, each in a size that keeps the strip clear of the grounds.
    if (!m_view.connecting && !m_view.hallLine.isEmpty()) {
        const double maxWidth = m_screenWidth - 16;
        // The strip's height less 2, so 30 at scale 1.
        const double room = std::max(0.0, m_groundTop - 2);
        const QString joined = m_view.hallLine + qs("　") + m_view.stakesLine;
        double size = std::max(11.0, 12 * m_scale);
        // Half a step at a time, and not below 8 even when the strip is lower than that.
        while (size > 8 && duelpaint::lineHeight(size, 500) > room)
            size -= 0.5;
        const bool oneLine = textWidth(duelpaint::font(size, 500), joined) <= maxWidth;
        // Two lines share the same strip, so the size is brought down further until both fit.
        if (!oneLine)
            while (size > 8 && 2 * duelpaint::lineHeight(size, 500) > room)
                size -= 0.5;
        // The look goes first: fit measures with the line's own font, which setLook renews.
        m_hallLine->setLook(QColor::fromRgba(m_view.hallDiffers ? 0xFFFFB74D : 0xFF90CAF9), size, false);
        m_stakesLine->setLook(QColor::fromRgba(0xFFE0E0E0), size, false);
        // Shortened to the scene's width; a screen reader reads them whole.
        auto fit = [maxWidth](TextItem& line, const QString& text) {
            QString t = text;
            if (textWidth(line.font, t) > maxWidth) {
                while (!t.isEmpty() && textWidth(line.font, t + QStringLiteral("...")) > maxWidth)
                    t.chop(1);
                t += QStringLiteral("...");
            }
            line.set(t);
        };
        // The joined text goes through m_hallLine alone and the stakes line leaves the scene;
        // accessibleItems relies on this when it places both entries on one rect.
        if (oneLine) {
            fit(*m_hallLine, joined);
            m_hallLine->pos = QPointF(m_screenWidth / 2, m_groundTop / 2);
            put(*m_hallLine);
            takeOut(*m_stakesLine);
        } else {
            fit(*m_hallLine, m_view.hallLine);
            fit(*m_stakesLine, m_view.stakesLine);
            const double top = std::max(0.0, (m_groundTop - m_hallLine->height - m_stakesLine->height) / 2);
            m_hallLine->pos = QPointF(m_screenWidth / 2, top + m_hallLine->height / 2);
            m_stakesLine->pos =
                QPointF(m_screenWidth / 2, top + m_hallLine->height + m_stakesLine->height / 2);
            put(*m_hallLine);
            put(*m_stakesLine);
        }
    } else {
        takeOut(*m_hallLine);
        takeOut(*m_stakesLine);
    }
}

// --- DuelScene ----------------------------------------------------------------------------------------

void AnimatedDuelScene::showState(const DuelView& view) {
    // Kept to find the buttons whose text changed; refitting the others would measure them for
    // nothing.
    const DuelView old = m_view;
    // Storing the view does not move anything yet. Panels, texts and button places follow in the
    // next step, and before loading the first layout takes the button texts from here.
    m_view = view;
    if (m_loaded)
        for (auto& b : m_buttons)
            if (old.buttons[b->index].text != view.buttons[b->index].text ||
                b->fullText != view.buttons[b->index].text)
                setButtonFullText(*b, view.buttons[b->index].text);
    update();
}

// Builds a word at the top middle of its ground. The layout must be done, as font size, row height
// and ground are read; the caller stores the word and puts it into the scene.
std::unique_ptr<AnimatedDuelScene::Word> AnimatedDuelScene::makeWord(DuelSide side, const QString& text) {
    auto w = std::make_unique<Word>();
    w->side = side;
    w->text = text;
    // Measured once: every word has the same font, fitted to ten rows of the ground.
    const QFont f = duelpaint::font(m_wordFontSize, wordWeight);
    w->width = textWidth(f, text);
    w->height = m_rowHeight;
    w->label.setText(text);
    w->label.setTextFormat(Qt::PlainText);
    w->label.prepare(QTransform(), f);
    w->font = f;
    const QRectF& ground = g(side).rect;
    w->x = ground.left() + ground.width() / 2;
    w->y = ground.top();
    w->baseX = w->x;
    return w;
}

// Starts a new falling word for a side. One still falling is replaced without a landing or a
// burst, and the listener is not told.
void AnimatedDuelScene::newDroppingWord(DuelSide side, const QString& spelling) {
    ensureLoaded();
    Ground& gr = g(side);
    if (gr.falling)
        takeOut(*gr.falling);
    // Destroys the former word, which is why it was taken out of the scene just before.
    gr.falling = makeWord(side, spelling);
    put(*gr.falling);
    update();
}

bool AnimatedDuelScene::hasDroppingWord(DuelSide side) const {
    const Ground& gr = g(side);
    return gr.falling && !gr.falling->isDead;
}

// Replaces the falling word with a burst and returns false when there is none. The listener hears
// of the end later, when the pop has been played or has failed, not when the sparks are gone.
bool AnimatedDuelScene::explodeDroppingWord(DuelSide side, double volume) {
    Ground& gr = g(side);
    if (!hasDroppingWord(side))
        return false;
    auto burst = std::make_unique<Burst>();
    const QPointF at(gr.falling->x, gr.falling->y);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> color(0, 17);
    for (auto& particle : burst->particles) {
        // Each spark flies in a random direction at 80 to 160 units a second.
        const double theta = 2 * M_PI * unit(m_rng);
        const double speed = 80 + 80 * unit(m_rng);
        particle.pos = at;
        particle.vel = QPointF(std::cos(theta), std::sin(theta)) * speed;
        particle.color = QColor::fromRgba(burstColors[color(m_rng)]);
    }
    // The scene keeps the burst's address, which stays valid when its ownership moves to m_bursts.
    put(*burst);
    m_bursts.push_back(std::move(burst));
    // Before the reset, which destroys the word.
    takeOut(*gr.falling);
    gr.falling.reset();
    afterSound(QStringLiteral("bubble-pop.mp3"), volume, [this, side] {
        if (DuelSceneListener* l = listener())
            l->onExplosionFinished(side);
    });
    update();
    return true;
}

// Lands the falling word at once, wherever it is. Ignored while the side's last landing still
// waits for its sound, or when no word is falling.
void AnimatedDuelScene::dropToStack(DuelSide side) {
    Ground& gr = g(side);
    if (gr.landing)
        return;
    Word* w = gr.falling.get();
    if (!w || w->isDead || w->droppedToBottom || w->hasLanded)
        return;
    land(side, *w, true);
    update();
}

// Raises a side's floor by one row, landed words with it, and returns how many words lie there.
// Returns nothing, and changes nothing, when the stack would come too close to the top.
std::optional<int> AnimatedDuelScene::liftUp(DuelSide side) {
    ensureLoaded();
    Ground& gr = g(side);
    const double top = stackTopY(side);
    const double h = m_rowHeight;
    // The lifted stack must stay at least 32 below the ground's top. With the top at 32 and rows
    // of 24, a stack top of 90 goes to 66 and passes, one of 85 would go to 61 and is refused.
    if (top - h < m_groundTop + 32)
        return std::nullopt;
    // setTop leaves the bottom edge in place, so the floor grows upwards by a row.
    gr.jet.setTop(gr.jet.top() - h);
    m_fixedLayerDirty = true;
    restack(side);
    update();
    return int(gr.dead.size());
}

// Takes one row away: a raised floor goes down first, and once it is at rest the lowest landed
// word goes. Returns the words left, or nothing when there was no row to remove.
std::optional<int> AnimatedDuelScene::liftDown(DuelSide side) {
    ensureLoaded();
    Ground& gr = g(side);
    const double h = m_rowHeight;
    if (gr.jet.height() > 14) {
        gr.jet.setTop(gr.jet.top() + h);
        m_fixedLayerDirty = true;
    } else if (gr.dead.empty()) {
        return std::nullopt;
    } else {
        // The front of the list is the word lying on the floor; restack then lets the others down
        // by a row.
        takeOut(*gr.dead.front());
        gr.dead.erase(gr.dead.begin());
    }
    restack(side);
    update();
    return int(gr.dead.size());
}

// Empties a side and puts its floor back to 2 units. The landing lock is not touched; the sound's
// continuation lifts it.
void AnimatedDuelScene::cleanPlayGround(DuelSide side) {
    ensureLoaded();
    Ground& gr = g(side);
    if (gr.falling)
        takeOut(*gr.falling);
    gr.falling.reset();
    for (auto& w : gr.dead)
        takeOut(*w);
    gr.dead.clear();
    gr.jet = QRectF(gr.rect.left(), gr.rect.top() + gr.rect.height() - 2, gr.rect.width(), 2);
    m_fixedLayerDirty = true;
    update();
}

// Estimated time until the falling word touches the stack, or nothing without such a word. 100
// units at scale 1 give 100 / 20 = 5 seconds, so 5000. A word already at the stack gives 0, and
// the result never exceeds a minute.
std::optional<int> AnimatedDuelScene::fallEtaMs(DuelSide side) const {
    if (!hasDroppingWord(side))
        return std::nullopt;
    const Word& w = *g(side).falling;
    const double distance = stackTopY(side) - (w.y + w.height);
    const double seconds = distance > 0 ? distance / (fallSpeed * m_scale) : 0;
    return int(std::clamp(seconds * 1000, 0.0, 60000.0));
}

void AnimatedDuelScene::playSound(const QString& name, double rate, double volume) {
    runDetached(SoundUtil::playAssetSound(name, rate, volume), qs("对战音效"));
}

void AnimatedDuelScene::playPronunciation(const QString& spelling) {
    WordVo word;
    word.spell = spelling;
    runDetached(SoundUtil::playPronounceSound(word), qs("单词发音"));
}

// --- drawing ------------------------------------------------------------------------------------------

void AnimatedDuelScene::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The first resize with a width does the loading; later ones lay out again if the size really
    // differs.
    if (!m_loaded && width() > 0)
        loadAt(size());
    else if (m_loaded && !size().isEmpty() && size() != m_viewport)
        applySize(size());
}

void AnimatedDuelScene::paintEvent(QPaintEvent*) {
    QPainter p(this);
    render(p);
}

// Draws the fixed layer and then the moving items. The slow parts, backdrop and grounds, are
// painted into an image and reused from frame to frame.
void AnimatedDuelScene::render(QPainter& p) {
    ensureLoaded();
    const QSize size = this->size().isEmpty() ? m_viewport : this->size();
    // Rebuilt after a change of size, a moved floor or a newer backdrop; otherwise a paint just
    // copies the image.
    if (m_fixedLayer.size() != size || m_fixedLayerDirty || m_fixedLayerBackdrop != m_background.refreshes())
        buildFixedLayer(size);
    p.drawImage(QPointF(0, 0), m_fixedLayer);
    // The next backdrop is built after this paint, between frames.
    if (!m_backdropQueued && m_background.due(size)) {
        // Keeps further paints from queueing the work a second time before it has run.
        m_backdropQueued = true;
        QMetaObject::invokeMethod(this, &AnimatedDuelScene::buildBackdropStep, Qt::QueuedConnection);
    }
    paintItems(p);
}

void AnimatedDuelScene::buildBackdropStep() {
    m_backdropQueued = false;
    const QSize size = this->size().isEmpty() ? m_viewport : this->size();
    const int before = m_background.refreshes();
    // Works in pieces: while there is more to do the next piece is queued instead of looped, so
    // input and frames get their turn in between.
    if (m_background.buildStep(size)) {
        m_backdropQueued = true;
        QMetaObject::invokeMethod(this, &AnimatedDuelScene::buildBackdropStep, Qt::QueuedConnection);
    } else if (m_background.refreshes() != before) {
        // The new backdrop goes into the layer right here, so the next paint need not do it.
        buildFixedLayer(size);
    }
}

// Also clears the dirty flag and notes which backdrop was used, the values render compares.
void AnimatedDuelScene::buildFixedLayer(const QSize& size) {
    const QImage& backdrop = m_background.shown(size);
    {
        if (m_fixedLayer.size() != size)
            m_fixedLayer = QImage(size, QImage::Format_RGB32);
        QPainter fp(&m_fixedLayer);
        fp.drawImage(QPointF(0, 0), backdrop);
        // After the backdrop, which fills the whole page; grounds and floors are given in scene
        // coordinates.
        fp.translate(m_origin);
        // Grounds and floors lie below everything else that is drawn at their priority.
        for (const Item* item : m_items) {
            if (item->kind == Kind::ground)
                m_groundPictures[item->index].paint(
                    fp, item->index == 0 ? m_a.rect : m_b.rect, 0,
                    [](QPainter& ip, const QRectF& r) { duelpaint::paintPlayGround(ip, r); });
            else if (item->kind == Kind::jet) {
                const QRectF jet = item->index == 0 ? m_a.jet : m_b.jet;
                // The height in sixteenths goes along as a number, 26 giving 416, so floors of
                // different heights carry different numbers.
                m_jetPictures[item->index].paint(
                    fp, jet, int(std::lround(jet.height() * 16)),
                    [](QPainter& ip, const QRectF& r) { duelpaint::paintBottomJet(ip, r); });
            }
        }
        fp.end();
        m_fixedLayerDirty = false;
        m_fixedLayerBackdrop = m_background.refreshes();
    }
}

void AnimatedDuelScene::paintItems(QPainter& p) {
    if (!m_itemsSorted) {
        // Back to front: by priority, then by order of entry. Done just after an item has come in,
        // since removals keep the order.
        std::stable_sort(m_items.begin(), m_items.end(), [](const Item* a, const Item* b) {
            return a->priority != b->priority ? a->priority < b->priority : a->seq < b->seq;
        });
        m_itemsSorted = true;
    }
    p.save();
    p.translate(m_origin);
    for (const Item* item : m_items) {
        switch (item->kind) {
        case Kind::ground:
        case Kind::jet:
            break; // in the fixed layer
        case Kind::prop: {
            const int type = item->index;
            // A prop that has run out stays visible, at about a fifth of its strength.
            p.setOpacity(m_view.props[type] < 1 ? 50.0 / 255 : 1.0);
            p.drawImage(propRect(type), type == 0 ? m_plusImage : m_minusImage);
            p.setOpacity(1);
            break;
        }
        case Kind::word:
            paintWord(p, *static_cast<const Word*>(item));
            break;
        case Kind::button:
            paintButton(p, *static_cast<const Button*>(item));
            break;
        case Kind::panel:
            paintPanel(p, *static_cast<const Panel*>(item));
            break;
        case Kind::burst: {
            const auto& burst = *static_cast<const Burst*>(item);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            for (const auto& particle : burst.particles) {
                p.setBrush(particle.color);
                p.drawEllipse(particle.pos, 1.8, 1.8);
            }
            break;
        }
        case Kind::text:
            paintTextItem(p, *static_cast<const TextItem*>(item));
            break;
        }
    }
    p.restore();
    // Drawn after the restore because the mark is already in widget coordinates; the scene's
    // origin would otherwise be added twice. It lies over all items.
    const QRect mark = focusMarkRect();
    if (!mark.isEmpty()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::current().colors.sceneFocusMark, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(mark), 14, 14);
        p.restore();
    }
}

void AnimatedDuelScene::paintWord(QPainter& p, const Word& w) const {
    // A static text is drawn in the painter's font: the one it was laid out in.
    p.setFont(w.font);
    // Red for landed words, green for the one falling.
    p.setPen(QColor::fromRgba(w.isDead ? 0xFFFF0000 : 0xFF4CAF50));
    p.drawStaticText(QPointF(w.x - w.width / 2, w.y), w.label);
}

// Draws the cached face, the overlay of a recent tap and then the label with its shadow. The label
// starts at the button's left edge; the two blanks in faceText make its margin.
void AnimatedDuelScene::paintButton(QPainter& p, const Button& b) const {
    b.face.paint(p, b.rect, b.isPressed ? 1 : 0,
                 [&](QPainter& ip, const QRectF& r) { duelpaint::paintButtonFace(ip, r, b.isPressed, -1); });
    if (b.isClicking) {
        // The fading dark overlay of a tap.
        const double t = std::clamp(b.clickElapsed / clickSeconds, 0.0, 1.0);
        QColor shade(0, 0, 0);
        // Falls off with the cube of the time left: from 0.18 at the tap to 0.18 * 0.125 = 0.0225
        // halfway through.
        shade.setAlphaF(float(0.18 * (1 - t) * (1 - t) * (1 - t)));
        QPainterPath path;
        path.addRoundedRect(b.rect, 12, 12);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, shade);
        p.restore();
    }
    const double lh = duelpaint::lineHeight(b.fontSize, 400);
    const QPointF at(b.rect.left(), b.rect.top() + (b.rect.height() - lh) / 2);
    p.setFont(b.font);
    QColor shadow(0, 0, 0);
    shadow.setAlphaF(0.54f * 0.8f);
    p.setPen(shadow);
    p.drawStaticText(at + QPointF(1, 1), b.label);
    QColor text(255, 255, 255);
    text.setAlphaF(0.8f);
    p.setPen(text);
    p.drawStaticText(at, b.label);
}

void AnimatedDuelScene::paintTextItem(QPainter& p, const TextItem& t) const {
    const QPointF at = t.topLeftCorner();
    p.setFont(t.font);
    if (t.glow) {
        QColor glow = t.color;
        glow.setAlphaF(0.25f);
        p.setPen(glow);
        // Four faint copies, 1.5 units to each side, stand in for a soft glow; shadow and text are
        // drawn over them.
        for (const QPointF d : {QPointF(-1.5, 0), QPointF(1.5, 0), QPointF(0, -1.5), QPointF(0, 1.5)})
            p.drawStaticText(at + d, t.label);
    }
    QColor shadow(0, 0, 0);
    shadow.setAlphaF(0.54f);
    p.setPen(shadow);
    p.drawStaticText(at + QPointF(1, 1), t.label);
    p.setPen(t.color);
    p.drawStaticText(at, t.label);
}

void AnimatedDuelScene::paintPanel(QPainter& p, const Panel& panel) const {
    panel.background.paint(p, panel.rect, 0,
                           [](QPainter& ip, const QRectF& r) { duelpaint::paintPanelBackground(ip, r); });
    p.save();
    // The lines' places are relative to the panel, so the painter moves to its corner.
    p.translate(panel.rect.topLeft());
    for (const TextItem& line : panel.lines)
        if (line.shown)
            paintTextItem(p, line);
    // The friendly match's people come from the program's icons: the fonts have no emoji.
    const TextItem& friendly = panel.lines[Panel::friendlyMatchHint];
    if (friendly.shown) {
        const int side = int(friendly.height);
        // Shared by all scenes and kept for the program's life, one picture for each colour and
        // size, so the icon is not rendered in each frame.
        static QHash<QPair<QRgb, int>, QPixmap> drawn;
        const QPair<QRgb, int> key(friendly.color.rgba(), side);
        if (!drawn.contains(key))
            drawn.insert(key, kit::icon(QStringLiteral("people"), friendly.color, side).pixmap(side, side));
        // Left of the text with a gap of 6, so the centred text does not shift.
        p.drawPixmap(QPointF(friendly.topLeftCorner() - QPointF(side + 6, 0)), drawn.value(key));
    }
    p.restore();
}

// --- inspection ---------------------------------------------------------------------------------------

QRectF AnimatedDuelScene::groundRect(DuelSide side) const {
    return g(side).rect;
}
QRectF AnimatedDuelScene::jetRect(DuelSide side) const {
    return g(side).jet;
}
std::optional<QRectF> AnimatedDuelScene::fallingWordRect(DuelSide side) const {
    if (!g(side).falling)
        return std::nullopt;
    return g(side).falling->rect();
}
std::vector<QRectF> AnimatedDuelScene::deadWordRects(DuelSide side) const {
    std::vector<QRectF> out;
    for (const auto& w : g(side).dead)
        out.push_back(w->rect());
    return out;
}
QStringList AnimatedDuelScene::deadWords(DuelSide side) const {
    QStringList out;
    for (const auto& w : g(side).dead)
        out << w->text;
    return out;
}
bool AnimatedDuelScene::landingLocked(DuelSide side) const {
    return g(side).landing;
}
// Type 0, plus, sits under the opponent's ground and type 1, minus, under our own. At scale 1 a
// sprite is 48 wide and starts 16 below the ground, at 298. Painting, hit tests and layout all use
// this rect, in scene coordinates.
QRectF AnimatedDuelScene::propRect(int propType) const {
    const QRectF& ground = propType == 0 ? m_b.rect : m_a.rect;
    const double side = 48 * m_unit;
    return QRectF(ground.center().x() - side / 2, ground.bottom() + 16 * m_unit, side, side);
}
// Nothing while the button is out of the scene; its stored rect is then the last place it had.
std::optional<QRectF> AnimatedDuelScene::buttonRect(DuelButton b) const {
    const Button& button = *m_buttons[duelButtonIndex(b)];
    if (!button.inScene)
        return std::nullopt;
    return button.rect;
}
QString AnimatedDuelScene::buttonShownText(DuelButton b) const {
    // Leaves out the two leading blanks.
    return m_buttons[duelButtonIndex(b)]->faceText.mid(2);
}
double AnimatedDuelScene::buttonFontSize(DuelButton b) const {
    return m_buttons[duelButtonIndex(b)]->fontSize;
}
bool AnimatedDuelScene::buttonPressedLook(DuelButton b) const {
    return m_buttons[duelButtonIndex(b)]->isPressed;
}
bool AnimatedDuelScene::buttonClicking(DuelButton b) const {
    return m_buttons[duelButtonIndex(b)]->isClicking;
}
bool AnimatedDuelScene::panelInScene(DuelSide side) const {
    return (side == DuelSide::A ? m_panelA : m_panelB)->inScene;
}
QStringList AnimatedDuelScene::panelLines(DuelSide side) const {
    const Panel& panel = *(side == DuelSide::A ? m_panelA : m_panelB);
    QStringList out;
    if (!panel.inScene)
        return out;
    // From top to bottom as on screen, which differs from the enum's order.
    for (int i : {Panel::friendlyMatchHint, Panel::nickName, Panel::score, Panel::vumble, Panel::contest,
                  Panel::winRatio, Panel::scoreAdjust, Panel::vumbleAdjust, Panel::waitingHint,
                  Panel::privateRoomHint, Panel::joinHint, Panel::startedStatus})
        if (panel.lines[i].shown)
            out << panel.lines[i].text;
    return out;
}
int AnimatedDuelScene::particleCount() const {
    int n = 0;
    for (const auto& b : m_bursts)
        n += int(b->particles.size());
    return n;
}
QStringList AnimatedDuelScene::resultLines() const {
    QStringList out;
    for (const TextItem* t :
         {m_result1.get(), m_result2.get(), m_countdown.get(), m_disconnect.get(), m_connecting.get()})
        if (t->inScene && !t->text.isEmpty())
            out << t->text;
    return out;
}

// Lists what a screen reader finds, in reading order and widget coordinates. The position in this
// list is also the child index that setFocusedControl asks for.
std::vector<AnimatedDuelScene::AccessibleItem> AnimatedDuelScene::accessibleItems() const {
    std::vector<AccessibleItem> out;
    auto toWidget = [this](const QRectF& r) { return r.translated(m_origin).toAlignedRect(); };
    if (!m_loaded)
        return out;
    // Words and stacks first, as a reader meets them on screen.
    int label = 0;
    for (DuelSide side : {DuelSide::A, DuelSide::B}) {
        const Ground& gr = g(side);
        const QString who = side == DuelSide::A ? qs("我的") : qs("对手的");
        if (hasDroppingWord(side))
            out.push_back({AccessibleItem::label, label, who + qs("单词：") + gr.falling->text,
                           toWidget(gr.falling->rect())});
        // Counted on even when nothing was listed, so each text keeps its id whatever else is
        // shown: our side has 0 and 1 for word and stack and 2 to 13 for the panel's twelve lines,
        // and the opponent's starts at 14.
        ++label;
        out.push_back({AccessibleItem::label, label,
                       who + qs("堆积：") + QString::number(gr.dead.size()) + qs("个单词"),
                       toWidget(gr.rect)});
        ++label;
        const Panel& panel = *(side == DuelSide::A ? m_panelA : m_panelB);
        for (const TextItem& line : panel.lines) {
            if (panel.inScene && line.shown)
                out.push_back({AccessibleItem::label, label,
                               (side == DuelSide::A ? qs("我方 ") : qs("对手 ")) + line.text,
                               toWidget(QRectF(line.topLeftCorner() + panel.rect.topLeft(),
                                               QSizeF(line.width, line.height)))});
            ++label;
        }
    }
    for (const AccessibleItem& prop : propControls())
        out.push_back(prop);
    for (const TextItem* t :
         {m_result1.get(), m_result2.get(), m_countdown.get(), m_disconnect.get(), m_connecting.get()}) {
        if (t->inScene && !t->text.isEmpty())
            out.push_back({AccessibleItem::label, label, t->text,
                           toWidget(QRectF(t->topLeftCorner(), QSizeF(t->width, t->height)))});
        ++label;
    }
    // Read whole and apart, also where one line shows both.
    for (const auto& [item, whole] :
         {std::pair{m_hallLine.get(), m_view.hallLine}, std::pair{m_stakesLine.get(), m_view.stakesLine}}) {
        // When one line shows both texts, the stakes entry borrows the hall line's place.
        const TextItem* t = item->inScene ? item : m_hallLine.get();
        if (m_hallLine->inScene && !whole.isEmpty())
            out.push_back({AccessibleItem::label, label, whole,
                           toWidget(QRectF(t->topLeftCorner(), QSizeF(t->width, t->height)))});
        ++label;
    }
    for (const auto& b : m_buttons)
        if (b->inScene)
            out.push_back(buttonControl(*b));
    return out;
}

// The name is the text as shown without its two blanks, unless it ends in dots; then the whole
// text is read, with line breaks replaced.
AnimatedDuelScene::AccessibleItem AnimatedDuelScene::buttonControl(const Button& b) const {
    // A cut text is read whole.
    return {AccessibleItem::button, b.index,
            b.faceText.size() > 2 && !b.faceText.endsWith(QStringLiteral("..."))
                ? b.faceText.mid(2)
                : QString(b.fullText).replace(QLatin1Char('\n'), qs("；")),
            b.rect.translated(m_origin).toAlignedRect()};
}

std::vector<AnimatedDuelScene::AccessibleItem> AnimatedDuelScene::propControls() const {
    // The sprites act only in a duel (the game server takes props in no other state).
    if (!m_loaded || !m_view.playing || m_view.isExercise)
        return {};
    std::vector<AccessibleItem> out;
    // Minus first, as our own ground is on the left.
    for (int type : {1, 0}) {
        const QString name = type == 1 ? qs("减一行道具，剩%1个").arg(m_view.props[1])
                                       : qs("给对手加一行道具，剩%1个").arg(m_view.props[0]);
        out.push_back(
            {AccessibleItem::prop, type, name, propRect(type).translated(m_origin).toAlignedRect()});
    }
    return out;
}

// Presses an item by kind and id; labels do nothing. The button is checked again because it may
// have left the scene since it was listed.
void AnimatedDuelScene::pressAccessibleItem(AccessibleItem::Kind kind, int id) {
    if (kind == AccessibleItem::button) {
        if (id >= 0 && id < duelButtonCount && m_buttons[id]->inScene)
            tapButton(id);
    } else if (kind == AccessibleItem::prop) {
        // Goes through a tap on the middle of the sprite, so the same conditions apply as for the
        // mouse.
        tapUp(propRect(id).center());
    }
}

void AnimatedDuelScene::notifyAccessibility() {
    // A change of what is listed (not of places) is told to assistive technology.
    quint64 h = 1469598103934665603ull;
    for (const AccessibleItem& item : accessibleItems()) {
        // Names, kinds and ids go in, in list order, but no rects: otherwise a falling word would
        // raise an event in each step.
        h ^= qHash(item.name) + quint64(item.kind) * 31 + quint64(item.id);
        h *= 1099511628211ull;
    }
    if (h == m_accessibleState)
        return;
    m_accessibleState = h;
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

// --- the keyboard -------------------------------------------------------------------------------------

std::vector<AnimatedDuelScene::AccessibleItem> AnimatedDuelScene::controls() const {
    std::vector<AccessibleItem> out;
    if (!m_loaded)
        return out;
    for (const auto& b : m_buttons)
        if (b->inScene)
            out.push_back(buttonControl(*b));
    for (const AccessibleItem& prop : propControls())
        out.push_back(prop);
    return out;
}

// Resolves m_focus against what can be used now. m_focus may name a control that has gone; then
// nothing is returned, which is how followFocus notices.
std::optional<AnimatedDuelScene::AccessibleItem> AnimatedDuelScene::focusedControl() const {
    if (!m_focus || !m_loaded)
        return std::nullopt;
    const auto [kind, id] = *m_focus;
    if (kind == AccessibleItem::button) {
        if (id >= 0 && id < duelButtonCount && m_buttons[size_t(id)]->inScene)
            return buttonControl(*m_buttons[size_t(id)]);
        return std::nullopt;
    }
    for (const AccessibleItem& prop : propControls())
        if (prop.id == id)
            return prop;
    return std::nullopt;
}

// In widget coordinates, 4 pixels wider than the control on each side, and empty while the scene
// lacks the keyboard focus.
QRect AnimatedDuelScene::focusMarkRect() const {
    if (!hasFocus())
        return QRect();
    const std::optional<AccessibleItem> item = focusedControl();
    return item ? item->rect.adjusted(-4, -4, 4, 4) : QRect();
}

// Sets the focused control as a pair of kind and id. Assistive technology is told just when the
// scene itself has the focus and such a client is active.
void AnimatedDuelScene::setFocusedControl(std::optional<std::pair<int, int>> key) {
    if (key == m_focus)
        return;
    m_focus = key;
    update();
    if (!m_focus || !hasFocus() || !QAccessible::isActive())
        return;
    const std::vector<AccessibleItem> items = accessibleItems();
    for (size_t i = 0; i < items.size(); ++i) {
        if (int(items[i].kind) != m_focus->first || items[i].id != m_focus->second)
            continue;
        QAccessibleInterface* scene = QAccessible::queryAccessibleInterface(this);
        // The child index is the item's place in accessibleItems, so both sides must list items in
        // the same order.
        if (QAccessibleInterface* child = scene ? scene->child(int(i)) : nullptr) {
            QAccessibleEvent event(child, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
        return;
    }
}

void AnimatedDuelScene::moveFocus(int step) {
    // From now on followFocus keeps a control focused; before the first key no control is chosen.
    m_keyboardInUse = true;
    const std::vector<AccessibleItem> list = controls();
    if (list.empty())
        return;
    const int n = int(list.size());
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (m_focus && int(list[size_t(i)].kind) == m_focus->first && list[size_t(i)].id == m_focus->second)
            at = i;
    // Wraps at both ends: with three controls, -1 from the first gives (-1 % 3 + 3) % 3 = 2. With
    // nothing focused, going forward starts at the first and going back at the last.
    const int next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
    setFocusedControl(std::make_pair(int(list[size_t(next)].kind), list[size_t(next)].id));
}

// Moves the focus to the first control when the focused one has gone, so a keyboard user is not
// left without one after a change of state. With no controls the focus is cleared.
void AnimatedDuelScene::followFocus() {
    if (!m_keyboardInUse || focusedControl())
        return;
    const std::vector<AccessibleItem> list = controls();
    if (list.empty())
        setFocusedControl(std::nullopt);
    else
        setFocusedControl(std::make_pair(int(list.front().kind), list.front().id));
}

bool AnimatedDuelScene::focusNextPrevChild(bool next) {
    // A hidden scene lets Qt move the focus elsewhere.
    if (!isVisible())
        return QWidget::focusNextPrevChild(next);
    moveFocus(next ? 1 : -1);
    // Reported as handled, so Tab stays within a visible scene.
    return true;
}

void AnimatedDuelScene::keyPressEvent(QKeyEvent* event) {
    // The keypad's arrows and Enter carry this modifier and should work like the others.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        moveFocus(-1);
        return;
    case Qt::Key_Down:
    case Qt::Key_Right:
        moveFocus(1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        const std::optional<AccessibleItem> item = focusedControl();
        if (!item) {
            // With nothing to press the key is left to the page.
            QWidget::keyPressEvent(event);
            return;
        }
        // A held key presses once.
        if (!event->isAutoRepeat())
            pressAccessibleItem(item->kind, item->id);
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

void AnimatedDuelScene::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
    // Told again now that the scene has the focus.
    const std::optional<std::pair<int, int>> key = m_focus;
    // Cleared first, since setFocusedControl returns early for an unchanged key and would announce
    // nothing.
    m_focus.reset();
    setFocusedControl(key);
}

void AnimatedDuelScene::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Repaints without the focus mark; m_focus is kept for when the focus returns.
    update();
}
