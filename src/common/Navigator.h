#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <any>

// The named routes of the program. Core code navigates through this interface; the window's router
// implements it over a stack of screens.
namespace Routes {
inline const QString test = QStringLiteral("/test");
inline const QString first = QStringLiteral("/first");
inline const QString emailLogin = QStringLiteral("/email_login");
inline const QString index = QStringLiteral("/index");
inline const QString protocol = QStringLiteral("/protocol");
inline const QString privacy = QStringLiteral("/privacy");
inline const QString picSearch = QStringLiteral("/pic_search");
inline const QString selectBook = QStringLiteral("/select_book");
inline const QString beforeTavo = QStringLiteral("/before_tavo");
inline const QString wordList = QStringLiteral("/word_list");
inline const QString walkman = QStringLiteral("/walkman");
inline const QString game = QStringLiteral("/game");
inline const QString russia = QStringLiteral("/russia");
inline const QString wordDetail = QStringLiteral("/word_detail");
inline const QString tavo = QStringLiteral("/tavo");
inline const QString finish = QStringLiteral("/finish");
inline const QString wordLists = QStringLiteral("/word_lists");
inline const QString msg = QStringLiteral("/msg");
inline const QString search = QStringLiteral("/search");

// All nineteen, in the order of the route table.
const QStringList& all();
} // namespace Routes

// A screen's arguments: one of the route-argument records (IndexPageArgs, WordListPageArgs, ...),
// or empty.
using RouteArgs = std::any;

class Navigator {
public:
    virtual ~Navigator() = default;
    // Opens a route on top; completes with the value the opened screen was closed with.
    virtual QCoro::Task<std::any> pushNamed(QString route, RouteArgs args = {}) = 0;
    // Opens a route on top even when that route is already the current one (a word detail opened from
    // a word detail); completes with the value the opened screen was closed with.
    virtual QCoro::Task<std::any> pushNamedAllowingDuplicate(QString route, RouteArgs args = {}) {
        co_return co_await pushNamed(route, args);
    }
    // Replaces the current route.
    virtual void pushReplacementNamed(const QString& route, RouteArgs args = {}) = 0;
    // Removes every route and opens one.
    virtual void pushNamedAndRemoveAll(const QString& route, RouteArgs args = {}) = 0;
    // Closes the current route with a result.
    virtual void pop(std::any result = {}) = 0;
    // Goes back to the nearest route of that name, closing the routes above it, so that a way back to a
    // screen never piles up copies of it; opens the route on top when none is on the stack.
    virtual void returnToNamed(const QString& route, RouteArgs args = {});
    virtual QString currentRoute() const = 0;

    // The program's navigator (not owned); nullptr until the window exists.
    static Navigator* instance();
    static void setInstance(Navigator* navigator);
};
