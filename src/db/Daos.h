#pragma once

// The data-access objects of the local database. Take them from db() or from a transaction handle:
//   co_await db().usersDao().getUserById(id);
//   co_await db().transaction([](Tx& tx) -> QCoro::Task<> { co_await tx.dictWordsDao().insertEntity(e, true);
//   });
// Logged writes take a positional `log` flag: true for the application's own changes (one change-log
// entry after the write), false when the synchroniser applies the back end's changes.

#include "db/Database.h"

#include <QVariantMap>

// The filter map of batch deletes: keys are the row's JSON field names; values of any kind (a date-time
// as QDateTime). Absent (std::nullopt) or empty means every row of the user.
using BatchFilters = std::optional<QVariantMap>;

class Dao {
public:
    explicit Dao(DbScope& scope)
        : m_scope(scope) {}
    Dao(const Dao&) = delete;
    Dao& operator=(const Dao&) = delete;
    virtual ~Dao() = default;
    DbScope& scope() const { return m_scope; }

protected:
    DbScope& m_scope;
};

class UsersDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<User>> getUserById(QString id);
    QCoro::Task<QList<User>> allUsers();
    QCoro::Task<std::optional<User>> getUserByEmail(QString email);
    QCoro::Task<std::optional<User>> getLastLoggedInUser();
    // Refuses (toast, no error) a level id beginning with "Instance"; insert or replace; with log an
    // "INSERT"/"UPDATE" entry on "users" and a synchronisation request.
    QCoro::Task<> saveUser(User user, bool log);
    QCoro::Task<> deleteUser(QString id);
    QCoro::Task<> updateWordsPerDay(QString userId, qint64 count);
};

class LocalParamsDao : public Dao {
public:
    using Dao::Dao;
    // Reads never fail: a database error gives the default after it is reported.
    QCoro::Task<bool> getIsDarkMode();
    QCoro::Task<> saveIsDarkMode(bool on);
    QCoro::Task<QString> getAsrPassRule();
    QCoro::Task<> setAsrPassRule(QString rule);
    QCoro::Task<bool> getWordListGuideShown();
    QCoro::Task<> setWordListGuideShown();
};

class LevelsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<Level>> getLevelById(QString levelId);
};

class VotedSentencesDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<VotedSentence>> getVotedSentenceById(QString userId, QString sentenceId);
    // A second vote of the same pair shows "不能对例句重复投票" and writes nothing.
    QCoro::Task<> createEntity(VotedSentence row);
};

class VotedChinesesDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<VotedChinese>> getVotedChineseById(QString userId, QString chineseId);
};

class LearningDictsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<LearningDict>> findById(QString userId, QString dictId);
    QCoro::Task<QList<LearningDict>> getLearningDictsOfUser(QString userId);
    QCoro::Task<> saveEntity(LearningDict row, bool log);
    QCoro::Task<> deleteEntity(LearningDict row, bool log);
    // Flips is_privileged, always logged; the new value, false when there is no row.
    QCoro::Task<bool> togglePrivileged(QString userId, QString dictId);
    // Keys "dictId", "isPrivileged".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class DictsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<Dict>> findUserRawDict(QString userId);
    QCoro::Task<std::optional<Dict>> findById(QString id);
    QCoro::Task<QList<Dict>> findByOwnerId(QString userId);
    QCoro::Task<> saveEntity(Dict dict);
    QCoro::Task<> createEntity(Dict dict);
    QCoro::Task<> updateWordCount(QString dictId, bool log);
};

class WordsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<Word>> getWordById(QString id);
    QCoro::Task<> insertEntity(Word word);
    QCoro::Task<> insertEntities(QList<Word> words);
};

class UserDbLogsDao : public Dao {
public:
    using Dao::Dao;
    // Ascending create time, then in the order written.
    QCoro::Task<QList<UserDbLog>> getUserDbLogs(QString userId);
    QCoro::Task<std::optional<UserDbLog>> getUserDbLogById(QString id);
    // A duplicate id shows "不能重复创建用户db日志" and inserts nothing.
    QCoro::Task<> insertEntity(UserDbLog log);
    QCoro::Task<> deleteUserDbLogs(QString userId);
};

class UserDbVersionsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<UserDbVersion>> getUserDbVersionByUserId(QString userId);
    QCoro::Task<> saveEntity(UserDbVersion version);
};

class DictWordsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<DictWord>> getById(QString dictId, QString wordId);
    QCoro::Task<qint64> getDictWordCount(QString dictId);
    QCoro::Task<bool> hasDictWords(QString dictId);
    // In the raw-word book ("生词本") the entry gets seq = max + 1 whatever the caller passed.
    QCoro::Task<> insertEntity(DictWord entry, bool log);
    QCoro::Task<> insertEntities(QList<DictWord> entries);
    QCoro::Task<> deleteEntity(DictWord entry, bool log);
    // A link as the back end holds it, for the synchronisation's replay (never logged): at the position
    // it carries, an existing link moved there. Nothing is renumbered or checked: a replay passes
    // through colliding positions until its last entry, and the synchronisation settles the numbering
    // once it has applied everything (fixUserRawDictOrder).
    QCoro::Task<> placeEntity(DictWord entry);
    // Removes a link for the synchronisation's replay; the other links keep their positions.
    QCoro::Task<> eraseEntity(DictWord entry);
    // Renumbers the raw-word book 1..n in position order (ties: the earlier added first), unlogged.
    QCoro::Task<> fixUserRawDictOrder(QString userId);
    QCoro::Task<> generateFullRawDictRewriteLogs(QString userId);
    QCoro::Task<> clearDictWord(QString dictId);
    // Only the key "dictId" naming a book the user owns deletes anything.
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);

private:
    QCoro::Task<> reorderRawWordDict(QString dictId, bool log);
    QCoro::Task<> validateRawWordDictOrder(QString dictId);
    void showValidationError(const QString& message);
};

class WordImagesDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<> insertEntity(WordImage image);
    QCoro::Task<> insertEntities(QList<WordImage> images);
};

class SynonymsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<> insertEntities(QList<Synonym> rows);
};

class SimilarWordsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<> insertEntities(QList<SimilarWord> rows);
};

class MeaningItemsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<> insertEntities(QList<MeaningItem> items);
};

class SentencesDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<> insertEntity(Sentence sentence);
    QCoro::Task<> insertEntities(QList<Sentence> sentences);
};

class LearningWordsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<LearningWord>> getById(QString userId, QString wordId);
    // A life value outside 0..5 shows "life value must be between 0 and 5" and saves nothing.
    QCoro::Task<> saveEntity(LearningWord row, bool log);
    // saveEntity of each row in turn (the same rows stored, the same entries in the same order), in
    // one transaction: which rows exist is one look-up and the entries one batch, not four
    // statements a row.
    QCoro::Task<> saveEntities(QList<LearningWord> rows, bool log);
    QCoro::Task<> deleteEntity(LearningWord row, bool log);
    // Keys "wordId", "lifeValue", "lastLearningDate".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class BookmarksDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<BookMark>> getById(QString id);
    QCoro::Task<std::optional<BookMark>> findByUserIdAndName(QString userId, QString bookMarkName);
    QCoro::Task<> saveBookmark(BookMark row, bool log);
    QCoro::Task<> deleteBookmark(QString id);
    // Keys "bookMarkName", "spell", "createTime".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class UserStudyStepsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<QList<UserStudyStep>> getUserStudySteps(QString userId);
    QCoro::Task<QList<UserStudyStep>> getActiveUserStudySteps(QString userId);
    QCoro::Task<> initUserStudySteps(QString userId);
    QCoro::Task<> saveUserStudyStep(UserStudyStep step, bool log);
    QCoro::Task<> saveUserStudySteps(QList<UserStudyStep> steps);
    QCoro::Task<> deleteUserStudyStep(QString userId, QString studyStep);
    // Keys "studyStep", "state", "index".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class DakasDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<Daka>> findById(QString userId, QDateTime forLearningDate);
    QCoro::Task<> saveDaka(Daka row, bool log);
    QCoro::Task<> deleteDaka(Daka row);
    // Keys "forLearningDate", "textContent".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class UserOpersDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<UserOper>> getById(QString id);
    // Insert or update (create_time kept); the entry says "INSERT" in both cases.
    QCoro::Task<> saveUserOper(UserOper row, bool log);
    QCoro::Task<> recordDaka(QString userId, QString remark);
    QCoro::Task<> recordStartLearn(QString userId);
    QCoro::Task<QList<UserOper>> getUserOpers(QString userId);
    // Keys "operType", "operTime", "remark".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class MasteredWordsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<MasteredWord>> getById(QString userId, QString wordId);
    QCoro::Task<QList<MasteredWord>> getMasteredWordsForUser(QString userId);
    QCoro::Task<> saveMasteredWord(MasteredWord row, bool log, bool updateCount);
    QCoro::Task<> deleteMasteredWord(QString userId, QString wordId, bool log, bool updateCount);
    QCoro::Task<> updateUserMasteredWordCount(QString userId);
    QCoro::Task<qint64> getMasteredWordOrder(QString userId, QString spell);
    QCoro::Task<> setLearningWordAsMastered(QString userId, QString wordId, bool deleteLearningWord);
    // Keys "wordId", "masterAtTime".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);

private:
    QCoro::Task<> addWordToRawWordDict(QString userId, QString wordId);
};

class UserVumbleLogsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<> insertEntity(UserVumbleLog row, bool log);
    // Keys "delta", "vumble", "theTime", "reason".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class UserWrongWordsDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<UserWrongWord>> getEntity(QString userId, QString wordId);
    QCoro::Task<> saveEntity(UserWrongWord row, bool log);
    QCoro::Task<> deleteEntity(UserWrongWord row, bool log);
    QCoro::Task<> clearUserWrongWords(QString userId);
    // Keys "wordId", "createTime".
    QCoro::Task<> batchDeleteUserRecords(QString userId, BatchFilters filters = std::nullopt);
};

class SysDbVersionDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<std::optional<SysDbVersionData>> getVersion();
    QCoro::Task<> saveVersion(SysDbVersionData data);
};

class WordShortDescChinesesDao : public Dao {
public:
    using Dao::Dao;
    QCoro::Task<> insertEntity(WordShortDescChinese description);
    QCoro::Task<> deleteById(QString id);
};

// How a word leaves the mastered words for the raw-word book: WordBo.addRawWord lives in a higher
// room, which installs itself here. Without an installed adder the step is logged and skipped. The
// adder gets the scope of the caller: inside the synchroniser's transaction it must write through
// that transaction (db().transaction on the given scope joins it).
struct RawWordAddOutcome {
    bool success = false;
    QString msg;
};
class RawWordBook {
public:
    using Adder = std::function<QCoro::Task<RawWordAddOutcome>(DbScope& scope, QString spell)>;
    static void setAdder(Adder adder);
    static const Adder& adder();
};
