// A screen reader's side of AT-SPI, for tests: finds the one application on the accessibility bus,
// asks to hear its events, and walks its whole tree again and again, asking of every object what a
// reader asks (children, role, state, relations, name, extents, actions, text), also of objects it
// met in earlier walks and that may be gone by now. It stops when the application leaves the bus.
// Exit status: 0 after at least one whole walk, 2 when no application came, 3 when the application
// stopped answering while still on the bus.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <cstdio>

namespace {

const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

struct Walker {
    QDBusConnection bus;
    QString app;
    long calls = 0;
    bool gone = false;

    bool appOnBus() {
        const QDBusMessage r =
            bus.call(QDBusMessage::createMethodCall(
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                     << app);
        return r.arguments().value(0).toBool();
    }

    QDBusMessage call(const QString& path, const QString& iface, const QString& method,
                      const QVariantList& args = {}) {
        if (gone)
            return {};
        QDBusMessage m = QDBusMessage::createMethodCall(app, path, iface, method);
        m.setArguments(args);
        ++calls;
        const QDBusMessage r = bus.call(m, QDBus::Block, 20000);
        if (r.type() == QDBusMessage::ErrorMessage &&
            !r.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) &&
            !r.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject")) &&
            !r.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))) {
            if (!appOnBus()) {
                gone = true;
            } else if (r.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply")) {
                std::fprintf(stderr, "the application stopped answering: %s.%s on %s\n", qPrintable(iface),
                             qPrintable(method), qPrintable(path));
                std::exit(3);
            }
        }
        return r;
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

    QStringList readOne(const QString& path) {
        const QStringList children = paths(call(path, accessible, QStringLiteral("GetChildren")));
        for (const char* method :
             {"GetRole", "GetState", "GetAttributes", "GetIndexInParent", "GetRelationSet", "GetInterfaces"})
            call(path, accessible, QString::fromLatin1(method));
        for (const char* property : {"Name", "Description", "Parent", "ChildCount"})
            call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {accessible, QString::fromLatin1(property)});
        call(path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {uint(0)});
        call(path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetAccessibleAtPoint"),
             {400, 300, uint(0)});
        call(path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
        call(path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        for (int i = 0; i < children.size() && i < 200; ++i)
            call(path, accessible, QStringLiteral("GetChildAtIndex"), {i});
        return children;
    }
};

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
    const QString address = accessibilityBusAddress();
    if (address.isEmpty()) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 2;
    }
    Walker w{QDBusConnection::connectToBus(address, QStringLiteral("a11y"))};
    const QString dbus = QStringLiteral("org.freedesktop.DBus");
    const QString dbusPath = QStringLiteral("/org/freedesktop/DBus");
    QElapsedTimer waited;
    waited.start();
    while (w.app.isEmpty() && waited.elapsed() < 120000) {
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
            const QDBusMessage r = w.bus.call(
                QDBusMessage::createMethodCall(name, rootPath, accessible, QStringLiteral("GetRole")),
                QDBus::Block, 2000);
            if (r.type() == QDBusMessage::ReplyMessage) {
                w.app = name;
                break;
            }
        }
        if (w.app.isEmpty())
            QThread::msleep(100);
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
    std::printf("walks %d calls %ld objects %lld\n", walks, w.calls, qlonglong(known.size()));
    return walks > 0 ? 0 : 2;
}
