#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of our own code. The message is the Chinese text that reaches the user or
// the log; what() carries the same text as UTF-8 for code that only sees std::exception.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The text of any exception, for logs and "失败: " messages.
QString errorText(const std::exception& e);
QString errorText(const std::exception_ptr& e);
