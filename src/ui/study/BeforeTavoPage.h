#pragma once

#include "api/Result.h"
#include "api/StudyVo.h"
#include "api/UserVo.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

// "/before_tavo" and tab 0 of the home screen: today's plan (new and review words), the study steps
// switched on and off and put in order by drag and drop, and the start of the word-study screen.
// Loads when shown (also each time it shows again), after the dark mode changes and after returning
// from a list or the book choice.
class BeforeTavoPage : public QWidget {
    Q_OBJECT
public:
    explicit BeforeTavoPage(QWidget* parent = nullptr);
    ~BeforeTavoPage() override;

    // The pause before a load (the tab switch settles first); tests set 0.
    static void setLoadDelayMs(int ms);

    bool isLoaded() const { return m_loaded; }
    const std::vector<UserStudyStepVo>& studySteps() const { return m_steps; }
    std::optional<int> newWords() const { return m_newWords; }
    std::optional<int> reviewWords() const { return m_reviewWords; }
    bool hasDakaToday() const { return m_hasDakaToday; }
    // How many loads have completed (successfully or not); tests wait on it.
    int loadsDone() const { return m_loadsDone; }

    // A drag from row `from` dropped before row `to` (counted with the dragged row still in place).
    void reorderData(int from, int to);
    void toggleStep(int row);
    std::vector<UserStudyStepVo> selectedSteps() const;
    void scheduleLoad();

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct BeforeTavoFlow;
    void renderPage();
    QWidget* buildContent();
    void startLoad();
    void renderStudySteps();
    bool stepsShown() const;
    void onRowsMoved(int from, int to);

    QToolButton* m_backButton = nullptr;
    QTimer* m_loadTimer = nullptr;
    QStackedWidget* m_stack;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
    QListWidget* m_stepList = nullptr;
    QWidget* m_part = nullptr; // the content shown, in m_content
    bool m_rendering = false;

    std::vector<UserStudyStepVo> m_steps;
    std::optional<int> m_newWords;
    std::optional<int> m_reviewWords;
    std::optional<int> m_total;
    bool m_loaded = false;
    std::optional<UserVo> m_user;
    bool m_hasDakaToday = false;
    std::optional<Result<std::vector<int>>> m_planResult;
    bool m_loading = false;
    bool m_loadAgain = false;
    bool m_shownBefore = false;
    int m_loadsDone = 0;
    // Redraws awaited by the focus (kit::awaitRedraw) since the page was made, and ended.
    int m_redrawsAwaited = 0;
    int m_redrawsEnded = 0;
    QWidget* m_announcer = nullptr;
};
