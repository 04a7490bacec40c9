#include "ui/study/TavoPage.h"

#include "api/RestClient.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/Config.h"
#include "common/DarkMode.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/DbErrorHandler.h"
#include "db/GlobalUser.h"
#include "search/WordUtil.h"
#include "study/StudyBo.h"
#include "ui/AppTheme.h"
#include "ui/IndexPageArgs.h"
#include "ui/Router.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/Kit.h"
#include "ui/study/StudyListOpeners.h"
#include "ui/words/SentenceText.h"
#include "ui/words/WordDetailPage.h"
#include "ui/words_web/PicSearchScreen.h"
#include "words/AudioPlayer.h"
#include "words/SoundUtil.h"
#include "words/Speech.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroNetworkReply>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

std::optional<bool> asrOverride;

const QString wordKey = QStringLiteral("word");
// The progress bar's animation: keys pressed during it belong to the card before.
constexpr int keyLockMs = 300;
// Marks the widgets whose first paint shows a new card, and the controls that answer it.
const char* const cardPartProperty = "tavoCardPart";
const char* const answerControlProperty = "tavoAnswerControl";
const QString sentenceKey = QStringLiteral("sentence");

QString ruleLabel(const QString& rule) {
    if (rule == QLatin1String("HALF"))
        return QStringLiteral("说出半数意思");
    if (rule == QLatin1String("ALL"))
        return QStringLiteral("说出全部意思");
    return QStringLiteral("说出一个意思即可");
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* l = item->layout())
            clearLayout(l);
        delete item;
    }
}

// A choice's meaning lines as they are drawn: each one's part-of-speech tag, then the text.
QStringList choiceLinesShown(const QString& text) {
    QStringList lines;
    for (const auto& line : TavoLogic::choiceLines(text))
        lines << (line.tag ? line.tag->leftJustified(5, QLatin1Char(' ')) + line.text : line.text);
    return lines;
}

// A choice read out in one run, as the card and its option control say it.
QString spokenChoice(const QString& text) {
    QStringList lines;
    for (const QString& line : choiceLinesShown(text))
        lines << line.simplified();
    return lines.join(QStringLiteral("；"));
}

// Meanings read out in one run: a meaning's own closing separator ("苹果；") or an empty one, left
// after its parentheses were hidden, would be read as a pause with nothing after it.
QString spokenMeanings(const QStringList& meanings) {
    static const QRegularExpression trailing(QStringLiteral("[\\s；;，,、]+$"));
    QStringList said;
    for (QString meaning : meanings) {
        meaning.remove(trailing);
        if (!meaning.isEmpty())
            said << meaning;
    }
    return said.join(QStringLiteral("；"));
}

// A choice: one tappable card, one line per meaning line: its part-of-speech tag, then the text.
QPushButton* choiceCard(const QString& text, int number, QWidget* parent) {
    const QStringList lines = choiceLinesShown(text);
    auto* card = kit::button(lines.join(QLatin1Char('\n')), kit::Variant::choice,
                             QStringLiteral("tavo_choice_%1").arg(number), parent);
    card->setAccessibleName(QStringLiteral("选项%1：").arg(number) + lines.join(QStringLiteral("；")));
    card->setMinimumHeight(std::max(48, 24 * static_cast<int>(lines.size()) + 20));
    return card;
}

} // namespace

void TavoPage::setAsrSupportedForTests(std::optional<bool> supported) {
    asrOverride = supported;
}

bool TavoPage::asrSupported() const {
    return asrOverride.value_or(PlatformUtils::isAsrSupported());
}

TavoPage::TavoPage(QWidget* parent)
    : QWidget(parent)
    , m_player(AudioPlayer::create())
    , m_asr(std::make_unique<Asr>()) {
    setObjectName(QStringLiteral("tavo_page"));
    // The card itself takes the keys between answers (1–3 answer it, and no control of the old card
    // would press on the new one): a screen reader presents it by this name. Only once it shows a card:
    // taken before (the first card slow to come, a sync holding the data), a reader that asked late
    // heard the first card for the focus and again from the notification that told it.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("学习卡片"));
    m_playingFlags.insert(wordKey, false);
    m_playingFlags.insert(sentenceKey, false);
    m_network = new QNetworkAccessManager(this);

    const std::optional<QString> stored = KeyValueStore::instance().getString(TavoPageArgs::storeKey);
    m_args = stored ? TavoPageArgs::fromJson(*stored) : TavoPageArgs{};

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    // Until the first card: its bar takes the keys once the wait lasts, and gives them to the card.
    m_stack->addWidget(kit::busyPart(QStringLiteral("正在准备学习卡片"), QStringLiteral("tavo_loading"),
                                     QStringLiteral("正在准备学习卡片…"), m_stack));

    auto* page = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 0, 12, 10);
    layout->setSpacing(8);

    // A new card is told through a notification: a change of the focused card's name is not heard.
    m_news = kit::announcer(page);
    m_progress = new QProgressBar(page);
    m_progress->setObjectName(QStringLiteral("tavo_progress"));
    m_progress->setAccessibleName(QStringLiteral("学习进度"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    layout->addWidget(m_progress);

    m_topRow = new QHBoxLayout;
    m_topRow->setSpacing(6);
    auto* back =
        kit::iconButton(QStringLiteral("←"), QStringLiteral("返回"), QStringLiteral("tavo_back_btn"), page);
    connect(back, &QToolButton::clicked, this, [] {
        if (Navigator* n = Navigator::instance())
            n->pop();
    });
    m_topRow->addWidget(back);
    m_topRow->addStretch();
    auto* mastered =
        kit::button(QStringLiteral("掌握"), kit::Variant::success, QStringLiteral("tavo_mastered_btn"), page);
    kit::setIcon(mastered, QStringLiteral("check"), &AppColors::onFill, 16);
    mastered->setFixedHeight(32);
    connect(mastered, &QPushButton::clicked, this, &TavoPage::onMastered);
    guardAnswerControl(mastered);
    m_topRow->addWidget(mastered);
    m_editToggle = kit::button(QStringLiteral("配图编辑"), kit::Variant::secondary,
                               QStringLiteral("tavo_edit_toggle"), page);
    m_editToggle->setCheckable(true);
    m_editToggle->setFixedHeight(32);
    connect(m_editToggle, &QPushButton::clicked, this, [this] { toggleEditMode(); });
    m_topRow->addWidget(m_editToggle);
    auto* report = kit::button(QStringLiteral("报错"), kit::Variant::secondary,
                               QStringLiteral("tavo_error_report_btn"), page);
    kit::setIcon(report, QStringLiteral("warning"), &AppColors::link, 16);
    report->setFixedHeight(32);
    connect(report, &QPushButton::clicked, this,
            [this] { runDetached(showErrorReportDlg(), QStringLiteral("报错")); });
    m_topRow->addWidget(report);
    // In the theme's role for icons of their own colour, redrawn when the theme changes.
    auto* search = kit::iconButton(QStringLiteral("search"), &AppColors::toolIcon, QStringLiteral("查词"),
                                   QStringLiteral("tavo_search_btn"), page);
    connect(search, &QToolButton::clicked, this, [] {
        if (Navigator* n = Navigator::instance())
            runDetached([](Navigator* nav) -> QCoro::Task<> { co_await nav->pushNamed(Routes::search); }(n),
                        QStringLiteral("打开查词"));
    });
    m_topRow->addWidget(search);
    m_settingsButton = kit::iconButton(QStringLiteral("⚙"), QStringLiteral("学习设置"),
                                       QStringLiteral("tavo_settings_btn"), page);
    connect(m_settingsButton, &QToolButton::clicked, this,
            [this] { runDetached(showSettingDlg(), QStringLiteral("学习设置")); });
    m_topRow->addWidget(m_settingsButton);
    layout->addLayout(m_topRow);

    m_question = kit::scrollArea(page);
    layout->addWidget(m_question, 3);

    m_tabs = new QTabBar(page);
    m_tabs->setObjectName(QStringLiteral("tavo_answer_tabs"));
    m_tabs->setAccessibleName(QStringLiteral("作答方式"));
    m_tabs->setDrawBase(false);
    kit::focusOnClick(m_tabs);
    m_tabs->addTab(QStringLiteral("选"));
    if (asrSupported())
        m_tabs->addTab(QStringLiteral("说"));
    layout->addWidget(m_tabs, 0, Qt::AlignLeft);

    m_answerArea = new QStackedWidget(page);
    auto* choiceScroll = kit::scrollArea(m_answerArea);
    m_choiceList = new QWidget(choiceScroll);
    m_choiceLayout = new QVBoxLayout(m_choiceList);
    m_choiceLayout->setContentsMargins(0, 0, 0, 0);
    m_choiceLayout->setSpacing(8);
    choiceScroll->setWidget(m_choiceList);
    m_answerArea->addWidget(choiceScroll);
    buildSpeakPanel();
    layout->addWidget(m_answerArea, 2);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_answerArea->setCurrentIndex(index);
        runDetached(m_asr->stopAsr(), QStringLiteral("停止语音识别"));
    });

    m_bottomBar = new QWidget(page);
    auto* bottom = new QHBoxLayout(m_bottomBar);
    bottom->setContentsMargins(0, 0, 0, 0);
    m_notKnowButton = kit::button(QStringLiteral("不认识"), kit::Variant::danger,
                                  QStringLiteral("tavo_not_know_btn"), m_bottomBar);
    kit::setIcon(m_notKnowButton, QStringLiteral("close"), &AppColors::onFill, 16);
    m_studyAgainButton = kit::button(QStringLiteral("再学学"), kit::Variant::success,
                                     QStringLiteral("tavo_study_again"), m_bottomBar);
    kit::setIcon(m_studyAgainButton, QStringLiteral("reload"), &AppColors::onFill, 16);
    m_nextWordButton = kit::button(QStringLiteral("下一词"), kit::Variant::primary,
                                   QStringLiteral("tavo_next_word_btn"), m_bottomBar);
    kit::setIcon(m_nextWordButton, QStringLiteral("arrow-right"), &AppColors::onFill, 16);
    for (QPushButton* b : {m_notKnowButton, m_studyAgainButton, m_nextWordButton}) {
        b->setMinimumHeight(40);
        bottom->addWidget(b);
        guardAnswerControl(b);
    }
    connect(m_notKnowButton, &QPushButton::clicked, this, &TavoPage::onNotKnown);
    connect(m_studyAgainButton, &QPushButton::clicked, this, &TavoPage::onStudyAgain);
    connect(m_nextWordButton, &QPushButton::clicked, this, &TavoPage::onNextWord);
    layout->addWidget(m_bottomBar);
    m_stack->addWidget(page);

    m_soundAnimation = new QTimer(this);
    m_soundAnimation->setInterval(350);
    connect(m_soundAnimation, &QTimer::timeout, this, [this] {
        m_animationPhase ^= 1;
        refreshSoundIcons();
    });

    runDetached(m_asr->initAsr(), QStringLiteral("初始化语音识别"));
    m_asr->addStateListener([self = QPointer<TavoPage>(this)](AsrState) {
        if (self)
            self->update();
    });
    runDetached(loadData(), QStringLiteral("加载学习页"));
}

TavoPage::~TavoPage() {
    m_isDisposed = true;
    m_asr->dispose();
    runDetached(m_asr->stopAsr(), QStringLiteral("停止语音识别"));
    runDetached(KeyValueStore::instance().remove(TavoPageArgs::storeKey), QStringLiteral("清除学习页参数"));
    // The player outlives the screen by 100 ms so that a sound being stopped is not cut mid-release.
    std::shared_ptr<AudioPlayer> player = m_player;
    QTimer::singleShot(100, [player]() mutable {
        try {
            player->stop();
            player.reset();
        } catch (...) {
            ErrorHandler::handleError(std::current_exception(), QStringLiteral("释放 AudioPlayer 时出错"),
                                      false);
        }
    });
}

// ---------------------------------------------------------------------------------------------------
// Flow

QCoro::Task<> TavoPage::loadData() {
    QPointer<TavoPage> self(this);
    const auto steps = co_await StudyBo::instance().getActiveUserStudySteps();
    if (!self)
        co_return;
    if (!steps.success || !steps.data) {
        ToastUtil::error(steps.msg.value_or(QStringLiteral("获取学习步骤失败")));
        co_return;
    }
    m_activeUserStudySteps = *steps.data;
    co_await getNextWord(false);
    if (self && !m_wordResult)
        ToastUtil::error(QStringLiteral("获取单词失败"));
}

QCoro::Task<> TavoPage::getNextWord(bool moveToNext, std::function<void()> fetched) {
    if (m_isFetchingWord)
        co_return;
    QPointer<TavoPage> self(this);
    m_isFetchingWord = true;
    runDetached(m_asr->stopAsr(), QStringLiteral("停止语音识别"));
    clearAnswerField();
    const bool isAnswerCorrect = m_isAnswerCorrect;
    const bool isWordMastered = m_isWordMastered;
    m_isAnswerCorrect = false;
    m_canLeaveCurrWord = false;
    const bool shouldEnterNextStage = m_args.fromPage == TavoPageArgs::fromStageReview;
    if (shouldEnterNextStage)
        m_args.fromPage = std::nullopt;

    const Result<GetWordResult> result = co_await StudyBo::instance().getNextWord(
        isAnswerCorrect, isWordMastered, shouldEnterNextStage, moveToNext);
    if (!self)
        co_return;
    if (fetched)
        fetched();
    if (!self)
        co_return;
    if (result.code == QLatin1String("NEW_DAY")) {
        m_isFetchingWord = false;
        co_await kit::alert(this, QStringLiteral("新的一天"),
                            QStringLiteral("已进入新的一天，今天的学习请从“我”页面开始。"),
                            QStringLiteral("知道了"), QStringLiteral("tavo_new_day_ok_btn"));
        if (!self)
            co_return;
        if (Navigator* n = Navigator::instance()) {
            IndexPageArgs args;
            args.buttonIndex = 4;
            n->pushNamedAndRemoveAll(Routes::index, args);
        }
        co_return;
    }
    if (result.success) {
        m_wordResult = result.data;
        runDetached(handleWord(result.data), QStringLiteral("处理单词"));
        if (self)
            m_isFetchingWord = false;
        co_return;
    }
    m_isFetchingWord = false;
    m_answerTaken = false;
    ToastUtil::error(result.msg.value_or(QStringLiteral("获取单词失败")));
    if (Navigator* n = Navigator::instance())
        runDetached([](Navigator* nav) -> QCoro::Task<> { co_await nav->pushNamed(Routes::emailLogin); }(n),
                    QStringLiteral("打开登录"));
}

QCoro::Task<> TavoPage::handleWord(std::optional<GetWordResult> result) {
    QPointer<TavoPage> self(this);
    if (!result) {
        ToastUtil::error(QStringLiteral("获取单词失败"));
        co_return;
    }
    if (result->finished.value_or(false)) {
        ++m_handledCount;
        if (Navigator* n = Navigator::instance()) {
            n->pop();
            runDetached([](Navigator* nav) -> QCoro::Task<> { co_await nav->pushNamed(Routes::finish); }(n),
                        QStringLiteral("打开打卡页"));
        }
        co_return;
    }
    if (result->shouldEnterReviewMode.value_or(false)) {
        ++m_handledCount;
        m_leftByNextGroup = false;
        auto button = [self]() -> QWidget* {
            auto* next = kit::button(QStringLiteral("下一组"), kit::Variant::success,
                                     QStringLiteral("tavo_next_group_btn"));
            kit::setIcon(next, QStringLiteral("arrow-right"), &AppColors::onFill, 16);
            next->setMinimumHeight(44);
            QObject::connect(next, &QPushButton::clicked, [self] {
                if (!self)
                    return;
                self->m_leftByNextGroup = true;
                runDetached(
                    []() -> QCoro::Task<> {
                        Navigator* n = Navigator::instance();
                        if (!n)
                            co_return;
                        n->pop();
                        TavoPageArgs args;
                        args.fromPage = TavoPageArgs::fromStageReview;
                        const QString text = args.toJson();
                        co_await KeyValueStore::instance().setString(TavoPageArgs::storeKey, text);
                        n->pushReplacementNamed(Routes::tavo);
                    }(),
                    QStringLiteral("下一组"));
            });
            return next;
        };
        co_await StudyListOpeners::current().stageWords(button);
        if (!self || m_leftByNextGroup)
            co_return;
        // Left another way (Esc, the list's back): the group is done all the same. Showing its last
        // card again would grade it again on the next answer and bring this review back, a loop a
        // learner who leaves the review this way never gets out of. So the study goes on with the
        // next group, as "下一组" would.
        m_args.fromPage = TavoPageArgs::fromStageReview;
        co_await getNextWord(false);
        co_return;
    }

    try {
        m_isWordMastered = false;
        const int mode = result->learningMode;
        if (mode < 0 || mode >= static_cast<int>(m_activeUserStudySteps.size())) {
            ToastUtil::error(QStringLiteral("学习模式配置错误"));
            m_answerTaken = false;
            co_return;
        }
        m_currentStep = m_activeUserStudySteps[static_cast<size_t>(mode)].studyStep;
        m_tabs->setCurrentIndex(0);
        if (!result->learningWord) {
            ToastUtil::error(QStringLiteral("单词数据错误"));
            m_answerTaken = false;
            co_return;
        }
        m_currentWord = result->learningWord->word;
        m_wordWrapper = std::make_unique<WordWrapper>(*m_currentWord);
        const auto sentences = m_currentWord->sentences();
        m_firstSentenceDigest = sentences.empty() ? std::nullopt : sentences.front().englishDigest;
        const std::optional<User> user = Global::getLoggedInUser();
        if (!user) {
            ToastUtil::error(QStringLiteral("请先登录"));
            m_answerTaken = false;
            co_return;
        }
        if (m_currentStep == QLatin1String("Word"))
            playWordAndFirstSentence();
        m_choices.clear();
        m_rightAnswerIndex = 0;
        if (m_currentStep == QLatin1String("Word") || m_currentStep == QLatin1String("Meaning")) {
            const std::vector<WordVo> others = result->otherWords.value_or(std::vector<WordVo>{});
            if (others.size() < 2) {
                ToastUtil::error(QStringLiteral("混淆单词数量（") + QString::number(others.size()) +
                                 QStringLiteral("）不足"));
            } else {
                const auto c = TavoLogic::initChoices(*m_currentWord, others, user->enableAllWrong);
                m_choices = c.words;
                m_rightAnswerIndex = c.rightAnswerIndex;
            }
        }
        m_showAnswerButtons = user->showAnswersDirectly;
        m_isLoaded = true;
        m_answerTaken = false;
        ++m_cardSerial;
        m_cardShown.start();
        m_cardVisible.invalidate();
        m_cardPaintPending = true;
        ++m_handledCount;
        presentCardToReaders();
        renderPage();
        Q_EMIT cardShown();
    } catch (const std::exception& e) {
        Q_UNUSED(e);
        const std::exception_ptr failure = std::current_exception();
        m_answerTaken = false;
        ToastUtil::error(QStringLiteral("处理单词时出错"));
        runDetached(ErrorHandler::handleDatabaseError(failure, QStringLiteral("处理单词")),
                    QStringLiteral("处理单词"));
    }
}

QCoro::Task<> TavoPage::reloadWord() {
    QPointer<TavoPage> self(this);
    co_await StudyBo::instance().prepareForStudy();
    if (self)
        co_await getNextWord(false);
}

// ---------------------------------------------------------------------------------------------------
// Answers

void TavoPage::onAnswerClicked(int index) {
    // One answer per card: a second tap or key while this one is graded or shown does nothing.
    if (m_answerTaken || m_isFetchingWord || !m_currentWord || index < 1 ||
        index > static_cast<int>(m_choices.size()))
        return;
    m_answerTaken = true;
    m_isAnswerCorrect = index == m_rightAnswerIndex;
    const QString right =
        QStringLiteral("%1 %2").arg(m_rightAnswerIndex).arg(spokenChoice(choiceText(m_rightAnswerIndex)));
    if (m_isAnswerCorrect) {
        m_answerVerdict = QStringLiteral("上一词 %1 答对了").arg(m_currentWord->spell);
    } else {
        // Told at once through the announcement (a description change alone is not heard), before the
        // word's page takes the focus, and again with the options when the learner comes back to the
        // card to answer it again.
        const QString verdict = QStringLiteral("答错了，正确答案：") + right;
        setAccessibleDescription(spokenOptions() + QStringLiteral("。") + verdict);
        kit::announce(m_news, verdict);
        m_answerVerdict = QStringLiteral("上一词 %1 答错了，正确答案：%2").arg(m_currentWord->spell, right);
    }
    runDetached(SoundUtil::playAssetSound(m_isAnswerCorrect ? QStringLiteral("ding5.mp3")
                                                            : QStringLiteral("brindo2.mp3"),
                                          1.5, 0.2),
                QStringLiteral("播放答题音效"));
    if (m_isAnswerCorrect) {
        clearAnswerField();
        runDetached(getNextWord(true), QStringLiteral("下一个单词"));
    } else {
        showWordDetail(*m_currentWord, true);
    }
}

void TavoPage::onMastered() {
    if (m_answerTaken || m_isFetchingWord || !m_currentWord)
        return;
    m_answerTaken = true;
    m_isAnswerCorrect = true;
    m_isWordMastered = true;
    ToastUtil::info(QStringLiteral("不再学习 ") + m_currentWord->spell);
    clearAnswerField();
    runDetached(getNextWord(true), QStringLiteral("下一个单词"));
}

void TavoPage::onNotKnown() {
    if (m_answerTaken || !m_currentWord)
        return;
    m_answerTaken = true;
    showWordDetail(*m_currentWord, true);
}

void TavoPage::onStudyAgain() {
    if (m_answerTaken || !m_currentWord)
        return;
    m_answerTaken = true;
    showWordDetail(*m_currentWord, false);
}

void TavoPage::onNextWord() {
    if (m_answerTaken || m_isFetchingWord)
        return;
    m_answerTaken = true;
    clearAnswerField();
    runDetached(getNextWord(true), QStringLiteral("下一个单词"));
}

void TavoPage::showWordDetail(const WordVo& word, bool isThisAnswerWrong) {
    QPointer<TavoPage> self(this);
    WordDetailPageArgs args;
    args.word = word;
    args.needReQueryWord = false;
    args.isThisAnswerWrong = isThisAnswerWrong;
    // The detail's "下一词 " answers the card; leaving the detail otherwise returns to the same card.
    auto advanced = std::make_shared<bool>(false);
    args.bottomWidget = [self, advanced]() -> QWidget* {
        auto* next = kit::button(QStringLiteral("下一词 "), kit::Variant::primary,
                                 QStringLiteral("tavo_detail_next_word_btn"));
        kit::setIcon(next, QStringLiteral("arrow-right"), &AppColors::onFill, 16);
        next->setLayoutDirection(Qt::RightToLeft);
        next->setMinimumHeight(44);
        QObject::connect(next, &QPushButton::clicked, [self, advanced, next] {
            if (*advanced || !self)
                return;
            *advanced = true;
            self->clearAnswerField();
            // The word's page closes once the next card's data has come, in the turn that draws the card:
            // the focus then comes back to the card as it tells the new word. Closed first, the focus came
            // to the old card, and a reader heard the new one twice (a late reader says the new words for
            // the focus, and the notification said them again).
            QPointer<Router> router = Router::of(next);
            QPointer<QWidget> detail = router ? router->currentPage() : nullptr;
            runDetached(self->getNextWord(true,
                                          [router, detail] {
                                              if (router && detail && router->currentPage() == detail)
                                                  router->pop();
                                          }),
                        QStringLiteral("下一个单词"));
        });
        return next;
    };
    runDetached(
        [](QPointer<TavoPage> page, WordDetailPageArgs a, std::shared_ptr<bool> moved) -> QCoro::Task<> {
            co_await WordDetailPage::open(std::move(a));
            if (page && !*moved)
                page->m_answerTaken = false;
        }(self, std::move(args), advanced),
        QStringLiteral("打开单词详情"));
}

void TavoPage::focusInEvent(QFocusEvent* event) {
    m_focusCameThisTurn = true;
    QTimer::singleShot(0, this, [this] { m_focusCameThisTurn = false; });
    QWidget::focusInEvent(event);
}

void TavoPage::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key >= Qt::Key_1 && key <= Qt::Key_3) {
        // A held key, or one pressed again while the new card slides in, answers nothing.
        if (event->isAutoRepeat() || (m_cardShown.isValid() && m_cardShown.elapsed() < keyLockMs) ||
            tooSoonAfterLastAnswer(event->timestamp(), keyLockMs))
            return;
        rememberAnswerInput(event->timestamp());
        onAnswerClicked(key - Qt::Key_0);
        return;
    }
    QWidget::keyPressEvent(event);
}

// A double-click's second press, or a click that was aimed at the card before, lands on the new card's
// controls where the old ones were: the answer is saved and the next card drawn well within a
// double-click. So the mouse answers a card only once it has been painted and seen for at least the
// double-click interval, both when the press is handled and when it happened (a press queued behind other
// work is handled late but was aimed at the card before). Keys have their own lock; a screen reader's
// press (no mouse event) is deliberate.
void TavoPage::guardAnswerControl(QWidget* control) {
    control->setProperty(answerControlProperty, true);
    control->installEventFilter(this);
}

void TavoPage::watchCardPaint(QWidget* part) {
    part->setProperty(cardPartProperty, true);
    part->installEventFilter(this);
}

int TavoPage::mouseSettleMs() {
    return std::clamp(QApplication::doubleClickInterval(), 300, 1000);
}

bool TavoPage::cardSettledForMouse() const {
    return m_cardVisible.isValid() && m_cardVisible.elapsed() >= mouseSettleMs();
}

// The card shown now came after the input that answered the card before it, so it had been on screen
// for less than (this input's time - that input's time) when this input happened. Judged by the
// events' own times: a press that waited in the queue behind other work is as early as it was.
bool TavoPage::tooSoonAfterLastAnswer(quint64 stamp, int settleMs) const {
    if (!m_lastAnswerInput || m_lastAnswerInput->cardSerial == m_cardSerial || stamp == 0)
        return false;
    // Times from another clock (a stamp before the remembered one) say nothing.
    return stamp >= m_lastAnswerInput->stamp && stamp - m_lastAnswerInput->stamp < quint64(settleMs);
}

void TavoPage::rememberAnswerInput(quint64 stamp) {
    if (stamp != 0)
        m_lastAnswerInput = AnswerInput{stamp, m_cardSerial};
}

bool TavoPage::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
        if (m_cardPaintPending && watched->property(cardPartProperty).toBool()) {
            m_cardPaintPending = false;
            m_cardVisible.start();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (watched->property(answerControlProperty).toBool()) {
            const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
            if (!cardSettledForMouse() || tooSoonAfterLastAnswer(stamp, mouseSettleMs()))
                return true;
            rememberAnswerInput(stamp);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TavoPage::clearAnswerField() {
    m_handlingChinese.clear();
    if (m_answerField && !m_answerField->text().isEmpty())
        m_answerField->clear();
}

void TavoPage::toggleEditMode() {
    m_isEditMode = !m_isEditMode;
    renderPage();
}

// ---------------------------------------------------------------------------------------------------
// Sounds

void TavoPage::playWordAndFirstSentence() {
    runDetached(
        [](QPointer<TavoPage> self, WordVo word, std::shared_ptr<AudioPlayer> player,
           std::optional<QString> digest) -> QCoro::Task<> {
            if (!self)
                co_return;
            co_await self->m_asr->stopAsr();
            co_await SoundUtil::playPronounceSound2(word, player);
            const std::optional<User> user = Global::getLoggedInUser();
            if (!self || self->m_isDisposed || !user || !user->autoPlaySentence || !digest)
                co_return;
            try {
                co_await SoundUtil::playSentenceSound2(*digest, player);
            } catch (...) {
                ErrorHandler::handleError(std::current_exception(), QStringLiteral("播放例句失败"), false);
            }
        }(QPointer<TavoPage>(this), *m_currentWord, m_player, m_firstSentenceDigest),
        QStringLiteral("自动播放"));
}

// Playing: teal, between full and low volume every 350 ms; otherwise grey.
void TavoPage::refreshSoundIcons() {
    const std::pair<QString, QToolButton*> buttons[] = {{wordKey, m_wordSoundButton},
                                                        {sentenceKey, m_sentenceSoundButton}};
    for (const auto& [key, button] : buttons) {
        if (!button)
            continue;
        const bool playing = m_playingFlags.value(key);
        button->setIcon(kit::speakerIcon(playing && m_animationPhase ? 1 : 2,
                                         playing ? AppTheme::colors().highlight : AppTheme::colors().muted));
    }
}

// A theme switched while a card shows (the settings dialog's night switch): its sound buttons take the
// new theme's colours at once, not with the next card.
void TavoPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshSoundIcons();
    QWidget::changeEvent(event);
}

void TavoPage::playWithAnimation(const QString& key) {
    if (m_playingFlags.value(key) || !m_currentWord)
        return;
    if (key == sentenceKey && !m_firstSentenceDigest)
        return;
    m_playingFlags[key] = true;
    m_soundAnimation->start();
    refreshSoundIcons();
    runDetached(
        [](QPointer<TavoPage> self, QString k, WordVo word, std::optional<QString> digest,
           std::shared_ptr<AudioPlayer> player) -> QCoro::Task<> {
            co_await self->m_asr->stopAsr();
            std::exception_ptr failure;
            try {
                if (k == wordKey)
                    co_await SoundUtil::playPronounceSound2(word, player);
                else
                    co_await SoundUtil::playSentenceSound2(digest.value_or(QString()), player);
            } catch (...) {
                failure = std::current_exception();
            }
            if (self) {
                self->m_playingFlags[k] = false;
                if (!self->m_playingFlags.value(wordKey) && !self->m_playingFlags.value(sentenceKey))
                    self->m_soundAnimation->stop();
                self->refreshSoundIcons();
            }
            if (failure)
                std::rethrow_exception(failure);
        }(QPointer<TavoPage>(this), key, *m_currentWord, m_firstSentenceDigest, m_player),
        QStringLiteral("播放声音"));
}

// ---------------------------------------------------------------------------------------------------
// Drawing

void TavoPage::renderPage() {
    if (!m_isLoaded || !m_currentWord || !m_wordResult) {
        m_stack->setCurrentIndex(0);
        return;
    }
    // The number keys answer from anywhere on the page, so the page takes the focus with a new card,
    // except from a control of the top row or the answer tabs that keeps its place (the card that the
    // settings dialog's "确定" redraws leaves the focus on "学习设置", where the dialog gave it back).
    // After an answer control (a key on it would answer the new card too) or a control of the old card,
    // the page has it. The window's focus counts, also while the window waits to be active again (a
    // dialog has just closed). While the loading overlay holds the keys (a sync that runs), where it
    // gives them back counts, and the page takes them only when it goes: taken from the overlay at once,
    // the focus stayed on the page, away from "学习设置".
    // (markFocus names the control the overlay gives the keys back to, where the window's focus is the
    // overlay's.)
    const QPointer<QWidget> focusBefore = kit::markFocus(window()).widget;
    const bool held = focusBefore != window()->focusWidget();
    const bool focusStays =
        focusBefore && focusBefore != this && isAncestorOf(focusBefore) &&
        !m_stack->widget(0)->isAncestorOf(focusBefore) &&
        !focusBefore->property(answerControlProperty).toBool() && !m_question->isAncestorOf(focusBefore) &&
        !m_answerArea->isAncestorOf(focusBefore) && !m_bottomBar->isAncestorOf(focusBefore);
    const std::vector<int>& progress = m_wordResult->progress;
    if (progress.size() == 2) {
        m_progress->setMaximum(std::max(1, progress[1]));
        auto* animation = new QPropertyAnimation(m_progress, "value", m_progress);
        animation->setDuration(300);
        animation->setEndValue(std::clamp(progress[0], 0, std::max(1, progress[1])));
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        m_progress->setAccessibleDescription(QStringLiteral("%1/%2").arg(progress[0]).arg(progress[1]));
    }
    setFocusPolicy(Qt::StrongFocus);
    const bool meaningStep = m_currentStep == QLatin1String("Meaning");
    m_editToggle->setVisible(meaningStep);
    m_editToggle->setChecked(m_isEditMode);

    // The old card's controls go, and the keys go to the card itself in one step: a control hidden or
    // disabled with the focus hands it down the window's chain (the other old choices, then 不认识), and
    // a reader heard each on the way.
    if (!held && !focusStays && focusBefore && isAncestorOf(focusBefore))
        setFocus(Qt::OtherFocusReason);
    m_wordSoundButton = nullptr;
    m_sentenceSoundButton = nullptr;
    QWidget* old = m_question->takeWidget();
    if (old) {
        old->hide();
        for (QWidget* w : old->findChildren<QWidget*>())
            w->setObjectName(QString());
        old->deleteLater();
    }
    QWidget* card = meaningStep ? buildMeaningStepCard() : buildWordStepCard();
    watchCardPaint(card);
    m_question->setWidget(card);
    // The card itself, which takes the keys between answers and is read as its question, comes where
    // its question shows: after the top row, before the question's controls (it came after the choices).
    setTabOrder(m_settingsButton, this);
    kit::chainAfter(this, card);

    buildChoiceList();
    if (m_speakMeaning && m_wordWrapper)
        m_speakMeaning->setText(m_currentStep == QLatin1String("Word")
                                    ? m_currentWord->getMeaningStr()
                                    : QStringLiteral("请说出单词发音：") +
                                          TavoLogic::spellingHint(m_currentWord->spell,
                                                                  m_wordWrapper->hintCount,
                                                                  m_isAnswerCorrect));
    buildBottomButtons();
    m_stack->setCurrentIndex(1);
    if (held) {
        if (!focusStays)
            kit::returnFocus(kit::FocusMark{this, objectName(), this});
    } else if (!focusStays || window()->focusWidget() != focusBefore) {
        setFocus();
    }
    // A new card is told once: by the focus when it comes to the card now (from a control of the old
    // card: the reader said the card's name and options, then the notification's same words again), else
    // by a notification, shown for the moment it is told and hidden again (a page shown anew, back from
    // the word's detail, would show it again and repeat a stale card).
    if (!m_pendingNews.isEmpty()) {
        const bool focusTellsIt = isActiveWindow() && window()->focusWidget() == this && hasFocus() &&
                                  (focusBefore != this || m_focusCameThisTurn);
        // A card drawn under a page that covers the study is told by the focus coming back to it.
        if (!focusTellsIt && isVisible())
            kit::announce(m_news, m_pendingNews);
        m_pendingNews.clear();
    }
}

QWidget* TavoPage::buildWordStepCard() {
    QFrame* card = kit::card();
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* mode = kit::label(QStringLiteral("英→中"), kit::Role::subtitle, card);
    mode->setObjectName(QStringLiteral("learning_mode_text"));
    layout->addWidget(mode);
    auto* spell = kit::label(m_currentWord->spell, kit::Role::headline, card);
    spell->setObjectName(QStringLiteral("current_word_spell"));
    spell->setAlignment(Qt::AlignCenter);
    QFont f = spell->font();
    f.setPixelSize(36);
    f.setWeight(QFont::Black);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    spell->setFont(f);
    layout->addWidget(spell);

    auto* phoneticRow = new QHBoxLayout;
    phoneticRow->addStretch();
    auto* phonetic = kit::label(TavoLogic::phoneticOf(*m_currentWord), kit::Role::subtitle, card);
    phonetic->setObjectName(QStringLiteral("tavo_phonetic"));
    phoneticRow->addWidget(phonetic);
    m_wordSoundButton = kit::iconButton(QString(), QStringLiteral("播放单词发音"),
                                        QStringLiteral("tavo_word_sound_btn"), card);
    m_wordSoundButton->setIcon(kit::speakerIcon(2, AppTheme::colors().muted));
    connect(m_wordSoundButton, &QToolButton::clicked, this, [this] { playWithAnimation(wordKey); });
    phoneticRow->addWidget(m_wordSoundButton);
    phoneticRow->addStretch();
    layout->addLayout(phoneticRow);

    const auto sentences = m_currentWord->sentences();
    if (!sentences.empty() && sentences.front().english) {
        auto* row = new QHBoxLayout;
        row->addWidget(
            new EnglishSpanText(*sentences.front().english, m_currentWord->spell, true, QFont::Light, card),
            1);
        m_sentenceSoundButton = kit::iconButton(QString(), QStringLiteral("播放例句"),
                                                QStringLiteral("tavo_sentence_sound_btn"), card);
        m_sentenceSoundButton->setIcon(kit::speakerIcon(2, AppTheme::colors().muted));
        connect(m_sentenceSoundButton, &QToolButton::clicked, this,
                [this] { playWithAnimation(sentenceKey); });
        row->addWidget(m_sentenceSoundButton, 0, Qt::AlignTop);
        layout->addLayout(row);
    }
    layout->addStretch();
    return card;
}

QWidget* TavoPage::buildMeaningStepCard() {
    QFrame* card = kit::card();
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* mode = kit::label(QStringLiteral("中→英"), kit::Role::subtitle, card);
    mode->setObjectName(QStringLiteral("learning_mode_text"));
    layout->addWidget(mode);
    QStringList spoken;
    for (const auto& item : m_currentWord->getMergedMeaningItems()) {
        auto* row = new QHBoxLayout;
        auto* tag = kit::label(item.ciXing.value_or(QString()), kit::Role::chip, card);
        tag->setFixedWidth(50);
        tag->setAlignment(Qt::AlignCenter);
        row->addWidget(tag, 0, Qt::AlignTop);
        auto* meaning = kit::label(TavoLogic::hideParenthesesContent(item.meaning.value_or(QString())),
                                   kit::Role::body, card);
        meaning->setWordWrap(true);
        QFont f = meaning->font();
        f.setPixelSize(16);
        meaning->setFont(f);
        row->addWidget(meaning, 1);
        layout->addLayout(row);
        spoken << meaning->text();
    }
    card->setAccessibleName(QStringLiteral("释义：") + spokenMeanings(spoken));
    if (m_wordResult->images)
        layout->addWidget(buildImages(*m_wordResult->images));
    if (m_isEditMode) {
        auto* add = kit::button(QStringLiteral("配图"), kit::Variant::secondary,
                                QStringLiteral("tavo_add_picture_btn"), card);
        connect(add, &QPushButton::clicked, this, [this] {
            if (!m_currentWord || !m_currentWord->id)
                return;
            PicSearchPageArgs args{*m_currentWord->id, m_currentWord->spell};
            runDetached(
                [](QPointer<TavoPage> self, PicSearchPageArgs a) -> QCoro::Task<> {
                    Navigator* n = Navigator::instance();
                    if (!n)
                        co_return;
                    std::any routeArgs = a;
                    co_await n->pushNamed(Routes::picSearch, routeArgs);
                    if (self)
                        co_await self->reloadWord();
                }(QPointer<TavoPage>(this), args),
                QStringLiteral("配图"));
        });
        layout->addWidget(add, 0, Qt::AlignLeft);
    }
    layout->addStretch();
    return card;
}

QWidget* TavoPage::buildImages(const std::vector<WordImageVo>& images) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("tavo_word_images"));
    auto* flow = new kit::FlowLayout(box, 8, 4);
    const int shown = std::min<int>(8, static_cast<int>(images.size()));
    for (int i = 0; i < shown; ++i) {
        const WordImageVo image = images[static_cast<size_t>(i)];
        auto* tile = kit::iconButton(QString(), QStringLiteral("单词配图 %1").arg(i + 1),
                                     QStringLiteral("tavo_image_%1").arg(i + 1), box);
        tile->setFixedSize(80, 60);
        tile->setIconSize(QSize(80, 60));
        tile->setText(QStringLiteral("…"));
        connect(tile, &QToolButton::clicked, this, [this, image] { showImagePreview(image); });
        flow->addWidget(tile);
        const QUrl url(Config::wordImageBaseUrl() + image.imageFile);
        QNetworkReply* reply = m_network->get(QNetworkRequest(url));
        QPointer<QToolButton> guarded(tile);
        connect(reply, &QNetworkReply::finished, tile, [reply, guarded] {
            reply->deleteLater();
            if (!guarded)
                return;
            QPixmap pixmap;
            if (reply->error() == QNetworkReply::NoError && pixmap.loadFromData(reply->readAll())) {
                guarded->setText(QString());
                guarded->setIcon(QIcon(pixmap.scaled(80, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            } else {
                guarded->setText(QString());
                kit::setIcon(guarded.data(), QStringLiteral("image-broken"), &AppColors::muted, 32);
                guarded->setToolTip(QStringLiteral("图片加载失败"));
            }
        });
    }
    return box;
}

void TavoPage::showImagePreview(const WordImageVo& image) {
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("配图"));
    dialog->setObjectName(QStringLiteral("tavo_image_preview"));
    auto* layout = new QVBoxLayout(dialog);
    auto* top = new QHBoxLayout;
    top->addWidget(kit::label(QStringLiteral("上传: ") + Util::getNickNameOfUser(&image.author),
                              kit::Role::body, dialog),
                   1);
    auto* close = kit::iconButton(QStringLiteral("✕"), QStringLiteral("关闭"),
                                  QStringLiteral("tavo_image_close_btn"), dialog);
    connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    top->addWidget(close);
    layout->addLayout(top);
    auto* picture = kit::label(QStringLiteral("加载中..."), kit::Role::muted, dialog);
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumSize(360, 360);
    layout->addWidget(picture, 1);
    QNetworkReply* reply =
        m_network->get(QNetworkRequest(QUrl(Config::wordImageBaseUrl() + image.imageFile)));
    QPointer<QLabel> guarded(picture);
    connect(reply, &QNetworkReply::finished, dialog, [reply, guarded] {
        reply->deleteLater();
        if (!guarded)
            return;
        QPixmap pixmap;
        if (reply->error() == QNetworkReply::NoError && pixmap.loadFromData(reply->readAll()))
            guarded->setPixmap(pixmap.scaledToHeight(360, Qt::SmoothTransformation));
        else
            guarded->setText(QStringLiteral("图片加载失败"));
    });
    const std::optional<User> user = Global::getLoggedInUser();
    const bool allowed =
        user && ((image.author.id && *image.author.id == user->id) || user->isAdmin || user->isSuper);
    if (allowed) {
        auto* del = kit::button(QStringLiteral("删除"), kit::Variant::danger,
                                QStringLiteral("tavo_image_delete_btn"), dialog);
        connect(del, &QPushButton::clicked, this, [this, dialog, image] {
            dialog->reject();
            runDetached(deleteImage(image), QStringLiteral("删除配图"));
        });
        auto* row = kit::buttonRow();
        row->addWidget(del);
        layout->addLayout(row);
    }
    dialog->open();
}

QCoro::Task<> TavoPage::deleteImage(WordImageVo image) {
    QPointer<TavoPage> self(this);
    ToastUtil::info(QStringLiteral("正在删除..."));
    bool deleted = false;
    try {
        const std::optional<User> user = Global::getLoggedInUser();
        if (!user)
            throw AppError(QStringLiteral("用户未登录"));
        const auto reply = co_await Api::client().deleteWordImage(image.id, user->id);
        if (reply.success) {
            ToastUtil::info(QStringLiteral("删除成功"));
            deleted = true;
        } else {
            ToastUtil::error(reply.msg.value_or(QStringLiteral("删除失败")));
        }
    } catch (...) {
        ErrorHandler::handleError(std::current_exception(), QStringLiteral("删除配图"), false);
        ToastUtil::error(QStringLiteral("删除异常"));
    }
    if (!deleted || !self || !m_wordResult || !m_wordResult->images)
        co_return;
    auto& images = *m_wordResult->images;
    images.erase(
        std::remove_if(images.begin(), images.end(), [&](const WordImageVo& i) { return i.id == image.id; }),
        images.end());
    renderPage();
}

QString TavoPage::choiceText(int number) const {
    if (number < 1 || number > static_cast<int>(m_choices.size()))
        return {};
    const WordVo& w = m_choices[static_cast<size_t>(number - 1)];
    return m_currentStep == QLatin1String("Meaning") ? w.spell : w.getMeaningStr();
}

// The card keeps the focus from card to card (it takes the number keys), so a screen reader hears a new
// card only as a change of the focused card's name (the question) and description (the options, then
// how the card before was answered). A reader that heard a name already says nothing when it comes
// again (the same word in the next step), so the change is told also then.
void TavoPage::presentCardToReaders() {
    QString question = m_currentWord->spell;
    if (m_currentStep == QLatin1String("Meaning")) {
        QStringList meanings;
        for (const auto& item : m_currentWord->getMergedMeaningItems())
            meanings << TavoLogic::hideParenthesesContent(item.meaning.value_or(QString()));
        question = spokenMeanings(meanings);
    }
    QString description = spokenOptions();
    if (!m_answerVerdict.isEmpty())
        description += QStringLiteral("。") + m_answerVerdict;
    m_answerVerdict.clear();
    if (accessibleName() == question) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    } else {
        setAccessibleName(question);
    }
    setAccessibleDescription(description);
    // Told as the card is drawn (renderPage), by the notification or by the focus coming to the card.
    m_pendingNews = question + QStringLiteral("，") + description;
}

QString TavoPage::spokenOptions() const {
    QStringList options;
    for (int i = 1; i <= static_cast<int>(m_choices.size()); ++i)
        options << QStringLiteral("%1 %2").arg(i).arg(spokenChoice(choiceText(i)));
    return options.join(QStringLiteral("，"));
}

void TavoPage::buildChoiceList() {
    // The old cards go later (one of them may be running its click), but they stop being choices now.
    for (QPushButton* b : m_choiceList->findChildren<QPushButton*>()) {
        b->setEnabled(false);
        b->hide();
        b->setObjectName(QString());
    }
    clearLayout(m_choiceLayout);
    for (int i = 0; i < static_cast<int>(m_choices.size()); ++i) {
        QPushButton* card = choiceCard(choiceText(i + 1), i + 1, m_choiceList);
        // A tap belongs to the card it was drawn for: one that arrives after the next card is up
        // (the fetch can finish before a double tap's second half) answers nothing.
        connect(card, &QPushButton::clicked, this, [this, i, serial = m_cardSerial] {
            if (serial == m_cardSerial)
                onAnswerClicked(i + 1);
        });
        guardAnswerControl(card);
        watchCardPaint(card);
        m_choiceLayout->addWidget(card);
    }
    m_choiceLayout->addStretch();
    kit::chainAfter(m_tabs, m_choiceList);
}

void TavoPage::buildSpeakPanel() {
    m_speakPanel = new QWidget(m_answerArea);
    auto* layout = new QVBoxLayout(m_speakPanel);
    m_speakMeaning = kit::label(QString(), kit::Role::body, m_speakPanel);
    m_speakMeaning->setWordWrap(true);
    auto* row = new QHBoxLayout;
    row->addWidget(m_speakMeaning, 1);
    auto* hint = kit::button(QStringLiteral("提示"), kit::Variant::text, QStringLiteral("tavo_hint_btn"),
                             m_speakPanel);
    auto* clear = kit::button(QStringLiteral("清除"), kit::Variant::text,
                              QStringLiteral("tavo_clear_hint_btn"), m_speakPanel);
    connect(hint, &QPushButton::clicked, this, [this] {
        if (m_wordWrapper) {
            ++m_wordWrapper->hintCount;
            renderPage();
        }
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_wordWrapper) {
            m_wordWrapper->hintCount = 0;
            renderPage();
        }
    });
    row->addWidget(hint);
    row->addWidget(clear);
    layout->addLayout(row);
    m_answerField = kit::field(QStringLiteral("作答"), QStringLiteral("tavo_answer_field"), m_speakPanel);
    m_answerField->setAlignment(Qt::AlignCenter);
    m_answerField->setPlaceholderText(QStringLiteral("请输入释义"));
    connect(m_answerField, &QLineEdit::textChanged, this, [this] { checkAsrResult(); });
    layout->addWidget(m_answerField);
    layout->addStretch();
    m_answerArea->addWidget(m_speakPanel);
}

void TavoPage::checkAsrResult() {
    if (!m_currentWord || !m_wordWrapper)
        return;
    const QString text = m_answerField->text();
    if (text == m_handlingChinese)
        return;
    m_handlingChinese = text;
    runDetached(
        [](QPointer<TavoPage> self, QString input) -> QCoro::Task<> {
            bool isPass = false;
            if (self->m_currentStep == QLatin1String("Word")) {
                const auto r = ::matchInputChineseWithMeaningItems(*self->m_wordWrapper, input);
                const QString rule = co_await db().localParamsDao().getAsrPassRule();
                if (!self)
                    co_return;
                isPass = TavoLogic::isAsrPass(rule, r.first, r.second);
                if (r.third > 0) {
                    self->m_isAnswerCorrect = true;
                    self->m_canLeaveCurrWord = true;
                    self->buildBottomButtons();
                    co_await SoundUtil::playAssetSound(QStringLiteral("ding5.mp3"), 1.5, 0.2);
                }
            } else if (TavoLogic::spellingMatches(input, self->m_currentWord->spell)) {
                self->m_isAnswerCorrect = true;
                self->m_canLeaveCurrWord = true;
                self->renderPage();
                co_await SoundUtil::playAssetSound(QStringLiteral("ding5.mp3"), 1.5, 0.2);
                isPass = true;
            }
            if (!self || !isPass || !self->m_canLeaveCurrWord || self->m_isFetchingWord)
                co_return;
            if (self->m_currentStep == QLatin1String("Meaning") && !self->m_isDisposed)
                co_await SoundUtil::playPronounceSound2(*self->m_currentWord, self->m_player);
            if (!self)
                co_return;
            self->clearAnswerField();
            runDetached(self->getNextWord(true), QStringLiteral("下一个单词"));
        }(QPointer<TavoPage>(this), text),
        QStringLiteral("检查作答"));
}

void TavoPage::buildBottomButtons() {
    const bool answers = m_showAnswerButtons || m_currentStep == QLatin1String("Word");
    m_notKnowButton->setVisible(answers);
    m_studyAgainButton->setVisible(answers);
    m_nextWordButton->setVisible(m_canLeaveCurrWord && asrSupported());
}

// ---------------------------------------------------------------------------------------------------
// Dialogs

QCoro::Task<> TavoPage::showSettingDlg() {
    QPointer<TavoPage> self(this);
    const std::optional<User> snapshot = Global::getLoggedInUser();
    bool autoPlayWord = snapshot ? snapshot->autoPlayWord : false;
    bool autoPlaySentence = snapshot ? snapshot->autoPlaySentence : false;
    bool showAnswersDirectly = snapshot ? snapshot->showAnswersDirectly : false;
    bool enableAllWrong = snapshot ? snapshot->enableAllWrong : false;
    QString rule = co_await db().localParamsDao().getAsrPassRule();
    const bool dark = co_await db().localParamsDao().getIsDarkMode();
    if (!self)
        co_return;

    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("tavo_settings_dialog"));
    dialog->setWindowTitle(QStringLiteral("学习设置"));
    dialog->setFixedWidth(std::min(420, static_cast<int>(width() * 0.86)));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(kit::label(QStringLiteral("⚙ 学习设置"), kit::Role::title, dialog));
    auto* night = new QCheckBox(QStringLiteral("夜间模式"), dialog);
    night->setObjectName(QStringLiteral("tavo_settings_dark_switch"));
    night->setChecked(dark);
    connect(night, &QCheckBox::toggled, dialog, [](bool on) {
        runDetached(db().localParamsDao().saveIsDarkMode(on), QStringLiteral("保存夜间模式"));
        DarkMode::instance().setIsDarkMode(on);
    });
    layout->addWidget(night);
    auto* grid = new QGridLayout;
    const bool twoColumns = dialog->width() - 48 > 360;
    int cell = 0;
    auto place = [&](QWidget* w) {
        grid->addWidget(w, twoColumns ? cell / 2 : cell, twoColumns ? cell % 2 : 0);
        ++cell;
    };
    auto toggle = [&](const QString& text, const QString& key, bool* value) {
        auto* box = new QCheckBox(text, dialog);
        box->setObjectName(key);
        box->setChecked(*value);
        connect(box, &QCheckBox::toggled, dialog, [value](bool on) { *value = on; });
        place(box);
    };
    toggle(QStringLiteral("自动播放单词发音"), QStringLiteral("tavo_settings_auto_play_word"), &autoPlayWord);
    toggle(QStringLiteral("自动播放例句"), QStringLiteral("tavo_settings_auto_play_sentence"),
           &autoPlaySentence);
    toggle(QStringLiteral("直接显示备选答案"), QStringLiteral("tavo_settings_show_answers"),
           &showAnswersDirectly);
    toggle(QStringLiteral("备选答案含[都不对]选项"), QStringLiteral("tavo_settings_all_wrong"),
           &enableAllWrong);
    // The pass rule judges spoken answers: without speech recognition (the desktop) it would be a
    // setting that changes nothing, so it is not offered.
    if (PlatformUtils::isAsrSupported()) {
        auto* ruleBox = new QWidget(dialog);
        auto* ruleLayout = new QVBoxLayout(ruleBox);
        ruleLayout->setContentsMargins(0, 0, 0, 0);
        auto* ruleCaption = kit::label(QStringLiteral("语音识别通过规则"), kit::Role::body, ruleBox);
        auto* ruleCombo = new QComboBox(ruleBox);
        ruleCombo->setObjectName(QStringLiteral("tavo_settings_asr_rule"));
        ruleCaption->setBuddy(ruleCombo);
        for (const QString& r : {QStringLiteral("ONE"), QStringLiteral("HALF"), QStringLiteral("ALL")})
            ruleCombo->addItem(ruleLabel(r), r);
        ruleCombo->setCurrentIndex(std::max(0, ruleCombo->findData(rule)));
        connect(ruleCombo, &QComboBox::currentIndexChanged, dialog,
                [&rule, ruleCombo](int) { rule = ruleCombo->currentData().toString(); });
        ruleLayout->addWidget(ruleCaption);
        ruleLayout->addWidget(ruleCombo);
        place(ruleBox);
    }
    auto* scroll = kit::scrollArea(dialog);
    auto* inner = new QWidget(scroll);
    inner->setLayout(grid);
    scroll->setWidget(inner);
    scroll->setMaximumHeight(std::max(200, height() / 2));
    layout->addWidget(scroll);
    auto* row = kit::buttonRow();
    auto* cancel = kit::button(QStringLiteral("取消"), kit::Variant::secondary,
                               QStringLiteral("tavo_settings_cancel_btn"), dialog);
    auto* ok = kit::button(QStringLiteral("确定"), kit::Variant::primary,
                           QStringLiteral("tavo_settings_ok_btn"), dialog);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    const int answer = co_await kit::dialogResult(dialog);
    if (answer != QDialog::Accepted)
        co_return;
    if (snapshot) {
        // The row as stored now: the position, counts and points saved since the dialog opened stay.
        const std::optional<User> current = co_await db().usersDao().getUserById(snapshot->id);
        User saved = current.value_or(*snapshot);
        saved.autoPlayWord = autoPlayWord;
        saved.autoPlaySentence = autoPlaySentence;
        saved.showAnswersDirectly = showAnswersDirectly;
        saved.enableAllWrong = enableAllWrong;
        co_await db().usersDao().saveUser(saved, true);
        Global::loggedInUser = saved;
    }
    if (PlatformUtils::isAsrSupported())
        co_await db().localParamsDao().setAsrPassRule(rule);
    if (!self)
        co_return;
    runDetached(m_asr->stopAsr(), QStringLiteral("停止语音识别"));
    try {
        co_await handleWord(m_wordResult);
    } catch (const std::exception& e) {
        ToastUtil::error(QStringLiteral("刷新界面失败: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> TavoPage::showErrorReportDlg() {
    QPointer<TavoPage> self(this);
    if (!m_currentWord)
        co_return;
    const QString spell = m_currentWord->spell;
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("tavo_error_report_dialog"));
    dialog->setWindowTitle(QStringLiteral("问题反馈"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(kit::label(QStringLiteral("⚠ 问题反馈"), kit::Role::title, dialog));
    auto* caption = kit::label(QStringLiteral("请输入单词(") + spell + QStringLiteral(")的报错内容"),
                               kit::Role::body, dialog);
    layout->addWidget(caption);
    auto* field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("tavo_error_report_field"));
    field->setAccessibleName(caption->text());
    field->setPlaceholderText(QStringLiteral("请尽量描述具体问题，方便我们快速修复"));
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * 4 + 12);
    field->setMaximumHeight(std::min(280, line * 10 + 12));
    field->setMinimumWidth(300);
    layout->addWidget(field);
    auto* row = kit::buttonRow();
    auto* cancel = kit::button(QStringLiteral("取消"), kit::Variant::secondary,
                               QStringLiteral("tavo_error_report_cancel_btn"), dialog);
    auto* submit = kit::button(QStringLiteral("提交"), kit::Variant::primary,
                               QStringLiteral("tavo_error_report_submit_btn"), dialog);
    row->addWidget(cancel);
    row->addWidget(submit);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The text is taken before the dialog deletes itself.
    auto content = std::make_shared<QString>();
    connect(submit, &QPushButton::clicked, dialog, [dialog, field, content] {
        *content = field->toPlainText();
        dialog->accept();
    });
    const int answer = co_await kit::dialogResult(dialog);
    if (answer != QDialog::Accepted)
        co_return;
    const QString text = *content;
    try {
        const Result<QString> reply = co_await Api::client().saveErrorReport(spell, text);
        if (reply.success)
            ToastUtil::info(QStringLiteral("报错成功！感谢你付出宝贵时间"));
        else
            ToastUtil::error(reply.msg.value_or(QStringLiteral("报错失败")));
    } catch (...) {
        // The REST client has reported a request without a reply already.
        ErrorHandler::handleError(std::current_exception(), QStringLiteral("提交报错"), false);
    }
}
