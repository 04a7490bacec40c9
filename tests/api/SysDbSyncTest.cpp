#include "BlockOn.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "api/RestClient.h"
#include "api/RowConversions.h"
#include "api/SysDbSync.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/ToastUtil.h"

#include "db/Daos.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Keeps toast texts instead of showing them, so a test can assert that a sync, even a failing one,
// stayed silent towards the user.
struct RecordingToasts : ToastPresenter {
    QStringList all;
    void present(const Toast& t) override { all << t.text; }
};

// The record is a QJsonValue rather than an object so that a test can also send an entry whose
// record has the wrong type.
QJsonObject entry(const char* operate, const char* table, const QString& recordId, const QJsonValue& record) {
    return {{QStringLiteral("operate"), QString::fromLatin1(operate)},
            {QStringLiteral("table_"), QString::fromLatin1(table)},
            {QStringLiteral("recordId"), recordId},
            {QStringLiteral("record"), record}};
}

// Builds a level record complete enough to be stored, with a null figure. An entry carrying just
// an id is rejected, which the first test uses for its bad row.
QJsonObject level(const QString& id, const QString& name) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("level"), 9},
            {QStringLiteral("name"), name},
            {QStringLiteral("figure"), QJsonValue::Null},
            {QStringLiteral("minScore"), 0},
            {QStringLiteral("maxScore"), 10},
            {QStringLiteral("style"), QStringLiteral("s")}};
}

class SysDbSyncTest : public ::testing::Test {
protected:
    // Closing the database and resetting the client keeps state of an earlier test from leaking
    // in. The sink captures this, and the presenter is a pointer to a member, so TearDown has to
    // detach both before the fixture is destroyed.
    void SetUp() override {
        MyDatabase::closeDatabase();
        standIn.useAsTestProfile();
        Api::resetClient();
        disableApiLoading = true;
        ToastUtil::setPresenter(&toasts);
        Global::logger().setSink([this](Logger::Level, const QString& m) { logs << m; });
    }
    void TearDown() override {
        MyDatabase::closeDatabase();
        test::pump(5);
        Api::resetClient();
        disableApiLoading = false;
        ToastUtil::setPresenter(nullptr);
        Global::logger().setSink({});
    }

    // Blocks until the coroutine finishes and hands back its result, which lets the tests read
    // sequentially. Tasks without a result go to the non-template overload below.
    template <typename T> T run(QCoro::Task<T> task) { return test::blockOn(std::move(task)); }
    void run(QCoro::Task<> task) { test::blockOn(std::move(task)); }

    qint64 push(const QJsonArray& entries) {
        const QJsonObject r = standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/sysdb"),
                                           {{QStringLiteral("entries"), entries}});
        EXPECT_TRUE(r.value(QStringLiteral("ok")).toBool()) << QJsonDocument(r).toJson().toStdString();
        return r.value(QStringLiteral("version")).toInteger();
    }
    std::optional<SysDbVersionData> versionRow() { return run(db().sysDbVersionDao().getVersion()); }
    // Searches the log of the whole test so far, by substring. The list isn't cleared between
    // syncs, so a match does not tell which sync wrote the line.
    bool logged(const QString& text) const {
        return std::any_of(logs.begin(), logs.end(), [&](const QString& l) { return l.contains(text); });
    }

    test::TestHome home;
    // Time moves here when a test advances it, so timestamps can be compared for equality with
    // AppClock::now().
    test::ClockOverride clock{QStringLiteral("2024-05-01T09:00:00")};
    test::StandIn standIn;
    RecordingToasts toasts;
    QStringList logs;
};

TEST_F(SysDbSyncTest, FirstSyncAppliesEverythingFromVersionZero) {
    ASSERT_FALSE(versionRow());
    // Two good entries surround two bad ones. "levels" and "level" both name the same table, an
    // UPDATE creates the missing LX row, and the unknown operation "ANYTHING" still stores LY.
    const qint64 remote = push(
        {entry("UPDATE", "levels", QStringLiteral("LX"), level(QStringLiteral("LX"), QStringLiteral("传奇"))),
         entry("INSERT", "no_such_table", QStringLiteral("x"), QJsonObject{}),
         entry("INSERT", "level", QStringLiteral("bad"),
               QJsonObject{{QStringLiteral("id"), QStringLiteral("bad")}}),
         entry("ANYTHING", "level", QStringLiteral("LY"),
               level(QStringLiteral("LY"), QStringLiteral("王者")))});
    run(syncSysDb());

    // Seeded data and the pushed entries alike.
    EXPECT_TRUE(run(db().levelsDao().getLevelById(QStringLiteral("L1"))));
    EXPECT_TRUE(run(db().dictsDao().findById(QStringLiteral("d-core"))));
    EXPECT_GT(run(db().count<GroupAndDictLink>()), 0);
    const auto lx = run(db().levelsDao().getLevelById(QStringLiteral("LX")));
    ASSERT_TRUE(lx);
    EXPECT_EQ(lx->name, QStringLiteral("传奇"));
    EXPECT_TRUE(run(db().levelsDao().getLevelById(QStringLiteral("LY"))));
    EXPECT_FALSE(run(db().levelsDao().getLevelById(QStringLiteral("bad"))));
    EXPECT_TRUE(logged(QStringLiteral("未知的系统数据表: no_such_table")));
    EXPECT_TRUE(logged(QStringLiteral("应用系统数据日志失败 - 表: level, ID: bad")));

    const auto row = versionRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, QStringLiteral("singleton"));
    // The version reaches the pushed one although two entries could not be applied: a bad entry is
    // logged and passed over, and doesn't hold the version back.
    EXPECT_EQ(row->version, remote);
    EXPECT_EQ(row->createTime, AppClock::now());
    EXPECT_EQ(row->updateTime, AppClock::now());
    EXPECT_EQ(row->lastSyncTime, AppClock::now());
    EXPECT_TRUE(toasts.all.isEmpty());
}

TEST_F(SysDbSyncTest, LaterSyncsKeepCreateTimeAndSkipOnlyTheBadEntries) {
    run(syncSysDb());
    const QDateTime first = AppClock::now();

    // Equal versions: nothing fetched, the row untouched.
    clock.clock().advanceMs(60000);
    // This sync runs at 09:01:00, yet lastSyncTime must stay at 09:00:00, because an up-to-date
    // check does not write the row.
    run(syncSysDb());
    EXPECT_EQ(versionRow()->lastSyncTime, first);
    EXPECT_TRUE(logged(QStringLiteral("系统数据已是最新")));

    // A link whose book id holds "-" ("d-core"): its key does not split into two parts.
    const auto link =
        run(db().select<GroupAndDictLink>(QStringLiteral("\"dict_id\" = ?"), {QStringLiteral("d-core")}));
    ASSERT_FALSE(link.isEmpty());
    const qint64 linksBefore = run(db().count<GroupAndDictLink>());
    // With a group id "g" the key would be "g-d-core", which splits at "-" into three parts. The
    // delete therefore has to find its ids in the record, which is why that entry carries groupId
    // and dictId.
    const QString linkKey = link[0].groupId + QLatin1Char('-') + link[0].dictId;
    const qint64 remote =
        push({entry("DELETE", "levels", QStringLiteral("L1"), QJsonObject{}),
              entry("DELETE", "groupAndDictLinks", QStringLiteral("a-b-c"), QJsonObject{}),
              entry("DELETE", "levels", QStringLiteral("L2"), QStringLiteral("not an object")),
              entry("DELETE", "group_and_dict_link", linkKey,
                    QJsonObject{{QStringLiteral("groupId"), link[0].groupId},
                                {QStringLiteral("dictId"), link[0].dictId}})});
    clock.clock().advanceMs(60000);
    // Runs at 09:02:00, two advances after the first sync. The version row must then show
    // createTime 09:00:00 beside updateTime and lastSyncTime 09:02:00.
    run(syncSysDb());

    EXPECT_FALSE(run(db().levelsDao().getLevelById(QStringLiteral("L1"))));
    EXPECT_TRUE(run(db().levelsDao().getLevelById(QStringLiteral("L2")))); // its entry was unreadable
    EXPECT_EQ(run(db().count<GroupAndDictLink>(QStringLiteral("\"group_id\" = ? AND \"dict_id\" = ?"),
                                               {link[0].groupId, link[0].dictId})),
              0);
    // Exactly one link may go. The key "a-b-c" is ambiguous and its record is empty, so that
    // delete must not touch any row.
    EXPECT_EQ(run(db().count<GroupAndDictLink>()), linksBefore - 1); // "a-b-c" deleted nothing
    const auto row = versionRow();
    EXPECT_EQ(row->version, remote);
    EXPECT_EQ(row->createTime, first);
    EXPECT_EQ(row->updateTime, AppClock::now());
    EXPECT_EQ(row->lastSyncTime, AppClock::now());
}

TEST_F(SysDbSyncTest, FailedRequestsChangeNothingAndNeverThrow) {
    struct Case {
        const char* path;
        QJsonObject fault;
    };
    const Case cases[] = {
        {"/getSysDbVersion.do", {{QStringLiteral("status"), 500}}},
        {"/getNewSysDbLogs.do", {{QStringLiteral("status"), 500}}},
        {"/getNewSysDbLogs.do", {{QStringLiteral("malformed"), true}}},
        // A success whose "data" is not the list of entries says nothing of what the version covers:
        // taken as "no entries", the version would move on and the entries would never come.
        {"/getNewSysDbLogs.do", {{QStringLiteral("data"), QJsonValue::Null}}},
        {"/getNewSysDbLogs.do", {{QStringLiteral("data"), QStringLiteral("[]")}}},
        {"/getNewSysDbLogs.do",
         {{QStringLiteral("data"), QJsonObject{{QStringLiteral("entries"), QJsonArray{}}}}}},
    };
    // The cases share one database, which works because a failed sync leaves no version row: the
    // next case again starts from an unsynced state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QJsonObject spec = c.fault;
        spec[QStringLiteral("path")] = QString::fromLatin1(c.path);
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"), spec);
        EXPECT_NO_THROW(run(syncSysDb()));
        EXPECT_FALSE(versionRow());
        // L1 arrives with the first successful sync, so its absence shows that no data was
        // applied, not merely that the version was withheld.
        EXPECT_FALSE(run(db().levelsDao().getLevelById(QStringLiteral("L1"))));
        // Removes the fault so that it can't affect the next case, or the final sync that has to
        // succeed.
        standIn.request(QStringLiteral("DELETE"), QStringLiteral("/__test/faults"));
    }
    // Checked once after the loop, so it proves that at least one of the cases logged the failure,
    // not that all did.
    EXPECT_TRUE(logged(QStringLiteral("系统数据同步失败")));
    EXPECT_TRUE(toasts.all.isEmpty());
    // Once the back end answers properly, the entries arrive.
    run(syncSysDb());
    EXPECT_TRUE(run(db().levelsDao().getLevelById(QStringLiteral("L1"))));
}

TEST_F(SysDbSyncTest, UserRowToWireRecordCarriesItsLevel) {
    run(syncSysDb());
    const QJsonObject made = standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                                          {{QStringLiteral("email"), QStringLiteral("bo@example.com")},
                                           {QStringLiteral("password"), QStringLiteral("pw-123456")}});
    ASSERT_TRUE(made.value(QStringLiteral("ok")).toBool());
    const auto login = run(Api::client().checkUser(
        QStringLiteral("bo@example.com"), QStringLiteral("pw-123456"), ClientType::windows, std::nullopt));
    ASSERT_TRUE(login.success);
    const UserVo fromServer = UserVo::fromJson(*login.data);
    ASSERT_TRUE(fromServer.level);

    // The row keeps the level as an id, while the wire record nests the whole level. toUserVo()
    // has to look the level up in the local table to restore it.
    User row = userVo2User(fromServer);
    EXPECT_EQ(row.levelId, fromServer.level->id);
    EXPECT_FALSE(row.invitedById);
    const UserVo back = run(toUserVo(row));
    EXPECT_EQ(back.id, fromServer.id);
    ASSERT_TRUE(back.level);
    EXPECT_EQ(back.level->id, fromServer.level->id);
    EXPECT_FALSE(back.displayNickName);
    EXPECT_FALSE(back.hasDakaToday);

    // An id without a matching row gives a record with no level rather than an error.
    row.levelId = QStringLiteral("no-such-level");
    EXPECT_FALSE(run(toUserVo(row)).level);

    // The opposite direction is strict: without a level there is no id to store in the row, so the
    // conversion throws.
    UserVo noLevel = fromServer;
    noLevel.level.reset();
    EXPECT_THROW(userVo2User(noLevel), AppError);

    row.nickName.reset();
    // displayNickName follows nickName and stays unset when there is none; no substitute is filled
    // in.
    EXPECT_FALSE(userVoFromUser(row).displayNickName);
    row.nickName = QStringLiteral("波");
    EXPECT_EQ(userVoFromUser(row).displayNickName, QStringLiteral("波"));
    // userVoFromUser() returns directly instead of as a task and leaves the level out, even for a
    // row with a levelId. Callers that need the level use toUserVo().
    EXPECT_FALSE(userVoFromUser(row).level);
}

TEST_F(SysDbSyncTest, StoredSentencesFillItemsWithoutTheirOwn) {
    Sentence s;
    s.id = QStringLiteral("s1");
    s.english = QStringLiteral("The bank is open.");
    s.chinese = QStringLiteral("银行开着。");
    s.englishDigest = QStringLiteral("d1");
    // A null type is stored on purpose: reading the sentence back must yield "tts".
    s.theType = QString();
    s.handCount = 2;
    s.footCount = 1;
    s.authorId = QStringLiteral("u9");
    s.meaningItemId = QStringLiteral("m1");
    s.wordMeaning = QStringLiteral("银行");
    s.createTime = AppClock::now();
    run(db().sentencesDao().insertEntity(s));

    MeaningItemVo stored;
    stored.id = QStringLiteral("m1");
    const auto read = run(getSentences(stored));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].theType, QStringLiteral("tts"));
    EXPECT_EQ(read[0].author.id, QStringLiteral("u9"));
    // The stored row does have a wordMeaning, but the conversion leaves it unset.
    EXPECT_FALSE(read[0].wordMeaning);

    // A null id yields an empty list, not an error.
    MeaningItemVo noId;
    noId.id = QString();
    EXPECT_TRUE(run(getSentences(noId)).empty());

    WordVo word;
    word.spell = QStringLiteral("bank");
    MeaningItemVo own;
    own.id = QStringLiteral("m2");
    SentenceVo mine;
    mine.id = QStringLiteral("own");
    // This item brings its own sentence, so that one is used as it is, while the item "m1" has
    // none and gets its sentence from the database. The results follow the order of the meaning
    // items: "own", then "s1".
    own.sentences = std::vector<SentenceVo>{mine};
    word.meaningItems = std::vector<MeaningItemVo>{own, stored};
    const auto all = run(getSentences(word));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, QStringLiteral("own"));
    EXPECT_EQ(all[1].id, QStringLiteral("s1"));
    EXPECT_FALSE(word.meaningItems->at(1).sentences); // nothing stored back
}

} // namespace
