// The rows of a list drawn by a delegate, as a screen reader reaches them. Qt's own interface of an
// item view shows each row as a cell whose only action selects it, and never the widgets the view
// shows inside rows (an editor): a row's drawn button or its input was out of reach. Here each row is
// an item pressed (or ticked) as a click on it does, with its drawn buttons and its widget as children.
#include "ui/kit/Kit.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace kit {
namespace {

// RowAccessHolder has no Q_OBJECT, so findChild matches it as a plain QObject. This name is what
// tells the holder from the view's other direct children, and no other child may carry it.
const QString holderName = QStringLiteral("kit_row_access");

// Ties a RowAccess to its view: as the view's child it goes when the view goes, or earlier when
// makeRowsAccessible replaces it.
class RowAccessHolder : public QObject {
public:
    RowAccessHolder(RowAccess a, QObject* parent)
        : QObject(parent)
        , access(std::move(a)) {
        setObjectName(holderName);
    }
    RowAccess access;
};

// Returns null for a view that was never given an access. The pointer leads into the holder and
// dies with it, so callers look it up at each use and do not keep it.
const RowAccess* accessOf(const QAbstractItemView* view) {
    if (!view)
        return nullptr;
    const auto* holder = view->findChild<RowAccessHolder*>(holderName, Qt::FindDirectChildrenOnly);
    return holder ? &holder->access : nullptr;
}

// A screen reader's press runs on the next turn of the event loop, as a click on a button does (the
// kit's buttons): the reader's call returns at once, and what the press opens or closes (a menu, the
// screen itself) is never inside it. The view is the timer's context, and a row gone by then is not
// pressed.
void pressLater(QAbstractItemView* view, const QPersistentModelIndex& index,
                std::function<void(const RowAccess&, int row)> press) {
    // The access is looked up when the timer fires, so one replaced in the meantime is the one
    // used. The persistent index follows its row: if row 3 is pressed and a row is inserted above
    // it before the timer fires, press gets 4.
    QTimer::singleShot(0, view, [view, index, press = std::move(press)] {
        const RowAccess* access = accessOf(view);
        if (!access || !index.isValid())
            return;
        // On the pressed row, as a click puts it: what the press opens gives the focus back there.
        if (view->focusPolicy() != Qt::NoFocus && view->isVisible()) {
            view->setFocus(Qt::OtherFocusReason);
            // NoUpdate moves the current row and leaves the selection alone; the view's own
            // setCurrentIndex could select the row as well.
            if (QItemSelectionModel* selection = view->selectionModel())
                selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
        press(*access, index.row());
    });
}

// Screen readers want screen coordinates, while visualRect and the drawn buttons' rectangles are
// in the viewport's. Only the corner is mapped and the size is kept. An empty rectangle, as a
// hidden row has, gives a null one and not a stray point on the screen.
QRect toGlobal(const QAbstractItemView* view, const QRect& inViewport) {
    if (!inViewport.isValid())
        return {};
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

// A button a delegate draws in a row, pressed through the row's access.
class RowActionAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowActionAccessible(QAbstractItemView* view, const QPersistentModelIndex& index, int which)
        : m_view(view)
        , m_index(index)
        , m_which(which) {}

    // Asks the access anew on each call, so the name and the rectangle are those the row has now.
    // Gives nullopt once the view, its access, the row or the button at this position is gone.
    std::optional<RowAction> action() const {
        const RowAccess* access = accessOf(m_view);
        if (!access || !m_index.isValid() || !access->actionsOf)
            return std::nullopt;
        const QList<RowAction> actions = access->actionsOf(m_index.row());
        if (m_which >= actions.size())
            return std::nullopt;
        return actions[m_which];
    }

    bool isValid() const override { return m_view && m_index.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    // Defined below RowAccessible, whose full type its dynamic_cast needs.
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const std::optional<RowAction> a = action();
        if (!a)
            return {};
        if (t == QAccessible::Name)
            return a->name;
        // The row's text tells apart buttons that have the same name on different rows.
        if (t == QAccessible::Description)
            return m_index.data(Qt::DisplayRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const std::optional<RowAction> a = action();
        return a && m_view ? toGlobal(m_view, a->rect) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        // The row can be there while this button is not, when its list has become shorter.
        // isValid() still says true then, so the gap shows as an invisible state with an empty
        // text and rectangle.
        if (!action())
            s.invisible = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // With two base classes the action part lies at another address than the object itself.
        // The cast must come before the conversion to void*, or the caller would read the wrong
        // vtable.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name != pressAction() || !m_view)
            return;
        // Only the number is captured, never this: the interface may be deleted before the timer
        // fires.
        const int which = m_which;
        pressLater(m_view, m_index, [which](const RowAccess& access, int row) {
            if (!access.actionsOf)
                return;
            // The list is fetched again, since the row's buttons may have changed after the reader
            // asked for the press. A position past its end, or an action with no run, does
            // nothing.
            const QList<RowAction> actions = access.actionsOf(row);
            if (which < actions.size() && actions[which].run)
                actions[which].run();
        });
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QAbstractItemView> m_view;
    QPersistentModelIndex m_index;
    // A position in the list actionsOf returns, not an identity: when a row goes from two buttons
    // to one, the interface with 1 has no action and the one with 0 stands for whatever is first
    // now.
    int m_which;
};

// A row: named by its accessible text, pressed or ticked as a click on it does.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(QAbstractItemView* view, const QPersistentModelIndex& index)
        : m_view(view)
        , m_index(index) {}
    // Qt's registry owns the button interfaces made by actionInterface; they are removed by id, as
    // nothing else here would remove them.
    ~RowAccessible() override {
        for (const QAccessible::Id id : m_actionIds)
            QAccessible::deleteAccessibleInterface(id);
    }

    const QPersistentModelIndex& index() const { return m_index; }

    bool isValid() const override { return m_view && m_index.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    // Drawn buttons come first, then the widget: a row with two buttons and an open editor has
    // three children, the editor at 2. child() relies on the same order.
    int childCount() const override { return actionCount() + (editor() ? 1 : 0); }
    QAccessibleInterface* child(int i) const override {
        const int actions = actionCount();
        if (i >= 0 && i < actions)
            return actionInterface(i);
        if (i == actions)
            if (QWidget* w = editor())
                return QAccessible::queryAccessibleInterface(w);
        return nullptr;
    }
    // Comparing pointers works because actionInterface and Qt's registry give the same interface
    // each time the same child is asked for.
    int indexOfChild(const QAccessibleInterface* c) const override {
        for (int i = 0; i < childCount(); ++i)
            if (child(i) == c)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            const QString spoken = m_index.data(Qt::AccessibleTextRole).toString();
            return spoken.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : spoken;
        }
        if (t == QAccessible::Description)
            return m_index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return isValid() ? toGlobal(m_view, m_view->visualRect(m_index)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invisible = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        // The current row is active even while the focus is elsewhere; it is focused only when the
        // view has the focus too.
        if (m_view->currentIndex() == QModelIndex(m_index)) {
            s.active = true;
            if (m_view->hasFocus())
                s.focused = true;
        }
        // A row scrolled out of sight stays a valid child that can be pressed; it is only marked
        // as offscreen.
        if (!m_view->viewport()->rect().intersects(m_view->visualRect(m_index)))
            s.offscreen = true;
        // A model that returns nothing for this role has plain rows. The answer also decides
        // whether actionNames offers toggle or press. A partly checked row counts as not checked.
        const QVariant check = m_index.data(Qt::CheckStateRole);
        if (check.isValid()) {
            s.checkable = true;
            s.checked = check.toInt() == Qt::Checked;
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override {
        if (!isValid())
            return {};
        return {state().checkable ? toggleAction() : pressAction(), setFocusAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid())
            return;
        // Done at once, unlike a press, and through the view's setCurrentIndex, so the view's
        // selection mode applies.
        if (name == setFocusAction()) {
            m_view->setFocus(Qt::OtherFocusReason);
            m_view->setCurrentIndex(m_index);
            return;
        }
        // Both names lead to activate, whichever one actionNames offered, so a row still answers
        // if its check state came or went in between.
        if (name != pressAction() && name != toggleAction())
            return;
        pressLater(m_view, m_index, [](const RowAccess& access, int row) {
            if (access.activate)
                access.activate(row);
        });
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    int actionCount() const {
        const RowAccess* access = accessOf(m_view);
        if (!access || !access->actionsOf || !m_index.isValid())
            return 0;
        return int(access->actionsOf(m_index.row()).size());
    }
    QWidget* editor() const { return isValid() ? m_view->indexWidget(m_index) : nullptr; }
    // Builds interfaces up to the one asked for and keeps them: a first request for 2 makes 0, 1
    // and 2. Entry n thus stands for button n, and they stay when the list shrinks, ready if it
    // grows again.
    QAccessibleInterface* actionInterface(int which) const {
        while (int(m_actionIds.size()) <= which) {
            auto* iface = new RowActionAccessible(m_view, m_index, int(m_actionIds.size()));
            m_actionIds.push_back(QAccessible::registerAccessibleInterface(iface));
        }
        return QAccessible::accessibleInterface(m_actionIds[size_t(which)]);
    }

    QPointer<QAbstractItemView> m_view;
    QPersistentModelIndex m_index;
    mutable std::vector<QAccessible::Id> m_actionIds;
};

// A button keeps no pointer to its row, so the row is searched for from the top by index; child()
// builds the interfaces of the rows passed on the way. If no row matches, the list itself is the
// parent.
QAccessibleInterface* RowActionAccessible::parent() const {
    if (!m_view)
        return nullptr;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m_view);
    for (int i = 0; list && i < list->childCount(); ++i)
        if (auto* row = dynamic_cast<RowAccessible*>(list->child(i)); row && row->index() == m_index)
            return row;
    return list;
}

// The list itself: its rows are its children.
class RowsAccessible : public QAccessibleWidget {
public:
    explicit RowsAccessible(QAbstractItemView* view)
        : QAccessibleWidget(view, QAccessible::List) {}
    // Deleting a row's interface deletes those of its buttons, through ~RowAccessible.
    ~RowsAccessible() override {
        for (const auto& [index, id] : m_rows)
            QAccessible::deleteAccessibleInterface(id);
    }

    // The cast holds because rowsFactory builds this class only for a QAbstractItemView.
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }

    int childCount() const override {
        return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int i) const override {
        QAbstractItemModel* model = view()->model();
        if (!model || i < 0 || i >= childCount())
            return nullptr;
        return rowInterface(model->index(i, 0, view()->rootIndex()));
    }
    // Searches the interfaces already built and builds none: a row that was never handed out
    // cannot be the one asked about.
    int indexOfChild(const QAccessibleInterface* c) const override {
        for (const auto& [index, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == c)
                return index.isValid() ? index.row() : -1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? rowInterface(index) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        // Null while the focus is outside the view itself, for instance in an editor inside a row.
        return view()->hasFocus() && current.isValid() ? rowInterface(current) : nullptr;
    }

private:
    // Returns the same interface for a row for as long as the row lives. The sweep of removed rows
    // stops when it meets the wanted row, so dead entries behind it wait for a later call.
    QAccessibleInterface* rowInterface(const QModelIndex& index) const {
        // Rows gone from the model take their interfaces with them.
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (!it->first.isValid()) {
                QAccessible::deleteAccessibleInterface(it->second);
                it = m_rows.erase(it);
            } else {
                if (it->first == index)
                    return QAccessible::accessibleInterface(it->second);
                ++it;
            }
        }
        auto* iface = new RowAccessible(view(), QPersistentModelIndex(index));
        m_rows.emplace_back(QPersistentModelIndex(index), QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    // The persistent keys move with their rows, so inserting or sorting does not hand a row's
    // interface to another row.
    mutable std::vector<std::pair<QPersistentModelIndex, QAccessible::Id>> m_rows;
};

// Once installed it is asked about objects of the whole application. Null lets Qt go on to its own
// interfaces, which is how views without an access keep theirs.
QAccessibleInterface* rowsFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<QAbstractItemView*>(object); view && accessOf(view))
        return new RowsAccessible(view);
    return nullptr;
}

} // namespace

// The view must not be null. Calling this again for the same view swaps only the access: the
// interfaces already built stay and read the new one at their next use.
void makeRowsAccessible(QAbstractItemView* view, RowAccess access) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(&rowsFactory);
    }
    // The old holder goes first, or accessOf could still find it by the shared name.
    delete view->findChild<RowAccessHolder*>(holderName, Qt::FindDirectChildrenOnly);
    new RowAccessHolder(std::move(access), view);
    // Setting the view's name or model already had Qt build and keep its own interface for it: that one
    // goes, so that the next question builds this one.
    if (QAccessibleInterface* built = QAccessible::queryAccessibleInterface(view);
        built && !dynamic_cast<RowsAccessible*>(built))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(built));
}

} // namespace kit
