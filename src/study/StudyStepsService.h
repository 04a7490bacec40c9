#pragma once

#include "api/StudyVo.h"

#include <QCoroTask>
#include <vector>

// The learner's study steps ("Word", "Meaning"): which are switched on and in which order. Works on the
// program-wide database for the logged-in user of Global.
class StudyStepsService {
public:
    // All steps by ascending index; a learner without any step row gets the two default steps first.
    QCoro::Task<std::vector<UserStudyStepVo>> getUserStudySteps();
    // Only the "Active" steps by ascending index; never seeds.
    QCoro::Task<std::vector<UserStudyStepVo>> getActiveUserStudySteps();
    // Stores the list in order; unchanged steps are left alone. Throws AppError("用户未登录") without a
    // logged-in user.
    QCoro::Task<> saveUserStudySteps(std::vector<UserStudyStepVo> steps);
};
