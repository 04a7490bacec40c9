#pragma once

#include "api/Pair.h"
#include "api/StudyVo.h"
#include "api/WordVo.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The route arguments of "/tavo". They travel through the key-value store under "TavoPageArgs" as
// {"fromPage": "before_tavo" | "stage_review" | null}.
struct TavoPageArgs {
    std::optional<QString> fromPage;

    static inline const QString storeKey = QStringLiteral("TavoPageArgs");
    static inline const QString fromBeforeTavo = QStringLiteral("before_tavo");
    static inline const QString fromStageReview = QStringLiteral("stage_review");

    QString toJson() const;
    // Anything unreadable gives arguments without fromPage.
    static TavoPageArgs fromJson(const QString& text);
};

// What the word-study screen decides without drawing anything: the choices of a card, the two
// hiding rules of its texts and the checks of a typed answer.
namespace TavoLogic {

inline const QString allWrongText = QStringLiteral("[ 都不对 ]");

struct Choices {
    std::vector<WordVo> words;
    int rightAnswerIndex = 0; // 1-based; 0 when the card has no choices
};

// The card's word and the first two other words in random order; with enableAllWrong one of the first
// two is dropped and "[ 都不对 ]" appended (right when the card's word was dropped). Fewer than two other
// words: no choices. `shuffle` permutes indices 0..n-1; `pick` draws 0 or 1.
Choices initChoices(const WordVo& card, const std::vector<WordVo>& otherWords, bool enableAllWrong,
                    const std::function<std::vector<int>(int)>& shuffle, const std::function<int()>& pick);
Choices initChoices(const WordVo& card, const std::vector<WordVo>& otherWords, bool enableAllWrong);

// Removes bracketed parts and hides English words that give the answer away ("***").
QString hideAnswerLeakContent(const QString& text);
// Removes bracketed parts only (the meaning card).
QString hideParenthesesContent(const QString& text);

// One line of a choice: a leading part-of-speech tag ("n.", "vt.") and the rest after the leak hiding,
// or no tag and the line unchanged.
struct ChoiceLine {
    std::optional<QString> tag;
    QString text;
};
std::vector<ChoiceLine> choiceLines(const QString& text);

// The first non-empty of pronounce, americaPronounce, britishPronounce, as "[...]"; "" when none.
QString phoneticOf(const WordVo& word);

// Typed or spoken meanings are judged by matchInputChineseWithMeaningItems (search/WordUtil.h), by
// sound as well as by characters.
// "ALL": every part and at least one; "HALF": at least half rounded up; anything else: at least one.
bool isAsrPass(const QString& rule, int total, int matched);
// A typed spelling: trimmed and compared without case.
bool spellingMatches(const QString& input, const QString& spell);
// The letters of the spelling revealed by the hint count ("_" for the others); the whole word once
// answered.
QString spellingHint(const QString& spell, int hintCount, bool answered);

} // namespace TavoLogic
