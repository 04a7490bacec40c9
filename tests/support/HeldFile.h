#pragma once

#include <QString>
#include <sqlite3.h>

namespace test {

// Another program holding the data file as the sqlite3 shell does after "BEGIN EXCLUSIVE;": on a file
// in write-ahead mode every write waits on it and fails once its wait is over, while reads go on. With
// `readsToo` it holds the file as a tool in exclusive locking mode does, reads included. It lets go
// when told or when it ends (a connection of its own, closed then).
class AnotherProgramHolds {
public:
    explicit AnotherProgramHolds(const QString& path, bool readsToo = false) {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        if (readsToo)
            exec("PRAGMA locking_mode = EXCLUSIVE;");
        exec("BEGIN EXCLUSIVE; SELECT COUNT(*) FROM users;");
    }
    ~AnotherProgramHolds() { letGo(); }
    AnotherProgramHolds(const AnotherProgramHolds&) = delete;
    AnotherProgramHolds& operator=(const AnotherProgramHolds&) = delete;

    // Whether it took the file (a transaction is open on it).
    bool holds() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }
    void letGo() {
        if (!m_db)
            return;
        exec("COMMIT;");
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    void exec(const char* sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    sqlite3* m_db = nullptr;
};

} // namespace test
