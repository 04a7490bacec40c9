#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

class ManualClock;

namespace test {

// Every test runs with a private home: settings, key-value store, documents folder and database live
// in a temporary folder that disappears with the test.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Installs a manual clock for the life of the object (the system clock again afterwards).
class ClockOverride {
public:
    explicit ClockOverride(const QString& isoLocal);
    ~ClockOverride();
    ManualClock& clock() { return *m_clock; }

private:
    std::shared_ptr<ManualClock> m_clock;
};

QString sourceDir();

} // namespace test
