/*
 * Pins down the rules behind a word card: what is hidden in a meaning, how choices are laid out,
 * when a spoken or typed answer passes, and how the page arguments become JSON text. Each test
 * calls the logic directly with literal input and compares whole results, with no event loop or
 * server. The shuffle and the dropped option are passed in as functions, so the expected positions
 * are exact.
 */
#include "study/TavoLogic.h"
#include "search/WordUtil.h"

#include <gtest/gtest.h>

namespace {

// The spelling doubles as the id, so distinct spellings give distinct words. With an empty
// meaning, ciXing is ignored and meaningItems stays as WordVo sets it up.
WordVo word(const QString& spell, const QString& ciXing = {}, const QString& meaning = {}) {
    WordVo w;
    w.id = spell;
    w.spell = spell;
    if (!meaning.isEmpty()) {
        MeaningItemVo m;
        m.ciXing = ciXing;
        m.meaning = meaning;
        w.meaningItems = std::vector<MeaningItemVo>{m};
    }
    return w;
}

// The count asked for is ignored, so the list must itself fit the three choices being shuffled.
std::function<std::vector<int>(int)> fixedOrder(std::vector<int> order) {
    return [order](int) { return order; };
}

TEST(TavoLogicTest, HidingRulesFollowTheExamples) {
    struct Case {
        QString text, leak, brackets;
    };
    // In the first case the full-width brackets go with their content, the doubled ； that remains
    // becomes one, and the Latin word left over turns into ***. The last case shows that an
    // opening bracket of one width pairs with a closing one of the other, which leaves only b.
    const Case cases[] = {
        {QStringLiteral("苹果（apple）；；apple的复数"), QStringLiteral("苹果；***的复数"),
         QStringLiteral("苹果；apple的复数")},
        {QStringLiteral("一种(fruit)水果，，  见 apple."), QStringLiteral("一种水果， 见 ***."),
         QStringLiteral("一种水果， 见 apple.")},
        {QString(), QString(), QString()},
        {QStringLiteral("(a）b（c)"), QStringLiteral("***"), QStringLiteral("b")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TavoLogic::hideAnswerLeakContent(c.text), c.leak) << c.text.toStdString();
        EXPECT_EQ(TavoLogic::hideParenthesesContent(c.text), c.brackets) << c.text.toStdString();
    }
}

TEST(TavoLogicTest, ChoiceLinesTakeOnlyALeadingLowerCaseTag) {
    // The blank line yields no entry. Only the first line has a recognised tag, and only there are
    // brackets and Latin words hidden; the second keeps both its leading space and Apple.
    const auto lines =
        TavoLogic::choiceLines(QStringLiteral("n. 苹果（apple的复数）；；apple的\n\n Apple 公司\nVt. x"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].tag, QStringLiteral("n."));
    EXPECT_EQ(lines[0].text, QStringLiteral("苹果；***的"));
    EXPECT_FALSE(lines[1].tag);
    EXPECT_EQ(lines[1].text, QStringLiteral(" Apple 公司")) << "shown unchanged";
    EXPECT_FALSE(lines[2].tag);
}

TEST(TavoLogicTest, ChoicesPutTheCardAmongTwoOthersAndTheAllWrongOptionLast) {
    const WordVo card = word(QStringLiteral("apple"));
    const std::vector<WordVo> others{word(QStringLiteral("pear")), word(QStringLiteral("plum")),
                                     word(QStringLiteral("fig"))};
    // The order lists source positions with the card at 0: {2, 0, 1} gives plum, apple, pear. The
    // right answer counts from 1, so apple at index 1 is answer 2.
    auto c = TavoLogic::initChoices(card, others, false, fixedOrder({2, 0, 1}), [] { return 0; });
    ASSERT_EQ(c.words.size(), 3u);
    EXPECT_EQ(c.words[1].spell, QStringLiteral("apple"));
    EXPECT_EQ(c.rightAnswerIndex, 2);

    // Dropping the right word makes "[ 都不对 ]" right; dropping another keeps the word's new place.
    c = TavoLogic::initChoices(card, others, true, fixedOrder({2, 0, 1}), [] { return 1; });
    ASSERT_EQ(c.words.size(), 3u);
    EXPECT_EQ(c.words[2].spell, TavoLogic::allWrongText);
    EXPECT_EQ(c.rightAnswerIndex, 3);
    // The order gives plum, pear, apple; dropping index 0 moves apple from third to second place,
    // and the answer must follow it to 2.
    c = TavoLogic::initChoices(card, others, true, fixedOrder({2, 1, 0}), [] { return 0; });
    EXPECT_EQ(c.words[1].spell, QStringLiteral("apple")) << "the third word is never the one dropped";
    EXPECT_EQ(c.rightAnswerIndex, 2);
    EXPECT_EQ(c.words[2].getMeaningStr(), TavoLogic::allWrongText);

    // One other word is too few for a set of choices: the list comes back empty, and 0 stands for
    // no right answer, since real ones start at 1.
    c = TavoLogic::initChoices(card, {others[0]}, false);
    EXPECT_TRUE(c.words.empty());
    EXPECT_EQ(c.rightAnswerIndex, 0);
}

TEST(TavoLogicTest, TypedMeaningsMatchPartsOnceAndPassByTheRule) {
    // Four parts, of which the bracketed one does not count, so the total expected below is 3.
    WordWrapper wrapper(
        word(QStringLiteral("bank"), QStringLiteral("n."), QStringLiteral("银行；河岸；(口语)；堤")));
    auto r = ::matchInputChineseWithMeaningItems(wrapper, QStringLiteral("银行"));
    EXPECT_EQ(r, (Triple<int, int, int>(3, 1, 1))) << "a part wholly in brackets is left out";
    r = ::matchInputChineseWithMeaningItems(wrapper, QStringLiteral("银行和河岸"));
    EXPECT_EQ(r, (Triple<int, int, int>(3, 2, 1))) << "a part matches once";

    struct Rule {
        const char* rule;
        int total, matched;
        bool pass;
    };
    // HALF rounds up: 3 parts need 2 matches and 5 need 3. With no parts at all HALF passes while
    // ALL fails, and a rule name that is not known fails here.
    const Rule rules[] = {{"HALF", 3, 2, true},  {"HALF", 3, 1, false}, {"HALF", 4, 2, true},
                          {"HALF", 5, 2, false}, {"HALF", 5, 3, true},  {"HALF", 0, 0, true},
                          {"ALL", 0, 0, false},  {"ALL", 2, 2, true},   {"ONE", 3, 1, true},
                          {"ODD", 3, 0, false}};
    for (const auto& c : rules)
        EXPECT_EQ(TavoLogic::isAsrPass(QString::fromLatin1(c.rule), c.total, c.matched), c.pass)
            << c.rule << " " << c.total << "/" << c.matched;

    EXPECT_TRUE(TavoLogic::spellingMatches(QStringLiteral("Apple "), QStringLiteral("apple")));
    EXPECT_FALSE(TavoLogic::spellingMatches(QStringLiteral("appl"), QStringLiteral("apple")));
    // The number is how many letters to reveal: 0 gives an empty hint rather than a row of blanks,
    // and 9 is capped at the word's length. The last flag gives the plain word without spacing,
    // whatever the number.
    EXPECT_EQ(TavoLogic::spellingHint(QStringLiteral("apple"), 2, false), QStringLiteral("a p _ _ _"));
    EXPECT_EQ(TavoLogic::spellingHint(QStringLiteral("apple"), 0, false), QString());
    EXPECT_EQ(TavoLogic::spellingHint(QStringLiteral("apple"), 9, false), QStringLiteral("a p p l e"));
    EXPECT_EQ(TavoLogic::spellingHint(QStringLiteral("apple"), 0, true), QStringLiteral("apple"));
}

TEST(TavoLogicTest, ArgumentsRoundTripThroughTheirJsonText) {
    TavoPageArgs a;
    a.fromPage = TavoPageArgs::fromStageReview;
    EXPECT_EQ(a.toJson(), QStringLiteral("{\"fromPage\":\"stage_review\"}"));
    EXPECT_EQ(TavoPageArgs::fromJson(a.toJson()).fromPage, a.fromPage);
    // An unset page is written as an explicit null, and text that is not JSON reads back as unset
    // instead of throwing.
    EXPECT_EQ(TavoPageArgs().toJson(), QStringLiteral("{\"fromPage\":null}"));
    EXPECT_FALSE(TavoPageArgs::fromJson(QStringLiteral("not json")).fromPage);
}

} // namespace
