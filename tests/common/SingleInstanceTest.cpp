// One running copy per database file: a second start on the same file hands over to the first, which is
// asked for its window; another file, or a first copy that has ended, leave a start to run.
#include "BlockOn.h"
#include "CopyInAThread.h"

#include "common/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(SingleInstanceTest, TheKeyNamesTheDatabaseFileHoweverItsPathIsSpelt) {
    const QTemporaryDir home;
    const QString documents = home.path() + QStringLiteral("/Documents");
    const QString file = documents + QStringLiteral("/db.sqlite");
    // Before the folder exists (a first start) and after.
    const QString key = SingleInstance::keyFor(file);
    ASSERT_TRUE(QDir().mkpath(documents));
    EXPECT_EQ(SingleInstance::keyFor(file), key);
    EXPECT_EQ(key, SingleInstance::keyFor(home.path() + QStringLiteral("/x/../Documents//db.sqlite")))
        << "the same file spelt another way";
    ASSERT_TRUE(QFile::link(documents, home.path() + QStringLiteral("/Linked")));
    EXPECT_EQ(key, SingleInstance::keyFor(home.path() + QStringLiteral("/Linked/db.sqlite")))
        << "the same file through a link to its folder";
    EXPECT_NE(key, SingleInstance::keyFor(documents + QStringLiteral("/other.sqlite")));
    EXPECT_NE(key, SingleInstance::keyFor(home.path() + QStringLiteral("/Other/db.sqlite")));
    EXPECT_LE(key.size(), 40) << "a local socket's name stays short";
}

TEST(SingleInstanceTest, ASecondStartOnTheSameDataAsksTheFirstForItsWindow) {
    const QTemporaryDir home;
    const QString key = SingleInstance::keyFor(home.path() + QStringLiteral("/db.sqlite"));
    auto first = std::make_unique<test::CopyInAThread>(key);
    std::atomic<int>& asked = first->asked;
    ASSERT_EQ(first->claimed, SingleInstance::Claim::first);

    // Data of another learner's home runs beside it.
    const QTemporaryDir otherHome;
    SingleInstance elsewhere(SingleInstance::keyFor(otherHome.path() + QStringLiteral("/db.sqlite")));
    EXPECT_EQ(elsewhere.claim(), SingleInstance::Claim::first);

    // Two later starts on the same data: each hands over, and the first is asked once for each.
    for (int start = 1; start <= 2; ++start) {
        SingleInstance second(key);
        EXPECT_EQ(second.claim(500), SingleInstance::Claim::handedOver) << start;
        EXPECT_FALSE(second.isFirst());
        EXPECT_TRUE(test::waitUntil([&] { return asked == start; })) << start;
    }
    test::pump(50);
    EXPECT_EQ(asked.load(), 2) << "only asked by the starts";

    // Once the first has ended, the next start is the first.
    first->end();
    test::CopyInAThread next(key);
    EXPECT_EQ(next.claimed, SingleInstance::Claim::first);
    SingleInstance after(key);
    EXPECT_EQ(after.claim(500), SingleInstance::Claim::handedOver);
}

// A copy being torn down holds its lock and its socket for a moment, and the system takes a connection
// and a message for it, but nobody answers: a start does not end as if it had handed over (the learner
// would see no window at all); it waits, and runs as the first once the lock is free.
TEST(SingleInstanceTest, ACopyThatNoLongerAnswersIsNotHandedOverTo) {
    const QTemporaryDir home;
    const QString key = SingleInstance::keyFor(home.path() + QStringLiteral("/db.sqlite"));
    auto ending = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(key + QStringLiteral(".lock")));
    ASSERT_TRUE(ending->tryLock(0));
    QLocalServer silent; // listens, takes what comes, never answers
    QLocalServer::removeServer(key);
    ASSERT_TRUE(silent.listen(key));

    SingleInstance start(key);
    EXPECT_EQ(start.claim(1000), SingleInstance::Claim::unreachable);
    EXPECT_FALSE(start.isFirst());

    ending.reset();
    silent.close();
    SingleInstance again(key);
    EXPECT_EQ(again.claim(1000), SingleInstance::Claim::first);
}

} // namespace
