// A screen reader's queries while every screen, list, menu and dialog opens and closes. A reader asks
// about objects at any time, also about objects it learned of long before (AT-SPI keeps them by id):
// every answer must come from a live object, never from one that has gone.
#include "AppRoutesFixture.h"

#include "ui/kit/Kit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleTextInterface>
#include <QDialog>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QToolButton>

using namespace apptest;

namespace {

// Asks everything a reader asks of one object and of the objects it points to; returns the children.
QList<QAccessibleInterface*> readOne(QAccessibleInterface* iface, QSet<QAccessible::Id>& known) {
    QList<QAccessibleInterface*> children;
    if (!iface || !iface->isValid())
        return children;
    known.insert(QAccessible::uniqueId(iface));
    for (const QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                      QAccessible::Help, QAccessible::Accelerator})
        (void)iface->text(t);
    (void)iface->role();
    (void)iface->state();
    (void)iface->rect();
    (void)iface->window();
    (void)iface->object();
    if (QAccessibleInterface* parent = iface->parent())
        (void)parent->indexOfChild(iface);
    if (QAccessibleInterface* focus = iface->focusChild())
        (void)focus->text(QAccessible::Name);
    for (const auto& [related, relation] : iface->relations())
        if (related && related->isValid())
            (void)related->text(QAccessible::Name);
    if (QAccessibleActionInterface* actions = iface->actionInterface())
        for (const QString& action : actions->actionNames())
            (void)actions->localizedActionDescription(action);
    if (QAccessibleTextInterface* text = iface->textInterface())
        (void)text->text(0, text->characterCount());
    const int count = iface->childCount();
    for (int i = 0; i < count && i < 400; ++i)
        if (QAccessibleInterface* child = iface->child(i))
            children << child;
    if (!iface->rect().isEmpty())
        (void)iface->childAt(iface->rect().center().x(), iface->rect().center().y());
    return children;
}

// Walks the whole tree from the application, then asks again about every object seen before.
struct Reader {
    QSet<QAccessible::Id> known;
    int reads = 0;

    void walk() {
        QList<QAccessibleInterface*> queue{QAccessible::queryAccessibleInterface(qApp)};
        while (!queue.isEmpty() && reads < 200000) {
            ++reads;
            queue += readOne(queue.takeFirst(), known);
        }
        const QSet<QAccessible::Id> before = known;
        for (const QAccessible::Id id : before)
            if (QAccessibleInterface* iface = QAccessible::accessibleInterface(id))
                readOne(iface, known);
    }
};

TEST_F(AppRoutesTest, AScreenReaderReadsEveryScreenWhileScreensListsAndDialogsOpenAndClose) {
    // In a desktop session with an accessibility bus, asking whether accessibility is on starts Qt's
    // bridge, so that a reader outside the process (the AT-SPI run of this test) walks along.
    const bool readerOutside = QAccessible::isActive();
    Reader reader;
    // The reader asks between every step the program takes, as an AT-SPI client's calls arrive; with
    // a reader outside, this one leaves it most turns of the event loop.
    QTimer reading;
    reading.setInterval(readerOutside ? 100 : 0);
    QObject::connect(&reading, &QTimer::timeout, [&] { reader.walk(); });
    reading.start();

    for (const RouteVisit& visit : everyRoute()) {
        // The web view's accessible objects are Chromium's, built without type information, which the
        // sanitizer's checks of virtual calls cannot tell from broken objects.
        if (visit.route == Routes::picSearch)
            continue;
        SCOPED_TRACE(visit.route.toStdString());
        ASSERT_TRUE(open(visit)) << "opened " << router().routeNames().join(QLatin1Char(' ')).toStdString();
        QWidget* page = router().currentPage();
        // What a learner opens there: the list's menus and rows, the page's dialogs.
        if (auto* list = page->findChild<QListView*>(); list && list->isVisible() && list->model()) {
            for (QToolButton* b : page->findChildren<QToolButton*>())
                if (b->isVisible() && b->isEnabled() &&
                    (b->text() == QStringLiteral("S") || b->text() == QStringLiteral("E"))) {
                    b->click();
                    test::pump(200);
                }
        }
        test::pump(100);
        router().pop();
        test::pump(150);
    }
    // Dialogs and menus opening and closing over a page.
    router().pushNamedAndRemoveAll(Routes::index);
    test::pump(300);
    for (int round = 0; round < 3; ++round) {
        bool answered = false;
        runDetached(
            [](QWidget* parent, bool* done) -> QCoro::Task<> {
                co_await kit::confirm(parent, QStringLiteral("问题"), QStringLiteral("确定吗？"));
                *done = true;
            }(router().currentPage(), &answered),
            QStringLiteral("对话框"));
        test::pump(100);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                dialog->reject();
        ASSERT_TRUE(waitFor([&] { return answered; }));
        test::pump(50);
    }
    reading.stop();
    reader.walk();
    EXPECT_GT(reader.known.size(), 50) << "the reader saw the screens";
}

} // namespace
