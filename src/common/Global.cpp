/*
 * Holds program-wide state and the logger's single output path, which goes to the sink if one is
 * set, else to stderr.
 */
#include "common/Global.h"

#include <QDateTime>
#include <cstdio>

std::optional<QString> appVersion;

namespace Global {
std::optional<QString> currentUserId;

Logger& logger()
{
    static Logger instance;
    return instance;
}
} // namespace Global

void Logger::write(Level level, const QString& message)
{
#ifdef WELKO_NO_LOG
    Q_UNUSED(level);
    Q_UNUSED(message);
#else
    if (m_sink) {
        m_sink(level, message);
        return;
    }
    // Indexed by the Level value, so the order must follow the enum: warning is 2 and gives "W".
    static const char* names[] = {"D", "I", "W", "E"};
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8() +
                            ' ' + names[static_cast<int>(level)] + ' ' + message.toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
#endif
}
