#pragma once

#include <QMap>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <functional>

// The REST client's cookie store. The back end keeps a learner's login in a session cookie, and the
// program logs a stored learner in again at start without asking the back end, so the cookies of the
// REST host are kept in a file of the user's settings folder (readable by the owner only) and read
// back when the client is built: a restart keeps the session. Cookies of other hosts stay in memory.
// Cookie values are never logged.
//
// The REST host's cookies are one learner's session. The jar knows whose (sessionOwner) and keeps the
// sessions of the other learners stored on this installation aside, so that each learner resumes with
// his own session: a login parks the session before it and adopts the new one, a resumed learner gets
// his session back, and a deleted account or a wipe drops the sessions with the learner's data. Requests
// only ever carry the live session.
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

    // The learner whose session the live REST cookies are; empty when unknown (a file of an older
    // version) or when there is no live session.
    const QString& sessionOwner() const { return m_owner; }
    // Before a login: the live session goes aside under its owner (an unknown owner's is dropped) and
    // requests carry no session until the login brings one.
    void parkSession();
    // After a login the back end accepted: the live cookies are userId's session; an older one of
    // his that was put aside is dropped.
    void adoptSession(const QString& userId);
    // The live session becomes userId's: his own when he has one here (a live session of an unknown
    // owner counts as his), else none. True when he has one.
    bool resumeSession(const QString& userId);
    // userId's session dropped, live or put aside (his account is gone from here).
    void forgetSession(const QString& userId);
    // Every session dropped (every learner is gone from here).
    void forgetAllSessions();

private:
    void load();
    void saveIfChanged(const QByteArray& before);
    QByteArray serialised() const;
    QString restHost() const;
    QList<QNetworkCookie> liveSession() const;
    void dropLiveSession();

    QString m_filePath;
    std::function<QString()> m_restHost;
    QString m_owner;
    QMap<QString, QList<QNetworkCookie>> m_parked;
};
