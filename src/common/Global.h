#pragma once

#include <QString>
#include <functional>
#include <optional>

// The program-wide logger. Texts are Chinese and a step's outcome leads with an emoji (✅ ❌ ⚠️ 📥 🔄 ⏰).
// A release build compiles every call away, so log texts are never behaviour a user can see.
class Logger {
public:
    enum class Level { debug, info, warning, error };
    using Sink = std::function<void(Level, const QString&)>;

    void d(const QString& message) { write(Level::debug, message); }
    void i(const QString& message) { write(Level::info, message); }
    void w(const QString& message) { write(Level::warning, message); }
    void e(const QString& message) { write(Level::error, message); }

    // Tests listen to what is logged (for example to prove that no password reaches a log line).
    void setSink(Sink sink) { m_sink = std::move(sink); }

private:
    void write(Level level, const QString& message);
    Sink m_sink;
};

namespace Global {
Logger& logger();
// The id of the user who logged in, as stored under "currentUserId"; none until a login sets it.
extern std::optional<QString> currentUserId;
} // namespace Global

// The application's version; set by the splash screen's version check, sent at login.
extern std::optional<QString> appVersion;
