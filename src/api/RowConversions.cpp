/*
 * Converts user and level rows into wire records and back, and gathers the example sentences of a
 * meaning item or of a whole word. Both row-to-record paths start from one shared field copy and
 * then differ: the coroutine adds the level it reads from the database, the plain function adds
 * the display name. The way back insists on the fields a row cannot do without and throws at the
 * first one missing. The sentence collectors are layered: the word version walks its items and
 * falls back to the item version, which queries the local table.
 */
#include "api/RowConversions.h"

#include "common/AppError.h"
#include "common/Global.h"

#include "db/Daos.h"

LevelVo toLevelVo(const Level& level) {
    LevelVo v;
    v.id = level.id;
    v.level = int(level.level);
    v.name = level.name;
    v.figure = level.figure;
    v.minScore = int(level.minScore);
    v.maxScore = int(level.maxScore);
    v.style = level.style;
    return v;
}

namespace {
// Narrows an optional 64-bit column to int and keeps none as none, so that an unset position does
// not turn into 0.
std::optional<int> opt(const std::optional<qint64>& v) {
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

// The fields both conversions copy one to one.
UserVo copiedFields(const User& u) {
    // The row's levelId and invitedById are not carried over by this copy. A caller that wants the
    // level has to look it up by levelId, as toUserVo does.
    UserVo v;
    v.id = u.id;
    v.userName = u.userName;
    v.nickName = u.nickName;
    v.gameScore = int(u.gameScore);
    v.password = u.password;
    v.dakaScore = int(u.dakaScore);
    v.showAnswersDirectly = u.showAnswersDirectly;
    v.autoPlayWord = u.autoPlayWord;
    v.lastLoginTime = u.lastLoginTime;
    v.lastShareTime = u.lastShareTime;
    v.email = u.email;
    v.lastLearningDate = u.lastLearningDate;
    v.learnedDays = int(u.learnedDays);
    v.lastLearningPosition = opt(u.lastLearningPosition);
    v.lastLearningMode = opt(u.lastLearningMode);
    v.learningFinished = u.learningFinished;
    v.inviteAwardTaken = u.inviteAwardTaken;
    v.isSuper = u.isSuper;
    v.isAdmin = u.isAdmin;
    v.isInputor = u.isInputor;
    v.isTodayLearningStarted = u.isTodayLearningStarted;
    v.isTodayLearningFinished = u.isTodayLearningFinished;
    v.autoPlaySentence = u.autoPlaySentence;
    v.wordsPerDay = int(u.wordsPerDay);
    v.dakaDayCount = int(u.dakaDayCount);
    v.masteredWordsCount = int(u.masteredWordsCount);
    v.vumble = int(u.vumble);
    v.throwDiceChance = int(u.throwDiceChance);
    v.continuousDakaDayCount = int(u.continuousDakaDayCount);
    v.maxContinuousDakaDayCount = int(u.maxContinuousDakaDayCount);
    v.lastDakaDate = u.lastDakaDate;
    v.totalScore = int(u.totalScore);
    v.dakaRatio = u.dakaRatio;
    v.enableAllWrong = u.enableAllWrong;
    return v;
}

// Built outside the coroutine: GCC 12 miscompiles braced lists inside co_await expressions.
SqlParams params(const QString& a) {
    return SqlParams{a};
}

// Unwraps a field that must be present. The field name goes into the exception text, so a user
// without a level fails with a message ending in "level".
template <typename T> T need(const std::optional<T>& v, const char* field) {
    if (!v)
        throw AppError(QStringLiteral("用户数据缺少字段: ") + QString::fromLatin1(field));
    return *v;
}
} // namespace

// The row is taken by value, so the coroutine frame owns it across the suspension and the caller's
// copy may go away meanwhile. When no level row matches levelId the record still comes back, but
// userVo2User would refuse it.
QCoro::Task<UserVo> toUserVo(User user) {
    UserVo v = copiedFields(user);
    const std::optional<Level> level = co_await db().levelsDao().getLevelById(user.levelId);
    if (level)
        v.level = toLevelVo(*level);
    co_return v;
}

// Touches no database, so it can be called outside a coroutine. The level stays none for that
// reason, and the result therefore cannot be turned back by userVo2User.
UserVo userVoFromUser(const User& user) {
    UserVo v = copiedFields(user);
    v.displayNickName = user.nickName;
    return v;
}

// Fields passed through need() are required; those assigned directly may be none. The checks run
// in the order written, so the exception names the first missing field only.
User userVo2User(const UserVo& v) {
    User u;
    u.id = need(v.id, "id");
    u.userName = need(v.userName, "userName");
    u.nickName = v.nickName;
    u.gameScore = need(v.gameScore, "gameScore");
    u.password = v.password;
    u.dakaScore = need(v.dakaScore, "dakaScore");
    u.showAnswersDirectly = need(v.showAnswersDirectly, "showAnswersDirectly");
    u.autoPlayWord = need(v.autoPlayWord, "autoPlayWord");
    u.lastLoginTime = v.lastLoginTime;
    u.lastShareTime = v.lastShareTime;
    u.email = v.email;
    u.lastLearningDate = v.lastLearningDate;
    u.learnedDays = need(v.learnedDays, "learnedDays");
    // An absent position or mode leaves the row's default in place instead of storing a 0 that
    // would look like a real value.
    if (v.lastLearningPosition)
        u.lastLearningPosition = *v.lastLearningPosition;
    if (v.lastLearningMode)
        u.lastLearningMode = *v.lastLearningMode;
    u.learningFinished = need(v.learningFinished, "learningFinished");
    u.inviteAwardTaken = need(v.inviteAwardTaken, "inviteAwardTaken");
    u.isSuper = need(v.isSuper, "isSuper");
    u.isAdmin = need(v.isAdmin, "isAdmin");
    u.isInputor = need(v.isInputor, "isInputor");
    u.isTodayLearningStarted = need(v.isTodayLearningStarted, "isTodayLearningStarted");
    u.isTodayLearningFinished = need(v.isTodayLearningFinished, "isTodayLearningFinished");
    u.autoPlaySentence = need(v.autoPlaySentence, "autoPlaySentence");
    u.wordsPerDay = need(v.wordsPerDay, "wordsPerDay");
    u.dakaDayCount = need(v.dakaDayCount, "dakaDayCount");
    u.masteredWordsCount = need(v.masteredWordsCount, "masteredWordsCount");
    u.vumble = need(v.vumble, "vumble");
    u.throwDiceChance = need(v.throwDiceChance, "throwDiceChance");
    // The row refers to the inviter by id alone; the rest of the nested record is dropped here.
    if (v.invitedBy)
        u.invitedById = v.invitedBy->id;
    // Only the id of the level is kept, since the row points to its level by levelId.
    u.levelId = need(v.level, "level").id;
    u.continuousDakaDayCount = need(v.continuousDakaDayCount, "continuousDakaDayCount");
    u.maxContinuousDakaDayCount = need(v.maxContinuousDakaDayCount, "maxContinuousDakaDayCount");
    u.lastDakaDate = v.lastDakaDate;
    u.totalScore = need(v.totalScore, "totalScore");
    u.dakaRatio = v.dakaRatio;
    u.enableAllWrong = need(v.enableAllWrong, "enableAllWrong");
    return u;
}

// An item without an id returns before any query is made. The rows are taken in the order the
// query delivers them, as no ordering is asked for.
QCoro::Task<std::vector<SentenceVo>> getSentences(MeaningItemVo item) {
    std::vector<SentenceVo> out;
    if (!item.id || item.id->isEmpty())
        co_return out;
    QList<Sentence> rows;
    try {
        rows = co_await db().select<Sentence>(QStringLiteral("\"meaning_item_id\" = ?"), params(*item.id));
    } catch (const std::exception& e) {
        // Nothing has been added to the result at this point, so a failed query gives an empty
        // list and the word version simply goes on to its next item.
        Global::logger().d(QStringLiteral("获取释义项例句失败: ") + errorText(e));
        co_return out;
    }
    for (const Sentence& row : rows) {
        SentenceVo s;
        s.id = row.id;
        s.english = row.english;
        s.chinese = row.chinese;
        s.englishDigest = row.englishDigest;
        // A row without a stored type is reported as "tts"; any other text passes through
        // unchanged.
        s.theType = row.theType.isEmpty() ? QStringLiteral("tts") : row.theType;
        s.handCount = int(row.handCount);
        s.footCount = int(row.footCount);
        // The row knows its author by id only, so the record gets a user with nothing but the id
        // filled in.
        s.author = UserVo::withId(row.authorId);
        out.push_back(std::move(s));
    }
    co_return out;
}

// Items are handled one after the other, so the result follows the item order. Sentences that
// occur under two items appear twice.
QCoro::Task<std::vector<SentenceVo>> getSentences(WordVo word) {
    std::vector<SentenceVo> out;
    if (!word.meaningItems)
        co_return out;
    for (const MeaningItemVo& item : *word.meaningItems) {
        // An empty list counts the same as a missing one. With a first item carrying 2 sentences
        // and a second carrying none but having 3 stored, the result has 5, the carried ones
        // first.
        if (item.sentences && !item.sentences->empty()) {
            out.insert(out.end(), item.sentences->begin(), item.sentences->end());
        } else {
            const auto stored = co_await getSentences(item);
            out.insert(out.end(), stored.begin(), stored.end());
        }
    }
    co_return out;
}
