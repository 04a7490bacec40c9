/*
 * Shows one word in full and lets the learner play its sounds, vote on example sentences and
 * delete their own. The constructor puts up a busy part and starts loadData, which may query the
 * word again and ends in renderPage or showError; each swaps the content of m_stack through
 * showPart. m_args.word is the model: votes and deletions change it, then renderSentences redraws
 * from it. m_playing and m_speakers use the same keys, so a playing mark outlives the button that
 * showed it. Coroutines that touch the page after a wait hold it by QPointer and check that first.
 */
#include "ui/words/WordDetailPage.h"

#include "api/RestClient.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "ui/AppTheme.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/FocusSeek.h"
#include "ui/kit/Kit.h"
#include "ui/words/SentenceText.h"
#include "words/SoundUtil.h"
#include "words/WordText.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Key of the headword in m_playing and m_speakers. Sentence ids are the other keys there, so no
// sentence may have this id.
const QString wordKey = QStringLiteral("word");

// The speaker of a sound key: grey at rest; teal, full and low volume by turns while playing.
void showSpeaker(QToolButton* speaker, bool playing, int phase) {
    // Phase 0 gives the same icon level as the resting state, only in the highlight colour; phase
    // 1 gives the lower level.
    speaker->setIcon(playing ? kit::speakerIcon(phase ? 1 : 2, AppTheme::colors().highlight)
                             : kit::speakerIcon(2, AppTheme::colors().muted));
    speaker->setProperty("playing", playing);
}

// The button starts at rest. It animates only if the caller also enters it in m_speakers under the
// key being played.
QToolButton* speakerButton(const QString& accessibleName, const QString& key, QWidget* parent) {
    QToolButton* b = kit::iconButton(QString(), accessibleName, key, parent);
    b->setIconSize(QSize(22, 22));
    showSpeaker(b, false, 0);
    return b;
}

// Empty when nobody is logged in. Callers pass that on as it is, except the delete button, which
// is then left out.
QString loggedInUserId() {
    const std::optional<User> user = Global::getLoggedInUser();
    return user ? user->id : QString();
}

// Calls the action when the widget is clicked outside its own child controls.
class ClickFilter : public QObject {
public:
    // The filter is a child of its target and dies with it, so callers create it with new and keep
    // no pointer.
    ClickFilter(QWidget* target, std::function<void()> action)
        : QObject(target)
        , m_action(std::move(action)) {
        target->installEventFilter(this);
        target->setCursor(Qt::PointingHandCursor);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // The filter sits on the target alone. A button inside it accepts its own mouse events, so
        // they don't reach the target and the action doesn't run a second time.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_action();
        // Never swallows the event: the target still handles it as usual.
        return false;
    }

private:
    std::function<void()> m_action;
};

QCoro::Task<> openStudyScreen() {
    if (Navigator* navigator = Navigator::instance())
        co_await navigator->pushNamed(Routes::tavo);
}

QScrollArea* scrolling(QWidget* content) {
    auto* scroll = kit::scrollArea();
    scroll->setWidget(content);
    return scroll;
}

// Takes the first phonetic that is present and not empty, in the order general, American, British.
// With pronounce absent, americaPronounce "" and britishPronounce "wɜːd" the result is "wɜːd";
// with none it is empty and the header shows only the speaker.
QString phoneticOf(const WordVo& w) {
    for (const auto* p : {&w.pronounce, &w.americaPronounce, &w.britishPronounce})
        if (*p && !(*p)->isEmpty())
            return **p;
    return {};
}
} // namespace

// Gives the spelling and the two flags only; the rest of the word and bottomWidget are left out.
QString WordDetailPageArgs::toString() const {
    return QStringLiteral("WordDetailPageParams{word: ") + word.spell +
           QStringLiteral(", needReQueryWord: ") +
           (needReQueryWord ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", isThisAnswerWrong: ") +
           (isThisAnswerWrong ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('}');
}

QCoro::Task<> WordDetailPage::open(WordDetailPageArgs args) {
    Navigator* navigator = Navigator::instance();
    if (!navigator)
        co_return;
    // The constructor gets the arguments back with any_cast, which matches the exact type only, so
    // the any must hold a WordDetailPageArgs.
    std::any routeArgs = args;
    co_await navigator->pushNamedAllowingDuplicate(Routes::wordDetail, routeArgs);
}

WordDetailPage::WordDetailPage(const std::any& routeArgs, QWidget* parent)
    : QWidget(parent)
    , m_audioPlayer(AudioPlayer::create()) {
    setObjectName(QStringLiteral("word_detail_page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    // The timer and setPlaying walk this map; sentences enter it when they are first played.
    m_playing.insert(wordKey, false);
    m_animation = new QTimer(this);
    m_animation->setInterval(350); // two halves of each 700 ms sweep
    // Repaints the speakers of the keys marked as playing. A key without a button, such as a
    // deleted sentence whose sound still runs, gives a null pointer and is passed over.
    connect(m_animation, &QTimer::timeout, this, [this] {
        // Flips between 0 and 1.
        m_animationPhase ^= 1;
        for (auto it = m_playing.cbegin(); it != m_playing.cend(); ++it)
            if (it.value())
                if (QToolButton* speaker = m_speakers.value(it.key()))
                    showSpeaker(speaker, true, m_animationPhase);
    });
    // Needs m_stack, and must come before loadData, which can replace this part before the
    // constructor returns.
    showLoading();

    // The pointer form of any_cast gives null for an empty any or another type instead of
    // throwing.
    if (const auto* args = std::any_cast<WordDetailPageArgs>(&routeArgs)) {
        m_args = *args;
        m_hasArgs = true;
        // A QCoro task runs at once up to its first suspension. Without a re-query the page is
        // therefore already rendered, and loadFinished already emitted, when the constructor
        // returns; a caller who connects afterwards should look at isLoaded() first.
        runDetached(loadData(), QStringLiteral("加载单词详情"));
    } else {
        // Opened without a word: the study screen takes over, this page stays on its indicator.
        QTimer::singleShot(0, this, [] { runDetached(openStudyScreen(), QStringLiteral("打开学习页")); });
    }
}

WordDetailPage::~WordDetailPage() {
    // playWord, playSentence and the end of a running sound look at this flag before they touch
    // the speakers.
    m_disposed = true;
    // Released a little later, so that a sound being stopped can end its wait first.
    QTimer::singleShot(100, qApp, [player = m_audioPlayer] {
        // The lambda holds its own shared_ptr, so the player outlives the page until this runs. An
        // exception must not escape into the Qt event loop, so it is handed to the error handler
        // here.
        try {
            player->release();
        } catch (...) {
            ErrorHandler::handleError(std::current_exception(), QStringLiteral("释放音频播放器时出错"),
                                      false);
        }
    });
}

// Optionally fetches the word again, then renders. Ends with loadFinished on success and on
// failure, but emits nothing if the page was closed during the request.
QCoro::Task<> WordDetailPage::loadData() {
    QPointer<WordDetailPage> self(this);
    if (m_args.needReQueryWord) {
        // Copied before the wait, because m_args goes away with the page.
        const QString spell = m_args.word.spell;
        const QString userId = loggedInUserId();
        std::optional<SearchWordResult> reply;
        // Kept for after the handler, so that the one check of self below covers both outcomes
        // before a member is touched.
        std::exception_ptr failure;
        try {
            reply = co_await Api::client().searchWord(spell, userId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            ErrorHandler::handleNetworkError(failure, QStringLiteral("/searchWord.do"));
            // Both fields are set before showError, which reads the message. m_loaded stays false
            // and m_args.word stays as passed in, so a retry asks for the same spelling.
            m_hasError = true;
            m_errorMessage = QStringLiteral("加载单词详情失败");
            showError();
            Q_EMIT loadFinished();
            co_return;
        }
        // An unknown word is no load failure: the toast says so and the page goes on with the word
        // it was opened with.
        if (!reply->word)
            ToastUtil::error(QStringLiteral("单词 ") + spell + QStringLiteral(" 不存在"));
        else
            m_args.word = *reply->word;
    }
    // Set before renderPage, since the header chooses the property of the headline by it. m_loaded
    // is likewise true before loadFinished, so a listener sees the final state.
    m_isAnswerWrong = m_args.isThisAnswerWrong;
    m_loaded = true;
    renderPage();
    Q_EMIT loadFinished();
}

void WordDetailPage::showLoading() {
    showPart(kit::busyPart(QStringLiteral("加载中"), QStringLiteral("word_detail_loading"),
                           QStringLiteral("加载中…")));
}

void WordDetailPage::showPart(QWidget* part) {
    // The focus in the part that goes stays on this page: the new part's first control takes it (the
    // busy bar's, once the load has lasted), also when the page has had none yet. Qt would pass it on
    // through whatever comes next in the window, or leave it nowhere (重试 pressed: the keys went
    // nowhere once the word had come).
    const bool hadFocus =
        kit::markFocusInPart(m_stack).widget != nullptr || (isVisible() && !window()->focusWidget());
    // hadFocus has to be worked out before this line and the removal below, while the old part
    // still holds the focus.
    kit::dropFocusIn(m_stack);
    // removeWidget takes the part out of the stack but doesn't delete it. The deletion is deferred
    // because the call can come from a control inside that part: 重试 leads here from its own click.
    while (m_stack->count() > 0) {
        QWidget* old = m_stack->widget(0);
        m_stack->removeWidget(old);
        old->deleteLater();
    }
    m_stack->addWidget(part);
    m_stack->setCurrentWidget(part);
    if (hadFocus)
        kit::seekFirstStop(this);
}

// Only the failed query in loadData leads here, so needReQueryWord is set and 重试 really does send
// the request again.
void WordDetailPage::showError() {
    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(AppTheme::createGradientAppBar(QStringLiteral("加载失败")));
    box->addStretch();
    QLabel* icon = kit::label(QStringLiteral("✖"), kit::Role::headline, page);
    icon->setProperty("alert", true);
    box->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* text = kit::label(m_errorMessage.isEmpty() ? QStringLiteral("发生错误") : m_errorMessage,
                              kit::Role::error, page);
    text->setObjectName(QStringLiteral("word_detail_error"));
    box->addWidget(text, 0, Qt::AlignHCenter);
    // The bar's 返回 is the way back, as on every page (Esc and Alt+Left press it): a second 返回 here
    // was met twice by Tab and by a screen reader.
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* retry =
        kit::button(QStringLiteral("重试"), kit::Variant::primary, QStringLiteral("word_detail_retry"));
    // The word came from the back end: F5 asks it again, as on every screen showing its data.
    kit::markAsRefresh(retry);
    // Clears the outcome of the last attempt first, so that hasError() and isLoaded() are both
    // false while the new one runs.
    connect(retry, &QPushButton::clicked, this, [this] {
        m_hasError = false;
        m_errorMessage.clear();
        m_loaded = false;
        showLoading();
        runDetached(loadData(), QStringLiteral("加载单词详情"));
    });
    row->addWidget(retry);
    row->addStretch();
    box->addLayout(row);
    box->addStretch();
    showPart(page);
}

// Tidies separators in four steps: a semicolon takes in one comma before it, separators at the end
// are cut, then runs of semicolons and of commas shrink to one full-width mark. "跑,;;跑步,,奔跑;,"
// becomes "跑；；跑步,,奔跑；,", then "跑；；跑步,,奔跑", then "跑；跑步,,奔跑" and at last "跑；跑步，奔跑". A text of
// separators alone ends up empty.
QString WordDetailPage::buildMeaningText(const QString& meaning) {
    static const QRegularExpression commaSemicolon(QStringLiteral("[,，]?[;；]"));
    static const QRegularExpression semicolons(QStringLiteral("[;；]+"));
    static const QRegularExpression commas(QStringLiteral("[,，]+"));
    QString text = meaning;
    text.replace(commaSemicolon, QStringLiteral("；"));
    while (!text.isEmpty() && QStringLiteral(";；,，").contains(text.back()))
        text.chop(1);
    text.replace(semicolons, QStringLiteral("；"));
    text.replace(commas, QStringLiteral("，"));
    return text;
}

// Adds up the synonyms of each meaning: 3, none and 2 give 5. A synonym listed under two meanings
// counts twice, which matches the chips drawn by renderSynonyms. A result above 0 also means that
// meaningItems is set, which that method relies on.
int WordDetailPage::calcSynonymCount() const {
    int count = 0;
    if (m_args.word.meaningItems)
        for (const MeaningItemVo& item : *m_args.word.meaningItems)
            count += item.synonyms ? int(item.synonyms->size()) : 0;
    return count;
}

// Must be true before renderSimilarWords is called, as that dereferences the optional list.
bool WordDetailPage::hasSimilarWords() const {
    return m_args.word.similarWords && !m_args.word.similarWords->empty();
}

// Position in the list the sentence cards are drawn from, or -1 if the id isn't there.
// deleteSentence uses it to see whether the sentence is still present.
int WordDetailPage::getSentenceIndex(const QString& sentenceId) const {
    const std::vector<SentenceVo> all = m_args.word.sentences();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].id == sentenceId)
            return int(i);
    return -1;
}

// Builds the whole page from m_args and shows it only when it is complete.
void WordDetailPage::renderPage() {
    // The old buttons go with the old part, so their pointers are dropped before renderHeader and
    // renderSentences enter the new ones.
    m_speakers.clear();
    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(10);
    box->addWidget(renderHeader());

    m_tabs = new QTabWidget(page);
    m_tabs->setObjectName(QStringLiteral("word_detail_tabs"));
    m_tabs->setAccessibleName(QStringLiteral("单词详情分页"));
    m_tabs->setDocumentMode(true);
    kit::focusOnClick(m_tabs->tabBar());
    m_tabs->addTab(scrolling(renderDetail()), QStringLiteral("详情"));
    // The tabs for similar words and synonyms exist only if they have content, so a tab's index is
    // not fixed: without similar words the synonyms are at index 1, otherwise at 2.
    if (hasSimilarWords())
        m_tabs->addTab(scrolling(renderSimilarWords()),
                       QStringLiteral("形近词(%1)").arg(m_args.word.similarWords->size()));
    if (calcSynonymCount() > 0)
        m_tabs->addTab(scrolling(renderSynonyms()), QStringLiteral("近义词(%1)").arg(calcSynonymCount()));
    box->addWidget(m_tabs, 1);

    // The callback may be unset or return null; either way nothing is added. It is called on each
    // render, and the page built here becomes the parent of the widget it returns.
    if (m_args.bottomWidget)
        if (QWidget* bottom = m_args.bottomWidget())
            box->addWidget(bottom, 0, Qt::AlignHCenter);

    showPart(page);
}

QWidget* WordDetailPage::renderHeader() {
    QFrame* card = kit::card();
    // Relies on kit::card() coming with a QVBoxLayout; with another layout the cast gives null and
    // the calls below fail.
    auto* box = qobject_cast<QVBoxLayout*>(card->layout());
    auto* top = new QHBoxLayout;
    QToolButton* back = kit::iconButton(QStringLiteral("←"), QStringLiteral("返回"),
                                        QStringLiteral("word_detail_back"), card);
    connect(back, &QToolButton::clicked, this, [] {
        if (Navigator* navigator = Navigator::instance())
            navigator->pop();
    });
    top->addWidget(back, 0, Qt::AlignTop);
    QLabel* spell = kit::label(m_args.word.spell, kit::Role::headline, card);
    spell->setObjectName(QStringLiteral("word_detail_spell"));
    spell->setProperty(m_isAnswerWrong ? "alert" : "accent", true);
    spell->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(spell, 1);
    box->addLayout(top);

    auto* phoneticRow = new QHBoxLayout;
    const QString phonetic = phoneticOf(m_args.word);
    if (!phonetic.isEmpty()) {
        QLabel* text = kit::label(QLatin1Char('[') + phonetic + QLatin1Char(']'), kit::Role::subtitle, card);
        text->setObjectName(QStringLiteral("word_detail_phonetic"));
        QFont f = text->font();
        f.setFamilies({QStringLiteral("NotoSans"), QStringLiteral("Noto Sans")});
        text->setFont(f);
        phoneticRow->addWidget(text);
    }
    QToolButton* speaker =
        speakerButton(QStringLiteral("播放单词发音"), QStringLiteral("word_detail_speaker"), card);
    // Lets setPlaying and the timer find this button. renderSentences leaves the entry alone,
    // since it doesn't rebuild the header.
    m_speakers.insert(wordKey, speaker);
    connect(speaker, &QToolButton::clicked, this, &WordDetailPage::playWord);
    phoneticRow->addWidget(speaker);
    phoneticRow->addStretch();
    box->addLayout(phoneticRow);

    box->addWidget(kit::label(QStringLiteral("释义"), kit::Role::muted, card));
    // One row per merged meaning, whereas the synonyms tab goes through the unmerged meaningItems;
    // the two need not have the same number of entries.
    for (const MeaningItemVo& item : m_args.word.getMergedMeaningItems()) {
        auto* row = new QHBoxLayout;
        const QString ciXing = item.ciXing.value_or(QString());
        if (!ciXing.isEmpty())
            row->addWidget(kit::label(ciXing, kit::Role::chip, card), 0, Qt::AlignTop);
        QLabel* meaning =
            kit::label(buildMeaningText(item.meaning.value_or(QString())), kit::Role::body, card);
        meaning->setWordWrap(true);
        meaning->setObjectName(QStringLiteral("word_detail_meaning"));
        row->addWidget(meaning, 1);
        box->addLayout(row);
    }
    return card;
}

QWidget* WordDetailPage::renderDetail() {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(4, 8, 4, 8);
    box->setSpacing(10);
    const QString shortDesc = m_args.word.shortDesc.value_or(QString());
    if (!shortDesc.isEmpty()) {
        QFrame* card = kit::card(content);
        card->layout()->addWidget(kit::label(QStringLiteral("讲解"), kit::Role::title, card));
        card->layout()->addWidget(
            Util::makeEnglishSpanText(shortDesc, m_args.word.spell, card, false, QFont::Normal));
        box->addWidget(card);
    }

    auto* header = new QHBoxLayout;
    header->addWidget(kit::label(QStringLiteral("❝ 短语 & 例句"), kit::Role::title, content));
    header->addStretch();
    auto* edit = new QCheckBox(QStringLiteral("编辑"), content);
    edit->setObjectName(QStringLiteral("sentence_edit_switch"));
    // Set before the signal is connected: otherwise a page in edit mode would call renderSentences
    // here, before the new m_sentenceBox exists.
    edit->setChecked(m_isEditMode);
    connect(edit, &QCheckBox::toggled, this, [this](bool on) {
        m_isEditMode = on;
        renderSentences();
    });
    header->addWidget(edit);
    box->addLayout(header);

    auto* sentences = new QWidget(content);
    // Kept as a member so that renderSentences can refill this part alone, leaving the tabs, the
    // header and the edit switch as they are.
    m_sentenceBox = new QVBoxLayout(sentences);
    m_sentenceBox->setContentsMargins(0, 0, 0, 0);
    m_sentenceBox->setSpacing(8);
    box->addWidget(sentences);
    box->addStretch();
    renderSentences();
    return content;
}

// Throws away the sentence cards and builds them again from m_args.word. Called after a change of
// edit mode, a counted vote or a deletion.
void WordDetailPage::renderSentences() {
    if (!m_sentenceBox)
        return;
    // takeAt hands over the layout item but not the widget, so both need freeing. The widget is
    // hidden at once because deleteLater works only when control is back in the event loop, and
    // until then the old card would show among the new ones.
    while (QLayoutItem* item = m_sentenceBox->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Forgets the buttons of the removed cards and keeps the headword's. erase returns the next
    // iterator, so the loop must not advance by itself in that case. m_playing is untouched: a
    // sentence that is playing keeps its mark.
    for (auto it = m_speakers.begin(); it != m_speakers.end();)
        it = it.key() == wordKey ? std::next(it) : m_speakers.erase(it);

    const std::vector<SentenceVo> sentences = m_args.word.sentences();
    if (sentences.empty()) {
        QFrame* empty = kit::card();
        empty->setObjectName(QStringLiteral("sentences_empty"));
        empty->layout()->addWidget(kit::label(QStringLiteral("暂无例句"), kit::Role::title, empty));
        empty->layout()->addWidget(
            kit::label(QStringLiteral("该单词目前没有例句内容"), kit::Role::muted, empty));
        m_sentenceBox->addWidget(empty);
    } else {
        for (const SentenceVo& s : sentences)
            m_sentenceBox->addWidget(renderSentenceCard(s));
    }
    // In edit mode the signal comes again from each line whose vote controls get drawn: three
    // sentences can give four signals.
    Q_EMIT sentencesRedrawn();
}

QWidget* WordDetailPage::renderSentenceCard(const SentenceVo& sentence) {
    QFrame* card = kit::card();
    card->setObjectName(QStringLiteral("sentence_card_") + sentence.id);
    auto* box = qobject_cast<QVBoxLayout*>(card->layout());
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(Util::makeEnglishSpanText(sentence.english.value_or(QString()), m_args.word.spell, card,
                                              false, QFont::Normal));
    if (m_isEditMode) {
        auto* line = new QWidget(card);
        line->setObjectName(QStringLiteral("sentence_edit_line_") + sentence.id);
        auto* lineBox = new QHBoxLayout(line);
        lineBox->setContentsMargins(0, 0, 0, 0);
        lineBox->setSpacing(8);
        // The line is still empty after this call if the vote record takes time to read; the
        // layout set above is what the controls are added to later.
        renderSentenceEditSpans(line, sentence);
        left->addWidget(line);
    }
    top->addLayout(left, 1);
    // Picks up the state from before the redraw, and showSpeaker below uses the current phase, so
    // a sentence that is playing goes on in step.
    const bool playing = m_playing.value(sentence.id, false);
    QToolButton* speaker =
        speakerButton(QStringLiteral("播放例句"), QStringLiteral("sentence_speaker_") + sentence.id, card);
    showSpeaker(speaker, playing, m_animationPhase);
    m_speakers.insert(sentence.id, speaker);
    // The handlers capture the sentence by value: the reference points into a local vector of
    // renderSentences, which is gone by the time of a click.
    connect(speaker, &QToolButton::clicked, this, [this, sentence] { playSentence(sentence); });
    top->addWidget(speaker, 0, Qt::AlignTop);
    box->addLayout(top);
    const QString chinese = sentence.chinese.value_or(QString());
    if (!chinese.isEmpty()) {
        box->addSpacing(4);
        box->addWidget(Util::makeChineseSpanText(chinese, card));
    }
    new ClickFilter(card, [this, sentence] { playSentence(sentence); });
    return card;
}

// Starts a detached coroutine that fills the line. The lambda captures nothing and takes all it
// needs as parameters: those are copied into the coroutine's frame, while captures would die with
// the lambda object when this function returns.
void WordDetailPage::renderSentenceEditSpans(QWidget* line, SentenceVo sentence) {
    // The vote controls appear once the learner's own vote record has been read.
    auto draw = [](QPointer<WordDetailPage> self, QPointer<QWidget> line,
                   SentenceVo sentence) -> QCoro::Task<> {
        const QString userId = loggedInUserId();
        const std::optional<VotedSentence> voted =
            co_await db().votedSentencesDao().getVotedSentenceById(userId, sentence.id);
        // While the record was being read the page may have closed, or a redraw may have removed
        // this line; there is then nothing left to fill.
        if (!self || !line)
            co_return;
        auto* box = qobject_cast<QHBoxLayout*>(line->layout());
        // Makes one vote button. Capturing by reference is fine because it is used only within
        // this body, with no wait in between.
        const auto control = [&](const QString& symbol, int count, const QString& what, const QString& key) {
            QPushButton* b = kit::button(symbol + QLatin1Char(' ') + QString::number(count),
                                         kit::Variant::text, key + sentence.id, line);
            b->setAccessibleName(what + QLatin1Char(' ') + QString::number(count));
            // A past vote in either direction marks both buttons. They stay enabled; vote() reads
            // the record again and turns a repeat down.
            b->setProperty("voted", voted.has_value());
            b->setProperty("accent", !voted.has_value());
            box->addWidget(b);
            return b;
        };
        WordDetailPage* page = self.data();
        QPushButton* hand = control(QStringLiteral("♡ 赞"), sentence.handCount, QStringLiteral("点赞"),
                                    QStringLiteral("sentence_hand_"));
        // With the page as context object the connection ends when the page does, so the captured
        // raw pointer is not used after that.
        QObject::connect(hand, &QPushButton::clicked, page, [page, sentence] {
            runDetached(page->vote(sentence, true), QStringLiteral("例句投票"));
        });
        QPushButton* foot = control(QStringLiteral("✗ 踩"), sentence.footCount, QStringLiteral("点踩"),
                                    QStringLiteral("sentence_foot_"));
        QObject::connect(foot, &QPushButton::clicked, page, [page, sentence] {
            runDetached(page->vote(sentence, false), QStringLiteral("例句投票"));
        });
        // Only the sentence's author gets the delete button. The check for an empty user id keeps
        // a logged-out user from matching an author whose id is empty.
        if (!userId.isEmpty() && sentence.author.id && *sentence.author.id == userId) {
            QPushButton* del = kit::button(QStringLiteral("✖ 删除"), kit::Variant::text,
                                           QStringLiteral("sentence_delete_") + sentence.id, line);
            del->setAccessibleName(QStringLiteral("删除例句"));
            del->setProperty("accent", true);
            QObject::connect(del, &QPushButton::clicked, page, [page, sentence] {
                runDetached(page->deleteSentence(sentence), QStringLiteral("删除例句"));
            });
            box->addWidget(del);
        }
        box->addStretch();
        Q_EMIT page->sentencesRedrawn();
    };
    runDetached(draw(QPointer<WordDetailPage>(this), QPointer<QWidget>(line), sentence),
                QStringLiteral("例句投票状态"));
}

// Checks the local record, sends the vote, stores the record, then updates the count on the page.
// The request and the record go through even if the page closes meanwhile; only the last step
// needs it.
QCoro::Task<> WordDetailPage::vote(SentenceVo sentence, bool hand) {
    const QString id = sentence.id;
    // One vote at a time per sentence: a second tap while the first is on its way does nothing.
    if (m_votesInFlight.contains(id))
        co_return;
    m_votesInFlight.insert(id);
    QPointer<WordDetailPage> self(this);
    // Taken before the first wait, as m_args can't be read once the page is gone.
    const QString userId = loggedInUserId();
    const QString spell = m_args.word.spell;
    std::exception_ptr failure;
    try {
        const std::optional<VotedSentence> voted =
            co_await db().votedSentencesDao().getVotedSentenceById(userId, id);
        // The lookup goes by user and sentence, not by direction, so an earlier 赞 also rules out a
        // 踩.
        if (voted) {
            ToastUtil::error(QStringLiteral("不能重复投票"));
        } else {
            UntypedResult reply;
            if (hand)
                reply = co_await Api::client().handSentence(id, spell, userId);
            else
                reply = co_await Api::client().footSentence(id, spell, userId);
            if (!reply.success) {
                ToastUtil::error(reply.msg.value_or(QStringLiteral("投票失败")));
            } else {
                // The record outlives the page: it is this installation's only memory of the vote.
                const VotedSentence record{userId, id,
                                           hand ? QStringLiteral("HAND") : QStringLiteral("FOOT")};
                // Stored before the redraw below: the new controls read this record again, and
                // must find it to come up as voted.
                co_await db().votedSentencesDao().createEntity(record);
                if (self) {
                    // Changes the model first, as renderSentences takes the counts from it.
                    self->adjustCount(id, hand);
                    self->renderSentences();
                }
            }
        }
    } catch (...) {
        // A thrown error is only logged, while a refusal by the back end is shown as a toast.
        // Catching here also makes sure the id below is released, so the learner can try again.
        failure = std::current_exception();
    }
    if (failure)
        Global::logger().e(QStringLiteral("❌ 例句投票失败: ") + errorText(failure));
    if (self)
        self->m_votesInFlight.remove(id);
}

// Adds one to the count in m_args: with 4 赞 and 1 踩, a 赞 gives 5 and 1. The loops don't stop at
// the first match, so a sentence listed under several meanings is counted up in each.
void WordDetailPage::adjustCount(const QString& sentenceId, bool hand) {
    if (!m_args.word.meaningItems)
        return;
    for (MeaningItemVo& item : *m_args.word.meaningItems)
        if (item.sentences)
            for (SentenceVo& s : *item.sentences)
                if (s.id == sentenceId)
                    (hand ? s.handCount : s.footCount) += 1;
}

// Asks the back end first and touches the page only after it agrees, so a refused or failed
// deletion leaves the sentence visible. As in vote(), the id in the set blocks a second request
// until this one has ended.
QCoro::Task<> WordDetailPage::deleteSentence(SentenceVo sentence) {
    const QString id = sentence.id;
    if (m_deletesInFlight.contains(id))
        co_return;
    m_deletesInFlight.insert(id);
    QPointer<WordDetailPage> self(this);
    const QString userId = loggedInUserId();
    const QString spell = m_args.word.spell;
    std::exception_ptr failure;
    try {
        const UntypedResult reply = co_await Api::client().deleteSentence(id, spell, userId);
        if (!reply.success) {
            ToastUtil::error(reply.msg.value_or(QStringLiteral("删除失败")));
        } else if (self && self->getSentenceIndex(id) >= 0) {
            // Works on the lists inside m_args directly, since the redraw reads them. A hit in
            // getSentenceIndex is taken to mean that meaningItems is set. The page was checked
            // after the wait, and no further wait follows before the redraw.
            for (MeaningItemVo& item : *self->m_args.word.meaningItems)
                if (item.sentences) {
                    auto& list = *item.sentences;
                    const auto found = std::find_if(list.begin(), list.end(),
                                                    [&](const SentenceVo& s) { return s.id == id; });
                    if (found != list.end()) {
                        list.erase(found);
                        break;
                    }
                }
            self->renderSentences();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Global::logger().e(QStringLiteral("❌ 删除例句失败: ") + errorText(failure));
    // Reached on each outcome of the request. If the page is gone, the set went with it.
    if (self)
        self->m_deletesInFlight.remove(id);
}

// Precondition: hasSimilarWords(). One card per word, where the button and the rest of the card
// play the same sound.
QWidget* WordDetailPage::renderSimilarWords() {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(4, 8, 4, 8);
    for (const WordVo& similar : *m_args.word.similarWords) {
        QFrame* card = kit::card(content);
        card->setAccessibleName(similar.spell);
        auto* top = new QHBoxLayout;
        QLabel* spell = kit::label(similar.spell, kit::Role::title, card);
        top->addWidget(spell, 1);
        // Not entered in m_speakers: this button stays grey, and its sound neither sets nor clears
        // a playing mark.
        QToolButton* play = speakerButton(QStringLiteral("播放 ") + similar.spell,
                                          QStringLiteral("similar_speaker_") + similar.spell, card);
        top->addWidget(play);
        qobject_cast<QVBoxLayout*>(card->layout())->addLayout(top);
        for (const MeaningItemVo& item :
             Util::mergeMeaningItems(similar.meaningItems.value_or(std::vector<MeaningItemVo>{}))) {
            QLabel* line = kit::label(item.ciXing.value_or(QString()) + QLatin1Char(' ') +
                                          item.meaning.value_or(QString()),
                                      kit::Role::subtitle, card);
            line->setWordWrap(true);
            card->layout()->addWidget(line);
        }
        // The click handlers own this copy, so they don't depend on m_args staying unchanged.
        const WordVo copy = similar;
        const auto playIt = [copy] {
            runDetached(SoundUtil::playPronounceSound(copy), QStringLiteral("播放形近词发音"));
        };
        connect(play, &QToolButton::clicked, this, playIt);
        new ClickFilter(card, playIt);
        box->addWidget(card);
    }
    box->addStretch();
    return content;
}

// Precondition: calcSynonymCount() above 0, so meaningItems is set. Meanings without synonyms get
// no card, and the chips add up to the number in the tab's title.
QWidget* WordDetailPage::renderSynonyms() {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(4, 8, 4, 8);
    for (const MeaningItemVo& item : *m_args.word.meaningItems) {
        if (!item.synonyms || item.synonyms->empty())
            continue;
        QFrame* card = kit::card(content);
        const QString meaning = item.meaning.value_or(QString());
        if (!meaning.isEmpty())
            card->layout()->addWidget(kit::label(buildMeaningText(meaning), kit::Role::subtitle, card));
        auto* chips = new QWidget(card);
        auto* flow = new kit::FlowLayout(chips, 6, 6);
        for (const SynonymVo& synonym : *item.synonyms) {
            QPushButton* chip = kit::button(synonym.spell, kit::Variant::secondary, {}, chips);
            const QString spell = synonym.spell;
            connect(chip, &QPushButton::clicked, this, [spell] {
                runDetached(SoundUtil::playPronounceSoundBySpell(spell), QStringLiteral("播放近义词发音"));
            });
            flow->addWidget(chip);
        }
        card->layout()->addWidget(chips);
        box->addWidget(card);
    }
    box->addStretch();
    return content;
}

// The single place where a playing mark changes: it stores the mark, repaints the button if there
// is one, and runs the timer exactly while some mark is set.
void WordDetailPage::setPlaying(const QString& key, bool playing) {
    m_playing.insert(key, playing);
    if (QToolButton* speaker = m_speakers.value(key))
        showSpeaker(speaker, playing, 0);
    bool any = false;
    for (bool p : std::as_const(m_playing))
        any = any || p;
    // A timer already running is left alone, so its rhythm isn't disturbed. A fresh start resets
    // the phase to 0, the level that showSpeaker has just drawn.
    if (any && !m_animation->isActive()) {
        m_animationPhase = 0;
        m_animation->start();
    } else if (!any) {
        m_animation->stop();
    }
}

// Clears the marks only; the actions behind them are not cancelled here.
void WordDetailPage::stopAllExcept(const QString& key) {
    // Works on a copy of the keys, because setPlaying writes to m_playing inside the loop.
    const QList<QString> keys = m_playing.keys();
    for (const QString& k : keys)
        if (k != key && m_playing.value(k))
            setPlaying(k, false);
}

// Leaves key as the only one marked, runs the action and clears the mark when it ends. If "word"
// is playing and a sentence starts, the first call stops the timer and the second starts it again
// from phase 0.
void WordDetailPage::playWithAnimation(const QString& key, std::function<QCoro::Task<>()> action) {
    stopAllExcept(key);
    setPlaying(key, true);
    auto run = [](QPointer<WordDetailPage> self, QString key,
                  std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
        // Held back so that the mark is cleared after a failure too; it is then rethrown to reach
        // runDetached.
        std::exception_ptr failure;
        try {
            co_await action();
        } catch (...) {
            failure = std::current_exception();
        }
        // Besides a page that is gone, this covers one whose destructor has begun but whose
        // QPointer is not yet cleared.
        if (self && !self->m_disposed)
            self->setPlaying(key, false);
        if (failure)
            std::rethrow_exception(failure);
    };
    runDetached(run(QPointer<WordDetailPage>(this), key, std::move(action)), QStringLiteral("播放声音"));
}

void WordDetailPage::playWord() {
    // A click while the word is playing does nothing; it neither restarts nor stops the sound.
    if (m_disposed || m_playing.value(wordKey))
        return;
    // The word and the player are captured as copies, so the sound can run to its end without
    // reading the page.
    const WordVo word = m_args.word;
    const std::shared_ptr<AudioPlayer> player = m_audioPlayer;
    playWithAnimation(
        wordKey, [word, player]() -> QCoro::Task<> { return SoundUtil::playPronounceSound2(word, player); });
}

void WordDetailPage::playSentence(const SentenceVo& sentence) {
    // The guard goes by sentence id, so a click on the card and one on its speaker count as the
    // same.
    if (m_disposed || m_playing.value(sentence.id))
        return;
    const QString digest = sentence.englishDigest.value_or(QString());
    const std::shared_ptr<AudioPlayer> player = m_audioPlayer;
    playWithAnimation(sentence.id, [digest, player]() -> QCoro::Task<> {
        // Without a digest there is no sound to fetch: the action gives a task that finishes at
        // once, so the mark set by playWithAnimation is cleared again directly.
        if (digest.isEmpty())
            return []() -> QCoro::Task<> { co_return; }();
        return SoundUtil::playSentenceSound2(digest, player);
    });
}
