// The duel scene draws its buttons, words and panels itself; this makes them visible to assistive
// technology: the scene lists its buttons (answers, start, practice, leave, props) as push buttons
// named by their text and pressable through their press action, and its words, stacks, panel lines
// and result lines as named labels. The control the keyboard has reached is the focused child.
#include "ui/duel/AnimatedDuelScene.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <map>

namespace {

using Item = AnimatedDuelScene::AccessibleItem;

// Holds only a kind and an id, never a copy of the item. Name, rectangle and state are looked up
// in the scene at each query, so they follow the layout, and the object may outlive the item it
// stands for.
class SceneItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SceneItemAccessible(AnimatedDuelScene* scene, Item::Kind kind, int id)
        : m_scene(scene)
        , m_kind(kind)
        , m_id(id) {}

    // Searches the scene's current list for the matching kind and id. The result is empty when the
    // scene is destroyed or the item has left it, and the callers below turn that into an empty
    // name, an empty rectangle or the invisible state.
    std::optional<Item> item() const {
        if (!m_scene)
            return std::nullopt;
        for (const Item& i : m_scene->accessibleItems())
            if (i.kind == m_kind && i.id == m_id)
                return i;
        return std::nullopt;
    }

    // Depends on the scene alone: an item that is out of the scene for now stays valid and reports
    // itself invisible in state().
    bool isValid() const override { return m_scene; }
    // Drawn items have no QObject of their own, so SceneAccessible has to register these
    // interfaces and keep their ids itself.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_scene ? m_scene->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_scene); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name)
            return QString();
        const std::optional<Item> i = item();
        return i ? i->name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const std::optional<Item> i = item();
        if (!i || !m_scene)
            return QRect();
        // Item rectangles are in widget coordinates while Qt expects screen ones. With the scene's
        // corner at (300, 100) on screen, an item at (10, 20) is reported at (310, 120), its size
        // unchanged.
        return QRect(m_scene->mapToGlobal(i->rect.topLeft()), i->rect.size());
    }
    QAccessible::Role role() const override {
        return m_kind == Item::label ? QAccessible::StaticText : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        const std::optional<Item> i = item();
        if (!i)
            s.invisible = true;
        if (m_kind != Item::label) {
            s.focusable = true;
            const std::optional<Item> focused = m_scene ? m_scene->focusedControl() : std::nullopt;
            // The scene can remember a reached control without having keyboard focus, hence the
            // hasFocus() test as well as the match of kind and id.
            s.focused = i && focused && m_scene->hasFocus() && focused->kind == m_kind && focused->id == m_id;
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: with two base classes the action part lies at its own address, and Qt
        // reads the returned void pointer as exactly that type.
        if (type == QAccessible::ActionInterface && m_kind != Item::label)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        return m_kind == Item::label ? QStringList() : QStringList{pressAction()};
    }
    void doAction(const QString& name) override {
        // A client may still hold this interface after its button has gone, so the press is passed
        // on only while the item is listed.
        if (name == pressAction() && m_scene && item())
            m_scene->pressAccessibleItem(m_kind, m_id);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<AnimatedDuelScene> m_scene;
    Item::Kind m_kind;
    int m_id;
};

class SceneAccessible : public QAccessibleWidget {
public:
    explicit SceneAccessible(AnimatedDuelScene* scene)
        : QAccessibleWidget(scene, QAccessible::Grouping, scene->accessibleName()) {}
    // The ids in the map are this object's to release; deleting by id also removes the interface
    // from Qt's registry.
    ~SceneAccessible() override {
        for (const auto& [key, id] : m_ids)
            QAccessible::deleteAccessibleInterface(id);
    }

    AnimatedDuelScene* scene() const { return static_cast<AnimatedDuelScene*>(widget()); }

    QAccessibleInterface* focusChild() const override {
        if (!scene()->hasFocus())
            return nullptr;
        const std::optional<Item> focused = scene()->focusedControl();
        return focused ? itemInterface(focused->kind, focused->id) : nullptr;
    }

    int childCount() const override { return int(scene()->accessibleItems().size()); }
    // The list is built anew at each call, so an index holds only until the scene's items change.
    QAccessibleInterface* child(int index) const override {
        const auto items = scene()->accessibleItems();
        if (index < 0 || index >= int(items.size()))
            return nullptr;
        return itemInterface(items[size_t(index)].kind, items[size_t(index)].id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto items = scene()->accessibleItems();
        // Comparing pointers works because itemInterface() hands back the same object for the same
        // kind and id as long as it stays registered.
        for (size_t i = 0; i < items.size(); ++i)
            if (itemInterface(items[i].kind, items[i].id) == child)
                return int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = scene()->mapFromGlobal(QPoint(x, y));
        const auto items = scene()->accessibleItems();
        // Buttons come last and lie on top.
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->rect.contains(local))
                return itemInterface(it->kind, it->id);
        return nullptr;
    }

private:
    // Finds or creates the one interface for an item. The kind is part of the key because ids
    // repeat between kinds: button 1 is (0, 1) and prop 1 is (1, 1). Entries stay when an item
    // leaves, so its return under the same key gets the same interface. If Qt no longer knows the
    // stored id, a new interface replaces the entry.
    QAccessibleInterface* itemInterface(Item::Kind kind, int id) const {
        const auto key = std::make_pair(int(kind), id);
        auto it = m_ids.find(key);
        if (it != m_ids.end())
            if (QAccessibleInterface* iface = QAccessible::accessibleInterface(it->second))
                return iface;
        auto* iface = new SceneItemAccessible(scene(), kind, id);
        m_ids[key] = QAccessible::registerAccessibleInterface(iface);
        return iface;
    }

    mutable std::map<std::pair<int, int>, QAccessible::Id> m_ids;
};

// Goes by the object's real type and ignores the class name; null leaves other objects to the
// remaining factories.
QAccessibleInterface* sceneFactory(const QString&, QObject* object) {
    if (auto* scene = qobject_cast<AnimatedDuelScene*>(object))
        return new SceneAccessible(scene);
    return nullptr;
}

} // namespace

void installDuelSceneAccessibility() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&sceneFactory);
}
