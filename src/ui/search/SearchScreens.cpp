/*
 * Binds the look-up route to a page factory.
 */
#include "ui/search/SearchScreens.h"

#include "search/LocalWordCache.h"
#include "ui/PageRegistry.h"
#include "ui/search/SearchPage.h"

void registerSearchScreens() {
    (void)LocalWordCache::instance();
    // Each factory call builds a new page without a parent and ignores the route arguments.
    PageRegistry::instance().registerPage(Screens::searchPage,
                                          [](const RouteArgs&) -> QWidget* { return new SearchPage; });
}
