#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

class QSettings;

// The named URL profiles of the three outside endpoints (back end, game server, static host).
// Which profile is active, and every profile's host, are installation settings; the command-line
// option --profile overrides the active profile for one run. The active profile is chosen at its
// first use and kept for the run; its hosts and URLs are read from the settings at every read, so
// an edit of the settings file applies to the next request.
class Config {
public:
    using Profile = QMap<QString, QString>;

    static const QStringList& keys();
    static QStringList profileNames();
    // All five profiles as the current settings make them.
    static QMap<QString, Profile> profiles();
    // The active profile; throws AppError when the setting names no profile.
    static Profile profile();
    static QString activeProfileName();

    static QString serviceUrl();
    static QString socketServerUrl();
    static QString soundBaseUrl();
    static QString updateUrl();
    static QString apkUrl();
    static QString wordImageBaseUrl();

    // The --profile option of this run.
    static void setProfileOverride(std::optional<QString> name);
    // The settings file (an INI file under the user's configuration folder).
    static QString settingsPath();
    // Forgets the chosen profile, so that the next read chooses it again (as the next start would).
    static void resetCache();

private:
    static QString read(const QString& key);
};
