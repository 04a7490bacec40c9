// The animated duel scene driven by a manual clock: falling, landing, stacking, lifts, explosions,
// taps on buttons and props, panels, and what assistive technology sees.
#include "../words/FakeAudioPlayer.h"
#include "BlockOn.h"
#include "TestEnv.h"

#include "ui/AppTheme.h"
#include "ui/duel/AnimatedDuelScene.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Decodes a literal as UTF-8, which the Chinese texts below need. They are compared with the
// scene's texts character by character, so full-width spaces and colons in an expected string
// matter.
QString qs(const char* text) {
    return QString::fromUtf8(text);
}

// What the scene reports, in order.
struct Recorder : DuelSceneListener {
    // Each report becomes one line of text, so a single comparison checks order, number and
    // arguments together. A first word falling onto A's flat floor gives "landed A fell 1 room".
    // Lines pile up until a test clears them, also across several make() calls in one test.
    QStringList calls;
    std::function<void(DuelButton)> onButton;
    void onButtonTapped(DuelButton b) override {
        // The number is the button's index. The expectations below rely on exercise being 2, exit
        // 3 and the second answer 5, so a new order of the DuelButton values changes them.
        calls << QStringLiteral("button %1").arg(duelButtonIndex(b));
        if (onButton)
            onButton(b);
    }
    void onPropTapped(int type) override { calls << QStringLiteral("prop %1").arg(type); }
    // In the tests below rows grows by one with each word landed on a side: 1 for the first, 2 for
    // the next, 10 for the one that fills the ground and is reported as "full".
    void onWordLanded(DuelSide side, bool forced, int rows, bool roomLeft) override {
        calls << QStringLiteral("landed %1 %2 %3 %4")
                     .arg(side == DuelSide::A ? "A" : "B")
                     .arg(forced ? "forced" : "fell")
                     .arg(rows)
                     .arg(roomLeft ? "room" : "full");
    }
    void onLandingSettled(DuelSide side) override {
        calls << QStringLiteral("settled %1").arg(side == DuelSide::A ? "A" : "B");
    }
    void onExplosionFinished(DuelSide side) override {
        calls << QStringLiteral("exploded %1").arg(side == DuelSide::A ? "A" : "B");
    }
    // Empty because the recorder keeps no pointer to the scene that would have to be dropped; the
    // fixture owns the scene.
    void onSceneDestroyed(DuelScene*) override {}
};

// Two kinds of time run side by side. Falling, particles and press effects follow the manual clock
// and move only in frame(), while sounds end in real time through the event loop. A landing stays
// locked until its sound has ended, so a test needs run() for movement and waitFor() or
// waitUntil() for settling.
class DuelSceneTest : public ::testing::Test {
protected:
    // The fake sounds last 20 ms of real time, so a landing settles soon after the event loop
    // runs, and a pump of 500 ms is long enough for any sound that is still playing.
    void SetUp() override { players.durationMs = 20; }
    void TearDown() override {
        if (scene)
            scene->setListener(nullptr);
        // The scene goes after its listener was taken away, so nothing is recorded while it dies.
        // It also goes before the pump, so what is left of its sounds ends without it.
        scene.reset();
        // Sounds still in flight end before the players go.
        test::pump(500);
    }

    // Can be called several times in a test: each call replaces the scene, while the clock, the
    // fake players and the recorded calls carry on. The default height of 800 leaves a 390 wide
    // page at scale 1, which the tests with plain pixel numbers build on.
    void make(int width, int height = 800) {
        AnimatedDuelScene::Options o;
        o.clock = clock;
        // Without its own loop the scene advances only when a test calls frame(), so the time
        // between two checks is exactly what the clock was given.
        o.runFrameLoop = false;
        // A fixed seed keeps whatever the scene draws at random the same in each run, and lets two
        // scenes made one after the other be compared.
        o.seed = 7;
        scene = std::make_unique<AnimatedDuelScene>(o);
        scene->resize(width, height);
        scene->loadAt(QSize(width, height));
        scene->setListener(&rec);
        // One frame without any time passing, so the tests start from a scene that has already
        // been through a frame.
        scene->frame();
    }
    // Frames of 16 ms for the given time.
    void run(int ms) {
        for (int t = 0; t < ms; t += 16) {
            // The last step is cut to what is left, so the total is exact: run(40) advances by 16,
            // 16 and 8. A time of 0 or less runs no frame at all.
            clock->advanceMs(std::min(16, ms - t));
            scene->frame();
        }
    }
    // The frame follows at once and the clock stands still, so a new state is taken over without
    // moving falling words or ending press effects.
    void show(DuelView v) { scene->showState(v), scene->frame(); }
    // A running duel without any visible button and with the default prop counts; tests that need
    // answers add them to the copy they get.
    static DuelView playingView() {
        DuelView v;
        v.playing = true;
        v.roomId = 5;
        return v;
    }
    // Seconds a new word needs to reach a stack whose top is at stackTop.
    double fallSeconds(double stackTop) const {
        // The word starts with its top at the ground's top and lands when its bottom meets
        // stackTop, so its own row is taken off the way; it falls 20 units a second times the
        // scale. At scale 1 the ground starts at 32 and the flat floor's top is at 280, so a row
        // of 23 would give (280 - 32 - 23) / 20 = 11.25 s. Side A serves for both sides, as their
        // grounds start at the same height.
        return (stackTop - scene->groundRect(DuelSide::A).top() - scene->rowHeight()) / (20 * scene->scale());
    }
    // Looks for the whole line among all calls since the last clear, so an equal line from an
    // earlier landing satisfies it at once. That is why loops landing several words wait for
    // landingLocked() to end instead.
    bool waitFor(const QString& call) {
        return test::waitUntil([&] { return rec.calls.contains(call); });
    }

    // Members are destroyed from the last to the first, so the scene would go before the recorder,
    // the clock and the players it uses even if TearDown had not already reset it.
    test::TestHome home;
    wordstest::FakePlayers players;
    std::shared_ptr<ManualFrameClock> clock = std::make_shared<ManualFrameClock>();
    Recorder rec;
    std::unique_ptr<AnimatedDuelScene> scene;
};

TEST_F(DuelSceneTest, ANarrowTallPageIsLaidOutByItsWidthAlone) {
    // The width left beside both grounds is split into three equal gaps: at 390 it is 390 - 2 *
    // 160 = 70, so A starts at 70 / 3 and B at 160 + 2 * 70 / 3. At 300 nothing is left, so the
    // gaps stay at 8 and B starts at 8 + 160 + 8 = 176, reaching beyond the page's right edge. At
    // 1000 the scale is 2 and the gaps are (1000 - 640) / 3 = 120.
    const struct {
        int width;
        double scale, groundW, groundH, leftA, leftB;
    } cases[] = {{390, 1, 160, 250, 70.0 / 3, 160 + 140.0 / 3},
                 {300, 1, 160, 250, 8, 176},
                 {1000, 2, 320, 500, 120, 560},
                 {1280, 2, 320, 500, 640.0 / 3, 320 + 1280.0 / 3}};
    for (const auto& c : cases) {
        // The height of 1400 is large enough not to lower the scale, so only the width decides in
        // these cases.
        make(c.width, 1400);
        SCOPED_TRACE(c.width);
        EXPECT_DOUBLE_EQ(scene->scale(), c.scale);
        EXPECT_DOUBLE_EQ(scene->screenWidth(), c.width);
        EXPECT_DOUBLE_EQ(scene->groundRect(DuelSide::A).width(), c.groundW);
        EXPECT_DOUBLE_EQ(scene->groundRect(DuelSide::A).height(), c.groundH);
        EXPECT_NEAR(scene->groundRect(DuelSide::A).left(), c.leftA, 1e-9);
        EXPECT_NEAR(scene->groundRect(DuelSide::B).left(), c.leftB, 1e-9);
        EXPECT_DOUBLE_EQ(scene->groundRect(DuelSide::A).top(), 32 * c.scale);
        // The floor is 2 high along the ground's bottom; ten rows fill the ground.
        EXPECT_DOUBLE_EQ(scene->jetRect(DuelSide::B).height(), 2);
        EXPECT_DOUBLE_EQ(scene->jetRect(DuelSide::B).bottom(), scene->groundRect(DuelSide::B).bottom());
        // Together the two limits pin the row height: at scale 1 ten rows must fit into 246 and
        // eleven must not, so a row lies between about 22.4 and 24.6. The full-stack test depends
        // on it, as the tenth word is the one that fills the ground.
        EXPECT_LE(10 * scene->rowHeight(), c.groundH - 4);
        EXPECT_GT(11 * scene->rowHeight(), c.groundH - 4);
    }
}

// Every state the scene shows, with texts as long as the game gives them.
std::vector<std::pair<QString, DuelView>> everyState() {
    // Other tests pick states by position, [4] for practice and [6] for the result, so a new state
    // belongs at the end or those indexes must change with it.
    std::vector<std::pair<QString, DuelView>> out;
    UserGameInfo info;
    info.nickName = qs("一个名字很长很长的同学");
    info.score = 120;
    info.vumble = 93;
    info.winCount = 2;
    info.lostCount = 1;
    // Returns a fresh view on each call, so the states built from it can be altered without
    // touching one another.
    auto room = [&] {
        DuelView v;
        v.roomId = 105;
        v.button(DuelButton::changeRoom) = {true, qs("换房间 (当前房号: 105)")};
        v.button(DuelButton::exercise) = {true, qs("单人练习")};
        v.button(DuelButton::exit) = {true, qs("离开")};
        v.a.panelShown = true;
        v.a.gameInfo = info;
        return v;
    };
    DuelView connecting;
    connecting.connecting = true;
    connecting.button(DuelButton::exercise) = {true, qs("单人练习")};
    connecting.button(DuelButton::exit) = {true, qs("离开")};
    out.emplace_back(qs("connecting"), connecting);
    DuelView waiting = room();
    waiting.waitingForOpponent = true;
    waiting.b.panelShown = true;
    out.emplace_back(qs("waiting"), waiting);
    DuelView ready = room();
    ready.button(DuelButton::start) = {true, qs("开始比赛")};
    ready.b.panelShown = true;
    ready.b.gameInfo = info;
    out.emplace_back(qs("room"), ready);
    DuelView duel;
    duel.playing = true;
    duel.roomId = 105;
    duel.props = {2, 1};
    duel.button(DuelButton::answer1) = {true, qs("n. 苹果；苹果树\nadj. 苹果的")};
    duel.button(DuelButton::answer2) = {true, qs("adj. 明亮的，聪明的；adv. 明亮地")};
    duel.button(DuelButton::answer3) = {true, qs("vt. 放弃，抛弃；n. 放任，狂热")};
    out.emplace_back(qs("duel"), duel);
    // Practice is a duel with isExercise set and two more buttons, five in all, which makes it the
    // tightest state for the column of buttons.
    DuelView practice = duel;
    practice.isExercise = true;
    practice.button(DuelButton::dontKnow) = {true, qs("不认识")};
    practice.button(DuelButton::endPractice) = {true, qs("结束练习")};
    out.emplace_back(qs("practice"), practice);
    DuelView lost = practice;
    lost.disconnectHint = true;
    out.emplace_back(qs("practice, disconnected"), lost);
    DuelView result = room();
    // Only the visibility is switched off and the texts stay, so the state also checks that a
    // hidden button with a text gets no rectangle. The later copy needs just the flag to bring
    // exit back.
    result.button(DuelButton::changeRoom).visible = false;
    result.button(DuelButton::exercise).visible = false;
    result.button(DuelButton::exit).visible = false;
    result.showingResult = true;
    result.resultStyle = DuelResultStyle::loss;
    result.resultLine1 = qs("失败了，别灰心，继续努力！");
    result.resultLine2 = qs("积分 -5，Welko糖 -1");
    result.countdownText = qs("3秒后重新开始");
    result.a.isWinner = false;
    result.a.scoreAdjust = -5;
    result.a.vumbleAdjust = -1;
    result.a.scored = true;
    out.emplace_back(qs("result"), result);
    DuelView resultLeave = result;
    resultLeave.countdownText.clear();
    resultLeave.button(DuelButton::exit).visible = true;
    out.emplace_back(qs("result, countdown over"), resultLeave);
    DuelView dropped = room();
    dropped.disconnectHint = true;
    out.emplace_back(qs("room, disconnected"), dropped);
    return out;
}

TEST_F(DuelSceneTest, EveryControlAndTextOfEveryStateLiesInsideThePageWithOneReadableFont) {
    for (const QSize size : {QSize(360, 560), QSize(420, 880), QSize(1100, 760), QSize(1920, 1040)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        make(size.width(), size.height());
        const QRect page = scene->rect();
        // Declared per page size and outside the loop over the states: the first visible button
        // sets the font and each later state must match it, while another page size may have
        // another font.
        std::optional<double> font;
        for (const auto& [name, view] : everyState()) {
            SCOPED_TRACE(name.toStdString());
            show(view);
            std::vector<QRect> buttons;
            std::vector<QRect> texts;
            for (const auto& item : scene->accessibleItems()) {
                // Words and stacks lie inside their grounds; everything listed must be on the page.
                EXPECT_TRUE(page.contains(item.rect)) << item.name.toStdString();
                if (item.kind == AnimatedDuelScene::AccessibleItem::button)
                    buttons.push_back(item.rect);
                else if (item.kind == AnimatedDuelScene::AccessibleItem::label)
                    texts.push_back(item.rect);
            }
            // The position in view.buttons and the DuelButton value are the same number, which
            // lets the loop go through the hidden buttons too and check that they have no
            // rectangle.
            for (int i = 0; i < duelButtonCount; ++i)
                EXPECT_EQ(scene->buttonRect(DuelButton(i)).has_value(), view.buttons[i].visible) << i;
            for (size_t i = 0; i < buttons.size(); ++i) {
                // Starting at i + 1 compares each pair once and never a button with itself, which
                // would always intersect.
                for (size_t j = i + 1; j < buttons.size(); ++j)
                    EXPECT_FALSE(buttons[i].intersects(buttons[j]));
                for (const QRect& t : texts)
                    EXPECT_FALSE(buttons[i].intersects(t)) << "a button covers a text";
            }
            // propRect() is in the scene's own coordinates, while the accessible items are already
            // in page coordinates. Without adding origin() the check would look at the wrong place
            // on a page with a centred column.
            for (int type : {0, 1})
                EXPECT_TRUE(page.contains(scene->propRect(type).translated(scene->origin()).toAlignedRect()));
            for (int i = 0; i < duelButtonCount; ++i) {
                if (!view.buttons[i].visible)
                    continue;
                const double f = scene->buttonFontSize(DuelButton(i));
                EXPECT_GE(f, 12);
                if (!font)
                    font = f;
                EXPECT_DOUBLE_EQ(f, *font) << "the font stays the same in every state";
            }
        }
        // The result lines do not run into each other.
        show(everyState()[6].second);
        // The lines are found again among the accessible items by their text, so the three texts
        // must differ from each other and from every other item, or the count of 3 below fails.
        const QStringList lines = scene->resultLines();
        ASSERT_EQ(lines.size(), 3);
        std::vector<QRect> rects;
        for (const auto& item : scene->accessibleItems())
            if (lines.contains(item.name))
                rects.push_back(item.rect);
        ASSERT_EQ(rects.size(), 3u);
        // QRect::bottom() is the last row inside the rectangle, so lines that just touch give a
        // bottom one less than the next top. Allowing equality lets rounding to whole pixels share
        // a single row.
        EXPECT_LE(rects[0].bottom(), rects[1].top());
        EXPECT_LE(rects[1].bottom(), rects[2].top());
    }
}

TEST_F(DuelSceneTest, AShortOrWidePageGetsASmallerScaleInACentredColumnAndATallNarrowOneKeepsItsWidth) {
    make(420, 880);
    // Together with the cases above this gives the width's rule: the width divided by 390, held
    // between 1 and 2. 420 gives about 1.077, while 300 stays at 1 and 1000 stays at 2. Only a
    // page too short for the layout goes below that.
    EXPECT_DOUBLE_EQ(scene->scale(), 420 / 390.0) << "a tall, narrow page keeps the width's layout";
    EXPECT_DOUBLE_EQ(scene->screenWidth(), 420);
    EXPECT_DOUBLE_EQ(scene->origin().x(), 0);

    make(1100, 760);
    EXPECT_LT(scene->scale(), 2) << "the width alone would give 2";
    // The two checks enclose the scale from both sides: the layout fits into 760 as it is, and a
    // scale only 0.01 larger would not.
    EXPECT_LE(AnimatedDuelScene::layoutHeightAt(scene->scale()), 760);
    EXPECT_GT(AnimatedDuelScene::layoutHeightAt(scene->scale() + 0.01), 760) << "as large as fits";
    EXPECT_LT(scene->screenWidth(), 1100);
    EXPECT_NEAR(scene->origin().x() + scene->screenWidth() / 2, 550, 1) << "a centred column";

    make(360, 560);
    EXPECT_LT(scene->scale(), 1);
    // The scale is below 1 here, but the font does not shrink with it past 12, so on small pages
    // the texts take a larger share of their buttons.
    EXPECT_DOUBLE_EQ(scene->buttonFontSize(DuelButton::exit), 12) << "never below a readable size";
}

TEST_F(DuelSceneTest, AResizeLaysTheSceneOutAnewAndWordsStacksAndFloorsMoveWithIt) {
    make(1100, 760);
    show(everyState()[4].second); // practice
    for (int i = 0; i < 2; ++i) {
        scene->newDroppingWord(DuelSide::A, QStringLiteral("stacked"));
        scene->dropToStack(DuelSide::A);
        // The lock has to end before the next round, since a drop during a landing is ignored and
        // the second word would stay in the air.
        ASSERT_TRUE(test::waitUntil([&] { return !scene->landingLocked(DuelSide::A); }));
    }
    ASSERT_TRUE(scene->liftUp(DuelSide::A));
    scene->newDroppingWord(DuelSide::A, QStringLiteral("falling"));
    run(500);
    const QRectF ground = scene->groundRect(DuelSide::A);
    // The height is kept as a share of the ground, not in pixels, because the resize changes the
    // ground's size; the same share must come out afterwards.
    const double fallAt = (scene->fallingWordRect(DuelSide::A)->top() - ground.top()) / ground.height();
    const double font = scene->buttonFontSize(DuelButton::answer1);

    scene->resize(1920, 1040);
    // No time passes between the resize and this frame, so a change in the falling word's share of
    // the ground could only come from the new layout.
    scene->frame();
    const QRectF bigger = scene->groundRect(DuelSide::A);
    EXPECT_GT(bigger.height(), ground.height());
    EXPECT_GT(scene->buttonFontSize(DuelButton::answer1), font);
    EXPECT_NEAR((scene->fallingWordRect(DuelSide::A)->top() - bigger.top()) / bigger.height(), fallAt, 0.01);
    // The floor keeps its raised row, the two words lie on it.
    EXPECT_NEAR(scene->jetRect(DuelSide::A).height(), 2 + scene->rowHeight(), 1e-9);
    // The rectangles go from the bottom of the stack upwards: [0] lies on the floor and [1] on
    // [0]. The new layout must place them with the new row height, so neither gaps nor overlaps
    // are left.
    const std::vector<QRectF> dead = scene->deadWordRects(DuelSide::A);
    ASSERT_EQ(dead.size(), 2u);
    EXPECT_NEAR(dead[0].bottom(), scene->jetRect(DuelSide::A).top(), 1e-9);
    EXPECT_NEAR(dead[1].bottom(), dead[0].top(), 1e-9);
    EXPECT_DOUBLE_EQ(dead[0].height(), scene->rowHeight());
    for (DuelButton b : {DuelButton::answer1, DuelButton::dontKnow, DuelButton::endPractice}) {
        const QRectF r = scene->buttonRect(b)->translated(scene->origin());
        EXPECT_TRUE(QRectF(scene->rect()).contains(r)) << duelButtonIndex(b);
    }
}

TEST_F(DuelSceneTest, AWordFallsWithItsSwayAndLandsOnItsFloorAtItsTimeThenTheNextOnTopOfIt) {
    make(390);
    show(playingView());
    scene->newDroppingWord(DuelSide::A, QStringLiteral("apple"));
    const QRectF jet = scene->jetRect(DuelSide::A);
    const double t = fallSeconds(jet.top());
    // The first landing time is worked out here from the geometry and compared with the scene's
    // own forecast, so the waits below rest on a checked number.
    EXPECT_NEAR(*scene->fallEtaMs(DuelSide::A), t * 1000, 1);
    const double baseX = scene->fallingWordRect(DuelSide::A)->center().x();

    // Stops about 40 ms before the landing; the next run of 80 ms then passes it by about as much.
    // The margin covers the cut to whole milliseconds and the 16 ms frames, in which a landing can
    // only be noticed at the end of a step.
    run(int(t * 1000) - 40);
    ASSERT_TRUE(scene->hasDroppingWord(DuelSide::A));
    EXPECT_TRUE(rec.calls.isEmpty());
    // The sway moves the word sideways by at most 4 at scale 1, to either side of where it
    // appeared. The small extra is for rounding in floating point.
    EXPECT_LE(std::abs(scene->fallingWordRect(DuelSide::A)->center().x() - baseX), 4.0 + 1e-9);
    // The tolerance of 0.5 is 25 ms of falling at 20 a second, so a frame more or less would still
    // pass but a wrong speed over some eleven seconds would not.
    EXPECT_NEAR(scene->fallingWordRect(DuelSide::A)->top(),
                scene->groundRect(DuelSide::A).top() + 20 * (t - 0.04), 0.5);
    run(80);
    EXPECT_FALSE(scene->hasDroppingWord(DuelSide::A));
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("landed A fell 1 room")});
    ASSERT_EQ(scene->deadWordRects(DuelSide::A).size(), 1u);
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[0].bottom(), jet.top())
        << "rests exactly on the floor";
    // Only frames have run so far and no events, so the thud cannot have ended and the side must
    // still be locked.
    EXPECT_TRUE(scene->landingLocked(DuelSide::A));
    ASSERT_TRUE(waitFor(QStringLiteral("settled A")));
    EXPECT_FALSE(scene->landingLocked(DuelSide::A));
    EXPECT_TRUE(players.made.front()->currentFile().endsWith(QStringLiteral("thud.wav")));
    EXPECT_DOUBLE_EQ(players.made.front()->volume, 1.0);

    // The next word lands on the first one, one row sooner.
    rec.calls.clear();
    scene->newDroppingWord(DuelSide::A, QStringLiteral("banana"));
    const double t2 = fallSeconds(scene->deadWordRects(DuelSide::A)[0].top());
    // The stack is one row higher than the bare floor, so the fall is shorter by exactly one row
    // and the time by that row divided by 20.
    EXPECT_NEAR(t - t2, scene->rowHeight() / 20, 1e-9);
    run(int(t2 * 1000) - 40);
    EXPECT_TRUE(rec.calls.isEmpty());
    run(80);
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("landed A fell 2 room")});
    EXPECT_EQ(scene->deadWords(DuelSide::A),
              (QStringList{QStringLiteral("apple"), QStringLiteral("banana")}));
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[1].bottom(),
                     scene->deadWordRects(DuelSide::A)[0].top());
}

TEST_F(DuelSceneTest, ALongStallIsSteppedInSlicesSoTheWordStillStopsOnItsStack) {
    make(390);
    show(playingView());
    scene->newDroppingWord(DuelSide::B, QStringLiteral("pear"));
    // In one step the word would move 30 * 20 = 600 while the ground is only 250 high, so it would
    // be far below its floor before a collision was looked at. The landing must come out as in a
    // normal fall, exactly on the floor.
    clock->advanceMs(30000);
    scene->frame();
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("landed B fell 1 room")});
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::B)[0].bottom(), scene->jetRect(DuelSide::B).top());
    ASSERT_TRUE(waitFor(QStringLiteral("settled B")));
    // The opponent's landing is played at a tenth of the volume; the same sound on side A is
    // expected at 1.0 in the test above.
    EXPECT_DOUBLE_EQ(players.made.front()->volume, 0.1);
}

TEST_F(DuelSceneTest, ARightAnswerExplodesTheWordIntoTwentyFourParticlesAndReportsAfterTheSound) {
    make(390);
    show(playingView());
    // With no word in the air the call must return false, so the caller can tell that no
    // "exploded" report will follow.
    EXPECT_FALSE(scene->explodeDroppingWord(DuelSide::A, 1.0)) << "nothing to explode";
    scene->newDroppingWord(DuelSide::A, QStringLiteral("apple"));
    run(500);
    EXPECT_TRUE(scene->explodeDroppingWord(DuelSide::A, 1.0));
    EXPECT_FALSE(scene->hasDroppingWord(DuelSide::A));
    EXPECT_FALSE(scene->fallEtaMs(DuelSide::A).has_value());
    EXPECT_EQ(scene->particleCount(), 24);
    // 336 ms are 21 frames and still under the 350 ms a particle lives; the next 32 ms bring it to
    // 368 ms and past the end. The report does not come with the last particle but after the
    // sound, which needs the event loop.
    run(336);
    EXPECT_EQ(scene->particleCount(), 24);
    run(32);
    EXPECT_EQ(scene->particleCount(), 0) << "particles live 0.35 s";
    ASSERT_TRUE(waitFor(QStringLiteral("exploded A")));
    EXPECT_TRUE(players.made.front()->currentFile().endsWith(QStringLiteral("bubble-pop.wav")));
    EXPECT_TRUE(scene->deadWords(DuelSide::A).isEmpty());
}

TEST_F(DuelSceneTest, AWrongAnswerDropsTheWordOntoTheStackAtOnceAndASecondDropWaitsForTheLock) {
    make(390);
    show(playingView());
    scene->newDroppingWord(DuelSide::A, QStringLiteral("apple"));
    run(1000);
    scene->dropToStack(DuelSide::A);
    // The landing is reported before dropToStack() returns, without a frame in between, and as
    // "forced" to tell it from a word that fell all the way.
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("landed A forced 1 room")});
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[0].bottom(), scene->jetRect(DuelSide::A).top());
    // While the thud plays, another drop of the side does nothing and a colliding word keeps falling.
    scene->newDroppingWord(DuelSide::A, QStringLiteral("banana"));
    // The ignored drop is not remembered: the word stays in the air, and after the settling it
    // takes another call to drop it.
    scene->dropToStack(DuelSide::A);
    EXPECT_TRUE(scene->hasDroppingWord(DuelSide::A));
    EXPECT_EQ(rec.calls.size(), 1);
    ASSERT_TRUE(waitFor(QStringLiteral("settled A")));
    scene->dropToStack(DuelSide::A);
    EXPECT_EQ(rec.calls.last(), QStringLiteral("landed A forced 2 room"));
    // A dropped word is never landed again by a collision.
    run(2000);
    EXPECT_EQ(rec.calls.filter(QStringLiteral("landed")).size(), 2);
}

TEST_F(DuelSceneTest, AWordReachingTheStackDuringALandingKeepsFallingAndThenRestsOnTop) {
    make(390);
    show(playingView());
    scene->newDroppingWord(DuelSide::A, QStringLiteral("apple"));
    scene->dropToStack(DuelSide::A);
    scene->newDroppingWord(DuelSide::A, QStringLiteral("banana"));
    // Frames only, no event loop: the thud of the first landing cannot end meanwhile.
    run(int(fallSeconds(scene->deadWordRects(DuelSide::A)[0].top()) * 1000) + 500);
    ASSERT_TRUE(scene->landingLocked(DuelSide::A));
    EXPECT_TRUE(scene->hasDroppingWord(DuelSide::A));
    EXPECT_GT(scene->fallingWordRect(DuelSide::A)->bottom(), scene->deadWordRects(DuelSide::A)[0].top())
        << "overlaps the stack";
    ASSERT_TRUE(waitFor(QStringLiteral("settled A")));
    // A single frame after the lock has gone is enough: the word already overlaps the stack, so it
    // lands at once as "fell" and is set back up to rest exactly on the top.
    run(16);
    EXPECT_EQ(rec.calls.last(), QStringLiteral("landed A fell 2 room"));
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[1].bottom(),
                     scene->deadWordRects(DuelSide::A)[0].top());
}

TEST_F(DuelSceneTest, LiftsMoveTheFloorAndTheStackByWholeRows) {
    make(390);
    show(playingView());
    const double h = scene->rowHeight();
    const QRectF flat = scene->jetRect(DuelSide::A);
    // With no raised row to lower and no word to remove there is nothing to do, and the empty
    // result says so. A result of 0 words would be something else.
    EXPECT_FALSE(scene->liftDown(DuelSide::A).has_value()) << "flat floor, empty stack";
    for (const char* w : {"one", "two", "three"}) {
        scene->newDroppingWord(DuelSide::A, QString::fromLatin1(w));
        scene->dropToStack(DuelSide::A);
        ASSERT_TRUE(test::waitUntil([&] { return !scene->landingLocked(DuelSide::A); }));
    }
    // The lifts return the number of words on the stack, not the height in rows: with three words
    // and one raised row it is 3, not 4.
    EXPECT_EQ(scene->liftUp(DuelSide::A), 3);
    EXPECT_DOUBLE_EQ(scene->jetRect(DuelSide::A).height(), 2 + h);
    EXPECT_DOUBLE_EQ(scene->jetRect(DuelSide::A).bottom(), flat.bottom());
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[0].bottom(), flat.top() - h);
    // Down once: the floor is flat again and every word stays.
    EXPECT_EQ(scene->liftDown(DuelSide::A), 3);
    EXPECT_DOUBLE_EQ(scene->jetRect(DuelSide::A).height(), 2);
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[0].bottom(), flat.top());
    // Down again: the bottom word goes and the others rest on the floor and on each other.
    EXPECT_EQ(scene->liftDown(DuelSide::A), 2);
    EXPECT_EQ(scene->deadWords(DuelSide::A), (QStringList{QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[0].bottom(), flat.top());
    EXPECT_DOUBLE_EQ(scene->deadWordRects(DuelSide::A)[1].bottom(),
                     scene->deadWordRects(DuelSide::A)[0].top());
    // Up until the top of the stack would come within a row plus 32 of the ground's top: then nothing.
    const double limit = scene->groundRect(DuelSide::A).top() + 32;
    // A lift is allowed while the top stays at or below the limit of 32 + 32 = 64. With a row of
    // 23, two words on the flat floor have their top at 280 - 46 = 234, so floor((234 - 64) / 23)
    // = 7 lifts fit; the seventh leaves the top at 73 and an eighth would bring it to 50.
    const int room = int(std::floor((scene->deadWordRects(DuelSide::A).back().top() - limit) / h));
    int lifts = 0;
    while (scene->liftUp(DuelSide::A))
        ++lifts;
    EXPECT_EQ(lifts, room);
    EXPECT_LT(scene->deadWordRects(DuelSide::A).back().top() - h, limit);
    // The clean-up before a game empties the ground.
    scene->cleanPlayGround(DuelSide::A);
    EXPECT_TRUE(scene->deadWords(DuelSide::A).isEmpty());
    // The clean-up must lower the raised floor as well as remove the words, or the next game would
    // start with less room.
    EXPECT_EQ(scene->jetRect(DuelSide::A), flat);
}

TEST_F(DuelSceneTest, AFullStackEndsTheGameOnItsOwnSideOnly) {
    make(390);
    show(playingView());
    // B's stack grows to the top; A's word falls meanwhile.
    scene->newDroppingWord(DuelSide::A, QStringLiteral("apple"));
    // Nine words are the most that leave room. Each has to settle before the next, since a drop
    // during the lock is ignored.
    for (int i = 0; i < 9; ++i) {
        scene->newDroppingWord(DuelSide::B, QStringLiteral("w%1").arg(i));
        scene->dropToStack(DuelSide::B);
        ASSERT_TRUE(test::waitUntil([&] { return !scene->landingLocked(DuelSide::B); }));
    }
    EXPECT_EQ(rec.calls.filter(QStringLiteral("full")).size(), 0);
    scene->newDroppingWord(DuelSide::B, QStringLiteral("last"));
    scene->dropToStack(DuelSide::B);
    EXPECT_EQ(rec.calls.last(), QStringLiteral("landed B forced 10 full"));
    // A landing that fills the ground does not wait for its thud: the side is free again
    // immediately and no "settled" follows. The pump below lasts much longer than the 20 ms sound,
    // so a late report would be seen in the count.
    EXPECT_FALSE(scene->landingLocked(DuelSide::B)) << "released at once at the end";
    test::pump(500);
    EXPECT_EQ(rec.calls.count(QStringLiteral("settled B")), 9) << "the last landing does not settle";
    EXPECT_TRUE(scene->hasDroppingWord(DuelSide::A)) << "A's side is untouched";
    EXPECT_TRUE(scene->deadWords(DuelSide::A).isEmpty());
}

TEST_F(DuelSceneTest, ALongWordOverTheMiddleOfANarrowSceneLandsOnlyOnItsOwnSide) {
    make(300);
    show(playingView());
    // B's floor rises high (it spans B's whole ground) while A's long word reaches over into B's ground.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(scene->liftUp(DuelSide::B));
    rec.calls.clear();
    scene->newDroppingWord(DuelSide::A, QStringLiteral("internationalization-of-everything"));
    // Guards the test's own premise: if the font or layout made the word too short to reach 20
    // into B's ground, the rest would pass without testing anything.
    ASSERT_GT(scene->fallingWordRect(DuelSide::A)->right(), scene->groundRect(DuelSide::B).left() + 20);
    const double t = fallSeconds(scene->jetRect(DuelSide::A).top());
    // The time is measured to A's flat floor. B's floor is five rows higher, so a collision with
    // it would have landed the word 5 rows / 20 earlier, several seconds before this point, and
    // the list would not be empty.
    run(int(t * 1000) - 40);
    EXPECT_TRUE(rec.calls.isEmpty()) << "passed B's stack without landing on it";
    run(80);
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("landed A fell 1 room")});
    EXPECT_TRUE(scene->deadWords(DuelSide::B).isEmpty());
}

TEST_F(DuelSceneTest, ButtonsTakeTapsInTheirAreasWithTheirPressEffectAndLongTextsAreCut) {
    make(390);
    DuelView v;
    v.button(DuelButton::exercise) = {true, qs("单人练习")};
    v.button(DuelButton::exit) = {true, qs("离开")};
    v.button(DuelButton::changeRoom) = {true, qs("换房间 (当前房号: -1)")};
    show(v);
    scene->show();
    ASSERT_TRUE(scene->buttonRect(DuelButton::changeRoom));
    EXPECT_FALSE(scene->buttonRect(DuelButton::start));
    const QRectF change = *scene->buttonRect(DuelButton::changeRoom);
    const QRectF exercise = *scene->buttonRect(DuelButton::exercise);
    const QRectF exit = *scene->buttonRect(DuelButton::exit);
    // A column under the prop sprites, in their order, full width less 16.
    EXPECT_GE(change.top(), scene->propRect(1).bottom() + 12);
    EXPECT_LT(change.bottom(), exercise.top());
    EXPECT_LT(exercise.bottom(), exit.top());
    EXPECT_DOUBLE_EQ(exercise.width(), 390 - 16);

    // A release on the bottom right corner counts; a press that leaves the button does nothing.
    const QPoint corner(int(std::floor(exercise.right())), int(std::floor(exercise.bottom())));
    QTest::mouseClick(scene.get(), Qt::LeftButton, {}, corner);
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("button 2")});
    EXPECT_TRUE(scene->buttonPressedLook(DuelButton::exercise));
    EXPECT_TRUE(scene->buttonClicking(DuelButton::exercise));
    // Press and release are sent apart, with the release 5 below the button. A tap counts only if
    // the release is still on the button, so the list stays at one call.
    QTest::mousePress(scene.get(), Qt::LeftButton, {}, exit.center().toPoint());
    QTest::mouseRelease(scene.get(), Qt::LeftButton, {},
                        QPoint(int(exit.center().x()), int(exit.bottom()) + 5));
    EXPECT_EQ(rec.calls.size(), 1);
    // 272 ms are 17 frames, just under the 280 ms of the press look; one more frame makes 288 and
    // ends it. The tap itself was reported at once, without waiting for the effect.
    run(272);
    EXPECT_TRUE(scene->buttonPressedLook(DuelButton::exercise));
    run(16);
    EXPECT_FALSE(scene->buttonPressedLook(DuelButton::exercise)) << "the press look lasts 280 ms";
    EXPECT_FALSE(scene->buttonClicking(DuelButton::exercise));
    QTest::mouseClick(scene.get(), Qt::LeftButton, {},
                      QPoint(int(std::ceil(exit.left())), int(std::ceil(exit.top()))));
    EXPECT_EQ(rec.calls.last(), QStringLiteral("button 3"));

    // An answer wider than the scene is cut with "..." and keeps its full text for screen readers.
    DuelView p = playingView();
    // Twelve times seven full-width characters, 84 in all, are far wider than the 374 a button has
    // here, so the cut does not depend on the exact font.
    const QString longMeaning = QString(qs("非常长的释义；")).repeated(12);
    p.button(DuelButton::answer1) = {true, longMeaning};
    p.button(DuelButton::answer2) = {true, qs("苹果")};
    p.button(DuelButton::answer3) = {true, qs("香蕉")};
    show(p);
    const QString shown = scene->buttonShownText(DuelButton::answer1);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("..."))) << shown.toStdString();
    // Without its three dots the shown text must be an unchanged beginning of the meaning, so the
    // cut may drop only the end.
    EXPECT_TRUE(longMeaning.startsWith(shown.chopped(3)));
    EXPECT_EQ(scene->buttonShownText(DuelButton::answer2), qs("苹果"));
    EXPECT_FALSE(scene->buttonRect(DuelButton::exit)) << "gone while playing";
    EXPECT_EQ(scene->buttonFontSize(DuelButton::answer1), scene->buttonFontSize(DuelButton::exercise))
        << "every state has the same font";
    QTest::mouseClick(scene.get(), Qt::LeftButton, {},
                      scene->buttonRect(DuelButton::answer2)->center().toPoint());
    EXPECT_EQ(rec.calls.last(), QStringLiteral("button 5"));
}

TEST_F(DuelSceneTest, PropSpritesAskForPropsAndTheMinusOnlyWithSomethingToRemove) {
    make(390);
    show(playingView());
    scene->show();
    // Type 1 removes a row from one's own stack, type 0 adds one to the opponent's. The scene
    // itself holds back type 1 when there is nothing to remove, so not even a report is made.
    QTest::mouseClick(scene.get(), Qt::LeftButton, {}, scene->propRect(1).center().toPoint());
    EXPECT_TRUE(rec.calls.isEmpty()) << "empty stack, flat floor";
    QTest::mouseClick(scene.get(), Qt::LeftButton, {}, scene->propRect(0).center().toPoint());
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("prop 0")});
    scene->newDroppingWord(DuelSide::A, QStringLiteral("apple"));
    scene->dropToStack(DuelSide::A);
    // One landed word is enough to make the minus live. The scene does not look at the number of
    // props in hand; it reports the tap and leaves that to the listener.
    QTest::mouseClick(scene.get(), Qt::LeftButton, {}, scene->propRect(1).center().toPoint());
    EXPECT_EQ(rec.calls.last(), QStringLiteral("prop 1")) << "even without a remove-row prop in hand";
}

TEST_F(DuelSceneTest, InfoPanelsShowStatisticsOrTheWaitingHints) {
    make(390);
    DuelView v;
    v.roomId = 42;
    v.waitingForOpponent = true;
    v.privateRoom = true;
    v.createdPrivateRoom = true;
    UserGameInfo info;
    info.nickName = QString(qs("一个非常非常非常非常长的昵称"));
    info.score = 120;
    info.vumble = 33;
    info.winCount = 2;
    info.lostCount = 1;
    v.a.panelShown = true;
    v.a.gameInfo = info;
    v.a.isWinner = false;
    v.a.scoreAdjust = -12;
    v.a.vumbleAdjust = -3;
    v.a.scored = true;
    v.b.panelShown = true;
    show(v);
    const QStringList a = scene->panelLines(DuelSide::A);
    // Five lines of statistics, two for the last result's changes and one for the state at the
    // end. The loop below depends on this order when it cuts out the middle.
    ASSERT_EQ(a.size(), 8);
    EXPECT_TRUE(a[0].startsWith(qs("昵　称： "))) << a[0].toStdString();
    EXPECT_TRUE(a[0].endsWith(QStringLiteral("...")));
    // The win rate is cut, not rounded: 2 of 3 games are 66.67 % and show as 66%.
    EXPECT_EQ(a.mid(1), (QStringList{qs("游戏分： 120"), qs("Welko糖： 33"), qs("胜　负： 2 | 1"),
                                     qs("胜　率： 66%"), qs("积分 -12"), qs("Welko糖 -3"), qs("未开始...")}));
    // The change lines say what the last result changed: that it is being settled while its changes
    // may still come, "本局不计分" for a game that counted nothing, and no sign on a change of 0.
    const struct {
        // The two optionals decide together: without isWinner there is no last result and so no
        // change line, whatever the numbers say. With it, a scored value not yet set means still
        // settling, false means not counted, and only true shows the numbers.
        std::optional<bool> isWinner;
        std::optional<bool> scored;
        int scoreAdjust;
        int vumbleAdjust;
        QStringList changeLines;
    } results[] = {{true, true, 10, 2, {qs("积分 +10"), qs("Welko糖 +2")}},
                   {true, std::nullopt, 0, 0, {qs("结算中...")}},
                   {false, std::nullopt, 0, 0, {qs("结算中...")}},
                   {true, false, 0, 0, {qs("本局不计分")}},
                   {false, false, 0, 0, {qs("本局不计分")}},
                   {false, true, -5, 0, {qs("积分 -5"), qs("Welko糖 0")}},
                   {false, true, 0, 0, {qs("积分 0"), qs("Welko糖 0")}},
                   {std::nullopt, true, 10, 2, {}}};
    for (const auto& r : results) {
        DuelView changed = v;
        changed.a.isWinner = r.isWinner;
        changed.a.scored = r.scored;
        changed.a.scoreAdjust = r.scoreAdjust;
        changed.a.vumbleAdjust = r.vumbleAdjust;
        show(changed);
        const QStringList lines = scene->panelLines(DuelSide::A);
        // Drops the five statistics lines in front and the state line at the end. Eight lines
        // leave mid(5, 2), seven leave mid(5, 1), and six leave mid(5, 0), which is the empty list
        // expected without a result.
        EXPECT_EQ(lines.mid(5, lines.size() - 6), r.changeLines) << lines.join(u'|').toStdString();
    }
    show(v);
    // The number, and where a friend types it: any hall's "进房间" finds the room by its number.
    EXPECT_EQ(scene->panelLines(DuelSide::B), (QStringList{qs("熟人约战"), qs("等待对手进入..."),
                                                           qs("房间号：42"), qs("任一大厅「进房间」")}));
    // The room number of the hint is the one known when it appeared.
    v.roomId = 43;
    // The waiting hint was already on the panel, so the new room number must not rewrite it; a
    // test for another number would have to let the hint go and appear again.
    show(v);
    EXPECT_TRUE(scene->panelLines(DuelSide::B).contains(qs("房间号：42")));
    v.playing = true;
    v.a.panelShown = false;
    v.b.panelShown = false;
    show(v);
    EXPECT_FALSE(scene->panelInScene(DuelSide::A));
    EXPECT_FALSE(scene->panelInScene(DuelSide::B));
}

// After a game the loser's stack stays on its ground under the info panel: nothing of it may show
// through the panel's texts. The panel over a full stack looks as the panel over an empty ground.
TEST_F(DuelSceneTest, TheInfoPanelHidesTheStackUnderIt) {
    UserGameInfo info;
    info.nickName = qs("输家");
    info.score = 95;
    info.vumble = 19;
    info.winCount = 1;
    info.lostCount = 4;
    DuelView result;
    result.roomId = 7;
    result.showingResult = true;
    result.resultStyle = DuelResultStyle::loss;
    result.resultLine1 = qs("失败了，别灰心，继续努力！");
    result.a.panelShown = true;
    result.a.gameInfo = info;
    result.a.isWinner = false;
    result.a.scoreAdjust = -5;
    result.a.vumbleAdjust = -1;
    result.a.scored = true;
    // Renders whichever scene the fixture holds at the time of the call, so it serves for both
    // scenes. The image is filled first so that pixels the scene leaves untouched or half
    // transparent are the same in both pictures.
    const auto picture = [&] {
        QImage image(390, 800, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        scene->render(p);
        p.end();
        return image;
    };

    make(390);
    show(playingView());
    // Nine words make the highest stack that still has room, so it covers nearly all the ground
    // under the panel without ending the game.
    for (int i = 0; i < 9; ++i) {
        scene->newDroppingWord(DuelSide::A, QStringLiteral("stacked%1").arg(i));
        scene->dropToStack(DuelSide::A);
        ASSERT_TRUE(test::waitUntil([&] { return !scene->landingLocked(DuelSide::A); }));
    }
    ASSERT_EQ(scene->deadWords(DuelSide::A).size(), 9);
    show(result);
    ASSERT_TRUE(scene->panelInScene(DuelSide::A));
    ASSERT_EQ(scene->deadWords(DuelSide::A).size(), 9) << "the stack stays under the panel";
    const QImage overStack = picture();
    // Copied before the scene is replaced. Both scenes have the same size, so the rectangle holds
    // for the second picture as well.
    const QRectF panel = scene->groundRect(DuelSide::A);

    scene->setListener(nullptr);
    make(390);
    show(result);
    ASSERT_TRUE(scene->deadWords(DuelSide::A).isEmpty());
    const QImage overEmptyGround = picture();

    // Inside the panel's border and above its rounded lower corners.
    const QRect inside = panel.toAlignedRect().adjusted(3, 3, -3, -14);
    int differing = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (overStack.pixel(x, y) != overEmptyGround.pixel(x, y))
                ++differing;
    EXPECT_EQ(differing, 0) << "pixels of the stack show through the panel";
}

TEST_F(DuelSceneTest, AssistiveTechnologySeesTheButtonsWordsAndScoresAndCanPressAButton) {
    make(390);
    DuelView v = playingView();
    v.button(DuelButton::answer1) = {true, qs("苹果")};
    v.button(DuelButton::answer2) = {true, qs("香蕉")};
    v.button(DuelButton::answer3) = {true, qs("梨")};
    show(v);
    scene->newDroppingWord(DuelSide::A, QStringLiteral("apple"));
    scene->newDroppingWord(DuelSide::B, QStringLiteral("melon"));
    // Qt keeps this interface in its own cache and owns it, so the test must not delete it or its
    // children.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(scene.get());
    ASSERT_NE(iface, nullptr);
    QAccessibleInterface* answer = nullptr;
    QStringList labels;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* c = iface->child(i);
        ASSERT_NE(c, nullptr);
        // Screen readers go both ways between parent and child, so the index of a child and its
        // parent must lead back to where it came from.
        EXPECT_EQ(iface->indexOfChild(c), i);
        EXPECT_EQ(c->parent(), iface);
        if (c->role() == QAccessible::StaticText)
            labels << c->text(QAccessible::Name);
        if (c->role() == QAccessible::Button && c->text(QAccessible::Name) == qs("香蕉"))
            answer = c;
    }
    EXPECT_TRUE(labels.contains(qs("我的单词：apple"))) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains(qs("对手的单词：melon")));
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(answer->actionInterface(), nullptr);
    EXPECT_EQ(answer->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    // The press goes through the same report as a tap, with the same button number, though the
    // window was never shown and no mouse event was sent.
    answer->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("button 5")});
}

// The prop sprites are controls only while a duel runs: in the room, in practice and after a game
// they offer nothing to press.
TEST_F(DuelSceneTest, PropSpritesAreOfferedOnlyWhileADuelRuns) {
    make(390);
    const auto states = everyState();
    for (const auto& [name, view] : states) {
        SCOPED_TRACE(name.toStdString());
        show(view);
        QStringList props;
        for (const auto& item : scene->accessibleItems())
            if (item.kind == AnimatedDuelScene::AccessibleItem::prop)
                props << item.name;
        // Practice also has playing set, so that flag alone does not tell a duel. Of the states
        // listed only "duel" should offer the two props.
        const bool duel = view.playing && !view.isExercise;
        EXPECT_EQ(props.size(), duel ? 2 : 0) << props.join(u'|').toStdString();
    }
}

// The painted controls are reached with Tab, Shift+Tab and the arrows, in the order they are drawn,
// and pressed with Return, Enter or Space, as push buttons are; a held key presses once. Focus that
// loses its control goes to the first control of the new state, and the focus mark is drawn in the
// theme's colour for it.
TEST_F(DuelSceneTest, TheKeyboardReachesAndPressesEveryControlWithAVisibleFocusMark) {
    make(390);
    scene->show();
    scene->activateWindow();
    // Key focus is given only to a widget in the active window, so without this wait hasFocus()
    // could still be false and the keys would test nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.get()));
    scene->setFocus();
    ASSERT_TRUE(scene->hasFocus());
    const auto focused = [&] {
        const auto item = scene->focusedControl();
        return item ? item->name : QString();
    };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(scene.get(), k, mods);
    };

    DuelView room;
    room.roomId = 7;
    room.button(DuelButton::start) = {true, qs("开始比赛")};
    room.button(DuelButton::changeRoom) = {true, qs("换房间 (当前房号: 7)")};
    room.button(DuelButton::exercise) = {true, qs("单人练习")};
    room.button(DuelButton::exit) = {true, qs("离开")};
    show(room);
    EXPECT_EQ(focused(), QString()) << "nothing is chosen before a key";
    QStringList order;
    // Five steps over four controls show that the order wraps: the fifth Tab is back at the first
    // one.
    for (int i = 0; i < 5; ++i) {
        key(Qt::Key_Tab);
        order << focused();
    }
    EXPECT_EQ(order, (QStringList{qs("开始比赛"), qs("换房间 (当前房号: 7)"), qs("单人练习"), qs("离开"),
                                  qs("开始比赛")}));
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), qs("离开"));
    key(Qt::Key_Up);
    EXPECT_EQ(focused(), qs("单人练习"));
    // From exercise Down goes to exit, Up returns to exercise and Left goes on to changeRoom. Up
    // and Left both mean the previous control, Down and Right the next.
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    key(Qt::Key_Left);
    EXPECT_EQ(focused(), qs("换房间 (当前房号: 7)"));
    key(Qt::Key_Right);
    EXPECT_EQ(focused(), qs("单人练习"));

    // Return, Enter and Space press; a held key's repeats press nothing more.
    key(Qt::Key_Return);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    key(Qt::Key_Space);
    // The last argument marks the event as an automatic repeat, which keyClick() cannot do; hence
    // it is built by hand and sent directly.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, qs(" "), true);
    QApplication::sendEvent(scene.get(), &repeat);
    EXPECT_EQ(rec.calls, (QStringList{qs("button 2"), qs("button 2"), qs("button 2")}));
    EXPECT_TRUE(scene->buttonClicking(DuelButton::exercise)) << "the press looks as a tap does";
    // The desktop's back keys are the page's.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(scene.get(), &esc);
    // A new event counts as accepted, so it must be the scene that ignored it. Only an ignored key
    // is passed on to the parent, where the page can act on it.
    EXPECT_FALSE(esc.isAccepted());

    // The focus mark: a frame around the chosen control in the theme's colour, in both themes.
    for (bool dark : {false, true}) {
        AppTheme::apply(AppTheme::forDarkMode(dark));
        QImage image(scene->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        scene->render(p);
        p.end();
        const QRect mark = scene->focusMarkRect();
        ASSERT_FALSE(mark.isEmpty());
        EXPECT_TRUE(mark.contains(
            scene->buttonRect(DuelButton::exercise)->translated(scene->origin()).toAlignedRect()));
        const QColor want = AppTheme::current().colors.sceneFocusMark;
        // One pixel in the middle of the top edge and one of the left edge are enough to find the
        // frame; its corners are left out.
        EXPECT_EQ(QColor(image.pixel(mark.center().x(), mark.top())), want) << dark;
        EXPECT_EQ(QColor(image.pixel(mark.left(), mark.center().y())), want) << dark;
    }
    // The theme is shared by the whole program, so it is set back to light before the rest of this
    // test and the tests after it.
    AppTheme::apply(AppTheme::lightTheme());

    // A duel begins: the chosen button has gone, so the first answer is chosen; the props follow the
    // answers.
    rec.calls.clear();
    DuelView duel;
    duel.playing = true;
    duel.roomId = 7;
    duel.button(DuelButton::answer1) = {true, qs("苹果")};
    duel.button(DuelButton::answer2) = {true, qs("香蕉")};
    duel.button(DuelButton::answer3) = {true, qs("梨")};
    // Exercise held the focus and is not visible in this state, so the focus must move to a
    // control that exists, or the next key would have nothing to start from.
    show(duel);
    EXPECT_EQ(focused(), qs("苹果"));
    order.clear();
    for (int i = 0; i < 5; ++i) {
        key(Qt::Key_Tab);
        order << focused();
    }
    // The minus takes part in the order even with an empty stack, ahead of the plus, and the fifth
    // Tab wraps round to the first answer.
    EXPECT_EQ(order, (QStringList{qs("香蕉"), qs("梨"), qs("减一行道具，剩0个"),
                                  qs("给对手加一行道具，剩0个"), qs("苹果")}));
    key(Qt::Key_Down);
    key(Qt::Key_Space);
    EXPECT_EQ(rec.calls, QStringList{qs("button 5")});
    // The first Up goes from the second answer to the first, the second one wraps backwards to the
    // last control, the plus.
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(focused(), qs("给对手加一行道具，剩0个"));
    key(Qt::Key_Return);
    EXPECT_EQ(rec.calls.last(), qs("prop 0"));

    // Assistive technology follows the chosen control.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(scene.get());
    ASSERT_NE(iface, nullptr);
    QAccessibleInterface* child = iface->focusChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->text(QAccessible::Name), qs("给对手加一行道具，剩0个"));
    EXPECT_TRUE(child->state().focused);

    // Without keyboard focus nothing is marked.
    scene->clearFocus();
    EXPECT_TRUE(scene->focusMarkRect().isEmpty());
}

TEST_F(DuelSceneTest, TheBackdropIsRedrawnAFewTimesASecondBetweenFramesNeverInsideOne) {
    make(640, 480);
    QImage image(640, 480, QImage::Format_ARGB32_Premultiplied);
    int insideFrames = 0;
    for (int i = 0; i < 60; ++i) {
        clock->advanceMs(16);
        // Read after the events of the last round, so the difference counts only what frame() and
        // render() did themselves.
        const int before = scene->backgroundRefreshes();
        scene->frame();
        QPainter p(&image);
        scene->render(p);
        p.end();
        // The first picture has nothing to replace; every later one is built between frames.
        if (i > 0)
            insideFrames += scene->backgroundRefreshes() - before;
        // The event loop is where the next picture gets built. Without it no picture would be
        // replaced after the first one.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(insideFrames, 0);
    // The 60 frames cover 960 ms of the manual clock, so the limits amount to roughly three to six
    // pictures a second.
    EXPECT_GE(scene->backgroundRefreshes(), 3);
    EXPECT_LE(scene->backgroundRefreshes(), 6);
    // Not a black picture: the spiral's arms and the grounds are there.
    const QColor middle = image.pixelColor(320, 200);
    EXPECT_GT(middle.red() + middle.green() + middle.blue(), 30);
    // A picture built in bands is the picture drawn at once.
    duelpaint::SpiralGalaxyBackground banded;
    duelpaint::SpiralGalaxyBackground whole;
    const QSize size(320, 240);
    // Builds a first picture before the update, so the banded build below replaces an existing
    // one, as it does between frames.
    banded.image(size);
    banded.update(1);
    // The work happens in the condition: each call builds a part and returns true while more is
    // left, so the body stays empty.
    while (banded.buildStep(size)) {
    }
    // Both backgrounds must get the same update, or they would show different moments and the
    // comparison would fail for that reason alone.
    whole.update(1);
    EXPECT_EQ(banded.image(size), whole.image(size));
}

} // namespace
