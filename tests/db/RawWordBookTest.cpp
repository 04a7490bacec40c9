#include "DbFixture.h"

#include <nlohmann/json.hpp>

using dbtest::DbTest;

namespace {
class RawBook : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        run(db().dictsDao().createEntity(makeDict("raw", "u1", "生词本")));
        run(db().dictsDao().createEntity(makeDict("cet4", "u1", "四级")));
    }
    QList<qint64> seqs(const QString& dictId) {
        QList<qint64> out;
        for (const DictWord& e : run(db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"),
                                                           sqlParams(dictId), QStringLiteral("\"seq\" ASC"))))
            out << e.seq;
        return out;
    }
    QStringList ops(const QString& userId) {
        QStringList out;
        for (const UserDbLog& e : entries(userId))
            out << e.operate + QLatin1Char(' ') + e.table_ + QLatin1Char(' ') + e.recordId;
        return out;
    }
    // Stores entries with the given numbers, bypassing the numbering rule.
    void storeRaw(const QList<qint64>& numbers) {
        QList<DictWord> rows;
        for (int i = 0; i < numbers.size(); ++i)
            rows << entry("raw", QStringLiteral("w%1").arg(i + 1), numbers[i]);
        run(db().dictWordsDao().insertEntities(rows));
    }
};
} // namespace

TEST_F(RawBook, AddingNumbersEntriesFromOneAndLogsUnderTheOwner) {
    run(db().dictWordsDao().insertEntity(entry("raw", "w1", 0), true));
    run(db().dictWordsDao().insertEntity(entry("raw", "w2", 0), true));
    run(db().dictWordsDao().insertEntity(entry("raw", "w1", 9), true)); // already there: nothing
    EXPECT_EQ(seqs("raw"), (QList<qint64>{1, 2}));
    const QList<UserDbLog> log = entries("u1");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].recordId, "raw-w2");
    EXPECT_EQ(nlohmann::json::parse(log[1].record.toStdString())["seq"], 2);
    EXPECT_TRUE(logged("生词本顺序号验证成功: 总数=2, 最小序号=1, 最大序号=2"));

    run(db().dictWordsDao().insertEntity(entry("cet4", "w1", 17), false)); // other books keep their numbers
    EXPECT_EQ(seqs("cet4"), QList<qint64>{17});
    EXPECT_EQ(run(db().dictWordsDao().getDictWordCount("raw")), 2);
    EXPECT_FALSE(run(db().dictWordsDao().hasDictWords("empty")));

    EXPECT_THROW(run(db().dictWordsDao().insertEntity(entry("no-book", "w1", 1), true)), AppError);
}

TEST_F(RawBook, RemovingRenumbersTheRestAndLogsDeleteThenEachMove) {
    for (int i = 1; i <= 5; ++i)
        run(db().dictWordsDao().insertEntity(entry("raw", QStringLiteral("w%1").arg(i), 0), false));
    run(db().customStatement(QStringLiteral("UPDATE dict_words SET update_time = 77 WHERE word_id = 'w4'")));

    run(db().dictWordsDao().deleteEntity(*run(db().dictWordsDao().getById("raw", "w2")), true));
    EXPECT_EQ(seqs("raw"), (QList<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(ops("u1"), (QStringList{"DELETE dictWords raw-w2", "UPDATE dictWords raw-w3",
                                      "UPDATE dictWords raw-w4", "UPDATE dictWords raw-w5"}));
    const DictWord moved = *run(db().dictWordsDao().getById("raw", "w4"));
    EXPECT_EQ(moved.seq, 3);
    EXPECT_EQ(moved.updateTime, QDateTime::fromSecsSinceEpoch(77));
    EXPECT_EQ(DictWord::fromJsonText(entries("u1")[2].record), moved);

    run(db().dictWordsDao().deleteEntity(*run(db().dictWordsDao().getById("raw", "w5")), true));
    EXPECT_EQ(entries("u1").size(), 5); // the last entry moves nobody
    EXPECT_TRUE(toasts.errors.isEmpty());
}

TEST_F(RawBook, TheCheckNamesTheBrokenNumbering) {
    // Adding to a broken book numbers the new entry max + 1 and then runs the check on the whole book.
    const struct {
        QList<qint64> numbers;
        const char* message;
    } cases[] = {
        {{1, 2, 2}, "生词本数据异常: 生词本顺序号异常: 最小序号=1, 最大序号=3, 总数量=4"},
        {{1, 3, 3}, "生词本数据异常: 生词本序号不连续: 期望=2, 实际=3, 单词ID: w2"},
    };
    for (const auto& c : cases) {
        run(db().deleteWhere<DictWord>());
        toasts.errors.clear();
        storeRaw(c.numbers);
        run(db().dictWordsDao().insertEntity(entry("raw", "extra", 0), false));
        EXPECT_EQ(toasts.errors, QStringList{QString::fromUtf8(c.message)});
        EXPECT_TRUE(logged(QString::fromUtf8(c.message).mid(9)));
    }
}

TEST_F(RawBook, RepairRenumbersSilentlyAndRewriteLogsEveryEntry) {
    storeRaw({2, 5, 9});
    run(db().dictWordsDao().fixUserRawDictOrder("u1"));
    EXPECT_EQ(seqs("raw"), (QList<qint64>{1, 2, 3}));
    EXPECT_TRUE(entries("u1").isEmpty());
    run(db().dictWordsDao().generateFullRawDictRewriteLogs("u1"));
    EXPECT_EQ(ops("u1"),
              (QStringList{"UPDATE dictWords raw-w1", "UPDATE dictWords raw-w2", "UPDATE dictWords raw-w3"}));
    run(db().dictWordsDao().generateFullRawDictRewriteLogs("nobody"));
    run(db().dictWordsDao().fixUserRawDictOrder("nobody"));
    EXPECT_TRUE(entries("nobody").isEmpty());
}

// The synchronisation's replay writes each link where the back end holds it, whatever the book holds
// meanwhile, and numbers the book once at its end: equal positions go in the order they were added.
TEST_F(RawBook, AReplayPlacesLinksWhereTheyWereSentAndTheRepairSettlesTies) {
    storeRaw({1, 2, 3});
    DictWord moved = entry("raw", "w1", 3);
    moved.updateTime = at("2024-01-03T08:00:00");
    run(db().dictWordsDao().placeEntity(moved));
    DictWord later = entry("raw", "late", 2);
    later.createTime = at("2024-01-05T08:00:00");
    run(db().dictWordsDao().placeEntity(later));
    run(db().dictWordsDao().placeEntity(entry("raw", "early", 2)));
    run(db().dictWordsDao().eraseEntity(entry("raw", "w3", 0)));
    EXPECT_EQ(*run(db().dictWordsDao().getById("raw", "w1")), moved);
    EXPECT_EQ(seqs("raw"), (QList<qint64>{2, 2, 2, 3}));
    EXPECT_TRUE(entries("u1").isEmpty());
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();

    run(db().dictWordsDao().fixUserRawDictOrder("u1"));
    QStringList order;
    for (const DictWord& e :
         run(db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"), sqlParams(QStringLiteral("raw")),
                                   QStringLiteral("\"seq\" ASC"))))
        order << e.wordId;
    EXPECT_EQ(order, (QStringList{"early", "w2", "late", "w1"}));
    EXPECT_EQ(seqs("raw"), (QList<qint64>{1, 2, 3, 4}));
    EXPECT_TRUE(entries("u1").isEmpty());
}

TEST_F(RawBook, WordCountFollowsTheEntriesAndLogsOnlyChanges) {
    run(db().dictWordsDao().insertEntity(entry("raw", "w1", 0), false));
    run(db().dictsDao().updateWordCount("raw", true));
    EXPECT_EQ(run(db().dictsDao().findById("raw"))->wordCount, 1);
    run(db().dictsDao().updateWordCount("raw", true)); // unchanged: no write, no entry
    ASSERT_EQ(entries("u1").size(), 1);
    const Dict logged = Dict::fromJsonText(entries("u1")[0].record);
    EXPECT_EQ(logged.wordCount, 1);
    EXPECT_EQ(logged.updateTime, AppClock::now());

    run(db().dictWordsDao().clearDictWord("raw"));
    EXPECT_EQ(ops("u1"), (QStringList{"UPDATE dicts raw", "DELETE dictWords raw-w1", "UPDATE dicts raw"}));
    EXPECT_EQ(run(db().dictsDao().findById("raw"))->wordCount, 0);
    run(db().dictWordsDao().clearDictWord("raw")); // empty book, count already 0
    EXPECT_EQ(entries("u1").size(), 3);
    run(db().dictWordsDao().clearDictWord("missing"));
    EXPECT_TRUE(this->logged("词书不存在: dictId=missing"));
    run(db().dictsDao().updateWordCount("missing", true));
    EXPECT_TRUE(this->logged("词书不存在，无法更新wordCount: dictId=missing"));
}

TEST_F(RawBook, BooksAreFoundByOwnerAndNameAndSavedWhole) {
    run(db().dictsDao().createEntity(makeDict("other", "u2", "生词本")));
    EXPECT_EQ(run(db().dictsDao().findUserRawDict("u1"))->id, "raw");
    EXPECT_EQ(run(db().dictsDao().findByOwnerId("u1")).size(), 2);
    EXPECT_FALSE(run(db().dictsDao().findUserRawDict("u3")));

    Dict renamed = makeDict("cet4", "u1", "新名字");
    renamed.wordCount = 5;
    run(db().dictsDao().createEntity(renamed)); // existing id: unchanged
    EXPECT_EQ(run(db().dictsDao().findById("cet4"))->name, "四级");
    Dict stamped = renamed;
    stamped.updateTime = at("2024-02-02T00:00:00");
    run(db().dictsDao().saveEntity(stamped));
    run(db().dictsDao().saveEntity(renamed)); // an empty update time is written as NULL
    EXPECT_EQ(*run(db().dictsDao().findById("cet4")), renamed);
}

TEST_F(RawBook, MasteredWordsMoveBackIntoTheRawWordBookAndRecount) {
    run(db().usersDao().saveUser(makeUser("u1"), false));
    run(db().wordsDao().insertEntity(Word{"w1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
                                          std::nullopt, std::nullopt, "apple", at("2024-01-01T00:00:00"),
                                          std::nullopt}));
    QStringList added;
    RawWordBook::setAdder([&added](DbScope& scope, QString spell) -> QCoro::Task<RawWordAddOutcome> {
        const QString spellWhere = QStringLiteral("\"spell\" = ?");
        const std::optional<Word> word = co_await scope.selectOne<Word>(spellWhere, sqlParams(spell));
        const DictWord added_entry{QStringLiteral("raw"), word->id, 0, AppClock::now(), AppClock::now()};
        co_await scope.dictWordsDao().insertEntity(added_entry, true);
        added << spell;
        RawWordAddOutcome outcome;
        outcome.success = true;
        co_return outcome;
    });

    const QDateTime t = AppClock::now();
    run(db().masteredWordsDao().saveMasteredWord(MasteredWord{"u1", "w1", t, t, t}, true, true));
    run(db().masteredWordsDao().saveMasteredWord(MasteredWord{"u1", "ghost", t, t, t}, true, true));
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->masteredWordsCount, 2);
    EXPECT_EQ(ops("u1").mid(0, 2), (QStringList{"INSERT masteredWords u1-w1", "UPDATE users u1"}));

    run(db().masteredWordsDao().deleteMasteredWord("u1", "w1", true, true));
    EXPECT_EQ(added, QStringList{"apple"});
    EXPECT_EQ(seqs("raw"), QList<qint64>{1});
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->masteredWordsCount, 1);
    EXPECT_EQ(ops("u1").mid(4),
              (QStringList{"DELETE masteredWords u1-w1", "INSERT dictWords raw-w1", "UPDATE users u1"}));

    const int before = static_cast<int>(entries("u1").size());
    run(db().masteredWordsDao().deleteMasteredWord("u1", "w1", true, true)); // no longer mastered
    EXPECT_TRUE(logged("要删除的已掌握单词不存在: userId=u1, wordId=w1"));
    run(db().masteredWordsDao().deleteMasteredWord("u1", "ghost", false,
                                                   false)); // no words row: logged, no failure
    EXPECT_TRUE(logged("单词不存在: wordId=ghost"));
    EXPECT_EQ(entries("u1").size(), before);
    EXPECT_FALSE(run(db().masteredWordsDao().getById("u1", "ghost")));
}
