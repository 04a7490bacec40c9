#pragma once

#include "api/StudyVo.h"
#include "api/WordVo.h"
#include "study/TavoLogic.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Asr;
class AudioPlayer;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

// "/tavo": the day's words card by card. The screen holds no study logic: it asks StudyBo for the
// next card with what the learner just did and shows the card, the stage-review list, the finish
// screen or the new-day notice. An answer is taken once: further taps and keys while it is graded,
// animated or shown in the word detail do nothing until the next card is up.
class TavoPage : public QWidget {
    Q_OBJECT
public:
    explicit TavoPage(QWidget* parent = nullptr);
    ~TavoPage() override;

    // --- state, for tests and the dialogs ----------------------------------------------------------
    bool isLoaded() const { return m_isLoaded; }
    bool isFetchingWord() const { return m_isFetchingWord; }
    std::optional<QString> currentStep() const { return m_currentStep; }
    std::optional<WordVo> currentWord() const { return m_currentWord; }
    const std::vector<WordVo>& choices() const { return m_choices; }
    int rightAnswerIndex() const { return m_rightAnswerIndex; }
    std::optional<GetWordResult> wordResult() const { return m_wordResult; }
    const TavoPageArgs& args() const { return m_args; }
    bool isEditMode() const { return m_isEditMode; }
    bool answerTaken() const { return m_answerTaken; }
    // How many cards, stage reviews and finishes were handled; tests wait on it.
    int handledCount() const { return m_handledCount; }

    // --- the learner's actions ---------------------------------------------------------------------
    void onAnswerClicked(int index);
    void onMastered();
    void onNotKnown();
    void onStudyAgain();
    void onNextWord();
    void toggleEditMode();
    void checkAsrResult();
    QCoro::Task<> showSettingDlg();
    QCoro::Task<> showErrorReportDlg();

    // Where speech recognition exists (never on a desktop) the typed-answer tab is offered; tests of the
    // panel switch it on.
    static void setAsrSupportedForTests(std::optional<bool> supported);

Q_SIGNALS:
    void cardShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct TavoFlow;

    QCoro::Task<> loadData();
    // `fetched` runs once the next card's data has come, before anything of it is drawn.
    QCoro::Task<> getNextWord(bool moveToNext, std::function<void()> fetched = {});
    QCoro::Task<> handleWord(std::optional<GetWordResult> result);
    QCoro::Task<> reloadWord();
    void showWordDetail(const WordVo& word, bool isThisAnswerWrong);
    void playWordAndFirstSentence();
    void playWithAnimation(const QString& key);
    void refreshSoundIcons();
    void clearAnswerField();
    void renderPage();
    QWidget* buildWordStepCard();
    QWidget* buildMeaningStepCard();
    QWidget* buildImages(const std::vector<WordImageVo>& images);
    void buildChoiceList();
    // The text choice `number` (from 1) shows.
    QString choiceText(int number) const;
    // The options as a reader hears them, each with the key that answers it.
    QString spokenOptions() const;
    void presentCardToReaders();
    void buildSpeakPanel();
    void buildBottomButtons();
    void showImagePreview(const WordImageVo& image);
    QCoro::Task<> deleteImage(WordImageVo image);
    bool asrSupported() const;
    // Mouse presses on an answer control count only once the card has been on screen for a moment.
    void guardAnswerControl(QWidget* control);
    void watchCardPaint(QWidget* part);
    bool cardSettledForMouse() const;
    static int mouseSettleMs();
    bool tooSoonAfterLastAnswer(quint64 stamp, int settleMs) const;
    void rememberAnswerInput(quint64 stamp);

    TavoPageArgs m_args;
    std::vector<UserStudyStepVo> m_activeUserStudySteps;
    bool m_isLoaded = false;
    bool m_isFetchingWord = false;
    bool m_isDisposed = false;
    std::optional<GetWordResult> m_wordResult;
    std::optional<QString> m_currentStep;
    std::optional<WordVo> m_currentWord;
    std::unique_ptr<WordWrapper> m_wordWrapper;
    std::optional<QString> m_firstSentenceDigest;
    std::vector<WordVo> m_choices;
    int m_rightAnswerIndex = 0;
    bool m_isAnswerCorrect = false;
    // How the card before was answered, told with the next card.
    QString m_answerVerdict;
    bool m_isWordMastered = false;
    bool m_canLeaveCurrWord = false;
    QString m_handlingChinese;
    bool m_showAnswerButtons = false;
    bool m_isEditMode = false;
    bool m_answerTaken = false;
    bool m_leftByNextGroup = false;
    int m_handledCount = 0;
    int m_cardSerial = 0;
    QElapsedTimer m_cardShown;
    // Since the first paint of the card shown now; invalid until the new card has been painted.
    QElapsedTimer m_cardVisible;
    bool m_cardPaintPending = false;
    // The last press or key let through to answer a card: its event time and the card it was for.
    struct AnswerInput {
        quint64 stamp;
        int cardSerial;
    };
    std::optional<AnswerInput> m_lastAnswerInput;
    QHash<QString, bool> m_playingFlags;
    int m_animationPhase = 0;

    std::shared_ptr<AudioPlayer> m_player;
    std::unique_ptr<Asr> m_asr;
    QNetworkAccessManager* m_network = nullptr;

    QStackedWidget* m_stack;
    QProgressBar* m_progress;
    QWidget* m_news = nullptr;
    // A new card's words for a screen reader, until the card is drawn.
    QString m_pendingNews;
    // The card took the focus in this turn of the event loop: a reader asks what it says only after the
    // turn, so it hears the card drawn in the same turn.
    bool m_focusCameThisTurn = false;
    QHBoxLayout* m_topRow;
    QPushButton* m_editToggle;
    // The top row's last control: a card's question comes after it for Tab, as it reads.
    QToolButton* m_settingsButton;
    QScrollArea* m_question;
    QTabBar* m_tabs;
    QStackedWidget* m_answerArea;
    QWidget* m_choiceList;
    QVBoxLayout* m_choiceLayout;
    QWidget* m_speakPanel;
    QLineEdit* m_answerField;
    QLabel* m_speakMeaning;
    QWidget* m_bottomBar;
    QPushButton* m_notKnowButton;
    QPushButton* m_studyAgainButton;
    QPushButton* m_nextWordButton;
    QToolButton* m_wordSoundButton = nullptr;
    QToolButton* m_sentenceSoundButton = nullptr;
    QTimer* m_soundAnimation;
};
