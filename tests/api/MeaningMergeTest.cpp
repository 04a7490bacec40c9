/*
 * Checks how the meaning items of a word are merged by part of speech and turned into display
 * text. A table of cases builds a word from short item lists and compares both the merged items
 * and the final string. The remaining tests cover what surrounds the merge: the source word stays
 * as it was, a string set by hand takes precedence, and sentences are collected over all items.
 */
#include "api/WordVo.h"

#include <gtest/gtest.h>

namespace {

struct Item {
    std::optional<QString> ciXing;
    std::optional<QString> meaning;
};

// The list is created even for no items, so it is present but empty, unlike that of a default
// WordVo.
WordVo wordOf(const std::vector<Item>& items) {
    WordVo w;
    w.spell = QStringLiteral("w");
    w.meaningItems.emplace();
    for (const auto& i : items) {
        MeaningItemVo m;
        m.ciXing = i.ciXing;
        m.meaning = i.meaning;
        w.meaningItems->push_back(m);
    }
    return w;
}

// Writes each item as "part|meaning". The sign ∅ stands for null, so a merged item with a null
// part of speech would differ from one with an empty part.
QString merged(const WordVo& w) {
    QStringList out;
    for (const auto& m : w.getMergedMeaningItems())
        out << m.ciXing.value_or(QStringLiteral("∅")) + QLatin1Char('|') +
                   m.meaning.value_or(QStringLiteral("∅"));
    return out.join(QStringLiteral(" / "));
}

const QString none = QString();
// Gives a value that is present even for "", which the table needs beside std::nullopt.
std::optional<QString> t(const char* s) {
    return QString::fromUtf8(s);
}

TEST(MeaningMerge, Cases) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        const char* merged;
        const char* display;
    };
    // In the first case the second "n." item adds only 堤, since 河岸 is already there, and the
    // untagged item vanishes because both its terms are known by then. Where a duplicate is
    // skipped, its comma stays in the merged item ("d，；e；") and only the display text tidies it to
    // "d；e".
    const Case cases[] = {
        {"worked example",
         {{t("n."), t("银行，河岸")},
          {t("vt."), t("存款；依靠")},
          {t("n."), t("河岸；堤")},
          {std::nullopt, t("银行；堤")}},
         "n.|银行，河岸；堤； / vt.|存款；依靠；",
         "n. 银行，河岸；堤\nvt. 存款；依靠"},
        {"null and empty part of speech are one group",
         {{std::nullopt, t("甲")}, {t(""), t("乙")}},
         "|甲；乙；",
         "甲；乙"},
        {"skipped duplicate leaves its comma",
         {{t("n."), t("a，b；c")}, {t("n."), t("d，a；e")}},
         "n.|a，b；c；d，；e；",
         "n. a，b；c；d；e"},
        {"equal vt. and vi. fold into v. at the end",
         {{t("vt."), t("放弃，抛弃")}, {t("n."), t("弃权")}, {t("vi."), t("放弃、抛弃")}},
         "n.|弃权； / v.|放弃，抛弃；",
         "n. 弃权\nv. 放弃，抛弃"},
        {"fold replaces an existing v. in place",
         {{t("v."), t("x")}, {t("vt."), t("放弃")}, {t("vi."), t("放弃")}},
         "v.|放弃；",
         "v. 放弃"},
        {"vt. equal to v. is dropped", {{t("v."), t("走")}, {t("vt."), t("走")}}, "v.|走；", "v. 走"},
        {"vt. alone stays", {{t("vt."), t("走")}}, "vt.|走；", "vt. 走"},
        {"untagged with a new term stays",
         {{t("n."), t("银行")}, {std::nullopt, t("银行、河岸")}},
         "n.|银行； / |银行，河岸；",
         "n. 银行\n银行，河岸"},
        {"untagged alone", {{std::nullopt, t("苹果")}}, "|苹果；", "苹果"},
        {"untagged empty meaning disappears", {{std::nullopt, t("")}}, "", ""},
        {"separators only", {{t("n."), t(";；,，")}}, "n.|", "n. "},
        {"keys compare exactly",
         {{t("n."), t("甲")}, {t("n. "), t("乙")}},
         "n.|甲； / n. |乙；",
         "n. 甲\nn.  乙"},
        {"null meanings are skipped", {{t("n."), std::nullopt}, {t("n."), t("甲")}}, "n.|甲；", "n. 甲"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WordVo w = wordOf(c.items);
        EXPECT_EQ(merged(w), QString::fromUtf8(c.merged));
        // The display text drops the closing "；" that the merged items keep.
        EXPECT_EQ(w.getMeaningStr(), QString::fromUtf8(c.display));
    }
}

TEST(MeaningMerge, MergedItemsCarryOnlyPartOfSpeechAndMeaning) {
    WordVo w = wordOf({{t("n."), t("银行")}});
    (*w.meaningItems)[0].id = QStringLiteral("m1");
    (*w.meaningItems)[0].sentences.emplace();
    const auto items = w.getMergedMeaningItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].id);
    EXPECT_FALSE(items[0].sentences);
    EXPECT_FALSE(items[0].dict);
    // `at` checks the range, and the id shows that the merge worked on items of its own.
    EXPECT_TRUE(w.meaningItems->at(0).id); // the word itself is untouched
}

TEST(MeaningMerge, MeaningStrWinsEvenWhenEmpty) {
    WordVo w = wordOf({{t("n."), t("银行")}});
    // Even a null string counts as set and hides the merged meaning. QString compares null and
    // empty as equal, so the check holds for either.
    w.setMeaningStr(QString());
    EXPECT_EQ(w.getMeaningStr(), QString());
    w.setMeaningStr(QStringLiteral("[ 都不对 ]"));
    EXPECT_EQ(w.getMeaningStr(), QStringLiteral("[ 都不对 ]"));
    // Here the list itself is absent, not merely empty.
    WordVo bare;
    EXPECT_TRUE(bare.getMergedMeaningItems().empty());
    EXPECT_EQ(bare.getMeaningStr(), QString());
}

TEST(MeaningMerge, SentencesGetterCollectsItemByItem) {
    WordVo w = wordOf({{t("n."), t("a")}, {t("v."), t("b")}, {t("adj."), t("c")}});
    auto sentence = [](const char* id) {
        SentenceVo s;
        s.id = QString::fromLatin1(id);
        return s;
    };
    (*w.meaningItems)[0].sentences = std::vector<SentenceVo>{sentence("s1"), sentence("s2")};
    (*w.meaningItems)[2].sentences = std::vector<SentenceVo>{sentence("s3")};
    // The second item has no sentences and is passed over, so s3 of the third item follows s2 at
    // index 2.
    auto all = w.sentences();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, QStringLiteral("s1"));
    EXPECT_EQ(all[2].id, QStringLiteral("s3"));
    // Emptying the returned list must not reach the word, which the second call shows.
    all.clear();
    EXPECT_EQ(w.sentences().size(), 3u);
    EXPECT_TRUE(WordVo{}.sentences().empty());
}

} // namespace
