/*
 * Turns a sound URL into the path of a local file, going to the network only when the cache folder
 * holds no usable copy. The steps run in a fixed order: look-up, address check, transfer, status
 * and body checks, then the write. A failure at any of them throws before the final path is
 * replaced, so a later call simply tries again.
 */
#include "words/SoundCache.h"

#include "common/AppError.h"
#include "common/Global.h"
#include "common/Util.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

SoundCache& SoundCache::instance() {
    static SoundCache cache;
    return cache;
}

QString SoundCache::folder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Welko/sounds");
}

QCoro::Task<QString> SoundCache::getSingleFile(QString url) {
    const QString dir = folder();
    const QString path = dir + QLatin1Char('/') + Util::cacheFileNameForUrl(url);
    // An empty file counts as missing and is fetched again.
    if (QFileInfo(path).isFile() && QFileInfo(path).size() > 0)
        co_return path;

    const QUrl target(url);
    if (!target.isValid() ||
        (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
        throw AppError(QStringLiteral("不支持的音频地址: ") + url);
    QDir().mkpath(dir);
    QNetworkAccessManager manager;
    QNetworkRequest request(target);
    // Qt restarts this limit whenever bytes arrive, so it bounds silence on the connection, not
    // the whole download.
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QNetworkReply* raw = reply.get();
    // Counts the bytes received, not the announced length, so a reply without a length is capped
    // too. The abort leaves an error on the reply, which the check after the wait turns into an
    // AppError.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64) {
        if (received > maxBytes)
            raw->abort();
    });
    co_await raw;
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the attribute is absent and the status reads 0, which fails the range
    // as well.
    if (raw->error() != QNetworkReply::NoError || status < 200 || status > 299)
        throw AppError(QStringLiteral("音频下载失败(%1): %2").arg(status).arg(raw->errorString()));
    const QByteArray body = raw->readAll();
    if (body.isEmpty())
        throw AppError(QStringLiteral("音频下载失败: 内容为空"));
    // Written under a temporary name and renamed when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        throw AppError(QStringLiteral("音频缓存写入失败: ") + file.errorString());
    Global::logger().d(QStringLiteral("📥 音频已缓存: ") + url);
    co_return path;
}
