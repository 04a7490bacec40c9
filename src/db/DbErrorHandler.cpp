/*
 * Logs a failed database operation, adds the rows that break a foreign key when that was the
 * cause, and can show a toast. handleDatabaseError does the work as a coroutine;
 * reportDatabaseError hands the same work to a detached task for callers that do not wait.
 */
#include "db/DbErrorHandler.h"

#include "db/Database.h"

#include "common/Async.h"
#include "common/Global.h"
#include "common/ToastUtil.h"

namespace ErrorHandler {

namespace {
bool isForeignKeyFailure(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type inside an exception_ptr is reached; anything but a
        // SqliteError counts as no foreign-key failure.
        std::rethrow_exception(error);
    } catch (const SqliteError& e) {
        return e.message().contains(QStringLiteral("FOREIGN KEY constraint failed"));
    } catch (...) {
        return false;
    }
}
} // namespace

QCoro::Task<> handleDatabaseError(std::exception_ptr error, QString context, DbScope* db, bool showToast) {
    Global::logger().e(QStringLiteral("数据库操作失败: ") + context + QStringLiteral(": ") +
                       errorText(error));
    if (db && isForeignKeyFailure(error)) {
        // The check reads the rows as they are now, so a statement already undone may leave
        // nothing to find; the empty result gets its own log line.
        const SqlResult check = co_await db->customSelect(QStringLiteral("PRAGMA foreign_key_check"));
        if (check.rows.isEmpty()) {
            Global::logger().e(QStringLiteral("外键约束失败，但 PRAGMA foreign_key_check 没有找到违反的行"));
        }
        const int table = check.columnIndex(QStringLiteral("table"));
        const int rowid = check.columnIndex(QStringLiteral("rowid"));
        const int parent = check.columnIndex(QStringLiteral("parent"));
        const int fkey = check.columnIndex(QStringLiteral("fkid"));
        for (const QList<SqlValue>& row : check.rows) {
            QStringList whole;
            for (const SqlValue& v : row)
                whole << sqlValueText(v);
            // An index outside the row prints as "null", so a column absent from the result cannot
            // break the report.
            auto at = [&](int i) {
                return i >= 0 && i < row.size() ? sqlValueText(row[i]) : QStringLiteral("null");
            };
            Global::logger().e(
                QStringLiteral("外键约束失败: 表=%1, 行id=%2, 父表=%3, 外键序号=%4, 详情=[%5]")
                    .arg(at(table), at(rowid), at(parent), at(fkey), whole.join(QStringLiteral(", "))));
        }
    }
    if (showToast)
        ToastUtil::error(QStringLiteral("数据操作失败，请稍后重试"));
}

void reportDatabaseError(std::exception_ptr error, QString context, DbScope* db, bool showToast) {
    // The task may outlive this call and db is a plain pointer, so the scope must live until the
    // check is done with it.
    runDetached(handleDatabaseError(std::move(error), context, db, showToast),
                QStringLiteral("数据库错误报告"));
}

} // namespace ErrorHandler
