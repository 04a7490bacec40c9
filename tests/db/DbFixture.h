#pragma once

#include "BlockOn.h"
#include "TestEnv.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"

#include <QDir>
#include <gtest/gtest.h>

namespace dbtest {

struct RecordingToasts : ToastPresenter {
    QStringList errors;
    QStringList others; // information and success
    void present(const Toast& t) override { (t.kind == ToastKind::error ? errors : others) << t.text; }
};

// A private home, a fresh shared database, a fixed clock, and recorders for toasts and log lines.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        MyDatabase::closeDatabase();
        ToastUtil::setPresenter(&toasts);
        Global::logger().setSink([this](Logger::Level, const QString& m) { logs << m; });
        DbSyncRequester::setHandler({});
        DbSyncRequester::resetCount();
        RawWordBook::setAdder({});
    }
    void TearDown() override {
        MyDatabase::closeDatabase();
        test::pump(5);
        ToastUtil::setPresenter(nullptr);
        Global::logger().setSink({});
        RawWordBook::setAdder({});
    }

    QString dbPath() const { return QDir(home.path()).filePath(QStringLiteral("Documents/db.sqlite")); }

    template <typename T> T run(QCoro::Task<T> task) { return test::blockOn(std::move(task)); }
    void run(QCoro::Task<> task) { test::blockOn(std::move(task)); }

    QList<UserDbLog> entries(const QString& userId) {
        return run(db().userDbLogsDao().getUserDbLogs(userId));
    }
    QList<UserDbLog> allEntries() {
        return run(db().select<UserDbLog>({}, {}, QStringLiteral("\"create_time\" ASC, rowid ASC")));
    }
    bool logged(const QString& fragment) const {
        return std::any_of(logs.begin(), logs.end(), [&](const QString& l) { return l.contains(fragment); });
    }

public:
    static QDateTime at(const char* iso) {
        return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    }

    static User makeUser(const QString& id) {
        User u;
        u.id = id;
        u.userName = QStringLiteral("name-") + id;
        u.levelId = QStringLiteral("L1");
        u.wordsPerDay = 20;
        u.password = QStringLiteral("s3cret-pass");
        return u;
    }
    static Dict makeDict(const QString& id, const QString& owner, const QString& name) {
        return Dict{id, true, false, name, 0, owner, true, at("2024-01-01T08:00:00"), std::nullopt};
    }
    static DictWord entry(const QString& dictId, const QString& wordId, qint64 seq) {
        return DictWord{dictId, wordId, seq, at("2024-01-02T08:00:00"), std::nullopt};
    }

protected:
    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-03-05T10:00:00.250")};
    RecordingToasts toasts;
    QStringList logs;
};

} // namespace dbtest
