// The peak memory of a fresh installation pulling a long backlog of one learner: one installation
// uploads N logged writes (200,000 unless given), then the peaks of this process and of the stand-in
// are reset (Linux: /proc/<pid>/clear_refs) and a second, fresh installation pulls and applies them.
// Prints both peaks of the pull. Run (Release): build-bench/bench/syncpull/sync_pull_memory [N]

#include "BlockOn.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "api/RestClient.h"
#include "common/AppClock.h"
#include "common/ClientType.h"
#include "db/Daos.h"
#include "sync/UserDbSync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <cstdio>
#include <memory>

namespace {

// A size of a process's memory in MB: "VmHWM" (its peak resident set) or "VmRSS" (its resident set).
double memoryMb(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}
double peakMb(qint64 pid) {
    return memoryMb(pid, "VmHWM");
}

void resetPeak(qint64 pid) {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-05-01T10:00:00.000")};
    test::StandIn standIn;
    standIn.useAsTestProfile();
    Api::resetClient();
    const QString userId =
        standIn
            .json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                  QJsonObject{{QStringLiteral("email"), QStringLiteral("learner@example.com")},
                              {QStringLiteral("password"), QStringLiteral("secret-1")}})
            .value(QStringLiteral("id"))
            .toString();
    const UntypedResult login =
        test::blockOn(Api::client().checkUser(QStringLiteral("learner@example.com"),
                                              QStringLiteral("secret-1"), ClientType::windows, std::nullopt));
    if (!login.success || userId.isEmpty()) {
        std::fprintf(stderr, "the stand-in refused the learner\n");
        return 1;
    }

    auto first = MyDatabase::create(home.path() + QStringLiteral("/first.sqlite"));
    setDb(first);
    // By reference and named: GCC 12 destroys a closure with non-trivial captures twice when it is
    // passed by value into a coroutine.
    auto body = [&](Tx& tx) -> QCoro::Task<> {
        const QDateTime now = AppClock::now();
        for (int i = 0; i < count; ++i) {
            const LearningWord row{userId,     QStringLiteral("w%1").arg(i),
                                   1 + i % 30, now,
                                   now,        i,
                                   1 + i % 5,  i % 3 == 0,
                                   1 + i % 7,  now,
                                   now};
            co_await tx.learningWordsDao().saveEntity(row, true);
        }
    };
    test::blockOn(db().transaction(body), 3600000);
    UserDbSync::setUploadLimits({10000, 12 << 20});
    test::blockOn(syncUserDb(userId), 3600000);
    test::blockOn(first->close());
    setDb(nullptr);
    first.reset();

    auto second = MyDatabase::create(home.path() + QStringLiteral("/second.sqlite"));
    setDb(second);
    test::blockOn(db().count<Word>()); // the schema is made before the measurement
    const qint64 self = QCoreApplication::applicationPid();
    const double clientBefore = memoryMb(self, "VmRSS");
    const double standInBefore = memoryMb(standIn.processId(), "VmRSS");
    resetPeak(self);
    resetPeak(standIn.processId());
    QElapsedTimer timer;
    timer.start();
    test::blockOn(syncUserDb(userId), 3600000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 applied = test::blockOn(db().count<LearningWord>());
    std::printf("entries %d applied %lld pull %.1f s; peak during the pull: client %.0f MB, stand-in %.0f MB "
                "(resident before it: client %.0f MB, stand-in %.0f MB)\n",
                count, static_cast<long long>(applied), seconds, peakMb(self), peakMb(standIn.processId()),
                clientBefore, standInBefore);
    test::blockOn(second->close());
    setDb(nullptr);
    return applied == count ? 0 : 1;
}
