#pragma once

#include "BlockOn.h"

#include "db/Database.h"
#include "db/SqliteConnection.h"

#include <sqlite3.h>

// The work SQLite does for what runs meanwhile, in its own virtual-machine steps (not time: the same
// on a busy machine): statements are counted from their start to their end.
class SqliteSteps {
public:
    SqliteSteps() {
        test::blockOn(db().run([this](SqliteConnection& c) {
            sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &SqliteSteps::traced,
                             this);
        }));
    }
    ~SqliteSteps() {
        test::blockOn(
            db().run([](SqliteConnection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); }));
    }
    SqliteSteps(const SqliteSteps&) = delete;
    SqliteSteps& operator=(const SqliteSteps&) = delete;
    template <typename F> qint64 during(F&& f) {
        m_steps = 0;
        f();
        return m_steps;
    }

private:
    static int traced(unsigned kind, void* self, void* stmt, void*) {
        const int steps = sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_VM_STEP, 1);
        if (kind == SQLITE_TRACE_PROFILE)
            static_cast<SqliteSteps*>(self)->m_steps += steps;
        return 0;
    }
    qint64 m_steps = 0;
};
