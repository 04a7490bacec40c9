// Users, local parameters, levels and the synchronisation's own tables.

#include "db/DaoSupport.h"
#include "db/DbErrorHandler.h"

#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"

using namespace daosupport;

// --- UsersDao ---------------------------------------------------------------------------------------

QCoro::Task<std::optional<User>> UsersDao::getUserById(QString id) {
    co_return co_await m_scope.selectOne<User>(qs("\"id\" = ?"), P(id));
}

QCoro::Task<QList<User>> UsersDao::allUsers() {
    co_return co_await m_scope.select<User>();
}

QCoro::Task<std::optional<User>> UsersDao::getUserByEmail(QString email) {
    co_return co_await m_scope.selectOne<User>(qs("\"email\" = ?"), P(email));
}

// An empty result means there are no users at all. If users exist but none has logged in, one of
// them is still returned, so the caller may need to look at the login time.
QCoro::Task<std::optional<User>> UsersDao::getLastLoggedInUser() {
    // SQLite sorts NULL below every time, so users who never logged in come last.
    const QList<User> users = co_await m_scope.select<User>({}, P(), qs("\"last_login_time\" DESC"));
    if (users.isEmpty())
        co_return std::nullopt;
    co_return std::optional<User>(users.first());
}

QCoro::Task<> UsersDao::saveUser(User user, bool log) {
    // The prefix test is case-sensitive. A refused user is reported and the method returns
    // normally, so the caller gets no exception and nothing is stored, logged or synchronised.
    if (user.levelId.startsWith(qs("Instance"))) {
        const QString message = qs("用户等级不能以instance开头");
        ErrorHandler::handleError(AppError(message), qs("用户等级验证"), true, message);
        co_return;
    }
    try {
        // The helper tells which operation it carried out, and that name goes straight into the
        // log entry.
        const QString operation = co_await insertOrReplace(m_scope, user);
        if (log)
            co_await DbLogUtil::logOperation(m_scope, user.id, operation, qs("users"), user.id,
                                             user.toJsonText());
    } catch (...) {
        ErrorHandler::reportDatabaseError(std::current_exception(), qs("saveUser"), &m_scope);
        throw;
    }
    // Placed after the try block so that the request follows a finished save and a problem in it
    // would not be reported as a database error.
    if (log)
        DbSyncRequester::requestSync();
}

QCoro::Task<> UsersDao::deleteUser(QString id) {
    co_await m_scope.deleteWhere<User>(qs("\"id\" = ?"), P(id));
}

// Changes one field but saves the whole user, so it goes through the level check, the log entry
// and the sync request of saveUser. An unknown user is ignored.
QCoro::Task<> UsersDao::updateWordsPerDay(QString userId, qint64 count) {
    std::optional<User> user = co_await getUserById(userId);
    if (!user)
        co_return;
    user->wordsPerDay = count;
    co_await saveUser(*user, true);
}

// --- LocalParamsDao -----------------------------------------------------------------------------------

namespace {
// A failed read is reported and then answers like a missing parameter, so the getters fall back to
// their defaults and do not throw. The scope is held by reference and must outlive the coroutine;
// the strings are its own copies.
QCoro::Task<std::optional<QString>> readParam(DbScope& scope, QString name, QString context) {
    try {
        const std::optional<LocalParam> row =
            co_await scope.selectOne<LocalParam>(qs("\"name\" = ?"), P(name));
        co_return row ? std::optional<QString>(row->value) : std::nullopt;
    } catch (...) {
        ErrorHandler::reportDatabaseError(std::current_exception(), context, &scope);
    }
    co_return std::nullopt;
}

// Inserts the parameter on first use and afterwards updates only its value. Unlike readParam it
// rethrows after reporting, so that a caller does not take a lost setting for a saved one.
QCoro::Task<> writeParam(DbScope& scope, QString name, QString value, QString context) {
    try {
        const std::optional<LocalParam> row =
            co_await scope.selectOne<LocalParam>(qs("\"name\" = ?"), P(name));
        if (!row) {
            co_await scope.insertCompanion(localParamsCompanionInsert(name, value));
        } else {
            LocalParamsCompanion change;
            change.value = value;
            co_await scope.update(change, qs("\"name\" = ?"), P(name));
        }
    } catch (...) {
        ErrorHandler::reportDatabaseError(std::current_exception(), context, &scope);
        throw;
    }
}
} // namespace

QCoro::Task<bool> LocalParamsDao::getIsDarkMode() {
    const auto value = co_await readParam(m_scope, qs("isDarkMode"), qs("getIsDarkMode"));
    // An empty optional compares unequal to any string, so a missing or unreadable parameter gives
    // false. The text must be exactly true.
    co_return value == qs("true");
}

QCoro::Task<> LocalParamsDao::saveIsDarkMode(bool on) {
    // Computed before the co_await: GCC 12 destroys conditional temporaries inside it twice.
    const QString value = on ? qs("true") : qs("false");
    co_await writeParam(m_scope, qs("isDarkMode"), value, qs("saveIsDarkMode"));
}

QCoro::Task<QString> LocalParamsDao::getAsrPassRule() {
    const auto value = co_await readParam(m_scope, qs("asrPassRule"), qs("getAsrPassRule"));
    // ONE is the rule in force until another is stored; the default is returned but not written
    // back.
    co_return value.value_or(qs("ONE"));
}

QCoro::Task<> LocalParamsDao::setAsrPassRule(QString rule) {
    co_await writeParam(m_scope, qs("asrPassRule"), rule, qs("setAsrPassRule"));
}

QCoro::Task<bool> LocalParamsDao::getWordListGuideShown() {
    const auto value = co_await readParam(m_scope, qs("wordListGuideShown"), qs("getWordListGuideShown"));
    co_return value == qs("true");
}

QCoro::Task<> LocalParamsDao::setWordListGuideShown() {
    // The flag only goes one way: this writes true, and there is no counterpart here that resets
    // it.
    co_await writeParam(m_scope, qs("wordListGuideShown"), qs("true"), qs("setWordListGuideShown"));
}

// --- LevelsDao ---------------------------------------------------------------------------------------

QCoro::Task<std::optional<Level>> LevelsDao::getLevelById(QString levelId) {
    co_return co_await m_scope.selectOne<Level>(qs("\"id\" = ?"), P(levelId));
}

// --- change log and versions -----------------------------------------------------------------------

QCoro::Task<QList<UserDbLog>> UserDbLogsDao::getUserDbLogs(QString userId) {
    // Times are whole seconds; the row id keeps entries of one second in the order they were written.
    co_return co_await m_scope.select<UserDbLog>(qs("\"user_id\" = ?"), P(userId),
                                                 qs("\"create_time\" ASC, rowid ASC"));
}

QCoro::Task<std::optional<UserDbLog>> UserDbLogsDao::getUserDbLogById(QString id) {
    co_return co_await m_scope.selectOne<UserDbLog>(qs("\"id\" = ?"), P(id));
}

// An entry is written once and not replaced: a second one with the same id shows a message and
// returns without an exception, leaving the first as it was.
QCoro::Task<> UserDbLogsDao::insertEntity(UserDbLog log) {
    const std::optional<UserDbLog> existing = co_await getUserDbLogById(log.id);
    if (existing) {
        ToastUtil::error(qs("不能重复创建用户db日志"));
        co_return;
    }
    co_await m_scope.insert(log);
}

QCoro::Task<> UserDbLogsDao::deleteUserDbLogs(QString userId) {
    co_await m_scope.deleteWhere<UserDbLog>(qs("\"user_id\" = ?"), P(userId));
}

QCoro::Task<std::optional<UserDbVersion>> UserDbVersionsDao::getUserDbVersionByUserId(QString userId) {
    co_return co_await m_scope.selectOne<UserDbVersion>(qs("\"user_id\" = ?"), P(userId));
}

QCoro::Task<> UserDbVersionsDao::saveEntity(UserDbVersion version) {
    // Saving again under the same key updates the stored row, so callers need not check whether
    // one exists.
    co_await m_scope.upsert(version);
}

QCoro::Task<std::optional<SysDbVersionData>> SysDbVersionDao::getVersion() {
    // The version lives in a single row under this fixed id. saveVersion writes the id it is
    // given, so data saved with a different one would not be found here.
    co_return co_await m_scope.selectOne<SysDbVersionData>(qs("\"id\" = ?"), P(qs("singleton")));
}

QCoro::Task<> SysDbVersionDao::saveVersion(SysDbVersionData data) {
    co_await m_scope.upsert(data);
}

// --- raw-word book hook --------------------------------------------------------------------------

namespace {
// Holds the one hook that the setter and the getter share. As a function-local static it is built
// on first use, so it is ready even if another file's static initialisation installs the hook.
RawWordBook::Adder& installedAdder() {
    static RawWordBook::Adder adder;
    return adder;
}
} // namespace

// A later call replaces the earlier hook; there is no list of them.
void RawWordBook::setAdder(Adder adder) {
    installedAdder() = std::move(adder);
}
// Returns a reference to the shared hook, which is empty until setAdder has run. Callers must test
// it before calling, as addWordToRawWordDict does, and a reference they keep will show any later
// replacement.
const RawWordBook::Adder& RawWordBook::adder() {
    return installedAdder();
}
