#pragma once

#include "api/Result.h"
#include "db/Rows.h"

#include <QCoroTask>
#include <QDateTime>
#include <optional>
#include <vector>

class DbScope;

// Today's study plan: the day's reset, the choice of review and new words, their order and stamps.
// Today's plan is the learner's learning words whose last learning date falls on today's calendar
// day, in ascending learning order. Static operations only.
class LearningService {
public:
    LearningService() = delete;

    // Resets a new day, builds today's plan when there is none and answers [new words, other words].
    // Preparations never interleave: a second one waits for the first and then finds the plan in place.
    static QCoro::Task<Result<std::vector<int>>> prepareTodayStudy();

    // Today's plan in learning order; empty when the query fails.
    static QCoro::Task<QList<LearningWord>> getTodayLearningWordsFromDb(QString userId);
    // The same query, failures passed on. The day is the calendar day of `now`.
    static QCoro::Task<QList<LearningWord>> queryPlanOfDay(DbScope& scope, QString userId, QDateTime now);
    // Only the word ids of that plan, in the same order. A card needs two rows of the plan, not all of
    // them, and every date-time read from a row is a local-time conversion.
    static QCoro::Task<QStringList> queryPlanWordIdsOfDay(DbScope& scope, QString userId, QDateTime now);

    // Extends `plan` (today's plan so far) into today's plan and answers it, ordered and stamped.
    // The operations that write have a form on the database and one on a given scope (a transaction's).
    static QCoro::Task<QList<LearningWord>> genTodayWords(QString userId, QDateTime now,
                                                          QList<LearningWord> plan);
    static QCoro::Task<QList<LearningWord>> genTodayWords(DbScope& scope, QString userId, QDateTime now,
                                                          QList<LearningWord> plan);
    // The words taken on that study day, highest life first (stable among equals).
    static QList<LearningWord> getLearningWordsAddedAtDay(const QList<LearningWord>& words, qint64 day);
    // The word of the earliest add day; within it the highest life; among equals the first.
    static std::optional<LearningWord> getOldestLearningWord(const QList<LearningWord>& words);
    // Takes as many new words as the life budget allows and moves every book's reading position.
    static QCoro::Task<QList<LearningWord>> addNewLearningWords(QString userId, QList<LearningWord> active,
                                                                qint64 day);
    static QCoro::Task<QList<LearningWord>> addNewLearningWords(DbScope& scope, QString userId,
                                                                QList<LearningWord> active, qint64 day);
    // Draws up to `count` new words from the learner's books, privileged books first.
    static QCoro::Task<QList<LearningWord>> fetchNewWordsToLearn(QString userId, qint64 day, qint64 count);
    static QCoro::Task<QList<LearningWord>> fetchNewWordsToLearn(DbScope& scope, QString userId, qint64 day,
                                                                 qint64 count);
    // Saves each book's reading position: the number of the word before its first free word.
    static QCoro::Task<> updateCurrentPositionForUserDicts(QString userId);
    static QCoro::Task<> updateCurrentPositionForUserDicts(DbScope& scope, QString userId);
    // Orders the plan by life (highest first), numbers it from 1 and stamps words new to today.
    static QCoro::Task<QList<LearningWord>> updateTodayLearningWords(QList<LearningWord> plan, QDateTime now);
    static QCoro::Task<QList<LearningWord>> updateTodayLearningWords(DbScope& scope, QList<LearningWord> plan,
                                                                     QDateTime now);

    static constexpr int lifeOfNewWord = 5;
    static constexpr qint64 reviewIntervals[] = {0, 1, 3, 6, 14};
};
