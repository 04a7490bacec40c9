/*
 * Prepares the stored data and the login state that word tests start from, and offers short
 * helpers to add rows and read results back. SetUp seeds in dependency order: the user, then the
 * book it owns, then the words. The login lives in Global::loggedInUser, outside the database, so
 * it is cleared at both ends of a test.
 */
#pragma once

#include "DbFixture.h"

#include "db/GlobalUser.h"
#include "words/WordBo.h"

namespace wordstest {

// A database with one learner "u1" logged in, a raw-word book "raw" and a few words.
class WordsTest : public dbtest::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        Global::loggedInUser.reset();
        run(db().usersDao().saveUser(makeUser("u1"), false));
        // Reading the user back makes the global hold the stored row instead of the object passed
        // to saveUser.
        Global::loggedInUser = run(db().usersDao().getUserById("u1"));
        run(db().dictsDao().createEntity(makeDict("raw", "u1", QStringLiteral("生词本"))));
        // The list holds both "china" and "China", whose ids differ only in case.
        for (const char* spell : {"apple", "book", "cat", "dog", "egg", "box", "city", "carry", "work",
                                  "move", "take", "John", "NASA", "London", "china", "China", "study"})
            addWord(QString::fromLatin1(spell));
    }
    void TearDown() override {
        Global::loggedInUser.reset();
        DbTest::TearDown();
    }

    static QString idOf(const QString& spell) { return QStringLiteral("w-") + spell; }
    void addWord(const QString& spell) {
        Word w;
        w.id = idOf(spell);
        w.spell = spell;
        w.popularity = 1;
        w.pronounce = QStringLiteral("p-") + spell;
        w.createTime = at("2024-01-01T08:00:00");
        run(db().wordsDao().insertEntity(w));
    }
    // The word id is derived from the spelling, not looked up, so spell must match the case used
    // in addWord.
    void addMeaning(const QString& id, const QString& spell, const QString& dictId, const QString& meaning,
                    qint64 popularity = 999) {
        const MeaningItem m{id,
                            idOf(spell),
                            dictId,
                            QStringLiteral("n."),
                            meaning,
                            popularity,
                            at("2024-01-01T08:00:00"),
                            std::nullopt};
        run(db().insertAll(QList<MeaningItem>{m}));
    }
    // Returns the sequence numbers in ascending order, so a gap or duplicate shows directly, as in
    // 1, 3.
    QList<qint64> seqs(const QString& dictId) {
        QList<qint64> out;
        for (const DictWord& e : run(db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"),
                                                           sqlParams(dictId), QStringLiteral("\"seq\" ASC"))))
            out << e.seq;
        return out;
    }
    QStringList wordsOf(const QString& dictId) {
        QStringList out;
        for (const DictWord& e : run(db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"),
                                                           sqlParams(dictId), QStringLiteral("\"seq\" ASC"))))
            out << e.wordId;
        return out;
    }
    // Reads the counter stored on the book rather than counting its DictWord rows, so the two can
    // be compared. The book must exist, because the lookup result is dereferenced directly.
    qint64 wordCount(const QString& dictId) { return run(db().dictsDao().findById(dictId))->wordCount; }
    // Flattens each log entry of "u1" to the operation, a space and the table name, so a test can
    // compare the whole log with one string list.
    QStringList ops() {
        QStringList out;
        for (const UserDbLog& e : entries("u1"))
            out << e.operate + QLatin1Char(' ') + e.table_;
        return out;
    }
    Result<DictWordVo> add(const QString& spell) { return run(WordBo::instance().addRawWord(spell)); }
};

} // namespace wordstest
