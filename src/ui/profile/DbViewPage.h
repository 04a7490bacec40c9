#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QTableWidget;

// 数据库查看器: a developer's read-only browser over the tables of the program's own database, a page
// of its own on the router (it has no route name) with the title bar's back arrow.
class DbViewPage : public QWidget {
    Q_OBJECT
public:
    explicit DbViewPage(QWidget* parent = nullptr);

    // The first rows of a table, at most this many.
    static constexpr int shownRows = 500;

private:
    void showTable(const QString& table);

    QComboBox* m_tables;
    QLabel* m_count;
    QTableWidget* m_view;

    friend class DbViewLoad;
};
