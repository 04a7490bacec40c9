#pragma once

#include "api/StudyVo.h"
#include "common/Navigator.h"
#include "words/WordListProviders.h"

#include <QCoroTask>
#include <QWidget>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

class AudioPlayer;
class QLabel;
class QTimer;
class QPushButton;
class QToolButton;
class Tts;

// "/walkman": plays the words of one list hands-free, one after the other, round and round. Words come
// from the list's WordsProvider in pages of 10, loaded ahead of the word shown.
class WalkmanPage : public QWidget {
public:
    static constexpr int manualIntervalMs = INT_MAX;
    static constexpr int tickMs = 100;
    static constexpr int bufferPageSize = 10;
    // A word whose pronunciation cannot be played stays this long, as if it had sounded.
    static constexpr int unplayableWordMs = 1000;

    explicit WalkmanPage(const RouteArgs& args, QWidget* parent = nullptr);
    ~WalkmanPage() override;

    // --- state ---------------------------------------------------------------------------------------
    const std::vector<WordWrapper>& wordBuffer() const { return m_wordBuffer; }
    int totalWordCount() const { return m_totalWordCount; }
    int currentIndex() const { return m_currentIndex; }
    int nextIndex() const { return m_nextIndex; }
    bool isSettingPanelShown() const { return m_isSettingPanelShown; }
    bool isPlayingInPanel() const { return m_isPlayingInPanel; }
    bool isLandscape() const { return m_isLandscape; }
    int repeatCount() const { return m_repeatCount; }
    int intervalMs() const { return m_intervalMs; }
    int wordsPlayed() const { return m_wordsPlayed; }

    // --- input ---------------------------------------------------------------------------------------
    void tap();
    void next();
    void previous();
    void togglePlayInPanel();
    void setRepeatCount(int count);
    void setIntervalMs(int ms);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loader();
    QCoro::Task<> loadAPageOfRawWords();
    void armTick(quint64 generation, bool counting);
    QCoro::Task<> playWordTick(quint64 generation, bool counting);
    QCoro::Task<> doPlayWord(quint64 generation);
    void resetPlayState();
    QCoro::Task<> forceFinishCurrentWord();
    QCoro::Task<> holdUnlessStopped(int ms, quint64 generation);
    QCoro::Task<> goTo(int index);
    void toggleOrientation();
    void render();
    QWidget* buildSettingPanel();

    std::shared_ptr<WordsProvider> m_provider;
    std::shared_ptr<AudioPlayer> m_audioPlayer;
    std::unique_ptr<Tts> m_tts;
    std::shared_ptr<bool> m_alive;
    bool m_isDisposed = false;
    QTimer* m_loaderTimer;
    QTimer* m_playTimer;
    quint64 m_generation = 0; // a reset starts a new chain of ticks; older chains end at their next tick
    bool m_tickCounting = false;
    bool m_isDataLoaded = false;
    bool m_loading = false;
    std::vector<WordWrapper> m_wordBuffer;
    int m_totalWordCount = -1;
    int m_currentIndex = 0;
    int m_nextIndex = 0;
    bool m_isSettingPanelShown = false;
    bool m_showEnglish = true;
    bool m_showPhonetic = false;
    bool m_showMeaning = false;
    bool m_pronounceEnglish = true;
    bool m_pronounceMeaning = false;
    bool m_playSentence = false;
    bool m_pronounceSentenceChinese = false;
    int m_repeatCount = 1;
    int m_intervalMs = 0;
    QString m_currentStep;
    bool m_stopRequested = false;
    bool m_isCurrentWordDone = true;
    bool m_isPlayingInPanel = false;
    int m_msSinceLastWord = INT_MAX;
    // Manual mode: the shown word is to be played at the next tick (at start and after every move).
    bool m_manualPlayDue = true;
    bool m_isLandscape = false;
    int m_wordsPlayed = 0;
    QPoint m_pressPos;
    qint64 m_pressTime = 0;

    QLabel* m_position;
    QLabel* m_spell;
    QLabel* m_phonetic;
    QLabel* m_meaning;
    QLabel* m_empty;
    QToolButton* m_playButton;
    QWidget* m_panel;
    std::vector<std::pair<QToolButton*, std::function<bool()>>> m_options;
};
