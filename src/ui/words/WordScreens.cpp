/*
 * Maps two routes to page factories; the detail page is handed the route arguments, while the test
 * page is built without them.
 */
#include "ui/words/WordScreens.h"

#include "ui/PageRegistry.h"
#include "ui/words/TestPage.h"
#include "ui/words/WordDetailPage.h"

void registerWordScreens() {
    auto& registry = PageRegistry::instance();
    registry.registerPage(Screens::wordDetailPage,
                          [](const RouteArgs& args) -> QWidget* { return new WordDetailPage(args); });
    registry.registerPage(Screens::testPage, [](const RouteArgs&) -> QWidget* { return new TestPage; });
}
