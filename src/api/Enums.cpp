/*
 * Maps the shared enums to and from fixed texts. Three kinds of text are kept apart: those stored
 * or sent, the button labels, and the "Enum.value" names of the enumText() overloads. Only
 * StudyStep and StudyStepState can be read back here, and they treat unknown text differently: the
 * first gives none, the second gives inactive.
 */
#include "api/Enums.h"

QString StudyStepExt::json(StudyStep step) {
    return step == StudyStep::word ? QStringLiteral("Word") : QStringLiteral("Meaning");
}

// The match is exact and case-sensitive: "Word" gives the word step, while "word" or an empty text
// gives none. The texts must stay equal to those json() writes, or a saved step no longer reads
// back.
std::optional<StudyStep> studyStepFromText(const QString& text) {
    if (text == QLatin1String("Word"))
        return StudyStep::word;
    if (text == QLatin1String("Meaning"))
        return StudyStep::meaning;
    return std::nullopt;
}

QString studyStepStateText(StudyStepState state) {
    return state == StudyStepState::active ? QStringLiteral("Active") : QStringLiteral("Inactive");
}

// Has no failure result: "active" in lower case, an empty text and an unknown one all come back as
// inactive.
StudyStepState studyStepStateFromText(const QString& text) {
    return text == QLatin1String("Active") ? StudyStepState::active : StudyStepState::inactive;
}

QString userDayStatusText(UserDayStatus status) {
    // There is no default case, so compilers that check enum switches can warn when a new status
    // is added without a text.
    switch (status) {
    case UserDayStatus::notLogin:
        return QStringLiteral("NOT_LOGIN");
    case UserDayStatus::loggedIn:
        // Written without an underscore, unlike "NOT_LOGIN"; stored and sent texts depend on the
        // exact spelling.
        return QStringLiteral("LOGGEDIN");
    case UserDayStatus::studied:
        return QStringLiteral("STUDIED");
    case UserDayStatus::dakaed:
        return QStringLiteral("DAKAED");
    }
    // Reached just for a number cast to the enum that matches none of its values; the result is
    // then a null string.
    return {};
}

// The parameter has no name because the enum has a single value. A second one would need a real
// choice here and in enumText(CheckBy).
QString checkByText(CheckBy) {
    return QStringLiteral("Email");
}

QString wordListStudyModeLabel(WordListStudyMode mode) {
    switch (mode) {
    case WordListStudyMode::list:
        return QStringLiteral("浏览");
    case WordListStudyMode::dictation:
        return QStringLiteral("默写");
    case WordListStudyMode::speakEnglish:
        return QStringLiteral("背英文");
    case WordListStudyMode::speakChinese:
        return QStringLiteral("背中文");
    }
    return {};
}

// Gives the code's own name, "StudyStep.word", where json() gives "Word"; studyStepFromText() does
// not accept this form.
QString enumText(StudyStep v) {
    return v == StudyStep::word ? QStringLiteral("StudyStep.word") : QStringLiteral("StudyStep.meaning");
}

QString enumText(StudyStepState v) {
    return v == StudyStepState::active ? QStringLiteral("StudyStepState.active")
                                       : QStringLiteral("StudyStepState.inactive");
}

QString enumText(UserDayStatus v) {
    switch (v) {
    case UserDayStatus::notLogin:
        return QStringLiteral("UserDayStatus.notLogin");
    case UserDayStatus::loggedIn:
        return QStringLiteral("UserDayStatus.loggedIn");
    case UserDayStatus::studied:
        return QStringLiteral("UserDayStatus.studied");
    case UserDayStatus::dakaed:
        return QStringLiteral("UserDayStatus.dakaed");
    }
    return {};
}

QString enumText(CheckBy) {
    return QStringLiteral("CheckBy.email");
}

QString enumText(WordListStudyMode v) {
    switch (v) {
    case WordListStudyMode::list:
        return QStringLiteral("WordListStudyMode.list");
    case WordListStudyMode::dictation:
        return QStringLiteral("WordListStudyMode.dictation");
    case WordListStudyMode::speakEnglish:
        return QStringLiteral("WordListStudyMode.speakEnglish");
    case WordListStudyMode::speakChinese:
        return QStringLiteral("WordListStudyMode.speakChinese");
    }
    return {};
}
