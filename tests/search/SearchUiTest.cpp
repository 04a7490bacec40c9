/*
 * Drives the search screen through a real router, a local database and a logged-in account, and
 * checks what a learner would see. The fixture logs in, fills a small dictionary, swaps the word
 * detail page for one that records its arguments, and opens the search route; teardown puts the
 * page factories back. The tests type into the field, wait until the page is idle, and look at
 * results, empty-state texts, toasts and the current route. Two of them hold the database in a
 * transaction to keep a search waiting.
 */
#include "../account/AccountFixture.h"

#include "common/Async.h"
#include "common/Navigator.h"
#include "ui/PageRegistry.h"
#include "ui/PlaceholderPage.h"
#include "ui/Router.h"
#include "ui/search/SearchPage.h"
#include "ui/search/SearchScreens.h"
#include "ui/words/WordDetailPageArgs.h"

#include <QApplication>
#include <QCoroTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using accounttest::DemoLearner;

namespace {

QStringList spells(const QList<WordVo>& words) {
    QStringList out;
    for (const WordVo& w : words)
        out << w.spell;
    return out;
}

// The real search screen in a real router, logged in against the stand-in, over a small local
// dictionary; the word detail is recorded and shown as its placeholder.
class SearchUiTest : public accounttest::AccountTest {
protected:
    static void SetUpTestSuite() { standIn = std::make_unique<test::StandIn>(); }
    static void TearDownTestSuite() { standIn.reset(); }

    void SetUp() override {
        AccountTest::SetUp();
        useStandIn(*standIn);
        const DemoLearner demo = DemoLearner::read();
        const Result<UserVo> login =
            run(UserBo::instance().checkUser(demo.email, demo.password, ClientType::windows, std::nullopt));
        ASSERT_TRUE(login.success && login.data) << login.msg.value_or(QString()).toStdString();
        run(Global::setLoggedInUser(*login.data));
        ASSERT_TRUE(Global::loggedInUser.has_value());

        QList<Word> words;
        QList<MeaningItem> meanings;
        // Chosen for overlaps: three words start with appl, four with ap, three more contain ap
        // further in, and banana has none. 申请 is the second part of one meaning and the first of
        // another, so a search for it must look at all parts.
        const QList<std::pair<QString, QString>> dictionary = {
            {"apple", "苹果"},       {"application", "应用；申请"},
            {"apply", "申请；应用"}, {"apricot", "杏"},
            {"happy", "快乐的"},     {"snap", "折断"},
            {"map", "地图"},         {"banana", "香蕉"}};
        for (const auto& [spell, meaning] : dictionary) {
            Word w;
            w.id = QStringLiteral("local-") + spell;
            w.spell = spell;
            // The same for every word, so popularity cannot be what orders the results.
            w.popularity = 0;
            w.createTime = at("2024-01-01T08:00:00");
            if (spell == QLatin1String("apple"))
                w.britishPronounce = QStringLiteral("ˈæpl");
            if (spell == QLatin1String("application")) {
                // Set to an empty string on purpose: the phonetic shown must pass over it and take
                // the American one.
                w.pronounce = QString();
                w.americaPronounce = QStringLiteral("ˌæplɪˈkeɪʃn");
            }
            words << w;
            MeaningItem m;
            m.id = QStringLiteral("m-") + spell;
            m.wordId = w.id;
            m.dictId = QStringLiteral("0");
            m.ciXing = QStringLiteral("n.");
            m.meaning = meaning;
            m.createTime = w.createTime;
            meanings << m;
        }
        run(db().insertAll(words));
        run(db().insertAll(meanings));

        // The factories have to be read before the registrations below replace them, since the
        // registry is shared by all tests in the process.
        for (const QString& screen : {Screens::searchPage, Screens::wordDetailPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        registerSearchScreens();
        PageRegistry::instance().registerPage(
            Screens::wordDetailPage, [this](const RouteArgs& args) -> QWidget* {
                // The pointer form of any_cast gives null for arguments of another type instead of
                // throwing; the page is then still created, only nothing is recorded.
                if (const auto* detail = std::any_cast<WordDetailPageArgs>(&args))
                    details << *detail;
                return new PlaceholderPage(Screens::wordDetailPage, QStringLiteral("单词详情"));
            });
        router = std::make_unique<Router>();
        router->resize(420, 760);
        // Pages navigate through this global instance, so it is set before the first page is
        // opened.
        Navigator::setInstance(router.get());
        router->pushNamedAndRemoveAll(Routes::search);
        page = qobject_cast<SearchPage*>(router->currentPage());
        ASSERT_TRUE(page);
        connect();
    }
    // The router goes first and takes its pages along, so page dangles from here on. Restoring the
    // factories is essential: the replacement for the detail page captures this fixture, which is
    // about to be destroyed.
    void TearDown() override {
        router.reset();
        Navigator::setInstance(nullptr);
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        AccountTest::TearDown();
    }

    void connect() {
        // The page is also the context object, so the connection ends with it and cannot write to
        // the list afterwards.
        QObject::connect(page, &SearchPage::resultsShown, page,
                         [this](const QString& text) { shown << text; });
    }
    // True at once if nothing is being searched, as for a cached or an empty text.
    bool settled() {
        return test::waitUntil([&] { return !page->isSearching(); });
    }
    // A failed ASSERT returns only from this helper, so the calling test carries on with its next
    // line.
    void type(const QString& text) {
        page->field()->setText(text);
        ASSERT_TRUE(settled());
    }
    // Looks up by object name and gives null if no button has it.
    QToolButton* button(const QString& key) const { return page->findChild<QToolButton*>(key); }

    static inline std::unique_ptr<test::StandIn> standIn;
    std::unique_ptr<Router> router;
    QList<std::pair<QString, PageFactory>> saved;
    SearchPage* page = nullptr;
    QStringList shown;
    QList<WordDetailPageArgs> details;
};

} // namespace

TEST_F(SearchUiTest, QuickTypingShowsOnlyTheLastTextsResults) {
    // The user-data synchronisation holds the database for a moment (its upload runs inside the
    // transaction), so the first search is still waiting when the learner types on.
    bool held = true;
    // Runs alongside the test and takes the database before the first search can. The sleep stands
    // for the slow upload; the statement after it shows that the transaction is still usable.
    runDetached(db().transaction([&held](Tx& tx) -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(80));
        co_await tx.customSelect(QStringLiteral("SELECT 1"));
        held = false;
    }),
                QStringLiteral("同步"));
    page->field()->setText("appl");
    page->field()->setText("apple");
    page->field()->setText("ap");
    EXPECT_TRUE(page->isSearching());
    ASSERT_TRUE(settled());
    // If the flag were still set, the search would have read without waiting for the transaction,
    // and the test would not cover the case it is about.
    EXPECT_FALSE(held);
    EXPECT_EQ(shown, QStringList{"ap"});
    // Spelling order: map comes before snap although it was inserted after it.
    EXPECT_EQ(spells(page->results()),
              (QStringList{"apple", "application", "apply", "apricot", "happy", "map", "snap"}));
    EXPECT_EQ(page->resultList()->model()->rowCount(), 7);

    // Back to a text already searched: its cards at once.
    page->field()->setText("appl");
    EXPECT_FALSE(page->isSearching());
    EXPECT_EQ(spells(page->results()), (QStringList{"apple", "application", "apply"}));

    // A card opens the word's detail, to be fetched again there.
    const QRect first = page->resultList()->visualRect(page->resultList()->model()->index(0, 0));
    // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
    // list itself.
    QTest::mouseClick(page->resultList()->viewport(), Qt::LeftButton, {}, first.center());
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::wordDetail; }));
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0].word.spell, "apple");
    EXPECT_TRUE(details[0].needReQueryWord);
    EXPECT_FALSE(details[0].isThisAnswerWrong);
}

// An upload that stalls holds the database for its whole time-out: a search still waiting for it says
// that it is searching, never that the word does not exist, and shows the word once it may read.
TEST_F(SearchUiTest, ASearchWaitingForTheDatabaseSaysItIsSearchingNotThatNothingWasFound) {
    bool release = false;
    bool held = true;
    runDetached(db().transaction([&](Tx& tx) -> QCoro::Task<> {
        // Polls a flag, so the test decides how long the database stays held and does not depend
        // on a fixed delay.
        while (!release)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_await tx.customSelect(QStringLiteral("SELECT 1"));
        held = false;
    }),
                QStringLiteral("同步"));
    page->field()->setText("apple");
    // Long enough for a page that gives up early to show its not-found text; the transaction
    // cannot end before release is set.
    test::pump(300);
    EXPECT_TRUE(page->isSearching());
    EXPECT_TRUE(page->results().isEmpty());
    EXPECT_EQ(page->emptyStateText(), SearchPage::searchingText);

    release = true;
    ASSERT_TRUE(settled());
    EXPECT_FALSE(held);
    EXPECT_EQ(spells(page->results()), QStringList{"apple"});
    EXPECT_TRUE(page->emptyStateText().isEmpty());
}

// The empty state has three texts besides the searching one above: the start text for an empty
// field, the not-found text with a suggestion on a second line, and none while there are results.
TEST_F(SearchUiTest, ChineseFindsTheWordAndTheEmptyStatesSayWhy) {
    EXPECT_EQ(page->emptyStateText(), SearchPage::startText);
    type("苹果");
    EXPECT_EQ(spells(page->results()), QStringList{"apple"});
    // The displayed meaning puts the item's ciXing before its text, here n. and 苹果.
    EXPECT_EQ(page->results()[0].getMeaningStr(), "n. 苹果");
    EXPECT_TRUE(page->emptyStateText().isEmpty());
    type("申请");
    // Both words have 申请 in their meaning, at different places in it, and both must be found.
    EXPECT_EQ(spells(page->results()), (QStringList{"application", "apply"}));
    // The chip shows the first phonetic that is not empty, as stored; none without any.
    EXPECT_EQ(SearchResultsModel::phoneticOf(page->results()[0]), "ˌæplɪˈkeɪʃn");
    EXPECT_EQ(SearchResultsModel::phoneticOf(page->results()[1]), "");
    type("苹果");
    EXPECT_EQ(SearchResultsModel::phoneticOf(page->results()[0]), "ˈæpl");
    type("榴莲");
    EXPECT_EQ(page->emptyStateText(), SearchPage::notFoundText + "\n" + SearchPage::tryText);
    type("");
    EXPECT_EQ(page->emptyStateText(), SearchPage::startText);
}

TEST_F(SearchUiTest, TheBackEndButtonOpensTheDetailOfAWordThatIsNotLocal) {
    // Not in the local dictionary, so typing finds nothing; only the button asks the back end.
    type("bread");
    EXPECT_TRUE(page->results().isEmpty());
    button("search_button")->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::wordDetail; }));
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0].word.spell, "bread");
    // The word has just come from the back end, so the detail need not fetch it again, unlike a
    // word opened from a card.
    EXPECT_FALSE(details[0].needReQueryWord);
    EXPECT_TRUE(toasts.errors.isEmpty());
}

TEST_F(SearchUiTest, TheBackEndButtonSaysWhenTheWordIsUnknownAndDoesNothingForABlankField) {
    button("search_button")->click();
    // Gives a wrongly started request time to answer, since an immediate check would pass even if
    // one were under way.
    test::pump(50);
    EXPECT_TRUE(toasts.errors.isEmpty());
    type("qwertyzz");
    button("search_button")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !toasts.errors.isEmpty(); }));
    EXPECT_EQ(toasts.errors, QStringList{"单词 qwertyzz 不存在"});
    EXPECT_EQ(router->currentRoute(), Routes::search);
    EXPECT_TRUE(details.isEmpty());
}

TEST_F(SearchUiTest, ControlsAreNamedAndTheBackArrowShowsOnlyOnTheRoute) {
    EXPECT_FALSE(page->field()->accessibleName().isEmpty());
    EXPECT_EQ(page->field()->placeholderText(), SearchPage::hintText);
    EXPECT_EQ(button("search_button")->accessibleName(), "在线查词");
    EXPECT_FALSE(page->resultList()->accessibleName().isEmpty());
    // isVisible is true only if the parents are shown as well, so the router has to be on screen
    // before the arrow can be checked.
    router->show();
    EXPECT_TRUE(button("search_back")->isVisible());

    SearchPage tab; // as the home screen's tab: no route of its own
    tab.show();
    EXPECT_FALSE(tab.findChild<QToolButton*>("search_back")->isVisible());
    tab.field()->setText("apple");
    // Waits on this page directly, because settled() watches the one in the router.
    ASSERT_TRUE(test::waitUntil([&] { return !tab.isSearching(); }));
    const QModelIndex row = tab.resultList()->model()->index(0, 0);
    // Screen readers get the row's text through this role, as the card itself has no widget.
    EXPECT_TRUE(row.data(Qt::AccessibleTextRole).toString().startsWith("apple"));
}

TEST_F(SearchUiTest, ShowingTheSearchTabPutsTheKeyboardInTheField) {
    // As on the home screen: the tab bar's button holds the focus when the tab is shown.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* tabButton = new QPushButton(QStringLiteral("查词"), &window);
    auto* tab = new SearchPage(&window);
    layout->addWidget(tab);
    layout->addWidget(tabButton);
    // Hidden explicitly, or showing the window would show the page too and the focus change could
    // not be told apart from it.
    tab->hide();
    window.show();
    // A widget has focus only in the active window. Waiting for the button to get it first proves
    // that the field takes the focus because the tab is shown.
    QApplication::setActiveWindow(&window);
    tabButton->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return tabButton->hasFocus(); }));
    tab->show();
    EXPECT_TRUE(test::waitUntil([&] { return tab->field()->hasFocus(); }));
}
