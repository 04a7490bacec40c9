/*
 * Writes the study and word-list records as JSON and builds a few special values: a study step
 * from stored text, and the two results without a card that mark a change of phase. The toJson
 * methods fill an ordered object key by key, so the order of the assignments is the order of the
 * output. The hash of WordWrapper is here too and has to stay in step with that type's equality.
 */
#include "api/StudyVo.h"

#include "api/WireJson.h"

using namespace wire;

OJson LearningWordVo::toJson() const {
    OJson j = OJson::object();
    j["user"] = w(user);
    j["addTime"] = w(addTime);
    j["addDay"] = w(addDay);
    j["lifeValue"] = w(lifeValue);
    j["lastLearningDate"] = w(lastLearningDate);
    j["learningOrder"] = w(learningOrder);
    j["learnedTimes"] = w(learnedTimes);
    j["word"] = w(word);
    return j;
}

OJson MasteredWordVo::toJson() const {
    OJson j = OJson::object();
    j["user"] = w(user);
    j["word"] = w(word);
    j["masterAtTime"] = w(masterAtTime);
    return j;
}

// Both comparisons are case-sensitive, so a state of "active" reads as "Inactive". The user is
// left none.
UserStudyStepVo UserStudyStepVo::fromRow(const QString& studyStep, int index, const QString& state) {
    UserStudyStepVo v;
    v.studyStep = studyStep == QLatin1String("Meaning") ? QStringLiteral("Meaning") : QStringLiteral("Word");
    v.index = index;
    v.state = state == QLatin1String("Active") ? QStringLiteral("Active") : QStringLiteral("Inactive");
    return v;
}

OJson UserStudyStepVo::toJson() const {
    OJson j = OJson::object();
    j["studyStep"] = w(studyStep);
    j["user"] = w(user);
    j["index"] = w(index);
    j["state"] = w(state);
    return j;
}

OJson BookMarkVo::toJson() const {
    OJson j = OJson::object();
    j["bookMarkName"] = w(name);
    j["position"] = w(position);
    j["spell"] = w(spell);
    return j;
}

QString BookMarkVo::toString() const {
    return QStringLiteral("BookMark{name: ") + name.value_or(QStringLiteral("null")) +
           QStringLiteral(", position: ") + QString::number(position) + QStringLiteral(", spell: ") + spell +
           QLatin1Char('}');
}

OJson WordList::toJson() const {
    OJson j = OJson::object();
    j["name"] = w(name);
    j["wordCount"] = w(wordCount);
    return j;
}

// The record has no fields. Returning object() matters, because a default-constructed JSON value
// would be written as null instead of {}.
OJson ErrorReportVo::toJson() const {
    return OJson::object();
}
OJson WordAdditionalInfoVo::toJson() const {
    return OJson::object();
}

// Mode -1 and progress 0 of 0 are the same in both markers, so a receiver has to tell them apart
// by the two flags. Both are set explicitly because they are none by default.
GetWordResult GetWordResult::stageReviewMarker() {
    GetWordResult r;
    r.learningMode = -1;
    r.progress = {0, 0};
    r.finished = false;
    r.shouldEnterReviewMode = true;
    return r;
}

// The mirror image of stageReviewMarker: in either marker exactly one of the two flags is true.
GetWordResult GetWordResult::finishedMarker() {
    GetWordResult r;
    r.learningMode = -1;
    r.progress = {0, 0};
    r.finished = true;
    r.shouldEnterReviewMode = false;
    return r;
}

OJson GetWordResult::toJson() const {
    OJson j = OJson::object();
    j["learningWord"] = w(learningWord);
    j["learningMode"] = w(learningMode);
    j["otherWords"] = w(otherWords);
    // Starting from array() keeps an empty progress as [] rather than null; the markers' progress
    // comes out as [0,0].
    OJson p = OJson::array();
    for (int v : progress)
        p.push_back(v);
    j["progress"] = p;
    j["sound"] = w(sound);
    j["finished"] = w(finished);
    j["noWord"] = w(noWord);
    j["cigens"] = w(cigens);
    j["additionalInfos"] = w(additionalInfos);
    j["errorReports"] = w(errorReports);
    j["shortDesc"] = w(shortDesc);
    j["shouldEnterReviewMode"] = w(shouldEnterReviewMode);
    j["images"] = w(images);
    j["verbTenses"] = w(verbTenses);
    j["shortDescChineses"] = w(shortDescChineses);
    j["inRawWordDict"] = w(inRawWordDict);
    j["wordMastered"] = w(wordMastered);
    return j;
}

// Has to agree with operator==, which compares word ids. Wrappers without a word or without an id
// are equal to each other, so they all hash to the bare seed. Row state such as answerText must
// stay out, or equal wrappers could get different hashes.
size_t qHash(const WordWrapper& w, size_t seed) {
    const auto id = w.wordId();
    return id ? qHash(*id, seed) : seed;
}
