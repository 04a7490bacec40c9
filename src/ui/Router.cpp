#include "ui/Router.h"
#include "ui/kit/FocusSeek.h"

#include "common/Global.h"
#include "common/LoadingService.h"
#include "ui/PageRegistry.h"
#include "ui/kit/Kit.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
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

// The page's own control of a kind (its back arrow, its refresh control) that a learner could press
// now: shown and enabled. Back arrows are known by the name screen readers hear.
QAbstractButton* pressableControl(QWidget* page, const char* mark, const QString& name) {
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(page) || !button->isEnabled())
            continue;
        if (button->property(mark).toBool())
            return button;
        const QString spoken = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
        if (!name.isEmpty() && spoken == name)
            return button;
    }
    return nullptr;
}
} // namespace

QEvent::Type BackRequest::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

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
    placeEntry(route, std::move(args), page, std::move(completion));
    return true;
}

void Router::placeEntry(const QString& route, RouteArgs args, QWidget* page,
                        std::shared_ptr<RouteCompletion> completion) {
    page->setProperty("welkoRoute", route);
    // Only a route on show is covered (a replacement's page goes, the route below it stays marked).
    if (!m_entries.empty() && currentWidget() == m_entries.back().page)
        m_entries.back().focusBeforeCovered = kit::markFocus(m_entries.back().page);
    // Every page keeps a readable column on a wide window, except the duel: its arena is a game scene
    // laid out at the window's width.
    if (route != Routes::russia)
        kit::keepInColumn(page);
    m_entries.push_back(Entry{route, std::move(args), page, std::move(completion)});
    addWidget(page);
    if (resetsLoadingLook(route))
        QTimer::singleShot(100, &LoadingService::instance(), [] { LoadingService::instance().init(); });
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
    // The shown page places the focus once (its first control, or the control it had).
    if (QWidget* shown = currentWidget(); shown != m_entries.back().page)
        kit::dropFocusIn(shown);
    setCurrentWidget(m_entries.back().page);
    // A page shown the first time has its first control take the focus; one shown again has the
    // focus it had back (returnFocusToTop).
    if (QWidget* page = m_entries.back().page; !page->property("welkoShownOnce").toBool()) {
        page->setProperty("welkoShownOnce", true);
        kit::seekFirstStop(page);
    }
    Q_EMIT routeChanged(m_entries.back().name);
}

void Router::returnFocusToTop() {
    if (m_entries.empty())
        return;
    kit::returnFocus(m_entries.back().focusBeforeCovered);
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

QCoro::Task<std::any> Router::pushPage(std::function<QWidget*()> build) {
    auto completion = std::make_shared<RouteCompletion>();
    navigate(
        [this, build = std::move(build), completion] {
            placeEntry(QString(), {}, build(), completion);
            showTop();
        },
        completion);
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
        returnFocusToTop();
    });
}

void Router::returnToNamed(const QString& route, RouteArgs args) {
    navigate([this, route, args = std::move(args)]() mutable {
        auto found = std::find_if(m_entries.rbegin(), m_entries.rend(),
                                  [&route](const Entry& entry) { return entry.name == route; });
        if (found == m_entries.rend()) {
            if (pushEntry(route, std::move(args)))
                showTop();
            return;
        }
        const auto keep = found.base() - m_entries.begin(); // the entries up to and with the found one
        std::vector<Entry> above(std::make_move_iterator(m_entries.begin() + keep),
                                 std::make_move_iterator(m_entries.end()));
        m_entries.erase(m_entries.begin() + keep, m_entries.end());
        Entry& target = m_entries.back();
        if (auto* returnable = dynamic_cast<ReturnablePage*>(target.page)) {
            target.args = args;
            // The control the focus had may still be there but stand for what no longer shows (the
            // 学习 tab's button, back on the home screen's 词表 from the check-in): a reader was told
            // 学习 on 词表.
            if (QWidget* focus = returnable->returnedTo(args))
                target.focusBeforeCovered = kit::FocusMark{focus, focus->objectName(), target.page};
        }
        showTop();
        // Top first, as the routes would close one after another.
        for (auto it = above.rbegin(); it != above.rend(); ++it)
            removeEntry(std::move(*it), {});
        if (!above.empty())
            returnFocusToTop();
    });
}

bool Router::goBack(bool pageSawEscape) {
    QWidget* page = currentPage();
    if (!page || m_goingBack)
        return false;
    m_goingBack = true;
    const auto done = qScopeGuard([this] { m_goingBack = false; });
    BackRequest request;
    QCoreApplication::sendEvent(page, &request);
    if (request.isAccepted())
        return true;
    if (!pageSawEscape) {
        // A page whose Escape means something of its own (a question first, a player to stop) keeps
        // that meaning for every way of going back.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(page, &escape);
        if (escape.isAccepted())
            return true;
    }
    if (QAbstractButton* arrow = pressableControl(page, "kitBack", QStringLiteral("返回"))) {
        arrow->click();
        return true;
    }
    if (m_entries.size() <= 1)
        return false;
    pop();
    return true;
}

bool Router::refresh() {
    QWidget* page = currentPage();
    if (!page)
        return false;
    QAbstractButton* control = pressableControl(page, "kitRefresh", QString());
    if (!control)
        return false;
    control->click();
    return true;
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

Router* Router::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* router = qobject_cast<const Router*>(w))
            return const_cast<Router*>(router);
    return nullptr;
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
