#pragma once

#include "common/ErrorHandler.h"

class DbScope;

namespace ErrorHandler {
// Logs "数据库操作失败: " + context with the error; for a foreign-key failure and a given database (or
// DAO scope) it also logs each row of "PRAGMA foreign_key_check"; with showToast it shows
// "数据操作失败，请稍后重试". Errors of the diagnosis itself reach the caller.
QCoro::Task<> handleDatabaseError(std::exception_ptr error, QString context, DbScope* db = nullptr,
                                  bool showToast = false);
// Starts the report without waiting for it (its own failure is logged).
void reportDatabaseError(std::exception_ptr error, QString context, DbScope* db = nullptr,
                         bool showToast = false);
} // namespace ErrorHandler
