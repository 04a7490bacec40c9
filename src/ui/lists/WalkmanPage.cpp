/*
 * Plays a list of words one after another: pages of words are fetched into a growing buffer, and a
 * chain of one-shot ticks plays the next word once the interval has run out. Taps, swipes and keys
 * stop the word being played, move the index and start a new chain. Two fields keep the coroutines
 * apart: m_generation, which retires an older chain at its next check, and m_alive, a shared flag
 * the page's coroutines copy before they wait and test afterwards, because the page may be
 * destroyed meanwhile. render() brings the widgets in line with the fields.
 */
#include "ui/lists/WalkmanPage.h"

#include "api/RowConversions.h"
#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "ui/AppTheme.h"
#include "ui/IndexPageArgs.h"
#include "ui/kit/Kit.h"
#include "words/AudioPlayer.h"
#include "words/SoundUtil.h"
#include "words/Speech.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}
constexpr int swipeVelocity = 500; // pixels per second
constexpr int tapSlopPx = 12;

// The first form that is present and not empty wins, in the order listed. An empty result makes
// render() leave out the brackets.
QString phoneticOf(const WordVo& w) {
    for (const std::optional<QString>* p : {&w.pronounce, &w.americaPronounce, &w.britishPronounce})
        if (*p && !(*p)->isEmpty())
            return **p;
    return {};
}

QCoro::Task<> sleepMs(int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// Only differences between two calls mean anything: it counts from the first call, on a clock that
// does not follow changes of the system time.
qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

// All widgets exist before the arguments are looked at, because render() touches them on both ways
// out.
WalkmanPage::WalkmanPage(const RouteArgs& args, QWidget* parent)
    : QWidget(parent)
    , m_tts(std::make_unique<Tts>())
    , m_alive(std::make_shared<bool>(true))
    , m_loaderTimer(new QTimer(this))
    , m_playTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("walkman_page"));
    setAccessibleName(qs("随身听"));
    setFocusPolicy(Qt::StrongFocus);
    // Return opens and closes the settings panel from anywhere on the player, its option buttons too.
    kit::returnIsScreens(this);
    m_audioPlayer = AudioPlayer::create();
    // armTick starts it again after each tick, so no second tick can fire while a word that lasts
    // several seconds is being awaited.
    m_playTimer->setSingleShot(true);
    m_playTimer->setTimerType(Qt::PreciseTimer);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 16, 0, 0);
    m_position = kit::label({}, kit::Role::muted, this);
    m_position->setObjectName(QStringLiteral("walkman_position"));
    m_position->setAlignment(Qt::AlignHCenter);
    v->addWidget(m_position);
    v->addStretch();
    m_spell = kit::label({}, kit::Role::headline, this);
    m_spell->setObjectName(QStringLiteral("walkman_spell"));
    m_phonetic = kit::label({}, kit::Role::subtitle, this);
    m_meaning = kit::label({}, kit::Role::body, this);
    for (QLabel* l : {m_spell, m_phonetic, m_meaning}) {
        l->setAlignment(Qt::AlignCenter);
        // A tap or swipe that begins on the text goes through to the page's own mouse handlers.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        v->addWidget(l);
    }
    m_empty = kit::label(qs("列表中没有单词"), kit::Role::subtitle, this);
    m_empty->setObjectName(QStringLiteral("walkman_empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->hide();
    v->addWidget(m_empty);
    m_playButton =
        kit::iconButton(qs("play"), &AppColors::onSurface, qs("播放"), qs("walkman_play_btn"), this);
    v->addWidget(m_playButton, 0, Qt::AlignHCenter);
    connect(m_playButton, &QToolButton::clicked, this, [this] { togglePlayInPanel(); });
    v->addStretch();
    m_panel = buildSettingPanel();
    v->addWidget(m_panel);
    m_panel->hide();
    m_playButton->hide();
    connect(&DarkMode::instance(), &DarkMode::changed, this, [this] { update(); });

    const auto* params = std::any_cast<WalkmanParams>(&args);
    // Without a provider neither timer is started. The move to the index screen waits for the next
    // turn of the event loop, when this constructor has returned.
    if (!params || !params->wordsProvider) {
        QTimer::singleShot(0, [] {
            if (Navigator* n = Navigator::instance()) {
                IndexPageArgs index;
                index.buttonIndex = 4;
                n->pushNamed(Routes::index, index);
            }
        });
        render();
        return;
    }
    m_provider = params->wordsProvider;
    // Text-to-speech and the screen orientation are no-ops on a desktop window.
    runDetached(m_tts->init(), qs("初始化朗读"));
    connect(m_loaderTimer, &QTimer::timeout, this, [this] { loader(); });
    m_loaderTimer->start(1000);
    // The timer's first timeout is a second away, so the first page is asked for now.
    loader();
    armTick(m_generation, false);
    render();
    // The arrow keys steer the player as soon as it shows.
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

// The flags and the generation are set before the player is stopped: stopping ends a sound's wait,
// and the coroutine that wakes up must find them already changed.
WalkmanPage::~WalkmanPage() {
    m_stopRequested = true;
    m_isDisposed = true;
    *m_alive = false;
    ++m_generation;
    m_loaderTimer->stop();
    m_playTimer->stop();
    // This copy keeps the player alive for the delayed release. The timer below has no context
    // object, so it fires although the page is gone.
    std::shared_ptr<AudioPlayer> player = m_audioPlayer;
    // Stopping ends the sound's wait at once; the player is released a moment later.
    player->stop();
    QTimer::singleShot(100, [player] {
        try {
            player->release();
        } catch (...) {
            Global::logger().w(qs("⚠️ 释放播放器失败"));
        }
    });
}

// ---- loading --------------------------------------------------------------------------------------------

void WalkmanPage::loader() {
    // Fetches when fewer than a page of words is left from the current one on. If a page were 20
    // words and 60 were held, index 40 would still wait and index 41 would fetch. An empty buffer
    // passes at once.
    if (m_currentIndex <= int(m_wordBuffer.size()) - bufferPageSize)
        return;
    // -1 means that no page has told the total yet.
    if (m_totalWordCount != -1 && int(m_wordBuffer.size()) >= m_totalWordCount)
        return;
    if (m_loading || !m_provider)
        return;
    runDetached(loadAPageOfRawWords(), qs("随身听加载单词"));
}

// The offset is the number of words held, so pages join without gaps or repeats. That holds only
// while one load runs at a time, which m_loading sees to: it is set before the first wait, and
// loader() tests it.
QCoro::Task<> WalkmanPage::loadAPageOfRawWords() {
    std::shared_ptr<bool> alive = m_alive;
    m_loading = true;
    std::exception_ptr failure;
    try {
        PagedResults<WordWrapper> page =
            co_await m_provider->getAPageOfWords(int(m_wordBuffer.size()), bufferPageSize);
        if (!*alive)
            co_return;
        m_totalWordCount = page.total;
        for (WordWrapper& w : page.items)
            m_wordBuffer.push_back(std::move(w));
        m_isDataLoaded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested again for the way through the catch; the test above covers only a page that arrived.
    if (!*alive)
        co_return;
    m_loading = false;
    if (failure) {
        // Nothing starts this timer again, so a failure is reported once and not every second. The
        // words already held go on playing.
        m_loaderTimer->stop();
        ErrorHandler::handleError(failure, qs("Walkman加载单词"), true, qs("加载单词失败，请稍后重试"));
    }
    render();
}

// ---- playing --------------------------------------------------------------------------------------------

void WalkmanPage::armTick(quint64 generation, bool counting) {
    // Without this, each arming would add one more connection and a single timeout would run
    // several ticks.
    m_playTimer->disconnect();
    connect(m_playTimer, &QTimer::timeout, this,
            [this, generation, counting] { runDetached(playWordTick(generation, counting), qs("随身听")); });
    m_playTimer->start(tickMs);
}

// One link of the chain: a way out that calls armTick keeps it going, one that does not ends it.
// With an interval of 2000 a word is due at the 20th counting tick after the last word; with 0, at
// the first tick.
QCoro::Task<> WalkmanPage::playWordTick(quint64 generation, bool counting) {
    std::shared_ptr<bool> alive = m_alive;
    if (!*alive || generation != m_generation)
        co_return; // an older chain: a reset replaced it
    // In manual mode a wait has no end and the counter is not reset meanwhile, so it stops growing
    // before it could overflow.
    if (counting && m_msSinceLastWord <= INT_MAX - 100)
        m_msSinceLastWord += 100;
    // The chain idles while the panel is open and paused. These ticks do not count, so time spent
    // there is not taken off the interval.
    if (m_isSettingPanelShown && !m_isPlayingInPanel) {
        armTick(generation, false);
        co_return;
    }
    // The manual interval is never counted out: there the shown word plays once at the first tick and
    // after each move, and the player waits for the next move.
    const bool due = m_intervalMs == manualIntervalMs ? m_manualPlayDue : m_msSinceLastWord >= m_intervalMs;
    if (!due || !m_isCurrentWordDone) {
        armTick(generation, true);
        co_return;
    }
    // No tick runs during the word, so the interval is counted from its end, not its start.
    m_msSinceLastWord = 0;
    // With nothing loaded yet the play stays due, so in manual mode the first word is still heard
    // when its page arrives.
    if (!m_wordBuffer.empty())
        m_manualPlayDue = false;
    co_await doPlayWord(generation);
    // A reset during the word has already armed the shared timer for its own chain; arming it here
    // would cut that chain off.
    if (!*alive || generation != m_generation)
        co_return;
    armTick(generation, true);
}

QCoro::Task<> WalkmanPage::doPlayWord(quint64 generation) {
    std::shared_ptr<bool> alive = m_alive;
    // A reset replaces this word: from then on it plays no further sound and leaves the player's state
    // (the shown word, the next one, the word being done) to the word that replaced it.
    const auto replaced = [this, alive, generation] { return !*alive || generation != m_generation; };
    // A stop left over from before must not end the word that starts now.
    m_stopRequested = false;
    m_isCurrentWordDone = false;
    if (m_wordBuffer.empty() || m_isDisposed) {
        m_isCurrentWordDone = true;
        co_return;
    }
    std::exception_ptr failure;
    try {
        // Clamped because m_nextIndex is set elsewhere and must fit the buffer as it is now.
        m_currentIndex = std::clamp(m_nextIndex, 0, int(m_wordBuffer.size()) - 1);
        render();
        // A copy, so the waits below do not depend on the buffer, which the loader may enlarge and
        // move meanwhile.
        const WordVo word = *m_wordBuffer[size_t(m_currentIndex)].word;
        std::vector<SentenceVo> sentences;
        // Sentences are an extra: if they cannot be fetched, the word is played without them.
        try {
            sentences = co_await getSentences(word);
        } catch (...) {
            sentences.clear();
        }
        if (replaced())
            co_return;
        // Stopped before any sound: the word is done, but m_nextIndex stays, so this same word
        // comes next unless a move sets another.
        if (m_stopRequested) {
            m_isCurrentWordDone = true;
            co_return;
        }
        ++m_wordsPlayed;
        // The count and the switches are read in each round, so a change in the panel already
        // affects the word being played. A stop is noticed between the steps.
        for (int round = 0; round < m_repeatCount; ++round) {
            if (m_pronounceEnglish && !m_isDisposed) {
                // forceFinishCurrentWord reads the step's name to learn whether speech is running
                // that it has to end.
                m_currentStep = QStringLiteral("pronounce");
                const bool sounded =
                    co_await SoundUtil::playPronounceSoundBySpellChecked(word.spell, m_audioPlayer);
                if (replaced())
                    co_return;
                // Without its sound the word would flash past; it stays as long as a spoken one.
                if (!sounded)
                    co_await holdUnlessStopped(unplayableWordMs, generation);
                if (replaced())
                    co_return;
                m_currentStep.clear();
            }
            if (m_stopRequested)
                break;
            if (m_pronounceMeaning && PlatformUtils::isTtsSupported()) {
                m_currentStep = QStringLiteral("meaning");
                co_await m_tts->speak(word.getMeaningStr());
                if (replaced())
                    co_return;
                m_currentStep.clear();
            }
            if (m_stopRequested)
                break;
            if (!sentences.empty()) {
                const SentenceVo& first = sentences.front();
                if (m_playSentence && !m_stopRequested && !m_isDisposed) {
                    m_currentStep = QStringLiteral("sentence");
                    if (first.englishDigest && !first.englishDigest->isEmpty())
                        co_await SoundUtil::playSentenceSound2(*first.englishDigest, m_audioPlayer);
                    else
                        Global::logger().w(qs("⚠️ 例句没有声音: ") + first.id);
                    if (replaced())
                        co_return;
                    m_currentStep.clear();
                }
                if (m_stopRequested)
                    break;
                if (m_pronounceSentenceChinese) {
                    m_currentStep = QStringLiteral("chinese");
                    QString chinese = first.chinese.value_or(QString());
                    // The bold marks would otherwise go to the speech engine as part of the text.
                    chinese.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
                    co_await m_tts->speak(chinese);
                    if (replaced())
                        co_return;
                    m_currentStep.clear();
                }
            }
            // Pauses lie between rounds only. Three rounds at 1000 ms have two pauses here; the
            // one after the last round is counted by the ticks.
            if (round + 1 < m_repeatCount) {
                co_await holdUnlessStopped(m_intervalMs, generation);
                if (replaced())
                    co_return;
            }
            if (m_stopRequested)
                break;
        }
        // Wraps at the words held now, including a page that arrived during the sounds: with 3
        // words, index 2 leads to 0. A word stopped halfway advances too, and tap() and goTo()
        // then set the index they want.
        m_nextIndex = m_currentIndex + 1 >= int(m_wordBuffer.size()) ? 0 : m_currentIndex + 1;
        m_isCurrentWordDone = true;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // An error from a word that was already replaced is dropped without a message.
    if (replaced())
        co_return;
    Global::logger().e(qs("❌ 播放异常: ") + errorText(failure));
    m_isCurrentWordDone = true;
    // Moves on after a failure, so a word that cannot be played does not hold the player.
    if (!m_wordBuffer.empty())
        m_nextIndex = m_currentIndex + 1 >= int(m_wordBuffer.size()) ? 0 : m_currentIndex + 1;
    ToastUtil::error(qs("播放异常"));
}

// Sleeps in steps of 10 ms, so a stop or a reset ends the pause within about one step. The page's
// life is tested after each sleep, before the loop condition reads its members again.
QCoro::Task<> WalkmanPage::holdUnlessStopped(int ms, quint64 generation) {
    std::shared_ptr<bool> alive = m_alive;
    int waited = 0;
    while (waited < ms && !m_stopRequested && generation == m_generation) {
        co_await sleepMs(10);
        if (!*alive)
            co_return;
        waited += 10;
    }
}

// Starts afresh from m_nextIndex. The word is marked as done here because a replaced word leaves
// that flag alone, and a flag left false would hold up each later tick.
void WalkmanPage::resetPlayState() {
    m_isCurrentWordDone = true;
    m_manualPlayDue = true;
    m_stopRequested = false;
    m_currentStep.clear();
    m_msSinceLastWord = 0;
    // A new generation: the chain that was running (even one waiting for its word) ends for good.
    ++m_generation;
    m_playTimer->stop();
    armTick(m_generation, false);
}

// Asks the word to stop and waits until it reports itself done, but at most 100 times 20 ms, about
// two seconds. After that it counts as done anyway; a caller that resets next retires it through
// the generation.
QCoro::Task<> WalkmanPage::forceFinishCurrentWord() {
    std::shared_ptr<bool> alive = m_alive;
    m_stopRequested = true;
    if (m_isDisposed) {
        m_isCurrentWordDone = true;
        co_return;
    }
    // Only speech is cut off here; a sound from the player is waited for below.
    if (m_currentStep == QStringLiteral("meaning") || m_currentStep == QStringLiteral("chinese"))
        co_await m_tts->stop();
    for (int i = 0; i < 100 && *alive && !m_isCurrentWordDone; ++i)
        co_await sleepMs(20);
    if (*alive)
        m_isCurrentWordDone = true;
}

QCoro::Task<> WalkmanPage::goTo(int index) {
    std::shared_ptr<bool> alive = m_alive;
    co_await forceFinishCurrentWord();
    if (!*alive || m_wordBuffer.empty())
        co_return;
    // Set only after the old word has ended, because on its way out that word writes m_nextIndex
    // itself. The reset comes last, so its first tick finds the new index.
    m_currentIndex = m_nextIndex = index;
    render();
    resetPlayState();
}

// ---- input ----------------------------------------------------------------------------------------------

void WalkmanPage::tap() {
    m_isSettingPanelShown = !m_isSettingPanelShown;
    if (m_isSettingPanelShown) {
        // Not awaited: the panel opens at once while the word winds down.
        runDetached(forceFinishCurrentWord(), qs("随身听暂停"));
        m_isPlayingInPanel = false;
    } else {
        // Closing the panel plays the shown word again from its start. If word 5 was stopped,
        // m_nextIndex may already be 6, so it is set back.
        m_nextIndex = m_currentIndex;
        resetPlayState();
    }
    render();
}

void WalkmanPage::next() {
    // Nothing to move to in an empty buffer (no index -1, no modulo by zero).
    if (m_wordBuffer.empty())
        return;
    const int n = int(m_wordBuffer.size());
    runDetached(goTo(m_currentIndex + 1 >= n ? 0 : m_currentIndex + 1), qs("下一单词"));
}

void WalkmanPage::previous() {
    if (m_wordBuffer.empty())
        return;
    // The last word here is the last one loaded so far: with 20 held of 300, going back from index
    // 0 leads to 19.
    const int n = int(m_wordBuffer.size());
    runDetached(goTo(m_currentIndex - 1 < 0 ? n - 1 : m_currentIndex - 1), qs("上一单词"));
}

void WalkmanPage::togglePlayInPanel() {
    m_isPlayingInPanel = !m_isPlayingInPanel;
    // Needed both ways: pausing ends the word being played, and playing ends a leftover one before
    // the reset, which clears the flag 50 ms later.
    m_stopRequested = true;
    if (m_isPlayingInPanel) {
        std::shared_ptr<bool> alive = m_alive;
        QTimer::singleShot(50, this, [this, alive] {
            if (*alive)
                resetPlayState();
        });
    }
    render();
}

void WalkmanPage::setRepeatCount(int count) {
    m_repeatCount = std::clamp(count, 1, 5);
    render();
}

void WalkmanPage::setIntervalMs(int ms) {
    m_intervalMs = ms;
    if (ms == manualIntervalMs)
        ToastUtil::info(qs("按 → 键或向左拖动，播放下一单词"));
    render();
}

void WalkmanPage::mousePressEvent(QMouseEvent* event) {
    m_pressPos = event->position().toPoint();
    m_pressTime = nowMs();
}

void WalkmanPage::mouseReleaseEvent(QMouseEvent* event) {
    // A drag is a swipe, judged by its speed at release; a press that barely moved is a tap.
    const int dx = event->position().toPoint().x() - m_pressPos.x();
    const int dy = event->position().toPoint().y() - m_pressPos.y();
    // Both directions must stay under the limit, so a slow vertical drag is not a tap; it does
    // nothing.
    if (std::abs(dx) < tapSlopPx && std::abs(dy) < tapSlopPx) {
        tap();
        return;
    }
    // At least 1 ms, so the division below never meets zero.
    const qint64 ms = std::max<qint64>(nowMs() - m_pressTime, 1);
    // The mean speed from press to release. 60 pixels to the left in 100 ms give -600 and the next
    // word; the same way in 200 ms gives -300 and nothing happens.
    const double velocity = dx * 1000.0 / double(ms);
    if (velocity <= -swipeVelocity)
        next();
    else if (velocity >= swipeVelocity)
        previous();
}

void WalkmanPage::keyPressEvent(QKeyEvent* event) {
    // The word keys are plain keys only: Alt+Left is the desktop's back, not the previous word.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
        next();
        break;
    case Qt::Key_Left:
        previous();
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        tap();
        break;
    case Qt::Key_Escape:
        if (Navigator* n = Navigator::instance())
            n->pop();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void WalkmanPage::toggleOrientation() {
    m_isLandscape = !m_isLandscape;
    ToastUtil::info(m_isLandscape ? qs("已切换到横屏模式") : qs("已切换到竖屏模式"));
    render();
}

// ---- screen ---------------------------------------------------------------------------------------------

void WalkmanPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Painted from the current mode each time, so the update() on DarkMode's signal is enough to
    // change the background.
    p.fillRect(rect(), DarkMode::instance().isDarkMode() ? QColor(Qt::black) : QColor(Qt::white));
}

void WalkmanPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

// Reads the fields and changes none of them, so it can be called at any time and as often as
// needed.
void WalkmanPage::render() {
    const bool empty = m_wordBuffer.empty();
    const bool dark = DarkMode::instance().isDarkMode();
    m_position->setVisible(!empty);
    m_spell->setVisible(!empty && m_showEnglish);
    m_phonetic->setVisible(!empty && m_showPhonetic);
    m_meaning->setVisible(!empty && m_showMeaning);
    // Shown only after a page has arrived and the total is zero; until then an empty buffer just
    // means that loading goes on.
    m_empty->setVisible(empty && m_isDataLoaded && m_totalWordCount == 0);
    m_playButton->setVisible(m_isSettingPanelShown);
    m_panel->setVisible(m_isSettingPanelShown);
    kit::setIcon(m_playButton, m_isPlayingInPanel ? qs("pause") : qs("play"), &AppColors::onSurface, 22);
    m_playButton->setAccessibleName(m_isPlayingInPanel ? qs("暂停") : qs("播放"));
    const int side = m_isLandscape ? 40 : 0;
    layout()->setContentsMargins(side, m_isLandscape ? 8 : 16, side, 0);
    QFont pf = m_position->font();
    pf.setPixelSize(m_isLandscape ? 12 : 9 + 3); // readable on a desktop window
    m_position->setFont(pf);
    QFont sf = m_spell->font();
    // 32 in landscape and 36 otherwise; the position and the meaning come to 12 and 16 either way.
    sf.setPixelSize(m_isLandscape ? 32 : 24 + 12);
    sf.setBold(true);
    m_spell->setFont(sf);
    QFont mf = m_meaning->font();
    mf.setPixelSize(m_isLandscape ? 16 : 14 + 2);
    m_meaning->setFont(mf);
    if (!empty) {
        const int index = std::clamp(m_currentIndex, 0, int(m_wordBuffer.size()) - 1);
        const WordVo& w = *m_wordBuffer[size_t(index)].word;
        // The total is that of the whole list, not of the words held so far.
        m_position->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(m_totalWordCount));
        m_spell->setText(w.spell);
        const QString phonetic = phoneticOf(w);
        m_phonetic->setText(phonetic.isEmpty() ? QString()
                                               : QStringLiteral("[") + phonetic + QStringLiteral("]"));
        QStringList lines;
        for (const MeaningItemVo& m : w.getMergedMeaningItems())
            lines << m.ciXing.value_or(QString()) + QStringLiteral(" ") + m.meaning.value_or(QString());
        m_meaning->setText(lines.join(QLatin1Char('\n')));
    }
    // The options' colours follow their state; the last row's options are always white.
    for (const auto& [button, isOn] : m_options) {
        const bool on = isOn();
        kit::setDimmed(button, !on);
        button->setAccessibleDescription(on ? qs("已选") : qs("未选"));
        // These two show what a press would switch to, so the text is the opposite of the present
        // state. They are found by the keys given in buildSettingPanel, which must stay the same.
        if (button->objectName() == QStringLiteral("walkman_dark_mode"))
            button->setText(dark ? qs("白天") : qs("夜间"));
        else if (button->objectName() == QStringLiteral("walkman_orientation"))
            button->setText(m_isLandscape ? qs("竖屏") : qs("横屏"));
    }
}

// Meant to run once, from the constructor: each option adds an entry to m_options, which render()
// walks through.
QWidget* WalkmanPage::buildSettingPanel() {
    // The panel is a coloured surface of its own (teal), like a card of the kit.
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("walkman_setting_panel"));
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, AppTheme::colors().panel);
    panel->setPalette(pal);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 12, 16, 12);
    int rowIndex = 0;
    auto rowLabel = [&](const QString& text) {
        auto* l = kit::label(text, kit::Role::onBrand, panel);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        grid->addWidget(l, rowIndex, 0);
    };
    // isOn reads the state and act changes it; the button keeps no state of its own.
    auto option = [&](int column, const QString& text, const QString& key, std::function<bool()> isOn,
                      std::function<void()> act) {
        auto* b = kit::iconButton(text, text, key, panel);
        kit::setVariant(b, kit::Variant::onBrand);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        QFont f = b->font();
        f.setBold(true);
        b->setFont(f);
        b->setCursor(Qt::PointingHandCursor);
        // Captures act by value: the locals that the helper itself refers to are gone when a click
        // comes.
        connect(b, &QToolButton::clicked, this, [this, act] {
            act();
            render();
        });
        grid->addWidget(b, rowIndex, column);
        m_options.push_back({b, std::move(isOn)});
    };
    rowLabel(qs("显示"));
    option(
        1, qs("英文"), qs("walkman_show_english"), [this] { return m_showEnglish; },
        [this] { m_showEnglish = !m_showEnglish; });
    option(
        2, qs("音标"), qs("walkman_show_phonetic"), [this] { return m_showPhonetic; },
        [this] { m_showPhonetic = !m_showPhonetic; });
    option(
        3, qs("释义"), qs("walkman_show_meaning"), [this] { return m_showMeaning; },
        [this] { m_showMeaning = !m_showMeaning; });
    ++rowIndex;
    rowLabel(qs("发音"));
    option(
        1, qs("英文"), qs("walkman_pronounce_english"), [this] { return m_pronounceEnglish; },
        [this] { m_pronounceEnglish = !m_pronounceEnglish; });
    option(
        2, qs("例句"), qs("walkman_play_sentence"), [this] { return m_playSentence; },
        [this] { m_playSentence = !m_playSentence; });
    ++rowIndex;
    rowLabel(qs("重复"));
    for (int n = 1; n <= 5; ++n)
        option(
            n, qs("%1次").arg(n), qs("walkman_repeat_%1").arg(n), [this, n] { return m_repeatCount == n; },
            [this, n] { setRepeatCount(n); });
    ++rowIndex;
    rowLabel(qs("间隔"));
    // Columns 1 to 4 stand for 0 to 3000 ms, and the manual choice takes column 5.
    for (int s = 0; s <= 3; ++s)
        option(
            s + 1, qs("%1秒").arg(s), qs("walkman_interval_%1").arg(s),
            [this, s] { return m_intervalMs == s * 1000; }, [this, s] { setIntervalMs(s * 1000); });
    option(
        5, qs("手动"), qs("walkman_interval_manual"), [this] { return m_intervalMs == manualIntervalMs; },
        [this] { setIntervalMs(manualIntervalMs); });
    ++rowIndex;
    rowLabel(qs("其他"));
    option(
        1, qs("夜间"), qs("walkman_dark_mode"), [] { return true; },
        [] {
            const bool dark = !DarkMode::instance().isDarkMode();
            DarkMode::instance().setIsDarkMode(dark);
            // The value is a parameter, not a capture: a coroutine keeps its parameters, while
            // captures would die with the lambda at the end of this handler, perhaps before the
            // save is done.
            auto save = [](bool on) -> QCoro::Task<> { co_await db().localParamsDao().saveIsDarkMode(on); };
            runDetached(save(dark), qs("保存夜间模式"));
        });
    option(
        2, qs("横屏"), qs("walkman_orientation"), [] { return true; }, [this] { toggleOrientation(); });
    option(
        3, qs("离开"), qs("walkman_leave"), [] { return true; },
        [] {
            if (Navigator* n = Navigator::instance())
                n->pop();
        });
    return panel;
}
