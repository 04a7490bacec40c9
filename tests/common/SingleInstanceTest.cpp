// One running copy per set of data: a second start on the same data hands over to the first, which is
// asked for its window; other data, or a first copy that has ended, leave a start to run.
#include "BlockOn.h"

#include "common/SingleInstance.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(SingleInstanceTest, TheKeyNamesTheDataFolderAndTheProfile) {
    const QTemporaryDir home;
    const QString documents = home.path() + QStringLiteral("/Documents");
    const QString key = SingleInstance::keyFor(documents, QStringLiteral("test"));
    EXPECT_EQ(
        key, SingleInstance::keyFor(home.path() + QStringLiteral("/x/../Documents/"), QStringLiteral("test")))
        << "the same folder spelt another way";
    EXPECT_NE(key, SingleInstance::keyFor(documents, QStringLiteral("prod")));
    EXPECT_NE(key, SingleInstance::keyFor(home.path() + QStringLiteral("/Other"), QStringLiteral("test")));
    EXPECT_LE(key.size(), 40) << "a local socket's name stays short";
}

TEST(SingleInstanceTest, ASecondStartOnTheSameDataAsksTheFirstForItsWindow) {
    const QTemporaryDir home;
    const QString key = SingleInstance::keyFor(home.path(), QStringLiteral("test"));
    auto first = std::make_unique<SingleInstance>(key);
    int asked = 0;
    QObject::connect(first.get(), &SingleInstance::activationRequested, [&] { ++asked; });
    ASSERT_EQ(first->claim(), SingleInstance::Claim::first);
    EXPECT_TRUE(first->isFirst());

    // Data of another learner's home runs beside it.
    const QTemporaryDir otherHome;
    SingleInstance elsewhere(SingleInstance::keyFor(otherHome.path(), QStringLiteral("test")));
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
