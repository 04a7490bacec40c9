#pragma once

#include "api/Enums.h"
#include "api/StudyVo.h"
#include "common/Navigator.h"
#include "words/WordListProviders.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class AudioPlayer;
class Asr;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;
class QPushButton;
class QTimer;
class WordRowDelegate;

// The loaded window of a long list: rows baseIndex .. baseIndex + size - 1 of the whole list. Only
// this window is in memory; the view asks the delegate to paint the rows it shows.
class WordListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int baseIndex = 0;
    std::vector<WordWrapper> words;

    void resetRows(std::vector<WordWrapper> rows, int base);
    void insertFront(std::vector<WordWrapper> rows);
    void append(std::vector<WordWrapper> rows);
    void removeAt(int index);
    void refreshRow(int index);
    void refreshAll();
};

// "/word_list": one list of any kind, loaded page by page around the learner's bookmark.
class WordListPage : public QWidget {
public:
    static constexpr int pageSize = 30;
    static constexpr int jumpPageSize = 50;
    static constexpr int throttleMs = 300;
    static constexpr int edgePx = 100;

    explicit WordListPage(const RouteArgs& args, QWidget* parent = nullptr);
    ~WordListPage() override;

    // --- state the tests and the delegate read ------------------------------------------------------
    const WordListPageArgs& args() const { return m_args; }
    WordListStudyMode studyMode() const { return m_studyMode; }
    bool dataLoaded() const { return m_dataLoaded; }
    bool isLoading() const { return m_isLoading; }
    int total() const { return m_total; }
    int baseIndex() const { return m_model->baseIndex; }
    const std::vector<WordWrapper>& words() const { return m_model->words; }
    std::optional<BookMarkVo> bookMark() const { return m_bookMark; }
    int getBookMarkUiPosition() const;
    QListView* listView() const { return m_list; }
    WordListModel* model() const { return m_model; }
    bool showGuide() const;

    // --- what the controls do ------------------------------------------------------------------------
    void pressStart();
    void pressEnd();
    void pressBookMark();
    void pressToTop();
    void setStudyMode(WordListStudyMode mode);
    void openWalkman();
    // A tap on a row's main area, as the study mode handles it.
    void tapRow(int index);
    void giveALittleHint(int index);
    void clearHint(int index);
    void onDelBtnPressed(int index);
    // The typed answer of a row changed (dictation).
    void onAnswerChanged(int index, const QString& text);
    // The speaking modes' settings dialog (those modes only).
    void showSettingsDialog();

    // Scrolling near the loaded rows' ends loads the next page; exposed for the tests' scrolling.
    void onScrolled(int delta);
    // The row the view shows at the top.
    int firstVisibleRow() const;

    // Progress colour of a ratio (value / maximum).
    static QColor progressColorFor(double ratio);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class WordRowDelegate;
    enum class AfterLoad { none, top, end, bookMark };
    struct Query {
        bool clear;
        int fromIndex;
        int pageSize;
        bool scrollToEnd;
        int edge = 0; // a load at the loaded rows' lower (1) or upper (-1) end: placed when it runs
    };

    bool checkArgs(const RouteArgs& args);
    QCoro::Task<> loadData();
    void doQuery(Query query, bool deferred = false);
    void runQuery(Query query);
    QCoro::Task<> loadAPageOfWords(Query query);
    void afterLoad();
    void clearQueryResult();
    void jumpToBookMark();
    void scrollToWord(int index, bool force = false);
    QCoro::Task<> onWordPressed(int index, bool playSound);
    QCoro::Task<> pronounce(WordVo word);
    void jumpToNextWord(int index, bool playSound);
    void saveBookMarkDetached(BookMarkVo vo);
    void updateTitle();
    void updateEmptyView();
    void placeFloatingButtons();
    void updateEditor();
    void buildLoadedView();
    void checkAndShowGuide();
    void buildGuide();
    void closeGuide(bool forever);

    WordListPageArgs m_args;
    bool m_hasArgs = false;
    WordListStudyMode m_studyMode = WordListStudyMode::list;
    bool m_dataLoaded = false;
    bool m_loadFailed = false;
    bool m_isLoading = false;
    int m_total = -1;
    std::optional<BookMarkVo> m_bookMark;
    std::optional<QDateTime> m_lastQueryTime;
    bool m_isScrollingToTop = false;
    bool m_showToTop = false;
    std::optional<Query> m_pending;
    AfterLoad m_afterLoad = AfterLoad::none;
    int m_lastScrollValue = 0;
    int m_editorRow = -1;
    std::shared_ptr<AudioPlayer> m_audioPlayer;
    std::unique_ptr<Asr> m_asr;
    std::shared_ptr<bool> m_alive;

    WordListModel* m_model;
    WordRowDelegate* m_delegate;
    QStackedWidget* m_stack;
    QListView* m_list = nullptr;
    QLabel* m_titleLabel = nullptr;
    QToolButton* m_bookMarkButton = nullptr;
    QToolButton* m_menuButton = nullptr;
    QWidget* m_floatBar = nullptr;
    QToolButton* m_toTopButton = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QWidget* m_failedView = nullptr;
    QLabel* m_emptyView = nullptr;
    QWidget* m_guide = nullptr;
    QTimer* m_deferTimer;
};
