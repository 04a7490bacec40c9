#pragma once

#include "account/BookChoiceModel.h"

#include <QWidget>
#include <memory>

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

private:
    void rebuild();
    QWidget* buildTab(const DictGroupVo& group);

    std::shared_ptr<BookChoiceModel> m_model;
    QStackedLayout* m_stack;
    QWidget* m_loadingView;
    QWidget* m_emptyView;
    QTabWidget* m_tabs;
    QWidget* m_confirmBar;
    QPushButton* m_confirm;
    bool m_saving = false;
};
