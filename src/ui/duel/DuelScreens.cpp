/*
 * Registers two page factories with the shared PageRegistry; the russia page is built from its
 * route arguments, while the game page ignores them.
 */
#include "ui/duel/DuelScreens.h"

#include "ui/PageRegistry.h"
#include "ui/duel/GamePage.h"
#include "ui/duel/RussiaPage.h"

void registerDuelScreens() {
    auto& registry = PageRegistry::instance();
    registry.registerPage(Screens::gamePage, [](const RouteArgs&) -> QWidget* { return new GamePage; });
    registry.registerPage(Screens::russiaPage,
                          [](const RouteArgs& args) -> QWidget* { return new RussiaPage(args); });
}
