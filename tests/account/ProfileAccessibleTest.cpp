#include "ProfileFixture.h"

#include "account/ProfileModel.h"
#include "common/Navigator.h"
#include "realtime/SocketIoClient.h"
#include "ui/IndexPage.h"
#include "ui/PageRegistry.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"
#include "ui/profile/MePage.h"
#include "ui/profile/ProfileScreens.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>

namespace {

// A screen reader's "Toggle", as AT-SPI hands it to the control.
void toggleByScreenReader(QWidget* control) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    ASSERT_TRUE(iface && iface->actionInterface());
    ASSERT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// The book choice and the "me" tab driven only through the accessibility interface.
class ProfileAccessibleTest : public profiletest::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        kit::installAccessibleActions(); // as the window and the theme do
        for (const QString& screen : {Screens::mePage, Screens::selectBookPage, Screens::msgPage})
            saved.append({screen, PageRegistry::instance().factory(screen)});
        realtime = std::make_unique<SocketIoClient>(SocketIoClient::defaultOptions());
        registerProfileScreens(realtime.get());
        router = std::make_unique<Router>();
        router->resize(480, 900);
        Navigator::setInstance(router.get());
    }
    void TearDown() override {
        router.reset();
        Navigator::setInstance(nullptr);
        Profile::setRealtimeSubscriber({});
        realtime->dispose();
        test::pump(20);
        realtime.reset();
        for (const auto& [screen, factory] : saved)
            PageRegistry::instance().registerPage(screen, factory);
        ProfileTest::TearDown();
    }
    template <typename T> T* find(const QString& name) const { return router->findChild<T*>(name); }

    std::unique_ptr<SocketIoClient> realtime;
    std::unique_ptr<Router> router;
    QList<std::pair<QString, PageFactory>> saved;
};

TEST_F(ProfileAccessibleTest, ToggledBookCardsAndPriorityChangeTheDataAsAClickDoes) {
    test::StandIn standIn;
    const QString userId = loginAt(standIn);
    router->pushNamedAndRemoveAll(Routes::test);
    auto opened = router->pushNamed(Routes::selectBook);
    const QString cardKey = QStringLiteral("select_book_item_d-daily");
    ASSERT_TRUE(test::waitUntil([&] { return find<QPushButton>(cardKey) != nullptr; }));
    auto* confirm = find<QPushButton>(QStringLiteral("select_book_confirm_btn"));
    ASSERT_FALSE(confirm->isVisibleTo(router.get()));

    toggleByScreenReader(find<QPushButton>(cardKey));
    test::pump(5);
    // The card is drawn again as chosen, the tab counts it and the confirm bar offers it.
    ASSERT_TRUE(test::waitUntil([&] {
        auto* card = find<QPushButton>(cardKey);
        return card && card->accessibleDescription().contains(QStringLiteral("已选择"));
    }));
    EXPECT_TRUE(find<QPushButton>(cardKey)->isChecked());
    ASSERT_TRUE(confirm->isVisibleTo(router.get()));
    EXPECT_EQ(confirm->text(), QStringLiteral("✓ 确定 (1)"));
    auto* tabs = find<QTabWidget>(QStringLiteral("select_book_tabs"));
    ASSERT_TRUE(tabs);
    QStringList counted;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i).endsWith(QStringLiteral("(1)")))
            counted << tabs->tabText(i);
    EXPECT_EQ(counted.size(), 1) << "the book's group counts it";

    QAccessible::queryAccessibleInterface(confirm)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::test; }));

    // On the "me" tab the book's "优先取词", ticked by a screen reader, is stored.
    router->pushNamedAndRemoveAll(Routes::index);
    auto* index = qobject_cast<IndexPage*>(router->currentPage());
    ASSERT_TRUE(index);
    const QString priorityKey = QStringLiteral("me_dict_priority_d-daily");
    ASSERT_TRUE(test::waitUntil([&] { return find<QCheckBox>(priorityKey) != nullptr; }));
    const auto privileged = [&] {
        return countWhere(QStringLiteral("learning_dicts"),
                          QStringLiteral("user_id = ? AND dict_id = 'd-daily' AND is_privileged = 1"),
                          sqlParams(userId));
    };
    ASSERT_EQ(privileged(), 0);
    // Reading the row turned the event loop, in which the tab may have been redrawn (a load or a
    // synchronisation ending): the reader toggles the box the tab shows now.
    // The tab's loads over first (the books chosen above come in one after another).
    ASSERT_TRUE(test::waitUntil([] { return ProfileModel::loadsRunningAnywhere() == 0; }));
    test::pump(500);
    QCheckBox* shown = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (shown = find<QCheckBox>(priorityKey)) != nullptr; }));
    const QPointer<QCheckBox> ticked = shown;
    toggleByScreenReader(shown);
    ASSERT_TRUE(test::waitUntil([&] { return privileged() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] {
        auto* box = find<QCheckBox>(priorityKey);
        return box && box->isChecked();
    }));
    // The box ticked stays, once the save and the tab's reload are over: a twin of it in its place is
    // told to a screen reader again.
    test::pump(500);
    EXPECT_FALSE(ticked.isNull()) << "the ticked box was replaced";
    EXPECT_EQ(find<QCheckBox>(priorityKey), ticked.data());
}

} // namespace
