#pragma once

#include "common/AppError.h"

// A failed exchange with the back end, as the interceptors see it and the caller receives it.
class ApiError : public AppError {
public:
    enum class Kind {
        connectTimeout,
        sendTimeout,
        receiveTimeout,
        badResponse, // a status outside 200-299
        connection,  // refused, reset, unreachable, ...
        cancelled,
    };

    ApiError(Kind kind, QString path, int status, const QString& message)
        : AppError(message)
        , m_kind(kind)
        , m_path(std::move(path))
        , m_status(status) {}

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    // The reply's HTTP status, 0 when there was no reply.
    int status() const { return m_status; }
    bool isTimeout() const {
        return m_kind == Kind::connectTimeout || m_kind == Kind::sendTimeout ||
               m_kind == Kind::receiveTimeout;
    }

private:
    Kind m_kind;
    QString m_path;
    int m_status;
};
