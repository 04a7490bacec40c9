#include "AppServices.h"
#include "app/AnotherCopyNotice.h"
#include "app/SessionBus.h"
#include "common/Config.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "common/SingleInstance.h"
#include "db/Database.h"
#include "ui/AppTheme.h"
#include "ui/AppWindow.h"
#include "ui/MyApp.h"
#include "ui/words_web/WebEngineStart.h"
#include "words/AudioPlayer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {
// After the first frame: the file's opening and the learner's restore come first (tens of
// milliseconds on a cold cache); a piece of the warm-up is a few milliseconds of CPU, with room for
// keystrokes between pieces.
constexpr int audioWarmUpDelayMs = 1000;
constexpr int audioWarmUpGapMs = 100;
} // namespace

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce();
    SessionBus::keepFromStartingOne();
    // The web view of later screens shares OpenGL contexts; this must be set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Before any web view: as root the web engine must start without its sandbox, or it ends the program.
    WebEngineStart::prepare();
    QApplication::setApplicationName(QStringLiteral("Welko"));
    QApplication::setApplicationVersion(QStringLiteral(WELKO_APP_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Welko单词"));
    const QCommandLineOption profileOption(QStringLiteral("profile"), QStringLiteral("使用的配置档案"),
                                           QStringLiteral("NAME"));
    parser.addOption(profileOption);
    // Options meant for Qt itself (for example -platform) pass through without complaint.
    if (!parser.parse(QApplication::arguments()))
        Global::logger().w(QStringLiteral("⚠️ 命令行参数: ") + parser.errorText());
    if (parser.isSet(profileOption))
        Config::setProfileOverride(parser.value(profileOption));

    // A second start on the same database file, with whatever profile, brings the running copy's window
    // to the front instead: two copies on one file would each show lists as only their own writes left
    // them.
    const QString databaseFile = MyDatabase::defaultFilePath();
    SingleInstance instance(databaseFile);
    switch (instance.claim()) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::handedOver:
        Global::logger().i(QStringLiteral("✅ 已有一个窗口在运行，已将其置于前台"));
        return 0;
    case SingleInstance::Claim::unreachable: {
        // The copy holding the data neither answers nor ends (stopped, hung): the learner is told, in
        // a window of its own on this start's event loop (the main window is never built), and whoever
        // started it from a terminal reads why, in every build.
        const qint64 holder = instance.holderPid();
        std::fprintf(stderr, "%s\n",
                     AnotherCopyNotice::logLine(databaseFile, holder).toLocal8Bit().constData());
        AppTheme::installFonts();
        AppTheme::apply(AppTheme::lightTheme());
        QApplication::setQuitOnLastWindowClosed(false);
        AnotherCopyNotice::show(holder, [] { QCoreApplication::exit(1); });
        return QApplication::exec();
    }
    }

    // Only the copy that holds the file may touch it; what a kill left is copied in before the window
    // shows rather than under it.
    MyDatabase::copyInLogLeftByAKill(databaseFile);
    AppTheme::installFonts();
    installAppServices();
    MyApp root;
    QObject::connect(&instance, &SingleInstance::activationRequested, &root, [&root] {
        AppWindow* window = root.window();
        if (!window)
            return;
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window->show();
        window->raise();
        window->activateWindow();
    });
    // The media backend starts in pieces once the window shows and the start's own work is done,
    // rather than on the learner's first word sound.
    QObject::connect(root.window(), &AppWindow::firstFramePainted, &root,
                     [] { AudioPlayer::warmUpBackend(audioWarmUpDelayMs, audioWarmUpGapMs); });
    root.start();
    return QApplication::exec();
}
