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

// One cookie per line in the Set-Cookie form, with its domain, path and expiry.
QByteArray PersistentCookieJar::serialised() const {
    QString host;
    try {
        host = m_restHost ? m_restHost() : QString();
    } catch (const std::exception& e) {
        // Called from inside the network stack, which must not see an exception.
        Global::logger().w(QStringLiteral("⚠️ 无法确定服务器地址，不保存 Cookie: ") +
                           errorText(e));
    }
    QByteArray out;
    for (const QNetworkCookie& cookie : allCookies()) {
        if (expired(cookie) || !appliesToHost(cookie, host))
            continue;
        out += cookie.toRawForm(QNetworkCookie::Full);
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
