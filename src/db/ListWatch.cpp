// The pre-update hook's declarations are behind this switch; the library has the hook when the build
// found it (WELKO_HAVE_PREUPDATE_HOOK), else every watch is broken from the start and lists count anew.
#ifdef WELKO_HAVE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>

#include "db/ListWatch.h"

#include <algorithm>
#include <cstring>

namespace {

// -1, 0 or 1 as the value compares with the test's value the way SQLite compares them; none when
// the two are of kinds SQLite would convert before comparing (the watch cannot tell then).
std::optional<int> compare(sqlite3_value* v, const SqlValue& want, const QByteArray& wantUtf8) {
    // Branches on the stored value's type. Numbers compare with numbers and text with text; a
    // mixed pair or a blob gives none, which the caller treats as unknown.
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        if (const auto* i = std::get_if<qint64>(&want)) {
            if (type == SQLITE_INTEGER) {
                // Two integers are compared as integers, because a double cannot tell neighbours
                // above 2^53 apart: 9007199254740993 would equal 9007199254740992.
                const qint64 have = sqlite3_value_int64(v);
                return have < *i ? -1 : have > *i ? 1 : 0;
            }
            const double have = sqlite3_value_double(v);
            return have < double(*i) ? -1 : have > double(*i) ? 1 : 0;
        }
        if (const auto* d = std::get_if<double>(&want)) {
            const double have = sqlite3_value_double(v);
            return have < *d ? -1 : have > *d ? 1 : 0;
        }
        return std::nullopt;
    }
    if (type == SQLITE_TEXT && std::holds_alternative<QString>(want)) {
        const auto* text = sqlite3_value_text(v);
        // Must follow sqlite3_value_text, which may convert the value to UTF-8; the byte count
        // then belongs to that text.
        const int bytes = sqlite3_value_bytes(v);
        // Compares bytes as SQLite's BINARY collation does, and the shorter text sorts first on a
        // tie: "ab" against "abc" matches over 2 bytes, then 2 < 3 gives -1. With no common bytes
        // memcmp is skipped.
        const int common = std::min<int>(bytes, int(wantUtf8.size()));
        const int c = common > 0 ? std::memcmp(text, wantUtf8.constData(), size_t(common)) : 0;
        if (c != 0)
            return c < 0 ? -1 : 1;
        return bytes < wantUtf8.size() ? -1 : bytes > wantUtf8.size() ? 1 : 0;
    }
    return std::nullopt;
}

} // namespace

ListWatchHub::ListWatchHub(sqlite3* db)
    : m_db(db) {}

ListWatchHub::~ListWatchHub() {
    // Callers may hold their watches longer than the hub lives; breaking them first stops them
    // from passing as exact when nobody feeds them any more.
    breakAll();
#ifdef WELKO_HAVE_PREUPDATE_HOOK
    if (m_hooked) {
        // The hooks carry a pointer to this hub, so they must go before it does. The connection
        // must still be open here.
        sqlite3_preupdate_hook(m_db, nullptr, nullptr);
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
    }
#endif
}

std::shared_ptr<const ListWatch> ListWatchHub::watch(const QString& table, const QList<ColumnTest>& tests) {
    auto watch = std::make_shared<ListWatch>();
#ifndef WELKO_HAVE_PREUPDATE_HOOK
    watch->m_intact = false;
    return watch;
#else
    const QByteArray name = table.toUtf8();
    // Columns are learned once per table and reused by later watches. The name must be spelled as
    // SQLite reports it to the hook, since rowWritten compares the bytes.
    auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const Table& t) { return t.name == name; });
    if (it == m_tables.end()) {
        Table t;
        t.name = name;
        sqlite3_stmt* stmt = nullptr;
        const QByteArray sql = "SELECT * FROM main.\"" + name + "\"";
        // If preparing fails the column list stays empty, so any test on the table yields a broken
        // watch. Finalizing the null statement does nothing.
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &stmt, nullptr) == SQLITE_OK) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                t.columns << QString::fromUtf8(sqlite3_column_name(stmt, c));
        }
        sqlite3_finalize(stmt);
        m_tables.push_back(std::move(t));
        it = std::prev(m_tables.end());
    }
    for (const ColumnTest& test : tests) {
        // The position in SELECT * serves as the column number that rowWritten passes to the
        // pre-update functions.
        const int column = int(it->columns.indexOf(test.column));
        if (column < 0) {
            watch->m_intact = false;
            return watch;
        }
        // The text is converted once here, not again for every row written.
        const auto* text = std::get_if<QString>(&test.value);
        watch->m_tests.push_back({column, test.op, test.value, text ? text->toUtf8() : QByteArray()});
    }
    // The hub holds weak pointers only: a watch ends when its last holder drops it, and its dead
    // entry is cleared at the next watch on that table.
    std::erase_if(it->watches, [](const std::weak_ptr<ListWatch>& w) { return w.expired(); });
    it->watches.push_back(watch);
    if (!m_hooked) {
        // Hooked at the first watch only: a connection nobody watches writes as SQLite alone does.
        sqlite3_preupdate_hook(m_db, &ListWatchHub::preUpdate, this);
        sqlite3_rollback_hook(m_db, &ListWatchHub::rolledBack, this);
        m_hooked = true;
    }
    return watch;
#endif
}

void ListWatchHub::breakAll() {
    for (Table& t : m_tables) {
        for (const std::weak_ptr<ListWatch>& w : t.watches)
            if (const std::shared_ptr<ListWatch> watch = w.lock())
                watch->m_intact = false;
        // A broken watch never recovers, so there is no reason to keep feeding it.
        t.watches.clear();
    }
}

void ListWatchHub::rolledBack(void* self) {
    // The counts keep no history per transaction, so undone changes cannot be subtracted; breaking
    // the watches is the only answer.
    static_cast<ListWatchHub*>(self)->breakAll();
}

void ListWatchHub::preUpdate(void* self, sqlite3*, int op, const char* schema, const char* table, long long,
                             long long) {
    if (std::strcmp(schema, "main") == 0)
        static_cast<ListWatchHub*>(self)->rowWritten(op, table);
}

void ListWatchHub::rowWritten([[maybe_unused]] int op, [[maybe_unused]] const char* table) {
#ifdef WELKO_HAVE_PREUPDATE_HOOK
    // Works out for each live watch whether the row was in its list before the write and whether
    // it will be after, then counts the difference.
    for (Table& t : m_tables) {
        if (t.watches.empty() || std::strcmp(t.name.constData(), table) != 0)
            continue;
        for (const std::weak_ptr<ListWatch>& w : t.watches) {
            const std::shared_ptr<ListWatch> watch = w.lock();
            if (!watch || !watch->m_intact)
                continue;
            // 1 or 0 for a row in or out of the list; -1 when a value cannot be compared.
            const auto member = [&](bool before) {
                int verdict = 1;
                for (const ListWatch::Test& test : watch->m_tests) {
                    sqlite3_value* v = nullptr;
                    const int rc = before ? sqlite3_preupdate_old(m_db, test.column, &v)
                                          : sqlite3_preupdate_new(m_db, test.column, &v);
                    if (rc != SQLITE_OK || !v)
                        return -1;
                    if (sqlite3_value_type(v) == SQLITE_NULL)
                        return 0;
                    const std::optional<int> c = compare(v, test.value, test.utf8);
                    if (!c) {
                        // An unknown test does not end the loop, because a later test may still
                        // fail and put the row outside for certain. Only if no other test rules
                        // the row out does the unknown count.
                        verdict = -1;
                        continue;
                    }
                    const bool met = test.op == ColumnTest::Equal     ? *c == 0
                                     : test.op == ColumnTest::Greater ? *c > 0
                                     : test.op == ColumnTest::AtLeast ? *c >= 0
                                                                      : *c < 0;
                    if (!met)
                        return 0;
                }
                return verdict;
            };
            // An insert has no old row and a delete no new one, so that side is outside the list
            // without asking SQLite for values.
            const int before = op == SQLITE_INSERT ? 0 : member(true);
            const int after = op == SQLITE_DELETE ? 0 : member(false);
            if (before < 0 || after < 0) {
                // One undecided side is enough to make the totals doubtful, so the watch is given
                // up rather than guessed at.
                watch->m_intact = false;
                continue;
            }
            if (before == 0 && after == 0)
                continue;
            ++watch->m_changes;
            // Entering gives 1 - 0 = +1 and leaving 0 - 1 = -1. An update that stays inside gives
            // 0, yet still counts as a change because the row may have moved.
            watch->m_netRows += after - before;
        }
    }
#endif
}
