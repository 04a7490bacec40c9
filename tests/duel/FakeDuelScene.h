/*
 * Lets a test play the scene's part in a duel: calls from the game change one of two Side records
 * or are noted down, and the test reads them back through the accessors. Landings, explosions and
 * taps go the other way, through listener(). dropToStack and landByFall both end in land, which
 * reports the landing before it returns and leaves the settling to a zero timer. The event loop
 * must therefore turn before a side can land again, unless its ground was full.
 */
#pragma once

// A scene without pictures for the game-state tests: a stack is a count of rows, a ground holds ten
// rows, a falling word never moves unless the test lands it (landByFall), and the thud and the
// explosion end on the next turn of the event loop.

#include "duel/DuelScene.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

class FakeDuelScene : public DuelScene {
public:
    static constexpr int groundRows = 10;

    struct Side {
        std::optional<QString> falling; // the live falling word
        int dead = 0;                   // dead words
        int floorRows = 0;              // rows added by props
        // Set while a landing waits for its settling turn; land ignores the side until then, even
        // if a new word is already falling.
        bool landing = false;           // landing lock
        QStringList landedWords;
    };

    ~FakeDuelScene() override = default;

    void showState(const DuelView& view) override {
        m_view = view;
        ++m_stateCount;
    }
    void newDroppingWord(DuelSide side, const QString& spelling) override {
        s(side).falling = spelling;
        m_created.push_back(sideName(side) + QLatin1Char(':') + spelling);
    }
    bool hasDroppingWord(DuelSide side) const override { return s(side).falling.has_value(); }
    bool explodeDroppingWord(DuelSide side, double) override {
        if (!s(side).falling)
            return false;
        s(side).falling.reset();
        ++m_explosions;
        later([this, side] {
            if (listener())
                listener()->onExplosionFinished(side);
        });
        return true;
    }
    void dropToStack(DuelSide side) override { land(side, true); }
    // What a collision does in the real scene.
    void landByFall(DuelSide side) { land(side, false); }

    // Gives the count of dead words, not the height, and refuses with no change once eight rows
    // are taken: 5 dead and 2 prop rows give 5 and a third prop row, the next call gives none.
    std::optional<int> liftUp(DuelSide side) override {
        Side& x = s(side);
        if (x.dead + x.floorRows >= groundRows - 2)
            return std::nullopt;
        ++x.floorRows;
        return x.dead;
    }
    // Takes prop rows before dead words: from 2 dead and 1 prop row, calls give 2, 1, 0 and then
    // none.
    std::optional<int> liftDown(DuelSide side) override {
        Side& x = s(side);
        if (x.floorRows > 0)
            --x.floorRows;
        else if (x.dead > 0)
            --x.dead;
        else
            return std::nullopt;
        return x.dead;
    }
    void cleanPlayGround(DuelSide side) override {
        Side& x = s(side);
        x.falling.reset();
        x.dead = 0;
        x.floorRows = 0;
    }
    std::optional<int> fallEtaMs(DuelSide side) const override {
        if (!s(side).falling)
            return std::nullopt;
        return 1000 * (groundRows - s(side).dead - s(side).floorRows);
    }
    void playSound(const QString& name, double, double) override { m_sounds << name; }
    void playPronunciation(const QString& spelling) override { m_pronounced << spelling; }

    // Taps as the real scene reports them.
    void tap(DuelButton b) {
        if (listener())
            listener()->onButtonTapped(b);
    }
    void tapProp(int type) {
        if (type == 1 && s(DuelSide::A).dead == 0 && s(DuelSide::A).floorRows == 0)
            return;
        if (listener())
            listener()->onPropTapped(type);
    }

    const DuelView& view() const { return m_view; }
    int stateCount() const { return m_stateCount; }
    const Side& side(DuelSide side) const { return s(side); }
    const QStringList& sounds() const { return m_sounds; }
    const QStringList& pronounced() const { return m_pronounced; }
    const QStringList& created() const { return m_created; }
    int explosions() const { return m_explosions; }

private:
    static QString sideName(DuelSide side) {
        return side == DuelSide::A ? QStringLiteral("A") : QStringLiteral("B");
    }
    Side& s(DuelSide side) { return side == DuelSide::A ? m_a : m_b; }
    const Side& s(DuelSide side) const { return side == DuelSide::A ? m_a : m_b; }

    // m_context is the timer's context object: destroying it with the scene drops the calls still
    // waiting, whose lambdas hold this.
    template <typename F> void later(F f) { QTimer::singleShot(0, m_context.get(), f); }

    void land(DuelSide side, bool forced) {
        Side& x = s(side);
        if (x.landing || !x.falling)
            return;
        x.landing = true;
        x.landedWords << *x.falling;
        x.falling.reset();
        ++x.dead;
        const bool roomLeft = x.dead + x.floorRows < groundRows;
        // The word has left falling by now, so the listener may start the next one within this
        // call. With nine rows taken before, the count is now 10 and roomLeft is false.
        if (listener())
            listener()->onWordLanded(side, forced, x.dead, roomLeft);
        // A full ground gets no onLandingSettled; the lock is released here since no timer will do
        // it.
        if (!roomLeft) {
            x.landing = false;
            return;
        }
        // The listener is told before the lock opens, so a dropToStack made inside
        // onLandingSettled does nothing.
        later([this, side] {
            if (listener())
                listener()->onLandingSettled(side);
            s(side).landing = false;
        });
    }

    Side m_a;
    Side m_b;
    DuelView m_view;
    int m_stateCount = 0;
    int m_explosions = 0;
    QStringList m_sounds;
    QStringList m_pronounced;
    QStringList m_created;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};
