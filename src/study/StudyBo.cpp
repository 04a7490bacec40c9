/*
 * Runs the learner's study day against the database: preparing the plan, grading a card and
 * choosing the next, saving the study steps, and the daily check-in with its dice throw.
 * getNextWord is the centre: it reads the stored position and step, has updateCurrWord write the
 * grade, saves the new position and lets _buildGetWordResult assemble the card. Position, step,
 * life values and throw chances live in database rows, so they are read again on each call.
 * Failures are turned into error results with a message for the caller.
 */
#include "study/StudyBo.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/DateUtils.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/DbErrorHandler.h"
#include "study/LearningService.h"
#include "study/SqlArgs.h"

#include <cmath>

namespace {

// A full block of this many words goes through the steps one after another before the next block
// begins. getCurrentStageCache writes the same 10 as a literal, so the two must change together;
// the learning index below is built on it as well.
constexpr int groupSize = 10;

QString okMessage() {
    return QStringLiteral("获取成功");
}

// A stored position or step outside the plan (or none) means the day has not started: 0.
int clampIndex(const std::optional<qint64>& stored, int size) {
    // For a plan of 20 words a stored 19 is kept, while 20, -1 and an absent value give 0. A plan
    // that has become shorter than the stored position thus restarts at its first word instead of
    // being indexed past its end.
    if (!stored || *stored < 0 || *stored >= size)
        return 0;
    return static_cast<int>(*stored);
}

// The strings are taken by value so that the coroutine owns them while it is suspended; the
// database scope is a reference and must outlive the await. The answer is empty when the user has
// no row for the word.
QCoro::Task<std::optional<LearningWord>> planRow(DbScope& database, QString userId, QString wordId) {
    co_return co_await database.selectOne<LearningWord>(QStringLiteral("\"user_id\" = ? AND \"word_id\" = ?"),
                                                        sqlArgs(userId, wordId));
}

} // namespace

StudyBo::StudyBo()
    : m_dice(makeRandomDice())
    , m_picker(makeRandomDistractorPicker()) {}

StudyBo& StudyBo::instance() {
    // Built on the first call; the language guarantees one initialisation even when several
    // threads arrive together.
    static StudyBo _instance;
    return _instance;
}

void StudyBo::setDice(std::shared_ptr<Dice> dice) {
    // Falling back on null keeps m_dice set, which throwDiceAndSave relies on: it calls roll()
    // without a check.
    m_dice = dice ? std::move(dice) : makeRandomDice();
}

void StudyBo::setDistractorPicker(std::shared_ptr<DistractorPicker> picker) {
    // The same rule as for the dice: otherWordsOfPlan uses the picker unchecked.
    m_picker = picker ? std::move(picker) : makeRandomDistractorPicker();
}

// ---------------------------------------------------------------------------------------------------
// Today's plan

QCoro::Task<Result<std::vector<int>>> StudyBo::prepareForStudy() {
    // C++ does not allow co_await inside a catch block, so the exception is kept here and the
    // awaited diagnosis runs after the handler has ended.
    std::exception_ptr failure;
    try {
        auto result = co_await LearningService::prepareTodayStudy();
        // An unsuccessful result is passed on unchanged, with its own code and message, and asks
        // for no synchronisation.
        if (result.success)
            DbSyncRequester::requestSync();
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await ErrorHandler::handleDatabaseError(failure, QStringLiteral("准备学习单词"));
    } catch (const std::exception& e) {
        // The diagnosis can throw too. That second error is only logged, so the caller still
        // receives the original failure below.
        Global::logger().e(QStringLiteral("❌ 错误诊断失败: ") + errorText(e));
    }
    // The error still carries two zeros, so a caller that reads the pair of word counts finds the
    // usual shape.
    co_return Result<std::vector<int>>::error(QStringLiteral("准备学习失败: ") + errorText(failure),
                                              QStringLiteral("ERROR"), std::vector<int>{0, 0});
}

// ---------------------------------------------------------------------------------------------------
// Next word and grading

int StudyBo::calculateLearningIndexByWordIndexAndMode(int wordIndex, int mode, int stepCount) {
    // Counts the cards shown before this one: the full blocks times the steps, then the finished
    // steps of the current block, then the place inside it. Word 13 at step 1 of 3 gives 10 * 3 +
    // 3 + 1 * 10 = 43.
    return (wordIndex / groupSize) * groupSize * stepCount + (wordIndex % groupSize) + mode * groupSize;
}

std::vector<int> StudyBo::progressOf(int planSize, int stepCount, int learningIndex) {
    // With 20 words, 3 steps and learning index 43 this is 20 * 44 / 61 = 14.4, so 14 is reported.
    // The + 1 in the divisor keeps the last card below the total: index 59 gives 20 * 60 / 61 =
    // 19.7, hence 19 and not 20. The cast to double prevents integer division.
    const double value = static_cast<double>(planSize) * (learningIndex + 1) / (planSize * stepCount + 1);
    return {static_cast<int>(std::trunc(value)), planSize};
}

Result<GetWordResult> StudyBo::_buildTodayStudyFinishedResult() {
    return Result<GetWordResult>::ok(GetWordResult::finishedMarker(), okMessage());
}

QCoro::Task<Result<GetWordResult>> StudyBo::getNextWord(bool isAnswerCorrect, bool isWordMastered,
                                                        bool shouldEnterNextStage, bool moveToNext) {
    using R = Result<GetWordResult>;
    QString failure;
    try {
        DbScope& database = db();
        const auto found = co_await database.usersDao().getLastLoggedInUser();
        if (!found)
            co_return R::error(QStringLiteral("用户未登录"));
        const User user = *found;

        const QDateTime now = AppClock::now();
        // Checked before any grading, so an answer given after midnight changes no row. A user
        // without a last learning date skips the check.
        if (user.lastLearningDate && !DateUtils::isSameDay(*user.lastLearningDate, now))
            co_return R{QStringLiteral("NEW_DAY"), QStringLiteral("已进入新的一天，今天的学习已终止"), true,
                        std::nullopt};

        std::vector<UserStudyStepVo> steps;
        const QList<UserStudyStep> active =
            co_await database.userStudyStepsDao().getActiveUserStudySteps(user.id);
        for (const auto& row : active)
            steps.push_back(UserStudyStepVo::fromRow(row.studyStep, static_cast<int>(row.index), row.state));
        // From here on there is at least one step, which the clamping of the mode and the
        // last-step test below depend on.
        if (steps.empty())
            co_return R::error(QStringLiteral("用户学习步骤未配置"));
        const int s = static_cast<int>(steps.size());

        // The stored position is an index into this list, so its order has to stay the same from
        // call to call during the day.
        const QStringList plan = co_await LearningService::queryPlanWordIdsOfDay(database, user.id, now);
        if (plan.isEmpty())
            throw AppError(QStringLiteral("未知错误: 今日学习单词数为0"));
        const int size = static_cast<int>(plan.size());

        const int pos = clampIndex(user.lastLearningPosition, size);
        int mode = clampIndex(user.lastLearningMode, s);
        // Taken before the mode moves on, because the grade belongs to the step that was just
        // answered.
        const bool lastStep = mode >= s - 1;

        // A call that only (re)loads the card does not grade: it would file the shown word as wrong on
        // every screen load and grade a group's last word twice after a stage review.
        bool recounted = false;
        if (moveToNext) {
            const std::optional<LearningWord> answered = co_await planRow(database, user.id, plan[pos]);
            // If the learning row is gone there is nothing to grade, but the move to the next card
            // still happens.
            if (answered) {
                // Mastering a word recounts the learner's mastered words in the user row.
                recounted = isWordMastered || (isAnswerCorrect && lastStep && answered->lifeValue == 1);
                co_await updateCurrWord(isWordMastered, *answered, user, now, database, isAnswerCorrect,
                                        lastStep);
            }
        }

        int next = pos + 1;
        // Starting the next stage takes precedence over the group logic: after a review at
        // position 9 the learner goes on to position 10 at step 0.
        if (shouldEnterNextStage) {
            mode = 0;
        } else if (!moveToNext) {
            // A plain reload shows the card at the stored position again, at the same step.
            next = pos;
        } else if (next % groupSize == 0) {
            // Returns without saving, so the stored position stays on the last word of the group.
            // getCurrentStageCache derives the group to review from that position, and the later
            // call with shouldEnterNextStage advances from it.
            if (lastStep)
                co_return R::ok(GetWordResult::stageReviewMarker(), okMessage());
            // Back to the first word of the same group for the following step: from position 19
            // the next is 20 - 10 = 10, with the mode raised by one.
            next = pos - (groupSize - 1);
            mode = (mode + 1 == s) ? 0 : mode + 1;
        }
        // The finished marker also leaves the stored position alone, and it must come before
        // plan[next] is read below.
        if (next >= size)
            co_return _buildTodayStudyFinishedResult();

        // Grading may have recounted the mastered words; that count must survive the position save.
        User moved = user;
        if (recounted) {
            const std::optional<User> current = co_await database.usersDao().getUserById(user.id);
            if (current)
                moved.masteredWordsCount = current->masteredWordsCount;
        }
        moved.lastLearningMode = mode;
        moved.lastLearningPosition = next;
        // Saved before the card is built. If building fails, a reload finds the new position and
        // tries the same card again without grading the previous one twice.
        co_await database.usersDao().saveUser(moved, true);

        const std::optional<LearningWord> card = co_await planRow(database, user.id, plan[next]);
        if (!card)
            throw AppError(QStringLiteral("未知错误: 今日单词缺失"));
        co_return co_await _buildGetWordResult(database, s, mode, next, steps, *card, plan, moved);
    } catch (const std::exception& e) {
        failure = QStringLiteral("获取下一个单词失败: ") + errorText(e);
    }
    co_return R::error(failure);
}

// The outcomes are tried in a fixed order: mastered wins even over a wrong answer, then wrong,
// then a right answer at the last step, and finally a right answer at an earlier step. Only the
// last step costs the word a life.
QCoro::Task<> StudyBo::updateCurrWord(bool isWordMastered, LearningWord word, User user, QDateTime now,
                                      DbScope& database, bool isAnswerCorrect, bool isLastStep) {
    const QDateTime today = DateUtils::startOfDay(now);
    if (isWordMastered) {
        co_await _saveMasteredWord(today, database, word, now, user, false);
        co_return;
    }
    if (!isAnswerCorrect) {
        // A wrong answer touches just the wrong-word list; the learning row keeps its life value,
        // date and count.
        co_await saveWrongWord(word, database, user, now);
        co_return;
    }
    if (isLastStep && word.lifeValue > 0) {
        LearningWord graded = word;
        // A word with life value 3 drops to 2 and stays in learning; one with 1 drops to 0 and
        // goes on to the mastering save below.
        graded.lifeValue = word.lifeValue - 1;
        graded.lastLearningDate = today;
        graded.learnedTimes = word.learnedTimes + 1;
        co_await database.learningWordsDao().saveEntity(graded, true);
        if (graded.lifeValue == 0) {
            // One right answer counts once: the mastering save adds its own +1 to the answered word.
            LearningWord lastLife = word;
            lastLife.lifeValue = 0;
            co_await _saveMasteredWord(today, database, lastLife, now, user, true);
        }
        co_return;
    }
    // Right answer before the last step, or at the last step with no life left to take: the date
    // and the count move, the life value does not.
    LearningWord graded = word;
    graded.lastLearningDate = today;
    graded.learnedTimes = word.learnedTimes + 1;
    co_await database.learningWordsDao().saveEntity(graded, true);
}

QCoro::Task<> StudyBo::saveWrongWord(LearningWord word, DbScope& database, User user, QDateTime now) {
    auto& dao = database.userWrongWordsDao();
    auto existing = co_await dao.getEntity(user.id, word.wordId);
    UserWrongWord row;
    // A word missed before keeps its row and creation time and only gets a new update time, so
    // repeated mistakes do not pile up rows.
    if (existing) {
        row = *existing;
        row.updateTime = now;
    } else {
        row.userId = user.id;
        row.wordId = word.wordId;
        row.createTime = now;
        row.updateTime = now;
    }
    co_await dao.saveEntity(row, true);
}

QCoro::Task<> StudyBo::_saveMasteredWord(QDateTime today, DbScope& database, LearningWord word, QDateTime now,
                                         User user, bool updateUserMasteredCount) {
    // Mastering sets the life value to 0 whatever it was, so a word declared mastered early skips
    // its remaining lives.
    LearningWord mastered = word;
    mastered.lifeValue = 0;
    mastered.lastLearningDate = today;
    mastered.learnedTimes = word.learnedTimes + 1;
    co_await database.learningWordsDao().saveEntity(mastered, true);

    MasteredWord row;
    row.userId = user.id;
    row.wordId = word.wordId;
    row.masterAtTime = now;
    row.createTime = now;
    row.updateTime = now;
    co_await database.masteredWordsDao().saveMasteredWord(row, true, true);

    if (updateUserMasteredCount) {
        // Counted after the mastered row is saved, so the new word is included. Counting the rows
        // instead of adding one keeps the figure in line with the table.
        const qint64 count =
            co_await database.count<MasteredWord>(QStringLiteral("\"user_id\" = ?"), sqlArgs(user.id));
        User counted = user;
        // The passed user may be older than the stored row, so the count is put on a fresh copy;
        // the passed one serves only if the row cannot be found.
        const std::optional<User> current = co_await database.usersDao().getUserById(user.id);
        if (current)
            counted = *current;
        counted.masteredWordsCount = count;
        co_await database.usersDao().saveUser(counted, true);
    }
}

// ---------------------------------------------------------------------------------------------------
// Study steps

QCoro::Task<Result<std::vector<UserStudyStepVo>>> StudyBo::getUserStudySteps() {
    using R = Result<std::vector<UserStudyStepVo>>;
    std::exception_ptr failure;
    try {
        co_return R::ok(co_await m_studyStepsService.getUserStudySteps(), QStringLiteral("获取成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    // The details go to the error handler, while the caller gets a fixed text asking for a retry.
    ErrorHandler::handleError(failure, QStringLiteral("获取学习步骤失败"), false);
    co_return R::error(QStringLiteral("获取学习步骤失败，请稍后重试"));
}

QCoro::Task<Result<std::vector<UserStudyStepVo>>> StudyBo::getActiveUserStudySteps() {
    using R = Result<std::vector<UserStudyStepVo>>;
    std::exception_ptr failure;
    try {
        co_return R::ok(co_await m_studyStepsService.getActiveUserStudySteps(), QStringLiteral("获取成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::handleError(failure, QStringLiteral("获取激活的学习步骤失败"), false);
    co_return R::error(QStringLiteral("获取激活的学习步骤失败，请稍后重试"));
}

QCoro::Task<Result<std::monostate>> StudyBo::saveUserStudySteps(std::vector<UserStudyStepVo> steps) {
    using R = Result<std::monostate>;
    std::exception_ptr failure;
    try {
        co_await m_studyStepsService.saveUserStudySteps(std::move(steps));
        // Requested only once the save has returned; a failed save jumps over it.
        DbSyncRequester::requestSync();
        co_return R::ok(std::nullopt, QStringLiteral("保存成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::handleError(failure, QStringLiteral("保存学习步骤失败"), false);
    co_return R::error(QStringLiteral("保存学习步骤失败，请稍后重试"));
}

// ---------------------------------------------------------------------------------------------------
// Check-in and dice

QCoro::Task<Result<int>> StudyBo::saveDakaRecord() {
    using R = Result<int>;
    QString failure;
    try {
        const auto found = co_await db().usersDao().getLastLoggedInUser();
        if (!found)
            co_return R::error(QStringLiteral("用户未登录"));
        const User user = *found;
        const QDateTime now = AppClock::now();
        // The start of the day is the key of a check-in: the lookup below and the saved row must
        // use the same value, or a second check-in at another hour would not be recognised.
        const QDateTime day = DateUtils::startOfDay(now);
        const QString text = QStringLiteral("好好学习，天天向上");

        // One check-in and one throw a day, however often the learner comes back to the finish: a
        // second one would log the day twice and hand out another throw.
        const std::optional<Daka> existing = co_await db().dakasDao().findById(user.id, day);
        if (existing)
            co_return R::error(alreadyCheckedInText(), alreadyCheckedInCode());

        Daka daka;
        daka.userId = user.id;
        daka.forLearningDate = day;
        daka.createTime = now;
        daka.textContent = text;
        daka.updateTime = now;
        co_await db().dakasDao().saveDaka(daka, true);

        UserOper oper;
        oper.id = QString::number(Util::uniqueTimeMillis());
        oper.userId = user.id;
        oper.operType = QStringLiteral("DAKA");
        oper.operTime = now;
        oper.remark = std::nullopt;
        oper.createTime = now;
        oper.updateTime = now;
        co_await db().userOpersDao().saveUserOper(oper, true);

        User granted = user;
        // The throw is granted last, after the check-in and its operation entry are stored;
        // throwDiceAndSave takes it away again.
        granted.throwDiceChance = user.throwDiceChance + 1;
        co_await db().usersDao().saveUser(granted, true);

        DbSyncRequester::requestSync();
        co_return R::ok(1, QStringLiteral("保存成功"));
    } catch (const std::exception& e) {
        failure = QStringLiteral("保存打卡记录失败: ") + errorText(e);
    }
    co_return R::error(failure);
}

QCoro::Task<Result<int>> StudyBo::throwDiceAndSave() {
    using R = Result<int>;
    QString failure;
    try {
        const auto found = co_await db().usersDao().getLastLoggedInUser();
        if (!found)
            co_return R::error(QStringLiteral("用户未登录"));
        const User user = *found;
        const qint64 chance = user.throwDiceChance;
        // Tested before rolling, so the chance count cannot fall below zero here.
        if (chance < 1)
            co_return R::error(QStringLiteral("没有掷骰子机会"));

        const int roll = m_dice->roll();
        // A balance of 100 becomes 107 after a roll of 7, but 140 after a roll of 20.
        const int points = roll == 20 ? 40 : roll;
        const qint64 balance = user.vumble + points;
        const QDateTime now = AppClock::now();

        // Balance and used chance go into one save of the user row, so the points are not stored
        // without the throw being spent.
        User paid = user;
        paid.vumble = balance;
        paid.throwDiceChance = chance - 1;
        co_await db().usersDao().saveUser(paid, true);

        UserVumbleLog log;
        log.id = QString::number(Util::uniqueTimeMillis());
        log.userId = user.id;
        // The log keeps both the change and the resulting balance, and both use the credited
        // points: 40, not the rolled 20.
        log.delta = points;
        log.vumble = balance;
        log.theTime = now;
        log.reason = QStringLiteral("throw dice after learning");
        co_await db().userVumbleLogsDao().insertEntity(log, true);

        UserOper oper;
        oper.id = QString::number(Util::uniqueTimeMillis());
        oper.userId = user.id;
        oper.operType = QStringLiteral("THROW_DICE");
        oper.operTime = now;
        oper.remark = std::nullopt;
        oper.createTime = now;
        oper.updateTime = now;
        co_await db().userOpersDao().saveUserOper(oper, true);

        DbSyncRequester::requestSync();
        co_return R::ok(points, QStringLiteral("保存成功"));
    } catch (const std::exception& e) {
        failure = QStringLiteral("掷骰子失败: ") + errorText(e);
    }
    co_return R::error(failure);
}
