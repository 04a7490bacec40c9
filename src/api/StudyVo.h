#pragma once

// Records built locally for the study screens and the word lists. Written only (no readers).

#include "api/Pair.h"
#include "api/WordVo.h"

#include <QList>
#include <any>
#include <memory>
#include <nlohmann/json_fwd.hpp>

struct LearningWordVo {
    UserVo user;
    QDateTime addTime;
    int addDay = 0;
    int lifeValue = 0;
    std::optional<QDateTime> lastLearningDate;
    int learningOrder = 0;
    int learnedTimes = 0;
    WordVo word;

    nlohmann::ordered_json toJson() const;
};

struct MasteredWordVo {
    UserVo user;
    WordVo word;
    QDateTime masterAtTime;

    nlohmann::ordered_json toJson() const;
};

struct UserStudyStepVo {
    QString studyStep; // "Word" or "Meaning"
    std::optional<UserVo> user;
    int index = 0;
    QString state; // "Active" or "Inactive"

    // From a stored step row's texts: an unknown step reads as "Word", any state but "Active" as
    // "Inactive".
    static UserStudyStepVo fromRow(const QString& studyStep, int index, const QString& state);
    nlohmann::ordered_json toJson() const;
};

struct BookMarkVo {
    std::optional<QString> name; // key "bookMarkName"
    int position = 0;
    QString spell;

    nlohmann::ordered_json toJson() const;
    QString toString() const;
};

struct WordList {
    QString name;
    int wordCount = 0;

    nlohmann::ordered_json toJson() const;
};

struct ErrorReportVo {
    nlohmann::ordered_json toJson() const;
};
struct WordAdditionalInfoVo {
    nlohmann::ordered_json toJson() const;
};

// What the study engine hands to the study screen: a card, a stage-review marker or a finished marker.
struct GetWordResult {
    std::optional<LearningWordVo> learningWord;
    int learningMode = -1;
    std::optional<std::vector<WordVo>> otherWords;
    std::vector<int> progress;
    std::optional<QString> sound;
    std::optional<bool> finished;
    bool noWord = false;
    std::optional<std::vector<CigenWordLinkVo>> cigens;
    std::optional<std::vector<WordAdditionalInfoVo>> additionalInfos;
    std::optional<std::vector<ErrorReportVo>> errorReports;
    std::optional<QString> shortDesc;
    std::optional<bool> shouldEnterReviewMode;
    std::optional<std::vector<WordImageVo>> images;
    std::optional<std::vector<VerbTenseVo>> verbTenses;
    std::optional<std::vector<WordShortDescChineseVo>> shortDescChineses;
    bool inRawWordDict = false;
    bool wordMastered = false;

    static GetWordResult stageReviewMarker();
    static GetWordResult finishedMarker();
    nlohmann::ordered_json toJson() const;
};

// The state of one word row on the study screen and in the word lists. Two wrappers are equal when
// their words have the same id (two words without id are equal too). The input widgets of the row
// (focus, text field) belong to the screen; `answerText` is the row's answer as typed or filled in.
struct WordWrapper {
    // The list entry the row stands for: a LearningWordVo, MasteredWordVo, DictWordVo, the WordVo itself
    // (wrong words), or empty on the study screen.
    std::any learningWord;
    std::shared_ptr<WordVo> word;
    QString answerText;
    int hintCount = 0;
    bool answerShown = false;
    QList<Pair<int, int>> matchedParts;

    WordWrapper(std::shared_ptr<WordVo> w, std::any entry = {})
        : learningWord(std::move(entry))
        , word(std::move(w)) {}
    WordWrapper(WordVo w, std::any entry = {})
        : WordWrapper(std::make_shared<WordVo>(std::move(w)), std::move(entry)) {}

    bool operator==(const WordWrapper& o) const { return wordId() == o.wordId(); }
    std::optional<QString> wordId() const { return word ? word->id : std::nullopt; }
};

size_t qHash(const WordWrapper& w, size_t seed = 0);
