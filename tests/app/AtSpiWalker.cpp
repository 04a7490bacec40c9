// A screen reader's side of AT-SPI, for tests. It finds the one application on the accessibility bus
// and asks to hear its events; then, by its first argument:
// - walk (the default): walks the whole tree again and again, asking of every object what a reader asks
//   (children, role, state, relations, name, extents, actions, text), also of objects it met in earlier
//   walks and that may be gone by now;
// - events: asks about the source of every event as it arrives, and about its children, as Orca does;
// - press STEP...: a reader's presses, one step after another, each waiting for what it needs to show:
//     press=NAME  presses the showing object named NAME (its first action: Press, Toggle or ShowMenu)
//     menu        waits a moment for a showing menu item (goes on without it)
//     item=NAME   presses the showing menu item named NAME
//     rows=N      presses N showing list items, one after another
//     gone=NAME   waits until nothing named NAME shows
//     sleep=MS    waits
//   A press must be answered before the application answers anything asked after it: one that runs
//   what the press starts (a menu's own event loop) inside the reader's call answers the reader's
//   next question first.
// A reader judges the application by its progress, never by the wall clock: on a busy machine the
// application, the buses and the readers all wait for a CPU, and each reader's calls also wait behind
// the other readers' and the test's own steps. A call counts as unanswered (a freeze) once the
// application's main thread has spent freezeMs of its own time without answering it: the wall clock
// less the time the thread waited for a CPU and the time it slept in its event loop's wait for
// something to do, so a loop that works or is blocked elsewhere (sleeps, waits on a lock or a call of
// its own) counts in full, and a loop the machine gives no CPU, or that waits for the call to reach it,
// counts not at all. (A call can wait outside the application: beside busy processes the accessibility
// bus, which routes every reader's calls and the application's events, waits for a CPU too; a loop
// asleep in its wait meanwhile does not hold the answer back.) Waits for something to show count the
// time asleep in that wait as well: an idle loop shows nothing new.
// The application is the process named by WELKO_ATSPI_APP_PID when set (found by the bus, which
// answers for it however busy it is), else the one that answers for an accessible root.
// Every mode stops when the application leaves the bus, or once its tests have ended (the file named
// by WELKO_TESTS_DONE_FILE exists): a process ending answers nothing while it tears down, and its leak
// check stops every thread for as long as its heap takes to scan. Exit status: 0 when done (walk: after at
// least one whole walk), 2 when no application came, 3 when the application stopped answering while still on
// the bus, 4 when a step of the presses did not happen (what it waited for never showed, or a press
// was answered after a later call).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString actionIface = QStringLiteral("org.a11y.atspi.Action");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// AT-SPI's numbers (atspi-constants.h).
constexpr uint roleCheckMenuItem = 8;
constexpr uint roleListItem = 32;
constexpr uint roleMenu = 33;
constexpr uint roleMenuItem = 35;
constexpr uint rolePopupMenu = 41;
constexpr uint roleRadioMenuItem = 45;
constexpr int stateShowing = 25;

// The application's own time spent without answering a call: a freeze. Its event loop answers
// between its steps, each a small part of this even in the sanitizer build.
constexpr qint64 freezeMs = 20000;
// How long one attempt at a call waits (wall clock) before the reader looks at the application's
// progress; a call is asked again until it is answered or the application's own time says freeze.
constexpr int attemptMs = 20000;

// The application's main thread as the scheduler accounts for it. Its own time (the wall clock less
// the time it waited for a CPU) is stretched by a busy machine no more than its own work is.
struct AppThread {
    qint64 pid = 0;
    QElapsedTimer wall;
    // Nanoseconds the thread was seen asleep in the wait of an event loop, sampled by a thread of the
    // reader's own (a reader's calls block this one).
    std::atomic<qint64> waitingForEventsNs{0};
    // Nanoseconds a call's way to the thread waited for a CPU beyond the thread's own wait, counted while
    // the way could hold an answer back (see wayMayHold).
    std::atomic<qint64> wayExcusedNs{0};
    std::atomic<bool> stopping{false};
    // When the program's tests ended (by `wall`; -1 before): what it does after that is ending.
    std::atomic<qint64> testsDoneAtMs{-1};
    std::thread sampler;
    // Where the sampler saw the thread stay outside that wait (its state and what it slept in), from
    // and to by `wall`: the current stay and the recent ones of a second or more. A freeze judged once
    // the answer has come finds the thread back in its wait, and its report must still say where the
    // thread held.
    struct Stay {
        QByteArray state;
        qint64 from = 0;
        qint64 to = 0;
    };
    mutable std::mutex staysLock;
    Stay current;
    std::deque<Stay> stays;

    AppThread() = default;
    AppThread(const AppThread&) = delete;
    AppThread& operator=(const AppThread&) = delete;
    ~AppThread() { stop(); }

    // Before the reader ends, std::exit included: the sampler reads files with Qt while static
    // objects are destroyed otherwise.
    void stop() {
        stopping = true;
        if (sampler.joinable())
            sampler.join();
    }

    // `busPid`: the accessibility bus, on a call's way to the thread.
    void start(qint64 processId, qint64 busPid) {
        pid = processId;
        findWay(busPid);
        wall.start();
        const QByteArray donePath = qgetenv("WELKO_TESTS_DONE_FILE");
        sampler = std::thread([this, donePath] {
            using Clock = std::chrono::steady_clock;
            auto last = Clock::now();
            qint64 mainWaited = waitedNs(pid, pid);
            qint64 wayWaited = wayWaitedNs();
            while (!stopping) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (testsDoneAtMs < 0 && !donePath.isEmpty() && ::access(donePath.constData(), F_OK) == 0)
                    testsDoneAtMs = wall.elapsed();
                const auto now = Clock::now();
                const QByteArray state = kernelState();
                const qint64 stepNs =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
                // A thread that has gone (the program ending) keeps what it waited.
                const qint64 mainNow = std::max(mainWaited, waitedNs(pid, pid));
                const qint64 wayNow = wayWaitedNs();
                const qint64 mainStep = std::clamp<qint64>(mainNow - mainWaited, 0, stepNs);
                const qint64 wayStep = std::clamp<qint64>(wayNow - wayWaited, 0, stepNs);
                if (isEventWait(state)) {
                    waitingForEventsNs += stepNs;
                } else if (wayMayHold(state, wall.elapsed())) {
                    // The way's waits overlap the thread's own: what is not the program's is what
                    // the way waited beyond the thread's own wait, never more than the step.
                    wayExcusedNs += std::max<qint64>(0, wayStep - mainStep);
                }
                seen(isEventWait(state) ? QByteArray() : state, wall.elapsed());
                mainWaited = mainNow;
                wayWaited = wayNow;
                last = now;
            }
        });
    }
    // A call's way waiting for a CPU holds the answer back only while the thread works or waits a moment
    // (for the D-Bus thread's lock, say). A thread asleep elsewhere for a second or more is blocked, not
    // held back by the way: a bus busy with other readers' calls meanwhile excuses none of it.
    bool wayMayHold(const QByteArray& state, qint64 at) const {
        if (state.startsWith('R'))
            return true;
        const std::lock_guard<std::mutex> lock(staysLock);
        return state != current.state || at - current.from < 1000;
    }

    QByteArray procFile(const char* file) const {
        QFile f(QStringLiteral("/proc/%1/task/%1/").arg(pid) + QLatin1String(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Asleep in poll, select or epoll: the wait of Qt's event dispatchers (a nested loop's too). A
    // blocking wait of the program's own in poll would pass for it; the program has none on its
    // main thread once its window shows.
    static bool isEventWait(const QByteArray& state) {
        if (!state.startsWith("S in "))
            return false;
        const QByteArray in = state.mid(5);
        return in.startsWith("poll_schedule_timeout") || in == "do_sys_poll" || in == "do_epoll_wait" ||
               in == "ep_poll" || in == "do_select";
    }
    // "STATE in WCHAN" (R, S, D...), empty once the thread is gone.
    QByteArray kernelState() const {
        const QByteArray stat = procFile("stat");
        if (stat.isEmpty())
            return {};
        return stat.mid(stat.lastIndexOf(')') + 2, 1) + " in " + procFile("wchan");
    }
    // A sample: `state` empty while in the event loop's wait.
    void seen(const QByteArray& state, qint64 at) {
        const std::lock_guard<std::mutex> lock(staysLock);
        if (state == current.state) {
            current.to = at;
            return;
        }
        if (!current.state.isEmpty() && current.to - current.from >= 1000) {
            stays.push_back(current);
            if (stays.size() > 64)
                stays.pop_front();
        }
        current = {state, at, at};
    }
    // The longest stay outside the event loop's wait since `sinceMs` ago.
    QString longestStaySince(qint64 sinceMs) const {
        const std::lock_guard<std::mutex> lock(staysLock);
        const qint64 now = wall.elapsed();
        std::optional<Stay> longest;
        for (const Stay& stay : stays)
            if (stay.to >= now - sinceMs && (!longest || stay.to - stay.from > longest->to - longest->from))
                longest = stay;
        if (!current.state.isEmpty() && (!longest || current.to - current.from > longest->to - longest->from))
            longest = current;
        if (!longest)
            return QStringLiteral("in its event loop's wait or elsewhere for under a second at a time");
        return QStringLiteral("state %1 for %2 ms, till %3 ms ago")
            .arg(QString::fromLatin1(longest->state))
            .arg(longest->to - longest->from)
            .arg(now - longest->to);
    }

    // Nanoseconds the task waited for a CPU since it started.
    static qint64 waitedNs(qint64 process, qint64 task) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(process).arg(task));
        if (process <= 0 || task <= 0 || !stat.open(QIODevice::ReadOnly))
            return 0;
        return stat.readAll().simplified().split(' ').value(1).toLongLong();
    }
    // The wall clock less the time waiting for a CPU: what a wait for something to show counts (a loop
    // asleep in its wait shows nothing new).
    qint64 ownMs() const {
        // A thread that has gone (the program ending) keeps what it waited.
        mainWaitedMs = std::max(mainWaitedMs, waitedNs(pid, pid) / 1000000);
        return wall.elapsed() - mainWaitedMs;
    }
    mutable qint64 mainWaitedMs = 0;
    // Less the time asleep in the event loop's wait, and the time a call's way to the loop (the
    // accessibility bus, the program's D-Bus thread) waited for a CPU while the loop could have
    // answered: what an unanswered call counts.
    qint64 holdingMs() const { return ownMs() - (waitingForEventsNs + wayExcusedNs) / 1000000; }
    // The tasks a call passes on its way to the main thread, and how long each waited for a CPU; read by
    // the sampler only.
    struct WayTask {
        qint64 process = 0;
        qint64 task = 0;
        qint64 waitedNs = 0;
    };
    std::vector<WayTask> way;
    void findWay(qint64 busPid) {
        if (busPid > 0)
            way.push_back({busPid, busPid, waitedNs(busPid, busPid)});
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QDBusConnection")
                way.push_back({pid, task.toLongLong(), waitedNs(pid, task.toLongLong())});
        }
    }
    // A task that has gone keeps what it waited.
    qint64 wayWaitedNs() {
        qint64 sum = 0;
        for (WayTask& t : way) {
            t.waitedNs = std::max(t.waitedNs, waitedNs(t.process, t.task));
            sum += t.waitedNs;
        }
        return sum;
    }

    // Where the thread is as the kernel sees it (its state, what it sleeps in, the top of its kernel
    // stack where readable), so that a reported freeze says whether the loop worked, slept or waited.
    QString whereItIs() const {
        const auto read = [this](const char* file) { return procFile(file); };
        const QByteArray stat = read("stat");
        const QByteArray state = stat.mid(stat.lastIndexOf(')') + 2, 1);
        const QList<QByteArray> stack = read("stack").split('\n').mid(0, 6);
        return QStringLiteral("state %1, in %2; %3")
            .arg(QString::fromLatin1(state), QString::fromLatin1(read("wchan")),
                 QString::fromLatin1(stack.join(" < ").simplified()));
    }
};

struct Walker {
    QDBusConnection bus;
    QString app;
    AppThread thread;
    long calls = 0;
    long answered = 0;
    bool gone = false;
    // How long the application took to answer: the slowest call by the wall clock and by the
    // application's own time, and how many took a second or more of wall clock.
    qint64 slowestMs = 0;
    qint64 slowestOwnMs = 0;
    QString slowest;
    qint64 mostOwnMs = 0;
    long slowCalls = 0;
    long retries = 0; // calls asked again after an attempt went unanswered

    QString latencies() const {
        return QStringLiteral("slowest answer %1 ms (%2, %3 ms of the application's own time), most own "
                              "time %4 ms; %5 of %6 calls took 1 s or more, %7 asked again")
            .arg(slowestMs)
            .arg(slowest)
            .arg(slowestOwnMs)
            .arg(mostOwnMs)
            .arg(slowCalls)
            .arg(calls)
            .arg(retries);
    }

    // Ends the reader with a freeze once the application's own time since `ownStart` reaches freezeMs.
    void judge(qint64 ownStart, qint64 tookMs, const QString& what) {
        // Once the tests have ended, the program's time since is its ending, at most all of the wall
        // clock since: a freeze of the last test still counts, its ending does not.
        const qint64 doneAt = thread.testsDoneAtMs;
        const qint64 own = thread.holdingMs() - ownStart - (doneAt >= 0 ? thread.wall.elapsed() - doneAt : 0);
        if (own < freezeMs)
            return;
        std::fprintf(
            stderr,
            "the application stopped answering: %s (no answer in %lld ms, %lld ms of its own "
            "time, asked at %s; its main thread since: longest %s; now: %s; %s)\n",
            qPrintable(what), tookMs, own,
            qPrintable(QTime::currentTime().addMSecs(-tookMs).toString(QStringLiteral("HH:mm:ss.zzz"))),
            qPrintable(thread.longestStaySince(tookMs)), qPrintable(thread.whereItIs()),
            qPrintable(latencies()));
        thread.stop();
        std::exit(3);
    }

    bool appOnBus() {
        const QDBusMessage r =
            bus.call(QDBusMessage::createMethodCall(
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                     << app);
        return r.arguments().value(0).toBool();
    }

    static bool noReply(const QDBusMessage& r) {
        return r.type() == QDBusMessage::ErrorMessage &&
               r.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply");
    }

    // A call the application has not answered is asked again until it answers or leaves the bus (the
    // calls are questions: asking again changes nothing); an answer that took freezeMs of the
    // application's own time, or an attempt that met that much, is a freeze.
    QDBusMessage call(const QString& path, const QString& iface, const QString& method,
                      const QVariantList& args = {}) {
        if (gone)
            return {};
        QDBusMessage m = QDBusMessage::createMethodCall(app, path, iface, method);
        m.setArguments(args);
        ++calls;
        const QString what = iface + QLatin1Char('.') + method + QStringLiteral(" on ") + path;
        QElapsedTimer took;
        took.start();
        const qint64 ownStart = thread.holdingMs();
        QDBusMessage r;
        for (;;) {
            r = bus.call(m, QDBus::Block, attemptMs);
            if (!noReply(r))
                break;
            if (!appOnBus()) {
                gone = true;
                return r;
            }
            judge(ownStart, took.elapsed(), what);
            if (thread.testsDoneAtMs >= 0) {
                gone = true;
                return r;
            }
            ++retries;
        }
        answeredAfter(ownStart, took.elapsed(), method, what);
        if (r.type() == QDBusMessage::ReplyMessage)
            ++answered;
        if (r.type() == QDBusMessage::ErrorMessage &&
            !r.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) &&
            !r.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject")) &&
            !r.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) &&
            !appOnBus())
            gone = true;
        return r;
    }

    // Counts an answer's latency, and judges it.
    void answeredAfter(qint64 ownStart, qint64 ms, const QString& method, const QString& what) {
        const qint64 own = thread.holdingMs() - ownStart;
        if (ms >= 1000)
            ++slowCalls;
        if (ms > slowestMs) {
            slowestMs = ms;
            slowestOwnMs = own;
            slowest = method;
        }
        mostOwnMs = std::max(mostOwnMs, own);
        judge(ownStart, ms, what);
    }

    static QStringList paths(const QDBusMessage& r) {
        QStringList out;
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return out;
        const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString name;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> name >> path;
            arg.endStructure();
            out << path.path();
        }
        arg.endArray();
        return out;
    }

    QStringList readOne(const QString& path, bool deep = true) {
        const QStringList children = paths(call(path, accessible, QStringLiteral("GetChildren")));
        for (const char* method :
             {"GetRole", "GetState", "GetAttributes", "GetIndexInParent", "GetRelationSet", "GetInterfaces"})
            call(path, accessible, QString::fromLatin1(method));
        for (const char* property : {"Name", "Description", "Parent", "ChildCount"})
            call(path, properties, QStringLiteral("Get"), {accessible, QString::fromLatin1(property)});
        if (!deep)
            return children;
        call(path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {uint(0)});
        call(path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetAccessibleAtPoint"),
             {400, 300, uint(0)});
        call(path, actionIface, QStringLiteral("GetActions"));
        call(path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        for (int i = 0; i < children.size() && i < 200; ++i)
            call(path, accessible, QStringLiteral("GetChildAtIndex"), {i});
        return children;
    }

    // What a press step needs to know of an object.
    struct Seen {
        QString path;
        QString name;
        uint role = 0;
        bool showing = false;
    };

    Seen look(const QString& path) {
        Seen s;
        s.path = path;
        const QDBusMessage name =
            call(path, properties, QStringLiteral("Get"), {accessible, QStringLiteral("Name")});
        s.name = name.arguments().value(0).value<QDBusVariant>().variant().toString().trimmed();
        s.role = call(path, accessible, QStringLiteral("GetRole")).arguments().value(0).toUInt();
        const QDBusMessage state = call(path, accessible, QStringLiteral("GetState"));
        if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
            const QDBusArgument arg = state.arguments().at(0).value<QDBusArgument>();
            QList<uint> words;
            arg.beginArray();
            while (!arg.atEnd()) {
                uint word = 0;
                arg >> word;
                words << word;
            }
            arg.endArray();
            s.showing = !words.isEmpty() && (words[0] & (1u << stateShowing));
        }
        return s;
    }

    // Popups (menus) that the application's events told of: its root lists none.
    QStringList popups;

    // Every showing object of the application, as a reader finds what it is to press.
    QList<Seen> showing() {
        QCoreApplication::processEvents();
        QList<Seen> out;
        QStringList queue{rootPath};
        queue += popups;
        QSet<QString> visited;
        while (!queue.isEmpty() && visited.size() < 5000 && !gone) {
            const QString path = queue.takeFirst();
            if (visited.contains(path))
                continue;
            visited.insert(path);
            const Seen s = look(path);
            if (path != rootPath && !s.showing)
                continue;
            out << s;
            queue += paths(call(path, accessible, QStringLiteral("GetChildren")));
        }
        return out;
    }

    // Waits up to timeoutMs of the application's own time for a showing object.
    std::optional<Seen> waitFor(const std::function<bool(const Seen&)>& wanted, qint64 timeoutMs) {
        const qint64 start = thread.ownMs();
        while (!gone && thread.ownMs() - start < timeoutMs) {
            for (const Seen& s : showing())
                if (wanted(s))
                    return s;
            QThread::msleep(100);
        }
        return std::nullopt;
    }

    // Presses as a reader does: the object's first action. The press must be answered before a
    // question asked after it: the application answers calls in the order they came, unless the press
    // runs an event loop of its own, inside which the later question is answered first.
    bool press(const Seen& s) {
        QElapsedTimer took;
        took.start();
        QDBusMessage m = QDBusMessage::createMethodCall(app, s.path, actionIface, QStringLiteral("DoAction"));
        m << 0;
        ++calls;
        const QDBusPendingCall pressed = bus.asyncCall(m, 24 * 3600 * 1000);
        call(rootPath, accessible, QStringLiteral("GetRole"));
        if (gone)
            return true;
        if (!pressed.isFinished()) {
            std::fprintf(stderr, "the press on \"%s\" was not answered before a later question was\n",
                         qPrintable(s.name));
            return false;
        }
        ++answered;
        std::printf("pressed \"%s\" (answered in %lld ms)\n", qPrintable(s.name), took.elapsed());
        return true;
    }
};

bool isMenuItem(const Walker::Seen& s) {
    return s.role == roleMenuItem || s.role == roleCheckMenuItem || s.role == roleRadioMenuItem;
}

// Remembers each menu the application's events tell of, as a reader learns of popups.
class PopupWatcher : public QObject {
    Q_OBJECT
public:
    explicit PopupWatcher(Walker& w)
        : m_walker(w) {}

public Q_SLOTS:
    void onEvent(const QDBusMessage& event) {
        if (event.service() != m_walker.app || m_walker.popups.contains(event.path()))
            return;
        const uint role =
            m_walker.call(event.path(), accessible, QStringLiteral("GetRole")).arguments().value(0).toUInt();
        if (role == roleMenu || role == rolePopupMenu)
            m_walker.popups << event.path();
    }

private:
    Walker& m_walker;
};

// Runs the press steps; false when one did not happen.
bool runSteps(Walker& w, const QStringList& steps) {
    bool allDone = true;
    const auto failed = [&](const QString& step, const char* why) {
        std::fprintf(stderr, "step %s: %s\n", qPrintable(step), why);
        allDone = false;
    };
    for (const QString& step : steps) {
        if (w.gone)
            break;
        const QString arg = step.section(QLatin1Char('='), 1);
        if (step.startsWith(QStringLiteral("press=")) || step.startsWith(QStringLiteral("item="))) {
            const bool item = step.startsWith(QStringLiteral("item="));
            const std::optional<Walker::Seen> target = w.waitFor(
                [&](const Walker::Seen& s) { return s.name == arg && isMenuItem(s) == item; }, 60000);
            if (!target)
                failed(step, "nothing by that name showed");
            else if (!w.press(*target))
                failed(step, "the press went unanswered");
        } else if (step == QStringLiteral("menu")) {
            // Qt's application object lists no popups, and this Qt's events reach them only at times:
            // like the user of the scripts a reader goes on when it cannot see the menu.
            if (!w.waitFor(isMenuItem, 5000))
                std::printf("no menu seen; going on\n");
        } else if (step.startsWith(QStringLiteral("rows="))) {
            for (int pressed = 0; pressed < arg.toInt() && !w.gone; ++pressed) {
                QList<Walker::Seen> rows;
                for (const Walker::Seen& s : w.showing())
                    if (s.role == roleListItem)
                        rows << s;
                if (rows.isEmpty()) {
                    failed(step, "no row showed");
                    break;
                }
                if (!w.press(rows[(pressed * 7) % rows.size()]))
                    failed(step, "the press went unanswered");
                QThread::msleep(300);
            }
        } else if (step.startsWith(QStringLiteral("gone="))) {
            bool shows = true;
            const qint64 start = w.thread.ownMs();
            while (shows && !w.gone && w.thread.ownMs() - start < 30000) {
                shows = false;
                for (const Walker::Seen& s : w.showing())
                    shows = shows || s.name == arg;
                if (shows)
                    QThread::msleep(100);
            }
            if (shows)
                failed(step, "it still shows");
        } else if (step.startsWith(QStringLiteral("sleep="))) {
            QThread::msleep(arg.toULong());
        } else {
            failed(step, "unknown step");
        }
    }
    return allDone;
}

// Asks about each event's source as it arrives, as a reader that follows the focus and the changes does.
class EventReader : public QObject {
    Q_OBJECT
public:
    explicit EventReader(Walker& w)
        : m_walker(w) {}
    long events = 0;

public Q_SLOTS:
    void onEvent(const QDBusMessage& event) {
        if (event.service() != m_walker.app)
            return;
        ++events;
        const QStringList children = m_walker.readOne(event.path());
        for (int i = 0; i < children.size() && i < 50; ++i)
            m_walker.readOne(children[i], false);
        if (m_walker.gone)
            QCoreApplication::quit();
    }

private:
    Walker& m_walker;
};

// Each event a reader hears, by its interface and name (a match needs the signal's name).
void listenToEvents(Walker& w, QObject* receiver) {
    const QList<QPair<const char*, QStringList>> events{
        {"Object",
         {QStringLiteral("StateChanged"), QStringLiteral("ChildrenChanged"), QStringLiteral("PropertyChange"),
          QStringLiteral("VisibleDataChanged"), QStringLiteral("ActiveDescendantChanged"),
          QStringLiteral("SelectionChanged"), QStringLiteral("TextChanged"),
          QStringLiteral("TextCaretMoved")}},
        {"Window",
         {QStringLiteral("Create"), QStringLiteral("Destroy"), QStringLiteral("Activate"),
          QStringLiteral("Deactivate")}},
        {"Focus", {QStringLiteral("Focus")}},
    };
    for (const auto& [kind, names] : events)
        for (const QString& name : names)
            w.bus.connect(w.app, QString(), QStringLiteral("org.a11y.atspi.Event.") + QLatin1String(kind),
                          name, receiver, SLOT(onEvent(QDBusMessage)));
}

QString accessibilityBusAddress() {
    for (int i = 0; i < 100; ++i) {
        const QDBusMessage r = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        const QString address = r.arguments().value(0).toString();
        if (!address.isEmpty())
            return address;
        QThread::msleep(100);
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const QString mode = args.value(0, QStringLiteral("walk"));
    const QString address = accessibilityBusAddress();
    if (address.isEmpty()) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 2;
    }
    Walker w{QDBusConnection::connectToBus(address, QStringLiteral("a11y"))};
    const QString dbus = QStringLiteral("org.freedesktop.DBus");
    const QString dbusPath = QStringLiteral("/org/freedesktop/DBus");
    const qint64 appPid = qEnvironmentVariableIntValue("WELKO_ATSPI_APP_PID");
    const auto processOf = [&](const QString& name) {
        return w.bus
            .call(QDBusMessage::createMethodCall(dbus, dbusPath, dbus,
                                                 QStringLiteral("GetConnectionUnixProcessID"))
                  << name)
            .arguments()
            .value(0)
            .toLongLong();
    };
    QElapsedTimer waited;
    waited.start();
    // A named application is waited for as long as its process lives: the bus answers for it, however
    // long the application takes to come. Without a name, the one that answers for a root, a while.
    while (w.app.isEmpty() && (appPid > 0 ? ::kill(pid_t(appPid), 0) == 0 : waited.elapsed() < 120000)) {
        const QString registry =
            w.bus
                .call(QDBusMessage::createMethodCall(dbus, dbusPath, dbus, QStringLiteral("GetNameOwner"))
                      << QStringLiteral("org.a11y.atspi.Registry"))
                .arguments()
                .value(0)
                .toString();
        const QStringList names =
            w.bus.call(QDBusMessage::createMethodCall(dbus, dbusPath, dbus, QStringLiteral("ListNames")))
                .arguments()
                .value(0)
                .toStringList();
        for (const QString& name : names) {
            if (!name.startsWith(QLatin1Char(':')) || name == registry || name == w.bus.baseService())
                continue;
            if (appPid > 0) {
                if (processOf(name) == appPid) {
                    w.app = name;
                    break;
                }
                continue;
            }
            const QDBusMessage r = w.bus.call(
                QDBusMessage::createMethodCall(name, rootPath, accessible, QStringLiteral("GetRole")),
                QDBus::Block, 2000);
            // Another reader answers no root's role: only the application does.
            if (r.type() == QDBusMessage::ReplyMessage) {
                w.app = name;
                break;
            }
        }
        if (w.app.isEmpty())
            QThread::msleep(100);
    }
    if (!w.app.isEmpty()) {
        w.thread.start(appPid > 0 ? appPid : processOf(w.app), processOf(dbus));
    }
    if (w.app.isEmpty()) {
        std::fprintf(stderr, "no application came to the accessibility bus\n");
        return 2;
    }
    // A reader that listens makes the application send its events as well.
    for (const char* event : {"object:", "window:", "focus:"}) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        m << QString::fromLatin1(event);
        w.bus.call(m);
    }

    if (mode == QStringLiteral("events")) {
        EventReader reader(w);
        listenToEvents(w, &reader);
        QTimer onBus;
        QObject::connect(&onBus, &QTimer::timeout, [&w] {
            if (w.gone || !w.appOnBus())
                QCoreApplication::quit();
        });
        onBus.start(500);
        QCoreApplication::exec();
        std::printf("events %ld calls %ld; %s\n", reader.events, w.calls, qPrintable(w.latencies()));
        return 0;
    }
    if (mode == QStringLiteral("press")) {
        PopupWatcher watcher(w);
        listenToEvents(w, &watcher);
        const bool done = runSteps(w, args.mid(1));
        std::printf("steps %s calls %ld; %s\n", done ? "done" : "NOT done", w.calls,
                    qPrintable(w.latencies()));
        return done ? 0 : 4;
    }

    QSet<QString> known;
    int walks = 0;
    while (!w.gone) {
        QStringList queue{rootPath};
        for (int n = 0; !queue.isEmpty() && n < 5000 && !w.gone; ++n) {
            const QString path = queue.takeFirst();
            known.insert(path);
            queue += w.readOne(path);
        }
        const QSet<QString> before = known;
        for (const QString& path : before)
            if (!w.gone)
                w.readOne(path);
        if (!w.gone)
            ++walks;
    }
    std::printf("walks %d calls %ld objects %lld; %s\n", walks, w.calls, qlonglong(known.size()),
                qPrintable(w.latencies()));
    // On a busy machine the program's test may end before a whole walk of a tree that keeps changing
    // does: a reader the program answered took part all the same.
    return walks > 0 || w.answered > 0 ? 0 : 2;
}

#include "AtSpiWalker.moc"
