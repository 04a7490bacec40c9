#pragma once

#include "api/Result.h"
#include "api/StudyVo.h"
#include "db/Rows.h"
#include "study/StudyRandom.h"
#include "study/StudyStepsService.h"

#include <QCoroTask>
#include <QDateTime>
#include <memory>
#include <variant>
#include <vector>

class DbScope;

// The business object of the study day, one per program. It keeps nothing between calls but the
// random sources: everything the engine knows lives in the database.
class StudyBo {
public:
    static StudyBo& instance();

    // --- today's plan --------------------------------------------------------------------------------
    // Prepares today's plan ([new words, other words]); asks for a synchronisation after a success.
    QCoro::Task<Result<std::vector<int>>> prepareForStudy();

    // --- cards and grading ---------------------------------------------------------------------------
    // Grades the card at the stored position (only when moveToNext), moves through the plan in groups
    // of 10 once per active step and answers the next card, the stage-review marker or the finished
    // marker; "NEW_DAY" once the study day has passed midnight.
    QCoro::Task<Result<GetWordResult>> getNextWord(bool isAnswerCorrect, bool isWordMastered,
                                                   bool shouldEnterNextStage, bool moveToNext);
    QCoro::Task<> updateCurrWord(bool isWordMastered, LearningWord word, User user, QDateTime now,
                                 DbScope& database, bool isAnswerCorrect, bool isLastStep);
    QCoro::Task<> saveWrongWord(LearningWord word, DbScope& database, User user, QDateTime now);
    QCoro::Task<> _saveMasteredWord(QDateTime today, DbScope& database, LearningWord word, QDateTime now,
                                    User user, bool updateUserMasteredCount = false);
    static int calculateLearningIndexByWordIndexAndMode(int wordIndex, int mode, int stepCount);
    // [⌊n × (i + 1) / (n × s + 1)⌋, n] for a plan of n words, s steps and learning index i.
    static std::vector<int> progressOf(int planSize, int stepCount, int learningIndex);
    static Result<GetWordResult> _buildTodayStudyFinishedResult();
    // The words of the current stage-review group of Global's logged-in user; empty on any failure.
    QCoro::Task<std::vector<LearningWordVo>> getCurrentStageCache();

    // --- the card -----------------------------------------------------------------------------------
    QCoro::Task<Result<GetWordResult>> _buildGetWordResult(DbScope& database, int stepCount, int mode,
                                                           int wordIndex, std::vector<UserStudyStepVo> steps,
                                                           LearningWord word, QStringList planWordIds,
                                                           User user);
    // Up to two other words, of the card's part of speech where such words exist; empty on failure.
    QCoro::Task<std::vector<WordVo>> getTwoOtherWords(std::vector<UserStudyStepVo> steps, int mode,
                                                      std::vector<MeaningItemVo> meaningItems,
                                                      QList<LearningWord> plan, LearningWord word,
                                                      DbScope& database);
    // The same search over the word ids of today's plan, in learning order.
    QCoro::Task<std::vector<WordVo>> otherWordsOfPlan(std::vector<UserStudyStepVo> steps, int mode,
                                                      std::vector<MeaningItemVo> meaningItems,
                                                      QStringList planWordIds, LearningWord word,
                                                      DbScope& database);
    // The word's meanings in the learner's books, else in the general dictionary "0"; by popularity.
    QCoro::Task<QList<MeaningItem>> _getWordMeaningItems(QString wordId, QString userId, DbScope& database);

    // --- study steps --------------------------------------------------------------------------------
    QCoro::Task<Result<std::vector<UserStudyStepVo>>> getUserStudySteps();
    QCoro::Task<Result<std::vector<UserStudyStepVo>>> getActiveUserStudySteps();
    QCoro::Task<Result<std::monostate>> saveUserStudySteps(std::vector<UserStudyStepVo> steps);

    // --- check-in and dice --------------------------------------------------------------------------
    // Records today's check-in and grants one throw; data 1. Once a day: when today's check-in is
    // recorded already it writes nothing and answers the code alreadyCheckedInCode().
    QCoro::Task<Result<int>> saveDakaRecord();
    static QString alreadyCheckedInCode() { return QStringLiteral("DAKAED"); }
    static QString alreadyCheckedInText() { return QStringLiteral("今日已打卡"); }
    // Uses one throw: credits the roll (40 for a roll of 20) and answers the points credited.
    QCoro::Task<Result<int>> throwDiceAndSave();

    // Tests fix the dice and the distractor choice; nullptr restores the random ones.
    void setDice(std::shared_ptr<Dice> dice);
    void setDistractorPicker(std::shared_ptr<DistractorPicker> picker);

private:
    StudyBo();
    QCoro::Task<QList<MeaningItem>> meaningItemsInBooks(QString wordId, QStringList bookIds,
                                                        DbScope& database);
    QCoro::Task<QStringList> learningBookIds(QString userId, DbScope& database);

    StudyStepsService m_studyStepsService;
    std::shared_ptr<Dice> m_dice;
    std::shared_ptr<DistractorPicker> m_picker;
};
