#pragma once

#include "ui/words/WordDetailPageArgs.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <any>
#include <memory>

class AudioPlayer;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

// "/word_detail": a word in full — spelling, phonetic with speaker, merged meanings, and the tabs
// "详情" (explanation, example sentences with votes and deletion), "形近词(n)" and "近义词(n)". The
// sounds play on the page's own player, released 100 ms after the page.
class WordDetailPage : public QWidget {
    Q_OBJECT
public:
    explicit WordDetailPage(const std::any& routeArgs, QWidget* parent = nullptr);
    ~WordDetailPage() override;

    // Opens the detail on top of whatever is shown, also over another detail; completes when it closes.
    static QCoro::Task<> open(WordDetailPageArgs args);

    // --- what the page shows, for tests and the screens built on it --------------------------------
    bool isLoaded() const { return m_loaded; }
    bool hasError() const { return m_hasError; }
    const WordDetailPageArgs& args() const { return m_args; }
    QTabWidget* tabs() const { return m_tabs; }
    bool isPlaying(const QString& key) const { return m_playing.value(key, false); }
    int getSentenceIndex(const QString& sentenceId) const;
    int calcSynonymCount() const;
    bool hasSimilarWords() const;
    // A meaning as the header shows it (separators tidied).
    static QString buildMeaningText(const QString& meaning);

Q_SIGNALS:
    // The page finished loading (or failed), and the sentence section has been redrawn.
    void loadFinished();
    void sentencesRedrawn();

private:
    QCoro::Task<> loadData();
    void showLoading();
    // Shows `part` (loading, error or the word) in place of what the page showed.
    void showPart(QWidget* part);
    void showError();
    void renderPage();
    QWidget* renderHeader();
    QWidget* renderDetail();
    QWidget* renderSimilarWords();
    QWidget* renderSynonyms();
    void renderSentences();
    QWidget* renderSentenceCard(const SentenceVo& sentence);
    void renderSentenceEditSpans(QWidget* line, SentenceVo sentence);
    QCoro::Task<> vote(SentenceVo sentence, bool hand);
    QCoro::Task<> deleteSentence(SentenceVo sentence);
    void playWithAnimation(const QString& key, std::function<QCoro::Task<>()> action);
    void stopAllExcept(const QString& key);
    void setPlaying(const QString& key, bool playing);
    void playWord();
    void playSentence(const SentenceVo& sentence);
    void adjustCount(const QString& sentenceId, bool hand);

    WordDetailPageArgs m_args;
    bool m_hasArgs = false;
    bool m_loaded = false;
    bool m_hasError = false;
    QString m_errorMessage;
    bool m_isAnswerWrong = false;
    bool m_isEditMode = false;
    bool m_disposed = false;
    std::shared_ptr<AudioPlayer> m_audioPlayer;
    QHash<QString, bool> m_playing;
    QHash<QString, QToolButton*> m_speakers;
    QTimer* m_animation = nullptr;
    int m_animationPhase = 0;
    QSet<QString> m_votesInFlight;
    QSet<QString> m_deletesInFlight;

    QStackedWidget* m_stack = nullptr;
    QTabWidget* m_tabs = nullptr;
    QVBoxLayout* m_sentenceBox = nullptr;
};
