#pragma once

#include "common/Navigator.h"
#include "ui/kit/Kit.h"

#include <QEvent>
#include <QStackedWidget>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct RouteCompletion;

// Sent to the page on top when the learner asks to go back (Esc, Alt+Left, the mouse's back button).
// It starts ignored: a page that accepts it has taken the back itself (for example to ask first), and
// nothing else happens.
class BackRequest : public QEvent {
public:
    static QEvent::Type eventType();
    BackRequest()
        : QEvent(eventType()) {
        ignore();
    }
};

// A page that a navigation can return to with new arguments (the home screen switching its tab).
class ReturnablePage {
public:
    virtual ~ReturnablePage() = default;
    // Returns the control that takes the focus where the arguments changed what the page shows, else
    // nullptr: the focus goes back where it was.
    virtual QWidget* returnedTo(const RouteArgs& args) = 0;
};

// The program's navigator: a stack of named routes over a QStackedWidget. Every route is built by the
// page registry; routes below the top stay alive (as in a navigation stack) but hidden.
// A screen may navigate while it is being built (its start can finish without waiting); such a
// navigation is applied once the navigation under way is done, in the order they were asked for.
class Router : public QStackedWidget, public Navigator {
    Q_OBJECT
public:
    explicit Router(QWidget* parent = nullptr);
    ~Router() override;

    // Opening the route that is already on top does nothing and completes at once with no value.
    QCoro::Task<std::any> pushNamed(QString route, RouteArgs args = {}) override;
    QCoro::Task<std::any> pushNamedAllowingDuplicate(QString route, RouteArgs args = {}) override;
    void pushReplacementNamed(const QString& route, RouteArgs args = {}) override;
    void pushNamedAndRemoveAll(const QString& route, RouteArgs args = {}) override;
    // Opens a page that has no route of its own (a tool reached from one screen) on top; completes with
    // the value it was closed with. It is left as every route is, and its route name is empty.
    QCoro::Task<std::any> pushPage(std::function<QWidget*()> build);
    // Closing the only route would leave an empty window; it is refused (the window stays).
    void pop(std::any result = {}) override;
    // The nearest route of that name comes back on top (the routes above it close) and gets the
    // arguments when its page is a ReturnablePage; without one on the stack the route is opened on top.
    void returnToNamed(const QString& route, RouteArgs args = {}) override;
    QString currentRoute() const override;

    // The desktop's back, as a phone's system back: the page on top may take it first (a BackRequest,
    // then its own Escape handling unless it has seen the key already), else its own visible back arrow
    // is pressed, else the route closes. The only route stays. False when nothing took it.
    bool goBack(bool pageSawEscape = false);
    // F5: presses the page's visible refresh control (kit::markAsRefresh); false when it has none.
    bool refresh();

    int depth() const { return int(m_entries.size()); }
    QWidget* currentPage() const;
    QStringList routeNames() const;
    // The arguments of the route whose page holds the widget; empty when none does.
    static RouteArgs argumentsOf(const QWidget* widget);
    // The router whose page holds the widget; nullptr when none does.
    static Router* of(const QWidget* widget);

Q_SIGNALS:
    void routeChanged(const QString& route);

private:
    struct Entry {
        QString name;
        RouteArgs args;
        QWidget* page = nullptr;
        std::shared_ptr<RouteCompletion> completion;
        // The control that had the focus when a route was opened over this one: it has it again when
        // this route is back on top.
        kit::FocusMark focusBeforeCovered;
    };

    struct Deferred {
        std::function<void()> apply;
        std::shared_ptr<RouteCompletion> completion; // of a deferred push, completed if never applied
    };

    // Runs one navigation now, or after the one under way when called from inside it.
    void navigate(std::function<void()> step, std::shared_ptr<RouteCompletion> completion = {});
    // Builds the route's page and puts it on top; false for an unknown route.
    QCoro::Task<std::any> push(QString route, RouteArgs args, bool allowDuplicate);
    bool pushEntry(const QString& route, RouteArgs args, std::shared_ptr<RouteCompletion> completion = {});
    void placeEntry(const QString& route, RouteArgs args, QWidget* page,
                    std::shared_ptr<RouteCompletion> completion);
    void removeEntry(Entry entry, std::any result);
    void showTop();
    void returnFocusToTop();

    std::vector<Entry> m_entries;
    bool m_navigating = false;
    bool m_goingBack = false; // the page is being offered the back; its Escape must not come back here
    std::deque<Deferred> m_deferred;
};
