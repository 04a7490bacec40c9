#pragma once

#include "account/ProfileModel.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// The 30 day states as three rows of ten cells, oldest first; the last cell is today.
class DakaGrid : public QWidget {
    Q_OBJECT
public:
    explicit DakaGrid(QStringList states, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The cell's colour and label, for tests and screen readers.
    QRect cellRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_states;
};

// A ring filled to a fraction with the whole percentage in its middle.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    ProgressRing(double fraction, int percent, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {58, 58}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    int m_percent;
};

// One learning book on the "me" tab: progress ring, name and position, priority, its words, and
// delete (or clear, for the raw-word book).
class DictCard : public QFrame {
    Q_OBJECT
public:
    DictCard(LearningDict learningDict, Dict dict, QWidget* parent = nullptr);

    const LearningDict& currentLearningDict() const { return m_current; }
    bool isRawBook() const;
    std::optional<qint64> actualWordCount() const { return m_actualWordCount; }

Q_SIGNALS:
    // The learner's book list may have changed: the tab reloads.
    void changed();
    // The card's own row changed without a reload (priority, clearing).
    void rowChanged(const LearningDict& row);

private:
    void rebuild();
    void togglePriority();
    void viewWords();
    void clearOrDelete();

    LearningDict m_current;
    Dict m_dict;
    std::optional<qint64> m_actualWordCount;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
};

// The "me" tab: the learner, statistics, check-in grid, settings, word books and the account menu.
class MePage : public QWidget {
    Q_OBJECT
public:
    explicit MePage(QWidget* parent = nullptr);
    ~MePage() override;

    ProfileModel& model() { return *m_model; }
    // Runs the load again (after a list or the book choice closes, after a card changed the books).
    void reload();
    // The load reload() runs, awaited.
    QCoro::Task<> reloadNow();

    // The account menu's actions.
    void showUpdateUserInfoDlg();
    void showUnRegisterDlg();
    void showWipeLocalDataDialog();
    void openDbViewPage();

private:
    void rebuild();
    QWidget* buildContent();
    QWidget* buildHeader();
    QWidget* buildSettings();
    QWidget* buildNightMode();
    QWidget* buildStats();
    QWidget* buildDakaStats();
    QWidget* buildLast30Days();
    QWidget* buildBooks();
    QWidget* buildAccountMenu();
    void loadBooks();
    void fillBooks(QPointer<QWidget> section, QList<LearningBookCard> cards);
    // Puts a part (reading, the cards, an error) in the book list in place of the one that shows; `shows`:
    // the cards it shows, if any.
    void showBooksPart(QWidget* section, QWidget* part, QList<LearningBookCard> bases,
                       std::optional<QList<LearningBookCard>> shows);
    // The book list's cards for the rows loaded (`bases`) as shown (`shows`: with a card's own change).
    QWidget* booksPart(const QList<LearningBookCard>& bases, const QList<LearningBookCard>& shows);
    void openRouteThenReload(const QString& route);
    void restoreScroll();

    std::shared_ptr<ProfileModel> m_model;
    QStackedLayout* m_stack;
    QWidget* m_loading;
    QScrollArea* m_scroll;
    // The content that shows in the scroll area, and the book list's part with the cards it shows.
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_booksPart;
    QList<LearningBookCard> m_booksBase;
    std::optional<QList<LearningBookCard>> m_booksShown;
    // Where the learner was before the content was rebuilt, until the new content is that long.
    std::optional<int> m_pendingScroll;
    // Card rows changed by the cards themselves, over the rows of the last load.
    QHash<QString, std::pair<LearningDict, LearningDict>> m_cardRows;
};
