#include "BlockOn.h"
#include "TestEnv.h"

#include "common/AppClock.h"
#include "db/Daos.h"
#include "sync/UsersRowMerge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

const QString me = QStringLiteral("u1");

User learner() {
    User u;
    u.id = me;
    u.userName = QStringLiteral("learner@example.com");
    u.email = QStringLiteral("learner@example.com");
    u.password = QStringLiteral("held-here");
    u.levelId = QStringLiteral("L1");
    u.wordsPerDay = 20;
    u.vumble = 75;
    u.gameScore = 100;
    return u;
}

ChangeEntry usersEntry(const QString& id, const User& row, int secondsAfter) {
    const QDateTime at = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00Z"), Qt::ISODate);
    ChangeEntry e;
    e.id = id;
    e.operate = QStringLiteral("UPDATE");
    e.table_ = QStringLiteral("users");
    e.recordId = row.id;
    e.record = row.toJsonText();
    e.userId = row.id;
    e.createTime = at.addSecs(secondsAfter);
    e.updateTime = e.createTime;
    return e;
}

class UsersRowMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        database = MyDatabase::create(home.path() + QStringLiteral("/merge.sqlite"));
        test::blockOn(database->usersDao().saveUser(learner(), false));
    }
    void TearDown() override { test::blockOn(database->close()); }

    User stored() { return *test::blockOn(database->usersDao().getUserById(me)); }

    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-05-01T18:00:00.000")};
    std::shared_ptr<MyDatabase> database;
};

} // namespace

// Both sides changed the row since they last agreed: each field takes the side that changed it, the
// merged row is written here (with the password held here) and goes out as this side's entry, and the
// back end's entries of the row leave the merge. Without a known agreement the rows are left to the
// merge of whole records.
TEST_F(UsersRowMergeTest, BothSidesChangesOfTheRowSurviveEachOther) {
    QList<ChangeEntry> local;
    QList<ChangeEntry> remote;
    User mine = learner();
    mine.wordsPerDay = 40;
    User theirs = learner();
    theirs.throwDiceChance = 1;
    theirs.password.reset();

    local = {usersEntry(QStringLiteral("mine"), mine, 5)};
    remote = {usersEntry(QStringLiteral("theirs"), theirs, 3)};
    test::blockOn(UserDbSync::mergeUsersRows(*database, local, remote, me));
    EXPECT_EQ(remote.size(), 1) << "no agreement known yet: nothing merged";
    EXPECT_EQ(stored().wordsPerDay, 20);

    test::blockOn(UserDbSync::storeUsersRowBase(*database, me));
    test::blockOn(UserDbSync::mergeUsersRows(*database, local, remote, me));
    EXPECT_TRUE(remote.isEmpty());
    ASSERT_EQ(local.size(), 1);
    const User merged = User::fromJsonText(local[0].record);
    EXPECT_EQ(merged.wordsPerDay, 40);
    EXPECT_EQ(merged.throwDiceChance, 1);
    EXPECT_EQ(stored().wordsPerDay, 40);
    EXPECT_EQ(stored().throwDiceChance, 1);
    EXPECT_EQ(stored().password, learner().password);
}

// A users row goes out with the password held here now; other entries and rows without a password
// key are left as they are.
TEST(UsersRowPassword, UsersRowsGoOutWithThePasswordHeldNow) {
    User old = learner();
    old.password = QStringLiteral("before");
    ChangeEntry other = usersEntry(QStringLiteral("x"), old, 0);
    other.table_ = QStringLiteral("bookMarks");
    QList<ChangeEntry> uploads{usersEntry(QStringLiteral("u"), old, 0), other};
    UserDbSync::carryPasswordHeldNow(uploads, me, QStringLiteral("after"));
    EXPECT_EQ(User::fromJsonText(uploads[0].record).password, QStringLiteral("after"));
    EXPECT_EQ(uploads[1].record, old.toJsonText());
    UserDbSync::carryPasswordHeldNow(uploads, me, std::nullopt);
    EXPECT_FALSE(User::fromJsonText(uploads[0].record).password.has_value());
}

// The balance here is the back end's figure (its last users row among the entries, else what this side
// last stored of it) plus this side's points rows the back end does not hold yet; rows the back end's
// entries bring are its own already. The game score is the back end's. The users rows going up carry
// both. With nothing known of the back end's figure, the balance stays as it is.
TEST_F(UsersRowMergeTest, TheBalanceIsTheBackEndsFigurePlusThisSidesUnsentRows) {
    const auto row = [&](const QString& id, qint64 delta, bool pending) {
        UserVumbleLog r;
        r.id = id;
        r.userId = me;
        r.delta = delta;
        r.vumble = 0;
        r.theTime = AppClock::now();
        r.reason = QStringLiteral("x");
        test::blockOn(database->userVumbleLogsDao().insertEntity(r, pending));
    };
    row(QStringLiteral("synced"), 5, false);
    row(QStringLiteral("unsent"), 3, true);
    row(QStringLiteral("brought"), 2, true);

    QList<ChangeEntry> none;
    std::optional<UserDbSync::PointsSettled> settled =
        test::blockOn(UserDbSync::followPointsHistory(*database, me, UserDbSync::BackEndFigures{}, none));
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(stored().vumble, 75) << "nothing known of the back end's figure";
    EXPECT_EQ(settled->backEndBalance, 70);

    User theirs = learner();
    theirs.vumble = 90;
    theirs.gameScore = 120;
    ChangeEntry brought = usersEntry(QStringLiteral("r2"), theirs, 0);
    brought.table_ = QStringLiteral("userVumbleLogs");
    brought.recordId = QStringLiteral("brought");
    const QList<ChangeEntry> remote{usersEntry(QStringLiteral("r1"), learner(), 0),
                                    usersEntry(QStringLiteral("r3"), theirs, 1), brought};
    const UserDbSync::BackEndFigures figures = UserDbSync::backEndFigures(remote, me);
    EXPECT_EQ(figures.balance, 90) << "the last users row";
    QList<ChangeEntry> uploads{usersEntry(QStringLiteral("mine"), learner(), 2)};
    settled = test::blockOn(UserDbSync::followPointsHistory(*database, me, figures, uploads));
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->unsent, (QHash<QString, qint64>{{QStringLiteral("unsent"), 3}}));
    EXPECT_EQ(stored().vumble, 93);
    EXPECT_EQ(stored().gameScore, 120);
    EXPECT_EQ(User::fromJsonText(uploads[0].record).vumble, 93);
    EXPECT_EQ(User::fromJsonText(uploads[0].record).gameScore, 120);

    // The unsent row went up: the back end holds 93, which the next exchange starts from.
    ChangeEntry sent = brought;
    sent.recordId = QStringLiteral("unsent");
    test::blockOn(UserDbSync::storeBackEndBalance(*database, me, *settled, QList<ChangeEntry>{sent}));
    test::blockOn(database->userDbLogsDao().deleteUserDbLogs(me));
    QList<ChangeEntry> nothing;
    settled =
        test::blockOn(UserDbSync::followPointsHistory(*database, me, UserDbSync::BackEndFigures{}, nothing));
    EXPECT_EQ(settled->backEndBalance, 93);
    EXPECT_EQ(stored().vumble, 93);
}
