#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

// A user level on the wire.
struct LevelVo {
    QString id;
    std::optional<int> level;
    std::optional<QString> name;
    std::optional<QString> figure;
    std::optional<int> minScore;
    std::optional<int> maxScore;
    std::optional<QString> style;

    static LevelVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};

// A user as the back end sends it, and as screens see it. Every field may be absent. The dates are
// read as written (no 8-hour shift, unlike every other record).
//
// nickName, userName and displayNickName are typed by other users: show them as plain text only.
// The text form (toString) leaves the password out, so a user can be logged safely.
struct UserVo {
    std::optional<QString> id;
    std::optional<QString> userName;
    std::optional<QString> nickName;
    std::optional<bool> hasDakaToday;
    std::optional<int> gameScore;
    std::optional<QString> password;
    std::optional<int> dakaScore;
    std::optional<bool> showAnswersDirectly;
    std::optional<bool> autoPlayWord;
    std::optional<QDateTime> lastLoginTime;
    std::optional<QDateTime> lastShareTime;
    std::optional<QString> email;
    std::optional<QDateTime> lastLearningDate;
    std::optional<int> learnedDays;
    std::optional<int> lastLearningPosition;
    std::optional<int> lastLearningMode;
    std::optional<bool> learningFinished;
    std::optional<bool> inviteAwardTaken;
    std::optional<bool> isSuper;
    std::optional<bool> isAdmin;
    std::optional<bool> isInputor;
    std::optional<bool> isTodayLearningStarted;
    std::optional<bool> isTodayLearningFinished;
    std::optional<bool> autoPlaySentence;
    std::optional<int> wordsPerDay;
    std::optional<int> dakaDayCount;
    std::optional<int> masteredWordsCount;
    std::optional<int> vumble;
    std::optional<int> throwDiceChance;
    std::optional<QString> displayNickName;
    std::shared_ptr<UserVo> invitedBy;
    std::optional<LevelVo> level;
    std::optional<int> continuousDakaDayCount;
    std::optional<int> maxContinuousDakaDayCount;
    std::optional<QDateTime> lastDakaDate;
    std::optional<int> totalScore;
    std::optional<double> dakaRatio;
    std::optional<bool> enableAllWrong;

    // A record that carries only an id (authors, study-card owners).
    static UserVo withId(QString id);

    static UserVo fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
    // "UserVo{id: .., userName: .., ...}" without the password.
    QString toString() const;
};

namespace Util {
// How the system account is shown, and how its messages are told apart from the learner's: one
// name for both, so that the system's messages always land on the system's side.
inline const QString systemUserDisplayName = QStringLiteral("Voxi");
// The name shown for a user: "" for none; the trimmed nickname when not empty, else the user name
// (else ""); the system account "系统用户" shows as systemUserDisplayName.
QString getNickNameOfUser(const std::optional<UserVo>& user);
QString getNickNameOfUser(const UserVo* user);
} // namespace Util
