#include "ui/Router.h"

#include "common/Global.h"
#include "common/LoadingService.h"
#include "ui/PageRegistry.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <coroutine>

// The value a route was closed with, handed to whoever awaits its push.
struct RouteCompletion {
    bool done = false;
    std::any result;
    std::coroutine_handle<> waiter;

    void complete(std::any value) {
        if (done)
            return;
        done = true;
        result = std::move(value);
        if (auto handle = std::exchange(waiter, {})) {
            // Resumed from the event loop: the closing route's page is still being torn down here.
            QTimer::singleShot(0, qApp, [handle] { handle.resume(); });
        }
    }
};

namespace {
struct CompletionAwaiter {
    std::shared_ptr<RouteCompletion> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    std::any await_resume() { return std::move(state->result); }
};

// These two pages reset the loading overlay's look shortly after each build, in case a screen
// before them left it changed.
bool resetsLoadingLook(const QString& route) {
    return route == Routes::selectBook || route == Routes::beforeTavo;
}
} // namespace

Router::Router(QWidget* parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("router"));
}

Router::~Router() {
    if (Navigator::instance() == this)
        Navigator::setInstance(nullptr);
    // Anyone still waiting on a route gets no value rather than waiting forever.
    for (auto& entry : m_entries)
        if (entry.completion)
            entry.completion->complete({});
}

bool Router::pushEntry(const QString& route, RouteArgs args, std::shared_ptr<RouteCompletion> completion) {
    const QString screen = Screens::forRoute(route);
    if (screen.isEmpty()) {
        Global::logger().e(QStringLiteral("❌ 未知路由: ") + route);
        return false;
    }
    QWidget* page = PageRegistry::instance().build(screen, args);
    page->setProperty("welkoRoute", route);
    m_entries.push_back(Entry{route, std::move(args), page, std::move(completion)});
    addWidget(page);
    if (resetsLoadingLook(route))
        QTimer::singleShot(100, &LoadingService::instance(), [] { LoadingService::instance().init(); });
    return true;
}

void Router::removeEntry(Entry entry, std::any result) {
    removeWidget(entry.page);
    entry.page->hide();
    entry.page->deleteLater();
    if (entry.completion)
        entry.completion->complete(std::move(result));
}

void Router::showTop() {
    if (m_entries.empty())
        return;
    setCurrentWidget(m_entries.back().page);
    Q_EMIT routeChanged(m_entries.back().name);
}

void Router::navigate(std::function<void()> step, std::shared_ptr<RouteCompletion> completion) {
    if (m_navigating) {
        m_deferred.push_back(Deferred{std::move(step), std::move(completion)});
        return;
    }
    m_navigating = true;
    // Should a step throw, nobody is left waiting on a push that will never be applied.
    const auto settle = qScopeGuard([this] {
        m_navigating = false;
        for (auto& deferred : std::exchange(m_deferred, {}))
            if (deferred.completion)
                deferred.completion->complete({});
    });
    step();
    while (!m_deferred.empty()) {
        Deferred next = std::move(m_deferred.front());
        m_deferred.pop_front();
        next.apply();
    }
}

QCoro::Task<std::any> Router::pushNamed(QString route, RouteArgs args) {
    std::any result = co_await push(route, std::move(args), false);
    co_return result;
}

QCoro::Task<std::any> Router::pushNamedAllowingDuplicate(QString route, RouteArgs args) {
    std::any result = co_await push(route, std::move(args), true);
    co_return result;
}

QCoro::Task<std::any> Router::push(QString route, RouteArgs args, bool allowDuplicate) {
    auto completion = std::make_shared<RouteCompletion>();
    navigate(
        [this, route, args = std::move(args), completion, allowDuplicate]() mutable {
            // Whether the route is already on top is judged when the push is applied.
            if (!allowDuplicate && !m_entries.empty() && m_entries.back().name == route) {
                completion->complete({});
                return;
            }
            if (!pushEntry(route, std::move(args), completion)) {
                completion->complete({});
                return;
            }
            showTop();
        },
        completion);
    // Named, not a temporary inside the co_await: GCC 12 would destroy such a temporary twice.
    CompletionAwaiter awaiter{completion};
    std::any result = co_await awaiter;
    co_return result;
}

void Router::pushReplacementNamed(const QString& route, RouteArgs args) {
    navigate([this, route, args = std::move(args)]() mutable {
        std::optional<Entry> replaced;
        if (!m_entries.empty()) {
            replaced = std::move(m_entries.back());
            m_entries.pop_back();
        }
        if (!pushEntry(route, std::move(args))) {
            if (replaced)
                m_entries.push_back(std::move(*replaced));
            return;
        }
        showTop();
        if (replaced)
            removeEntry(std::move(*replaced), {});
    });
}

void Router::pushNamedAndRemoveAll(const QString& route, RouteArgs args) {
    navigate([this, route, args = std::move(args)]() mutable {
        std::vector<Entry> old = std::move(m_entries);
        m_entries.clear();
        if (!pushEntry(route, std::move(args))) {
            m_entries = std::move(old);
            return;
        }
        showTop();
        // Top first, as the routes would close one after another.
        for (auto it = old.rbegin(); it != old.rend(); ++it)
            removeEntry(std::move(*it), {});
    });
}

void Router::pop(std::any result) {
    navigate([this, result = std::move(result)]() mutable {
        if (m_entries.size() <= 1) {
            Global::logger().w(QStringLiteral("⚠️ 已是最底层页面，忽略返回"));
            return;
        }
        Entry top = std::move(m_entries.back());
        m_entries.pop_back();
        showTop();
        removeEntry(std::move(top), std::move(result));
    });
}

QString Router::currentRoute() const {
    return m_entries.empty() ? QString() : m_entries.back().name;
}

QWidget* Router::currentPage() const {
    return m_entries.empty() ? nullptr : m_entries.back().page;
}

QStringList Router::routeNames() const {
    QStringList names;
    for (const auto& entry : m_entries)
        names << entry.name;
    return names;
}

RouteArgs Router::argumentsOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        auto* router = qobject_cast<const Router*>(w->parentWidget());
        if (!router)
            continue;
        for (const auto& entry : router->m_entries)
            if (entry.page == w)
                return entry.args;
    }
    return {};
}
