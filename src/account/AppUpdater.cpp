/*
 * Fetches a JSON version file, works out a package's file name and target path, streams the
 * package to disk and compares its hash. Both network functions are coroutines that create their
 * own access manager, so calls share no state. Failed checks and downloads end in exceptions
 * carrying a kind or a status, while the hash functions answer with an empty string or false. The
 * caller joins the steps: downloadPackage compares no hash itself, and matchesSha256 reads the
 * finished file, so it belongs after the download.
 */
#include "account/AppUpdater.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

namespace AppUpdater {

namespace {

// An inactivity limit for the package: a host that stops sending must not hold the splash for good.
constexpr int packageTransferTimeoutMs = 30000;

// A reply that never got an HTTP response has no such attribute, and the invalid variant converts
// to 0.
int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

VersionCheckError unreadable(const QString& why) {
    return VersionCheckError(VersionCheckError::Kind::unreadable, QStringLiteral("版本信息无法读取: ") + why);
}

} // namespace

qint64 buildNumber() {
    return WELKO_BUILD_NUMBER;
}

// A version set on the application object wins; the compiled-in text serves only when none was
// set.
QString versionText() {
    const QString fromApp = QCoreApplication::applicationVersion();
    return fromApp.isEmpty() ? QStringLiteral(WELKO_APP_VERSION_TEXT) : fromApp;
}

VersionInfo parseVersionFile(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        throw unreadable(QStringLiteral("不是 JSON 列表"));
    const QJsonArray list = doc.array();
    if (list.isEmpty() || !list.first().isObject())
        throw unreadable(QStringLiteral("列表中没有版本对象"));
    const QJsonObject first = list.first().toObject();

    VersionInfo info;
    const QJsonValue code = first.value(QStringLiteral("verCode"));
    const double codeNumber = code.toDouble();
    // Range first: converting a double beyond the 64-bit range (1e300) to an integer is undefined.
    if (!code.isDouble() || !(codeNumber >= -9007199254740992.0 && codeNumber <= 9007199254740992.0) ||
        codeNumber != double(qint64(codeNumber)))
        throw unreadable(QStringLiteral("\"verCode\" 不是整数"));
    info.verCode = qint64(codeNumber);

    // A missing or null name is accepted and leaves verName empty; only a value of another type is
    // an error.
    const QJsonValue name = first.value(QStringLiteral("verName"));
    if (!name.isUndefined() && !name.isNull() && !name.isString())
        throw unreadable(QStringLiteral("\"verName\" 不是文本"));
    info.verName = name.toString();

    const QJsonValue changes = first.value(QStringLiteral("changes"));
    if (!changes.isUndefined() && !changes.isNull()) {
        if (!changes.isArray())
            throw unreadable(QStringLiteral("\"changes\" 不是列表"));
        for (const QJsonValue& line : changes.toArray()) {
            if (!line.isString())
                throw unreadable(QStringLiteral("\"changes\" 中有非文本项"));
            info.changes.append(line.toString());
        }
    }

    // Unlike the keys above, a hash of the wrong type raises no error. It leaves the optional
    // unset, which matchesSha256 answers with false.
    const QJsonValue sha = first.value(QStringLiteral("sha256"));
    if (sha.isString() && !sha.toString().isEmpty())
        info.sha256 = sha.toString();
    return info;
}

QCoro::Task<VersionInfo> fetchVersionInfo(QString url, int timeoutMs) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    // Declared after the manager and so destroyed before it: the manager is the reply's parent,
    // and the opposite order would delete the reply twice.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    co_await qCoro(reply.get()).waitForFinished();

    if (reply->error() != QNetworkReply::NoError)
        throw VersionCheckError(VersionCheckError::Kind::transport,
                                QStringLiteral("获取版本信息失败: ") + reply->errorString());
    // Qt reports 4xx and 5xx answers as reply errors, so those have already left as transport;
    // what is caught here is, for example, a 204.
    const int status = statusOf(reply.get());
    if (status != 200)
        throw VersionCheckError(VersionCheckError::Kind::unexpectedStatus,
                                QStringLiteral("版本信息的状态码: ") + QString::number(status));
    co_return parseVersionFile(reply->readAll());
}

std::optional<QString> packageFileName(const QString& url) {
    // Decoding comes before the split, so an encoded slash separates too: "/files/a%2Fb.apk"
    // yields "b.apk".
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

QString getFilePath(const QString& fileName) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + fileName;
}

QCoro::Task<> downloadPackage(QString url, QString path, std::function<void(qint64, qint64)> progress) {
    // The file is opened before any request is made, so an unwritable path fails without network
    // traffic, and an earlier file at that path is emptied at once.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw PackageDownloadError(0, QStringLiteral("无法写入安装包: ") + file->errorString());

    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(packageTransferTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    bool writeFailed = false;
    // Draining the reply on each signal keeps the whole package from piling up in memory. A short
    // write only sets the flag; it is raised once the transfer has ended.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&, file] {
        const QByteArray chunk = reply->readAll();
        if (file->write(chunk) != chunk.size())
            writeFailed = true;
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [progress](qint64 received, qint64 total) {
                         if (progress)
                             progress(received, total);
                     });
    co_await qCoro(reply.get()).waitForFinished();

    // Picks up bytes that no readyRead handler has taken; with none left, zero written equals zero
    // expected.
    const QByteArray rest = reply->readAll();
    if (file->write(rest) != rest.size())
        writeFailed = true;
    // Closed before the removal below, since Windows refuses to delete a file that is still open.
    file->close();

    const int status = statusOf(reply.get());
    QString failure;
    if (reply->error() != QNetworkReply::NoError)
        failure = QStringLiteral("下载失败: ") + reply->errorString();
    else if (writeFailed)
        failure = QStringLiteral("写入安装包失败");
    else if (status != 200)
        failure = QStringLiteral("download apk failed, status code: ") + QString::number(status);
    if (!failure.isEmpty()) {
        QFile::remove(path);
        // The status is passed on only when Qt saw no error: a 204 carries 204, a failed disk
        // write after a good reply carries 200, and a 404 carries 0.
        throw PackageDownloadError(reply->error() == QNetworkReply::NoError ? status : 0, failure);
    }
}

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An empty file still has a 64-digit hash, so an empty result means only that opening or
    // reading failed.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool matchesSha256(const QString& path, const std::optional<QString>& announced) {
    // Without an announced hash the answer is false and the file isn't read, so a missing hash
    // never counts as a match.
    if (!announced || announced->trimmed().isEmpty())
        return false;
    const QString actual = sha256OfFile(path);
    return !actual.isEmpty() && actual.compare(announced->trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace AppUpdater
