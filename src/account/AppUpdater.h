#pragma once

#include "common/AppError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The first element of the static host's version file. "sha256" is our addition: the SHA-256 (hex)
// of the update package; readers that do not know it ignore it.
struct VersionInfo {
    qint64 verCode = 0;
    QString verName;
    QStringList changes;
    std::optional<QString> sha256;
};

// Why the version file could not be used. The splash shows a different text for each kind.
class VersionCheckError : public AppError {
public:
    enum class Kind {
        transport,        // no connection, time-out, or an error status
        unexpectedStatus, // a success status other than 200
        unreadable,       // not a list whose first element has the expected keys
    };
    VersionCheckError(Kind kind, const QString& message)
        : AppError(message)
        , m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// A package download that did not end with status 200. The partial file is already deleted.
class PackageDownloadError : public AppError {
public:
    PackageDownloadError(int status, const QString& message)
        : AppError(message)
        , m_status(status) {}
    // The reply's status, 0 when there was no reply.
    int status() const { return m_status; }
    // A success status other than 200: the splash reports it with its own text.
    bool isUnexpectedSuccessStatus() const { return m_status > 200 && m_status < 300; }

private:
    int m_status;
};

// The version check and the update download of the splash screen, without any widget. Plain HTTP
// on its own network access: no REST interceptors, no loading overlay.
namespace AppUpdater {

// The build number this program compares with "verCode", and its version text.
qint64 buildNumber();
QString versionText();

// Reads the version file's first element. Throws VersionCheckError (unreadable).
VersionInfo parseVersionFile(const QByteArray& body);

// GET of the version file with 5-second time-outs. Throws VersionCheckError.
QCoro::Task<VersionInfo> fetchVersionInfo(QString url, int timeoutMs = 5000);

// The package's file name: the URL path's last segment. None when it is empty, "." or "..", or
// holds a path separator, so that a version host can never make us write outside our folder.
std::optional<QString> packageFileName(const QString& url);

// The user's documents folder, "/", the name.
QString getFilePath(const QString& fileName);

// Downloads url to path, reporting (received, total) as bytes arrive (total -1 when unknown).
// Throws PackageDownloadError for any end but status 200, after deleting the partial file.
QCoro::Task<> downloadPackage(QString url, QString path, std::function<void(qint64, qint64)> progress);

// The lower-case hex SHA-256 of the file; empty when it cannot be read.
QString sha256OfFile(const QString& path);
// True only when the file's SHA-256 equals the announced one (hex, any case).
bool matchesSha256(const QString& path, const std::optional<QString>& announced);

} // namespace AppUpdater
