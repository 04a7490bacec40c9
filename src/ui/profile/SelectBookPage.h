#pragma once

#include "account/BookChoiceModel.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;
class QTabWidget;
class QWidget;

// "/select_book": the shared word books in tabs by group, ticked to study and confirmed at the foot.
class SelectBookPage : public QWidget {
    Q_OBJECT
public:
    explicit SelectBookPage(QWidget* parent = nullptr);
    ~SelectBookPage() override;

    BookChoiceModel& model() { return *m_model; }
    void loadData();
    void save();

protected:
    bool focusNextPrevChild(bool next) override;

private:
    // One book's card, updated in place when the ticks change.
    struct BookCard {
        DictVo book;
        QString count;
        QPushButton* card;
        QLabel* mark;
        QLabel* tag;
    };
    void rebuild();
    QWidget* buildTab(const DictGroupVo& group);
    void showTicked(const BookCard& card, bool selected);

    std::shared_ptr<BookChoiceModel> m_model;
    QStackedLayout* m_stack;
    QWidget* m_loadingView;
    QWidget* m_emptyView;
    QTabWidget* m_tabs;
    QWidget* m_confirmBar;
    QPushButton* m_confirm;
    bool m_saving = false;
    QList<BookCard> m_cards;
    QStringList m_layoutKey;
};
