#include "AppServices.h"
#include "common/Config.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "ui/AppTheme.h"
#include "ui/MyApp.h"
#include "ui/words_web/WebEngineStart.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv) {
    DateUtils::readLocalZoneOnce();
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

    AppTheme::installFonts();
    installAppServices();
    MyApp root;
    root.start();
    return QApplication::exec();
}
