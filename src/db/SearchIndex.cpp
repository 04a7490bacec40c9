#include "db/SearchIndex.h"

#include "common/AppError.h"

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

int tokenize(Fts5Tokenizer*, void* context, int, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
    int at = 0;
    while (at < size) {
        const auto lead = static_cast<unsigned char>(text[at]);
        int length = utf8Length(lead);
        if (at + length > size)
            length = size - at;
        int rc;
        if (length == 1 && lead >= 'A' && lead <= 'Z') {
            const char lower = static_cast<char>(lead + ('a' - 'A'));
            rc = token(context, 0, &lower, 1, at, at + 1);
        } else {
            rc = token(context, 0, text + at, length, at, at + length);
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

void registerTokenizer(sqlite3* db) {
    fts5_api* api = fts5Api(db);
    if (!api)
        throw AppError(QStringLiteral("SQLite 缺少全文索引(FTS5)支持"));
    static fts5_tokenizer tokenizer = {&tokenizerCreate, &tokenizerDelete, &tokenize};
    const int rc = api->xCreateTokenizer(api, tokenizerName, nullptr, &tokenizer, nullptr);
    if (rc != SQLITE_OK)
        throw AppError(QStringLiteral("无法注册分词器: ") + QString::fromUtf8(sqlite3_errstr(rc)));
}

namespace {
// An external-content full-text index over one text column of a table, kept by three triggers.
QStringList fullTextIndexSql(const QString& table, const QString& column) {
    const QString fts = table + QStringLiteral("_fts");
    const QString add =
        QStringLiteral("INSERT INTO %1 (rowid, %2) VALUES (new.rowid, new.%2);").arg(fts, column);
    const QString remove =
        QStringLiteral("INSERT INTO %1 (%1, rowid, %2) VALUES ('delete', old.rowid, old.%2);")
            .arg(fts, column);
    return {
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(%2, content='%3', tokenize='%4')")
            .arg(fts, column, table, QString::fromLatin1(tokenizerName)),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_insert AFTER INSERT ON %2 BEGIN %3 END")
            .arg(fts, table, add),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_delete AFTER DELETE ON %2 BEGIN %3 END")
            .arg(fts, table, remove),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_update AFTER UPDATE ON %2 BEGIN %3 %4 END")
            .arg(fts, table, remove, add),
    };
}
} // namespace

const QStringList& createSql() {
    static const QStringList statements =
        QStringList{
            QStringLiteral(
                "CREATE INDEX IF NOT EXISTS idx_words_spell_nocase ON words (spell COLLATE NOCASE)"),
            QStringLiteral(
                "CREATE INDEX IF NOT EXISTS idx_meaning_items_popularity ON meaning_items (popularity)"),
        } +
        fullTextIndexSql(QStringLiteral("words"), QStringLiteral("spell")) +
        fullTextIndexSql(QStringLiteral("meaning_items"), QStringLiteral("meaning"));
    return statements;
}

QStringList rebuildSql() {
    return {QStringLiteral("INSERT INTO words_fts (words_fts) VALUES ('rebuild')"),
            QStringLiteral("INSERT INTO meaning_items_fts (meaning_items_fts) VALUES ('rebuild')")};
}

QString phraseQuery(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace SearchIndex
