#include "ui/profile/ProfileScreens.h"

#include "common/Navigator.h"
#include "ui/PageRegistry.h"
#include "ui/profile/MePage.h"
#include "ui/profile/MsgPage.h"
#include "ui/profile/SelectBookPage.h"

namespace {
ProfileLists::Opener g_mastered;
ProfileLists::Opener g_learning;
ProfileLists::DictOpener g_dict;

QCoro::Task<> openWordListRoute() {
    if (Navigator* navigator = Navigator::instance())
        co_await navigator->pushNamed(Routes::wordList);
}
} // namespace

void registerProfileScreens() {
    auto& registry = PageRegistry::instance();
    registry.registerPage(Screens::mePage, [](const RouteArgs&) -> QWidget* { return new MePage; });
    registry.registerPage(Screens::selectBookPage,
                          [](const RouteArgs&) -> QWidget* { return new SelectBookPage; });
    registry.registerPage(Screens::msgPage, [](const RouteArgs&) -> QWidget* { return new MsgPage; });
}

namespace ProfileLists {
void setMasteredWordsOpener(Opener opener) {
    g_mastered = std::move(opener);
}
void setLearningWordsOpener(Opener opener) {
    g_learning = std::move(opener);
}
void setDictWordsOpener(DictOpener opener) {
    g_dict = std::move(opener);
}

QCoro::Task<> toMasteredWordsListPage() {
    const Opener opener = g_mastered;
    if (opener)
        co_await opener();
    else
        co_await openWordListRoute();
}

QCoro::Task<> toLearningWordsListPage() {
    const Opener opener = g_learning;
    if (opener)
        co_await opener();
    else
        co_await openWordListRoute();
}

QCoro::Task<> toDictWordsListPage(QString dictId, bool showDelBtn) {
    const DictOpener opener = g_dict;
    if (opener)
        co_await opener(dictId, showDelBtn);
    else
        co_await openWordListRoute();
}
} // namespace ProfileLists
