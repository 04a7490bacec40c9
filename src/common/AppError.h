#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

// The one exception type of our own code. The message is the Chinese text that reaches the user or
// the log; what() carries the same text as UTF-8 for code that only sees std::exception.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const noexcept { return m_message; }
    // What the learner is told of this failure where its cause is plain (a busy back end), in place of
    // a guess from the failing call (a network failure, a generic failure).
    const std::optional<QString>& toldAs() const noexcept { return m_toldAs; }

protected:
    void tellAs(QString text) { m_toldAs = std::move(text); }

private:
    QString m_message;
    std::optional<QString> m_toldAs;
};

// What the learner is told of the exception where its cause is plain (AppError::toldAs), else nothing.
std::optional<QString> toldAs(const std::exception_ptr& e);

// The text of any exception, for logs and "失败: " messages.
QString errorText(const std::exception& e);
QString errorText(const std::exception_ptr& e);
