/*
 * Gives a test a home folder and a clock of its own by changing process-wide state. TestHome
 * points the environment variables, Config and the KeyValueStore at its temporary folder, and
 * ClockOverride hands AppClock a manual clock. The destructors reset Config, the store path and
 * the clock, while the environment variables keep their values until another TestHome sets them.
 */
#include "TestEnv.h"

#include "common/AppClock.h"
#include "common/Config.h"
#include "common/KeyValueStore.h"

#include <QDir>
#include <QStandardPaths>

namespace test {

TestHome::TestHome()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("Documents"));
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (m_dir.path() + QStringLiteral("/Documents")).toUtf8());
    QStandardPaths::setTestModeEnabled(false);
    Config::setProfileOverride(std::nullopt);
    Config::resetCache();
    KeyValueStore::instance().setFilePath(m_dir.path() + QStringLiteral("/data/kv.json"));
}

TestHome::~TestHome()
{
    // The store lets go of its path first: m_dir removes the folder after this body.
    KeyValueStore::instance().setFilePath({});
    Config::setProfileOverride(std::nullopt);
    Config::resetCache();
}

ClockOverride::ClockOverride(const QString& isoLocal)
    : m_clock(std::make_shared<ManualClock>(QDateTime::fromString(isoLocal, Qt::ISODateWithMs)))
{
    AppClock::setClock(m_clock);
}

ClockOverride::~ClockOverride() { AppClock::setClock(nullptr); }

QString sourceDir()
{
    const QByteArray dir = qgetenv("WELKO_SOURCE_DIR");
    return dir.isEmpty() ? QStringLiteral(WELKO_SOURCE_DIR_FALLBACK) : QString::fromUtf8(dir);
}

} // namespace test
