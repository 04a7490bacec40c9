#pragma once

#include "api/WordVo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// The text rules behind the tappable English sentence, the spelling clean-up of a look-up and the
// merge of meanings by part of speech. Pure functions, so that every screen gets the same tokens.
namespace Util {

// The fourteen marks that end a word and stand as tokens of their own: . , ! ? ; : " ( ) [ ] { } '
bool isPunctuation(QChar c);
bool isPunctuationToken(const QString& token);

// Splits at spaces (U+0020 only) and around punctuation marks: "don't" gives "don", "'", "t".
QStringList splitEnglishText(const QString& text);
// Indices, in the token list of the text without tags, of the tokens marked with <b> … </b>.
QList<int> getBoldWordIndices(const QString& text);
// w, w+s, w+es, w+'s, (…ies), w+d or w+ed, (…e→)ing. No doubled consonants.
QStringList getAllPossibleFormsOfWord(const QString& word);
// A single word without surrounding punctuation; a phrase (inner space) comes back unchanged.
QString purifySpell(const QString& text);

// One token of a shown sentence.
struct SentenceToken {
    QString text;
    bool punctuation = false;
    bool highlighted = false;
    // A word is followed by one space unless it is last or a punctuation mark comes next.
    bool spaceAfter = false;
};
// The tokens of a sentence as the tappable text shows it: the words marked with <b> … </b>
// highlighted (marks removed), or without marks the forms of `spell`.
std::vector<SentenceToken> englishSentenceTokens(const QString& sentence, const QString& spell);
// Whether the token is one of the forms of `spell` (case-insensitive, punctuation stripped).
bool isFormOfWord(const QString& token, const QString& spell);

// Positions of the characters between <b> and </b>, sorted, each once.
QList<int> getBoldCharIndices(const QString& text);
// The text without <b> and </b>, one piece per UTF-16 unit with its highlight flag.
struct ChineseSpan {
    QString text;
    QList<bool> highlighted;
};
ChineseSpan chineseSpan(const QString& text);

// One item per part of speech; a later item of a part already met is merged into it and the merged
// item moves to the end.
std::vector<MeaningItemVo> mergeMeaningItems(const std::vector<MeaningItemVo>& items);

} // namespace Util
