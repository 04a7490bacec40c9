#include "AccountFixture.h"
#include "HeldFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

#include <functional>
#include <vector>

using accounttest::AccountTest;
using accounttest::DemoLearner;

namespace {

// ---- login of a user stored on this installation with no back end in reach ----------------------

TEST_F(AccountTest, StoredUserIsCheckedOnlyAgainstTheStoredPassword) {
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("Secret-1"));
    struct Case {
        const char* password;
        bool accepted;
    };
    // Each refused password misses in one way: "secret-1" by the case of a letter, "Secret-1 " by
    // a trailing space, and then the empty one. A comparison that folds case or trims would accept
    // one of them. The right password comes last, so no earlier success can colour the refusals.
    for (const Case& c :
         {Case{"secret-1", false}, Case{"Secret-1 ", false}, Case{"", false}, Case{"Secret-1", true}}) {
        SCOPED_TRACE(c.password);
        // Toasts pile up over the cases, so they are cleared for the empty check below to speak of
        // this case alone.
        toasts.errors.clear();
        const Result<UserVo> r =
            run(UserBo::instance().checkUser(QStringLiteral("amy@example.com"), QString::fromUtf8(c.password),
                                             ClientType::windows, QStringLiteral("1.0.0")));
        EXPECT_EQ(r.success, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(r.code, QStringLiteral("SUCCESS"));
            EXPECT_EQ(r.msg, QStringLiteral("登录成功"));
        } else {
            EXPECT_EQ(r.code, QStringLiteral("ERROR"));
            EXPECT_EQ(r.msg, QStringLiteral("密码错误"));
            // The back end is out of reach, which the stored password check passes over without a toast.
            EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();
        }
    }
}

// Both synchronisations are made to fail, and the login must still succeed. The counters show that
// they were attempted and not skipped, which a plain success would not tell.
TEST_F(AccountTest, StoredUserLogsInWithoutTheBackEndAndRecordsTheLoginTime) {
    failSyncs = true;
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("pw"),
              at("2024-03-01T08:00:00"));

    const Result<UserVo> r = run(UserBo::instance().checkUser(QStringLiteral("amy@example.com"),
                                                              QStringLiteral("pw"), ClientType::windows, {}));

    ASSERT_TRUE(r.success) << r.msg.value_or(QString()).toStdString();
    EXPECT_EQ(sysSyncs, 1);
    EXPECT_EQ(userSyncs, QStringList{QStringLiteral("u1")});
    EXPECT_TRUE(toasts.errors.isEmpty()) << "failed synchronisations are passed over silently";
    EXPECT_EQ(Global::currentUserId, QStringLiteral("u1"));
    ASSERT_TRUE(r.data);
    // The time is checked in the result and again in the stored row, since either could be right
    // without the other. The exact comparison needs the fixture's clock to stand still between the
    // login and these lines.
    EXPECT_EQ(r.data->lastLoginTime, clock.clock().now());

    const User stored = *run(db().usersDao().getUserById(QStringLiteral("u1")));
    EXPECT_EQ(stored.lastLoginTime, clock.clock().now());
    // The login time is this installation's own: logged, the whole row would go out and could carry
    // stale settings over another installation's newer ones.
    EXPECT_TRUE(run(db().userDbLogsDao().getUserDbLogs(QStringLiteral("u1"))).isEmpty());
}

// The user synchronisation is replaced by one that changes the row in the middle of the login. If
// the login saved a copy it had read before that step, vumble would fall back to its old value;
// finding both 42 and the new login time shows that the time went onto the row as the
// synchronisation left it.
TEST_F(AccountTest, LoginTimeIsStoredOnTopOfWhatTheUserSyncApplied) {
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("pw"));
    UserBo::setLoginSyncs({[]() -> QCoro::Task<> { co_return; },
                           [](QString id) -> QCoro::Task<> {
                               // The row is read afresh inside the stub and written back whole, so
                               // only vumble differs from what the login found before.
                               User u = (co_await db().usersDao().getUserById(id)).value();
                               u.vumble = 42;
                               co_await db().usersDao().saveUser(u, false);
                           }});
    ASSERT_TRUE(run(UserBo::instance().checkUser(QStringLiteral("amy@example.com"), QStringLiteral("pw"),
                                                 ClientType::windows, {}))
                    .success);
    const User stored = *run(db().usersDao().getUserById(QStringLiteral("u1")));
    EXPECT_EQ(stored.vumble, 42);
    EXPECT_EQ(stored.lastLoginTime, clock.clock().now());
}

// One dictionary synchronisation is counted although the login is refused, which pins the order:
// synchronise first, judge the address after. Moving the check to the front would leave the
// counter at 0.
TEST_F(AccountTest, EmptyEmailIsRefusedAfterTheDictionarySync) {
    const Result<UserVo> r =
        run(UserBo::instance().checkUser({}, QStringLiteral("pw"), ClientType::windows, {}));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.msg, QStringLiteral("登录参数(checkBy=CheckBy.email)无效！"));
    EXPECT_EQ(sysSyncs, 1);

    User noEmail = makeUser(QStringLiteral("u2"), {}, QStringLiteral("pw"));
    // A stored row can have no address at all, which is not the same as an empty one. Resuming
    // such a row must end in the same refusal and not in reading a missing value.
    noEmail.email.reset();
    const Result<UserVo> resumed = run(UserBo::instance().resumeLogin(noEmail));
    EXPECT_FALSE(resumed.success);
    EXPECT_EQ(resumed.msg, QStringLiteral("登录参数(checkBy=CheckBy.email)无效！"));
}

// The row handed in carries a password that differs from the database. Success shows that it is
// not compared, and the password in the result shows that the learner is read again by id and not
// copied from the argument.
TEST_F(AccountTest, ResumeLoginNeverReadsThePassword) {
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("stored"));
    User row = *run(db().usersDao().getUserById(QStringLiteral("u1")));
    row.password = QStringLiteral("something else entirely");
    const Result<UserVo> r = run(UserBo::instance().resumeLogin(row));
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.data->password, QStringLiteral("stored")) << "the stored row's password, read again by id";
    EXPECT_EQ(Global::currentUserId, QStringLiteral("u1"));
}

// One refused and one accepted login are made, with passwords that share the piece "unique-word",
// so a single search of the log covers both the wrong and the right one.
TEST_F(AccountTest, NoPasswordReachesTheLog) {
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("Pa55-unique-word"));
    run(UserBo::instance().checkUser(QStringLiteral("amy@example.com"), QStringLiteral("wrong-unique-word"),
                                     ClientType::windows, {}));
    run(UserBo::instance().checkUser(QStringLiteral("amy@example.com"), QStringLiteral("Pa55-unique-word"),
                                     ClientType::windows, {}));
    // Something must have been logged at all, or the absence of the password below would prove
    // nothing.
    EXPECT_FALSE(logs.isEmpty());
    EXPECT_FALSE(loggedContaining(QStringLiteral("unique-word")));
}

// ---- login of a new user through the back end ---------------------------------------------------

TEST_F(AccountTest, NewUserLogsInThroughTheBackEndAndIsStoredWithoutChangeLog) {
    test::StandIn standIn;
    useStandIn(standIn);
    const DemoLearner demo = DemoLearner::read();
    // An empty address would be refused as an invalid parameter before the password is looked at,
    // so the test stops here if the demo learner could not be read.
    ASSERT_FALSE(demo.email.isEmpty());

    const Result<UserVo> r = run(UserBo::instance().checkUser(demo.email, demo.password, ClientType::windows,
                                                              QStringLiteral("1.0.0")));

    ASSERT_TRUE(r.success) << r.msg.value_or(QString()).toStdString();
    EXPECT_EQ(r.msg, QStringLiteral("登录成功"));
    // Both the data and its id are optional, so they are asserted before the id is taken out
    // below; a failed ASSERT leaves the test before that read.
    ASSERT_TRUE(r.data && r.data->id);
    const QString id = *r.data->id;
    EXPECT_EQ(Global::currentUserId, id);
    EXPECT_TRUE(userSyncs.isEmpty()) << "no user-data synchronisation for a user new to this installation";

    const std::optional<User> stored = run(db().usersDao().getUserByEmail(demo.email));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, id);
    // The typed password is kept in the row, because a later login without the back end is checked
    // against it.
    EXPECT_EQ(stored->password, demo.password);
    EXPECT_EQ(stored->lastLoginTime, clock.clock().now());
    EXPECT_TRUE(run(db().userDbLogsDao().getUserDbLogs(id)).isEmpty());

    // The back end recorded the login with the client type we sent.
    const QJsonObject userDb =
        standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + id);
    // The reply is searched as text, so the test does not depend on the table or field that holds
    // the client type. The search is case-sensitive: "windows" would not match.
    EXPECT_TRUE(QJsonDocument(userDb).toJson().contains("Windows"));

    // The same learner, now stored here, is still refused by the back end for a wrong password.
    const Result<UserVo> wrong =
        run(UserBo::instance().checkUser(demo.email, QStringLiteral("not-it"), ClientType::windows, {}));
    EXPECT_EQ(wrong.msg, QStringLiteral("密码错误"));
}

// A learner stored here without a session (an installation from before the cookie file, a lost file,
// an expired session) must get one from an explicit login, or every sync is refused and sends the
// learner back to the login for good. The back end's word on the password holds while it answers.
TEST_F(AccountTest, StoredUserWithoutASessionRenewsItThroughAReachableBackEnd) {
    // With strict sessions a request for the learner's own data needs a valid session, which is
    // what the last part of this test relies on to show that the login obtained one.
    test::StandIn standIn(test::StandIn::strictSessions());
    useStandIn(standIn);
    const QString email = QStringLiteral("renew@example.com");
    const QJsonObject made =
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), email},
                                 {QStringLiteral("password"), QStringLiteral("now-pw")}});
    // The local row must be stored under the id the back end gave out; with another id the two
    // sides would speak of two learners.
    const QString id = made.value(QStringLiteral("id")).toString();
    ASSERT_FALSE(id.isEmpty());
    // Stored with the password of before a change made elsewhere; no cookie on this installation.
    storeUser(id, email, QStringLiteral("old-pw"));

    struct Case {
        const char* password;
        bool accepted;
    };
    // The stored row says "old-pw" and the back end says "now-pw". So "old-pw" matches here and is
    // still refused, while "now-pw" does not match here and is accepted: the stored password has
    // no say while the back end answers. "Now-pw" checks the letter case on that path as well.
    for (const Case& c : {Case{"old-pw", false}, Case{"Now-pw", false}, Case{"now-pw", true}}) {
        SCOPED_TRACE(c.password);
        const Result<UserVo> r =
            run(UserBo::instance().checkUser(email, QString::fromUtf8(c.password), ClientType::windows, {}));
        EXPECT_EQ(r.success, c.accepted) << r.msg.value_or(QString()).toStdString();
        if (!c.accepted) {
            EXPECT_EQ(r.msg, QStringLiteral("密码错误"));
        }
    }
    EXPECT_EQ(userSyncs, QStringList{id}) << "only the accepted login goes on to the learner's data";

    // The session now exists: a request of the learner's own data is accepted.
    std::exception_ptr failure;
    Result<qint64> version;
    // A refused session arrives as an exception. It is kept and printed below, so a failure shows
    // its reason and does not just break off the test.
    try {
        version = run(Api::client().getUserDbVersion(id));
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_FALSE(failure) << errorText(failure).toStdString();
    EXPECT_TRUE(version.success);
}

// Refusals that say nothing about the password (too many wrong attempts by someone else on this
// address, a failing back end) must not lock out a learner stored here: the stored password decides,
// as when the back end is out of reach.
TEST_F(AccountTest, StoredUserIsNotLockedOutByRefusalsThatAreNotAboutThePassword) {
    test::StandIn standIn;
    useStandIn(standIn);
    const QString email = QStringLiteral("locked@example.com");
    const QJsonObject made = standIn.json(
        QStringLiteral("POST"), QStringLiteral("/__test/users"),
        QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-1")}});
    const QString id = made.value(QStringLiteral("id")).toString();
    ASSERT_FALSE(id.isEmpty());
    storeUser(id, email, QStringLiteral("pw-1"));
    const QString checkUserPath = QStringLiteral("/checkUser.do");
    // Adds the path of the login request to a rule and posts it. The rules carry no "times", so a
    // fault stays in force for both logins of its case.
    const auto fault = [&](const QJsonObject& rule) {
        QJsonObject body = rule;
        body.insert(QStringLiteral("path"), checkUserPath);
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"), body);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"server error",
         [&] {
             fault(QJsonObject{{QStringLiteral("status"), 500}});
         }},
        {"broken reply",
         [&] {
             fault(QJsonObject{{QStringLiteral("malformed"), true}});
         }},
        {"too many attempts",
         [&] {
             standIn.json(QStringLiteral("DELETE"), QStringLiteral("/__test/faults"));
             // Someone else's wrong passwords for this address until the back end refuses every login.
             // The back end's clock is held: its refusals after the fifth wrong password last seconds,
             // which a busy machine can spend before the right password below is sent.
             standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                          QJsonObject{{QStringLiteral("hold"), true}});
             // Ten guesses are well past the fifth, after which the refusals begin. They go
             // straight to the client and not through UserBo, so the stored password plays no part
             // in them.
             for (int i = 0; i < 10; ++i)
                 run(Api::client().checkUser(email, QStringLiteral("guess-%1").arg(i), ClientType::windows,
                                             {}));
             // The right password is refused now as well, which proves that the refusal is about
             // the address and says nothing about the password. Without this check the logins
             // below might be meeting a back end that still accepts them.
             const UntypedResult locked =
                 run(Api::client().checkUser(email, QStringLiteral("pw-1"), ClientType::windows, {}));
             // These assertions leave only the lambda when they fail; the loop that called it goes
             // on with its logins.
             ASSERT_FALSE(locked.success);
             ASSERT_EQ(locked.code, QStringLiteral("TOO_MANY_ATTEMPTS"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Cleared after the fault has been arranged and before the login, so one entry in
        // userSyncs and no toast are exact statements about the next call.
        toasts.errors.clear();
        userSyncs.clear();
        const Result<UserVo> right =
            run(UserBo::instance().checkUser(email, QStringLiteral("pw-1"), ClientType::windows, {}));
        EXPECT_TRUE(right.success) << right.msg.value_or(QString()).toStdString();
        EXPECT_EQ(Global::currentUserId, id);
        EXPECT_EQ(userSyncs, QStringList{id});
        EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();
        // The other half of the rule: under the same fault a wrong password is still refused, now
        // by the stored row. Falling back to the stored password must not turn into accepting
        // whatever is typed.
        const Result<UserVo> wrong =
            run(UserBo::instance().checkUser(email, QStringLiteral("pw-2"), ClientType::windows, {}));
        EXPECT_FALSE(wrong.success);
        EXPECT_EQ(wrong.msg, QStringLiteral("密码错误"));
    }
}

// The address belongs to nobody, neither here nor at the back end. The wording of the refusal is
// the back end's own, so the test does not pin it; it requires a text that is not empty and that
// the single toast equals the returned message.
TEST_F(AccountTest, BackEndRefusalIsToastedAndReturned) {
    test::StandIn standIn;
    useStandIn(standIn);
    const Result<UserVo> r = run(UserBo::instance().checkUser(QStringLiteral("nobody@example.com"),
                                                              QStringLiteral("pw"), ClientType::windows, {}));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.code, QStringLiteral("ERROR"));
    ASSERT_TRUE(r.msg);
    EXPECT_FALSE(r.msg->isEmpty());
    EXPECT_EQ(toasts.errors, QStringList{*r.msg});
    EXPECT_FALSE(Global::currentUserId);
}

// With no stored row there is nothing to fall back on, so an unreachable back end ends the login.
// Two texts come out of it: the result asks to try again later, and the toast names the network.
TEST_F(AccountTest, UnreachableBackEndForANewUserGivesTheNetworkMessage) {
    const Result<UserVo> r = run(UserBo::instance().checkUser(QStringLiteral("new@example.com"),
                                                              QStringLiteral("pw"), ClientType::windows, {}));
    EXPECT_EQ(r.msg, QStringLiteral("登录失败，请稍后重试"));
    EXPECT_TRUE(toasts.errors.contains(QStringLiteral("网络连接异常，请检查网络设置")));
}

// A back end with no room for the login now (503 SERVER_BUSY) is told as busy, to try again shortly:
// neither a network failure nor a generic one. Other statuses keep what they said.
TEST_F(AccountTest, ABusyBackEndForANewUserIsToldAsBusyNotAsANetworkFailure) {
    test::StandIn standIn;
    useStandIn(standIn);
    // Here result is the message that is returned and toast the one that must be among those
    // shown. For 503 they are the same text; for 500 the result stays general and the toast speaks
    // of the network.
    const struct {
        int status;
        const char* result;
        const char* toast;
    } cases[] = {{503, "服务器繁忙，请稍后再试", "服务器繁忙，请稍后再试"},
                 {500, "登录失败，请稍后重试", "网络连接异常，请检查网络设置"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        toasts.errors.clear();
        // With "times" at 1 the fault answers one request and is used up, so the 503 of the first
        // round is not left over when the second round posts its 500.
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                     QJsonObject{{QStringLiteral("path"), QStringLiteral("/checkUser.do")},
                                 {QStringLiteral("status"), c.status},
                                 {QStringLiteral("times"), 1}});
        const Result<UserVo> r = run(UserBo::instance().checkUser(
            QStringLiteral("new@example.com"), QStringLiteral("pw"), ClientType::windows, {}));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.msg, QString::fromUtf8(c.result));
        EXPECT_TRUE(toasts.errors.contains(QString::fromUtf8(c.toast)))
            << toasts.errors.join(u'|').toStdString();
        EXPECT_FALSE(Global::currentUserId);
    }
}

// The back end answered the login, and this installation's data file refused to keep it: the learner
// reads what is wrong there, once (the login screen shows the result), never that the network failed.
// Beside it, UnreachableBackEndForANewUserGivesTheNetworkMessage: a network that failed still says so.
TEST_F(AccountTest, ALoginTheDataFileRefusedSaysWhatIsWrongThereNotTheNetwork) {
    test::StandIn standIn;
    useStandIn(standIn);
    // This learner has no row here, so the login must go to the back end and then store what it
    // answered. That store is the step both cases break.
    const DemoLearner demo = DemoLearner::read();
    struct Case {
        const char* name;
        const char* told;
    };
    // One case keeps the data file busy and the other makes its folder unusable. The texts
    // expected differ, so one general storage message for both would not pass.
    for (const Case& c : {Case{"held by another program", "数据文件正被其他程序占用"},
                          Case{"documents folder not writable", "无法写入文档目录"}}) {
        SCOPED_TRACE(c.name);
        toasts.errors.clear();
        // The open database is closed first, so that the next use of db() has to open the file
        // under the conditions of this case.
        MyDatabase::closeDatabase();
        // The second case deletes this folder with all its contents, so the test may run only
        // where the documents location is a throwaway one.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Declared outside the branch because the file must stay held during the login below;
        // inside it, the hold would end at the closing brace.
        std::unique_ptr<test::AnotherProgramHolds> holder;
        if (QString::fromUtf8(c.name).startsWith(QStringLiteral("held"))) {
            // The user asked for does not exist and the answer is not used. The read is there to
            // open the database, so that there is a file for the other program to hold.
            run(db().usersDao().getUserById(QStringLiteral("nobody")));
            holder = std::make_unique<test::AnotherProgramHolds>(db().filePath());
            ASSERT_TRUE(holder->holds());
        } else {
            // A file where the folder should be: nothing can be written there, also for a user that
            // file permissions do not stop (root).
            ASSERT_TRUE(QDir(documents).removeRecursively());
            // The QFile is closed when this branch ends, but the empty file stays on disk in the
            // folder's place during the login.
            QFile inTheWay(documents);
            ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
        }
        const Result<UserVo> r =
            run(UserBo::instance().checkUser(demo.email, demo.password, ClientType::windows, {}));
        EXPECT_FALSE(r.success);
        // The code of its own is what tells a storage failure from a wrong password or an
        // unreachable back end, which the message alone does for a reader but not for the program.
        EXPECT_EQ(r.code, UserBo::storageFailureCode);
        EXPECT_TRUE(r.msg.value_or(QString()).contains(QString::fromUtf8(c.told))) << r.msg->toStdString();
        const QString told = toasts.errors.join(QLatin1Char('|'));
        EXPECT_FALSE(told.contains(QStringLiteral("网络"))) << told.toStdString();
        // "locked" and "unable" are words from SQLite's own English errors ("database is locked",
        // "unable to open database file"). Finding them here would mean that the raw error had
        // reached the learner.
        EXPECT_FALSE(r.msg->contains(QStringLiteral("locked"))) << r.msg->toStdString();
        EXPECT_FALSE(r.msg->contains(QStringLiteral("unable"))) << r.msg->toStdString();
        EXPECT_FALSE(Global::currentUserId);
        // Everything is put back for the next round: the hold is released, the database closed,
        // and where a file took the folder's place it is removed and the folder made again. The
        // check for a directory is what skips that last step in the first case.
        holder.reset();
        MyDatabase::closeDatabase();
        if (!QFileInfo(documents).isDir()) {
            QFile::remove(documents);
            QDir().mkpath(documents);
        }
    }
}

// ---- the logged-in user --------------------------------------------------------------------------

TEST_F(AccountTest, LoggedInUserFallsBackToTheLastLoginAndCarriesTodaysCheckIn) {
    // Nobody is stored and no id is set yet, so this must come before the rows below; afterwards
    // the fallback would find a learner.
    const Result<UserVo> none = run(UserBo::instance().getLoggedInUser());
    EXPECT_EQ(none.code, QStringLiteral("401"));
    EXPECT_EQ(none.msg, QStringLiteral("用户未登录"));
    EXPECT_FALSE(none.success);

    // The two rows differ in login time, the 1st against the 4th of March. With no id in memory,
    // the later one has to be chosen.
    storeUser(QStringLiteral("old"), QStringLiteral("old@example.com"), QStringLiteral("pw"),
              at("2024-03-01T08:00:00"));
    storeUser(QStringLiteral("new"), QStringLiteral("new@example.com"), QStringLiteral("pw"),
              at("2024-03-04T08:00:00"));
    run(db().dakasDao().saveDaka(Daka{QStringLiteral("new"), at("2024-03-05T00:00:00"), std::nullopt,
                                      at("2024-03-05T09:00:00"), std::nullopt},
                                 false));

    const Result<UserVo> r = run(UserBo::instance().getLoggedInUser());
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.msg, QStringLiteral("获取成功"));
    EXPECT_EQ(r.data->id, QStringLiteral("new"));
    EXPECT_EQ(r.data->hasDakaToday, true);
    ASSERT_TRUE(r.data->level);
    EXPECT_EQ(r.data->level->id, QStringLiteral("L1"));
    EXPECT_EQ(r.data->level->name, QStringLiteral("默认等级"));
    EXPECT_EQ(Global::currentUserId, QStringLiteral("new"));
    EXPECT_FALSE(KeyValueStore::instance().getString(QStringLiteral("currentUserId")))
        << "only the in-memory id is set";

    // An id already in memory wins over the later login. The check-in belongs to "new", so the
    // flag turning false shows that it follows the learner returned and not the previous answer.
    Global::currentUserId = QStringLiteral("old");
    const Result<UserVo> chosen = run(UserBo::instance().getLoggedInUser());
    EXPECT_EQ(chosen.data->id, QStringLiteral("old"));
    EXPECT_EQ(chosen.data->hasDakaToday, false);
}

// Goes through three states of the same learner: no row, a row for the 4th, a row for the 5th,
// which is today on the fixture's clock. Only the last gives true, so neither the mere existence
// of a check-in nor one from the day before counts.
TEST_F(AccountTest, CheckInTodayMeansTodaysMidnightRow) {
    storeUser(QStringLiteral("u1"), QStringLiteral("a@example.com"), QStringLiteral("pw"));
    const auto has = [&] { return run(UserBo::instance().hasDakaToday(QStringLiteral("u1"))); };
    EXPECT_EQ(has().data, false);
    run(db().dakasDao().saveDaka(Daka{QStringLiteral("u1"), at("2024-03-04T00:00:00"), std::nullopt,
                                      at("2024-03-04T09:00:00"), std::nullopt},
                                 false));
    EXPECT_EQ(has().data, false) << "yesterday's check-in";
    run(db().dakasDao().saveDaka(Daka{QStringLiteral("u1"), at("2024-03-05T00:00:00"), std::nullopt,
                                      at("2024-03-05T09:00:00"), std::nullopt},
                                 false));
    const Result<bool> r = has();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.data, true);
}

// No id is set beforehand, so the refresh has to find the learner by the last login. Unlike
// getLoggedInUser, it also writes the id to the key-value store, which lets the next start know
// the learner.
TEST_F(AccountTest, SetAndRefreshLoggedInUserPersistTheIdAndLoadTheRow) {
    storeUser(QStringLiteral("u1"), QStringLiteral("a@example.com"), QStringLiteral("pw"),
              at("2024-03-04T08:00:00"));
    const std::optional<UserVo> refreshed = run(Global::refreshLoggedInUser());
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->id, QStringLiteral("u1"));
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("currentUserId")), QStringLiteral("u1"));
    EXPECT_EQ(Global::currentUserId, QStringLiteral("u1"));
    ASSERT_TRUE(Global::loggedInUser);
    EXPECT_EQ(Global::loggedInUser->email, QStringLiteral("a@example.com"));

    // With the row gone the refresh finds nobody. It must then return nothing and leave the stored
    // id alone, not clear it.
    run(db().usersDao().deleteUser(QStringLiteral("u1")));
    EXPECT_EQ(run(Global::refreshLoggedInUser()), std::nullopt);
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("currentUserId")), QStringLiteral("u1"))
        << "a failed refresh changes nothing";
}

// ---- the 30-day calendar --------------------------------------------------------------------------

TEST_F(AccountTest, DayStatusesFollowCalendarDays) {
    // Asked before any learner is stored: the statuses belong to a learner, so without one the
    // call fails and does not return an empty calendar.
    EXPECT_EQ(run(UserBo::instance().getDayStatuses()).msg, QStringLiteral("用户未登录"));

    storeUser(QStringLiteral("u1"), QStringLiteral("a@example.com"), QStringLiteral("pw"),
              at("2024-03-05T08:00:00"));
    int n = 0;
    // Saves one operation of the given type. The counter gives each its own id (op1, op2 and so
    // on), so that no row replaces an earlier one.
    const auto oper = [&](const char* type, const char* time) {
        const QDateTime t = at(time);
        run(db().userOpersDao().saveUserOper(UserOper{QStringLiteral("op%1").arg(++n), QStringLiteral("u1"),
                                                      QString::fromLatin1(type), t, std::nullopt, t, t},
                                             false));
    };
    // With no operations the list still has 30 entries, so a caller can index it by day without
    // checking the length.
    const Result<QStringList> empty = run(UserBo::instance().getDayStatuses());
    ASSERT_TRUE(empty.success);
    EXPECT_EQ(empty.data, QStringList(30, QStringLiteral("NOT_LOGIN")));

    // Today is the 5th of March 2024 at index 29, so index 0 is 29 days earlier. February has 29
    // days that year: from the 5th to the 29th are 24 days and 5 more lead to the 5th of March.
    // The second between this row and the next is the edge of the window.
    oper("LOGIN", "2024-02-04T23:59:59");       // 30 days ago: outside
    oper("LOGIN", "2024-02-05T00:00:00");       // index 0
    oper("START_LEARN", "2024-02-20T23:59:59"); // index 15, late in the evening
    // The check-in is saved before the study of the same day, so a calendar that simply kept the
    // last saved operation would show STUDIED at index 25.
    oper("DAKA", "2024-03-01T12:00:00");        // index 25: check-in beats study
    oper("START_LEARN", "2024-03-01T08:00:00");
    oper("LOGIN", "2024-03-05T00:00:00"); // today: index 29
    oper("DAKA", "2024-03-06T00:00:01");  // tomorrow: outside

    const Result<QStringList> r = run(UserBo::instance().getDayStatuses());
    ASSERT_TRUE(r.success);
    ASSERT_EQ(r.data->size(), 30);
    // The whole list is compared, not just four places, so the two rows outside the window would
    // also be noticed if they slipped into a neighbouring day.
    QStringList expected(30, QStringLiteral("NOT_LOGIN"));
    expected[0] = QStringLiteral("LOGGEDIN");
    expected[15] = QStringLiteral("STUDIED");
    expected[25] = QStringLiteral("DAKAED");
    expected[29] = QStringLiteral("LOGGEDIN");
    EXPECT_EQ(*r.data, expected);
}

// ---- profile changes ------------------------------------------------------------------------------

TEST_F(AccountTest, UpdateUserInfoValidatesInOrderAndKeepsAnUnchangedPassword) {
    struct Case {
        const char* email;
        const char* p1;
        const char* p2;
        const char* userId;
        const char* msg;
    };
    // Each case drops one mistake from the one before. The first has an empty address, unequal
    // passwords and an unknown user, and only the address is reported; the second reports the
    // passwords, the third the user. Changing the order of the checks changes a message.
    for (const Case& c : {Case{"", "a", "b", "nobody", "邮箱不能为空"},
                          Case{"x@y.z", "a", "b", "nobody", "两次输入的密码不一致"},
                          Case{"x@y.z", "", "", "nobody", "用户不存在"}}) {
        const auto r =
            run(UserBo::instance().updateUserInfo(QString::fromUtf8(c.email), {}, QString::fromUtf8(c.p1),
                                                  QString::fromUtf8(c.p2), QString::fromUtf8(c.userId)));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.msg, QString::fromUtf8(c.msg));
    }

    // A back end that takes every upload: an address change counts once it has been taken.
    QList<UserDbLog> uploaded;
    // Stands in for an upload that succeeds: it remembers the pending log entries and then deletes
    // them, as if they had been taken. The list is captured by reference, so these
    // synchronisations may run only while this test's locals are alive.
    UserBo::setLoginSyncs(UserBo::LoginSyncs{
        [this]() -> QCoro::Task<> {
            ++sysSyncs;
            co_return;
        },
        [&uploaded](QString userId) -> QCoro::Task<> {
            const QList<UserDbLog> pending = co_await db().userDbLogsDao().getUserDbLogs(userId);
            uploaded += pending;
            co_await db().userDbLogsDao().deleteUserDbLogs(userId);
        },
    });
    storeUser(QStringLiteral("u1"), QStringLiteral("a@example.com"), QStringLiteral("old-pw"));
    // Both password fields are empty, which means that the password is to be kept. They are equal,
    // so the comparison of the two lets them pass.
    auto r = run(UserBo::instance().updateUserInfo(QStringLiteral("b@example.com"), QStringLiteral("小明"),
                                                   {}, {}, QStringLiteral("u1")));
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.msg, QStringLiteral("修改成功"));
    User stored = *run(db().usersDao().getUserById(QStringLiteral("u1")));
    EXPECT_EQ(stored.email, QStringLiteral("b@example.com"));
    EXPECT_EQ(stored.nickName, QStringLiteral("小明"));
    EXPECT_EQ(stored.password, QStringLiteral("old-pw"));

    r = run(UserBo::instance().updateUserInfo(QStringLiteral("b@example.com"), {}, QStringLiteral("new-pw"),
                                              QStringLiteral("new-pw"), QStringLiteral("u1")));
    ASSERT_TRUE(r.success);
    stored = *run(db().usersDao().getUserById(QStringLiteral("u1")));
    EXPECT_EQ(stored.password, QStringLiteral("new-pw"));
    EXPECT_EQ(stored.nickName, QString()) << "an empty nickname is stored too";
    // Two saves must give two log entries. The address change was uploaded during its own call and
    // sits in the list; the password change may still be waiting. Adding both places gives 2
    // either way.
    EXPECT_EQ(uploaded.size() + run(db().userDbLogsDao().getUserDbLogs(QStringLiteral("u1"))).size(), 2)
        << "each change travels to the back end through the change log (the address at once)";
}

// A malformed address is refused before anything is saved. An address another learner holds is
// refused by the back end: the learner is told, also that the nickname typed with it was saved, and
// the row here keeps the address the back end kept; a free address is saved on both sides.
TEST_F(AccountTest, AnAddressTheBackEndRefusesIsNotShownAsSaved) {
    test::StandIn standIn;
    useStandIn(standIn);
    // The counting stubs would not ask the back end about the address, so the default
    // synchronisations are installed; the refusal of a taken address can come only through them.
    UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
    // Two learners are made: the one who logs in and wants to move, and the one whose address is
    // already taken.
    for (const char* address : {"mover@example.com", "holder@example.com"})
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), QString::fromLatin1(address)},
                                 {QStringLiteral("password"), QStringLiteral("secret-1")}});
    const Result<UserVo> login = run(UserBo::instance().checkUser(
        QStringLiteral("mover@example.com"), QStringLiteral("secret-1"), ClientType::windows, {}));
    ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
    const QString id = *login.data->id;
    // Walks down the reply to the address in the back end's user row. A missing step gives an
    // empty string, which then fails against the expected address and does not pass unnoticed.
    const auto backEndEmail = [&] {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + id)
            .value(QStringLiteral("rows"))
            .toObject()
            .value(QStringLiteral("user"))
            .toObject()
            .value(id)
            .toObject()
            .value(QStringLiteral("email"))
            .toString();
    };
    struct Case {
        const char* typed;
        const char* message;
        const char* kept;
    };
    // The cases build on each other. The malformed addresses save nothing, so at the taken address
    // the nickname is still a change and the message mentions it. The free address comes last
    // because it moves the learner for good, and the earlier cases expect the old one.
    const Case cases[] = {
        {"mover at example.com", "邮箱格式不正确", "mover@example.com"},
        {"mover@example", "邮箱格式不正确", "mover@example.com"},
        // The nickname typed with it is saved, and the message says so.
        {"holder@example.com", "该邮箱已被其他用户使用，邮箱未修改（昵称的修改已保存）", "mover@example.com"},
        {"moved@example.com", "修改成功", "moved@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto r = run(UserBo::instance().updateUserInfo(QString::fromUtf8(c.typed),
                                                             QStringLiteral("小明"), {}, {}, id));
        EXPECT_EQ(r.msg, QString::fromUtf8(c.message));
        EXPECT_EQ(r.success, std::string(c.message) == "修改成功");
        EXPECT_EQ(run(db().usersDao().getUserById(id))->email, QString::fromUtf8(c.kept));
        // Nothing may stay pending after any of the cases: a malformed address is refused before a
        // log entry is written, and the other saves are settled with the back end within the call.
        EXPECT_TRUE(run(db().userDbLogsDao().getUserDbLogs(id)).isEmpty());
        if (std::string(c.message) != "邮箱格式不正确") {
            EXPECT_EQ(backEndEmail(), QString::fromUtf8(c.kept));
        }
    }
    // The new address now works for a login with the unchanged password, so the move holds beyond
    // the row itself.
    EXPECT_TRUE(run(UserBo::instance().checkUser(QStringLiteral("moved@example.com"),
                                                 QStringLiteral("secret-1"), ClientType::windows, {}))
                    .success);
}

// An address change the back end has not taken is never reported as done. Without the back end (a
// fault on the way there, or no back end in reach) the learner is told that the address was not
// changed and the row here keeps the address the back end has, also when the address typed belongs to
// another learner; the nickname changed with it is kept. Once the back end is back, one
// synchronisation leaves both sides with the old address and the new nickname, and nothing pending.
TEST_F(AccountTest, AnAddressChangeTheBackEndHasNotTakenIsNotReportedAsDone) {
    test::StandIn standIn;
    useStandIn(standIn);
    UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
    for (const char* address : {"mover@example.com", "holder@example.com"})
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), QString::fromLatin1(address)},
                                 {QStringLiteral("password"), QStringLiteral("secret-1")}});
    const Result<UserVo> login = run(UserBo::instance().checkUser(
        QStringLiteral("mover@example.com"), QStringLiteral("secret-1"), ClientType::windows, {}));
    ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
    const QString id = *login.data->id;
    const auto backEndRow = [&] {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + id)
            .value(QStringLiteral("rows"))
            .toObject()
            .value(QStringLiteral("user"))
            .toObject()
            .value(id)
            .toObject();
    };
    // The fault has no "times" and stays until it is deleted, so repeated requests to that path
    // during one save fail too. The case's own mendIt removes it.
    const auto fault = [&](const char* path, int status) {
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                     QJsonObject{{QStringLiteral("path"), QString::fromLatin1(path)},
                                 {QStringLiteral("status"), status}});
    };

    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        const char* typed;
    };
    // The way to the back end is cut at three points: at the version query, at the upload, and
    // altogether. In the last case the address belongs to someone else, which cannot be known
    // without the back end, so the learner must get the same message and not one about a taken
    // address.
    const std::vector<Case> cases{
        {"the version query fails", [&] { fault("/getUserDbVersion.do", 500); },
         [&] { standIn.json(QStringLiteral("DELETE"), QStringLiteral("/__test/faults"), QJsonObject{}); },
         "moved@example.com"},
        {"the upload fails", [&] { fault("/syncUserDb.do", 503); },
         [&] { standIn.json(QStringLiteral("DELETE"), QStringLiteral("/__test/faults"), QJsonObject{}); },
         "moved@example.com"},
        {"no back end in reach", [&] { pointProfileAtNothing(); }, [&] { useStandIn(standIn); },
         "moved@example.com"},
        {"no back end in reach, another learner's address", [&] { pointProfileAtNothing(); },
         [&] { useStandIn(standIn); }, "holder@example.com"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every round needs a new nickname (昵称1 to 昵称4). Repeating one would make it no change,
        // and the message would lose its part about the saved nickname.
        const QString nick = QStringLiteral("昵称%1").arg(++round);
        c.breakIt();
        const auto r = run(UserBo::instance().updateUserInfo(QString::fromUtf8(c.typed), nick, {}, {}, id));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.msg, QStringLiteral("无法连接服务器，邮箱未修改，请稍后重试（昵称的修改已保存）"));
        const std::optional<User> here = run(db().usersDao().getUserById(id));
        ASSERT_TRUE(here);
        EXPECT_EQ(here->email, QStringLiteral("mover@example.com"));
        EXPECT_EQ(here->nickName, nick);

        c.mendIt();
        // One synchronisation, run by hand after the repair, has to settle everything. The checks
        // after it show that the refused address is not sent late, while the nickname does arrive.
        run(UserBo::defaultLoginSyncs().syncUserDb(id));
        EXPECT_EQ(run(db().usersDao().getUserById(id))->email, QStringLiteral("mover@example.com"));
        EXPECT_EQ(backEndRow().value(QStringLiteral("email")).toString(),
                  QStringLiteral("mover@example.com"));
        EXPECT_EQ(backEndRow().value(QStringLiteral("nickName")).toString(), nick);
        EXPECT_TRUE(run(db().userDbLogsDao().getUserDbLogs(id)).isEmpty());
    }

    // Only the address: the message says no more than that.
    pointProfileAtNothing();
    // After the loop round is 4, so 昵称4 is the nickname already stored. That makes the address the
    // only change here, and the message must leave out the nickname.
    const auto r = run(UserBo::instance().updateUserInfo(QStringLiteral("moved@example.com"),
                                                         QStringLiteral("昵称%1").arg(round), {}, {}, id));
    EXPECT_EQ(r.msg, QStringLiteral("无法连接服务器，邮箱未修改，请稍后重试"));
    EXPECT_EQ(run(db().usersDao().getUserById(id))->email, QStringLiteral("mover@example.com"));
}

// The users row travels whole: a field longer than the back end takes a record (64 KB) would have
// every later upload refused, the learner's study included. A changed field is held to a length no
// learner needs more of; a field that is not changed (a long nickname set elsewhere) is never judged.
TEST_F(AccountTest, AProfileFieldTooLongToTravelIsRefusedBeforeItIsSaved) {
    test::StandIn standIn;
    useStandIn(standIn);
    UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
    const DemoLearner demo = DemoLearner::read();
    const Result<UserVo> login =
        run(UserBo::instance().checkUser(demo.email, demo.password, ClientType::windows, {}));
    ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
    const QString id = *login.data->id;
    const auto stored = [&] { return *run(db().usersDao().getUserById(id)); };
    // The learner's own address is passed back in each save below, so none of them counts as a
    // change of address.
    const QString email = stored().email.value_or(QString());

    struct Case {
        const char* what;
        QString nick;
        QString password;
        const char* message; // none: saved
    };
    // Each of these characters takes three bytes in UTF-8, so 30000 of them make 90000 bytes, more
    // than the 64 KB a record may have. The limits below count characters, not bytes.
    const QString pasted(30000, QChar(0x5B57));
    // Each limit is tested on both sides: 64 characters pass and 65 do not for the nickname, 128
    // and 129 for the password. The password cases use a short nickname, so that the message can
    // come only from the password.
    const std::vector<Case> cases{
        {"a pasted nickname", pasted, {}, "昵称不能超过64个字符"},
        {"65 characters", QString(65, QChar(0x5B57)), {}, "昵称不能超过64个字符"},
        {"a pasted password", QStringLiteral("昵称"), pasted, "密码不能超过128个字符"},
        {"129 characters", QStringLiteral("昵称"), QString(129, QLatin1Char('p')), "密码不能超过128个字符"},
        {"64 and 128 characters", QString(64, QChar(0x5B57)), QString(128, QLatin1Char('p')), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew in each round, because a refusal is judged by what the row held just before
        // the call.
        const User before = stored();
        const auto r = run(UserBo::instance().updateUserInfo(email, c.nick, c.password, c.password, id));
        EXPECT_EQ(r.msg, c.message ? QString::fromUtf8(c.message) : QStringLiteral("修改成功"));
        const User after = stored();
        // Compared whole, not printed: a pasted field would fill the log.
        if (c.message) {
            EXPECT_FALSE(r.success);
            // In the password cases the nickname typed was fine and is still not saved: a save
            // with one field too long is refused as a whole.
            EXPECT_TRUE(after.nickName == before.nickName);
            EXPECT_TRUE(after.password == before.password);
        } else {
            EXPECT_TRUE(r.success);
            EXPECT_TRUE(after.nickName == c.nick);
        }
        // Whatever was saved reaches the back end: nothing blocks the synchronisation.
        std::exception_ptr failure;
        try {
            run(UserBo::defaultLoginSyncs().syncUserDb(id));
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_FALSE(failure) << errorText(failure).toStdString();
        EXPECT_TRUE(run(db().userDbLogsDao().getUserDbLogs(id)).isEmpty());
    }

    // A nickname longer than that, given elsewhere, stays when the learner saves something else.
    User longNick = stored();
    // 80 characters are more than the 64 allowed. The row is written through the DAO, past the
    // check in updateUserInfo, in the way a value set elsewhere would get here. Passing the same
    // nickname back afterwards makes it an unchanged field, so the new password must be accepted.
    longNick.nickName = QString(80, QChar(0x5B57));
    run(db().usersDao().saveUser(longNick, false));
    const auto kept = run(UserBo::instance().updateUserInfo(
        email, *longNick.nickName, QStringLiteral("pw-new"), QStringLiteral("pw-new"), id));
    EXPECT_TRUE(kept.success) << kept.msg.value_or(QString()).toStdString();
    EXPECT_EQ(stored().password, QStringLiteral("pw-new"));
}

// ---- account deletion -----------------------------------------------------------------------------

TEST_F(AccountTest, UnRegisterRemovesTheLocalDataOnlyAfterTheBackEndAgreed) {
    test::StandIn standIn;
    useStandIn(standIn);
    const DemoLearner demo = DemoLearner::read();
    const Result<UserVo> login =
        run(UserBo::instance().checkUser(demo.email, demo.password, ClientType::windows, {}));
    ASSERT_TRUE(login.success);
    const QString id = *login.data->id;
    run(Global::setLoggedInUser(*login.data));
    // Saved with true, so the check-in also enters the change log. The empty log checked at the
    // end therefore has something to lose.
    run(db().dakasDao().saveDaka(
        Daka{id, at("2024-03-05T00:00:00"), std::nullopt, at("2024-03-05T09:00:00"), std::nullopt}, true));
    run(db().dictsDao().saveEntity(Dict{QStringLiteral("raw-1"), true, false, QStringLiteral("生词本"), 0, id,
                                        true, at("2024-03-01T08:00:00"), std::nullopt}));

    // A failing back end leaves everything local in place.
    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                 QJsonObject{{QStringLiteral("path"), QStringLiteral("/unRegister.do")},
                             {QStringLiteral("status"), 500},
                             {QStringLiteral("times"), 1}});
    // The fault above answers one request, so this call fails and the second one below gets
    // through without any repair in between.
    auto failed = run(UserBo::instance().unRegister(id));
    EXPECT_FALSE(failed.success);
    // The returned message has a fixed beginning followed by the cause, while the toast is a fixed
    // sentence, so they are checked in different ways.
    EXPECT_TRUE(failed.msg->startsWith(QStringLiteral("注销失败: ")));
    EXPECT_TRUE(toasts.errors.contains(QStringLiteral("注销失败，请稍后重试")));
    EXPECT_TRUE(run(db().usersDao().getUserById(id)));
    EXPECT_TRUE(run(db().dakasDao().findById(id, at("2024-03-05T00:00:00"))));

    // The same call again, now with the back end agreeing. The user row, the check-in and the word
    // book are looked up one by one, because they lie in different tables and a forgotten one
    // would stay behind.
    auto done = run(UserBo::instance().unRegister(id));
    ASSERT_TRUE(done.success) << done.msg.value_or(QString()).toStdString();
    EXPECT_FALSE(run(db().usersDao().getUserById(id)));
    EXPECT_FALSE(run(db().dakasDao().findById(id, at("2024-03-05T00:00:00"))));
    EXPECT_FALSE(run(db().dictsDao().findById(QStringLiteral("raw-1"))));
    EXPECT_TRUE(run(db().userDbLogsDao().getUserDbLogs(id)).isEmpty());
    // The learner is remembered in three places: the id in memory, the loaded user and the stored
    // id. An id left in any of them would point to an account that no longer exists.
    EXPECT_FALSE(Global::currentUserId);
    EXPECT_FALSE(Global::loggedInUser);
    EXPECT_FALSE(KeyValueStore::instance().getString(QStringLiteral("currentUserId")));
}

// Strict sessions make this meaningful: the request at the end succeeds only if the first
// learner's session outlived both the login and the deletion of the second.
TEST_F(AccountTest, ADeletedSecondAccountLeavesTheNextStartOfTheFirstLearnerClean) {
    test::StandIn standIn(test::StandIn::strictSessions());
    useStandIn(standIn);
    UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
    const DemoLearner demo = DemoLearner::read();
    const Result<UserVo> first =
        run(UserBo::instance().checkUser(demo.email, demo.password, ClientType::windows, {}));
    ASSERT_TRUE(first.success) << first.msg.value_or(QString()).toStdString();
    run(Global::setLoggedInUser(*first.data));

    // "切换账号" to a second learner, who then deletes his account.
    const QString email = QStringLiteral("second@example.com");
    standIn.json(
        QStringLiteral("POST"), QStringLiteral("/__test/users"),
        QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-2")}});
    const Result<UserVo> second =
        run(UserBo::instance().checkUser(email, QStringLiteral("pw-2"), ClientType::windows, {}));
    ASSERT_TRUE(second.success) << second.msg.value_or(QString()).toStdString();
    run(Global::setLoggedInUser(*second.data));
    ASSERT_TRUE(run(UserBo::instance().unRegister(*second.data->id)).success);

    // The next start resumes the learner who is left, with his own session.
    Api::resetClient();
    // Clearing the ids and the loaded user, together with the new client, imitates a fresh
    // process: whatever the next steps know must come from what was stored.
    Global::currentUserId.reset();
    Global::loggedInUser.reset();
    toasts.errors.clear();
    // The deleted learner's row is gone, so the last login left is the first learner's. Had the
    // row remained, the next start could pick an account that the back end no longer has.
    const std::optional<User> last = run(db().usersDao().getLastLoggedInUser());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, *first.data->id);
    const Result<UserVo> resumed = run(UserBo::instance().resumeLogin(*last));
    EXPECT_TRUE(resumed.success);
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();
    std::exception_ptr failure;
    try {
        // A resumed login can succeed without the back end, so its success alone says nothing
        // about the session. This request for the learner's own data does, and a refusal would
        // arrive as the exception caught below.
        EXPECT_TRUE(run(Api::client().getUserDbVersion(last->id)).success);
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_FALSE(failure) << errorText(failure).toStdString();
}

} // namespace
