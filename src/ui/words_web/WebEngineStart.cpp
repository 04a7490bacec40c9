#include "ui/words_web/WebEngineStart.h"

#include "common/Global.h"

#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {
bool prepared = false;
bool disabledForRoot = false;
} // namespace

void WebEngineStart::prepare() {
    if (prepared)
        return;
    prepared = true;
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        return;
    // Read by the engine when it starts, that is at the first web view or profile.
    if (qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1")
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    disabledForRoot = true;
    Global::logger().w(QStringLiteral(
        "⚠️ 以 root 身份运行：网页引擎无法使用沙箱，已在无沙箱模式下启动"));
#endif
}

bool WebEngineStart::sandboxDisabledForRoot() {
    return disabledForRoot;
}
