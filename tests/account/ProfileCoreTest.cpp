#include "ProfileFixture.h"

#include "account/BookChoiceModel.h"
#include "account/DictDownloadRun.h"
#include "account/FeedbackModel.h"
#include "account/ProfileModel.h"
#include "common/DarkMode.h"

#include <QJsonArray>

using profiletest::ProfileTest;

TEST_F(ProfileTest, TheMeTabLoadsTheLearnersFiguresGridCountersAndTheGeneralDictionary) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    ASSERT_FALSE(userId.isEmpty());

    auto model = ProfileModel::create();
    // Outlives the test body: a load the stand-in's synchronisation started may still be under way.
    auto dialogs = std::make_shared<QList<QList<DictVo>>>();
    model->setDownloadDialogOpener([dialogs](QList<DictVo> dicts) -> QCoro::Task<> {
        *dialogs << dicts;
        DictDownloadRun downloads(dicts);
        co_await downloads.start();
    });
    run(model->loadData());

    ASSERT_TRUE(model->isReady()) << toasts.errors.join(QLatin1Char('|')).toStdString();
    // The general dictionary had no words: it was downloaded first, under its own name.
    ASSERT_EQ(dialogs->size(), 1);
    EXPECT_EQ((*dialogs)[0][0].id, QStringLiteral("0"));
    EXPECT_EQ((*dialogs)[0][0].name, QStringLiteral("通用词典"));
    EXPECT_GT(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = '0'")), 300);

    const StudyProgress& p = *model->studyProgress();
    EXPECT_EQ(p.totalScore, 800);
    EXPECT_EQ(p.rank, 3); // two seeded learners score higher
    EXPECT_EQ(p.level.name, QStringLiteral("青铜"));
    EXPECT_EQ(model->dayStatuses()->size(), 30);
    EXPECT_EQ(model->msgCount(), 1); // the welcome message
    EXPECT_EQ(model->unreadMsgCount(), 1);
    EXPECT_EQ(model->user()->id, userId);
    EXPECT_FALSE(disableApiLoading);
    // "我的词书" shows the book the learner's words come from: a card whose book holds every word
    // being learned (no download needed, it is the learner's own).
    const QList<LearningBookCard> cards = run(model->loadCards());
    ASSERT_FALSE(cards.isEmpty()) << "暂无词书";
    const qint64 learning =
        countWhere(QStringLiteral("learning_words"), QStringLiteral("user_id = ?"), sqlParams(userId));
    EXPECT_GE(learning, 20);
    EXPECT_TRUE(std::any_of(cards.begin(), cards.end(), [&](const LearningBookCard& card) {
        return countWhere(
                   QStringLiteral("learning_words"),
                   QStringLiteral(
                       "user_id = ? AND word_id IN (SELECT word_id FROM dict_words WHERE dict_id = ?)"),
                   sqlParams(userId, card.dict.id)) == learning;
    }));

    // A second visit finds the general dictionary and offers nothing.
    auto again = ProfileModel::create();
    again->setDownloadDialogOpener([dialogs](QList<DictVo> dicts) -> QCoro::Task<> {
        *dialogs << dicts;
        co_return;
    });
    run(again->loadData());
    EXPECT_EQ(dialogs->size(), 1);

    // A reload shows the rank it had until its own rank comes: "排名" never flips to 未排名 and back on
    // each redraw of the load; the other figures are the reload's own.
    QList<int> ranksShown;
    QList<int> scoresShown;
    QObject watcher;
    QObject::connect(model.get(), &ProfileModel::changed, &watcher, [&] {
        if (model->studyProgress()) {
            ranksShown << model->studyProgress()->rank;
            scoresShown << model->studyProgress()->totalScore;
        }
    });
    run(model->loadData());
    ASSERT_FALSE(ranksShown.isEmpty());
    EXPECT_FALSE(ranksShown.contains(-1)) << "ranks shown during the reload: " << ranksShown.size();
    EXPECT_EQ(ranksShown.last(), 3);
    EXPECT_EQ(scoresShown.last(), 800);

    // Counters from the real-time connection change only the counters; other events do nothing.
    model->onSocketEvent(QStringLiteral("persistentMsgCount"), QJsonArray{QJsonArray{2, 7}});
    EXPECT_EQ(model->unreadMsgCount(), 2);
    EXPECT_EQ(model->msgCount(), 7);
    model->onSocketEvent(QStringLiteral("persistentMsgCount"), QJsonArray{QStringLiteral("x"), 1});
    model->onSocketEvent(QStringLiteral("other"), QJsonArray{5, 5});
    EXPECT_EQ(model->msgCount(), 7);
}

TEST_F(ProfileTest, TheMeTabOffersMissingAndWordlessSystemBooksOnly) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    const QStringList seeded = backEndChosenBooks(standIn, userId);
    // The general dictionary is complete already; the learner studies four more books.
    run(BookResources::downloadADict(QStringLiteral("0"), {}));
    Dict own;
    own.id = QStringLiteral("own-book");
    own.name = QStringLiteral("我的书.dict");
    own.ownerId = userId;
    own.createTime = QDateTime::currentDateTime();
    run(db().dictsDao().saveEntity(own));
    for (const char* id : {"d-daily", "no-such-book", "own-book", "d-junior"}) {
        LearningDict row;
        row.userId = userId;
        row.dictId = QString::fromLatin1(id);
        row.createTime = QDateTime::currentDateTime();
        run(db().learningDictsDao().saveEntity(row, false));
    }
    run(BookResources::downloadADict(QStringLiteral("d-junior"), {}));

    auto model = ProfileModel::create();
    // Outlives the test body: a load the stand-in's synchronisation started may still be under way.
    auto dialogs = std::make_shared<QList<QList<DictVo>>>();
    model->setDownloadDialogOpener([dialogs](QList<DictVo> dicts) -> QCoro::Task<> {
        *dialogs << dicts;
        co_return;
    });
    run(model->loadData());
    // One dialog: the system book without words under its name, the unknown book under "词书 " and its
    // id (its resources were refused); not the learner's own book, not the complete system book.
    ASSERT_EQ(dialogs->size(), 1);
    ASSERT_EQ((*dialogs)[0].size(), 2);
    EXPECT_EQ((*dialogs)[0][0].id, QStringLiteral("d-daily"));
    EXPECT_EQ((*dialogs)[0][0].name, QStringLiteral("日常生活.dict"));
    EXPECT_EQ((*dialogs)[0][0].shortName, QStringLiteral("日常生活"));
    EXPECT_EQ((*dialogs)[0][1].id, QStringLiteral("no-such-book"));
    EXPECT_EQ((*dialogs)[0][1].name, QStringLiteral("词书 no-such-book"));
    EXPECT_TRUE(model->isReady());
    QStringList shown;
    for (const LearningDict& row : model->studyProgress()->learningDicts)
        if (!seeded.contains(row.dictId))
            shown << row.dictId;
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"d-daily", "d-junior", "no-such-book", "own-book"}));
}

TEST_F(ProfileTest, ProfileHelpersFollowTheDisplayRules) {
    EXPECT_EQ(Profile::shortName(QStringLiteral("CET4.dict")), QStringLiteral("CET4"));
    EXPECT_EQ(Profile::shortName(QStringLiteral("CET4.dict.bak")), QStringLiteral("CET4.dict.bak"));
    EXPECT_EQ(Profile::shortName(QStringLiteral("a.b.dict")), QStringLiteral("a.b"));
    EXPECT_EQ(Profile::dakaRatioText(0.5), QStringLiteral("50.0%"));
    EXPECT_EQ(Profile::dakaRatioText(0.857), QStringLiteral("85.7%"));
    EXPECT_EQ(Profile::dakaRatioText(0.0), QStringLiteral("0.0%"));
    EXPECT_EQ(Profile::rankText(-1), QStringLiteral("未排名"));
    EXPECT_EQ(Profile::dakaStatusColor(QStringLiteral("LOGGEDIN")),
              Profile::dakaStatusColor(QStringLiteral("NOT_LOGIN")));
    EXPECT_EQ(Profile::dakaStatusColor(QStringLiteral("DAKAED")), 0xFF8BC34Au);

    struct BadgeCase {
        int total, unread;
        bool shown;
        int value;
        bool red;
    };
    for (const BadgeCase& c : {BadgeCase{0, 0, false, 0, false}, BadgeCase{10, 3, true, 3, true},
                               BadgeCase{10, 0, true, 10, false}}) {
        const Profile::Badge b = Profile::msgBadge(c.total, c.unread);
        EXPECT_EQ(b.shown, c.shown);
        if (b.shown) {
            EXPECT_EQ(b.value, c.value);
            EXPECT_EQ(b.red, c.red);
        }
    }
    struct CardCase {
        qint64 position, total;
        int percent;
    };
    for (const CardCase& c :
         {CardCase{10, 40, 25}, CardCase{1, 3, 33}, CardCase{7, 5, 140}, CardCase{3, 0, 0}})
        EXPECT_EQ(Profile::cardProgress(c.position, c.total).percent, c.percent)
            << c.position << "/" << c.total;
}

TEST_F(ProfileTest, SettingsPersistAndWipingEmptiesEveryTable) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    auto model = ProfileModel::create();
    model->setDownloadDialogOpener([](QList<DictVo>) -> QCoro::Task<> { co_return; });
    run(model->loadData());
    ASSERT_TRUE(model->user());

    run(model->setWordsPerDay(75));
    EXPECT_EQ(model->user()->wordsPerDay, 75);
    EXPECT_EQ(run(db().usersDao().getUserById(userId))->wordsPerDay, 75);

    model->setDarkMode(true);
    EXPECT_TRUE(DarkMode::instance().isDarkMode());
    EXPECT_TRUE(test::waitUntil([] { return test::blockOn(db().localParamsDao().getIsDarkMode()); }));
    DarkMode::instance().setIsDarkMode(false);

    EXPECT_TRUE(run(model->wipeLocalData()));
    for (const TableSchema* table : MyDatabase::allTables())
        EXPECT_EQ(countWhere(table->sqlName), 0) << table->sqlName.toStdString();
}

TEST_F(ProfileTest, ChoosingTwoBooksSavesThemDownloadsThemAndReportsAFailedOne) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    // The books chosen before (the learner's own) stay chosen.
    const QStringList seeded = backEndChosenBooks(standIn, userId);
    auto choice = BookChoiceModel::create();
    ASSERT_TRUE(run(choice->loadData()));
    ASSERT_FALSE(choice->dictGroups().isEmpty());
    // Root children without the excluded "其他", by display index; a book of a sub-group is listed.
    QStringList tabs;
    for (const DictGroupVo& g : choice->dictGroups())
        tabs << g.name;
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("基础"), QStringLiteral("考试"), QStringLiteral("生活")}));
    const auto bookOf = [&](const QString& id) {
        for (const DictGroupVo& g : choice->dictGroups())
            for (const DictVo& d : *g.dicts)
                if (d.id == id)
                    return d;
        ADD_FAILURE() << id.toStdString();
        return DictVo{};
    };
    EXPECT_EQ(bookOf(QStringLiteral("d-junior")).shortName, QStringLiteral("初中英语"));
    EXPECT_FALSE(choice->hasChanges());

    choice->toggleDictSelectedStatus(bookOf(QStringLiteral("d-daily")));
    EXPECT_TRUE(choice->hasChanges());
    choice->toggleDictSelectedStatus(bookOf(QStringLiteral("d-daily")));
    EXPECT_FALSE(choice->hasChanges());
    choice->toggleDictSelectedStatus(bookOf(QStringLiteral("d-daily")));
    choice->toggleDictSelectedStatus(bookOf(QStringLiteral("d-junior")));
    choice->toggleDictSelectedStatus(bookOf(QStringLiteral("d-core")));
    EXPECT_EQ(choice->confirmCount(), 3);

    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/dict-failures"),
                 QJsonObject{{QStringLiteral("dictId"), QStringLiteral("d-core")}});
    auto offered = std::make_shared<QList<DictVo>>();
    choice->setDownloadDialogOpener([offered](QList<DictVo> dicts) -> QCoro::Task<QList<DictVo>> {
        *offered = dicts;
        DictDownloadRun downloads(dicts);
        co_await downloads.start();
        co_return downloads.failedBooks();
    });
    EXPECT_TRUE(run(choice->save()));

    EXPECT_EQ(offered->size(), 3);
    const QStringList chosen{"d-core", "d-daily", "d-junior"};
    EXPECT_EQ(chosenBooks(userId, seeded), chosen);
    EXPECT_GT(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-daily'")), 50);
    EXPECT_GT(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-junior'")), 100);
    EXPECT_EQ(countWhere(QStringLiteral("dict_words"), QStringLiteral("dict_id = 'd-core'")), 0);
    // The report asks nothing of the learner that the "me" tab does not do by itself: its next load
    // offers the failed book again.
    EXPECT_TRUE(toasts.errors.contains(QStringLiteral("以下词书未能导入：核心词汇。“我”页面会自动重新下载")))
        << toasts.errors.join(QLatin1Char('|')).toStdString();
    {
        auto me = ProfileModel::create();
        // Outlives the test body: a load the stand-in's synchronisation started may still be under way.
        auto dialogs = std::make_shared<QList<QList<DictVo>>>();
        me->setDownloadDialogOpener([dialogs](QList<DictVo> dicts) -> QCoro::Task<> {
            *dialogs << dicts;
            co_return;
        });
        run(me->loadData());
        ASSERT_FALSE(dialogs->isEmpty());
        EXPECT_TRUE(std::any_of(dialogs->last().begin(), dialogs->last().end(),
                                [](const DictVo& d) { return d.id == QStringLiteral("d-core"); }));
        me->unmount();
    }
    // The choice reaches the back end through the synchronisation the confirm asked for.
    ASSERT_TRUE(test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
    QStringList all = seeded + chosen;
    all.sort();
    EXPECT_EQ(backEndChosenBooks(standIn, userId), all);

    // Loading again shows the saved selection and no changes.
    auto again = BookChoiceModel::create();
    ASSERT_TRUE(run(again->loadData()));
    EXPECT_EQ(again->selectedDicts().size(), all.size());
    EXPECT_FALSE(again->hasChanges());
}

TEST_F(ProfileTest, FeedbackIsSentAnsweredShownOnTheRightSidesAndMarkedViewed) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    auto feedback = FeedbackModel::create();
    run(feedback->loadData());
    ASSERT_TRUE(feedback->isLoaded());
    ASSERT_EQ(feedback->msgs().size(), 1u);
    EXPECT_TRUE(FeedbackModel::isSystemMessage(feedback->msgs()[0]));

    EXPECT_FALSE(run(feedback->sendMessage(QStringLiteral("  \n "))));
    EXPECT_TRUE(toasts.errors.isEmpty());
    EXPECT_TRUE(run(feedback->sendMessage(QStringLiteral("  希望增加更多词书 "))));
    ASSERT_EQ(feedback->msgs().size(), 3u);
    const MsgVo& mine = feedback->msgs()[1];
    EXPECT_EQ(mine.content, QStringLiteral("希望增加更多词书"));
    EXPECT_FALSE(FeedbackModel::isSystemMessage(mine));
    EXPECT_TRUE(FeedbackModel::isSystemMessage(feedback->msgs()[2]));
    EXPECT_FALSE(feedback->isSending());

    feedback->markViewed();
    ASSERT_TRUE(test::waitUntil([&] {
        const Result<Pair<int, int>> c = test::blockOn(Api::client().getMsgCounts(userId));
        return c.data && c.data->second == 0;
    }));
    // Leaving before the first load ended sends nothing.
    auto early = FeedbackModel::create();
    early->markViewed();
}

// A save that changes the address, the nickname and the password and has the address refused says in
// one message what was kept and what was not, the password named: the learner must not find the old
// password refused unwarned. Refused by the back end (another learner holds the address) or unsent (no
// back end in reach, which is no failure of the learner's data), the nickname and the password stay
// changed and the address stays the back end's. A save the back end takes reads as a plain success.
TEST_F(ProfileTest, AProfileSaveWithTheAddressRefusedSaysInOneMessageWhatWasKept) {
    test::StandIn standIn;
    for (const char* address : {"mover@example.com", "holder@example.com"})
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), QString::fromLatin1(address)},
                                 {QStringLiteral("password"), QStringLiteral("pw-0")}});
    const QString userId = loginAt(standIn, QStringLiteral("mover@example.com"), QStringLiteral("pw-0"));
    ASSERT_FALSE(userId.isEmpty());
    const auto backEndTakes = [&](const QString& email, const QString& password) {
        RestClient elsewhere(std::make_shared<HttpClient>(), standIn.restUrl());
        return run(elsewhere.checkUser(email, password, ClientType::windows, std::nullopt)).success;
    };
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

    struct Case {
        const char* what;
        bool offline;
        const char* typed;
        const char* password;
        const char* message; // an error toast, or none for the plain success
        const char* emailAfter;
    };
    const Case cases[] = {
        {"another learner's address", false, "holder@example.com", "pw-1",
         "该邮箱已被其他用户使用，邮箱未修改（昵称和密码的修改已保存）", "mover@example.com"},
        {"no back end in reach", true, "moved@example.com", "pw-2",
         "无法连接服务器，邮箱未修改，请稍后重试（昵称和密码的修改已保存）", "mover@example.com"},
        {"another learner's address, the password kept", false, "holder@example.com", "",
         "该邮箱已被其他用户使用，邮箱未修改（昵称的修改已保存）", "mover@example.com"},
        {"a free address", false, "moved@example.com", "pw-3", nullptr, "moved@example.com"},
    };
    QString password = QStringLiteral("pw-0");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString nick = QStringLiteral("昵称%1").arg(++round);
        const QString typedPassword = QString::fromUtf8(c.password);
        if (c.offline)
            pointProfileAtNothing();
        // As in the program, the logged save also asks the throttle for a synchronisation of its own.
        ThrottledDbSyncService::instance().resetForTesting();
        ThrottledDbSyncService::instance().install();
        auto model = ProfileModel::create();
        toasts = {};
        const bool saved =
            run(model->saveProfile(QString::fromUtf8(c.typed), nick, typedPassword, typedPassword)).saved;
        ASSERT_TRUE(test::waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
        if (c.offline)
            useStandIn(standIn);
        if (c.message) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(toasts.errors, QStringList{QString::fromUtf8(c.message)});
        } else {
            EXPECT_TRUE(saved);
            EXPECT_TRUE(toasts.errors.isEmpty()) << toasts.errors.join(QLatin1Char('|')).toStdString();
        }
        if (!typedPassword.isEmpty())
            password = typedPassword;
        const User here = *run(db().usersDao().getUserById(userId));
        EXPECT_EQ(here.email, QString::fromUtf8(c.emailAfter));
        EXPECT_EQ(here.nickName, nick);
        EXPECT_EQ(here.password, password);
        // What was kept reaches the back end with the next synchronisation (at once when online).
        run(UserBo::defaultLoginSyncs().syncUserDb(userId));
        EXPECT_EQ(backEndNick(), nick);
        EXPECT_TRUE(backEndTakes(QString::fromUtf8(c.emailAfter), password));
        model->unmount();
    }
}
