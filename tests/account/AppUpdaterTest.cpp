#include "BlockOn.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "account/AppUpdater.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

TEST(VersionFileTest, ReadsTheFirstElementAndRefusesOtherShapes) {
    // Two elements are given, and the result must come from the first: verCode 7, not 9.
    const VersionInfo info = AppUpdater::parseVersionFile(
        R"([{"verCode":7,"verName":"1.2.0","changes":["修复","提速"],"sha256":"ABCDEF"},{"verCode":9}])");
    EXPECT_EQ(info.verCode, 7);
    EXPECT_EQ(info.verName, QStringLiteral("1.2.0"));
    EXPECT_EQ(info.changes, (QStringList{QStringLiteral("修复"), QStringLiteral("提速")}));
    EXPECT_EQ(info.sha256, QStringLiteral("ABCDEF"));
    // verCode alone is enough to parse; an absent hash becomes an empty optional rather than an
    // error.
    EXPECT_FALSE(AppUpdater::parseVersionFile(R"([{"verCode":2}])").sha256) << "older files carry no hash";

    // Each body breaks one rule: not JSON, not an array, no object in first place, verCode absent,
    // or a field of the wrong type. 2.5 is not a whole number, and ±1e300 lies outside any integer
    // type, where a plain C++ cast from double would be undefined.
    for (const char* body :
         {"", "not json", R"({"verCode":2})", "[]", "[3]", R"([{"verName":"x"}])", R"([{"verCode":"2"}])",
          R"([{"verCode":2.5}])", R"([{"verCode":1e300}])", R"([{"verCode":-1e300}])",
          R"([{"verCode":2,"changes":"x"}])", R"([{"verCode":2,"changes":[1]}])"}) {
        SCOPED_TRACE(body);
        try {
            AppUpdater::parseVersionFile(QByteArray(body));
            // Non-fatal, so the remaining bodies are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const VersionCheckError& e) {
            EXPECT_EQ(e.kind(), VersionCheckError::Kind::unreadable);
        }
    }
}

TEST(PackageFileNameTest, TakesTheLastSegmentAndRefusesPathTricks) {
    // The name is judged after percent-decoding: %2E%2E becomes ".." and %5C becomes a backslash,
    // which separates directories on Windows. A query is dropped, and an empty last segment gives
    // nullopt.
    const QList<std::pair<const char*, std::optional<QString>>> cases{
        {"http://h/app/lexvo.apk", QStringLiteral("lexvo.apk")},
        {"http://h/app/lexvo.apk?x=1", QStringLiteral("lexvo.apk")},
        {"http://h/app/", std::nullopt},
        {"http://h", std::nullopt},
        {"http://h/app/.", std::nullopt},
        {"http://h/app/..", std::nullopt},
        {"http://h/app/%2E%2E", std::nullopt},
        {"http://h/app/a%5Cb.exe", std::nullopt},
        {"http://h/app/..%5C..%5Cevil.exe", std::nullopt},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(AppUpdater::packageFileName(QString::fromLatin1(url)), expected);
    }
}

class StaticHostTest : public ::testing::Test {
protected:
    // Returns an empty array when the file can't be opened, so callers must check for that before
    // comparing.
    QByteArray servedPackage() const {
        QFile f(test::sourceDir() + QStringLiteral("/server/static/app/lexvo.apk"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    test::TestHome home;
    test::StandIn standIn;
};

TEST_F(StaticHostTest, VersionFileOutcomes) {
    const QString url = standIn.staticUrl() + QStringLiteral("/app/ver.json");
    const VersionInfo info = test::blockOn(AppUpdater::fetchVersionInfo(url));
    EXPECT_EQ(info.verCode, 1);
    EXPECT_TRUE(info.sha256);

    // Turns the outcome into an int that EXPECT_EQ can compare; -1 means the task finished without
    // a VersionCheckError. The task is taken by value and moved on because QCoro tasks can't be
    // copied.
    const auto kindOf = [](QCoro::Task<VersionInfo> task) {
        try {
            test::blockOn(std::move(task));
        } catch (const VersionCheckError& e) {
            return int(e.kind());
        }
        return -1;
    };
    // Must follow the first fetch, which expects the original verCode 1. The reply now arrives but
    // doesn't parse, hence unreadable instead of transport.
    standIn.json(QStringLiteral("PUT"), QStringLiteral("/__test/version"),
                 QJsonObject{{QStringLiteral("text"), QStringLiteral("<html>")}});
    EXPECT_EQ(kindOf(AppUpdater::fetchVersionInfo(url)), int(VersionCheckError::Kind::unreadable));
    EXPECT_EQ(kindOf(AppUpdater::fetchVersionInfo(standIn.staticUrl() + QStringLiteral("/app/missing.json"))),
              int(VersionCheckError::Kind::transport));
    EXPECT_EQ(kindOf(AppUpdater::fetchVersionInfo(QStringLiteral("http://127.0.0.1:9/ver.json"))),
              int(VersionCheckError::Kind::transport));
    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                 QJsonObject{{QStringLiteral("path"), QStringLiteral("/app/ver.json")},
                             {QStringLiteral("stall"), true}});
    // The explicit 300 replaces the default time-out, so the stalled request ends soon.
    EXPECT_EQ(kindOf(AppUpdater::fetchVersionInfo(url, 300)), int(VersionCheckError::Kind::transport))
        << "a silent host ends in the time-out";
}

TEST_F(StaticHostTest, DownloadReportsProgressAndOnlyTheAnnouncedFileMatches) {
    const QByteArray expected = servedPackage();
    // Fatal, because an empty expectation would make the later size and content checks
    // meaningless.
    ASSERT_FALSE(expected.isEmpty());
    const QString path = AppUpdater::getFilePath(QStringLiteral("lexvo.apk"));
    EXPECT_TRUE(path.startsWith(home.path()));
    QList<std::pair<qint64, qint64>> reports;
    test::blockOn(AppUpdater::downloadPackage(standIn.staticUrl() + QStringLiteral("/app/lexvo.apk"), path,
                                              [&](qint64 r, qint64 t) {
                                                  reports.append({r, t});
                                              }));
    // last() on an empty list is invalid, so this has to stop the test first.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().first, expected.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);

    const VersionInfo info =
        test::blockOn(AppUpdater::fetchVersionInfo(standIn.staticUrl() + QStringLiteral("/app/ver.json")));
    EXPECT_TRUE(AppUpdater::matchesSha256(path, info.sha256));
    // Hex case must not affect the match.
    EXPECT_TRUE(AppUpdater::matchesSha256(path, info.sha256->toUpper()));
    // Right length for a SHA-256 in hex, but the wrong digest.
    EXPECT_FALSE(AppUpdater::matchesSha256(path, QString(64, QLatin1Char('0'))));
    EXPECT_FALSE(AppUpdater::matchesSha256(path, std::nullopt)) << "an unannounced package is never trusted";
    // An optional that holds a default-built string is a separate case from nullopt and must be
    // refused too.
    EXPECT_FALSE(AppUpdater::matchesSha256(path, QString()));
}

TEST_F(StaticHostTest, FailedDownloadLeavesNoFile) {
    const QString path = AppUpdater::getFilePath(QStringLiteral("lexvo.apk"));
    struct Case {
        int status;
        bool unexpectedSuccess;
    };
    // 202 is a 2xx status yet still counts as a failed download; isUnexpectedSuccessStatus() tells
    // it apart from 404 and 500.
    for (const Case& c : {Case{404, false}, Case{500, false}, Case{202, true}}) {
        SCOPED_TRACE(c.status);
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                     QJsonObject{{QStringLiteral("path"), QStringLiteral("/app/lexvo.apk")},
                                 {QStringLiteral("status"), c.status},
                                 {QStringLiteral("times"), 1}});
        try {
            test::blockOn(AppUpdater::downloadPackage(standIn.staticUrl() + QStringLiteral("/app/lexvo.apk"),
                                                      path, {}));
            ADD_FAILURE() << "no failure";
        } catch (const PackageDownloadError& e) {
            EXPECT_EQ(e.isUnexpectedSuccessStatus(), c.unexpectedSuccess);
        }
        // Checked inside the loop since all cases share one path, so a leftover is reported under
        // the status that caused it.
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
