#include "api/PersistentCookieJar.h"

#include "common/AppError.h"
#include "common/Config.h"
#include "common/Global.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QSaveFile>
#include <QUrl>

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Cookie expiry is the protocol's own clock, the one QNetworkCookieJar checks too; a manual
// application clock must not keep a dead session alive or drop a live one.
bool expired(const QNetworkCookie& cookie) {
    return !cookie.isSessionCookie() && cookie.expirationDate() < QDateTime::currentDateTimeUtc();
}

// A host-only cookie names its host; a domain cookie (".example.com") also applies to sub-hosts.
bool appliesToHost(const QNetworkCookie& cookie, const QString& host) {
    if (host.isEmpty())
        return false;
    QString domain = cookie.domain();
    if (domain.startsWith(QLatin1Char('.')))
        domain = domain.mid(1);
    return host.compare(domain, Qt::CaseInsensitive) == 0 ||
           host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

} // namespace

PersistentCookieJar::PersistentCookieJar(QString filePath, std::function<QString()> restHost, QObject* parent)
    : QNetworkCookieJar(parent)
    , m_filePath(std::move(filePath))
    , m_restHost(std::move(restHost)) {
    load();
}

QString PersistentCookieJar::defaultFilePath() {
    return QFileInfo(Config::settingsPath()).absolutePath() + QStringLiteral("/session_cookies.txt");
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) {
    const QByteArray before = serialised();
    const bool added = QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
    saveIfChanged(before); // a cookie set to expire deletes one without adding any
    return added;
}

bool PersistentCookieJar::deleteCookie(const QNetworkCookie& cookie) {
    const QByteArray before = serialised();
    const bool deleted = QNetworkCookieJar::deleteCookie(cookie);
    saveIfChanged(before);
    return deleted;
}

QString PersistentCookieJar::restHost() const {
    try {
        return m_restHost ? m_restHost() : QString();
    } catch (const std::exception& e) {
        // Called from inside the network stack, which must not see an exception.
        Global::logger().w(QStringLiteral("⚠️ 无法确定服务器地址，不保存 Cookie: ") +
                           errorText(e));
    }
    return {};
}

QList<QNetworkCookie> PersistentCookieJar::liveSession() const {
    const QString host = restHost();
    QList<QNetworkCookie> out;
    for (const QNetworkCookie& cookie : allCookies())
        if (!expired(cookie) && appliesToHost(cookie, host))
            out << cookie;
    return out;
}

void PersistentCookieJar::dropLiveSession() {
    const QList<QNetworkCookie> live = liveSession();
    for (const QNetworkCookie& cookie : live)
        QNetworkCookieJar::deleteCookie(cookie);
}

void PersistentCookieJar::parkSession() {
    const QByteArray before = serialised();
    const QList<QNetworkCookie> live = liveSession();
    if (!m_owner.isEmpty() && !live.isEmpty())
        m_parked.insert(m_owner, live);
    dropLiveSession();
    m_owner.clear();
    saveIfChanged(before);
}

void PersistentCookieJar::adoptSession(const QString& userId) {
    const QByteArray before = serialised();
    m_owner = userId;
    m_parked.remove(userId);
    saveIfChanged(before);
}

bool PersistentCookieJar::resumeSession(const QString& userId) {
    if (userId.isEmpty())
        return false;
    if (m_owner == userId)
        return !liveSession().isEmpty();
    if (m_owner.isEmpty() && !liveSession().isEmpty()) {
        adoptSession(userId);
        return true;
    }
    parkSession();
    const QByteArray before = serialised();
    const QList<QNetworkCookie> own = m_parked.take(userId);
    for (const QNetworkCookie& cookie : own)
        if (!expired(cookie))
            insertCookie(cookie);
    m_owner = userId;
    saveIfChanged(before);
    return !liveSession().isEmpty();
}

void PersistentCookieJar::forgetSession(const QString& userId) {
    const QByteArray before = serialised();
    m_parked.remove(userId);
    if (m_owner == userId) {
        dropLiveSession();
        m_owner.clear();
    }
    saveIfChanged(before);
}

void PersistentCookieJar::forgetAllSessions() {
    const QByteArray before = serialised();
    m_parked.clear();
    dropLiveSession();
    m_owner.clear();
    saveIfChanged(before);
}

// One cookie per line in the Set-Cookie form, with its domain, path and expiry: the live session's
// cookies as they are, its owner on a line "#owner <id>", and each session put aside on lines
// "#parked <id>\t<cookie>" (ids percent-encoded). A file without "#" lines is one live session of an
// unknown owner.
QByteArray PersistentCookieJar::serialised() const {
    QByteArray out;
    if (!m_owner.isEmpty())
        out += "#owner " + QUrl::toPercentEncoding(m_owner) + '\n';
    for (const QNetworkCookie& cookie : liveSession()) {
        out += cookie.toRawForm(QNetworkCookie::Full);
        out += '\n';
    }
    for (auto it = m_parked.constBegin(); it != m_parked.constEnd(); ++it)
        for (const QNetworkCookie& cookie : it.value()) {
            if (expired(cookie))
                continue;
            out += "#parked " + QUrl::toPercentEncoding(it.key()) + '\t' +
                   cookie.toRawForm(QNetworkCookie::Full);
            out += '\n';
        }
    return out;
}

void PersistentCookieJar::saveIfChanged(const QByteArray& before) {
    const QByteArray now = serialised();
    if (now == before)
        return;
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    // Owner-only before the first byte is written: the file holds the learner's login.
    const bool ok = file.open(QIODevice::WriteOnly) && file.setPermissions(ownerOnly) &&
                    file.write(now) == now.size() && file.commit();
    if (!ok)
        Global::logger().w(QStringLiteral("⚠️ 保存会话 Cookie 失败: ") + file.errorString());
}

void PersistentCookieJar::load() {
    QFile file(m_filePath);
    if (!file.exists())
        return;
    // A file left readable by others (copied, or written by hand) is closed to them again.
    if ((file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)).toInt() != 0)
        file.setPermissions(ownerOnly);
    if (!file.open(QIODevice::ReadOnly)) {
        Global::logger().w(QStringLiteral("⚠️ 读取会话 Cookie 失败: ") + file.errorString());
        return;
    }
    QList<QNetworkCookie> kept;
    int unreadable = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith("#owner ")) {
            m_owner = QUrl::fromPercentEncoding(line.mid(7).trimmed());
            continue;
        }
        if (line.startsWith("#parked ")) {
            const qsizetype tab = line.indexOf('\t');
            const QList<QNetworkCookie> parsed =
                tab > 8 ? QNetworkCookie::parseCookies(line.mid(tab + 1)) : QList<QNetworkCookie>();
            const QString owner = tab > 8 ? QUrl::fromPercentEncoding(line.mid(8, tab - 8)) : QString();
            if (owner.isEmpty() || parsed.size() != 1 || parsed.front().domain().isEmpty())
                ++unreadable;
            else if (!expired(parsed.front()))
                m_parked[owner].append(parsed.front());
            continue;
        }
        const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(line);
        if (parsed.size() != 1 || parsed.front().domain().isEmpty()) {
            ++unreadable;
            continue;
        }
        if (!expired(parsed.front()))
            kept.append(parsed.front());
    }
    setAllCookies(kept);
    if (unreadable > 0)
        Global::logger().w(QStringLiteral("⚠️ 会话 Cookie 文件中有 %1 行无法读取，已忽略")
                               .arg(unreadable));
    Global::logger().d(QStringLiteral("📥 已读取 %1 个会话 Cookie").arg(kept.size()));
}
