#pragma once

#include <QStringList>

struct sqlite3;

// What the local dictionary search needs beyond the tables: a case-insensitive index for spelling
// prefixes, an index of meanings by popularity, and full-text indexes over the spellings
// ("words_fts") and the meanings ("meaning_items_fts") whose tokens are single characters, so that
// "%ment%" or "%苹果%" is found through an index instead of by reading every row. The full-text
// indexes follow their tables through triggers; the tables themselves and their synchronised shape
// are unchanged.
namespace SearchIndex {

// The name of the tokenizer: one token per character, ASCII letters folded to lower case (as LIKE
// compares them). Every connection registers it before its first statement.
inline constexpr const char* tokenizerName = "welko_chars";
void registerTokenizer(sqlite3* db);

// The statements that create the structures (idempotent), and those that fill the full-text indexes
// from rows written before they existed.
const QStringList& createSql();
QStringList rebuildSql();

// A phrase of the full-text query language that matches exactly the texts containing `text`.
QString phraseQuery(const QString& text);

} // namespace SearchIndex
