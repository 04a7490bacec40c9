/*
 * Converts users and levels from and to JSON, renders a user as text, and chooses the name to show
 * for a user. Reading a user is lenient, with each field optional, and userVo2User decides later
 * what a stored row needs. The text form is built on the JSON form, so a field added to toJson
 * shows up there as well. An inviter is a user too, so reading, writing and printing all descend
 * through invitedBy.
 */
#include "api/UserVo.h"

#include "api/WireJson.h"
#include "api/WireText.h"

using namespace wire;

// The id is the one required field of a level; the other six may be none.
LevelVo LevelVo::fromJson(const Json& j) {
    object(j, "LevelVo");
    LevelVo v;
    v.id = reqStr(j, "id");
    v.level = optInt(j, "level");
    v.name = optStr(j, "name");
    v.figure = optStr(j, "figure");
    v.minScore = optInt(j, "minScore");
    v.maxScore = optInt(j, "maxScore");
    v.style = optStr(j, "style");
    return v;
}

OJson LevelVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["level"] = w(level);
    j["name"] = w(name);
    j["figure"] = w(figure);
    j["minScore"] = w(minScore);
    j["maxScore"] = w(maxScore);
    j["style"] = w(style);
    return j;
}

// Makes a reference to a user of whom only the id is known, such as the author of a stored
// sentence. It is not enough for userVo2User, which would throw at userName.
UserVo UserVo::withId(QString id) {
    UserVo u;
    u.id = std::move(id);
    return u;
}

// Because missing fields are accepted, a partial user such as a nested inviter can be read with
// the same method as a full one.
UserVo UserVo::fromJson(const Json& j) {
    object(j, "UserVo");
    UserVo u;
    u.id = optStr(j, "id");
    u.userName = optStr(j, "userName");
    u.nickName = optStr(j, "nickName");
    u.hasDakaToday = optBool(j, "hasDakaToday");
    u.gameScore = optInt(j, "gameScore");
    u.password = optStr(j, "password");
    u.dakaScore = optInt(j, "dakaScore");
    u.showAnswersDirectly = optBool(j, "showAnswersDirectly");
    u.autoPlayWord = optBool(j, "autoPlayWord");
    // The user's times go through the plain reader, unlike those of SysDbLogDto, which are shifted
    // by 8 hours. Swapping the reader would move login times and learning dates.
    u.lastLoginTime = optPlain(j, "lastLoginTime");
    u.lastShareTime = optPlain(j, "lastShareTime");
    u.email = optStr(j, "email");
    u.lastLearningDate = optPlain(j, "lastLearningDate");
    u.learnedDays = optInt(j, "learnedDays");
    u.lastLearningPosition = optInt(j, "lastLearningPosition");
    u.lastLearningMode = optInt(j, "lastLearningMode");
    u.learningFinished = optBool(j, "learningFinished");
    u.inviteAwardTaken = optBool(j, "inviteAwardTaken");
    u.isSuper = optBool(j, "isSuper");
    u.isAdmin = optBool(j, "isAdmin");
    u.isInputor = optBool(j, "isInputor");
    u.isTodayLearningStarted = optBool(j, "isTodayLearningStarted");
    u.isTodayLearningFinished = optBool(j, "isTodayLearningFinished");
    u.autoPlaySentence = optBool(j, "autoPlaySentence");
    u.wordsPerDay = optInt(j, "wordsPerDay");
    u.dakaDayCount = optInt(j, "dakaDayCount");
    u.masteredWordsCount = optInt(j, "masteredWordsCount");
    u.vumble = optInt(j, "vumble");
    u.throwDiceChance = optInt(j, "throwDiceChance");
    u.displayNickName = optStr(j, "displayNickName");
    // The inviter is held through a pointer, since a type cannot contain itself by value. Its own
    // inviter is read the same way, down to the first user without one.
    u.invitedBy = optPtr(j, "invitedBy", &UserVo::fromJson);
    u.level = optObj(j, "level", &LevelVo::fromJson);
    u.continuousDakaDayCount = optInt(j, "continuousDakaDayCount");
    u.maxContinuousDakaDayCount = optInt(j, "maxContinuousDakaDayCount");
    u.lastDakaDate = optPlain(j, "lastDakaDate");
    u.totalScore = optInt(j, "totalScore");
    u.dakaRatio = optDouble(j, "dakaRatio");
    u.enableAllWrong = optBool(j, "enableAllWrong");
    return u;
}

// The keys match those of fromJson, and their order here is the order in the output. The password
// is part of this form, which is why toString has to filter it out.
OJson UserVo::toJson() const {
    OJson j = OJson::object();
    j["id"] = w(id);
    j["userName"] = w(userName);
    j["nickName"] = w(nickName);
    j["hasDakaToday"] = w(hasDakaToday);
    j["gameScore"] = w(gameScore);
    j["password"] = w(password);
    j["dakaScore"] = w(dakaScore);
    j["showAnswersDirectly"] = w(showAnswersDirectly);
    j["autoPlayWord"] = w(autoPlayWord);
    j["lastLoginTime"] = w(lastLoginTime);
    j["lastShareTime"] = w(lastShareTime);
    j["email"] = w(email);
    j["lastLearningDate"] = w(lastLearningDate);
    j["learnedDays"] = w(learnedDays);
    j["lastLearningPosition"] = w(lastLearningPosition);
    j["lastLearningMode"] = w(lastLearningMode);
    j["learningFinished"] = w(learningFinished);
    j["inviteAwardTaken"] = w(inviteAwardTaken);
    j["isSuper"] = w(isSuper);
    j["isAdmin"] = w(isAdmin);
    j["isInputor"] = w(isInputor);
    j["isTodayLearningStarted"] = w(isTodayLearningStarted);
    j["isTodayLearningFinished"] = w(isTodayLearningFinished);
    j["autoPlaySentence"] = w(autoPlaySentence);
    j["wordsPerDay"] = w(wordsPerDay);
    j["dakaDayCount"] = w(dakaDayCount);
    j["masteredWordsCount"] = w(masteredWordsCount);
    j["vumble"] = w(vumble);
    j["throwDiceChance"] = w(throwDiceChance);
    j["displayNickName"] = w(displayNickName);
    j["invitedBy"] = w(invitedBy);
    j["level"] = w(level);
    j["continuousDakaDayCount"] = w(continuousDakaDayCount);
    j["maxContinuousDakaDayCount"] = w(maxContinuousDakaDayCount);
    j["lastDakaDate"] = w(lastDakaDate);
    j["totalScore"] = w(totalScore);
    j["dakaRatio"] = w(dakaRatio);
    j["enableAllWrong"] = w(enableAllWrong);
    return j;
}

QString UserVo::toString() const {
    // Built from the JSON form so that no field is forgotten; the password is dropped on purpose.
    OJson j = toJson();
    // The id is written ahead of the loop, which then skips that key so that it does not appear
    // twice.
    QString out = QStringLiteral("UserVo{id: ") + textOf(id);
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "id" || it.key() == "password")
            continue;
        QString value;
        // Strings are taken raw because dump() would put them in quotes: a userName of ann prints
        // as ann, not "ann". The inviter goes through its own toString, as dumping the nested
        // object would print that user's password. What remains, such as numbers, booleans and the
        // level object, is printed as JSON.
        if (it.value().is_null())
            value = QStringLiteral("null");
        else if (it.value().is_string())
            value = toQString(it.value().get<std::string>());
        else if (it.key() == "invitedBy" && invitedBy)
            value = invitedBy->toString();
        else
            value = toQString(it.value().dump());
        out += QStringLiteral(", ") + toQString(it.key()) + QStringLiteral(": ") + value;
    }
    return out + QLatin1Char('}');
}

namespace Util {

// A null user gives an empty string. A nickname made of spaces counts as missing, so "  " with the
// userName ann gives ann. The nickname is trimmed, the userName is used as it stands.
QString getNickNameOfUser(const UserVo* user) {
    if (!user)
        return {};
    QString name = user->nickName.value_or(QString()).trimmed();
    if (name.isEmpty())
        name = user->userName.value_or(QString());
    // Tested after the fallback, so the system user gets its display name whether the text came
    // from the nickname or from the userName.
    if (name == QStringLiteral("系统用户"))
        return systemUserDisplayName;
    return name;
}

// Maps none to a null pointer so that the rules stay in one place. The pointer refers into the
// argument and is needed only during the call.
QString getNickNameOfUser(const std::optional<UserVo>& user) {
    return getNickNameOfUser(user ? &*user : nullptr);
}

} // namespace Util
