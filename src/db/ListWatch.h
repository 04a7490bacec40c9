#pragma once

#include "db/Sql.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

struct sqlite3;

// A condition on one column of a list's table, as the list's WHERE clause states it. A NULL never
// meets it, as in SQL.
struct ColumnTest {
    enum Op { Equal, Greater, AtLeast, Below };
    QString column;
    Op op = Equal;
    SqlValue value;
};

// What the connection did to the rows of one list (the rows of a table meeting every test) since the
// watch began: a list's total and the places of its rows stay known across writes that leave it
// alone, and its total follows the rows that enter or leave it, without counting the list again.
// Exact only while intact(): a rollback, a failed statement, a value the watch cannot compare as SQL
// would, or the connection's end breaks it for good (what was seen may not have happened).
class ListWatch {
public:
    bool intact() const { return m_intact; }
    // Rows that entered the list minus rows that left it.
    qint64 netRows() const { return m_netRows; }
    // Rows of the list written: entered, left, or changed while in it (their places may have moved).
    quint64 changes() const { return m_changes; }

private:
    friend class ListWatchHub;
    struct Test {
        int column;
        ColumnTest::Op op;
        SqlValue value;
        QByteArray utf8; // a text value as SQLite compares it
    };
    std::vector<Test> m_tests;
    bool m_intact = true;
    qint64 m_netRows = 0;
    quint64 m_changes = 0;
};

// The watches of one connection, fed by its pre-update hook (every row written, with its values
// before and after) and its rollback hook. Only tables of the main file are watched.
class ListWatchHub {
public:
    explicit ListWatchHub(sqlite3* db);
    ~ListWatchHub();
    ListWatchHub(const ListWatchHub&) = delete;
    ListWatchHub& operator=(const ListWatchHub&) = delete;

    // A watch of the rows of `table` meeting every test; a broken one when a column is not in the
    // table. Prepares (never runs) a statement to learn the table's columns.
    std::shared_ptr<const ListWatch> watch(const QString& table, const QList<ColumnTest>& tests);
    // Breaks every watch: what the connection saw may have been undone.
    void breakAll();

private:
    struct Table {
        QByteArray name;
        QList<QString> columns;
        std::vector<std::weak_ptr<ListWatch>> watches;
    };
    static void preUpdate(void* self, sqlite3* db, int op, const char* schema, const char* table, long long,
                          long long);
    static void rolledBack(void* self);
    void rowWritten(int op, const char* table);

    sqlite3* m_db;
    std::vector<Table> m_tables;
    bool m_hooked = false;
};
