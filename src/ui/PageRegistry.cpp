/*
 * Resolves a route to a screen name and a screen name to a new page widget. Two fixed tables
 * supply the names and titles; the registry starts with a placeholder for every titled screen,
 * except the home screen, which gets its real page. Later registrations replace these factories
 * one by one, and build() uses whichever is current, so a page must be registered before it is
 * first opened.
 */
#include "ui/PageRegistry.h"

#include "ui/IndexPage.h"
#include "ui/PlaceholderPage.h"

#include <QWidget>

namespace {
struct RouteScreen {
    QString route;
    QString screen;
};

const QList<RouteScreen>& routeScreens() {
    static const QList<RouteScreen> table{
        {Routes::test, Screens::testPage},
        {Routes::first, Screens::firstPage},
        {Routes::emailLogin, Screens::loginPage},
        {Routes::index, Screens::indexPage},
        {Routes::protocol, Screens::protocolPage},
        {Routes::privacy, Screens::privacyPage},
        {Routes::picSearch, Screens::picSearchPage},
        {Routes::selectBook, Screens::selectBookPage},
        {Routes::beforeTavo, Screens::beforeTavoPage},
        {Routes::wordList, Screens::wordListPage},
        {Routes::walkman, Screens::walkmanPage},
        {Routes::game, Screens::gamePage},
        {Routes::russia, Screens::russiaPage},
        {Routes::wordDetail, Screens::wordDetailPage},
        {Routes::tavo, Screens::tavoPage},
        {Routes::finish, Screens::finishPage},
        {Routes::wordLists, Screens::wordListsPage},
        {Routes::msg, Screens::msgPage},
        {Routes::search, Screens::searchPage},
    };
    return table;
}

// The keys also decide which screens the constructor gives a factory. The "me" screen has a row
// here but none in the route table, being a tab's screen.
const QHash<QString, QString>& titles() {
    static const QHash<QString, QString> table{
        {Screens::testPage, QStringLiteral("测试页")},
        {Screens::firstPage, QStringLiteral("Welko单词")},
        {Screens::loginPage, QStringLiteral("登录")},
        {Screens::indexPage, QStringLiteral("首页")},
        {Screens::protocolPage, QStringLiteral("用户协议")},
        {Screens::privacyPage, QStringLiteral("隐私政策")},
        {Screens::picSearchPage, QStringLiteral("图片搜索")},
        {Screens::selectBookPage, QStringLiteral("选择词书")},
        {Screens::beforeTavoPage, QStringLiteral("今日学习计划")},
        {Screens::wordListPage, QStringLiteral("单词列表")},
        {Screens::walkmanPage, QStringLiteral("随身听")},
        {Screens::gamePage, QStringLiteral("比赛大厅")},
        {Screens::russiaPage, QStringLiteral("单词对战")},
        {Screens::wordDetailPage, QStringLiteral("单词详情")},
        {Screens::tavoPage, QStringLiteral("单词学习")},
        {Screens::finishPage, QStringLiteral("学习完成")},
        {Screens::wordListsPage, QStringLiteral("词表")},
        {Screens::msgPage, QStringLiteral("意见反馈")},
        {Screens::searchPage, QStringLiteral("查词")},
        {Screens::mePage, QStringLiteral("我")},
    };
    return table;
}
} // namespace

// Compares the whole route exactly and takes the first match; an unknown route gives an empty
// string, which callers must handle.
QString Screens::forRoute(const QString& route) {
    for (const auto& entry : routeScreens())
        if (entry.route == route)
            return entry.screen;
    return {};
}

// A screen without a title is shown under its own name: "abc" gives "abc".
QString Screens::placeholderTitle(const QString& screen) {
    return titles().value(screen, screen);
}

PageRegistry& PageRegistry::instance() {
    static PageRegistry registry;
    return registry;
}

PageRegistry::PageRegistry() {
    for (auto it = titles().begin(); it != titles().end(); ++it) {
        const QString screen = it.key();
        const QString title = it.value();
        // Captures copies, since the factory outlives the loop's variables. The route arguments
        // are ignored by placeholders.
        m_factories.insert(screen, [screen, title](const RouteArgs&) -> QWidget* {
            return new PlaceholderPage(screen, title);
        });
    }
    // Must come after the loop: the home screen has a title too, so the loop would otherwise
    // overwrite this factory with a placeholder.
    m_factories.insert(Screens::indexPage,
                       [](const RouteArgs& args) -> QWidget* { return new IndexPage(args); });
}

// Hands back the factory it replaces, so a caller can put it back later; the result is empty when
// the screen had none.
PageFactory PageRegistry::registerPage(const QString& screen, PageFactory factory) {
    PageFactory previous = m_factories.value(screen);
    m_factories.insert(screen, std::move(factory));
    return previous;
}

PageFactory PageRegistry::factory(const QString& screen) const {
    return m_factories.value(screen);
}

// Calls a copy of the factory, so a page that registers another factory for its own screen while
// being built does not destroy the function in use. A missing or empty factory falls back to a
// placeholder. No parent is passed here, so the caller has to take ownership of the widget.
QWidget* PageRegistry::build(const QString& screen, const RouteArgs& args) const {
    const PageFactory f = m_factories.value(screen);
    if (f)
        return f(args);
    return new PlaceholderPage(screen, Screens::placeholderTitle(screen));
}
