// A learner's session with the back end ends behind an installation's back (the password changed on
// another computer): the installation tells the learner, asks for a new login, and loses nothing it
// changed meanwhile.
#include "AccountFixture.h"

#include "account/ProfileModel.h"
#include "api/ApiError.h"
#include "api/HttpClient.h"
#include "api/PersistentCookieJar.h"
#include "common/DateUtils.h"
#include "common/Navigator.h"
#include "sync/ThrottledDbSyncService.h"
#include "sync/UserDbSync.h"

#include <QJsonArray>
#include <QNetworkCookie>

namespace {

using accounttest::AccountTest;

struct RecordingNavigator : Navigator {
    QStringList pushed;
    QCoro::Task<std::any> pushNamed(QString route, RouteArgs) override {
        pushed << route;
        co_return std::any{};
    }
    void pushReplacementNamed(const QString& route, RouteArgs) override {
        pushed << QStringLiteral("replace:") + route;
    }
    void pushNamedAndRemoveAll(const QString& route, RouteArgs) override {
        pushed << QStringLiteral("reset:") + route;
    }
    void pop(std::any) override {}
    QString currentRoute() const override { return pushed.isEmpty() ? Routes::index : pushed.last(); }
};

// Two computers of one learner, each with its own database and its own back-end session (the REST
// host's cookies go with the computer in use), both logged in and synchronised as the app leaves them.
class TwoComputersTest : public AccountTest {
protected:
    // The learner changes the password to "secret-2" on A, whose upload stores it (which ends A2's
    // session); A2 is the computer in use after.
    void changePasswordOnA() {
        useComputer(a);
        const auto changed = run(UserBo::instance().updateUserInfo(
            email, QStringLiteral("原昵称"), QStringLiteral("secret-2"), QStringLiteral("secret-2"), userId));
        ASSERT_TRUE(changed.success) << changed.msg.value_or(QString()).toStdString();
        ASSERT_EQ(syncFailure(), "");
        useComputer(a2);
    }
    void SetUp() override {
        AccountTest::SetUp();
        useStandIn(standIn);
        UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
        Navigator::setInstance(&navigator);
        ThrottledDbSyncService::instance().resetForTesting();
        userId = standIn
                     .json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                           QJsonObject{{QStringLiteral("email"), email},
                                       {QStringLiteral("password"), QStringLiteral("secret-1")},
                                       {QStringLiteral("nickName"), QStringLiteral("原昵称")}})
                     .value(QStringLiteral("id"))
                     .toString();
        ASSERT_FALSE(userId.isEmpty());
        for (Computer* computer : {&a, &a2}) {
            useComputer(*computer);
            const Result<UserVo> login = logIn(QStringLiteral("secret-1"));
            ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
            run(Global::setLoggedInUser(*login.data));
            ASSERT_EQ(syncFailure(), "");
        }
        toasts = {};
        navigator.pushed.clear();
    }
    void TearDown() override {
        ThrottledDbSyncService::instance().resetForTesting();
        Navigator::setInstance(nullptr);
        setDb(nullptr);
        AccountTest::TearDown();
    }

    struct Computer {
        std::shared_ptr<MyDatabase> database;
        QList<QNetworkCookie> session;
    };
    Computer makeComputer(const char* name) {
        return Computer{
            MyDatabase::create(home.path() + QStringLiteral("/%1.sqlite").arg(QLatin1String(name))), {}};
    }

    // The computer in use: its database, and its session in the REST client's cookie store.
    void useComputer(Computer& computer) {
        PersistentCookieJar* jar = Api::client().sessions();
        ASSERT_NE(jar, nullptr);
        const QUrl rest(standIn.restUrl());
        const QList<QNetworkCookie> live = jar->cookiesForUrl(rest);
        if (inUse)
            inUse->session = live;
        for (const QNetworkCookie& cookie : live)
            jar->deleteCookie(cookie);
        jar->setCookiesFromUrl(computer.session, rest);
        inUse = &computer;
        setDb(computer.database);
        Global::currentUserId = userId;
        run(Global::loadUserFromDb());
    }
    Result<UserVo> logIn(const QString& password) {
        return run(UserBo::instance().checkUser(email, password, ClientType::windows, std::nullopt));
    }
    std::string syncFailure() {
        try {
            run(UserBo::defaultLoginSyncs().syncUserDb(userId));
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    // A synchronisation as the program runs one after a write: through the throttle, nobody waiting.
    std::exception_ptr throttledSync() {
        ThrottledDbSyncService::instance().resetForTesting();
        try {
            run(ThrottledDbSyncService::instance().requestSync());
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    bool backEndTakes(const QString& password) {
        RestClient elsewhere(std::make_shared<HttpClient>(), standIn.restUrl());
        return run(elsewhere.checkUser(email, password, ClientType::windows, std::nullopt)).success;
    }
    QJsonObject backEndRows(const QString& table) {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + userId)
            .value(QStringLiteral("rows"))
            .toObject()
            .value(table)
            .toObject();
    }
    User stored() { return *run(db().usersDao().getUserById(userId)); }
    BookMark bookmark(const QString& id, const QString& name) const {
        BookMark mark;
        mark.id = id;
        mark.userId = userId;
        mark.bookMarkName = name;
        mark.spell = QStringLiteral("apple");
        mark.position = 3;
        mark.createTime = AppClock::now();
        mark.updateTime = AppClock::now();
        return mark;
    }
    QList<UserDbLog> pending() { return run(db().userDbLogsDao().getUserDbLogs(userId)); }
    int toastsContaining(const QString& part) const {
        return int(std::count_if(toasts.errors.cbegin(), toasts.errors.cend(),
                                 [&](const QString& t) { return t.contains(part); }));
    }

    test::StandIn standIn{test::StandIn::strictSessions()};
    RecordingNavigator navigator;
    const QString email = QStringLiteral("learner@example.com");
    QString userId;
    Computer a = makeComputer("a");
    Computer a2 = makeComputer("a2");
    Computer* inUse = nullptr;
};

// A2 is offline while its learner changes the nickname there and checks in; meanwhile the password is
// changed on A. Back online, A2's synchronisation is refused (its session ended with the change): the
// learner is told once and sent to the login, the failure is not taken for a network failure, a start
// of the program leads to the login rather than into a home screen that cannot synchronise, and the
// new password's login uploads everything A2 changed meanwhile, the new password staying the learner's.
TEST_F(TwoComputersTest, ASessionEndedByAPasswordChangeElsewhereAsksForALoginAndLosesNothing) {
    useComputer(a2);
    pointProfileAtNothing();
    clock.clock().advanceMs(60000);
    const auto offline =
        run(UserBo::instance().updateUserInfo(email, QStringLiteral("离线昵称"), {}, {}, userId));
    ASSERT_TRUE(offline.success) << offline.msg.value_or(QString()).toStdString();
    const QDateTime day = DateUtils::startOfDay(AppClock::now());
    run(db().dakasDao().saveDaka(Daka{userId, day, std::nullopt, AppClock::now(), std::nullopt}, true));
    run(db().bookmarksDao().saveBookmark(bookmark(QStringLiteral("bm-offline"), QStringLiteral("离线书签")),
                                         true));
    const qsizetype waiting = pending().size();
    ASSERT_GE(waiting, 3);

    clock.clock().advanceMs(60000);
    useStandIn(standIn);
    ASSERT_NO_FATAL_FAILURE(changePasswordOnA());
    ASSERT_TRUE(backEndTakes(QStringLiteral("secret-2")));

    // Back online: the runs the program starts after writes.
    clock.clock().advanceMs(60000);
    useComputer(a2);
    toasts = {};
    navigator.pushed.clear();
    logs.clear();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::exception_ptr failure = throttledSync();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failureKindOf(failure), FailureKind::sessionEnded) << errorText(failure).toStdString();
    }
    test::pump(20);
    EXPECT_EQ(navigator.pushed, QStringList{Routes::emailLogin}) << "sent to the login once";
    EXPECT_GE(toastsContaining(CustomInterceptors::sessionEndedToast), 1);
    EXPECT_EQ(toastsContaining(QStringLiteral("数据操作失败")), 0) << toasts.errors.join('|').toStdString();
    EXPECT_FALSE(loggedContaining(QStringLiteral("网络问题")));
    EXPECT_EQ(pending().size(), waiting) << "nothing the learner did here is dropped";

    // The me tab shows what is stored here; its requests meet the same refusal, which is not told
    // again as a failed load.
    auto me = ProfileModel::create();
    me->setDownloadDialogOpener([](QList<DictVo>) -> QCoro::Task<> { co_return; });
    toasts = {};
    run(me->loadData());
    EXPECT_TRUE(test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
    EXPECT_TRUE(me->isReady());
    EXPECT_EQ(toastsContaining(QStringLiteral("失败")), 0) << toasts.errors.join('|').toStdString();
    me->unmount();

    // A start of the program: the stored learner is not resumed into a home screen that cannot
    // synchronise; the login screen comes instead.
    Api::resetClient();
    Global::currentUserId.reset();
    Global::loggedInUser.reset();
    navigator.pushed.clear();
    const std::optional<User> last = run(db().usersDao().getLastLoggedInUser());
    ASSERT_TRUE(last);
    EXPECT_FALSE(run(UserBo::instance().resumeLogin(*last)).success);
    EXPECT_EQ(pending().size(), waiting);

    // The old password is refused by the back end, the new one logs in and everything goes up.
    EXPECT_FALSE(logIn(QStringLiteral("secret-1")).success);
    const Result<UserVo> again = logIn(QStringLiteral("secret-2"));
    ASSERT_TRUE(again.success) << again.msg.value_or(QString()).toStdString();
    EXPECT_TRUE(pending().isEmpty()) << "the login's synchronisation carried what waited";
    EXPECT_EQ(stored().nickName, QStringLiteral("离线昵称"));
    EXPECT_EQ(stored().password, QStringLiteral("secret-2"));
    EXPECT_EQ(backEndRows(QStringLiteral("user")).value(userId).toObject().value(QStringLiteral("nickName")),
              QStringLiteral("离线昵称"));
    EXPECT_TRUE(backEndRows(QStringLiteral("book_mark")).contains(QStringLiteral("bm-offline")));
    EXPECT_FALSE(backEndRows(QStringLiteral("daka")).isEmpty());
    EXPECT_TRUE(backEndTakes(QStringLiteral("secret-2")));
    EXPECT_FALSE(backEndTakes(QStringLiteral("secret-1")));
    EXPECT_EQ(throttledSync(), nullptr);
}

// Beside it, what must not change. A back end out of reach is no sign-out: the run fails as a network
// failure (the next one may start sooner), nobody is sent to the login, nothing is called a failure of
// the learner's data, and a start logs the stored learner in without the back end. And a 401 to a
// session this installation no longer holds (a reply that arrives after a new login) neither ends the
// new session nor opens the login.
TEST_F(TwoComputersTest, AnOutageIsNoSignOutAndARefusalOfAReplacedSessionChangesNothing) {
    useComputer(a2);
    pointProfileAtNothing();
    clock.clock().advanceMs(60000);
    run(db().bookmarksDao().saveBookmark(bookmark(QStringLiteral("bm-1"), QStringLiteral("书签")), true));
    const std::exception_ptr outage = throttledSync();
    ASSERT_TRUE(outage);
    EXPECT_EQ(failureKindOf(outage), FailureKind::connection) << errorText(outage).toStdString();
    EXPECT_TRUE(ThrottledDbSyncService::isNetworkError(outage));
    EXPECT_FALSE(Api::client().sessionEnded());
    test::pump(20);
    EXPECT_TRUE(navigator.pushed.isEmpty());
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join('|').toStdString();
    const std::optional<User> last = run(db().usersDao().getLastLoggedInUser());
    ASSERT_TRUE(last);
    EXPECT_TRUE(run(UserBo::instance().resumeLogin(*last)).success);
    EXPECT_EQ(pending().size(), 1);

    // Back in reach: the password changes on A, which ends A2's session.
    useStandIn(standIn);
    ASSERT_NO_FATAL_FAILURE(changePasswordOnA());
    toasts = {};
    navigator.pushed.clear();

    // A request goes out with the ended session; before its answer comes, A2 holds a new session (a
    // login elsewhere in the program: the cookies are the new login's).
    RestClient login(std::make_shared<HttpClient>(), standIn.restUrl());
    ASSERT_TRUE(
        run(login.checkUser(email, QStringLiteral("secret-2"), ClientType::windows, std::nullopt)).success);
    auto stale = Api::client().getUserRank(userId);
    PersistentCookieJar* jar = Api::client().sessions();
    const QUrl rest(standIn.restUrl());
    for (const QNetworkCookie& cookie : jar->cookiesForUrl(rest))
        jar->deleteCookie(cookie);
    jar->setCookiesFromUrl(login.http().cookieJar()->cookiesForUrl(rest), rest);
    std::exception_ptr refused;
    try {
        run(std::move(stale));
    } catch (...) {
        refused = std::current_exception();
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(failureKindOf(refused), FailureKind::sessionEnded);
    test::pump(20);
    EXPECT_FALSE(Api::client().sessionEnded());
    EXPECT_TRUE(navigator.pushed.isEmpty());
    EXPECT_EQ(toastsContaining(CustomInterceptors::sessionEndedToast), 0);
    EXPECT_EQ(throttledSync(), nullptr) << "the new session synchronises";
    EXPECT_TRUE(pending().isEmpty());
}

// A2 learns that its session ended (the password changed on A); its learner, back on the me tab without
// logging in, saves the profile there. The login the ended session asks for is checked against the
// back end's password, which then stays the learner's: a password set here now would be dropped
// unseen, so it is not taken, and the save says so in its one message, with what it kept. The nickname
// stays changed and goes up with the new login, as the address's refusal already said.
TEST_F(TwoComputersTest, AProfileSaveWithTheSessionEndedTakesNoPasswordAndSaysSoOnce) {
    ASSERT_NO_FATAL_FAILURE(changePasswordOnA());
    ASSERT_EQ(failureKindOf(throttledSync()), FailureKind::sessionEnded);
    ASSERT_TRUE(Api::client().sessionEnded());
    test::pump(20);

    struct Case {
        const char* what;
        const char* typedEmail;
        const char* nick;
        const char* password;
        const char* message;
    };
    const Case cases[] = {
        {"the password alone", "learner@example.com", "原昵称", "secret-3",
         "登录已失效，密码未修改，请重新登录后再试"},
        {"the password and the nickname", "learner@example.com", "昵称一", "secret-3",
         "登录已失效，密码未修改，请重新登录后再试（昵称的修改已保存）"},
        {"the address, the password and the nickname", "moved@example.com", "昵称二", "secret-3",
         "登录已失效，邮箱和密码未修改，请重新登录后再试（昵称的修改已保存）"},
        {"the address and the nickname", "moved@example.com", "昵称三", "",
         "登录已失效，邮箱未修改，请重新登录后再试（昵称的修改已保存）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThrottledDbSyncService::instance().resetForTesting();
        ThrottledDbSyncService::instance().install();
        auto model = ProfileModel::create();
        toasts = {};
        const QString typed = QString::fromUtf8(c.password);
        EXPECT_FALSE(
            run(model->saveProfile(QString::fromUtf8(c.typedEmail), QString::fromUtf8(c.nick), typed, typed))
                .saved);
        ASSERT_TRUE(test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
        EXPECT_EQ(toastsContaining(QString::fromUtf8(c.message)), 1) << toasts.errors.join('|').toStdString();
        EXPECT_FALSE(toasts.infos.contains(QStringLiteral("修改成功")));
        EXPECT_EQ(stored().password, QStringLiteral("secret-1"));
        EXPECT_EQ(stored().email, email);
        EXPECT_EQ(stored().nickName, QString::fromUtf8(c.nick));
        model->unmount();
    }

    // Beside it: a nickname alone is a plain success here and goes up with the login's synchronisation,
    // which takes the back end's password; the old one is refused there.
    toasts = {};
    EXPECT_TRUE(
        run(UserBo::instance().updateUserInfo(email, QStringLiteral("昵称四"), {}, {}, userId)).success);
    const Result<UserVo> again = logIn(QStringLiteral("secret-2"));
    ASSERT_TRUE(again.success) << again.msg.value_or(QString()).toStdString();
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(backEndRows(QStringLiteral("user")).value(userId).toObject().value(QStringLiteral("nickName")),
              QStringLiteral("昵称四"));
    EXPECT_TRUE(backEndTakes(QStringLiteral("secret-2")));
    EXPECT_FALSE(backEndTakes(QStringLiteral("secret-3")));
}

} // namespace
