/*
 * Runs both sides of a duel on one single-shot timer per side: a word handed over starts the
 * timer, and the timeout or a forced drop turns the word into one more row of that side's stack.
 * The last DuelView is kept, because whether a game is playing decides if words fall and are
 * shown. Changes to a side update its Ground first and then redraw the labels and bar from it.
 * Events go back through listener(), some at once and some only after a sound has been heard, so a
 * landing lock keeps a second word from landing on that side in between.
 */
#include "ui/duel/PlainDuelScene.h"

#include "common/Async.h"
#include "ui/kit/Kit.h"
#include "words/SoundUtil.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString qs(const char* text) {
    return QString::fromUtf8(text);
}

// Indexed by the number of a DuelButton: the constructor casts the same index to the enum, so the
// order here must follow the enum's.
const char* const buttonKeys[duelButtonCount] = {
    "duel_start_btn",   "duel_change_room_btn", "duel_exercise_btn",
    "duel_exit_btn",    "duel_answer1_btn",     "duel_answer2_btn",
    "duel_answer3_btn", "duel_dont_know_btn",   "duel_end_practice_btn"};

// The waiting text is only for the opponent's side, before that player's data has arrived and
// outside a game. Without data and without waiting the panel is empty.
QString panelText(const DuelPlayerView& p, bool isA, const DuelView& view) {
    if (!isA && !p.gameInfo && view.waitingForOpponent && !view.playing) {
        QStringList lines;
        if (view.createdPrivateRoom)
            lines << qs("熟人约战");
        lines << qs("等待对手进入...");
        if (view.privateRoom)
            lines << qs("房间号：%1").arg(view.roomId);
        return lines.join(QLatin1Char('\n'));
    }
    if (!p.gameInfo)
        return QString();
    const UserGameInfo& i = *p.gameInfo;
    QStringList lines;
    lines << qs("昵　称： ") + i.nickName << qs("游戏分： %1").arg(i.score)
          << qs("Welko糖： %1").arg(i.vumble) << qs("胜　负： %1 | %2").arg(i.winCount).arg(i.lostCount);
    const int games = i.winCount + i.lostCount;
    // Whole percent, rounded down: 7 wins and 2 losses give 700 / 9 = 77%. With no games a dash is
    // shown, which also avoids dividing by zero.
    lines << (games > 0 ? qs("胜　率： %1%").arg(i.winCount * 100 / games) : qs("胜　率： -"));
    // The sign comes from isWinner and the amount from the absolute value, so a loser's adjustment
    // of -5 reads "-5" and not "--5". Nothing is added until the winner is known and at least one
    // figure has changed.
    if (p.isWinner && (p.scoreAdjust != 0 || p.vumbleAdjust != 0)) {
        const QString sign = *p.isWinner ? qs("+") : qs("-");
        lines << qs("积分 ") + sign + QString::number(std::abs(p.scoreAdjust));
        lines << qs("Welko糖 ") + sign + QString::number(std::abs(p.vumbleAdjust));
    }
    lines << (p.started ? qs("已开始") : qs("未开始..."));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PlainDuelScene::PlainDuelScene(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("duel_scene"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);

    m_room = kit::label(QString(), kit::Role::title, this);
    column->addWidget(m_room);

    auto* grounds = new QHBoxLayout;
    grounds->setSpacing(12);
    grounds->addWidget(buildGround(m_a, qs("我")), 1);
    grounds->addWidget(buildGround(m_b, qs("对手")), 1);
    column->addLayout(grounds);

    auto* props = new QHBoxLayout;
    m_minus = kit::button(QString(), kit::Variant::secondary, QStringLiteral("duel_minus_btn"), this);
    m_plus = kit::button(QString(), kit::Variant::secondary, QStringLiteral("duel_plus_btn"), this);
    props->addWidget(m_minus, 1);
    props->addWidget(m_plus, 1);
    column->addLayout(props);
    // The numbers sent with a tap, 1 for minus and 0 for plus, are also the indexes showState uses
    // to read the remaining props.
    connect(m_minus, &QPushButton::clicked, this, [this] {
        // Only when there is something of ours to remove.
        if ((m_a.dead > 0 || m_a.floorRows > 0) && listener())
            listener()->onPropTapped(1);
    });
    connect(m_plus, &QPushButton::clicked, this, [this] {
        if (listener())
            listener()->onPropTapped(0);
    });

    m_disconnect = kit::label(qs("网络连接已断开，游戏即将退出..."), kit::Role::error, this);
    m_result1 = kit::label(QString(), kit::Role::headline, this);
    m_result2 = kit::label(QString(), kit::Role::subtitle, this);
    m_countdown = kit::label(QString(), kit::Role::title, this);
    for (QLabel* l : {m_disconnect, m_result1, m_result2, m_countdown}) {
        l->setAlignment(Qt::AlignHCenter);
        l->setWordWrap(true);
        l->hide();
        column->addWidget(l);
    }

    for (int i = 0; i < duelButtonCount; ++i) {
        const auto which = static_cast<DuelButton>(i);
        m_buttons[i] = kit::button(QString(),
                                   i >= duelButtonIndex(DuelButton::answer1) ? kit::Variant::secondary
                                                                             : kit::Variant::primary,
                                   QString::fromLatin1(buttonKeys[i]), this);
        m_buttons[i]->hide();
        column->addWidget(m_buttons[i]);
        // The button's identity is captured by value, since the loop variable is gone by the time
        // of a click. The listener is looked up at the click, so it may be set after construction.
        connect(m_buttons[i], &QPushButton::clicked, this, [this, which] {
            if (listener())
                listener()->onButtonTapped(which);
        });
    }
    column->addStretch();

    // Needs the labels made by buildGround, because refreshGround writes to them without a null
    // check.
    for (DuelSide side : {DuelSide::A, DuelSide::B}) {
        Ground& ground = g(side);
        ground.fall.setSingleShot(true);
        connect(&ground.fall, &QTimer::timeout, this, [this, side] { land(side, false); });
        refreshGround(side);
    }
    // Four refreshes a second keep the countdown in whole seconds at most about a quarter of a
    // second behind.
    m_tick.setInterval(250);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        refreshGround(DuelSide::A);
        refreshGround(DuelSide::B);
    });
    m_tick.start();
    showState(m_view);
}

PlainDuelScene::~PlainDuelScene() = default;

QWidget* PlainDuelScene::buildGround(Ground& ground, const QString& title) {
    QFrame* card = kit::card(this);
    card->layout()->addWidget(kit::label(title, kit::Role::subtitle, card));
    ground.panel = kit::label(QString(), kit::Role::body, card);
    ground.panel->setWordWrap(true);
    ground.word = kit::label(QString(), kit::Role::headline, card);
    ground.word->setAlignment(Qt::AlignHCenter);
    ground.eta = kit::label(QString(), kit::Role::muted, card);
    ground.eta->setAlignment(Qt::AlignHCenter);
    ground.stack = kit::label(QString(), kit::Role::muted, card);
    ground.fill = new QProgressBar(card);
    ground.fill->setRange(0, groundRows);
    ground.fill->setTextVisible(false);
    ground.fill->setAccessibleName(title + qs("的堆积高度"));
    // The element type is spelled out because labels and a progress bar are mixed, and a plain
    // braced list could not deduce one common pointer type.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ground.panel, ground.word, ground.eta, ground.stack, ground.fill})
        card->layout()->addWidget(w);
    return card;
}

void PlainDuelScene::showState(const DuelView& view) {
    // Words stand still between games.
    if (!view.playing)
        for (DuelSide side : {DuelSide::A, DuelSide::B})
            g(side).fall.stop();
    // Stored before the redraw: refreshGround reads the playing flag from here, as newDroppingWord
    // does later.
    m_view = view;
    refreshGround(DuelSide::A);
    refreshGround(DuelSide::B);
    for (int i = 0; i < duelButtonCount; ++i) {
        const DuelButtonView& b = view.buttons[i];
        m_buttons[i]->setText(b.text);
        m_buttons[i]->setAccessibleName(b.text);
        m_buttons[i]->setVisible(b.visible);
    }
    m_minus->setText(qs("－ 减一行 (%1)").arg(view.props[1]));
    m_minus->setAccessibleName(qs("减一行道具，剩 %1 个").arg(view.props[1]));
    m_plus->setText(qs("＋ 给对手加一行 (%1)").arg(view.props[0]));
    m_plus->setAccessibleName(qs("给对手加一行道具，剩 %1 个").arg(view.props[0]));
    m_a.panel->setText(panelText(view.a, true, view));
    m_b.panel->setText(panelText(view.b, false, view));
    m_a.panel->setVisible(view.a.panelShown);
    m_b.panel->setVisible(view.b.panelShown);
    // A room id of -1 means that no room has been entered yet.
    m_room->setText(view.roomId == -1 ? qs("正在进入房间...") : qs("房间号：%1").arg(view.roomId));
    m_room->setObjectName(QStringLiteral("duel_room_label"));
    m_disconnect->setVisible(view.disconnectHint);
    m_result1->setText(view.resultLine1);
    m_result2->setText(view.resultLine2);
    m_countdown->setText(view.countdownText);
    kit::setRole(m_result1, view.resultStyle == DuelResultStyle::win    ? kit::Role::success
                            : view.resultStyle == DuelResultStyle::loss ? kit::Role::error
                                                                        : kit::Role::headline);
    for (QLabel* l : {m_result1, m_result2, m_countdown})
        l->setVisible(view.showingResult && !l->text().isEmpty());
}

// Redraws one side from its Ground and the stored view without touching any timer, so both the
// tick and the state changes can call it.
void PlainDuelScene::refreshGround(DuelSide side) {
    Ground& ground = g(side);
    // A word left over from a finished game is not shown.
    ground.word->setText(m_view.playing ? ground.falling.value_or(QString()) : QString());
    const bool falling = ground.falling && ground.fall.isActive();
    // Rounds up to whole seconds: 1230 ms left shows 2, and 1 ms still shows 1.
    ground.eta->setText(falling ? qs("约 %1 秒后落地").arg((ground.fall.remainingTime() + 999) / 1000)
                                : QString());
    ground.stack->setText(qs("已堆积 %1 个单词").arg(ground.dead) +
                          (ground.floorRows > 0 ? qs("，垫高 %1 行").arg(ground.floorRows) : QString()));
    // Capped because QProgressBar ignores a value above its maximum and would keep the old one,
    // for example when a word lands on a full stack and makes 11 rows.
    ground.fill->setValue(std::min(groundRows, ground.dead + ground.floorRows));
}

void PlainDuelScene::startFall(DuelSide side) {
    Ground& ground = g(side);
    // The fall covers the free rows: an empty ground gives 10 * 1230 = 12300 ms, and 3 words on 1
    // raised row give 6 * 1230 = 7380 ms. A full ground still gets one row's time.
    ground.fall.start(std::max(1, groundRows - ground.dead - ground.floorRows) * rowFallMs);
}

// Replaces a word already held and restarts its timer. Outside a game the word is kept but does
// not fall, and showState does not start it later.
void PlainDuelScene::newDroppingWord(DuelSide side, const QString& spelling) {
    g(side).falling = spelling;
    if (m_view.playing)
        startFall(side);
    refreshGround(side);
}

// Also true for a word that is held while its timer stands still.
bool PlainDuelScene::hasDroppingWord(DuelSide side) const {
    return g(side).falling.has_value();
}

// Returns false when there is no word to explode. Otherwise the word and its timer go before the
// sound starts, so it cannot land while the pop is heard; the stack stays as it is.
bool PlainDuelScene::explodeDroppingWord(DuelSide side, double volume) {
    Ground& ground = g(side);
    if (!ground.falling)
        return false;
    ground.falling.reset();
    ground.fall.stop();
    refreshGround(side);
    // The scene may be deleted while the sound plays, hence the QPointer checked after the wait.
    // The values are parameters and not captures, because the coroutine outlives this lambda
    // object and keeps copies of its parameters only.
    auto pop = [](QPointer<PlainDuelScene> self, DuelSide side, double volume) -> QCoro::Task<> {
        co_await SoundUtil::playAssetSoundCut(QStringLiteral("bubble-pop.mp3"), volume);
        if (self && self->listener())
            self->listener()->onExplosionFinished(side);
    };
    runDetached(pop(QPointer<PlainDuelScene>(this), side, volume), qs("爆炸音效"));
    return true;
}

void PlainDuelScene::dropToStack(DuelSide side) {
    land(side, true);
}

// Shared end of a fall, for the timer (forced is false) and dropToStack (forced is true). Does
// nothing without a word.
void PlainDuelScene::land(DuelSide side, bool forced) {
    Ground& ground = g(side);
    if (!ground.falling)
        return;
    // A forced drop during the lock is discarded and leaves the word's own timer running; only a
    // timed landing is tried again.
    if (ground.landing) {
        // A word reaching the stack during the previous landing lands a moment later.
        if (!forced)
            ground.fall.start(100);
        return;
    }
    // Set before the listener is called, so a new word it supplies and drops from inside the
    // callback cannot land in the middle of this landing.
    ground.landing = true;
    ground.fall.stop();
    ground.falling.reset();
    ++ground.dead;
    refreshGround(side);
    // Worked out before the callback, which may change the ground, so the listener and the steps
    // below act on the same answer. 6 words on 3 raised rows make 9 and leave room; 10 do not.
    const bool roomLeft = ground.dead + ground.floorRows < groundRows;
    if (listener())
        listener()->onWordLanded(side, forced, ground.dead, roomLeft);
    // The side's lock is held until the thud has been heard, except when the stack is full.
    auto thud = [](QPointer<PlainDuelScene> self, DuelSide side, double volume,
                   bool settle) -> QCoro::Task<> {
        co_await SoundUtil::playAssetSoundCut(QStringLiteral("thud.mp3"), volume);
        if (!self || !settle)
            co_return;
        // The lock is still held during this call, so a dropToStack made from it is ignored; a new
        // word may start falling.
        if (self->listener())
            self->listener()->onLandingSettled(side);
        self->g(side).landing = false;
    };
    // A full stack gets no onLandingSettled: the lock opens at once, and the coroutine only plays
    // the sound.
    if (!roomLeft)
        ground.landing = false;
    runDetached(thud(QPointer<PlainDuelScene>(this), side, side == DuelSide::A ? 1.0 : 0.1, roomLeft),
                qs("落地音效"));
}

std::optional<int> PlainDuelScene::liftUp(DuelSide side) {
    Ground& ground = g(side);
    // Raising stops at 8 of the 10 rows: with 7 taken it succeeds and makes 8, with 8 it returns
    // nullopt. Only landed words can therefore fill a ground.
    if (ground.dead + ground.floorRows >= groundRows - 2)
        return std::nullopt;
    ++ground.floorRows;
    // The floor is one row nearer, so the fall shortens by 1230 ms: 5000 left becomes 3770. With
    // less than a row left it becomes 0, and the word lands from the event loop, after this method
    // has returned.
    if (ground.falling && ground.fall.isActive())
        ground.fall.start(std::max(0, ground.fall.remainingTime() - rowFallMs));
    refreshGround(side);
    return ground.dead;
}

// Takes raised rows before words. With 4 words on 1 raised row the first call returns 4 and the
// second 3; an empty ground returns nullopt.
std::optional<int> PlainDuelScene::liftDown(DuelSide side) {
    Ground& ground = g(side);
    if (ground.floorRows > 0)
        --ground.floorRows;
    else if (ground.dead > 0)
        --ground.dead;
    else
        return std::nullopt;
    // The word has one more row to fall. The isActive check matters, as remainingTime is -1 for a
    // stopped timer.
    if (ground.falling && ground.fall.isActive())
        ground.fall.start(ground.fall.remainingTime() + rowFallMs);
    refreshGround(side);
    return ground.dead;
}

// Leaves the landing lock alone: a thud still playing opens it, and may report onLandingSettled
// after the ground has been emptied.
void PlainDuelScene::cleanPlayGround(DuelSide side) {
    Ground& ground = g(side);
    ground.falling.reset();
    ground.fall.stop();
    ground.dead = 0;
    ground.floorRows = 0;
    refreshGround(side);
}

// Gives nullopt, and not 0, when no word is on its way; 0 means one is about to land.
std::optional<int> PlainDuelScene::fallEtaMs(DuelSide side) const {
    const Ground& ground = g(side);
    if (!ground.falling || !ground.fall.isActive())
        return std::nullopt;
    return std::clamp(ground.fall.remainingTime(), 0, 60000);
}

// Returns without waiting for the sound. The task is given no reference to the scene, so unlike
// the pop and the thud it needs no QPointer.
void PlainDuelScene::playSound(const QString& name, double rate, double volume) {
    runDetached(SoundUtil::playAssetSound(name, rate, volume), qs("对战音效"));
}

void PlainDuelScene::playPronunciation(const QString& spelling) {
    runDetached(SoundUtil::playPronounceSoundBySpell(spelling), qs("单词发音"));
}
