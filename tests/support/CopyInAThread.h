#pragma once

// A running copy's guard (SingleInstance) in a thread of its own, as in a process of its own: it
// answers a later start while that start waits for it on the test's thread.

#include "common/SingleInstance.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace test {

class CopyInAThread {
public:
    explicit CopyInAThread(const QString& databaseFile) {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        inThread([&] {
            m_copy = std::make_unique<SingleInstance>(databaseFile);
            QObject::connect(m_copy.get(), &SingleInstance::activationRequested, [this] { ++asked; });
            claimed = m_copy->claim();
        });
    }
    ~CopyInAThread() {
        end();
        m_thread.quit();
        m_thread.wait();
    }
    CopyInAThread(const CopyInAThread&) = delete;
    CopyInAThread& operator=(const CopyInAThread&) = delete;

    // The copy ends (its lock and its socket go), as when its process ends.
    void end() {
        inThread([&] { m_copy.reset(); });
    }

    SingleInstance::Claim claimed = SingleInstance::Claim::unreachable;
    std::atomic<int> asked = 0; // how often a later start asked for the window

private:
    void inThread(const std::function<void()>& run) {
        QMetaObject::invokeMethod(&m_context, run, Qt::BlockingQueuedConnection);
    }
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<SingleInstance> m_copy;
};

} // namespace test
