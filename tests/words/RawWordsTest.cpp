/*
 * Drives adding words to a book and removing them through WordBo, then reads back the book's
 * entries, their numbering, its word count and the logged changes that synchronisation works from.
 * A book's numbers must run from 1 without gaps, and its count must match its entries, after each
 * successful change. Refused or failed operations must leave neither entries nor log lines behind.
 * The last test reaches the same book by another way, the hook that runs when a mastered word is
 * given back.
 */
#include "WordsFixture.h"

#include "db/Daos.h"

using wordstest::WordsTest;

namespace {
// Adds nothing to the fixture; its name gives these tests a suite of their own.
class RawWords : public WordsTest {};
} // namespace

TEST_F(RawWords, AddingNumbersFromOneCountsAndAsksForOneSyncEach) {
    for (const char* spell : {"apple", "book", "cat"}) {
        const Result<DictWordVo> r = add(QString::fromLatin1(spell));
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.code, "SUCCESS");
        EXPECT_EQ(*r.msg, QStringLiteral("添加成功"));
        EXPECT_EQ(r.data->word.spell, QString::fromLatin1(spell));
    }
    EXPECT_EQ(seqs("raw"), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(wordsOf("raw"), (QStringList{"w-apple", "w-book", "w-cat"}));
    EXPECT_EQ(wordCount("raw"), 3);
    // Each add logs two changes in this order: the new entry, then the update of its book.
    EXPECT_EQ(ops(), (QStringList{"INSERT dictWords", "UPDATE dicts", "INSERT dictWords", "UPDATE dicts",
                                  "INSERT dictWords", "UPDATE dicts"}));
    // The request comes from the event loop after the commit, never inside the operation.
    EXPECT_EQ(DbSyncRequester::requestCount(), 0);
    // The requests are queued on the event loop, so it has to turn before they can be counted;
    // three adds give three requests, not one merged.
    test::pump(5);
    EXPECT_EQ(DbSyncRequester::requestCount(), 3);
}

TEST_F(RawWords, RefusalsWriteNothing) {
    ASSERT_TRUE(add("apple").success);
    // The log size after the one successful add is the baseline that the refusals below must not
    // change.
    const int logged = int(entries("u1").size());
    // "Apple" is refused although "apple" is stored: adding compares the spelling exactly, unlike
    // the local search, which accepts other letter cases.
    const struct {
        const char* spell;
        const char* message;
    } cases[] = {{"apple", "单词已在生词本中"},
                 {"Apple", "单词在Voxi词库中不存在"},
                 {"zebra", "单词在Voxi词库中不存在"}};
    for (const auto& c : cases) {
        const Result<DictWordVo> r = add(QString::fromLatin1(c.spell));
        EXPECT_FALSE(r.success) << c.spell;
        EXPECT_EQ(r.code, "ERROR");
        EXPECT_EQ(*r.msg, QString::fromUtf8(c.message)) << c.spell;
    }
    EXPECT_EQ(entries("u1").size(), logged);
    EXPECT_EQ(wordCount("raw"), 1);

    run(db().customStatement(QStringLiteral("DELETE FROM dict_words")));
    run(db().customStatement(QStringLiteral("DELETE FROM dicts WHERE id = 'raw'")));
    // With the book gone the three calls answer differently: adding returns a message, removing
    // counts as a success, and getRawWordDict throws.
    EXPECT_EQ(*add("book").msg, QStringLiteral("用户生词本不存在"));
    const Result<std::monostate> none = run(WordBo::instance().deleteRawWord("w-book"));
    EXPECT_TRUE(none.success);
    EXPECT_EQ(*none.msg, QStringLiteral("生词本不存在"));
    EXPECT_THROW(run(WordBo::instance().getRawWordDict()), AppError);

    // The book is still missing here, so getting the login message shows that the login is checked
    // before the book.
    Global::loggedInUser.reset();
    EXPECT_EQ(*add("book").msg, QStringLiteral("用户未登录"));
    EXPECT_EQ(*run(WordBo::instance().deleteRawWord("w-book")).msg, QStringLiteral("用户未登录"));
}

TEST_F(RawWords, ADatabaseFailureBecomesAnErrorResult) {
    // The trigger makes SQLite itself refuse the insert, so the failure comes after the checks on
    // user, book and word have passed.
    run(db().customStatement(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON dict_words BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
    const Result<DictWordVo> r = add("apple");
    EXPECT_FALSE(r.success);
    // Only the prefix is compared, since the rest is the text of the database error.
    EXPECT_TRUE(r.msg->startsWith(QStringLiteral("添加失败: "))) << r.msg->toStdString();
    EXPECT_TRUE(seqs("raw").isEmpty());
    EXPECT_TRUE(entries("u1").isEmpty()); // rolled back with the insert
}

TEST_F(RawWords, RemovingClosesTheGapAndMovesTheStudyPositionBack) {
    for (const char* spell : {"apple", "book", "cat", "dog", "egg"})
        ASSERT_TRUE(add(QString::fromLatin1(spell)).success);
    // The study position is 4, the entry "dog".
    run(db().learningDictsDao().saveEntity(
        LearningDict{"u1", "raw", false, false, std::nullopt, 4, at("2024-01-01T08:00:00"), std::nullopt},
        false));
    // Empties the log of the five adds, so that ops() shows the removal alone.
    run(db().customStatement(QStringLiteral("DELETE FROM user_db_logs")));

    const Result<std::monostate> r = run(WordBo::instance().deleteRawWord("w-book"));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(*r.msg, QStringLiteral("删除成功"));
    EXPECT_EQ(wordsOf("raw"), (QStringList{"w-apple", "w-cat", "w-dog", "w-egg"}));
    EXPECT_EQ(seqs("raw"), (QList<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(wordCount("raw"), 4);
    // "book" was number 2, so "cat", "dog" and "egg" go from 3, 4, 5 to 2, 3, 4: three entry
    // updates between the deletion and the book's own update. The changed study position is not
    // logged here.
    EXPECT_EQ(ops(), (QStringList{"DELETE dictWords", "UPDATE dictWords", "UPDATE dictWords",
                                  "UPDATE dictWords", "UPDATE dicts"}));
    // An entry before the position was removed, so 4 becomes 3 and the learner still stands at
    // "dog".
    EXPECT_EQ(run(db().learningDictsDao().findById("u1", "raw"))->currentWordSeq, 3);

    // Removing the entry at the position (now "dog", seq 3) or after it leaves the position.
    ASSERT_TRUE(run(WordBo::instance().deleteRawWord("w-dog")).success);
    ASSERT_TRUE(run(WordBo::instance().deleteRawWord("w-egg")).success);
    EXPECT_EQ(run(db().learningDictsDao().findById("u1", "raw"))->currentWordSeq, 3);
    // The book exists but the entry is already gone, which has a message of its own.
    EXPECT_EQ(*run(WordBo::instance().deleteRawWord("w-egg")).msg, QStringLiteral("词书中无该单词"));
}

TEST_F(RawWords, OtherBooksNeedAnInputorAndLogTheirRenumbering) {
    // u2 owns the book and u1, who is no inputor yet, tries to edit it.
    run(db().usersDao().saveUser(makeUser("u2"), false));
    run(db().dictsDao().createEntity(makeDict("cet4", "u2", QStringLiteral("四级"))));
    int seq = 1;
    for (const char* spell : {"apple", "book", "cat"})
        run(db().dictWordsDao().insertEntity(entry("cet4", idOf(QString::fromLatin1(spell)), seq++), false));

    // Three refusals, one cause each: a user who may not edit this book, an unknown book and an
    // unknown user.
    EXPECT_EQ(*run(WordBo::instance().removeWordFromDict("cet4", "w-apple", "u1")).msg,
              QStringLiteral("你只能编辑自己的词书"));
    EXPECT_EQ(*run(WordBo::instance().removeWordFromDict("nope", "w-apple", "u1")).msg,
              QStringLiteral("词典不存在"));
    EXPECT_EQ(*run(WordBo::instance().removeWordFromDict("cet4", "w-apple", "ghost")).msg,
              QStringLiteral("用户不存在"));

    // The stored user is read and saved back with one field changed, so the flag alone explains
    // why the call refused above now succeeds.
    User inputor = *run(db().usersDao().getUserById("u1"));
    inputor.isInputor = true;
    run(db().usersDao().saveUser(inputor, false));
    ASSERT_TRUE(run(WordBo::instance().removeWordFromDict("cet4", "w-apple", "u1")).success);
    EXPECT_EQ(wordsOf("cet4"), (QStringList{"w-book", "w-cat"}));
    EXPECT_EQ(seqs("cet4"), (QList<qint64>{1, 2}));
    EXPECT_EQ(wordCount("cet4"), 2);
    QStringList ownerOps;
    // The changes are logged for u2, the owner of the book, although u1 made them. "book" and
    // "cat" move from 2 and 3 to 1 and 2, hence two entry updates.
    for (const UserDbLog& e : entries("u2"))
        ownerOps << e.operate + QLatin1Char(' ') + e.table_;
    // Each entry that moved up is logged, so the new numbering reaches the back end.
    EXPECT_EQ(ownerOps,
              (QStringList{"DELETE dictWords", "UPDATE dictWords", "UPDATE dictWords", "UPDATE dicts"}));
}

TEST_F(RawWords, TheBookAndTheHookOfAMasteredWordGivenBack) {
    const DictVo book = run(WordBo::instance().getRawWordDict());
    EXPECT_EQ(book.id, "raw");
    EXPECT_EQ(*book.name, QStringLiteral("生词本"));
    EXPECT_EQ(*book.shortName, QStringLiteral("生词本"));

    // Must come before the deletion below, which reaches the raw-word book only through this
    // installed hook.
    WordBo::installRawWordAdder();
    const QDateTime t = at("2024-03-01T08:00:00");
    // The raw-word book is empty at this point; "cat" exists only as a mastered word, so finding
    // it in the book afterwards proves that the hook ran.
    run(db().masteredWordsDao().saveMasteredWord(MasteredWord{"u1", "w-cat", t, t, std::nullopt}, false,
                                                 false));
    // Inside a transaction, as the synchroniser applies a "DELETE": the adder writes through it.
    auto body = [](Tx& tx) -> QCoro::Task<> {
        co_await tx.masteredWordsDao().deleteMasteredWord("u1", "w-cat", true, false);
    };
    run(db().transaction(body));
    EXPECT_EQ(wordsOf("raw"), QStringList{"w-cat"});
    EXPECT_EQ(wordCount("raw"), 1);
    EXPECT_FALSE(logged(QStringLiteral("生词本入口未安装")));
}
