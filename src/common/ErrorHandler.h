#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

// The common way to log an error and, where asked, tell the user in Chinese. A namespace: the
// database room adds handleDatabaseError, which needs a connection to diagnose foreign keys.
namespace ErrorHandler {

inline const QString defaultUserMessage = QStringLiteral("操作失败，请稍后重试");

void handleError(const QString& errorText, const QString& context, bool showToast = true,
                 const std::optional<QString>& userMessage = std::nullopt);
void handleError(const std::exception& error, const QString& context, bool showToast = true,
                 const std::optional<QString>& userMessage = std::nullopt);
void handleError(const std::exception_ptr& error, const QString& context, bool showToast = true,
                 const std::optional<QString>& userMessage = std::nullopt);

// A failed request: "网络连接异常…" for the learner, but for a failure of this installation's data file,
// which is told by its cause (storageFailureMessage).
void handleNetworkError(const std::exception_ptr& error, const QString& context);
void handleAudioError(const std::exception_ptr& error, const QString& context);

// Runs the action; a failure is reported through handleError (no user message) and gives none.
template <typename T>
QCoro::Task<std::optional<T>> safeExecute(std::function<QCoro::Task<T>()> action, QString context,
                                          bool showToast = true) {
    std::exception_ptr failure;
    try {
        co_return std::optional<T>(co_await action());
    } catch (...) {
        failure = std::current_exception();
    }
    handleError(failure, context, showToast);
    co_return std::nullopt;
}

} // namespace ErrorHandler
