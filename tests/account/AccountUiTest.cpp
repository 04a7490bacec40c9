#include "AccountFixture.h"
#include "HeldFile.h"
#include "Shots.h"

#include "account/AppUpdater.h"
#include "common/Navigator.h"
#include "ui/AppTheme.h"
#include "ui/IndexPage.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/account/AccountScreens.h"
#include "ui/account/AgreementPage.h"
#include "ui/account/FirstPage.h"
#include "ui/account/LoginPage.h"

#include <QAccessible>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>

using accounttest::DemoLearner;

namespace {

// The real screens in a real router, as the window holds them.
class AccountUiTest : public accounttest::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        // The factories are saved before registerAccountScreens replaces them. The registry is
        // shared by the process, so TearDown puts them back for tests that expect the earlier
        // pages.
        for (const QString& screen :
             {Screens::firstPage, Screens::loginPage, Screens::privacyPage, Screens::protocolPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        registerAccountScreens();
        router = std::make_unique<Router>();
        router->resize(420, 760);
        Navigator::setInstance(router.get());
        // Answering no text means that opening worked, and the splash then goes on to quit. A
        // returned text would be an error.
        FirstPage::setOpener([this](const QString& path) -> std::optional<QString> {
            opened << path;
            return std::nullopt;
        });
        FirstPage::setQuitter([this] { ++quits; });
    }
    void TearDown() override {
        // The pages go first, while the navigator, database and client they may use are still
        // there. The base TearDown therefore runs last.
        router.reset();
        Navigator::setInstance(nullptr);
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        FirstPage::setOpener({});
        FirstPage::setQuitter({});
        AccountTest::TearDown();
    }

    // Looks on the current page only and gives null when the page or the widget is missing. Most
    // callers use the result unchecked, so the right page has to be on top before they ask.
    template <typename T> T* find(const QString& name) const {
        return router->currentPage() ? router->currentPage()->findChild<T*>(name) : nullptr;
    }
    LoginPage* loginPage() const { return qobject_cast<LoginPage*>(router->currentPage()); }
    bool waitForRoute(const QString& route, int ms = test::patienceMs) {
        return test::waitUntil([&] { return router->currentRoute() == route; }, ms);
    }
    // The tab the home screen shows.
    int indexTab() const {
        const auto* index = qobject_cast<IndexPage*>(router->currentPage());
        // A page other than the home screen gives -1, so comparing the tab also proves that the
        // home screen is showing.
        return index ? index->selectedIndex() : -1;
    }

    // The chooser, then the e-mail login with both fields filled in and the agreement ticked.
    void fillEmailLogin(const QString& email, const QString& password) {
        router->pushNamedAndRemoveAll(Routes::emailLogin);
        // A failed ASSERT in a helper leaves the helper only. The calling test goes on and meets
        // the missing widgets itself.
        ASSERT_TRUE(loginPage());
        find<QPushButton>(QStringLiteral("email_login_link"))->click();
        auto* emailField = find<QLineEdit>(QStringLiteral("email_login_email_field"));
        ASSERT_TRUE(emailField);
        // The page may fill in the last learner's address on a later turn of the event loop.
        // Letting that happen first keeps it from overwriting the text set below.
        test::pump(20);
        emailField->setText(email);
        find<QLineEdit>(QStringLiteral("email_login_password_field"))->setText(password);
        find<QCheckBox>(QStringLiteral("email_login_agree_checkbox"))->setChecked(true);
    }

    std::unique_ptr<Router> router;
    QList<std::pair<QString, PageFactory>> saved;
    QStringList opened;
    int quits = 0;
};

// ---- e-mail login ----------------------------------------------------------------------------------

TEST_F(AccountUiTest, NewLearnerLogsInByEmailAndLandsOnTheMeTab) {
    test::StandIn standIn;
    useStandIn(standIn);
    const DemoLearner demo = DemoLearner::read();
    fillEmailLogin(demo.email, demo.password);
    find<QPushButton>(QStringLiteral("email_login_btn"))->click();

    ASSERT_TRUE(waitForRoute(Routes::index)) << toasts.errors.join(QLatin1Char('|')).toStdString();
    // A depth of 1 shows that the login was replaced and not covered, so there is no way back to
    // it.
    EXPECT_EQ(router->depth(), 1);
    EXPECT_EQ(indexTab(), 4);
    // Nothing was stored beforehand, so this row can only have come from the login. The same id
    // must then be found in memory and in the key-value store.
    const std::optional<User> stored = run(db().usersDao().getUserByEmail(demo.email));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->password, demo.password);
    ASSERT_TRUE(Global::loggedInUser);
    EXPECT_EQ(Global::loggedInUser->id, stored->id);
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("currentUserId")), stored->id);

    // The back end saw an e-mail login of the Windows client.
    const QJsonObject userDb =
        standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + stored->id);
    EXPECT_TRUE(QJsonDocument(userDb).toJson().contains("Windows"));
}

// A screen reader names every field of the login by its purpose (a placeholder is no name) and the
// logo by what it shows.
TEST_F(AccountUiTest, LoginFieldsAndLogoHaveNamesAScreenReaderReads) {
    // The walk below passes over invisible items, so the window has to be shown for anything to be
    // found.
    router->show();
    router->pushNamedAndRemoveAll(Routes::emailLogin);
    ASSERT_TRUE(loginPage());
    // Everything a screen reader reaches from the window, with its role and name.
    const auto reached = [this] {
        QList<std::pair<QAccessible::Role, QString>> out;
        // A std::function because the walk calls itself. Stopping at an invisible item leaves out
        // all its children as well, which keeps the fields of hidden login pages out of the list;
        // the depth limit ends a walk through an unexpectedly deep tree.
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
            if (!i || depth > 30 || i->state().invisible)
                return;
            out.append({i->role(), i->text(QAccessible::Name)});
            for (int c = 0; c < i->childCount(); ++c)
                walk(i->child(c), depth + 1);
        };
        walk(QAccessible::queryAccessibleInterface(router.get()), 0);
        return out;
    };
    auto namesOf = [](const QList<std::pair<QAccessible::Role, QString>>& all, QAccessible::Role role) {
        QStringList names;
        for (const auto& [r, name] : all)
            if (r == role)
                names << name;
        return names;
    };
    const auto chooser = reached();
    const QStringList pictures = namesOf(chooser, QAccessible::Graphic);
    // The loop below would pass on an empty list without having checked anything.
    ASSERT_FALSE(pictures.isEmpty()) << "the logo";
    for (const QString& name : pictures)
        EXPECT_FALSE(name.isEmpty()) << "a picture without a name";

    find<QPushButton>(QStringLiteral("email_login_link"))->click();
    test::pump(20);
    const QStringList fields = namesOf(reached(), QAccessible::EditableText);
    EXPECT_TRUE(fields.contains(QStringLiteral("邮箱"))) << fields.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(fields.contains(QStringLiteral("密码"))) << fields.join(QLatin1Char('|')).toStdString();
    // Checks every field that can be reached, so one added later without a name fails here too.
    for (const QString& name : fields)
        EXPECT_FALSE(name.isEmpty()) << "a field without a name";

    // The recovery form is a further page of the same login screen, so the tree has to be walked
    // again to see its field.
    find<QPushButton>(QStringLiteral("email_login_get_pwd_link"))->click();
    test::pump(20);
    const QStringList recovery = namesOf(reached(), QAccessible::EditableText);
    EXPECT_TRUE(recovery.contains(QStringLiteral("邮箱地址")))
        << recovery.join(QLatin1Char('|')).toStdString();
}

TEST_F(AccountUiTest, StoredLearnerWithAWrongPasswordIsToldSoAndStays) {
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("right"),
              at("2024-03-04T08:00:00"));
    router->pushNamedAndRemoveAll(Routes::emailLogin);
    find<QPushButton>(QStringLiteral("email_login_link"))->click();

    // The last learner's e-mail is filled in and the agreement ticked; the password never is.
    auto* emailField = find<QLineEdit>(QStringLiteral("email_login_email_field"));
    auto* passwordField = find<QLineEdit>(QStringLiteral("email_login_password_field"));
    // The address arrives after the page is shown, so it is waited for. The checks that follow
    // rely on the filling-in being over.
    ASSERT_TRUE(test::waitUntil([&] { return emailField->text() == QStringLiteral("amy@example.com"); }));
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("email_login_agree_checkbox"))->isChecked());
    EXPECT_TRUE(passwordField->text().isEmpty());
    EXPECT_EQ(passwordField->echoMode(), QLineEdit::Password);

    passwordField->setText(QStringLiteral("wrong"));
    find<QPushButton>(QStringLiteral("email_login_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !toasts.errors.isEmpty(); }));
    // The profile points at an address where nobody listens, so a request would have added a
    // network toast. The comparison with a list of one shows that the password was refused from
    // the stored row alone.
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("密码错误")}) << "no request, so no network notice";
    EXPECT_EQ(router->currentRoute(), Routes::emailLogin);
    EXPECT_EQ(passwordField->text(), QStringLiteral("wrong")) << "inputs are kept";
    // The button must be usable again, or the learner could not correct the password.
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("email_login_btn"))->isEnabled());
}

TEST_F(AccountUiTest, StoredLearnerLogsInOffline) {
    // Both synchronisations throw from here on. The login has to succeed from the stored password
    // and treat their failure as no obstacle.
    failSyncs = true;
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("right"));
    fillEmailLogin(QStringLiteral("amy@example.com"), QStringLiteral("right"));
    find<QPushButton>(QStringLiteral("email_login_btn"))->click();
    ASSERT_TRUE(waitForRoute(Routes::index));
    EXPECT_EQ(indexTab(), 4);
    EXPECT_EQ(Global::currentUserId, QStringLiteral("u1"));
}

// The loop this guards against: no session, the sync is refused with 401, the refusal opens the login,
// and a login that never asked the back end leaves the learner without a session again.
TEST_F(AccountUiTest, StoredLearnerWithoutASessionGetsOneFromTheLoginScreen) {
    test::StandIn standIn(test::StandIn::strictSessions());
    useStandIn(standIn);
    const QString email = QStringLiteral("loop@example.com");
    const QString password = QStringLiteral("pw-loop");
    // The same learner is created on the back end and, under the id it returns, in the local
    // database. That makes a purely local login possible, which is the case under test.
    const QJsonObject made =
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    const QString id = made.value(QStringLiteral("id")).toString();
    ASSERT_FALSE(id.isEmpty());
    storeUser(id, email, password, at("2024-03-04T08:00:00"));
    // The learner's data synchronisation runs for real: it is the request that needs the session.
    UserBo::setLoginSyncs({[]() -> QCoro::Task<> { co_return; }, UserBo::defaultLoginSyncs().syncUserDb});

    fillEmailLogin(email, password);
    find<QPushButton>(QStringLiteral("email_login_btn"))->click();
    ASSERT_TRUE(waitForRoute(Routes::index)) << toasts.errors.join(QLatin1Char('|')).toStdString();
    // A refused request would show its toast after the route has changed. An absence cannot be
    // waited for, so the loop is turned for a while before looking.
    test::pump(50);
    EXPECT_FALSE(toasts.errors.contains(CustomInterceptors::sessionEndedToast))
        << toasts.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(router->currentRoute(), Routes::index);
    EXPECT_EQ(Global::currentUserId, id);

    // Asks the back end directly, so the proof of a session does not rest on what the screens
    // show.
    const Result<qint64> version = run(Api::client().getUserDbVersion(id));
    EXPECT_TRUE(version.success);
}

TEST_F(AccountUiTest, LoginChecksTheFormBeforeAnyRequest) {
    struct Case {
        const char* email;
        const char* password;
        bool agreed;
        const char* toast;
    };
    // Each case breaks one rule and keeps the others, so the expected toast can only come from
    // that rule.
    for (const Case& c :
         {Case{"a@b.cn", "pw", false, "请先同意[使用协议]和[隐私政策]"}, Case{"", "pw", true, "请输入邮箱"},
          Case{"a@b.cn", "", true, "请输入密码"}, Case{"not-an-address", "pw", true, "请输入有效的 email"}}) {
        SCOPED_TRACE(c.toast);
        // Toasts pile up over the loop, and the comparison below is with the whole list.
        toasts.errors.clear();
        fillEmailLogin(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
        // Set after filling in the form, because fillEmailLogin ticks the box.
        find<QCheckBox>(QStringLiteral("email_login_agree_checkbox"))->setChecked(c.agreed);
        find<QPushButton>(QStringLiteral("email_login_btn"))->click();
        test::pump(20);
        EXPECT_EQ(toasts.errors, QStringList{QString::fromUtf8(c.toast)});
        // A started login would have reached the counting synchronisation in the fixture, unless
        // it failed earlier, so the toast list and this count are read together.
        EXPECT_EQ(sysSyncs, 0) << "no login started";
    }
}

TEST_F(AccountUiTest, ChooserNeedsTheAgreementForTheChatAppButtonOnly) {
    router->pushNamedAndRemoveAll(Routes::emailLogin);
    find<QPushButton>(QStringLiteral("wechat_login_btn"))->click();
    // Checked directly after the click, without turning the event loop: the refusal comes from the
    // button's own handler.
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("请先同意[使用协议]和[隐私政策]")});
    find<QCheckBox>(QStringLiteral("wechat_login_agree_checkbox"))->setChecked(true);
    find<QPushButton>(QStringLiteral("wechat_login_btn"))->click();
    // The first toast is still in the list, so only the last one is compared. It shows that the
    // tick let the click through to the next step.
    EXPECT_EQ(toasts.errors.last(), QStringLiteral("微信登录功能需要先配置，详见 WECHAT_LOGIN_SETUP.md"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("wechat_login_btn"))->isEnabled());
}

// ---- password recovery -----------------------------------------------------------------------------

TEST_F(AccountUiTest, PasswordRecoverySendsTheTypedAddressAndReturns) {
    test::StandIn standIn;
    useStandIn(standIn);
    const DemoLearner demo = DemoLearner::read();
    // No password is given, since recovery needs the address alone.
    fillEmailLogin(demo.email, {});
    find<QPushButton>(QStringLiteral("email_login_get_pwd_link"))->click();
    auto* recoveryEmail = find<QLineEdit>(QStringLiteral("get_pwd_email_field"));
    ASSERT_TRUE(recoveryEmail);
    // The address typed in the login form is carried over to the recovery form.
    EXPECT_EQ(recoveryEmail->text(), demo.email);

    // An empty field must be refused on the spot, before the real sending below.
    recoveryEmail->clear();
    find<QPushButton>(QStringLiteral("get_pwd_send_btn"))->click();
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("请输入邮箱地址")});

    recoveryEmail->setText(demo.email);
    find<QPushButton>(QStringLiteral("get_pwd_send_btn"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !toasts.successes.isEmpty(); }));
    EXPECT_EQ(toasts.successes.first(),
              QStringLiteral("密码已发送到") + demo.email + QStringLiteral(", 请查收"));
    // Recovery and login are pages inside one route, so the route name cannot tell them apart and
    // the inner page is asked for its name.
    EXPECT_EQ(loginPage()->currentPage()->objectName(), QStringLiteral("email_login_page"));

    const QJsonObject outbox = standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/outbox"));
    EXPECT_TRUE(QJsonDocument(outbox).toJson().contains(demo.email.toUtf8()));
}

// ---- agreement pages -------------------------------------------------------------------------------

TEST_F(AccountUiTest, AgreementPagesOpenOverTheLoginAndKeepItsState) {
    router->pushNamedAndRemoveAll(Routes::emailLogin);
    // This tick is the state that has to survive. If the login page were built anew on the way
    // back, the box would be clear.
    find<QCheckBox>(QStringLiteral("wechat_login_agree_checkbox"))->setChecked(true);
    for (const auto& [link, route, title] :
         {std::tuple{"wechat_login_protocol_link", Routes::protocol, "用户使用协议"},
          std::tuple{"wechat_login_privacy_link", Routes::privacy, "隐私政策"}}) {
        SCOPED_TRACE(title);
        find<QPushButton>(QString::fromLatin1(link))->click();
        ASSERT_TRUE(waitForRoute(route));
        auto* page = qobject_cast<AgreementPage*>(router->currentPage());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->title(), QString::fromUtf8(title));
        // The title belongs to the page and the text to the document; this line catches a page
        // that opened with its document missing.
        EXPECT_TRUE(page->browser()->toPlainText().contains(QStringLiteral("Welko单词")));
        find<QToolButton>(QStringLiteral("app_bar_back"))->click();
        ASSERT_TRUE(waitForRoute(Routes::emailLogin));
        EXPECT_TRUE(find<QCheckBox>(QStringLiteral("wechat_login_agree_checkbox"))->isChecked());
    }
}

// The agreement documents take the theme's text colour: in the dark theme their body was #333 on the
// dark green page. The strongest contrast of the drawn page against its ground is the body text's.
TEST_F(AccountUiTest, AgreementPagesAreReadableInBothThemes) {
    for (const bool dark : {false, true}) {
        AppTheme::apply(AppTheme::forDarkMode(dark));
        for (const QString& route : {Routes::protocol, Routes::privacy}) {
            router->pushNamedAndRemoveAll(route);
            auto* page = qobject_cast<AgreementPage*>(router->currentPage());
            ASSERT_TRUE(page);
            // Shown and given a few turns of the loop, so that layout and text are in place before
            // the picture is taken.
            router->show();
            test::pump(20);
            const QImage image = page->browser()->viewport()->grab().toImage();
            // A pixel near the corner stands for the ground, which holds as long as the document
            // keeps a margin there.
            const QColor ground = image.pixelColor(2, 2);
            // 1 is the lowest possible contrast, that of two equal colours, so a blank page ends
            // at about 1 and fails.
            double best = 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    best = std::max(best, AppTheme::contrastRatio(image.pixelColor(x, y), ground));
            // 4.5 is the minimum that the WCAG guidelines set at level AA for text of normal size.
            EXPECT_GE(best, 4.5) << (dark ? "dark " : "light ") << route.toStdString();
        }
    }
    // The theme is shared by the process, so the light one is put back for later tests.
    AppTheme::apply(AppTheme::lightTheme());
}

// ---- splash ----------------------------------------------------------------------------------------

TEST_F(AccountUiTest, SplashWithoutBackEndToastsAndLogsTheLastLearnerIn) {
    // Two learners are stored, with logins on 1 March and 4 March. The later time must win, so
    // "last" is expected in every check below.
    storeUser(QStringLiteral("old"), QStringLiteral("old@example.com"), QStringLiteral("pw"),
              at("2024-03-01T08:00:00"));
    storeUser(QStringLiteral("last"), QStringLiteral("last@example.com"), QStringLiteral("pw"),
              at("2024-03-04T08:00:00"));
    router->pushNamedAndRemoveAll(Routes::first);
    EXPECT_TRUE(disableApiLoading) << "the splash keeps the REST overlay off";

    ASSERT_TRUE(waitForRoute(Routes::index)) << toasts.errors.join(QLatin1Char('|')).toStdString();
    // The toast shows that the version check was tried and failed, and the home screen that the
    // automatic login went on regardless.
    EXPECT_TRUE(toasts.errors.contains(QStringLiteral("获取版本信息失败!")));
    EXPECT_EQ(indexTab(), 4);
    EXPECT_EQ(Global::currentUserId, QStringLiteral("last"));
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("currentUserId")), QStringLiteral("last"));
    // One entry means that the login ran once, and for this learner only.
    EXPECT_EQ(userSyncs, QStringList{QStringLiteral("last")});
    // The splash goes on a later turn of the event loop than the route change that replaced it.
    EXPECT_TRUE(test::waitUntil([] { return !disableApiLoading; }))
        << "the overlay is back once the splash is gone";
    // The version text is set even though no announcement could be read.
    EXPECT_EQ(appVersion, AppUpdater::versionText());
}

// A back end that takes connections and never answers: the automatic login gives up as soon as a
// connection attempt would, and the learner reaches the home screen instead of watching the splash
// for the minutes an upload may wait.
TEST_F(AccountUiTest, SplashGivesUpOnABackEndThatNeverAnswersWithinTheConnectTimeOut) {
    test::StandIn standIn;
    useStandIn(standIn);
    // The fixture's counting steps send nothing, so the real ones are put back to have requests
    // that can stall.
    UserBo::setLoginSyncs(UserBo::defaultLoginSyncs());
    // Shortens the limit under test so that the test ends soon. Three calls given up after 1.5 s
    // each come to 4.5 s, which leaves room below the bound of 9 s.
    Api::client().http().settings().connectTimeoutMs = 1500;
    for (const char* path : {"/getSysDbVersion.do", "/getUserDbVersion.do", "/checkUser.do"})
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                     QJsonObject{{QStringLiteral("path"), QString::fromLatin1(path)},
                                 {QStringLiteral("stall"), true}});
    storeUser(QStringLiteral("amy"), QStringLiteral("amy@example.com"), QStringLiteral("pw"),
              at("2024-03-04T08:00:00"));

    QElapsedTimer elapsed;
    elapsed.start();
    router->pushNamedAndRemoveAll(Routes::first);
    // The wait is longer than the bound checked next, so a slightly late splash is reported with
    // its time and not just as a missing route.
    ASSERT_TRUE(waitForRoute(Routes::index, 12000))
        << router->routeNames().join(QLatin1Char(' ')).toStdString();
    EXPECT_LT(elapsed.elapsed(), 9000);
    EXPECT_EQ(Global::currentUserId, QStringLiteral("amy"));
    // The short waits were the splash's only: later requests may wait as long as ever.
    EXPECT_EQ(Api::client().http().settings().receiveTimeoutMs, HttpSettings{}.receiveTimeoutMs);
    EXPECT_EQ(Api::client().http().settings().sendTimeoutMs, HttpSettings{}.sendTimeoutMs);
}

// A start while another program holds the data file (its writes, as the sqlite3 shell's "BEGIN
// EXCLUSIVE;" does, or its reads too, as a tool in exclusive locking mode does): the signed-in learner is
// never shown the login page. The splash says in Chinese that the file is busy, and 重试 once the file
// is free goes on to the home screen as the learner. (Beside it, a learner who is signed out still gets
// the login page: SplashWithoutAUsableStoredLearnerOpensTheLogin.)
TEST_F(AccountUiTest, SplashWhileAnotherProgramHoldsTheFileSaysSoAndGoesOnOnceItIsFree) {
    storeUser(QStringLiteral("amy"), QStringLiteral("amy@example.com"), QStringLiteral("pw"),
              at("2024-03-04T08:00:00"));
    // The path is read while the database is open, before the loop closes it.
    const QString path = db().filePath();
    for (const bool readsToo : {false, true}) {
        SCOPED_TRACE(readsToo ? "reads held too" : "writes held");
        toasts.errors.clear();
        // The first round ends with amy logged in. Without this reset the last check of the second
        // round would pass on the old value.
        Global::currentUserId.reset();
        // A start: the program opens the file while the other one holds it.
        MyDatabase::closeDatabase();
        // The file is taken after our own connection is closed and before the splash opens it,
        // which is the order of a real start beside another program.
        auto holder = std::make_unique<test::AnotherProgramHolds>(path, readsToo);
        ASSERT_TRUE(holder->holds());
        router->pushNamedAndRemoveAll(Routes::first);
        // The pointer turns null when the page is deleted. The wait below can therefore end either
        // way, and the ASSERT after it tells a splash that left from one that shows its notice.
        QPointer<FirstPage> page = qobject_cast<FirstPage*>(router->currentPage());
        ASSERT_TRUE(page);
        ASSERT_TRUE(test::waitUntil([&] { return !page || page->dataNotice().has_value(); }));
        ASSERT_TRUE(page) << "the splash gave way to "
                          << router->routeNames().join(QLatin1Char(' ')).toStdString();
        // Gives a navigation that is still queued the chance to happen, so that the check of the
        // route names means something.
        test::pump(20);
        EXPECT_EQ(router->routeNames(), QStringList{Routes::first});
        const auto* text = page->findChild<QLabel*>(QStringLiteral("first_data_notice_text"));
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->isVisibleTo(page));
        EXPECT_TRUE(text->text().contains(QStringLiteral("数据文件正被其他程序占用")))
            << text->text().toStdString();
        const QString told = toasts.errors.join(QLatin1Char('|'));
        // The notice has to name the real cause: neither a network message nor the database's own
        // English wording may reach the learner.
        EXPECT_FALSE(told.contains(QStringLiteral("网络连接异常"))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("locked"))) << told.toStdString();
        // The pictures are taken in one round only, as the notice is checked alike in both. Size
        // and theme are put back before the test goes on.
        if (!readsToo) {
            router->resize(1100, 760);
            for (const bool dark : {false, true}) {
                AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
                test::pump(20);
                test::shotIfAsked(router.get(), dark ? QStringLiteral("first-data-notice-dark")
                                                     : QStringLiteral("first-data-notice-light"));
            }
            AppTheme::apply(AppTheme::lightTheme());
            router->resize(420, 760);
        }

        // The file has to be free before the retry button is pressed, or the splash would meet the
        // same obstacle again.
        holder.reset();
        auto* retry = page->findChild<QPushButton*>(QStringLiteral("first_data_retry_btn"));
        ASSERT_TRUE(retry && retry->isVisibleTo(page));
        retry->click();
        ASSERT_TRUE(waitForRoute(Routes::index)) << toasts.errors.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(indexTab(), 4);
        EXPECT_EQ(Global::currentUserId, QStringLiteral("amy"));
    }
}

TEST_F(AccountUiTest, SplashWithoutAUsableStoredLearnerOpensTheLogin) {
    test::StandIn standIn;
    useStandIn(standIn);
    // A learner with a password but no address: a row is there, yet the automatic login cannot use
    // it. The reset is needed because makeUser stores an empty address, which is not the same as
    // none.
    User noEmail = makeUser(QStringLiteral("u1"), {}, QStringLiteral("pw"));
    noEmail.email.reset();
    run(db().usersDao().saveUser(noEmail, false));
    router->pushNamedAndRemoveAll(Routes::first);
    ASSERT_TRUE(waitForRoute(Routes::emailLogin));
    EXPECT_TRUE(toasts.errors.isEmpty()) << "an equal verCode shows no prompt and no notice";
    // The automatic login never got as far as a learner's synchronisation.
    EXPECT_TRUE(userSyncs.isEmpty());
}

TEST_F(AccountUiTest, UnreadableVersionFileStillContinues) {
    test::StandIn standIn;
    useStandIn(standIn);
    // An empty JSON object can be parsed but announces no version, which is another case than a
    // server that cannot be reached.
    standIn.json(QStringLiteral("PUT"), QStringLiteral("/__test/version"),
                 QJsonObject{{QStringLiteral("text"), QStringLiteral("{}")}});
    router->pushNamedAndRemoveAll(Routes::first);
    ASSERT_TRUE(waitForRoute(Routes::emailLogin));
    // This text has no exclamation mark, unlike the one for a failed request in the tests without
    // a back end, so the two cases stay distinguishable.
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("获取版本信息失败")});
}

// With an unknown profile the version check fails before anything waits, so the automatic login runs
// to its end while "/first" is still being pushed. The splash must still give way to where it leads.
TEST_F(AccountUiTest, UnknownProfileStillLeavesTheSplash) {
    struct Case {
        const char* name;
        bool storedLearner;
        QString route;
    };
    // Nobody stored first: the second case adds the learner to the same database.
    for (const Case& c :
         {Case{"nobody stored", false, Routes::emailLogin}, Case{"a stored learner", true, Routes::index}}) {
        SCOPED_TRACE(c.name);
        toasts.errors.clear();
        // Set before the splash is pushed, because the version check reads the profile as soon as
        // the page starts.
        Config::setProfileOverride(QStringLiteral("nosuch"));
        if (c.storedLearner)
            storeUser(QStringLiteral("amy"), QStringLiteral("amy@example.com"), QStringLiteral("pw"),
                      at("2024-03-04T08:00:00"));

        router->pushNamedAndRemoveAll(Routes::first);
        ASSERT_TRUE(waitForRoute(c.route)) << router->routeNames().join(QLatin1Char(' ')).toStdString();
        // The route may be right for a moment and still be covered by a late push, so the loop is
        // turned before the whole stack is compared.
        test::pump(20);
        EXPECT_EQ(router->routeNames(), QStringList{c.route}) << "the splash is gone, not under or over it";
        // The widget on show must be the page the router counts as current; otherwise the learner
        // would look at one page while the route names another.
        EXPECT_EQ(router->currentWidget(), router->currentPage());
        EXPECT_TRUE(toasts.errors.contains(QStringLiteral("获取版本信息失败!")));
        EXPECT_FALSE(disableApiLoading) << "the REST overlay is back once the splash is gone";
        if (c.storedLearner) {
            EXPECT_EQ(indexTab(), 4);
            EXPECT_EQ(Global::currentUserId, QStringLiteral("amy"));
        }
    }
}

class SplashUpdateTest : public AccountUiTest {
protected:
    FirstPage* offerVersion(const QJsonObject& fields) {
        // The announcement is put in place before the splash opens, since the splash asks for it
        // as it starts.
        standIn.json(QStringLiteral("PUT"), QStringLiteral("/__test/version"), fields);
        router->pushNamedAndRemoveAll(Routes::first);
        auto* page = qobject_cast<FirstPage*>(router->currentPage());
        // Gives null when the splash is not on top or no prompt appears in time, so each test
        // checks the pointer before using it.
        if (!page || !test::waitUntil([&] { return page->hasNewVersion(); }))
            return nullptr;
        return page;
    }
    void SetUp() override {
        AccountUiTest::SetUp();
        useStandIn(standIn);
    }
    test::StandIn standIn;
};

TEST_F(SplashUpdateTest, PromptShowsTheAnnouncementAndNoLogsIn) {
    FirstPage* page =
        offerVersion(QJsonObject{{QStringLiteral("verCode"), 2},
                                 {QStringLiteral("verName"), QStringLiteral("1.1.0")},
                                 {QStringLiteral("changes"), QJsonArray{QStringLiteral("新增单词对战")}}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->verName(), QStringLiteral("1.1.0"));
    const auto* changes = page->findChild<QLabel*>(QStringLiteral("first_upgrade_changes"));
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->isVisibleTo(page));
    // Each change stands on a line with a bullet, followed by an empty line and the question.
    EXPECT_EQ(changes->text(), QStringLiteral("• 新增单词对战\n\n是否升级？"));
    // Turning the loop for longer than the click handlers need would bring out an automatic login
    // that did not wait for the answer.
    test::pump(200);
    EXPECT_EQ(router->currentRoute(), Routes::first) << "nothing happens until the learner answers";

    page->findChild<QPushButton*>(QStringLiteral("first_upgrade_no_btn"))->click();
    // With nobody stored, declining leads through the automatic login to the login page.
    ASSERT_TRUE(waitForRoute(Routes::emailLogin));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(SplashUpdateTest, PackageWithAnotherHashIsDeletedNotOpened) {
    // 64 characters is the length of a SHA-256 written in hex, so the field has the right form and
    // differs in its value.
    FirstPage* page = offerVersion(QJsonObject{{QStringLiteral("verCode"), 2},
                                               {QStringLiteral("sha256"), QString(64, QLatin1Char('0'))}});
    ASSERT_TRUE(page);
    QList<qint64> received;
    // The progress is gone once the download ends, so it is collected while the page reports its
    // changes. The page is also the receiver, which ends the connection when the page is deleted.
    QObject::connect(page, &FirstPage::stateChanged, page, [&] {
        if (page->isDownloading() && page->receivedBytes())
            received << *page->receivedBytes();
    });
    // Before the download starts there are already two lines, the amount received and the total.
    EXPECT_EQ(page->progressLines(), (QStringList{QStringLiteral("0k"), QStringLiteral("1k")}));
    page->findChild<QPushButton*>(QStringLiteral("first_upgrade_yes_btn"))->click();

    ASSERT_TRUE(waitForRoute(Routes::emailLogin));
    ASSERT_FALSE(received.isEmpty()) << "the ring followed the download";
    EXPECT_GT(received.last(), 0);
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("安装包校验失败，仍使用旧版本")});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(quits, 0);
    // The refused package must not stay on the disk, where it could still be opened by hand.
    EXPECT_FALSE(QFile::exists(AppUpdater::getFilePath(QStringLiteral("lexvo.apk"))));
}

TEST_F(SplashUpdateTest, AnnouncedPackageIsOpenedAndTheProgramCloses) {
    FirstPage* page = offerVersion(QJsonObject{{QStringLiteral("verCode"), 5}});
    ASSERT_TRUE(page);
    page->findChild<QPushButton*>(QStringLiteral("first_upgrade_yes_btn"))->click();
    // Quitting is the last step, so once it is counted the package has been opened and the checks
    // below see the final state.
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }))
        << toasts.errors.join(QLatin1Char('|')).toStdString();
    const QString path = AppUpdater::getFilePath(QStringLiteral("lexvo.apk"));
    EXPECT_EQ(opened, QStringList{path});
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(page->isInstalling());
    EXPECT_EQ(page->progressLines().size(), 2);
    // The splash stays where it is: a program about to close starts no login.
    EXPECT_EQ(router->currentRoute(), Routes::first);
}

TEST_F(SplashUpdateTest, FailedDownloadFallsBackToTheAutomaticLogin) {
    storeUser(QStringLiteral("u1"), QStringLiteral("amy@example.com"), QStringLiteral("pw"),
              at("2024-03-04T08:00:00"));
    FirstPage* page = offerVersion(QJsonObject{{QStringLiteral("verCode"), 2}});
    ASSERT_TRUE(page);
    // The fault is tied to the package's path, so the version check before it and the login after
    // it are untouched.
    standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/faults"),
                 QJsonObject{{QStringLiteral("path"), QStringLiteral("/app/lexvo.apk")},
                             {QStringLiteral("status"), 500}});
    page->findChild<QPushButton*>(QStringLiteral("first_upgrade_yes_btn"))->click();
    // Amy is stored, so the fallback ends on the home screen and not on the login page.
    ASSERT_TRUE(waitForRoute(Routes::index));
    // One toast for the failed download and none from the login that follows, whose
    // synchronisations are the fixture's counters.
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("操作失败，请稍后重试")});
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
