// The list kinds: pages, positions, row actions, bookmarks and the overview counts.
#include "WordsFixture.h"

#include "../db/SqliteSteps.h"

#include "common/Navigator.h"
#include "db/SqliteConnection.h"
#include "words/BookmarkBo.h"
#include "words/WordListProviders.h"

#include <QCoroTimer>
#include <QSet>
#include <QTimer>
#include <string_view>

using namespace wordstest;

namespace {

class WordListsTest : public WordsTest {
protected:
    void SetUp() override {
        WordsTest::SetUp();
        run(db().dictsDao().createEntity(makeDict("book", "15118", QStringLiteral("日常生活.dict"))));
        run(db().insert(LearningDict{"u1", "book", false, false, std::nullopt, std::nullopt,
                                     at("2024-01-01T08:00:00"), std::nullopt}));
    }

    // A long book: words "long0".."long<n-1>" (ids "w-long<i>"), the first `inBook` of them entries of
    // "book", three on every number.
    void addLongBook(int n, int inBook) {
        QList<Word> words;
        QList<DictWord> entries;
        for (int i = 0; i < n; ++i) {
            Word w;
            w.id = QStringLiteral("w-long%1").arg(i);
            w.spell = QStringLiteral("long%1").arg(i);
            w.createTime = at("2024-01-01T08:00:00");
            words << w;
            if (i < inBook)
                entries << entry("book", w.id, 1 + i / 3);
        }
        run(db().insertAll(words));
        run(db().insertAll(entries));
    }

    // Words "s000".."s<n-1>" with one general meaning each.
    void addSeries(int n) {
        QList<Word> words;
        QList<MeaningItem> meanings;
        for (int i = 0; i < n; ++i) {
            const QString spell = QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
            Word w;
            w.id = idOf(spell);
            w.spell = spell;
            w.popularity = 1;
            w.createTime = at("2024-01-01T08:00:00");
            words << w;
            meanings << MeaningItem{
                QStringLiteral("m-") + spell, w.id, QStringLiteral("0"),       QStringLiteral("n."),
                QStringLiteral("义") + spell, 999,  at("2024-01-01T08:00:00"), std::nullopt};
        }
        run(db().insertAll(words));
        run(db().insertAll(meanings));
    }
    static QString s(int i) { return QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')); }

    void learn(int i, const char* addTime, int life, int order, bool isNew, const char* lastDate) {
        const QDateTime t = at(addTime);
        run(db().insert(
            LearningWord{"u1", idOf(s(i)), 1, t, at(lastDate), order, life, isNew, 0, t, std::nullopt}));
    }

    // Learning, mastered, wrong words and a book whose orders tie often (three book words on every
    // number, five learning words on every order, add times and life values shared by many).
    void seedTies() {
        addSeries(40);
        for (int i = 0; i < 30; ++i)
            learn(i, i < 15 ? "2024-03-01T08:00:00" : "2024-03-02T08:00:00", 1 + i % 2, i / 5, i % 2 == 0,
                  "2024-03-05T09:00:00");
        QList<DictWord> entries;
        for (int i = 0; i < 35; ++i) {
            entries << entry("book", idOf(s(34 - i)), 1 + i / 3);
            if (i < 22) {
                run(db().insert(MasteredWord{"u1", idOf(s(i)),
                                             at(i % 2 ? "2024-03-03T08:00:00" : "2024-03-04T08:00:00"),
                                             at("2024-03-03T08:00:00"), std::nullopt}));
                run(db().insert(UserWrongWord{"u1", idOf(s(i)),
                                              at(i % 3 ? "2024-03-05T08:00:00" : "2024-03-05T09:00:00"),
                                              std::nullopt}));
            }
        }
        run(db().insertAll(entries));
    }
    static constexpr int tieSize = 4; // pages end inside runs of ties

    static std::vector<std::pair<const char*, std::shared_ptr<WordsProvider>>> everyKind() {
        DictVo book;
        book.id = QStringLiteral("book");
        return {
            {"book", std::make_shared<DictWordsProvider>(book)},
            {"learning", std::make_shared<LearningWordsProvider>()},
            {"mastered", std::make_shared<MasteredWordsProvider>()},
            {"today-new", std::make_shared<TodayNewWordsProvider>()},
            {"today-old", std::make_shared<TodayOldWordsProvider>()},
            {"today", std::make_shared<TodayWordsProvider>()},
            {"wrong", std::make_shared<WrongWordsProvider>()},
        };
    }

    static QStringList spellsOf(const PagedResults<WordWrapper>& page) {
        QStringList spells;
        for (const WordWrapper& row : page.items)
            spells << row.word->spell;
        return spells;
    }

    // A write taken back: whatever the lists kept from earlier pages is read anew.
    void forgetPages() {
        Word w;
        w.id = QStringLiteral("w-unlisted-%1").arg(++m_unlisted);
        w.spell = QStringLiteral("unlisted%1").arg(m_unlisted);
        w.createTime = at("2024-01-01T08:00:00");
        EXPECT_THROW(run(db().transaction([w](Tx& tx) -> QCoro::Task<> {
                         co_await tx.insert(w);
                         throw std::runtime_error("taken back");
                     })),
                     std::runtime_error);
    }

    // A page read alone: counted, and walked to past every row before it.
    PagedResults<WordWrapper> alone(WordsProvider& p, int from, int size) {
        forgetPages();
        return run(p.getAPageOfWords(from, size));
    }
    // The whole list as pages read alone, from the last to the first.
    QStringList aloneAll(WordsProvider& p, int total) {
        QStringList all;
        for (int from = (total - 1) / tieSize * tieSize; from >= 0; from -= tieSize) {
            const PagedResults<WordWrapper> page = alone(p, from, tieSize);
            EXPECT_EQ(page.total, total);
            all = spellsOf(page) + all;
        }
        return all;
    }
    int m_unlisted = 0;

    // Every page of `pageSize` rows, in order, as spellings; checks each row's position on the way.
    QStringList pageThrough(WordsProvider& p, int pageSize, int* total = nullptr) {
        QStringList spells;
        for (int from = 0;; from += pageSize) {
            const PagedResults<WordWrapper> page = run(p.getAPageOfWords(from, pageSize));
            if (total)
                *total = page.total;
            if (page.items.empty())
                break;
            for (size_t k = 0; k < page.items.size(); ++k) {
                const QString spell = page.items[k].word->spell;
                EXPECT_EQ(run(p.getWordIndex(spell)), from + int(k)) << spell.toStdString();
                spells << spell;
            }
        }
        return spells;
    }
};

TEST_F(WordListsTest, EveryKindPagesWithoutGapsAndPositionsMatchThePages) {
    addSeries(70);
    // Ties on every list's own order: the word id decides, so pages never repeat or skip a row.
    for (int i = 0; i < 40; ++i)
        learn(i, i < 20 ? "2024-03-01T08:00:00" : "2024-03-02T08:00:00", 1 + i % 3, i / 4, i % 2 == 0,
              "2024-03-05T09:00:00");
    learn(40, "2024-02-01T08:00:00", 0, 0, true, "2024-03-05T09:00:00"); // life 0: not learning, but today's
    learn(41, "2024-02-01T08:00:00", 3, 0, true, "2024-03-04T23:59:59"); // yesterday
    for (int i = 0; i < 35; ++i) {
        run(db().insert(MasteredWord{"u1", idOf(s(i)),
                                     at(i < 10 ? "2024-03-03T08:00:00" : "2024-03-04T08:00:00"),
                                     at("2024-03-03T08:00:00"), std::nullopt}));
        run(db().insert(UserWrongWord{
            "u1", idOf(s(i)), at(i < 12 ? "2024-03-05T08:00:00" : "2024-03-05T09:00:00"), std::nullopt}));
    }
    run(db().insert(UserWrongWord{"u1", idOf(s(50)), at("2024-03-04T23:59:59"), std::nullopt}));
    QList<DictWord> entries;
    for (int i = 0; i < 65; ++i)
        entries << entry("book", idOf(s(i)), i < 30 ? i + 1 : i + 5); // a gap in the numbering
    run(db().insertAll(entries));

    struct Case {
        const char* name;
        std::shared_ptr<WordsProvider> provider;
        int total;
    };
    DictVo book;
    book.id = QStringLiteral("book");
    book.name = QStringLiteral("日常生活.dict");
    const std::vector<Case> cases{
        {"book", std::make_shared<DictWordsProvider>(book), 65},
        {"learning", std::make_shared<LearningWordsProvider>(), 41},
        {"mastered", std::make_shared<MasteredWordsProvider>(), 35},
        {"today-new", std::make_shared<TodayNewWordsProvider>(), 21},
        {"today-old", std::make_shared<TodayOldWordsProvider>(), 20},
        {"today", std::make_shared<TodayWordsProvider>(), 41},
        {"wrong", std::make_shared<WrongWordsProvider>(), 35},
    };
    for (const Case& c : cases) {
        for (int pageSize : {7, 30}) {
            int total = -1;
            const QStringList spells = pageThrough(*c.provider, pageSize, &total);
            EXPECT_EQ(total, c.total) << c.name;
            EXPECT_EQ(spells.size(), c.total) << c.name << " page " << pageSize;
            EXPECT_EQ(QSet<QString>(spells.begin(), spells.end()).size(), spells.size()) << c.name;
        }
        EXPECT_EQ(run(c.provider->getWordIndex(QStringLiteral("apple"))), -1) << c.name;
        EXPECT_EQ(run(c.provider->getWordIndex(QStringLiteral("nosuchword"))), -1) << c.name;
    }
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();

    // The orders themselves: the learning list by add time, life, id; mastered and wrong newest first.
    LearningWordsProvider learning;
    const PagedResults<WordWrapper> first = run(learning.getAPageOfWords(0, 3));
    EXPECT_EQ(first.items[0].word->spell, s(41)); // added first
    EXPECT_EQ(first.items[1].word->spell, s(0));  // life 1 before life 2 on the same add time
    EXPECT_EQ(first.items[2].word->spell, s(3));
    MasteredWordsProvider mastered;
    EXPECT_EQ(run(mastered.getAPageOfWords(0, 1)).items[0].word->spell, s(34));
    WrongWordsProvider wrong;
    EXPECT_EQ(run(wrong.getAPageOfWords(34, 5)).items[0].word->spell, s(0));
    EXPECT_EQ(run(wrong.getAPageOfWords(35, 5)).items.size(), 0u);
    EXPECT_EQ(run(wrong.getAPageOfWords(35, 5)).total, 35);
}

// A page that follows the one read before it continues after that page's last row, with the total
// kept; read alone, a page walks past the rows before it and counts. Both give the same rows, ties
// on the list's own order included, and a write in between is seen by the next page and the total.
TEST_F(WordListsTest, FollowingPagesEqualPagesReadAloneAndSeeWritesInBetween) {
    seedTies();
    DictVo book;
    book.id = QStringLiteral("book");
    for (const auto& [name, provider] : everyKind()) {
        QStringList following;
        int total = 0;
        for (int from = 0;; from += tieSize) {
            const PagedResults<WordWrapper> page = run(provider->getAPageOfWords(from, tieSize));
            total = page.total;
            following << spellsOf(page);
            if (page.items.empty())
                break;
        }
        EXPECT_GT(total, tieSize * 3) << name;
        EXPECT_EQ(following.size(), total) << name;
        EXPECT_EQ(following, aloneAll(*provider, total)) << name;
    }

    // A write between two pages: a word learnt before all others moves every row one place on.
    LearningWordsProvider learning;
    constexpr int size = tieSize;
    const PagedResults<WordWrapper> first = run(learning.getAPageOfWords(0, size));
    learn(35, "2024-02-01T08:00:00", 1, 0, false, "2024-03-01T09:00:00");
    const PagedResults<WordWrapper> second = run(learning.getAPageOfWords(size, size));
    EXPECT_EQ(second.total, first.total + 1);
    ASSERT_FALSE(second.items.empty());
    EXPECT_EQ(second.items[0].word->spell, first.items[size - 1].word->spell);
    // And a row leaving the book between two pages moves the rows after it one place back.
    DictWordsProvider bookList(book);
    const PagedResults<WordWrapper> top = run(bookList.getAPageOfWords(0, 2 * size + 1));
    ASSERT_EQ(top.items.size(), size_t(2 * size + 1));
    (void)run(bookList.getAPageOfWords(0, size));
    run(db().deleteWhere<DictWord>(QStringLiteral("\"dict_id\" = 'book' AND \"word_id\" = ?"),
                                   sqlParams(idOf(top.items[0].word->spell))));
    const PagedResults<WordWrapper> next = run(bookList.getAPageOfWords(size, size));
    EXPECT_EQ(next.total, top.total - 1);
    QStringList nextSpells, expected;
    for (const WordWrapper& row : next.items)
        nextSpells << row.word->spell;
    for (int k = size + 1; k <= 2 * size; ++k)
        expected << top.items[size_t(k)].word->spell;
    EXPECT_EQ(nextSpells, expected);
}

// A jump far into a list (the end key, a bookmark near the end) starts from the nearer side: the
// list's end read backwards, or a row shown before. Its rows are those of the page read alone, ties
// at its edges included, and so are the pages scrolled to from there; a write in between is seen.
TEST_F(WordListsTest, JumpsEqualPagesReadAloneAndSeeWritesInBetween) {
    seedTies();
    struct Jump {
        const char* name;
        int fromEnd; // the page starts this many rows before the end (at the start at most)
        int size;
    };
    const std::vector<Jump> jumps{
        {"last page", tieSize, tieSize},
        {"short last page", tieSize - 1, tieSize},
        {"page near the end", 2 * tieSize + 1, tieSize},
        {"page past the middle", 13, 5},
        {"the end key's page, longer than the list", 50, 50},
        {"past the end", -2, tieSize},
    };
    const auto slice = [](const QStringList& all, int from, int size) {
        return from >= all.size() ? QStringList() : all.mid(from, size);
    };
    for (const auto& [name, provider] : everyKind()) {
        const int total = alone(*provider, 0, 1).total;
        const QStringList all = aloneAll(*provider, total);
        ASSERT_EQ(all.size(), total) << name;
        // Each jump once after only the first page, then all again with every earlier page kept.
        for (const bool afterFirstPageOnly : {true, false}) {
            for (const Jump& jump : jumps) {
                const std::string what = std::string(name) + ", " + jump.name +
                                         (afterFirstPageOnly ? ", after the first page" : ", after others");
                if (afterFirstPageOnly)
                    (void)alone(*provider, 0, tieSize);
                const int from = std::max(total - jump.fromEnd, 0);
                const PagedResults<WordWrapper> page = run(provider->getAPageOfWords(from, jump.size));
                EXPECT_EQ(page.total, total) << what;
                EXPECT_EQ(spellsOf(page), slice(all, from, jump.size)) << what;
                // Scrolling on from the jump, up a page and down a page.
                const int above = std::max(from - tieSize, 0);
                EXPECT_EQ(spellsOf(run(provider->getAPageOfWords(above, tieSize))),
                          slice(all, above, tieSize))
                    << what << ", the page above";
                const int below = from + jump.size;
                EXPECT_EQ(spellsOf(run(provider->getAPageOfWords(below, tieSize))),
                          slice(all, below, tieSize))
                    << what << ", the page below";
            }
        }
        // From the last page up to the first, each page above the one before.
        QStringList up;
        int from = total - tieSize;
        for (; from > -tieSize; from -= tieSize) {
            const PagedResults<WordWrapper> page =
                run(provider->getAPageOfWords(std::max(from, 0), tieSize + std::min(from, 0)));
            up = spellsOf(page) + up;
        }
        EXPECT_EQ(up, all) << name << ", scrolled up from the end";
    }

    // A write after a jump to the end: a word learnt after all others makes the end one row longer; a
    // book's first row leaving moves every row one place back, the page above the end included.
    LearningWordsProvider learning;
    const int learningTotal = run(learning.getAPageOfWords(0, tieSize)).total;
    (void)run(learning.getAPageOfWords(learningTotal - tieSize, tieSize));
    learn(36, "2024-04-01T08:00:00", 1, 9, false, "2024-03-01T09:00:00");
    const PagedResults<WordWrapper> again = run(learning.getAPageOfWords(learningTotal - tieSize, tieSize));
    const PagedResults<WordWrapper> after = run(learning.getAPageOfWords(learningTotal, tieSize));
    EXPECT_EQ(again.total, learningTotal + 1);
    const QStringList learningNow = aloneAll(learning, learningTotal + 1);
    EXPECT_EQ(spellsOf(again), learningNow.mid(learningTotal - tieSize, tieSize));
    EXPECT_EQ(spellsOf(after), QStringList{s(36)});

    DictVo book;
    book.id = QStringLiteral("book");
    DictWordsProvider bookList(book);
    const PagedResults<WordWrapper> top = run(bookList.getAPageOfWords(0, tieSize));
    const int bookTotal = top.total;
    (void)run(bookList.getAPageOfWords(bookTotal - tieSize, tieSize));
    run(db().deleteWhere<DictWord>(QStringLiteral("\"dict_id\" = 'book' AND \"word_id\" = ?"),
                                   sqlParams(idOf(top.items[0].word->spell))));
    const PagedResults<WordWrapper> before = run(bookList.getAPageOfWords(bookTotal - 2 * tieSize, tieSize));
    EXPECT_EQ(before.total, bookTotal - 1);
    EXPECT_EQ(spellsOf(before), aloneAll(bookList, bookTotal - 1).mid(bookTotal - 2 * tieSize, tieSize));
}

// A learner's writes between pages. A write elsewhere (a bookmark, the login-time update, a word's
// row, another book) leaves what the lists kept as it was; a row that enters a list, leaves it, moves
// in it or is written in place (a study answer), or is replaced, is followed; a write taken back (a
// rollback, a statement failing half-way) makes the lists read anew. Every page and every position
// after each write equals the list read alone.
TEST_F(WordListsTest, PagesAndPositionsAfterEveryKindOfWriteEqualTheListReadAlone) {
    seedTies();
    run(db().dictsDao().createEntity(makeDict("other", "15118", QStringLiteral("其他.dict"))));
    const auto answer = [&](int i, qint64 life, const char* lastDate) {
        std::optional<LearningWord> row = run(db().learningWordsDao().getById("u1", idOf(s(i))));
        ASSERT_TRUE(row);
        row->learnedTimes += 1;
        row->lifeValue = life;
        row->lastLearningDate = at(lastDate);
        run(db().learningWordsDao().saveEntity(*row, true));
    };
    const char* today = "2024-03-05T09:00:00";
    struct Write {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Write> writes{
        {"a bookmark",
         [&] {
             BookMarkVo mark;
             mark.spell = s(3);
             EXPECT_TRUE(run(WrongWordsBookMarkProvider().saveBookMark(mark)));
         }},
        {"the login-time update",
         [&] {
             User u = *run(db().usersDao().getUserById("u1"));
             u.lastLoginTime = at("2024-03-05T10:00:00");
             run(db().usersDao().saveUser(u, true));
         }},
        {"a word's row replaced",
         [&] {
             Word w = *run(db().wordsDao().getWordById(idOf(s(2))));
             w.popularity = 7;
             run(db().insert(w, InsertMode::InsertOrReplace));
         }},
        {"another book's entry", [&] { run(db().insert(entry("other", idOf(s(1)), 1))); }},
        {"a study answer in place", [&] { answer(4, 2, today); }},
        {"a study answer ending the word's life", [&] { answer(6, 0, today); }},
        {"a learning word moved to another day", [&] { answer(9, 2, "2024-03-04T09:00:00"); }},
        {"a book entry entering at the start", [&] { run(db().insert(entry("book", idOf(s(36)), 0))); }},
        {"a book entry leaving",
         [&] {
             run(db().deleteWhere<DictWord>(QStringLiteral("\"dict_id\" = 'book' AND \"word_id\" = ?"),
                                            sqlParams(idOf(s(10)))));
         }},
        {"a book entry replaced with a later number",
         [&] { run(db().insert(entry("book", idOf(s(20)), 99), InsertMode::InsertOrReplace)); }},
        {"a word mastered and a wrong word removed",
         [&] {
             run(db().insert(MasteredWord{"u1", idOf(s(30)), at("2024-03-05T08:00:00"),
                                          at("2024-03-05T08:00:00"), std::nullopt}));
             run(db().deleteWhere<UserWrongWord>(QStringLiteral("\"word_id\" = ?"), sqlParams(idOf(s(5)))));
         }},
        {"a new wrong word",
         [&] {
             run(db().insert(UserWrongWord{"u1", idOf(s(35)), at("2024-03-05T10:00:00"), std::nullopt}));
         }},
        {"a transaction taken back",
         [&] {
             EXPECT_THROW(run(db().transaction([&](Tx& tx) -> QCoro::Task<> {
                              co_await tx.insert(entry("book", idOf(s(37)), 0));
                              co_await tx.deleteWhere<UserWrongWord>(QStringLiteral("\"word_id\" = ?"),
                                                                     sqlParams(idOf(s(6))));
                              throw std::runtime_error("taken back");
                          })),
                          std::runtime_error);
         }},
        {"a statement failing half-way",
         [&] {
             // Rows before the last are written (today's new words become old and the other way
             // round), then the last one breaks the flag's check and the statement takes all back.
             EXPECT_ANY_THROW(run(db().customStatement(
                 QStringLiteral(
                     "UPDATE \"learning_words\" SET \"is_today_new_word\" = CASE WHEN \"word_id\" = ? THEN 7 "
                     "ELSE 1 - \"is_today_new_word\" END WHERE +\"user_id\" = 'u1'"),
                 sqlParams(idOf(s(29))))));
         }},
    };
    const auto slice = [](const QStringList& all, int from, int size) {
        return from >= all.size() ? QStringList() : all.mid(from, size);
    };
    const auto kinds = everyKind();
    for (const Write& write : writes) {
        // The first and the last page of every list, as a learner leaves them before the write.
        std::vector<int> totals;
        for (const auto& [name, provider] : kinds) {
            const int total = run(provider->getAPageOfWords(0, tieSize)).total;
            (void)run(provider->getAPageOfWords(std::max(total - tieSize, 0), tieSize));
            totals.push_back(total);
        }
        write.apply();
        struct Seen {
            int total = 0;
            QStringList last, nearEnd, first;
            QList<int> places;
        };
        std::vector<Seen> seen;
        for (size_t k = 0; k < kinds.size(); ++k) {
            WordsProvider& provider = *kinds[k].second;
            Seen v;
            const PagedResults<WordWrapper> last =
                run(provider.getAPageOfWords(std::max(totals[k] - tieSize, 0), tieSize));
            v.total = last.total;
            v.last = spellsOf(last);
            v.nearEnd =
                spellsOf(run(provider.getAPageOfWords(std::max(totals[k] - 3 * tieSize + 1, 0), tieSize)));
            v.first = spellsOf(run(provider.getAPageOfWords(0, tieSize)));
            for (int i = 0; i < 40; i += 2)
                v.places << run(provider.getWordIndex(s(i)));
            seen.push_back(v);
        }
        for (size_t k = 0; k < kinds.size(); ++k) {
            const std::string what = std::string(kinds[k].first) + " after " + write.name;
            WordsProvider& provider = *kinds[k].second;
            const PagedResults<WordWrapper> whole = alone(provider, 0, 100);
            const int total = whole.total;
            const QStringList all = spellsOf(whole);
            ASSERT_EQ(all.size(), total) << what;
            EXPECT_EQ(seen[k].total, total) << what;
            EXPECT_EQ(seen[k].last, slice(all, std::max(totals[k] - tieSize, 0), tieSize)) << what;
            EXPECT_EQ(seen[k].nearEnd, slice(all, std::max(totals[k] - 3 * tieSize + 1, 0), tieSize)) << what;
            EXPECT_EQ(seen[k].first, slice(all, 0, tieSize)) << what;
            for (int i = 0; i < 40; i += 2)
                EXPECT_EQ(seen[k].places[i / 2], int(all.indexOf(s(i))))
                    << what << ", " << s(i).toStdString();
        }
    }
}

// A long book and a long learning list, each read at its start and its end. After writes that leave
// a list alone or move its rows, its last page, a page ten pages before its end and the position of a
// word near its end are read without counting the list again: each costs less than half of what a
// plain count of the list does. They equal the list read alone.
TEST_F(WordListsTest, AfterWritesPagesAndPositionsNearTheEndWalkOnlyTheRowsNearIt) {
    constexpr int n = 6000;
    addLongBook(n, n);
    QList<LearningWord> learning;
    for (int i = 0; i < n; ++i) {
        const QDateTime added = at("2024-03-01T08:00:00").addSecs(i / 4);
        learning << LearningWord{"u1",
                                 QStringLiteral("w-long%1").arg(i),
                                 1,
                                 added,
                                 at("2024-03-05T09:00:00"),
                                 i,
                                 1 + i % 3,
                                 false,
                                 0,
                                 added,
                                 std::nullopt};
    }
    run(db().insertAll(learning));
    DictVo book;
    book.id = QStringLiteral("book");
    const std::vector<std::pair<const char*, std::shared_ptr<WordsProvider>>> lists{
        {"book", std::make_shared<DictWordsProvider>(book)},
        {"learning", std::make_shared<LearningWordsProvider>()},
    };
    SqliteSteps steps;
    const qint64 countingTheBook =
        steps.during([&] { (void)run(db().count<DictWord>(QStringLiteral("\"dict_id\" = 'book'"))); });
    const qint64 countingTheLearning = steps.during([&] {
        (void)run(db().count<LearningWord>(QStringLiteral("\"user_id\" = 'u1' AND \"life_value\" > 0")));
    });
    ASSERT_GT(countingTheBook, n);
    ASSERT_GT(countingTheLearning, n);

    const auto answer = [&](int i, qint64 life) {
        std::optional<LearningWord> row =
            run(db().learningWordsDao().getById("u1", QStringLiteral("w-long%1").arg(i)));
        ASSERT_TRUE(row);
        row->learnedTimes += 1;
        row->lifeValue = life;
        run(db().learningWordsDao().saveEntity(*row, true));
    };
    struct Write {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Write> writes{
        {"a bookmark",
         [&] {
             BookMarkVo mark;
             mark.spell = QStringLiteral("long5");
             EXPECT_TRUE(run(LearningWordsBookMarkProvider().saveBookMark(mark)));
         }},
        {"a study answer", [&] { answer(7, 2); }},
        {"a study answer ending a word's life", [&] { answer(3, 0); }},
        {"a book entry entering at the start",
         [&] { run(db().insert(entry("book", QStringLiteral("w-long5"), 0), InsertMode::InsertOrReplace)); }},
        {"a book entry leaving",
         [&] {
             run(db().deleteWhere<DictWord>(
                 QStringLiteral("\"dict_id\" = 'book' AND \"word_id\" = 'w-long9'")));
         }},
    };
    for (const auto& [name, provider] : lists) {
        const qint64 counting = std::string(name) == "book" ? countingTheBook : countingTheLearning;
        for (const Write& write : writes) {
            const std::string what = std::string(name) + " after " + write.name;
            // A word near the end (a bookmark), and the list as a learner leaves it: its first and last page.
            const int total = alone(*provider, 0, 1).total;
            const QString spell = run(provider->getAPageOfWords(total - 100, 1)).items.at(0).word->spell;
            (void)run(provider->getAPageOfWords(0, 30));
            (void)run(provider->getAPageOfWords(total - 30, 30));
            write.apply();
            PagedResults<WordWrapper> last, nearEnd;
            int place = -2;
            const qint64 lastCost =
                steps.during([&] { last = run(provider->getAPageOfWords(total - 30, 30)); });
            const qint64 nearCost =
                steps.during([&] { nearEnd = run(provider->getAPageOfWords(total - 300, 30)); });
            const qint64 placeCost = steps.during([&] { place = run(provider->getWordIndex(spell)); });
            EXPECT_LT(lastCost, counting / 2) << what;
            EXPECT_LT(nearCost, counting / 2) << what;
            EXPECT_LT(placeCost, counting / 2) << what;
            const PagedResults<WordWrapper> lastAlone = alone(*provider, total - 30, 30);
            EXPECT_EQ(last.total, lastAlone.total) << what;
            EXPECT_EQ(spellsOf(last), spellsOf(lastAlone)) << what;
            EXPECT_EQ(spellsOf(nearEnd), spellsOf(alone(*provider, total - 300, 30))) << what;
            const QStringList around = spellsOf(alone(*provider, total - 130, 60));
            ASSERT_TRUE(around.contains(spell)) << what;
            EXPECT_EQ(place, total - 130 + int(around.indexOf(spell))) << what;
        }
    }
}

// A book opening with nothing kept (the program just started, or every watch broken by a rollback),
// on its first page or on a bookmark near its end, takes the book's total from the file instead of
// counting its entries: each costs less than half of a plain count. The total, the position and the
// rows are those of the entries as they are, after every kind of write to the book, the raw-word
// book's additions and removals among them (a short book, whose rows only are checked).
TEST_F(WordListsTest, ABookOpeningWithNothingKeptCountsNoEntryAndShowsTheEntriesAsTheyAre) {
    constexpr int n = 6000;
    addLongBook(n, n - 100);
    WordBo& wordBo = WordBo::instance();
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(run(wordBo.addRawWord(QStringLiteral("long%1").arg(i))).success);
    const QString rawId = run(wordBo.getRawWordDict()).id;
    ASSERT_FALSE(rawId.isEmpty());

    // The book as a plain count and walk give it: its total, a word's place and a page.
    const auto countOf = [&](const QString& book) {
        return run(db().count<DictWord>(QStringLiteral("\"dict_id\" = ?"), sqlParams(book)));
    };
    const auto pageOf = [&](const QString& book, qint64 from) {
        const SqlResult r = run(db().customSelect(
            QStringLiteral("SELECT w.spell FROM dict_words dw JOIN words w ON w.id = dw.word_id WHERE "
                           "dw.dict_id = ? ORDER BY dw.seq, dw.word_id LIMIT 30 OFFSET ?"),
            sqlParams(book, from)));
        QStringList spells;
        for (const QList<SqlValue>& row : r.rows)
            spells << std::get<QString>(row[0]);
        return spells;
    };
    struct Write {
        const char* name;
        std::function<void()> apply;
    };
    int added = 0;
    const std::vector<Write> writes{
        {"nothing written", [] {}},
        {"entries added one by one",
         [&] {
             for (int i = 0; i < 3; ++i)
                 run(db().dictWordsDao().insertEntity(
                     entry("book", QStringLiteral("w-long%1").arg(n - 1 - added++), 1 + i), true));
         }},
        {"an entry removed",
         [&] { run(db().dictWordsDao().deleteEntity(entry("book", QStringLiteral("w-long7"), 0), true)); }},
        {"an import batch replacing entries and adding others",
         [&] {
             QList<DictWord> batch;
             for (int i = 0; i < 50; ++i)
                 batch << entry("book", QStringLiteral("w-long%1").arg(n - 150 + i), 5000);
             run(db().insertAll(batch));
         }},
        {"words added to and removed from the raw-word book",
         [&] {
             ASSERT_TRUE(run(wordBo.addRawWord(QStringLiteral("long%1").arg(n - 1))).success);
             ASSERT_TRUE(run(wordBo.deleteRawWord(QStringLiteral("w-long3"))).success);
             ASSERT_TRUE(run(wordBo.deleteRawWord(QStringLiteral("w-long390"))).success);
         }},
        {"entries taken back",
         [&] {
             EXPECT_THROW(run(db().transaction([](Tx& tx) -> QCoro::Task<> {
                              co_await tx.deleteWhere<DictWord>(QStringLiteral("\"dict_id\" = 'book'"));
                              throw std::runtime_error("taken back");
                          })),
                          std::runtime_error);
         }},
        {"the program started anew",
         [&] {
             MyDatabase::closeDatabase();
             test::pump(5);
         }},
    };
    for (const Write& write : writes) {
        write.apply();
        for (const QString& bookId : {QStringLiteral("book"), rawId}) {
            const std::string what = write.name + std::string(" / ") + bookId.toStdString();
            DictVo book;
            book.id = bookId;
            DictWordsProvider list(book);
            SqliteSteps afresh; // the database may have been opened anew
            const qint64 total = countOf(bookId);
            // The raw-word book is short: its pages cost what counting it does, and only its rows count.
            const qint64 counting = bookId == rawId ? std::numeric_limits<qint64>::max()
                                                    : afresh.during([&] { (void)countOf(bookId); });
            ASSERT_GT(total, 300) << what;

            forgetPages();
            PagedResults<WordWrapper> first;
            const qint64 firstCost = afresh.during([&] { first = run(list.getAPageOfWords(0, 30)); });
            EXPECT_LT(firstCost, counting / 2) << what;
            EXPECT_EQ(first.total, total) << what;
            EXPECT_EQ(spellsOf(first), pageOf(bookId, 0)) << what;

            // A bookmark near the end: the word's position, then its page.
            const QString spell = pageOf(bookId, total - 100).value(0);
            forgetPages();
            int place = -1;
            PagedResults<WordWrapper> there;
            const qint64 openCost = afresh.during([&] {
                place = run(list.getWordIndex(spell));
                there = run(list.getAPageOfWords(place / 30 * 30, 30));
            });
            EXPECT_LT(openCost, counting / 2) << what;
            EXPECT_EQ(place, total - 100) << what;
            EXPECT_EQ(there.total, total) << what;
            EXPECT_EQ(spellsOf(there), pageOf(bookId, place / 30 * 30)) << what;
        }
    }
}

// A page asked while a transaction holds the database waits for it; when that transaction writes,
// what the list kept from earlier pages no longer holds, and the page is read as the list is after it.
// A second copy of the program on the same file writes between two pages: its writes never pass this
// connection's hooks, yet every list's total and rows after them are those of the list read alone.
TEST_F(WordListsTest, WritesOfAnotherCopyBetweenPagesAreSeenByEveryList) {
    seedTies();
    const auto kinds = everyKind();
    std::vector<int> totals;
    for (const auto& [name, provider] : kinds)
        totals.push_back(run(provider->getAPageOfWords(0, tieSize)).total);

    std::shared_ptr<MyDatabase> other = MyDatabase::create(dbPath());
    const QString gone = idOf(s(1));
    for (const char* table : {"dict_words", "learning_words", "mastered_words", "user_wrong_words"})
        run(other->customStatement(
            QStringLiteral("DELETE FROM \"%1\" WHERE \"word_id\" = ?").arg(QString::fromLatin1(table)),
            sqlParams(gone)));
    run(other->close());

    for (size_t k = 0; k < kinds.size(); ++k) {
        const auto& [name, provider] = kinds[k];
        SCOPED_TRACE(name);
        int total = 0;
        const QStringList following = pageThrough(*provider, tieSize, &total);
        EXPECT_EQ(following.size(), total);
        EXPECT_FALSE(following.contains(s(1)));
        EXPECT_EQ(following, aloneAll(*provider, total));
        const std::string_view kind = name;
        const bool holdsTheRow =
            kind == "book" || kind == "learning" || kind == "mastered" || kind == "wrong";
        if (holdsTheRow) {
            EXPECT_EQ(total, totals[k] - 1) << "the row the other copy deleted left the list";
        }
    }
}

TEST_F(WordListsTest, APageThatWaitsForAWritingTransactionShowsTheListAfterIt) {
    seedTies();
    DictVo book;
    book.id = QStringLiteral("book");
    DictWordsProvider bookList(book);
    const PagedResults<WordWrapper> top = run(bookList.getAPageOfWords(0, tieSize));
    const int total = top.total;
    ASSERT_FALSE(top.items.empty());
    const QString firstWordId = idOf(top.items[0].word->spell);
    bool bodyStarted = false;
    auto transaction = db().transaction([&](Tx& tx) -> QCoro::Task<> {
        bodyStarted = true;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50); // stands for a network exchange inside the transaction
        co_await qCoro(timer).waitForTimeout();
        co_await tx.deleteWhere<DictWord>(QStringLiteral("\"dict_id\" = 'book' AND \"word_id\" = ?"),
                                          sqlParams(firstWordId));
    });
    ASSERT_TRUE(test::waitUntil([&] { return bodyStarted; }));
    auto end = bookList.getAPageOfWords(total - tieSize, tieSize); // the end key, during the exchange
    run(std::move(transaction));
    const PagedResults<WordWrapper> page = run(std::move(end));
    EXPECT_EQ(page.total, total - 1);
    EXPECT_EQ(spellsOf(page), aloneAll(bookList, total - 1).mid(total - tieSize, tieSize));
}

// Far into a long list with nothing kept (a list opening on a bookmark, a page after a write), a page
// is counted on its own and then read from the nearer end: the rows of the list read from its start,
// ties at the page's edges included. A write while the count waits is seen by the page.
TEST_F(WordListsTest, FarPagesWithNothingKeptEqualTheListReadFromItsStart) {
    constexpr int n = 700;
    addLongBook(n, n);
    DictVo book;
    book.id = QStringLiteral("book");
    DictWordsProvider bookList(book);
    const QStringList all = spellsOf(run(bookList.getAPageOfWords(0, n)));
    ASSERT_EQ(all.size(), n);
    for (const int from : {n - 30, n - 31, n - 20, n - 400, 301, n + 5}) {
        const PagedResults<WordWrapper> page = alone(bookList, from, 30);
        EXPECT_EQ(page.total, n) << from;
        EXPECT_EQ(spellsOf(page), all.mid(from, 30)) << from;
    }

    forgetPages();
    bool bodyStarted = false;
    auto transaction = db().transaction([&](Tx& tx) -> QCoro::Task<> {
        bodyStarted = true;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        co_await qCoro(timer).waitForTimeout();
        co_await tx.deleteWhere<DictWord>(QStringLiteral("\"dict_id\" = 'book' AND \"word_id\" = 'w-long0'"));
    });
    ASSERT_TRUE(test::waitUntil([&] { return bodyStarted; }));
    auto far = bookList.getAPageOfWords(n - 60, 30);
    run(std::move(transaction));
    const PagedResults<WordWrapper> page = run(std::move(far));
    EXPECT_EQ(page.total, n - 1);
    EXPECT_EQ(spellsOf(page), all.mid(n - 59, 30));
}

TEST_F(WordListsTest, BookRowsCarryTheLearnersMeaningsElseTheGeneralOnesAndSkipMissingWords) {
    addMeaning("g-apple", "apple", "0", QStringLiteral("苹果(通用)"));
    addMeaning("b-apple", "apple", "book", QStringLiteral("苹果(词书)"), 1);
    addMeaning("g-book", "book", "0", QStringLiteral("书"));
    run(db().insertAll(QList<Sentence>{Sentence{"st1", "An apple.", QStringLiteral("一个<b>苹果</b>。"), "d1",
                                                "sys", 2, 1, "15118", "b-apple", QStringLiteral("苹果"),
                                                at("2024-01-01T08:00:00"), std::nullopt}}));
    run(db().insertAll(QList<DictWord>{entry("book", idOf("apple"), 1), entry("book", "w-gone", 2),
                                       entry("book", idOf("book"), 3)}));
    const PagedResults<DictWordVo> page = run(WordBo::instance().getDictWordsForAPage("book", 0, 30));
    EXPECT_EQ(page.total, 3);
    ASSERT_EQ(page.items.size(), 2u);
    ASSERT_EQ(page.items[0].word.meaningItems->size(), 1u);
    EXPECT_EQ(page.items[0].word.meaningItems->at(0).meaning, QStringLiteral("苹果(词书)"));
    ASSERT_TRUE(page.items[0].word.meaningItems->at(0).sentences);
    EXPECT_EQ(page.items[0].word.meaningItems->at(0).sentences->at(0).id, QStringLiteral("st1"));
    EXPECT_EQ(page.items[1].word.meaningItems->at(0).meaning, QStringLiteral("书"));
    EXPECT_EQ(page.items[1].seq, 3);
}

TEST_F(WordListsTest, MasteringWithoutALearningRowFailsAndGivingBackNeedsTheRawBook) {
    const Result<std::monostate> none =
        run(WordBo::instance().setLearningWordAsMastered("u1", idOf("apple"), true));
    EXPECT_FALSE(none.success);
    EXPECT_TRUE(run(db().masteredWordsDao().getMasteredWordsForUser("u1")).isEmpty());

    const QDateTime t = at("2024-03-01T08:00:00");
    run(db().insert(LearningWord{"u1", idOf("apple"), 1, t, t, 1, 3, false, 0, t, std::nullopt}));
    LearningWordsProvider learning;
    WordWrapper row(WordVo{idOf("apple"), QStringLiteral("apple")});
    EXPECT_TRUE(run(learning.deleteWord(row)));
    EXPECT_TRUE(run(db().learningWordsDao().getById("u1", idOf("apple")))); // the learning list keeps it
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->masteredWordsCount, 1);

    // Given back: into the raw-word book, out of the mastered words, count lowered.
    MasteredWordsProvider mastered;
    EXPECT_TRUE(run(mastered.deleteWord(row)));
    EXPECT_EQ(wordsOf("raw"), QStringList{idOf("apple")});
    EXPECT_FALSE(run(db().masteredWordsDao().getById("u1", idOf("apple"))));
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->masteredWordsCount, 0);

    // Without a raw-word book the word stays mastered and the failure is shown.
    run(WordBo::instance().setLearningWordAsMastered("u1", idOf("apple"), false));
    run(db().deleteWhere<Dict>(QStringLiteral("\"id\" = 'raw'")));
    toasts.errors.clear();
    EXPECT_FALSE(run(mastered.deleteWord(row)));
    EXPECT_TRUE(run(db().masteredWordsDao().getById("u1", idOf("apple"))));
    ASSERT_EQ(toasts.errors.size(), 1);
    EXPECT_TRUE(toasts.errors[0].contains(QStringLiteral("用户生词本不存在")));
}

// "掌握" on the words being learned takes the word out of them as the study screen's "掌握" does: the
// overview's count and the list (opened again) agree, and the day's plan no longer brings it back.
TEST_F(WordListsTest, MasteringFromTheLearningListTakesTheWordOutOfItsCountAndRows) {
    addSeries(3);
    for (int i = 0; i < 3; ++i)
        learn(i, "2024-03-01T08:00:00", 2, i, false, "2024-03-04T08:00:00");
    const auto learningCount = [this] {
        const Result<std::vector<WordList>> lists = run(WordBo::instance().getWordLists());
        for (const WordList& l : lists.data.value_or(std::vector<WordList>{}))
            if (l.name == QStringLiteral("学习中"))
                return l.wordCount;
        return -1;
    };
    LearningWordsProvider learning;
    ASSERT_EQ(learningCount(), 3);
    const PagedResults<WordWrapper> before = run(learning.getAPageOfWords(0, 20));
    ASSERT_EQ(before.total, 3);

    EXPECT_TRUE(run(learning.deleteWord(before.items[1])));
    const PagedResults<WordWrapper> after = run(learning.getAPageOfWords(0, 20));
    EXPECT_EQ(learningCount(), 2);
    EXPECT_EQ(after.total, 2);
    EXPECT_EQ(after.items.size(), 2u);
    for (const WordWrapper& row : after.items)
        EXPECT_NE(row.word->spell, s(1));
    const auto kept = run(db().learningWordsDao().getById("u1", idOf(s(1))));
    ASSERT_TRUE(kept) << "the learning row and its history stay";
    EXPECT_EQ(kept->lifeValue, 0);
    EXPECT_EQ(kept->learnedTimes, 0);
    EXPECT_TRUE(run(db().masteredWordsDao().getById("u1", idOf(s(1)))));
    EXPECT_EQ(run(db().usersDao().getUserById("u1"))->masteredWordsCount, 1);
}

TEST_F(WordListsTest, RawBookRowActionRemovesThroughTheBookAndOtherBooksLogTheirRenumbering) {
    for (const char* spell : {"apple", "book", "cat"})
        ASSERT_TRUE(add(QString::fromLatin1(spell)).success);
    DictVo raw = run(WordBo::instance().getRawWordDict());
    DictWordsProvider provider(raw);
    EXPECT_TRUE(run(provider.deleteWord(WordWrapper(WordVo{idOf("apple"), QStringLiteral("apple")}))));
    EXPECT_EQ(wordsOf("raw"), (QStringList{idOf("book"), idOf("cat")}));
    EXPECT_EQ(seqs("raw"), (QList<qint64>{1, 2}));
    EXPECT_EQ(wordCount("raw"), 2); // the count follows

    // A book of the learner's own (not the raw-word book): the later entries move up, each logged.
    run(db().dictsDao().createEntity(makeDict("mine", "u1", QStringLiteral("我的词书"))));
    run(db().insertAll(QList<DictWord>{entry("mine", idOf("dog"), 1), entry("mine", idOf("egg"), 2),
                                       entry("mine", idOf("box"), 3)}));
    run(db().userDbLogsDao().deleteUserDbLogs("u1"));
    ASSERT_TRUE(run(WordBo::instance().removeWordFromDict("mine", idOf("dog"), "u1")).success);
    EXPECT_EQ(seqs("mine"), (QList<qint64>{1, 2}));
    EXPECT_EQ(ops().count(QStringLiteral("UPDATE dictWords")), 2);
    EXPECT_EQ(ops().count(QStringLiteral("DELETE dictWords")), 1);
}

TEST_F(WordListsTest, BookmarksUpsertCarryOverAndLogByKind) {
    // Two saves of one list started together: both succeed, the later one wins, one row.
    auto first = BookmarkBo::instance().saveBookMark("mastered_words_list", "apple", 3, "u1");
    auto second = BookmarkBo::instance().saveBookMark("mastered_words_list", "book", 4, "u1");
    EXPECT_TRUE(run(std::move(first)).success);
    EXPECT_TRUE(run(std::move(second)).success);
    const QList<BookMark> rows = run(db().select<BookMark>());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].spell, QStringLiteral("book"));
    EXPECT_EQ(rows[0].id, QString::number(at("2024-03-05T10:00:00.250").toMSecsSinceEpoch()));
    EXPECT_EQ(ops(), (QStringList{QStringLiteral("INSERT bookMarks"), QStringLiteral("UPDATE bookMarks")}));
    MasteredWordsBookMarkProvider mastered;
    EXPECT_EQ(run(mastered.getBookMark())->name, QStringLiteral("mastered_words_list"));

    // The learning list: the older "spell:position" setting is carried over once, then read from the row.
    run(db().insert(LocalParam{"learning_words_list", "cat:12", std::nullopt}));
    LearningWordsBookMarkProvider learning;
    std::optional<BookMarkVo> carried = run(learning.getBookMark());
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->position, 12);
    EXPECT_EQ(carried->spell, QStringLiteral("cat"));
    EXPECT_FALSE(carried->name);
    EXPECT_TRUE(run(db().select<LocalParam>("\"name\" = 'learning_words_list'")).isEmpty());
    EXPECT_EQ(run(learning.getBookMark())->position, 12);
    run(db().insert(LocalParam{"dict_b2_words_list", "a:1:2", std::nullopt}));
    DictVo b2;
    b2.id = QStringLiteral("b2");
    EXPECT_FALSE(run(DictWordsBookMarkProvider(b2).getBookMark())); // two colons: not carried over

    // The book list logs an "UPDATE" on every save (even the first); the learning list none.
    run(db().userDbLogsDao().deleteUserDbLogs("u1"));
    BookMarkVo vo;
    vo.position = 5;
    vo.spell = QStringLiteral("dog");
    EXPECT_TRUE(run(learning.saveBookMark(vo)));
    EXPECT_TRUE(ops().isEmpty());
    DictWordsBookMarkProvider book(b2);
    EXPECT_TRUE(run(book.saveBookMark(vo)));
    EXPECT_EQ(ops(), QStringList{QStringLiteral("UPDATE bookMarks")});
    const std::optional<BookMark> row =
        run(db().bookmarksDao().findByUserIdAndName("u1", "dict_b2_words_list"));
    EXPECT_EQ(row->id.size(), 36);
}

TEST_F(WordListsTest, OverviewCountsTheSevenListsOfToday) {
    addSeries(6);
    learn(0, "2024-03-01T08:00:00", 2, 1, true, "2024-03-05T00:00:00");
    learn(1, "2024-03-01T08:00:00", 2, 2, false, "2024-03-05T23:59:59");
    learn(2, "2024-03-01T08:00:00", 0, 3, false, "2024-03-04T23:59:59");
    run(db().insert(UserWrongWord{"u1", idOf(s(0)), at("2024-03-04T23:59:59"), std::nullopt}));
    run(db().insert(UserWrongWord{"u1", idOf(s(1)), at("2024-03-05T00:00:00"), std::nullopt}));
    run(db().insert(
        MasteredWord{"u1", idOf(s(3)), at("2024-03-03T08:00:00"), at("2024-03-03T08:00:00"), std::nullopt}));
    ASSERT_TRUE(add("apple").success);
    const Result<std::vector<WordList>> r = run(WordBo::instance().getWordLists());
    ASSERT_TRUE(r.success);
    QStringList got;
    for (const WordList& l : *r.data)
        got << QStringLiteral("%1=%2").arg(l.name).arg(l.wordCount);
    EXPECT_EQ(got, (QStringList{"今日错词=1", "今日新词=1", "今日旧词=1", "今日单词=2", "学习中=2",
                                "生词本=1", "已掌握=1"}));
    Global::loggedInUser.reset();
    EXPECT_EQ(run(WordBo::instance().getWordLists()).msg, QStringLiteral("用户未登录"));
}

TEST_F(WordListsTest, OpenersBuildTheirArgumentsAndTheShortName) {
    EXPECT_EQ(getShortName("cet4.dict"), QStringLiteral("cet4"));
    EXPECT_EQ(getShortName("a.b.dict"), QStringLiteral("a.b"));
    EXPECT_EQ(getShortName(".dict"), QString());
    EXPECT_EQ(getShortName("x.DICT"), QStringLiteral("x.DICT"));

    const DictVo missing = run(WordListOpeners::readDictForList("nobook"));
    EXPECT_EQ(missing.shortName, QStringLiteral("词典"));
    EXPECT_EQ(run(db().dictsDao().findById("nobook"))->ownerId, QStringLiteral("u1"));
    EXPECT_EQ(run(WordListOpeners::readDictForList("nobook")).shortName, QStringLiteral("词典(本地模式)"));
    EXPECT_EQ(run(WordListOpeners::readDictForList("book")).shortName, QStringLiteral("日常生活"));

    const WordListPageArgs today = WordListOpeners::todayNewWordsArgs(false);
    EXPECT_EQ(today.toString(),
              QStringLiteral(
                  "WordListParams{appBarTitle: 今日新词, wordsProvider: TodayNewWordsProvider, showDelBtn: "
                  "false, showWordProgress: true, wordProgressLabel: 掌握度, wordProgressProvider: "
                  "TodayNewWordsProgressProvider}"));
    LearningWordVo lw;
    lw.lifeValue = 1;
    EXPECT_EQ(today.wordProgressProvider->getWordProgress(std::any(lw)), 4.0);
    EXPECT_THROW(today.wordProgressProvider->getWordProgress(std::any(WordVo{})), AppError);
    EXPECT_EQ(WordListOpeners::wrongWordsArgs().showWordProgress, false);
    EXPECT_EQ(WordListOpeners::masteredWordsArgs().wordProgressProvider->getWordProgress({}), 5.0);
    // Without a navigator (or with "/word_list" on top) nothing opens.
    EXPECT_FALSE(run(WordListOpeners::toLearningWordsListPage()));
}

} // namespace
