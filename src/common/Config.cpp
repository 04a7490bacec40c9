/*
 * Derives the URLs of each profile from a built-in table of hosts and ports, overlaid with the INI
 * settings file. A URL accessor goes through read(), which asks profile() for the active profile;
 * that one picks the name, finds its table row and lets buildProfile() assemble the map anew. Only
 * the chosen name is kept between calls, in a file-level variable shared by the whole process,
 * together with the override that takes precedence over the setting.
 */
#include "common/Config.h"

#include "common/AppError.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

// One row of the table below: the profile's name, where its host setting lives, and the defaults
// used when that setting is absent.
struct ProfileShape {
    const char* name;
    const char* serviceHostSetting;
    const char* defaultServiceHost;
    const char* defaultStaticHost; // nullptr: the static host is the service host
    int servicePort;               // 0: the default port
    int socketPort;
    int staticPort; // 0 or 80: the default port
};

// Hosts are settings; these are only the values of a fresh installation. The two loopback profiles
// need nothing but this machine.
const ProfileShape shapes[] = {
    {"prod", "hosts/prod", "api.welko.example", "www.welko.example", 0, 9090, 0},
    {"dev", "hosts/dev", "dev1.welko.example", nullptr, 5200, 9090, 80},
    {"dev2", "hosts/dev2", "dev2.welko.example", nullptr, 5200, 9090, 80},
    {"dev_web", "hosts/dev_web", "127.0.0.1", nullptr, 5200, 9090, 80},
    {"test", "hosts/test", "127.0.0.1", nullptr, 5201, 9091, 80},
};

std::optional<QString> profileOverride;
// Empty until the first read chooses a name, and again after resetCache().
std::optional<QString> cachedProfileName;

// Port 5200 is appended as ":5200"; 0 and 80 add nothing, since 80 is the default for http.
QString origin(const QString& host, int port) {
    QString url = QStringLiteral("http://") + host;
    if (port != 0 && port != 80)
        url += QLatin1Char(':') + QString::number(port);
    return url;
}

// QSettings cannot be copied, so this relies on the returned object being constructed directly in
// the caller's variable.
QSettings openSettings() {
    return QSettings(Config::settingsPath(), QSettings::IniFormat);
}

// Applies three layers in order: the table's defaults, then the host settings, then whole URLs set
// for single keys. The caller passes the settings object outside any group, as the host keys are
// full paths.
Config::Profile buildProfile(const ProfileShape& shape, QSettings& settings) {
    const QString name = QString::fromLatin1(shape.name);
    const QString host =
        settings.value(QLatin1String(shape.serviceHostSetting), QString::fromLatin1(shape.defaultServiceHost))
            .toString();
    // Only a row with its own default static host reads a "_static" setting: prod looks up
    // "hosts/prod_static", while dev2 follows its service host, including one changed in the
    // settings.
    const QString staticHost = shape.defaultStaticHost
                                   ? settings
                                         .value(QStringLiteral("hosts/") + name + QStringLiteral("_static"),
                                                QString::fromLatin1(shape.defaultStaticHost))
                                         .toString()
                                   : host;
    const QString web = origin(staticHost, shape.staticPort);
    Config::Profile p{
        {QStringLiteral("service_url"), origin(host, shape.servicePort)},
        {QStringLiteral("socketServerUrl"), origin(host, shape.socketPort) + QStringLiteral("/all")},
        {QStringLiteral("sound_base_url"), web + QStringLiteral("/sound/")},
        {QStringLiteral("updateUrl"), web + QStringLiteral("/app/ver.json")},
        {QStringLiteral("apkUrl"), web + QStringLiteral("/app/lexvo.apk")},
        {QStringLiteral("windowsUrl"), web + QStringLiteral("/app/lexvo-windows.exe")},
        {QStringLiteral("wordImageBaseUrl"), web + QStringLiteral("/img/word/")},
    };
    // A whole URL may be set for one key of one profile (a stand-in on another port, for example).
    settings.beginGroup(QStringLiteral("profiles/") + name);
    // Inside the group the keys come without their prefix, so "profiles/dev2/updateUrl" arrives as
    // "updateUrl" and replaces the URL derived above.
    for (const QString& key : settings.childKeys())
        p.insert(key, settings.value(key).toString());
    // profiles() passes the same settings object for each row; left inside this group, the next
    // row's host lookups would be made under this profile's prefix.
    settings.endGroup();
    return p;
}

} // namespace

const QStringList& Config::keys() {
    static const QStringList all{QStringLiteral("service_url"),     QStringLiteral("socketServerUrl"),
                                 QStringLiteral("sound_base_url"),  QStringLiteral("updateUrl"),
                                 QStringLiteral("apkUrl"),          QStringLiteral("windowsUrl"),
                                 QStringLiteral("wordImageBaseUrl")};
    return all;
}

QStringList Config::profileNames() {
    QStringList names;
    for (const auto& s : shapes)
        names << QString::fromLatin1(s.name);
    return names;
}

QString Config::settingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Welko/welko.ini");
}

QMap<QString, Config::Profile> Config::profiles() {
    QSettings settings = openSettings();
    QMap<QString, Profile> all;
    for (const auto& s : shapes)
        all.insert(QString::fromLatin1(s.name), buildProfile(s, settings));
    return all;
}

// Takes the override first, then the "profile" setting, then "dev2". The name is not checked here;
// profile() throws if no row matches it.
QString Config::activeProfileName() {
    if (!cachedProfileName) {
        if (profileOverride)
            cachedProfileName = *profileOverride;
        else
            cachedProfileName =
                openSettings().value(QStringLiteral("profile"), QStringLiteral("dev2")).toString();
    }
    return *cachedProfileName;
}

Config::Profile Config::profile() {
    const QString name = activeProfileName();
    for (const auto& s : shapes) {
        if (name == QLatin1String(s.name)) {
            QSettings settings = openSettings();
            return buildProfile(s, settings);
        }
    }
    // An unknown name from the command line or the settings fails here, at the first URL asked
    // for, rather than falling back to another profile's hosts.
    throw AppError(QStringLiteral("未知的配置方案: ") + name);
}

QString Config::read(const QString& key) {
    // The hosts are read from the settings file each time (QSettings notices when the file changed),
    // so an edited file takes effect without a restart; only the choice of profile is fixed per run.
    const Profile p = profile();
    const auto it = p.find(key);
    // buildProfile() fills in each key the accessors below ask for, so this catches a key spelled
    // differently in the two places.
    if (it == p.end())
        throw AppError(QStringLiteral("配置方案 ") + activeProfileName() + QStringLiteral(" 缺少 ") + key);
    return *it;
}

QString Config::serviceUrl() {
    return read(QStringLiteral("service_url"));
}
QString Config::socketServerUrl() {
    return read(QStringLiteral("socketServerUrl"));
}
QString Config::soundBaseUrl() {
    return read(QStringLiteral("sound_base_url"));
}
QString Config::updateUrl() {
    return read(QStringLiteral("updateUrl"));
}
QString Config::apkUrl() {
    return read(QStringLiteral("apkUrl"));
}
QString Config::wordImageBaseUrl() {
    return read(QStringLiteral("wordImageBaseUrl"));
}

void Config::setProfileOverride(std::optional<QString> name) {
    profileOverride = std::move(name);
    // A name chosen by an earlier read would otherwise stay in force over the new override.
    resetCache();
}

void Config::resetCache() {
    // The override itself is kept, so the next choice still prefers it to the setting.
    cachedProfileName.reset();
}
