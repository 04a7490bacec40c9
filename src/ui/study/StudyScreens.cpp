/*
 * Ties the three study routes to factories that build their pages.
 */
#include "ui/study/StudyScreens.h"

#include "ui/PageRegistry.h"
#include "ui/study/BeforeTavoPage.h"
#include "ui/study/FinishPage.h"
#include "ui/study/TavoPage.h"

void registerStudyScreens() {
    auto& registry = PageRegistry::instance();
    // The factories ignore the route arguments and return a new page without a parent, so the
    // caller has to give it an owner.
    registry.registerPage(Screens::beforeTavoPage,
                          [](const RouteArgs&) -> QWidget* { return new BeforeTavoPage; });
    registry.registerPage(Screens::tavoPage, [](const RouteArgs&) -> QWidget* { return new TavoPage; });
    registry.registerPage(Screens::finishPage, [](const RouteArgs&) -> QWidget* { return new FinishPage; });
}
