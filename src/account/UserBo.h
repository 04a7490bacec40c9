#pragma once

#include "api/Result.h"
#include "api/UserVo.h"
#include "common/ClientType.h"
#include "db/Rows.h"

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

// The business object of the account: login (through the back end; for a user stored here against
// this installation's users table when the back end cannot be reached), the automatic login at start,
// the logged-in user for the screens, the check-in state, the 30-day calendar, profile changes and
// account deletion.
//
// The password in the users row is the one the back end accepted last (or the profile dialog set). It
// is compared here and travels to the back end in the synchronised row; it is never logged or shown.
class UserBo {
public:
    using UntypedResult = Result<nlohmann::json>;

    // The two synchronisations a login runs. Both are awaited and their failures passed over, so a
    // user stored here logs in without the back end.
    struct LoginSyncs {
        std::function<QCoro::Task<>()> syncSysDb;
        std::function<QCoro::Task<>(QString userId)> syncUserDb;
    };

    static UserBo& instance();

    // The code of a result that failed on this installation's data file (held by another program, in
    // a folder that cannot be written); its message names the cause. Nothing of the step was written
    // where the step says so (updateUserInfo): what was typed can be saved again as it is.
    static inline const QString storageFailureCode = QStringLiteral("LOCAL_DATA_FAILURE");

    // "SUCCESS"/"登录成功" with the user, or "ERROR" with the reason ("密码错误", the back end's refusal,
    // ...).
    QCoro::Task<Result<UserVo>> checkUser(QString email, QString password, ClientType clientType,
                                          std::optional<QString> clientVersion);
    // Logs the stored row in again without reading its password.
    QCoro::Task<Result<UserVo>> resumeLogin(User user);
    // The row of Global::currentUserId, else the user who logged in last; "401"/"用户未登录" for none.
    QCoro::Task<Result<UserVo>> getLoggedInUser();
    QCoro::Task<Result<bool>> hasDakaToday(QString userId);
    // Thirty texts ("DAKAED", "STUDIED", "LOGGEDIN", "NOT_LOGIN"), oldest calendar day first, today
    // last. A database failure is not caught.
    QCoro::Task<Result<QStringList>> getDayStatuses();
    // Changes the local row; the synchronisation carries it to the back end. A changed e-mail address
    // is synchronised at once and counts as changed only once the back end has taken it: refused, or
    // without the back end, the row keeps the address the back end has (the other fields stay changed)
    // and the result says the address was not changed. A data file that refuses the save before
    // anything was written gives storageFailureCode.
    QCoro::Task<UntypedResult> updateUserInfo(QString email, QString nickName, QString password,
                                              QString password2, QString userId);

    // What the profile dialog must not save, checked in this order: an empty or malformed e-mail
    // address, passwords that differ, and a field longer than a synchronised row can carry (the back
    // end refuses a whole upload for one record over its size, the learner's study with it). The
    // lengths of the address and the nickname are judged only when they differ from the learner's
    // (given when known): one set elsewhere stays savable.
    struct ProfileInputProblem {
        enum class Field { email, nickName, password };
        Field field;
        QString message;
    };
    static constexpr int maxEmailLength = 254;
    static constexpr int maxNickNameLength = 64;
    static constexpr int maxPasswordLength = 128;
    static std::optional<ProfileInputProblem>
    profileInputProblem(const QString& email, const QString& nickName, const QString& password,
                        const QString& password2, const std::optional<QString>& currentEmail,
                        const std::optional<QString>& currentNickName);
    // Deletes the account on the back end and then the user's local data; a refusal changes nothing.
    QCoro::Task<UntypedResult> unRegister(QString userId);

    // The real synchronisations are installed by default; tests replace them.
    static void setLoginSyncs(LoginSyncs syncs);
    static LoginSyncs defaultLoginSyncs();

private:
    UserBo() = default;
    QCoro::Task<> runSysDbSync();
    QCoro::Task<Result<UserVo>> loginKnownUser(User user, std::optional<QString> enteredPassword);
    // The back end's login for a learner stored here, which also renews the session cookie; none when
    // the back end cannot be reached (time-out, no connection) or fails (an error status, a broken
    // reply). Any other failure is thrown.
    QCoro::Task<std::optional<UntypedResult>> renewSession(QString email, QString password,
                                                           ClientType clientType,
                                                           std::optional<QString> clientVersion);
};

// The logged-in user of the whole program, next to Global::currentUserId and Global::loggedInUser.
namespace Global {
// Stores the user's id under "currentUserId", sets currentUserId and reloads loggedInUser.
QCoro::Task<> setLoggedInUser(UserVo user);
// getLoggedInUser and, when it succeeds, setLoggedInUser; none (and nothing changed) otherwise.
QCoro::Task<std::optional<UserVo>> refreshLoggedInUser();
} // namespace Global
