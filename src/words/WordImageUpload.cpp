#include "words/WordImageUpload.h"

#include "api/RestClient.h"
#include "common/AppError.h"
#include "common/Config.h"
#include "common/Global.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QUrl>

namespace WordImageUpload {

QString searchUrlFor(const QString& spell) {
    QSettings settings(Config::settingsPath(), QSettings::IniFormat);
    QString pattern = settings.value(QStringLiteral("picSearchUrl")).toString();
    if (!pattern.contains(QStringLiteral("%1")))
        pattern = defaultSearchUrl;
    return pattern.arg(QString::fromLatin1(QUrl::toPercentEncoding(spell.trimmed())));
}

namespace {
QString fromDataAddress(const QString& address) {
    // data:image/png;base64,AAAA…
    const qsizetype comma = address.indexOf(QLatin1Char(','));
    if (comma < 0)
        throw AppError(QStringLiteral("图片数据格式错误"));
    const QString header = address.left(comma);
    if (!header.endsWith(QStringLiteral(";base64")))
        throw AppError(QStringLiteral("图片数据不是Base64编码"));
    const QString payload = address.mid(comma + 1).trimmed();
    const auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw AppError(QStringLiteral("图片数据无法解码"));
    if (decoded.decoded.size() > maxImageBytes)
        throw AppError(QStringLiteral("图片太大"));
    return payload;
}
} // namespace

QCoro::Task<std::optional<QString>> imageBase64(QString address) {
    if (address.startsWith(QStringLiteral("data:image/")))
        co_return fromDataAddress(address);
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        co_return std::nullopt;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(downloadTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QNetworkReply* raw = reply.get();
    bool tooLarge = false;
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, &tooLarge](qint64 received, qint64 total) {
                         if (received > maxImageBytes || total > maxImageBytes) {
                             tooLarge = true;
                             raw->abort();
                         }
                     });
    co_await raw;
    if (tooLarge)
        throw AppError(QStringLiteral("图片太大"));
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status < 200 || status > 299)
        throw AppError(QStringLiteral("图片下载失败(%1): %2").arg(status).arg(raw->errorString()));
    const QString type = raw->header(QNetworkRequest::ContentTypeHeader).toString();
    if (!type.startsWith(QStringLiteral("image/")))
        throw AppError(QStringLiteral("地址不是图片: ") + type);
    const QByteArray body = raw->readAll();
    if (body.isEmpty() || body.size() > maxImageBytes)
        throw AppError(QStringLiteral("图片大小不合适"));
    co_return QString::fromLatin1(body.toBase64());
}

QCoro::Task<Outcome> addPicture(QString wordId, std::optional<QString> address) {
    std::exception_ptr failure;
    try {
        if (!address || address->isEmpty())
            throw AppError(QStringLiteral("没有选中图片"));
        const std::optional<QString> data = co_await imageBase64(*address);
        if (!data)
            co_return Outcome{false, true, QStringLiteral("获取图片信息失败")};
        const std::optional<User> user = Global::getLoggedInUser();
        if (!user)
            throw AppError(QStringLiteral("用户未登录"));
        const Result<WordImageDto> reply = co_await Api::client().uploadWordImg2(wordId, *data, user->id);
        if (!reply.success)
            co_return Outcome{false, true, reply.msg.value_or(QStringLiteral("添加配图失败"))};
        if (reply.data) {
            try {
                const WordImageDto& dto = *reply.data;
                WordImage row{dto.id,       dto.imageFile, dto.foot,       dto.hand,
                              dto.authorId, dto.wordId,    dto.createTime, dto.updateTime};
                co_await db().wordImagesDao().insertEntity(row);
            } catch (...) {
                Global::logger().e(QStringLiteral("❌ 配图本地保存失败: ") +
                                   errorText(std::current_exception()));
            }
        }
        co_return Outcome{true, false, QStringLiteral("添加配图成功")};
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(QStringLiteral("❌ 添加配图失败: ") + errorText(failure));
    co_return Outcome{false, true, QStringLiteral("添加配图失败，请稍后重试")};
}

} // namespace WordImageUpload
