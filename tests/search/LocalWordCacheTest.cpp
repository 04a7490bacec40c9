#include "../db/DbFixture.h"
#include "../db/SqliteSteps.h"

#include "common/LoadingService.h"
#include "common/Util.h"
#include "db/GlobalUser.h"
#include "db/PendingTexts.h"
#include "db/SearchIndex.h"
#include "search/LocalWordCache.h"

#include <QTimer>
#include <algorithm>
#include <optional>
#include <sqlite3.h>
#include <string_view>

using dbtest::DbTest;

namespace {

Word word(const QString& id, const QString& spell) {
    Word w;
    w.id = id;
    w.spell = spell;
    w.popularity = 0;
    w.createTime = DbTest::at("2024-01-01T08:00:00");
    return w;
}

MeaningItem meaning(const QString& id, const QString& wordId, const QString& dictId, const QString& text,
                    qint64 popularity = 999) {
    MeaningItem m;
    m.id = id;
    m.wordId = wordId;
    m.dictId = dictId;
    m.ciXing = QStringLiteral("n.");
    m.meaning = text;
    m.popularity = popularity;
    m.createTime = DbTest::at("2024-01-01T08:00:00");
    return m;
}

QStringList spells(const QList<WordVo>& words) {
    QStringList out;
    for (const WordVo& w : words)
        out << w.spell;
    return out;
}

QStringList meanings(const WordVo& w) {
    QStringList out;
    for (const MeaningItemVo& m : w.meaningItems.value_or(std::vector<MeaningItemVo>()))
        out << m.meaning.value_or(QString());
    return out;
}

class LocalWordCacheTest : public DbTest {
protected:
    void TearDown() override {
        Global::loggedInUser.reset();
        DbTest::TearDown();
    }
    QList<WordVo> search(const QString& text) {
        return run(LocalWordCache::instance().fuzzySearchWord(text));
    }
    void addWords(QList<Word> rows) { run(db().insertAll(std::move(rows))); }
    void addMeanings(QList<MeaningItem> rows) { run(db().insertAll(std::move(rows))); }
    // What a plain scan with LIKE gives for a typed text: spelling prefixes, then infixes, 30 at most.
    QStringList scan(const QString& input) {
        const QString lowered = input.toLower();
        const SqlResult prefix = run(db().customSelect(
            QStringLiteral("SELECT spell FROM words WHERE spell LIKE ? ORDER BY spell, rowid LIMIT 20"),
            sqlParams(lowered + QLatin1Char('%'))));
        QStringList out;
        for (const auto& r : prefix.rows)
            out << std::get<QString>(r[0]);
        const SqlResult infix = run(db().customSelect(
            QStringLiteral("SELECT spell FROM words WHERE spell LIKE ? AND NOT spell LIKE ? "
                           "ORDER BY spell, rowid LIMIT ?"),
            sqlParams(QLatin1Char('%') + lowered + QLatin1Char('%'), lowered + QLatin1Char('%'),
                      qint64(30 - out.size()))));
        for (const auto& r : infix.rows)
            out << std::get<QString>(r[0]);
        return out;
    }
    qint64 count(const QString& sql) {
        return std::get<qint64>(run(db().customSelect(sql)).rows.value(0).value(0));
    }
    // Both full-text indexes hold exactly their tables' texts (SQLite compares them with the tables).
    void expectExactIndexes() {
        for (const char* fts : {"words_fts", "meaning_items_fts"})
            EXPECT_NO_THROW(run(
                db().customStatement(QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('integrity-check', 1)")
                                         .arg(QLatin1String(fts)))))
                << fts;
    }
    // n words "<id><i>" spelt "<stem><i>".
    static QList<Word> numberedWords(const char* id, const char* stem, int n) {
        QList<Word> rows;
        for (int i = 0; i < n; ++i)
            rows << word(QLatin1String(id) + QString::number(i), QLatin1String(stem) + QString::number(i));
        return rows;
    }
    // The spellings the full-text index itself holds a phrase in.
    qint64 indexedSpellings(const char* phrase) {
        return count(QStringLiteral("SELECT COUNT(*) FROM words_fts WHERE words_fts MATCH '\"%1\"'")
                         .arg(QLatin1String(phrase)));
    }
    void batchesLeaveRowsAsTheyWere(int padding);
    // A merge setting a full-text index keeps in the file; none set is FTS5's own default.
    qint64 setting(const char* fts, const char* key) {
        const SqlResult set = run(db().customSelect(QStringLiteral("SELECT v FROM %1_config WHERE k = '%2'")
                                                        .arg(QLatin1String(fts), QLatin1String(key))));
        if (!set.rows.isEmpty())
            return std::get<qint64>(set.rows[0][0]);
        return std::string_view(key) == "crisismerge" ? 16 : 4;
    }
    qint64 automerge(const char* fts) { return setting(fts, "automerge"); }
    void waitForTheFiller() {
        ASSERT_TRUE(test::waitUntil([] { return !db().searchIndexFilling(); }));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")), 0);
        // Told to merge only by the filler while it fills, an index merges on its own again after,
        // sixteen segments at a time as the filler did: a merge of four at a time, level upon level,
        // came to copy a common letter's entries of most of a large book in one step.
        for (const char* fts : {"words_fts", "meaning_items_fts"}) {
            EXPECT_EQ(automerge(fts), 16) << fts;
            EXPECT_EQ(setting(fts, "usermerge"), 16) << fts;
            EXPECT_EQ(setting(fts, "crisismerge"), 32) << fts;
        }
    }
};

} // namespace

TEST_F(LocalWordCacheTest, PrefixesComeFirstThenInfixesInSpellingOrderAtMostThirtyWords) {
    QList<Word> rows;
    for (int i = 24; i >= 0; --i)
        rows << word(QStringLiteral("p%1").arg(i), QStringLiteral("app%1").arg(i, 2, 10, QLatin1Char('0')));
    for (int i = 0; i < 15; ++i)
        rows << word(QStringLiteral("i%1").arg(i), QStringLiteral("h%1app").arg(i, 2, 10, QLatin1Char('0')));
    rows << word("x1", "banana") << word("x2", "Apple");
    addWords(rows);

    const QList<WordVo> found = search("app");
    QStringList expected;
    expected << "Apple"; // LIKE compares ASCII letters without regard to case; "A" sorts first
    for (int i = 0; i < 19; ++i)
        expected << QStringLiteral("app%1").arg(i, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("h%1app").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(spells(found), expected);
    EXPECT_EQ(spells(search("App")), expected);
    EXPECT_EQ(spells(search("h03a")), QStringList{"h03app"});
    EXPECT_TRUE(search("   ").isEmpty());
    EXPECT_TRUE(search("zzz").isEmpty());
}

// The typed text goes into the LIKE patterns as it is (a bound parameter, never SQL): "%" and "_"
// stand for any run of characters and any one character, and a backslash is a character like others.
TEST_F(LocalWordCacheTest, PercentAndUnderscoreActAsLikeWildcards) {
    QStringList texts = {"a_c", "abc", "aXc", "ac", "xabcx", "50%off", "500", "back\\slash", "backslash"};
    for (int i = 0; i < 20; ++i)
        texts << QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'));
    QList<Word> rows;
    for (int i = 0; i < texts.size(); ++i)
        rows << word(QStringLiteral("id%1").arg(i), texts[i]);
    addWords(rows);
    QStringList bySpelling = texts;
    std::sort(bySpelling.begin(), bySpelling.end()); // binary order, as the spelling column sorts
    const QStringList first20 = bySpelling.first(20);

    EXPECT_EQ(spells(search("a_c")), (QStringList{"aXc", "a_c", "abc", "xabcx"}));
    EXPECT_EQ(spells(search("%")), first20);
    EXPECT_EQ(spells(search("_")), first20);
    EXPECT_EQ(spells(search("%%")), first20);
    EXPECT_EQ(spells(search("0%f")), QStringList{"50%off"});
    EXPECT_EQ(spells(search("b%h")), (QStringList{"back\\slash", "backslash"}));
    EXPECT_EQ(spells(search("k\\s")), QStringList{"back\\slash"});
    addMeanings({meaning("m1", "id1", "0", "百分之五十%折扣"), meaning("m2", "id6", "0", "五百折扣"),
                 meaning("m3", "id3", "0", "十分打折")});
    EXPECT_EQ(spells(search("十%折")), (QStringList{"abc", "ac"}));
    EXPECT_EQ(spells(search("五_折")), QStringList{"500"});
}

TEST_F(LocalWordCacheTest, ChineseFindsWordsByMeaningInSpellingOrderAndAsciiNeverSearchesMeanings) {
    addWords({word("w1", "pear"), word("w2", "apple"), word("w3", "applet"), word("w4", "fruit")});
    addMeanings({meaning("m1", "w2", "0", "苹果", 5), meaning("m2", "w1", "0", "梨；像苹果的水果", 1),
                 meaning("m3", "w4", "0", "水果", 1), meaning("m4", "w3", "0", "小程序 applet", 1),
                 meaning("m5", "w1", "0", "梨 xyz", 2)});
    EXPECT_EQ(spells(search("苹果")), (QStringList{"apple", "pear"}));
    EXPECT_EQ(spells(search("苹")), (QStringList{"apple", "pear"}));
    EXPECT_EQ(spells(search("果")), (QStringList{"apple", "fruit", "pear"}));
    EXPECT_EQ(spells(search("序 APP")), QStringList{"applet"}); // LIKE folds ASCII case
    EXPECT_TRUE(search("程序").size() == 1);
    // An ASCII input never searches meanings, even when no spelling matches.
    EXPECT_TRUE(search("xyz").isEmpty());
    EXPECT_TRUE(search("香蕉").isEmpty());

    // The meaning index follows writes, replacements and deletions.
    addMeanings({meaning("m1", "w2", "0", "香蕉", 5)}); // INSERT OR REPLACE of the same id
    EXPECT_EQ(spells(search("香蕉")), QStringList{"apple"});
    EXPECT_EQ(spells(search("苹果")), QStringList{"pear"});
    run(db().deleteWhere<MeaningItem>(QStringLiteral("\"id\" = ?"), sqlParams(QStringLiteral("m2"))));
    EXPECT_TRUE(search("苹果").isEmpty());
    run(db().customStatement(QStringLiteral("UPDATE meaning_items SET meaning = '苹果派' WHERE id = 'm3'")));
    EXPECT_EQ(spells(search("苹果")), QStringList{"fruit"});
}

TEST_F(LocalWordCacheTest, MeaningRowsCountAgainstTheLimitBeforeWordsAreCollected) {
    QList<Word> rows;
    QList<MeaningItem> items;
    for (int i = 0; i < 25; ++i)
        items << meaning(QStringLiteral("a%1").arg(i), "w0", "0", QStringLiteral("水果%1").arg(i), i);
    rows << word("w0", "word0");
    for (int i = 1; i <= 10; ++i) {
        rows << word(QStringLiteral("w%1").arg(i), QStringLiteral("word%1").arg(i));
        items << meaning(QStringLiteral("b%1").arg(i), QStringLiteral("w%1").arg(i), "0", "水果", 100 + i);
    }
    addWords(rows);
    addMeanings(items);
    // 25 of the 30 meaning rows belong to w0: the other five give five more words.
    EXPECT_EQ(search("水果").size(), 6);
}

TEST_F(LocalWordCacheTest, ChosenBooksGiveAllTheirMeaningsOtherwiseOneGeneralMeaning) {
    addWords({word("w1", "apple"), word("w2", "apply"), word("w3", "appoint")});
    addMeanings({meaning("g1", "w1", "0", "苹果(通用)", 1), meaning("b2", "w1", "d1", "苹果公司", 20),
                 meaning("b1", "w1", "d1", "苹果", 10), meaning("b3", "w1", "d2", "苹果树", 15),
                 meaning("g2", "w2", "0", "申请", 9), meaning("g3", "w2", "0", "应用", 3),
                 meaning("x1", "w3", "d9", "任命", 1)});
    LearningDict d1;
    d1.userId = "u1";
    d1.dictId = "d1";
    d1.createTime = at("2024-01-01T08:00:00");
    LearningDict d2 = d1;
    d2.dictId = "d2";
    run(db().insertAll(QList<LearningDict>{d1, d2}));

    // Nobody logged in: one general meaning at most.
    QList<WordVo> found = search("app");
    ASSERT_EQ(spells(found), (QStringList{"apple", "apply", "appoint"}));
    EXPECT_EQ(meanings(found[0]), QStringList{"苹果(通用)"});
    EXPECT_EQ(meanings(found[1]), QStringList{"应用"});
    EXPECT_TRUE(meanings(found[2]).isEmpty());

    Global::loggedInUser = makeUser("u1");
    found = search("app");
    EXPECT_EQ(meanings(found[0]), (QStringList{"苹果", "苹果树", "苹果公司"}));
    EXPECT_EQ(meanings(found[1]), QStringList{"应用"});
    EXPECT_TRUE(meanings(found[2]).isEmpty());
    const MeaningItemVo& first = found[0].meaningItems->front();
    EXPECT_EQ(first.id, "b1");
    EXPECT_EQ(first.ciXing, "n.");
    EXPECT_FALSE(first.dict.has_value());
}

TEST_F(LocalWordCacheTest, ADatabaseErrorYieldsAnEmptyListAndNoToast) {
    addWords({word("w1", "apple")});
    ASSERT_EQ(search("apple").size(), 1);
    run(db().close());
    EXPECT_TRUE(search("apple").isEmpty());
    EXPECT_TRUE(toasts.errors.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("本地搜索单词")));
}

TEST_F(LocalWordCacheTest, AnOlderFileGainsTheMeaningIndexOnItsNextOpening) {
    addWords({word("w1", "apple")});
    addMeanings({meaning("m1", "w1", "0", "苹果")});
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        // What a file of the first schema version holds: the tables only.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().toUtf8().constData(), &raw), SQLITE_OK);
        SearchIndex::registerTokenizer(raw);
        for (const char* sql :
             {"DROP TABLE meaning_items_fts", "DROP TABLE words_fts", "DROP INDEX idx_words_spell_nocase",
              "DROP INDEX idx_meaning_items_popularity", "PRAGMA user_version = 1"})
            ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(raw);
    }
    EXPECT_EQ(spells(search("苹果")), QStringList{"apple"});
    const SqlResult version = run(db().customSelect(QStringLiteral("PRAGMA user_version")));
    EXPECT_EQ(std::get<qint64>(version.rows[0][0]), MyDatabase::schemaVersion);
}

TEST_F(LocalWordCacheTest, AVersionThreeFileGetsItsFullTextIndexesAnew) {
    addWords({word("w1", "apple"), word("w2", "maple")});
    addMeanings({meaning("m1", "w1", "0", "苹果树"), meaning("m2", "w2", "0", "枫树")});
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        // The full-text indexes as version 3 made them: single characters, column sizes kept.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().toUtf8().constData(), &raw), SQLITE_OK);
        SearchIndex::registerTokenizer(raw);
        for (const char* sql :
             {"DROP TABLE meaning_items_fts", "DROP TABLE words_fts",
              "CREATE VIRTUAL TABLE words_fts USING fts5(spell, content='words', tokenize='welko_chars')",
              "CREATE VIRTUAL TABLE meaning_items_fts USING fts5(meaning, content='meaning_items', "
              "tokenize='welko_chars')",
              "INSERT INTO words_fts (words_fts) VALUES ('rebuild')",
              "INSERT INTO meaning_items_fts (meaning_items_fts) VALUES ('rebuild')",
              "PRAGMA user_version = 3"})
            ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(raw);
    }
    EXPECT_EQ(spells(search("ple")), (QStringList{"apple", "maple"}));
    EXPECT_EQ(spells(search("树")), (QStringList{"apple", "maple"}));
    const SqlResult version = run(db().customSelect(QStringLiteral("PRAGMA user_version")));
    EXPECT_EQ(std::get<qint64>(version.rows[0][0]), MyDatabase::schemaVersion);
    const SqlResult shapes = run(db().customSelect(QStringLiteral(
        "SELECT sql FROM sqlite_master WHERE name IN ('words_fts', 'meaning_items_fts') ORDER BY name")));
    ASSERT_EQ(shapes.rows.size(), 2);
    EXPECT_TRUE(std::get<QString>(shapes.rows[0][0]).contains(QStringLiteral("columnsize=0")));
    EXPECT_TRUE(std::get<QString>(shapes.rows[1][0]).contains(QStringLiteral("welko_grams")));
    // Writes after the upgrade keep the new indexes in step.
    run(db().insert(word("w3", "dimple")));
    EXPECT_EQ(spells(search("mple")), (QStringList{"dimple"}));
}

// A large version-three file: its full-text indexes are filled a batch at a time, with the event loop
// running between the batches and the loading overlay telling how far the upgrade is; the statement
// that opened the file waits for the whole upgrade, and finds what a plain scan finds.
TEST_F(LocalWordCacheTest, AnUpgradeOfALargeFileLetsTheEventLoopRunAndShowsItsProgress) {
    constexpr int n = 2 * MyDatabase::upgradeBatchRows + 500;
    QList<Word> words;
    QList<MeaningItem> items;
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("w%1").arg(i);
        words << word(id, QStringLiteral("spell%1").arg(i));
        items << meaning(QStringLiteral("m%1").arg(i), id, "0", QStringLiteral("释义%1").arg(i));
    }
    words << word("w-apple", "apple");
    addWords(words);
    addMeanings(items);
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().toUtf8().constData(), &raw), SQLITE_OK);
        SearchIndex::registerTokenizer(raw);
        for (const char* sql :
             {"DROP TABLE meaning_items_fts", "DROP TABLE words_fts",
              "CREATE VIRTUAL TABLE words_fts USING fts5(spell, content='words', tokenize='welko_chars')",
              "CREATE VIRTUAL TABLE meaning_items_fts USING fts5(meaning, content='meaning_items', "
              "tokenize='welko_chars')",
              "PRAGMA user_version = 3"})
            ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(raw);
    }
    // The steps change the message of one overlay: shown again at every step, it restarted its spinner
    // and repainted the window twice a step, and the spinner stood still for a third of a second.
    QStringList progress;
    int shown = 0;
    const QMetaObject::Connection watching =
        QObject::connect(&LoadingService::instance(), &LoadingService::messageChanged,
                         [&](const QString& m) { progress << m; });
    const QMetaObject::Connection counting =
        QObject::connect(&LoadingService::instance(), &LoadingService::showingChanged, [&](bool showing) {
            if (showing)
                ++shown;
        });
    // A turn of the event loop after the first statement began: the upgrade is still on, on screen.
    std::optional<bool> upgradingWhenTheLoopRan;
    QTimer::singleShot(0, [&] { upgradingWhenTheLoopRan = LoadingService::instance().isShowing(); });
    auto opening = db().customSelect(QStringLiteral("SELECT COUNT(*) FROM \"words\""));
    const SqlResult counted = run(std::move(opening));
    QObject::disconnect(watching);
    QObject::disconnect(counting);
    EXPECT_EQ(std::get<qint64>(counted.rows[0][0]), n + 1);
    EXPECT_EQ(shown, 1) << "the overlay shows once for the whole upgrade";
    ASSERT_TRUE(upgradingWhenTheLoopRan.has_value());
    EXPECT_TRUE(*upgradingWhenTheLoopRan);
    EXPECT_GE(progress.size(), 3) << progress.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(progress.value(0).startsWith(QStringLiteral("正在升级本地词库 ")))
        << progress.value(0).toStdString();
    EXPECT_EQ(progress.value(progress.size() - 1), QStringLiteral("正在升级本地词库 100%"));
    EXPECT_FALSE(LoadingService::instance().isShowing()) << "the overlay closes with the upgrade";
    const SqlResult version = run(db().customSelect(QStringLiteral("PRAGMA user_version")));
    EXPECT_EQ(std::get<qint64>(version.rows[0][0]), MyDatabase::schemaVersion);
    EXPECT_EQ(spells(search("apple")), QStringList{"apple"});
    EXPECT_EQ(spells(search("释义4321")), QStringList{"spell4321"});
    EXPECT_EQ(spells(search("ll4499")), QStringList{"spell4499"});
}

TEST_F(LocalWordCacheTest, ATextInVeryManyRowsGivesTheFirstOnesInOrder) {
    QList<Word> rows;
    QList<MeaningItem> items;
    for (int i = 0; i < 1100; ++i) {
        const QString id = QStringLiteral("w%1").arg(i, 4, 10, QLatin1Char('0'));
        rows << word(id, QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')));
        items << meaning(QStringLiteral("m%1").arg(i), id, "0", QStringLiteral("好的%1").arg(i), 5000 - i);
    }
    addWords(rows);
    addMeanings(items);
    QStringList expected;
    for (int i = 1070; i < 1100; ++i)
        expected << QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(spells(search("的")), expected);
    EXPECT_EQ(spells(search("的1099")), QStringList{"s1099"});
    // The same for spellings: every one of the 1,100 contains "0", none begins with it.
    QStringList first30;
    for (int i = 0; i < 30; ++i)
        first30 << QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(spells(search("0")), first30);
}

TEST_F(LocalWordCacheTest, TheIndexFollowsSingleWritesAndAFailedBatchLeavesItAsItWas) {
    addWords({word("w1", "apple"), word("w2", "pear")});
    addMeanings({meaning("m1", "w1", "0", "苹果"), meaning("m2", "w2", "0", "梨")});

    // A batch that fails half-way (a duplicate key) is rolled back, index included.
    QList<MeaningItem> failing = {meaning("m3", "w2", "0", "香梨"), meaning("m1", "w1", "0", "沙果")};
    EXPECT_ANY_THROW(run(db().insertAll(failing, InsertMode::Insert)));
    EXPECT_EQ(spells(search("苹果")), QStringList{"apple"});
    EXPECT_TRUE(search("香梨").isEmpty());
    EXPECT_TRUE(search("沙果").isEmpty());

    // Single-row writes after it are indexed again, row by row.
    run(db().insert(meaning("m4", "w2", "0", "香梨")));
    EXPECT_EQ(spells(search("香梨")), QStringList{"pear"});
    Word renamed = word("w1", "crabapple");
    run(db().upsert(renamed));
    EXPECT_EQ(spells(search("crab")), QStringList{"crabapple"});
    EXPECT_EQ(spells(search("rabap")), QStringList{"crabapple"});
    run(db().deleteWhere<Word>(QStringLiteral("\"id\" = ?"), sqlParams(QStringLiteral("w2"))));
    EXPECT_TRUE(search("ear").isEmpty());
}

// The spelling prefix is read from a range of the case-insensitive index and the infix from one
// full-text query; both must give exactly what a plain scan with LIKE gives: the same words in
// spelling order (ties by row), whatever the case, the characters next to the range's ends ("@" and
// "`" around the letters, "[" after "Z"), non-ASCII letters (which LIKE does not fold) and equal
// spellings.
TEST_F(LocalWordCacheTest, SpellingPrefixAndInfixGiveWhatAPlainScanGives) {
    const QStringList texts = {"apple",      "Apple",  "APPLE", "apples", "appla", "Appz",
                               "app@x",      "app`x",  "app[",  "appZ",   "appé",  "appÉ",
                               "éclair",     "Éclair", "xapp",  "xApple", "ab",    "abc",
                               "ab\xc3\xbf", "b",      "z{",    "z}",     "apple", "ap"};
    QList<Word> rows;
    for (int i = 0; i < texts.size(); ++i)
        rows << word(QStringLiteral("w%1").arg(i), texts[i]);
    addWords(rows);
    const auto scan = [this](const QString& input) { return LocalWordCacheTest::scan(input); };
    for (const char* input :
         {"a",    "A", "ap", "app", "APP",        "apple", "app@", "app`", "app[", "appz", "appé",
          "appÉ", "é", "É",  "ab",  "ab\xc3\xbf", "z",     "z{",   "pp",   "PL",   "x"}) {
        const QString text = QString::fromUtf8(input);
        const QStringList expected = scan(text);
        EXPECT_EQ(spells(search(text)), expected) << input;
    }
    EXPECT_EQ(scan(QStringLiteral("app")).size(), 15); // the table above is not empty by accident

    // The prefix is read variant by variant ("AP", "Ap", "aP", "ap", ...): more than twenty matches
    // spread over many case variants, with spellings between the variants that match none, and
    // infixes of one, two and three or more characters (the last found by three-character pieces).
    QList<Word> more;
    const QStringList cased = {"aPple", "ApPle", "APple", "apPLE",  "aPPle",  "ApPLE", "aPpLe", "APpLe",
                               "ApQ",   "AoZ",   "aQ",    "Ao",     "apa",    "APa",   "Apo",   "a",
                               "A",     "aP",    "AP",    "xaPpLe", "yAPPLE", "lapp",  "PPL",   "zppl"};
    for (int i = 0; i < cased.size(); ++i)
        more << word(QStringLiteral("c%1").arg(i), cased[i]);
    addWords(more);
    for (const char* input :
         {"a", "A", "ap", "aP", "Ap", "AP", "app", "aPp", "APPL", "apple", "APPLES", "apq", "ao", "p", "pp",
          "ppl", "PPLE", "ple", "pLe", "apa", "q", "zz", "yapp",
          // wildcards: a head before them or none, several pieces, pieces of one to three characters
          "a_p", "A%e", "_", "%", "%p%l", "p_e", "__", "_pP", "ap_l%", "x%pl_", "a%PL", "%ppl"}) {
        const QString text = QString::fromUtf8(input);
        EXPECT_EQ(spells(search(text)), scan(text)) << input;
    }
    const SqlResult beginning =
        run(db().customSelect(QStringLiteral("SELECT COUNT(*) FROM words WHERE spell LIKE 'ap%'")));
    EXPECT_GT(std::get<qint64>(beginning.rows[0][0]), 20); // more than one page of prefixes
}

// A batch into a table that already has rows: the rows it replaces leave the full-text index with
// their old texts, its new rows enter it, and the rows it leaves alone stay found.
TEST_F(LocalWordCacheTest, ABatchOverStoredRowsKeepsTheIndexExact) {
    addWords({word("w1", "lantern"), word("w2", "pattern"), word("w3", "western")});
    addMeanings({meaning("m1", "w1", "0", "灯笼"), meaning("m2", "w2", "0", "图案")});
    addWords({word("w2", "patron"), word("w4", "eastern")});
    addMeanings({meaning("m2", "w2", "0", "赞助人"), meaning("m3", "w4", "0", "东方的")});
    EXPECT_EQ(spells(search("tern")), (QStringList{"eastern", "lantern", "western"}));
    EXPECT_EQ(spells(search("atro")), QStringList{"patron"});
    EXPECT_TRUE(search("图案").isEmpty());
    EXPECT_EQ(spells(search("赞助")), QStringList{"patron"});
    EXPECT_EQ(spells(search("灯笼")), QStringList{"lantern"});
    EXPECT_EQ(spells(search("东方")), QStringList{"eastern"});
}

// A batch's rows reach the full-text indexes after it, a slice at a time between turns of the event
// loop. Until then every search reads them directly and finds what it finds once they are indexed,
// and writes to them (a new spelling, a deletion, a second batch over them) leave the indexes exact.
TEST_F(LocalWordCacheTest, ABatchIsFoundAtOnceAndTheIndexesTakeItInBetweenTurnsOfTheEventLoop) {
    addWords({word("old1", "lantern")});
    addMeanings({meaning("om1", "old1", "0", "灯笼")});
    waitForTheFiller();

    db().holdSearchIndexFiller(true);
    const int n = 2 * MyDatabase::fillerBatchRows + 300;
    QList<Word> rows;
    QList<MeaningItem> senses;
    const QStringList stems = {"Pattern", "western", "APPLE", "apply", "Xylophone", "turn"};
    for (int i = 0; i < n; ++i) {
        rows << word(QStringLiteral("w%1").arg(i), stems[i % stems.size()] + QString::number(i));
        senses << meaning(QStringLiteral("m%1").arg(i), QStringLiteral("w%1").arg(i), QStringLiteral("0"),
                          i % 500 == 0 ? QStringLiteral("木琴") : QStringLiteral("图案"));
    }
    addWords(rows);
    addMeanings(senses);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")), 2) << "both tables wait";
    EXPECT_EQ(indexedSpellings("ylo"), 0) << "the batch is not indexed yet";

    const QStringList inputs = {"ylo", "TERN", "apple1", "x", "tur", "n12", "%y_o%", "ern1_"};
    int xylophones = (n + 499) / 500;
    QString lantern = QStringLiteral("lantern");
    const auto searchesMatchScans = [&](const char* when) {
        for (const QString& text : inputs)
            EXPECT_EQ(spells(search(text)), scan(text)) << when << ": " << text.toStdString();
        EXPECT_EQ(search(QStringLiteral("木琴")).size(), xylophones) << when;
        EXPECT_EQ(spells(search(QStringLiteral("灯笼"))), QStringList{lantern}) << when;
    };
    searchesMatchScans("pending");

    // Writes to rows still pending, to an indexed row, and a second batch over pending rows.
    Word renamed = word("w7", "crabapple");
    run(db().upsert(renamed));
    run(db().deleteWhere<Word>(QStringLiteral("\"id\" = ?"), sqlParams(QStringLiteral("w8"))));
    run(db().upsert(word("old1", "lanterns")));
    lantern = QStringLiteral("lanterns");
    run(db().insert(word("single", "quixotic")));
    addWords({word("w9", "Tundra"), word("w10", "turnip"), word("late", "zebra")});
    addMeanings({meaning("m11", "w11", "0", "木琴")});
    ++xylophones;
    EXPECT_EQ(spells(search(QStringLiteral("crab"))), QStringList{"crabapple"});
    EXPECT_EQ(spells(search(QStringLiteral("uixot"))), QStringList{"quixotic"});
    EXPECT_EQ(spells(search(QStringLiteral("undr"))), QStringList{"Tundra"});
    searchesMatchScans("after writes");

    // Released, the filler takes the rows in over several turns of the event loop.
    int turns = 0;
    QTimer loop;
    QObject::connect(&loop, &QTimer::timeout, [&] { ++turns; });
    loop.start(0);
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    loop.stop();
    EXPECT_GE(turns, 4) << "the event loop ran between the slices";
    expectExactIndexes();
    EXPECT_GT(indexedSpellings("ylo"), 0);
    searchesMatchScans("indexed");
    EXPECT_EQ(spells(search(QStringLiteral("crab"))), QStringList{"crabapple"});
    EXPECT_EQ(spells(search(QStringLiteral("lanterns"))), QStringList{"lanterns"});
}

// While a book waits for the filler, keystrokes do not read every pending row again: the first
// search reads their texts once, and each keystroke after it costs SQLite less than half of one
// scan of the pending rows, while giving what a plain scan gives. Writes to pending rows (committed
// or rolled back) and a second batch are seen by the next keystroke, and a piece never matches across
// two rows' texts.
TEST_F(LocalWordCacheTest, KeystrokesWhileABookWaitsForItsIndexReadItsRowsOnceAndFindWhatAScanFinds) {
    addWords({word("old1", "lantern"), word("old2", "Xylem")});
    addMeanings({meaning("om1", "old1", "0", "灯笼"), meaning("om2", "old2", "0", "木质部")});
    waitForTheFiller();
    db().holdSearchIndexFiller(true);
    constexpr int n = 4000;
    QList<Word> rows;
    QList<MeaningItem> senses;
    const QStringList stems = {"Pattern", "western", "APPLE", "apply", "Xylophone", "turn", "qua", "rtz"};
    const QStringList texts = {"图案", "木琴", "苹果树", "西方的"};
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("w%1").arg(i);
        rows << word(id, stems[i % stems.size()] + QString::number(i));
        senses << meaning(QStringLiteral("m%1").arg(i), id, QStringLiteral("0"),
                          texts[i % texts.size()] + QString::number(i % 97));
    }
    rows << word(QStringLiteral("accent"), QStringLiteral("Café au lait"));
    addWords(rows);
    addMeanings(senses);
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")), 2);

    SqliteSteps steps;
    const qint64 scanning = steps.during([&] {
        (void)count(QStringLiteral("SELECT COUNT(*) FROM words WHERE spell LIKE '%ylo%' AND rowid > 2"));
    });
    ASSERT_GT(scanning, n);
    const auto expectFoundAsByScan = [&](const QStringList& typed, const char* when) {
        for (const QString& text : typed) {
            QList<WordVo> found;
            const qint64 cost = steps.during([&] { found = search(text); });
            EXPECT_EQ(spells(found), scan(text)) << when << ": " << text.toStdString();
            EXPECT_LT(cost, scanning / 2) << when << ": " << text.toStdString();
        }
    };
    // The first keystrokes read the pending texts: spellings for English, meanings too for Chinese.
    (void)search(QStringLiteral("xy"));
    (void)search(QStringLiteral("木"));
    expectFoundAsByScan({"Xylophone1", "xylophone12", "ylophone44", "ern12", "rn123", "ylo_hone8%", "ua17",
                         "quartz", "a9", "ttern20", "APPLE33", "afé AU", "é", "è"},
                        "pending");
    EXPECT_EQ(spells(search(QStringLiteral("fé"))), QStringList{"Café au lait"});
    // Meanings: the learner's input, not lowered; found words in a fixed order.
    for (const char* text : {"苹果树9", "木琴4", "西方的9", "灯笼", "木质"}) {
        const QString typed = QString::fromUtf8(text);
        const SqlResult expected = run(db().customSelect(
            QStringLiteral("SELECT count(DISTINCT word_id) FROM meaning_items WHERE meaning LIKE ?"),
            sqlParams(QLatin1Char('%') + typed + QLatin1Char('%'))));
        QList<WordVo> found;
        const qint64 cost = steps.during([&] { found = search(typed); });
        EXPECT_EQ(found.size(), std::min<qint64>(30, std::get<qint64>(expected.rows[0][0]))) << text;
        EXPECT_LT(cost, scanning / 2) << text;
    }
    EXPECT_TRUE(search(QStringLiteral("aq")).isEmpty()) << "\"qua\" after \"...rtz\" is two texts";
    EXPECT_TRUE(search(QStringLiteral("4qu")).isEmpty());

    // A rename, a deletion and a rolled-back rename of pending rows, and a second batch.
    run(db().upsert(word("w4", "Crabapple")));
    run(db().deleteWhere<Word>(QStringLiteral("\"id\" = ?"), sqlParams(QStringLiteral("w12"))));
    EXPECT_THROW(run(db().transaction([](Tx& tx) -> QCoro::Task<> {
                     Word renamed = word("w20", "quincunx");
                     co_await tx.upsert(renamed);
                     throw AppError(QStringLiteral("回滚"));
                 })),
                 AppError);
    EXPECT_EQ(spells(search(QStringLiteral("rabap"))), QStringList{"Crabapple"});
    EXPECT_TRUE(search(QStringLiteral("uincun")).isEmpty());
    EXPECT_EQ(spells(search(QStringLiteral("ylophone12"))), scan(QStringLiteral("ylophone12")));
    addWords({word("late1", "zygote"), word("w28", "quokka")});
    (void)search(QStringLiteral("zy")); // the texts are read again after a batch
    expectFoundAsByScan({"ygot", "uokk", "xylophone2", "ylophone44", "rabap"}, "after writes");

    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    expectExactIndexes();
    expectFoundAsByScan({"ygot", "ylophone44", "ern12", "ylo_hone8%"}, "indexed");
}

// A book left waiting for its index, by a stop or by an import just made: the filler's first turns
// read the pending rows' texts, before it takes any of them in, so that the learner's first keystrokes
// (a spelling, then a meaning) read none of them, whichever comes first, and still find what a scan
// finds.
TEST_F(LocalWordCacheTest, TheFirstKeystrokesAfterAStartOrAnImportFindThePendingTextsReadBetweenTurns) {
    constexpr int n = 3000;
    const auto book = [](const char* prefix) {
        QList<Word> rows;
        QList<MeaningItem> senses;
        const QStringList stems = {"Pattern", "western", "Xylophone", "turn"};
        const QStringList texts = {"图案", "木琴", "西方的"};
        for (int i = 0; i < n; ++i) {
            const QString id = QLatin1String(prefix) + QString::number(i);
            rows << word(id, stems[i % stems.size()] + QLatin1String(prefix) + QString::number(i));
            senses << meaning(QStringLiteral("m") + id, id, QStringLiteral("0"),
                              texts[i % texts.size()] + QString::number(i % 89));
        }
        return std::make_pair(rows, senses);
    };
    struct Case {
        const char* name;
        bool restart; // the program stopped with the book pending and starts again
    };
    addWords({word("old1", "lantern")});
    waitForTheFiller();
    for (const Case& c : {Case{"after a start", true}, Case{"after an import", false}}) {
        SCOPED_TRACE(c.name);
        const auto [rows, senses] = book(c.restart ? "s" : "i");
        db().holdSearchIndexFiller(true);
        addWords(rows);
        addMeanings(senses);
        if (c.restart) {
            MyDatabase::closeDatabase();
            test::pump(5);
        }
        const QString pendingRows = QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM fts_pending p, words t WHERE p.tbl = 'words' AND t.rowid > p.lo "
            "AND t.rowid <= p.hi) + (SELECT COUNT(*) FROM fts_pending p, meaning_items t WHERE p.tbl = "
            "'meaning_items' AND t.rowid > p.lo AND t.rowid <= p.hi)");
        const qint64 waiting = count(pendingRows);
        ASSERT_EQ(waiting, 2 * n);
        SqliteSteps steps;
        const qint64 scanning = steps.during([&] {
            (void)count(QStringLiteral("SELECT COUNT(*) FROM words WHERE spell LIKE '%ylo%' AND rowid > 1"));
        });
        ASSERT_GT(scanning, n);
        // The filler goes on until its first slice has taken rows in.
        db().holdSearchIndexFiller(false);
        ASSERT_TRUE(test::waitUntil([&] { return count(pendingRows) < waiting; }, 20000));
        db().holdSearchIndexFiller(true);
        for (const char* text : {"ylophone1", "ern2", "木琴1", "西方的8"}) {
            const QString typed = QString::fromUtf8(text);
            QList<WordVo> found;
            const qint64 cost = steps.during([&] { found = search(typed); });
            EXPECT_LT(cost, scanning / 2) << text;
            if (Util::isEnglish(typed)) {
                EXPECT_EQ(spells(found), scan(typed)) << text;
            } else {
                const SqlResult expected = run(db().customSelect(
                    QStringLiteral("SELECT count(DISTINCT word_id) FROM meaning_items WHERE meaning LIKE ?"),
                    sqlParams(QLatin1Char('%') + typed + QLatin1Char('%'))));
                EXPECT_EQ(found.size(), std::min<qint64>(30, std::get<qint64>(expected.rows[0][0]))) << text;
            }
        }
        db().holdSearchIndexFiller(false);
        waitForTheFiller();
        expectExactIndexes();
    }
}

// A keystroke that meets pending texts partly read (here read by hand, as the filler's first turns
// would) reads the rest itself, a slice per turn of the event loop, and finds what a scan finds; a
// write to a pending row between two of its slices is found too, as written.
TEST_F(LocalWordCacheTest, AKeystrokeReadsPendingTextsLeftUnreadInSlicesBetweenTurnsAndFindsWhatAScanFinds) {
    qint64 cpuNs = 0;
    db().setSliceClock([&] { return cpuNs += FillerPace::aimNs; }); // every slice is as long as the aim
    addWords({word("old1", "lantern")});
    waitForTheFiller();
    db().holdSearchIndexFiller(true);
    constexpr int n = 4000;
    addWords(numberedWords("w", "Pattern", n));
    PendingTexts::Read first;
    run(db().run(
        [&](SqliteConnection& c) { first = PendingTexts::readSome(c, QStringLiteral("words"), 700); }));
    ASSERT_EQ(first.rows, 700);
    ASSERT_TRUE(first.more);

    int turns = 0;
    QTimer loop;
    QObject::connect(&loop, &QTimer::timeout, [&] { ++turns; });
    loop.start(0);
    EXPECT_EQ(spells(search(QStringLiteral("ttern39"))), scan(QStringLiteral("ttern39")));
    EXPECT_GE(turns, (n - 700) / MyDatabase::fillerBatchRows - 1) << "a slice of the aim a turn";

    // A rename of a row read already, while the search is between two slices.
    addWords(numberedWords("x", "Quartz", n)); // all texts unread again
    turns = 0;
    QCoro::Task<QList<WordVo>> searching =
        LocalWordCache::instance().fuzzySearchWord(QStringLiteral("ebrafi"));
    run(db().upsert(word("x5", "Zebrafish")));
    EXPECT_EQ(spells(run(std::move(searching))), QStringList{"Zebrafish"});
    EXPECT_GE(turns, 2);
    loop.stop();
    EXPECT_EQ(spells(search(QStringLiteral("uartz12"))), scan(QStringLiteral("uartz12")));
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    expectExactIndexes();
}

// The filler's merge turns take merge steps while the next one still fits in a slice's aim of CPU
// time, judged by the longest step of the turn so far: a step begun just under the aim passed it by a
// whole step (a merge turn of 15 ms after a 100,000-word import). Here every step costs 0.6 of the aim.
TEST_F(LocalWordCacheTest, AMergeTurnStopsBeforeAStepThatWouldPassTheAim) {
    qint64 cpuNs = 0;
    db().setSliceClock([&] { return cpuNs += FillerPace::aimNs * 6 / 10; });
    db().holdSearchIndexFiller(true);
    for (int batch = 0; batch < 40; ++batch) // a pending range each: a slice and a segment each
        addWords(numberedWords(qPrintable(QStringLiteral("b%1-").arg(batch)), "Merging", 30));
    // Merge steps counted per transaction: a merge turn is one, and so is a slice.
    struct Merges {
        int inThisOne = 0;
        int mostInOne = 0;
        int all = 0;
    } merges;
    sqlite3* handle = nullptr;
    run(db().run([&handle](SqliteConnection& c) { handle = c.handle(); }));
    const auto traced = [](unsigned, void* counts, void* stmt, void*) {
        Merges& m = *static_cast<Merges*>(counts);
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        const std::string_view sql = text ? text : "";
        if (sql.starts_with("BEGIN"))
            m.inThisOne = 0;
        if (sql.find("'merge'") != std::string_view::npos) {
            ++m.all;
            m.mostInOne = std::max(m.mostInOne, ++m.inThisOne);
        }
        return 0;
    };
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, traced, &merges);
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    EXPECT_GT(merges.all, 2);
    EXPECT_EQ(merges.mostInOne, 1);
    expectExactIndexes();
}

// Rows left pending when the program stops are taken in at the next start.
TEST_F(LocalWordCacheTest, RowsLeftPendingAtTheEndAreIndexedAtTheNextStart) {
    db().holdSearchIndexFiller(true);
    addWords(numberedWords("w", "Zephyr", 1500));
    ASSERT_GT(count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")), 0);
    // Stopped after the filler's first slice (taken here as the filler takes it: a turn of the event
    // loop may take more than one), while the index merges only when the filler says so.
    run(db().run([](SqliteConnection& c) { SearchIndex::fillSome(c, MyDatabase::fillerBatchRows); }, true));
    ASSERT_EQ(automerge("words_fts"), 0);
    ASSERT_GT(count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")), 0);
    MyDatabase::closeDatabase();
    test::pump(5);
    EXPECT_EQ(spells(search(QStringLiteral("phyr1499"))), QStringList{"Zephyr1499"});
    waitForTheFiller();
    expectExactIndexes();
    EXPECT_EQ(indexedSpellings("phy"), 1500);
}

// A fill that an older program left unfinished: its indexes merge only when told, four at a time (no
// setting of their own), with rows still pending or with only the last merging left. This program's
// filler merges them sixteen at a time and leaves them merging so on their own, not at FTS5's defaults
// (four a merge, a crisis merge at sixteen) until the next fill.
TEST_F(LocalWordCacheTest, AFillAnOlderProgramLeftUnfinishedEndsMergingSixteenAtATime) {
    for (const bool rowsLeft : {true, false}) {
        SCOPED_TRACE(rowsLeft ? "rows left pending" : "merging left");
        const QString stem = rowsLeft ? QStringLiteral("Zephyr") : QStringLiteral("Quokka");
        db().holdSearchIndexFiller(true);
        const QList<Word> words = numberedWords(rowsLeft ? "z" : "q", qPrintable(stem), 1500);
        QList<MeaningItem> meanings;
        for (const Word& w : words)
            meanings << meaning(w.id + QStringLiteral("m"), w.id, QStringLiteral("d1"),
                                QStringLiteral("旧程序的词"));
        addWords(words);
        addMeanings(meanings);
        // Slices until both indexes merge only when told: all of them, or all but the last merging.
        const auto slice = [](SqliteConnection& c) { SearchIndex::fillSome(c, MyDatabase::fillerBatchRows); };
        do
            run(db().run(slice, true));
        while (automerge("words_fts") != 0 ||
               (!rowsLeft && count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")) > 0));
        ASSERT_EQ(automerge("meaning_items_fts"), 0);
        ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")) > 0, rowsLeft);
        for (const char* fts : {"words_fts", "meaning_items_fts"})
            run(db().customStatement(
                QStringLiteral("DELETE FROM %1_config WHERE k IN ('usermerge', 'crisismerge')")
                    .arg(QLatin1String(fts))));
        MyDatabase::closeDatabase();
        test::pump(5);
        EXPECT_EQ(spells(search(stem.mid(2) + QStringLiteral("1499"))),
                  QStringList{stem + QStringLiteral("1499")});
        waitForTheFiller();
        expectExactIndexes();
        EXPECT_EQ(indexedSpellings(qPrintable(stem.mid(2, 3).toLower())), 1500);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM meaning_items_fts WHERE meaning_items_fts MATCH "
                                   "'\"旧程序\"'")),
              3000);
    // The words of the first fill are still found beside those of the second.
    EXPECT_EQ(spells(search(QStringLiteral("phyr1499"))), QStringList{"Zephyr1499"});
}

// Pending rows deleted before they were indexed, then a batch whose rows take their rowids again:
// each row enters the index once (the older range no longer covers the new rows); the same in a
// table emptied while its rows were pending.
TEST_F(LocalWordCacheTest, ABatchOverDeletedPendingRowsIsIndexedOnce) {
    db().holdSearchIndexFiller(true);
    addWords(numberedWords("a", "Quartz", 1500));
    run(db().customStatement(QStringLiteral("DELETE FROM words WHERE rowid > 1000")));
    addWords(numberedWords("b", "Quokka", 800));
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    expectExactIndexes();
    EXPECT_EQ(indexedSpellings("uar"), 1000);
    EXPECT_EQ(indexedSpellings("uok"), 800);

    db().holdSearchIndexFiller(true);
    addWords({word("c1", "Quill"), word("c2", "Quiver")});
    run(db().customStatement(QStringLiteral("DELETE FROM words")));
    addWords({word("d1", "Quince")});
    EXPECT_EQ(spells(search(QStringLiteral("uinc"))), QStringList{"Quince"});
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    expectExactIndexes();
    EXPECT_EQ(indexedSpellings("qu"), 1);
    EXPECT_EQ(spells(search(QStringLiteral("uinc"))), QStringList{"Quince"});
}

// A file with pending rows that a program of the version before wrote to (its triggers index every
// row it writes, pending or not, and it sets the version back to its own): the next opening makes the
// full-text indexes anew instead of taking the pending rows in a second time.
TEST_F(LocalWordCacheTest, PendingRowsInAFileAnOlderProgramWroteToHaveTheIndexesMadeAnew) {
    db().holdSearchIndexFiller(true);
    addWords(numberedWords("w", "Walrus", 600));
    ASSERT_GT(count(QStringLiteral("SELECT COUNT(*) FROM fts_pending")), 0);
    MyDatabase::closeDatabase();
    test::pump(5);
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().toUtf8().constData(), &h), SQLITE_OK);
        SearchIndex::registerTokenizer(h);
        // What the older program's insert trigger wrote for a row it changed: the row's index entry.
        ASSERT_EQ(sqlite3_exec(
                      h,
                      "UPDATE words SET spell = 'Walrus-x' WHERE id = 'w5';"
                      "INSERT INTO words_fts (rowid, spell) SELECT rowid, spell FROM words WHERE id = 'w5';"
                      "PRAGMA user_version = 4;",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    waitForTheFiller();
    expectExactIndexes();
    EXPECT_EQ(indexedSpellings("lru"), 600);
    EXPECT_EQ(spells(search(QStringLiteral("us-x"))), QStringList{"Walrus-x"});
}

// A batch over stored rows that leaves some of them as they are (ignored, or not reached before a
// failure inside a transaction that goes on): those stay found, and so do the rows it wrote.
// A batch finds the stored rows it replaces in one of two ways: by looking its keys up in the
// table, or, when the table holds fewer rows than the batch, by reading the table's keys; `padding`
// new words make the batches larger than the table.
void LocalWordCacheTest::batchesLeaveRowsAsTheyWere(int padding) {
    const auto padded = [padding](QList<Word> rows) {
        for (int i = 0; i < padding; ++i)
            rows.prepend(
                word(QStringLiteral("pad%1-%2").arg(rows.size()).arg(i), QStringLiteral("zz%1").arg(i)));
        return rows;
    };
    addWords({word("w1", "pattern"), word("w2", "lantern")});
    waitForTheFiller();
    db().holdSearchIndexFiller(true);
    run(db().insertAll(padded({word("w1", "patterned"), word("w5", "cistern")}), InsertMode::InsertOrIgnore));
    // w3 and w4 are written, then w2 (already stored) fails the plain insert.
    const QList<Word> failing =
        padded({word("w3", "eastern"), word("w4", "western"), word("w2", "lanterns")});
    auto body = [&failing](Tx& tx) -> QCoro::Task<> {
        bool failed = false;
        try {
            co_await tx.insertAll(failing, InsertMode::Insert);
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
    };
    run(db().transaction(body));
    const QStringList expected = {"cistern", "eastern", "lantern", "pattern", "western"};
    EXPECT_EQ(spells(search(QStringLiteral("tern"))), expected);
    EXPECT_EQ(scan(QStringLiteral("tern")), expected);
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    expectExactIndexes();
    EXPECT_EQ(spells(search(QStringLiteral("tern"))), expected);
}

TEST_F(LocalWordCacheTest, RowsABatchLeftAsTheyWereAndRowsOfAFailedBatchStayFound) {
    batchesLeaveRowsAsTheyWere(0);
}

TEST_F(LocalWordCacheTest, RowsABatchLargerThanItsTableLeftAsTheyWereStayFound) {
    batchesLeaveRowsAsTheyWere(8);
}

// The filler's slices are sized by the time they take, not by a row count. On a machine where a slice
// costs a fixed part and a part per row, the slices settle at the aim; when the machine turns five times
// slower only the first slice after it is longer than a frame, and when it is fast again the slices
// grow back, at most twofold a turn. A slice of rows that were gone changes nothing.
TEST(FillerPaceTest,
     SlicesAreSizedByTheTimeTheLastOnesTookAndNoneButTheFirstAfterASlowdownIsLongerThanAFrame) {
    constexpr qint64 frameNs = 16'000'000;
    FillerPace pace;
    EXPECT_EQ(pace.rows(), MyDatabase::fillerBatchRows);
    pace.took(0, 50'000'000);
    EXPECT_EQ(pace.rows(), MyDatabase::fillerBatchRows);

    struct Machine {
        const char* name;
        qint64 fixedNs;
        qint64 perRowNs;
        int slices;
    };
    const Machine phases[] = {{"ordinary", 1'000'000, 5'000, 40},
                              {"five times slower", 5'000'000, 25'000, 40},
                              {"fast", 200'000, 1'000, 40}};
    for (const Machine& m : phases) {
        int longSlices = 0;
        qint64 last = 0;
        for (int i = 0; i < m.slices; ++i) {
            const int rows = pace.rows();
            const qint64 ns = m.fixedNs + m.perRowNs * rows;
            if (ns > frameNs)
                ++longSlices;
            pace.took(rows, ns);
            EXPECT_LE(pace.rows(), 2 * rows) << m.name;
            EXPECT_GE(pace.rows(), FillerPace::fewestRows) << m.name;
            last = ns;
        }
        EXPECT_LE(longSlices, m.perRowNs > 5'000 ? 1 : 0) << m.name;
        if (m.fixedNs < FillerPace::aimNs) {
            EXPECT_NEAR(double(last), double(FillerPace::aimNs), FillerPace::aimNs * 0.1) << m.name;
        }
    }
    EXPECT_LE(pace.rows(), FillerPace::mostRows);
}

// The filler sizes its slices by the CPU time this thread spent on them, as the clock it is given
// tells, whatever the wall clock says (a busy machine's wall clock counts other processes too):
// slices that cost next to nothing grow twofold a turn, slices that cost ten times the aim shrink to
// what fits in it; each table at its own pace.
TEST_F(LocalWordCacheTest, TheFillerSizesItsSlicesByTheThreadsCpuTime) {
    qint64 cpuNs = 0;
    qint64 perReading = 0; // what the clock moves on between two readings: each slice's cost
    db().setSliceClock([&] { return cpuNs += perReading; });
    db().holdSearchIndexFiller(true);
    addWords(numberedWords("a", "Cheap", 7 * MyDatabase::fillerBatchRows));
    ASSERT_EQ(db().searchIndexFillerRows(), MyDatabase::fillerBatchRows);
    perReading = 1000;
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    // Slices of 1, 2 and 4 times the first rows took the batch in.
    EXPECT_EQ(db().searchIndexFillerRows(), 8 * MyDatabase::fillerBatchRows);

    db().holdSearchIndexFiller(true);
    const int dear = 4 * MyDatabase::fillerBatchRows;
    addWords(numberedWords("b", "Dear", dear));
    perReading = 10 * FillerPace::aimNs;
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    EXPECT_EQ(db().searchIndexFillerRows(), std::max(FillerPace::fewestRows, dear / 10));

    // Meanings cost the index otherwise than spellings: they go at a pace of their own, from the
    // first slice's rows, and leave the spellings' as it was.
    db().holdSearchIndexFiller(true);
    QList<MeaningItem> items;
    for (int i = 0; i < 3 * MyDatabase::fillerBatchRows; ++i)
        items << meaning(QStringLiteral("m%1").arg(i), QStringLiteral("a%1").arg(i), "0",
                         QStringLiteral("苹果"));
    addMeanings(items);
    perReading = 1000;
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    // Slices of 1 and 2 times the first rows.
    EXPECT_EQ(db().searchIndexFillerRows(QStringLiteral("meaning_items")), 4 * MyDatabase::fillerBatchRows);
    EXPECT_EQ(db().searchIndexFillerRows(), std::max(FillerPace::fewestRows, dear / 10));
    expectExactIndexes();
}

// Meanings found in a few, in thousands and in very many rows, while their rows wait for the index,
// half of them do, and none: the words are those of the first meanings a plain LIKE finds in
// popularity order. Popularity is shuffled against the rows' order, so a walk in row order fails.
TEST_F(LocalWordCacheTest, MeaningsInThousandsOfRowsGiveWhatAPlainScanGivesInEveryStateOfTheIndex) {
    constexpr int half = 6000;
    const auto rowsFrom = [](int from) {
        QList<Word> words;
        QList<MeaningItem> items;
        for (int i = from; i < from + half; ++i) {
            const QString id = QStringLiteral("w%1").arg(i, 5, 10, QLatin1Char('0'));
            words << word(id, QStringLiteral("s%1").arg(i, 5, 10, QLatin1Char('0')));
            // 果 in every row, 的 in every other, 树 in every tenth, 林 in two rows of the second half.
            QString text = QStringLiteral("果");
            if (i % 2 == 0)
                text += QStringLiteral("的");
            if (i % 10 == 0)
                text += QStringLiteral("树");
            if (i == 9001 || i == 11999)
                text += QStringLiteral("林");
            items << meaning(QStringLiteral("m%1").arg(i), id, "0", text + QString::number(i % 7),
                             (qint64(i) * 7919) % 5003);
        }
        return std::pair{words, items};
    };
    const auto byScan = [this](const QString& typed) {
        const SqlResult rows = run(db().customSelect(
            QStringLiteral("SELECT spell FROM words WHERE id IN (SELECT word_id FROM (SELECT word_id FROM "
                           "meaning_items WHERE meaning LIKE ? ORDER BY popularity, rowid LIMIT 30)) "
                           "ORDER BY spell"),
            sqlParams(QLatin1Char('%') + typed + QLatin1Char('%'))));
        QStringList out;
        for (const auto& r : rows.rows)
            out << std::get<QString>(r[0]);
        return out;
    };
    const auto expectAsByScan = [&](const char* state) {
        for (const char* text : {"果", "的", "树", "果的", "的树3", "林", "果%树", "果_树"}) {
            const QString typed = QString::fromUtf8(text);
            const QStringList expected = byScan(typed);
            EXPECT_FALSE(expected.isEmpty() && typed != QStringLiteral("林")) << state << ": " << text;
            EXPECT_EQ(spells(search(typed)), expected) << state << ": " << text;
        }
    };
    db().holdSearchIndexFiller(true);
    const auto [firstWords, firstItems] = rowsFrom(0);
    addWords(firstWords);
    addMeanings(firstItems);
    expectAsByScan("every row pending");
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    db().holdSearchIndexFiller(true);
    const auto [secondWords, secondItems] = rowsFrom(half);
    addWords(secondWords);
    addMeanings(secondItems);
    expectAsByScan("half of the rows pending");
    db().holdSearchIndexFiller(false);
    waitForTheFiller();
    expectAsByScan("every row indexed");
}

// After a start the connection's page cache is empty, and after a pause or a reboot the system's is
// too: every page a keystroke reads is then a read from the disk. A text that hundreds of spellings
// or meanings of a large book hold must not have each of their rows read (a page apiece): the search
// walks the index that gives the order and reads only the rows it gives. Counted in pages the
// connection read from the file (SQLite's own cache misses), on a fresh connection.
TEST_F(LocalWordCacheTest, AKeystrokeAfterAStartReadsTheRowsItGivesNotEveryRowThatHoldsTheText) {
    constexpr int n = 40000;
    QList<Word> rows;
    QList<MeaningItem> items;
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("w%1").arg(i, 5, 10, QLatin1Char('0'));
        // "qux" and 门 in every 44th row (909 of them), spread over the whole book; 试 in every 266th
        // (151), too few for a walk that passes an index entry for a quarter of a row's CPU, while the
        // walk in rank order to its first 30 reads a few dozen pages of the rank index.
        const bool held = i % 44 == 7;
        const bool tried = i % 266 == 13;
        rows << word(id, QStringLiteral("s%1%2").arg(i, 5, 10, QLatin1Char('0')).arg(held ? "qux" : ""));
        items << meaning(QStringLiteral("m%1").arg(i), id, "0",
                         QStringLiteral("词语%1%2%3")
                             .arg(i)
                             .arg(held ? QStringLiteral("门") : QString())
                             .arg(tried ? QStringLiteral("试") : QString()),
                         (qint64(i) * 7919) % 1000);
    }
    // Beside them a text that 500 spellings begin with and only three hold further in, all late in the
    // order: the walk for the three meets the others first.
    for (int i = 0; i < 500; ++i)
        rows << word(QStringLiteral("z%1").arg(i), QStringLiteral("zzpqr%1").arg(i, 3, 10, QLatin1Char('0')));
    rows << word("y1", "azzpqr") << word("y2", "mzzpqr") << word("y3", "yzzpqrs");
    addWords(rows);
    addMeanings(items);
    waitForTheFiller();
    MyDatabase::closeDatabase();
    test::pump(5);

    const auto pagesRead = [this] {
        int read = 0;
        run(db().run([&read](SqliteConnection& c) {
            int highest = 0;
            sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0);
        }));
        return read;
    };
    const auto byMeaningScan = [this](const QString& typed) {
        const SqlResult found = run(db().customSelect(
            QStringLiteral("SELECT spell FROM words WHERE id IN (SELECT word_id FROM (SELECT word_id FROM "
                           "meaning_items WHERE meaning LIKE ? ORDER BY popularity, rowid LIMIT 30)) "
                           "ORDER BY spell"),
            sqlParams(QLatin1Char('%') + typed + QLatin1Char('%'))));
        QStringList out;
        for (const auto& r : found.rows)
            out << std::get<QString>(r[0]);
        return out;
    };
    // Each keystroke on its own fresh connection: what it reads is its own.
    struct Case {
        const char* text;
        int mostPages;   // reading every row that holds the text took 369, 570 and 281 pages
        int mostInATurn; // in one turn, the whole keystroke read 60, 161 and 178
    };
    for (const Case& c : {Case{"qux", 100, 100}, Case{"门", 250, 110}, Case{"试", 220, 110}}) {
        MyDatabase::closeDatabase();
        test::pump(5);
        const int before = pagesRead();
        // The pages read between two turns of the event loop: the keystroke lets it run between its
        // steps once they have read many (each a read from the disk here).
        sqlite3* handle = nullptr;
        run(db().run([&handle](SqliteConnection& connection) { handle = connection.handle(); }));
        const auto misses = [handle] {
            int read = 0;
            int highest = 0;
            sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0);
            return read;
        };
        int lastTurn = misses();
        int mostInATurn = 0;
        const auto turn = [&] {
            mostInATurn = std::max(mostInATurn, misses() - lastTurn);
            lastTurn = misses();
        };
        QTimer beat;
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, turn);
        beat.start();
        const QList<WordVo> found = search(QString::fromUtf8(c.text));
        beat.stop();
        turn();
        const int read = pagesRead() - before;
        EXPECT_EQ(found.size(), 30) << c.text;
        EXPECT_LE(read, c.mostPages) << c.text;
        EXPECT_LE(mostInATurn, c.mostInATurn) << c.text;
        const QStringList expected = Util::isEnglish(QString::fromUtf8(c.text))
                                         ? scan(c.text)
                                         : byMeaningScan(QString::fromUtf8(c.text));
        EXPECT_EQ(spells(found), expected) << c.text;
    }
    // The walk for "zzpqr" stops where it would pass too much of the index, and the rows are read.
    for (const char* text : {"zzpqr", "zpqr", "zzpqr4"})
        EXPECT_EQ(spells(search(QString::fromUtf8(text))), scan(QString::fromUtf8(text))) << text;
    EXPECT_EQ(spells(search("zzpqr")).mid(20), (QStringList{"azzpqr", "mzzpqr", "yzzpqrs"}));
}

// The walk's filter answers for the set its scope holds, an outer scope's again once an inner one
// ends, and fails outside any, so that a statement run without a set never passes as "none".
TEST(CandidateFilterTest, AnswersForTheSetOfItsScopeAndFailsOutsideOne) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
    SearchIndex::registerFunctions(handle);
    const auto ask = [handle](qint64 rowid) -> std::optional<bool> {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(handle, "SELECT welko_candidate(?)", -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, rowid);
        std::optional<bool> out;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            out = sqlite3_column_int(stmt, 0) != 0;
        sqlite3_finalize(stmt);
        return out;
    };
    EXPECT_EQ(ask(1), std::nullopt);
    {
        const SearchIndex::Candidates outer({30, 7, 12});
        EXPECT_EQ(ask(7), true);
        EXPECT_EQ(ask(8), false);
        {
            const SearchIndex::Candidates inner({8});
            EXPECT_EQ(ask(8), true);
            EXPECT_EQ(ask(7), false);
        }
        EXPECT_EQ(ask(30), true);
        EXPECT_EQ(ask(8), false);
    }
    EXPECT_EQ(ask(7), std::nullopt);
    {
        // Past the entries a walk may pass, the statement fails, and the set tells that this was why.
        const SearchIndex::Candidates bounded({5}, 2);
        EXPECT_EQ(ask(5), true);
        EXPECT_EQ(ask(6), false);
        EXPECT_FALSE(bounded.stopped());
        EXPECT_EQ(ask(5), std::nullopt);
        EXPECT_TRUE(bounded.stopped());
    }
    // A view that a file brings along cannot call it.
    ASSERT_EQ(
        sqlite3_exec(handle, "CREATE VIEW v AS SELECT welko_candidate(1) AS c", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const SearchIndex::Candidates set({1});
    EXPECT_NE(sqlite3_exec(handle, "SELECT c FROM v", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
}
