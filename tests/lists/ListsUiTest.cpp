// The list screens against the stand-in's demo learner.
#include "ListsFixture.h"

#include "ui/AppWindow.h"
#include "ui/lists/WalkmanPage.h"
#include "ui/lists/WordListPage.h"
#include "ui/lists/WordListsPage.h"
#include "ui/lists/WordRowDelegate.h"
#include "words/BookmarkBo.h"
#include "words/Speech.h"
#include "words/WordListProviders.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <map>
#include <tuple>

using namespace liststest;

namespace {

class ListsUiTest : public ListsTest {
protected:
    WordListPage* listPage() const { return dynamic_cast<WordListPage*>(router->currentPage()); }

    // Opens a list through its opener (which completes only when the screen closes) and waits for rows.
    WordListPage* open(std::function<QCoro::Task<std::optional<std::any>>()> opener) {
        pending = std::make_unique<QCoro::Task<std::optional<std::any>>>(opener());
        EXPECT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
        return listPage();
    }
    bool settled(WordListPage* page) {
        return waitFor([page] { return !page->isLoading(); }) && (test::pump(350), !page->isLoading());
    }
    // The spellings of the whole list in its order, as the page query gives them.
    QStringList listOf(const QString& dictId) {
        QStringList out;
        const PagedResults<DictWordVo> all =
            test::blockOn(WordBo::instance().getDictWordsForAPage(dictId, 0, 100000));
        for (const DictWordVo& vo : all.items)
            out << vo.word.spell;
        return out;
    }
    QStringList loaded(WordListPage* page) {
        QStringList out;
        for (const WordWrapper& w : page->words())
            out << w.word->spell;
        return out;
    }
    // Scrolls the view to an end and lets the load near that edge run.
    void scrollTo(WordListPage* page, bool down) {
        QScrollBar* bar = page->listView()->verticalScrollBar();
        clock.clock().advanceMs(400);
        if (down) {
            bar->setValue(bar->maximum() - 1);
            bar->setValue(bar->maximum());
        } else {
            bar->setValue(1);
            bar->setValue(0);
        }
        ASSERT_TRUE(settled(page));
    }

    std::unique_ptr<QCoro::Task<std::optional<std::any>>> pending;
};

TEST_F(ListsUiTest, ABookOpensAtItsBookmarkAndScrollsBothWaysWithoutGapsOrRepeats) {
    const QStringList all = listOf("0");
    ASSERT_GT(all.size(), 300);
    DictVo general;
    general.id = QStringLiteral("0");
    BookMarkVo mark;
    mark.position = 3; // stale: the word has moved since
    mark.spell = all[100];
    ASSERT_TRUE(test::blockOn(DictWordsBookMarkProvider(general).saveBookMark(mark)));

    WordListPage* page =
        open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("0"), false); });
    ASSERT_TRUE(page);
    ASSERT_TRUE(settled(page));
    EXPECT_EQ(page->total(), all.size());
    EXPECT_EQ(page->baseIndex(), 90);
    EXPECT_EQ(page->words().size(), 30u);
    // The bookmark is found by its word: row 10 of the page of 90.
    EXPECT_EQ(page->getBookMarkUiPosition(), 10);
    EXPECT_EQ(page->words()[10].word->spell, all[100]);
    snapshot(QStringLiteral("word_list_bookmark"));

    for (int i = 0; i < 3; ++i)
        scrollTo(page, true);
    EXPECT_GE(page->words().size(), 120u);
    EXPECT_EQ(page->baseIndex(), 90);
    // Two scrolls to the end inside one throttle window (the clock stands still): the second load is
    // kept and runs when the window ends, not dropped.
    const size_t before = page->words().size();
    QScrollBar* bar = page->listView()->verticalScrollBar();
    clock.clock().advanceMs(400);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitFor([page, before, i] { return page->words().size() == before + 30 * i; }));
        ASSERT_TRUE(waitFor([page] { return !page->isLoading(); }));
        bar->setValue(bar->maximum() - 1);
        bar->setValue(bar->maximum());
    }
    ASSERT_TRUE(waitFor([page, before] { return page->words().size() == before + 60; }))
        << page->words().size() << " from " << before;
    for (int i = 0; i < 4; ++i)
        scrollTo(page, false);
    EXPECT_EQ(page->baseIndex(), 0);
    const QStringList rows = loaded(page);
    EXPECT_EQ(rows, all.mid(0, rows.size())) << "every loaded row at its list position";
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()).size(), rows.size());
    EXPECT_GE(rows.size(), 210);
    EXPECT_TRUE(toasts.errors.isEmpty());
}

TEST_F(ListsUiTest, StartEndAndBookmarkPressedQuicklyEndWithAFullList) {
    const QStringList all = listOf("0");
    WordListPage* page =
        open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("0"), false); });
    ASSERT_TRUE(page && settled(page));
    page->tapRow(12); // a bookmark at 12
    // Five presses inside one throttle window: none may leave the list empty.
    auto* start = page->findChild<QToolButton*>(QStringLiteral("word_list_start_btn"));
    auto* end = page->findChild<QToolButton*>(QStringLiteral("word_list_end_btn"));
    auto* mark = page->findChild<QToolButton*>(QStringLiteral("word_list_bookmark_btn"));
    ASSERT_TRUE(start && end && mark);
    end->click();
    start->click();
    end->click();
    mark->click();
    end->click();
    ASSERT_TRUE(waitFor([page] { return !page->isLoading() && page->words().size() == 50; }));
    ASSERT_TRUE(settled(page));
    EXPECT_EQ(page->baseIndex(), all.size() - 50);
    EXPECT_EQ(loaded(page), all.mid(all.size() - 50));

    mark->click(); // the bookmark is far above: its page is loaded and shown
    ASSERT_TRUE(waitFor([page] { return page->words().size() == 30 && !page->isLoading(); }));
    EXPECT_EQ(page->baseIndex(), 0);
    EXPECT_EQ(page->getBookMarkUiPosition(), 12);
    EXPECT_EQ(mark->text(), QStringLiteral("13"));
}

TEST_F(ListsUiTest, ASelectedRowIsWhereTheListReopens) {
    const QStringList all = listOf("0");
    WordListPage* page =
        open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("0"), false); });
    ASSERT_TRUE(page && settled(page));
    page->pressEnd();
    ASSERT_TRUE(waitFor([page] { return page->words().size() == 50; }));
    page->tapRow(10); // pronounced (where the host has the sound) and saved
    const int position = int(all.size()) - 50 + 10;
    const QString name = QStringLiteral("dict_0_words_list");
    ASSERT_TRUE(waitFor([this, name, position] {
        const std::optional<BookMark> row =
            test::blockOn(db().bookmarksDao().findByUserIdAndName(userId(), name));
        return row && row->position == position;
    }));
    router->pop();
    ASSERT_TRUE(waitFor([this] { return pending->isReady(); }));
    test::pump(50);

    page = open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("0"), false); });
    ASSERT_TRUE(page && settled(page));
    EXPECT_EQ(page->baseIndex(), position / 30 * 30);
    EXPECT_EQ(page->getBookMarkUiPosition(), position % 30);
    EXPECT_EQ(page->words()[size_t(position % 30)].word->spell, all[position]);
}

TEST_F(ListsUiTest, DictationWithHintsMovesOnAfterARightAnswer) {
    WordListPage* page =
        open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("d-daily"), false); });
    ASSERT_TRUE(page && settled(page));
    page->setStudyMode(WordListStudyMode::dictation);
    page->tapRow(0);
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 0; }));
    const QString first = page->words()[0].word->spell;
    const QString second = page->words()[1].word->spell;
    auto* input = page->listView()->findChild<QLineEdit*>(QStringLiteral("word_list_dictation_input"));
    ASSERT_TRUE(input);

    auto* hint = page->listView()->findChild<QToolButton*>(QStringLiteral("word_list_hint_btn"));
    ASSERT_TRUE(hint);
    for (int i = 0; i < first.size() + 3; ++i)
        hint->click();
    EXPECT_EQ(page->words()[0].hintCount, first.size()) << "stops at the whole spelling";
    page->findChild<QToolButton*>(QStringLiteral("word_list_clear_hint_btn"))->click();
    EXPECT_EQ(page->words()[0].hintCount, 0);

    QTest::keyClicks(input, QStringLiteral("zz"));
    EXPECT_EQ(page->words()[0].answerText, QStringLiteral("zz"));
    input->clear();
    QString typed = first;
    typed[0] = typed[0].toUpper();
    QTest::keyClicks(input, typed);
    // Right (in another letter case): pronounced, then the next row is the bookmark row, silently.
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 1; }));
    EXPECT_FALSE(page->words()[0].answerShown);
    page->giveALittleHint(1);
    snapshot(QStringLiteral("word_list_dictation"));

    // Leaving an unanswered row spells it out (blue) and pronounces it.
    page->tapRow(3);
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 3; }));
    EXPECT_EQ(page->words()[1].answerText, second);
    EXPECT_TRUE(page->words()[1].answerShown);

    // Back to browsing and into dictation again: the inputs start empty.
    page->setStudyMode(WordListStudyMode::list);
    page->setStudyMode(WordListStudyMode::dictation);
    EXPECT_TRUE(page->words()[1].answerText.isEmpty());
}

// A screen reader is told the dictation field is focused, as each row's field opens empty, before it is
// told of any caret in it (told the caret first, Orca took the focus as old news and said nothing). Qt tells
// a reader of a caret as the field signals cursorPositionChanged, whose first signal comes from nowhere (-1):
// the test platform has no reader, so the first caret the learner's typing moves stands for it.
TEST_F(ListsUiTest, EachDictationFieldIsToldFocusedBeforeItsCaret) {
    WordListPage* page =
        open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("d-daily"), false); });
    ASSERT_TRUE(page && settled(page));
    // The field of the row that has the bookmark (an editor closed as another opens goes later).
    const auto focusedField = [page]() -> QLineEdit* {
        for (auto* f :
             page->listView()->findChildren<QLineEdit*>(QStringLiteral("word_list_dictation_input")))
            if (f->hasFocus())
                return f;
        return nullptr;
    };
    // Where the caret was told to be before the first key typed in the field; -1: nowhere yet.
    const auto caretToldBeforeTyping = [](QLineEdit* field) {
        int told = -2;
        const QMetaObject::Connection c =
            QObject::connect(field, &QLineEdit::cursorPositionChanged, field, [&told](int old, int) {
                if (told == -2)
                    told = old;
            });
        QTest::keyClicks(field, QStringLiteral("zz"));
        QObject::disconnect(c);
        return told;
    };
    page->setStudyMode(WordListStudyMode::dictation);
    page->tapRow(0);
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 0; }));
    ASSERT_TRUE(waitFor([&] { return focusedField() != nullptr; }));
    QLineEdit* input = focusedField();
    EXPECT_TRUE(input->text().isEmpty());
    EXPECT_EQ(caretToldBeforeTyping(input), -1);
    EXPECT_EQ(page->words()[0].answerText, QStringLiteral("zz")) << "typing still reaches the row";

    // The next row's field, opened by a tap, empty too.
    page->tapRow(2);
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 2; }));
    ASSERT_TRUE(waitFor([&] { return focusedField() != nullptr && focusedField() != input; }));
    QLineEdit* next = focusedField();
    EXPECT_TRUE(next->text().isEmpty());
    EXPECT_EQ(caretToldBeforeTyping(next), -1);
    // Back on the first row: a new try, in a field as new.
    page->tapRow(0);
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 0; }));
    ASSERT_TRUE(waitFor([&] { return focusedField() != nullptr && focusedField() != next; }));
    QLineEdit* again = focusedField();
    EXPECT_EQ(again->text(), page->words()[0].answerText);
    EXPECT_EQ(caretToldBeforeTyping(again), -1);
}

// The desktop's back leaves the list from the dictation field too: Esc as Alt+Left, though the field
// has the keys (the item view's editor handling would take Esc as "cancel the edit").
TEST_F(ListsUiTest, EscLeavesTheListAlsoFromTheDictationField) {
    // The openers complete once the window's router has gone (it resumes them from the loop).
    std::vector<std::unique_ptr<QCoro::Task<std::optional<std::any>>>> opened;
    test::DrainOnExit drain;
    // No first-use guide: half a second after the screen opens it takes the keys (and Esc closes it,
    // leaving the screen below alone), and a busy machine takes that long to get to the key.
    test::blockOn(db().localParamsDao().setWordListGuideShown());
    AppWindow window; // the window turns Esc and Alt+Left into the desktop's back
    Router* r = window.router();
    r->pushNamed(Routes::test);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const auto& [name, key, modifiers] :
         {std::tuple{"Esc", Qt::Key_Escape, Qt::KeyboardModifiers(Qt::NoModifier)},
          std::tuple{"Alt+Left", Qt::Key_Left, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
        SCOPED_TRACE(name);
        opened.push_back(std::make_unique<QCoro::Task<std::optional<std::any>>>(
            WordListOpeners::toDictWordsListPage(QStringLiteral("d-daily"), false)));
        WordListPage* page = nullptr;
        ASSERT_TRUE(waitFor([&] {
            page = dynamic_cast<WordListPage*>(r->currentPage());
            return page && page->dataLoaded();
        }));
        ASSERT_TRUE(settled(page));
        page->setStudyMode(WordListStudyMode::dictation);
        page->tapRow(0);
        ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 0; }));
        auto* input = page->listView()->findChild<QLineEdit*>(QStringLiteral("word_list_dictation_input"));
        ASSERT_TRUE(input);
        input->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([input] { return input->hasFocus(); }));
        QTest::keyClicks(input, QStringLiteral("ab"));
        ASSERT_FALSE(page->showGuide()) << "the first-use guide takes the key";
        QTest::keyClick(window.windowHandle(), key, modifiers);
        EXPECT_TRUE(waitFor([r] { return r->currentRoute() == Routes::test; }))
            << r->currentRoute().toStdString();
    }
    test::pump(150);
}

TEST_F(ListsUiTest, ARawWordIsRemovedFromItsListAndTheBookFollows) {
    const DictVo raw = test::blockOn(WordBo::instance().getRawWordDict());
    const QString rawId = raw.id;
    WordListPage* page = open([rawId] { return WordListOpeners::toDictWordsListPage(rawId, true); });
    ASSERT_TRUE(page && settled(page));
    ASSERT_EQ(page->total(), 15);
    // The first-use guide shows half a second after the screen opens on a fresh device.
    ASSERT_TRUE(waitFor([page] { return page->showGuide(); }));
    snapshot(QStringLiteral("word_list_guide"));
    page->findChild<QPushButton*>(QStringLiteral("word_list_guide_never_btn"))->click();
    EXPECT_FALSE(page->showGuide());
    EXPECT_TRUE(waitFor([] { return test::blockOn(db().localParamsDao().getWordListGuideShown()); }));
    const QString removed = page->words()[0].word->spell;
    page->tapRow(5); // the bookmark, below the row that goes
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 5; }));
    const QString marked = page->words()[5].word->spell;
    page->listView()->scrollToTop();
    const QRect rowRect = page->listView()->visualRect(page->model()->index(0));
    QTest::mouseClick(page->listView()->viewport(), Qt::LeftButton, {},
                      WordRowDelegate::actionRect(rowRect).center());
    ASSERT_TRUE(waitFor([page] { return page->total() == 14; }));
    EXPECT_EQ(page->words().size(), 14u);
    EXPECT_NE(page->words()[0].word->spell, removed);
    EXPECT_TRUE(toasts.infos.contains(removed + QStringLiteral(" 已删除")));
    // The bookmark moved up with its word.
    EXPECT_EQ(page->bookMark()->position, 4);
    EXPECT_EQ(page->bookMark()->spell, marked);
    EXPECT_EQ(test::blockOn(db().dictsDao().findById(rawId))->wordCount, 14);
    const QList<DictWord> left = test::blockOn(db().select<DictWord>(
        QStringLiteral("\"dict_id\" = ?"), sqlParams(rawId), QStringLiteral("\"seq\" ASC")));
    ASSERT_EQ(left.size(), 14);
    EXPECT_EQ(left.last().seq, 14);
}

TEST_F(ListsUiTest, TheOverviewCountsTheDemoListsAndReloadsOnReturn) {
    router->pushNamed(Routes::wordLists);
    auto* overview = dynamic_cast<WordListsPage*>(router->currentPage());
    ASSERT_TRUE(overview);
    ASSERT_TRUE(waitFor([overview] { return overview->isLoaded(); }));
    QStringList got;
    for (const WordList& l : overview->wordLists())
        got << QStringLiteral("%1=%2").arg(l.name).arg(l.wordCount);
    EXPECT_EQ(got, (QStringList{"今日错词=5", "今日新词=10", "今日旧词=10", "今日单词=20", "学习中=30",
                                "生词本=15", "已掌握=15"}));
    snapshot(QStringLiteral("word_lists_overview"));
    const int loads = overview->loads();
    auto* card = overview->findChild<WordListCard*>(QStringLiteral("word_list_card_4"));
    ASSERT_TRUE(card);
    card->click();
    ASSERT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
    WordListPage* page = listPage();
    EXPECT_EQ(page->args().appBarTitle, QStringLiteral("学习中"));
    ASSERT_TRUE(settled(page));
    EXPECT_EQ(page->words().size(), 30u);
    snapshot(QStringLiteral("word_list_learning"));
    page->onDelBtnPressed(0); // mastered, keeping its learning row
    ASSERT_TRUE(waitFor([page] { return page->words().size() == 29; }));
    router->pop();
    ASSERT_TRUE(waitFor([overview, loads] { return overview->loads() > loads; }));
    EXPECT_EQ(overview->wordLists()[6].wordCount, 16);
}

TEST_F(ListsUiTest, SpeakingModesWorkHeadlessButAreNotOfferedOnTheDesktop) {
    EXPECT_FALSE(PlatformUtils::isAsrSupported());
    WordListPage* page =
        open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("d-daily"), false); });
    ASSERT_TRUE(page && settled(page));
    page->tapRow(2);
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 2; }));
    const int length = int(page->words()[2].word->spell.size());
    page->setStudyMode(WordListStudyMode::speakEnglish);
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("当前平台暂不支持语音识别功能")));
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("word_list_settings_btn"))->isVisible());
    for (int i = 0; i < length + 2; ++i)
        page->giveALittleHint(2);
    EXPECT_EQ(page->words()[2].hintCount, length);
    page->setStudyMode(WordListStudyMode::speakChinese);
    EXPECT_EQ(page->words()[2].hintCount, 0) << "a speaking-mode switch clears the hints";
    for (int i = 0; i < length + 2; ++i)
        page->giveALittleHint(2);
    EXPECT_EQ(page->words()[2].hintCount, length + 2);
    page->showSettingsDialog();
    auto* dialog = page->findChild<QDialog*>(QStringLiteral("word_list_settings_dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("背中文模式设置"));
    dialog->findChild<QPushButton*>(QStringLiteral("word_list_settings_close_btn"))->click();
    page->setStudyMode(WordListStudyMode::list);
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("word_list_settings_btn"))->isVisible());
}

// A list whose first page fails once.
class FailingOnce : public WordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int, int) override {
        if (calls++ == 0)
            throw AppError(QStringLiteral("网络不可用"));
        PagedResults<WordWrapper> page;
        page.total = 1;
        WordVo w;
        w.id = QStringLiteral("w-apple");
        w.spell = QStringLiteral("apple");
        page.items.emplace_back(w, std::any(w));
        co_return page;
    }
    QCoro::Task<int> getWordIndex(QString) override { co_return -1; }
    QCoro::Task<bool> deleteWord(WordWrapper) override { co_return false; }
    QString toString() const override { return QStringLiteral("FailingOnce"); }
    int calls = 0;
};

TEST_F(ListsUiTest, AFailedFirstLoadCanBeRetried) {
    WordListPageArgs args = WordListOpeners::wrongWordsArgs();
    args.wordsProvider = std::make_shared<FailingOnce>();
    router->pushNamed(Routes::wordList, args);
    ASSERT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
    WordListPage* page = listPage();
    EXPECT_TRUE(page->words().empty());
    auto* retry = page->findChild<QPushButton*>(QStringLiteral("word_list_retry_btn"));
    ASSERT_TRUE(retry && retry->isVisible());
    retry->click();
    ASSERT_TRUE(waitFor([page] { return page->words().size() == 1; }));
    EXPECT_EQ(page->total(), 1);
    EXPECT_FALSE(retry->isVisible());
}

// Three words from any list, with sounds on the static host.
class ThreeWords : public WordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override {
        PagedResults<WordWrapper> page;
        const QStringList spells{QStringLiteral("apple"), QStringLiteral("book"), QStringLiteral("cat")};
        page.total = 3;
        for (int i = fromIndex; i < 3 && i < fromIndex + pageSize; ++i) {
            WordVo w;
            w.id = QStringLiteral("w-") + spells[i];
            w.spell = spells[i];
            page.items.emplace_back(w, std::any(w));
        }
        ++pages;
        co_return page;
    }
    QCoro::Task<int> getWordIndex(QString) override { co_return -1; }
    QCoro::Task<bool> deleteWord(WordWrapper) override { co_return false; }
    QString toString() const override { return QStringLiteral("ThreeWords"); }
    int pages = 0;
};

TEST_F(ListsUiTest, TheWalkmanPlaysThreeWordsRoundAndStopsWhenClosed) {
    players.durationMs = 60;
    auto provider = std::make_shared<ThreeWords>();
    WalkmanParams params;
    params.wordsProvider = provider;
    router->pushNamed(Routes::walkman, params);
    auto* walkman = dynamic_cast<WalkmanPage*>(router->currentPage());
    ASSERT_TRUE(walkman);
    ASSERT_TRUE(waitFor([walkman] { return walkman->wordsPlayed() >= 4; }));
    EXPECT_EQ(walkman->totalWordCount(), 3);
    EXPECT_EQ(provider->pages, 1) << "the whole list is in the buffer";
    ASSERT_FALSE(players.made.empty());
    // The cached files stand for the three sounds: three different ones, then the first again.
    const QStringList played = players.made[0]->started;
    ASSERT_GE(played.size(), 4);
    EXPECT_EQ(QSet<QString>(played.begin(), played.begin() + 3).size(), 3);
    EXPECT_EQ(played[3], played[0]);

    // A swipe to the left, judged at release, moves on; closing stops everything.
    snapshot(QStringLiteral("walkman"));
    walkman->tap();
    EXPECT_TRUE(walkman->isSettingPanelShown());
    snapshot(QStringLiteral("walkman_panel"));
    walkman->tap();
    router->pop();
    test::pump(50);
    const qsizetype after = players.made[0]->started.size();
    test::pump(600);
    EXPECT_EQ(players.made[0]->started.size(), after);
}

TEST_F(ListsUiTest, TheWalkmanOnAnEmptyListStaysQuiet) {
    struct Empty : ThreeWords {
        QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int, int) override {
            co_return PagedResults<WordWrapper>{};
        }
    };
    WalkmanParams params;
    params.wordsProvider = std::make_shared<Empty>();
    router->pushNamed(Routes::walkman, params);
    auto* walkman = dynamic_cast<WalkmanPage*>(router->currentPage());
    ASSERT_TRUE(walkman);
    walkman->next();
    walkman->previous();
    test::pump(400);
    EXPECT_EQ(walkman->wordsPlayed(), 0);
    EXPECT_EQ(walkman->currentIndex(), 0);
    EXPECT_TRUE(toasts.errors.isEmpty());
    auto* empty = walkman->findChild<QLabel*>(QStringLiteral("walkman_empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible()) << "the player says the list is empty";
    EXPECT_EQ(empty->text(), QStringLiteral("列表中没有单词"));
    snapshot(QStringLiteral("lists-player-empty"));
}

TEST_F(ListsUiTest, AnEmptyListSaysSo) {
    struct Empty : ThreeWords {
        QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int, int) override {
            co_return PagedResults<WordWrapper>{};
        }
    };
    WordListPageArgs args = WordListOpeners::wrongWordsArgs();
    args.wordsProvider = std::make_shared<Empty>();
    router->pushNamed(Routes::wordList, args);
    ASSERT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
    auto* empty = listPage()->findChild<QLabel*>(QStringLiteral("word_list_empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("列表中没有单词"));
    EXPECT_FALSE(listPage()->listView()->isVisible());
    EXPECT_TRUE(toasts.errors.isEmpty());
    snapshot(QStringLiteral("lists-empty"));
}

TEST_F(ListsUiTest, TheWalkmanInManualModePlaysTheShownWordAtOnceAndAfterEachMove) {
    players.durationMs = 60;
    WalkmanParams params;
    params.wordsProvider = std::make_shared<ThreeWords>();
    router->pushNamed(Routes::walkman, params);
    auto* walkman = dynamic_cast<WalkmanPage*>(router->currentPage());
    ASSERT_TRUE(walkman);
    ASSERT_TRUE(waitFor([walkman] { return walkman->wordsPlayed() >= 1; }));
    // The learner opens the panel, chooses "手动" and closes the panel.
    walkman->tap();
    auto* manual = walkman->findChild<QToolButton*>(QStringLiteral("walkman_interval_manual"));
    ASSERT_TRUE(manual && manual->isVisible());
    manual->click();
    test::pump(300); // the word being played ends
    const int shown = walkman->currentIndex();
    int played = walkman->wordsPlayed();
    walkman->tap();
    ASSERT_FALSE(walkman->isSettingPanelShown());

    const auto playsOnceAndWaits = [&](const char* what, int index) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(waitFor([&] { return walkman->wordsPlayed() == played + 1; })) << "played at once";
        EXPECT_EQ(walkman->currentIndex(), index);
        test::pump(700);
        EXPECT_EQ(walkman->wordsPlayed(), played + 1) << "and nothing more until the next move";
        played = walkman->wordsPlayed();
    };
    playsOnceAndWaits("closing the panel", shown);
    walkman->next();
    playsOnceAndWaits("→", (shown + 1) % 3);
    walkman->previous();
    playsOnceAndWaits("←", shown);
    // A quick drag to the left.
    const QPoint from(walkman->width() * 3 / 4, walkman->height() / 2);
    QTest::mousePress(walkman, Qt::LeftButton, {}, from);
    QTest::mouseRelease(walkman, Qt::LeftButton, {}, from - QPoint(walkman->width() / 2, 0), 40);
    playsOnceAndWaits("a drag", (shown + 1) % 3);
}

// As a learner does it, while the shown word is still sounding: with the mouse (a click on the word
// opens the panel, a click on "手动", which says how the desktop moves on, a click on the word closes
// it) or with the keyboard (Return, Tab to "手动", Space, Return). The shown word sounds again at once,
// then nothing more until the next move.
TEST_F(ListsUiTest, TheWalkmanInManualModePlaysTheShownWordOnceThePanelCloses) {
    for (const bool keyboard : {false, true}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        players.durationMs = 700;
        WalkmanParams params;
        params.wordsProvider = std::make_shared<ThreeWords>();
        const size_t made = players.made.size();
        router->pushNamed(Routes::walkman, params);
        auto* walkman = dynamic_cast<WalkmanPage*>(router->currentPage());
        ASSERT_TRUE(walkman);
        router->activateWindow();
        ASSERT_TRUE(waitFor([&] { return players.made.size() > made && players.made[made]->isPlaying(); }));
        const std::shared_ptr<wordstest::FakeAudioPlayer> player = players.made[made];
        const QPoint onWord(walkman->width() / 2, walkman->height() / 3);
        ASSERT_TRUE(walkman->rect().contains(onWord));
        auto* manual = walkman->findChild<QToolButton*>(QStringLiteral("walkman_interval_manual"));
        ASSERT_TRUE(manual);
        if (keyboard) {
            ASSERT_TRUE(waitFor([walkman] { return walkman->hasFocus(); }));
            QTest::keyClick(walkman, Qt::Key_Return);
            ASSERT_TRUE(walkman->isSettingPanelShown());
            for (int i = 0; i < 40 && !manual->hasFocus(); ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_TRUE(manual->hasFocus());
            QTest::keyClick(manual, Qt::Key_Space);
        } else {
            QTest::mouseClick(walkman, Qt::LeftButton, {}, onWord);
            ASSERT_TRUE(walkman->isSettingPanelShown());
            ASSERT_TRUE(manual->isVisible());
            ASSERT_TRUE(
                walkman->rect().contains(QRect(manual->mapTo(walkman, QPoint(0, 0)), manual->size())));
            QTest::mouseClick(manual, Qt::LeftButton, {}, manual->rect().center());
        }
        ASSERT_FALSE(toasts.infos.isEmpty());
        EXPECT_EQ(toasts.infos.last(), QStringLiteral("按 → 键或向左拖动，播放下一单词"));
        if (keyboard)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            QTest::mouseClick(walkman, Qt::LeftButton, {}, onWord);
        ASSERT_FALSE(walkman->isSettingPanelShown());

        const int shown = walkman->currentIndex();
        const qsizetype before = player->started.size();
        ASSERT_TRUE(waitFor([&] { return player->started.size() > before; })) << "the shown word sounds";
        EXPECT_EQ(walkman->currentIndex(), shown);
        ASSERT_TRUE(waitFor([&] { return !player->isPlaying(); }));
        test::pump(1500);
        EXPECT_EQ(player->started.size(), before + 1) << "and waits for the next move";
        // The next move by the keyboard, wherever the focus went when the panel closed.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : walkman, Qt::Key_Right);
        EXPECT_TRUE(waitFor([&] { return player->started.size() == before + 2; })) << "→ plays the next";
        EXPECT_EQ(walkman->currentIndex(), (shown + 1) % 3);
        router->pop();
        test::pump(200);
    }
}

// The three words with an example sentence each.
class SentenceWords : public ThreeWords {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override {
        PagedResults<WordWrapper> page = co_await ThreeWords::getAPageOfWords(fromIndex, pageSize);
        for (WordWrapper& row : page.items) {
            WordVo w = *row.word;
            SentenceVo sentence;
            sentence.id = QStringLiteral("s-") + w.spell;
            sentence.englishDigest = QStringLiteral("digest-") + w.spell;
            MeaningItemVo meaning;
            meaning.sentences = std::vector<SentenceVo>{sentence};
            w.meaningItems = std::vector<MeaningItemVo>{meaning};
            row = WordWrapper(w, std::any(w));
        }
        co_return page;
    }
};

// The panel opened and closed while the shown word sounds, with "例句" and "手动" chosen there: the
// shown word plays again in full. The word it replaced plays nothing more (its sentence would cut the
// shown word's sound off, and in manual mode nothing plays it again).
TEST_F(ListsUiTest, AWordReplacedWhenThePanelClosesPlaysNothingMoreSoTheShownWordIsHeard) {
    players.durationMs = 1500;
    WalkmanParams params;
    params.wordsProvider = std::make_shared<SentenceWords>();
    router->pushNamed(Routes::walkman, params);
    auto* walkman = dynamic_cast<WalkmanPage*>(router->currentPage());
    ASSERT_TRUE(walkman);
    ASSERT_TRUE(waitFor([&] { return !players.made.empty() && players.made[0]->isPlaying(); }));
    const std::shared_ptr<wordstest::FakeAudioPlayer> player = players.made[0];
    const QString shownSound = player->currentFile();
    const QPoint onWord(walkman->width() / 2, walkman->height() / 3);
    QTest::mouseClick(walkman, Qt::LeftButton, {}, onWord);
    ASSERT_TRUE(walkman->isSettingPanelShown());
    for (const QString& key :
         {QStringLiteral("walkman_play_sentence"), QStringLiteral("walkman_interval_manual")}) {
        auto* option = walkman->findChild<QToolButton*>(key);
        ASSERT_TRUE(option && option->isVisible());
        ASSERT_TRUE(walkman->rect().contains(QRect(option->mapTo(walkman, QPoint(0, 0)), option->size())));
        QTest::mouseClick(option, Qt::LeftButton, {}, option->rect().center());
    }
    QTest::mouseClick(walkman, Qt::LeftButton, {}, onWord);
    ASSERT_FALSE(walkman->isSettingPanelShown());
    ASSERT_TRUE(player->isPlaying()) << "the replaced word is still sounding";

    const qsizetype before = player->started.size();
    ASSERT_TRUE(waitFor([&] { return player->started.size() > before; }));
    EXPECT_EQ(player->started[before], shownSound) << "the shown word is played again";
    test::pump(700);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentFile(), shownSound) << "and heard in full";
    EXPECT_EQ(player->started.size(), before + 1);
}

// Words whose sounds the static host does not have.
class SilentWords : public WordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override {
        PagedResults<WordWrapper> page;
        page.total = 30;
        for (int i = fromIndex; i < 30 && i < fromIndex + pageSize; ++i) {
            WordVo w;
            w.id = QStringLiteral("w-silent-%1").arg(i);
            w.spell = QStringLiteral("qzx%1").arg(i);
            page.items.emplace_back(w, std::any(w));
        }
        co_return page;
    }
    QCoro::Task<int> getWordIndex(QString) override { co_return -1; }
    QCoro::Task<bool> deleteWord(WordWrapper) override { co_return false; }
    QString toString() const override { return QStringLiteral("SilentWords"); }
};

TEST_F(ListsUiTest, AWordWhoseSoundCannotBePlayedStillStaysOnScreen) {
    WalkmanParams params;
    params.wordsProvider = std::make_shared<SilentWords>();
    router->pushNamed(Routes::walkman, params);
    auto* walkman = dynamic_cast<WalkmanPage*>(router->currentPage());
    ASSERT_TRUE(walkman);
    ASSERT_TRUE(waitFor([walkman] { return walkman->wordsPlayed() >= 1; }));
    QElapsedTimer clock;
    clock.start();
    const int first = walkman->wordsPlayed();
    test::pump(2500);
    const int moved = walkman->wordsPlayed() - first;
    EXPECT_GE(moved, 1) << "the player goes on";
    EXPECT_LE(moved, int(clock.elapsed() / WalkmanPage::unplayableWordMs))
        << "each word stays about as long as a spoken one";
    EXPECT_TRUE(toasts.errors.isEmpty()) << "a missing sound is only logged";
}

// Right, wrong: the colour of the typed answer, as it is drawn, in either theme.
QString inkOf(QLineEdit* input) {
    const QImage image = input->grab().toImage();
    const QRect inner = input->rect().adjusted(4, 4, -4, -4);
    QMap<QString, int> count;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c =
                image.pixelColor(x * image.width() / input->width(), y * image.height() / input->height());
            if (c.hsvSaturation() < 60 || c.value() < 100)
                continue;
            const int hue = c.hsvHue();
            ++count[hue < 20 || hue > 340    ? QStringLiteral("red")
                    : hue > 80 && hue < 160  ? QStringLiteral("green")
                    : hue > 190 && hue < 250 ? QStringLiteral("blue")
                                             : QStringLiteral("other")];
        }
    QString ink = QStringLiteral("none");
    int most = 15; // a few stray pixels are no text
    for (auto it = count.begin(); it != count.end(); ++it)
        if (it.value() > most) {
            most = it.value();
            ink = it.key();
        }
    return ink;
}

TEST_F(ListsUiTest, DictationShowsWrongAndRightInTheirColoursAndWholeLetters) {
    struct ThemeReset {
        ~ThemeReset() {
            qApp->setStyleSheet(QString());
            QApplication::setPalette(QPalette());
        }
    } themeReset;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppTheme::installFonts();
        AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        WordListPageArgs args = WordListOpeners::wrongWordsArgs();
        args.wordsProvider = std::make_shared<ThreeWords>();
        router->pushNamed(Routes::wordList, args);
        ASSERT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
        WordListPage* page = listPage();
        ASSERT_EQ(page->words().size(), 3u);
        page->setStudyMode(WordListStudyMode::dictation);
        page->tapRow(2); // the last row: nothing comes after a right answer there
        ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 2; }));
        auto* input = page->listView()->findChild<QLineEdit*>(QStringLiteral("word_list_dictation_input"));
        ASSERT_TRUE(input && input->isVisible());
        EXPECT_GE(input->height(), input->sizeHint().height()) << "the 22 px text with its descenders fits";

        QTest::keyClicks(input, QStringLiteral("cay"));
        test::pump(20);
        EXPECT_EQ(inkOf(input), QStringLiteral("red"));
        snapshot(dark ? QStringLiteral("lists-dictation-wrong-dark")
                      : QStringLiteral("lists-dictation-wrong"));
        input->clear();
        QTest::keyClicks(input, QStringLiteral("Cat"));
        test::pump(20);
        EXPECT_EQ(inkOf(input), QStringLiteral("green"));
        snapshot(dark ? QStringLiteral("lists-dictation-right-dark")
                      : QStringLiteral("lists-dictation-right"));
        test::pump(300); // the pronunciation of the right answer
        router->pop();
        test::pump(20);
    }
}

// Words of a learning list ("掌握" on each row), each with a phonetic and a meaning; the words the
// rows' action takes out of the list are recorded.
class LearningWords : public WordsProvider {
public:
    explicit LearningWords(QStringList words)
        : spells(std::move(words)) {}
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override {
        PagedResults<WordWrapper> page;
        page.total = int(spells.size());
        for (int i = fromIndex; i < spells.size() && i < fromIndex + pageSize; ++i) {
            WordVo w;
            w.id = QStringLiteral("w-") + spells[i];
            w.spell = spells[i];
            w.pronounce = spells[i];
            w.meaningStr = QStringLiteral("n. 第%1个词").arg(i + 1);
            page.items.emplace_back(w, std::any(w));
        }
        co_return page;
    }
    QCoro::Task<int> getWordIndex(QString) override { co_return -1; }
    QCoro::Task<bool> deleteWord(WordWrapper row) override {
        taken << row.word->spell;
        spells.removeAll(row.word->spell);
        co_return true;
    }
    QString toString() const override { return QStringLiteral("LearningWords"); }
    QStringList spells;
    QStringList taken;
};

QStringList manySpells(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("word%1").arg(i, 3, 10, QLatin1Char('0'));
    return out;
}

// Depth first through what a screen reader reaches from an interface.
QAccessibleInterface* findAccessible(QAccessibleInterface* from,
                                     const std::function<bool(QAccessibleInterface*)>& wanted,
                                     int depth = 0) {
    if (!from || depth > 40)
        return nullptr;
    if (wanted(from))
        return from;
    for (int i = 0; i < from->childCount(); ++i)
        if (QAccessibleInterface* found = findAccessible(from->child(i), wanted, depth + 1))
            return found;
    return nullptr;
}

// The strongest contrast of any pixel of an area against its ground (the area's most frequent colour):
// the cores of a text's strokes reach the text's own colour, antialiased edges only lie between.
double drawnContrast(const QImage& image, const QRect& area, QRgb* groundOut = nullptr,
                     const QRect& leftOut = {}) {
    const QRect r = area.intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!leftOut.contains(x, y))
                ++counts[image.pixel(x, y) | 0xFF000000u];
    if (counts.empty())
        return 1;
    const QRgb ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    if (groundOut)
        *groundOut = ground;
    double best = 1;
    for (const auto& [colour, n] : counts)
        best = std::max(best, AppTheme::contrastRatio(QColor(colour), QColor(ground)));
    return best;
}

TEST_F(ListsUiTest, TheToTopButtonNeverLiesOverARow) {
    auto words = std::make_shared<LearningWords>(manySpells(40));
    WordListPageArgs args = WordListOpeners::wrongWordsArgs();
    args.wordsProvider = words;
    router->pushNamed(Routes::wordList, args);
    ASSERT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
    WordListPage* page = listPage();
    ASSERT_TRUE(settled(page));
    QListView* list = page->listView();
    QScrollBar* bar = list->verticalScrollBar();
    auto* toTop = page->findChild<QToolButton*>(QStringLiteral("word_list_to_top_btn"));
    ASSERT_TRUE(toTop);
    // At the end of the list, where the last row's "掌握" lies at the bottom right, and half-way.
    for (const bool atEnd : {true, false}) {
        SCOPED_TRACE(atEnd ? "at the end" : "half-way");
        bar->setValue(atEnd ? bar->maximum() : bar->maximum() / 2);
        ASSERT_TRUE(waitFor([toTop] { return toTop->isVisible(); }));
        test::pump(20);
        ASSERT_GT(bar->value(), 500);
        const QRect button(toTop->mapToGlobal(QPoint(0, 0)), toTop->size());
        const QRect viewport(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QRect r = list->visualRect(list->model()->index(row, 0));
            const QRect shown =
                QRect(list->viewport()->mapToGlobal(r.topLeft()), r.size()).intersected(viewport);
            EXPECT_FALSE(shown.intersects(button)) << "over row " << row;
        }
    }
    // A click at the button's left edge goes to the top and masters nothing.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([toTop] { return toTop->isVisible(); }));
    test::pump(20);
    snapshot(QStringLiteral("word_list_to_top"));
    const QPoint leftEdge(1, toTop->height() / 2);
    ASSERT_TRUE(toTop->rect().contains(leftEdge));
    QTest::mouseClick(toTop, Qt::LeftButton, {}, leftEdge);
    EXPECT_TRUE(waitFor([bar] { return bar->value() == 0; }));
    test::pump(50);
    EXPECT_TRUE(words->taken.isEmpty()) << words->taken.join(QLatin1Char(' ')).toStdString();
}

TEST_F(ListsUiTest, EachRowsActionIsReachedByTheKeyboardAndByAScreenReader) {
    test::blockOn(db().localParamsDao().setWordListGuideShown()); // no first-use guide over the rows
    auto words = std::make_shared<LearningWords>(QStringList{QStringLiteral("apple"), QStringLiteral("book"),
                                                             QStringLiteral("cat"), QStringLiteral("dog"),
                                                             QStringLiteral("egg")});
    WordListPageArgs args = WordListOpeners::wrongWordsArgs();
    args.wordsProvider = words;
    router->pushNamed(Routes::wordList, args);
    ASSERT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
    WordListPage* page = listPage();
    ASSERT_TRUE(settled(page));
    QListView* list = page->listView();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(router.get());
    ASSERT_TRUE(window);

    // A screen reader: the row of "book" is an item, its "掌握" a button inside it.
    QAccessibleInterface* bookRow = findAccessible(window, [](QAccessibleInterface* i) {
        return i->role() == QAccessible::ListItem &&
               i->text(QAccessible::Name).contains(QStringLiteral("book"));
    });
    ASSERT_TRUE(bookRow);
    QAccessibleInterface* master = findAccessible(bookRow, [](QAccessibleInterface* i) {
        return i->role() == QAccessible::Button && i->text(QAccessible::Name) == QStringLiteral("掌握");
    });
    ASSERT_TRUE(master);
    EXPECT_TRUE(bookRow->rect().contains(master->rect())) << "where it is drawn";
    ASSERT_TRUE(master->actionInterface());
    master->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([page] { return page->words().size() == 4u; }));
    EXPECT_EQ(words->taken, QStringList{QStringLiteral("book")});

    // The keyboard: into the list, down one row ("cat" now), Delete masters it; Return selects a row.
    router->activateWindow();
    for (int i = 0; i < 20 && !list->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : router.get(),
                        Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus()) << "Tab reaches the list";
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([page] { return page->words().size() == 3u; }));
    EXPECT_EQ(words->taken, (QStringList{QStringLiteral("book"), QStringLiteral("cat")}));
    QTest::keyClick(list, Qt::Key_Down);
    const int current = list->currentIndex().row();
    ASSERT_GE(current, 0);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(waitFor([page, current] { return page->getBookMarkUiPosition() == current; }));
    snapshot(QStringLiteral("word_list_keyboard"));

    // A row's item presses as a tap does; in dictation the bookmarked row's input is in the tree.
    QAccessibleInterface* appleRow = findAccessible(window, [](QAccessibleInterface* i) {
        return i->role() == QAccessible::ListItem &&
               i->text(QAccessible::Name).contains(QStringLiteral("apple"));
    });
    ASSERT_TRUE(appleRow && appleRow->actionInterface());
    page->setStudyMode(WordListStudyMode::dictation);
    appleRow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 0; }));
    // The field of the bookmarked row: the row's earlier field is released with deleteLater and can
    // still be among the list's children for a turn of the event loop.
    QWidget* editor = nullptr;
    ASSERT_TRUE(waitFor([&] { return (editor = list->indexWidget(list->model()->index(0, 0))) != nullptr; }));
    auto* input = editor->findChild<QLineEdit*>(QStringLiteral("word_list_dictation_input"));
    ASSERT_TRUE(input);
    QAccessibleInterface* field =
        findAccessible(window, [input](QAccessibleInterface* i) { return i->object() == input; });
    ASSERT_TRUE(field) << "the dictation field is reached from the window";
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("默写输入"));
}

// What the rows draw with colours of their own, as drawn: every text of a row against the ground it
// lies on, in each mode and state, in both themes; and the dictation field in each answer state.
TEST_F(ListsUiTest, EveryTextOfAWordRowIsReadableAsDrawnInBothThemes) {
    struct ThemeReset {
        ~ThemeReset() {
            qApp->setStyleSheet(QString());
            QApplication::setPalette(QPalette());
            DarkMode::instance().setIsDarkMode(false);
        }
    } themeReset;
    AppTheme::installFonts();
    test::blockOn(db().localParamsDao().setWordListGuideShown()); // no first-use guide over the rows
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        DarkMode::instance().setIsDarkMode(dark);
        WordListPageArgs args = WordListOpeners::wrongWordsArgs();
        args.wordsProvider = std::make_shared<LearningWords>(
            QStringList{QStringLiteral("apple"), QStringLiteral("book"), QStringLiteral("cat"),
                        QStringLiteral("dog"), QStringLiteral("egg")});
        router->pushNamed(Routes::wordList, args);
        ASSERT_TRUE(waitFor([this] { return listPage() && listPage()->dataLoaded(); }));
        WordListPage* page = listPage();
        ASSERT_TRUE(settled(page));
        QListView* list = page->listView();
        auto* delegate = dynamic_cast<WordRowDelegate*>(list->itemDelegate());
        ASSERT_TRUE(delegate);

        auto measureRows = [&](const char* state) {
            SCOPED_TRACE(state);
            test::pump(30);
            const QImage image = list->viewport()->grab().toImage();
            int measured = 0;
            for (int row = 0; row < int(page->words().size()); ++row) {
                const QRect rowRect = list->visualRect(page->model()->index(row));
                if (!list->viewport()->rect().contains(rowRect))
                    continue;
                const WordWrapper& w = page->words()[size_t(row)];
                const WordRowDelegate::Parts parts = delegate->partsOf(rowRect, row);
                QList<std::pair<const char*, QRect>> texts{{"position", parts.badge},
                                                           {"action", parts.action.adjusted(2, 2, -2, -2)}};
                for (const QRect& r : parts.meanings)
                    texts.append({"meaning", r});
                texts.append({"spelling", parts.spell});
                texts.append({"phonetic", parts.phonetic});
                if (w.hintCount > 0)
                    texts.append({"hint letters", parts.hint});
                if (!w.answerText.isEmpty())
                    texts.append({"answer", parts.answer});
                for (const auto& [what, rect] : texts) {
                    if (!rect.isValid())
                        continue;
                    QRgb ground = 0;
                    const double ratio = drawnContrast(image, rect, &ground);
                    EXPECT_GE(ratio, 4.5) << "row " << row << " " << w.word->spell.toStdString() << ": "
                                          << what << " on " << QColor(ground).name().toStdString();
                    ++measured;
                }
            }
            EXPECT_GT(measured, 10) << "rows on screen";
        };

        // Browsing: a bookmarked row, the keyboard on another.
        page->tapRow(1);
        ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 1; }));
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentIndex(page->model()->index(3));
        measureRows("browsing");
        snapshot(dark ? QStringLiteral("word_list_rows-dark") : QStringLiteral("word_list_rows"));

        // Dictation: answers wrong, right and filled in by the screen, hint letters on the bookmarked row.
        page->setStudyMode(WordListStudyMode::dictation);
        page->tapRow(4);
        ASSERT_TRUE(waitFor([page] { return page->getBookMarkUiPosition() == 4; }));
        auto& rows = page->model()->words;
        rows[0].answerText = QStringLiteral("appel");
        rows[1].answerText = QStringLiteral("book");
        rows[2].answerText = QStringLiteral("cat");
        rows[2].answerShown = true;
        page->giveALittleHint(4);
        page->giveALittleHint(4);
        page->model()->refreshAll();
        measureRows("dictation");
        snapshot(dark ? QStringLiteral("word_list_dictation_rows-dark")
                      : QStringLiteral("word_list_dictation_rows"));

        // The bookmarked row's field in each state, its text against the field's own ground.
        auto* input = list->findChild<QLineEdit*>(QStringLiteral("word_list_dictation_input"));
        ASSERT_TRUE(input && input->isVisible());
        for (const auto& [typed, what] : {std::pair{"", "empty (its placeholder)"}, std::pair{"eg", "wrong"},
                                          std::pair{"egg", "right"}}) {
            SCOPED_TRACE(what);
            input->clear();
            QTest::keyClicks(input, QString::fromLatin1(typed));
            test::pump(20);
            const QImage image = input->grab().toImage();
            QRgb ground = 0;
            // Without the text cursor: drawn in the text's own colour half the time it blinks, it stood
            // for the placeholder whenever the picture was taken within half a second of the focus.
            const QRect cursor =
                input->inputMethodQuery(Qt::ImCursorRectangle).toRect().adjusted(-2, 0, 2, 0);
            ASSERT_TRUE(cursor.isValid());
            const double ratio = drawnContrast(image, input->rect().adjusted(4, 4, -4, -4), &ground,
                                               cursor.adjusted(0, -2, 0, 2));
            EXPECT_GE(ratio, 4.5) << "field text on " << QColor(ground).name().toStdString();
        }
        // The field's buttons, as drawn on their own ground.
        for (const char* key : {"word_list_hint_btn", "word_list_clear_hint_btn"}) {
            SCOPED_TRACE(key);
            auto* button = list->findChild<QToolButton*>(QString::fromLatin1(key));
            ASSERT_TRUE(button && button->isVisible());
            const QImage image = button->grab().toImage();
            QRgb ground = 0;
            const double ratio = drawnContrast(image, button->rect().adjusted(2, 2, -2, -2), &ground);
            EXPECT_GE(ratio, 4.5) << button->text().toStdString() << " on "
                                  << QColor(ground).name().toStdString();
        }
        test::pump(300); // the pronunciation of the right answer
        router->pop();
        test::pump(20);
    }
}

TEST_F(ListsUiTest, TheToTopButtonLiesWhollyInsideTheListClearOfTheScrollBar) {
    WordListPage* page =
        open([] { return WordListOpeners::toDictWordsListPage(QStringLiteral("0"), false); });
    ASSERT_TRUE(page && settled(page));
    QScrollBar* bar = page->listView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 700);
    bar->setValue(700);
    auto* toTop = page->findChild<QToolButton*>(QStringLiteral("word_list_to_top_btn"));
    ASSERT_TRUE(toTop);
    ASSERT_TRUE(waitFor([toTop] { return toTop->isVisible(); }));
    EXPECT_EQ(toTop->size(), toTop->sizeHint());
    const QRect button = toTop->geometry();
    EXPECT_TRUE(page->rect().contains(button)) << "inside the window";
    const QRect scrollBar(bar->mapTo(page, QPoint(0, 0)), bar->size());
    EXPECT_FALSE(button.intersects(scrollBar)) << "off the scroll bar";
    toTop->click();
    EXPECT_TRUE(waitFor([bar] { return bar->value() == 0; }));
}

} // namespace
