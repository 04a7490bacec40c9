#pragma once

#include <QCoroTask>
#include <QString>

// The download-and-cache store of remote sound files: one download per URL, afterwards the local copy.
// Files live in the user's cache folder ("sounds/") named by a hash of the URL
// (Util::cacheFileNameForUrl), so they survive restarts and no URL can choose a path. A download is
// written to a temporary name and renamed only when complete: a failed one leaves nothing behind.
class SoundCache {
public:
    static SoundCache& instance();

    // The local file of the URL, downloading it on first use. Throws AppError when the download fails
    // (connection, status other than 2xx, time-out, a body over the size cap).
    QCoro::Task<QString> getSingleFile(QString url);

    // The folder of the cached files (under the current user's cache location).
    static QString folder();
    static constexpr int timeoutMs = 15000;
    static constexpr qint64 maxBytes = 10 * 1024 * 1024;
};
