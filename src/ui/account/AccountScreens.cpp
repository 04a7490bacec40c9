/*
 * Ties each account route name to a factory in the page registry: each call builds a new page
 * without a parent, so the caller takes ownership, and the route arguments are ignored.
 */
#include "ui/account/AccountScreens.h"

#include "ui/PageRegistry.h"
#include "ui/account/AgreementPage.h"
#include "ui/account/FirstPage.h"
#include "ui/account/LoginPage.h"

void registerAccountScreens() {
    auto& registry = PageRegistry::instance();
    registry.registerPage(Screens::firstPage, [](const RouteArgs&) -> QWidget* { return new FirstPage; });
    registry.registerPage(Screens::loginPage, [](const RouteArgs&) -> QWidget* { return new LoginPage; });
    registry.registerPage(Screens::privacyPage, [](const RouteArgs&) -> QWidget* { return new PrivacyPage; });
    registry.registerPage(Screens::protocolPage,
                          [](const RouteArgs&) -> QWidget* { return new ProtocolPage; });
}
