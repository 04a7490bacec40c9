/*
 * Checks the text helpers for splitting, highlighting and merging against literal expected values,
 * with no database involved. The sentence cases mostly go through highlightedOf and shownOf, which
 * both run englishSentenceTokens and reduce its tokens to plain Qt strings, so the marked words
 * and the displayed text can be compared separately. The merge cases build their input with item,
 * and the order of the merged list matters as much as its content.
 */
#include "words/WordText.h"

#include <gtest/gtest.h>

using namespace Util;

namespace {
QStringList highlightedOf(const QString& sentence, const QString& spell) {
    QStringList out;
    for (const SentenceToken& t : englishSentenceTokens(sentence, spell))
        if (t.highlighted)
            out << t.text;
    return out;
}
QString shownOf(const QString& sentence, const QString& spell) {
    QString out;
    for (const SentenceToken& t : englishSentenceTokens(sentence, spell))
        out += t.text + (t.spaceAfter ? QStringLiteral(" ") : QString());
    return out;
}
// A null ciXing leaves the optional unset, which the merge cases need to tell an absent part of
// speech from a given one.
MeaningItemVo item(const char* ciXing, const char* meaning) {
    MeaningItemVo m;
    if (ciXing)
        m.ciXing = QString::fromUtf8(ciXing);
    m.meaning = QString::fromUtf8(meaning);
    return m;
}
} // namespace

TEST(SentenceText, TokensSplitAtSpacesAndAroundEveryMark) {
    EXPECT_EQ(splitEnglishText("don't"), (QStringList{"don", "'", "t"}));
    // Runs of spaces give no empty tokens, but a tab is not a separator and stays attached as
    // "\tnow".
    EXPECT_EQ(splitEnglishText("  Hi,  (you)!\tnow"),
              (QStringList{"Hi", ",", "(", "you", ")", "!", "\tnow"}));
    EXPECT_EQ(splitEnglishText("[a]{b};c:\"d\"?."),
              (QStringList{"[", "a", "]", "{", "b", "}", ";", "c", ":", "\"", "d", "\"", "?", "."}));
    EXPECT_TRUE(splitEnglishText("").isEmpty());
}

TEST(SentenceText, WordFormsFollowTheSimpleRulesOnly) {
    // The final y becomes ies for the plural, while ed is simply appended, so "studyed" is
    // expected here.
    EXPECT_EQ(getAllPossibleFormsOfWord("study"),
              (QStringList{"study", "studys", "studyes", "study's", "studies", "studyed", "studying"}));
    EXPECT_EQ(getAllPossibleFormsOfWord("like"),
              (QStringList{"like", "likes", "likees", "like's", "liked", "liking"}));
    EXPECT_FALSE(getAllPossibleFormsOfWord("stop").contains("stopped"));
    EXPECT_EQ(getAllPossibleFormsOfWord(""), (QStringList{"", "s", "es", "'s", "ed", "ing"}));
}

TEST(SentenceText, PurifyStripsSurroundingMarksOfOneWordOnly) {
    // An inner space switches stripping off entirely, so " hello world. " keeps even its outer
    // spaces. Square brackets are not among the stripped marks.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"hello,", "hello"},
                 {"(hello)", "hello"},
                 {"\"hello\"", "hello"},
                 {",", ""},
                 {"hello world", "hello world"},
                 {" hello world. ", " hello world. "},
                 {"'tis", "tis"},
                 {"end.\"", "end"},
                 {"[x]", "[x]"}};
    for (const auto& c : cases)
        EXPECT_EQ(purifySpell(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(SentenceText, HighlightByWordFormsOrByMarks) {
    EXPECT_EQ(highlightedOf("He studies hard.", "study"), QStringList{"studies"});
    EXPECT_EQ(highlightedOf("I liked it", "like"), QStringList{"liked"});
    EXPECT_TRUE(highlightedOf("We stopped.", "stop").isEmpty());
    // Matching ignores case, and "APPLE's" is split at the apostrophe, so only "APPLE" is
    // highlighted.
    EXPECT_EQ(highlightedOf("  Apple, apples and APPLE's.  ", "apple"),
              (QStringList{"Apple", "apples", "APPLE"}));
    // Marks win over the spelling, and the marks are gone from the shown text.
    EXPECT_EQ(highlightedOf("The <b>red</b> fox, <b>quick</b> and red.", "fox"),
              (QStringList{"red", "quick"}));
    EXPECT_EQ(shownOf("The <b>red</b> fox, <b>quick</b> and red.", "fox"), "The red fox,quick and red.");
    // A repeated marked word takes the first occurrence at or after the cursor.
    EXPECT_EQ(highlightedOf("a b a <b>a</b> c", "x"), QStringList{"a"});
    // The tokens are a, b, a, b, a. Marked b takes index 1 and moves the cursor past it, so marked
    // a takes index 2 rather than 0.
    const auto tokens = englishSentenceTokens("a b a <b>b</b> <b>a</b>", "x");
    QList<int> marked;
    for (int i = 0; i < int(tokens.size()); ++i)
        if (tokens[i].highlighted)
            marked << i;
    EXPECT_EQ(marked, (QList<int>{1, 2}));
    EXPECT_EQ(getBoldWordIndices("a b a <b>b</b> <b>a</b>"), (QList<int>{1, 2}));
}

TEST(SentenceText, ChineseMarksGivePositions) {
    EXPECT_EQ(getBoldCharIndices(QStringLiteral("苹<b>果</b>树")), QList<int>{1});
    const ChineseSpan span = chineseSpan(QStringLiteral("苹<b>果</b>树"));
    EXPECT_EQ(span.text, QStringLiteral("苹果树"));
    EXPECT_EQ(span.highlighted, (QList<bool>{false, true, false}));
    // Positions count characters with the tags removed, and only b tags mark: 了 inside i tags adds
    // no index.
    EXPECT_EQ(getBoldCharIndices(QStringLiteral("<b>我们</b>去<i>了</i>")), (QList<int>{0, 1}));
    EXPECT_TRUE(getBoldCharIndices(QStringLiteral("没有标记")).isEmpty());
}

TEST(MeaningMerge, OneItemPerPartOfSpeechMergedItemsMoveLast) {
    // The two "n." items merge and land after "v.", although "n." came first. The repeated 苹果 is
    // dropped and the parts are joined with "；".
    const auto merged =
        mergeMeaningItems({item("n.", "苹果；苹果树"), item("v.", "吃"), item("n.", "苹果，果实")});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(*merged[0].ciXing, "v.");
    EXPECT_EQ(*merged[0].meaning, QStringLiteral("吃"));
    EXPECT_EQ(*merged[1].ciXing, "n.");
    EXPECT_EQ(*merged[1].meaning, QStringLiteral("苹果；苹果树；果实"));

    // The second item adds nothing new, so the first text stays as it was, including its own
    // repetition and its "，".
    const auto same = mergeMeaningItems({item("a.", "a，a"), item("a.", "a")});
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(*same[0].meaning, "a，a");

    // Absent parts of speech are one kind; the ideographic space is trimmed.
    const auto untagged = mergeMeaningItems({item(nullptr, "甲|乙"), item(nullptr, "\u3000乙\u3000,丙")});
    ASSERT_EQ(untagged.size(), 1u);
    EXPECT_FALSE(untagged[0].ciXing.has_value());
    EXPECT_EQ(*untagged[0].meaning, QStringLiteral("甲；乙；丙"));
}
