#pragma once

#include "api/Pair.h"
#include "api/StudyVo.h"

#include <QString>
#include <QStringList>
#include <vector>

// Judging a spoken or typed Chinese meaning: a word's meanings are split into parts, and a part counts
// as said when the input sounds like it (pinyin syllables with graded similarity) or shares enough of
// its characters.

// The parts of a meaning text: split at ";" and "；", empty pieces dropped, pieces not trimmed.
QStringList splitMeaning2Parts(const QString& meaning);
// A part wholly inside (), （） or []: it is shown but never matched nor counted.
bool isWholeBracketed(const QString& part);
// The length of the longest common subsequence of the two texts' characters.
int lcsLength(const QString& a, const QString& b);

// The input once turned into pinyin, to be compared with many parts.
struct ChineseInput {
    QString text;
    std::vector<int> syllables; // every reading of every character, interned (see Pinyin.h)
    QString hanzi;              // the input's CJK ideographs only, lower-cased
};
ChineseInput prepareChineseInput(const QString& input);

// Whether the input says the part: by sound (the best reading of each of the part's characters is
// taken, which gives the best of every reading combination without building them), else by the
// characters themselves (3 of 4 in order).
bool fuzzyChineseContains(const ChineseInput& input, const QString& part);
bool fuzzyChineseContains(const QString& input, const QString& part);

// Compares the input with every part of the word's merged meanings that is not yet matched; new
// matches are added to the wrapper's matchedParts as (item index, part index). Returns (parts that
// can be said, parts said so far, parts newly said by this input).
Triple<int, int, int> matchInputChineseWithMeaningItems(WordWrapper& wrapper, const QString& input);

// What the speaking panel shows of one part.
struct MeaningPiece {
    enum class Kind { Matched, Hidden, Separator };
    Kind kind = Kind::Hidden;
    // Matched: the part; Hidden: the part with each unrevealed CJK ideograph as "^";
    // Separator: "；".
    QString text;
};
// The pieces of one merged meaning item: matched parts whole, the others with their ideographs
// hidden except the first `hintLength` of each, separated by "；".
std::vector<MeaningPiece> renderMeaningItemParts(const QString& meaning, int itemIndex, int hintLength,
                                                 const QList<Pair<int, int>>& matchedParts);

struct AsrMeaningBlock {
    QString ciXing;
    std::vector<MeaningPiece> pieces;
};
// One block per merged meaning item of the wrapper's word.
std::vector<AsrMeaningBlock> renderAsrMeaningItems(const WordWrapper& wrapper);
