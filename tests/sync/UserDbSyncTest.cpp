#include "BlockOn.h"
#include "StandIn.h"
#include "SyncTestSupport.h"
#include "TestEnv.h"
#include "TestMainEnv.h"

#include "account/BookResources.h"
#include "account/UserBo.h"
#include "api/HttpClient.h"
#include "api/PersistentCookieJar.h"
#include "api/RestClient.h"
#include "api/RowConversions.h"
#include "api/UserVo.h"
#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/ClientType.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/DbLogUtil.h"
#include "duel/MyGame.h"
#include "study/StudyBo.h"
#include "sync/UserDbSync.h"
#include "words/BookmarkBo.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using synctest::RecordingToasts;

// Every request path the REST client sends, in order.
struct PathRecorder : Interceptor {
    QStringList paths;
    QCoro::Task<> onRequest(OutgoingRequest& request) override {
        paths << request.request.path;
        co_return;
    }
};

LearningWord learningWord(const QString& userId, const QString& wordId, qint64 life) {
    LearningWord w;
    w.userId = userId;
    w.wordId = wordId;
    w.addDay = 1;
    w.addTime = AppClock::now();
    w.learningOrder = 1;
    w.lifeValue = life;
    w.learnedTimes = 0;
    w.createTime = AppClock::now();
    w.updateTime = AppClock::now();
    return w;
}

BookMark bookmark(const QString& userId, const QString& id, const QString& name) {
    BookMark b;
    b.id = id;
    b.userId = userId;
    b.bookMarkName = name;
    b.spell = QStringLiteral("apple");
    b.position = 3;
    b.createTime = AppClock::now();
    b.updateTime = AppClock::now();
    return b;
}

DictWord link(const QString& dictId, const QString& wordId, qint64 seq) {
    DictWord d;
    d.dictId = dictId;
    d.wordId = wordId;
    d.seq = seq;
    d.createTime = AppClock::now();
    d.updateTime = AppClock::now();
    return d;
}

// One installation of the application: its own database file, and the zone of its machine when it
// has one of its own.
struct Installation {
    std::shared_ptr<MyDatabase> database;
    QByteArray zone;
    void use() const {
        if (!zone.isEmpty()) {
            setenv("TZ", zone.constData(), 1);
            tzset();
        }
        setDb(database);
    }
};

class UserDbSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        standIn.useAsTestProfile();
        Api::resetClient();
        QJsonObject learner = learnerFields;
        learner.insert(QStringLiteral("email"), QStringLiteral("learner@example.com"));
        learner.insert(QStringLiteral("password"), QStringLiteral("secret-1"));
        userId = standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"), learner)
                     .value(QStringLiteral("id"))
                     .toString();
        ASSERT_FALSE(userId.isEmpty());
        // Logged in as the app is: the REST client's cookie store carries the session.
        const UntypedResult login = test::blockOn(
            Api::client().checkUser(QStringLiteral("learner@example.com"), QStringLiteral("secret-1"),
                                    ClientType::windows, std::nullopt));
        ASSERT_TRUE(login.success) << login.toString().toStdString();
        Api::client().http().addInterceptor(recorder);
        first.use();
        ToastUtil::setPresenter(&toasts);
    }
    void TearDown() override {
        UserDbSync::setUploadLimits({});
        ToastUtil::setPresenter(nullptr);
        setDb(nullptr);
        Api::resetClient();
    }

    Installation makeInstallation(const QString& name) {
        return Installation{
            MyDatabase::create(home.path() + QStringLiteral("/") + name + QStringLiteral(".sqlite"))};
    }

    QJsonObject serverState() const {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + userId);
    }
    qint64 serverVersion() const { return serverState().value(QStringLiteral("version")).toInteger(); }
    QJsonObject serverRows(const QString& table) const {
        return serverState().value(QStringLiteral("rows")).toObject().value(table).toObject();
    }
    QString rawDictId() const {
        const QJsonObject dicts = serverRows(QStringLiteral("dict"));
        return dicts.isEmpty() ? QString() : dicts.begin().key();
    }

    // Another device's upload, straight to the back end: it logs in on its own (its own
    // cookie store and session) and uploads.
    void pushRemote(const QJsonArray& entries) {
        QNetworkAccessManager device;
        const auto send = [&](const QByteArray& method, const QString& path, const QByteArray& body,
                              const QByteArray& type) {
            QNetworkRequest req(QUrl(standIn.restUrl() + path));
            req.setHeader(QNetworkRequest::ContentTypeHeader, type);
            QNetworkReply* reply = device.sendCustomRequest(req, method, body);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(15000, &loop, &QEventLoop::quit);
            loop.exec();
            return reply->readAll();
        };
        const QByteArray login =
            send("PUT", QStringLiteral("/checkUser.do"),
                 "checkBy=Email&email=learner%40example.com&password=secret-1&clientType=Windows",
                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(QJsonDocument::fromJson(login).object().value(QStringLiteral("success")).toBool())
            << login.toStdString();
        const QByteArray body = send("POST",
                                     QStringLiteral("/syncUserDb.do?expectedServerDbVersion=%1&userId=%2")
                                         .arg(serverVersion())
                                         .arg(userId),
                                     QJsonDocument(entries).toJson(), "application/json");
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        ASSERT_TRUE(reply.value(QStringLiteral("success")).toBool()) << body.toStdString();
    }
    // Another device announces `count` uploads of `bytes` naming a version the back end has left
    // behind, reads each refusal and goes: what each announced counts as read for nothing.
    void staleUploads(int count, qint64 bytes) {
        QNetworkAccessManager device;
        QNetworkRequest req(QUrl(standIn.restUrl() + QStringLiteral("/checkUser.do")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        QNetworkReply* login = device.sendCustomRequest(
            req, "PUT", "checkBy=Email&email=learner%40example.com&password=secret-1&clientType=Windows");
        ASSERT_TRUE(test::waitUntil([&] { return login->isFinished(); }, 30000));
        const QByteArray cookie = login->rawHeader("Set-Cookie").split(';').value(0);
        ASSERT_TRUE(cookie.startsWith("JSESSIONID=")) << login->readAll().toStdString();
        for (int i = 0; i < count; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(standIn.restPort()));
            ASSERT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
            socket.write(
                QStringLiteral("POST /syncUserDb.do?expectedServerDbVersion=%1&userId=%2 HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: %3\r\nCookie: %4\r\n\r\n")
                    .arg(serverVersion() - 1)
                    .arg(userId)
                    .arg(bytes)
                    .arg(QString::fromLatin1(cookie))
                    .toLatin1());
            QByteArray answer;
            ASSERT_TRUE(test::waitUntil([&] {
                answer += socket.readAll();
                return answer.contains("DB_VERSION_CONFLICT");
            })) << i
                << ": " << answer.toStdString();
            socket.abort();
        }
    }
    QJsonObject remoteEntry(const QString& operate, const QString& table, const QString& recordId,
                            const QString& record) {
        return QJsonObject{{QStringLiteral("id"), Util::uuid()},
                           {QStringLiteral("userId"), userId},
                           {QStringLiteral("version"), 0},
                           {QStringLiteral("operate"), operate},
                           {QStringLiteral("table_"), table},
                           {QStringLiteral("recordId"), recordId},
                           {QStringLiteral("record"), record},
                           {QStringLiteral("createTime"), QStringLiteral("2024-05-01T10:00:00.000Z")},
                           {QStringLiteral("updateTime"), QStringLiteral("2024-05-01T10:00:00.000Z")}};
    }

    QList<UserDbLog> pending() { return test::blockOn(db().userDbLogsDao().getUserDbLogs(userId)); }
    std::optional<qint64> localVersion() {
        const auto row = test::blockOn(db().userDbVersionsDao().getUserDbVersionByUserId(userId));
        return row ? std::optional<qint64>(row->version) : std::nullopt;
    }
    std::optional<LearningWord> localWord(const QString& wordId) {
        return test::blockOn(db().learningWordsDao().getById(userId, wordId));
    }
    void sync() { test::blockOn(syncUserDb(userId)); }
    // The stand-in answers the next requests of a path as told (delay, status, data, how many times).
    void setFault(const QJsonObject& fault) {
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"), fault);
    }
    void clearFaults() {
        standIn.json(QStringLiteral("DELETE"), QStringLiteral("/__test/faults"), QJsonObject{});
    }

    // More of the learner's account as the stand-in creates it (a fixture sets them before SetUp).
    QJsonObject learnerFields;
    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-05-01T10:00:00.000")};
    test::StandIn standIn;
    std::shared_ptr<PathRecorder> recorder = std::make_shared<PathRecorder>();
    RecordingToasts toasts;
    QString userId;
    Installation first = makeInstallation(QStringLiteral("first"));
};

TEST_F(UserDbSyncTest, UploadsPendingEntriesUnderBackEndNamesAndDeletesThem) {
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w1"), 5), true));
    test::blockOn(
        db().bookmarksDao().saveBookmark(bookmark(userId, QStringLiteral("b1"), QStringLiteral("甲")), true));
    ASSERT_EQ(pending().size(), 2);

    sync();

    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(localVersion(), serverVersion());
    EXPECT_TRUE(serverRows(QStringLiteral("learning_word")).contains(userId + QStringLiteral("-w1")));
    EXPECT_TRUE(serverRows(QStringLiteral("book_mark")).contains(QStringLiteral("b1")));
    // The back end's book arrived and was applied without leaving entries of its own.
    EXPECT_TRUE(test::blockOn(db().dictsDao().findUserRawDict(userId)).has_value());
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();

    recorder->paths.clear();
    sync();
    EXPECT_EQ(recorder->paths, QStringList{QStringLiteral("/getUserDbVersion.do")});
}

TEST_F(UserDbSyncTest, AUserWithoutVersionRowAsksForEntriesNewerThanOneAndNothingToUploadSkipsTheUpload) {
    sync();
    EXPECT_EQ(recorder->paths,
              (QStringList{QStringLiteral("/getUserDbVersion.do"), QStringLiteral("/getNewDbLogs.do")}));
    EXPECT_EQ(localVersion(), serverVersion());
}

TEST_F(UserDbSyncTest, RemoteEntriesAreAppliedByTableWithoutNewLogEntries) {
    sync();
    const QString wordKey = userId + QStringLiteral("-w7");
    // The back end takes only whole rows, a deleted one included.
    User gone;
    gone.id = userId;
    gone.userName = QStringLiteral("learner@example.com");
    gone.levelId = QStringLiteral("L1");
    pushRemote(QJsonArray{
        remoteEntry(QStringLiteral("INSERT"), QStringLiteral("book_mark"), QStringLiteral("b9"),
                    bookmark(userId, QStringLiteral("b9"), QStringLiteral("乙")).toJsonText()),
        remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"), wordKey,
                    learningWord(userId, QStringLiteral("w7"), 4).toJsonText()),
        remoteEntry(QStringLiteral("DELETE"), QStringLiteral("user"), userId, gone.toJsonText()),
    });

    sync();

    const auto mark = test::blockOn(db().bookmarksDao().getById(QStringLiteral("b9")));
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->bookMarkName, QStringLiteral("乙"));
    ASSERT_TRUE(localWord(QStringLiteral("w7")).has_value());
    EXPECT_EQ(localWord(QStringLiteral("w7"))->lifeValue, 4);
    EXPECT_TRUE(test::blockOn(db().usersDao().allUsers()).isEmpty()); // the users "DELETE" did nothing
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(localVersion(), serverVersion());

    // A remote batch deletion takes only the rows its filter names.
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w8"), 2), false));
    pushRemote(QJsonArray{remoteEntry(QStringLiteral("BATCH_DELETE"), QStringLiteral("learning_word"),
                                      QStringLiteral("BATCH_DELETE_LEARNINGWORDS"),
                                      QStringLiteral("{\"wordId\":\"w7\"}"))});
    sync();
    EXPECT_FALSE(localWord(QStringLiteral("w7")).has_value());
    EXPECT_TRUE(localWord(QStringLiteral("w8")).has_value());
}

TEST_F(UserDbSyncTest, AUsersRowFromTheBackEndKeepsTheLocalPassword) {
    User me;
    me.id = userId;
    me.userName = QStringLiteral("learner@example.com");
    me.email = QStringLiteral("learner@example.com");
    me.levelId = QStringLiteral("L1");
    me.password = QStringLiteral("secret-1");
    test::blockOn(db().usersDao().saveUser(me, false));
    sync();
    // Another device changes the nickname; the back end stores and returns the row
    // without any password.
    User changed = me;
    changed.nickName = QStringLiteral("新名字");
    pushRemote(QJsonArray{
        remoteEntry(QStringLiteral("UPDATE"), QStringLiteral("user"), userId, changed.toJsonText())});
    ASSERT_FALSE(QJsonDocument(serverState()).toJson().contains("secret-1"));

    sync();

    const auto stored = test::blockOn(db().usersDao().getUserById(userId));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->nickName, QStringLiteral("新名字"));
    EXPECT_EQ(stored->password, QStringLiteral("secret-1"));
}

TEST_F(UserDbSyncTest, ARefusedUploadRollsBackWhatTheRunApplied) {
    sync();
    const qint64 versionBefore = *localVersion();
    const QString wordKey = userId + QStringLiteral("-w3");
    pushRemote(QJsonArray{remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"), wordKey,
                                      learningWord(userId, QStringLiteral("w3"), 5).toJsonText())});
    // A record the back end cannot read: it refuses the whole upload.
    test::blockOn(DbLogUtil::logOperation(userId, QStringLiteral("INSERT"), QStringLiteral("userOpers"),
                                          QStringLiteral("op1"), QStringLiteral("[1]")));

    EXPECT_ANY_THROW(sync());

    EXPECT_FALSE(localWord(QStringLiteral("w3")).has_value());
    EXPECT_EQ(localVersion(), versionBefore);
    EXPECT_EQ(pending().size(), 1);
    EXPECT_FALSE(toasts.errors.isEmpty());
}

// Another installation's upload lands between this run's fetch and its upload: the back end refuses
// the upload from its request line alone, before it has read a body of megabytes. The learner reads
// why and every entry stays. When the learner may still have that much read for nothing, the back end
// reads the body to its end and the next run carries the entries; past it, the body is left unread
// and the refusal still arrives, the next upload is refused as too much and says when to try again,
// and a run after that time carries the entries.
TEST_F(UserDbSyncTest, AStaleUploadOfMegabytesIsRefusedReadablyAndALaterRunCarriesIt) {
    sync();
    const auto hasToast = [&](const QString& text) {
        return std::any_of(toasts.errors.cbegin(), toasts.errors.cend(),
                           [&](const QString& t) { return t.contains(text); });
    };
    for (const bool pastTheLearnersVolume : {false, true}) {
        SCOPED_TRACE(pastTheLearnersVolume ? "past what may be read for nothing" : "read to its end");
        toasts.errors.clear();
        const QDateTime now = AppClock::now();
        const QString batch = pastTheLearnersVolume ? QStringLiteral("late") : QStringLiteral("op");
        for (int i = 0; i < 40; ++i) {
            const UserOper op{batch + QString::number(i),
                              userId,
                              QStringLiteral("START_LEARN"),
                              now,
                              QString(50000, QLatin1Char('x')),
                              now,
                              now};
            test::blockOn(db().userOpersDao().saveUserOper(op, true));
        }
        ASSERT_EQ(pending().size(), 40);
        if (pastTheLearnersVolume)
            staleUploads(7, 16 * 1024 * 1024); // 112 MB to be read for nothing, of 100 a day
        setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                             {QStringLiteral("delayMs"), 600},
                             {QStringLiteral("times"), 1}});
        bool done = false;
        bool failed = false;
        auto runningFn = [&]() -> QCoro::Task<> {
            try {
                co_await syncUserDb(userId);
            } catch (...) {
                failed = true;
            }
            done = true;
        };
        recorder->paths.clear();
        auto running = runningFn();
        ASSERT_TRUE(
            test::waitUntil([&] { return recorder->paths.contains(QStringLiteral("/getNewDbLogs.do")); }));
        const QString mark = batch + QStringLiteral("-mark");
        pushRemote(QJsonArray{remoteEntry(QStringLiteral("INSERT"), QStringLiteral("book_mark"), mark,
                                          bookmark(userId, mark, mark).toJsonText())});
        ASSERT_TRUE(test::waitUntil([&] { return done; }, 60000));

        EXPECT_TRUE(failed);
        EXPECT_TRUE(hasToast(QStringLiteral("服务器数据版本已变化")))
            << toasts.errors.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(pending().size(), 40);

        if (pastTheLearnersVolume) {
            toasts.errors.clear();
            EXPECT_ANY_THROW(test::blockOn(syncUserDb(userId), 60000));
            EXPECT_TRUE(hasToast(QStringLiteral("同步的数据量已达上限")))
                << toasts.errors.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(pending().size(), 40);
            standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/clock"),
                         QJsonObject{{QStringLiteral("advanceMs"), 25 * 3600 * 1000}});
        }
        test::blockOn(syncUserDb(userId), 60000);
        EXPECT_TRUE(pending().isEmpty());
        const QJsonObject opers = serverRows(QStringLiteral("user_oper"));
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(opers.contains(batch + QString::number(i))) << i;
        EXPECT_TRUE(serverRows(QStringLiteral("book_mark")).contains(mark));
        EXPECT_EQ(localVersion(), serverVersion());
    }
}

// Upload bodies of "/syncUserDb.do" with every word-book position set to 9, as a client that numbers
// them wrongly would send them: the back end refuses each for the raw-word book's order.
struct PositionMangler : Interceptor {
    bool enabled = true;
    int mangled = 0;
    QCoro::Task<> onRequest(OutgoingRequest& request) override {
        if (!enabled || request.request.path != QLatin1String("/syncUserDb.do") || !request.request.body)
            co_return;
        QString body = QString::fromUtf8(*request.request.body);
        static const QRegularExpression seq(QStringLiteral(R"((?<=\\"seq\\":)\d+)"));
        body.replace(seq, QStringLiteral("9"));
        request.request.body = body.toUtf8();
        ++mangled;
    }
};

// The back end refuses the upload because the raw-word book's positions disagree with its own (here an
// entry an older client numbered wrongly): what the run applied stays, the book is rebuilt, and the
// same run sends the rebuild with everything else pending at once, without a message: nothing is wrong
// with the learner's data. A rebuild refused again in the same run waits for the next run.
TEST_F(UserDbSyncTest, WordOrderRefusalRebuildsTheRawWordBookAndTheSameRunSendsIt) {
    sync(); // brings the learner's raw-word book
    const QString book = rawDictId();
    ASSERT_TRUE(test::blockOn(db().dictsDao().findUserRawDict(userId)).has_value());
    test::blockOn(db().dictWordsDao().insertEntity(link(book, QStringLiteral("w1"), 1), true));
    test::blockOn(db().dictWordsDao().insertEntity(link(book, QStringLiteral("w3"), 2), false));
    // An entry that numbers the second link 3, as an older client could have written it.
    test::blockOn(DbLogUtil::logOperation(userId, QStringLiteral("INSERT"), QStringLiteral("dictWords"),
                                          book + QStringLiteral("-w3"),
                                          link(book, QStringLiteral("w3"), 3).toJsonText()));
    test::blockOn(
        db().bookmarksDao().saveBookmark(bookmark(userId, QStringLiteral("b1"), QStringLiteral("甲")), true));
    pushRemote(QJsonArray{remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"),
                                      userId + QStringLiteral("-w5"),
                                      learningWord(userId, QStringLiteral("w5"), 5).toJsonText())});
    recorder->paths.clear();

    sync();

    EXPECT_TRUE(localWord(QStringLiteral("w5")).has_value());
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(localVersion(), serverVersion());
    EXPECT_EQ(recorder->paths.count(QStringLiteral("/syncUserDb.do")), 2) << "refused, then the rebuild";
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('\n')).toStdString();
    const QJsonObject onServer = serverRows(QStringLiteral("dict_word"));
    ASSERT_EQ(onServer.size(), 2) << QJsonDocument(onServer).toJson().toStdString();
    EXPECT_EQ(onServer.value(book + QStringLiteral("-w1")).toObject().value(QStringLiteral("seq")).toInt(),
              1);
    EXPECT_EQ(onServer.value(book + QStringLiteral("-w3")).toObject().value(QStringLiteral("seq")).toInt(),
              2);
    EXPECT_TRUE(serverRows(QStringLiteral("book_mark")).contains(QStringLiteral("b1")));

    // Refused again: one rebuild a run, then it waits.
    test::blockOn(db().dictWordsDao().insertEntity(link(book, QStringLiteral("w7"), 3), true));
    const auto mangler = std::make_shared<PositionMangler>();
    Api::client().http().addInterceptor(mangler);
    recorder->paths.clear();
    sync();
    EXPECT_EQ(recorder->paths.count(QStringLiteral("/syncUserDb.do")), 2);
    EXPECT_FALSE(pending().isEmpty());
    EXPECT_TRUE(toasts.errors.isEmpty());
    EXPECT_EQ(mangler->mangled, 2);
    mangler->enabled = false;
    sync();
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(localVersion(), serverVersion());
    EXPECT_EQ(serverRows(QStringLiteral("dict_word")).size(), 3);
}

// A write that lands while the back end's entries are being fetched takes part in that run's merge:
// it travels with the run and none is lost.
TEST_F(UserDbSyncTest, AWriteWhileTheLogRequestIsInFlightTravelsWithTheRun) {
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w1"), 5), true));
    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                         {QStringLiteral("delayMs"), 600},
                         {QStringLiteral("times"), 1}});
    bool done = false;
    auto runningFn = [&]() -> QCoro::Task<> {
        co_await syncUserDb(userId);
        done = true;
    };
    auto running = runningFn();
    ASSERT_TRUE(
        test::waitUntil([&] { return recorder->paths.contains(QStringLiteral("/getNewDbLogs.do")); }));
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w2"), 5), true));
    ASSERT_FALSE(done);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));

    EXPECT_TRUE(serverRows(QStringLiteral("learning_word")).contains(userId + QStringLiteral("-w1")));
    EXPECT_TRUE(serverRows(QStringLiteral("learning_word")).contains(userId + QStringLiteral("-w2")));
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(localVersion(), serverVersion());
}

// Another installation changed a record; this one changes it again, later, while its run is
// fetching that older change. The learner's value must win on both sides, and stay.
TEST_F(UserDbSyncTest, AWriteDuringTheLogRequestBeatsAnOlderRemoteChangeOfTheSameRecord) {
    const Installation second = makeInstallation(QStringLiteral("second"));
    const QString word = QStringLiteral("w1");
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, word, 5), true));
    sync();
    second.use();
    sync();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, word, 3), true));
    sync();
    clock.clock().advanceMs(5000);

    first.use();
    recorder->paths.clear();
    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                         {QStringLiteral("delayMs"), 600},
                         {QStringLiteral("times"), 1}});
    bool done = false;
    auto runningFn = [&]() -> QCoro::Task<> {
        co_await syncUserDb(userId);
        done = true;
    };
    auto running = runningFn();
    ASSERT_TRUE(
        test::waitUntil([&] { return recorder->paths.contains(QStringLiteral("/getNewDbLogs.do")); }));
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, word, 1), true));
    ASSERT_FALSE(done);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    sync();

    const auto serverLife = [&] {
        return serverRows(QStringLiteral("learning_word"))
            .value(userId + QLatin1Char('-') + word)
            .toObject()
            .value(QStringLiteral("lifeValue"))
            .toInt();
    };
    ASSERT_TRUE(localWord(word).has_value());
    EXPECT_EQ(localWord(word)->lifeValue, 1);
    EXPECT_EQ(serverLife(), 1);
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(localVersion(), serverVersion());

    // The other installation follows.
    second.use();
    sync();
    EXPECT_EQ(localWord(word)->lifeValue, 1);
}

TEST_F(UserDbSyncTest, AWriteWhileTheUploadIsStalledWaitsForItAndReachesTheBackEndNextRun) {
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w1"), 5), true));
    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/syncUserDb.do")},
                         {QStringLiteral("delayMs"), 800},
                         {QStringLiteral("times"), 1}});
    bool syncDone = false;
    bool writeDone = false;
    auto runningFn = [&]() -> QCoro::Task<> {
        co_await syncUserDb(userId);
        syncDone = true;
    };
    auto running = runningFn();
    ASSERT_TRUE(test::waitUntil([&] { return recorder->paths.contains(QStringLiteral("/syncUserDb.do")); }));
    auto writingFn = [&]() -> QCoro::Task<> {
        co_await db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w2"), 5), true);
        writeDone = true;
    };
    auto writing = writingFn();
    test::pump(200);
    EXPECT_FALSE(writeDone); // the transaction holds the database while the upload is in flight
    ASSERT_TRUE(test::waitUntil([&] { return syncDone && writeDone; }));

    EXPECT_FALSE(serverRows(QStringLiteral("learning_word")).contains(userId + QStringLiteral("-w2")));
    sync();
    EXPECT_TRUE(serverRows(QStringLiteral("learning_word")).contains(userId + QStringLiteral("-w2")));
    EXPECT_TRUE(pending().isEmpty());
}

// Two installations of one learner, each with its own database, change the same and different
// records and synchronise in turn: both end with the same rows, the later change of a record winning.
TEST_F(UserDbSyncTest, TwoInstallationsConvergeAndTheLaterUpdateWins) {
    const Installation second = makeInstallation(QStringLiteral("second"));
    const QString x = QStringLiteral("wx");
    const QString y = QStringLiteral("wy");

    first.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, x, 5), true));
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, y, 5), true));
    sync();
    second.use();
    sync();
    ASSERT_TRUE(localWord(x).has_value());
    EXPECT_TRUE(pending().isEmpty());

    // x: the first installation changes it earlier, the second later. y: the other way round.
    first.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, x, 1), true));
    clock.clock().advanceMs(5000);
    second.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, x, 2), true));
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, y, 3), true));
    test::blockOn(
        db().bookmarksDao().saveBookmark(bookmark(userId, QStringLiteral("b2"), QStringLiteral("丙")), true));
    clock.clock().advanceMs(5000);
    first.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, y, 4), true));

    first.use();
    sync();
    second.use();
    sync();
    first.use();
    sync();

    for (const Installation& installation : {first, second}) {
        installation.use();
        SCOPED_TRACE(installation.database->filePath().toStdString());
        EXPECT_EQ(localWord(x)->lifeValue, 2);
        EXPECT_EQ(localWord(y)->lifeValue, 4);
        EXPECT_TRUE(test::blockOn(db().bookmarksDao().getById(QStringLiteral("b2"))).has_value());
        EXPECT_TRUE(pending().isEmpty());
        EXPECT_EQ(localVersion(), serverVersion());
    }
    const QJsonObject words = serverRows(QStringLiteral("learning_word"));
    EXPECT_EQ(
        words.value(userId + QLatin1Char('-') + x).toObject().value(QStringLiteral("lifeValue")).toInt(), 2);
    EXPECT_EQ(
        words.value(userId + QLatin1Char('-') + y).toObject().value(QStringLiteral("lifeValue")).toInt(), 4);
}

TEST_F(UserDbSyncTest, AnUnreadableBatchFilterDeletesNothing) {
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w1"), 5), false));
    UserDbLog entry{Util::uuid(),
                    QStringLiteral("BATCH_DELETE"),
                    QStringLiteral("BATCH_DELETE_LEARNINGWORDS"),
                    QStringLiteral("not json"),
                    QStringLiteral("learningWords"),
                    userId,
                    0,
                    AppClock::now(),
                    AppClock::now()};
    test::blockOn(db().transaction(
        [&](Tx& tx) -> QCoro::Task<> { co_await handleBatchDeleteUserRecords(tx, entry, userId); }));
    EXPECT_TRUE(localWord(QStringLiteral("w1")).has_value());
}

TEST_F(UserDbSyncTest, SyncDbNeedsALoggedInUserAndSynchronisesTheStoredOne) {
    int sysSyncs = 0;
    UserDbSync::setHooks({{}, [&]() -> QCoro::Task<> {
                              ++sysSyncs;
                              co_return;
                          }});
    Global::currentUserId.reset();
    test::blockOn(syncDb());
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("请先登录")});
    EXPECT_EQ(sysSyncs, 0);

    User user;
    user.id = userId;
    user.userName = QStringLiteral("learner");
    user.levelId = QStringLiteral("L1");
    user.lastLoginTime = AppClock::now();
    test::blockOn(db().usersDao().saveUser(user, false));
    test::blockOn(syncDb());
    EXPECT_EQ(sysSyncs, 1);
    EXPECT_EQ(Global::currentUserId, userId);
    EXPECT_EQ(localVersion(), serverVersion());
    UserDbSync::setHooks({});
}

// A reply that carries another learner's rows cannot be this learner's log: it is refused whole,
// nothing of it is written (the learner's own entry beside it neither), and the next honest reply
// brings the learner's own entry.
TEST_F(UserDbSyncTest, AReplyCarryingAnotherLearnersEntryIsRefusedWhole) {
    sync();
    const QString other = QStringLiteral("someone-else");
    Daka daka;
    daka.userId = other;
    daka.forLearningDate = DateUtils::startOfDay(AppClock::now());
    daka.textContent = QStringLiteral("好好学习，天天向上");
    daka.createTime = AppClock::now();
    daka.updateTime = AppClock::now();
    struct Case {
        const char* name;
        QString table;
        QString recordId;
        QString record;
        QString entryUser; // empty: the learner's
    };
    const Case cases[] = {
        {"learning word",
         QStringLiteral("learning_word"),
         other + QStringLiteral("-w1"),
         learningWord(other, QStringLiteral("w1"), 3).toJsonText(),
         {}},
        {"bookmark",
         QStringLiteral("book_mark"),
         QStringLiteral("bm-other"),
         bookmark(other, QStringLiteral("bm-other"), QStringLiteral("他的")).toJsonText(),
         {}},
        {"check-in", QStringLiteral("daka"), other + QStringLiteral("-20240501"), daka.toJsonText(), {}},
        {"link into a book held here as another learner's",
         QStringLiteral("dict_word"),
         QStringLiteral("book-of-other-w1"),
         link(QStringLiteral("book-of-other"), QStringLiteral("w1"), 1).toJsonText(),
         {}},
        {"entry filed under another learner", QStringLiteral("learning_word"), other + QStringLiteral("-w2"),
         learningWord(other, QStringLiteral("w2"), 3).toJsonText(), other},
    };
    // Another learner's shared book, as this installation holds one it downloaded.
    Dict othersBook;
    othersBook.id = QStringLiteral("book-of-other");
    othersBook.isReady = true;
    othersBook.isShared = true;
    othersBook.name = QStringLiteral("他的词书");
    othersBook.ownerId = other;
    othersBook.visible = true;
    othersBook.createTime = AppClock::now();
    othersBook.updateTime = AppClock::now();
    test::blockOn(db().dictsDao().saveEntity(othersBook));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString mine = QStringLiteral("mine%1").arg(++round);
        pushRemote(QJsonArray{remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"),
                                          userId + QStringLiteral("-") + mine,
                                          learningWord(userId, mine, 2).toJsonText())});
        const qint64 versionBefore = localVersion().value_or(1);
        QJsonObject own =
            remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"),
                        userId + QStringLiteral("-") + mine, learningWord(userId, mine, 2).toJsonText());
        QJsonObject foreign = remoteEntry(QStringLiteral("INSERT"), c.table, c.recordId, c.record);
        if (!c.entryUser.isEmpty())
            foreign.insert(QStringLiteral("userId"), c.entryUser);
        own.insert(QStringLiteral("version"), serverVersion());
        foreign.insert(QStringLiteral("version"), serverVersion());
        setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                             {QStringLiteral("data"), QJsonArray{own, foreign}},
                             {QStringLiteral("times"), 1}});

        EXPECT_ANY_THROW(sync());

        EXPECT_FALSE(localWord(mine).has_value());
        EXPECT_EQ(localVersion().value_or(1), versionBefore);
        const auto count = [&](const QString& table) {
            const SqlResult result =
                test::blockOn(db().customSelect(QStringLiteral("SELECT COUNT(*) FROM ") + table, {}));
            return std::get<qint64>(result.rows.at(0).at(0));
        };
        EXPECT_EQ(count(QStringLiteral("learning_words")), qint64(round - 1));
        EXPECT_EQ(count(QStringLiteral("book_marks")), qint64(0));
        EXPECT_EQ(count(QStringLiteral("dakas")), qint64(0));
        EXPECT_EQ(test::blockOn(db().dictWordsDao().getDictWordCount(QStringLiteral("book-of-other"))), 0);

        sync();
        EXPECT_TRUE(localWord(mine).has_value());
        EXPECT_EQ(localVersion(), serverVersion());
    }
}

// An entry whose record never decodes is fetched once more (a reply mangled on its way decodes the
// next time) and then skipped: the version moves past it, and later runs no longer fetch it and
// everything after it again. The run that could not apply it applies the rest and does not say it is
// done.
TEST_F(UserDbSyncTest, AnEntryThatNeverDecodesIsSkippedOnItsSecondFailure) {
    sync();
    pushRemote(QJsonArray{remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"),
                                      userId + QStringLiteral("-w1"),
                                      learningWord(userId, QStringLiteral("w1"), 2).toJsonText())});
    QJsonObject good =
        remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"), userId + QStringLiteral("-w1"),
                    learningWord(userId, QStringLiteral("w1"), 2).toJsonText());
    QJsonObject broken = remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"),
                                     userId + QStringLiteral("-w9"), QStringLiteral("{\"lifeV"));
    good.insert(QStringLiteral("version"), serverVersion());
    broken.insert(QStringLiteral("version"), serverVersion());
    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                         {QStringLiteral("data"), QJsonArray{broken, good}},
                         {QStringLiteral("times"), 2}});

    EXPECT_THROW(sync(), AppError) << "an entry that could not be applied: the run is not done";
    EXPECT_TRUE(localWord(QStringLiteral("w1")).has_value());
    EXPECT_EQ(localVersion(), serverVersion() - 1)
        << "the first failure may pass: the version stays behind it";

    sync();
    EXPECT_EQ(localVersion(), serverVersion());

    recorder->paths.clear();
    sync();
    EXPECT_EQ(recorder->paths, QStringList{QStringLiteral("/getUserDbVersion.do")});
    EXPECT_FALSE(localWord(QStringLiteral("w9")).has_value());
}

// ---- two installations of one learner, in the product's home zone and in UTC ----------------------

using synctest::Killer;

// Holds one request of a path on its way (a slow line, or a request held until the run is killed)
// while other installations take their steps, then lets it go on or kills the run there. The requests
// those steps send pass untouched.
struct RequestGate : Interceptor {
    QString path;
    int at = 0; // which request of the path (from 1) waits; 0: none
    bool kill = false;
    int seen = 0; // the requests of the path since the gate was set, the other steps' not counted
    std::function<void()> meanwhile;
    bool inside = false;

    void set(const QString& gatedPath, int request, bool killThere, std::function<void()> steps) {
        path = gatedPath;
        at = request;
        kill = killThere;
        seen = 0;
        meanwhile = std::move(steps);
    }
    QCoro::Task<> onRequest(OutgoingRequest& request) override {
        if (inside || request.request.path != path)
            co_return;
        if (++seen != at)
            co_return;
        at = 0;
        const std::function<void()> steps = std::move(meanwhile);
        meanwhile = {};
        inside = true;
        if (steps)
            steps();
        inside = false;
        if (kill)
            throw AppError(QStringLiteral("killed"));
    }
};

class SyncConvergenceTest : public UserDbSyncTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        UserDbSyncTest::SetUp();
        Api::client().http().addInterceptor(killer);
        first.zone = second.zone = GetParam();
    }

    QString rawBook() {
        const std::optional<Dict> dict = test::blockOn(db().dictsDao().findUserRawDict(userId));
        return dict ? dict->id : QString();
    }
    QList<DictWord> links() {
        const QString book = rawBook();
        return test::blockOn(db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"), sqlParams(book),
                                                   QStringLiteral("\"seq\" ASC")));
    }
    // As the word book does it: the new link goes last, the book's count follows, both logged.
    void addRawWord(const QString& wordId) {
        const QString book = rawBook();
        ASSERT_FALSE(book.isEmpty());
        const DictWord added = link(book, wordId, links().size() + 1);
        test::blockOn(db().transaction([&](Tx& tx) -> QCoro::Task<> {
            co_await tx.dictWordsDao().insertEntity(added, true);
            co_await tx.dictsDao().updateWordCount(book, true);
        }));
    }
    void removeRawWord(const QString& wordId) {
        const QString book = rawBook();
        const std::optional<DictWord> removed = test::blockOn(db().dictWordsDao().getById(book, wordId));
        ASSERT_TRUE(removed.has_value()) << wordId.toStdString();
        const DictWord gone = *removed;
        test::blockOn(db().transaction([&](Tx& tx) -> QCoro::Task<> {
            co_await tx.dictWordsDao().deleteEntity(gone, true);
            co_await tx.dictsDao().updateWordCount(book, true);
        }));
    }
    qint64 storedWordCount() {
        const std::optional<Dict> dict = test::blockOn(db().dictsDao().findUserRawDict(userId));
        return dict ? dict->wordCount : -1;
    }
    // As the study screen checks in: the learner's day as this installation counts it.
    void checkIn(const QString& text = QStringLiteral("好好学习，天天向上")) {
        const QDateTime day = DateUtils::startOfDay(AppClock::now());
        const std::optional<Daka> existing = test::blockOn(db().dakasDao().findById(userId, day));
        Daka daka = existing.value_or(Daka{});
        daka.userId = userId;
        daka.forLearningDate = day;
        if (!existing)
            daka.createTime = AppClock::now();
        daka.textContent = text;
        daka.updateTime = AppClock::now();
        test::blockOn(db().dakasDao().saveDaka(daka, true));
    }
    User localUser() {
        const std::optional<User> stored = test::blockOn(db().usersDao().getUserById(userId));
        if (stored)
            return *stored;
        User me;
        me.id = userId;
        me.userName = QStringLiteral("learner@example.com");
        me.email = QStringLiteral("learner@example.com");
        me.levelId = QStringLiteral("L1");
        me.wordsPerDay = 20;
        return me;
    }
    void setWordsPerDay(int count) {
        User user = localUser();
        user.wordsPerDay = count;
        test::blockOn(db().usersDao().saveUser(user, true));
    }
    bool hasPendingBatchDelete() {
        const QList<UserDbLog> logs = pending();
        return std::any_of(logs.cbegin(), logs.cend(),
                           [](const UserDbLog& l) { return l.operate == QLatin1String("BATCH_DELETE"); });
    }

    // The learner's rows as one installation holds them, one line each, sorted.
    QStringList localState() {
        QStringList out;
        for (const LearningWord& w :
             test::blockOn(db().select<LearningWord>(QStringLiteral("\"user_id\" = ?"), sqlParams(userId))))
            out << QStringLiteral("lw %1 %2").arg(w.wordId).arg(w.lifeValue);
        for (const BookMark& b :
             test::blockOn(db().select<BookMark>(QStringLiteral("\"user_id\" = ?"), sqlParams(userId))))
            out << QStringLiteral("bm %1 %2").arg(b.id, b.bookMarkName);
        for (const DictWord& d : links())
            out << QStringLiteral("dw %1 %2").arg(d.wordId).arg(d.seq);
        if (!rawBook().isEmpty())
            out << QStringLiteral("count %1").arg(storedWordCount());
        for (const Daka& d :
             test::blockOn(db().select<Daka>(QStringLiteral("\"user_id\" = ?"), sqlParams(userId))))
            out << QStringLiteral("dk %1 %2")
                       .arg(d.forLearningDate.toLocalTime().date().toString(QStringLiteral("yyyyMMdd")),
                            d.textContent.value_or(QString()));
        if (compareWordsPerDay) {
            const std::optional<User> stored = test::blockOn(db().usersDao().getUserById(userId));
            out << QStringLiteral("wordsPerDay ") +
                       (stored ? QString::number(stored->wordsPerDay) : QStringLiteral("none"));
        }
        const QString mine = QStringLiteral("\"user_id\" = ?");
        for (const LearningDict& d : test::blockOn(db().select<LearningDict>(mine, sqlParams(userId))))
            out << QStringLiteral("ld %1 %2").arg(d.dictId).arg(d.currentWordSeq.value_or(-1));
        for (const MasteredWord& w : test::blockOn(db().select<MasteredWord>(mine, sqlParams(userId))))
            out << QStringLiteral("mw %1").arg(w.wordId);
        for (const UserWrongWord& w : test::blockOn(db().select<UserWrongWord>(mine, sqlParams(userId))))
            out << QStringLiteral("ww %1").arg(w.wordId);
        for (const UserStudyStep& st : test::blockOn(db().select<UserStudyStep>(mine, sqlParams(userId))))
            out << QStringLiteral("st %1 %2 %3").arg(st.studyStep).arg(st.index).arg(st.state);
        for (const UserOper& op : test::blockOn(db().select<UserOper>(mine, sqlParams(userId))))
            out << QStringLiteral("op %1 %2 %3").arg(op.id, op.operType, op.remark.value_or(QString()));
        for (const UserVumbleLog& v : test::blockOn(db().select<UserVumbleLog>(mine, sqlParams(userId))))
            out << QStringLiteral("vl %1 %2 %3").arg(v.id).arg(v.delta).arg(v.reason);
        out.sort();
        return out;
    }
    // The same rows as the back end holds them.
    QStringList backEndState() {
        QStringList out;
        const QJsonObject words = serverRows(QStringLiteral("learning_word"));
        for (auto it = words.begin(); it != words.end(); ++it)
            out << QStringLiteral("lw %1 %2")
                       .arg(it->toObject().value(QStringLiteral("wordId")).toString())
                       .arg(it->toObject().value(QStringLiteral("lifeValue")).toInt());
        const QJsonObject marks = serverRows(QStringLiteral("book_mark"));
        for (auto it = marks.begin(); it != marks.end(); ++it)
            out << QStringLiteral("bm %1 %2")
                       .arg(it.key(), it->toObject().value(QStringLiteral("bookMarkName")).toString());
        const QString book = rawDictId();
        const QJsonObject dictWords = serverRows(QStringLiteral("dict_word"));
        for (auto it = dictWords.begin(); it != dictWords.end(); ++it)
            if (it->toObject().value(QStringLiteral("dictId")).toString() == book)
                out << QStringLiteral("dw %1 %2")
                           .arg(it->toObject().value(QStringLiteral("wordId")).toString())
                           .arg(it->toObject().value(QStringLiteral("seq")).toInt());
        if (!book.isEmpty())
            out << QStringLiteral("count %1")
                       .arg(serverRows(QStringLiteral("dict"))
                                .value(book)
                                .toObject()
                                .value(QStringLiteral("wordCount"))
                                .toInteger());
        const QJsonObject checkIns = serverRows(QStringLiteral("daka"));
        for (auto it = checkIns.begin(); it != checkIns.end(); ++it)
            out << QStringLiteral("dk %1 %2")
                       .arg(it.key().right(8),
                            it->toObject().value(QStringLiteral("textContent")).toString());
        if (compareWordsPerDay) {
            const QJsonObject users = serverRows(QStringLiteral("user"));
            out << QStringLiteral("wordsPerDay ") +
                       (users.contains(userId)
                            ? QString::number(
                                  users.value(userId).toObject().value(QStringLiteral("wordsPerDay")).toInt())
                            : QStringLiteral("none"));
        }
        const auto rowsOf = [&](const char* table, const std::function<QString(const QJsonObject&)>& line) {
            const QJsonObject rows = serverRows(QString::fromLatin1(table));
            for (auto it = rows.begin(); it != rows.end(); ++it)
                out << line(it->toObject());
        };
        const auto text = [](const QJsonObject& row, const char* key) {
            return row.value(QString::fromLatin1(key)).toString();
        };
        const auto number = [](const QJsonObject& row, const char* key) {
            return QString::number(row.value(QString::fromLatin1(key)).toInteger(-1));
        };
        rowsOf("learning_dict", [&](const QJsonObject& r) {
            return QStringLiteral("ld %1 %2").arg(text(r, "dictId"), number(r, "currentWordSeq"));
        });
        rowsOf("mastered_word",
               [&](const QJsonObject& r) { return QStringLiteral("mw ") + text(r, "wordId"); });
        rowsOf("user_wrong_word",
               [&](const QJsonObject& r) { return QStringLiteral("ww ") + text(r, "wordId"); });
        rowsOf("user_study_step", [&](const QJsonObject& r) {
            return QStringLiteral("st %1 %2 %3")
                .arg(text(r, "studyStep"), number(r, "index"), text(r, "state"));
        });
        rowsOf("user_oper", [&](const QJsonObject& r) {
            return QStringLiteral("op %1 %2 %3").arg(text(r, "id"), text(r, "operType"), text(r, "remark"));
        });
        rowsOf("user_vumble_log", [&](const QJsonObject& r) {
            return QStringLiteral("vl %1 %2 %3").arg(text(r, "id"), number(r, "delta"), text(r, "reason"));
        });
        out.sort();
        return out;
    }
    // Every installation and the back end hold the same rows, nothing is pending, each stands at the
    // back end's version.
    void expectConverged() {
        const QStringList onBackEnd = backEndState();
        for (const Installation* installation : sides) {
            installation->use();
            SCOPED_TRACE(installation->database->filePath().toStdString());
            EXPECT_EQ(localState(), onBackEnd);
            EXPECT_TRUE(pending().isEmpty());
            EXPECT_EQ(localVersion(), serverVersion());
            if (!rawBook().isEmpty()) {
                EXPECT_EQ(storedWordCount(), links().size());
            }
        }
    }
    void syncBoth(int rounds) {
        for (int i = 0; i < rounds; ++i)
            for (const Installation* installation : {&second, &first}) {
                installation->use();
                sync();
            }
    }
    // Each installation in turn, in the order of sides.
    void syncAll(int rounds) {
        for (int i = 0; i < rounds; ++i)
            for (const Installation* installation : sides) {
                installation->use();
                sync();
            }
    }
    // Three installations of the learner, on machines in three zones.
    void useThreeZones() {
        first.zone = "UTC";
        second.zone = "Asia/Shanghai";
        third.zone = "America/Los_Angeles";
        sides = {&first, &second, &third};
    }
    QStringList rawWords() {
        QStringList words;
        for (const DictWord& d : links())
            words << d.wordId;
        return words;
    }
    // The raw words the back end holds, in their order.
    QStringList backEndRawWords() {
        const QString book = rawDictId();
        QMap<qint64, QString> bySeq;
        const QJsonObject rows = serverRows(QStringLiteral("dict_word"));
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if (it->toObject().value(QStringLiteral("dictId")).toString() == book)
                bySeq.insert(it->toObject().value(QStringLiteral("seq")).toInteger(),
                             it->toObject().value(QStringLiteral("wordId")).toString());
        return bySeq.values();
    }

    test::ScopedTimeZone zone{GetParam()};
    Installation second = makeInstallation(QStringLiteral("second"));
    Installation third = makeInstallation(QStringLiteral("third"));
    std::vector<Installation*> sides{&first, &second};
    std::shared_ptr<Killer> killer = std::make_shared<Killer>();
    bool compareWordsPerDay = false;
};

INSTANTIATE_TEST_SUITE_P(MachineZones, SyncConvergenceTest, ::testing::Values("Asia/Shanghai", "UTC"),
                         [](const auto& info) {
                             return std::string(info.param) == "UTC" ? std::string("UTC")
                                                                     : std::string("UTC8");
                         });

// Both installations add raw words while the back end is away, then once it is back: the positions
// collide, both are refused and rebuild the book (each run that would send its rebuild at once is cut,
// so that both hold one), and each rebuild meets the other's changes. Every word ends on both
// installations and the back end, numbered 1..n, and nothing stays pending.
TEST_P(SyncConvergenceTest, RawWordBooksRebuiltOnBothInstallationsConvergeWithEveryWord) {
    first.use();
    sync();
    second.use();
    sync();

    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getUserDbVersion.do")},
                         {QStringLiteral("status"), 503}});
    first.use();
    addRawWord(QStringLiteral("w1"));
    addRawWord(QStringLiteral("w2"));
    EXPECT_ANY_THROW(sync());
    second.use();
    addRawWord(QStringLiteral("w3"));
    addRawWord(QStringLiteral("w4"));
    EXPECT_ANY_THROW(sync());
    clearFaults();

    first.use();
    addRawWord(QStringLiteral("w5"));
    sync();
    clock.clock().advanceMs(62000);
    second.use();
    addRawWord(QStringLiteral("w6"));
    // Refused for the positions: the book is rebuilt, and the run that would send it at once is cut.
    killer->countdown = 3;
    EXPECT_ANY_THROW(sync());
    EXPECT_TRUE(hasPendingBatchDelete());
    clock.clock().advanceMs(5000);
    first.use();
    addRawWord(QStringLiteral("w7"));
    sync();
    // A third device takes the next position; this installation's next word collides with it.
    pushRemote(QJsonArray{remoteEntry(QStringLiteral("INSERT"), QStringLiteral("dict_word"),
                                      rawBook() + QStringLiteral("-w9"),
                                      link(rawBook(), QStringLiteral("w9"), 5).toJsonText())});
    clock.clock().advanceMs(5000);
    addRawWord(QStringLiteral("w8"));
    killer->countdown = 3;
    EXPECT_ANY_THROW(sync());
    EXPECT_TRUE(hasPendingBatchDelete()) << "both installations now hold a rebuild";

    clock.clock().advanceMs(5000);
    syncBoth(2);

    expectConverged();
    QStringList words;
    QList<qint64> seqs;
    for (const DictWord& d : links()) {
        words << d.wordId;
        seqs << d.seq;
    }
    words.sort();
    EXPECT_EQ(words, (QStringList{"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"}));
    for (qsizetype i = 0; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], i + 1);
}

// One installation sets the daily count and adds words, the other sets it again later and adds
// others. Wherever the machine is, the later count wins and no word is lost.
TEST_P(SyncConvergenceTest, ConcurrentEditsConvergeAndTheLaterOneWins) {
    compareWordsPerDay = true;
    first.use();
    sync();
    second.use();
    sync();

    first.use();
    setWordsPerDay(30);
    addRawWord(QStringLiteral("w1"));
    addRawWord(QStringLiteral("w2"));
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("wa"), 3), true));
    sync();
    clock.clock().advanceMs(5000);
    second.use();
    setWordsPerDay(50);
    addRawWord(QStringLiteral("w3"));
    addRawWord(QStringLiteral("w4"));
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("wa"), 4), true));
    sync();
    syncBoth(2);

    expectConverged();
    EXPECT_EQ(localUser().wordsPerDay, 50);
    ASSERT_TRUE(localWord(QStringLiteral("wa")).has_value());
    EXPECT_EQ(localWord(QStringLiteral("wa"))->lifeValue, 4);
    EXPECT_EQ(links().size(), 4);
}

// A success whose "data" is not the list of entries says nothing about which entries the back end's
// version covers: the run fails as a decoding failure and skips nothing.
TEST_P(SyncConvergenceTest, ASuccessWhoseDataIsNotAListSkipsNoOtherDevicesChanges) {
    first.use();
    sync();
    second.use();
    sync();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("wx"), 2), true));
    sync();

    first.use();
    const qint64 before = *localVersion();
    const QJsonValue lies[] = {QJsonValue(QJsonValue::Null), QJsonValue(QStringLiteral("[]")),
                               QJsonObject{{QStringLiteral("entries"), QJsonArray{}}},
                               QJsonValue(QString(900 * 1024, QLatin1Char('x')))};
    for (const QJsonValue& lie : lies) {
        setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                             {QStringLiteral("data"), lie},
                             {QStringLiteral("times"), 1}});
        EXPECT_ANY_THROW(sync())
            << QJsonDocument(QJsonObject{{QStringLiteral("data"), lie}}).toJson().left(80).toStdString();
        EXPECT_EQ(localVersion(), before);
        EXPECT_FALSE(localWord(QStringLiteral("wx")).has_value());
    }
    // A later raw word must not make anything of the other's disappear either.
    addRawWord(QStringLiteral("w1"));
    syncBoth(2);

    expectConverged();
    EXPECT_TRUE(localWord(QStringLiteral("wx")).has_value());
}

// Three installations of the learner, on machines in UTC, Beijing and Los Angeles (the process's own
// zone plays no part: each installation sets its machine's zone when it runs).
class ThreeInstallationsTest : public SyncConvergenceTest {
protected:
    void SetUp() override {
        SyncConvergenceTest::SetUp();
        Api::client().http().addInterceptor(gate);
        useThreeZones();
        // A moment of one calendar day in all three zones.
        clock.clock().set(QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00Z"), Qt::ISODate));
        for (const Installation* side : sides) {
            side->use();
            sync();
        }
    }
    // The books of a second learner, made on the back end here: its raw-word book alone.
    QJsonObject anotherLearnersBooks() {
        const QString other =
            standIn.addLearner(QStringLiteral("other@example.com"), QStringLiteral("secret-2"));
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + other)
            .value(QStringLiteral("rows"))
            .toObject()
            .value(QStringLiteral("dict"))
            .toObject();
    }
    // A second raw-word book of the learner, a month old, in the current installation's file, as an
    // older version of this program took one from a reply.
    Dict holdASecondRawBook(const QString& id, std::optional<QDateTime> created = std::nullopt) {
        Dict extra;
        extra.id = id;
        extra.isReady = true;
        extra.name = QStringLiteral("生词本");
        extra.ownerId = userId;
        extra.visible = true;
        extra.createTime = created.value_or(AppClock::now().addDays(-30));
        extra.updateTime = extra.createTime;
        test::blockOn(db().dictsDao().saveEntity(extra));
        return extra;
    }
    // Every installation holds exactly these raw words, synchronised.
    void startWithRawWords(const QStringList& words) {
        first.use();
        for (const QString& word : rawWords())
            removeRawWord(word);
        for (const QString& word : words)
            addRawWord(word);
        syncAll(2);
        ASSERT_EQ(rawWords(), words);
    }
    // The installation's process was killed: the next start opens its file again.
    void restart(Installation& installation) {
        const QString path = installation.database->filePath();
        setDb(nullptr);
        installation.database.reset();
        installation.database = MyDatabase::create(path);
        installation.use();
    }

    // The entries the back end sends for a fetch from the version, as it sends them.
    QJsonArray entriesAfter(qint64 version) {
        QJsonArray out;
        for (const QJsonValue& stored : serverState().value(QStringLiteral("logs")).toArray()) {
            QJsonObject e = stored.toObject();
            if (e.value(QStringLiteral("version")).toInteger() <= version)
                continue;
            const QJsonValue created = e.value(QStringLiteral("createTime"));
            const QJsonValue updated = e.value(QStringLiteral("updateTime"));
            const auto text = [](const QJsonValue& ms) {
                return QDateTime::fromMSecsSinceEpoch(ms.toInteger(), Qt::UTC)
                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            };
            e.insert(QStringLiteral("createTime"), text(created));
            e.insert(QStringLiteral("updateTime"), text(updated.isDouble() ? updated : created));
            out.append(e);
        }
        return out;
    }

    std::shared_ptr<RequestGate> gate = std::make_shared<RequestGate>();
};

INSTANTIATE_TEST_SUITE_P(ThreeZones, ThreeInstallationsTest, ::testing::Values("UTC"),
                         [](const auto&) { return std::string("UtcBeijingLosAngeles"); });

// Each installation changes the raw-word book while it runs, without synchronising since the others
// wrote, and synchronises right after its change. Whatever the order of the synchronisations, every
// removal stays removed, every addition stays, and all sides end with one order of the book.
TEST_P(ThreeInstallationsTest, RawWordChangesOfRunningInstallationsEndInOneBookEverywhere) {
    struct Step {
        int side;
        const char* change; // "+word" adds, "-word" removes
        bool synchronise = true;
        qint64 msAfter = 0; // 0: the case's time between steps
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int sides;
        qint64 msBetween;
        QStringList left; // sorted
    };
    const std::vector<Case> cases{
        // The second's removal reaches the third inside the second's rebuild of the book.
        {"add, remove, add on three",
         {{0, "+egg"}, {1, "-cat"}, {2, "+dog"}},
         3,
         2000,
         {"apple", "bag", "dog", "egg"}},
        {"add, remove, add again on two",
         {{0, "+egg"}, {1, "-cat"}, {0, "+dog"}},
         2,
         2000,
         {"apple", "bag", "dog", "egg"}},
        {"add, remove, add, add again on three",
         {{0, "+egg"}, {1, "-cat"}, {2, "+fig"}, {0, "+dog"}},
         3,
         2000,
         {"apple", "bag", "dog", "egg", "fig"}},
        {"within one second",
         {{0, "-apple"}, {1, "+egg"}, {2, "-bag"}, {1, "+dog"}},
         3,
         300,
         {"cat", "dog", "egg"}},
        // The first meets the others' removals of every word inside a rebuild: its own count of the
        // book, newer than theirs, must not stay on the back end over links nobody holds.
        {"removals that empty the book",
         {{1, "-cat"}, {2, "-apple"}, {2, "-bag"}, {0, "-apple"}},
         3,
         2000,
         {}},
        // The second's removal waits while the first rebuilds the book around it; the first's last
        // removal then meets that rebuild inside one of its own, and the count the back end holds
        // must follow the links it ends with, not the count the rebuild sent.
        {"removals kept back across rebuilds",
         {{0, "-bag"}, {2, "-apple"}, {1, "-cat", false}, {0, "+egg"}, {0, "-egg", false}},
         3,
         2000,
         {}},
        // The first removes a word the second's rebuild sends again, newer than the removal; the third
        // removes a word the first removed before, which leaves nothing of its own change to settle
        // entry by entry. Neither removal may be undone on any side.
        {"a removal older than another side's rebuild",
         {{0, "-cat", false, 2000}, {0, "-apple"}, {1, "+egg"}, {0, "-bag", false}, {2, "-apple", false}},
         3,
         300,
         {"egg"}},
        // The second adds a word the third added before; the first removes it after both additions,
        // and the others learn of that removal only through the first's rebuild of the book.
        {"a removal later than two additions",
         {{2, "+egg"}, {2, "+dog"}, {0, "-cat"}, {1, "+dog", false}, {0, "-dog", false}, {2, "-cat"}},
         3,
         2000,
         {"apple", "bag", "egg"}},
    };
    const QList<Installation*> all{&first, &second, &third};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sides = {&first, &second, &third};
        startWithRawWords({"apple", "bag", "cat"});
        sides.resize(std::size_t(c.sides));
        // Log times are whole seconds: each case starts on one, so that its steps tie as written.
        clock.clock().advanceMs(6000 - AppClock::now().time().msec());
        for (const Step& step : c.steps) {
            all[step.side]->use();
            const QString word = QString::fromLatin1(step.change + 1);
            if (step.change[0] == '+')
                addRawWord(word);
            else
                removeRawWord(word);
            if (step.synchronise)
                sync();
            clock.clock().advanceMs(step.msAfter != 0 ? step.msAfter : c.msBetween);
        }
        syncAll(4);

        expectConverged();
        QStringList words = rawWords();
        words.sort();
        EXPECT_EQ(words, c.left);
        clock.clock().advanceMs(5000);
    }
}

// The first installation added a word while the second removed one and the third added another: the
// first's run rebuilds the raw-word book, and under a small upload limit the rebuild takes several
// uploads. Its second upload is slow on its way while the second installation adds a word and
// synchronises and the third synchronises, or it is held until the first is killed. The others never
// see half of the book, and every word of every side ends on every installation and the back end.
class RawWordRebuildTest : public ThreeInstallationsTest {
protected:
    struct Case {
        const char* name;
        int uploads;      // the rebuild's uploads
        qsizetype limit;  // entries per upload
        int words;        // the book every side starts with
        bool kill;        // the first is killed at its second upload
        bool otherWrites; // the second adds its word meanwhile (else after the first's run)
        qint64 msBetween;
        bool slowLine; // every upload waits on its way
    };
    void rebuildWhileOthersMeet(const Case& c) {
        SCOPED_TRACE(c.name);
        const QStringList pool{"apple", "bag",  "cat",  "dog", "egg", "fig", "gum", "hat",  "ink",
                               "jam",   "kite", "lamp", "map", "nut", "owl", "pen", "quilt"};
        UserDbSync::setUploadLimits({});
        sides = {&first, &second, &third};
        const QStringList start = pool.mid(0, c.words);
        startWithRawWords(start);
        clock.clock().advanceMs(6000 - AppClock::now().time().msec());
        first.use();
        addRawWord(QStringLiteral("baby"));
        clock.clock().advanceMs(c.msBetween);
        second.use();
        removeRawWord(QStringLiteral("cat"));
        sync();
        clock.clock().advanceMs(c.msBetween);
        third.use();
        addRawWord(QStringLiteral("bottle"));
        sync();
        clock.clock().advanceMs(c.msBetween);

        QStringList held = start; // what every side holds for good by now
        held.removeAll(QStringLiteral("cat"));
        held << QStringLiteral("bottle");
        held.sort();
        UserDbSync::setUploadLimits({c.limit, 1 << 20});
        if (c.slowLine)
            setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/syncUserDb.do")},
                                 {QStringLiteral("delayMs"), 50}});
        bool stepsTaken = false;
        gate->set(QStringLiteral("/syncUserDb.do"), 2, c.kill, [&] {
            stepsTaken = true;
            if (c.otherWrites) {
                second.use();
                addRawWord(QStringLiteral("bridge"));
                EXPECT_NO_THROW(sync());
            }
            const QStringList onBackEnd = backEndRawWords();
            third.use();
            EXPECT_NO_THROW(sync());
            const QStringList thirdHolds = rawWords();
            for (const QString& word : held) {
                EXPECT_TRUE(onBackEnd.contains(word)) << "back end lost " << word.toStdString();
                EXPECT_TRUE(thirdHolds.contains(word)) << "third lost " << word.toStdString();
            }
            first.use();
        });
        first.use();
        try {
            sync();
        } catch (...) {
        }
        EXPECT_TRUE(stepsTaken) << "the rebuild went up in one upload";
        if (!c.kill && !c.otherWrites) {
            EXPECT_EQ(gate->seen, c.uploads);
        }
        gate->set({}, 0, false, {});
        clearFaults();
        if (c.kill)
            restart(first);
        if (!c.otherWrites) {
            clock.clock().advanceMs(c.msBetween);
            second.use();
            addRawWord(QStringLiteral("bridge"));
            sync();
        }
        clock.clock().advanceMs(c.msBetween);
        syncAll(4);

        expectConverged();
        QStringList words = rawWords();
        words.sort();
        QStringList expected = held;
        expected << QStringLiteral("baby") << QStringLiteral("bridge");
        expected.sort();
        EXPECT_EQ(words, expected);
        clock.clock().advanceMs(5000);
    }
};

INSTANTIATE_TEST_SUITE_P(ThreeZones, RawWordRebuildTest, ::testing::Values("UTC"),
                         [](const auto&) { return std::string("UtcBeijingLosAngeles"); });

TEST_P(RawWordRebuildTest, ARebuildInTwoUploadsIsNeverSeenHalfDone) {
    const Case cases[] = {
        {"another side writes meanwhile", 2, 7, 10, false, true, 2000, false},
        {"killed at the second", 2, 7, 10, true, true, 2000, false},
        {"on a slow line, a third side reads meanwhile", 2, 7, 10, false, false, 2000, true},
    };
    for (const Case& c : cases)
        rebuildWhileOthersMeet(c);
}

TEST_P(RawWordRebuildTest, ARebuildInThreeUploadsIsNeverSeenHalfDone) {
    const Case cases[] = {
        {"another side writes meanwhile", 3, 5, 10, false, true, 2000, false},
        {"killed at the second", 3, 5, 10, true, true, 2000, false},
        {"on a slow line, a third side reads meanwhile", 3, 5, 10, false, false, 2000, true},
        {"all within one second", 3, 5, 10, false, true, 300, false},
    };
    for (const Case& c : cases)
        rebuildWhileOthersMeet(c);
}

TEST_P(RawWordRebuildTest, ARebuildInTenUploadsIsNeverSeenHalfDone) {
    const Case cases[] = {
        {"another side writes meanwhile", 10, 2, 16, false, true, 2000, false},
        {"killed at the second", 10, 2, 16, true, true, 2000, false},
        {"on a slow line, a third side reads meanwhile", 10, 2, 16, false, false, 2000, true},
    };
    for (const Case& c : cases)
        rebuildWhileOthersMeet(c);
}

// A reply that cannot be right is refused whole by the installation that reads it: nothing of it is
// written and its version stays, so that what the back end holds, and what another installation adds
// afterwards, still arrive. Such replies: an entry past the version the back end reported, a book that
// is not the learner's here (the general dictionary, another learner's book) handed to the learner,
// one entry id twice with different contents.
TEST_P(ThreeInstallationsTest, RepliesThatCannotBeRightAreRefusedWholeAndSkipNothing) {
    first.use();
    // Books the first installation holds that are not the learner's: the general dictionary of the
    // dictionary data and another learner's shared book.
    const QString general = QStringLiteral("0");
    const QString others = QStringLiteral("book-of-other");
    const QHash<QString, QString> owners{{general, QStringLiteral("15118")},
                                         {others, QStringLiteral("someone-else")}};
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        Dict book;
        book.id = it.key();
        book.isReady = true;
        book.isShared = true;
        book.name = it.key() == general ? QStringLiteral("通用词典") : QStringLiteral("他的词书");
        book.wordCount = 2;
        book.ownerId = it.value();
        book.visible = true;
        book.createTime = AppClock::now();
        book.updateTime = AppClock::now();
        test::blockOn(db().dictsDao().saveEntity(book));
        for (const QString& word : {QStringLiteral("w1"), QStringLiteral("w2")})
            test::blockOn(db().dictWordsDao().insertEntity(
                link(book.id, word, word == QLatin1String("w1") ? 1 : 2), false));
    }
    const auto book = [&](const QString& id) { return test::blockOn(db().dictsDao().findById(id)); };
    const auto handedOver = [&](const QString& id, qint64 version) {
        Dict taken = *book(id);
        taken.ownerId = userId;
        taken.name = QStringLiteral("我的");
        QJsonObject dict =
            remoteEntry(QStringLiteral("UPDATE"), QStringLiteral("dict"), id, taken.toJsonText());
        QJsonObject unlink =
            remoteEntry(QStringLiteral("DELETE"), QStringLiteral("dict_word"), id + QStringLiteral("-w1"),
                        link(id, QStringLiteral("w1"), 1).toJsonText());
        dict.insert(QStringLiteral("version"), version);
        unlink.insert(QStringLiteral("version"), version);
        return QJsonArray{dict, unlink};
    };
    const auto withAll = [](QJsonArray reply, const QJsonArray& more) {
        for (const QJsonValue& e : more)
            reply.append(e);
        return reply;
    };
    struct Case {
        const char* name;
        // The reply, given the back end's own one and its version.
        std::function<QJsonArray(const QJsonArray& honest, qint64 version)> reply;
    };
    const Case cases[] = {
        {"an own entry past the version the back end reported",
         [&](const QJsonArray& honest, qint64 version) {
             QJsonObject ahead = remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"),
                                             userId + QStringLiteral("-lie"),
                                             learningWord(userId, QStringLiteral("lie"), 2).toJsonText());
             ahead.insert(QStringLiteral("version"), version + 1);
             return withAll(honest, QJsonArray{ahead});
         }},
        {"the general dictionary handed to the learner",
         [&](const QJsonArray& honest, qint64 version) {
             return withAll(honest, handedOver(general, version));
         }},
        {"another learner's book handed to the learner",
         [&](const QJsonArray& honest, qint64 version) {
             return withAll(honest, handedOver(others, version));
         }},
        {"one entry id twice with different contents",
         [&](const QJsonArray& honest, qint64) {
             QJsonObject copy;
             for (const QJsonValue& e : honest)
                 if (e.toObject().value(QStringLiteral("table_")) == QLatin1String("learning_word"))
                     copy = e.toObject();
             LearningWord changed =
                 LearningWord::fromJsonText(copy.value(QStringLiteral("record")).toString());
             changed.lifeValue += 3;
             copy.insert(QStringLiteral("record"), changed.toJsonText());
             return withAll(honest, QJsonArray{copy});
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const QString before = QStringLiteral("b%1").arg(round);
        const QString after = QStringLiteral("a%1").arg(round);
        second.use();
        test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, before, 2), true));
        sync();
        clock.clock().advanceMs(2000);

        first.use();
        const std::optional<qint64> versionBefore = localVersion();
        const QJsonArray reply = c.reply(entriesAfter(versionBefore.value_or(1)), serverVersion());
        setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                             {QStringLiteral("data"), reply},
                             {QStringLiteral("times"), 1}});
        EXPECT_ANY_THROW(sync());
        EXPECT_EQ(localVersion(), versionBefore);
        EXPECT_FALSE(localWord(before).has_value()) << "nothing of the reply is written";
        EXPECT_FALSE(localWord(QStringLiteral("lie")).has_value());
        for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
            EXPECT_EQ(book(it.key())->ownerId, it.value());
            EXPECT_EQ(test::blockOn(db().dictWordsDao().getDictWordCount(it.key())), 2);
        }

        clock.clock().advanceMs(2000);
        second.use();
        test::blockOn(db().bookmarksDao().saveBookmark(bookmark(userId, after, after), true));
        sync();
        first.use();
        for (int i = 0; i < 3; ++i)
            sync();
        EXPECT_TRUE(localWord(before).has_value());
        EXPECT_TRUE(test::blockOn(db().bookmarksDao().getById(after)).has_value());
        syncAll(1);
        expectConverged();
        clock.clock().advanceMs(2000);
    }
}

// What those refusals must not take for a reply that cannot be right: another installation's upload
// between the two queries of a run (its entries pass the version the first query reported), and an
// entry the back end sends twice alike (an older back end stored an upload sent again twice).
TEST_P(ThreeInstallationsTest, RepliesThatCanBeRightAreTaken) {
    second.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("early"), 2), true));
    sync();
    first.use();
    gate->set(QStringLiteral("/getNewDbLogs.do"), 1, false, [&] {
        second.use();
        test::blockOn(
            db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("racing"), 3), true));
        EXPECT_NO_THROW(sync());
        first.use();
    });
    EXPECT_NO_THROW(sync());
    EXPECT_EQ(gate->seen, 1);
    EXPECT_TRUE(localWord(QStringLiteral("early")).has_value());
    EXPECT_TRUE(localWord(QStringLiteral("racing")).has_value());
    EXPECT_EQ(localVersion(), serverVersion());

    clock.clock().advanceMs(2000);
    second.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("twice"), 4), true));
    sync();
    first.use();
    QJsonArray reply = entriesAfter(*localVersion());
    ASSERT_FALSE(reply.isEmpty());
    reply.append(reply.last());
    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                         {QStringLiteral("data"), reply},
                         {QStringLiteral("times"), 1}});
    EXPECT_NO_THROW(sync());
    EXPECT_TRUE(localWord(QStringLiteral("twice")).has_value());
    EXPECT_EQ(localVersion(), serverVersion());
    syncAll(1);
    expectConverged();
}

struct FixedDice : Dice {
    int value;
    explicit FixedDice(int v)
        : value(v) {}
    int roll() override { return value; }
};

// The learner checks in on one installation, and the one dice throw it earns is thrown there and on
// another installation before they meet. Both throws count: each is a row of the points history that
// the learner was shown, and the balance every installation and the back end end with is the one that
// history adds up to; the throws left end at none.
TEST_P(ThreeInstallationsTest, OneDiceChanceThrownOnTwoInstallationsCountsBothThrowsEverywhere) {
    DbSyncRequester::setHandler({}); // the test synchronises itself
    const UntypedResult login =
        test::blockOn(Api::client().checkUser(QStringLiteral("learner@example.com"),
                                              QStringLiteral("secret-1"), ClientType::windows, std::nullopt));
    ASSERT_TRUE(login.success && login.data);
    UserVo vo = UserVo::fromJson(*login.data);
    vo.lastLoginTime = AppClock::now();
    const User row = userVo2User(vo);
    for (const Installation* side : sides) {
        side->use();
        test::blockOn(db().usersDao().saveUser(row, false));
    }
    syncAll(1);

    const auto pointsOnBackEnd = [&] {
        qint64 sum = 0;
        const QJsonObject rows = serverRows(QStringLiteral("user_vumble_log"));
        for (auto it = rows.begin(); it != rows.end(); ++it)
            sum += it->toObject().value(QStringLiteral("delta")).toInteger();
        return sum;
    };
    const auto pointsHere = [&] {
        qint64 sum = 0;
        for (const UserVumbleLog& v :
             test::blockOn(db().select<UserVumbleLog>(QStringLiteral("\"user_id\" = ?"), sqlParams(userId))))
            sum += v.delta;
        return sum;
    };
    const auto balanceOnBackEnd = [&] {
        return serverRows(QStringLiteral("user"))
            .value(userId)
            .toObject()
            .value(QStringLiteral("vumble"))
            .toInteger();
    };
    struct Case {
        const char* name;
        qint64 msBetween;
        bool throwerFirst; // the first thrower synchronises first
        bool slowLine;     // every upload waits on its way
    };
    const Case cases[] = {
        {"seconds apart", 3000, true, false},
        {"within one second", 300, true, false},
        {"the later thrower synchronises first", 3000, false, false},
        {"on a slow line", 3000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.clock().advanceDays(1);
        first.use();
        ASSERT_TRUE(test::blockOn(StudyBo::instance().saveDakaRecord()).success);
        sync();
        syncAll(1);
        const qint64 balanceBefore = localUser().vumble;
        const qint64 historyBefore = pointsHere();
        ASSERT_EQ(balanceOnBackEnd(), balanceBefore);
        ASSERT_EQ(localUser().throwDiceChance, 1);

        StudyBo::instance().setDice(std::make_shared<FixedDice>(2));
        ASSERT_TRUE(test::blockOn(StudyBo::instance().throwDiceAndSave()).success);
        clock.clock().advanceMs(c.msBetween);
        second.use();
        ASSERT_EQ(localUser().throwDiceChance, 1);
        StudyBo::instance().setDice(std::make_shared<FixedDice>(19));
        ASSERT_TRUE(test::blockOn(StudyBo::instance().throwDiceAndSave()).success);
        StudyBo::instance().setDice(nullptr);
        clock.clock().advanceMs(c.msBetween);
        sides = c.throwerFirst ? std::vector<Installation*>{&first, &second, &third}
                               : std::vector<Installation*>{&second, &first, &third};
        if (c.slowLine)
            setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/syncUserDb.do")},
                                 {QStringLiteral("delayMs"), 50}});
        syncAll(2);
        clearFaults();

        expectConverged();
        EXPECT_EQ(pointsOnBackEnd(), historyBefore + 2 + 19);
        EXPECT_EQ(balanceOnBackEnd(), balanceBefore + 2 + 19);
        for (const Installation* side : sides) {
            side->use();
            SCOPED_TRACE(side->zone.toStdString());
            EXPECT_EQ(pointsHere(), historyBefore + 2 + 19);
            EXPECT_EQ(localUser().vumble, balanceBefore + 2 + 19);
            EXPECT_EQ(localUser().throwDiceChance, 0);
        }
        sides = {&first, &second, &third};
    }
}

// A learner whose account starts with a balance that no points history explains (as the demo learner
// does), on three installations.
class PointsHistoryTest : public ThreeInstallationsTest {
protected:
    PointsHistoryTest() { learnerFields = QJsonObject{{QStringLiteral("vumble"), unexplained}}; }

    static constexpr qint64 unexplained = 75;

    // The learner's row as the app stores it at a login, on every installation.
    void logInEverywhere() {
        const UntypedResult login = test::blockOn(
            Api::client().checkUser(QStringLiteral("learner@example.com"), QStringLiteral("secret-1"),
                                    ClientType::windows, std::nullopt));
        ASSERT_TRUE(login.success && login.data);
        UserVo vo = UserVo::fromJson(*login.data);
        vo.lastLoginTime = AppClock::now();
        const User row = userVo2User(vo);
        for (const Installation* side : sides) {
            side->use();
            test::blockOn(db().usersDao().saveUser(row, false));
        }
    }
    // A duel's result as the game server records it; `hears`: the installation whose duel page
    // receives "scoreAdjust" (none: the result reaches no installation).
    void duel(const Installation* hears, int score, int points) {
        const QJsonValue logId = standIn
                                     .json(QStringLiteral("POST"), QStringLiteral("/__test/duel/result"),
                                           QJsonObject{{QStringLiteral("userId"), userId},
                                                       {QStringLiteral("won"), score > 0},
                                                       {QStringLiteral("scoreDelta"), score},
                                                       {QStringLiteral("vumbleDelta"), points}})
                                     .value(QStringLiteral("logId"));
        if (hears)
            scoreAdjust(*hears, score, points, logId);
        expectedPoints += points;
        expectedScore += score;
    }
    // "scoreAdjust" [score, points, logId] as the duel page writes it on the installation.
    void scoreAdjust(const Installation& side, int score, int points, const QJsonValue& logId) {
        side.use();
        std::optional<QString> id;
        if (logId.isString())
            id = logId.toString();
        MyGame::writeScoreAdjust(userId, score, points, id);
        // The write queued for the database before this read: once the read is answered it is done.
        test::blockOn(db().usersDao().getUserById(userId));
    }
    void throwDice(const Installation& side, int roll) {
        side.use();
        StudyBo::instance().setDice(std::make_shared<FixedDice>(roll));
        const Result<int> thrown = test::blockOn(StudyBo::instance().throwDiceAndSave());
        StudyBo::instance().setDice(nullptr);
        ASSERT_TRUE(thrown.success) << thrown.msg.value_or(QString()).toStdString();
        expectedPoints += thrown.data.value_or(0);
    }
    // The day's check-in, on the next day (one a day).
    void checkIn(const Installation& side) {
        clock.clock().advanceDays(1);
        side.use();
        ASSERT_TRUE(test::blockOn(StudyBo::instance().saveDakaRecord()).success);
    }
    qint64 historyHere() {
        qint64 sum = 0;
        for (const UserVumbleLog& v :
             test::blockOn(db().select<UserVumbleLog>(QStringLiteral("\"user_id\" = ?"), sqlParams(userId))))
            sum += v.delta;
        return sum;
    }
    qint64 historyOnBackEnd() {
        qint64 sum = 0;
        const QJsonObject rows = serverRows(QStringLiteral("user_vumble_log"));
        for (auto it = rows.begin(); it != rows.end(); ++it)
            sum += it->toObject().value(QStringLiteral("delta")).toInteger();
        return sum;
    }
    // Every installation and the stand-in hold the balance the points history adds up to on top of the
    // unexplained start, and the game score of the duels played.
    void expectBalanceFollowsHistory() {
        expectConverged();
        EXPECT_EQ(historyOnBackEnd(), expectedPoints - unexplained);
        const QJsonObject figures = serverState().value(QStringLiteral("figures")).toObject();
        EXPECT_EQ(figures.value(QStringLiteral("vumble")).toInteger(), expectedPoints)
            << "the stand-in's account";
        EXPECT_EQ(figures.value(QStringLiteral("gameScore")).toInteger(), expectedScore);
        const QJsonObject logged = serverRows(QStringLiteral("user")).value(userId).toObject();
        if (!logged.isEmpty()) {
            EXPECT_EQ(logged.value(QStringLiteral("vumble")).toInteger(), expectedPoints)
                << "the stand-in's log";
            EXPECT_EQ(logged.value(QStringLiteral("gameScore")).toInteger(), expectedScore);
        }
        for (const Installation* side : sides) {
            side->use();
            SCOPED_TRACE(side->zone.toStdString());
            EXPECT_EQ(historyHere(), expectedPoints - unexplained);
            EXPECT_EQ(localUser().vumble, expectedPoints);
            EXPECT_EQ(localUser().gameScore, expectedScore);
        }
    }

    qint64 expectedPoints = unexplained;
    qint64 expectedScore = 0;
};

INSTANTIATE_TEST_SUITE_P(ThreeZones, PointsHistoryTest, ::testing::Values("UTC"),
                         [](const auto&) { return std::string("UtcBeijingLosAngeles"); });

// Whatever moves the learner's points (a duel won, lost, cut or left, with its result reaching an
// installation or not, or reaching it only after the sync brought it; a check-in; dice thrown on one,
// two or three installations on one chance; edits of the users row on two installations in one
// second), the balance moves by exactly what the points history adds, on every installation and the
// stand-in, and a balance no history explains stays. Every throw of a chance thrown on several
// installations counts: each was thrown and shown, with its row in the history.
TEST_P(PointsHistoryTest, TheBalanceMovesByExactlyWhatThePointsHistoryAddsOnEveryPath) {
    DbSyncRequester::setHandler({}); // the test synchronises itself
    logInEverywhere();
    syncAll(1);
    {
        SCOPED_TRACE("a balance no history explains");
        expectBalanceFollowsHistory();
    }

    const auto step = [&](const char* name, const std::function<void()>& act) {
        SCOPED_TRACE(name);
        clock.clock().advanceMs(3000);
        act();
        syncAll(2);
        expectBalanceFollowsHistory();
    };
    step("a duel won, its result on one installation", [&] { duel(&first, 10, 2); });
    step("a duel lost, its result on another", [&] { duel(&second, -5, -1); });
    step("a duel cut, its result on none", [&] { duel(nullptr, 10, 2); });
    step("a duel left, its result arriving after the sync brought it", [&] {
        const QJsonValue logId = standIn
                                     .json(QStringLiteral("POST"), QStringLiteral("/__test/duel/result"),
                                           QJsonObject{{QStringLiteral("userId"), userId},
                                                       {QStringLiteral("won"), false},
                                                       {QStringLiteral("scoreDelta"), -5},
                                                       {QStringLiteral("vumbleDelta"), -1}})
                                     .value(QStringLiteral("logId"));
        expectedPoints -= 1;
        expectedScore -= 5;
        third.use();
        sync();
        scoreAdjust(third, -5, -1, logId);
    });
    step("two duels, one result heard, then synchronised together", [&] {
        duel(&third, 10, 2);
        duel(nullptr, -5, -1);
    });
    step("a check-in and its throw on one installation", [&] {
        checkIn(third);
        throwDice(third, 7);
    });
    step("one chance thrown on two installations", [&] {
        checkIn(first);
        syncAll(2);
        throwDice(first, 2);
        clock.clock().advanceMs(300);
        throwDice(second, 19);
    });
    step("one chance thrown on three installations", [&] {
        checkIn(second);
        syncAll(2);
        throwDice(first, 3);
        throwDice(second, 4);
        throwDice(third, 5);
    });
    step("edits of the users row on two installations in one second, a duel's result heard on one", [&] {
        duel(&first, 10, 2);
        first.use();
        setWordsPerDay(30);
        second.use();
        setWordsPerDay(40);
        duel(&second, -5, -1);
    });
}

// The back end takes an upload that moves the learner's points and its answer is lost (the line
// dropped, the program killed): the next run gets the same rows back as the back end's. They count
// once, on every path that leads there: a throw, a throw with a duel heard before the next run, a
// duel's result heard again after the lost answer, a run killed while a duel's result waits to be
// written, and every installation losing its answer at once.
TEST_P(PointsHistoryTest, ThePointsBalanceHoldsWhenAnUploadsAnswerIsLost) {
    DbSyncRequester::setHandler({}); // the test synchronises itself
    logInEverywhere();
    syncAll(1);
    const auto loseUploadAnswer = [&] {
        killer->afterAnswer = true;
        killer->countdown = 2; // the version, the entries, then the upload's answer
        EXPECT_ANY_THROW(sync());
        killer->countdown = -1;
        killer->afterAnswer = false;
    };
    const auto recordDuel = [&](int score, int points) {
        expectedPoints += points;
        expectedScore += score;
        return standIn
            .json(QStringLiteral("POST"), QStringLiteral("/__test/duel/result"),
                  QJsonObject{{QStringLiteral("userId"), userId},
                              {QStringLiteral("won"), score > 0},
                              {QStringLiteral("scoreDelta"), score},
                              {QStringLiteral("vumbleDelta"), points}})
            .value(QStringLiteral("logId"));
    };
    const auto step = [&](const char* name, const std::function<void()>& act) {
        SCOPED_TRACE(name);
        clock.clock().advanceMs(3000);
        act();
        syncAll(2);
        expectBalanceFollowsHistory();
    };
    step("a throw", [&] {
        checkIn(first);
        syncAll(2);
        throwDice(first, 5);
        first.use();
        loseUploadAnswer();
    });
    step("a throw, and a duel heard before the next run", [&] {
        checkIn(second);
        syncAll(2);
        throwDice(second, 6);
        second.use();
        loseUploadAnswer();
        duel(&second, 10, 2);
    });
    step("a duel's result heard again after the lost answer", [&] {
        const QJsonValue logId = recordDuel(10, 2);
        scoreAdjust(first, 10, 2, logId);
        first.use();
        loseUploadAnswer();
        scoreAdjust(first, 10, 2, logId);
        sync();
        scoreAdjust(first, 10, 2, logId);
    });
    step("a run killed while a duel's result waits to be written", [&] {
        checkIn(first);
        syncAll(2);
        throwDice(first, 3);
        first.use();
        gate->set(QStringLiteral("/syncUserDb.do"), 1, true, [&] {
            // Queued behind the run's transaction, as the duel page writes it.
            MyGame::writeScoreAdjust(userId, -5, -1, recordDuel(-5, -1).toString());
        });
        EXPECT_ANY_THROW(sync());
        gate->set({}, 0, false, {});
        test::blockOn(db().usersDao().getUserById(userId));
    });
    step("every installation loses its answer", [&] {
        checkIn(third);
        syncAll(2);
        duel(&first, 10, 2);
        duel(&second, -5, -1);
        throwDice(third, 9);
        for (const Installation* side : sides) {
            side->use();
            loseUploadAnswer();
        }
    });
}

// The learner's raw-word books as one installation holds them.
static qint64 rawBooksOf(const QString& userId) {
    return test::blockOn(db().count<Dict>(QStringLiteral("\"owner_id\" = ? AND \"name\" = ?"),
                                          sqlParams(userId, QStringLiteral("生词本"))));
}

// A reply hands the learner a book this installation never held (another learner's raw-word book) by
// naming the learner as its owner: as an update of it, renamed, or as a second raw-word book. The book
// is not taken from the reply's word alone: the rest of the reply is, the sync reports no failure, and
// every later synchronisation goes through, with the other installations' changes arriving.
TEST_P(ThreeInstallationsTest, ABookNeverHeldHereIsNotTakenAsTheLearnersFromAReply) {
    const QJsonObject othersBooks = anotherLearnersBooks();
    ASSERT_EQ(othersBooks.size(), 1);
    const Dict theirs =
        Dict::fromJsonText(QString::fromUtf8(QJsonDocument(othersBooks.begin()->toObject()).toJson()));
    startWithRawWords({"apple", "bag"});
    struct Case {
        const char* operate;
        const char* name;
    };
    const Case cases[] = {{"UPDATE", "生词本"}, {"UPDATE", "英语课本"}, {"INSERT", "生词本"}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operate) + " " + c.name);
        ++round;
        const QString mark = QStringLiteral("b%1").arg(round);
        second.use();
        test::blockOn(db().bookmarksDao().saveBookmark(bookmark(userId, mark, mark), true));
        sync();
        clock.clock().advanceMs(2000);

        first.use();
        Dict handed = theirs;
        handed.ownerId = userId;
        handed.name = QString::fromUtf8(c.name);
        QJsonObject forged = remoteEntry(QString::fromLatin1(c.operate), QStringLiteral("dict"), theirs.id,
                                         handed.toJsonText());
        forged.insert(QStringLiteral("version"), serverVersion());
        QJsonArray reply = entriesAfter(*localVersion());
        reply.append(forged);
        setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                             {QStringLiteral("data"), reply},
                             {QStringLiteral("times"), 1}});
        EXPECT_NO_THROW(sync());
        EXPECT_FALSE(test::blockOn(db().dictsDao().findById(theirs.id)).has_value());
        EXPECT_EQ(rawBooksOf(userId), 1);
        EXPECT_TRUE(test::blockOn(db().bookmarksDao().getById(mark)).has_value());

        clock.clock().advanceMs(2000);
        first.use();
        addRawWord(QStringLiteral("w%1").arg(round));
        EXPECT_NO_THROW(sync());
        syncAll(2);
        expectConverged();
        for (const Installation* side : sides) {
            side->use();
            EXPECT_EQ(rawBooksOf(userId), 1);
            EXPECT_EQ(rawWords().last(), QStringLiteral("w%1").arg(round));
        }
        EXPECT_FALSE(serverRows(QStringLiteral("dict")).contains(theirs.id));
    }
}

// An installation that holds two raw-word books of the learner (taken from replies by an older version
// of this program) stopped every synchronisation and every addition for good. The next synchronisation
// keeps the one the back end holds as the learner's, moves the other's words into it, and carries on;
// the words reach every side. The other is a book the back end does not know, or another learner's
// (older, and as empty as the learner's own).
TEST_P(ThreeInstallationsTest, TwoRawWordBooksHeldHereAreMadeOneAndSyncCarriesOn) {
    const QString othersBook = anotherLearnersBooks().begin().key();
    struct Case {
        const char* name;
        QString id;
        QStringList links;
        QStringList before; // the learner's own book
        QStringList after;
    };
    const Case cases[] = {
        {"a book the back end does not know",
         QStringLiteral("taken-over"),
         {"cat", "bag"},
         {"apple", "bag"},
         {"apple", "bag", "cat"}},
        {"another learner's book", othersBook, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithRawWords(c.before);
        first.use();
        const Dict extra = holdASecondRawBook(c.id);
        qint64 seq = 0;
        for (const QString& word : c.links)
            test::blockOn(db().dictWordsDao().insertEntity(link(extra.id, word, ++seq), false));
        ASSERT_EQ(rawBooksOf(userId), 2);

        EXPECT_NO_THROW(sync());
        EXPECT_EQ(rawBooksOf(userId), 1);
        EXPECT_EQ(rawBook(), rawDictId());
        EXPECT_EQ(rawWords(), c.after);
        addRawWord(QStringLiteral("dog"));
        syncAll(2);
        expectConverged();
        for (const Installation* side : sides) {
            side->use();
            EXPECT_EQ(rawWords(), QStringList(c.after) << QStringLiteral("dog"));
        }
        EXPECT_FALSE(serverRows(QStringLiteral("dict")).contains(c.id));
        clock.clock().advanceMs(2000);
    }
}

// The same two raw-word books while the back end cannot say whose each is (no answer for the books'
// resources): the learner's own book (empty, as a new learner's is) and another learner's (taken from a
// reply by an older version of this program, as empty and older). Neither is dropped on a guess: the
// learner's own book stays here until the back end can tell, and once it can, the other goes. Words the
// learner adds meanwhile on another installation arrive here, and words added here reach every side.
TEST_P(ThreeInstallationsTest, TwoRawWordBooksWaitForTheBackEndToSayWhichIsTheLearners) {
    const QString othersBook = anotherLearnersBooks().begin().key();
    startWithRawWords({});
    const QString own = rawDictId();
    first.use();
    holdASecondRawBook(othersBook);
    ASSERT_EQ(rawBooksOf(userId), 2);

    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/res/getDictResById.do")},
                         {QStringLiteral("status"), 503}});
    try {
        sync();
    } catch (const std::exception&) {
        // the run may fail while the back end cannot tell: it is tried again
    }
    clearFaults();
    EXPECT_TRUE(test::blockOn(db().dictsDao().findById(own)).has_value())
        << "the learner's own book was dropped on a guess";

    clock.clock().advanceMs(2000);
    second.use();
    addRawWord(QStringLiteral("apple"));
    sync();
    first.use();
    EXPECT_NO_THROW(sync());
    EXPECT_EQ(rawBooksOf(userId), 1);
    EXPECT_EQ(rawBook(), own);
    addRawWord(QStringLiteral("bag"));
    EXPECT_NO_THROW(syncAll(2));
    expectConverged();
    for (const Installation* side : sides) {
        side->use();
        EXPECT_EQ(rawWords(), (QStringList{QStringLiteral("apple"), QStringLiteral("bag")}));
    }
    EXPECT_EQ(backEndRawWords(), (QStringList{QStringLiteral("apple"), QStringLiteral("bag")}));
}

// A back end that answers the books' resources with a status (a gateway that forbids the route, a
// proxy's 404) says nothing about whose a book is: neither raw-word book is dropped for it, also when
// the learner's own is the older one and asked about first. Once the back end answers, the other goes.
TEST_P(ThreeInstallationsTest, AStatusForTheBooksResourcesDropsNeitherRawWordBook) {
    const QString othersBook = anotherLearnersBooks().begin().key();
    for (const int status : {403, 404}) {
        SCOPED_TRACE(status);
        startWithRawWords({});
        const QString own = rawDictId();
        first.use();
        const std::optional<Dict> ownHere = test::blockOn(db().dictsDao().findById(own));
        ASSERT_TRUE(ownHere.has_value());
        holdASecondRawBook(othersBook, ownHere->createTime.addDays(1));
        ASSERT_EQ(rawBooksOf(userId), 2);

        setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/res/getDictResById.do")},
                             {QStringLiteral("status"), status}});
        try {
            sync();
        } catch (const std::exception&) {
            // the run may fail while the back end cannot tell: it is tried again
        }
        clearFaults();
        EXPECT_EQ(rawBooksOf(userId), 2);
        EXPECT_TRUE(test::blockOn(db().dictsDao().findById(own)).has_value())
            << "the learner's own book was dropped for a status";

        clock.clock().advanceMs(2000);
        EXPECT_NO_THROW(sync());
        EXPECT_EQ(rawBooksOf(userId), 1);
        EXPECT_EQ(rawBook(), own);
        addRawWord(QStringLiteral("apple"));
        EXPECT_NO_THROW(syncAll(2));
        expectConverged();
        clock.clock().advanceMs(2000);
    }
}

// Two installations save the bookmark of one list before they meet, each under an id of its own. Every
// synchronisation goes through, every side and the back end end with one bookmark of that list, the
// later save, and a later save on any side reaches the others. A list saved on one installation only
// travels as before, under its own id.
TEST_P(ThreeInstallationsTest, ABookmarkSavedOnTwoInstallationsEndsAsTheLaterSaveEverywhere) {
    const QString list = QStringLiteral("生词本");
    const QString alone = QStringLiteral("今日新词");
    const auto save = [&](Installation& side, const QString& name, const char* spell, int position) {
        side.use();
        const Result<std::monostate> saved = test::blockOn(
            BookmarkBo::instance().saveBookMark(name, QString::fromLatin1(spell), position, userId));
        ASSERT_TRUE(saved.success) << saved.msg.value_or(QString()).toStdString();
        clock.clock().advanceMs(1500);
    };
    // "spell position" of each row of the list, on the current side.
    const auto marks = [&](const QString& name) {
        QStringList out;
        for (const BookMark& b : test::blockOn(db().select<BookMark>(
                 QStringLiteral("\"user_id\" = ? AND \"book_mark_name\" = ?"), sqlParams(userId, name))))
            out << QStringLiteral("%1 %2").arg(b.spell).arg(b.position);
        return out;
    };
    const auto everywhere = [&](const QString& name, const QString& expected) {
        for (const Installation* side : sides) {
            side->use();
            SCOPED_TRACE(side->database->filePath().toStdString());
            EXPECT_EQ(marks(name), QStringList{expected});
        }
        QStringList atBackEnd;
        const QJsonObject rows = serverRows(QStringLiteral("book_mark"));
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if (it->toObject().value(QStringLiteral("bookMarkName")).toString() == name)
                atBackEnd << QStringLiteral("%1 %2")
                                 .arg(it->toObject().value(QStringLiteral("spell")).toString())
                                 .arg(it->toObject().value(QStringLiteral("position")).toInt());
        EXPECT_EQ(atBackEnd, QStringList{expected}) << "the back end";
    };

    for (const Installation* side : sides) {
        side->use();
        test::blockOn(
            db().usersDao().saveUser(localUser(), false)); // the signed-in learner, as the app holds it
    }
    save(first, list, "apple", 5);
    save(second, list, "cat", 9);
    save(third, alone, "dog", 3);
    const auto rowsAtBackEnd = [&](const QString& name) {
        int n = 0;
        const QJsonObject rows = serverRows(QStringLiteral("book_mark"));
        for (auto it = rows.begin(); it != rows.end(); ++it)
            n += it->toObject().value(QStringLiteral("bookMarkName")).toString() == name ? 1 : 0;
        return n;
    };
    for (const Installation* side : sides) {
        side->use();
        EXPECT_NO_THROW(sync());
    }
    EXPECT_EQ(rowsAtBackEnd(list), 1) << "the row that lost leaves the back end in the same run";
    EXPECT_NO_THROW(syncAll(2));
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('\n')).toStdString();
    everywhere(list, QStringLiteral("cat 9"));
    everywhere(alone, QStringLiteral("dog 3"));
    expectConverged();

    save(first, list, "egg", 12);
    save(third, alone, "fig", 4);
    EXPECT_NO_THROW(syncAll(2));
    everywhere(list, QStringLiteral("egg 12"));
    everywhere(alone, QStringLiteral("fig 4"));

    // Within one second on two sides: one answer everywhere all the same.
    save(second, list, "hat", 2);
    clock.clock().advanceMs(-1400);
    save(third, list, "ink", 7);
    EXPECT_NO_THROW(syncAll(3));
    first.use();
    const QStringList settled = marks(list);
    ASSERT_EQ(settled.size(), 1);
    everywhere(list, settled.first());
    expectConverged();
}

// A word added while an installation's clock ran ahead carries that time in the renumbering another
// installation sends after a removal of its own. When the first, its clock set right, removes the word,
// that renumbering is the removed link sent again, not an addition after the removal: the word stays
// removed on every side. A word another side really adds again after a removal comes back.
TEST_P(ThreeInstallationsTest, ARenumberingOfAWordAddedAheadDoesNotUndoItsRemoval) {
    struct Case {
        const char* name;
        qint64 aheadMs;
    };
    const Case cases[] = {
        {"a minute ahead", 60'000}, {"an hour ahead", 3'600'000}, {"a day ahead", 86'400'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithRawWords({"apple", "bag", "cat"});
        first.use();
        clock.clock().advanceMs(c.aheadMs);
        addRawWord(QStringLiteral("about"));
        sync();
        clock.clock().advanceMs(-c.aheadMs + 2000);

        second.use();
        sync();
        removeRawWord(QStringLiteral("bag"));
        sync();
        clock.clock().advanceMs(2000);

        first.use();
        removeRawWord(QStringLiteral("about"));
        sync();
        syncAll(2);
        expectConverged();
        for (const Installation* side : sides) {
            side->use();
            EXPECT_EQ(rawWords(), (QStringList{QStringLiteral("apple"), QStringLiteral("cat")}));
        }
        clock.clock().advanceMs(c.aheadMs + 2000);
    }

    // The neighbour: the first removes a word, the second removes it as well and adds it again later,
    // before the first synchronises. The addition came after the first's removal, and stays.
    startWithRawWords({"apple", "bag", "cat"});
    first.use();
    removeRawWord(QStringLiteral("bag"));
    clock.clock().advanceMs(2000);
    second.use();
    removeRawWord(QStringLiteral("bag"));
    sync();
    clock.clock().advanceMs(2000);
    addRawWord(QStringLiteral("bag"));
    sync();
    clock.clock().advanceMs(2000);
    first.use();
    sync();
    syncAll(2);
    expectConverged();
    for (const Installation* side : sides) {
        side->use();
        EXPECT_EQ(rawWords(),
                  (QStringList{QStringLiteral("apple"), QStringLiteral("cat"), QStringLiteral("bag")}));
    }
}

// The second installation's run merges the first's new nickname into its own change of the daily
// count and uploads that row, but its answer is lost: the run's rewrite of its pending entry is gone with
// it, and the back end sends the upload back as this side's own. A later change of the daily count here
// must not take the nickname back on every side: the first's change is merged again. Without the lost
// answer the same changes end the same way.
TEST_P(SyncConvergenceTest, AChangeMergedInARunWhoseAnswerWasLostIsNotTakenBack) {
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answer kept");
        const QString nick = QStringLiteral("学习者%1").arg(answerLost ? 2 : 1);
        for (const Installation* side : sides) {
            side->use();
            test::blockOn(db().usersDao().saveUser(localUser(), false)); // the signed-in learner's row
        }
        syncAll(2);
        first.use();
        User me = localUser();
        me.nickName = nick;
        test::blockOn(db().usersDao().saveUser(me, true));
        sync();
        clock.clock().advanceMs(2000);

        second.use();
        setWordsPerDay(30);
        if (answerLost) {
            killer->afterAnswer = true;
            killer->countdown = 2; // the version, the entries, then the upload's answer
            EXPECT_ANY_THROW(sync());
            killer->countdown = -1;
            killer->afterAnswer = false;
        }
        clock.clock().advanceMs(2000);
        setWordsPerDay(35);
        sync();
        syncAll(2);
        for (const Installation* side : sides) {
            side->use();
            const std::optional<User> stored = test::blockOn(db().usersDao().getUserById(userId));
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->nickName, std::optional<QString>(nick));
            EXPECT_EQ(stored->wordsPerDay, 35);
        }
        clock.clock().advanceMs(2000);
    }
}

// The honest ways to a second raw-word book of the learner on one installation end with one book: only
// the back end makes a learner's raw-word book (two installations of a new learner hold none before
// their first synchronisation, and get the same one), the import of the learner's own book before the
// first synchronisation is that book under its id, and a sign-in on an installation that held another
// learner leaves that learner's book theirs. Every later synchronisation of both learners goes through.
TEST_P(SyncConvergenceTest, EveryHonestPathEndsWithOneRawWordBookOfTheLearner) {
    const QString book = rawDictId();
    ASSERT_FALSE(book.isEmpty());
    first.use();
    EXPECT_EQ(rawBooksOf(userId), 0) << "no installation makes one of its own";
    ASSERT_TRUE(test::blockOn(BookResources::downloadADict(book, {})));
    EXPECT_EQ(rawBooksOf(userId), 1);

    const QString other = standIn.addLearner(QStringLiteral("other@example.com"), QStringLiteral("secret-2"));
    const auto logIn = [&](const char* email, const char* password) {
        const UntypedResult login = test::blockOn(Api::client().checkUser(
            QString::fromLatin1(email), QString::fromLatin1(password), ClientType::windows, std::nullopt));
        ASSERT_TRUE(login.success) << login.toString().toStdString();
    };
    second.use();
    logIn("other@example.com", "secret-2");
    test::blockOn(syncUserDb(other));
    EXPECT_EQ(rawBooksOf(other), 1);
    logIn("learner@example.com", "secret-1");

    syncBoth(1);
    for (const Installation* side : sides) {
        side->use();
        EXPECT_EQ(rawBooksOf(userId), 1);
        EXPECT_EQ(rawBook(), book);
    }
    first.use();
    addRawWord(QStringLiteral("w1"));
    second.use();
    addRawWord(QStringLiteral("w2"));
    syncBoth(2);
    expectConverged();
    EXPECT_EQ(rawBooksOf(other), 1);
    logIn("other@example.com", "secret-2");
    EXPECT_NO_THROW(test::blockOn(syncUserDb(other)));
    EXPECT_EQ(rawBooksOf(other), 1);
    logIn("learner@example.com", "secret-1");
}

// Random writes of every kind the learner's data holds, on three installations in three zones, often
// of one record within one second of each other, with runs killed at random points and uploads split
// into small batches so that a kill can fall between two of them. In the end every installation and
// the back end hold the same rows and the same raw-word book in the same order, and every write of a
// record of its own arrived exactly once.
TEST_P(ThreeInstallationsTest, RandomWritesOfEveryKindConvergeAndKilledRunsDeliverEachOnce) {
    compareWordsPerDay = true;
    UserDbSync::setUploadLimits({3, 1 << 20});
    startWithRawWords({"apple", "bag", "cat"});

    // A failing seed (in the trace) replays with WELKO_SYNC_SEED.
    const quint32 seed = qEnvironmentVariableIsSet("WELKO_SYNC_SEED")
                             ? qEnvironmentVariable("WELKO_SYNC_SEED").toUInt()
                             : QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator dice(seed);
    const auto pick = [&](const QStringList& from) {
        return from.at(qsizetype(dice.bounded(quint32(from.size()))));
    };
    const QStringList pool{"apple", "bag", "cat", "dog", "egg", "fig", "gum", "hat", "ink"};
    int uniques = 0;
    QSet<QString> written;
    int kills = 0;

    // One record each that all installations keep changing.
    const auto sharedEdit = [&](int value) {
        switch (dice.bounded(5)) {
        case 0:
            setWordsPerDay(10 * value);
            break;
        case 1:
            test::blockOn(db().learningWordsDao().saveEntity(
                learningWord(userId, QStringLiteral("shared"), value), true));
            break;
        case 2:
            test::blockOn(db().bookmarksDao().saveBookmark(
                bookmark(userId, QStringLiteral("shared"), QString::number(value)), true));
            break;
        case 3: {
            LearningDict plan{userId,       rawBook(), false,           false,
                              std::nullopt, value,     AppClock::now(), AppClock::now()};
            test::blockOn(db().learningDictsDao().saveEntity(plan, true));
            break;
        }
        default: {
            const UserStudyStep step{userId,          QStringLiteral("spell"),
                                     value,           QStringLiteral("Active"),
                                     AppClock::now(), AppClock::now()};
            test::blockOn(db().userStudyStepsDao().saveUserStudyStep(step, true));
            break;
        }
        }
    };
    // A record of its own; its key ends with the returned mark.
    const auto uniqueWrite = [&]() {
        const QString id = QStringLiteral("k%1x").arg(++uniques);
        switch (dice.bounded(4)) {
        case 0:
            test::blockOn(db().bookmarksDao().saveBookmark(bookmark(userId, id, id), true));
            break;
        case 1:
            test::blockOn(
                db().learningWordsDao().saveEntity(learningWord(userId, id, 1 + int(dice.bounded(5))), true));
            break;
        case 2: {
            const UserOper op{id,
                              userId,
                              QStringLiteral("START_LEARN"),
                              AppClock::now(),
                              id,
                              AppClock::now(),
                              AppClock::now()};
            test::blockOn(db().userOpersDao().saveUserOper(op, true));
            break;
        }
        default: {
            const UserVumbleLog points{id, userId, 0, 0, AppClock::now(), QStringLiteral("test")};
            test::blockOn(db().userVumbleLogsDao().insertEntity(points, true));
            break;
        }
        }
        return id;
    };
    const auto toggle = [&](bool mastered) {
        const QString word = pick(pool);
        if (mastered) {
            if (test::blockOn(db().masteredWordsDao().getById(userId, word)))
                test::blockOn(db().masteredWordsDao().deleteMasteredWord(userId, word, true, false));
            else
                test::blockOn(db().masteredWordsDao().saveMasteredWord(
                    MasteredWord{userId, word, AppClock::now(), AppClock::now(), AppClock::now()}, true,
                    false));
        } else {
            const std::optional<UserWrongWord> wrong =
                test::blockOn(db().userWrongWordsDao().getEntity(userId, word));
            if (wrong)
                test::blockOn(db().userWrongWordsDao().deleteEntity(*wrong, true));
            else
                test::blockOn(db().userWrongWordsDao().saveEntity(
                    UserWrongWord{userId, word, AppClock::now(), AppClock::now()}, true));
        }
    };

    for (int round = 0; round < 24; ++round) {
        Installation& installation = *sides[std::size_t(dice.bounded(3))];
        installation.use();
        QStringList marks;
        const int writes = 1 + int(dice.bounded(5));
        for (int i = 0; i < writes; ++i) {
            switch (dice.bounded(8)) {
            case 0:
            case 1:
                marks << uniqueWrite();
                break;
            case 2: {
                QStringList absent = pool;
                for (const QString& word : rawWords())
                    absent.removeAll(word);
                if (!absent.isEmpty())
                    addRawWord(pick(absent));
                break;
            }
            case 3: {
                const QStringList present = rawWords();
                if (!present.isEmpty())
                    removeRawWord(pick(present));
                break;
            }
            case 4:
                sharedEdit(1 + int(dice.bounded(9)));
                break;
            case 5:
            case 6:
                toggle(dice.bounded(2) == 0);
                break;
            default:
                checkIn(QStringLiteral("打卡%1").arg(dice.bounded(100)));
                break;
            }
        }
        for (const UserDbLog& log : pending())
            for (const QString& mark : marks)
                if (log.recordId.endsWith(mark))
                    written.insert(log.id);

        // A running installation does not synchronise after every change.
        if (dice.bounded(4) != 0) {
            killer->requests = 0;
            killer->countdown = int(dice.bounded(6));
            killer->afterAnswer = dice.bounded(2) == 0;
            bool killed = false;
            try {
                sync();
            } catch (...) {
                killed = true;
            }
            killer->countdown = -1;
            if (killed) {
                ++kills;
                // The process is gone: the next start opens the file again.
                const QString path = installation.database->filePath();
                setDb(nullptr);
                installation.database.reset();
                installation.database = MyDatabase::create(path);
                installation.use();
            }
        }
        clock.clock().advanceMs(dice.bounded(2) == 0 ? dice.bounded(600) : 1000 + dice.bounded(3000));
    }
    syncAll(3);

    expectConverged();
    EXPECT_GT(kills, 0);
    QMap<QString, int> stored;
    for (const QJsonValue& entry : serverState().value(QStringLiteral("logs")).toArray())
        ++stored[entry.toObject().value(QStringLiteral("id")).toString()];
    for (const QString& id : written)
        EXPECT_EQ(stored.value(id), 1) << id.toStdString();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

// Installation 2 sets 50; installation 1, which still has 30, starts later and logs the learner in.
// The login time it writes must not carry its stale 30 over the newer 50.
TEST_P(SyncConvergenceTest, AStaleInstallationsStartDoesNotOverwriteANewerSetting) {
    compareWordsPerDay = true;
    first.use();
    setWordsPerDay(30);
    sync();
    second.use();
    sync();
    clock.clock().advanceMs(5000);
    setWordsPerDay(50);
    clock.clock().advanceMs(5000);

    first.use();
    UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
    User stored = localUser();
    stored.email = QStringLiteral("learner@example.com");
    test::blockOn(db().usersDao().saveUser(stored, false));
    const Result<UserVo> login = test::blockOn(UserBo::instance().resumeLogin(stored));
    ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
    const QDateTime loginTime = AppClock::now();
    syncBoth(2);

    expectConverged();
    EXPECT_EQ(localUser().wordsPerDay, 50);
    first.use();
    EXPECT_EQ(localUser().lastLoginTime, loginTime) << "the installation keeps its own login time";
}

// A users row of another id in the learner's change log never becomes a stored user (the next start
// would resume it); the learner's own row is taken as always.
TEST_P(SyncConvergenceTest, AUsersRowOfAnotherIdInTheLearnersLogIsNotTaken) {
    first.use();
    sync();
    second.use();
    sync();
    User evil = localUser();
    evil.id = QStringLiteral("evil");
    evil.userName = QStringLiteral("evil");
    evil.lastLoginTime = AppClock::now().addDays(1);
    QJsonObject entry = remoteEntry(QStringLiteral("INSERT"), QStringLiteral("user"), QStringLiteral("evil"),
                                    evil.toJsonText());
    entry.insert(QStringLiteral("version"), serverVersion() + 1);
    setFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/getNewDbLogs.do")},
                         {QStringLiteral("data"), QJsonArray{entry}},
                         {QStringLiteral("times"), 1}});
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("w1"), 2), true));
    sync();

    EXPECT_FALSE(test::blockOn(db().usersDao().getUserById(QStringLiteral("evil"))).has_value());
    const std::optional<User> last = test::blockOn(db().usersDao().getLastLoggedInUser());
    EXPECT_TRUE(!last || last->id == userId);
    syncBoth(2);
    expectConverged();
}

// Change-log times are whole seconds: two installations changing one record within one second give
// two entries of the same time. Synchronised in turns, all sides end with one of the two values.
TEST_P(SyncConvergenceTest, EditsOfOneRecordWithinOneSecondEndWithOneValueEverywhere) {
    compareWordsPerDay = true;
    first.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("wa"), 1), true));
    test::blockOn(
        db().bookmarksDao().saveBookmark(bookmark(userId, QStringLiteral("b1"), QStringLiteral("甲")), true));
    setWordsPerDay(20);
    sync();
    second.use();
    sync();

    struct Edit {
        const char* record;
        std::function<void(int)> write;
        std::function<QString()> read;
    };
    const std::vector<Edit> edits{
        {"今日单词", [&](int v) { setWordsPerDay(v * 10); },
         [&] { return QString::number(localUser().wordsPerDay / 10); }},
        {"life value",
         [&](int v) {
             test::blockOn(
                 db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("wa"), v), true));
         },
         [&] { return QString::number(localWord(QStringLiteral("wa"))->lifeValue); }},
        {"bookmark",
         [&](int v) {
             test::blockOn(db().bookmarksDao().saveBookmark(
                 bookmark(userId, QStringLiteral("b1"), QString::number(v)), true));
         },
         [&] { return test::blockOn(db().bookmarksDao().getById(QStringLiteral("b1")))->bookMarkName; }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.record);
        const qint64 nextSecond = AppClock::now().toSecsSinceEpoch() + 2;
        clock.clock().set(QDateTime::fromSecsSinceEpoch(nextSecond).addMSecs(100));
        first.use();
        edit.write(3);
        clock.clock().advanceMs(400);
        second.use();
        edit.write(5);
        syncBoth(2);

        expectConverged();
        const QString value = edit.read();
        EXPECT_TRUE(value == QLatin1String("3") || value == QLatin1String("5")) << value.toStdString();
        first.use();
        EXPECT_EQ(edit.read(), value);
    }
}

// A wrong word removed on one installation, then written again and removed once more on the other
// before the first synchronises: the other's write is newer than the first removal, yet the back end
// removed the word after it, so the word is gone everywhere.
TEST_P(SyncConvergenceTest, AWrongWordRemovedOnBothInstallationsStaysRemovedAfterANewerWrite) {
    const auto save = [&] {
        test::blockOn(db().userWrongWordsDao().saveEntity(
            UserWrongWord{userId, QStringLiteral("dog"), AppClock::now(), AppClock::now()}, true));
    };
    const auto remove = [&] {
        const std::optional<UserWrongWord> wrong =
            test::blockOn(db().userWrongWordsDao().getEntity(userId, QStringLiteral("dog")));
        ASSERT_TRUE(wrong.has_value());
        test::blockOn(db().userWrongWordsDao().deleteEntity(*wrong, true));
    };
    first.use();
    save();
    sync();
    second.use();
    sync();

    clock.clock().advanceMs(2000);
    second.use();
    remove();
    clock.clock().advanceMs(2000);
    first.use();
    save();
    sync();
    clock.clock().advanceMs(2000);
    remove();
    sync();
    syncBoth(2);

    expectConverged();
    for (const Installation* installation : sides) {
        installation->use();
        EXPECT_FALSE(test::blockOn(db().userWrongWordsDao().getEntity(userId, QStringLiteral("dog"))));
    }
}

// A removal renumbers the raw words behind it, and those renumberings are newer than a removal on the
// other installation: they never bring that word back. Each round removes one word on each side.
TEST_P(SyncConvergenceTest, ARawWordRemovedOnEitherInstallationStaysRemoved) {
    struct Round {
        QStringList words;
        QString firstRemoves;
        QString secondRemoves;
        QStringList left; // with what the rounds before left
    };
    const std::vector<Round> rounds{
        {{"apple", "bag", "cat"}, "cat", "apple", {"bag"}},
        {{"d1", "d2", "d3", "d4"}, "d2", "bag", {"d1", "d3", "d4"}},
        {{"e1", "e2"}, "d1", "e2", {"d3", "d4", "e1"}},
    };
    first.use();
    sync();
    second.use();
    sync();
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.firstRemoves.toStdString() + " / " + round.secondRemoves.toStdString());
        first.use();
        for (const QString& word : round.words)
            addRawWord(word);
        sync();
        second.use();
        sync();
        clock.clock().advanceMs(3000);

        first.use();
        removeRawWord(round.firstRemoves);
        clock.clock().advanceMs(2000);
        second.use();
        removeRawWord(round.secondRemoves);
        first.use();
        sync();
        second.use();
        sync();
        first.use();
        sync();
        second.use();
        sync();

        expectConverged();
        QStringList words;
        for (const DictWord& d : links())
            words << d.wordId;
        EXPECT_EQ(words, round.left);
        clock.clock().advanceMs(5000);
    }
}

// A reply that cannot be right never moves the local version past what the run received: a record
// that does not decode, an upload's answer or a version above the back end's. The run fails where
// the reply cannot be right, and the entries it would have skipped still arrive.
TEST_P(SyncConvergenceTest, TheLocalVersionNeverRunsAheadOfTheEntriesItHolds) {
    struct Lie {
        const char* path;
        qint64 versionAbove;   // the reply's version over the back end's; 0: an absolute version below
        qint64 version;        //   (used when versionAbove is 0)
        bool garbledEntry;     // the entries' reply carries the other's entry with a broken record
        bool pendingOnTheLiar; // the lying run has something to upload
    };
    const Lie lies[] = {
        {"/getNewDbLogs.do", 0, 0, true, false},
        {"/getNewDbLogs.do", 0, 0, true, true},
        {"/syncUserDb.do", 5, 0, false, true},
        {"/syncUserDb.do", 0, 12345, false, true},
        {"/getUserDbVersion.do", 0, 12345, false, false},
        {"/getUserDbVersion.do", 5, 0, false, false},
    };
    first.use();
    sync();
    second.use();
    sync();
    int round = 0;
    for (const Lie& lie : lies) {
        SCOPED_TRACE(testing::Message()
                     << lie.path << " +" << lie.versionAbove << " " << lie.version
                     << (lie.garbledEntry ? " garbled" : "") << (lie.pendingOnTheLiar ? " pending" : ""));
        ++round;
        const QString before = QStringLiteral("b%1").arg(round);
        const QString after = QStringLiteral("a%1").arg(round);
        second.use();
        test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, before, 2), true));
        sync();

        first.use();
        if (lie.pendingOnTheLiar)
            test::blockOn(db().bookmarksDao().saveBookmark(bookmark(userId, before, before), true));
        QJsonValue data;
        if (lie.garbledEntry) {
            QJsonObject entry =
                remoteEntry(QStringLiteral("INSERT"), QStringLiteral("learning_word"),
                            userId + QStringLiteral("-") + before, QStringLiteral("{\"lifeV"));
            entry.insert(QStringLiteral("version"), serverVersion());
            data = QJsonArray{entry};
        } else {
            data = lie.versionAbove ? serverVersion() + lie.versionAbove : lie.version;
        }
        setFault(QJsonObject{{QStringLiteral("path"), QString::fromLatin1(lie.path)},
                             {QStringLiteral("data"), data},
                             {QStringLiteral("times"), 1}});
        try {
            sync();
        } catch (...) {
        }
        clearFaults();
        EXPECT_LE(localVersion().value_or(1), serverVersion());

        second.use();
        clock.clock().advanceMs(2000);
        test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, after, 3), true));
        sync();
        first.use();
        sync();
        sync();
        EXPECT_TRUE(localWord(before).has_value());
        EXPECT_TRUE(localWord(after).has_value());
        syncBoth(1);
        expectConverged();
        clock.clock().advanceMs(2000);
    }
}

// A version past the back end's (stored by an older version of the program from a reply that was not
// right) cannot say what arrived: everything is fetched again, and nothing another installation
// changed is skipped.
TEST_P(SyncConvergenceTest, AVersionStoredAheadOfTheBackEndFetchesEverythingAgain) {
    first.use();
    sync();
    second.use();
    sync();
    first.use();
    const QDateTime now = AppClock::now();
    const UserDbVersion ahead{userId, serverVersion() + 12345, now, now};
    test::blockOn(db().userDbVersionsDao().saveEntity(ahead));
    second.use();
    test::blockOn(db().learningWordsDao().saveEntity(learningWord(userId, QStringLiteral("late"), 2), true));
    sync();

    first.use();
    sync();
    EXPECT_TRUE(localWord(QStringLiteral("late")).has_value());
    syncBoth(1);
    expectConverged();
}

// One installation checks in (a dice throw earned), another that last synchronised before it changes
// the day's word count a moment later: each change of the users row survives the other's, on both
// installations and the back end, and the check-in figures the back end keeps reach both.
TEST_P(SyncConvergenceTest, ChangesOfDifferentFieldsOfTheUsersRowSurviveEachOther) {
    compareWordsPerDay = true;
    first.use();
    setWordsPerDay(20);
    sync();
    second.use();
    sync();

    first.use();
    clock.clock().advanceMs(60000);
    checkIn();
    User earned = localUser();
    earned.throwDiceChance += 1;
    test::blockOn(db().usersDao().saveUser(earned, true));
    sync();
    const auto onBackEnd = [&](const char* field) {
        return serverRows(QStringLiteral("user")).value(userId).toObject().value(QLatin1String(field));
    };
    ASSERT_EQ(onBackEnd("throwDiceChance").toInt(), 1);

    clock.clock().advanceMs(1500);
    second.use();
    setWordsPerDay(40);
    sync();
    first.use();
    sync();
    syncBoth(1);

    expectConverged();
    EXPECT_EQ(onBackEnd("throwDiceChance").toInt(), 1);
    EXPECT_EQ(onBackEnd("wordsPerDay").toInt(), 40);
    EXPECT_EQ(onBackEnd("dakaDayCount").toInt(), 1);
    for (const Installation* installation : {&first, &second}) {
        installation->use();
        SCOPED_TRACE(installation->database->filePath().toStdString());
        const User user = localUser();
        EXPECT_EQ(user.throwDiceChance, 1);
        EXPECT_EQ(user.wordsPerDay, 40);
        EXPECT_EQ(user.dakaDayCount, 1);
        EXPECT_EQ(user.continuousDakaDayCount, 1);
        EXPECT_TRUE(user.lastDakaDate.has_value());
    }
}

// One learner checks in on one calendar day from two machines in different zones: each side holds one
// check-in for that day.
TEST_P(SyncConvergenceTest, CheckInsOfOneDayFromTwoZonesAreOneRecordOnEverySide) {
    second.zone = std::string(GetParam()) == "UTC" ? "Asia/Shanghai" : "UTC";
    clock.clock().set(QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00Z"), Qt::ISODate));
    first.use();
    sync();
    second.use();
    sync();

    first.use();
    checkIn();
    clock.clock().advanceMs(3000);
    second.use();
    checkIn();
    first.use();
    sync();
    second.use();
    sync();
    first.use();
    sync();
    second.use();
    sync();

    expectConverged();
    for (const Installation* installation : {&first, &second}) {
        installation->use();
        const QList<Daka> rows =
            test::blockOn(db().select<Daka>(QStringLiteral("\"user_id\" = ?"), sqlParams(userId)));
        ASSERT_EQ(rows.size(), 1) << installation->zone.toStdString();
        EXPECT_EQ(rows.first().forLearningDate.toLocalTime().date(), QDate(2026, 12, 15));
        EXPECT_TRUE(test::blockOn(db().dakasDao().findById(userId, DateUtils::startOfDay(AppClock::now())))
                        .has_value());
    }
    EXPECT_EQ(serverRows(QStringLiteral("daka")).size(), 1);
}

// The machine's clock ran an hour ahead while the learner added a raw word here, and was set right
// before the next synchronisation, which meets another installation's addition at the same place: the
// back end refuses the positions and the rebuild goes up in the same run. The book's count this run
// logs is newer than the entry written while the clock ran ahead, though its time is earlier: it is
// the one that goes up, and nothing this installation holds waits for a later run.
TEST_P(SyncConvergenceTest, ARebuildAfterTheClockWasSetBackGoesUpWholeInTheSameRun) {
    syncBoth(1);
    const QDateTime right = AppClock::now();
    first.use();
    clock.clock().advanceMs(3600 * 1000);
    addRawWord(QStringLiteral("ahead"));
    clock.clock().set(right.addSecs(5));
    second.use();
    addRawWord(QStringLiteral("other"));
    sync();
    clock.clock().advanceMs(5000);
    first.use();
    test::blockOn(
        db().bookmarksDao().saveBookmark(bookmark(userId, QStringLiteral("b1"), QStringLiteral("甲")), true));
    sync();
    EXPECT_TRUE(pending().isEmpty()) << pending().size() << " entries held for a later run";
    EXPECT_EQ(localVersion(), serverVersion());
    EXPECT_TRUE(serverRows(QStringLiteral("book_mark")).contains(QStringLiteral("b1")));
    EXPECT_EQ(serverRows(QStringLiteral("dict"))
                  .value(rawBook())
                  .toObject()
                  .value(QStringLiteral("wordCount"))
                  .toInteger(),
              2);
    syncBoth(1);
    expectConverged();
    first.use();
    EXPECT_EQ(rawWords().size(), 2);
}

// The machine's clock ran an hour ahead while the learner added a raw word and changed a setting here,
// and was set right before the learner removed the word and changed the setting again. The later
// changes are the learner's: they go up behind the earlier ones, so the word stays removed and the
// setting stays on every side. Their own times are the corrected ones, so a change made on another
// installation after them still wins.
TEST_P(SyncConvergenceTest, ChangesMadeAfterTheClockWasSetBackGoUpBehindThoseMadeWhileItRanAhead) {
    compareWordsPerDay = true;
    syncBoth(1);
    const QDateTime right = AppClock::now();
    first.use();
    addRawWord(QStringLiteral("keep"));
    clock.clock().advanceMs(3600 * 1000);
    addRawWord(QStringLiteral("gone"));
    setWordsPerDay(30);
    clock.clock().set(right.addSecs(5));
    removeRawWord(QStringLiteral("gone"));
    setWordsPerDay(40);
    sync();
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(backEndRawWords(), QStringList{QStringLiteral("keep")});
    EXPECT_EQ(serverRows(QStringLiteral("user"))
                  .value(userId)
                  .toObject()
                  .value(QStringLiteral("wordsPerDay"))
                  .toInt(),
              40);

    clock.clock().set(right.addSecs(20));
    second.use();
    setWordsPerDay(50);
    syncBoth(2);
    expectConverged();
    for (const Installation* side : sides) {
        side->use();
        EXPECT_EQ(rawWords(), QStringList{QStringLiteral("keep")});
        EXPECT_EQ(localUser().wordsPerDay, 50);
    }
}

// Both installations add raw words before they meet: the links each takes from the other change its
// count, and every side ends with the count of the links it holds.
TEST_P(SyncConvergenceTest, TheRawBooksWordCountFollowsTheLinksFromTheOtherSide) {
    first.use();
    sync();
    second.use();
    sync();
    for (int round = 0; round < 2; ++round) {
        first.use();
        addRawWord(QStringLiteral("f%1").arg(round));
        clock.clock().advanceMs(1000);
        second.use();
        addRawWord(QStringLiteral("s%1").arg(round));
        addRawWord(QStringLiteral("t%1").arg(round));
        // The positions collide: the back end refuses the later upload, which then rebuilds the book.
        syncBoth(3);
        expectConverged();
        EXPECT_EQ(links().size(), 3 * (round + 1));
        clock.clock().advanceMs(5000);
    }
}

// A backlog far beyond what one request may carry drains in bounded batches, each committed on its
// own, and the back end ends with every entry. Six requests' worth: the batching is the same at any
// size, and the test stays well inside its time on a busy two-core machine under the sanitizers.
TEST_F(UserDbSyncTest, ABacklogOfSixRequestsDrainsInBoundedBatches) {
    constexpr int batch = 500;
    constexpr int backlog = 6 * batch;
    UserDbSync::setUploadLimits({batch, 1 << 20});
    sync();
    QList<UserDbLog> logs;
    logs.reserve(backlog);
    const QDateTime now = AppClock::now();
    for (int i = 0; i < backlog; ++i) {
        const QString id = QStringLiteral("bm%1").arg(i);
        logs.append(UserDbLog{Util::uuid(), QStringLiteral("INSERT"), id,
                              bookmark(userId, id, QStringLiteral("书签%1").arg(i)).toJsonText(),
                              QStringLiteral("bookMarks"), userId, 0, now, now});
    }
    test::blockOn(db().insertAll(logs), 60000);
    recorder->paths.clear();

    test::blockOn(syncUserDb(userId), 60000);

    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(localVersion(), serverVersion());
    EXPECT_EQ(serverRows(QStringLiteral("book_mark")).size(), backlog);
    EXPECT_EQ(recorder->paths.count(QStringLiteral("/syncUserDb.do")), backlog / batch);
}

// Two computers of one learner, each with its installation and its own back-end session (the REST
// host's cookies go with the computer in use), the learner logged in on each as the login screen does.
struct PasswordCase {
    const char* name;
    // The second computer writes its users row after the first changed the password (offline, unaware)
    // rather than before.
    bool writtenAfterTheChange;
    // The second computer knows nothing of the users row both sides last agreed on (it was last
    // synchronised by an older version), so no merge of the row rewrites its entry.
    bool lastAgreementUnknown;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
    *os << c.name;
}

class PasswordOnTwoComputersTest : public UserDbSyncTest, public ::testing::WithParamInterface<PasswordCase> {
protected:
    void SetUp() override {
        UserDbSyncTest::SetUp();
        UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
        for (Installation* computer : {&first, &second}) {
            useComputer(*computer);
            const Result<UserVo> login = logIn(QStringLiteral("secret-1"));
            ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
            sync();
        }
    }

    void useComputer(Installation& computer) {
        PersistentCookieJar* jar = Api::client().sessions();
        ASSERT_NE(jar, nullptr);
        const QUrl rest(standIn.restUrl());
        const QList<QNetworkCookie> live = jar->cookiesForUrl(rest);
        if (inUse)
            sessionOf[inUse] = live;
        for (const QNetworkCookie& cookie : live)
            jar->deleteCookie(cookie);
        jar->setCookiesFromUrl(sessionOf.value(&computer), rest);
        inUse = &computer;
        computer.use();
    }
    Result<UserVo> logIn(const QString& password) {
        return test::blockOn(UserBo::instance().checkUser(email, password, ClientType::windows, std::nullopt),
                             60000);
    }
    // Whether a login on a third computer gets in with the password.
    bool backEndTakes(const QString& password) {
        RestClient elsewhere(std::make_shared<HttpClient>(), standIn.restUrl());
        return test::blockOn(elsewhere.checkUser(email, password, ClientType::windows, std::nullopt)).success;
    }
    // A users-row write as studying makes them (the day's word count), logged.
    void study(int wordsPerDay) {
        std::optional<User> me = test::blockOn(db().usersDao().getUserById(userId));
        ASSERT_TRUE(me.has_value());
        me->wordsPerDay = wordsPerDay;
        test::blockOn(db().usersDao().saveUser(*me, true));
    }
    std::optional<QString> storedPassword() {
        const std::optional<User> me = test::blockOn(db().usersDao().getUserById(userId));
        return me ? me->password : std::nullopt;
    }
    // A run of the synchronisation, its failure as text (empty when it went through).
    std::string syncFailure() {
        try {
            sync();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    const QString email = QStringLiteral("learner@example.com");
    Installation second = makeInstallation(QStringLiteral("second"));
    Installation* inUse = nullptr;
    QHash<const Installation*, QList<QNetworkCookie>> sessionOf;
};

INSTANTIATE_TEST_SUITE_P(Cases, PasswordOnTwoComputersTest,
                         ::testing::Values(PasswordCase{"RowWrittenBeforeTheChange", false, false},
                                           PasswordCase{"RowWrittenAfterTheChangeByAnUpgradedComputer", true,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first computer changes the password; the second, which had a users row of its own waiting, is
// sent to the login, logs in with the new password and goes on studying. The new password stays the
// learner's on the back end and on both computers, and neither computer's session is ended again: the
// two never set the password back and forth (past the pace of password changes, every upload of the
// learner's study would be refused whole).
TEST_P(PasswordOnTwoComputersTest, APasswordChangedOnOneComputerStaysTheLearnersAfterTheOtherLogsInWithIt) {
    const PasswordCase c = GetParam();
    useComputer(second);
    if (!c.writtenAfterTheChange)
        study(31);

    clock.clock().advanceMs(60000);
    useComputer(first);
    const UserBo::UntypedResult changed = test::blockOn(UserBo::instance().updateUserInfo(
        email, QString(), QStringLiteral("secret-2"), QStringLiteral("secret-2"), userId));
    ASSERT_TRUE(changed.success) << changed.msg.value_or(QString()).toStdString();
    ASSERT_EQ(syncFailure(), "");
    ASSERT_TRUE(backEndTakes(QStringLiteral("secret-2")));

    clock.clock().advanceMs(60000);
    useComputer(second);
    if (c.writtenAfterTheChange)
        study(31);
    if (c.lastAgreementUnknown)
        test::blockOn(db().customStatement(QStringLiteral("DELETE FROM \"local_params\" WHERE \"name\" = ?"),
                                           sqlParams(QStringLiteral("syncedUsersRow:") + userId)));
    EXPECT_NE(syncFailure(), "") << "the change ended this computer's session";
    const Result<UserVo> again = logIn(QStringLiteral("secret-2"));
    ASSERT_TRUE(again.success) << again.msg.value_or(QString()).toStdString();
    EXPECT_TRUE(pending().isEmpty()) << "the login's synchronisation carried the waiting row";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (Installation* computer : {&second, &first}) {
            clock.clock().advanceMs(60000);
            useComputer(*computer);
            study(40 + round);
            EXPECT_EQ(syncFailure(), "") << computer->database->filePath().toStdString();
        }
    }

    EXPECT_TRUE(backEndTakes(QStringLiteral("secret-2")));
    EXPECT_FALSE(backEndTakes(QStringLiteral("secret-1")));
    for (Installation* computer : {&first, &second}) {
        useComputer(*computer);
        SCOPED_TRACE(computer->database->filePath().toStdString());
        EXPECT_EQ(syncFailure(), "");
        EXPECT_EQ(storedPassword(), QStringLiteral("secret-2"));
        EXPECT_TRUE(pending().isEmpty());
    }
    EXPECT_TRUE(std::none_of(toasts.errors.cbegin(), toasts.errors.cend(), [](const QString& text) {
        return text.contains(QStringLiteral("频繁"));
    })) << toasts.errors.join(QLatin1Char('|')).toStdString();
}

} // namespace
