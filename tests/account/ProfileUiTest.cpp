#include "HeldFile.h"
#include "ProfileFixture.h"
#include "Shots.h"

#include "common/DarkMode.h"
#include "common/DateUtils.h"
#include "common/Navigator.h"
#include "db/SqliteConnection.h"
#include "realtime/SocketIoClient.h"
#include "sync/UserDbSync.h"
#include "ui/AppTheme.h"
#include "ui/IndexPage.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"
#include "ui/profile/DictDownloadDialog.h"
#include "ui/profile/MePage.h"
#include "ui/profile/MsgPage.h"
#include "ui/profile/ProfileScreens.h"
#include "ui/profile/SelectBookPage.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroTimer>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace {

struct AllToasts : ToastPresenter {
    QStringList texts;
    QStringList errors;
    void present(const Toast& t) override {
        texts << t.text;
        if (t.kind == ToastKind::error)
            errors << t.text;
    }
};

// The profile screens in a real router, against the stand-in, with the demo learner logged in.
class ProfileUiTest : public profiletest::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        for (const QString& screen : {Screens::mePage, Screens::selectBookPage, Screens::msgPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        // A real-time client of this test's own, on the stand-in the test logs in to.
        SocketIoClient::Options options = SocketIoClient::defaultOptions();
        options.heartbeatMs = 500;
        realtime = std::make_unique<SocketIoClient>(options);
        registerProfileScreens(realtime.get());
        ToastUtil::setPresenter(&allToasts);
        openRouter();
    }
    void TearDown() override {
        router.reset();
        waitForLoads();
        Navigator::setInstance(nullptr);
        Profile::setRealtimeSubscriber({});
        realtime->dispose();
        test::pump(20);
        realtime.reset();
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        DarkMode::instance().setIsDarkMode(false);
        ProfileTest::TearDown();
    }

    void openRouter() {
        router = std::make_unique<Router>();
        router->resize(480, 900);
        Navigator::setInstance(router.get());
    }

    // The home screen on the "me" tab, loaded (the general dictionary downloaded on the way).
    // 我 in the program's shown, active window, with what the window installs: the readers' interfaces,
    // and dialogs that give the focus back.
    MePage* openMeTabAsTheWindowShowsIt() {
        kit::installAccessibleActions();
        kit::installDialogChrome();
        kit::installFocusInView();
        router->show();
        router->activateWindow();
        if (!QTest::qWaitForWindowActive(router.get()))
            return nullptr;
        return openMeTab();
    }
    MePage* openMeTab() {
        router->pushNamedAndRemoveAll(Routes::index);
        auto* index = qobject_cast<IndexPage*>(router->currentPage());
        if (!index)
            return nullptr;
        auto* me = qobject_cast<MePage*>(index->currentScreen());
        if (!me)
            return nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            return me->model().isReady() && me->findChild<QWidget*>(QStringLiteral("me_content"));
        })) << allToasts.errors.join(QLatin1Char('|')).toStdString();
        // The figures are ready before the load's last request (the rank) has come back; a page torn
        // down before then would leave that load waiting on a back end the test is about to stop.
        models.push_back(me->model().weak_from_this());
        waitForLoads();
        return me;
    }

    // Loads outlive their page (they hold the model): a test that closes the window or the database
    // first lets them end.
    void waitForLoads() {
        EXPECT_TRUE(test::waitUntil([&] {
            return std::all_of(models.begin(), models.end(), [](const std::weak_ptr<ProfileModel>& m) {
                const std::shared_ptr<ProfileModel> model = m.lock();
                return !model || !model->isLoading();
            });
        }));
    }

    template <typename T> T* find(const QString& name) const { return router->findChild<T*>(name); }

    std::unique_ptr<SocketIoClient> realtime;
    std::unique_ptr<Router> router;
    QList<std::pair<QString, PageFactory>> saved;
    std::vector<std::weak_ptr<ProfileModel>> models;
    AllToasts allToasts;
};

TEST_F(ProfileUiTest, TheMeTabShowsTheLearnersFiguresAndCheckInGrid) {
    // The stand-in dates the demo learner's history back from its start, so this test runs today.
    clock.clock().set(QDateTime::currentDateTime());
    test::StandIn standIn;
    loginAt(standIn);
    // The first visit downloads the general dictionary in the dialog.
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    EXPECT_GT(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = '0'")), 300);

    // Figures that open nothing are text to a reader, not buttons that do nothing.
    EXPECT_EQ(find<QLabel>(QStringLiteral("me_stat_score"))->accessibleName(), QStringLiteral("积分 800"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("me_stat_score")), nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        auto* rank = find<QLabel>(QStringLiteral("me_stat_rank"));
        return rank && rank->accessibleName() == QStringLiteral("排名 3");
    }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("me_nick_name"))->text(), QStringLiteral("小维"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("me_level"))->text(), QStringLiteral("青铜"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("me_today_daka"))->text(), QStringLiteral("○ 今日未打卡"));
    const StudyProgress& p = *me->model().studyProgress();
    EXPECT_EQ(find<QLabel>(QStringLiteral("me_daka_ratio"))->accessibleName(),
              QStringLiteral("打卡率 ") + Profile::dakaRatioText(p.dakaRatio));
    EXPECT_GT(p.dakaRatio, 0.0);
    EXPECT_EQ(find<QLabel>(QStringLiteral("me_learned_days"))->text(),
              QStringLiteral("%1天").arg(p.learnedDays));
    // Four weeks of history: check-ins, study days without one, log-ins only and idle days.
    auto* grid = find<DakaGrid>(QStringLiteral("me_daka_grid"));
    ASSERT_TRUE(grid);
    const QStringList days = *me->model().dayStatuses();
    ASSERT_EQ(days.size(), 30);
    for (const char* state : {"DAKAED", "STUDIED", "LOGGEDIN", "NOT_LOGIN"})
        EXPECT_TRUE(days.contains(QString::fromLatin1(state))) << state;
    EXPECT_EQ(days.last(), QStringLiteral("LOGGEDIN")); // today: logged in only
    const qsizetype dakaed = days.count(QStringLiteral("DAKAED"));
    EXPECT_EQ(p.dakaDayCount, dakaed);
    // The grid (check-in operations) and the plan screen (check-in rows) tell the same story.
    const QString learner = *me->model().user()->id;
    for (int i = 0; i < days.size(); ++i) {
        const QDateTime day = DateUtils::startOfDay(AppClock::now()).addDays(i - 29);
        const bool row = run(db().dakasDao().findById(learner, day)).has_value();
        EXPECT_EQ(row, days[i] == QStringLiteral("DAKAED")) << day.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(grid->accessibleName(),
              QStringLiteral("最近30天打卡记录：已打卡 %1 天，今天未打卡").arg(dakaed));
    // "我的词书" shows the book the learner's words come from, not "暂无词书".
    const auto bookCards = [&] {
        return router->findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^me_dict_view_")));
    };
    EXPECT_TRUE(test::waitUntil([&] { return !bookCards().isEmpty(); }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("me_books_empty")), nullptr);
    // The welcome message is unread: a red badge with 1; the real-time counters replace it.
    auto* badge = find<QLabel>(QStringLiteral("me_msg_badge"));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
    EXPECT_EQ(badge->property("pill").toString(), QStringLiteral("danger"));
    // The tab holds the real-time connection while shown; the counters it brings replace the badge.
    EXPECT_EQ(realtime->referenceCount(), 1);
    ASSERT_TRUE(test::waitUntil([&] {
        const QJsonArray clients =
            standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/socket/clients"))
                .value(QStringLiteral("clients"))
                .toArray();
        return std::any_of(clients.begin(), clients.end(), [&](const QJsonValue& c) {
            return c.toObject().value(QStringLiteral("userId")).toString() == *me->model().user()->id;
        });
    }));
    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/socket/emit"),
                 QJsonObject{{QStringLiteral("userId"), *me->model().user()->id},
                             {QStringLiteral("event"), QStringLiteral("persistentMsgCount")},
                             {QStringLiteral("data"), QJsonArray{0, 7}}});
    ASSERT_TRUE(test::waitUntil([&] {
        badge = find<QLabel>(QStringLiteral("me_msg_badge"));
        return badge && badge->text() == QStringLiteral("7");
    }));
    EXPECT_EQ(badge->text(), QStringLiteral("7"));
    EXPECT_EQ(badge->property("pill").toString(), QStringLiteral("neutral"));
    // Every menu row is reachable by name.
    for (const char* name :
         {"个人信息", "意见建议，共 7 条", "切换账号", "数据库查看器", "清空本地数据", "注销账号"}) {
        const auto buttons = router->findChildren<QPushButton*>();
        EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [&](QPushButton* b) {
            return b->accessibleName() == QString::fromUtf8(name);
        })) << name;
    }
}

TEST_F(ProfileUiTest, ChosenBooksDownloadWithProgressAndAFailedOneShowsAsFailed) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    const QStringList seeded = backEndChosenBooks(standIn, userId);
    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/dict-failures"),
                 QJsonObject{{QStringLiteral("dictId"), QStringLiteral("d-core")}});
    // Opened over another screen, which it returns to after the confirm.
    router->pushNamedAndRemoveAll(Routes::test);
    auto opened = router->pushNamed(Routes::selectBook);
    ASSERT_TRUE(test::waitUntil(
        [&] { return find<QPushButton>(QStringLiteral("select_book_item_d-daily")) != nullptr; }));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("select_book_confirm_btn"))->isVisibleTo(router.get()));
    for (const char* id :
         {"select_book_item_d-daily", "select_book_item_d-junior", "select_book_item_d-core"}) {
        auto* item = find<QPushButton>(QString::fromLatin1(id));
        ASSERT_TRUE(item) << id;
        item->click();
        test::pump(5);
    }
    auto* confirm = find<QPushButton>(QStringLiteral("select_book_confirm_btn"));
    ASSERT_TRUE(confirm && confirm->isVisibleTo(router.get()));
    EXPECT_EQ(confirm->text(), QStringLiteral("✓ 确定 (3)"));

    // Watch the dialog: each book's progress and the failed book's line.
    QHash<QString, QList<double>> progress;
    QStringList titles;
    bool failedShown = false;
    QString failedText;
    QMetaObject::Connection watcher;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = find<DictDownloadDialog>(QStringLiteral("dict_download_dialog"));
        if (!dialog || watcher)
            return;
        watcher = QObject::connect(&dialog->downloads(), &DictDownloadRun::changed, [&, dialog] {
            DictDownloadRun& run = dialog->downloads();
            titles << run.title();
            for (const DictVo& d : run.dicts())
                progress[d.id] << run.progressOf(d.id);
            auto* error = dialog->findChild<QLabel*>(QStringLiteral("dict_download_error_d-core"));
            if (run.stateOf(QStringLiteral("d-core")) == DictDownloadRun::BookState::Failed && error &&
                error->isVisibleTo(dialog) && run.isDownloading()) {
                failedShown = true;
                failedText = error->text();
            }
        });
    });
    poll.start();
    confirm->click();
    // A book failed: the dialog shows it until the learner closes it.
    QPushButton* close = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        close = find<QPushButton>(QStringLiteral("dict_download_close_btn"));
        return close && close->isVisible();
    })) << allToasts.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(find<QLabel>(QStringLiteral("dict_download_error_d-core"))->isVisible());
    close->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::test; }))
        << allToasts.errors.join(QLatin1Char('|')).toStdString();
    poll.stop();

    for (const char* id : {"d-daily", "d-junior"}) {
        const QList<double>& seen = progress[QString::fromLatin1(id)];
        ASSERT_FALSE(seen.isEmpty()) << id;
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0.2 && p < 1.0; })) << id;
        EXPECT_DOUBLE_EQ(seen.last(), 1.0) << id;
    }
    EXPECT_TRUE(failedShown);
    EXPECT_EQ(failedText, QStringLiteral("词书资源暂时无法下载")); // the back end's reason
    EXPECT_FALSE(titles.contains(QStringLiteral("导入词书 (已导入 3/3)")));
    EXPECT_TRUE(titles.contains(QStringLiteral("导入词书 (已导入 2/3)")));
    EXPECT_TRUE(std::any_of(allToasts.errors.begin(), allToasts.errors.end(), [](const QString& t) {
        return t.startsWith(QStringLiteral("以下词书未能导入：核心词汇"));
    })) << allToasts.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_GT(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-daily'")), 50);
    EXPECT_GT(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-junior'")), 100);
    EXPECT_EQ(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-core'")), 0);
    EXPECT_EQ(chosenBooks(userId, seeded), (QStringList{"d-core", "d-daily", "d-junior"}));
}

TEST_F(ProfileUiTest, WordsPerDayAndDarkModeSurviveARestart) {
    test::StandIn standIn;
    loginAt(standIn);
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    auto* choice = find<QComboBox>(QStringLiteral("me_words_per_day"));
    ASSERT_TRUE(choice);
    const int index = choice->findText(QStringLiteral("75"));
    ASSERT_GE(index, 0);
    choice->setCurrentIndex(index);
    Q_EMIT choice->activated(index);
    find<QCheckBox>(QStringLiteral("me_dark_mode_switch"))->setChecked(true);
    EXPECT_TRUE(DarkMode::instance().isDarkMode());
    ASSERT_TRUE(test::waitUntil([] { return test::blockOn(db().localParamsDao().getIsDarkMode()); }));
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<User> u = test::blockOn(db().usersDao().getUserById(*me->model().user()->id));
        return u && u->wordsPerDay == 75;
    }));

    // A restart: the window, the database connection and the remembered state go; the files stay.
    router.reset();
    waitForLoads();
    ASSERT_TRUE(test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
    MyDatabase::closeDatabase();
    Global::currentUserId.reset();
    Global::loggedInUser.reset();
    DarkMode::instance().setIsDarkMode(false);
    run(AppDatabase::restoreAtStart());
    run(AppDatabase::restoreDarkMode());
    EXPECT_TRUE(DarkMode::instance().isDarkMode());
    openRouter();
    me = openMeTab();
    ASSERT_TRUE(me);
    EXPECT_EQ(find<QComboBox>(QStringLiteral("me_words_per_day"))->currentText(), QStringLiteral("75"));
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("me_dark_mode_switch"))->isChecked());
}

namespace {
// What a screen reader is told of 今日单词 through the kit: each focus as the choice's name and value,
// each value the keys choose as that text inserted, with the choice's own number (a redrawn twin is
// another object to a reader, which passes over what was told on a choice gone meanwhile).
struct ChoiceEars {
    inline static QStringList heard;
    inline static QList<const QObject*> seen;
    QAccessible::UpdateHandler next;
    ChoiceEars()
        : next(kit::handReaderEventsTo(&hear)) {
        heard.clear();
        seen.clear();
    }
    ~ChoiceEars() { kit::handReaderEventsTo(next); }
    ChoiceEars(const ChoiceEars&) = delete;
    ChoiceEars& operator=(const ChoiceEars&) = delete;
    static void hear(QAccessibleEvent* told) {
        auto* choice = qobject_cast<QComboBox*>(told->object());
        if (!choice || choice->objectName() != QStringLiteral("me_words_per_day"))
            return;
        if (!seen.contains(choice))
            seen << choice;
        const QString which = QStringLiteral("#%1 ").arg(seen.indexOf(choice) + 1);
        if (told->type() == QAccessible::Focus)
            heard << which + QStringLiteral("focus ") + choice->currentText();
        else if (told->type() == QAccessible::TextInserted)
            heard << which + QStringLiteral("inserted ") +
                         static_cast<QAccessibleTextInsertEvent*>(told)->textInserted();
    }
    // As Qt tells a reader: the focus as it comes, a value as it changes.
    static void tellFocus(QWidget* now) {
        QAccessibleEvent e(now, QAccessible::Focus);
        kit::tellReader(&e);
    }
    static void tellValue(QComboBox* c) {
        QAccessibleValueChangeEvent e(c, c->currentText());
        kit::tellReader(&e);
    }
};
} // namespace

// 今日单词 chosen by the keys while the tab loads again after the stored value changed elsewhere: each
// value is told once, on the choice the focus stays on, and the last one chosen is kept. The load put
// back the value it had read before the learner chose: the choice was redrawn under the keys, the first
// value told on the choice going and never heard, the second told again by the focus on its twin.
TEST_F(ProfileUiTest, WordsPerDayChosenByTheKeysDuringALoadIsToldOnceAndKept) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    MePage* me = openMeTabAsTheWindowShowsIt();
    ASSERT_TRUE(me);
    const auto choice = [&] { return find<QComboBox>(QStringLiteral("me_words_per_day")); };
    const auto stored = [&] { return run(db().usersDao().getUserById(userId))->wordsPerDay; };
    // The stored value changed elsewhere (a sync, another window), and the tab loads again.
    const auto changedElsewhere = [&](int value) {
        run(db().usersDao().updateWordsPerDay(userId, value));
        me->reload();
    };
    changedElsewhere(20);
    waitForLoads();
    ASSERT_TRUE(test::waitUntil([&] { return choice() && choice()->currentText() == QStringLiteral("20"); }));

    const ChoiceEars ears;
    QObject follower;
    QObject::connect(qApp, &QApplication::focusChanged, &follower,
                     [](QWidget*, QWidget* now) { ChoiceEars::tellFocus(now); });
    // Down on the choice with the keys; Qt tells the value as the choice takes it. Answers the value.
    const auto down = [&] {
        auto* c = qobject_cast<QComboBox*>(QApplication::focusWidget());
        if (!c)
            return QStringLiteral("(the keys are not on 今日单词)");
        const QMetaObject::Connection told =
            QObject::connect(c, &QComboBox::currentIndexChanged, c, [c] { ChoiceEars::tellValue(c); });
        QTest::keyClick(c, Qt::Key_Down);
        QObject::disconnect(told);
        return c->currentText();
    };

    // Tab onto the choice: heard once, with its value.
    QWidget* before = choice()->previousInFocusChain();
    while (before && !(before->isVisible() && before->isEnabled() && (before->focusPolicy() & Qt::TabFocus)))
        before = before->previousInFocusChain();
    ASSERT_TRUE(before);
    before->setFocus(Qt::TabFocusReason);
    ChoiceEars::heard.clear();
    QTest::keyClick(before, Qt::Key_Tab);
    test::pump(50);
    EXPECT_EQ(ChoiceEars::heard, QStringList{QStringLiteral("#1 focus 20")});
    ASSERT_EQ(QApplication::focusWidget(), choice());

    // A single key: heard once, kept and stored.
    ChoiceEars::heard.clear();
    const QString one = down();
    ASSERT_TRUE(test::waitUntil([&] { return stored() == one.toLongLong(); })) << one.toStdString();
    waitForLoads();
    test::pump(100);
    EXPECT_EQ(ChoiceEars::heard, QStringList{QStringLiteral("#1 inserted ") + one});

    // A value none of the choices offers comes from elsewhere (as the demo learner's 26): the choice
    // shows it, told once by the focus on its twin; two keys 30 ms apart while the load goes on.
    ChoiceEars::heard.clear();
    changedElsewhere(26);
    ASSERT_TRUE(test::waitUntil([&] { return choice()->currentText() == QStringLiteral("26"); }));
    test::pump(1);
    const QPointer<QComboBox> focused = qobject_cast<QComboBox*>(QApplication::focusWidget());
    ASSERT_EQ(focused, choice());
    const QString first = down();
    test::pump(30);
    const QString last = down();
    waitForLoads();
    EXPECT_TRUE(test::waitUntil([&] { return stored() == last.toLongLong(); }))
        << "stored " << stored() << ", chosen last " << last.toStdString();
    waitForLoads();
    test::pump(200);
    EXPECT_EQ(first, QStringLiteral("30"));
    EXPECT_EQ(last, QStringLiteral("50"));
    EXPECT_EQ(ChoiceEars::heard, (QStringList{QStringLiteral("#2 focus 26"), QStringLiteral("#2 inserted 30"),
                                              QStringLiteral("#2 inserted 50")}));
    EXPECT_EQ(QApplication::focusWidget(), focused.data()) << "the choice was redrawn under the keys";
    EXPECT_EQ(choice()->currentText(), last);
}

// 学习中 left after its count changed there (a word mastered in the list): the learner hears the figure
// the focus comes back to once, as it now is. Given back first and redrawn after, the old figure was
// told, then its twin.
TEST_F(ProfileUiTest, LeavingTheListAFigureOpenedTellsTheFigureOnceAsItNowIs) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    MePage* me = openMeTabAsTheWindowShowsIt();
    ASSERT_TRUE(me);
    ProfileLists::setLearningWordsOpener(
        [this]() -> QCoro::Task<> { co_await router->pushNamed(Routes::test); });
    const auto restore = qScopeGuard([] { ProfileLists::setLearningWordsOpener({}); });
    QStringList heard;
    QObject follower;
    QObject::connect(qApp, &QApplication::focusChanged, &follower, [&](QWidget*, QWidget* now) {
        if (now)
            heard << now->accessibleName();
    });
    const auto figure = [&] { return find<QPushButton>(QStringLiteral("me_stat_learning")); };
    ASSERT_TRUE(figure());
    const qint64 learning = me->model().studyProgress()->learningWordsCount;
    ASSERT_GT(learning, 0);
    const QString now = QStringLiteral("学习中 %1").arg(learning);
    const QString after = QStringLiteral("学习中 %1").arg(learning - 1);
    struct Case {
        const char* what;
        bool masters;
        QString expected;
    };
    for (const Case& c :
         {Case{"nothing changed there", false, now}, Case{"a word mastered there", true, after}}) {
        SCOPED_TRACE(c.what);
        QPushButton* from = figure();
        from->setFocus(Qt::TabFocusReason);
        QTest::keyClick(from, Qt::Key_Space);
        ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::test; }));
        if (c.masters)
            run(db().run([&](SqliteConnection& sql) {
                sql.execute(QStringLiteral("UPDATE learning_words SET life_value = 0 WHERE rowid = (SELECT "
                                           "rowid FROM learning_words WHERE user_id = ? AND life_value > 0 "
                                           "LIMIT 1)"),
                            SqlParams{userId});
            }));
        const int presets = me->model().presetCount();
        heard.clear();
        router->pop();
        ASSERT_TRUE(
            test::waitUntil([&] { return me->model().presetCount() > presets && !me->model().isLoading(); }));
        waitForLoads();
        test::pump(100);
        EXPECT_EQ(heard, QStringList{c.expected});
        EXPECT_EQ(QApplication::focusWidget(), figure());
        if (!c.masters) {
            EXPECT_EQ(figure(), from) << "a figure that stays keeps the focus";
        }
    }
}

TEST_F(ProfileUiTest, WipingAsksFirstSaysWhatIsLostAndEmptiesEveryTable) {
    test::StandIn standIn;
    loginAt(standIn);
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    const auto dialogShown = [&] {
        const auto dialogs = router->findChildren<QDialog*>();
        for (QDialog* d : dialogs)
            if (d->isVisible() && d->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn")))
                return d;
        return static_cast<QDialog*>(nullptr);
    };
    find<QPushButton>(QStringLiteral("me_menu_wipe"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return dialogShown() != nullptr; }));
    QDialog* dialog = dialogShown();
    const auto labels = dialog->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text().contains(QStringLiteral("将删除本机的登录信息、学习进度")) &&
               l->text().contains(QStringLiteral("永久丢失"));
    }));
    // Cancelling keeps everything.
    dialog->findChild<QPushButton*>(QStringLiteral("kit_dialog_cancel_btn"))->click();
    test::pump(50);
    EXPECT_GT(countWhere(QStringLiteral("users")), 0);

    find<QPushButton>(QStringLiteral("me_menu_wipe"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return dialogShown() != nullptr; }));
    dialogShown()->findChild<QPushButton*>(QStringLiteral("kit_dialog_confirm_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::emailLogin; }));
    EXPECT_TRUE(allToasts.texts.contains(QStringLiteral("已清空所有表")));
    for (const TableSchema* table : MyDatabase::allTables())
        EXPECT_EQ(countWhere(table->sqlName), 0) << table->sqlName.toStdString();
}

TEST_F(ProfileUiTest, DeletingTheAccountAsksForOkayAndSaysWhatIsLost) {
    test::StandIn standIn;
    loginAt(standIn);
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    find<QPushButton>(QStringLiteral("me_menu_unregister"))->click();
    auto* dialog = find<QDialog>(QStringLiteral("me_unregister_dialog"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    const auto labels = dialog->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text().contains(QStringLiteral("将永久删除")); }));
    dialog->findChild<QLineEdit*>(QStringLiteral("me_unregister_field"))->setText(QStringLiteral("ok"));
    dialog->findChild<QPushButton*>(QStringLiteral("me_unregister_confirm"))->click();
    EXPECT_TRUE(allToasts.errors.contains(QStringLiteral("请输入 'okay' 以确认注销")));
    EXPECT_TRUE(dialog->isVisible());
    dialog->findChild<QPushButton*>(QStringLiteral("me_unregister_cancel"))->click();
    test::pump(20);
    EXPECT_GT(countWhere(QStringLiteral("users")), 0);
}

TEST_F(ProfileUiTest, TheTableBrowserNeverShowsThePassword) {
    test::StandIn standIn;
    loginAt(standIn);
    ASSERT_TRUE(openMeTab());
    find<QPushButton>(QStringLiteral("me_menu_db_view"))->click();
    QTableWidget* table = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        table = router->findChild<QTableWidget*>();
        return table && table->rowCount() > 0;
    }));
    const int column = [&] {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c)->text() == QStringLiteral("password"))
                return c;
        return -1;
    }();
    ASSERT_GE(column, 0);
    const QString password = accounttest::DemoLearner::read().password;
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            EXPECT_FALSE(table->item(r, c) && table->item(r, c)->text().contains(password));
    EXPECT_EQ(table->item(0, column)->text(), QStringLiteral("••••••"));
}

TEST_F(ProfileUiTest, FeedbackIsSentTheReplyArrivesAndIsMarkedViewed) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    router->pushNamedAndRemoveAll(Routes::index);
    router->pushNamed(Routes::msg);
    auto* page = qobject_cast<MsgPage*>(router->currentPage());
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::waitUntil([&] { return page->model().isLoaded(); }));
    EXPECT_EQ(page->findChildren<QLabel*>(QStringLiteral("msg_system_bubble")).size(), 1);

    auto* input = page->findChild<QPlainTextEdit*>(QStringLiteral("msg_input"));
    input->setPlainText(QStringLiteral("   "));
    page->findChild<QPushButton*>(QStringLiteral("msg_send_btn"))->click();
    test::pump(20);
    EXPECT_EQ(page->model().msgs().size(), 1u);

    input->setPlainText(QStringLiteral("<b>希望</b>增加更多词书"));
    page->findChild<QPushButton*>(QStringLiteral("msg_send_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return page->model().msgs().size() == 3; }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->findChildren<QLabel*>(QStringLiteral("msg_system_bubble")).size() == 2; }));
    EXPECT_TRUE(input->toPlainText().isEmpty());
    EXPECT_TRUE(allToasts.texts.contains(QStringLiteral("发送成功")));
    const auto mine = page->findChildren<QLabel*>(QStringLiteral("msg_my_bubble"));
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0]->text(), QStringLiteral("<b>希望</b>增加更多词书"));
    EXPECT_EQ(mine[0]->textFormat(), Qt::PlainText);

    // Leaving marks every shown message viewed.
    router->pop();
    ASSERT_TRUE(test::waitUntil([&] {
        const Result<Pair<int, int>> c = test::blockOn(Api::client().getMsgCounts(userId));
        return c.data && c.data->first == 3 && c.data->second == 0;
    }));
}

} // namespace

namespace {

// A reply written on the back end after the conversation loaded comes in with F5.
TEST_F(ProfileUiTest, F5LoadsTheConversationAgain) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    router->pushNamedAndRemoveAll(Routes::index);
    router->pushNamed(Routes::msg);
    auto* page = qobject_cast<MsgPage*>(router->currentPage());
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::waitUntil([&] { return page->model().isLoaded() && !page->model().isLoading(); }));
    ASSERT_EQ(page->model().msgs().size(), 1u);
    // Written elsewhere (another installation of the learner), answered by the back end.
    const UntypedResult sent = run(Api::client().sendAdvice(userId, QStringLiteral("别处写的意见")));
    ASSERT_TRUE(sent.success);
    test::pump(50);
    EXPECT_EQ(page->model().msgs().size(), 1u) << "nothing reloads by itself";

    EXPECT_TRUE(router->refresh());
    ASSERT_TRUE(test::waitUntil([&] { return page->model().msgs().size() == 3; }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->findChildren<QLabel*>(QStringLiteral("msg_my_bubble")).size() == 1; }));

    // Leaving marks what was loaded again viewed; waited for here, so that no request of the page is
    // still on its way when the stand-in stops.
    router->pop();
    ASSERT_TRUE(test::waitUntil([&] {
        const Result<Pair<int, int>> c = test::blockOn(Api::client().getMsgCounts(userId));
        return c.data && c.data->first == 3 && c.data->second == 0;
    }));
}

TEST_F(ProfileUiTest, AFailedFeedbackLoadSaysSoAndRetries) {
    test::StandIn standIn;
    loginAt(standIn);
    pointProfileAtNothing(); // the back end out of reach
    router->pushNamedAndRemoveAll(Routes::test);
    router->pushNamed(Routes::msg);
    auto* page = qobject_cast<MsgPage*>(router->currentPage());
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::waitUntil([&] { return page->model().isLoadFailed(); }));
    test::pump(5);
    auto* error = page->findChild<QLabel*>(QStringLiteral("msg_load_error"));
    ASSERT_TRUE(error && error->isVisibleTo(page));
    EXPECT_TRUE(error->text().contains(QStringLiteral("加载失败")));
    auto* retry = page->findChild<QPushButton*>(QStringLiteral("msg_retry_btn"));
    ASSERT_TRUE(retry && retry->isVisibleTo(page));
    EXPECT_EQ(retry->text(), QStringLiteral("重试"));

    // Back in reach: "重试" brings the conversation and the failure goes.
    useStandIn(standIn);
    retry->click();
    ASSERT_TRUE(test::waitUntil([&] { return page->model().isLoaded(); }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->findChildren<QLabel*>(QStringLiteral("msg_system_bubble")).size() == 1; }));
    test::pump(5);
    EXPECT_FALSE(page->model().isLoadFailed());
    for (QLabel* left : page->findChildren<QLabel*>(QStringLiteral("msg_load_error")))
        EXPECT_FALSE(left->isVisibleTo(page));
    // Leaving marks the loaded messages viewed; the test waits for that request to end.
    const QString userId = Global::loggedInUser->id;
    router->pop();
    ASSERT_TRUE(test::waitUntil([&] {
        const Result<Pair<int, int>> c = test::blockOn(Api::client().getMsgCounts(userId));
        return c.data && c.data->second == 0;
    }));
}

} // namespace

namespace {

// A click where a mouse can click: the button is first scrolled into its page's view and must lie
// inside it.
void pressInView(QScrollArea* scroll, QAbstractButton* button) {
    ASSERT_TRUE(scroll && button);
    scroll->window()->show(); // laid out as on a screen
    test::pump(20);
    scroll->ensureWidgetVisible(button);
    test::pump(20);
    const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
    ASSERT_TRUE(scroll->viewport()->rect().contains(shown)) << "outside the visible page";
    QTest::mouseClick(button, Qt::LeftButton);
}

QScrollArea* meScroll(MePage* me) {
    for (QScrollArea* s : me->findChildren<QScrollArea*>())
        if (s->widget() && s->widget()->findChild<QWidget*>(QStringLiteral("me_content")))
            return s;
    return nullptr;
}

// The general dictionary counts as present, so a first visit opens no download dialog.
void generalDictionaryPresent() {
    DictWord row{Profile::generalDictId, QStringLiteral("w_present"), 1, AppClock::now(), std::nullopt};
    test::blockOn(db().dictWordsDao().insertEntity(row, false));
}

TEST_F(ProfileUiTest, EachOpeningOfTheProfileDialogStartsFromTheStoredLearner) {
    test::StandIn standIn;
    loginAt(standIn);
    generalDictionaryPresent();
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    ASSERT_TRUE(test::waitUntil([&] { return !me->model().isLoading(); }));
    const QString email = accounttest::DemoLearner::read().email;
    const auto openDialog = [&]() -> QDialog* {
        pressInView(meScroll(me), find<QPushButton>(QStringLiteral("me_menu_profile")));
        QDialog* shown = nullptr;
        test::waitUntil([&] {
            for (QDialog* d : router->findChildren<QDialog*>(QStringLiteral("me_profile_dialog")))
                if (d->isVisible())
                    shown = d;
            return shown != nullptr;
        });
        return shown;
    };
    const auto field = [](QDialog* d, const char* key) {
        return d->findChild<QLineEdit*>(QString::fromLatin1(key));
    };

    const QString userId = *me->model().user()->id;
    const auto storedPassword = [&] { return run(db().usersDao().getUserById(userId))->password; };
    const std::optional<QString> passwordBefore = storedPassword();
    ASSERT_TRUE(passwordBefore);

    // The e-mail cleared and saved (refused, the dialog stays), then cancelled: the next opening shows
    // the stored e-mail again.
    QDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field(dialog, "me_profile_email")->text(), email);
    field(dialog, "me_profile_email")->clear();
    dialog->findChild<QPushButton*>(QStringLiteral("me_profile_save"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return allToasts.errors.contains(QStringLiteral("邮箱不能为空")); }));
    ASSERT_TRUE(dialog->isVisible());
    dialog->findChild<QPushButton*>(QStringLiteral("me_profile_cancel"))->click();
    test::pump(20);
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field(dialog, "me_profile_email")->text(), email);

    // A new password typed twice and cancelled: gone at the next opening, and a save of the nickname
    // alone leaves the stored password as it was.
    QTest::keyClicks(field(dialog, "me_profile_password"), QStringLiteral("typed-1"));
    QTest::keyClicks(field(dialog, "me_profile_password2"), QStringLiteral("typed-1"));
    dialog->findChild<QPushButton*>(QStringLiteral("me_profile_cancel"))->click();
    test::pump(20);
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field(dialog, "me_profile_password")->text(), QString());
    EXPECT_EQ(field(dialog, "me_profile_password2")->text(), QString());
    field(dialog, "me_profile_nick")->setText(QStringLiteral("新昵称"));
    allToasts.texts.clear();
    dialog->findChild<QPushButton*>(QStringLiteral("me_profile_save"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return allToasts.texts.contains(QStringLiteral("修改成功")); }));
    EXPECT_EQ(storedPassword(), passwordBefore) << "the cancelled password was saved";
    EXPECT_EQ(run(db().usersDao().getUserById(userId))->nickName, QStringLiteral("新昵称"));
    ASSERT_TRUE(test::waitUntil([&] { return me->model().presetNickName() == QStringLiteral("新昵称"); }));
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field(dialog, "me_profile_nick")->text(), QStringLiteral("新昵称"));
    dialog->findChild<QPushButton*>(QStringLiteral("me_profile_cancel"))->click();
    test::pump(20);

    // A list opened and closed: the tab loads again, and the load presets the dialog.
    ProfileLists::setMasteredWordsOpener(
        [this]() -> QCoro::Task<> { co_await router->pushNamed(Routes::test); });
    const int presets = me->model().presetCount();
    pressInView(meScroll(me), find<QPushButton>(QStringLiteral("me_stat_mastered")));
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::test; }));
    router->pop();
    ASSERT_TRUE(
        test::waitUntil([&] { return me->model().presetCount() > presets && !me->model().isLoading(); }));
    ProfileLists::setMasteredWordsOpener({});
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field(dialog, "me_profile_email")->text(), email);
    EXPECT_EQ(field(dialog, "me_profile_password")->text(), QString());
    EXPECT_EQ(field(dialog, "me_profile_password2")->text(), QString());
    dialog->findChild<QPushButton*>(QStringLiteral("me_profile_cancel"))->click();
}

// The profile dialog opened from the "me" tab, once it shows.
QDialog* openProfileDialog(Router& router, MePage* me) {
    pressInView(meScroll(me), router.findChild<QPushButton*>(QStringLiteral("me_menu_profile")));
    QDialog* shown = nullptr;
    test::waitUntil([&] {
        for (QDialog* d : router.findChildren<QDialog*>(QStringLiteral("me_profile_dialog")))
            if (d->isVisible())
                shown = d;
        return shown != nullptr;
    });
    return shown;
}

// Return in a field of the profile dialog saves what it shows, as 保存 does: 保存 is the dialog's
// default (what a screen reader hears as the default button), never 取消.
TEST_F(ProfileUiTest, ReturnInTheProfileDialogSavesWhatWasTyped) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    generalDictionaryPresent();
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    const QString nickBefore = me->model().presetNickName();
    QDialog* dialog = openProfileDialog(*router, me);
    ASSERT_TRUE(dialog);
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("me_profile_save"));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("me_profile_cancel"));
    EXPECT_TRUE(save->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(save)->state().defaultButton);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(cancel)->state().defaultButton);

    auto* nick = dialog->findChild<QLineEdit*>(QStringLiteral("me_profile_nick"));
    QTest::mouseClick(nick, Qt::LeftButton);
    nick->end(false);
    QTest::keyClicks(nick, QStringLiteral("X"));
    allToasts.texts.clear();
    QTest::keyClick(nick, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return allToasts.texts.contains(QStringLiteral("修改成功")); }))
        << allToasts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(run(db().usersDao().getUserById(userId))->nickName, nickBefore + QStringLiteral("X"));
}

// Another program holding the data file (the sqlite3 shell's "BEGIN EXCLUSIVE;") refuses the save
// before anything is written: the dialog stays open with everything typed, and the learner reads in
// Chinese that the file is busy, never SQLite's English. Nothing was saved, here or for the back end.
// Beside it, the same save once the file is free closes the dialog and keeps what was typed, the
// change on its way to the back end.
TEST_F(ProfileUiTest, ASaveTheHeldFileRefusedKeepsTheDialogOpenAndASaveOnceFreeCloses) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    generalDictionaryPresent();
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    ASSERT_TRUE(test::waitUntil([&] { return !me->model().isLoading(); }));
    ASSERT_TRUE(test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
    const User before = *run(db().usersDao().getUserById(userId));
    const int logsBefore = int(run(db().userDbLogsDao().getUserDbLogs(userId)).size());
    const auto backEndNick = [&] {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + userId)
            .value(QStringLiteral("rows"))
            .toObject()
            .value(QStringLiteral("user"))
            .toObject()
            .value(userId)
            .toObject()
            .value(QStringLiteral("nickName"))
            .toString();
    };
    QDialog* dialog = openProfileDialog(*router, me);
    ASSERT_TRUE(dialog);
    auto* nick = dialog->findChild<QLineEdit*>(QStringLiteral("me_profile_nick"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("me_profile_save"));
    nick->setText(QStringLiteral("被占用时的昵称"));

    {
        test::AnotherProgramHolds holder(db().filePath());
        ASSERT_TRUE(holder.holds());
        allToasts.texts.clear();
        allToasts.errors.clear();
        save->click();
        ASSERT_TRUE(test::waitUntil([&] { return !allToasts.errors.isEmpty(); }));
        test::pump(20);
        const QString told = allToasts.errors.join(QLatin1Char('|'));
        EXPECT_TRUE(told.contains(QStringLiteral("数据文件正被其他程序占用"))) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("修改未保存"))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("locked"), Qt::CaseInsensitive)) << told.toStdString();
        EXPECT_FALSE(allToasts.texts.contains(QStringLiteral("修改成功")));
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(nick->text(), QStringLiteral("被占用时的昵称"));
        if (!qEnvironmentVariableIsEmpty("WELKO_SHOT_DIR")) {
            const QSize size = router->size();
            router->resize(1100, 760);
            for (const bool dark : {false, true}) {
                AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
                test::pump(20);
                test::shotIfAsked(router.get(),
                                  dark ? QStringLiteral("me-profile-held-dark")
                                       : QStringLiteral("me-profile-held-light"),
                                  dialog);
            }
            AppTheme::apply(AppTheme::lightTheme());
            router->resize(size);
        }
    }
    EXPECT_EQ(run(db().usersDao().getUserById(userId))->nickName, before.nickName);
    EXPECT_EQ(int(run(db().userDbLogsDao().getUserDbLogs(userId)).size()), logsBefore);

    allToasts.texts.clear();
    allToasts.errors.clear();
    save->click();
    ASSERT_TRUE(test::waitUntil([&] { return allToasts.texts.contains(QStringLiteral("修改成功")); }))
        << allToasts.errors.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_EQ(run(db().usersDao().getUserById(userId))->nickName, QStringLiteral("被占用时的昵称"));
    ASSERT_TRUE(test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
    run(syncUserDb(userId));
    EXPECT_EQ(backEndNick(), QStringLiteral("被占用时的昵称"));
}

// What the dialog refuses keeps it open with everything typed, and the learner reads why: a malformed
// or an empty address as much as passwords that differ or a nickname too long to travel. Nothing is
// saved, and the field to mend has the focus.
TEST_F(ProfileUiTest, ARefusedProfileSaveKeepsTheDialogOpenWithWhatWasTyped) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    generalDictionaryPresent();
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    const User before = *run(db().usersDao().getUserById(userId));
    const QString email = me->model().presetEmail();
    struct Case {
        QString email;
        QString nick;
        QString password;
        QString password2;
        const char* message;
        const char* focused;
    };
    const std::vector<Case> cases{
        {QStringLiteral("mover at example.com"),
         QStringLiteral("新昵称"),
         {},
         {},
         "邮箱格式不正确",
         "me_profile_email"},
        {QStringLiteral("mover@example"), QStringLiteral("新昵称"), QStringLiteral("pw-1"),
         QStringLiteral("pw-1"), "邮箱格式不正确", "me_profile_email"},
        {QString(), QStringLiteral("新昵称"), {}, {}, "邮箱不能为空", "me_profile_email"},
        {email, QStringLiteral("新昵称"), QStringLiteral("pw-1"), QStringLiteral("pw-2"),
         "两次输入的密码不一致", "me_profile_password"},
        {email, QString(65, QChar(0x5B57)), {}, {}, "昵称不能超过64个字符", "me_profile_nick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        QDialog* dialog = openProfileDialog(*router, me);
        ASSERT_TRUE(dialog);
        const auto field = [dialog](const char* key) {
            return dialog->findChild<QLineEdit*>(QString::fromLatin1(key));
        };
        field("me_profile_email")->setText(c.email);
        field("me_profile_nick")->setText(c.nick);
        field("me_profile_password")->setText(c.password);
        field("me_profile_password2")->setText(c.password2);
        allToasts.errors.clear();
        dialog->findChild<QPushButton*>(QStringLiteral("me_profile_save"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return allToasts.errors.contains(QString::fromUtf8(c.message)); }))
            << allToasts.errors.join(QLatin1Char('|')).toStdString();
        test::pump(20);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(field("me_profile_email")->text(), c.email);
        EXPECT_EQ(field("me_profile_nick")->text(), c.nick);
        EXPECT_EQ(field("me_profile_password")->text(), c.password);
        EXPECT_EQ(field("me_profile_password2")->text(), c.password2);
        EXPECT_EQ(dialog->focusWidget(), field(c.focused));
        const User after = *run(db().usersDao().getUserById(userId));
        EXPECT_EQ(after.email, before.email);
        EXPECT_EQ(after.nickName, before.nickName);
        EXPECT_EQ(after.password, before.password);
        dialog->findChild<QPushButton*>(QStringLiteral("me_profile_cancel"))->click();
        test::pump(20);
    }
}

TEST_F(ProfileUiTest, TheMeTabKeepsItsPlaceWhenABooksWordListCloses) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    generalDictionaryPresent();
    router->resize(480, 600);
    router->show();
    MePage* me = openMeTab(); // its synchronisation brings the learner's raw-word book
    ASSERT_TRUE(me);
    const QList<Dict> own = run(db().dictsDao().findByOwnerId(userId));
    ASSERT_FALSE(own.isEmpty());
    LearningDict book{userId,       own.front().id, false,           false,
                      std::nullopt, std::nullopt,   AppClock::now(), std::nullopt};
    run(db().learningDictsDao().saveEntity(book, false));
    ASSERT_TRUE(test::waitUntil([&] { return !me->model().isLoading(); }));
    me->reload();
    const QString viewKey = QStringLiteral("me_dict_view_") + book.dictId;
    ASSERT_TRUE(test::waitUntil([&] { return find<QPushButton>(viewKey) != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return !me->model().isLoading(); }));
    test::pump(50);

    QScrollArea* scroll = meScroll(me);
    ASSERT_TRUE(scroll);
    ProfileLists::setDictWordsOpener(
        [this](QString, bool) -> QCoro::Task<> { co_await router->pushNamed(Routes::test); });
    pressInView(scroll, find<QPushButton>(viewKey));
    const int place = scroll->verticalScrollBar()->value();
    ASSERT_GT(place, 0) << "the card must lie below the first screen";
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::test; }));
    const int presets = me->model().presetCount();
    router->pop();
    ASSERT_TRUE(
        test::waitUntil([&] { return me->model().presetCount() > presets && !me->model().isLoading(); }));
    ProfileLists::setDictWordsOpener({});
    test::pump(100);
    scroll = meScroll(me);
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
}

// 我 is longer than its window: Shift+Tab from the bottom tabs goes to its last control, which comes
// into sight (it stayed below the fold: Qt scrolls only for a Tab that passes through the area).
TEST_F(ProfileUiTest, ShiftTabFromTheBottomTabsBringsTheMeTabsLastControlIntoSight) {
    test::StandIn standIn;
    loginAt(standIn);
    generalDictionaryPresent();
    router->resize(480, 600);
    MePage* me = openMeTabAsTheWindowShowsIt();
    ASSERT_TRUE(me);
    QScrollArea* scroll = meScroll(me);
    ASSERT_TRUE(scroll);
    test::pump(50);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page must be longer than its window";
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
    auto* firstTab = find<QWidget>(QStringLiteral("index_tab_0"));
    ASSERT_TRUE(firstTab);
    firstTab->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return firstTab->hasFocus(); }));
    QTest::keyClick(firstTab, Qt::Key_Tab, Qt::ShiftModifier);
    QWidget* last = QApplication::focusWidget();
    ASSERT_TRUE(last && scroll->widget()->isAncestorOf(last))
        << "the keys went into the page, not to " << (last ? last->objectName().toStdString() : "nothing");
    EXPECT_TRUE(test::waitUntil([&] {
        return scroll->viewport()->rect().contains(
            QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size()));
    })) << last->objectName().toStdString()
        << " is out of sight";
}

TEST_F(ProfileUiTest, TheTabShowsWhatADeferredSynchronisationBroughtAsSoonAsItEnds) {
    test::StandIn standIn;
    // A synchronisation ran a moment ago: the tab's request is put off to the next window, one long
    // enough that a busy machine cannot reach its end before the tab has asked.
    ThrottledDbSyncService& sync = ThrottledDbSyncService::instance();
    sync.setTimings(std::chrono::minutes(10), std::chrono::milliseconds(1000));
    sync.setSyncFunction([]() -> QCoro::Task<> { co_return; });
    run(sync.requestSync());
    sync.setSyncFunction({});
    // A learner new to this installation (as after a wipe): the login brings none of his data.
    const QString userId = loginAt(standIn);
    generalDictionaryPresent();
    MePage* me = openMeTab();
    ASSERT_TRUE(me);
    ASSERT_TRUE(sync.hasPendingRun());
    EXPECT_EQ(me->model().studyProgress()->masteredWordsCount, 0);
    // The window ends: the next request runs at once, as the deferred run would have.
    sync.setTimings(std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
    run(sync.requestSync());

    // Without a revisit: once the deferred run has ended, the tab shows what it brought.
    ASSERT_TRUE(test::waitUntil([&] {
        auto* mastered = find<QPushButton>(QStringLiteral("me_stat_mastered"));
        return mastered && mastered->accessibleName() != QStringLiteral("已掌握 0");
    }));
    const qint64 mastered =
        countWhere(QStringLiteral("mastered_words"), QStringLiteral("user_id = ?"), sqlParams(userId));
    EXPECT_GT(mastered, 0);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("me_stat_mastered"))->accessibleName(),
              QStringLiteral("已掌握 %1").arg(mastered));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("me_stat_learning"))->accessibleName(),
              QStringLiteral("学习中 %1")
                  .arg(countWhere(QStringLiteral("learning_words"),
                                  QStringLiteral("user_id = ? AND life_value > 0"), sqlParams(userId))));
}

} // namespace

namespace {

TEST_F(ProfileUiTest, TheDownloadDialogShowsAWaitingBookAliveAndStaysOpenWhileAFailureShows) {
    // "slow" waits for its resources until the test lets it go; "bad" is refused; "good" arrives.
    bool release = false;
    DictDownloadDialog::setDownloaderForTesting(
        [&release](QString id, std::function<void(double)> onProgress,
                   std::shared_ptr<QString> failureText) -> QCoro::Task<bool> {
            if (id == QStringLiteral("bad")) {
                *failureText = QStringLiteral("词书资源暂时无法下载");
                co_return false;
            }
            while (id == QStringLiteral("slow") && !release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            onProgress(0.2);
            onProgress(1.0);
            co_return true;
        });
    QList<DictVo> books;
    for (const char* id : {"slow", "bad", "good"}) {
        DictVo d;
        d.id = QString::fromLatin1(id);
        d.name = QStringLiteral("词书 ") + d.id;
        books << d;
    }
    router->pushNamedAndRemoveAll(Routes::test);
    QCoro::Task<QList<DictVo>> running = DictDownloadDialog::run(router.get(), books);
    auto* dialog = find<DictDownloadDialog>(QStringLiteral("dict_download_dialog"));
    ASSERT_TRUE(dialog);

    // Waiting for the first book's resources: the bar moves and the seconds count.
    auto* phase = dialog->findChild<QLabel*>(QStringLiteral("dict_download_phase_slow"));
    auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("dict_download_bar_slow"));
    ASSERT_TRUE(phase && bar);
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() == 0; }));
    clock.clock().advanceMs(12000);
    ASSERT_TRUE(test::waitUntil([&] { return phase->text() == QStringLiteral("下载中... 已等待 12 秒"); }))
        << phase->text().toStdString();
    EXPECT_TRUE(phase->isVisibleTo(dialog));
    // Only the book under way waits; the next ones are queued.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dict_download_phase_bad"))->text(),
              QStringLiteral("等待下载"));
    EXPECT_EQ(dialog->findChild<QProgressBar*>(QStringLiteral("dict_download_bar_bad"))->maximum(), 1000);
    release = true;

    // Every book handled, one of them failed: the dialog stays until the learner closes it.
    ASSERT_TRUE(test::waitUntil([&] { return dialog->downloads().isFinished(); }));
    test::pump(50);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(running.isReady());
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("dict_download_error_bad"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisibleTo(dialog));
    EXPECT_EQ(error->text(), QStringLiteral("词书资源暂时无法下载"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dict_download_title"))->text(),
              QStringLiteral("导入词书 (已导入 2/3)"));
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("dict_download_close_btn"));
    ASSERT_TRUE(close && close->isVisibleTo(dialog));
    EXPECT_EQ(close->text(), QStringLiteral("关闭"));
    close->click();
    const QList<DictVo> failed = test::blockOn(std::move(running));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().id, QStringLiteral("bad"));
    DictDownloadDialog::setDownloaderForTesting({});
}

TEST_F(ProfileUiTest, TickingABookChangesItsCardAndTheCountsAndNothingElse) {
    test::StandIn standIn;
    loginAt(standIn);
    router->resize(480, 230);
    router->show();
    router->pushNamedAndRemoveAll(Routes::test);
    auto opened = router->pushNamed(Routes::selectBook);
    auto* tabs = static_cast<QTabWidget*>(nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        tabs = find<QTabWidget>(QStringLiteral("select_book_tabs"));
        return tabs && tabs->count() > 0 && tabs->currentWidget() &&
               !tabs->currentWidget()->findChildren<QPushButton*>().isEmpty();
    }));
    // The tab with the most books, its last book ticked below the first screen.
    int most = 0;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->findChildren<QPushButton*>().size() >
            tabs->widget(most)->findChildren<QPushButton*>().size())
            most = i;
    tabs->setCurrentIndex(most);
    test::pump(50);
    auto* scroll = qobject_cast<QScrollArea*>(tabs->currentWidget());
    ASSERT_TRUE(scroll);
    const QList<QPushButton*> cards = scroll->widget()->findChildren<QPushButton*>();
    ASSERT_GE(cards.size(), 2);
    QPointer<QPushButton> last = cards.last();
    const QString tabText = tabs->tabText(tabs->currentIndex());
    const auto topInView = [&] { return last->mapTo(scroll->viewport(), QPoint(0, 0)).y(); };
    scroll->window()->show();
    scroll->ensureWidgetVisible(last);
    test::pump(20);
    const int top = topInView();
    pressInView(scroll, last);
    test::pump(50);

    ASSERT_TRUE(last) << "the ticked card was thrown away";
    EXPECT_EQ(tabs->currentWidget(), scroll);
    EXPECT_TRUE(last->isChecked());
    EXPECT_EQ(topInView(), top) << "the ticked card moved";
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), tabText + QStringLiteral("(1)"));
    EXPECT_TRUE(last->accessibleDescription().endsWith(QStringLiteral("，已选择")));
    auto* confirm = find<QPushButton>(QStringLiteral("select_book_confirm_btn"));
    ASSERT_TRUE(confirm && confirm->isVisibleTo(router.get()));
    EXPECT_EQ(confirm->text(), QStringLiteral("✓ 确定 (1)"));

    // Unticked again: the card and the counts go back, still in place.
    const int place = scroll->verticalScrollBar()->value();
    pressInView(scroll, last);
    test::pump(50);
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->isChecked());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), tabText);
}

} // namespace
