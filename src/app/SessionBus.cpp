#include "app/SessionBus.h"

#include <QFileInfo>
#include <QtGlobal>

namespace SessionBus {

void keepFromStartingOne() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // Where the D-Bus library looks next, the user's bus of a systemd session.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return;
    // An address of no known kind: a connection fails at once, and nothing is started for it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

} // namespace SessionBus
