/*
 * Checks how a Chinese answer is compared with a word's meanings, from single syllables up to the
 * blanks a learner sees. Characters become toned pinyin through a table, syllable pairs get a
 * similarity, and an assignment picks the best pairing that keeps the order; its sum over the
 * candidate's syllable count must exceed 0.667. The meaning tests then split a meaning into parts,
 * record the parts already said in the WordWrapper, and render said and unsaid parts differently.
 * A slow reference search written here verifies the fast assignment on random matrices.
 */
#include "search/CartesianProduct.h"
#include "search/ClockLikeAdder.h"
#include "search/Pinyin.h"
#include "search/WordUtil.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Id and spelling are fixed because the tests using this helper depend only on the meaning items.
// Their order matters: the position in the argument becomes the item index that matchedParts
// records.
WordWrapper wrapperWith(std::vector<std::pair<QString, QString>> meanings) {
    WordVo word;
    word.id = QStringLiteral("w1");
    word.spell = QStringLiteral("word");
    std::vector<MeaningItemVo> items;
    for (auto& [ciXing, meaning] : meanings) {
        MeaningItemVo item;
        item.ciXing = ciXing;
        item.meaning = meaning;
        items.push_back(item);
    }
    word.meaningItems = items;
    return WordWrapper(word);
}

// The assignment read literally as an odometer: every state visited, the increasing ones summed.
double odometerMaxSum(const std::vector<std::vector<double>>& m) {
    // Rows are the candidate's syllables, columns the input's. The matrix must have at least one
    // row, since front() and back() are used unchecked.
    const int rows = static_cast<int>(m.size());
    const int maxCol = static_cast<int>(m.front().size()) - 1;
    std::vector<int> cursors(static_cast<size_t>(rows), 0);
    // One step before the first state, so that the first stepRight lands on column 0 instead of
    // skipping it.
    cursors.back() = -1;
    auto finished = [&] { return cursors[0] > maxCol; };
    // A std::function because the lambda calls itself to carry: when row k runs past the last
    // column, the row before it advances. A carry out of row 0 leaves cursors[0] past maxCol, and
    // that ends the enumeration.
    std::function<void(int)> stepRight = [&](int k) {
        if (finished())
            return;
        const int v = ++cursors[static_cast<size_t>(k)];
        if (v <= maxCol) {
            // The rows after the one that moved restart directly behind it, which may put them
            // past the last column. With 2 rows and 2 columns, the carry from {0, 1} gives {1, 2},
            // where the second row is off the end.
            for (int i = k + 1; i < rows; ++i)
                cursors[static_cast<size_t>(i)] = v + (i - k);
        } else if (k > 0) {
            stepRight(k - 1);
        }
    };
    double best = 0;
    for (;;) {
        if (finished())
            break;
        stepRight(rows - 1);
        if (finished())
            break;
        double sum = 0;
        int previous = -1;
        bool increasing = true;
        for (int i = 0; i < rows; ++i) {
            const int c = cursors[static_cast<size_t>(i)];
            // A row past the last column adds nothing but does not spoil the state, so {1, 2} over
            // 2 columns still counts m[0][1].
            if (c > maxCol)
                continue;
            // Two rows may not share a column or cross. States such as {0, 0} are still visited,
            // because only a carry resets the later rows, and they are discarded here.
            if (c <= previous)
                increasing = false;
            previous = c;
            sum += m[static_cast<size_t>(i)][static_cast<size_t>(c)];
        }
        if (increasing && sum >= best)
            best = sum;
    }
    return best;
}

} // namespace

// The worked examples of the matching rules, as one table.
TEST(PinyinMatching, TheWorkedExamples) {
    struct Case {
        const char* input;
        const char* candidate;
        bool contains;
    };
    // The score is the best ordered sum over the candidate's syllable count: ping1 guo3 gives
    // (0.85 + 1) / 2 = 0.925, while mei3 li4 against three syllables gives 2 / 3 = 0.6667, just
    // under the limit. With de5 said as well it is (1 + 1 + 0.667) / 3, about 0.889.
    const Case cases[] = {
        {"ping2 guo3", "ping2 guo3", true}, // 1 per syllable
        {"ping1 guo3", "ping2 guo3", true}, // one tone wrong: 0.925
        {"pin2 guo3", "ping2 guo3", true},  // in/ing: 0.9625
        {"xi3 huan1", "ping2 guo3", false}, // only h/g alike: about 0.06
        {"de5", "de5", false},              // 0.667 is not above 0.667
        {"mei3 li4 de5", "mei3 li4 de5", true},
        {"mei3 li4", "mei3 li4 de5", false}, // 2 / 3
        {"ping2", "ping2 guo3", false},      // one column never pairs two syllables
        // a b c d against b c d e, five unrelated syllables: a must take a column before the rest
        {"di2 gong3 jui4 zen5", "ba1 di2 gong3 jui4", false},
        {"x ping2 guo3!", "ping2 guo3", true}, // stray text is dropped before comparing
    };
    for (const Case& c : cases)
        EXPECT_EQ(fuzzyPinyinContains(QString::fromUtf8(c.input), QString::fromUtf8(c.candidate)), c.contains)
            << c.input << " / " << c.candidate;

    // The values fit weights of 0.35 for the initial, 0.5 for the final and 0.15 for the tone. A
    // wrong tone leaves 0.85; in against ing, alike to 0.85, gives 0.35 + 0.5 * 0.85 + 0.15 =
    // 0.925.
    EXPECT_DOUBLE_EQ(similarityOf2Pinyin("ping1", "ping2"), 0.85);
    EXPECT_DOUBLE_EQ(similarityOf2Pinyin("pin2", "ping2"), 0.925);
    // An exact de5 is held down to 0.667, below what de5 scores against de2, so this syllable
    // alone can never carry a match over the limit.
    EXPECT_DOUBLE_EQ(similarityOf2Pinyin("de5", "de5"), 0.667);
    EXPECT_DOUBLE_EQ(similarityOf2Pinyin("de5", "de2"), 0.85);
    EXPECT_DOUBLE_EQ(similarityOf2Pinyin("an4", "an4"), 1.0); // two zero initials: (0.5 + 0.15) / 0.65
    EXPECT_DOUBLE_EQ(similarityOf2YunMu("an", "uan"), 0.7);   // the input's final is looked up first
    EXPECT_DOUBLE_EQ(similarityOf2YunMu("uan", "an"), 0.5);
    EXPECT_DOUBLE_EQ(similarityOf2ShengMu("p", "b"), 0.85);
    EXPECT_DOUBLE_EQ(similarityOf2ShengMu("b", "x"), 0.0);
}

// A valid syllable is lower case, has an initial or a final or both, and ends in exactly one tone
// digit. So an4 passes without an initial and m2 without a final, but 5 alone does not. After a
// rejection the fields must be empty and the tone 0, with no half-parsed remains.
TEST(PinyinMatching, ParseSplitsSyllablesAndRejectsAnythingElse) {
    struct Case {
        QString syllable;
        bool valid;
        QString shengMu, yunMu;
        int tone;
    };
    const Case cases[] = {
        {"zhang1", true, "zh", "ang", 1}, {"an4", true, "", "an", 4},   {"yi2", true, "y", "i", 2},
        {"lv4", true, "l", "v", 4},       {"m2", true, "m", "", 2},     {"zhang", false, "", "", 0},
        {"5", false, "", "", 0},          {"", false, "", "", 0},       {"zh!ang1", false, "", "", 0},
        {"ZHANG1", false, "", "", 0},     {"zhang9", false, "", "", 0}, {"zhang12", false, "", "", 0},
    };
    for (const Case& c : cases) {
        PinyinParser p(c.syllable);
        EXPECT_EQ(p.parse(), c.valid) << c.syllable.toStdString();
        EXPECT_EQ(p.shengMu, c.shengMu) << c.syllable.toStdString();
        EXPECT_EQ(p.yunMu, c.yunMu) << c.syllable.toStdString();
        EXPECT_EQ(p.tone, c.tone) << c.syllable.toStdString();
        // A malformed syllable resembles nothing, itself included.
        if (!c.valid) {
            EXPECT_EQ(similarityOf2Pinyin(c.syllable, c.syllable), 0.0);
        }
    }
}

TEST(PinyinMatching, TheAssignmentEqualsTheOdometerOnRandomMatrices) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> size(1, 6);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (int round = 0; round < 3000; ++round) {
        // Rows and columns are drawn independently, so matrices with more rows than columns, where
        // some rows must fall off the end, are covered too. Six is small enough for the odometer.
        const int rows = size(random);
        const int cols = size(random);
        std::vector<std::vector<double>> m(static_cast<size_t>(rows),
                                           std::vector<double>(static_cast<size_t>(cols)));
        // About a third of the cells are zero, like syllables that have nothing in common, which
        // also produces ties between assignments.
        for (auto& row : m)
            for (double& v : row)
                v = value(random) < 0.3 ? 0.0 : value(random);
        ASSERT_NEAR(ClockLikeAdder(m).maxSum(), odometerMaxSum(m), 1e-12) << rows << "x" << cols;
    }
    // Two rows and one column: no state counts.
    EXPECT_EQ(ClockLikeAdder({{1.0}, {1.0}}).maxSum(), 0.0);
    // Shifted by one: the first row needs a column before the others, so they never pair.
    EXPECT_EQ(ClockLikeAdder({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}).maxSum(), 0.0);
    // The same diagonal without the extra first row pairs fully: columns 1, 2 and 3 are
    // increasing, and column 0 may stay unused.
    EXPECT_EQ(ClockLikeAdder({{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}).maxSum(), 3.0);
}

TEST(PinyinMatching, ALongMeaningIsMatchedWithoutEnumeratingStates) {
    // 40 candidate syllables against 80 input columns: C(80, 40) states for the odometer.
    std::vector<std::vector<double>> m(40, std::vector<double>(80, 0.0));
    // The ones sit in columns 0, 2, 4 up to 78, so the best assignment has to skip every second
    // column, and its sum is one per row.
    for (size_t i = 0; i < 40; ++i)
        m[i][2 * i] = 1.0;
    EXPECT_DOUBLE_EQ(ClockLikeAdder(m).maxSum(), 40.0);
}

TEST(PinyinTable, TheCompiledTableCarriesItsVersionAndModernReadings) {
    const PinyinTable& table = PinyinTable::instance();
    // Tied to the Unicode data built into the table: replacing that data means changing this value
    // as well.
    EXPECT_EQ(table.unicodeVersion(), "15.0.0");
    EXPECT_GT(table.size(), 20000);
    EXPECT_EQ(table.readings(U'苹'), QStringList{"ping2"});
    // value(0) yields an empty string if the character has no reading, so the check fails cleanly
    // where operator[] would be out of range.
    EXPECT_EQ(table.readings(U'绿').value(0), "lv4"); // ü as v
    EXPECT_TRUE(table.readings(U'行').contains("hang2"));
    EXPECT_TRUE(table.readings(U'的').contains("de5")); // neutral tone as 5
    EXPECT_TRUE(table.readings(U'欸').contains("e4"));  // ê as e
    EXPECT_TRUE(table.readings(U'a').isEmpty());
    EXPECT_EQ(hanziToPinyin("儿"), hanziToPinyin("而")); // substituted before the look-up
    // chineseToPinyin2 gives one string and skips the space, whereas chineseToPinyin gives a list
    // with every combination of readings. For the list, empty text has exactly one combination,
    // the empty one, and a single character without a reading leaves none at all.
    EXPECT_EQ(chineseToPinyin2("苹 果"), "ping2 guo3");
    EXPECT_EQ(chineseToPinyin("苹果"), QStringList{"ping2 guo3"});
    EXPECT_EQ(chineseToPinyin(""), QStringList{""});
    EXPECT_TRUE(chineseToPinyin("苹a").isEmpty());
    const QStringList combinations = chineseToPinyin("行行");
    const int n = static_cast<int>(table.readings(U'行').size());
    ASSERT_EQ(combinations.size(), n * n);
    // Index 1 differs from index 0 only in the last character, so later characters vary fastest.
    // This line needs 行 to have at least two readings.
    EXPECT_EQ(combinations[1], table.readings(U'行')[0] + " " + table.readings(U'行')[1]);
}

TEST(PinyinTable, MalformedEntriesAreLeftOutAndTheRestIsRead) {
    // Each line breaks one rule: 二 mixes good and bad readings, 三 has no tab, 四 has nothing after
    // it, 五六 is two characters, and 七 has only bad readings. The blank line is skipped silently
    // and the carriage return after ba1 must not become part of the reading.
    const QString text = QStringLiteral("# Unicode version: 9.9.9; test\n"
                                        "一\tyi1 yi2\n"
                                        "二\ter4 zhang x!1\n"
                                        "三\n"
                                        "四\t\n"
                                        "五六\twu3\n"
                                        "七\t5 qi\n"
                                        "\n"
                                        "八\tba1\r\n");
    QStringList rejected;
    const PinyinTable table = PinyinTable::fromText(text, &rejected);
    EXPECT_EQ(table.unicodeVersion(), "9.9.9");
    EXPECT_EQ(table.readings(U'一'), (QStringList{"yi1", "yi2"}));
    EXPECT_EQ(table.readings(U'二'), QStringList{"er4"});
    EXPECT_EQ(table.readings(U'八'), QStringList{"ba1"});
    for (char32_t missing : {U'三', U'四', U'五', U'七'})
        EXPECT_TRUE(table.readings(missing).isEmpty());
    EXPECT_EQ(table.size(), 3);
    // In the order met. A bad reading is reported by itself; a line that yields nothing is
    // reported whole, so 七 appears three times over: 5, qi, and then its line.
    EXPECT_EQ(rejected, (QStringList{"zhang", "x!1", "三", "四\t", "五六\twu3", "5", "qi", "七\t5 qi"}));
}

TEST(PermutationAlgorithmStrings, TheFirstListVariesSlowestAndTheCountIsCapped) {
    const QList<QStringList> lists = {{"a", "b"}, {"1", "2", "3"}};
    const auto all = PermutationAlgorithmStrings(lists).permutations();
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all[0], (QStringList{"a", "1"}));
    EXPECT_EQ(all[1], (QStringList{"a", "2"}));
    EXPECT_EQ(all[3], (QStringList{"b", "1"}));
    // No lists at all give one empty permutation, but a single empty list among others gives none,
    // just as a product with a factor of zero is zero.
    EXPECT_EQ(PermutationAlgorithmStrings({}).permutations(), QList<QStringList>{QStringList()});
    EXPECT_TRUE(PermutationAlgorithmStrings({{"a"}, {}}).permutations().isEmpty());
    // Twenty lists of two would make 2^20 = 1,048,576 permutations; the cap keeps a long text of
    // ambiguous characters affordable.
    QList<QStringList> many(20, QStringList{"x", "y"});
    EXPECT_EQ(PermutationAlgorithmStrings(many, 100).permutations().size(), 100);
}

TEST(MeaningParts, SplittingBracketsCleaningAndTheCharacterFallback) {
    // Full-width and ASCII semicolons both separate, empty parts vanish, and spaces are kept, so
    // callers get the parts untrimmed.
    EXPECT_EQ(splitMeaning2Parts("苹果；（用于比喻）"), (QStringList{"苹果", "（用于比喻）"}));
    EXPECT_EQ(splitMeaning2Parts("a;b;;c"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(splitMeaning2Parts(" a ;b"), (QStringList{" a ", "b"}));
    EXPECT_TRUE(isWholeBracketed(" (口语) "));
    EXPECT_TRUE(isWholeBracketed("（用于比喻）"));
    EXPECT_TRUE(isWholeBracketed("[古]"));
    EXPECT_FALSE(isWholeBracketed("打(某人)"));

    // The answer comes first, the meaning part second. Bracketed text is removed from the part
    // before comparing, which is why (某人) need not be said and why a part that is all brackets
    // matches nothing.
    EXPECT_TRUE(fuzzyChineseContains("打", "打(某人)"));
    EXPECT_TRUE(fuzzyChineseContains("喜欢", "[口语]喜欢"));
    EXPECT_TRUE(fuzzyChineseContains("漂亮的", "美丽的，漂亮的"));
    EXPECT_TRUE(fuzzyChineseContains("美丽的", "美丽的，漂亮的"));
    EXPECT_TRUE(fuzzyChineseContains("平果", "苹果")); // same sound, other character
    EXPECT_FALSE(fuzzyChineseContains("喜欢", "苹果"));
    EXPECT_FALSE(fuzzyChineseContains("果", "苹果")); // one of two characters is not enough
    EXPECT_FALSE(fuzzyChineseContains("apple", "苹果"));
    EXPECT_FALSE(fuzzyChineseContains("苹果", "(apple)"));

    EXPECT_EQ(lcsLength("乙丙丁戊", "甲乙丙丁"), 3);
    EXPECT_EQ(lcsLength("", "甲"), 0);
}

TEST(MeaningParts, MatchingCountsNewPartsOnceAndSkipsBracketedOnes) {
    WordWrapper w = wrapperWith({{"n.", "苹果；（用于比喻）"}, {"adj.", "美丽的，漂亮的；好看"}});
    // The triple holds the countable parts, the parts matched so far and those new in this call.
    // The two items have four parts, and the bracketed one is left out, which makes 3.
    EXPECT_EQ(matchInputChineseWithMeaningItems(w, "苹果"), (Triple<int, int, int>(3, 1, 1)));
    EXPECT_EQ(w.matchedParts, (QList<Pair<int, int>>{{0, 0}}));
    // Said again: nothing new, nothing changed.
    EXPECT_EQ(matchInputChineseWithMeaningItems(w, "苹果"), (Triple<int, int, int>(3, 1, 0)));
    EXPECT_EQ(w.matchedParts.size(), 1);
    EXPECT_EQ(matchInputChineseWithMeaningItems(w, "很漂亮的"), (Triple<int, int, int>(3, 2, 1)));
    // Pairs are item index and part index. The comma does not split, so 美丽的，漂亮的 is one part,
    // number 0 of item 1, and saying half of it is enough.
    EXPECT_EQ(w.matchedParts.back(), (Pair<int, int>{1, 0}));
    EXPECT_EQ(matchInputChineseWithMeaningItems(w, "香蕉"), (Triple<int, int, int>(3, 2, 0)));
}

TEST(MeaningParts, TheDisplayHidesUnsaidPartsBehindBlanksAndRevealsHints) {
    const QList<Pair<int, int>> none;
    auto texts = [](const std::vector<MeaningPiece>& pieces) {
        QStringList out;
        for (const MeaningPiece& p : pieces)
            out << p.text;
        return out;
    };
    // The arguments are the meaning, its item index, the number of characters to reveal and the
    // parts said. A hint larger than the part, such as 5 for two characters, simply reveals it
    // all.
    EXPECT_EQ(texts(renderMeaningItemParts("苹果", 0, 0, none)), QStringList{"^^"});
    EXPECT_EQ(texts(renderMeaningItemParts("苹果", 0, 1, none)), QStringList{"苹^"});
    const auto full = renderMeaningItemParts("苹果", 0, 5, none);
    EXPECT_EQ(texts(full), QStringList{"苹果"});
    EXPECT_EQ(full[0].kind, MeaningPiece::Kind::Hidden); // revealed, yet not said
    // Only Chinese characters are blanked; Latin letters stay readable. Separators are pieces of
    // their own, normalised to the full-width form, and the empty part leaves no double separator.
    EXPECT_EQ(texts(renderMeaningItemParts("a;b;;c", 0, 0, none)), (QStringList{"a", "；", "b", "；", "c"}));

    // The pair {1, 1} matches because the item index passed below is 1. Brackets stay visible
    // around blanked text, and piece 1 is the separator, so the said part is piece 2.
    const QList<Pair<int, int>> said = {{1, 1}};
    const auto pieces = renderMeaningItemParts("好(的)；漂亮", 1, 0, said);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "^(^)");
    EXPECT_EQ(pieces[2].kind, MeaningPiece::Kind::Matched);
    EXPECT_EQ(pieces[2].text, "漂亮");

    WordWrapper w = wrapperWith({{"n.", "苹果"}, {"", "水果"}});
    w.hintCount = 1;
    const auto blocks = renderAsrMeaningItems(w);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].ciXing, "n.");
    EXPECT_EQ(texts(blocks[0].pieces), QStringList{"苹^"});
}
