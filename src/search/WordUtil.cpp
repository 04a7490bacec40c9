/*
 * Decides which parts of a word's Chinese meaning an input covers, and renders the meaning with
 * the other parts masked. matchInputChineseWithMeaningItems() prepares the input once, tests it
 * against the parts by sound and then by shared characters, and records hits in the wrapper as
 * (item, part) pairs. The render functions look those pairs up again, so both sides have to number
 * items and parts alike, through getMergedMeaningItems() and splitMeaning2Parts().
 */
#include "search/WordUtil.h"

#include "search/ClockLikeAdder.h"
#include "search/Pinyin.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

// The whole range lies in the BMP, so a match is one UTF-16 unit; hanziOnly()'s narrowing cast and
// the masking by QChar rely on that.
bool isHanzi(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FA5;
}

QString hanziOnly(const QString& text) {
    QString out;
    for (const uint cp : text.toUcs4()) {
        const char32_t c = char32_t(cp);
        if (isHanzi(c))
            out.append(QChar(char16_t(c)));
    }
    return out;
}

// The part as it is compared: bracketed remarks dropped, only ideographs and commas kept, split at the
// commas into pieces.
QStringList cleanedPieces(const QString& part) {
    static const QRegularExpression round(QStringLiteral("[（|\\(].*[）|\\)]"));
    static const QRegularExpression square(QStringLiteral("[\\[].*[\\]]"));
    static const QRegularExpression other(QStringLiteral("[^\\x{4e00}-\\x{9fa5},，]"));
    static const QRegularExpression commas(QStringLiteral("[,，]"));
    QString s = part;
    // Remarks go before the general filter, which would strip their brackets and leave the
    // ideographs inside as part of the meaning.
    s.remove(round);
    s.remove(square);
    s = s.toLower();
    s.remove(other);
    s = s.trimmed();
    // Empty pieces can remain, for instance after a trailing comma; both tests in
    // fuzzyChineseContains() pass over them.
    return s.split(commas);
}

// Whether the input's syllables say the piece, with the best reading of each of the piece's characters.
bool soundsLike(const std::vector<int>& columns, const QString& piece) {
    std::vector<std::vector<int>> readings;
    for (const uint cp : piece.toUcs4()) {
        std::vector<int> ids = hanziToSyllableIds(char32_t(cp));
        if (ids.empty())
            return false; // a character without reading gives no candidate at all
        readings.push_back(std::move(ids));
    }
    if (readings.empty() || columns.empty())
        return false; // an empty candidate or input resembles nothing
    std::vector<std::vector<double>> matrix(readings.size(), std::vector<double>(columns.size(), 0.0));
    for (size_t i = 0; i < readings.size(); ++i)
        for (size_t j = 0; j < columns.size(); ++j) {
            // Taking the best reading cell by cell avoids trying whole combinations: three
            // characters with two readings each need 6 comparisons per column, not 8 separate
            // matrices.
            double best = 0.0;
            for (int reading : readings[i])
                best = std::max(best, syllableSimilarity(columns[j], reading));
            matrix[i][j] = best;
        }
    const double rows = static_cast<double>(readings.size());
    return ClockLikeAdder(std::move(matrix)).maxSum() / rows > 0.667;
}

} // namespace

QStringList splitMeaning2Parts(const QString& meaning) {
    static const QRegularExpression separators(QStringLiteral("[;；]"));
    return meaning.split(separators, Qt::SkipEmptyParts);
}

bool isWholeBracketed(const QString& part) {
    static const QRegularExpression round(QStringLiteral("^\\(.*\\)$"));
    static const QRegularExpression wide(QStringLiteral("^（.*）$"));
    static const QRegularExpression square(QStringLiteral("^\\[.*\\]$"));
    const QString t = part.trimmed();
    return round.match(t).hasMatch() || wide.match(t).hasMatch() || square.match(t).hasMatch();
}

// Longest common subsequence, so gaps are allowed: "中国人" and "中人" share 2. Two rows suffice, since
// each cell needs only the row above and its left neighbour. After the swap `previous` holds the
// finished row, which is why the result is read from it; index 0 stays 0 in both.
int lcsLength(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return 0;
    std::vector<int> previous(static_cast<size_t>(b.size()) + 1, 0);
    std::vector<int> current(previous.size(), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j)
            current[static_cast<size_t>(j)] =
                a[i - 1] == b[j - 1]
                    ? previous[static_cast<size_t>(j) - 1] + 1
                    : std::max(previous[static_cast<size_t>(j)], current[static_cast<size_t>(j) - 1]);
        std::swap(previous, current);
    }
    return previous[static_cast<size_t>(b.size())];
}

// Each reading of a character becomes a column of its own, so a character with two readings adds
// two neighbouring syllables. One without readings adds none but can still count through `hanzi`.
ChineseInput prepareChineseInput(const QString& input) {
    ChineseInput prepared;
    prepared.text = input;
    QString compact = input;
    compact.remove(QLatin1Char(' '));
    for (const uint cp : compact.toUcs4())
        for (int id : hanziToSyllableIds(char32_t(cp)))
            prepared.syllables.push_back(id);
    prepared.hanzi = hanziOnly(input.toLower());
    return prepared;
}

// Sound is tried on all pieces first. The fallback measures shared characters against the piece's
// length: 3 of 4 is 0.75 and passes, 2 of 3 is not enough. It can also accept a piece that
// soundsLike() refuses because a character has no reading.
bool fuzzyChineseContains(const ChineseInput& input, const QString& part) {
    const QStringList pieces = cleanedPieces(part);
    for (const QString& piece : pieces)
        if (soundsLike(input.syllables, piece))
            return true;
    double best = 0.0;
    for (const QString& piece : pieces) {
        const QString chars = hanziOnly(piece);
        if (input.hanzi.isEmpty() || chars.isEmpty())
            continue;
        best = std::max(best, double(lcsLength(input.hanzi, chars)) / double(chars.size()));
    }
    return best >= 0.75;
}

bool fuzzyChineseContains(const QString& input, const QString& part) {
    QString single = input;
    while (single.contains(QStringLiteral("  ")))
        single.replace(QStringLiteral("  "), QStringLiteral(" "));
    return fuzzyChineseContains(prepareChineseInput(single), part);
}

// Returns the parts that count, the parts matched so far and those matched by this call. Without a
// word the first and last are 0. Wholly bracketed parts are not counted but still use up an index,
// which keeps the addresses in step with the rendering.
Triple<int, int, int> matchInputChineseWithMeaningItems(WordWrapper& wrapper, const QString& input) {
    int counted = 0;
    int fresh = 0;
    if (wrapper.word) {
        const ChineseInput prepared = prepareChineseInput(input);
        const std::vector<MeaningItemVo> items = wrapper.word->getMergedMeaningItems();
        for (size_t i = 0; i < items.size(); ++i) {
            const QStringList parts = splitMeaning2Parts(items[i].meaning.value_or(QString()));
            for (qsizetype j = 0; j < parts.size(); ++j) {
                if (isWholeBracketed(parts[j]))
                    continue;
                const Pair<int, int> address{static_cast<int>(i), static_cast<int>(j)};
                // The lookup comes first: it spares the costly comparison and keeps an address
                // from being stored twice.
                if (!wrapper.matchedParts.contains(address) && fuzzyChineseContains(prepared, parts[j])) {
                    wrapper.matchedParts.push_back(address);
                    ++fresh;
                }
                ++counted;
            }
        }
    }
    return Triple<int, int, int>(counted, static_cast<int>(wrapper.matchedParts.size()), fresh);
}

// Masking swaps one unit for one, so a position in `hidden` is the same position in the part.
// "中国人" with one hint becomes "中^^"; hints beyond the hidden characters have no effect. Other
// characters stay readable.
std::vector<MeaningPiece> renderMeaningItemParts(const QString& meaning, int itemIndex, int hintLength,
                                                 const QList<Pair<int, int>>& matchedParts) {
    std::vector<MeaningPiece> pieces;
    const QStringList parts = splitMeaning2Parts(meaning);
    for (qsizetype j = 0; j < parts.size(); ++j) {
        const Pair<int, int> address{itemIndex, static_cast<int>(j)};
        if (matchedParts.contains(address)) {
            pieces.push_back({MeaningPiece::Kind::Matched, parts[j]});
        } else {
            QString hidden = parts[j];
            for (qsizetype k = 0; k < hidden.size(); ++k)
                if (isHanzi(hidden[k].unicode()))
                    hidden[k] = QLatin1Char('^');
            // The hints reveal the first hidden characters from the left, the same count in each part.
            for (int h = 0; h < hintLength; ++h) {
                const qsizetype at = hidden.indexOf(QLatin1Char('^'));
                if (at < 0)
                    break;
                hidden[at] = parts[j][at];
            }
            pieces.push_back({MeaningPiece::Kind::Hidden, hidden});
        }
        if (j + 1 < parts.size())
            pieces.push_back({MeaningPiece::Kind::Separator, QStringLiteral("；")});
    }
    return pieces;
}

// Items without a meaning still get a block, with no pieces, so blocks and items share their
// indexes.
std::vector<AsrMeaningBlock> renderAsrMeaningItems(const WordWrapper& wrapper) {
    std::vector<AsrMeaningBlock> blocks;
    if (!wrapper.word)
        return blocks;
    const std::vector<MeaningItemVo> items = wrapper.word->getMergedMeaningItems();
    for (size_t i = 0; i < items.size(); ++i)
        blocks.push_back({items[i].ciXing.value_or(QString()),
                          renderMeaningItemParts(items[i].meaning.value_or(QString()), static_cast<int>(i),
                                                 wrapper.hintCount, wrapper.matchedParts)});
    return blocks;
}
