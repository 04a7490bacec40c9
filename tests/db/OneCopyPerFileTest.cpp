// One running copy of the program per database file. Every profile of a user opens the same file, so a
// start with another profile is a second copy; another data folder is another file and runs beside it.
#include "BlockOn.h"
#include "CopyInAThread.h"
#include "TestEnv.h"

#include "common/Config.h"
#include "common/SingleInstance.h"
#include "db/Database.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// The database file of a start with the given --profile, by which the program guards it.
QString fileWithProfile(const QString& profile) {
    Config::setProfileOverride(profile);
    Config::resetCache();
    return MyDatabase::defaultFilePath();
}

// The guard of a start with the given --profile.
std::unique_ptr<SingleInstance> startWithProfile(const QString& profile) {
    return std::make_unique<SingleInstance>(fileWithProfile(profile));
}

// The file a database object of this run opens at its first statement.
QString fileOpenedNow() {
    const std::shared_ptr<MyDatabase> database = MyDatabase::create();
    test::blockOn(database->customSelect(QStringLiteral("SELECT 1")));
    const QString path = database->filePath();
    test::blockOn(database->close());
    return path;
}

TEST(OneCopyPerFileTest, StartsWithOtherProfilesOnTheSameDataHandOverToTheFirst) {
    const test::TestHome home;
    const test::CopyInAThread first(fileWithProfile(QStringLiteral("prod")));
    const QString file = fileOpenedNow();
    ASSERT_EQ(first.claimed, SingleInstance::Claim::first);
    for (const char* profile : {"dev", "test", "prod"}) {
        auto later = startWithProfile(QString::fromLatin1(profile));
        EXPECT_EQ(fileOpenedNow(), file) << profile << " opens the same file";
        // A copy that answers does so at once; the long wait only bounds a busy machine's.
        EXPECT_EQ(later->claim(60000), SingleInstance::Claim::handedOver) << profile;
    }
    EXPECT_TRUE(test::waitUntil([&] { return first.asked == 3; }));
}

TEST(OneCopyPerFileTest, AnotherDataFolderRunsBesideWithAnyProfile) {
    const test::TestHome home;
    auto first = startWithProfile(QStringLiteral("prod"));
    ASSERT_EQ(first->claim(), SingleInstance::Claim::first);
    // Another user's home, or a data folder set for this run (XDG_DOCUMENTS_DIR).
    const test::TestHome otherHome;
    for (const char* profile : {"prod", "test"}) {
        auto beside = startWithProfile(QString::fromLatin1(profile));
        EXPECT_EQ(beside->claim(500), SingleInstance::Claim::first) << profile;
        EXPECT_TRUE(beside->isFirst());
    }
}

} // namespace
