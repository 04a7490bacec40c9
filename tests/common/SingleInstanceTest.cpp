// One running copy per database file: a second start on the same file hands over to the first, which is
// asked for its window; another file, or a first copy that has ended, leave a start to run.
#include "BlockOn.h"
#include "CopyInAThread.h"

#include "common/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>

namespace {

// An environment variable set for a while, as a start from another terminal has it.
class EnvSetting {
public:
    EnvSetting(const char* name, const QString& value)
        : m_name(name)
        , m_old(qgetenv(name)) {
        qputenv(name, value.toUtf8());
    }
    ~EnvSetting() {
        if (m_old.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_old);
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
};

void touch(const QString& file) {
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
}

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
    // A link to the file itself, made before the file exists (a first start through it creates the
    // file where it points) and still there once it does.
    const QString fileLink = home.path() + QStringLiteral("/elsewhere.sqlite");
    ASSERT_TRUE(QFile::link(file, fileLink));
    EXPECT_EQ(key, SingleInstance::keyFor(fileLink)) << "through a link to the file, before it exists";
    touch(file);
    EXPECT_EQ(key, SingleInstance::keyFor(file)) << "once it exists";
    EXPECT_EQ(key, SingleInstance::keyFor(fileLink)) << "through a link to the file, once it exists";
    EXPECT_EQ(SingleInstance::lockPathFor(fileLink), SingleInstance::lockPathFor(file));
    EXPECT_EQ(QFileInfo(SingleInstance::lockPathFor(fileLink)).dir(), QDir(documents))
        << "the lock lies beside the file the links lead to";

    EXPECT_NE(key, SingleInstance::keyFor(documents + QStringLiteral("/other.sqlite")));
    EXPECT_NE(key, SingleInstance::keyFor(home.path() + QStringLiteral("/Other/db.sqlite")));
    EXPECT_LE(key.size(), 40) << "a local socket's name stays short";
}

TEST(SingleInstanceTest, ASecondStartOnTheSameDataAsksTheFirstForItsWindow) {
    const QTemporaryDir home;
    const QString file = home.path() + QStringLiteral("/db.sqlite");
    auto first = std::make_unique<test::CopyInAThread>(file);
    std::atomic<int>& asked = first->asked;
    ASSERT_EQ(first->claimed, SingleInstance::Claim::first);

    // Data of another learner's home runs beside it.
    const QTemporaryDir otherHome;
    SingleInstance elsewhere(otherHome.path() + QStringLiteral("/db.sqlite"));
    EXPECT_EQ(elsewhere.claim(), SingleInstance::Claim::first);

    // Two later starts on the same data: each hands over, and the first is asked once for each.
    for (int start = 1; start <= 2; ++start) {
        SingleInstance second(file);
        EXPECT_EQ(second.claim(60000), SingleInstance::Claim::handedOver) << start;
        EXPECT_FALSE(second.isFirst());
        EXPECT_TRUE(test::waitUntil([&] { return asked == start; })) << start;
    }
    test::pump(50);
    EXPECT_EQ(asked.load(), 2) << "only asked by the starts";

    // Once the first has ended, the next start is the first.
    first->end();
    test::CopyInAThread next(file);
    EXPECT_EQ(next.claimed, SingleInstance::Claim::first);
    SingleInstance after(file);
    EXPECT_EQ(after.claim(60000), SingleInstance::Claim::handedOver);
}

// The same file reached another way than the running copy reached it: through a link to the file, from
// another home whose data folder links to it, or from a terminal with its own TMPDIR. Each such start
// hands over: a second window on one file would show lists as only its own writes left them.
TEST(SingleInstanceTest, TheSameFileReachedAnotherWayHandsOver) {
    const QTemporaryDir home;
    const QString documents = home.path() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString file = documents + QStringLiteral("/db.sqlite");
    touch(file);
    const QTemporaryDir otherHome;
    const QString otherDocuments = otherHome.path() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(otherDocuments));
    const QString linked = otherDocuments + QStringLiteral("/db.sqlite");
    ASSERT_TRUE(QFile::link(file, linked));

    const QTemporaryDir firstTmp;
    std::unique_ptr<test::CopyInAThread> first;
    {
        const EnvSetting tmp("TMPDIR", firstTmp.path());
        first = std::make_unique<test::CopyInAThread>(file);
    }
    ASSERT_EQ(first->claimed, SingleInstance::Claim::first);
    const QTemporaryDir laterTmp;
    const EnvSetting tmp("TMPDIR", laterTmp.path());
    int starts = 0;
    for (const QString& reached : {linked, file}) {
        SingleInstance later(reached);
        EXPECT_EQ(later.claim(60000), SingleInstance::Claim::handedOver) << reached.toStdString();
        ++starts;
        EXPECT_TRUE(test::waitUntil([&] { return first->asked == starts; })) << reached.toStdString();
    }
    // The neighbour: another file in the other home runs beside it.
    SingleInstance beside(otherDocuments + QStringLiteral("/own.sqlite"));
    EXPECT_EQ(beside.claim(500), SingleInstance::Claim::first);
}

// A copy killed outright (kill -9, a crash) leaves its lock file behind, its process gone: the next start
// opens as the first.
TEST(SingleInstanceTest, ALockLeftByAKilledCopyDoesNotKeepTheNextStartOut) {
    const QTemporaryDir home;
    const QString file = home.path() + QStringLiteral("/db.sqlite");
    QProcess gone;
    gone.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    QFile left(SingleInstance::lockPathFor(file));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(QByteArray::number(pid) + "\nwelko\n\n");
    left.close();

    const test::CopyInAThread start(file);
    EXPECT_EQ(start.claimed, SingleInstance::Claim::first);
    SingleInstance next(file);
    EXPECT_EQ(next.claim(60000), SingleInstance::Claim::handedOver) << "and takes the later starts";
}

// The lock lies in the learner's Documents folder, which a sync service or a copy to a new computer
// brings to another machine, lock and all: a lock written there names a process of that machine, and
// nobody here holds it. It keeps no start out. Its neighbours: the same lock while a copy holds it (a
// copy on the other machine over a network folder) and a lock still being written keep a start from
// running as the first.
TEST(SingleInstanceTest, ALockBroughtFromAnotherMachineDoesNotKeepTheLearnerOut) {
    const QByteArray otherMachine = QByteArrayLiteral("0123456789abcdef0123456789abcdef");
    ASSERT_NE(QSysInfo::machineUniqueId(), otherMachine);
    // The process named is one that runs here (this one), as a number from another machine may.
    const QByteArray written = QByteArray::number(QCoreApplication::applicationPid()) +
                               "\nwelko\nother-laptop\n" + otherMachine + "\n" + QSysInfo::bootUniqueId() +
                               "\n";
    const struct {
        const char* what;
        QByteArray contents;
        bool held;
        SingleInstance::Claim expected;
    } cases[] = {
        {"brought from another machine", written, false, SingleInstance::Claim::first},
        {"held by its copy", written, true, SingleInstance::Claim::unreachable},
        {"still being written", QByteArray(), false, SingleInstance::Claim::unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QTemporaryDir home;
        const QString file = home.path() + QStringLiteral("/db.sqlite");
        const QString lockFile = SingleInstance::lockPathFor(file);
        QFile lock(lockFile);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(c.contents);
        lock.flush();
        if (c.held) {
            ASSERT_EQ(flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
        }

        SingleInstance start(file);
        EXPECT_EQ(start.claim(500), c.expected);
        EXPECT_EQ(start.isFirst(), c.expected == SingleInstance::Claim::first);
        if (c.expected == SingleInstance::Claim::first) {
            QFile taken(lockFile);
            ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
            EXPECT_EQ(taken.readAll().split('\n').value(3), QSysInfo::machineUniqueId())
                << "the lock is this copy's now";
        } else {
            EXPECT_TRUE(QFile::exists(lockFile)) << "left as it is";
        }
    }
}

// A database folder that cannot hold the lock (read-only, full; here one that cannot be made at all)
// does not keep the program from starting, and still lets only one copy run on the file: a later start
// hands over. Its neighbours: another file there runs beside it, and once the copy has ended the next
// start is the first.
TEST(SingleInstanceTest, WhereNoLockCanBeMadeASecondStartStillHandsOver) {
    const QString folder = QStringLiteral("/proc/welko-no-such-folder");
    ASSERT_FALSE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/db.sqlite");
    auto first = std::make_unique<test::CopyInAThread>(file);
    ASSERT_EQ(first->claimed, SingleInstance::Claim::first);

    {
        SingleInstance later(file);
        EXPECT_EQ(later.claim(60000), SingleInstance::Claim::handedOver);
        EXPECT_FALSE(later.isFirst());
        EXPECT_TRUE(test::waitUntil([&] { return first->asked == 1; }));
    }
    SingleInstance beside(folder + QStringLiteral("/other.sqlite"));
    EXPECT_EQ(beside.claim(500), SingleInstance::Claim::first);

    first->end();
    SingleInstance next(file);
    EXPECT_EQ(next.claim(500), SingleInstance::Claim::first);
}

// A copy being torn down holds its lock and its socket for a moment, and the system takes a connection
// and a message for it, but nobody answers: a start does not end as if it had handed over (the learner
// would see no window at all); it waits, and runs as the first once the lock is free.
TEST(SingleInstanceTest, ACopyThatNoLongerAnswersIsNotHandedOverTo) {
    const QTemporaryDir home;
    const QString file = home.path() + QStringLiteral("/db.sqlite");
    auto ending = std::make_unique<QLockFile>(SingleInstance::lockPathFor(file));
    ASSERT_TRUE(ending->tryLock(0));
    QLocalServer silent; // listens, takes what comes, never answers
    silent.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    ASSERT_TRUE(silent.listen(SingleInstance::keyFor(file)));

    SingleInstance start(file);
    EXPECT_EQ(start.claim(1000), SingleInstance::Claim::unreachable);
    EXPECT_FALSE(start.isFirst());

    ending.reset();
    silent.close();
    SingleInstance again(file);
    EXPECT_EQ(again.claim(1000), SingleInstance::Claim::first);
}

} // namespace
