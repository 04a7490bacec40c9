#pragma once

#include "BlockOn.h"
#include "RequestsEnded.h"
#include "StandIn.h"
#include "TestEnv.h"

#include "../words/FakeAudioPlayer.h"

#include "account/UserBo.h"
#include "api/RestClient.h"
#include "common/Async.h"
#include "common/Config.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "sync/UserDbSync.h"
#include "ui/AppTheme.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "words/SoundUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <gtest/gtest.h>

namespace wordsui {

struct RecordingToasts : ToastPresenter {
    QStringList errors;
    QStringList infos;
    void present(const Toast& t) override { (t.kind == ToastKind::error ? errors : infos) << t.text; }
};

// One stand-in for the suite (reset before each test), a private home, the demo learner logged in
// through the REST client with the real synchronisations, fake audio players and a real router.
class WordsUiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standIn = new test::StandIn(); }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    void SetUp() override {
        standIn->json(QStringLiteral("POST"), QStringLiteral("/__test/reset"));
        MyDatabase::closeDatabase();
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        ToastUtil::setPresenter(&toasts);
        DbSyncRequester::setHandler({});
        disableApiLoading = true;
        standIn->useAsTestProfile();
        Config::resetCache();
        Api::resetClient();
        SoundUtil::resetPronouncePlayer();
        for (const QString& screen : {Screens::wordDetailPage, Screens::testPage, Screens::picSearchPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        AppTheme::installFonts();
        AppTheme::apply(AppTheme::lightTheme());
        router = std::make_unique<Router>();
        router->resize(420, 760);
        router->show();
        Navigator::setInstance(router.get());
        router->pushNamedAndRemoveAll(Routes::first);
    }
    void TearDown() override {
        router.reset();
        Navigator::setInstance(nullptr);
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        test::pump(150); // players are released 100 ms after their page
        SoundUtil::resetPronouncePlayer();
        test::waitForRequestsToEnd();
        MyDatabase::closeDatabase();
        Api::resetClient();
        test::pump(5);
        ToastUtil::setPresenter(nullptr);
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        disableApiLoading = false;
        Config::resetCache();
    }

    template <typename T> T run(QCoro::Task<T> task) { return test::blockOn(std::move(task)); }
    void run(QCoro::Task<> task) { test::blockOn(std::move(task)); }

    // The demo learner of the stand-in, logged in as the login screen does.
    void login() {
        QFile file(test::sourceDir() + QStringLiteral("/server/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        const Result<UserVo> r = run(
            UserBo::instance().checkUser(o.value("demoEmail").toString(), o.value("demoPassword").toString(),
                                         ClientType::windows, QStringLiteral("1.0.0")));
        ASSERT_TRUE(r.success) << r.msg.value_or(QString()).toStdString();
        run(Global::setLoggedInUser(*r.data));
        ASSERT_TRUE(Global::loggedInUser.has_value());
        userId = Global::loggedInUser->id;
        // A first login on this installation brings the dictionary only; the learner's own books
        // (the raw-word book among them) come with the user-data synchronisation.
        run(syncUserDb(userId));
    }

    // The words and meanings of the general dictionary, as a downloaded word book brings them.
    void importGeneralDictionary() {
        const Result<DictRes> res = run(Api::client().getDictResById(QStringLiteral("0")));
        ASSERT_TRUE(res.success && res.data);
        QList<Word> words;
        for (const WordDto& w : res.data->words.value_or(std::vector<WordDto>{}))
            words << Word{w.id,       w.americaPronounce, w.britishPronounce, w.groupInfo,
                          w.longDesc, w.popularity,       w.pronounce,        w.shortDesc,
                          w.spell,    w.createTime,       w.updateTime};
        QList<MeaningItem> meanings;
        for (const MeaningItemDto& m : res.data->meaningItems.value_or(std::vector<MeaningItemDto>{}))
            meanings << MeaningItem{m.id,      m.wordId,     m.dictId,     m.ciXing,
                                    m.meaning, m.popularity, m.createTime, m.updateTime};
        run(db().insertAll(words));
        run(db().insertAll(meanings));
    }

    template <typename T> T* find(const QString& name) const {
        return router->currentPage() ? router->currentPage()->findChild<T*>(name) : nullptr;
    }

    // Saves a picture of the window when WELKO_SHOT_DIR is set (to look at the screens).
    void shot(QWidget* w, const QString& name) const {
        const QByteArray dir = qgetenv("WELKO_SHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    static inline test::StandIn* standIn = nullptr;
    test::TestHome home;
    RecordingToasts toasts;
    wordstest::FakePlayers players;
    std::unique_ptr<Router> router;
    QList<std::pair<QString, PageFactory>> saved;
    QString userId;
};

} // namespace wordsui
