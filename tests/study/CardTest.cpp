/*
 * Checks what a study card carries when it is loaded: the distractor words offered beside it and
 * the data linked to its word. Each test seeds a learner, books and steps and calls prepare() to
 * build today's plan; cardOf then moves the stored position onto a chosen word and loads it. The
 * plan must exist before a card is asked for, while rows inserted after prepare() still reach the
 * card because they are read when it loads.
 */
#include "StudyFixture.h"

using namespace studytest;

namespace {

class CardTest : public StudyFixture {
protected:
    // Writes the place straight into the user row, so a test can jump to a card without answering
    // those before it. The position is a zero-based index into today's plan, the mode an index
    // into the steps.
    void setPosition(qint64 pos, qint64 mode) {
        UsersCompanion c;
        c.lastLearningPosition = std::optional<qint64>(pos);
        c.lastLearningMode = std::optional<qint64>(mode);
        test::blockOn(db().update(c, QStringLiteral("\"id\" = ?"), SqlParams{QString(userId)}));
    }
    int indexOf(const QString& word) {
        const auto plan = todayPlan();
        for (int i = 0; i < plan.size(); ++i)
            if (plan[i].wordId == word)
                return i;
        return -1;
    }
    // The four false arguments load the card at the stored place without grading or moving on. On
    // failure the message is reported and an empty result comes back, whose optionals hold no
    // value.
    GetWordResult cardOf(const QString& word) {
        setPosition(indexOf(word), 0);
        const auto r = next(false, false, false, false);
        EXPECT_TRUE(r.success) << r.msg.value_or(QString()).toStdString();
        return r.data.value_or(GetWordResult{});
    }
    // Stores a word with five lives, added five days ago and last studied four days ago. Call it
    // after prepare(): a word with lives left that is stored earlier can be drawn into today's
    // plan as a review.
    void addLearningWordOfAnotherDay(const QString& word) {
        storeLearningWord(LearningWord{QString(userId), word, 1, now().addDays(-5), now().addDays(-4), 3, 5,
                                       false, 1, now().addDays(-5), std::nullopt});
    }
};

struct PickerStart : CardTest, ::testing::WithParamInterface<int> {};

// The seven planned words hold three verbs, the card's own and two others, so both others must be
// found and the four nouns skipped. Range(0, 7) yields 0 to 6, one start for each index of the
// plan.
TEST_P(PickerStart, DistractorsShareTheCardsPartOfSpeechWhereverTheWalkStarts) {
    addUser(7);
    addBook(QStringLiteral("nouns"), 4, false, false, now().addDays(-2));
    addBook(QStringLiteral("verbs"), 3, false, false, now().addDays(-1), QStringLiteral("v."));
    seedSteps();
    prepare();
    picker->start = GetParam();

    const QString verb = wordId(QStringLiteral("verbs"), 2);
    const auto card = cardOf(verb);

    ASSERT_TRUE(card.otherWords.has_value());
    ASSERT_EQ(card.otherWords->size(), 2u);
    QSet<QString> ids;
    for (const auto& other : *card.otherWords) {
        EXPECT_NE(other.id, verb);
        ids.insert(*other.id);
        ASSERT_TRUE(other.meaningItems.has_value());
        ASSERT_FALSE(other.meaningItems->empty());
        EXPECT_EQ(other.meaningItems->front().ciXing, QStringLiteral("v."));
    }
    EXPECT_EQ(ids.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Starts, PickerStart, ::testing::Range(0, 7));

TEST_F(CardTest, OneWordPlanWithoutOtherWordsHasNoDistractors) {
    addUser(1);
    addBook(QStringLiteral("d1"), 1);
    seedSteps();
    prepare();
    const auto card = cardOf(wordId(QStringLiteral("d1"), 1));
    ASSERT_TRUE(card.otherWords.has_value());
    EXPECT_TRUE(card.otherWords->empty());
}

TEST_F(CardTest, OneWordPlanTakesDistractorsFromOtherDaysThenFromAnyWord) {
    addUser(1);
    addBook(QStringLiteral("d1"), 1);
    // Books of equal privilege are drawn by date, so tomorrow's date keeps these adjectives behind
    // d1 and out of the one-word plan.
    addBook(QStringLiteral("others"), 3, false, false, now().addDays(1), QStringLiteral("adj."));
    addWord(QStringLiteral("same-pos"), QStringLiteral("d1"));
    seedSteps();
    prepare();
    // One noun studied on another day (phase two), and adjectives that qualify only in the last phase.
    addLearningWordOfAnotherDay(QStringLiteral("same-pos"));
    addLearningWordOfAnotherDay(wordId(QStringLiteral("others"), 1));

    const auto card = cardOf(wordId(QStringLiteral("d1"), 1));

    ASSERT_EQ(card.otherWords->size(), 2u);
    // The word sharing the card's part of speech must come first; the adjective only fills the
    // place left over.
    EXPECT_EQ(card.otherWords->at(0).id, QStringLiteral("same-pos"));
    EXPECT_EQ(card.otherWords->at(1).id, wordId(QStringLiteral("others"), 1));
    EXPECT_EQ(card.otherWords->at(1).meaningItems->front().ciXing, QStringLiteral("adj."));
}

TEST_F(CardTest, StepsOtherThanWordAndMeaningGetNoDistractors) {
    addUser(5);
    addBook(QStringLiteral("d1"), 5);
    seedSteps();
    prepare();
    const auto plan = todayPlan();
    // The step list is handed over directly, and index 0 selects its only entry. The plan's five
    // nouns offer enough candidates, as the same call with Meaning shows below, so the empty
    // answer comes from the step.
    const std::vector<UserStudyStepVo> steps{
        UserStudyStepVo{QStringLiteral("Spell"), std::nullopt, 0, QStringLiteral("Active")}};
    MeaningItemVo item;
    item.ciXing = QStringLiteral("n.");
    const auto none =
        test::blockOn(StudyBo::instance().getTwoOtherWords(steps, 0, {item}, plan, plan[0], db()));
    EXPECT_TRUE(none.empty());

    const std::vector<UserStudyStepVo> meaning{
        UserStudyStepVo{QStringLiteral("Meaning"), std::nullopt, 0, QStringLiteral("Active")}};
    const auto two =
        test::blockOn(StudyBo::instance().getTwoOtherWords(meaning, 0, {item}, plan, plan[0], db()));
    EXPECT_EQ(two.size(), 2u);
}

TEST_F(CardTest, CardCarriesTheWholeEntryAndLeavesOutDanglingLinks) {
    addUser(3);
    addBook(QStringLiteral("d1"), 3);
    seedSteps();
    prepare();
    const QString id = wordId(QStringLiteral("d1"), 1);
    const QString itemId = QStringLiteral("m-") + id;

    // A more popular meaning from the general dictionary comes first on the card.
    test::blockOn(db().insert(MeaningItem{QStringLiteral("m0"), id, QStringLiteral("0"), QStringLiteral("v."),
                                          QStringLiteral("通用"), 0, now(), std::nullopt}));
    test::blockOn(
        db().insert(Sentence{QStringLiteral("s1"), QStringLiteral("An apple."), QStringLiteral("一个苹果。"),
                             QStringLiteral("an apple"), QStringLiteral("sys"), 3, 1, QStringLiteral("a9"),
                             itemId, QStringLiteral("苹果"), now(), std::nullopt}));
    test::blockOn(db().insert(
        Synonym{itemId, wordId(QStringLiteral("d1"), 2), QStringLiteral("x"), now(), std::nullopt}));
    // No word row has the id gone, so this synonym and the similar word pointing to it below must
    // both be missing from the card.
    test::blockOn(
        db().insert(Synonym{itemId, QStringLiteral("gone"), QStringLiteral("gone"), now(), std::nullopt}));
    test::blockOn(db().insert(SimilarWord{id, wordId(QStringLiteral("d1"), 3), QStringLiteral("x"), 1}));
    test::blockOn(db().insert(SimilarWord{id, QStringLiteral("gone"), QStringLiteral("gone"), 1}));
    // These four meanings come on top of the one the word already has, yet the card is expected to
    // list only three for a similar word.
    for (int i = 0; i < 4; ++i)
        test::blockOn(db().insert(MeaningItem{
            QStringLiteral("extra%1").arg(i), wordId(QStringLiteral("d1"), 3), QStringLiteral("x"),
            QStringLiteral("n."), QStringLiteral("多%1").arg(i), 10 + i, now(), std::nullopt}));
    // The counts go in as foot 2, then hand 5, the reverse of Sentence above, which takes hand
    // before foot.
    test::blockOn(db().insert(WordImage{QStringLiteral("img1"), QStringLiteral("a.jpg"), 2, 5,
                                        QString(userId), id, now(), std::nullopt}));
    // The author has no user row, which is enough to leave this image out.
    test::blockOn(db().insert(WordImage{QStringLiteral("img2"), QStringLiteral("b.jpg"), 0, 0,
                                        QStringLiteral("nobody"), id, now(), std::nullopt}));
    test::blockOn(db().insert(
        VerbTense{QStringLiteral("t1"), QStringLiteral("past"), std::nullopt, id, now(), std::nullopt}));

    const auto card = cardOf(id);

    ASSERT_TRUE(card.learningWord.has_value());
    const WordVo& word = card.learningWord->word;
    EXPECT_EQ(word.id, id);
    EXPECT_EQ(card.learningWord->user.id, QStringLiteral("u1"));
    EXPECT_EQ(card.learningWord->lifeValue, 5);
    ASSERT_EQ(word.meaningItems->size(), 2u);
    EXPECT_EQ(word.meaningItems->at(0).id, QStringLiteral("m0"));
    const auto& item = word.meaningItems->at(1);
    ASSERT_EQ(item.sentences->size(), 1u);
    EXPECT_EQ(item.sentences->at(0).handCount, 3);
    EXPECT_EQ(item.sentences->at(0).footCount, 1);
    EXPECT_EQ(item.sentences->at(0).author.id, QStringLiteral("a9"));
    ASSERT_EQ(item.synonyms->size(), 1u);
    // The link was stored with the spelling x; the card shows the spelling of the linked word's
    // own row instead.
    EXPECT_EQ(item.synonyms->at(0).spell, QStringLiteral("spell-") + wordId(QStringLiteral("d1"), 2));
    ASSERT_EQ(word.similarWords->size(), 1u);
    EXPECT_EQ(word.similarWords->at(0).meaningItems->size(), 3u);
    ASSERT_EQ(card.images->size(), 1u);
    EXPECT_EQ(card.images->at(0).id, QStringLiteral("img1"));
    EXPECT_EQ(card.images->at(0).foot, 2);
    EXPECT_EQ(card.images->at(0).hand, 5);
    EXPECT_EQ(card.images->at(0).author.id, QStringLiteral("u1"));
    ASSERT_EQ(card.verbTenses->size(), 1u);
    // A tense stored without a spelling stays on the card and reads as an empty string.
    EXPECT_EQ(card.verbTenses->at(0).tensedSpell, QString());
    EXPECT_EQ(card.learningMode, 0);
    EXPECT_EQ(card.finished, false);
    EXPECT_EQ(card.shouldEnterReviewMode, false);
    EXPECT_TRUE(card.cigens->empty());
    EXPECT_TRUE(card.shortDescChineses->empty());
    // The card's first meaning is a verb and no other word has one: the last phase fills in.
    EXPECT_EQ(card.otherWords->size(), 2u);
}

} // namespace
