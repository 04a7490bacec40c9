// One running copy per database file: a second start on the same file hands over to the first, which is
// asked for its window; another file, or a first copy that has ended, leave a start to run.
#include "BlockOn.h"

#include "common/SingleInstance.h"

#include <QDir>
#include <QFile>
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
    auto first = std::make_unique<SingleInstance>(key);
    int asked = 0;
    QObject::connect(first.get(), &SingleInstance::activationRequested, [&] { ++asked; });
    ASSERT_EQ(first->claim(), SingleInstance::Claim::first);
    EXPECT_TRUE(first->isFirst());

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
    EXPECT_EQ(asked, 2) << "only asked by the starts";

    // Once the first has ended, the next start is the first.
    first.reset();
    SingleInstance next(key);
    EXPECT_EQ(next.claim(500), SingleInstance::Claim::first);
    SingleInstance after(key);
    EXPECT_EQ(after.claim(500), SingleInstance::Claim::handedOver);
}

} // namespace
