#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// Taking a picture from the picture search for a word: the search address, the picture's data from
// the address the web view reports, and the upload with its local copy.
namespace WordImageUpload {

// The search page for a spelling: the setting "picSearchUrl" (an address with "%1" where the
// percent-encoded spelling goes), or a public image search when it is not set.
QString searchUrlFor(const QString& spell);
inline const QString defaultSearchUrl = QStringLiteral("https://cn.bing.com/images/search?q=%1");

inline constexpr qint64 maxImageBytes = 5 * 1024 * 1024;
inline constexpr int downloadTimeoutMs = 15000;

// The Base64 data of the picture at an address: the payload of a "data:image/…;base64," address, or
// the body of an http(s) address answered with a 2xx status and an image content type. None for any
// other address. Throws AppError when the picture cannot be had (refused, too large, not an image,
// time-out, broken data).
QCoro::Task<std::optional<QString>> imageBase64(QString address);

// What the screen shows after an attempt.
struct Outcome {
    bool uploaded = false; // the screen closes
    bool error = true;     // error or info toast
    QString message;
};
// The whole "加为单词配图" step: data, upload through the REST client, local copy (its failure is only
// logged). Never throws.
QCoro::Task<Outcome> addPicture(QString wordId, std::optional<QString> address);

} // namespace WordImageUpload
