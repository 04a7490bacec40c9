/*
 * Registers one factory for each list screen; each call of a factory builds a new page. The word
 * lists page ignores the route's arguments, the other two are built from them.
 */
#include "ui/lists/ListScreens.h"

#include "ui/PageRegistry.h"
#include "ui/lists/WalkmanPage.h"
#include "ui/lists/WordListPage.h"
#include "ui/lists/WordListsPage.h"

void registerListScreens() {
    auto& registry = PageRegistry::instance();
    registry.registerPage(Screens::wordListPage,
                          [](const RouteArgs& args) -> QWidget* { return new WordListPage(args); });
    registry.registerPage(Screens::wordListsPage,
                          [](const RouteArgs&) -> QWidget* { return new WordListsPage; });
    registry.registerPage(Screens::walkmanPage,
                          [](const RouteArgs& args) -> QWidget* { return new WalkmanPage(args); });
}
