#pragma once

#include <QNetworkCookieJar>
#include <QString>
#include <functional>

// The REST client's cookie store. The back end keeps a learner's login in a session cookie, and the
// program logs a stored learner in again at start without asking the back end, so the cookies of the
// REST host are kept in a file of the user's settings folder (readable by the owner only) and read
// back when the client is built: a restart keeps the session. Cookies of other hosts stay in memory.
// Cookie values are never logged.
class PersistentCookieJar : public QNetworkCookieJar {
public:
    // restHost gives the REST host as the settings name it now (asked at every save, so an edited
    // setting applies); a host it cannot give (an empty text) keeps nothing on disk.
    PersistentCookieJar(QString filePath, std::function<QString()> restHost, QObject* parent = nullptr);

    // The file beside the settings file (Config::settingsPath).
    static QString defaultFilePath();

    const QString& filePath() const { return m_filePath; }

    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;

private:
    void load();
    void saveIfChanged(const QByteArray& before);
    QByteArray serialised() const;

    QString m_filePath;
    std::function<QString()> m_restHost;
};
