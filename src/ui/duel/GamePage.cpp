/*
 * Shows the duel hall as expandable cards, one per group, with a card for each hall inside.
 * loadData fetches the halls and their live counts in a detached coroutine, stores them in
 * m_hallData and has renderHallGroups rebuild the cards from scratch; what must outlive a rebuild,
 * such as which groups are open, is kept in the page. A hall's three buttons lead to openRussia,
 * directly or through the room number dialog, and coming back from there loads the counts again.
 * One looping animation owned by the page drives the active dots. Coroutines hold the page through
 * a QPointer and test it after each wait.
 */
#include "ui/duel/GamePage.h"

#include "api/RestClient.h"
#include "common/Async.h"
#include "common/Navigator.h"
#include "duel/GameHall.h"
#include "ui/AppTheme.h"
#include "ui/NavigationIconView.h"
#include "ui/kit/Kit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVariantAnimation>

namespace {

// The literals hold Chinese text, so they are decoded explicitly as UTF-8.
QString qs(const char* text) {
    return QString::fromUtf8(text);
}

QColor loadColor(GameHall::Load load) {
    switch (load) {
    case GameHall::Load::idle:
        return QColor(0x9E, 0x9E, 0x9E);
    case GameHall::Load::smooth:
        return QColor(0x43, 0xA0, 0x47);
    case GameHall::Load::busy:
        return QColor(0xFB, 0x8C, 0x00);
    case GameHall::Load::crowded:
        return QColor(0xE5, 0x39, 0x35);
    }
    // Reached for a value outside the four cases; without it the function would end with no
    // result.
    return Qt::gray;
}

// Sets both roles because labels take their text colour from WindowText and buttons from
// ButtonText.
void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

// A dot that pulses with the page's animation while its hall or group has players; still when not.
class PulseDot : public QWidget {
public:
    PulseDot(QColor color, QVariantAnimation* pulse, bool active, QWidget* parent)
        : QWidget(parent)
        , m_color(std::move(color))
        , m_active(active) {
        setFixedSize(14, 14);
        setAccessibleName(active ? qs("有人在线") : qs("无人在线"));
        if (active)
            connect(pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                m_scale = v.toDouble();
                update();
            });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = rect().center() + QPointF(0.5, 0.5);
        if (m_active) {
            QColor glow = m_color;
            glow.setAlphaF(0.25);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            // At full scale the halo is 14 across, the widget's whole width, so a larger radius
            // needs a larger fixed size. The core moves between radius 3.6 and 4.5 as the scale
            // goes from 0.8 to 1; a still dot keeps 4.
            p.drawEllipse(c, 7 * m_scale, 7 * m_scale);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        const double r = m_active ? 4.5 * m_scale : 4;
        p.drawEllipse(c, r, r);
    }

private:
    QColor m_color;
    bool m_active;
    double m_scale = 1.0;
};

// One of the tab glyphs as a small picture (the game controller, the person).
QLabel* glyphLabel(NavigationIconView::Glyph glyph, int size, const QColor& color, const QString& name,
                   QWidget* parent) {
    // Draws at the screen's real resolution: with a ratio of 2 a 24 pixel glyph gets a 48 x 48
    // pixmap. Once the ratio is set on the pixmap, the painter works in logical units, so the
    // glyph is still drawn into 0 to 24.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paintNavigationGlyph(p, glyph, QRectF(0, 0, size, size), color);
    // Painting has to be finished before the label takes its copy of the pixmap.
    p.end();
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setFixedSize(size, size);
    label->setAccessibleName(name);
    return label;
}

QLabel* gameIcon(int size, const QColor& color, QWidget* parent) {
    return glyphLabel(NavigationIconView::Glyph::gameController, size, color, qs("对战"), parent);
}

QLabel* peopleIcon(const QColor& color, QWidget* parent) {
    return glyphLabel(NavigationIconView::Glyph::person, 14, color, qs("在线人数"), parent);
}

// Builds the title without a parent; the widget is handed to the app bar, and everything inside
// hangs below it.
QWidget* appBarTitle() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(10);
    // The icon sits in a light rounded box (a card) on the gradient.
    QFrame* iconBox = kit::card(box);
    // Margins of 5 leave 26 of the box's 36 pixels, just enough for the 24 pixel glyph.
    iconBox->layout()->setContentsMargins(5, 5, 5, 5);
    iconBox->setFixedSize(36, 36);
    iconBox->layout()->addWidget(gameIcon(24, QColor::fromRgba(AppTheme::brandColor), iconBox));
    row->addWidget(iconBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = kit::label(qs("单词PK大厅"), kit::Role::onBrand, box);
    title->setObjectName(QStringLiteral("game_hall_title"));
    QFont tf = title->font();
    tf.setPixelSize(19);
    tf.setWeight(QFont::Medium);
    title->setFont(tf);
    auto* subtitle = kit::label(qs("挑战你的词汇极限"), kit::Role::onBrand, box);
    QFont sf = subtitle->font();
    sf.setPixelSize(12);
    subtitle->setFont(sf);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts);
    return box;
}

} // namespace

// Builds the frame once: bar, loading area and the empty m_groups column. The cards come later
// from renderHallGroups.
GamePage::GamePage(QWidget* parent)
    : QWidget(parent)
    , m_pulse(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("game_page"));
    // 0.8 -> 1.0 -> 0.8: two seconds each way, eased.
    m_pulse->setDuration(4000);
    m_pulse->setStartValue(0.8);
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setEndValue(0.8);
    m_pulse->setEasingCurve(QEasingCurve::InOutSine);
    m_pulse->setLoopCount(-1);
    // All active dots listen to this one animation, so they beat together, and dots built by a
    // later reload join in at the current point.
    m_pulse->start();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = AppTheme::createGradientAppBar(QString(), appBarTitle(), this);
    // The online counts change all the time: F5 (or this control) asks for them again.
    m_refresh = kit::appBarRefreshButton(QStringLiteral("hall_refresh_btn"), bar);
    connect(m_refresh, &QToolButton::clicked, this, &GamePage::loadData);
    bar->layout()->addWidget(m_refresh);
    layout->addWidget(bar);

    auto* scroll = kit::scrollArea(this);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_loading = new QWidget(content);
    m_loading->setMinimumHeight(200);
    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->addStretch();
    auto* spinner = new QProgressBar(m_loading);
    // An empty range turns the bar into Qt's busy indicator, as the length of the request is
    // unknown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    spinner->setAccessibleName(qs("正在加载"));
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingColumn->addWidget(kit::label(qs("正在加载游戏大厅..."), kit::Role::muted, m_loading), 0,
                             Qt::AlignHCenter);
    loadingColumn->addStretch();
    column->addWidget(m_loading);

    m_groups = new QVBoxLayout;
    m_groups->setSpacing(12);
    column->addLayout(m_groups);
    // Takes up the spare height, so a few collapsed cards stay at the top instead of spreading
    // out.
    column->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // Comes last because loading uses m_refresh for its running flag, and the result is shown
    // through m_loading and m_groups.
    loadData();
}

GamePage::~GamePage() = default;

void GamePage::loadData() {
    // One load at a time: a press while one runs does nothing. 刷新 stays enabled: disabled with the
    // focus on it, Qt passed the focus on to the hall's first room, and the next Return entered it.
    if (m_refresh->property("welkoLoading").toBool())
        return;
    // The flag lives on the button as a dynamic property. It is set before the coroutine starts,
    // so a second press finds it even while the request is waiting.
    m_refresh->setProperty("welkoLoading", true);
    m_refresh->setAccessibleDescription(qs("加载中"));
    // The lambda captures nothing: it is a local that is gone when loadData returns, while
    // arguments are copied into the coroutine and last until it ends.
    auto load = [](QPointer<GamePage> self) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            GetGameHallDataResult data = co_await Api::client().getGameHallData();
            // The screen may have closed while the request ran.
            if (self) {
                // The counts have to be in place before the cards are built, since texts, colours
                // and dots are all taken from userCount at that moment.
                GameHall::applyLiveCounts(data);
                self->m_hallData = std::move(data);
                self->renderHallGroups();
            }
        } catch (...) {
            // The error is held back so that the flag is cleared on both paths; otherwise one
            // failed request would block every later refresh. It is thrown again below for
            // runDetached. A failed reload leaves the earlier data and cards standing.
            failure = std::current_exception();
        }
        if (self) {
            self->m_refresh->setProperty("welkoLoading", false);
            self->m_refresh->setAccessibleDescription(QString());
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    runDetached(load(QPointer<GamePage>(this)), qs("加载游戏大厅"));
}

// Rebuilds all group cards from m_hallData. The loading area shows only while there is no data, so
// a later refresh keeps the old cards in view until the new ones replace them.
void GamePage::renderHallGroups() {
    m_loading->setVisible(!m_hallData);
    // takeAt hands over the layout item but leaves its widget alive, so both are disposed of here.
    // deleteLater puts the widget's end off until the event loop runs again, in case one of its
    // own signals is still being handled.
    while (QLayoutItem* item = m_groups->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (!m_hallData)
        return;
    for (const HallGroupVo& group : m_hallData->hallGroups)
        m_groups->addWidget(buildGroupCard(group));
}

// A group seen for the first time starts collapsed. The state is kept by group name, so it
// survives a reload that builds a new card, and groups with equal names would share it.
QWidget* GamePage::buildGroupCard(const HallGroupVo& group) {
    if (!m_expandedGroups.contains(group.groupName))
        m_expandedGroups.insert(group.groupName, false);
    const bool expanded = m_expandedGroups.value(group.groupName);

    QFrame* card = kit::card(this);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* accent = new QFrame(card);
    accent->setFixedSize(4, 22);
    // A plain frame does not paint its palette's Window colour unless this is on, and the accent
    // strip would stay invisible.
    accent->setAutoFillBackground(true);
    QPalette ap = accent->palette();
    ap.setColor(QPalette::Window, AppTheme::colors().link);
    accent->setPalette(ap);
    header->addWidget(accent);

    auto* toggle = kit::button((expanded ? qs("▼  ") : qs("▶  ")) + group.groupName, kit::Variant::text,
                               QStringLiteral("hall_group_%1").arg(group.id), card);
    toggle->setAccessibleName(group.groupName);
    toggle->setAccessibleDescription(qs("%1 人在线，点按展开或收起").arg(group.userCount));
    QFont tf = toggle->font();
    tf.setPixelSize(16);
    tf.setWeight(QFont::Medium);
    toggle->setFont(tf);
    header->addWidget(toggle);
    header->addStretch();

    const bool active = group.userCount > 0;
    const QColor badgeColor = active ? AppTheme::colors().link : AppTheme::colors().muted;
    header->addWidget(new PulseDot(badgeColor, m_pulse, active, card));
    header->addWidget(peopleIcon(badgeColor, card));
    auto* badge = kit::label(qs("%1 在线").arg(group.userCount), kit::Role::subtitle, card);
    badge->setObjectName(QStringLiteral("hall_group_count_%1").arg(group.id));
    setTextColor(badge, badgeColor);
    header->addWidget(badge);
    // addLayout is a member of the box layouts and not of QLayout, so the cast relies on kit::card
    // giving its card a QVBoxLayout.
    static_cast<QVBoxLayout*>(card->layout())->addLayout(header);

    auto* body = new QWidget(card);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 4, 0, 0);
    bodyColumn->setSpacing(10);
    // Hall cards are built even for a collapsed group, so opening it later only has to show the
    // body.
    for (const GameHallVo& hall : group.gameHalls)
        bodyColumn->addWidget(buildHallCard(hall));
    body->setVisible(expanded);
    card->layout()->addWidget(body);

    // Copied because group refers into m_hallData, which the next load replaces while this card
    // may still be there.
    const QString name = group.groupName;
    // Flips the stored state and updates this card in place, with no rebuild and no request. body
    // and toggle belong to the same card and go with it.
    connect(toggle, &QPushButton::clicked, this, [this, name, body, toggle] {
        const bool on = !m_expandedGroups.value(name, false);
        m_expandedGroups.insert(name, on);
        toggle->setText((on ? qs("▼  ") : qs("▶  ")) + name);
        body->setVisible(on);
    });
    return card;
}

// Builds one hall's card: icon, name and count on the left, load state on the right, three buttons
// below. Every figure comes from the same userCount, so count, colour and text agree with each
// other.
QWidget* GamePage::buildHallCard(const GameHallVo& hall) {
    QFrame* card = kit::card(this);
    card->setObjectName(QStringLiteral("hall_card_%1").arg(hall.id));
    kit::setCardAccent(card, hall.userCount > 0);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(gameIcon(30, QColor::fromRgba(AppTheme::brandColor), card));
    auto* info = new QVBoxLayout;
    info->setSpacing(2);
    auto* name = kit::label(hall.hallName, kit::Role::title, card);
    info->addWidget(name);
    auto* countRow = new QHBoxLayout;
    countRow->setSpacing(4);
    countRow->addWidget(peopleIcon(QColor(0x75, 0x75, 0x75), card));
    auto* count = kit::label(qs("%1 人在线").arg(hall.userCount), kit::Role::subtitle, card);
    count->setObjectName(QStringLiteral("hall_count_%1").arg(hall.id));
    countRow->addWidget(count, 1);
    info->addLayout(countRow);
    top->addLayout(info, 1);

    const GameHall::Load load = GameHall::loadOf(hall.userCount);
    const QColor color = loadColor(load);
    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    status->addWidget(new PulseDot(color, m_pulse, hall.userCount > 0, card));
    auto* statusText = kit::label(GameHall::loadText(load), kit::Role::body, card);
    statusText->setObjectName(QStringLiteral("hall_status_%1").arg(hall.id));
    setTextColor(statusText, color);
    status->addWidget(statusText);
    top->addLayout(status);
    static_cast<QVBoxLayout*>(card->layout())->addLayout(top);

    QHBoxLayout* actions = kit::buttonRow();
    auto* create = kit::button(qs("开房间"), kit::Variant::secondary,
                               QStringLiteral("hall_create_%1").arg(hall.id), card);
    auto* join =
        kit::button(qs("进房间"), kit::Variant::secondary, QStringLiteral("hall_join_%1").arg(hall.id), card);
    // Matching is the highlighted action only when somebody is in the hall; with a count of 0 it
    // looks like the other two but can still be pressed.
    auto* match =
        kit::button(qs("匹配"), hall.userCount > 0 ? kit::Variant::primary : kit::Variant::secondary,
                    QStringLiteral("hall_match_%1").arg(hall.id), card);
    actions->addWidget(create);
    actions->addWidget(join);
    actions->addWidget(match);
    card->layout()->addItem(actions);

    // The hall is captured by value, since the reference would dangle once a reload replaces
    // m_hallData.
    connect(create, &QPushButton::clicked, this, [this, hall] {
        DuelRoomRequest request;
        request.createPrivate = true;
        openRussia(hall, request);
    });
    connect(join, &QPushButton::clicked, this, [this, hall] { promptRoomId(hall); });
    // No request at all is what sets matching apart from opening or joining a room.
    connect(match, &QPushButton::clicked, this, [this, hall] { openRussia(hall, std::nullopt); });
    return card;
}

// Common way into a duel for all three buttons. The hall and the request are copied into the route
// arguments, so nothing refers back to the card that was pressed, which the reload may replace.
void GamePage::openRussia(const GameHallVo& hall, std::optional<DuelRoomRequest> request) {
    // Back from a room the counts have changed (the learner's own among them): they are loaded again.
    auto open = [](QPointer<GamePage> self, RussiaPageArgs args) -> QCoro::Task<> {
        // Waits until the pushed page is left again, so the reload below runs on return and not on
        // entry.
        if (Navigator* navigator = Navigator::instance())
            co_await navigator->pushNamed(Routes::russia, args);
        if (self)
            self->loadData();
    };
    runDetached(open(QPointer<GamePage>(this), RussiaPageArgs{hall, std::nullopt, request}), qs("打开对战"));
}

// Asks for a number in a dialog and passes it on to openRussia as a join request.
void GamePage::promptRoomId(const GameHallVo& hall) {
    auto ask = [](QPointer<GamePage> self, GameHallVo hall) -> QCoro::Task<> {
        // A text that gives no number is never dropped in silence: the dialog stays open with it and
        // says why, until a number is given or the learner cancels.
        const std::function<QString(const QString&)> problem = [](const QString& text) {
            return GameHall::parseRoomNumber(text) ? QString() : GameHall::roomNumberProblem(text);
        };
        const std::optional<QString> text =
            co_await kit::prompt(self, qs("输入房间号"), qs("好友房间的号码（任一大厅都能进）"), QString(),
                                 qs("例如：385102"), problem);
        // Ends quietly if the page has gone while the dialog was open or the learner has
        // cancelled.
        if (!self || !text)
            co_return;
        // The dialog returns the text and not the number, so it is parsed again with the same
        // function that checked it; both steps therefore agree on what counts as a room number.
        const std::optional<int> room = GameHall::parseRoomNumber(*text);
        if (!room)
            co_return;
        DuelRoomRequest request;
        // The flag and the number belong together: the flag marks this request as a join, in
        // contrast to createPrivate for a new room.
        request.hasJoinKey = true;
        request.joinRoomId = *room;
        self->openRussia(hall, request);
    };
    runDetached(ask(QPointer<GamePage>(this), hall), qs("输入房间号"));
}
