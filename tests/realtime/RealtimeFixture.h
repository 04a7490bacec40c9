/*
 * Gives the realtime tests recorders for status notices, events and log lines, and a builder for
 * client options.
 */
#pragma once

#include "BlockOn.h"

#include "common/Global.h"
#include "realtime/SocketIoClient.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace realtimetest {

// Counts what a status listener hears, and runs an optional action inside each notice.
struct StatusRecorder : SocketStatusListener {
    int connects = 0;
    int disconnects = 0;
    std::function<void()> onConnect;
    void onConnected() override {
        // Counted before the action runs, so the action already sees the new total.
        ++connects;
        if (onConnect)
            onConnect();
    }
    void onDisconnected() override { ++disconnects; }
};

struct EventRecord {
    QString event;
    nlohmann::json payload;
};

// Collects log lines for the life of the object.
struct LogLines {
    QStringList lines;
    LogLines() {
        // The sink captures this, so the object has to stay at its address until the destructor.
        Global::logger().setSink([this](Logger::Level, const QString& m) { lines << m; });
    }
    // Leaves an empty sink; one set before this object is not put back.
    ~LogLines() { Global::logger().setSink({}); }
    bool contains(const QString& part) const {
        for (const QString& l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
};

inline SocketIoClient::Options optionsFor(const QString& url, std::optional<QString> userId,
                                          int heartbeatMs) {
    SocketIoClient::Options o;
    // Captures a copy, so the callback stays valid after the caller's string is gone.
    o.serverUrl = [url] { return url; };
    o.loggedInUserId = [userId] { return userId; };
    o.heartbeatMs = heartbeatMs;
    return o;
}

} // namespace realtimetest
