#pragma once

#include "api/WireError.h"
#include "common/AppError.h"

#include <exception>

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
        , m_status(status) {
        // A back end that has no room for the request now (its connections or bodies at their bound)
        // says so: the learner tries again shortly, nothing is wrong with the network.
        if (kind == Kind::badResponse && status == 503)
            tellAs(serverBusyText());
    }
    static QString serverBusyText() { return QStringLiteral("服务器繁忙，请稍后再试"); }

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

// What went wrong in an exchange with the back end, for callers that decide by it. The messages are
// written for people (and in Chinese), so deciding by their words would break with any rewording.
enum class FailureKind {
    timeout,    // connecting, sending or receiving took too long
    connection, // no connection, or it broke off
    httpStatus, // the back end answered with a status outside 200-299 (but 401)
    // The back end answered 401: it no longer knows the session the request carried (the password
    // changed elsewhere, the session idle too long, the account gone). Not a network failure: asking
    // again changes nothing until the learner logs in.
    sessionEnded,
    decoding, // the reply was no JSON or broke the wire rules
    cancelled,
    other, // not a failure of the exchange (database, logic, ...)
};

inline FailureKind failureKindOf(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (e.isTimeout())
            return FailureKind::timeout;
        switch (e.kind()) {
        case ApiError::Kind::badResponse:
            return e.status() == 401 ? FailureKind::sessionEnded : FailureKind::httpStatus;
        case ApiError::Kind::cancelled:
            return FailureKind::cancelled;
        default:
            return FailureKind::connection;
        }
    } catch (const WireFormatError&) {
        return FailureKind::decoding;
    } catch (...) {
    }
    return FailureKind::other;
}
