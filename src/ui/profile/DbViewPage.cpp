/*
 * Shows one table of the local database at a time: the combo box names the table, DbViewLoad reads
 * its rows and its row count, and the grid and the count label are filled from the answers. The
 * constructor starts the first load and each new choice starts another through showTable(). A load
 * runs detached and holds the page by QPointer, since the page may be destroyed while a query is
 * pending.
 */
#include "ui/profile/DbViewPage.h"

#include "common/Async.h"
#include "db/Database.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A value that holds none of the three types is shown as the word NULL, so an empty string and a
// missing value look different in the grid.
QString cellText(const SqlValue& v) {
    if (std::holds_alternative<qint64>(v))
        return QString::number(std::get<qint64>(v));
    if (std::holds_alternative<double>(v))
        return QString::number(std::get<double>(v));
    if (std::holds_alternative<QString>(v))
        return std::get<QString>(v);
    return qs("NULL");
}

} // namespace

class DbViewLoad {
public:
    static QCoro::Task<> run(QPointer<DbViewPage> page, QString table) {
        // The name comes from our own table list, never from typed text.
        const QString sql =
            QStringLiteral("SELECT * FROM \"%1\" LIMIT %2").arg(table).arg(DbViewPage::shownRows);
        const SqlResult result = co_await db().customSelect(sql);
        // Counted apart from the rows, which LIMIT cuts: of a table with 1200 rows the grid shows
        // 500 and the label still says 1200.
        const QString countSql = QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table);
        const SqlResult counted = co_await db().customSelect(countSql);
        const qint64 total = counted.rows.isEmpty() ? 0 : std::get<qint64>(counted.rows[0][0]);
        if (!page)
            co_return;
        // Nothing below suspends, so the page checked just above stays valid until the grid is
        // filled.
        QTableWidget* view = page->m_view;
        view->clear();
        view->setColumnCount(result.columns.size());
        view->setHorizontalHeaderLabels(result.columns);
        view->setRowCount(result.rows.size());
        // A stored password is never shown, not even to a developer looking at the tables.
        const int secret = result.columns.indexOf(QStringLiteral("password"));
        for (int r = 0; r < result.rows.size(); ++r)
            for (int c = 0; c < result.rows[r].size(); ++c) {
                // indexOf() gives -1 for a table without such a column, and c never equals that,
                // so nothing is masked there. A null is left to read NULL.
                const bool hidden = c == secret && !isNull(result.rows[r][c]);
                view->setItem(r, c,
                              new QTableWidgetItem(hidden ? qs("••••••") : cellText(result.rows[r][c])));
            }
        page->m_count->setText(qs("共 %1 行").arg(total));
    }
};

DbViewPage::DbViewPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(qs("db_view_page"));
    setAccessibleName(qs("数据库查看器"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The bar's own back arrow leads, as on every page.
    layout->addWidget(AppTheme::createGradientAppBar(qs("数据库查看器"), nullptr, this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 8, 12, 0);
    auto* caption = kit::label(qs("数据表"), kit::Role::body, this);
    m_tables = new QComboBox(this);
    m_tables->setObjectName(qs("db_view_tables"));
    caption->setBuddy(m_tables);
    m_tables->setAccessibleName(qs("数据表"));
    for (const TableSchema* t : MyDatabase::allTables())
        m_tables->addItem(t->sqlName);
    row->addWidget(caption);
    row->addWidget(m_tables, 1);
    m_count = kit::label(QString(), kit::Role::muted, this);
    row->addWidget(m_count);
    layout->addLayout(row);
    m_view = new QTableWidget(this);
    m_view->setObjectName(qs("db_view_rows"));
    m_view->setAccessibleName(qs("表内容"));
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_view, 1);
    // Connected after the box is filled: the first addItem() already changes the current text, and
    // would start a load besides the one below.
    connect(m_tables, &QComboBox::currentTextChanged, this, [this](const QString& t) { showTable(t); });
    showTable(m_tables->currentText());
}

void DbViewPage::showTable(const QString& table) {
    runDetached(DbViewLoad::run(QPointer<DbViewPage>(this), table), qs("数据库查看器"));
}
