#pragma once

#include <QString>
#include <optional>

// The shared enums with their stored and wire texts. An enum value's text in messages and logs is
// "Enum.value" (see enumText).

enum class StudyStep { word, meaning };
enum class StudyStepState { active, inactive };
enum class UserDayStatus { notLogin, loggedIn, studied, dakaed };
enum class CheckBy { email };
enum class WordListStudyMode { list, dictation, speakEnglish, speakChinese };

namespace StudyStepExt {
// "Word" / "Meaning".
QString json(StudyStep step);
} // namespace StudyStepExt

// "Word" and "Meaning" read as themselves; any other text is none (the study-steps service reads it
// as the word step).
std::optional<StudyStep> studyStepFromText(const QString& text);
// "Active" / "Inactive"; any stored text but "Active" is inactive.
QString studyStepStateText(StudyStepState state);
StudyStepState studyStepStateFromText(const QString& text);
// "NOT_LOGIN", "LOGGEDIN", "STUDIED", "DAKAED".
QString userDayStatusText(UserDayStatus status);
// "Email".
QString checkByText(CheckBy by);
// The mode button labels: "浏览", "默写", "背英文", "背中文".
QString wordListStudyModeLabel(WordListStudyMode mode);

QString enumText(StudyStep v);
QString enumText(StudyStepState v);
QString enumText(UserDayStatus v);
QString enumText(CheckBy v);
QString enumText(WordListStudyMode v);
