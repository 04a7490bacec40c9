#include "BlockOn.h"
#include "RecordingServer.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "api/ApiError.h"
#include "api/RestClient.h"
#include "api/UserVo.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Errors are listed twice, in `all` and in `errors`, so a test can ask for silence altogether or
// for one particular error.
struct RecordingToasts : ToastPresenter {
    QStringList errors;
    QStringList all;
    void present(const Toast& t) override {
        all << t.text;
        if (t.kind == ToastKind::error)
            errors << t.text;
    }
};

// Counts calls instead of drawing, so that a second overlay for one request would show as 2.
struct RecordingOverlay : LoadingOverlayView {
    int shows = 0;
    int hides = 0;
    QString lastMessage;
    void showOverlay(const LoadingStyle&, const QString& message) override {
        ++shows;
        lastMessage = message;
    }
    void hideOverlay() override { ++hides; }
};

// Puts "replace:" or "reset:" before the route, so a test can tell from the list in which way a
// page was opened.
struct RecordingNavigator : Navigator {
    QStringList pushed;
    // Finishes at once with an empty result, so code that awaits the page's closing does not hang.
    QCoro::Task<std::any> pushNamed(QString route, RouteArgs) override {
        pushed << route;
        co_return std::any{};
    }
    void pushReplacementNamed(const QString& route, RouteArgs) override {
        pushed << QStringLiteral("replace:") + route;
    }
    void pushNamedAndRemoveAll(const QString& route, RouteArgs) override {
        pushed << QStringLiteral("reset:") + route;
    }
    void pop(std::any) override {}
    QString currentRoute() const override { return pushed.isEmpty() ? Routes::index : pushed.last(); }
};

// Client-side surroundings every test shares: toasts, overlay, navigator and the log, all recorded.
class ClientFixture : public ::testing::Test {
protected:
    // The order matters: the dismissal clears an overlay left by an earlier test, and because it
    // may reach the new view, the counters are set to zero after it.
    void SetUp() override {
        ToastUtil::setPresenter(&toasts);
        LoadingService::instance().setView(&overlay);
        test::blockOn(LoadingService::instance().dismiss());
        // Assigns new contents to the same object, so the pointer given to the service stays
        // valid.
        overlay = {};
        disableApiLoading = false;
        Navigator::setInstance(&navigator);
        Global::logger().setSink([this](Logger::Level, const QString& m) { logs << m; });
    }
    // The services outlive the fixture but hold pointers to its members, so each one is taken back
    // here. The dismissal comes first, while the overlay view is still in place.
    void TearDown() override {
        test::blockOn(LoadingService::instance().dismiss());
        LoadingService::instance().setView(nullptr);
        Navigator::setInstance(nullptr);
        ToastUtil::setPresenter(nullptr);
        Global::logger().setSink({});
        // A test may have set this global; reset here, it does not reach the next one even when
        // the test stopped early.
        disableApiLoading = false;
        Api::resetClient();
    }

    // Tasks can only be moved, hence the std::move. The result comes back by value.
    template <typename T> T run(QCoro::Task<T> task) { return test::blockOn(std::move(task)); }

    test::TestHome home;
    RecordingToasts toasts;
    RecordingOverlay overlay;
    RecordingNavigator navigator;
    QStringList logs;
};

// ---- Against the stand-in back end ----

class StandInTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        standIn.useAsTestProfile();
        Api::resetClient();
    }

    // A fresh account, logged in; returns its id.
    QString login() {
        const QJsonObject made = standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                                              {{QStringLiteral("email"), email},
                                               {QStringLiteral("password"), password},
                                               {QStringLiteral("nickName"), QStringLiteral("小明")}});
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(made.value(QStringLiteral("ok")).toBool());
        // Goes through the shared client, so the session cookie lands in its store and later calls
        // of the test are logged in.
        const UntypedResult r =
            run(Api::client().checkUser(email, password, ClientType::windows, std::nullopt));
        EXPECT_TRUE(r.success) << r.toString().toStdString();
        const UserVo user = UserVo::fromJson(*r.data);
        // A missing id becomes an empty string, which callers that need the id check first.
        return user.id.value_or(QString());
    }

    void fault(const QJsonObject& spec) {
        ASSERT_TRUE(standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"), spec)
                        .value(QStringLiteral("ok"))
                        .toBool());
    }

    test::StandIn standIn;
    const QString email = QStringLiteral("amy@example.com");
    const QString password = QStringLiteral("s3cret-pw");
};

TEST_F(StandInTest, LoginKeepsTheSessionForTheUsersOwnEndpoints) {
    const QString userId = login();
    ASSERT_FALSE(userId.isEmpty());
    // These need the session cookie of the login: the in-memory cookie store carries it.
    const auto version = run(Api::client().getUserDbVersion(userId));
    ASSERT_TRUE(version.success);
    ASSERT_TRUE(version.data);
    const auto logsReply = run(Api::client().getNewDbLogs(0, userId));
    EXPECT_TRUE(logsReply.success);
    ASSERT_TRUE(logsReply.data);
    for (const auto& e : *logsReply.data)
        EXPECT_EQ(e.userId, userId);
    // The version just read is sent as the expected one, so this empty upload agrees with the
    // state of the server.
    const auto synced = run(Api::client().syncUserDb(*version.data, userId, {}));
    EXPECT_TRUE(synced.success) << synced.toString().toStdString();
    const auto rank = run(Api::client().getUserRank(userId));
    EXPECT_TRUE(rank.success);
    // The -1 makes a missing rank fail the comparison instead of being dereferenced.
    EXPECT_GE(rank.data.value_or(-1), 1);

    // Nothing of the login form or the users record reaches the log.
    for (const QString& line : logs) {
        // The line itself is printed on failure, which shows the place that logged the secret.
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        EXPECT_FALSE(line.contains(email)) << line.toStdString();
    }
    EXPECT_TRUE(toasts.all.isEmpty());

    // Comes last, since everything above needs the account.
    const auto gone = run(Api::client().unRegister(userId));
    EXPECT_TRUE(gone.success);
}

TEST_F(StandInTest, WrongPasswordIsAFailedResultNotAnError) {
    // Only creates the account, so that the refusal below is due to the password and not to an
    // unknown address.
    login();
    // The refusal arrives as a result with a message. An exception here would fail the test.
    const auto r = run(Api::client().checkUser(email, QStringLiteral("wrong"), ClientType::windows,
                                               QStringLiteral("1.0.0")));
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.data);
    EXPECT_TRUE(r.msg.has_value());
    EXPECT_TRUE(run(Api::client().getPwd(email)).success);
}

TEST_F(StandInTest, DictionaryDataSearchAndBookResources) {
    // Asked before any login: the dictionary's version and log are open to a client without a
    // session.
    const auto version = run(Api::client().getSysDbVersion());
    ASSERT_TRUE(version.success);
    const auto entries = run(Api::client().getNewSysDbLogs(0));
    ASSERT_TRUE(entries.success);
    ASSERT_TRUE(entries.data);
    for (const auto& e : *entries.data)
        EXPECT_GT(e.version, 0);

    // Search and book downloads need a session, like everything after login.
    login();
    const SearchWordResult found = run(Api::client().searchWord(QStringLiteral("able"), QString()));
    ASSERT_TRUE(found.word);
    EXPECT_EQ(found.word->spell, QStringLiteral("able"));
    EXPECT_FALSE(found.word->getMeaningStr().isEmpty());
    // An unknown word is an answer with empty fields, neither an exception nor a failed result.
    const SearchWordResult missing = run(Api::client().searchWord(QStringLiteral("zzzqqq"), QString()));
    EXPECT_FALSE(missing.word);
    EXPECT_FALSE(missing.soundPath);

    const auto res = run(Api::client().getDictResById(QStringLiteral("d-daily")));
    ASSERT_TRUE(res.success);
    // Both levels are checked before use, as the reply may lack the data or the book in it.
    ASSERT_TRUE(res.data && res.data->dict);
    EXPECT_EQ(res.data->dict->id, QStringLiteral("d-daily"));
    ASSERT_TRUE(res.data->dictWords);
    // The list has to be as long as the book says it is, so a reply that lost words on the way
    // fails.
    EXPECT_EQ(int(res.data->dictWords->size()), res.data->dict->wordCount);
    // Progress is kept by endpoint path and can still be read after the download has ended.
    const auto progress = DownloadProgress::latest(QStringLiteral("/res/getDictResById.do"));
    ASSERT_TRUE(progress);
    EXPECT_GT(progress->received, 0);

    const auto unknown = run(Api::client().getDictResById(QStringLiteral("no-such-book")));
    EXPECT_FALSE(unknown.success);
}

TEST_F(StandInTest, MessagesVotesReportsAndTheHall) {
    const QString userId = login();
    // Has to come first: the account is new, and the counts and messages checked below rest on
    // this message.
    EXPECT_TRUE(run(Api::client().sendAdvice(userId, QStringLiteral("很好用"))).success);
    const auto counts = run(Api::client().getMsgCounts(userId));
    ASSERT_TRUE(counts.success && counts.data);
    EXPECT_GE(counts.data->first, 1);
    const auto messages = run(Api::client().getLastestMsgsBetweenUserAndSys(userId));
    ASSERT_FALSE(messages.empty());
    // The advice just sent has to be at the front of the list.
    EXPECT_EQ(messages.front().content, QStringLiteral("很好用"));
    QStringList ids;
    for (const auto& m : messages)
        ids << m.id;
    EXPECT_TRUE(run(Api::client().setMsgsAsViewed(ids, userId)).success);

    const SearchWordResult found = run(Api::client().searchWord(QStringLiteral("able"), userId));
    ASSERT_TRUE(found.word);
    const auto sentences = found.word->sentences();
    ASSERT_FALSE(sentences.empty());
    // The "hand" vote uses up the one vote, so the "foot" vote on the same sentence is refused
    // although it goes the other way.
    const auto voted = run(Api::client().handSentence(sentences[0].id, QStringLiteral("able"), userId));
    EXPECT_TRUE(voted.success) << voted.toString().toStdString();
    const auto again = run(Api::client().footSentence(sentences[0].id, QStringLiteral("able"), userId));
    EXPECT_FALSE(again.success); // one vote per sentence
    // The sentence came with the dictionary and not from this learner. Like the second vote, the
    // refusal is a failed result.
    const auto notMine = run(Api::client().deleteSentence(sentences[0].id, QStringLiteral("able"), userId));
    EXPECT_FALSE(notMine.success);

    const auto report =
        run(Api::client().saveErrorReport(QStringLiteral("able"), QStringLiteral("释义有误")));
    ASSERT_TRUE(report.success);
    // Missing and empty data fail alike.
    EXPECT_FALSE(report.data.value_or(QString()).isEmpty());

    const GetGameHallDataResult hall = run(Api::client().getGameHallData());
    EXPECT_FALSE(hall.hallGroups.empty());
    EXPECT_FALSE(hall.halls.empty());
}

TEST_F(StandInTest, PictureUploadAndDeletion) {
    const QString userId = login();
    const QString png = QStringLiteral(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    // The picture travels as text in a form field, so its closing "==" has to survive the form
    // encoding.
    const auto up = run(Api::client().uploadWordImg2(QStringLiteral("w_able"), png, userId));
    ASSERT_TRUE(up.success) << up.toString().toStdString();
    ASSERT_TRUE(up.data);
    EXPECT_EQ(up.data->wordId, QStringLiteral("w_able"));
    EXPECT_EQ(up.data->authorId, userId);
    EXPECT_TRUE(up.data->imageFile.endsWith(QStringLiteral(".png")));
    // Deletes by the id that the upload returned, which shows that the id is the one the server
    // knows.
    EXPECT_TRUE(run(Api::client().deleteWordImage(up.data->id, userId)).success);
}

TEST_F(StandInTest, Status401ShowsTheToastOpensLoginAndFails) {
    // No login: the user's own endpoints answer 401.
    try {
        run(Api::client().getUserRank(QStringLiteral("nobody")));
        FAIL() << "the call should fail";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 401);
        // A reply with an error status counts as a bad response, and the status tells the cases
        // apart.
        EXPECT_EQ(e.kind(), ApiError::Kind::badResponse);
    }
    // Lets the event loop run for a moment, so that work queued by the failure is recorded before
    // the lists are compared.
    test::pump(20);
    // Compares the whole list: the toast has to appear exactly once, and so does the login page
    // below.
    EXPECT_EQ(toasts.errors, QStringList{CustomInterceptors::sessionEndedToast});
    EXPECT_EQ(navigator.pushed, QStringList{QStringLiteral("/email_login")});
    EXPECT_FALSE(LoadingService::instance().isShowing());
}

TEST_F(StandInTest, Status500FailsWithoutAToast) {
    // No "times" is given here, unlike the faults that are meant for a single reply.
    fault({{QStringLiteral("path"), QStringLiteral("/getSysDbVersion.do")}, {QStringLiteral("status"), 500}});
    try {
        run(Api::client().getSysDbVersion());
        FAIL() << "the call should fail";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 500);
    }
    EXPECT_TRUE(toasts.all.isEmpty());
    EXPECT_TRUE(navigator.pushed.isEmpty());
    // The failure is silent for the learner but not lost: the log must hold a line for it.
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [](const QString& l) { return l.contains(QStringLiteral("网络错误: ")); }));
}

TEST_F(StandInTest, StalledRepliesHitTheReceiveTimeoutWithTheirOwnToast) {
    struct Case {
        QString path;
        QString toast;
        // Holds a function and not a task, because a call made while the table is built would
        // start before its fault is set. The lambdas capture nothing, so no coroutine depends on a
        // lambda's lifetime.
        std::function<QCoro::Task<>()> call;
    };
    const Case cases[] = {
        {QStringLiteral("/res/getDictResById.do"), CustomInterceptors::dictTimeoutToast,
         []() -> QCoro::Task<> { co_await Api::client().getDictResById(QStringLiteral("d-core")); }},
        {QStringLiteral("/getSysDbVersion.do"), CustomInterceptors::timeoutToast,
         []() -> QCoro::Task<> { co_await Api::client().getSysDbVersion(); }},
    };
    // The connection limit is ten times the receive limit, so a stall after connecting has to end
    // by the latter. Both are set on the shared client, which the calls in the table use.
    Api::client().http().settings().connectTimeoutMs = 3000;
    Api::client().http().settings().receiveTimeoutMs = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Cleared for each case, since the comparison below expects exactly one toast.
        toasts = {};
        fault({{QStringLiteral("path"), c.path}, {QStringLiteral("stall"), true}});
        QElapsedTimer clock;
        clock.start();
        try {
            test::blockOn(c.call());
            ADD_FAILURE() << "the call should time out";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.kind(), ApiError::Kind::receiveTimeout);
        }
        // Well above the 300 ms allowed for receiving and below the 3000 ms for connecting, so a
        // call that waited for the wrong limit is caught here too.
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_EQ(toasts.errors, QStringList{c.toast});
    }
    EXPECT_TRUE(navigator.pushed.isEmpty());
}

TEST_F(StandInTest, MalformedJsonFailsTheCallWithoutCrashing) {
    // With "times" 1 the fault is used up by one reply, which is why the last call of this test
    // can succeed.
    fault({{QStringLiteral("path"), QStringLiteral("/getGameHallData.do")},
           {QStringLiteral("malformed"), true},
           {QStringLiteral("times"), 1}});
    // One call returns plain data and the next a Result; broken JSON must raise the same error in
    // both.
    EXPECT_THROW(run(Api::client().getGameHallData()), WireFormatError);
    fault({{QStringLiteral("path"), QStringLiteral("/getSysDbVersion.do")},
           {QStringLiteral("malformed"), true},
           {QStringLiteral("times"), 1}});
    EXPECT_THROW(run(Api::client().getSysDbVersion()), WireFormatError);
    EXPECT_FALSE(LoadingService::instance().isShowing());
    // The client is still usable afterwards.
    EXPECT_TRUE(run(Api::client().getSysDbVersion()).success);
}

TEST_F(StandInTest, OverlayAroundRequestsUnlessDisabled) {
    bool shownDuringRequest = false;
    // Remembers whether the overlay was ever on, since it is off again by the time the call
    // returns. The lambda refers to a local variable, so it must be disconnected before the test
    // ends.
    QObject::connect(&LoadingService::instance(), &LoadingService::showingChanged,
                     &LoadingService::instance(),
                     [&](bool showing) { shownDuringRequest = shownDuringRequest || showing; });
    run(Api::client().getSysDbVersion());
    test::pump(10);
    EXPECT_TRUE(shownDuringRequest);
    EXPECT_EQ(overlay.shows, 1);
    EXPECT_EQ(overlay.lastMessage, CustomInterceptors::loadingMessage);
    EXPECT_FALSE(LoadingService::instance().isShowing());

    // Counting starts anew, so the check below sees only the request made with the overlay
    // switched off.
    overlay = {};
    disableApiLoading = true;
    run(Api::client().getSysDbVersion());
    test::pump(10);
    EXPECT_EQ(overlay.shows, 0);
    // The null arguments remove every connection made from the service's signals, not just the one
    // above.
    QObject::disconnect(&LoadingService::instance(), nullptr, nullptr, nullptr);
}

// ---- Against a recording server: exactly what goes on the wire ----

class WireTest : public ClientFixture {
protected:
    // This group has its own client bound to the server's address and does not use the shared one.
    void SetUp() override {
        ClientFixture::SetUp();
        client = Api::initClient(server.url());
    }
    test::RecordingServer server;
    // Declared after the server and so destroyed before it: the client never outlives its peer.
    std::unique_ptr<RestClient> client;
};

TEST_F(WireTest, FormsQueriesAndBodiesAsSent) {
    run(client->setMsgsAsViewed({QStringLiteral("m1"), QStringLiteral("m2")}, QStringLiteral("u1")));
    // Space, "+" and "&" all mean something in a form. The password has to come back unchanged
    // when the server decodes it.
    run(client->checkUser(QStringLiteral("a@b.c"), QStringLiteral("p w+&"), ClientType::windows,
                          std::nullopt));
    run(client->getNewDbLogs(3, QStringLiteral("u1")));
    // The first three calls get the default reply, whose data is null; this one needs a number to
    // decode.
    server.setReply({200, "application/json", {R"({"code":"SUCCESS","success":true,"data":5})"}});
    const auto synced = run(client->syncUserDb(4, QStringLiteral("u1"), {}));
    EXPECT_EQ(synced.data, 5);

    const auto& sent = server.requests();
    // Stops the test on failure, as the entries are read by index below.
    ASSERT_EQ(sent.size(), 4);
    using P = QList<QPair<QString, QString>>;

    EXPECT_EQ(sent[0].method, QByteArray("PUT"));
    EXPECT_EQ(sent[0].path(), QStringLiteral("/setMsgsAsViewed.do"));
    // Only the start is compared, so a charset after the type would be accepted.
    EXPECT_TRUE(sent[0].headers.value("content-type").startsWith("application/x-www-form-urlencoded"));
    EXPECT_EQ(sent[0].form(), (P{{QStringLiteral("msgIds"), QStringLiteral("m1")},
                                 {QStringLiteral("msgIds"), QStringLiteral("m2")},
                                 {QStringLiteral("userId"), QStringLiteral("u1")}}));

    EXPECT_EQ(sent[1].path(), QStringLiteral("/checkUser.do"));
    EXPECT_EQ(sent[1].form(), (P{{QStringLiteral("checkBy"), QStringLiteral("Email")},
                                 {QStringLiteral("email"), QStringLiteral("a@b.c")},
                                 {QStringLiteral("password"), QStringLiteral("p w+&")},
                                 {QStringLiteral("clientType"), QStringLiteral("Windows")}}));
    // Searches the raw bytes, before any decoding into pairs.
    EXPECT_FALSE(sent[1].body.contains("userName"));

    EXPECT_EQ(sent[2].method, QByteArray("GET"));
    EXPECT_EQ(sent[2].query(), (P{{QStringLiteral("localDbVersion"), QStringLiteral("3")},
                                  {QStringLiteral("userId"), QStringLiteral("u1")}}));
    EXPECT_TRUE(sent[2].body.isEmpty());

    EXPECT_EQ(sent[3].method, QByteArray("POST"));
    EXPECT_EQ(sent[3].headers.value("content-type"), QByteArray("application/json"));
    EXPECT_EQ(sent[3].body, QByteArray("[]"));
    // `value(0)` gives an empty pair if there is no query, so a missing one fails the comparison
    // and does not crash.
    EXPECT_EQ(sent[3].query().value(0).second, QStringLiteral("4"));
}

// The program's client asks the settings for its host at each request: an edit of the settings file
// while the program runs moves the next request, without a restart.
TEST_F(ClientFixture, ProgramClientFollowsTheServiceHostOfTheSettings) {
    // Two servers, so that the place where a request arrives shows which address was read.
    test::RecordingServer first;
    test::RecordingServer second;
    // Writes through a settings object of its own, as an editor outside the client would. `sync`
    // puts the change on disk before the next request reads it.
    const auto pointAt = [](const QString& url) {
        QSettings settings(Config::settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("profiles/test/service_url"), url);
        settings.sync();
    };
    // Makes the "test" profile current, the one whose address the helper above writes.
    Config::setProfileOverride(QStringLiteral("test"));
    pointAt(first.url());
    run(Api::client().sendAdvice(QStringLiteral("u1"), QStringLiteral("one")));
    pointAt(second.url());
    run(Api::client().sendAdvice(QStringLiteral("u1"), QStringLiteral("two")));
    // One request at each server: the second call moved, and the first server got nothing more.
    ASSERT_EQ(first.requests().size(), 1);
    ASSERT_EQ(second.requests().size(), 1);
    EXPECT_EQ(second.requests()[0].path(), QStringLiteral("/sendAdvice.do"));
    EXPECT_EQ(Api::client().baseUrl(), second.url());
}

// The learner's change log must arrive whole: data of another kind would let the synchronisation store
// the back end's version without its entries, so it fails the call as a decoding failure.
// Read as "no entries", either log would let its version move past entries that then never come.
TEST_F(WireTest, ChangeLogListsOfAnotherKindFailBothLogs) {
    // The canned reply stays in place until it is replaced, so both calls below receive it.
    server.setReply(
        {200, "application/json", {R"({"code":"SUCCESS","msg":"ok","success":true,"data":{"a":1}})"}});
    EXPECT_THROW(run(client->getNewDbLogs(0, QStringLiteral("u1"))), WireFormatError);
    EXPECT_THROW(run(client->getNewSysDbLogs(0)), WireFormatError);
}

TEST_F(WireTest, BodiesThatCannotBeDecodedFailTheCall) {
    // In turn: no bytes at all, a bare null, a text cut off in the middle, a list where an object
    // is due, and a sound envelope whose data is text and not a number.
    const QList<QByteArray> bodies{"", "null", "{\"code\":", "[1]",
                                   R"({"code":"SUCCESS","success":true,"data":"x"})"};
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        server.setReply({200, "application/json", {body}});
        // Asks only for the general error type, whereas the checks around this test name the
        // decoding error.
        EXPECT_THROW(run(client->getSysDbVersion()), AppError);
    }
    // Valid JSON this time, but without the fields that the hall data needs; it must not pass as
    // an empty hall.
    server.setReply({200, "application/json", {"{}"}});
    EXPECT_THROW(run(client->getGameHallData()), WireFormatError);
    EXPECT_TRUE(toasts.all.isEmpty());
}

// Every chunk of a trickling reply comes well within the silence allowed, yet the reply as a whole
// falls behind the slowest rate served: it fails as a stalled one does, long before its last byte. A
// reply that keeps moving completes however many chunks it takes.
TEST_F(WireTest, ATricklingReplyTimesOutAndOneThatKeepsMovingCompletes) {
    // The chunks come 100 ms apart, so the 3000 ms of allowed silence never run out, and only the
    // overall rate can end a call. One byte per chunk is about 10 bytes a second against the 1000
    // demanded. 4000 bytes per chunk are about 40,000 a second, and their 1.5 seconds last beyond
    // the grace of 1000 ms, so that reply passes by its rate and not by being short.
    HttpSettings& settings = client->http().settings();
    settings.receiveTimeoutMs = 3000;
    settings.overallGraceMs = 1000;
    settings.minimumBytesPerSecond = 1000;
    struct Case {
        const char* name;
        int chunkBytes;
        int chunks;
        bool completes;
    };
    const Case cases[] = {{"a byte per chunk", 1, 60, false}, {"4 kB per chunk", 4000, 15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leading blanks are part of a JSON text: the padding arrives first, the answer last.
        QList<QByteArray> chunks(c.chunks, QByteArray(c.chunkBytes, ' '));
        // Makes 61 chunks in the slow case, so the answer would come only after some 6 seconds.
        chunks.append(R"({"code":"SUCCESS","msg":"ok","success":true,"data":7})");
        server.setReply({200, "application/json", chunks, 100});
        QElapsedTimer clock;
        clock.start();
        try {
            const Result<qint64> version = run(client->getSysDbVersion());
            // Reached only if the call returned, so for the slow case this is the failure.
            EXPECT_TRUE(c.completes) << "a reply of " << clock.elapsed() << " ms was taken whole";
            EXPECT_EQ(version.data, 7);
        } catch (const ApiError& e) {
            // The mirror of the check above: a reply that keeps moving must not end up here.
            EXPECT_FALSE(c.completes) << e.message().toStdString();
            EXPECT_EQ(e.kind(), ApiError::Kind::receiveTimeout);
        }
    }
}

// A word whose similar words nest `words` deep: two JSON levels (object and list) per word.
QByteArray nestedSearchReply(int words) {
    // One word gives {"word":{"spell":"w","similarWords":[{"spell":"end"}]}}, which is 4 levels:
    // two for the word and its list, one for the outer object and one for the innermost word. In
    // general it is 2 * words + 2.
    QByteArray body = R"({"word":)";
    for (int i = 0; i < words; ++i)
        body += R"({"spell":"w","similarWords":[)";
    body += R"({"spell":"end"})";
    // Closes the list before its object, once for each word opened above.
    for (int i = 0; i < words; ++i)
        body += "]}";
    return body + "}";
}

TEST_F(WireTest, RepliesNestedBeyondTheLimitAreRefusedWithoutExhaustingTheStack) {
    server.setReply({200, "application/json", {nestedSearchReply(2500)}}); // 5,000 levels, as a hostile peer
    EXPECT_THROW(run(client->searchWord(QStringLiteral("w"), QString())), WireFormatError);
    // Together with the accepted reply below, this places the limit somewhere from 52 to 81
    // levels.
    server.setReply({200, "application/json", {nestedSearchReply(40)}}); // 82 levels: past the limit too
    EXPECT_THROW(run(client->searchWord(QStringLiteral("w"), QString())), WireFormatError);

    server.setReply({200, "application/json", {nestedSearchReply(25)}}); // 52 levels: a deep but fair reply
    const SearchWordResult found = run(client->searchWord(QStringLiteral("w"), QString()));
    int depth = 0;
    // Follows the first similar word down through `found`, which owns them all. The innermost word
    // "end" has no list, so the walk stops there without counting it.
    for (const WordVo* w = found.word ? &*found.word : nullptr;
         w && w->similarWords && !w->similarWords->empty(); w = &w->similarWords->front())
        ++depth;
    EXPECT_EQ(depth, 25);
    EXPECT_TRUE(toasts.all.isEmpty());
}

TEST_F(WireTest, DownloadWithoutLengthNotifiesEveryChunk) {
    const QString path = QStringLiteral("/res/getDictResById.do");
    QList<QPair<qint64, qint64>> heard;
    // The listener refers to the local list, so it is removed right after the call, before
    // anything can end the test.
    DownloadProgress::addListener(path, [&](qint64 received, qint64 total) {
        heard.append({received, total});
    });
    // Each chunk goes once the client has told of the one before: its progress, not the clock.
    server.setReply({200,
                     "application/json",
                     {R"({"code":"SUCCESS","msg":"ok",)", R"("success":true,)", R"("data":{"dict":null}})"},
                     30,
                     [&heard](qsizetype sent) { return heard.size() >= sent; }});
    const auto res = run(client->getDictResById(QStringLiteral("d1")));
    DownloadProgress::clearListeners(path);
    EXPECT_TRUE(res.success);
    // At least three, one for each chunk: chunk number i is held back until i notices have been
    // heard, so two chunks cannot melt into one read.
    ASSERT_GE(heard.size(), 3);
    for (const auto& [received, total] : heard)
        EXPECT_EQ(total, -1);
    // The count is a running total and not the size of the last piece, so it ends at the length of
    // the three pieces joined.
    EXPECT_EQ(
        heard.last().first,
        qint64(QByteArray(R"({"code":"SUCCESS","msg":"ok","success":true,"data":{"dict":null}})").size()));
}

TEST_F(WireTest, ProgressListenersHearWholeMebibytesAndTheEnd) {
    const QString path = QStringLiteral("/test/progress");
    int calls = 0;
    DownloadProgress::addListener(path, [&](qint64, qint64) { ++calls; });
    // Traced with a size of 3 MiB: 1000 bytes are below the first mebibyte and tell nobody,
    // 1048576 reach it and give the first call, one byte more gives none, and the last update
    // gives the second.
    DownloadProgress::update(path, 1000, 3 * 1048576);
    DownloadProgress::update(path, 1048576, 3 * 1048576);
    DownloadProgress::update(path, 1048577, 3 * 1048576);
    DownloadProgress::update(path, 3 * 1048576, 3 * 1048576);
    // Comes before the checks, because the listener refers to the local counter.
    DownloadProgress::clearListeners(path);
    EXPECT_EQ(calls, 2);
    // The latest state stays readable after the listeners are gone.
    EXPECT_EQ(DownloadProgress::latest(path)->received, 3 * 1048576);
}

} // namespace
