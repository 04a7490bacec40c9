/*
 * Pins down how a search box session handles text that changes faster than searches finish. One
 * search runs at a time and only the newest waiting text is kept; a result is cached when it
 * arrives but shown only if its text is still the current one. A fake search records what was
 * started and shown, so the tests can compare both lists after driving the event loop until the
 * session is idle.
 */
#include "BlockOn.h"

#include "search/SearchSession.h"

#include <QCoroTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A stand-in search that takes a while (a few milliseconds of event loop) and answers one word whose
// spelling is the text searched.
struct FakeSearch {
    QStringList searched;
    QList<std::pair<QString, QStringList>> shown;
    bool failNext = false;

    SearchSession::SearchFn searchFn() {
        // The text is taken by value so that it lives in the coroutine frame. After the await only
        // frame variables are used, because the captures belong to the lambda object, which may be
        // gone once a session is destroyed during a search.
        return [this](QString text) -> QCoro::Task<QList<WordVo>> {
            searched << text;
            // Read and cleared before suspending, so the flag fails exactly the search that starts
            // next and not one started during the wait.
            const bool fail = failNext;
            failNext = false;
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            if (fail)
                throw std::runtime_error("search failed");
            WordVo w;
            w.spell = text;
            co_return QList<WordVo>{w};
        };
    }
    SearchSession::ShowFn showFn() {
        return [this](const QString& text, const QList<WordVo>& results) {
            QStringList spells;
            for (const WordVo& w : results)
                spells << w.spell;
            shown.push_back({text, spells});
        };
    }
};

using Shown = QList<std::pair<QString, QStringList>>;

} // namespace

// The text is trimmed before use: "ap " is searched and shown as "ap".
TEST(SearchSession, TheLatestTextWinsAndSupersededResultsAreNeverShown) {
    FakeSearch fake;
    SearchSession session(fake.searchFn(), fake.showFn());
    session.onSearchTextChanged("appl");
    session.onSearchTextChanged("apple");
    session.onSearchTextChanged("ap ");
    EXPECT_TRUE(session.isSearching());
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSearching(); }));
    // "apple" was overtaken before its turn; "appl" ran but its result was already stale.
    EXPECT_EQ(fake.searched, (QStringList{"appl", "ap"}));
    EXPECT_EQ(fake.shown, (Shown{{"ap", {"ap"}}}));
    // A result that came too late to be shown is still stored, and the step below relies on it.
    EXPECT_TRUE(session.isCached("appl"));

    // Back to a text already searched: shown at once from the cache, no query.
    session.onSearchTextChanged("appl");
    EXPECT_EQ(fake.shown.back(), (std::pair<QString, QStringList>{"appl", {"appl"}}));
    EXPECT_FALSE(session.isSearching());
    // A trailing space changes nothing.
    session.onSearchTextChanged("appl ");
    // Two entries so far, ap and then appl: a change that trims to the current text must not show
    // the same results again.
    EXPECT_EQ(fake.shown.size(), 2);
    // Clearing shows nothing and keeps the cache.
    session.onSearchTextChanged("");
    EXPECT_EQ(fake.shown.back(), (std::pair<QString, QStringList>{"", {}}));
    EXPECT_EQ(session.cacheSize(), 2);
    EXPECT_EQ(fake.searched.size(), 2);
}

// The second "a" is shown while "ab" is still running. When "ab" then finishes it is stale, so "a"
// appears twice in the shown list and "ab" never does.
TEST(SearchSession, ATextTypedBackDuringASearchIsShownFromTheCacheAndNotSearchedAgain) {
    FakeSearch fake;
    SearchSession session(fake.searchFn(), fake.showFn());
    session.onSearchTextChanged("a");
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSearching(); }));
    session.onSearchTextChanged("ab");
    session.onSearchTextChanged("a");
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSearching(); }));
    EXPECT_EQ(fake.searched, (QStringList{"a", "ab"}));
    EXPECT_EQ(fake.shown, (Shown{{"a", {"a"}}, {"a", {"a"}}}));
}

TEST(SearchSession, AFailedSearchKeepsWhatIsShownSaysItFailedAndTheNextChangeSearchesAgain) {
    FakeSearch fake;
    QStringList failed;
    SearchSession session(fake.searchFn(), fake.showFn(), [&](const QString& text) { failed << text; });
    session.onSearchTextChanged("a");
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSearching(); }));
    // Set only after "a" has finished, so that "ab" is the search that fails. Its failure must
    // leave the old results up and nothing cached, or a later "ab" would be answered from an empty
    // entry.
    fake.failNext = true;
    session.onSearchTextChanged("ab");
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSearching(); }));
    EXPECT_EQ(fake.shown, (Shown{{"a", {"a"}}}));
    EXPECT_FALSE(session.isCached("ab"));
    EXPECT_EQ(failed, QStringList{"ab"});
    // A failure of a text already overtaken is not the latest text's failure.
    fake.failNext = true;
    // This search starts at once and uses up the failure flag; "aby" waits behind it and then
    // succeeds. The failed list therefore stays at the one entry from before.
    session.onSearchTextChanged("abx");
    session.onSearchTextChanged("aby");
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSearching(); }));
    EXPECT_EQ(failed, QStringList{"ab"});
    EXPECT_EQ(fake.shown.back().first, "aby");
    session.onSearchTextChanged("abc");
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSearching(); }));
    EXPECT_EQ(fake.shown.back().first, "abc");
}

TEST(SearchSession, TheCacheIsEmptiedWholeWhenItGrowsPastAHundredEntries) {
    int searches = 0;
    SearchSession session(
        [&searches](QString) -> QCoro::Task<QList<WordVo>> {
            // Without an await the search completes inside onSearchTextChanged, so the loop below
            // needs no event loop between its calls.
            ++searches;
            co_return QList<WordVo>();
        },
        [](const QString&, const QList<WordVo>&) {});
    for (int i = 0; i < 101; ++i)
        session.onSearchTextChanged(QString::number(i));
    // The size is checked before storing: 101 entries are still kept, and the next result empties
    // the cache and goes in alone, which leaves 1.
    EXPECT_EQ(session.cacheSize(), 101);
    session.onSearchTextChanged("last");
    EXPECT_EQ(session.cacheSize(), 1);
    EXPECT_TRUE(session.isCached("last"));
    EXPECT_EQ(searches, 102);
}

TEST(SearchSession, ASessionClosedDuringASearchShowsNothing) {
    FakeSearch fake;
    auto session = std::make_unique<SearchSession>(fake.searchFn(), fake.showFn());
    session->onSearchTextChanged("apple");
    session.reset();
    // Longer than the fake's 20 ms, so a search that outlives its session has time to finish and
    // would be caught showing something. The fake must outlive it too.
    test::pump(60);
    EXPECT_EQ(fake.searched, QStringList{"apple"});
    EXPECT_TRUE(fake.shown.isEmpty());
}
