#pragma once

#include "AccountFixture.h"

#include "account/BookResources.h"
#include "account/ProfileModel.h"
#include "sync/ThrottledDbSyncService.h"

namespace profiletest {

// The account fixture with the real login synchronisations, no pause between import steps, and a
// stand-in learner logged in through the REST client as the app does.
class ProfileTest : public accounttest::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
        ThrottledDbSyncService::instance().resetForTesting();
        BookResources::setStepPause(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        // A synchronisation a test asked for without waiting ends before the next test starts, and then
        // a page's load it may have started, still waiting on its last request (left suspended, its
        // frame would leak); the base then waits for every other request.
        test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); });
        test::waitUntil([] { return ProfileModel::loadsRunningAnywhere() == 0; });
        BookResources::setStepPause(std::chrono::milliseconds(100));
        AccountTest::TearDown();
    }

    // Logs the demo learner (or the given one) in; returns the user id.
    QString loginAt(const test::StandIn& standIn, QString email = {}, QString password = {}) {
        useStandIn(standIn);
        const accounttest::DemoLearner demo = accounttest::DemoLearner::read();
        if (email.isEmpty()) {
            email = demo.email;
            password = demo.password;
        }
        const Result<UserVo> r =
            run(UserBo::instance().checkUser(email, password, ClientType::windows, std::nullopt));
        EXPECT_TRUE(r.success) << r.msg.value_or(QString()).toStdString();
        if (!r.success || !r.data || !r.data->id)
            return {};
        run(Global::setLoggedInUser(*r.data));
        return *r.data->id;
    }

    // The books the learner has chosen as the back end holds them (the demo learner comes with one of
    // his own, which reaches this installation with the first synchronisation).
    static QStringList backEndChosenBooks(const test::StandIn& standIn, const QString& userId) {
        const QJsonObject userDb =
            standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + userId);
        QStringList ids;
        const QJsonObject rows =
            userDb.value(QStringLiteral("rows")).toObject().value(QStringLiteral("learning_dict")).toObject();
        for (const QJsonValue& row : rows)
            ids << row.toObject().value(QStringLiteral("dictId")).toString();
        ids.sort();
        return ids;
    }
    // The books chosen on this installation, leaving out those given.
    QStringList chosenBooks(const QString& userId, const QStringList& leaveOut = {}) {
        QStringList ids;
        for (const LearningDict& row : run(db().learningDictsDao().getLearningDictsOfUser(userId)))
            if (!leaveOut.contains(row.dictId))
                ids << row.dictId;
        ids.sort();
        return ids;
    }

    qint64 countWhere(const QString& table, const QString& where = {}, SqlParams params = {}) {
        QString sql = QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table);
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        const SqlResult r = run(db().customSelect(sql, std::move(params)));
        return std::get<qint64>(r.rows[0][0]);
    }
};

} // namespace profiletest
