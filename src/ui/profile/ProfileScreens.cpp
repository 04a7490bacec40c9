/*
 * Connects the profile pages to the rest of the program: one call registers factories for three
 * pages and hands Profile a function that subscribes a listener to the real-time client. The word
 * lists go through three stored openers, which the setters fill and the matching coroutines await.
 * Until an opener is set, its coroutine pushes the word-list route instead.
 */
#include "ui/profile/ProfileScreens.h"

#include "account/ProfileModel.h"
#include "common/Navigator.h"
#include "realtime/SocketIoClient.h"
#include "ui/PageRegistry.h"
#include "ui/profile/MePage.h"
#include "ui/profile/MsgPage.h"
#include "ui/profile/SelectBookPage.h"

#include <QJsonArray>
#include <QPointer>
#include <nlohmann/json.hpp>

namespace {
ProfileLists::Opener g_mastered;
ProfileLists::Opener g_learning;
ProfileLists::DictOpener g_dict;

QCoro::Task<> openWordListRoute() {
    if (Navigator* navigator = Navigator::instance())
        co_await navigator->pushNamed(Routes::wordList);
}
} // namespace

void registerProfileScreens(SocketIoClient* realtime) {
    // The tab holds a reference on the connection while it is shown, and listens for the counters.
    Profile::setRealtimeSubscriber([realtime](Profile::RealtimeListener listener) -> std::function<void()> {
        SocketIoClient& client = realtime ? *realtime : SocketIoClient::instance();
        // A disposed client yields an empty function: nothing was connected or added, so there is
        // nothing to undo.
        if (client.disposed())
            return {};
        client.connect();
        const SocketIoClient::ListenerId id =
            client.addSocketEventListener([listener](const QString& event, const nlohmann::json& payload) {
                QJsonArray args;
                // The event is passed on either way: with counts 2 and 5 the array is [2, 5],
                // without readable counts it is empty.
                if (const std::optional<std::pair<int, int>> counts = SocketIoClient::readMsgCounts(payload))
                    args = QJsonArray{counts->first, counts->second};
                listener(event, args);
            });
        // Undoes both steps above, so that each connect is paired with one disconnect. It refers
        // to the client itself, which must outlive it.
        return [&client, id] {
            client.removeSocketEventListener(id);
            client.disconnect();
        };
    });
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
    // The copy lives in the coroutine's frame: setting another opener during the wait does not
    // destroy the function being run.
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
