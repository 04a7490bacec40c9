#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// Pinyin syllables: lower-case letters with "v" for ü and a final tone digit, 1 to 4, or 5 for the
// neutral tone ("lv4", "de5").

// The syllables (without tone) that have no initial, and the two-letter initials.
extern const QStringList zeroShengMuList;
extern const QStringList doubleShengMuList;

// One syllable split into initial (possibly ""), final and tone. parse() never throws: a text that is
// not letters followed by one tone digit (no digit, an empty body, a stray character) is no syllable,
// and it then resembles nothing.
class PinyinParser {
public:
    explicit PinyinParser(QString syllable);

    // True when the text is a syllable; shengMu, yunMu and tone are set only then.
    bool parse();
    static bool isZeroShengMu(const QString& body);

    QString syllable;
    QString shengMu;
    QString yunMu;
    int tone = 0;
    bool valid = false;
};

// 1 for equal texts, else the table value under "x-y", else under "y-x", else 0.
double similarityOf2ShengMu(const QString& x, const QString& y);
double similarityOf2YunMu(const QString& x, const QString& y);
// How much the input syllable sounds like the candidate's, in [0, 1]; 0 for an empty or malformed one.
double similarityOf2Pinyin(const QString& input, const QString& candidate);
// Whether the input syllables say the candidate's: the best order-preserving pairing, averaged over
// the candidate's syllables, is above 0.667.
bool fuzzyPinyinContains(const QString& inputPinyin, const QString& candidatePinyin);
// True when fuzzyPinyinContains holds for one of the candidates (tried in order).
bool fuzzyContains(const QString& inputPinyin, const QStringList& candidates);

// The character-to-readings table, compiled in from assets/pinyin/hanzi_pinyin.txt (generated from
// the Unicode Han database by tools/gen_pinyin_table.py). Lines are "<character>\t<reading> ...";
// lines starting with "#" are comments. A malformed line or reading is left out, never fatal.
class PinyinTable {
public:
    static const PinyinTable& instance();
    // Reads a table text; the texts of the lines or readings left out are added to `rejected`.
    static PinyinTable fromText(QStringView text, QStringList* rejected = nullptr);

    // Every reading of the character in the table's order; empty for a character it does not know.
    QStringList readings(char32_t ch) const;
    // The same readings as syllable ids (see syllableSimilarity); nullptr for an unknown character.
    const std::vector<int>* syllableIds(char32_t ch) const;
    qsizetype size() const { return m_ids.size(); }
    // The Unicode version the table was generated from, as its header records it.
    QString unicodeVersion() const { return m_unicodeVersion; }

private:
    QHash<char32_t, std::vector<int>> m_ids;
    QString m_unicodeVersion;
};

// Syllables are interned once, so the matching compares small integers and remembers each pair's
// similarity instead of splitting texts again for every cell.
int syllableId(const QString& syllable);
QString syllableText(int id);
// similarityOf2Pinyin of two interned syllables (input first).
double syllableSimilarity(int inputId, int candidateId);

// The readings of one character after the few substitutions that speech recognisers need
// (嗯→恩, 儿→而, 哟→优, 唷→优); empty for a character outside the table.
QStringList hanziToPinyin(const QString& ch);
std::vector<int> hanziToSyllableIds(char32_t ch);
// Every reading of every character in order, joined with single spaces (spaces of the text ignored).
QString chineseToPinyin2(const QString& text);
// Every reading combination of the text, the first character varying slowest (capped, see
// PermutationAlgorithmStrings); one empty text for a text without characters, none when a character
// has no reading.
QStringList chineseToPinyin(const QString& text);
