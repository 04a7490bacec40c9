#include "ProfileFixture.h"

#include "account/BookResources.h"
#include "account/DictDownloadRun.h"

#include <QJsonArray>

using profiletest::ProfileTest;

namespace {

// The text has no offset, so Qt reads it as local time. The constant makes two builds of the same
// book identical.
QDateTime t0() {
    return QDateTime::fromString(QStringLiteral("2024-01-01T08:00:00"), Qt::ISODate);
}

// A book of `words` words with two meanings each; `synonyms` and `sentences` on the first meanings.
DictRes makeBook(const QString& dictId, int words, int synonyms, int sentences, bool withDict = true) {
    DictRes res;
    if (withDict) {
        DictDto d;
        d.id = dictId;
        d.isReady = d.isShared = d.visible = true;
        d.name = dictId + QStringLiteral(".dict");
        d.wordCount = words;
        d.ownerId = QStringLiteral("15118");
        d.createTime = t0();
        res.dict = d;
    }
    // The lists are optional, so each is created even when it stays empty. A DictRes without them
    // stands for an empty reply, which runs no import step.
    res.words.emplace();
    res.dictWords.emplace();
    res.meaningItems.emplace();
    res.synonyms.emplace();
    res.sentences.emplace();
    for (int i = 0; i < words; ++i) {
        // Ids derive from the book and the index, as in "b1-w0" and its meaning "b1-w0-m1". A
        // second import of the same book therefore hits the same keys, while another book's rows
        // stay apart.
        const QString id = dictId + QStringLiteral("-w%1").arg(i);
        WordDto w;
        w.id = id;
        w.spell = QStringLiteral("word%1").arg(i);
        w.createTime = t0();
        res.words->push_back(w);
        res.dictWords->push_back(DictWordDto{dictId, id, i + 1, t0(), std::nullopt});
        for (int k = 0; k < 2; ++k)
            res.meaningItems->push_back(MeaningItemDto{id + QStringLiteral("-m%1").arg(k), id, dictId,
                                                       QStringLiteral("n."), QStringLiteral("词义"), 1, t0(),
                                                       std::nullopt});
    }
    // Each word has two meanings, so index i * 2 is the first meaning of word i; this needs
    // `synonyms` and `sentences` to be no larger than `words`. The synonym is the next word,
    // wrapping at the end: with 10 words, i = 9 points to word 0.
    for (int i = 0; i < synonyms; ++i)
        res.synonyms->push_back(SynonymDto{(*res.meaningItems)[i * 2].id, (*res.words)[(i + 1) % words].id,
                                           QStringLiteral("syn"), t0(), std::nullopt});
    for (int i = 0; i < sentences; ++i) {
        SentenceDto s;
        s.id = dictId + QStringLiteral("-s%1").arg(i);
        s.english = QStringLiteral("An example.");
        s.chinese = QStringLiteral("一个例句。");
        s.englishDigest = QStringLiteral("digest");
        s.theType = QStringLiteral("sys");
        s.authorId = QStringLiteral("15118");
        s.meaningItemId = (*res.meaningItems)[i * 2].id;
        s.wordMeaning = QStringLiteral("词义");
        s.createTime = t0();
        res.sentences->push_back(s);
    }
    return res;
}

std::vector<double> importWithProgress(DictRes res) {
    std::vector<double> seen;
    // The callback refers to the local `seen`, so the import has to end before this function
    // returns; blockOn waits for it.
    test::blockOn(BookResources::importDictRes(std::move(res), [&](double p) { seen.push_back(p); }));
    return seen;
}

} // namespace

TEST_F(ProfileTest, ImportRunsTheStepsInOrderWithProgressAndIsRepeatable) {
    // 1 book row + 10 words + 10 links + 20 meanings + 5 synonyms + 4 sentences = 50 records.
    const std::vector<double> seen = importWithProgress(makeBook(QStringLiteral("b1"), 10, 5, 4));
    // Each value is the running record count over 50 after a step: 1, 11, 21, 41, 46 and 50.
    const std::vector<double> expected{0.02, 0.22, 0.42, 0.82, 0.92, 1.0};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR(seen[i], expected[i], 1e-9) << i;
    EXPECT_EQ(countWhere(QStringLiteral("words")), 10);
    EXPECT_EQ(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'b1'")), 10);
    EXPECT_EQ(countWhere(QStringLiteral("meaning_items")), 20);
    EXPECT_EQ(countWhere(QStringLiteral("synonyms")), 5);
    EXPECT_EQ(countWhere(QStringLiteral("sentences")), 4);
    // A book import must leave no entries in user_db_logs.
    EXPECT_EQ(countWhere(QStringLiteral("user_db_logs")), 0);

    // A second import replaces rows by key; the book row that exists (renamed here) is kept.
    run(db().customStatement(QStringLiteral("UPDATE dicts SET name = '本地名' WHERE id = 'b1'")));
    importWithProgress(makeBook(QStringLiteral("b1"), 10, 5, 4));
    EXPECT_EQ(countWhere(QStringLiteral("words")), 10);
    EXPECT_EQ(countWhere(QStringLiteral("meaning_items")), 20);
    EXPECT_EQ(countWhere(QStringLiteral("dicts"), QStringLiteral("name = '本地名'")), 1);

    // Without a book row the lists are still written; an empty reply runs no step at all.
    const std::vector<double> noDict = importWithProgress(makeBook(QStringLiteral("b2"), 3, 0, 0, false));
    // Stops the test here on an empty list, since back() on an empty vector is undefined.
    ASSERT_FALSE(noDict.empty());
    EXPECT_DOUBLE_EQ(noDict.back(), 1.0);
    EXPECT_EQ(countWhere(QStringLiteral("dicts"), QStringLiteral("id = 'b2'")), 0);
    EXPECT_EQ(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'b2'")), 3);
    EXPECT_TRUE(importWithProgress(DictRes{}).empty());
}

TEST_F(ProfileTest, AFailingStepLeavesNoneOfTheBooksRows) {
    // The last step fails: every earlier step of this book is rolled back with it.
    run(db().customStatement(QStringLiteral("DROP TABLE sentences")));
    std::vector<double> seen;
    EXPECT_ANY_THROW(test::blockOn(BookResources::importDictRes(makeBook(QStringLiteral("b1"), 10, 5, 4),
                                                                [&](double p) { seen.push_back(p); })));
    // Progress was reported before the failure although the rows are gone, so a reported value is
    // no proof that anything is stored.
    EXPECT_FALSE(seen.empty());
    // The sentences table is left out because it was dropped above and can't be counted.
    for (const char* table : {"dicts", "words", "dict_words", "meaning_items", "synonyms"})
        EXPECT_EQ(countWhere(QString::fromLatin1(table)), 0) << table;
}

TEST_F(ProfileTest, DownloadReportsArrivalThenImportAndFailuresWithTheirReason) {
    test::StandIn standIn;
    loginAt(standIn);

    std::vector<double> seen;
    const bool ok =
        run(BookResources::downloadADict(QStringLiteral("d-daily"), [&](double p) { seen.push_back(p); }));
    EXPECT_TRUE(ok);
    ASSERT_GE(seen.size(), 2u);
    // 0.2 marks the arrival of the data, and the import fills the rest up to 1.0.
    // DictDownloadRun::phaseLabel splits its texts at the same value.
    EXPECT_DOUBLE_EQ(seen.front(), 0.2);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-daily'")), 50);

    // The back end refuses the book: its message, then "[id]下载失败"; nothing written.
    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/dict-failures"),
                 QJsonObject{{QStringLiteral("dictId"), QStringLiteral("d-junior")}});
    // Shared with the download, which writes the reason into it. The server failure further down
    // reuses the object and must replace the text.
    auto failure = std::make_shared<BookResources::DownloadFailure>();
    toasts.errors.clear();
    EXPECT_FALSE(run(BookResources::downloadADict(QStringLiteral("d-junior"), {}, failure)));
    ASSERT_EQ(toasts.errors.size(), 2);
    EXPECT_EQ(toasts.errors.last(), QStringLiteral("[d-junior]下载失败"));
    EXPECT_EQ(failure->text, QStringLiteral("词书资源暂时无法下载")); // the back end's reason
    EXPECT_EQ(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-junior'")), 0);

    // A server failure is reported as a network failure and passed on.
    standIn.json(
        QStringLiteral("POST"), QStringLiteral("/__test/dict-failures"),
        QJsonObject{{QStringLiteral("dictId"), QStringLiteral("d-core")}, {QStringLiteral("status"), 500}});
    toasts.errors.clear();
    // Unlike a refusal, which returns false, this outcome throws, so a caller has to handle both.
    EXPECT_ANY_THROW(run(BookResources::downloadADict(QStringLiteral("d-core"), {}, failure)));
    EXPECT_TRUE(toasts.errors.contains(QStringLiteral("网络连接异常，请检查网络设置")));
    // The dialog lists this reason: what happened in the learner's words, not a status and a path.
    EXPECT_EQ(failure->text, QStringLiteral("服务器暂时无法提供这本词书，请稍后重试"));
    // The flag must be back to false after success, refusal and exception alike.
    EXPECT_FALSE(disableApiLoading);
}

TEST(DictDownloadRunTest, BooksRunInTurnAndAFailedBookIsMarkedFailedNotImported) {
    test::TestHome home;
    QList<DictVo> books;
    for (const char* id : {"a", "b.dict", "c"}) {
        DictVo d;
        d.id = QString::fromLatin1(id);
        books << d;
    }
    books[0].name = QStringLiteral("四级.dict");
    QStringList order;
    QStringList titles;
    // Lies outside the progress range, so the check below fails if the third book never runs.
    double overallWhileThird = -1;
    // The downloader is needed to construct the run but also has to read from it, so the pointer
    // is filled in between construction and start().
    DictDownloadRun* runPtr = nullptr;
    // The parameters are taken by value because a coroutine keeps its own copies of them, whereas
    // a reference could dangle after a suspension.
    DictDownloadRun::Downloader fake = [&](QString id, std::function<void(double)> progress,
                                           std::shared_ptr<QString> failure) -> QCoro::Task<bool> {
        order << id;
        progress(0.2);
        if (id == QStringLiteral("b.dict")) {
            progress(0.5);
            *failure = QStringLiteral("网络连接异常");
            // failureOf() must return the reason stored just before, not this exception's text.
            throw AppError(QStringLiteral("boom"));
        }
        if (id == QStringLiteral("c"))
            overallWhileThird = runPtr->overallProgress();
        progress(1.0);
        co_return true;
    };
    DictDownloadRun run(books, fake);
    runPtr = &run;
    // Titles are collected on every change because the intermediate "1/3" can't be seen once the
    // run has ended.
    QObject::connect(&run, &DictDownloadRun::changed, [&] { titles << run.title(); });
    int finished = 0;
    QObject::connect(&run, &DictDownloadRun::finished, [&] { ++finished; });
    test::blockOn(run.start());

    EXPECT_EQ(order, (QStringList{QStringLiteral("a"), QStringLiteral("b.dict"), QStringLiteral("c")}));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(run.title(), QStringLiteral("导入词书 (已导入 2/3)"));
    EXPECT_TRUE(titles.contains(QStringLiteral("导入词书 (已导入 1/3)")));
    // Handled books include failed ones, 2 done plus 1 failed, while the title counts only the
    // imported two.
    EXPECT_EQ(run.handledCount(), 3);
    EXPECT_EQ(run.stateOf(QStringLiteral("a")), DictDownloadRun::BookState::Done);
    EXPECT_EQ(run.stateOf(QStringLiteral("b.dict")), DictDownloadRun::BookState::Failed);
    EXPECT_EQ(run.failureOf(QStringLiteral("b.dict")), QStringLiteral("网络连接异常"));
    ASSERT_EQ(run.failedBooks().size(), 1);
    EXPECT_EQ(run.failedBooks()[0].id, QStringLiteral("b.dict"));
    // While the third book ran, the failed book counted with the progress it had reached.
    EXPECT_NEAR(overallWhileThird, (1.0 + 0.5 + 0.2) / 3.0, 1e-9);
    EXPECT_FALSE(run.isDownloading());

    // The first book shows its name and the second, which has none, its id; both lose the ".dict"
    // ending.
    EXPECT_EQ(DictDownloadRun::displayName(books[0]), QStringLiteral("四级"));
    EXPECT_EQ(DictDownloadRun::displayName(books[1]), QStringLiteral("b"));
    // The boundary belongs to the download: exactly 0.2 still reads as downloading, anything above
    // as importing.
    EXPECT_EQ(DictDownloadRun::phaseLabel(0.2), QStringLiteral("下载中..."));
    EXPECT_EQ(DictDownloadRun::phaseLabel(0.21), QStringLiteral("导入中..."));

    // A run without books must still end as finished, or whoever waits for it would wait forever.
    DictDownloadRun empty({}, fake);
    test::blockOn(empty.start());
    EXPECT_EQ(empty.title(), QStringLiteral("导入词书 (已导入 0/0)"));
    EXPECT_TRUE(empty.isFinished());
}
