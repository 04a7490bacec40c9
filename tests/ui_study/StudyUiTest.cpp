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
#include "common/DateUtils.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/LoadingService.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "study/LearningService.h"
#include "study/StudyBo.h"
#include "sync/UserDbSync.h"
#include "ui/AppTheme.h"
#include "ui/AppWindow.h"
#include "ui/IndexPage.h"
#include "ui/LoadingOverlay.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"
#include "ui/lists/ListScreens.h"
#include "ui/lists/WordListPage.h"
#include "ui/study/BeforeTavoPage.h"
#include "ui/study/FinishPage.h"
#include "ui/study/StudyListOpeners.h"
#include "ui/study/StudyScreens.h"
#include "ui/study/TavoPage.h"
#include "ui/words/WordScreens.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>
#include <map>

Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace {

// What a screen reader is told by a notification: each text an announcer shows, after `prefix`.
struct NotificationsShown : QObject {
    NotificationsShown(QStringList* texts, QString prefix = {})
        : texts(texts)
        , prefix(std::move(prefix)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            *texts << prefix + static_cast<QWidget*>(o)->accessibleName();
        return false;
    }
    QStringList* texts;
    QString prefix;
};

// Two real clicks at one place of the window, the second press gapMs after the first, in real time and
// with timestamps that agree with it, so the window system makes a double-click of them when it would
// for a person. Whatever lies under the place at each press receives it.
void doubleClickAt(QWindow* window, QPoint at, int gapMs) {
    static int stamp = 1000000;
    stamp += 100000;
    QElapsedTimer clock;
    clock.start();
    const QPointF global = window->mapToGlobal(at);
    auto send = [&](Qt::MouseButtons state, QEvent::Type type) {
        qt_handleMouseEvent(window, at, global, state, Qt::LeftButton, type, Qt::NoModifier,
                            stamp + int(clock.elapsed()));
    };
    send(Qt::LeftButton, QEvent::MouseButtonPress);
    test::pump(std::min(60, gapMs / 2));
    send(Qt::NoButton, QEvent::MouseButtonRelease);
    while (clock.elapsed() < gapMs)
        test::pump(1);
    send(Qt::LeftButton, QEvent::MouseButtonPress);
    test::pump(40);
    send(Qt::NoButton, QEvent::MouseButtonRelease);
}

struct RecordingToasts : ToastPresenter {
    QStringList errors;
    QStringList infos;
    void present(const Toast& t) override { (t.kind == ToastKind::error ? errors : infos) << t.text; }
};

struct FixedDice : Dice {
    int roll() override { return 7; }
};

QString demoSetting(const char* key) {
    QFile file(test::sourceDir() + QStringLiteral("/server/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QString::fromLatin1(key)).toString();
}

// A logged-in demo learner (through the REST client and both synchronisations, as at a login) whose
// learning book has been downloaded, in a router holding the real study screens.
class StudyUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        MyDatabase::closeDatabase();
        Api::resetClient();
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        ToastUtil::setPresenter(&toasts);
        DbSyncRequester::setHandler({});
        standIn.useAsTestProfile();
        Config::resetCache();
        Api::resetClient();
        StudyBo::instance().setDice(std::make_shared<FixedDice>());
        // Short sounds: an answer's sound (and the 100 ms after it) ends within the pause at the end.
        players.durationMs = 5;
        BeforeTavoPage::setLoadDelayMs(0);
        for (const QString& screen :
             {Screens::beforeTavoPage, Screens::tavoPage, Screens::finishPage, Screens::wordDetailPage,
              Screens::wordListPage, Screens::wordListsPage, Screens::walkmanPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        registerStudyScreens();
        registerWordScreens();
        registerListScreens();
        if (!qEnvironmentVariable("WELKO_SHOTS").isEmpty()) {
            AppTheme::installFonts();
            // WELKO_THEME=dark: the same screens in the dark theme.
            const bool dark = qEnvironmentVariable("WELKO_THEME") == QStringLiteral("dark");
            AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
            DarkMode::instance().setIsDarkMode(dark);
        }
        ownRouter = std::make_unique<Router>();
        router = ownRouter.get();
        router->resize(420, 760);
        router->show();
        Navigator::setInstance(router);
    }
    void TearDown() override {
        window.reset();
        ownRouter.reset();
        router = nullptr;
        Navigator::setInstance(nullptr);
        test::pump(300); // the study screen's player is released 100 ms after the screen, sounds end
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        StudyBo::instance().setDice(nullptr);
        BeforeTavoPage::setLoadDelayMs(500);
        test::waitForRequestsToEnd();
        MyDatabase::closeDatabase();
        Api::resetClient();
        ToastUtil::setPresenter(nullptr);
        Global::currentUserId.reset();
        Global::loggedInUser.reset();
        disableApiLoading = false;
    }

    void loginAndDownloadBook() {
        const auto login =
            test::blockOn(UserBo::instance().checkUser(demoSetting("demoEmail"), demoSetting("demoPassword"),
                                                       ClientType::windows, QStringLiteral("1.0.0")));
        ASSERT_TRUE(login.success) << login.msg.value_or(QString()).toStdString();
        ASSERT_TRUE(login.data && login.data->id);
        userId = *login.data->id;
        // As the login screen and the synchroniser that follows it do.
        test::blockOn(Global::setLoggedInUser(*login.data));
        test::blockOn(syncUserDb(userId));
        test::blockOn(Global::loadUserFromDb());
        // The learner chooses a book and it is downloaded (the word-book choice does both).
        const QString bookId = QStringLiteral("d-daily");
        const auto res = test::blockOn(Api::client().getDictResById(bookId));
        ASSERT_TRUE(res.success && res.data && res.data->dict);
        LearningDict chosen;
        chosen.userId = userId;
        chosen.dictId = bookId;
        chosen.createTime = AppClock::now();
        test::blockOn(db().learningDictsDao().saveEntity(chosen, true));
        importBook(*res.data);
    }

    // The book download stores the book's resources like this (the word-book room owns that import).
    static void importBook(const DictRes& res) {
        Dict d;
        d.id = res.dict->id;
        d.isReady = res.dict->isReady;
        d.isShared = res.dict->isShared;
        d.name = res.dict->name;
        d.wordCount = res.dict->wordCount;
        d.ownerId = res.dict->ownerId;
        d.visible = res.dict->visible;
        d.createTime = res.dict->createTime;
        test::blockOn(db().dictsDao().saveEntity(d));
        QList<Word> words;
        for (const auto& w : res.words.value_or(std::vector<WordDto>{}))
            words << Word{w.id,       w.americaPronounce, w.britishPronounce, w.groupInfo,
                          w.longDesc, w.popularity,       w.pronounce,        w.shortDesc,
                          w.spell,    w.createTime,       w.updateTime};
        test::blockOn(db().wordsDao().insertEntities(words));
        QList<DictWord> links;
        for (const auto& l : res.dictWords.value_or(std::vector<DictWordDto>{}))
            links << DictWord{l.dictId, l.wordId, l.seq, l.createTime, l.updateTime};
        test::blockOn(db().dictWordsDao().insertEntities(links));
        QList<MeaningItem> items;
        for (const auto& m : res.meaningItems.value_or(std::vector<MeaningItemDto>{}))
            items << MeaningItem{m.id,      m.wordId,     m.dictId,     m.ciXing,
                                 m.meaning, m.popularity, m.createTime, m.updateTime};
        test::blockOn(db().meaningItemsDao().insertEntities(items));
    }

    QWidget* page() const { return router->currentPage(); }
    template <typename T> T* find(const QString& key) const {
        return page() ? page()->findChild<T*>(key) : nullptr;
    }
    bool waitForRoute(const QString& route, int ms = test::patienceMs) {
        return test::waitUntil([&] { return router->currentRoute() == route; }, ms);
    }
    void click(const QString& key) {
        auto* b = find<QPushButton>(key);
        ASSERT_TRUE(b) << key.toStdString() << " on " << router->currentRoute().toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return b->isVisible(); })) << key.toStdString();
        b->click();
    }
    // With WELKO_SHOTS set (a folder), each screen the test reaches is saved there for a person to look at.
    void shot(const QString& name, QWidget* w = nullptr) {
        const QString dir = qEnvironmentVariable("WELKO_SHOTS");
        if (dir.isEmpty())
            return;
        test::pump(400);
        (w ? w : router->window())->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // Logged in, today's plan loaded and the study screen showing its first card.
    TavoPage* openStudyScreen() {
        loginAndDownloadBook();
        if (HasFatalFailure())
            return nullptr;
        router->pushNamedAndRemoveAll(Routes::beforeTavo);
        auto* plan = qobject_cast<BeforeTavoPage*>(page());
        if (!plan || !test::waitUntil([&] { return plan->isLoaded(); }))
            return nullptr;
        click(QStringLiteral("before_tavo_start_learn_btn"));
        if (!waitForRoute(Routes::tavo))
            return nullptr;
        auto* tavo = qobject_cast<TavoPage*>(page());
        if (!tavo || !test::waitUntil([&] { return tavo->isLoaded() && !tavo->isFetchingWord(); }))
            return nullptr;
        return tavo;
    }
    template <typename T> static T* dialogChild(const QString& dialogName, const QString& key) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == dialogName && w->isVisible())
                return key.isEmpty() ? qobject_cast<T*>(w) : w->findChild<T*>(key);
        return nullptr;
    }
    qint64 countLogs(const QString& table, const QString& operate = {}) {
        qint64 n = 0;
        for (const auto& e : test::blockOn(db().userDbLogsDao().getUserDbLogs(userId)))
            n += e.table_ == table && (operate.isEmpty() || e.operate == operate) ? 1 : 0;
        return n;
    }

    // The program's window instead of a bare router: the desktop's back (Esc, Alt+Left) and the focus
    // work as for a person, and keys go where the window sends them.
    void useWindow() {
        ownRouter.reset();
        window = std::make_unique<AppWindow>();
        ToastUtil::setPresenter(&toasts);
        router = window->router();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // A real key press and release, delivered by the window to whatever has the focus.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window->windowHandle(), k, modifiers);
    }
    static QString spokenName(const QWidget* w) {
        if (!w)
            return {};
        if (!w->accessibleName().isEmpty())
            return w->accessibleName().trimmed();
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        return button ? button->text().trimmed() : QString();
    }
    // Tab until the control a screen reader calls `name` has the focus, as a keyboard user does.
    testing::AssertionResult tabTo(const QString& name, int maxTabs = 40) {
        QStringList visited;
        for (int i = 0; i <= maxTabs; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (spokenName(focus) == name)
                return testing::AssertionSuccess();
            visited << (focus ? QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(':') +
                                    spokenName(focus)
                              : QStringLiteral("(none)"));
            key(Qt::Key_Tab);
        }
        return testing::AssertionFailure() << "Tab never reached " << name.toStdString() << "; visited "
                                           << visited.join(QStringLiteral(", ")).toStdString();
    }
    // The rectangle of a widget in its window, checked to lie inside the window (a mouse can reach it).
    QRect reachable(QWidget* w) const {
        const QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(w->window()->rect().contains(r)) << spokenName(w).toStdString();
        return r;
    }

    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-03-05T09:00:00.000")};
    test::StandIn standIn;
    wordstest::FakePlayers players;
    RecordingToasts toasts;
    // The screens' router: a bare one, or the program's window's (useWindow()).
    Router* router = nullptr;
    std::unique_ptr<Router> ownRouter;
    std::unique_ptr<AppWindow> window;
    QList<std::pair<QString, PageFactory>> saved;
    QString userId;
};

TEST_F(StudyUiTest, StudiesAWholeDayWithTwoStepsAndChecksIn) {
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;

    // Today's plan: twelve new words and the reviews that fill the day of 26.
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    auto* plan = qobject_cast<BeforeTavoPage*>(page());
    ASSERT_TRUE(plan);
    ASSERT_TRUE(test::waitUntil([&] { return plan->isLoaded(); }))
        << toasts.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(plan->newWords(), 12);
    EXPECT_EQ(plan->reviewWords(), 14);
    ASSERT_EQ(plan->studySteps().size(), 2u);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("before_tavo_today_words"))->text(),
              QStringLiteral("26\n今日单词"));
    shot(QStringLiteral("1-plan"));
    const qint64 vumbleBefore = test::blockOn(db().usersDao().getUserById(userId))->vumble;
    click(QStringLiteral("before_tavo_start_learn_btn"));
    ASSERT_TRUE(waitForRoute(Routes::tavo));

    int cards = 0;
    int wrong = 0;
    int notKnown = 0;
    int stageReviews = 0;
    QStringList wrongWords;
    bool doubleClicked = false;
    while (router->currentRoute() != Routes::finish && cards < 80) {
        if (router->currentRoute() == Routes::wordList) {
            ++stageReviews;
            shot(QStringLiteral("5-stage-review"));
            EXPECT_EQ(cards, 20 * stageReviews) << "each group: ten words in two steps";
            click(QStringLiteral("tavo_next_group_btn"));
            ASSERT_TRUE(test::waitUntil([&] {
                auto* t = qobject_cast<TavoPage*>(page());
                return t && t->handledCount() > 0;
            }));
            continue;
        }
        auto* tavo = qobject_cast<TavoPage*>(page());
        ASSERT_TRUE(tavo) << router->currentRoute().toStdString();
        const int handled = tavo->handledCount();
        ASSERT_TRUE(test::waitUntil([&] { return tavo->isLoaded() && !tavo->isFetchingWord(); }))
            << toasts.errors.join(QLatin1Char('|')).toStdString();
        ++cards;
        const QString spell = tavo->currentWord()->spell;
        auto* mode = find<QLabel>(QStringLiteral("learning_mode_text"));
        ASSERT_TRUE(mode);
        if (tavo->currentStep() == QStringLiteral("Word")) {
            EXPECT_EQ(find<QLabel>(QStringLiteral("current_word_spell"))->text(), spell);
            EXPECT_TRUE(mode->text().contains(QStringLiteral("英→中")));
        } else {
            EXPECT_TRUE(mode->text().contains(QStringLiteral("中→英")));
            // The meanings are drawn each with its closing "；"; read out, it was a pause with nothing
            // after it.
            const QString question = tavo->accessibleName();
            EXPECT_FALSE(question.isEmpty() || question.endsWith(QStringLiteral("；")))
                << question.toStdString();
        }
        ASSERT_EQ(tavo->choices().size(), 3u) << toasts.errors.join(QLatin1Char('|')).toStdString();
        if (cards == 1)
            shot(QStringLiteral("2-word-card"));
        if (cards == 11)
            shot(QStringLiteral("4-meaning-card"));

        if (cards == 2 || cards == 13) {
            // A wrong choice opens the detail with the spelling in red; its "下一词 " moves on.
            const int wrongChoice = tavo->rightAnswerIndex() == 1 ? 2 : 1;
            auto* right = find<QPushButton>(QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex()));
            click(QStringLiteral("tavo_choice_%1").arg(wrongChoice));
            ASSERT_TRUE(waitForRoute(Routes::wordDetail));
            shot(QStringLiteral("3-wrong-detail"));
            right->click(); // the answer is taken: a late tap on the right choice does nothing
            test::pump(20);
            ASSERT_EQ(router->currentRoute(), Routes::wordDetail);
            EXPECT_FALSE(tavo->isFetchingWord());
            ++wrong;
            wrongWords << spell;
            click(QStringLiteral("tavo_detail_next_word_btn"));
        } else if (cards == 4 && tavo->currentStep() == QStringLiteral("Word")) {
            click(QStringLiteral("tavo_not_know_btn"));
            ASSERT_TRUE(waitForRoute(Routes::wordDetail));
            ++notKnown;
            wrongWords << spell;
            // Back without answering: the same card again, and it can still be answered.
            router->pop();
            ASSERT_TRUE(waitForRoute(Routes::tavo));
            ASSERT_TRUE(test::waitUntil([&] { return !tavo->answerTaken(); }));
            click(QStringLiteral("tavo_not_know_btn"));
            ASSERT_TRUE(waitForRoute(Routes::wordDetail));
            click(QStringLiteral("tavo_detail_next_word_btn"));
        } else {
            auto* right = find<QPushButton>(QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex()));
            ASSERT_TRUE(right);
            right->click();
            if (!doubleClicked) {
                right->click(); // a second click while the first is graded does nothing
                doubleClicked = true;
            }
        }
        ASSERT_TRUE(test::waitUntil([&] {
            auto* now = qobject_cast<TavoPage*>(page());
            return router->currentRoute() == Routes::finish || router->currentRoute() == Routes::wordList ||
                   (now == tavo && tavo->handledCount() > handled && !tavo->isFetchingWord()) ||
                   (now && now != tavo);
        })) << "card "
            << cards << " " << toasts.errors.join(QLatin1Char('|')).toStdString() << " route "
            << router->currentRoute().toStdString() << " fetching " << tavo->isFetchingWord() << " handled "
            << tavo->handledCount() << "/" << handled << " taken " << tavo->answerTaken();
    }
    ASSERT_EQ(router->currentRoute(), Routes::finish);
    EXPECT_EQ(stageReviews, 2);
    EXPECT_EQ(cards, 46) << "two groups of ten words in two steps, then the last six words";
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();

    // The finish screen checks in and throws the dice.
    auto* finish = qobject_cast<FinishPage*>(page());
    ASSERT_TRUE(finish);
    ASSERT_TRUE(test::waitUntil([&] { return finish->isLoaded(); }));
    EXPECT_EQ(finish->vumble(), 7);
    shot(QStringLiteral("6-finish"));
    const QString outcome = find<QLabel>(QStringLiteral("finish_outcome"))->text();
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("打卡成功！\n获得积分：1 + "))) << outcome.toStdString();
    EXPECT_FALSE(outcome.contains(QLatin1Char('-')));
    EXPECT_TRUE(outcome.contains(QStringLiteral("恭喜！你得到7颗Welko糖")));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("finish_word_list_btn")));

    // What the engine wrote.
    const QList<LearningWord> today = test::blockOn(LearningService::getTodayLearningWordsFromDb(userId));
    EXPECT_EQ(today.size(), 26);
    int answeredEverywhere = 0;
    for (const auto& w : today)
        answeredEverywhere += w.learnedTimes >= 1 ? 1 : 0;
    EXPECT_EQ(answeredEverywhere, 26);
    const auto wrongRows =
        test::blockOn(db().select<UserWrongWord>(QStringLiteral("\"user_id\" = ?"), SqlParams{userId}));
    EXPECT_EQ(wrongRows.size(), static_cast<qsizetype>(wrong + notKnown));
    const auto user = test::blockOn(db().usersDao().getUserById(userId));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->vumble, vumbleBefore + 7);
    EXPECT_EQ(user->throwDiceChance, 0);
    EXPECT_TRUE(test::blockOn(db().dakasDao().findById(userId, DateUtils::startOfDay(AppClock::now()))));
    const auto points =
        test::blockOn(db().select<UserVumbleLog>(QStringLiteral("\"user_id\" = ?"), SqlParams{userId}));
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points.front().delta, 7);
    const auto opers = test::blockOn(db().userOpersDao().getUserOpers(userId));
    QStringList types;
    const QDateTime today0 = DateUtils::startOfDay(AppClock::now());
    for (const auto& o : opers)
        if (DateUtils::isSameDay(o.operTime, today0))
            types << o.operType;
    EXPECT_TRUE(types.contains(QStringLiteral("START_LEARN")));
    EXPECT_EQ(types.count(QStringLiteral("DAKA")), 2) << "the engine's check-in and the screen's record";
    EXPECT_GE(countLogs(QStringLiteral("learningWords")), 46);
    EXPECT_EQ(countLogs(QStringLiteral("userWrongWords"), QStringLiteral("INSERT")), wrong + notKnown)
        << "the day's wrong words; yesterday's were cleared at the start of the day";
    EXPECT_EQ(countLogs(QStringLiteral("dakas")), 1);
    EXPECT_EQ(countLogs(QStringLiteral("userVumbleLogs")), 1);
    EXPECT_GE(countLogs(QStringLiteral("users")), 46);
    // The stage list shows its first-use guide half a second after it opened; let that wait end.
    test::pump(600);
}

// A whole day with the keyboard alone, as a learner without a mouse does it: Tab and Space to start, the
// number keys to answer, the stage review's first-use guide closed with Return and with Esc, "下一组"
// reached by Tab, a review left by Esc, Esc from the check-in back to the plan. Every way through
// ends at the check-in; the plan then shows the day as done, and a second pass checks in nothing.
TEST_F(StudyUiTest, AKeyboardOnlyDayEndsAtOneCheckIn) {
    useWindow();
    if (HasFatalFailure())
        return;
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;
    // As the program has it: the plan loads again a moment after it shows.
    BeforeTavoPage::setLoadDelayMs(500);
    // What the check-in page's notifications tell, from the moment it is made.
    QStringList outcomeTold;
    NotificationsShown outcomeListener(&outcomeTold);
    QObject::connect(router, &Router::routeChanged, &outcomeListener, [&](const QString& route) {
        if (route != Routes::finish)
            return;
        if (QWidget* news = page()->findChild<QWidget*>(QStringLiteral("kit_announcer")))
            news->installEventFilter(&outcomeListener);
    });
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    auto* plan = qobject_cast<BeforeTavoPage*>(page());
    ASSERT_TRUE(plan && test::waitUntil([&] { return plan->isLoaded(); }));
    ASSERT_TRUE(tabTo(QStringLiteral("开始学习")));
    key(Qt::Key_Space);
    ASSERT_TRUE(waitForRoute(Routes::tavo));

    struct Pass {
        int cards = 0;
        int reviews = 0;
    };
    // Answers with the number keys until the check-in; each stage review is left the way `leave` says.
    auto studyUntilFinish = [&](Pass& pass, std::function<void(int review)> leave) {
        const int reviewsBefore = pass.reviews;
        while (router->currentRoute() != Routes::finish && pass.cards < 60 &&
               pass.reviews < reviewsBefore + 4) {
            if (router->currentRoute() == Routes::wordList) {
                ++pass.reviews;
                leave(pass.reviews);
                if (HasFatalFailure())
                    return;
                ASSERT_TRUE(test::waitUntil([&] {
                    auto* t = qobject_cast<TavoPage*>(page());
                    return router->currentRoute() == Routes::finish ||
                           (t && t->handledCount() > 0 && t->isLoaded() && !t->isFetchingWord());
                }));
                continue;
            }
            auto* tavo = qobject_cast<TavoPage*>(page());
            ASSERT_TRUE(tavo) << router->currentRoute().toStdString();
            ASSERT_TRUE(test::waitUntil([&] { return tavo->isLoaded() && !tavo->isFetchingWord(); }))
                << toasts.errors.join(QLatin1Char('|')).toStdString();
            test::pump(350); // the card slides in; keys pressed meanwhile belong to the card before
            ASSERT_EQ(QApplication::focusWidget(), tavo) << "the card takes the keys";
            const int handled = tavo->handledCount();
            ++pass.cards;
            if (pass.cards == 3) {
                // A wrong key: the word's detail; its "下一词" is reached with Tab.
                key(tavo->rightAnswerIndex() == 1 ? Qt::Key_2 : Qt::Key_1);
                ASSERT_TRUE(waitForRoute(Routes::wordDetail));
                ASSERT_TRUE(tabTo(QStringLiteral("下一词")));
                key(Qt::Key_Space);
            } else {
                key(Qt::Key(Qt::Key_0 + tavo->rightAnswerIndex()));
            }
            ASSERT_TRUE(test::waitUntil([&] {
                auto* now = qobject_cast<TavoPage*>(page());
                return router->currentRoute() == Routes::finish ||
                       router->currentRoute() == Routes::wordList ||
                       (now == tavo && tavo->handledCount() > handled && !tavo->isFetchingWord());
            })) << "card "
                << pass.cards << " " << router->currentRoute().toStdString();
        }
    };
    auto guideShows = [&](WordListPage* list) { return test::waitUntil([&] { return list->showGuide(); }); };
    auto guide = [&](WordListPage* list) {
        return list->findChild<QWidget*>(QStringLiteral("word_list_guide"));
    };

    Pass day;
    studyUntilFinish(day, [&](int review) {
        auto* list = dynamic_cast<WordListPage*>(page());
        ASSERT_TRUE(list);
        ASSERT_TRUE(guideShows(list)) << "a fresh device shows the first-use guide";
        QWidget* veil = guide(list);
        ASSERT_TRUE(veil);
        EXPECT_TRUE(veil->hasFocus()) << "the guide takes the keys while it shows";
        if (review == 1)
            shot(QStringLiteral("9-stage-guide"));
        // The first review: Return closes the guide, Tab reaches "下一组" and Return presses it. The
        // second: Esc closes the guide (the review stays), and Esc again leaves the review.
        key(review == 1 ? Qt::Key_Return : Qt::Key_Escape);
        ASSERT_FALSE(list->showGuide());
        ASSERT_EQ(router->currentRoute(), Routes::wordList) << "closing the guide leaves nothing";
        if (review == 1) {
            ASSERT_TRUE(tabTo(QStringLiteral("下一组")));
            key(Qt::Key_Return);
        } else {
            key(Qt::Key_Escape);
        }
    });
    if (HasFatalFailure())
        return;
    ASSERT_EQ(router->currentRoute(), Routes::finish)
        << day.cards << " cards, " << day.reviews << " stage reviews: the day never ended";
    EXPECT_EQ(day.reviews, 2);
    EXPECT_EQ(day.cards, 46) << "two groups of ten words in two steps, then the last six words";
    auto* finish = qobject_cast<FinishPage*>(page());
    ASSERT_TRUE(finish && test::waitUntil([&] { return finish->isLoaded(); }));
    EXPECT_TRUE(finish->outcomeText().startsWith(QStringLiteral("打卡成功！")))
        << finish->outcomeText().toStdString();
    // The focus lands on 词表; the outcome is told once the page shows (a screen reader heard "词表"
    // alone: the notification was shown while the page was not, which shows nothing).
    EXPECT_TRUE(test::waitUntil([&] { return outcomeTold.size() == 1; }))
        << outcomeTold.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(outcomeTold.value(0),
              QString(finish->outcomeText()).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified());

    const QDateTime today0 = DateUtils::startOfDay(AppClock::now());
    auto todays = [&](const QString& type) {
        int n = 0;
        for (const auto& o : test::blockOn(db().userOpersDao().getUserOpers(userId)))
            n += o.operType == type && DateUtils::isSameDay(o.operTime, today0) ? 1 : 0;
        return n;
    };
    auto pointsLogs = [&] {
        return test::blockOn(db().select<UserVumbleLog>(QStringLiteral("\"user_id\" = ?"), SqlParams{userId}))
            .size();
    };
    const int dakas = todays(QStringLiteral("DAKA"));
    const int throws = todays(QStringLiteral("THROW_DICE"));
    EXPECT_EQ(dakas, 2) << "the engine's check-in and the screen's record";
    EXPECT_EQ(throws, 1);
    const auto logsAfterDay = pointsLogs();
    const qint64 vumble = test::blockOn(db().usersDao().getUserById(userId))->vumble;

    // Esc from the check-in: the plan shows the day as done and offers no second start.
    auto backToPlanShowsDone = [&](const char* when) {
        SCOPED_TRACE(when);
        const int loads = plan->loadsDone();
        key(Qt::Key_Escape);
        ASSERT_TRUE(waitForRoute(Routes::beforeTavo));
        ASSERT_EQ(page(), plan);
        ASSERT_TRUE(test::waitUntil([&] { return plan->loadsDone() > loads; }));
        EXPECT_TRUE(plan->hasDakaToday());
        auto* done = find<QLabel>(QStringLiteral("before_tavo_daka_done"));
        EXPECT_TRUE(done && done->isVisible());
        EXPECT_FALSE(find<QPushButton>(QStringLiteral("before_tavo_start_learn_btn")));
        // The keys are on a named control of the plan (they were nowhere: 开始学习, which the focus was
        // to come back to, is gone).
        EXPECT_TRUE(test::waitUntil(
            [&] {
                QWidget* focus = QApplication::focusWidget();
                QAccessibleInterface* told = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
                return told && plan->isAncestorOf(focus) && focus->isVisible() &&
                       !told->text(QAccessible::Name).isEmpty();
            },
            5000))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : std::string("nothing"));
    };
    backToPlanShowsDone("after the day");
    if (HasFatalFailure())
        return;
    shot(QStringLiteral("10-plan-done"));

    // A second pass through the day (the study screen opened another way) ends at the check-in
    // screen, which checks in nothing and throws no dice.
    TavoPageArgs args;
    args.fromPage = TavoPageArgs::fromBeforeTavo;
    test::blockOn(KeyValueStore::instance().setString(TavoPageArgs::storeKey, args.toJson()));
    auto second = router->pushNamed(Routes::tavo);
    Pass again;
    studyUntilFinish(again, [&](int) { key(Qt::Key_Escape); });
    if (HasFatalFailure())
        return;
    ASSERT_EQ(router->currentRoute(), Routes::finish);
    finish = qobject_cast<FinishPage*>(page());
    ASSERT_TRUE(finish && test::waitUntil([&] { return finish->isLoaded(); }));
    EXPECT_EQ(finish->outcomeText(), QStringLiteral("今日已打卡"));
    EXPECT_EQ(todays(QStringLiteral("DAKA")), dakas);
    EXPECT_EQ(todays(QStringLiteral("THROW_DICE")), throws);
    EXPECT_EQ(pointsLogs(), logsAfterDay);
    EXPECT_EQ(test::blockOn(db().usersDao().getUserById(userId))->vumble, vumble);
    EXPECT_EQ(countLogs(QStringLiteral("dakas")), 1);
    backToPlanShowsDone("after a second pass");
    test::pump(600);
}

TEST_F(StudyUiTest, ADoubleClickAnswersOnlyTheCardItWasAimedAt) {
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo) << toasts.errors.join(QLatin1Char('|')).toStdString();
    auto learnedTimes = [&] {
        qint64 sum = 0;
        for (const auto& w : test::blockOn(LearningService::getTodayLearningWordsFromDb(userId)))
            sum += w.learnedTimes;
        return sum;
    };
    auto count = [&](auto row) {
        using Row = decltype(row);
        return test::blockOn(db().select<Row>(QStringLiteral("\"user_id\" = ?"), SqlParams{userId})).size();
    };
    const qint64 learnedBefore = learnedTimes();
    const auto wrongBefore = count(UserWrongWord{});
    const auto masteredBefore = count(MasteredWord{});
    QWindow* window = router->window()->windowHandle();
    ASSERT_TRUE(window);

    struct Case {
        int gapMs;
        bool mastered;
    };
    const Case cases[] = {{100, false}, {150, false}, {250, false}, {400, false}, {150, true}, {400, true}};
    int masteredClicks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.gapMs << " ms on " << (c.mastered ? "掌握" : "the right choice"));
        ASSERT_TRUE(test::waitUntil([&] { return !tavo->isFetchingWord() && !tavo->answerTaken(); }));
        test::pump(700); // the learner reads the card
        const int handled = tavo->handledCount();
        const QString shown = tavo->currentWord()->spell;
        auto* target =
            c.mastered ? find<QPushButton>(QStringLiteral("tavo_mastered_btn"))
                       : find<QPushButton>(QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex()));
        ASSERT_TRUE(target && target->isVisible());
        const QRect onPage(target->mapTo(router, QPoint(0, 0)), target->size());
        ASSERT_TRUE(router->rect().contains(onPage)) << "a mouse can reach it";
        doubleClickAt(window, onPage.center(), c.gapMs);
        masteredClicks += c.mastered ? 1 : 0;

        ASSERT_TRUE(test::waitUntil([&] {
            return tavo->handledCount() > handled && !tavo->isFetchingWord();
        })) << toasts.errors.join(QLatin1Char('|')).toStdString();
        test::pump(300); // a second answer, had there been one, would be under way now
        EXPECT_EQ(router->currentRoute(), Routes::tavo) << "no card was answered wrong";
        EXPECT_EQ(tavo->handledCount(), handled + 1) << "one new card";
        EXPECT_NE(tavo->currentWord()->spell, shown);
        EXPECT_FALSE(tavo->answerTaken()) << "the new card still waits for its answer";
        ASSERT_EQ(router->currentRoute(), Routes::tavo);
    }

    EXPECT_EQ(learnedTimes() - learnedBefore, qint64(std::size(cases)))
        << "each double-click graded one card";
    EXPECT_EQ(count(UserWrongWord{}), wrongBefore) << "no card was graded wrong";
    EXPECT_EQ(count(MasteredWord{}) - masteredBefore, masteredClicks) << "one word mastered per double-click";
    EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();
}

// Under load a press waits in the queue while the next card is drawn and shown; by the time it is
// handled that card has been on screen long enough. The press still belongs to the card before: it
// happened a moment after the press that answered that card, and its own time stamp says so.
TEST_F(StudyUiTest, APressQueuedBehindWorkCountsWhenItHappenedNotWhenItIsHandled) {
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo) << toasts.errors.join(QLatin1Char('|')).toStdString();
    QWindow* win = router->window()->windowHandle();
    ASSERT_TRUE(win);
    auto count = [&](auto row) {
        using Row = decltype(row);
        return test::blockOn(db().select<Row>(QStringLiteral("\"user_id\" = ?"), SqlParams{userId})).size();
    };
    const auto masteredBefore = count(MasteredWord{});
    struct Case {
        int gapMs;
        bool mastered;
    };
    const Case cases[] = {{150, false}, {250, false}, {150, true}, {250, true}};
    ulong stamp = 5000000;
    int masteredClicks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.gapMs << " ms on " << (c.mastered ? "掌握" : "the right choice"));
        ASSERT_TRUE(test::waitUntil([&] { return !tavo->isFetchingWord() && !tavo->answerTaken(); }));
        test::pump(700);
        const int handled = tavo->handledCount();
        auto* target =
            c.mastered ? find<QPushButton>(QStringLiteral("tavo_mastered_btn"))
                       : find<QPushButton>(QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex()));
        ASSERT_TRUE(target && target->isVisible());
        const QPoint at = reachable(target).center();
        const QPointF global = win->mapToGlobal(at);
        auto send = [&](Qt::MouseButtons state, QEvent::Type type, ulong when) {
            qt_handleMouseEvent(win, at, global, state, Qt::LeftButton, type, Qt::NoModifier, int(when));
        };
        stamp += 100000;
        send(Qt::LeftButton, QEvent::MouseButtonPress, stamp);
        send(Qt::NoButton, QEvent::MouseButtonRelease, stamp + 40);
        masteredClicks += c.mastered ? 1 : 0;
        ASSERT_TRUE(
            test::waitUntil([&] { return tavo->handledCount() > handled && !tavo->isFetchingWord(); }));
        test::pump(700); // the next card is up and seen long enough when the queued press is handled
        const QString shown = tavo->currentWord()->spell;
        const int handledNow = tavo->handledCount();
        send(Qt::LeftButton, QEvent::MouseButtonPress, stamp + c.gapMs);
        send(Qt::NoButton, QEvent::MouseButtonRelease, stamp + c.gapMs + 40);
        test::pump(300);
        EXPECT_EQ(router->currentRoute(), Routes::tavo);
        EXPECT_EQ(tavo->handledCount(), handledNow) << "the queued press answered the next card";
        EXPECT_EQ(tavo->currentWord()->spell, shown);
        EXPECT_FALSE(tavo->answerTaken());
        ASSERT_EQ(router->currentRoute(), Routes::tavo);
    }
    EXPECT_EQ(count(MasteredWord{}) - masteredBefore, masteredClicks);

    // A deliberate press, well after the one before, answers as ever.
    test::pump(700);
    const int handled = tavo->handledCount();
    auto* right = find<QPushButton>(QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex()));
    const QPoint at = reachable(right).center();
    stamp += 100000;
    qt_handleMouseEvent(win, at, win->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        QEvent::MouseButtonPress, Qt::NoModifier, int(stamp));
    qt_handleMouseEvent(win, at, win->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                        QEvent::MouseButtonRelease, Qt::NoModifier, int(stamp + 40));
    EXPECT_TRUE(test::waitUntil([&] { return tavo->handledCount() > handled; }));
}

// The stage review's first-use guide holds the keyboard while it shows and lets go of it: Return,
// Space, Esc and the desktop's back (Alt+Left) close it and leave the review open, a click on its veil
// closes it, Tab stays inside it, and the focus returns to where it was.
TEST_F(StudyUiTest, TheFirstUseGuideClosesWithTheKeysAndGivesTheFocusBack) {
    useWindow();
    if (HasFatalFailure())
        return;
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(test::blockOn(StudyBo::instance().prepareForStudy()).success);
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    int nextGroup = 0;
    auto nextButton = [&nextGroup]() -> QWidget* {
        auto* b = kit::button(QStringLiteral("下一组"), kit::Variant::success,
                              QStringLiteral("tavo_next_group_btn"));
        QObject::connect(b, &QPushButton::clicked, [&nextGroup] { ++nextGroup; });
        return b;
    };
    auto guideStored = [] { return test::blockOn(db().localParamsDao().getWordListGuideShown()); };

    enum class Way { key, veilClick, tabToNeverAndReturn };
    struct Case {
        const char* name;
        Way way;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Return", Way::key, Qt::Key_Return, Qt::NoModifier},
        {"Space", Way::key, Qt::Key_Space, Qt::NoModifier},
        {"Esc", Way::key, Qt::Key_Escape, Qt::NoModifier},
        {"Alt+Left", Way::key, Qt::Key_Left, Qt::AltModifier},
        {"a click on the veil over 下一组", Way::veilClick, Qt::Key_unknown, Qt::NoModifier},
        {"Tab, then Return on 不再显示", Way::tabToNeverAndReturn, Qt::Key_unknown, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = StudyListOpeners::current().stageWords(nextButton);
        ASSERT_TRUE(waitForRoute(Routes::wordList));
        auto* list = dynamic_cast<WordListPage*>(page());
        ASSERT_TRUE(list);
        // The focus as the guide finds it: nothing moves it between the last look and the guide.
        QPointer<QWidget> before;
        ASSERT_TRUE(test::waitUntil([&] {
            if (list->showGuide())
                return true;
            before = QApplication::focusWidget();
            return false;
        }));
        auto* veil = list->findChild<QWidget*>(QStringLiteral("word_list_guide"));
        ASSERT_TRUE(veil);
        EXPECT_TRUE(veil->hasFocus()) << "the guide takes the keys while it shows";
        auto* next = list->findChild<QPushButton*>(QStringLiteral("tavo_next_group_btn"));
        ASSERT_TRUE(next);
        const int nextBefore = nextGroup;

        switch (c.way) {
        case Way::key:
            key(c.key, c.modifiers);
            break;
        case Way::veilClick:
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, reachable(next).center());
            break;
        case Way::tabToNeverAndReturn: {
            key(Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            EXPECT_TRUE(focused == veil || veil->isAncestorOf(focused)) << "Tab stays in the guide";
            EXPECT_EQ(spokenName(focused), QStringLiteral("不再显示"));
            key(Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), veil) << "and comes round to the guide";
            key(Qt::Key_Tab);
            key(Qt::Key_Return);
            break;
        }
        }
        EXPECT_FALSE(list->showGuide());
        ASSERT_EQ(router->currentRoute(), Routes::wordList) << "the review stays";
        EXPECT_EQ(nextGroup, nextBefore) << "closing the guide pressed nothing under it";
        EXPECT_EQ(guideStored(), c.way == Way::tabToNeverAndReturn);
        QWidget* focused = QApplication::focusWidget();
        if (before)
            EXPECT_EQ(focused, before.data())
                << "the focus goes back where it was: " << before->metaObject()->className() << " "
                << spokenName(before).toStdString() << ", not "
                << (focused ? focused->metaObject()->className() : "nothing");
        else
            EXPECT_TRUE(focused && (focused == list || list->isAncestorOf(focused)))
                << "the focus stays on the review";
        if (c.way == Way::veilClick) {
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, reachable(next).center());
            EXPECT_EQ(nextGroup, nextBefore + 1) << "with the guide gone, 下一组 answers the click";
        }
        router->pop();
        ASSERT_TRUE(waitForRoute(Routes::beforeTavo));
    }
    test::pump(100);
}

TEST_F(StudyUiTest, SettingsConfirmKeepsWhatWasSavedMeanwhileAndRedrawsTheCard) {
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo) << toasts.errors.join(QLatin1Char('|')).toStdString();
    const qint64 logsBefore = countLogs(QStringLiteral("users"));

    find<QToolButton>(QStringLiteral("tavo_settings_btn"))->click();
    QCheckBox* allWrong = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        allWrong = dialogChild<QCheckBox>(QStringLiteral("tavo_settings_dialog"),
                                          QStringLiteral("tavo_settings_all_wrong"));
        return allWrong != nullptr;
    }));
    shot(QStringLiteral("7-settings"), dialogChild<QDialog>(QStringLiteral("tavo_settings_dialog"), {}));
    // Without speech recognition on the desktop its pass rule would change nothing: it is not offered.
    auto* settings = dialogChild<QDialog>(QStringLiteral("tavo_settings_dialog"), {});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->findChild<QComboBox*>(), nullptr);
    for (const QLabel* label : settings->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("语音识别"))) << label->text().toStdString();
    EXPECT_FALSE(allWrong->isChecked());
    allWrong->setChecked(true);
    // While the dialog is open the study goes on elsewhere: points and the position are saved.
    UsersCompanion meanwhile;
    meanwhile.vumble = qint64(99);
    meanwhile.lastLearningPosition = std::optional<qint64>(3);
    test::blockOn(db().update(meanwhile, QStringLiteral("\"id\" = ?"), SqlParams{userId}));
    dialogChild<QPushButton>(QStringLiteral("tavo_settings_dialog"), QStringLiteral("tavo_settings_ok_btn"))
        ->click();

    ASSERT_TRUE(test::waitUntil([&] {
        return !tavo->choices().empty() && tavo->choices().back().spell == TavoLogic::allWrongText;
    })) << "the card is drawn again with the new flag";
    const auto row = test::blockOn(db().usersDao().getUserById(userId));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->enableAllWrong);
    EXPECT_EQ(row->vumble, 99) << "the points saved meanwhile stay";
    EXPECT_EQ(row->lastLearningPosition, 3) << "so does the position";
    EXPECT_TRUE(Global::loggedInUser && Global::loggedInUser->enableAllWrong);
    EXPECT_EQ(countLogs(QStringLiteral("users")), logsBefore + 1);
    ASSERT_EQ(tavo->choices().size(), 3u);
    EXPECT_GE(tavo->rightAnswerIndex(), 1);
}

// A screen reader's "Toggle" on "配图编辑" is a click: the card offers "配图", and takes it away again.
TEST_F(StudyUiTest, TheEditToggleTickedByAScreenReaderOffersThePictureButton) {
    kit::installAccessibleActions(); // as the window and the theme do
    // The toggle belongs to the Chinese-to-English card: that step first.
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    auto* plan = qobject_cast<BeforeTavoPage*>(page());
    ASSERT_TRUE(plan && test::waitUntil([&] { return plan->isLoaded(); }));
    plan->reorderData(0, 2);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto stored = test::blockOn(db().userStudyStepsDao().getUserStudySteps(userId));
        return stored.size() == 2 && stored[0].studyStep == QStringLiteral("Meaning");
    }));
    click(QStringLiteral("before_tavo_start_learn_btn"));
    ASSERT_TRUE(waitForRoute(Routes::tavo));
    auto* tavo = qobject_cast<TavoPage*>(page());
    ASSERT_TRUE(tavo && test::waitUntil([&] { return tavo->isLoaded() && !tavo->isFetchingWord(); }));
    auto* toggle = find<QPushButton>(QStringLiteral("tavo_edit_toggle"));
    ASSERT_TRUE(toggle && toggle->isVisibleTo(page())) << "a meaning card";
    const auto pictureButtonShown = [&] {
        auto* add = find<QPushButton>(QStringLiteral("tavo_add_picture_btn"));
        return add && add->isVisibleTo(page());
    };
    EXPECT_FALSE(pictureButtonShown());
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(toggle);
        ASSERT_TRUE(iface && iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(test::waitUntil([&] { return toggle->isChecked() == on; }));
        EXPECT_TRUE(test::waitUntil([&] { return pictureButtonShown() == on; }));
    }
}

// The check-in screen is no dead end: the desktop's back leaves it to the screen below, and its "词表"
// goes back to the home screen below on the word-lists tab instead of piling up another one.
// A page over the plan closes (a list its figure opened, the study): the plan loads again as it shows,
// and the learner hears the control the focus comes back to once, with what changed meanwhile. Given
// back first and redrawn after, the old figure was told, then its twin; a check-in made meanwhile
// replaced 开始学习 by "✓ 今日已打卡", which nothing told, and the focus went to another figure.
TEST_F(StudyUiTest, BackOnThePlanTheLearnerHearsTheControlOnceAndTheCheckInMadeMeanwhile) {
    useWindow();
    if (HasFatalFailure())
        return;
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;
    // As the program has it: the plan loads again a moment after it shows.
    BeforeTavoPage::setLoadDelayMs(500);
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    auto* plan = qobject_cast<BeforeTavoPage*>(page());
    ASSERT_TRUE(plan && test::waitUntil([&] { return plan->isLoaded(); }));
    // Today's old words open a page of the test's own; what happens meanwhile is the case's.
    std::function<void()> meanwhile;
    StudyListOpeners openers;
    openers.todayOldWords = [&](bool) -> QCoro::Task<> {
        co_await router->pushPage([&] {
            auto* list = new QWidget;
            auto* back = new QPushButton(QStringLiteral("返回"), list);
            back->setObjectName(QStringLiteral("test_list_back"));
            QObject::connect(back, &QPushButton::clicked, router, [this] { router->pop(); });
            return list;
        });
    };
    StudyListOpeners::install(openers);
    const auto restore = qScopeGuard([] { StudyListOpeners::install(StudyListOpeners::defaults()); });

    QWidget* announcer = plan->findChild<QWidget*>(QStringLiteral("kit_announcer"));
    QStringList heard;
    NotificationsShown notifications(&heard, QStringLiteral("notified "));
    if (announcer)
        announcer->installEventFilter(&notifications);
    QObject::connect(qApp, &QApplication::focusChanged, &notifications, [&](QWidget*, QWidget* now) {
        if (now)
            heard << spokenName(now);
    });
    const Daka daka{userId, DateUtils::startOfDay(AppClock::now()), std::nullopt, AppClock::now(),
                    std::nullopt};
    const QString oldWords = QStringLiteral("旧词 %1").arg(plan->reviewWords().value_or(0));
    struct Case {
        const char* what;
        QString from; // the control the page over the plan was opened from
        bool checksIn;
        QStringList expected;
    };
    const QList<Case> cases{
        {"the list left with nothing changed", oldWords, false, {oldWords}},
        {"the study left with nothing changed",
         QStringLiteral("开始学习"),
         false,
         {QStringLiteral("开始学习")}},
        {"the list left after a check-in made meanwhile (a sync)",
         oldWords,
         true,
         {oldWords, QStringLiteral("notified 今日已打卡")}},
        {"the study left after a check-in made meanwhile",
         QStringLiteral("开始学习"),
         true,
         {oldWords, QStringLiteral("notified 今日已打卡")}},
    };
    std::vector<QCoro::Task<std::any>> covers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tabTo(c.from));
        QWidget* from = QApplication::focusWidget();
        const QPointer<QWidget> oldFigure = find<QPushButton>(QStringLiteral("before_tavo_old_words"));
        if (c.from == oldWords) {
            key(Qt::Key_Space);
        } else {
            // The study and its check-in screen stand over the plan as this page does.
            covers.push_back(router->pushPage([] { return new QPushButton(QStringLiteral("学习卡片")); }));
        }
        ASSERT_TRUE(test::waitUntil([&] { return page() != plan; }));
        if (c.checksIn)
            test::blockOn(db().dakasDao().saveDaka(daka, true));
        const int loads = plan->loadsDone();
        heard.clear();
        key(Qt::Key_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return page() == plan && plan->loadsDone() > loads; }));
        test::pump(200);
        EXPECT_EQ(heard, c.expected);
        if (!c.checksIn)
            EXPECT_EQ(QApplication::focusWidget(), from) << "the control that stays keeps the focus";
        else
            EXPECT_NE(oldFigure, QApplication::focusWidget()) << "a figure redrawn is another object";
        if (c.from == QStringLiteral("开始学习") && !c.checksIn) {
            // And it still opens the study.
            ASSERT_EQ(spokenName(QApplication::focusWidget()), c.from);
            key(Qt::Key_Space);
            ASSERT_TRUE(waitForRoute(Routes::tavo));
            const int before = plan->loadsDone();
            router->pop();
            ASSERT_TRUE(test::waitUntil([&] { return page() == plan && plan->loadsDone() > before; }));
            test::pump(100);
        }
        if (c.checksIn) {
            // The day as it was, for the next case: 开始学习 shows again once the plan shows again.
            test::blockOn(db().dakasDao().deleteDaka(daka));
            covers.push_back(router->pushPage([] { return new QPushButton(QStringLiteral("学习卡片")); }));
            const int before = plan->loadsDone();
            router->pop();
            ASSERT_TRUE(test::waitUntil([&] { return page() == plan && plan->loadsDone() > before; }));
            ASSERT_TRUE(test::waitUntil(
                [&] { return find<QPushButton>(QStringLiteral("before_tavo_start_learn_btn")) != nullptr; }));
        }
    }
}

TEST_F(StudyUiTest, TheCheckInScreenLeadsBackWithoutPilingUpHomeScreens) {
    router->pushNamedAndRemoveAll(Routes::index);
    QWidget* home = page();
    for (int day = 0; day < 2; ++day) {
        SCOPED_TRACE(day);
        auto opened = router->pushNamed(Routes::finish);
        auto* finish = qobject_cast<FinishPage*>(page());
        ASSERT_TRUE(finish);
        ASSERT_TRUE(test::waitUntil([&] { return finish->isLoaded(); }));
        if (day == 0) {
            EXPECT_TRUE(router->goBack());
        } else {
            click(QStringLiteral("finish_word_list_btn"));
            EXPECT_EQ(qobject_cast<IndexPage*>(home)->selectedIndex(), 1);
        }
        EXPECT_EQ(router->routeNames(), QStringList{Routes::index});
        EXPECT_EQ(page(), home);
    }
}

TEST_F(StudyUiTest, AnErrorReportIsSentAlsoWhenEmpty) {
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo) << toasts.errors.join(QLatin1Char('|')).toStdString();
    auto openDialog = [&]() -> QPlainTextEdit* {
        click(QStringLiteral("tavo_error_report_btn"));
        QPlainTextEdit* field = nullptr;
        test::waitUntil([&] {
            field = dialogChild<QPlainTextEdit>(QStringLiteral("tavo_error_report_dialog"),
                                                QStringLiteral("tavo_error_report_field"));
            return field != nullptr;
        });
        return field;
    };
    auto submit = [&] {
        dialogChild<QPushButton>(QStringLiteral("tavo_error_report_dialog"),
                                 QStringLiteral("tavo_error_report_submit_btn"))
            ->click();
    };

    // An empty report goes to the back end, which answers with its refusal.
    QPlainTextEdit* field = openDialog();
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->accessibleName().contains(tavo->currentWord()->spell));
    submit();
    ASSERT_TRUE(test::waitUntil([&] { return !toasts.errors.isEmpty(); }));
    EXPECT_EQ(toasts.errors.front(), QStringLiteral("报错内容不能为空"));

    field = openDialog();
    ASSERT_TRUE(field);
    field->setPlainText(QStringLiteral("释义不完整"));
    shot(QStringLiteral("8-error-report"),
         dialogChild<QDialog>(QStringLiteral("tavo_error_report_dialog"), {}));
    submit();
    ASSERT_TRUE(test::waitUntil([&] {
        return toasts.infos.contains(QStringLiteral("报错成功！感谢你付出宝贵时间"));
    })) << toasts.errors.join(QLatin1Char('|')).toStdString();
}

// The error report is written and sent by the keys alone: reached by Tab and opened by Return, its
// field takes Return as a new line and lets Tab and Shift+Tab out to the buttons, and Return on "提交"
// sends what was typed; the focus is back on "报错" afterwards. Esc throws a report away unsent.
TEST_F(StudyUiTest, TheErrorReportIsWrittenAndSentByTheKeysAlone) {
    useWindow();
    if (HasFatalFailure())
        return;
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo) << toasts.errors.join(QLatin1Char('|')).toStdString();
    const QString spell = tavo->currentWord()->spell;
    const auto reports = [this] {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/error-reports"))
            .value(QStringLiteral("reports"))
            .toArray();
    };
    // Keys go where the keyboard is: the dialog's window while it shows.
    const auto press = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, k, modifiers);
    };
    const auto openByKeys = [&]() -> QPlainTextEdit* {
        if (!tabTo(QStringLiteral("报错")))
            return nullptr;
        key(Qt::Key_Return);
        QDialog* dialog = nullptr;
        if (!test::waitUntil([&] {
                dialog = dialogChild<QDialog>(QStringLiteral("tavo_error_report_dialog"), {});
                return dialog && dialog->isActiveWindow();
            }))
            return nullptr;
        auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("tavo_error_report_field"));
        for (int i = 0; field && !field->hasFocus() && i < 6; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Tab);
        return field && field->hasFocus() ? field : nullptr;
    };

    QPlainTextEdit* field = openByKeys();
    ASSERT_TRUE(field) << "the field is reached by Tab";
    QTest::keyClicks(field, QStringLiteral("meaning incomplete"));
    press(Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("example wrong"));
    const QString typed = QStringLiteral("meaning incomplete\nexample wrong");
    EXPECT_EQ(field->toPlainText(), typed) << "Return is a new line in the field";
    press(Qt::Key_Tab);
    EXPECT_EQ(spokenName(QApplication::focusWidget()), QStringLiteral("取消")) << "Tab leaves the field";
    EXPECT_EQ(field->toPlainText(), typed) << "and writes nothing into it";
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), field) << "Shift+Tab comes back";
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(spokenName(QApplication::focusWidget()), QStringLiteral("提交"));
    press(Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] {
        return toasts.infos.contains(QStringLiteral("报错成功！感谢你付出宝贵时间"));
    })) << toasts.errors.join(QLatin1Char('|')).toStdString();
    QJsonArray sent = reports();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toObject().value(QStringLiteral("word")).toString(), spell);
    EXPECT_EQ(sent[0].toObject().value(QStringLiteral("content")).toString(), typed);
    ASSERT_TRUE(test::waitUntil([] {
        return spokenName(QApplication::focusWidget()) == QStringLiteral("报错");
    })) << "the focus is back on 报错";

    field = openByKeys();
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("not sent"));
    press(Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil(
        [] { return dialogChild<QDialog>(QStringLiteral("tavo_error_report_dialog"), {}) == nullptr; }));
    ASSERT_TRUE(
        test::waitUntil([] { return spokenName(QApplication::focusWidget()) == QStringLiteral("报错"); }));
    EXPECT_EQ(router->currentRoute(), Routes::tavo) << "Esc closed the dialog, not the study";
    test::pump(100);
    EXPECT_EQ(reports().size(), 1) << "nothing sent";
}

// The study card's top row and sound buttons take the colours of the theme switched while the card shows
// (the settings dialog's night switch): each icon stands out from its ground (3:1) in both themes.
TEST_F(StudyUiTest, TheCardsIconsFollowTheThemeSwitchedWhileItShows) {
    AppTheme::apply(AppTheme::lightTheme());
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo) << toasts.errors.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(tavo->currentStep(), QStringLiteral("Word")) << "a card with its sound button";
    // The strongest contrast of any pixel against the most frequent one (the ground it lies on).
    const auto drawnContrast = [tavo](QWidget* w) {
        const QImage image = tavo->grab(QRect(w->mapTo(tavo, QPoint(0, 0)), w->size())).toImage();
        std::map<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y) | 0xFF000000u];
        const QRgb ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
        double best = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, AppTheme::contrastRatio(QColor(image.pixel(x, y)), QColor(ground)));
        return std::pair{best, QColor(ground).name()};
    };
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppTheme::apply(AppTheme::forDarkMode(dark));
        test::pump(20);
        for (const QString& key :
             {QStringLiteral("tavo_search_btn"), QStringLiteral("tavo_word_sound_btn")}) {
            auto* control = find<QToolButton>(key);
            ASSERT_NE(control, nullptr) << key.toStdString();
            const auto [ratio, ground] = drawnContrast(control);
            EXPECT_GE(ratio, 3.0) << key.toStdString() << " on " << ground.toStdString();
        }
    }
    AppTheme::apply(AppTheme::lightTheme());
}

// A screen reader's "Toggle" on a step of "学习方式" ticks it off and on as a click does, and the tick
// it reads follows.
TEST_F(StudyUiTest, AStudyStepIsTickedByAScreenReader) {
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    auto* plan = qobject_cast<BeforeTavoPage*>(page());
    ASSERT_TRUE(plan && test::waitUntil([&] { return plan->isLoaded(); }));
    ASSERT_FALSE(plan->studySteps().empty());
    const auto active = [plan] { return plan->studySteps()[0].state == QStringLiteral("Active"); };
    const bool before = active();
    for (const bool ticked : {!before, before}) {
        SCOPED_TRACE(ticked);
        QAccessibleInterface* list = nullptr;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(router);
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
            if (!i || list || depth > 30)
                return;
            if (i->role() == QAccessible::List && i->text(QAccessible::Name) == QStringLiteral("学习方式")) {
                list = i;
                return;
            }
            for (int c = 0; c < i->childCount(); ++c)
                walk(i->child(c), depth + 1);
        };
        walk(window, 0);
        ASSERT_TRUE(list);
        ASSERT_GE(list->childCount(), 1);
        QAccessibleInterface* step = list->child(0);
        ASSERT_TRUE(step && step->actionInterface());
        EXPECT_FALSE(step->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(step->state().checkable);
        ASSERT_TRUE(
            step->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        step->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(test::waitUntil([&] { return active() == ticked; }));
        QAccessibleInterface* redrawn = list->child(0);
        ASSERT_TRUE(redrawn);
        EXPECT_EQ(bool(redrawn->state().checked), ticked) << "what the screen reader reads";
    }
}

// The card keeps the focus from card to card, so a screen reader hears a new card only through what the
// focused card says of itself: its question and its three options as drawn, and after an answer whether
// it was right (the right option when not). The keys 1-3 still answer it.
TEST_F(StudyUiTest, AScreenReaderHearsEachCardsWordAndOptionsOnTheFocusedCard) {
    useWindow();
    if (HasFatalFailure())
        return;
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo);

    const auto spoken = [] {
        QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        return focused ? focused->text(QAccessible::Name) + QLatin1Char('|') +
                             focused->text(QAccessible::Description)
                       : QString();
    };
    // The notifications shown, and whether the focus came to the card, since the last card.
    QWidget* announcer = tavo->findChild<QWidget*>(QStringLiteral("kit_announcer"));
    ASSERT_TRUE(announcer);
    QStringList notified;
    bool focusCame = false;
    NotificationsShown shown(&notified);
    announcer->installEventFilter(&shown);
    QObject::connect(qApp, &QApplication::focusChanged, &shown, [&](QWidget*, QWidget* now) {
        if (now == tavo)
            focusCame = true;
    });
    // The question and each option as the card draws them, the option with the number that answers it.
    const auto expectCardSpoken = [&](const QString& when) {
        SCOPED_TRACE(when.toStdString());
        ASSERT_EQ(QApplication::focusWidget(), tavo) << "the card keeps the keys";
        ASSERT_TRUE(tavo->currentWord() && tavo->currentStep());
        const QString text = spoken();
        // The question: the word, or in the meaning step its meanings.
        auto* spell = find<QLabel>(QStringLiteral("current_word_spell"));
        if (*tavo->currentStep() == QStringLiteral("Word"))
            EXPECT_TRUE(spell && text.startsWith(spell->text() + QLatin1Char('|'))) << text.toStdString();
        else
            EXPECT_FALSE(text.startsWith(QLatin1Char('|')) || text.startsWith(QStringLiteral("学习卡片")))
                << text.toStdString();
        ASSERT_EQ(tavo->choices().size(), 3u);
        for (int i = 1; i <= 3; ++i) {
            auto* option = find<QPushButton>(QStringLiteral("tavo_choice_%1").arg(i));
            ASSERT_TRUE(option);
            QStringList lines;
            for (const QString& line : option->text().split(QLatin1Char('\n')))
                lines << line.simplified();
            const QString said = QStringLiteral("%1 %2").arg(i).arg(lines.join(QStringLiteral("；")));
            EXPECT_TRUE(text.contains(said)) << text.toStdString() << " lacks " << said.toStdString();
        }
        // Told once as the card comes: by a notification while the focus stays on the card, by the focus
        // when it comes to the card (the reader said both, the same words twice).
        QAccessibleInterface* news = QAccessible::queryAccessibleInterface(announcer);
        ASSERT_TRUE(news);
        EXPECT_EQ(news->role(), QAccessible::Notification);
        const QString words = QString(text).replace(QLatin1Char('|'), QStringLiteral("，"));
        if (focusCame)
            EXPECT_EQ(notified, QStringList{}) << "the focus came to the card and told it";
        else
            EXPECT_EQ(notified, QStringList{words});
        notified.clear();
        focusCame = false;
    };
    test::pump(350); // the card slides in; keys pressed meanwhile belong to the card before
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(tavo);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->role(), QAccessible::Client) << "the card stays what it was";
    expectCardSpoken(QStringLiteral("the first card"));
    if (HasFatalFailure())
        return;

    // A right answer by its key: the next card, and that the one before was right.
    const QString firstSpell = tavo->currentWord()->spell;
    const int handled = tavo->handledCount();
    key(Qt::Key(Qt::Key_0 + tavo->rightAnswerIndex()));
    ASSERT_TRUE(test::waitUntil([&] { return tavo->handledCount() > handled && !tavo->isFetchingWord(); }))
        << "keys 1-3 answer the card";
    ASSERT_EQ(router->currentRoute(), Routes::tavo);
    test::pump(350);
    expectCardSpoken(QStringLiteral("the next card"));
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(spoken().contains(firstSpell + QStringLiteral(" 答对了"))) << spoken().toStdString();
    EXPECT_FALSE(focusCame);

    // A right answer by Return on its option reached by Tab: the focus comes to the next card and tells it.
    const QString right1 = QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex());
    for (int tab = 0; tab < 20 && QApplication::focusWidget()->objectName() != right1; ++tab)
        key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), right1);
    notified.clear();
    focusCame = false;
    const int handledBefore = tavo->handledCount();
    key(Qt::Key_Return);
    ASSERT_TRUE(
        test::waitUntil([&] { return tavo->handledCount() > handledBefore && !tavo->isFetchingWord(); }));
    ASSERT_EQ(router->currentRoute(), Routes::tavo);
    test::pump(350);
    EXPECT_TRUE(focusCame);
    expectCardSpoken(QStringLiteral("the card after an answer on its option"));
    if (HasFatalFailure())
        return;

    // A wrong answer: heard as it is given, with the right option, before the detail opens.
    const int right = tavo->rightAnswerIndex();
    auto* rightOption = find<QPushButton>(QStringLiteral("tavo_choice_%1").arg(right));
    ASSERT_TRUE(rightOption);
    const QString rightFirstLine = rightOption->text().split(QLatin1Char('\n')).front().simplified();
    const QString options = spoken().section(QLatin1Char('|'), 1).section(QStringLiteral("。"), 0, 0);
    ASSERT_TRUE(options.startsWith(QStringLiteral("1 "))) << options.toStdString();
    const QString wrongCardName = card->text(QAccessible::Name);
    key(right == 1 ? Qt::Key_2 : Qt::Key_1);
    QAccessibleInterface* verdictNews = QAccessible::queryAccessibleInterface(announcer);
    ASSERT_TRUE(verdictNews);
    const QString verdict = verdictNews->text(QAccessible::Name);
    EXPECT_TRUE(verdict.startsWith(QStringLiteral("答错了"))) << verdict.toStdString();
    EXPECT_TRUE(verdict.contains(QStringLiteral("%1 %2").arg(right).arg(rightFirstLine)))
        << verdict.toStdString();
    ASSERT_TRUE(waitForRoute(Routes::wordDetail));
    // Back on the same card to answer it again, the learner hears its options with the verdict (the
    // verdict alone was read).
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitForRoute(Routes::tavo));
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == tavo; }));
    EXPECT_EQ(card->text(QAccessible::Name), wrongCardName);
    EXPECT_TRUE(spoken().contains(verdict)) << spoken().toStdString();
    EXPECT_TRUE(spoken().contains(options)) << spoken().toStdString();

    // Wrong again, then 下一词 on the word's page by Return: the next card is told once, by the focus
    // coming back to it (it came back to the old card, and the notification told the new one as well).
    test::pump(350);
    key(right == 1 ? Qt::Key_2 : Qt::Key_1);
    ASSERT_TRUE(waitForRoute(Routes::wordDetail));
    auto* next = find<QPushButton>(QStringLiteral("tavo_detail_next_word_btn"));
    ASSERT_TRUE(next && test::waitUntil([&] { return next->isVisible(); }));
    const int handledBeforeNext = tavo->handledCount();
    next->setFocus(Qt::TabFocusReason);
    notified.clear();
    focusCame = false;
    key(Qt::Key_Return);
    ASSERT_TRUE(
        test::waitUntil([&] { return tavo->handledCount() > handledBeforeNext && !tavo->isFetchingWord(); }));
    ASSERT_TRUE(waitForRoute(Routes::tavo));
    test::pump(350);
    EXPECT_TRUE(focusCame);
    expectCardSpoken(QStringLiteral("the card after 下一词 on the word's page"));
    EXPECT_NE(card->text(QAccessible::Name), wrongCardName);
}

// The plan screen by keys alone: Space and Return on a step do what a click does, the step stays the
// current row however the list was redrawn (after a click too), and Return presses "开始学习".
TEST_F(StudyUiTest, ThePlanScreensStepsAndStartAreWorkedByTheKeys) {
    useWindow();
    if (HasFatalFailure())
        return;
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    auto* plan = qobject_cast<BeforeTavoPage*>(page());
    ASSERT_TRUE(plan && test::waitUntil([&] { return plan->isLoaded(); }));
    ASSERT_EQ(plan->studySteps().size(), 2u);
    const auto active = [plan](int row) {
        return plan->studySteps()[size_t(row)].state == QStringLiteral("Active");
    };
    auto* list = find<QListWidget>(QStringLiteral("before_tavo_study_steps"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(tabTo(QStringLiteral("学习方式")));
    ASSERT_EQ(list->currentRow(), 0);

    const bool first = active(0);
    key(Qt::Key_Space);
    EXPECT_EQ(active(0), !first) << "Space";
    EXPECT_EQ(list->currentRow(), 0) << "the redrawn list keeps its current row";
    key(Qt::Key_Return);
    EXPECT_EQ(active(0), first) << "Return";
    key(Qt::Key_Down);
    ASSERT_EQ(list->currentRow(), 1);
    const bool second = active(1);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(active(1), !second) << "Enter";
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(active(0), first) << "the other step is left alone";

    // A click redraws the list too: the clicked step is the current one, and the keys go on from it.
    const QRect row0 = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row0.center());
    ASSERT_EQ(active(0), !first) << "the click";
    EXPECT_EQ(list->currentRow(), 0);
    list->setFocus(Qt::MouseFocusReason);
    key(Qt::Key_Space);
    EXPECT_EQ(active(0), first);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(active(1), second) << "Return on the second step";
    ASSERT_TRUE(active(0) || active(1));

    ASSERT_TRUE(tabTo(QStringLiteral("开始学习")));
    key(Qt::Key_Return);
    EXPECT_TRUE(waitForRoute(Routes::tavo)) << "Return on 开始学习";
}

TEST_F(StudyUiTest, PlanStepsAreReorderedAndAtLeastOneIsNeeded) {
    loginAndDownloadBook();
    if (HasFatalFailure())
        return;
    router->pushNamedAndRemoveAll(Routes::beforeTavo);
    auto* plan = qobject_cast<BeforeTavoPage*>(page());
    ASSERT_TRUE(plan && test::waitUntil([&] { return plan->isLoaded(); }));

    // Dragging the first row below the second puts it last and renumbers the steps.
    plan->reorderData(0, 2);
    ASSERT_EQ(plan->studySteps().size(), 2u);
    EXPECT_EQ(plan->studySteps()[0].studyStep, QStringLiteral("Meaning"));
    EXPECT_EQ(plan->studySteps()[0].index, 0);
    EXPECT_EQ(plan->studySteps()[1].studyStep, QStringLiteral("Word"));
    EXPECT_EQ(plan->studySteps()[1].index, 1);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto stored = test::blockOn(db().userStudyStepsDao().getUserStudySteps(userId));
        return stored.size() == 2 && stored[0].studyStep == QStringLiteral("Meaning");
    })) << "saved in the new order";

    plan->toggleStep(0);
    plan->toggleStep(1);
    EXPECT_TRUE(plan->selectedSteps().empty());
    click(QStringLiteral("before_tavo_start_learn_btn"));
    ASSERT_TRUE(
        test::waitUntil([&] { return toasts.errors.contains(QStringLiteral("请至少选择一个学习方式")); }));
    test::pump(50);
    EXPECT_EQ(router->currentRoute(), Routes::beforeTavo);
}

TEST_F(StudyUiTest, PastMidnightTheStudyEndsWithTheNewDayNoticeOnTheMeTab) {
    TavoPage* tavo = openStudyScreen();
    ASSERT_TRUE(tavo) << toasts.errors.join(QLatin1Char('|')).toStdString();
    const QString shown = tavo->currentWord()->spell;
    clock.clock().advanceDays(1);
    click(QStringLiteral("tavo_choice_%1").arg(tavo->rightAnswerIndex()));
    QPushButton* ok = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (ok = w->findChild<QPushButton*>(QStringLiteral("tavo_new_day_ok_btn"))))
                return true;
        return false;
    }));
    EXPECT_EQ(ok->text(), QStringLiteral("知道了"));
    EXPECT_EQ(tavo->currentWord()->spell, shown) << "no card of the new day";
    ok->click();
    ASSERT_TRUE(waitForRoute(Routes::index));
    EXPECT_EQ(router->depth(), 1);
    auto* index = qobject_cast<IndexPage*>(page());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->selectedIndex(), 4);
}

TEST(FinishLinesTest, NeverNegativeAndTheDoubledRollHasItsOwnText) {
    EXPECT_EQ(FinishPage::pointsLine(1, 5), QStringLiteral("打卡成功！\n获得积分：1 + 5(连续打卡)"));
    EXPECT_EQ(FinishPage::pointsLine(1, -2), QStringLiteral("打卡成功！\n获得积分：1 + 0(连续打卡)"));
    EXPECT_EQ(FinishPage::diceLine(7), QStringLiteral("恭喜！你得到7颗Welko糖"));
    EXPECT_EQ(FinishPage::diceLine(40),
              QStringLiteral("运气太好了！\n你得到20颗Welko糖，翻倍！你实际得到40颗Welko糖！"));
}

} // namespace
