#pragma once

#include "api/StudyVo.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

// One card of the overview: the list's name and its count, one tap target.
class WordListCard : public QAbstractButton {
public:
    WordListCard(WordList list, int index, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const WordList& list() const { return m_list; }
    // The card's two gradient colours by its place.
    static std::pair<QColor, QColor> gradientColorsByIndex(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WordList m_list;
    int m_index;
};

// Tab 1 "词表" and "/word_lists": the seven lists of the learner with their counts. The counts are
// read again whenever the screen shows again (coming back from a list, or to the tab).
class WordListsPage : public QWidget {
public:
    explicit WordListsPage(QWidget* parent = nullptr);
    ~WordListsPage() override;

    bool isLoaded() const { return m_isLoaded; }
    const std::vector<WordList>& wordLists() const { return m_wordLists; }
    QCoro::Task<> loadData();
    // What a tap on the card of that name does.
    void openList(const QString& name);
    int loads() const { return m_loads; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> open(QString name);
    void render();

    bool m_isLoaded = false;
    bool m_shownOnce = false;
    int m_loads = 0;
    std::vector<WordList> m_wordLists;
    QWidget* m_cards;
    QVBoxLayout* m_cardsLayout;
    QWidget* m_loading;
    std::shared_ptr<bool> m_alive;
};
