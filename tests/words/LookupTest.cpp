/*
 * Checks the offline word search: a token in another letter case or an inflected form must lead to
 * a stored word, and the result must carry the right meanings and flags. Each test writes its rows
 * to the local database through the fixture, calls WordBo's searchWordLocalOnly and compares the
 * fields of the result. A database failure has to end in an empty result too.
 */
#include "WordsFixture.h"

using wordstest::WordsTest;

namespace {
class Lookup : public WordsTest {
protected:
    QString found(const QString& spell) {
        // "-" stands for "no word", so hits and misses fit in one table of expected spellings.
        const SearchWordResult r = run(WordBo::instance().searchWordLocalOnly(spell));
        return r.word ? r.word->spell : QStringLiteral("-");
    }
};
} // namespace

TEST_F(Lookup, InflectedFormsAndLetterCases) {
    // An exact spelling wins: "china" and "China" are both stored and each finds itself, while
    // "CHINA" matches neither and gives "china". "studied," in quotes needs two steps, dropping
    // the marks and then turning "ied" into "y".
    const struct {
        const char* token;
        const char* stored;
    } cases[] = {{"Apple", "apple"}, {"apples", "apple"},  {"boxes", "box"},
                 {"cities", "city"}, {"carried", "carry"}, {"worked", "work"},
                 {"moved", "move"},  {"taking", "take"},   {"John's", "John"},
                 {"nasa", "NASA"},   {"london", "London"}, {"china", "china"},
                 {"China", "China"}, {"CHINA", "china"},   {"\"studied,\"", "study"},
                 {"(cats)", "cat"},  {"stopped", "-"},     {"zebra", "-"},
                 {",", "-"}};
    for (const auto& c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.token)), QString::fromUtf8(c.stored)) << c.token;
}

TEST_F(Lookup, MeaningsComeFromTheGeneralDictionaryFirstAndFlagsFromTheLearner) {
    run(db().dictsDao().createEntity(makeDict("0", "sys", QStringLiteral("通用词典"))));
    run(db().dictsDao().createEntity(makeDict("cet4", "sys", QStringLiteral("四级"))));
    addMeaning("m1", "apple", "0", QStringLiteral("苹果"), 2);
    // Added after m1 but with the lower popularity, 1 against 2, and expected first below, so the
    // order of insertion cannot decide.
    addMeaning("m0", "apple", "0", QStringLiteral("苹果树"), 1);
    addMeaning("m2", "apple", "cet4", QStringLiteral("四级的苹果"));
    addMeaning("m3", "book", "cet4", QStringLiteral("书"));
    addMeaning("m4", "cat", "other", QStringLiteral("猫"));

    SearchWordResult apple = run(WordBo::instance().searchWordLocalOnly("apple"));
    ASSERT_TRUE(apple.word);
    ASSERT_EQ(apple.word->meaningItems->size(), 2u);
    EXPECT_EQ(*(*apple.word->meaningItems)[0].meaning, QStringLiteral("苹果树"));
    EXPECT_EQ(*apple.word->pronounce, "p-apple");
    EXPECT_FALSE(*apple.isInMySelectedDicts);
    EXPECT_FALSE(*apple.isInRawWordDict);
    EXPECT_TRUE(apple.soundPath->endsWith("/a/apple.mp3"));

    run(db().learningDictsDao().saveEntity(LearningDict{"u1", "cet4", false, false, std::nullopt,
                                                        std::nullopt, at("2024-01-01T08:00:00"),
                                                        std::nullopt},
                                           false));
    // Both flags were false above. With the learning row for cet4 and the word in the raw-word
    // book, both must turn true.
    ASSERT_TRUE(add("apple").success);
    apple = run(WordBo::instance().searchWordLocalOnly("apple"));
    EXPECT_EQ(apple.word->meaningItems->size(), 2u); // still only the general meanings
    EXPECT_TRUE(*apple.isInMySelectedDicts);
    EXPECT_TRUE(*apple.isInRawWordDict);

    // Without a meaning in dictionary "0" the search falls back to other books, even to one the
    // learner has not selected, as for "cat".
    const SearchWordResult book = run(WordBo::instance().searchWordLocalOnly("book"));
    ASSERT_EQ(book.word->meaningItems->size(), 1u);
    EXPECT_EQ(*(*book.word->meaningItems)[0].meaning, QStringLiteral("书"));
    const SearchWordResult cat = run(WordBo::instance().searchWordLocalOnly("cat"));
    EXPECT_EQ(*(*cat.word->meaningItems)[0].meaning, QStringLiteral("猫"));
    EXPECT_FALSE(*cat.isInMySelectedDicts);
}

TEST_F(Lookup, ADatabaseFailureGivesTheEmptyResult) {
    // A second row with one spelling makes the single-row read fail.
    run(db().customStatement(QStringLiteral("INSERT INTO words (id, spell, popularity, create_time) "
                                            "VALUES ('w-apple2', 'apple', 1, 0)")));
    const SearchWordResult r = run(WordBo::instance().searchWordLocalOnly("apple"));
    EXPECT_FALSE(r.word);
    EXPECT_TRUE(logged(QStringLiteral("本地查词")));
}
