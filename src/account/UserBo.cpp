#include "account/UserBo.h"

#include "api/ApiError.h"
#include "api/Enums.h"
#include "api/PersistentCookieJar.h"
#include "api/RestClient.h"
#include "api/RowConversions.h"
#include "api/SysDbSync.h"
#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/DateUtils.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/DbErrorHandler.h"
#include "db/GlobalUser.h"
#include "sync/UserDbSync.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString currentUserIdKey = QStringLiteral("currentUserId");

UserBo::LoginSyncs& installedSyncs() {
    static UserBo::LoginSyncs syncs = UserBo::defaultLoginSyncs();
    return syncs;
}

QString invalidLoginParameters() {
    return QStringLiteral("登录参数(checkBy=") + enumText(CheckBy::email) + QStringLiteral(")无效！");
}

// The back end's codes for a refusal about the credentials themselves. Every other refusal (too many
// attempts, a fault of its own) says nothing about the password the learner typed.
bool refusesCredentials(const QString& code) {
    return code == QLatin1String("PASSWORD_ERROR") || code == QLatin1String("USER_NOT_FOUND");
}

QDateTime today() {
    return DateUtils::startOfDay(AppClock::now());
}

QString sessionEndedMessage() {
    return QStringLiteral("登录已失效，请重新登录");
}

// Whether the back end has ended the session requests carry now (it answered 401 to it); none when
// there is no client to ask (an unknown settings profile).
bool sessionKnownEnded() {
    try {
        return Api::client().sessionEnded();
    } catch (const std::exception& e) {
        Global::logger().w(QStringLiteral("⚠️ 无法读取会话: ") + errorText(e));
    }
    return false;
}

// Each learner keeps his own back-end session (PersistentCookieJar). A login's call to the back end
// starts a new one, so the session before it waits aside; its owner is returned to resume it when
// the login fails.
// None when there is no client to ask (an unknown settings profile): then there is no session either.
PersistentCookieJar* sessionJar() {
    try {
        return Api::client().sessions();
    } catch (const std::exception& e) {
        Global::logger().w(QStringLiteral("⚠️ 无法读取会话: ") + errorText(e));
    }
    return nullptr;
}

QString parkSessionForLogin() {
    PersistentCookieJar* jar = sessionJar();
    if (!jar)
        return {};
    const QString owner = jar->sessionOwner();
    jar->parkSession();
    return owner;
}

void adoptSession(const QString& userId) {
    if (PersistentCookieJar* jar = sessionJar())
        jar->adoptSession(userId);
}

void resumeSession(const QString& userId) {
    if (PersistentCookieJar* jar = sessionJar())
        jar->resumeSession(userId);
}

// A login that failed on its way: a failure of the data file says its cause (the login's screen shows
// the result's message, once), anything else is told as before.
Result<UserVo> loginFailure(const std::exception_ptr& failure) {
    if (const std::optional<QString> storage = storageFailureMessage(failure)) {
        Global::logger().e(QStringLiteral("❌ 登录时本机数据读写失败: ") + errorText(failure));
        return Result<UserVo>::error(QStringLiteral("登录失败：") + *storage, UserBo::storageFailureCode);
    }
    ErrorHandler::handleNetworkError(failure, QStringLiteral("checkUser"));
    // A busy back end is said as such: trying again shortly helps.
    return Result<UserVo>::error(toldAs(failure).value_or(QStringLiteral("登录失败，请稍后重试")));
}

} // namespace

UserBo& UserBo::instance() {
    static UserBo bo;
    return bo;
}

void UserBo::setLoginSyncs(LoginSyncs syncs) {
    installedSyncs() = std::move(syncs);
}

UserBo::LoginSyncs UserBo::defaultLoginSyncs() {
    return LoginSyncs{[]() { return syncSysDb(); },
                      [](QString userId) { return syncUserDb(std::move(userId)); }};
}

QCoro::Task<> UserBo::runSysDbSync() {
    std::exception_ptr failure;
    try {
        const auto sync = installedSyncs().syncSysDb;
        if (sync)
            co_await sync();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString context = QStringLiteral("syncSysDb in checkUser");
        co_await ErrorHandler::handleDatabaseError(failure, context);
    }
}

QCoro::Task<Result<UserVo>> UserBo::checkUser(QString email, QString password, ClientType clientType,
                                              std::optional<QString> clientVersion) {
    co_await runSysDbSync();
    std::exception_ptr failure;
    QString sessionBefore;
    try {
        if (email.isEmpty())
            co_return Result<UserVo>::error(invalidLoginParameters());

        const std::optional<User> stored = co_await db().usersDao().getUserByEmail(email);
        sessionBefore = parkSessionForLogin();
        if (!stored) {
            const UntypedResult reply =
                co_await Api::client().checkUser(email, password, clientType, std::move(clientVersion));
            if (reply.success) {
                if (!reply.data || !reply.data->is_object())
                    throw AppError(QStringLiteral("登录回复中没有用户数据"));
                UserVo user = UserVo::fromJson(*reply.data);
                user.password = password;
                user.lastLoginTime = AppClock::now();
                const User row = userVo2User(user);
                co_await db().usersDao().saveUser(row, false);
                adoptSession(row.id);
                Global::currentUserId = row.id;
                Global::logger().i(QStringLiteral("✅ 新用户登录成功: ") + row.id);
                co_return Result<UserVo>::ok(std::move(user), QStringLiteral("登录成功"));
            }
            const QString message =
                reply.msg && !reply.msg->isEmpty() ? *reply.msg : QStringLiteral("登录失败");
            ToastUtil::error(message);
            resumeSession(sessionBefore);
            co_return Result<UserVo>::error(message);
        }

        // A learner stored here logs in through the back end whenever it can be reached: the login
        // renews the session that every synchronisation needs, and a learner without one (a lost
        // cookie file, an expired session) would otherwise be sent back here by every sync for good.
        // The back end's word on the credentials holds; a back end out of reach, failing, or refusing
        // for another reason (someone else's wrong attempts on this address) leaves the check to the
        // stored password, and a later login renews the session.
        const std::optional<UntypedResult> renewed =
            co_await renewSession(email, password, clientType, std::move(clientVersion));
        const bool credentialsRefused = renewed && !renewed->success && refusesCredentials(renewed->code);
        if (renewed && !renewed->success && !credentialsRefused)
            Global::logger().w(QStringLiteral("⚠️ 后端拒绝登录(") + renewed->code +
                               QStringLiteral(")，按本机保存的密码登录: ") + stored->id);
        if (renewed && (renewed->success || credentialsRefused)) {
            if (!renewed->success) {
                Global::logger().w(QStringLiteral("⚠️ 登录被后端拒绝: ") + stored->id);
                const QString message =
                    renewed->msg && !renewed->msg->isEmpty() ? *renewed->msg : QStringLiteral("登录失败");
                resumeSession(sessionBefore);
                co_return Result<UserVo>::error(message);
            }
            adoptSession(stored->id);
            co_return co_await loginKnownUser(*stored, password);
        }
        if (!renewed)
            Global::logger().i(
                QStringLiteral("ℹ️ 后端无法连接，按本机保存的密码登录: ") + stored->id);
        if (!stored->password || *stored->password != password) {
            Global::logger().w(QStringLiteral("⚠️ 本地登录被拒绝: 密码不匹配 ") + stored->id);
            resumeSession(sessionBefore);
            co_return Result<UserVo>::error(QStringLiteral("密码错误"));
        }
        resumeSession(stored->id);
        co_return co_await loginKnownUser(*stored, password);
    } catch (...) {
        failure = std::current_exception();
    }
    resumeSession(sessionBefore);
    co_return loginFailure(failure);
}

QCoro::Task<std::optional<UntypedResult>> UserBo::renewSession(QString email, QString password,
                                                               ClientType clientType,
                                                               std::optional<QString> clientVersion) {
    std::exception_ptr failure;
    try {
        UntypedResult reply =
            co_await Api::client().checkUser(email, password, clientType, std::move(clientVersion));
        co_return std::optional<UntypedResult>(std::move(reply));
    } catch (...) {
        failure = std::current_exception();
    }
    // A back end out of reach or failing (an error status, a broken reply) has said nothing about the
    // password; anything else (the database, a cancelled call) is the login's own failure.
    const FailureKind kind = failureKindOf(failure);
    if (kind != FailureKind::timeout && kind != FailureKind::connection && kind != FailureKind::httpStatus &&
        kind != FailureKind::sessionEnded && kind != FailureKind::decoding)
        std::rethrow_exception(failure);
    Global::logger().w(QStringLiteral("⚠️ 后端登录失败: ") + errorText(failure));
    co_return std::optional<UntypedResult>();
}

QCoro::Task<Result<UserVo>> UserBo::resumeLogin(User user) {
    co_await runSysDbSync();
    std::exception_ptr failure;
    try {
        if (!user.email || user.email->isEmpty())
            co_return Result<UserVo>::error(invalidLoginParameters());
        // The learner's own session, not the one of whoever logged in last on this installation.
        resumeSession(user.id);
        co_return co_await loginKnownUser(std::move(user), std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return loginFailure(failure);
}

QCoro::Task<Result<UserVo>> UserBo::loginKnownUser(User user, std::optional<QString> enteredPassword) {
    // A password the back end accepted is the learner's from now on, and is stored before this login's
    // synchronisation uploads the users row, which carries it: one changed on another installation and
    // entered here would otherwise be set back there by the older one stored here, and the new password
    // would work nowhere. The back end has it already, so the write is not logged.
    if (enteredPassword && user.password != enteredPassword) {
        const std::optional<User> current = co_await db().usersDao().getUserById(user.id);
        User accepted = current.value_or(user);
        accepted.password = enteredPassword;
        co_await db().usersDao().saveUser(accepted, false);
    }
    std::exception_ptr syncFailure;
    try {
        const auto sync = installedSyncs().syncUserDb;
        if (sync)
            co_await sync(user.id);
    } catch (...) {
        syncFailure = std::current_exception();
    }
    if (syncFailure) {
        const QString context = QStringLiteral("syncUserDb in checkUser");
        co_await ErrorHandler::handleDatabaseError(syncFailure, context);
        // A back end out of reach leaves the learner logged in here; one that no longer knows the
        // session (the password changed elsewhere) asks for a login: resumed without one, the learner
        // would study on a home screen that can never synchronise.
        if (!enteredPassword && failureKindOf(syncFailure) == FailureKind::sessionEnded) {
            Global::logger().w(QStringLiteral("⚠️ 登录已失效，需要重新登录: ") + user.id);
            co_return Result<UserVo>::error(sessionEndedMessage());
        }
    }

    // The synchronisation may just have replaced the row; the login time goes on top of that. It is
    // this installation's own record of whom to resume and is not logged: a logged write would send
    // the whole row, stale wherever another installation changed it since (a setting, the daily
    // count), under a newer time that overwrites those changes on every side.
    User row = (co_await db().usersDao().getUserById(user.id)).value_or(user);
    row.lastLoginTime = AppClock::now();
    co_await db().usersDao().saveUser(row, false);
    Global::currentUserId = row.id;
    Global::logger().i(QStringLiteral("✅ 用户登录成功: ") + row.id);

    UserVo vo = userVoFromUser(row);
    vo.password = enteredPassword ? enteredPassword : row.password;
    co_return Result<UserVo>::ok(std::move(vo), QStringLiteral("登录成功"));
}

QCoro::Task<Result<UserVo>> UserBo::getLoggedInUser() {
    std::exception_ptr failure;
    try {
        std::optional<User> user;
        std::exception_ptr lookupFailure;
        try {
            if (Global::currentUserId)
                user = co_await db().usersDao().getUserById(*Global::currentUserId);
            if (!user)
                user = co_await db().usersDao().getLastLoggedInUser();
        } catch (...) {
            lookupFailure = std::current_exception();
        }
        if (lookupFailure) {
            const QString context = QStringLiteral("getUserInfo in getLoggedInUser");
            co_await ErrorHandler::handleDatabaseError(lookupFailure, context);
            user.reset();
        }
        if (!user)
            co_return Result<UserVo>::error(QStringLiteral("用户未登录"), QStringLiteral("401"));

        UserVo vo;
        std::exception_ptr buildFailure;
        try {
            vo = userVoFromUser(*user);
            LevelVo level;
            level.id = user->levelId;
            level.name = QStringLiteral("默认等级");
            vo.level = level;
            vo.hasDakaToday = (co_await db().dakasDao().findById(user->id, today())).has_value();
        } catch (...) {
            buildFailure = std::current_exception();
        }
        if (buildFailure) {
            ErrorHandler::handleError(buildFailure, QStringLiteral("getLoggedInUser: 构造UserVo对象失败"),
                                      false);
            std::rethrow_exception(buildFailure);
        }
        Global::currentUserId = user->id;
        co_return Result<UserVo>::ok(std::move(vo), QStringLiteral("获取成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::handleError(failure, QStringLiteral("getLoggedInUser"), false);
    co_return Result<UserVo>::error(QStringLiteral("获取用户信息失败，请稍后重试"));
}

QCoro::Task<Result<bool>> UserBo::hasDakaToday(QString userId) {
    QString error;
    try {
        const auto daka = co_await db().dakasDao().findById(userId, today());
        co_return Result<bool>::ok(daka.has_value(), QStringLiteral("获取成功"));
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    co_return Result<bool>::error(QStringLiteral("查询打卡状态失败: ") + error);
}

QCoro::Task<Result<QStringList>> UserBo::getDayStatuses() {
    const std::optional<User> user = co_await db().usersDao().getLastLoggedInUser();
    if (!user || user->id.isEmpty())
        co_return Result<QStringList>::error(QStringLiteral("用户未登录"));

    // Calendar days, not 24-hour steps: a day is the local date of an operation's time.
    constexpr int dayCount = 30;
    const QDate last = AppClock::now().date();
    const QDate first = last.addDays(-(dayCount - 1));

    QHash<QDate, QSet<QString>> typesByDay;
    const QList<UserOper> opers = co_await db().userOpersDao().getUserOpers(user->id);
    for (const UserOper& oper : opers) {
        const QDate day = oper.operTime.toLocalTime().date();
        if (day >= first && day <= last)
            typesByDay[day].insert(oper.operType);
    }

    QStringList statuses;
    for (int i = 0; i < dayCount; ++i) {
        const QSet<QString> types = typesByDay.value(first.addDays(i));
        UserDayStatus status = UserDayStatus::notLogin;
        if (types.contains(QStringLiteral("DAKA")))
            status = UserDayStatus::dakaed;
        else if (types.contains(QStringLiteral("START_LEARN")))
            status = UserDayStatus::studied;
        else if (types.contains(QStringLiteral("LOGIN")))
            status = UserDayStatus::loggedIn;
        statuses.append(userDayStatusText(status));
    }
    co_return Result<QStringList>::ok(statuses, QStringLiteral("获取成功"));
}

namespace {

// An address as mail systems take one: a local part, "@", and a domain with a dot, nothing blank.
bool looksLikeEmailAddress(const QString& email) {
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@.]+(\\.[^\\s@.]+)+$"));
    return address.match(email).hasMatch();
}

// Whether a change of the learner's users row is still waiting in the change log: one the back end
// has not taken yet.
QCoro::Task<bool> usersRowPending(QString userId) {
    const SqlResult pending = co_await db().customSelect(
        QStringLiteral("SELECT 1 FROM \"user_db_logs\" WHERE \"user_id\" = ? AND \"table\" = ? AND "
                       "\"record_id\" = ? LIMIT 1"),
        sqlParams(userId, QStringLiteral("users"), userId));
    co_return !pending.rows.isEmpty();
}

} // namespace

std::optional<UserBo::ProfileInputProblem>
UserBo::profileInputProblem(const QString& email, const QString& nickName, const QString& password,
                            const QString& password2, const std::optional<QString>& currentEmail,
                            const std::optional<QString>& currentNickName) {
    using Field = ProfileInputProblem::Field;
    if (email.isEmpty())
        return ProfileInputProblem{Field::email, QStringLiteral("邮箱不能为空")};
    if (!looksLikeEmailAddress(email))
        return ProfileInputProblem{Field::email, QStringLiteral("邮箱格式不正确")};
    if (email != currentEmail && email.size() > maxEmailLength)
        return ProfileInputProblem{Field::email,
                                   QStringLiteral("邮箱地址不能超过%1个字符").arg(maxEmailLength)};
    if (password != password2)
        return ProfileInputProblem{Field::password, QStringLiteral("两次输入的密码不一致")};
    if (password.size() > maxPasswordLength)
        return ProfileInputProblem{Field::password,
                                   QStringLiteral("密码不能超过%1个字符").arg(maxPasswordLength)};
    if (nickName != currentNickName && nickName.size() > maxNickNameLength)
        return ProfileInputProblem{Field::nickName,
                                   QStringLiteral("昵称不能超过%1个字符").arg(maxNickNameLength)};
    return std::nullopt;
}

QCoro::Task<UserBo::UntypedResult> UserBo::updateUserInfo(QString email, QString nickName, QString password,
                                                          QString password2, QString userId) {
    // What can be judged without the stored row first, as the dialog judges it.
    std::optional<ProfileInputProblem> problem =
        profileInputProblem(email, QString(), password, password2, email, QString());
    if (problem)
        co_return UntypedResult::error(problem->message);
    std::exception_ptr failure;
    // Whether a change reached the file before a failure: a failure before it leaves the learner's row
    // as it was, and what was typed can be saved again as it is.
    bool wrote = false;
    bool emailChanged = false;
    try {
        const std::optional<User> stored = co_await db().usersDao().getUserById(userId);
        if (!stored)
            co_return UntypedResult::error(QStringLiteral("用户不存在"));
        problem = profileInputProblem(email, nickName, password, password2, stored->email, stored->nickName);
        if (problem)
            co_return UntypedResult::error(problem->message);
        User row = *stored;
        row.email = email;
        row.nickName = nickName;
        if (!password.isEmpty())
            row.password = password;
        emailChanged = stored->email != email;
        const bool passwordChanged = !password.isEmpty() && stored->password != password;
        // A session the back end has ended takes neither: the login it asks for is checked against the
        // back end's password, which then stays the learner's (a password set here now would be dropped
        // unseen), and the address waits for the back end's word, which no request can get now. The
        // nickname is kept and goes up with the login's synchronisation.
        if ((emailChanged || passwordChanged) && sessionKnownEnded()) {
            QStringList notChanged;
            if (emailChanged)
                notChanged << QStringLiteral("邮箱");
            if (passwordChanged)
                notChanged << QStringLiteral("密码");
            QString message = QStringLiteral("登录已失效，%1未修改，请重新登录后再试")
                                  .arg(notChanged.join(QStringLiteral("和")));
            if (stored->nickName != nickName) {
                User kept = *stored;
                kept.nickName = nickName;
                co_await db().usersDao().saveUser(kept, true);
                wrote = true;
                message += QStringLiteral("（昵称的修改已保存）");
            }
            Global::logger().w(
                QStringLiteral("⚠️ 登录已失效，邮箱或密码的修改未保存: ") + userId);
            co_return UntypedResult::error(message);
        }
        co_await db().usersDao().saveUser(row, true);
        wrote = true;
        if (!emailChanged)
            co_return UntypedResult::ok(std::nullopt, QStringLiteral("修改成功"));
        // The back end gives an address to one learner only, and keeps the old one when another holds
        // the new one: its own row, which follows the upload in the change log, says which it kept
        // (one run uploads, the next brings that row).
        std::exception_ptr syncFailure;
        try {
            const auto sync = installedSyncs().syncUserDb;
            if (sync) {
                co_await sync(userId);
                co_await sync(userId);
            }
        } catch (...) {
            syncFailure = std::current_exception();
        }
        // The address is the one change that waits for the back end's word; what else the learner
        // changed is saved whatever it says, and the message names it, the password above all: the
        // old one no longer works.
        QStringList keptChanges;
        if (stored->nickName != nickName)
            keptChanges << QStringLiteral("昵称");
        if (!password.isEmpty() && stored->password != password)
            keptChanges << QStringLiteral("密码");
        const auto withKept = [&keptChanges](QString message) {
            if (!keptChanges.isEmpty())
                message += QStringLiteral("（%1的修改已保存）").arg(keptChanges.join(QStringLiteral("和")));
            return message;
        };
        const std::optional<User> after = co_await db().usersDao().getUserById(userId);
        if (after && after->email != email)
            co_return UntypedResult::error(withKept(QStringLiteral("该邮箱已被其他用户使用，邮箱未修改")));
        // A run that failed, or one that ended without uploading (a refusal it only reported), leaves
        // the change unconfirmed: it may yet be refused, and the row would show an address that is not
        // the learner's until a later run silently took it back.
        bool taken = !syncFailure;
        if (taken) {
            const bool pending = co_await usersRowPending(userId);
            taken = !pending;
        }
        if (taken)
            co_return UntypedResult::ok(std::nullopt, QStringLiteral("修改成功"));
        // The address goes back to the one the back end has, as a change of its own: later than the
        // first in the change log, it is the one that travels, also should the first have reached the
        // back end after all. What else was changed stays and travels with it.
        User kept = after.value_or(row);
        kept.email = stored->email;
        co_await db().usersDao().saveUser(kept, true);
        Global::logger().w(
            QStringLiteral("⚠️ 邮箱修改未得到服务器确认，已保留原邮箱: ") +
            (syncFailure ? errorText(syncFailure) : QStringLiteral("修改未上传")));
        // Said as it happened: a back end out of reach is not a failure of the learner's data, and an
        // ended session is mended by a login, not by trying again.
        QString notTaken = QStringLiteral("同步未完成，邮箱未修改，请稍后重试");
        switch (failureKindOf(syncFailure)) {
        case FailureKind::timeout:
        case FailureKind::connection:
        case FailureKind::httpStatus:
            notTaken = QStringLiteral("无法连接服务器，邮箱未修改，请稍后重试");
            break;
        case FailureKind::sessionEnded:
            notTaken = QStringLiteral("登录已失效，邮箱未修改，请重新登录后再试");
            break;
        case FailureKind::decoding:
        case FailureKind::cancelled:
        case FailureKind::other:
            break;
        }
        co_return UntypedResult::error(withKept(notTaken));
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(QStringLiteral("❌ 本地修改失败: ") + errorText(failure));
    const QString cause =
        storageFailureMessage(failure).value_or(QStringLiteral("本机数据读写失败，请稍后重试"));
    if (!wrote)
        co_return UntypedResult::error(QStringLiteral("修改未保存：") + cause, storageFailureCode);
    // The row was written and goes up with the next synchronisation; only the back end's word on a new
    // address is still owed.
    co_return UntypedResult::error(emailChanged
                                       ? QStringLiteral("修改已在本机保存，邮箱尚待服务器确认：") + cause
                                       : QStringLiteral("修改已在本机保存：") + cause);
}

QCoro::Task<UserBo::UntypedResult> UserBo::unRegister(QString userId) {
    std::exception_ptr failure;
    try {
        UntypedResult reply = co_await Api::client().unRegister(userId);
        if (!reply.success)
            co_return reply;
        // The account and its session are gone from the back end: the session is never offered again.
        if (PersistentCookieJar* jar = sessionJar())
            jar->forgetSession(userId);

        // One statement after the other, not one transaction: what is done stays done on a failure.
        MyDatabase& d = db();
        co_await d.learningDictsDao().batchDeleteUserRecords(userId);
        co_await d.learningWordsDao().batchDeleteUserRecords(userId);
        co_await d.masteredWordsDao().batchDeleteUserRecords(userId);
        co_await d.userWrongWordsDao().batchDeleteUserRecords(userId);
        co_await d.dakasDao().batchDeleteUserRecords(userId);
        co_await d.userOpersDao().batchDeleteUserRecords(userId);
        co_await d.bookmarksDao().batchDeleteUserRecords(userId);
        co_await d.userStudyStepsDao().batchDeleteUserRecords(userId);
        co_await d.userVumbleLogsDao().batchDeleteUserRecords(userId);
        co_await d.userDbLogsDao().deleteUserDbLogs(userId);
        const QList<Dict> ownBooks = co_await d.dictsDao().findByOwnerId(userId);
        for (const Dict& book : ownBooks) {
            const QVariantMap ofBook{{QStringLiteral("dictId"), book.id}};
            co_await d.dictWordsDao().batchDeleteUserRecords(userId, ofBook);
            const QString byId = QStringLiteral("\"id\" = ?");
            const SqlParams idParam = sqlParams(book.id);
            co_await d.deleteWhere<Dict>(byId, idParam);
        }
        co_await d.usersDao().deleteUser(userId);

        Global::loggedInUser.reset();
        co_await KeyValueStore::instance().remove(currentUserIdKey);
        Global::currentUserId.reset();
        Global::logger().i(QStringLiteral("✅ 账号已注销: ") + userId);
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::handleError(failure, QStringLiteral("unRegister"), true,
                              QStringLiteral("注销失败，请稍后重试"));
    co_return UntypedResult::error(QStringLiteral("注销失败: ") + errorText(failure));
}

namespace Global {

QCoro::Task<> setLoggedInUser(UserVo user) {
    const QString id = user.id.value_or(QString());
    co_await KeyValueStore::instance().setString(currentUserIdKey, id);
    currentUserId = id;
    co_await loadUserFromDb();
}

QCoro::Task<std::optional<UserVo>> refreshLoggedInUser() {
    Result<UserVo> result = co_await UserBo::instance().getLoggedInUser();
    if (!result.success || !result.data)
        co_return std::nullopt;
    co_await setLoggedInUser(*result.data);
    co_return result.data;
}

} // namespace Global
