#include "db/SearchIndex.h"

#include "common/AppError.h"
#include "db/SqliteConnection.h"

#include <QHash>
#include <algorithm>
#include <limits>
#include <sqlite3.h>

namespace {

int tokenizerCreate(void*, const char**, int, Fts5Tokenizer** out) {
    // The tokenizer keeps no state; any non-null handle will do.
    static int instance = 0;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

void tokenizerDelete(Fts5Tokenizer*) {}

int utf8Length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xE)
        return 3;
    if ((lead >> 3) == 0x1E)
        return 4;
    return 1; // a stray continuation byte stands alone
}

using TokenFn = int (*)(void*, int, const char*, int, int, int);

// The length in bytes of the character at `at`, cut at the end of the text.
int charLength(const char* text, int at, int size) {
    return std::min(utf8Length(static_cast<unsigned char>(text[at])), size - at);
}

// The token of the bytes [begin, end): the text itself, or a copy with its ASCII capitals folded
// into `buffer` (at least end - begin bytes) when it has any.
const char* folded(const char* text, int begin, int end, char* buffer) {
    const char* out = text + begin;
    for (int i = begin; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            for (int k = begin; k < end; ++k) {
                const auto b = static_cast<unsigned char>(text[k]);
                buffer[k - begin] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            }
            return buffer;
        }
    }
    return out;
}

int tokenize(Fts5Tokenizer*, void* context, int, const char* text, int size, TokenFn token) {
    char buffer[16]; // room for the widest vector store the compiler makes of the copy
    for (int at = 0; at < size;) {
        const int length = charLength(text, at, size);
        const int rc = token(context, 0, folded(text, at, at + length, buffer), length, at, at + length);
        if (rc != SQLITE_OK)
            return rc;
        at += length;
    }
    return SQLITE_OK;
}

// The spellings' tokenizer: every character, as above, and at the same place the three characters
// that begin there. A phrase typed with three or more characters is looked up by its three-character
// pieces, which few spellings share, instead of by single letters that nearly all of them hold; a
// phrase of one or two characters still finds its letters.
int tokenizeGrams(Fts5Tokenizer*, void* context, int flags, const char* text, int size, TokenFn token) {
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    char buffer[16];
    // A query of three or more characters: consecutive pieces at consecutive places, so that the
    // phrase holds exactly where the text does.
    bool piecesOnly = false;
    if (query) {
        int chars = 0;
        for (int at = 0; at < size && chars < 3; at += charLength(text, at, size))
            ++chars;
        piecesOnly = chars >= 3;
    }
    for (int at = 0; at < size;) {
        const int length = charLength(text, at, size);
        int rc = SQLITE_OK;
        if (!piecesOnly)
            rc = token(context, 0, folded(text, at, at + length, buffer), length, at, at + length);
        if (rc == SQLITE_OK && (piecesOnly || !query)) {
            const int second = at + length;
            const int third = second < size ? second + charLength(text, second, size) : size;
            if (third < size) {
                const int end = third + charLength(text, third, size);
                rc = token(context, piecesOnly ? 0 : FTS5_TOKEN_COLOCATED, folded(text, at, end, buffer),
                           end - at, at, end);
            }
        }
        if (rc != SQLITE_OK)
            return rc;
        at += length;
    }
    return SQLITE_OK;
}

fts5_api* fts5Api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

} // namespace

namespace SearchIndex {

namespace {

const QStringList indexedTables = {QStringLiteral("words"), QStringLiteral("meaning_items")};

// The triggers that keep a table's full-text index in step, row by row. They are TEMP triggers of
// each connection, not part of the file: a trigger that writes a full-text index costs every row of
// a batch dearly even when it does nothing, so a batch drops them and leaves its rows to the filler
// (BulkWrite). A row the filler has still to index has no entries: its writes leave the index alone.
QStringList triggerSql(const QString& table) {
    const QString column = indexedColumn(table);
    const QString fts = table + QStringLiteral("_fts");
    const auto notPending = [&](const char* row) {
        return QStringLiteral("WHERE NOT EXISTS (SELECT 1 FROM main.%1 p WHERE p.tbl = '%2' AND "
                              "%3.rowid > p.lo AND %3.rowid <= p.hi)")
            .arg(QString::fromLatin1(pendingTable), table, QString::fromLatin1(row));
    };
    const QString add = QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT new.rowid, new.%2 %3;")
                            .arg(fts, column, notPending("new"));
    const QString remove =
        QStringLiteral("INSERT INTO %1 (%1, rowid, %2) SELECT 'delete', old.rowid, old.%2 %3;")
            .arg(fts, column, notPending("old"));
    return {
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1_insert AFTER INSERT ON main.%2 BEGIN %3 END")
            .arg(fts, table, add),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1_delete AFTER DELETE ON main.%2 BEGIN %3 END")
            .arg(fts, table, remove),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1_update AFTER UPDATE ON main.%2 BEGIN %3 %4 END")
            .arg(fts, table, remove, add),
    };
}

QStringList dropTriggerSql(const QString& table) {
    const QString fts = table + QStringLiteral("_fts");
    return {QStringLiteral("DROP TRIGGER IF EXISTS temp.%1_insert").arg(fts),
            QStringLiteral("DROP TRIGGER IF EXISTS temp.%1_delete").arg(fts),
            QStringLiteral("DROP TRIGGER IF EXISTS temp.%1_update").arg(fts)};
}

} // namespace

QString indexedColumn(const QString& table) {
    if (table == QLatin1String("words"))
        return QStringLiteral("spell");
    if (table == QLatin1String("meaning_items"))
        return QStringLiteral("meaning");
    return {};
}

void installTriggers(SqliteConnection& connection) {
    for (const QString& table : indexedTables)
        for (const QString& statement : triggerSql(table))
            connection.exec(statement);
}

namespace {
// The batch's keys as one JSON array, read back in SQL by json_each: one bound value for the whole
// batch instead of one insert per row.
QString keysJson(int count, const std::function<QString(int)>& keyOf) {
    QString out;
    out.reserve(count * 12 + 2);
    out += QLatin1Char('[');
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QLatin1Char('"');
        for (const QChar c : keyOf(i)) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                out += QLatin1Char('\\');
                out += c;
            } else if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
        out += QLatin1Char('"');
    }
    out += QLatin1Char(']');
    return out;
}
} // namespace

BulkWrite::BulkWrite(SqliteConnection& connection, const QString& table, int count,
                     const std::function<QString(int)>& keyOf)
    : m_connection(connection)
    , m_table(table)
    , m_column(indexedColumn(table)) {
    if (m_column.isEmpty())
        return;
    const std::optional<qint64> largest = m_connection.largestRowid(m_table);
    m_lastRowid = largest.value_or(std::numeric_limits<qint64>::min());
    if (largest) {
        // The keys as one value only where they are looked up in the table's own index: a table that
        // holds as many rows as the batch, or one whose new rowids are picked at random (finish).
        if (m_lastRowid >= qint64(count))
            m_keys = keysJson(count, keyOf);
        m_stored = storedRowsWithKeys(count, keyOf);
        // The entries of the rows that the batch replaces go first, while their old texts can be read.
        if (m_stored != QLatin1String("[]"))
            m_connection.execute(
                QStringLiteral(
                    "INSERT INTO %1_fts (%1_fts, rowid, %2) SELECT 'delete', t.rowid, t.%2 FROM main.%1 t "
                    "WHERE t.rowid IN (SELECT value FROM json_each(?)) AND NOT EXISTS (SELECT 1 FROM main.%3 "
                    "p "
                    "WHERE p.tbl = '%1' AND t.rowid > p.lo AND t.rowid <= p.hi)")
                    .arg(m_table, m_column, QString::fromLatin1(pendingTable)),
                {m_stored});
    }
    for (const QString& statement : dropTriggerSql(m_table))
        m_connection.exec(statement);
    m_active = true;
}

QString BulkWrite::storedRowsWithKeys(int count, const std::function<QString(int)>& keyOf) {
    // A book into a file that holds fewer rows than the book (a learner's other book): the stored keys
    // are read once and looked up among the batch's, instead of looking up each of the batch's keys in
    // the table's index, which a new book's keys all miss.
    std::vector<qint64> found;
    if (m_lastRowid < qint64(count)) {
        // The smaller side is hashed: the stored rows, stepped straight from the statement.
        QHash<QString, qint64> stored;
        stored.reserve(qsizetype(std::max<qint64>(m_lastRowid, 0)));
        sqlite3_stmt* statement =
            m_connection.prepare(QStringLiteral("SELECT rowid, id FROM main.%1").arg(m_table));
        const SqliteConnection::ResetOnExit reset{statement};
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (sqlite3_column_type(statement, 1) != SQLITE_TEXT)
                continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            stored.insert(QString::fromUtf8(text, sqlite3_column_bytes(statement, 1)),
                          sqlite3_column_int64(statement, 0));
        }
        if (rc != SQLITE_DONE)
            m_connection.fail(rc);
        for (int i = 0; i < count && !stored.isEmpty(); ++i) {
            const auto it = stored.constFind(keyOf(i));
            if (it == stored.cend())
                continue;
            // A key the batch holds twice names one stored row.
            found.push_back(it.value());
            stored.erase(it);
        }
    } else {
        const SqlResult stored = m_connection.query(
            QStringLiteral("SELECT t.rowid FROM main.%1 t WHERE t.id IN (SELECT value FROM json_each(?))")
                .arg(m_table),
            {m_keys});
        for (const QList<SqlValue>& row : stored.rows)
            found.push_back(std::get<qint64>(row[0]));
    }
    QString out;
    out.reserve(qsizetype(found.size()) * 8 + 2);
    out += QLatin1Char('[');
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QString::number(found[i]);
    }
    out += QLatin1Char(']');
    return out;
}

void BulkWrite::finish() {
    if (!m_active)
        return;
    // Near the largest possible rowid SQLite picks new ones at random: then the rows are found by
    // their keys.
    constexpr qint64 randomRowids = SqliteConnection::randomRowidsFrom;
    if (m_lastRowid >= randomRowids) {
        m_connection.execute(
            QStringLiteral("INSERT INTO %1_fts (rowid, %2) SELECT t.rowid, t.%2 FROM main.%1 t "
                           "WHERE t.id IN (SELECT value FROM json_each(?))")
                .arg(m_table, m_column),
            {m_keys});
    } else {
        // The batch's rows are the rowids above the largest before it: that range waits for the filler,
        // which indexes it a slice at a time once the batch is committed.
        const std::optional<qint64> largest = m_connection.largestRowid(m_table);
        if (largest && *largest > m_lastRowid) {
            // Every row above the batch's start is the batch's own: what older ranges held up there was
            // deleted before it, and their rowids are taken again by the batch's rows, which must be
            // indexed once.
            const QString pending = QString::fromLatin1(pendingTable);
            m_connection.execute(QStringLiteral("DELETE FROM main.%1 WHERE tbl = ? AND lo >= ?").arg(pending),
                                 {SqlValue(m_table), SqlValue(m_lastRowid)});
            m_connection.execute(
                QStringLiteral("UPDATE main.%1 SET hi = ? WHERE tbl = ? AND hi > ?").arg(pending),
                {SqlValue(m_lastRowid), SqlValue(m_table), SqlValue(m_lastRowid)});
            m_connection.execute(QStringLiteral("INSERT INTO main.%1 (tbl, lo, hi) VALUES (?, ?, ?)")
                                     .arg(QString::fromLatin1(pendingTable)),
                                 {SqlValue(m_table), SqlValue(m_lastRowid), SqlValue(*largest)});
        }
    }
    // Rows of the batch's keys that it did not replace (an ignored row, or rows after a failure) keep
    // their rowids: their entries, removed before the batch, come back. They are among the rows that
    // held those keys before it; a replaced one is gone from its rowid.
    if (!m_stored.isEmpty() && m_stored != QLatin1String("[]") && m_lastRowid < randomRowids)
        m_connection.execute(
            QStringLiteral(
                "INSERT INTO %1_fts (rowid, %2) SELECT t.rowid, t.%2 FROM main.%1 t WHERE t.rowid IN "
                "(SELECT value FROM json_each(?)) AND t.rowid <= ? AND NOT EXISTS (SELECT 1 FROM "
                "main.%3 p WHERE p.tbl = '%1' AND t.rowid > p.lo AND t.rowid <= p.hi)")
                .arg(m_table, m_column, QString::fromLatin1(pendingTable)),
            {m_stored, SqlValue(m_lastRowid)});
    m_keys.clear();
    m_stored.clear();
    for (const QString& statement : triggerSql(m_table))
        m_connection.exec(statement);
    m_active = false;
}

BulkWrite::~BulkWrite() {
    if (!m_active)
        return;
    // A failed batch. Inside a transaction that goes on, the rows it wrote before the failure stay
    // (and the rows they replaced left the index before it): they wait for the filler as a finished
    // batch's do. A transaction rolled back takes that back with them. The triggers come back either
    // way, so that later writes keep the index in step.
    try {
        finish();
    } catch (...) {
        try {
            for (const QString& statement : triggerSql(m_table))
                m_connection.exec(statement);
        } catch (...) {
        }
    }
}

void registerTokenizer(sqlite3* db) {
    fts5_api* api = fts5Api(db);
    if (!api)
        throw AppError(QStringLiteral("SQLite 缺少全文索引(FTS5)支持"));
    static fts5_tokenizer chars = {&tokenizerCreate, &tokenizerDelete, &tokenize};
    static fts5_tokenizer grams = {&tokenizerCreate, &tokenizerDelete, &tokenizeGrams};
    for (const auto& [name, tokenizer] :
         {std::pair{tokenizerName, &chars}, std::pair{gramTokenizerName, &grams}}) {
        const int rc = api->xCreateTokenizer(api, name, nullptr, tokenizer, nullptr);
        if (rc != SQLITE_OK)
            throw AppError(QStringLiteral("无法注册分词器: ") + QString::fromUtf8(sqlite3_errstr(rc)));
    }
}

namespace {
const Candidates* g_candidates = nullptr;

void candidate(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (!g_candidates) {
        sqlite3_result_error(context, "welko_candidate: no candidates are set", -1);
        return;
    }
    const std::optional<bool> answer = g_candidates->ask(sqlite3_value_int64(arguments[0]));
    if (!answer) {
        sqlite3_result_error(context, "welko_candidate: the walk passed more rows than it may", -1);
        return;
    }
    sqlite3_result_int(context, *answer ? 1 : 0);
}
} // namespace

void registerFunctions(sqlite3* db) {
    // Direct only: a trigger or view that a file brings along never calls it. Not deterministic: its
    // answer is the set of the moment.
    const int rc = sqlite3_create_function_v2(db, candidateFunction, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                              nullptr, &candidate, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw AppError(QStringLiteral("无法注册搜索函数: ") + QString::fromUtf8(sqlite3_errstr(rc)));
}

Candidates::Candidates(std::vector<qint64> rowids, qint64 mostAsked)
    : m_rowids(std::move(rowids))
    , m_outer(g_candidates)
    , m_mostAsked(mostAsked) {
    std::sort(m_rowids.begin(), m_rowids.end());
    g_candidates = this;
}

Candidates::~Candidates() {
    g_candidates = m_outer;
}

bool Candidates::contains(qint64 rowid) const {
    return std::binary_search(m_rowids.begin(), m_rowids.end(), rowid);
}

std::optional<bool> Candidates::ask(qint64 rowid) const {
    if (++m_asked > m_mostAsked)
        return std::nullopt;
    return contains(rowid);
}

namespace {
// A merge copies each term's entries whole, however long: the single letters of a large book's
// spellings made one merge step of the upper levels cost 100 ms. Segments merged sixteen at a time
// (FTS5's largest block; its default is four) keep an index of 100,000 spellings filled in slices
// two levels deep, so that no merge ever copies the entries of the whole book, and a search reads
// about as many segments as before. A crisis merge (of a whole level, inside a write) must not come
// before the sixteenth segment.
constexpr int segmentsPerMerge = 16;
constexpr int crisisSegments = 2 * segmentsPerMerge;

QString settingSql(const char* table, const char* key, int value) {
    return QStringLiteral("INSERT INTO %1_fts (%1_fts, rank) VALUES ('%2', %3)")
        .arg(QString::fromLatin1(table), QString::fromLatin1(key))
        .arg(value);
}
} // namespace

const QStringList& createSql() {
    static const QStringList statements = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_words_spell_nocase ON words (spell COLLATE NOCASE)"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_meaning_items_popularity ON meaning_items (popularity)"),
        // No column sizes: nothing ranks by them, and keeping one more row per indexed row made
        // filling the indexes several times slower.
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS words_fts USING fts5(spell, content='words', "
                       "tokenize='%1', columnsize=0)")
            .arg(QString::fromLatin1(gramTokenizerName)),
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS meaning_items_fts USING fts5(meaning, "
                       "content='meaning_items', tokenize='%1', columnsize=0)")
            .arg(QString::fromLatin1(tokenizerName)),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS %1 (tbl TEXT NOT NULL, lo INTEGER NOT NULL, hi INTEGER NOT "
            "NULL, PRIMARY KEY (tbl, lo))")
            .arg(QString::fromLatin1(pendingTable)),
        settingSql("words", "usermerge", segmentsPerMerge),
        settingSql("words", "crisismerge", crisisSegments),
        settingSql("words", "automerge", segmentsPerMerge),
        settingSql("meaning_items", "usermerge", segmentsPerMerge),
        settingSql("meaning_items", "crisismerge", crisisSegments),
        settingSql("meaning_items", "automerge", segmentsPerMerge),
    };
    return statements;
}

namespace {

bool mergesOnItsOwn(SqliteConnection& c, const QString& table) {
    const SqlResult set =
        c.query(QStringLiteral("SELECT v FROM main.%1_fts_config WHERE k = 'automerge'").arg(table), {});
    return set.rows.isEmpty() || set.rows[0][0] != SqlValue(qint64(0));
}

// Whether the index merges as this program's filler merges it. An older program's fill, cut short,
// leaves an index that merges only when told, at FTS5's four segments a merge: the filler takes it over
// as an index it starts on, so that the rest of that fill merges sixteen at a time and the index then
// merges on its own as every index of this program does, not at FTS5's defaults until its next fill.
bool mergesAsTheFillerDoes(SqliteConnection& c, const QString& table) {
    const SqlResult set =
        c.query(QStringLiteral("SELECT v FROM main.%1_fts_config WHERE k = 'usermerge'").arg(table), {});
    return !set.rows.isEmpty() && set.rows[0][0] == SqlValue(qint64(segmentsPerMerge));
}

void setIndexValue(SqliteConnection& c, const QString& table, const char* key, int value) {
    c.execute(QStringLiteral("INSERT INTO %1_fts (%1_fts, rank) VALUES ('%2', ?)")
                  .arg(table, QString::fromLatin1(key)),
              sqlParams(qint64(value)));
}

// A file made by an older version merges four at a time until its next fill.
void mergeOnItsOwn(SqliteConnection& c, const QString& table, bool yes) {
    if (!yes) {
        setIndexValue(c, table, "usermerge", segmentsPerMerge);
        setIndexValue(c, table, "crisismerge", crisisSegments);
    }
    setIndexValue(c, table, "automerge", yes ? segmentsPerMerge : 0);
}

// Some of the index's merge work; false when none was left.
bool mergeSome(SqliteConnection& c, const QString& table) {
    const qint64 before = sqlite3_total_changes64(c.handle());
    c.execute(QStringLiteral("INSERT INTO %1_fts (%1_fts, rank) VALUES ('merge', ?)").arg(table),
              sqlParams(qint64(mergePages)));
    // The command counts as fewer than two changes when it found nothing to merge.
    return sqlite3_total_changes64(c.handle()) - before >= 2;
}

// An index the filler left merging only when told: some of what is left, or its own merging back.
bool finishMerging(SqliteConnection& c) {
    for (const QString& table : indexedTables) {
        if (mergesOnItsOwn(c, table))
            continue;
        if (!mergesAsTheFillerDoes(c, table))
            mergeOnItsOwn(c, table, false);
        if (mergeSome(c, table))
            return true;
        mergeOnItsOwn(c, table, true);
    }
    return false;
}

} // namespace

bool mergeSome(SqliteConnection& c) {
    for (const QString& table : indexedTables)
        if (!mergesOnItsOwn(c, table) && mergeSome(c, table))
            return true;
    return false;
}

bool fillSome(SqliteConnection& c, int rows, int* taken) {
    return fillSome(
        c, [rows](const QString&) { return rows; }, taken, nullptr);
}

bool fillSome(SqliteConnection& c, const std::function<int(const QString& table)>& rowsOf, int* taken,
              QString* tableTaken) {
    if (taken)
        *taken = 0;
    if (tableTaken)
        tableTaken->clear();
    const SqlResult range = c.query(QStringLiteral("SELECT tbl, lo, hi FROM main.%1 ORDER BY tbl, lo LIMIT 1")
                                        .arg(QString::fromLatin1(pendingTable)),
                                    {});
    if (range.rows.isEmpty())
        return finishMerging(c);
    const QString table = std::get<QString>(range.rows[0][0]);
    const qint64 lo = std::get<qint64>(range.rows[0][1]);
    const qint64 hi = std::get<qint64>(range.rows[0][2]);
    const QString column = indexedColumn(table);
    const SqlParams key = sqlParams(table, lo);
    const QString forget =
        QStringLiteral("DELETE FROM main.%1 WHERE tbl = ? AND lo = ?").arg(QString::fromLatin1(pendingTable));
    if (column.isEmpty()) { // a table this program no longer indexes
        c.execute(forget, key);
        return true;
    }
    const SqlResult end = c.query(
        QStringLiteral("SELECT max(rowid), count(*) FROM (SELECT rowid FROM main.%1 WHERE rowid > ? AND "
                       "rowid <= ? ORDER BY rowid LIMIT ?)")
            .arg(table),
        sqlParams(lo, hi, qint64(rowsOf(table))));
    const SqlValue last = end.rows.value(0).value(0);
    if (!std::holds_alternative<qint64>(last)) { // the range's rows are gone
        c.execute(forget, key);
        return true;
    }
    const qint64 through = std::get<qint64>(last);
    if (taken)
        *taken = static_cast<int>(std::get<qint64>(end.rows[0][1]));
    if (tableTaken)
        *tableTaken = table;
    if (mergesOnItsOwn(c, table) || !mergesAsTheFillerDoes(c, table))
        mergeOnItsOwn(c, table, false);
    c.execute(
        QStringLiteral("INSERT INTO %1_fts (rowid, %2) SELECT rowid, %2 FROM main.%1 WHERE rowid > ? AND "
                       "rowid <= ?")
            .arg(table, column),
        sqlParams(lo, through));
    if (through >= hi)
        c.execute(forget, key);
    else
        c.execute(QStringLiteral("UPDATE main.%1 SET lo = ? WHERE tbl = ? AND lo = ?")
                      .arg(QString::fromLatin1(pendingTable)),
                  sqlParams(through, table, lo));
    return true;
}

QStringList dropSql() {
    return {QStringLiteral("DROP TABLE IF EXISTS words_fts"),
            QStringLiteral("DROP TABLE IF EXISTS meaning_items_fts")};
}

QList<Fill> fills() {
    QList<Fill> out;
    for (const QString& table : indexedTables)
        out << Fill{table + QStringLiteral("_fts"), table, indexedColumn(table)};
    return out;
}

QString phraseQuery(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace SearchIndex
