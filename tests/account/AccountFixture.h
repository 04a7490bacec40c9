/*
 * Gives every account test a known starting state and removes it again. SetUp clears what the
 * process shares (database, REST client, logged-in user, version text) and installs hooks that
 * write into the fixture's own lists and counters. TearDown lets running requests end before it
 * closes anything, then takes the hooks out, because they point into an object that is about to be
 * destroyed. Tests start with service addresses that lead nowhere and call useStandIn when they
 * need answers.
 */
#pragma once

#include "BlockOn.h"
#include "RequestsEnded.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "account/UserBo.h"
#include "api/RestClient.h"
#include "common/AppClock.h"
#include "common/Config.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/LoadingService.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

namespace accounttest {

struct RecordingToasts : ToastPresenter {
    QStringList errors;
    QStringList successes;
    QStringList infos;
    void present(const Toast& t) override {
        // Texts are kept in order of arrival, so comparing a whole list also shows that no further
        // toast of that kind came.
        if (t.kind == ToastKind::error)
            errors << t.text;
        else if (t.kind == ToastKind::success)
            successes << t.text;
        else
            infos << t.text;
    }
};

// The demo learner of the stand-in, read from its settings file.
struct DemoLearner {
    QString email;
    QString password;
    static DemoLearner read() {
        QFile file(test::sourceDir() + QStringLiteral("/server/settings.json"));
        // An unreadable file gives a learner with empty fields and no failure of its own; the
        // login that uses them is what fails.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        return {o.value(QStringLiteral("demoEmail")).toString(),
                o.value(QStringLiteral("demoPassword")).toString()};
    }
};

// A private home and database, a fixed clock, recorded toasts and log lines, and login
// synchronisations that only count their calls (or fail, when a test says so).
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database, client and user are shared by the process, so an earlier test's would
        // still be in place.
        MyDatabase::closeDatabase();
        Api::resetClient();
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        appVersion.reset();
        ToastUtil::setPresenter(&toasts);
        Global::logger().setSink([this](Logger::Level, const QString& m) { logs << m; });
        DbSyncRequester::setHandler({});
        DbSyncRequester::resetCount();
        disableApiLoading = true;
        UserBo::setLoginSyncs(UserBo::LoginSyncs{
            [this]() -> QCoro::Task<> {
                // The call is counted before it may fail, so a failed synchronisation can be told
                // from one that never started.
                ++sysSyncs;
                if (failSyncs)
                    throw AppError(QStringLiteral("网络不可用"));
                co_return;
            },
            [this](QString userId) -> QCoro::Task<> {
                userSyncs << userId;
                if (failSyncs)
                    throw AppError(QStringLiteral("网络不可用"));
                co_return;
            },
        });
        // Without a stand-in the "test" profile points at loopback ports nobody listens on.
        pointProfileAtNothing();
    }
    void TearDown() override {
        // A request still under way could reach for the database or the client that the next lines
        // take down.
        test::waitForRequestsToEnd();
        MyDatabase::closeDatabase();
        Api::resetClient();
        // Gives work queued by the closing a chance to run while the toast and log recorders are
        // still there to receive it.
        test::pump(5);
        UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
        // The presenter and the log sink refer to members of this fixture and must not outlive it.
        ToastUtil::setPresenter(nullptr);
        Global::logger().setSink({});
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        disableApiLoading = false;
    }

    void pointProfileAtNothing() {
        const QString nowhere = QStringLiteral("http://127.0.0.1:9");
        QSettings settings(Config::settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("profile"), QStringLiteral("test"));
        settings.beginGroup(QStringLiteral("profiles/test"));
        settings.setValue(QStringLiteral("service_url"), nowhere);
        settings.setValue(QStringLiteral("socketServerUrl"), nowhere + QStringLiteral("/all"));
        settings.setValue(QStringLiteral("sound_base_url"), nowhere + QStringLiteral("/sound/"));
        settings.setValue(QStringLiteral("updateUrl"), nowhere + QStringLiteral("/app/ver.json"));
        settings.setValue(QStringLiteral("apkUrl"), nowhere + QStringLiteral("/app/lexvo.apk"));
        settings.setValue(QStringLiteral("windowsUrl"), nowhere + QStringLiteral("/app/lexvo-windows.exe"));
        settings.setValue(QStringLiteral("wordImageBaseUrl"), nowhere + QStringLiteral("/img/word/"));
        settings.endGroup();
        // The values have to be in the file before the cache is dropped, or the next reader could
        // load the old ones. The client goes last, so that its successor is built from the new
        // addresses.
        settings.sync();
        Config::resetCache();
        Api::resetClient();
    }

    void useStandIn(const test::StandIn& standIn) {
        standIn.useAsTestProfile();
        Config::resetCache();
        Api::resetClient();
    }

    template <typename T> T run(QCoro::Task<T> task) { return test::blockOn(std::move(task)); }
    void run(QCoro::Task<> task) { test::blockOn(std::move(task)); }

    static QDateTime at(const char* iso) {
        // A text without an offset is read as local time, and a malformed one gives an invalid
        // QDateTime without any error.
        return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    }

    static User makeUser(const QString& id, const QString& email, const QString& password) {
        User u;
        u.id = id;
        u.userName = QStringLiteral("name-") + id;
        u.email = email;
        u.password = password;
        u.levelId = QStringLiteral("L1");
        u.wordsPerDay = 20;
        return u;
    }
    // Without lastLogin the time stays unset. Tests about the last learner must pass one, as the
    // splash test with two stored learners does.
    User storeUser(const QString& id, const QString& email, const QString& password,
                   std::optional<QDateTime> lastLogin = std::nullopt) {
        User u = makeUser(id, email, password);
        u.lastLoginTime = lastLogin;
        run(db().usersDao().saveUser(u, false));
        return u;
    }
    bool loggedContaining(const QString& fragment) const {
        return std::any_of(logs.begin(), logs.end(), [&](const QString& l) { return l.contains(fragment); });
    }

    // Members are built before SetUp runs and destroyed after TearDown in reverse order, so the
    // private home is there first and goes last.
    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-03-05T10:00:00.000")};
    RecordingToasts toasts;
    QStringList logs;
    int sysSyncs = 0;
    QStringList userSyncs;
    // Read at each synchronisation call, so a test may set it at any time before the login.
    bool failSyncs = false;
};

} // namespace accounttest
