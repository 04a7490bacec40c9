// A screen reader's queries while every screen, list, menu and dialog opens and closes. A reader asks
// about objects at any time, also about objects it learned of long before (AT-SPI keeps them by id):
// every answer must come from a live object, never from one that has gone.
#include "AppRoutesFixture.h"

#include "ui/kit/Kit.h"
#include "ui/lists/WordListPage.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleTextInterface>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

using namespace apptest;

namespace {

// How long the program's event loop went without a turn while a reader asked (a reader outside gets
// its answers only between turns), told apart as the scheduler accounts for this thread: on a CPU,
// waiting for one (a busy machine), and neither (blocked: asleep, on a lock, on a call of its own).
// The longest by the wall clock and the longest by the thread's own time (all but the waiting).
class LoopWatch {
public:
    LoopWatch() {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(10);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
        m_since.start();
        m_last = sample();
        m_tick.start();
    }
    ~LoopWatch() {
        std::fprintf(stderr, "event loop: longest hold by the wall clock %s; by its own time %s\n",
                     qPrintable(m_longestWall.text()), qPrintable(m_longestOwn.text()));
    }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

private:
    struct Sample {
        qint64 cpuMs = 0;
        qint64 waitedMs = 0;
    };
    struct Hold {
        qint64 wallMs = 0;
        Sample in;
        QString at;
        qint64 ownMs() const { return wallMs - in.waitedMs; }
        QString text() const {
            return QStringLiteral("%1 ms at %2 (%3 ms on a CPU, %4 ms waiting for one, %5 ms blocked)")
                .arg(wallMs)
                .arg(at)
                .arg(in.cpuMs)
                .arg(in.waitedMs)
                .arg(std::max<qint64>(0, wallMs - in.cpuMs - in.waitedMs));
        }
    };
    static Sample sample() {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
        return {fields.value(0).toLongLong() / 1000000, fields.value(1).toLongLong() / 1000000};
    }
    void tick() {
        const Sample now = sample();
        const Hold hold{m_since.restart(),
                        {now.cpuMs - m_last.cpuMs, now.waitedMs - m_last.waitedMs},
                        QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))};
        m_last = now;
        if (hold.wallMs > m_longestWall.wallMs)
            m_longestWall = hold;
        if (hold.ownMs() > m_longestOwn.ownMs())
            m_longestOwn = hold;
    }
    QTimer m_tick;
    QElapsedTimer m_since;
    Sample m_last;
    Hold m_longestWall;
    Hold m_longestOwn;
};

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

// Walks the whole tree from the application, then asks again about every object seen before: all of
// it in one turn of the event loop, or a slice of objects at a time. Objects are kept by id between
// slices, as AT-SPI keeps them; an object gone since is simply not there.
struct Reader {
    QSet<QAccessible::Id> known;
    int walks = 0;

    // Reads up to `budget` objects, going on where the last slice stopped.
    void read(int budget) {
        for (int n = 0; n < budget; ++n) {
            if (m_tree.isEmpty() && m_again.isEmpty()) {
                if (m_reads > 0)
                    ++walks;
                m_reads = 0;
                m_tree = {QAccessible::uniqueId(QAccessible::queryAccessibleInterface(qApp))};
            }
            const bool walking = !m_tree.isEmpty();
            const QAccessible::Id id = walking ? m_tree.takeFirst() : m_again.takeFirst();
            ++m_reads;
            const QList<QAccessibleInterface*> children =
                readOne(QAccessible::accessibleInterface(id), known);
            if (!walking)
                continue;
            if (m_reads < 200000)
                for (QAccessibleInterface* child : children)
                    m_tree << QAccessible::uniqueId(child);
            // Then everything met so far, also what has gone since.
            if (m_tree.isEmpty())
                m_again = known.values();
        }
    }
    // Reads on until the walk under way is done.
    void walk() {
        const int done = walks;
        while (walks == done)
            read(1);
    }

private:
    QList<QAccessible::Id> m_tree;
    QList<QAccessible::Id> m_again;
    int m_reads = 0;
};

// Objects the reader inside reads per turn of the event loop while readers outside ask too.
constexpr int readsPerTurnBesideReaders = 10;
// A reader outside that has not ended its steps by then hangs (it ends each step with a verdict of its
// own, measured by the program's progress).
constexpr int readerOutsideHangMs = 20 * 60 * 1000;

TEST_F(AppRoutesTest, AScreenReaderReadsEveryScreenWhileScreensListsAndDialogsOpenAndClose) {
    // In a desktop session with an accessibility bus, asking whether accessibility is on starts Qt's
    // bridge, so that a reader outside the process (the AT-SPI run of this test) walks along.
    const bool readerOutside = QAccessible::isActive();
    const LoopWatch loop;
    Reader reader;
    // The reader asks between every step the program takes, as an AT-SPI client's calls arrive. With
    // readers outside, whose calls come one by one between the program's steps too, this one reads a
    // slice now and then: a whole walk per turn held the event loop for seconds of CPU in the
    // sanitizer build, stretched many times on a busy machine, and took half the program's time.
    QTimer reading;
    reading.setInterval(readerOutside ? 100 : 0);
    QObject::connect(&reading, &QTimer::timeout, [&] {
        if (readerOutside)
            reader.read(readsPerTurnBesideReaders);
        else
            reader.walk();
    });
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

// A screen reader's presses, one step after another (the steps of `atspi_walker press`): from outside
// over AT-SPI when the test runs in a desktop session with a reader (WELKO_ATSPI_WALKER names it), else
// from inside the process through the same accessible interfaces, between the program's own steps.
class PressingReader {
public:
    explicit PressingReader(QStringList steps)
        : m_steps(std::move(steps)) {
        const QString walker = qEnvironmentVariable("WELKO_ATSPI_WALKER");
        if (!walker.isEmpty()) {
            m_outside = std::make_unique<QProcess>();
            m_outside->setProcessChannelMode(QProcess::MergedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("WELKO_ATSPI_APP_PID"),
                       QString::number(QCoreApplication::applicationPid()));
            m_outside->setProcessEnvironment(env);
            m_outside->start(walker, QStringList{QStringLiteral("press")} + m_steps);
            return;
        }
        m_clock.start();
        tickLater();
    }
    ~PressingReader() {
        *m_alive = false;
        if (m_outside && m_outside->state() != QProcess::NotRunning) {
            m_outside->kill();
            m_outside->waitForFinished(3000);
        }
    }

    bool finished() const {
        return m_outside ? m_outside->state() == QProcess::NotRunning : m_next >= m_steps.size();
    }
    bool outside() const { return m_outside != nullptr; }
    // What did not happen, empty when every step did.
    QString failure() const {
        if (m_outside)
            return m_outside->exitStatus() == QProcess::NormalExit && m_outside->exitCode() == 0
                       ? QString()
                       : QString::fromUtf8(m_outside->readAll());
        return m_failure;
    }

private:
    // Each step is a timer of its own: should a press run an event loop of its own, the next step
    // still comes inside it, as a reader's next call does.
    void tickLater() {
        std::shared_ptr<bool> alive = m_alive;
        QTimer::singleShot(50, [this, alive] {
            if (*alive)
                tick();
        });
    }
    void tick() {
        // A reader whose press has not returned goes on with its steps all the same.
        if (m_pressing > 0 && m_failure.isEmpty())
            m_failure =
                QStringLiteral("the event loop ran inside a press: the reader's call had not returned");
        if (m_next >= m_steps.size()) {
            // A press still running a loop of its own is let go, so that the test ends.
            if (m_pressing > 0) {
                if (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
                tickLater();
            }
            return;
        }
        tickLater();
        const QString step = m_steps[m_next];
        const QString arg = step.section(QLatin1Char('='), 1);
        if (m_clock.elapsed() > 60000) {
            fail(step + QStringLiteral(": what it waits for never came"));
            return;
        }
        if (step.startsWith(QStringLiteral("sleep="))) {
            if (m_clock.elapsed() >= arg.toInt())
                advance();
            return;
        }
        const QList<QAccessibleInterface*> shown = showing();
        if (step == QStringLiteral("menu")) {
            for (QAccessibleInterface* i : shown)
                if (i->role() == QAccessible::MenuItem) {
                    advance();
                    return;
                }
            return;
        }
        if (step.startsWith(QStringLiteral("rows="))) {
            QList<QAccessibleInterface*> rows;
            for (QAccessibleInterface* i : shown)
                if (i->role() == QAccessible::ListItem)
                    rows << i;
            if (rows.isEmpty())
                return;
            const int pressed = m_rowsPressed++;
            if (m_rowsPressed >= arg.toInt()) {
                m_rowsPressed = 0;
                advance();
            }
            press(rows[(pressed * 7) % rows.size()]);
            return;
        }
        const bool item = step.startsWith(QStringLiteral("item="));
        for (QAccessibleInterface* i : shown)
            if (i->text(QAccessible::Name) == arg && (i->role() == QAccessible::MenuItem) == item &&
                i->actionInterface() && !i->actionInterface()->actionNames().isEmpty()) {
                advance();
                press(i);
                return;
            }
    }
    void press(QAccessibleInterface* target) {
        ++m_pressing;
        target->actionInterface()->doAction(target->actionInterface()->actionNames().first());
        --m_pressing;
    }
    void advance() {
        ++m_next;
        m_clock.restart();
    }
    void fail(const QString& why) {
        if (m_failure.isEmpty())
            m_failure = why;
        m_next = m_steps.size();
    }
    static QList<QAccessibleInterface*> showing() {
        QList<QAccessibleInterface*> out;
        QList<QAccessibleInterface*> queue{QAccessible::queryAccessibleInterface(qApp)};
        // Qt's application object lists no popups: a reader meets a menu through the events of its
        // showing, as the reader outside does.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu*>(w) && w->isVisible())
                queue << QAccessible::queryAccessibleInterface(w);
        while (!queue.isEmpty() && out.size() < 5000) {
            QAccessibleInterface* i = queue.takeFirst();
            if (!i || !i->isValid() || (i->role() != QAccessible::Application && i->state().invisible))
                continue;
            out << i;
            for (int c = 0; c < i->childCount(); ++c)
                queue << i->child(c);
        }
        return out;
    }

    QStringList m_steps;
    int m_next = 0;
    int m_rowsPressed = 0;
    int m_pressing = 0;
    QElapsedTimer m_clock;
    QString m_failure;
    std::unique_ptr<QProcess> m_outside;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A screen reader's user on the word lists, as a reader's walk goes: 学习模式 pressed and, while its
// menu shows, 返回; a row's menu opened and 返回 pressed under it; an item of a row's menu pressed;
// rows pressed whose sounds the back end does not have. A reader's presses return at once, and a
// screen closing under an open menu takes the menu with it. With a reader outside, walkers ask about
// everything meanwhile, also about objects met before.
TEST_F(AppRoutesTest, AScreenReaderPressesThroughTheWordListsWhileTheirMenusShow) {
    test::blockOn(db().localParamsDao().setWordListGuideShown());
    const LoopWatch loop;
    // Sounds the stand-in lacks fail to download (404) and those it has play on the fixture's players.
    const DictVo raw = test::blockOn(
        WordListOpeners::readDictForList(test::blockOn(WordBo::instance().getRawWordDict()).id));
    struct List {
        const char* name;
        std::function<WordListPageArgs()> args;
    };
    const QList<List> lists{
        {"学习中", [] { return WordListOpeners::learningWordsArgs(); }},
        {"生词本", [raw] { return WordListOpeners::dictWordsArgs(raw, true); }},
    };
    // A row's menu, as a right-click on the row opens it.
    const auto openRowMenu = [](WordListPage* page, int row) {
        QListView* list = page->listView();
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &click);
    };
    struct Phase {
        const char* name;
        QStringList steps;
        bool rowMenu; // the learner opens a row's menu first
    };
    const QList<Phase> phases{
        {"the study-mode menu, then back",
         {QStringLiteral("press=学习模式"), QStringLiteral("menu"), QStringLiteral("press=返回")},
         false},
        {"a row's menu, then back", {QStringLiteral("menu"), QStringLiteral("press=返回")}, true},
        {"an item of a row's menu",
         {QStringLiteral("item=选择并朗读"), QStringLiteral("sleep=1500"), QStringLiteral("press=返回")},
         true},
        {"rows whose sounds are missing",
         {QStringLiteral("rows=4"), QStringLiteral("sleep=1500"), QStringLiteral("press=返回")},
         false},
    };
    for (int round = 0; round < 2; ++round) {
        for (const List& l : lists) {
            for (const Phase& phase : phases) {
                SCOPED_TRACE(std::to_string(round) + " " + l.name + ": " + phase.name);
                // A reader outside cannot reach a menu's items (Qt's application object lists no
                // popups): the item is pressed by the reader inside the process only.
                if (!qEnvironmentVariableIsEmpty("WELKO_ATSPI_WALKER") &&
                    phase.steps.first().startsWith(QStringLiteral("item=")))
                    continue;
                router().pushNamedAndRemoveAll(Routes::index);
                test::pump(50);
                push(Routes::wordList, l.args());
                WordListPage* opened = nullptr;
                ASSERT_TRUE(waitFor([&] {
                    opened = dynamic_cast<WordListPage*>(router().currentPage());
                    return opened && opened->dataLoaded() && opened->listView()->model()->rowCount() > 3;
                }));
                QPointer<WordListPage> page(opened);
                test::pump(300);
                // A row other than the bookmarked one, so that selecting it shows.
                const int row = page->getBookMarkUiPosition() == 1 ? 2 : 1;
                PressingReader reader(phase.steps);
                QPointer<QMenu> rowMenu;
                if (phase.rowMenu) {
                    openRowMenu(page, row);
                    rowMenu = page ? page->findChild<QMenu*>(QStringLiteral("word_list_row_menu")) : nullptr;
                    EXPECT_TRUE(rowMenu && rowMenu->isVisible()) << "the row's menu shows";
                }
                bool marked = false;
                bool menuClosedUnderThePage = false;
                const auto look = [&] {
                    if (page) {
                        marked = marked || page->getBookMarkUiPosition() == row;
                        menuClosedUnderThePage = menuClosedUnderThePage || !rowMenu || !rowMenu->isVisible();
                    }
                };
                // The reader outside judges its own steps by the program's progress and ends with its
                // verdict; the wait for it only guards against a hang.
                ASSERT_TRUE(waitFor(
                    [&] {
                        look();
                        return reader.finished();
                    },
                    reader.outside() ? readerOutsideHangMs : 90000))
                    << "the reader did its steps";
                ASSERT_TRUE(waitFor([&] {
                    look();
                    return !page;
                })) << "the reader's 返回 closes the list; the reader: "
                    << reader.failure().toStdString();
                EXPECT_EQ(reader.failure(), QString());
                EXPECT_FALSE(rowMenu) << "the menu went with its screen";
                if (phase.steps.first().startsWith(QStringLiteral("item="))) {
                    EXPECT_TRUE(marked) << "the pressed item selected its row";
                    EXPECT_TRUE(menuClosedUnderThePage) << "the pressed item closed its menu";
                }
            }
        }
    }
}

} // namespace
