#include "WordsUiFixture.h"

#include "common/Async.h"
#include "ui/kit/Kit.h"
#include "ui/words/SentenceText.h"
#include "ui/words/TestPage.h"
#include "ui/words/WordDetailPage.h"
#include "ui/words/WordScreens.h"
#include "words/WordBo.h"
#include "words/WordImageUpload.h"

#include <QAccessible>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

using wordsui::WordsUiTest;

namespace {

// After the set-up one route lies at the bottom of the stack, so the first detail page opened
// makes the depth 2 and a detail over it 3. The depth checks in the tests rest on this.
class WordDetailUi : public WordsUiTest {
protected:
    void SetUp() override {
        // The base part runs first, because the login and the tests work on members that the base
        // class holds.
        WordsUiTest::SetUp();
        registerWordScreens();
        login();
    }

    // Opens the detail of a demo word as the search screen does (re-queried from the back end).
    WordDetailPage* openDetail(const QString& spell) {
        WordDetailPageArgs args;
        args.word.spell = spell;
        // Just the spelling is filled in, so the page has to fetch the meanings and sentences
        // itself; without this flag it would have nothing to show but the spelling.
        args.needReQueryWord = true;
        runDetached(WordDetailPage::open(args), QStringLiteral("test"));
        // Taken anew at each poll, since the page is opened detached. The poll accepts whichever
        // loaded detail page is on top, so a test that opens a word a second time must close the
        // first page before it.
        WordDetailPage* page = nullptr;
        const bool loaded = test::waitUntil([&] {
            page = qobject_cast<WordDetailPage*>(router->currentPage());
            // Loaded does not mean found: a spelling the back end does not know gets here too,
            // with an error toast, as the test with "qwertyuiop" shows.
            return page && page->isLoaded();
        });
        EXPECT_TRUE(loaded);
        // EXPECT does not leave the function, so a time-out is also reported as null and the
        // caller's ASSERT ends the test.
        return loaded ? page : nullptr;
    }
    // Opens "apple" while the back end fails the look-up once: the page shows its error.
    WordDetailPage* openFailingOnce() {
        // The fault has to be in place before the page sends its request. With "times" at 1 it is
        // used up by that request, so a later refresh or retry gets a real answer.
        standIn->json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                      QJsonObject{{"path", "/searchWord.do"}, {"status", 500}, {"times", 1}});
        WordDetailPageArgs args;
        args.word.spell = QStringLiteral("apple");
        args.needReQueryWord = true;
        runDetached(WordDetailPage::open(args), QStringLiteral("test"));
        WordDetailPage* failed = nullptr;
        const bool shown = test::waitUntil([&] {
            failed = qobject_cast<WordDetailPage*>(router->currentPage());
            return failed && failed->hasError();
        });
        EXPECT_TRUE(shown);
        return shown ? failed : nullptr;
    }
    // The English line of the word's first sentence.
    EnglishSpanText* englishOf(WordDetailPage* page) {
        QWidget* card = page->findChild<QWidget*>(QStringLiteral("sentence_card_") + sentenceIdOf(page));
        // Null both when the word has no sentence and when its card is not built, so callers check
        // once.
        return card ? card->findChild<EnglishSpanText*>() : nullptr;
    }
    // A word of `english` pressed as `press` does; the look-up popup once its panel has slid in.
    QPointer<LookupPopup> lookUp(EnglishSpanText* english, const std::function<void()>& press) {
        // Connected before the press, so that an answer given during the press itself is not
        // missed. A look-up that finishes without finding the word leaves this false, and the
        // helper returns null after the full wait.
        bool found = false;
        QObject::connect(
            english, &EnglishSpanText::lookupFinished, english, [&](const QString&, bool f) { found = f; },
            Qt::SingleShotConnection);
        press();
        if (!test::waitUntil([&] { return found; }))
            return nullptr;
        // The popup exists before its panel has come to rest; tests that check where its button
        // lies or click beside the panel need the final position.
        test::pump(300);
        // Searched from the window, because the popup is not a child of the page. The QPointer
        // turns null when the popup is destroyed, which is how the tests see it close.
        return router->window()->findChild<LookupPopup*>(QStringLiteral("word_lookup_popup"));
    }
    void setEditMode(WordDetailPage* page, bool on) {
        auto* edit = page->findChild<QCheckBox*>(QStringLiteral("sentence_edit_switch"));
        // A fatal assertion returns from this helper alone, not from the test; a test goes on to
        // wait for the controls and fails there.
        ASSERT_TRUE(edit);
        edit->setChecked(on);
    }
    QPushButton* waitForButton(WordDetailPage* page, const QString& key) {
        QPushButton* b = nullptr;
        // The edit controls are created after the switch is set, so the button is polled for. The
        // result of the wait is not used: a button that never appeared comes back as null.
        test::waitUntil([&] {
            b = page->findChild<QPushButton*>(key);
            return b && b->isVisible();
        });
        return b;
    }
    QString sentenceIdOf(WordDetailPage* page, int index = 0) {
        const auto all = page->args().word.sentences();
        // An index past the end gives an empty id, which callers can test, instead of reading
        // outside the list. The size is unsigned, hence the cast before comparing with an int.
        return index < int(all.size()) ? all[index].id : QString();
    }
    // The sentence as the back end now has it, asked through the learner's own session.
    std::optional<SentenceVo> serverSentence(const QString& spell, const QString& id) {
        // Asks again instead of reading the open page, so a change made just on the page does not
        // pass for a stored one. An unknown word and a missing sentence both give nullopt.
        const SearchWordResult r = run(Api::client().searchWord(spell, userId));
        if (r.word)
            for (const SentenceVo& s : r.word->sentences())
                if (s.id == id)
                    return s;
        return std::nullopt;
    }
    void closeTop() {
        router->pop();
        // Gives the popped page's pending events time to run before the test opens the next one.
        test::pump(20);
    }
};

// The meaning labels share one object name, so findChild would give just the first; this collects
// the texts of all of them.
QStringList labelsOf(QWidget* w, const QString& name) {
    QStringList out;
    for (const QLabel* l : w->findChildren<QLabel*>(name))
        out << l->text();
    return out;
}

} // namespace

TEST_F(WordDetailUi, ShowsTheWordItsMeaningsAndSentences) {
    WordDetailPage* page = openDetail(QStringLiteral("book"));
    ASSERT_TRUE(page);
    shot(router.get(), QStringLiteral("word_detail_book"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("word_detail_spell"))->text(), QStringLiteral("book"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("word_detail_phonetic"))->text().startsWith('['));
    const QStringList meanings = labelsOf(page, QStringLiteral("word_detail_meaning"));
    EXPECT_TRUE(meanings.contains(QStringLiteral("书，书籍"))) << meanings.join('|').toStdString();
    EXPECT_TRUE(meanings.contains(QStringLiteral("预订")));
    ASSERT_EQ(page->tabs()->tabText(0), QStringLiteral("详情"));

    const QString id = sentenceIdOf(page);
    ASSERT_FALSE(id.isEmpty());
    auto* card = page->findChild<QWidget*>(QStringLiteral("sentence_card_") + id);
    ASSERT_TRUE(card);
    auto* english = card->findChild<EnglishSpanText*>();
    ASSERT_TRUE(english);
    EXPECT_EQ(english->plainText(), QStringLiteral("I borrowed a book from the library."));
    // The stored sentence marks the word with tags, as the "cat" sentence further down does; here
    // the tags must be gone from the text and the marked word known separately.
    EXPECT_EQ(english->highlightedWords(), QStringList{QStringLiteral("book")});
    auto* chinese = card->findChild<ChineseSpanText*>();
    ASSERT_TRUE(chinese);
    EXPECT_EQ(chinese->text(), QStringLiteral("我从图书馆借了一本书。"));
    // As plain text, any markup in a translation would be shown literally and not be interpreted
    // by the label.
    EXPECT_EQ(chinese->textFormat(), Qt::PlainText);

    // Without the edit switch no vote or delete control is shown.
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("sentence_hand_") + id));

    // The word's and a sentence's sound play on the page's player, one indicator at a time.
    page->findChild<QToolButton*>(QStringLiteral("word_detail_speaker"))->click();
    // Checked without a wait: the indicator must be on as soon as the click returns. The player is
    // asked by key, "word" for the word's own sound and the sentence id for a sentence's.
    EXPECT_TRUE(page->isPlaying(QStringLiteral("word")));
    page->findChild<QToolButton*>(QStringLiteral("sentence_speaker_") + id)->click();
    EXPECT_FALSE(page->isPlaying(QStringLiteral("word")));
    EXPECT_TRUE(page->isPlaying(id));
    // Nothing stops the sound here; the indicator has to go out by itself when the playing ends.
    EXPECT_TRUE(test::waitUntil([&] { return !page->isPlaying(id); }));
    ASSERT_FALSE(players.made.empty());
    EXPECT_TRUE(players.made[0]->currentFile().endsWith(QStringLiteral(".mp3")));
}

// One learner has one vote per sentence, whichever direction: after an up-vote the down-vote is
// refused as a repeat.
TEST_F(WordDetailUi, AVoteCountsOnceAndStaysVotedAfterReopening) {
    WordDetailPage* page = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(page);
    const QString id = sentenceIdOf(page);
    // The vote controls do not exist until the edit mode is on, so the button has to be waited for
    // after this.
    setEditMode(page, true);
    QPushButton* hand = waitForButton(page, QStringLiteral("sentence_hand_") + id);
    ASSERT_TRUE(hand);
    EXPECT_EQ(hand->text(), QStringLiteral("♡ 赞 0"));
    EXPECT_FALSE(hand->property("voted").toBool());
    EXPECT_FALSE(
        page->findChild<QPushButton*>(QStringLiteral("sentence_delete_") + id)); // not the learner's own
    shot(router.get(), QStringLiteral("word_detail_edit"));

    hand->click();
    hand->click(); // a second tap while the first vote is on its way
    // The button is looked up by name at each poll and again afterwards: a page that rebuilds its
    // row after the vote would leave the old pointer dangling.
    ASSERT_TRUE(test::waitUntil([&] {
        QPushButton* b = page->findChild<QPushButton*>(QStringLiteral("sentence_hand_") + id);
        return b && b->property("voted").toBool();
    }));
    hand = page->findChild<QPushButton*>(QStringLiteral("sentence_hand_") + id);
    EXPECT_EQ(hand->text(), QStringLiteral("♡ 赞 1"));
    // The other button is marked as voted too, since an up-vote uses up the down-vote as well.
    EXPECT_TRUE(
        page->findChild<QPushButton*>(QStringLiteral("sentence_foot_") + id)->property("voted").toBool());
    // 1 and not 2, with no error toast: the second tap was neither counted nor refused, it had no
    // effect at all.
    EXPECT_EQ(serverSentence(QStringLiteral("apple"), id)->handCount, 1);
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join('|').toStdString();

    // Closed first, because openDetail would otherwise accept this page, already loaded, as the
    // new one.
    closeTop();
    page = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(page);
    setEditMode(page, true);
    QPushButton* foot = waitForButton(page, QStringLiteral("sentence_foot_") + id);
    ASSERT_TRUE(foot);
    // The reopened page is a new object, so the mark must come from stored data and not from the
    // widget that was clicked.
    EXPECT_TRUE(foot->property("voted").toBool());
    foot->click();
    ASSERT_TRUE(test::waitUntil([&] { return !toasts.errors.isEmpty(); }));
    // Comparing the whole list also shows that the earlier steps raised no error and that the
    // refusal is told once.
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("不能重复投票")});
    EXPECT_EQ(serverSentence(QStringLiteral("apple"), id)->footCount, 0);

    // Switching the edit mode off hides the controls again.
    setEditMode(page, false);
    test::pump(10);
    // findChild also finds hidden widgets, so this demands that the controls are removed, not just
    // made invisible. The short pump before it lets deferred deletions happen.
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("sentence_foot_") + id));
}

TEST_F(WordDetailUi, TheLearnersOwnSentenceCanBeDeleted) {
    // Added before the page opens, so that the page's query brings it along. The author is the
    // logged-in learner, which is what makes the delete control appear for this sentence and not
    // for the demo one.
    const QJsonObject added = standIn->json(QStringLiteral("POST"), QStringLiteral("/__test/sentences"),
                                            QJsonObject{{"spell", "cat"},
                                                        {"english", "My <b>cat</b> likes fish."},
                                                        {"chinese", "我的<b>猫</b>喜欢鱼。"},
                                                        {"authorId", userId}});
    const QString mine = added["id"].toString();
    ASSERT_FALSE(mine.isEmpty()) << QJsonDocument(added).toJson().toStdString();
    WordDetailPage* page = openDetail(QStringLiteral("cat"));
    ASSERT_TRUE(page);
    // The demo sentence plus the one just added; the demo one is expected at index 0, which the
    // check for a missing delete control relies on.
    ASSERT_EQ(page->args().word.sentences().size(), 2u);
    auto* card = page->findChild<QWidget*>(QStringLiteral("sentence_card_") + mine);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<EnglishSpanText*>()->highlightedWords(), QStringList{QStringLiteral("cat")});
    // One flag per character, tags not counted: 我的猫喜欢鱼。 has seven characters, and the marked 猫 is
    // the third, so just index 2 is true.
    EXPECT_EQ(card->findChild<ChineseSpanText*>()->highlighted(),
              (QList<bool>{false, false, true, false, false, false, false}));
    setEditMode(page, true);
    QPushButton* del = waitForButton(page, QStringLiteral("sentence_delete_") + mine);
    ASSERT_TRUE(del);
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("sentence_delete_") + sentenceIdOf(page, 0)));
    del->click();
    // A negative index means the sentence has left the page's data; the card widget may go a
    // little later, hence the pump before looking for it.
    ASSERT_TRUE(test::waitUntil([&] { return page->getSentenceIndex(mine) < 0; }));
    test::pump(10);
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("sentence_card_") + mine));
    EXPECT_FALSE(serverSentence(QStringLiteral("cat"), mine).has_value());

    // Deleting the last sentence shows the empty card.
    WordDetailPageArgs bare;
    // The word is handed over whole and no new query is asked for, so the page shows this copy.
    // Sentences hang on the meaning items, so each item's list has to be emptied.
    bare.word = page->args().word;
    for (auto& item : *bare.word.meaningItems)
        item.sentences.reset();
    runDetached(WordDetailPage::open(bare), QStringLiteral("test"));
    // The page below is a WordDetailPage as well, so the type alone would not tell which one is on
    // top; the cast waits until the depth has risen from 2 to 3.
    ASSERT_TRUE(test::waitUntil([&] { return router->depth() == 3; }));
    auto* second = qobject_cast<WordDetailPage*>(router->currentPage());
    ASSERT_TRUE(test::waitUntil([&] { return second->isLoaded(); }));
    EXPECT_TRUE(second->findChild<QWidget*>(QStringLiteral("sentences_empty")));
}

// Follows the book through two additions and one removal, comparing toasts, button labels, the
// stored rows with their order numbers and the book's own word count, which must agree after each
// change.
TEST_F(WordDetailUi, ATappedWordGoesIntoTheRawWordBookAndOut) {
    importGeneralDictionary();
    WordDetailPage* page = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(page);
    auto* card = page->findChild<QWidget*>(QStringLiteral("sentence_card_") + sentenceIdOf(page));
    ASSERT_TRUE(card);
    auto* english = card->findChild<EnglishSpanText*>();
    ASSERT_TRUE(english);
    EXPECT_EQ(english->plainText(), QStringLiteral("She eats an apple every day."));
    const DictVo book = run(WordBo::instance().getRawWordDict());
    // The demo learner's book already holds words of its own: the new ones come after them.
    const int start = book.wordCount.value_or(0);

    // Taps a word and returns its popup; the adding or removing is left to the caller, who presses
    // the popup's button. It does not wait for the panel to slide in, as click() does not depend
    // on where the button is.
    const auto tapAndAdd = [&](const QString& token) -> LookupPopup* {
        bool found = false;
        QObject::connect(
            english, &EnglishSpanText::lookupFinished, english, [&](const QString&, bool f) { found = f; },
            Qt::SingleShotConnection);
        english->wordButton(token)->click();
        EXPECT_TRUE(test::waitUntil([&] { return found; })) << token.toStdString();
        return router->window()->findChild<LookupPopup*>(QStringLiteral("word_lookup_popup"));
    };
    LookupPopup* popup = tapAndAdd(QStringLiteral("day"));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->spell(), QStringLiteral("day"));
    EXPECT_EQ(popup->rawWordButton()->text(), QStringLiteral("加入生词本"));
    // The slide is waited for just when pictures are being taken, so that an ordinary run does not
    // spend the time.
    if (!qgetenv("WELKO_SHOT_DIR").isEmpty()) {
        test::pump(300); // the panel slides in
        shot(router.get(), QStringLiteral("lookup_popup"));
    }
    popup->rawWordButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return toasts.infos.contains(QStringLiteral("添加成功")); }))
        << toasts.errors.join('|').toStdString();
    EXPECT_EQ(popup->rawWordButton()->text(), QStringLiteral("加入生词本")); // the label stays
    // The next look-up finds its popup by name from the window, so the old one must be destroyed
    // first or it could be returned instead.
    popup->close();
    test::pump(20);

    popup = tapAndAdd(QStringLiteral("eats")); // found as "eat"
    ASSERT_TRUE(popup);
    // The popup shows the word found, not the form tapped.
    EXPECT_EQ(popup->spell(), QStringLiteral("eat"));
    // The toast of the first addition is still in the list and would satisfy the next wait at
    // once, before the second word is stored.
    toasts.infos.clear();
    popup->rawWordButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return toasts.infos.contains(QStringLiteral("添加成功")); }));
    popup->close();
    test::pump(20);

    // Read in the order of the sequence numbers, so the index of a row can be compared with its
    // number.
    const auto entries = [&] {
        return run(db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"), sqlParams(book.id),
                                         QStringLiteral("\"seq\" ASC")));
    };
    QList<DictWord> rows = entries();
    ASSERT_EQ(rows.size(), start + 2);
    // Numbers start at 1 and indexes at 0. In a book that held 5 words, "day" is rows[5] with
    // number 6 and "eat" is rows[6] with number 7.
    EXPECT_EQ(rows[start].seq, start + 1);
    EXPECT_EQ(rows[start + 1].seq, start + 2);
    EXPECT_EQ(run(WordBo::instance().getRawWordDict()).wordCount, start + 2);

    // The first word again: now in the book, so the popup offers to take it out.
    popup = tapAndAdd(QStringLiteral("day"));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->rawWordButton()->text(), QStringLiteral("移出生词本"));
    toasts.infos.clear();
    popup->rawWordButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return toasts.infos.contains(QStringLiteral("移出成功")); }));
    rows = entries();
    ASSERT_EQ(rows.size(), start + 1);
    // The removal closes the gap. With 5 words at the start, taking out "day" (6) moves "eat" from
    // 7 to 6, so the numbers stay without holes and the count drops from 7 to 6.
    EXPECT_EQ(rows[start].seq, start + 1);
    EXPECT_EQ(run(WordBo::instance().getRawWordDict()).wordCount, start + 1);
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join('|').toStdString();

    // On the study card the studied word's own forms are not tappable; other words are.
    auto* card2 = new EnglishSpanText(QStringLiteral("He studies hard."), QStringLiteral("study"), true,
                                      QFont::Light, page);
    // Made by hand with the page as parent, so it is destroyed with the page. Its third argument
    // is true here and false for the unknown word below; here it goes with the studied word not
    // being looked up.
    card2->show();
    int lookups = 0;
    QObject::connect(card2, &EnglishSpanText::lookupFinished, card2,
                     [&](const QString&, bool) { ++lookups; });
    card2->wordButton(QStringLiteral("studies"))->click();
    // That nothing happens cannot be polled for, so a fixed time is given in which an unwanted
    // look-up would show itself.
    test::pump(200);
    EXPECT_EQ(lookups, 0);
    card2->wordButton(QStringLiteral("hard"))->click();
    EXPECT_TRUE(test::waitUntil([&] { return lookups == 1; }));

    // A token nobody knows.
    toasts.infos.clear();
    auto* sentence =
        new EnglishSpanText(QStringLiteral("Zzyzx!"), QStringLiteral("x"), false, QFont::Normal, page);
    sentence->show();
    // The button's key is the word without its punctuation, while the toast repeats the word with
    // its capital letter.
    sentence->wordButton(QStringLiteral("Zzyzx"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !toasts.infos.isEmpty(); }));
    EXPECT_EQ(toasts.infos.last(), QStringLiteral("查不到单词: Zzyzx"));
}

TEST_F(WordDetailUi, EscClosesTheLookUpPopupAlsoAfterItsButtonWasUsed) {
    importGeneralDictionary();
    WordDetailPage* page = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(page);
    EnglishSpanText* english = englishOf(page);
    ASSERT_TRUE(english);
    QPointer<LookupPopup> popup =
        lookUp(english, [&] { english->wordButton(QStringLiteral("day"))->click(); });
    ASSERT_TRUE(popup);
    // Opened, the popup holds the focus under a name a screen reader says (it said nothing).
    QWidget* opened = router->window()->focusWidget();
    ASSERT_EQ(opened, popup.data());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(opened)->text(QAccessible::Name),
              QStringLiteral("查词结果: day"));

    // The learner clicks the button (it takes the focus), the book is changed, then Esc.
    QPushButton* button = popup->rawWordButton();
    // The button has to lie within the window once the panel has slid in, since a learner's mouse
    // could not reach it elsewhere.
    const QRect onWindow(button->mapTo(router->window(), QPoint(0, 0)), button->size());
    ASSERT_TRUE(router->window()->rect().contains(onWindow));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return toasts.infos.contains(QStringLiteral("添加成功")); }))
        << toasts.errors.join('|').toStdString();
    test::pump(20);
    QWidget* focus = router->window()->focusWidget();
    ASSERT_TRUE(focus);
    // A key goes to the widget with the focus and from there up through its parents. If using the
    // button had sent the focus to the page, Esc would not reach the popup.
    EXPECT_TRUE(focus == popup || popup->isAncestorOf(focus)) << focus->metaObject()->className();
    QTest::keyClick(focus, Qt::Key_Escape);
    test::pump(20);
    EXPECT_FALSE(popup) << "Esc closed it";
}

// A sentence is one stop of Tab, not one per word (a learner went through every word of every example
// to reach the next control): Tab enters it at the word last reached, the arrows and Home/End go from
// word to word, Tab leaves it; Return on a word reached by the arrows still looks it up.
TEST_F(WordDetailUi, ASentenceIsOneTabStopAndItsWordsAreReachedByTheArrows) {
    importGeneralDictionary();
    WordDetailPage* page = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(page);
    EnglishSpanText* english = englishOf(page);
    ASSERT_TRUE(english);
    // The direct push-button children are the words, in reading order; the indexes below depend on
    // that order.
    const QList<QPushButton*> words = english->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    // The steps below go as far as words[2].
    ASSERT_GE(words.size(), 3);
    QWidget* window = router->window();
    // Asks the window again at each call, because every key press may move the focus.
    const auto focused = [window] { return window->focusWidget(); };
    words.first()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), words.first());
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_FALSE(words.contains(focused())) << "Tab leaves the sentence";
    QTest::keyClick(focused(), Qt::Key_Backtab);
    EXPECT_EQ(focused(), words.first()) << "Shift+Tab comes back to the sentence";

    QTest::keyClick(focused(), Qt::Key_Right);
    EXPECT_EQ(focused(), words[1]);
    QTest::keyClick(focused(), Qt::Key_End);
    EXPECT_EQ(focused(), words.last());
    QTest::keyClick(focused(), Qt::Key_Right);
    EXPECT_EQ(focused(), words.last()) << "the last word stays at the end";
    QTest::keyClick(focused(), Qt::Key_Home);
    EXPECT_EQ(focused(), words.first());
    // Down moves on like Right and Up moves back: from index 0 two presses of Down reach 2, then
    // Up gives 1.
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::keyClick(focused(), Qt::Key_Down);
    EXPECT_EQ(focused(), words[2]);
    QTest::keyClick(focused(), Qt::Key_Up);
    EXPECT_EQ(focused(), words[1]);
    // Out and back in: at the word last reached, the only word of the sentence in the Tab chain.
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_FALSE(words.contains(focused()));
    QTest::keyClick(focused(), Qt::Key_Backtab);
    EXPECT_EQ(focused(), words[1]);
    // Counts the words that accept focus by Tab. One stop for the whole sentence means that moving
    // with the arrows hands this right from word to word.
    int stops = 0;
    for (QPushButton* w : words)
        stops += (w->focusPolicy() & Qt::TabFocus) ? 1 : 0;
    EXPECT_EQ(stops, 1);

    QPushButton* day = english->wordButton(QStringLiteral("day"));
    ASSERT_TRUE(day);
    words.first()->setFocus(Qt::TabFocusReason);
    // Bounded by the number of words, so a word the arrows cannot reach ends in the failed check
    // below and not in an endless loop. "She eats an apple every day." takes five steps from "She"
    // to "day".
    for (int i = 0; i < words.size() && focused() != day; ++i)
        QTest::keyClick(focused(), Qt::Key_Right);
    ASSERT_EQ(focused(), day);
    QPointer<LookupPopup> popup = lookUp(english, [&] { QTest::keyClick(day, Qt::Key_Return); });
    EXPECT_TRUE(popup) << "Return on a word reached by the arrows looks it up";
}

// A word of a sentence pressed by the keys opens the popup; Esc gives the focus back to that word, not
// to the page under it (a screen reader's learner would start again from the top of the page).
TEST_F(WordDetailUi, EscFromTheLookUpPopupGivesTheFocusBackToTheWordThatOpenedIt) {
    importGeneralDictionary();
    WordDetailPage* page = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(page);
    EnglishSpanText* english = englishOf(page);
    ASSERT_TRUE(english);
    QPushButton* day = english->wordButton(QStringLiteral("day"));
    ASSERT_TRUE(day);
    day->setFocus(Qt::TabFocusReason);
    QPointer<LookupPopup> popup = lookUp(english, [&] { QTest::keyClick(day, Qt::Key_Return); });
    ASSERT_TRUE(popup);
    ASSERT_EQ(router->window()->focusWidget(), popup.data()) << "the popup takes the focus as it opens";
    // Tab goes round the popup's own controls, never to the page it covers.
    for (int i = 0; i < 4; ++i) {
        // The key goes to whatever the previous Tab focused. The popup itself counts as a stop, so
        // both it and its descendants are accepted.
        QTest::keyClick(router->window()->focusWidget(), Qt::Key_Tab);
        QWidget* f = router->window()->focusWidget();
        ASSERT_TRUE(f == popup || popup->isAncestorOf(f)) << "Tab " << i + 1 << " left the popup";
    }
    QTest::keyClick(router->window()->focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !popup; })) << "Esc closed it";
    // The focus comes back when any load's overlay has gone.
    EXPECT_TRUE(test::waitUntil([&] { return router->window()->focusWidget() == day; }))
        << (router->window()->focusWidget() ? router->window()->focusWidget()->metaObject()->className()
                                            : "nothing");
    // Esc must be used up by the popup; if it went further, it could leave the page as well.
    EXPECT_EQ(router->currentPage(), page) << "the word's page stays";
}

// Opened by a click (a sentence's word takes no focus from a mouse), closed by a click beside it: the
// focus is on the word clicked. Opened again and its page left while it shows: it goes with its page.
TEST_F(WordDetailUi, TheLookUpPopupGoesBackToTheWordClickedAndGoesWithItsPage) {
    importGeneralDictionary();
    WordDetailPage* page = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(page);
    EnglishSpanText* english = englishOf(page);
    ASSERT_TRUE(english);
    QPushButton* day = english->wordButton(QStringLiteral("day"));
    ASSERT_TRUE(day);
    // The click gives the word no focus, so the popup has to remember which word opened it and not
    // just who had the focus before.
    QPointer<LookupPopup> popup = lookUp(english, [&] { QTest::mouseClick(day, Qt::LeftButton); });
    ASSERT_TRUE(popup);
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(popup->width() / 2, 5)); // on the dimmed part
    ASSERT_TRUE(test::waitUntil([&] { return !popup; }));
    EXPECT_TRUE(test::waitUntil([&] { return router->window()->focusWidget() == day; }));

    // A screen reader moves to a control of the covered page (a mouse meets the barrier first): the
    // popup goes, the focus stays on that control.
    day->setFocus(Qt::TabFocusReason);
    popup = lookUp(english, [&] { QTest::keyClick(day, Qt::Key_Return); });
    ASSERT_TRUE(popup);
    QAbstractButton* covered = nullptr;
    // Looks for a control of the page that a screen reader could name and use, other than the word
    // that opened the popup. The popup's own buttons cannot turn up here, as it is not a child of
    // the page.
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->isEnabled() && b != day && !b->accessibleName().isEmpty()) {
            covered = b;
            break;
        }
    ASSERT_TRUE(covered);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(covered);
    ASSERT_TRUE(reader && reader->actionInterface());
    // Sets the focus through the accessibility interface, which reaches the covered control
    // without a mouse event that the popup's barrier would take.
    reader->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_TRUE(test::waitUntil([&] { return !popup; })) << "left over the page it covered";
    EXPECT_EQ(router->window()->focusWidget(), covered);

    day->setFocus(Qt::TabFocusReason);
    popup = lookUp(english, [&] { QTest::keyClick(day, Qt::Key_Return); });
    ASSERT_TRUE(popup);
    // The popup belongs to the window, so the destruction of the page would not take it along by
    // itself; it has to be closed when its page is left.
    router->pop();
    EXPECT_TRUE(test::waitUntil([&] { return !popup; })) << "left over the page below";
    QWidget* focus = router->window()->focusWidget();
    EXPECT_TRUE(focus && router->currentPage()->isAncestorOf(focus)) << "the focus on the page shown";
}

TEST_F(WordDetailUi, TheDetailOverADetailReallyWaitsForItsClosing) {
    WordDetailPage* first = openDetail(QStringLiteral("apple"));
    ASSERT_TRUE(first);
    bool closed = false;
    WordDetailPageArgs args = first->args();
    // The first page's word is already complete, so the second one opens from it without asking
    // the back end again.
    args.needReQueryWord = false;
    // The closure is kept in a named variable because the coroutine reads its captures through it
    // after being suspended; a temporary closure would be gone by then.
    auto open = [&]() -> QCoro::Task<> {
        co_await WordDetailPage::open(args);
        closed = true;
    };
    auto waiting = open();
    ASSERT_TRUE(test::waitUntil([&] { return router->depth() == 3; }));
    // Time in which a wrong early return of open() would set the flag; the page is on top but has
    // not been closed.
    test::pump(50);
    EXPECT_FALSE(closed);
    router->pop();
    // Runs the event loop until the opening coroutine has finished, which needs the pop above;
    // without it this would not come to an end normally.
    test::blockOn(std::move(waiting));
    EXPECT_TRUE(closed);
    EXPECT_EQ(router->depth(), 2);
    // Elsewhere a route already on top is still not opened twice.
    runDetached([]() -> QCoro::Task<> { co_await Navigator::instance()->pushNamed(Routes::wordDetail); }(),
                "x");
    test::pump(20);
    // Still 2: a plain push of the route that is already on top adds nothing, whereas
    // WordDetailPage::open above did put a second detail on it.
    EXPECT_EQ(router->depth(), 2);
}

TEST_F(WordDetailUi, AnUnknownWordAndAFailingBackEnd) {
    WordDetailPage* page = openDetail(QStringLiteral("qwertyuiop"));
    ASSERT_TRUE(page);
    // An unknown word is an answer, not a failure: the page counts as loaded, says so in a toast
    // and keeps the spelling it was opened with, with the details tab alone.
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("单词 qwertyuiop 不存在")});
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("word_detail_spell"))->text(),
              QStringLiteral("qwertyuiop"));
    EXPECT_EQ(page->tabs()->count(), 1);
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("sentences_empty")));
    closeTop();

    WordDetailPage* failed = openFailingOnce();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->findChild<QLabel*>(QStringLiteral("word_detail_error"))->text(),
              QStringLiteral("加载单词详情失败"));
    shot(router.get(), QStringLiteral("word_detail_error"));
    // F5 (the window hands it to the router) asks the back end again, as the "重试" control does.
    ASSERT_TRUE(router->refresh());
    ASSERT_TRUE(test::waitUntil([&] { return failed->isLoaded(); }));
    // The second request succeeds because the fault was set for one request, and the error state
    // must be cleared along with it.
    EXPECT_FALSE(failed->hasError());
}

// The page of a word that could not come has one 返回, its bar's, as every page: Tab goes round 返回 and
// 重试, each once, from a named control, and Esc and Alt+Left (as the window hands them to the router) still
// leave the page.
TEST_F(WordDetailUi, AWordThatCouldNotComeHasOneWayBack) {
    // The second value is handed to goBack and tells it whether the step back came from Esc.
    const QList<std::pair<const char*, bool>> ways{{"Esc", true}, {"Alt+Left", false}};
    for (const auto& [way, escape] : ways) {
        SCOPED_TRACE(way);
        // Remembered per round, so that the check compares with where this round began and a page
        // left behind by the first way does not upset the second.
        const int depth = router->depth();
        WordDetailPage* failed = openFailingOnce();
        ASSERT_TRUE(failed);
        QWidget* start = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            // The focus may settle after the error shows. Which of the two controls gets it first
            // is left open; the walk just has to begin inside the page.
            start = router->window()->focusWidget();
            return start && failed->isAncestorOf(start);
        })) << "the focus is not on the page";
        const auto nameOf = [](QWidget* w) {
            auto* button = qobject_cast<QAbstractButton*>(w);
            // The accessible name counts first, then a button's text. A widget that has neither
            // yields an empty string, which makes the comparison of the stops fail.
            return w->accessibleName().isEmpty() && button ? button->text() : w->accessibleName();
        };
        QStringList stops{nameOf(start)};
        // With two controls the second Tab is back at the start and the loop ends. The limit of
        // six stops a walk that does not come round, which the check after the loop then reports.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(router->window()->focusWidget(), Qt::Key_Tab);
            if (router->window()->focusWidget() == start)
                break;
            stops << nameOf(router->window()->focusWidget());
        }
        EXPECT_EQ(router->window()->focusWidget(), start) << "Tab did not come round";
        QStringList expected{QStringLiteral("返回"), QStringLiteral("重试")};
        // Both lists are sorted, because the walk may start at either control. A control met twice
        // still shows as an extra entry.
        stops.sort();
        expected.sort();
        EXPECT_EQ(stops, expected);
        ASSERT_TRUE(router->goBack(escape));
        EXPECT_TRUE(test::waitUntil([&] { return router->depth() == depth; })) << "the page stayed";
        EXPECT_NE(router->currentRoute(), Routes::wordDetail);
    }
}

TEST_F(WordDetailUi, TabsCountSimilarWordsAndSynonyms) {
    MeaningItemVo a;
    a.ciXing = QStringLiteral("n.");
    a.meaning = QStringLiteral("a，；b;;c,");
    // "alpha" stands in both meaning items. The synonym tab counts entries, not different words: 2
    // here and 3 in the second item give 5.
    a.synonyms = std::vector<SynonymVo>{{nullptr, "w1", "alpha"}, {nullptr, "w2", "beta"}};
    MeaningItemVo b;
    b.ciXing = QStringLiteral("v.");
    b.meaning = QStringLiteral("x，，y");
    b.synonyms =
        std::vector<SynonymVo>{{nullptr, "w1", "alpha"}, {nullptr, "w3", "gamma"}, {nullptr, "w4", "delta"}};
    WordDetailPageArgs args;
    args.word.spell = QStringLiteral("test");
    args.word.americaPronounce = QStringLiteral("ə");
    // A null pronunciation beside a filled American one: the label must then show the American
    // one, in brackets.
    args.word.pronounce = QString();
    args.word.meaningItems = std::vector<MeaningItemVo>{a, b};
    WordVo similar;
    similar.spell = QStringLiteral("text");
    args.word.similarWords = std::vector<WordVo>{similar};
    args.isThisAnswerWrong = true;
    runDetached(WordDetailPage::open(args), QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return router->depth() == 2; }));
    auto* page = qobject_cast<WordDetailPage*>(router->currentPage());
    ASSERT_TRUE(test::waitUntil([&] { return page->isLoaded(); }));
    // The details tab plus one tab each for similar words and synonyms; a word without either has
    // the first tab alone, as the unknown word above shows.
    EXPECT_EQ(page->tabs()->count(), 3);
    EXPECT_EQ(page->tabs()->tabText(1), QStringLiteral("形近词(1)"));
    EXPECT_EQ(page->tabs()->tabText(2), QStringLiteral("近义词(5)"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("word_detail_phonetic"))->text(),
              QStringLiteral("[ə]"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("word_detail_spell"))->property("alert").toBool());
    // A run of separators shrinks to one full-width mark, "，；" and ";;" to "；", and the comma at
    // the end disappears.
    EXPECT_TRUE(labelsOf(page, QStringLiteral("word_detail_meaning")).contains(QStringLiteral("a；b；c")));
    page->tabs()->setCurrentIndex(2);
    shot(router.get(), QStringLiteral("word_detail_synonyms"));

    const struct {
        const char* in;
        // In the table "，，" stays a comma where the mixed run became a semicolon, text made of
        // separators alone becomes empty, and text without any is unchanged.
        const char* out;
    } cases[] = {{"a，；b;;c,", "a；b；c"}, {"x，，y", "x，y"}, {";；,，", ""}, {"苹果", "苹果"}};
    for (const auto& c : cases)
        EXPECT_EQ(WordDetailPage::buildMeaningText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
}

TEST_F(WordDetailUi, TheTestPageShowsAPictureOrTheErrorIcon) {
    // The address is static and is read by the page as it opens, so it is set before the route is
    // pushed.
    TestPage::setPictureUrl(standIn->staticUrl() + QStringLiteral("/img/word/apple.png"));
    router->pushNamedAndRemoveAll(Routes::test);
    auto* page = qobject_cast<TestPage*>(router->currentPage());
    ASSERT_TRUE(page);
    // Waits for the end of loading either way, so that a failure is reported by the next check
    // with its state and not as a time-out.
    ASSERT_TRUE(test::waitUntil([&] { return page->state() != QStringLiteral("loading"); }));
    EXPECT_EQ(page->state(), QStringLiteral("loaded"));
    test::pump(1600);
    shot(router.get(), QStringLiteral("test_page"));

    TestPage::setPictureUrl(QStringLiteral("http://127.0.0.1:9/img/word/dictionary_0.jpg"));
    router->pushNamedAndRemoveAll(Routes::test);
    page = qobject_cast<TestPage*>(router->currentPage());
    ASSERT_TRUE(test::waitUntil([&] { return page->state() != QStringLiteral("loading"); }));
    EXPECT_EQ(page->state(), QStringLiteral("failed"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("test_picture_error")));
    // The static address outlives this test; it is put back so that later tests in the same
    // process do not get the failing one.
    TestPage::setPictureUrl({});
}

TEST_F(WordDetailUi, PicturesAreUploadedOnlyFromImageAddresses) {
    QSettings settings(Config::settingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("picSearchUrl"),
                      standIn->staticUrl() + QStringLiteral("/pic/search.html?q=%1"));
    // Writes the file out before the address is asked for, since other code reads the setting
    // through its own object.
    settings.sync();
    // The word is percent-encoded before it replaces %1. Left as it is, the "&" would end the
    // query value and "co" would become another parameter.
    EXPECT_EQ(WordImageUpload::searchUrlFor(QStringLiteral("ice cream&co")),
              standIn->staticUrl() + QStringLiteral("/pic/search.html?q=ice%20cream%26co"));

    const QString wordId = QStringLiteral("w_cat");
    const QString picture = standIn->staticUrl() + QStringLiteral("/img/word/cat.png");
    const auto add = [&](std::optional<QString> address) {
        // An address is optional because a picture under the pointer may have none; that case is
        // among the refused ones.
        return run(WordImageUpload::addPicture(wordId, address));
    };

    WordImageUpload::Outcome ok = add(picture);
    EXPECT_TRUE(ok.uploaded);
    EXPECT_EQ(ok.message, QStringLiteral("添加配图成功"));
    const QList<WordImage> stored =
        run(db().select<WordImage>(QStringLiteral("\"word_id\" = ?"), sqlParams(wordId)));
    ASSERT_FALSE(stored.isEmpty());
    QNetworkAccessManager manager;
    // The caller owns the reply. It is declared after the manager and so destroyed before it; the
    // other way round the manager would delete its child first and the unique_ptr would delete it
    // again.
    std::unique_ptr<QNetworkReply> served(manager.get(QNetworkRequest(
        QUrl(standIn->staticUrl() + QStringLiteral("/img/word/") + stored.last().imageFile))));
    ASSERT_TRUE(test::waitUntil([&] { return served->isFinished(); }));
    // The stored row is not enough: the file it names must really be served.
    EXPECT_EQ(served->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    // Two messages tell the cases apart: an address of a kind that is not accepted gets the first,
    // while one that is accepted but yields no usable picture, or is missing, gets the second. The
    // last entry is well-formed base64, 8 MiB of text for 6 MiB of data, and still gets the
    // general message and not the back end's own.
    const struct {
        std::optional<QString> address;
        const char* message;
    } refused[] = {
        {QStringLiteral("ftp://example.invalid/a.png"), "获取图片信息失败"},
        {QStringLiteral("data:text/html;base64,PGgxPg=="), "获取图片信息失败"},
        {standIn->staticUrl() + QStringLiteral("/pic/search.html"),
         "添加配图失败，请稍后重试"}, // not an image
        {standIn->staticUrl() + QStringLiteral("/img/word/none.png"), "添加配图失败，请稍后重试"}, // 404
        {QStringLiteral("data:image/png;base64"), "添加配图失败，请稍后重试"},                     // no comma
        {QStringLiteral("data:image/png;base64,@@@"), "添加配图失败，请稍后重试"},
        {std::nullopt, "添加配图失败，请稍后重试"},
        {QStringLiteral("data:image/png;base64,") + QString(QByteArray(8 * 1024 * 1024, 'A')),
         "添加配图失败，请稍后重试"},
    };
    for (const auto& c : refused) {
        const WordImageUpload::Outcome o = add(c.address);
        // Cut to 60 characters, or the 8 MiB address would be printed in full on a failure.
        EXPECT_FALSE(o.uploaded) << c.address.value_or("none").left(60).toStdString();
        EXPECT_EQ(o.message, QString::fromUtf8(c.message))
            << c.address.value_or("none").left(60).toStdString();
    }
    // The back end's own refusal (not a picture after decoding) shows its message.
    const WordImageUpload::Outcome junk = add(QStringLiteral("data:image/png;base64,PGh0bWw+"));
    EXPECT_FALSE(junk.uploaded);
    EXPECT_EQ(junk.message, QStringLiteral("图片格式不支持"));
}

// The keys' frame on a word of a sentence leaves room round its letters, a pixel of the ground at
// least, and does not move them: the frame was drawn over the letters' edges, the word hard to read.
TEST(SentenceWordsTest, TheFocusFrameOfAWordLeavesRoomRoundItsLetters) {
    // There is no fixture here, so the test installs the fonts and applies the theme itself, the
    // theme before the window is made.
    AppTheme::installFonts();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppTheme::apply(AppTheme::forDarkMode(dark));
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(420, 120);
        auto* layout = new QVBoxLayout(&window);
        // The text has letters that reach below the line, such as j, p and y, and wide capitals,
        // where a tight frame would touch first.
        auto* sentence = new EnglishSpanText(QStringLiteral("Big jumpy apples fell, Wally."),
                                             QStringLiteral("apple"), false, QFont::Normal, &window);
        layout->addWidget(sentence);
        window.show();
        // A widget gets the keyboard focus just in an active window; without this the frame would
        // not be drawn.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        for (const QString& token : {QStringLiteral("Big"), QStringLiteral("jumpy"), QStringLiteral("apples"),
                                     QStringLiteral("fell"), QStringLiteral("Wally")}) {
            SCOPED_TRACE(token.toStdString());
            QPushButton* word = sentence->wordButton(token);
            ASSERT_TRUE(word);
            // Takes the focus away from the word, so that the first picture shows the letters
            // without a frame.
            window.setFocus(Qt::OtherFocusReason);
            test::pump(5);
            const QRect box(word->mapTo(&window, QPoint(0, 0)), word->size());
            // Grabbed from the window, not from the button, so that the ground behind the word is
            // in the picture too.
            const QImage plain = window.grab(box).toImage();
            word->setFocus(Qt::OtherFocusReason);
            test::pump(5);
            ASSERT_TRUE(word->hasFocus());
            // The pictures are compared pixel by pixel, which has a meaning just when the word has
            // kept its place and size.
            EXPECT_EQ(QRect(word->mapTo(&window, QPoint(0, 0)), word->size()), box) << "the word moved";
            const QImage framed = window.grab(box).toImage();
            ASSERT_EQ(framed.size(), plain.size());
            const QRgb ground = window.palette().color(QPalette::Window).rgb();
            // A letter is whatever differs from the ground in the unfocused picture, soft edges
            // included. The alpha is set to full on both sides so that colour alone decides, and a
            // point outside the picture counts as ground.
            const auto ink = [&](int x, int y) {
                return x >= 0 && y >= 0 && x < plain.width() && y < plain.height() &&
                       (plain.pixel(x, y) | 0xFF000000u) != (ground | 0xFF000000u);
            };
            bool frameShows = false;
            QString touching;
            for (int y = 0; y < plain.height() && touching.isEmpty(); ++y)
                for (int x = 0; x < plain.width() && touching.isEmpty(); ++x) {
                    // A pixel equal in both pictures does not belong to the frame.
                    if (framed.pixel(x, y) == plain.pixel(x, y))
                        continue;
                    // Guards against an empty success: with no frame drawn at all, nothing could
                    // touch the letters either.
                    frameShows = true;
                    // The frame over a letter, or next to one: no ground between.
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (ink(x + dx, y + dy))
                                touching = QStringLiteral("%1,%2").arg(x).arg(y);
                }
            EXPECT_TRUE(frameShows);
            EXPECT_EQ(touching, QString()) << "the frame touches the letters";
        }
    }
    // The theme applies to the whole process and the loop ends with the dark one, so the light one
    // is put back for the tests that follow.
    AppTheme::apply(AppTheme::lightTheme());
}
