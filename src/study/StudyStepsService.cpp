/*
 * Carries the logged-in user's study steps between the database and the value objects its callers
 * work with. Each method looks the user up first: without one, both reads give an empty list,
 * while saving throws before anything is written.
 */
#include "study/StudyStepsService.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"

namespace {

UserStudyStepVo _convertToVo(const UserStudyStep& row) {
    return UserStudyStepVo::fromRow(row.studyStep, static_cast<int>(row.index), row.state);
}

std::vector<UserStudyStepVo> convertAll(const QList<UserStudyStep>& rows) {
    std::vector<UserStudyStepVo> out;
    out.reserve(static_cast<size_t>(rows.size()));
    for (const auto& row : rows)
        out.push_back(_convertToVo(row));
    return out;
}

} // namespace

QCoro::Task<std::vector<UserStudyStepVo>> StudyStepsService::getUserStudySteps() {
    const auto user = Global::getLoggedInUser();
    if (!user)
        co_return std::vector<UserStudyStepVo>{};
    auto& dao = db().userStudyStepsDao();
    // Awaited before the read, so that rows it creates are already part of the list returned
    // below.
    co_await dao.initUserStudySteps(user->id);
    co_return convertAll(co_await dao.getUserStudySteps(user->id));
}

QCoro::Task<std::vector<UserStudyStepVo>> StudyStepsService::getActiveUserStudySteps() {
    const auto user = Global::getLoggedInUser();
    if (!user)
        co_return std::vector<UserStudyStepVo>{};
    co_return convertAll(co_await db().userStudyStepsDao().getActiveUserStudySteps(user->id));
}

// The list is taken by value because the coroutine may outlive the caller's own list while it is
// suspended.
QCoro::Task<> StudyStepsService::saveUserStudySteps(std::vector<UserStudyStepVo> steps) {
    const auto user = Global::getLoggedInUser();
    if (!user)
        throw AppError(QStringLiteral("用户未登录"));
    // Read once, so that the rows of one save share the same creation time.
    const QDateTime now = AppClock::now();
    QList<UserStudyStep> rows;
    for (const auto& step : steps) {
        UserStudyStep row;
        row.userId = user->id;
        row.studyStep = step.studyStep;
        // The position comes from the step itself, not from its place in the list.
        row.index = step.index;
        row.state = step.state;
        row.createTime = now;
        row.updateTime = std::nullopt;
        rows.push_back(row);
    }
    co_await db().userStudyStepsDao().saveUserStudySteps(rows);
}
