/*
 * Keeps the pointer through which core code reaches the window's router, the route table, and a
 * fallback for navigators that have no stack to search.
 */
#include "common/Navigator.h"

#include "common/Async.h"

namespace {
Navigator* current = nullptr;
}

const QStringList& Routes::all()
{
    static const QStringList routes{test,     first,    emailLogin, index,      protocol,  privacy, picSearch,
                                    selectBook, beforeTavo, wordList, walkman, game,      russia,  wordDetail,
                                    tavo,     finish,   wordLists,  msg,        search};
    return routes;
}

Navigator* Navigator::instance() { return current; }
void Navigator::setInstance(Navigator* navigator) { current = navigator; }

void Navigator::returnToNamed(const QString& route, RouteArgs args) {
    // A navigator without a stack to search opens the route as any other.
    runDetached(
        [](Navigator* self, QString name, RouteArgs routeArgs) -> QCoro::Task<> {
            // The lambda takes parameters instead of captures: they are kept in the coroutine's
            // frame, while captures would die with the temporary lambda if pushNamed suspends.
            co_await self->pushNamed(std::move(name), std::move(routeArgs));
        }(this, route, std::move(args)),
        QStringLiteral("打开") + route);
}
