// Study steps, check-ins, operations, the points log and bookmarks.

#include "db/DaoSupport.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "common/Util.h"

using namespace daosupport;

namespace {
// Stores study steps, check-ins, operations, points entries and bookmarks for a learner, and
// records many of the changes in the change log. The methods mostly check for an existing row,
// write through the shared scope and then log the row as JSON, because the logged operation may
// depend on what was stored. Tables keyed by two values join them with a hyphen for the log's
// record id, while those with an id of their own use it directly. The recording helpers build a
// complete operation and pass it to the same save method as other callers.
QString pairId(const QString& a, const QString& b) {
    return a + QLatin1Char('-') + b;
}
// Shared by the lists that cover all of one learner's rows; it takes a single bound value.
const QString byUser = qs("\"user_id\" = ?");
} // namespace

// --- UserStudyStepsDao ---------------------------------------------------------------------------------

QCoro::Task<QList<UserStudyStep>> UserStudyStepsDao::getUserStudySteps(QString userId) {
    // INDEX is an SQL keyword, so the column name must keep its double quotes here and in the
    // query below.
    co_return co_await m_scope.select<UserStudyStep>(byUser, P(userId), qs("\"index\" ASC"));
}

QCoro::Task<QList<UserStudyStep>> UserStudyStepsDao::getActiveUserStudySteps(QString userId) {
    // The state is matched against the same text that initUserStudySteps writes; a change to one
    // has to be made to the other.
    co_return co_await m_scope.select<UserStudyStep>(qs("\"user_id\" = ? AND \"state\" = ?"),
                                                     P(userId, qs("Active")), qs("\"index\" ASC"));
}

// Gives a learner the two default steps, but only if no step at all is stored. A learner who has
// just one keeps just that one, so calling this again does not bring back a deleted step while
// another remains.
QCoro::Task<> UserStudyStepsDao::initUserStudySteps(QString userId) {
    const QList<UserStudyStep> existing = co_await getUserStudySteps(userId);
    if (!existing.isEmpty())
        co_return;
    // Index 0 puts this step ahead of the next one, which has index 1, in the ascending order used
    // by the readers above. The update time stays empty until a later change.
    const UserStudyStep word{userId, qs("Word"), 0, qs("Active"), AppClock::now(), std::nullopt};
    const UserStudyStep meaning{userId, qs("Meaning"), 1, qs("Active"), AppClock::now(), std::nullopt};
    QList<UserStudyStep> seeds;
    seeds << word << meaning;
    // A row whose key already exists is skipped without an error, which covers a step that was
    // stored after the check above.
    co_await m_scope.insertAll(seeds, InsertMode::InsertOrIgnore);
    // as_const keeps the range-for from detaching the Qt list, which would copy it if it were
    // shared.
    for (const UserStudyStep& step : std::as_const(seeds))
        co_await DbLogUtil::logOperation(m_scope, step.userId, opInsert, qs("userStudySteps"),
                                         pairId(step.userId, step.studyStep), step.toJsonText());
}

// Inserts a new step as given, or replaces a stored one when its state or index differs. An
// unchanged step is neither written nor logged, so saving the same list again adds no entries.
QCoro::Task<> UserStudyStepsDao::saveUserStudyStep(UserStudyStep step, bool log) {
    const std::optional<UserStudyStep> stored = co_await m_scope.selectOne<UserStudyStep>(
        qs("\"user_id\" = ? AND \"study_step\" = ?"), P(step.userId, step.studyStep));
    const QString recordId = pairId(step.userId, step.studyStep);
    if (!stored) {
        co_await m_scope.insert(step);
        if (log)
            co_await DbLogUtil::logOperation(m_scope, step.userId, opInsert, qs("userStudySteps"), recordId,
                                             step.toJsonText());
        co_return;
    }
    UserStudyStep changed = step;
    // Replaces whatever update time the caller supplied. The time is left out of the comparison
    // below, since a fresh one would make nearly every save look like a change.
    changed.updateTime = AppClock::now();
    // With Active and 0 stored, an incoming Active and 0 stops here, while Active and 1 goes on to
    // the replace and an update entry.
    if (stored->state == changed.state && stored->index == changed.index)
        co_return;
    co_await m_scope.replace(changed);
    if (log)
        co_await DbLogUtil::logOperation(m_scope, step.userId, opUpdate, qs("userStudySteps"), recordId,
                                         changed.toJsonText());
}

QCoro::Task<> UserStudyStepsDao::saveUserStudySteps(QList<UserStudyStep> steps) {
    // Steps are saved one after another, each with its own log entry. An exception ends the loop,
    // so the steps after the failing one are not attempted.
    for (const UserStudyStep& step : steps)
        co_await saveUserStudyStep(step, true);
}

// Deletes directly and writes no log entry itself, unlike the save above.
QCoro::Task<> UserStudyStepsDao::deleteUserStudyStep(QString userId, QString studyStep) {
    co_await m_scope.deleteWhere<UserStudyStep>(qs("\"user_id\" = ? AND \"study_step\" = ?"),
                                                P(userId, studyStep));
}

QCoro::Task<> UserStudyStepsDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    // Here the column is named index without quotes, as a plain name and not as a piece of SQL.
    static const std::vector<FilterColumn> supported{{"studyStep", "study_step", FilterKind::Text},
                                                     {"state", "state", FilterKind::Text},
                                                     {"index", "index", FilterKind::Integer}};
    co_await batchDeleteUserRows(m_scope, qs("user_study_steps"), supported, qs("UserStudyStepsDao"), userId,
                                 filters);
}

// --- DakasDao ------------------------------------------------------------------------------------------

QCoro::Task<std::optional<Daka>> DakasDao::findById(QString userId, QDateTime forLearningDate) {
    // The match is on the exact instant in whole seconds, not on the calendar day: 08:00 and 20:00
    // of one day are different keys. The zone of the date-time does not matter, since seconds
    // since the epoch do not depend on it.
    co_return co_await m_scope.selectOne<Daka>(qs("\"user_id\" = ? AND \"for_learning_date\" = ?"),
                                               P(userId, qint64(forLearningDate.toSecsSinceEpoch())));
}

// The log's record id uses the local day. With a local offset of +8 hours, 16:00 UTC is already
// midnight of the next day, and it is that next day that enters the id.
QCoro::Task<> DakasDao::saveDaka(Daka row, bool log) {
    // The day key names the learner's calendar day, whatever zone the caller's date-time carries.
    const QString recordId = pairId(row.userId, Util::formatDate(row.forLearningDate.toLocalTime().date()));
    co_await loggedSave(m_scope, row, log, row.userId, qs("dakas"), recordId);
}

QCoro::Task<> DakasDao::deleteDaka(Daka row) {
    // The condition and its values both come from the key of Daka, so they stay in step with each
    // other, and the other fields of the passed row do not have to match.
    co_await m_scope.deleteWhere<Daka>(keyCondition<Daka>(), keyValues(row));
}

QCoro::Task<> DakasDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    static const std::vector<FilterColumn> supported{
        {"forLearningDate", "for_learning_date", FilterKind::Time},
        {"textContent", "text_content", FilterKind::Text}};
    co_await batchDeleteUserRows(m_scope, qs("dakas"), supported, qs("DakasDao"), userId, filters);
}

// --- UserOpersDao --------------------------------------------------------------------------------------

QCoro::Task<std::optional<UserOper>> UserOpersDao::getById(QString id) {
    co_return co_await m_scope.selectOne<UserOper>(qs("\"id\" = ?"), P(id));
}

QCoro::Task<> UserOpersDao::saveUserOper(UserOper row, bool log) {
    // Looking the id up first lets a repeated save update the row where a second insert would
    // collide on it.
    const std::optional<UserOper> existing = co_await getById(row.id);
    if (!existing) {
        co_await m_scope.insert(row);
    } else {
        // Names the columns to overwrite; those not set here keep their stored values. A new field
        // of UserOper that should change on a repeated save has to be added to this list.
        UserOpersCompanion change;
        change.userId = row.userId;
        change.operType = row.operType;
        change.operTime = row.operTime;
        change.remark = row.remark;
        change.updateTime = row.updateTime;
        co_await m_scope.update(change, qs("\"id\" = ?"), P(row.id));
    }
    // The back end takes every operation as an insert, so both cases are logged as "INSERT".
    if (log)
        co_await DbLogUtil::logOperation(m_scope, row.userId, opInsert, qs("userOpers"), row.id,
                                         row.toJsonText());
}

namespace {
// Each call makes a fresh id, so the save that follows normally takes the insert path. One reading
// of the clock fills all three time fields, which keeps them equal.
UserOper newOper(const QString& userId, const QString& type, const QString& remark) {
    const QDateTime now = AppClock::now();
    return UserOper{Util::uuid(), userId, type, now, remark, now, now};
}
} // namespace

// The remark comes from the caller, whereas a start of learning always gets the same fixed text.
QCoro::Task<> UserOpersDao::recordDaka(QString userId, QString remark) {
    co_await saveUserOper(newOper(userId, qs("DAKA"), remark), true);
}

QCoro::Task<> UserOpersDao::recordStartLearn(QString userId) {
    co_await saveUserOper(newOper(userId, qs("START_LEARN"), qs("用户开始学习")), true);
}

QCoro::Task<QList<UserOper>> UserOpersDao::getUserOpers(QString userId) {
    // Latest operation first.
    co_return co_await m_scope.select<UserOper>(byUser, P(userId), qs("\"oper_time\" DESC"));
}

QCoro::Task<> UserOpersDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    static const std::vector<FilterColumn> supported{{"operType", "oper_type", FilterKind::Text},
                                                     {"operTime", "oper_time", FilterKind::Time},
                                                     {"remark", "remark", FilterKind::Text}};
    co_await batchDeleteUserRows(m_scope, qs("user_opers"), supported, qs("UserOpersDao"), userId, filters);
}

// --- UserVumbleLogsDao ---------------------------------------------------------------------------------

QCoro::Task<> UserVumbleLogsDao::insertEntity(UserVumbleLog row, bool log) {
    // An upsert lets an entry arrive twice under the same id without failing. It is logged as an
    // insert in both cases, as no lookup tells them apart.
    co_await m_scope.upsert(row);
    if (log)
        co_await DbLogUtil::logOperation(m_scope, row.userId, opInsert, qs("userVumbleLogs"), row.id,
                                         row.toJsonText());
}

QCoro::Task<> UserVumbleLogsDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    static const std::vector<FilterColumn> supported{{"delta", "delta", FilterKind::Integer},
                                                     {"vumble", "vumble", FilterKind::Integer},
                                                     {"theTime", "the_time", FilterKind::Time},
                                                     {"reason", "reason", FilterKind::Text}};
    co_await batchDeleteUserRows(m_scope, qs("user_vumble_logs"), supported, qs("UserVumbleLogsDao"), userId,
                                 filters);
}

// --- BookmarksDao --------------------------------------------------------------------------------------

QCoro::Task<std::optional<BookMark>> BookmarksDao::getById(QString id) {
    co_return co_await m_scope.selectOne<BookMark>(qs("\"id\" = ?"), P(id));
}

QCoro::Task<std::optional<BookMark>> BookmarksDao::findByUserIdAndName(QString userId, QString bookMarkName) {
    co_return co_await m_scope.selectOne<BookMark>(qs("\"user_id\" = ? AND \"book_mark_name\" = ?"),
                                                   P(userId, bookMarkName));
}

QCoro::Task<> BookmarksDao::saveBookmark(BookMark row, bool log) {
    // A bookmark has its own id, so the log uses that and not a pair with the user id.
    co_await loggedSave(m_scope, row, log, row.userId, qs("bookMarks"), row.id);
}

QCoro::Task<> BookmarksDao::deleteBookmark(QString id) {
    // An unknown id is no error; the method then ends without a delete.
    const std::optional<BookMark> existing = co_await getById(id);
    if (existing)
        co_await m_scope.deleteWhere<BookMark>(qs("\"id\" = ?"), P(id));
}

QCoro::Task<> BookmarksDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    static const std::vector<FilterColumn> supported{{"bookMarkName", "book_mark_name", FilterKind::Text},
                                                     {"spell", "spell", FilterKind::Text},
                                                     {"createTime", "create_time", FilterKind::Time}};
    co_await batchDeleteUserRows(m_scope, qs("book_marks"), supported, qs("BookmarksDao"), userId, filters);
}
