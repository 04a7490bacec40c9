/*
 * Fills a database of its own with one learner, one book and the learner's word lists, giving
 * benchmarks rows of a known number and order. The constructor does the work: it installs the
 * clock and the database for the whole process, gathers the rows in memory, inserts them table by
 * table and sets the logged-in user. The destructor clears these globals again, so two scenes must
 * not overlap in time. Row contents follow from the word's number and a fixed clock, so scenes of
 * the same size hold the same rows.
 */
#pragma once

// A learner with a 20,000-word book, 5,000 words being learned today, 2,000 wrong words today and
// 3,000 mastered words, in a database file of its own; or the same five times over (100,000 words,
// 25,000 being learned). The file is as the program leaves it: no ANALYZE, which it never runs.

#include "BlockOn.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"

#include <QTemporaryDir>

namespace listsbench {

inline const QString userId = QStringLiteral("bench-user");
inline const QString bookId = QStringLiteral("bench-book");
// Learning and wrong words are counted from the front of the book, mastered words from its end.
// Keep learningWords + masteredWords within bookWords, or some words are both; a list longer than
// the book is cut to the book's length.
struct Size {
    int bookWords = 20000;
    int learningWords = 5000;
    int wrongWords = 2000;
    int masteredWords = 3000;
    static Size timesFive() { return Size{100000, 25000, 10000, 15000}; }
};

// Gives the spelling stored for word i, counted from 1, so a caller can search for a word that is
// known to exist.
inline QString spellOf(int i) {
    return QStringLiteral("spell%1").arg(i);
}

struct Scene {
    // Stays ahead of the four counts below, whose initialisers read it: members are initialised in
    // order of declaration.
    Size size;
    int bookWords = size.bookWords;
    int learningWords = size.learningWords;
    int wrongWords = size.wrongWords;
    int masteredWords = size.masteredWords;
    // Deletes the directory with the database file when the scene is destroyed, after the
    // destructor body has closed the database.
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
        QDateTime::fromString(QStringLiteral("2024-03-05T20:00:00"), Qt::ISODate));

    explicit Scene(Size of = Size())
        : size(of) {
        AppClock::setClock(clock);
        setDb(MyDatabase::create(dir.path() + QStringLiteral("/bench.sqlite")));
        const QDateTime now = clock->now();
        // Noon of the same day. The offsets added below must stay under the 28,800 seconds up to
        // now: the largest, i / 5 at word 100,000, is 20,000 seconds, or 17:33:20.
        const QDateTime morning = now.addSecs(-8 * 3600);
        User u;
        u.id = userId;
        u.userName = QStringLiteral("bench@example.com");
        u.levelId = QStringLiteral("L1");
        u.wordsPerDay = 20;
        test::blockOn(db().insert(u));
        Dict d;
        d.id = bookId;
        d.name = QStringLiteral("bench.dict");
        d.wordCount = bookWords;
        d.ownerId = QStringLiteral("15118");
        d.createTime = now;
        test::blockOn(db().insert(d));
        QList<Word> words;
        QList<MeaningItem> items;
        QList<Sentence> sentences;
        QList<DictWord> entries;
        QList<LearningWord> learning;
        QList<UserWrongWord> wrong;
        QList<MasteredWord> mastered;
        for (int i = 1; i <= bookWords; ++i) {
            const QString id = QStringLiteral("w%1").arg(i);
            Word w;
            w.id = id;
            w.spell = spellOf(i);
            w.popularity = 1;
            w.pronounce = QStringLiteral("ˈspel");
            w.createTime = now;
            words << w;
            // Two meanings in the general dictionary and one in the book, one sentence each.
            for (int k = 0; k < 3; ++k) {
                // Links a sentence to its meaning: word 7 with k = 2 gives "m7-2", and its
                // sentence gets the id "sm7-2".
                const QString mid = QStringLiteral("m%1-%2").arg(i).arg(k);
                items << MeaningItem{mid,
                                     id,
                                     k == 2 ? bookId : QStringLiteral("0"),
                                     QStringLiteral("n."),
                                     QStringLiteral("释义%1-%2").arg(i).arg(k),
                                     k,
                                     now,
                                     std::nullopt};
                sentences << Sentence{QStringLiteral("s") + mid,
                                      QStringLiteral("An example."),
                                      QStringLiteral("一个例子。"),
                                      QStringLiteral("digest"),
                                      QStringLiteral("sys"),
                                      0,
                                      0,
                                      QStringLiteral("15118"),
                                      mid,
                                      QStringLiteral("释义"),
                                      now,
                                      std::nullopt};
            }
            entries << DictWord{bookId, id, i, now, std::nullopt};
            // Ten neighbouring words share a second (words 10 to 19 all get 12:00:01), so an order
            // by this time has ties.
            if (i <= learningWords)
                learning << LearningWord{userId,  id,      1,           morning.addSecs(i / 10),
                                         morning, i / 2,   1 + i % 5,   i % 3 == 0,
                                         1,       morning, std::nullopt};
            if (i <= wrongWords)
                wrong << UserWrongWord{userId, id, morning.addSecs(i / 7), std::nullopt};
            // By default words 17,001 to 20,000, clear of the learning words 1 to 5,000.
            if (i > bookWords - masteredWords)
                mastered << MasteredWord{userId, id, morning.addSecs(i / 5), morning, std::nullopt};
        }
        test::blockOn(db().insertAll(words));
        test::blockOn(db().insertAll(items));
        test::blockOn(db().insertAll(sentences));
        test::blockOn(db().insertAll(entries));
        test::blockOn(db().insertAll(learning));
        test::blockOn(db().insertAll(wrong));
        test::blockOn(db().insertAll(mastered));
        // The search index takes the words in between turns of the event loop: done before measuring.
        test::waitUntil([] { return !db().searchIndexFilling(); }, 600000);
        test::blockOn(db().insert(
            LearningDict{userId, bookId, false, false, std::nullopt, std::nullopt, now, std::nullopt}));
        // Read back rather than copied from u, so it is the user as the database returns it; the
        // insert above must have finished.
        Global::loggedInUser = test::blockOn(db().usersDao().getUserById(userId));
    }
    // Closes before setDb(nullptr), because db() reaches the database through what setDb
    // installed.
    ~Scene() {
        test::blockOn(db().close());
        setDb(nullptr);
        Global::loggedInUser = std::nullopt;
        AppClock::setClock(nullptr);
    }
};

} // namespace listsbench
