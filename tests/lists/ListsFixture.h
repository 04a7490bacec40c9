/*
 * Builds a logged-in app around each list test and takes it apart again. SetUp works in a fixed
 * order: global state is cleared, the app is pointed at the StandIn shared by the suite, the
 * learner is logged in and synchronised, two books are imported, and only then is the router
 * built. TearDown destroys the screens first and lets delayed work finish before it closes the
 * database. Tests look at toasts, players and the local database, and move time through clock.
 */
#pragma once

// The list screens in a real router, for the stand-in's demo learner logged in through the REST client
// as the app does (login, dictionary and user-data synchronisation), with the general dictionary's
// words imported and fake audio players.

#include "BlockOn.h"
#include "FakeAudioPlayer.h"
#include "RequestsEnded.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "account/UserBo.h"
#include "api/RestClient.h"
#include "common/AppClock.h"
#include "common/Config.h"
#include "common/DarkMode.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "ui/AppTheme.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/lists/ListScreens.h"
#include "words/SoundUtil.h"
#include "words/WordBo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

namespace liststest {

struct Toasts : ToastPresenter {
    QStringList errors;
    QStringList infos;
    // Toasts of any kind but error end up in infos.
    void present(const Toast& t) override { (t.kind == ToastKind::error ? errors : infos) << t.text; }
};

class ListsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standIn = new test::StandIn(); }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    void SetUp() override {
        MyDatabase::closeDatabase();
        Api::resetClient();
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        // Points into this fixture, so TearDown must take it back before the member dies.
        ToastUtil::setPresenter(&toasts);
        Global::logger().setSink({});
        DbSyncRequester::setHandler({});
        disableApiLoading = true;
        WordBo::installRawWordAdder();
        standIn->useAsTestProfile();
        Config::resetCache();
        // Reset a second time: a client made before useAsTestProfile must not serve the login
        // below.
        Api::resetClient();
        SoundUtil::resetPronouncePlayer();

        QFile file(test::sourceDir() + QStringLiteral("/server/settings.json"));
        // A failed ASSERT in SetUp skips the test body but TearDown still runs, so it has to cope
        // with a router that was never made.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        const Result<UserVo> login =
            test::blockOn(UserBo::instance().checkUser(o.value(QStringLiteral("demoEmail")).toString(),
                                                       o.value(QStringLiteral("demoPassword")).toString(),
                                                       ClientType::windows, QStringLiteral("1.0.0")));
        ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
        // A learner new on this device gets its data by the user-data synchronisation.
        test::blockOn(UserBo::defaultLoginSyncs().syncUserDb(*login.data->id));
        // Read from the local database, where the synchronisation above has just put the user, so
        // the order of the two matters.
        Global::loggedInUser = test::blockOn(db().usersDao().getUserById(*login.data->id));
        ASSERT_TRUE(Global::loggedInUser);
        importBook(QStringLiteral("0"));
        importBook(QStringLiteral("d-daily"));

        // Fonts and theme are set here only for snapshots, and before the router is built.
        if (!qEnvironmentVariable("WELKO_SNAPSHOT_DIR").isEmpty()) {
            AppTheme::installFonts();
            // WELKO_THEME=dark: the same screens in the dark theme.
            const bool dark = qEnvironmentVariable("WELKO_THEME") == QStringLiteral("dark");
            AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
            DarkMode::instance().setIsDarkMode(dark);
        }
        registerListScreens();
        router = std::make_unique<Router>();
        // A fixed size keeps the number of rows in view, and so the scroll range, from depending
        // on a default window size.
        router->resize(420, 760);
        Navigator::setInstance(router.get());
        router->pushNamed(Routes::test); // a screen under the lists, as the home screen is
        router->show();
    }

    void TearDown() override {
        // The screens go while the players, client and database they use still exist.
        router.reset();
        Navigator::setInstance(nullptr);
        test::pump(150); // players released 100 ms after their screens
        SoundUtil::resetPronouncePlayer();
        // A request still running could reach for the client or the database, so it must end
        // before they are closed below.
        test::waitForRequestsToEnd();
        MyDatabase::closeDatabase();
        Api::resetClient();
        test::pump(5);
        ToastUtil::setPresenter(nullptr);
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        disableApiLoading = false;
    }

    // What the word-book import of the profile screens stores, enough for the lists.
    void importBook(const QString& dictId) {
        const Result<DictRes> res = test::blockOn(Api::client().getDictResById(dictId));
        // An ASSERT here leaves only importBook; when SetUp is the caller, the fatal failure still
        // keeps the test body from running.
        ASSERT_TRUE(res.success && res.data);
        QList<Word> words;
        // An absent list imports as an empty one. The values are given by position, so two strings
        // exchanged would still compile.
        for (const WordDto& w : res.data->words.value_or(std::vector<WordDto>{}))
            words << Word{w.id,       w.americaPronounce, w.britishPronounce, w.groupInfo,
                          w.longDesc, w.popularity,       w.pronounce,        w.shortDesc,
                          w.spell,    w.createTime,       w.updateTime};
        QList<MeaningItem> meanings;
        for (const MeaningItemDto& m : res.data->meaningItems.value_or(std::vector<MeaningItemDto>{}))
            meanings << MeaningItem{m.id,      m.wordId,     m.dictId,     m.ciXing,
                                    m.meaning, m.popularity, m.createTime, m.updateTime};
        QList<DictWord> entries;
        for (const DictWordDto& e : res.data->dictWords.value_or(std::vector<DictWordDto>{}))
            entries << DictWord{e.dictId, e.wordId, e.seq, e.createTime, e.updateTime};
        test::blockOn(db().insertAll(words));
        test::blockOn(db().insertAll(meanings));
        test::blockOn(db().insertAll(entries));
        if (res.data->dict) {
            const DictDto& d = *res.data->dict;
            // The word count is the number of entries received, not a figure from the DTO.
            Dict row{d.id,      true, true,         d.name,      qint64(entries.size()),
                     d.ownerId, true, d.createTime, d.updateTime};
            test::blockOn(db().insert(row, InsertMode::InsertOrReplace));
        }
    }

    // Runs the event loop until the condition holds (fails the test after timeoutMs).
    bool waitFor(const std::function<bool()>& done, int timeoutMs = test::patienceMs) {
        return test::waitUntil(done, timeoutMs);
    }

    QString userId() const { return Global::loggedInUser->id; }

    // With WELKO_SNAPSHOT_DIR set (a person looking at the screens), saves the window as a picture.
    void snapshot(const QString& name) {
        const QString dir = qEnvironmentVariable("WELKO_SNAPSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Lets pending layout and painting happen before the window is grabbed.
        test::pump(100);
        router->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    static inline test::StandIn* standIn = nullptr;
    test::TestHome home;
    // Starts at the present and stands still until a test advances it; running the event loop does
    // not move it.
    test::ClockOverride clock{QDateTime::currentDateTime().toString(Qt::ISODateWithMs)};
    Toasts toasts;
    wordstest::FakePlayers players;
    std::unique_ptr<Router> router;
};

} // namespace liststest
