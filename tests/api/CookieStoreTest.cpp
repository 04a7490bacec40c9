#include "BlockOn.h"
#include "ClientLogin.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "api/ApiError.h"
#include "api/PersistentCookieJar.h"
#include "api/RestClient.h"

#include "common/Global.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// One of these bits is enough to fail the check below: mode 0600 passes, 0640 and 0644 do not.
constexpr QFileDevice::Permissions groupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;

// Both halves count: a file its owner cannot read or write fails as well. The owner's execute bit
// and Qt's separate "User" bits are not looked at.
bool ownerOnly(const QString& path) {
    const QFileDevice::Permissions p = QFile::permissions(path);
    return p.testFlag(QFileDevice::ReadOwner) && p.testFlag(QFileDevice::WriteOwner) &&
           !(p & groupOrOthers).toInt();
}

// Against a stand-in that refuses a learner's own data to any request without that learner's session.
class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        standIn.useAsTestProfile();
        Api::resetClient();
        Global::logger().setSink([this](Logger::Level, const QString& m) { logs << m; });
    }
    // The sink appends to `logs`, a member that dies with the fixture, so it has to be taken out
    // before the test ends.
    void TearDown() override {
        Global::logger().setSink({});
        Api::resetClient();
    }

    // The jar matches cookies by domain and path; the added slash asks for the root path, to which
    // a session cookie with path "/" belongs.
    QList<QNetworkCookie> restCookies() {
        return Api::client().http().cookieJar()->cookiesForUrl(QUrl(standIn.restUrl() + QStringLiteral("/")));
    }

    test::TestHome home;
    test::StandIn standIn{test::StandIn::strictSessions()};
    QStringList logs;
};

TEST_F(SessionStoreTest, TheSessionOfTheLoginOutlivesARestartOfTheClient) {
    const QString userId =
        test::logInThroughTheClient(standIn, QStringLiteral("kept@example.com"), QStringLiteral("secret-1"));
    ASSERT_FALSE(userId.isEmpty());
    // Taken before the reset, because the values are needed at the end to search the log for them.
    const QList<QNetworkCookie> session = restCookies();
    ASSERT_FALSE(session.isEmpty());

    Api::resetClient(); // what a restart of the program does to the client

    // This call builds a new client. It never logged in, so the session can only come from what
    // the old one stored.
    const Result<qint64> version = test::blockOn(Api::client().getUserDbVersion(userId));
    EXPECT_TRUE(version.success);
    const auto logsReply = test::blockOn(Api::client().getNewDbLogs(0, userId));
    EXPECT_TRUE(logsReply.success);

    const QString file = PersistentCookieJar::defaultFilePath();
    EXPECT_TRUE(file.startsWith(home.path())) << file.toStdString();
    EXPECT_TRUE(ownerOnly(file)) << QString::number(QFile::permissions(file).toInt(), 16).toStdString();
    // Every cookie value is looked for in every logged line. An empty value would be found in each
    // line and fail the test.
    for (const QNetworkCookie& cookie : session)
        for (const QString& line : logs)
            EXPECT_FALSE(line.contains(QString::fromLatin1(cookie.value()))) << "a cookie value was logged";
}

// The control that gives the test above its teeth: a client whose store keeps nothing across the
// restart is refused by this stand-in.
TEST_F(SessionStoreTest, AStoreThatForgetsTheSessionIsRefused) {
    const QString userId =
        test::logInThroughTheClient(standIn, QStringLiteral("lost@example.com"), QStringLiteral("secret-1"));
    ASSERT_FALSE(userId.isEmpty());
    Api::resetClient();
    // Swapped in on the new client before its first request, so whatever the file holds is never
    // sent.
    Api::client().http().setCookieJar(new QNetworkCookieJar()); // in memory, empty

    try {
        test::blockOn(Api::client().getUserDbVersion(userId));
        ADD_FAILURE() << "a request without the session was answered";
    } catch (const ApiError& e) {
        // An error of another type is not caught here and fails the test by itself.
        EXPECT_EQ(e.status(), 401);
    }
}

class CookieFileTest : public ::testing::Test {
protected:
    QString path() const { return home.path() + QStringLiteral("/config/Welko/session_cookies.txt"); }
    // Jars made in one test share the path, so each stands for a further start of the program. The
    // host is handed over as a function that keeps its own copy of the name.
    std::unique_ptr<PersistentCookieJar> jar(const QString& host = QStringLiteral("api.example.com")) {
        return std::make_unique<PersistentCookieJar>(path(), [host] { return host; });
    }
    // Without a domain, path or expiry date: the jar fills in the first two from the URL, and the
    // missing date makes it a session cookie, which is expected to outlive the jar all the same.
    static QNetworkCookie cookie(const char* name, const char* value) {
        return QNetworkCookie(QByteArray(name), QByteArray(value));
    }

    test::TestHome home;
    const QUrl rest{QStringLiteral("http://api.example.com/")};
    const QUrl other{QStringLiteral("http://other.example.org/")};
};

TEST_F(CookieFileTest, KeepsTheRestHostsLiveCookiesOnly) {
    {
        auto first = jar();
        QNetworkCookie lasting = cookie("lasting", "v2");
        lasting.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
        QNetworkCookie domainWide = cookie("wide", "v3");
        // The leading dot makes the cookie valid for subdomains, so it matches api.example.com too
        // and has to be kept with the host's own.
        domainWide.setDomain(QStringLiteral(".example.com"));
        first->setCookiesFromUrl({cookie("JSESSIONID", "v1"), lasting, domainWide}, rest);
        first->setCookiesFromUrl({cookie("elsewhere", "v4")}, other);
        EXPECT_TRUE(ownerOnly(path()));
    }
    {
        // The first jar is gone by now, so all that this one knows was read from the file.
        auto second = jar();
        QStringList names;
        for (const QNetworkCookie& c : second->cookiesForUrl(rest))
            names << QString::fromLatin1(c.name());
        // Sorted because the expected list has a fixed order, while the order in which the jar
        // hands out cookies is not under test.
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("JSESSIONID"), QStringLiteral("lasting"),
                                      QStringLiteral("wide")}));
        EXPECT_TRUE(second->cookiesForUrl(other).isEmpty());

        // The back end ends the session by expiring its cookie: it is gone from the file as well.
        QNetworkCookie ended = cookie("JSESSIONID", "");
        // A date in the past deletes the stored cookie of the same name, domain and path; the
        // empty value plays no part.
        ended.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
        second->setCookiesFromUrl({ended}, rest);
    }
    auto third = jar();
    for (const QNetworkCookie& c : third->cookiesForUrl(rest))
        EXPECT_NE(c.name(), QByteArray("JSESSIONID"));
    // Three were kept and one was ended: "lasting" and "wide" remain.
    EXPECT_EQ(third->cookiesForUrl(rest).size(), 2);
}

TEST_F(CookieFileTest, ADamagedOrOpenFileIsSurvivedAndClosedToOthers) {
    // No jar has run yet, and opening a QFile for writing does not create missing directories.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Two lines that are no cookies come before a good one, so a reader that stops at the
        // first bad line would find nothing.
        file.write("\x01\x02 not a cookie\n=;;\nJSESSIONID=abc; domain=api.example.com; path=/\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
    }
    auto loaded = jar();
    // No cookie has been set yet, so opening the jar must itself have narrowed the permissions.
    EXPECT_TRUE(ownerOnly(path()));
    ASSERT_EQ(loaded->cookiesForUrl(rest).size(), 1);
    EXPECT_EQ(loaded->cookiesForUrl(rest).front().value(), QByteArray("abc"));
}

TEST_F(CookieFileTest, EachLearnerResumesHisOwnSessionAndAGoneOneIsForgotten) {
    const auto live = [&](PersistentCookieJar& j) {
        const QList<QNetworkCookie> cookies = j.cookiesForUrl(rest);
        return cookies.isEmpty() ? QByteArray() : cookies.front().value();
    };
    {
        // A logs in, then B logs in on the same installation ("切换账号").
        auto j = jar();
        j->parkSession();
        j->setCookiesFromUrl({cookie("sid", "session-of-a")}, rest);
        // Names the owner of the live cookies. The next parkSession puts them aside under that
        // name and leaves no live session for the following login.
        j->adoptSession(QStringLiteral("A"));
        j->parkSession();
        EXPECT_EQ(live(*j), QByteArray()) << "the login of B must not carry the session of A";
        j->setCookiesFromUrl({cookie("sid", "session-of-b")}, rest);
        j->adoptSession(QStringLiteral("B"));
    }
    {
        // B deletes his account.
        auto j = jar();
        // The owner is read back from the file along with the cookies.
        EXPECT_EQ(j->sessionOwner(), QStringLiteral("B"));
        EXPECT_EQ(live(*j), QByteArray("session-of-b"));
        j->forgetSession(QStringLiteral("B"));
        EXPECT_EQ(live(*j), QByteArray());
    }
    {
        // The next start resumes A with A's own session; B has none any more.
        auto j = jar();
        EXPECT_TRUE(j->resumeSession(QStringLiteral("A")));
        EXPECT_EQ(live(*j), QByteArray("session-of-a"));
        // A failed resume must also leave no live session, or B would go on with A's cookie. The
        // lines after it show that A's session was only put aside.
        EXPECT_FALSE(j->resumeSession(QStringLiteral("B")));
        EXPECT_EQ(live(*j), QByteArray());
        EXPECT_TRUE(j->resumeSession(QStringLiteral("A")));
        EXPECT_EQ(live(*j), QByteArray("session-of-a"));
        // A wipe drops every session.
        j->forgetAllSessions();
    }
    auto j = jar();
    EXPECT_FALSE(j->resumeSession(QStringLiteral("A")));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The common start of both values is searched in the raw file, so a parked session left behind
    // would be found as well as a live one.
    EXPECT_FALSE(file.readAll().contains("session-of"));
}

TEST_F(CookieFileTest, ASessionOfAnOlderFileBelongsToTheLearnerResumedFirst) {
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A plain cookie line with no learner named, hence the empty owner below until the first
        // resume claims the session.
        file.write("sid=abc; domain=api.example.com; path=/\n");
    }
    auto j = jar();
    EXPECT_TRUE(j->sessionOwner().isEmpty());
    EXPECT_TRUE(j->resumeSession(QStringLiteral("A")));
    EXPECT_EQ(j->sessionOwner(), QStringLiteral("A"));
    ASSERT_EQ(j->cookiesForUrl(rest).size(), 1);
    EXPECT_EQ(j->cookiesForUrl(rest).front().value(), QByteArray("abc"));
}

} // namespace
