/*
 * Checks how Config combines built-in defaults, the settings file and a command-line override into
 * an active profile and its URLs. The tests write settings through QSettings or as raw text, then
 * read them back through Config's static functions. The order of writing and reading matters: a
 * profile name once read outlives a rewritten file until resetCache(), while hosts and URLs follow
 * the file at the next read.
 */
#include "TestEnv.h"

#include "common/AppError.h"
#include "common/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

class ConfigTest : public ::testing::Test {
protected:
    // Changes one key and leaves the rest of the file. A slash in the key makes a group, so
    // "hosts/dev2" becomes dev2 under [hosts]; a key without one, such as "profile", lands in
    // [General].
    void setSetting(const QString& key, const QString& value) {
        QSettings s(Config::settingsPath(), QSettings::IniFormat);
        s.setValue(key, value);
        // Puts the value on disk now, before the test's next call to Config.
        s.sync();
    }
    // As an editor would: the whole file rewritten behind the program's back.
    void writeFile(const char* text) {
        // QFile creates no folders, so opening would fail where the settings folder does not exist
        // yet.
        QDir().mkpath(QFileInfo(Config::settingsPath()).absolutePath());
        QFile f(Config::settingsPath());
        // A failed assertion returns from this helper alone; the calling test records the failure
        // and runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    test::TestHome home;
};

TEST_F(ConfigTest, DefaultProfileIsDev2) {
    EXPECT_EQ(Config::activeProfileName(), QStringLiteral("dev2"));
    const auto dev2 = Config::profiles().value(QStringLiteral("dev2"));
    // Compared with the profile table, not with a literal, so the host may change without touching
    // this test; only the port and path endings are pinned.
    EXPECT_EQ(Config::serviceUrl(), dev2.value(QStringLiteral("service_url")));
    EXPECT_TRUE(Config::serviceUrl().endsWith(QStringLiteral(":5200")));
    EXPECT_TRUE(Config::socketServerUrl().endsWith(QStringLiteral(":9090/all")));
    EXPECT_EQ(Config::soundBaseUrl(), dev2.value(QStringLiteral("sound_base_url")));
}

TEST_F(ConfigTest, EveryProfileHasTheSevenKeysAndTheFixedPaths) {
    const auto all = Config::profiles();
    // An exact comparison, order included: a profile added to Config fails here until it is listed
    // at the place keys() gives it.
    EXPECT_EQ(all.keys(), (QStringList{"dev", "dev2", "dev_web", "prod", "test"}));
    for (auto it = all.begin(); it != all.end(); ++it) {
        const auto& p = it.value();
        for (const QString& key : Config::keys())
            EXPECT_TRUE(p.contains(key)) << it.key().toStdString() << " " << key.toStdString();
        EXPECT_TRUE(p.value("socketServerUrl").endsWith("/all"));
        EXPECT_TRUE(p.value("sound_base_url").endsWith("/sound/"));
        EXPECT_TRUE(p.value("updateUrl").endsWith("/app/ver.json"));
        EXPECT_TRUE(p.value("apkUrl").endsWith("/app/lexvo.apk"));
        EXPECT_TRUE(p.value("windowsUrl").endsWith("/app/lexvo-windows.exe"));
        EXPECT_TRUE(p.value("wordImageBaseUrl").endsWith("/img/word/"));
        // Unlike the sound and image bases, service_url ends without a slash, so whatever is
        // appended to it must bring its own.
        EXPECT_FALSE(p.value("service_url").endsWith("/"));
        EXPECT_TRUE(p.value("service_url").startsWith("http://"));
    }
    // Production has the default port; the loopback profiles need nothing but this machine.
    EXPECT_EQ(QUrl(all["prod"]["service_url"]).port(), -1);
    EXPECT_EQ(all["test"]["service_url"], QStringLiteral("http://127.0.0.1:5201"));
    EXPECT_EQ(all["test"]["socketServerUrl"], QStringLiteral("http://127.0.0.1:9091/all"));
    EXPECT_EQ(all["test"]["updateUrl"], QStringLiteral("http://127.0.0.1/app/ver.json"));
    EXPECT_EQ(all["dev_web"]["service_url"], QStringLiteral("http://127.0.0.1:5200"));
}

// The choice of profile holds for the run; its hosts are whatever the settings file says now, also
// when the file is edited from outside while the program runs.
TEST_F(ConfigTest, HostsFollowTheEditedFileWhileTheProfileStaysForTheRun) {
    // This read settles the profile as dev2 before the file names another one.
    EXPECT_EQ(Config::soundBaseUrl(), QStringLiteral("http://dev2.welko.example/sound/"));
    // A host entry swaps the host alone: port 5200 and the path /sound/ stay.
    writeFile("[General]\nprofile=test\n[hosts]\ndev2=elsewhere.example\n");
    EXPECT_EQ(Config::activeProfileName(), QStringLiteral("dev2"));
    EXPECT_EQ(Config::soundBaseUrl(), QStringLiteral("http://elsewhere.example/sound/"));
    EXPECT_EQ(Config::serviceUrl(), QStringLiteral("http://elsewhere.example:5200"));

    // In an INI file QSettings writes the inner group separator as a backslash, so this is
    // profiles/dev2/service_url. The rewrite also drops the [hosts] entry, which is why the sound
    // URL returns to its default host.
    writeFile("[profiles]\ndev2\\service_url=http://api.example:81\n");
    EXPECT_EQ(Config::serviceUrl(), QStringLiteral("http://api.example:81"));
    EXPECT_EQ(Config::soundBaseUrl(), QStringLiteral("http://dev2.welko.example/sound/"));

    Config::resetCache(); // what the next start of the program sees
    writeFile("[General]\nprofile=test\n");
    EXPECT_EQ(Config::activeProfileName(), QStringLiteral("test"));
}

// A single URL wins over the host entry of the same profile: the service URL takes books.example,
// the sound URL is replaced whole.
TEST_F(ConfigTest, HostsAndSingleUrlsAreSettings) {
    setSetting(QStringLiteral("hosts/dev2"), QStringLiteral("books.example"));
    setSetting(QStringLiteral("profiles/dev2/sound_base_url"),
               QStringLiteral("http://cdn.example:81/sound/"));
    EXPECT_EQ(Config::serviceUrl(), QStringLiteral("http://books.example:5200"));
    EXPECT_EQ(Config::soundBaseUrl(), QStringLiteral("http://cdn.example:81/sound/"));
}

TEST_F(ConfigTest, CommandLineProfileWinsForOneRun) {
    setSetting(QStringLiteral("profile"), QStringLiteral("prod"));
    Config::setProfileOverride(QStringLiteral("test"));
    EXPECT_EQ(Config::serviceUrl(), QStringLiteral("http://127.0.0.1:5201"));
    // Taking the override away uncovers the file's choice, although test was already in use by the
    // read above.
    Config::setProfileOverride(std::nullopt);
    EXPECT_EQ(Config::activeProfileName(), QStringLiteral("prod"));
}

TEST_F(ConfigTest, UnknownProfileFailsAtTheFirstRead) {
    // Storing an unknown name raises nothing; the error comes when a URL is asked for.
    setSetting(QStringLiteral("profile"), QStringLiteral("staging"));
    EXPECT_THROW(Config::serviceUrl(), AppError);
}

} // namespace
