// A start without a desktop session bus starts none: a bus the D-Bus library would start for the display
// (on the web view's first use) outlives the program. A desktop's own bus is used as it is.
#include "BlockOn.h"

#include "app/SessionBus.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The environment variables the D-Bus library reads, as one start finds them; restored afterwards.
class BusEnvironment {
public:
    BusEnvironment(const QByteArray& address, const QString& runtime) {
        for (const char* name : names)
            m_old.push_back(qgetenv(name));
        if (address.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        // A display nobody serves: the library would try to start a bus for it, and fail to.
        qputenv("DISPLAY", ":4049");
    }
    ~BusEnvironment() {
        for (size_t i = 0; i < std::size(names); ++i)
            if (m_old[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], m_old[i]);
    }
    BusEnvironment(const BusEnvironment&) = delete;
    BusEnvironment& operator=(const BusEnvironment&) = delete;

private:
    static constexpr const char* names[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"};
    std::vector<QByteArray> m_old;
};

// What a D-Bus client started by the program (the web engine is one such library) says when it asks
// for the session bus.
QString askTheSessionBus() {
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                  QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                  QStringLiteral("org.freedesktop.DBus.GetId")});
    if (!client.waitForFinished(test::patienceMs))
        return QStringLiteral("no answer");
    return QString::fromLocal8Bit(client.readAll());
}

TEST(SessionBusTest, AStartWithoutASessionBusKeepsTheDBusLibraryFromStartingOne) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
        GTEST_SKIP() << "dbus-send is not installed";
    const QTemporaryDir runtime;
    const BusEnvironment none(QByteArray(), runtime.path());
    SessionBus::keepFromStartingOne();
    const QString said = askTheSessionBus();
    EXPECT_FALSE(said.contains(QStringLiteral("launch"), Qt::CaseInsensitive)) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("X11"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("method return"))) << said.toStdString();
}

// The neighbours: a desktop's bus, named in the environment or found in the user's runtime folder, is
// the one every library uses, as before.
TEST(SessionBusTest, ADesktopsOwnBusIsLeftAsItIs) {
    const QTemporaryDir runtime;
    {
        const BusEnvironment named("unix:path=/run/user/1000/bus", runtime.path());
        SessionBus::keepFromStartingOne();
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("unix:path=/run/user/1000/bus"));
    }
    QLocalServer userBus; // a socket where a systemd session keeps the user's bus
    ASSERT_TRUE(userBus.listen(runtime.path() + QStringLiteral("/bus")));
    const BusEnvironment found(QByteArray(), runtime.path());
    SessionBus::keepFromStartingOne();
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "the D-Bus library finds the user's bus itself";
}

} // namespace
